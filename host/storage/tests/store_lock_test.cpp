// One writer per data folder: the store lock, what a process that cannot take it does (read the
// files without touching them, refuse every write with the reason), and that the lock ends with
// the process holding it and is never passed on to programs it starts.
#include "storage/store_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "storage/host_stores.h"
#include "storage/store_key.h"
#include "test_folder.h"

extern char** environ;

namespace storage {
namespace {

using storage_test::list_folder;
using storage_test::read_file;
using storage_test::TestFolder;
using storage_test::write_file;

bool names_holder(const std::string& problem, pid_t pid) {
  return problem.find("held by process " + std::to_string(pid) + ";") != std::string::npos;
}

TEST(StoreLock, HasOneHolderAtATime) {
  TestFolder folder;
  const auto store = folder.path() / "store";
  {
    const StoreLock first = StoreLock::acquire(store);
    ASSERT_EQ(first.state(), StoreLock::State::Held) << first.problem();
    EXPECT_EQ(first.problem(), "");

    const StoreLock second = StoreLock::acquire(store);
    EXPECT_EQ(second.state(), StoreLock::State::HeldElsewhere);
    EXPECT_EQ(second.problem().rfind("另一个 Velmora 进程正在使用这些数据", 0), 0u)
        << second.problem();
    EXPECT_TRUE(names_holder(second.problem(), ::getpid())) << second.problem();
  }
  EXPECT_EQ(StoreLock::acquire(store).state(), StoreLock::State::Held);
  EXPECT_EQ(storage_test::mode_of(store / ".lock") & 0777, 0600u);
}

TEST(StoreLock, EndsWithTheProcessThatHeldIt) {
  TestFolder folder;
  const auto store = folder.path() / "store";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const StoreLock lock = StoreLock::acquire(store);
    const char state = lock.state() == StoreLock::State::Held ? 'h' : 'n';
    if (::write(ready[1], &state, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'h');

  const StoreLock refused = StoreLock::acquire(store);
  EXPECT_EQ(refused.state(), StoreLock::State::HeldElsewhere);
  EXPECT_TRUE(names_holder(refused.problem(), child)) << refused.problem();

  // Killed without any chance to clean up: the lock goes with it.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(StoreLock::acquire(store).state(), StoreLock::State::Held);
}

TEST(StoreLock, IsNotInheritedByProgramsTheHolderStarts) {
  TestFolder folder;
  const auto store = folder.path() / "store";
  pid_t helper = 0;
  {
    const StoreLock lock = StoreLock::acquire(store);
    ASSERT_EQ(lock.state(), StoreLock::State::Held);
    // As the web view starts its helper processes while the app holds the lock.
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&helper, program, nullptr, nullptr, argv, environ), 0);
  }
  const StoreLock after = StoreLock::acquire(store);
  EXPECT_EQ(after.state(), StoreLock::State::Held) << after.problem();
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
}

TEST(StoreLock, ReportsAFolderThatCannotHoldIt) {
  TestFolder folder;
  write_file(folder.path() / "data", "a file where the data folder should be");
  const StoreLock lock = StoreLock::acquire(folder.path() / "data" / "store");
  EXPECT_EQ(lock.state(), StoreLock::State::Unavailable);
  EXPECT_EQ(lock.problem().rfind("无法锁定存储文件夹 (", 0), 0u) << lock.problem();

  // Writes still go ahead there and report their own cause, which the page shows.
  const auto stores = HostStores::open(folder.path() / "data");
  EXPECT_TRUE(stores->writable());
  std::promise<common::Status> answer;
  stores->write("velmora-config", "{}",
                [&answer](common::Status written) { answer.set_value(std::move(written)); });
  const common::Status written = answer.get_future().get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("保存失败：数据文件夹不可用", 0), 0u) << written.error();
}

// The second of two processes without a session bus (or browser mode next to the window).
TEST(ReadOnlyStores, ReadTheFilesWithoutTouchingThemAndRefuseEveryWrite) {
  TestFolder folder;
  const auto store = folder.path() / "store";
  const StoreLock other = StoreLock::acquire(store);  // the process that writes them
  ASSERT_EQ(other.state(), StoreLock::State::Held);
  const std::string sessions = R"({"state":{"sessions":[{"title":"旧对话"}]},"version":0})";
  write_file(store / "velmora-sessions.json", sessions);
  write_file(store / "velmora-config.json", "{damaged");
  write_file(store / ".velmora-sessions.json.tmp-4242", "half of a write in progress");
  const std::vector<std::string> before = list_folder(store);

  const auto stores = HostStores::open(folder.path());
  EXPECT_FALSE(stores->writable());
  EXPECT_TRUE(names_holder(stores->read_only_reason(), ::getpid())) << stores->read_only_reason();
  const HostStores::Snapshot snapshot = stores->snapshot();
  ASSERT_TRUE(snapshot.at(storage::StoreKey::Sessions));
  EXPECT_EQ(*snapshot.at(storage::StoreKey::Sessions), sessions);
  EXPECT_FALSE(snapshot.at(storage::StoreKey::Config));  // damaged: not handed to the page

  std::optional<std::string> refusal;
  stores->write("velmora-sessions", R"({"version":0})", [&refusal](const common::Status& written) {
    if (!written) refusal = written.error();
  });
  EXPECT_EQ(refusal, stores->read_only_reason());
  // Nothing moved aside, no temporary file removed, nothing written.
  EXPECT_EQ(list_folder(store), before);
  EXPECT_EQ(read_file(store / "velmora-sessions.json"), sessions);
}

TEST(HostStoresLoader, OpensOnceOnAThreadOfItsOwn) {
  TestFolder folder;
  HostStoresLoader loader;
  EXPECT_EQ(loader.get(), nullptr);  // never started
  write_file(folder.path() / "store" / "velmora-config.json", R"({"version":0})");
  loader.start(folder.path());
  loader.start(folder.path() / "elsewhere");  // ignored
  const auto stores = loader.get();
  ASSERT_TRUE(stores);
  EXPECT_EQ(loader.get(), stores);
  EXPECT_TRUE(stores->writable());
  ASSERT_TRUE(stores->snapshot().at(storage::StoreKey::Config));
  EXPECT_EQ(*stores->snapshot().at(storage::StoreKey::Config), R"({"version":0})");
}

}  // namespace
}  // namespace storage
