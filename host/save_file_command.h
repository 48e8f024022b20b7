// The host command "save_text_file" (`name`, `text`, `kind`): the page hands over a file it made
// (an export, a chart), the user chooses where it goes in the window's save dialog, and the host
// writes it. The answer is the saved path, null when the user cancelled, or an error text.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/command.h"
#include "shell/save_choice.h"

namespace velmora {

inline constexpr std::string_view kSaveTextFile = "save_text_file";

// What a kind of file is: its media type, the dialog's filter, and whether `text` carries the
// bytes as base64 (images) rather than as the file's own UTF-8 text.
struct SaveKind {
  std::string_view media_type;
  std::string_view filter_name;
  std::string_view filter_pattern;
  bool is_base64;
};

struct SaveTextFileArguments {
  std::string name;
  std::string text;
  const SaveKind* kind;
};

// Whether `name` is a plain file name: not empty, at most 255 bytes, no "/" or "\", no control
// character, not "." or "..". A suggested name never says where a file goes; only the user does.
bool is_plain_file_name(std::string_view name);

// Argument extraction: `name`, `text` and `kind` must be text; the name a plain file name and the
// kind one of "text/csv", "text/markdown", "application/json", "text/plain", "image/png".
common::Result<SaveTextFileArguments> save_text_file_arguments(const shell::Json& args);

// Asks the user where to save (any thread; answers exactly once, on any thread).
using SavePathChooser = std::function<void(shell::SaveFileRequest, shell::SaveChoice)>;

// Handles exactly "save_text_file". The dialog is asked for through `choose`; the file is written
// on a thread of the command's own, atomically (a temporary file in the chosen folder, mode 0600,
// fsynced, renamed over the target, the folder fsynced), so an existing file is either kept
// whole or replaced whole.
shell::CommandHook make_save_file_command_hook(SavePathChooser choose);

}  // namespace velmora
