// Saving into a full, read-only, forbidden or missing place: the error comes back as a value
// with the Chinese text, the last good file stays as it was and no temporary file is left.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "storage/atomic_file.h"
#include "storage/store_files.h"
#include "test_folder.h"

namespace storage {
namespace {

using storage_test::list_folder;
using storage_test::LockedFolder;
using storage_test::read_file;
using storage_test::TestFolder;
using storage_test::TmpfsMount;

const std::string kGoodText = R"({"state":{"sessions":[],"currentSessionId":null},"version":0})";

// Whatever a case needs to keep alive until the write has been tried (mounts, attributes).
struct Obstacle {
  std::optional<TmpfsMount> mount;
  std::optional<LockedFolder> locked;
};

struct FailureCase {
  std::string name;
  // Prepares `data` (a good file is written first when `has_good_file`) and makes it
  // unwritable; returns a reason to skip when this machine cannot set that up.
  std::function<std::string(const std::filesystem::path& data, Obstacle&)> make_unwritable;
  bool has_good_file;
  std::size_t new_text_size;
  ErrorKind kind;
  std::string user_text;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WriteFailure : public ::testing::TestWithParam<FailureCase> {
 protected:
  TestFolder folder_;
};

TEST_P(WriteFailure, ReportsTheCauseAndKeepsTheLastGoodFile) {
  const FailureCase& c = GetParam();
  const std::filesystem::path data = folder_.path() / "data";
  Obstacle obstacle;
  if (std::string skip = c.make_unwritable(data, obstacle); !skip.empty()) GTEST_SKIP() << skip;

  StoreFiles files(data);
  const std::string new_text =
      R"({"state":{"t":")" + std::string(c.new_text_size, 'n') + R"("},"version":0})";
  const WriteResult result = files.write(StoreKey::Sessions, new_text);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, c.kind);
  EXPECT_EQ(result.error->user_text, c.user_text);
  EXPECT_EQ(result.error->message().rfind(c.user_text + " (", 0), 0u) << result.error->message();
  EXPECT_FALSE(result.error->detail.empty());
  if (c.has_good_file) {
    EXPECT_EQ(read_file(files.file_path(StoreKey::Sessions)), kGoodText);
    EXPECT_EQ(list_folder(data / "store"), std::vector<std::string>{"velmora-sessions.json"});
  }
}

// A 64 KiB tmpfs holding the data folder, with one good store file in it.
std::string mount_small_tmpfs(const std::filesystem::path& data, Obstacle& obstacle) {
  std::string why;
  obstacle.mount = TmpfsMount::mount(data, "64k", why);
  if (!obstacle.mount) return "tmpfs not mountable here (" + why + ")";
  if (!StoreFiles(data).write(StoreKey::Sessions, kGoodText).ok()) return "setup write failed";
  return {};
}

INSTANTIATE_TEST_SUITE_P(
    Places, WriteFailure,
    ::testing::Values(
        FailureCase{"DiskFull", mount_small_tmpfs, true, 200 * 1024, ErrorKind::DiskFull,
                    "保存失败：磁盘已满"},
        FailureCase{"ReadOnlyFileSystem",
                    [](const std::filesystem::path& data, Obstacle& obstacle) {
                      std::string why = mount_small_tmpfs(data, obstacle);
                      if (why.empty()) obstacle.mount->remount_read_only(why);
                      return why;
                    },
                    true, 10, ErrorKind::ReadOnly, "保存失败：磁盘为只读"},
        FailureCase{"NoPermission",
                    [](const std::filesystem::path& data, Obstacle& obstacle) -> std::string {
                      if (!StoreFiles(data).write(StoreKey::Sessions, kGoodText).ok()) {
                        return "setup write failed";
                      }
                      std::string why;
                      obstacle.locked = LockedFolder::lock(data / "store", why);
                      return obstacle.locked ? std::string() : why;
                    },
                    true, 10, ErrorKind::NoPermission, "保存失败：没有写入权限"},
        FailureCase{"DataFolderIsAFile",
                    [](const std::filesystem::path& data, Obstacle&) -> std::string {
                      // Even root cannot create a folder where a regular file is.
                      storage_test::write_file(data, "x");
                      return {};
                    },
                    false, 10, ErrorKind::FolderUnavailable, "保存失败：数据文件夹不可用"}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(WriteFailureDataFolder, ParentThatIsAFileIsReported) {
  TestFolder folder;
  storage_test::write_file(folder.path() / "plain-file", "x");
  StoreFiles files(folder.path() / "plain-file" / "data");
  const WriteResult result = files.write(StoreKey::Config, kGoodText);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, ErrorKind::FolderUnavailable);
  EXPECT_EQ(read_file(folder.path() / "plain-file"), "x");
}

}  // namespace
}  // namespace storage
