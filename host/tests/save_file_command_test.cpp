// The save_text_file command: what a suggested name may be, its argument errors, and the file it
// writes where the user chose (atomically, 0600), with the dialog replaced by a fixed answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "save_file_command.h"
#include "test_folder.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using storage_test::list_folder;
using storage_test::mode_of;
using storage_test::read_file;
using storage_test::TestFolder;

// What the command sent back through its responder, kept so that a test can check it after the
// hook has returned.
struct Answer {
  bool ok;
  std::string payload;  // JSON text, or the error text
};

// Runs one invocation with a dialog that answers `choice`; records what the dialog was asked.
struct Invocation {
  // The path the fake dialog returns. Left empty, it stands for a user who cancels.
  std::optional<std::filesystem::path> choice;
  // Stays empty unless the hook opens the dialog, so a test can tell an early refusal from a
  // cancelled dialog.
  std::optional<shell::SaveFileRequest> asked;

  // Builds a fresh hook for each call and carries the reply out through a promise. The dialog
  // callback captures this and calls done before returning, so the Invocation must outlive the
  // hook.
  Answer run(const Json& args) {
    auto hook =
        make_save_file_command_hook([this](shell::SaveFileRequest request, shell::SaveChoice done) {
          asked = request;
          done(choice);
        });
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    const bool handled =
        hook(std::string(kSaveTextFile), args, shell::Responder([&](bool ok, std::string text) {
               answered.set_value({ok, std::move(text)});
             }));
    // True means the hook claimed the command, which holds even when the arguments are refused:
    // the refusal travels through the responder instead.
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
};

// Builds a well-formed argument object. Cases with a missing or wrongly typed field write their
// Json by hand, since this helper can only produce strings.
Json args(std::string name, std::string text, std::string kind = "text/csv") {
  return Json{{"name", std::move(name)}, {"text", std::move(text)}, {"kind", std::move(kind)}};
}

TEST(SaveTextFile, PlainFileNames) {
  struct Case {
    const char* name;
    bool is_plain;
  };
  const Case cases[] = {
      {"velmora-run-2027-01-03T21-00-00Z.csv", true},
      {"会话 导出.md", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.csv", false},
      {"a/b.csv", false},
      {"/etc/passwd", false},
      {"a\\b.csv", false},
      {"line\nbreak.csv", false},
      {"tab\t.csv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.is_plain) << c.name;
  // The length limit is inclusive: 255 characters pass and 256 fail.
  EXPECT_TRUE(is_plain_file_name(std::string(255, 'a')));
  EXPECT_FALSE(is_plain_file_name(std::string(256, 'a')));
}

TEST(SaveTextFile, RefusesBadArgumentsWithoutAskingTheUser) {
  struct Case {
    Json args;
    std::string error;
  };
  // The expected texts are compared whole, so a change of wording in the command breaks these
  // cases. Each one names the argument at fault.
  const Case cases[] = {
      {args("../x.csv", "a"),
       "argument `name` of command `save_text_file`: expected a plain file name"},
      {args("x.exe", "a", "application/x-msdownload"),
       "argument `kind` of command `save_text_file`: unknown kind \"application/x-msdownload\""},
      {Json{{"name", "x.csv"}, {"kind", "text/csv"}},
       "argument `text` of command `save_text_file`: missing"},
      {Json{{"name", "x.csv"}, {"text", 3}, {"kind", "text/csv"}},
       "argument `text` of command `save_text_file`: expected text, got number"},
      {args("x.png", "not base64!", "image/png"),
       "argument `text` of command `save_text_file`: expected base64"},
  };
  for (const Case& c : cases) {
    // A new Invocation per case keeps asked from carrying over a request recorded by an earlier
    // case.
    Invocation invocation;
    const Answer answer = invocation.run(c.args);
    EXPECT_FALSE(answer.ok) << c.args.dump();
    EXPECT_EQ(answer.payload, c.error);
    EXPECT_FALSE(invocation.asked.has_value()) << "the dialog was shown for " << c.args.dump();
  }
}

TEST(SaveTextFile, WritesTheTextWhereTheUserChoseReadableOnlyByThem) {
  const TestFolder folder;
  Invocation invocation;
  // The chosen name differs from the suggested one, which proves that the file goes to the user's
  // path and that the suggestion only fills the dialog.
  invocation.choice = folder.path() / "结果.csv";
  // The byte order mark and the CRLF line ends must reach the disk unchanged.
  const Answer answer =
      invocation.run(args("velmora-run.csv", "\xEF\xBB\xBFmodel,ttft\r\na,200\r\n"));
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The success payload is the chosen path as a JSON string, so it is parsed before comparing.
  EXPECT_EQ(Json::parse(answer.payload), (folder.path() / "结果.csv").native());
  EXPECT_EQ(read_file(folder.path() / "结果.csv"), "\xEF\xBB\xBFmodel,ttft\r\na,200\r\n");
  EXPECT_EQ(mode_of(folder.path() / "结果.csv"), 0600u);
  ASSERT_TRUE(invocation.asked.has_value());
  EXPECT_EQ(invocation.asked->suggested_name, "velmora-run.csv");
  EXPECT_EQ(invocation.asked->filter_pattern, "*.csv");
  // Nothing is left beside it (the temporary file was renamed into place).
  EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{"结果.csv"});
}

TEST(SaveTextFile, ReplacesAnExistingFileWhole) {
  const TestFolder folder;
  // The old file is far longer than the 8 bytes that replace it, so an overwrite without
  // truncation would leave a tail of x characters and fail the comparison.
  storage_test::write_file(folder.path() / "run.json", std::string(100000, 'x'));
  Invocation invocation;
  invocation.choice = folder.path() / "run.json";
  const Answer answer = invocation.run(args("run.json", "{\"a\":1}\n", "application/json"));
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(read_file(folder.path() / "run.json"), "{\"a\":1}\n");
  EXPECT_EQ(mode_of(folder.path() / "run.json"), 0600u);
}

TEST(SaveTextFile, DecodesAPictureFromBase64) {
  const TestFolder folder;
  Invocation invocation;
  invocation.choice = folder.path() / "chart.png";
  // "\x89PNG\r\n\x1a\n" and two more bytes: every padding length is read.
  const Answer answer = invocation.run(args("chart.png", "iVBORw0KGgoAAA==", "image/png"));
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The explicit length keeps the two trailing zero bytes, which a plain C string would drop. The
  // 16 base64 characters with two padding signs decode to 12 - 2 = 10 bytes.
  EXPECT_EQ(read_file(folder.path() / "chart.png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

TEST(SaveTextFile, AnswersNullWhenTheUserCancels) {
  Invocation invocation;
  // With choice unset, the dialog answers nullopt. Cancelling counts as success with a null
  // payload, so callers must check for null before using the path.
  const Answer answer = invocation.run(args("x.md", "# 标题\n", "text/markdown"));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
}

TEST(SaveTextFile, SaysWhyAFileCouldNotBeWritten) {
  const TestFolder folder;
  Invocation invocation;
  // The parent folder does not exist, so the write fails after the dialog has already answered.
  invocation.choice = folder.path() / "missing-folder" / "x.csv";
  const Answer answer = invocation.run(args("x.csv", "a"));
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.payload.starts_with("保存失败")) << answer.payload;
  // The error has to name the path, so the user can see which place failed.
  EXPECT_NE(answer.payload.find("missing-folder"), std::string::npos) << answer.payload;
}

TEST(SaveTextFile, LeavesOtherCommandsToOtherHooks) {
  auto hook = make_save_file_command_hook(
      [](shell::SaveFileRequest, shell::SaveChoice done) { done(std::nullopt); });
  // False tells the caller that this hook did not take the command.
  EXPECT_FALSE(hook("store_write", Json::object(), shell::Responder([](bool, std::string) {})));
}

}  // namespace
}  // namespace velmora
