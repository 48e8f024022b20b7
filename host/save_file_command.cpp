/*
 * Takes file contents from the page, checks them, asks for a destination and writes them there.
 * The hook made by make_save_file_command_hook has save_text_file_arguments check name, kind and
 * text, and decodes base64 where the kind calls for it, all before the chooser is called. The
 * chooser's callback then posts the write to one queue shared by the hook's calls, where
 * write_file replaces the target and the responder is answered. One entry of the kind table
 * settles both the dialog's filter and whether the text is decoded.
 */
#include "save_file_command.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "shell/work_queue.h"
#include "storage/atomic_file.h"

namespace velmora {
namespace {

// Static storage matters: SaveTextFileArguments keeps a bare pointer to an entry of this table.
constexpr std::array<SaveKind, 5> kKinds{{
    {"text/csv", "CSV 文件", "*.csv", false},
    {"text/markdown", "Markdown 文件", "*.md", false},
    {"application/json", "JSON 文件", "*.json", false},
    {"text/plain", "文本文件", "*.txt", false},
    {"image/png", "PNG 图片", "*.png", true},
}};

const SaveKind* find_kind(std::string_view media_type) {
  for (const SaveKind& kind : kKinds) {
    if (kind.media_type == media_type) return &kind;
  }
  return nullptr;
}

// The 6-bit value of a base64 digit, so 'b' gives 27. The -1 also covers '=', which makes padding
// anywhere but at the end of the last group an error.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
  // Empty text passes and decodes to zero bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool is_last = i + 4 == text.size();
    const int padding = is_last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    // One '=' must be the fourth character: "TW=E" is refused here.
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;
    std::uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<std::size_t>(j)];
      // Padded places add zero bits. "TWE=" gives 19, 22, 4 and 0, which pack into the bytes "Ma";
      // the third byte is padding and is not pushed.
      const int value = j >= 4 - padding ? 0 : base64_value(c);
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

std::string write_error(const storage::StoreError& error) { return error.message(); }

// The path as the page's answer. A name that is not UTF-8 (file names are bytes) keeps its
// readable part, with U+FFFD for the rest.
shell::Json path_answer(const std::filesystem::path& path) {
  // The default dump throws on invalid UTF-8, so the name goes through a replacing dump and back
  // before it becomes an answer.
  const shell::Json text = path.native();
  return shell::Json::parse(text.dump(-1, ' ', false, shell::Json::error_handler_t::replace));
}

// Writes the file at `path`, or fails with the error text the page is given.
common::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  using common::Status;
  // A bare file name has no parent path; it is saved in the current folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string name = path.filename().native();
  // Checked again because the user may have changed the suggested name in the dialog.
  if (!is_plain_file_name(name)) return Status::failure("保存失败：文件名无效 (" + name + ")");
  const common::UniqueFd folder_fd = storage::open_folder(folder);
  if (!folder_fd) {
    // errno still belongs to open_folder here; a call put in between could overwrite it.
    return Status::failure(
        write_error(storage::save_error_from_errno(errno, "open folder", folder.native())));
  }
  const storage::WriteResult written =
      storage::replace_file_atomically(folder_fd.get(), name, bytes);
  if (!written.ok()) return Status::failure(write_error(*written.error));
  return common::Done{};
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, bytes of UTF-8 letters are negative and would count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The first bad argument, in the order name, kind, text, decides the error. Base64 is not decoded
// here but in the hook.
common::Result<SaveTextFileArguments> save_text_file_arguments(const shell::Json& args) {
  using Failure = common::Result<SaveTextFileArguments>;
  auto name = shell::text_argument(args, kSaveTextFile, "name");
  if (!name) return Failure::failure(name.error());
  if (!is_plain_file_name(name.value())) {
    return Failure::failure(
        shell::argument_error_text(kSaveTextFile, "name", "expected a plain file name"));
  }
  auto kind = shell::text_argument(args, kSaveTextFile, "kind");
  if (!kind) return Failure::failure(kind.error());
  const SaveKind* found = find_kind(kind.value());
  if (found == nullptr) {
    return Failure::failure(
        shell::argument_error_text(kSaveTextFile, "kind", "unknown kind \"" + kind.value() + "\""));
  }
  auto text = shell::text_argument(args, kSaveTextFile, "text");
  if (!text) return Failure::failure(text.error());
  return SaveTextFileArguments{std::move(name.value()), std::move(text.value()), found};
}

shell::CommandHook make_save_file_command_hook(SavePathChooser choose) {
  // Written off the main thread: a file of megabytes must not hold up the window.
  auto writer = std::make_shared<shell::WorkQueue>();
  return [choose = std::move(choose), writer](const std::string& name, const shell::Json& args,
                                              shell::Responder responder) {
    // False means the command is not this hook's; true is returned even for rejected arguments,
    // since they have been answered.
    if (name != kSaveTextFile) return false;
    auto arguments = save_text_file_arguments(args);
    if (!arguments) {
      responder.reject(arguments.error());
      return true;
    }
    std::string bytes = std::move(arguments.value().text);
    if (arguments.value().kind->is_base64) {
      std::optional<std::string> decoded = decode_base64(bytes);
      if (!decoded) {
        responder.reject(shell::argument_error_text(kSaveTextFile, "text", "expected base64"));
        return true;
      }
      bytes = std::move(*decoded);
    }
    const SaveKind& kind = *arguments.value().kind;
    shell::SaveFileRequest request{std::move(arguments.value().name), std::string(kind.filter_name),
                                   std::string(kind.filter_pattern)};
    // Copies of the callback share this one buffer instead of duplicating the file's bytes.
    auto shared_bytes = std::make_shared<std::string>(std::move(bytes));
    // The callback holds the queue too, so it can still post if the hook is gone by the time the
    // user chooses.
    choose(std::move(request),
           [writer, responder, shared_bytes](std::optional<std::filesystem::path> chosen) mutable {
             // Cancelling is a normal outcome, so it resolves with null rather than rejecting.
             if (!chosen) {
               responder.resolve(nullptr);
               return;
             }
             writer->post([responder, shared_bytes, path = std::move(*chosen)]() mutable {
               if (const common::Status written = write_file(path, *shared_bytes); !written) {
                 responder.reject(written.error());
               } else {
                 responder.resolve(path_answer(path));
               }
             });
           });
    return true;
  };
}

}  // namespace velmora
