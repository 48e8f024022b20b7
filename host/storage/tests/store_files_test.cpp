/*
 * Runs StoreFiles on a real temporary folder and checks what load and write leave on disk. Each
 * test starts from a data folder that does not exist yet, puts files there through write or
 * directly with write_file, then compares the loaded result with the folder's content. A store
 * that loads without fault yields its text, a damaged one is renamed and yields the new path, and
 * one that can be neither read nor renamed yields a problem and blocks later writes. The tests
 * inspect the folder itself because stray or missing files matter as much as the returned values.
 */
#include "storage/store_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "storage/atomic_file.h"
#include "test_folder.h"

namespace storage {
namespace {

using storage_test::list_folder;
using storage_test::mode_of;
using storage_test::read_file;
using storage_test::TestFolder;
using storage_test::write_file;
using ::testing::ElementsAre;

const std::string kSessionsText =
    R"({"state":{"sessions":[{"id":"s1","title":"新对话","rounds":[]}],"currentSessionId":"s1"},"version":0})";
const std::string kConfigText = R"({"state":{"models":[]},"version":0})";

class StoreFilesTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  // Members are built in declaration order, so folder_ must stay above data_ and data_ above
  // files_. The path is only named here and not created, which lets tests check that an operation
  // made nothing.
  std::filesystem::path data_ = folder_.path() / "data";
  StoreFiles files_{data_};
};

TEST_F(StoreFilesTest, FirstStartReadsNothingAndCreatesNothing) {
  const LoadedStores loaded = files_.load();
  for (StoreKey key : kAllStoreKeys) {
    EXPECT_EQ(loaded.at(key).text, std::nullopt);
    EXPECT_EQ(loaded.at(key).kept_aside, std::nullopt);
    EXPECT_EQ(loaded.at(key).problem, std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(data_));
}

TEST_F(StoreFilesTest, WritesPrivateFilesAndReadsThemBack) {
  ASSERT_TRUE(files_.write(StoreKey::Sessions, kSessionsText).ok());
  ASSERT_TRUE(files_.write(StoreKey::Config, kConfigText).ok());

  // ElementsAre wants exactly these names in this order. list_folder sorts them, so config comes
  // before sessions, and a leftover temporary would fail the match.
  EXPECT_THAT(list_folder(data_ / "store"),
              ElementsAre("velmora-config.json", "velmora-sessions.json"));
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(mode_of(data_ / "store"), 0700u);
  EXPECT_EQ(mode_of(data_ / "store" / "velmora-sessions.json"), 0600u);

  // A second object on the same folder has none of the first one's memory, so these texts can only
  // come from disk.
  StoreFiles restarted(data_);
  const LoadedStores loaded = restarted.load();
  EXPECT_EQ(loaded.at(StoreKey::Sessions).text, kSessionsText);
  EXPECT_EQ(loaded.at(StoreKey::Config).text, kConfigText);
}

TEST_F(StoreFilesTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
  // The first text is over 100000 bytes and the second about a hundred, so overwriting in place
  // without truncating would leave a tail of x behind.
  const std::string longer(100000, 'x');
  ASSERT_TRUE(
      files_.write(StoreKey::Sessions, R"({"state":{"t":")" + longer + R"("},"version":0})").ok());
  ASSERT_TRUE(files_.write(StoreKey::Sessions, kSessionsText).ok());

  EXPECT_EQ(read_file(files_.file_path(StoreKey::Sessions)), kSessionsText);
  EXPECT_THAT(list_folder(data_ / "store"), ElementsAre("velmora-sessions.json"));
}

TEST_F(StoreFilesTest, RefusesUnknownKeysWithoutTouchingTheDisk) {
  // The string_view form takes a raw name that may be unknown. The trailing newline comes back as
  // "?" in the message, while the dots and slash are shown unchanged.
  const WriteResult result = files_.write(std::string_view("../velmora-sessions\n"), "{}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::UnknownKey);
  EXPECT_EQ(result.error->message(), "未知的存储键: ../velmora-sessions?");
  // The refusal has to come before any folder is created, not just before the file is written.
  EXPECT_FALSE(std::filesystem::exists(data_));

  EXPECT_TRUE(files_.write(std::string_view("velmora-config"), kConfigText).ok());
  EXPECT_EQ(read_file(files_.file_path(StoreKey::Config)), kConfigText);
}

struct DamagedCase {
  std::string name;
  std::string text;
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedStoreFile : public StoreFilesTest,
                         public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedStoreFile, IsKeptAsideAndReadsAsNothing) {
  write_file(files_.file_path(StoreKey::Sessions), GetParam().text);
  write_file(files_.file_path(StoreKey::Config), kConfigText);

  const LoadedStores loaded = files_.load();
  const LoadedStore& sessions = loaded.at(StoreKey::Sessions);
  EXPECT_EQ(sessions.text, std::nullopt);
  EXPECT_EQ(sessions.problem, std::nullopt);
  ASSERT_TRUE(sessions.kept_aside.has_value());
  // regex_match must cover the whole name, as in velmora-sessions.json.damaged-20261216T011500Z,
  // so a first damaged copy carries nothing after the Z.
  EXPECT_TRUE(std::regex_match(sessions.kept_aside->filename().string(),
                               std::regex(R"(velmora-sessions\.json\.damaged-\d{8}T\d{6}Z)")))
      << *sessions.kept_aside;
  EXPECT_EQ(sessions.kept_aside->parent_path(), data_ / "store");
  EXPECT_EQ(read_file(*sessions.kept_aside), GetParam().text);
  // The damaged file is moved, not copied, so its old name is free for the next save.
  EXPECT_FALSE(std::filesystem::exists(files_.file_path(StoreKey::Sessions)));
  // The other store is not affected.
  EXPECT_EQ(loaded.at(StoreKey::Config).text, kConfigText);

  // The next save writes a fresh file and the kept copy stays.
  ASSERT_TRUE(files_.write(StoreKey::Sessions, kSessionsText).ok());
  EXPECT_EQ(read_file(*sessions.kept_aside), GetParam().text);
}

// Binary passes its length of 3 because the leading zero byte would otherwise end the literal and
// repeat the Empty case. WrongVersion is well-formed JSON and is still set aside, for its version
// 1.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStoreFile,
    ::testing::Values(DamagedCase{"NotJson", "{\"state\":{\"sessions\":["},
                      DamagedCase{"Empty", ""}, DamagedCase{"Binary", std::string("\0\x01\x02", 3)},
                      DamagedCase{"WrongVersion", R"({"state":{},"version":1})"}),
    [](const auto& test_info) { return test_info.param.name; });

// Both loads normally run within one second, so a name made from the timestamp alone would repeat
// and the second rename could replace the first copy.
TEST_F(StoreFilesTest, SecondDamageInTheSameSecondGetsItsOwnName) {
  write_file(files_.file_path(StoreKey::Config), "first");
  const LoadedStores first = files_.load();
  write_file(files_.file_path(StoreKey::Config), "second");
  const LoadedStores second = files_.load();

  const auto& first_aside = first.at(StoreKey::Config).kept_aside;
  const auto& second_aside = second.at(StoreKey::Config).kept_aside;
  ASSERT_TRUE(first_aside && second_aside);
  EXPECT_NE(*first_aside, *second_aside);
  EXPECT_EQ(read_file(*first_aside), "first");
  EXPECT_EQ(read_file(*second_aside), "second");
}

TEST_F(StoreFilesTest, StartUpRemovesTemporariesOfAKilledWrite) {
  ASSERT_TRUE(files_.write(StoreKey::Sessions, kSessionsText).ok());
  // The name is built with the store's own prefix function, so it follows that naming if it
  // changes. notes.txt lacks the prefix and must survive the clean-up.
  const std::filesystem::path stale =
      data_ / "store" / (temporary_prefix("velmora-sessions.json") + "4242-0");
  write_file(stale, R"({"state":{"sessions":[{"id":"half)");
  write_file(data_ / "store" / "notes.txt", "not ours");

  const LoadedStores loaded = files_.load();
  EXPECT_EQ(loaded.at(StoreKey::Sessions).text, kSessionsText);
  EXPECT_THAT(list_folder(data_ / "store"), ElementsAre("notes.txt", "velmora-sessions.json"));
}

TEST_F(StoreFilesTest, AFileThatCanNeitherBeReadNorKeptAsideIsNeverOverwritten) {
  // A folder in place of the store file cannot be read; the locked store folder refuses to
  // rename it. Writes must then refuse too rather than replace what could not be seen.
  std::filesystem::create_directories(files_.file_path(StoreKey::Sessions));
  std::string why;
  // Locking has to follow the folder creation above, since nothing can be added afterwards. The
  // lock is a local, so it is undone before the fixture removes the tree.
  auto locked = storage_test::LockedFolder::lock(data_ / "store", why);
  if (!locked) GTEST_SKIP() << why;

  const LoadedStores loaded = files_.load();
  const LoadedStore& sessions = loaded.at(StoreKey::Sessions);
  EXPECT_EQ(sessions.text, std::nullopt);
  ASSERT_TRUE(sessions.problem.has_value());
  EXPECT_EQ(sessions.problem->kind, ErrorKind::ExistingUnreadable);

  // This goes through the same object that ran load, which has just reported the store as
  // unreadable.
  const WriteResult result = files_.write(StoreKey::Sessions, kSessionsText);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->user_text, "保存失败：现有的存储文件无法读取，为避免覆盖已停止写入");
  EXPECT_TRUE(std::filesystem::is_directory(files_.file_path(StoreKey::Sessions)));
}

// 1797383700 seconds are 20803 whole days plus 4500 seconds, which gives 01:15:00 on the last day.
TEST(UtcTimestamp, IsCompactUtc) { EXPECT_EQ(utc_timestamp(1797383700), "20261216T011500Z"); }

}  // namespace
}  // namespace storage
