// A full disk and a read-only folder refuse the batch and lose nothing stored; a second process
// reads what the first committed, its WAL included.
#include "history_fixture.h"

namespace history_test {
namespace {

using storage_test::TmpfsMount;
using storage_test::write_file;

class Failures : public HistoryTest {
 protected:
  // Fills the file system of `folder` until no byte more fits.
  static void fill(const std::filesystem::path& file) {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string block(64 * 1024, 'f');
    while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
    }
    for (int i = 0; i < 64 * 1024 && std::fputc('f', out) != EOF; ++i) {
    }
    std::fclose(out);
  }
};

TEST(FailureText, TheDetailComesBackOutOfItsText) {
  struct Case {
    std::string text;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {history::failure_text(history::kDiskFullText, "commit: database or disk is full"),
       "commit: database or disk is full"},
      // Parentheses inside the detail (a folder's name) stay in it.
      {history::failure_text(history::kCannotOpenText, "open /home/a (b)/db: unable to open"),
       "open /home/a (b)/db: unable to open"},
      {"另一个 Velmora 进程正在使用存储文件夹", "另一个 Velmora 进程正在使用存储文件夹"},
  };
  for (const Case& c : cases) EXPECT_EQ(history::failure_detail(c.text), c.detail) << c.text;
}

TEST_F(Failures, AFullDiskRefusesTheBatchAndKeepsWhatIsStored) {
  std::string why;
  std::filesystem::create_directories(store_folder());
  std::optional<TmpfsMount> mount = TmpfsMount::mount(store_folder(), "4m", why);
  if (!mount) GTEST_SKIP() << why;
  auto store = open_store();
  must(store->apply(Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"})),
                                 append_text("s", "r", "a", kTrickyText, 0)})));
  const std::string before = must(store->export_text());
  fill(store_folder() / "filler");

  const std::string big(512 * 1024, 'x');
  for (const Json& batch :
       {Json::array({add_round("s", round_record("big", big, {"a"}))}),
        Json::array({append_text("s", "r", "a", big, history::utf16_length(kTrickyText))})}) {
    const auto refused = store->apply(batch);
    ASSERT_FALSE(refused) << "a batch was taken on a full disk";
    EXPECT_TRUE(refused.error().starts_with("保存失败：磁盘已满 (")) << refused.error();
    EXPECT_EQ(must(store->export_text()), before);
  }
  // After a restart on the full disk: the streamed text is still there (its live figures are
  // those a restart estimates).
  const Json stored_before = Json::parse(before)["state"]["sessions"][0]["rounds"];
  store.reset();
  store = open_store();
  const Json stored = Json::parse(must(store->export_text()))["state"]["sessions"][0]["rounds"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["responses"][0]["content"], stored_before[0]["responses"][0]["content"]);

  std::filesystem::remove(store_folder() / "filler");
  must(store->apply(
      Json::array({append_text("s", "r", "a", "续", history::utf16_length(kTrickyText)),
                   finalize("s", "r", "a")})));
  EXPECT_EQ(rounds_of(*store, "s")[0]["responses"][0]["content"], kTrickyText + "续");
}

TEST_F(Failures, AReadOnlyFolderIsReadAndRefusesBatches) {
  std::string why;
  std::filesystem::create_directories(store_folder());
  std::optional<TmpfsMount> mount = TmpfsMount::mount(store_folder(), "8m", why);
  if (!mount) GTEST_SKIP() << why;
  std::string before;
  {
    auto store = open_store();
    must(store->apply(
        Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"}))})));
    before = must(store->export_text());
  }
  // Nothing may be open on a file system that is remounted read-only.
  ASSERT_TRUE(mount->remount_read_only(why)) << why;
  history::OpenReport report;
  auto store = open_store(&report);
  ASSERT_TRUE(report.read_only_reason.has_value());
  EXPECT_TRUE(report.read_only_reason->starts_with("保存失败：磁盘为只读 ("))
      << *report.read_only_reason;
  EXPECT_EQ(must(store->export_text()), before);
  const auto refused = store->apply(Json::array({add_round("s", round_record("r2", "二", {"a"}))}));
  ASSERT_FALSE(refused) << "a batch was taken in a read-only folder";
  EXPECT_EQ(refused.error(), *report.read_only_reason + " (read-only)");
}

TEST_F(Failures, ASecondProcessReadsCommittedRowsAndRefusesWrites) {
  auto writer = open_store();
  must(writer->apply(
      Json::array({add_session("s"), add_round("s", round_record("r", "问", {"a"}))})));
  history::StoreOptions reading = options();
  reading.read_only_reason = "另一个 Velmora 进程正在使用存储文件夹 (lock held by 1)";
  history::OpenReport report;
  auto reader = must(history::HistoryStore::open(reading, report));
  EXPECT_EQ(report.read_only_reason, reading.read_only_reason);
  // Still in the writer's WAL: never checkpointed.
  EXPECT_EQ(must(reader->session_list()).size(), 1u);
  EXPECT_EQ(rounds_of(*reader, "s")[0]["userMessage"], "问");
  // An answer the writer is streaming: its text is in the writer's log, not yet in the row.
  must(writer->apply(Json::array({append_text("s", "r", "a", "流式", 0)})));
  must(writer->apply(Json::array({append_text("s", "r", "a", "文本", 2)})));
  must(reader->refresh_from_writer());
  Json response = rounds_of(*reader, "s")[0]["responses"][0];
  EXPECT_EQ(response["content"], "流式文本");
  EXPECT_EQ(response["status"], "streaming");
  must(writer->apply(Json::array({finalize("s", "r", "a")})));
  must(reader->refresh_from_writer());
  response = rounds_of(*reader, "s")[0]["responses"][0];
  EXPECT_EQ(response["content"], "流式文本");
  EXPECT_EQ(response["status"], "done");
  const auto refused = reader->apply(Json::array({add_session("t")}));
  ASSERT_FALSE(refused) << "a read-only history took a batch";
  EXPECT_EQ(refused.error(), *reading.read_only_reason + " (read-only)");
}

}  // namespace
}  // namespace history_test
