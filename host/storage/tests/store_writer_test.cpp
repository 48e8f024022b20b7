/*
 * Exercises StoreWriter, which takes texts by submit and writes them through StoreFiles on a
 * thread of its own. Texts waiting for the same store collapse into the newest, yet each submit's
 * callback still gets the result. The tests use Gate to hold the writer thread inside a callback,
 * which makes the timing repeatable, and Outcomes to collect results across threads. flush is the
 * meeting point: once it reports Written, both the file and the callbacks' effects can be checked.
 */
#include "storage/store_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_folder.h"

namespace storage {
namespace {

using namespace std::chrono_literals;
using storage_test::read_file;
using storage_test::TestFolder;

std::string envelope(const std::string& marker) {
  // The marker goes in unescaped, so it must not contain quotes or backslashes if the result is to
  // stay valid JSON.
  return R"({"state":{"sessions":[{"id":")" + marker + R"("}]},"version":0})";
}

// prefix + number, built without operator+ (which trips a false -Wrestrict in GCC 12).
std::string numbered(std::string_view prefix, int number) {
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Holds the writer thread inside a completion callback until opened.
class Gate {
 public:
  void wait_open() {
    std::unique_lock lock(mutex_);
    // Set before waiting, so the test thread can see that the writer has arrived. Both sides share
    // one condition variable with different predicates, hence notify_all.
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a writer that arrived before this call, so no wake-up is lost.
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // The gate never closes again, so later calls to wait_open return at once.
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Completion results, gathered from the writer thread.
struct Outcomes {
  std::mutex mutex;
  std::vector<std::string> seen;  // "ok" or the error message, in callback order

  StoreWriter::DoneCallback record(std::string label) {
    // The callback keeps a pointer to this object, so declare Outcomes before the writer; it is
    // then destroyed after the writer. An entry looks like "7:ok".
    return [this, label](const WriteResult& result) {
      std::lock_guard lock(mutex);
      seen.push_back(label + ":" + (result.ok() ? "ok" : result.error->message()));
    };
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class StoreWriterTest : public ::testing::Test {
 protected:
  TestFolder folder_;
  std::filesystem::path data_ = folder_.path() / "data";
  std::shared_ptr<StoreFiles> files_ = std::make_shared<StoreFiles>(data_);
};

TEST_F(StoreWriterTest, CoalescesPendingTextsAndTheNewestWins) {
  Outcomes outcomes;
  Gate gate;
  StoreWriter writer(files_);
  // The first write's callback holds the writer thread, so every later submit waits.
  writer.submit(StoreKey::Sessions, envelope("first"),
                [&](const WriteResult&) { gate.wait_open(); });
  // Without this wait the loop could replace "first" before the thread picked it up, and the count
  // below could be 1 instead of 2.
  gate.wait_entered();
  for (int i = 0; i < 100; ++i) {
    writer.submit(StoreKey::Sessions, envelope(numbered("s", i)),
                  outcomes.record(std::to_string(i)));
  }
  gate.open();

  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
  EXPECT_EQ(writer.writes_performed(), 2u);  // the first, then only the newest of the hundred
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Sessions)), envelope("s99"));
  // Every caller learns the outcome, in submit order.
  const std::vector<std::string> seen = outcomes.copy();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], std::to_string(i) + ":ok");
}

TEST_F(StoreWriterTest, KeepsTheTwoStoresApart) {
  StoreWriter writer(files_);
  writer.submit(StoreKey::Sessions, envelope("s1"));
  writer.submit(StoreKey::Config, envelope("c1"));
  // Replaces at most a waiting s1, never c1, because pending texts are kept per store. Whether s1
  // reached the disk first does not matter here.
  writer.submit(StoreKey::Sessions, envelope("s2"));
  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Sessions)), envelope("s2"));
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Config)), envelope("c1"));
}

TEST_F(StoreWriterTest, FlushReturnsOnlyWhenTheTextIsOnDisk) {
  StoreWriter writer(files_);
  // Large enough that the write is still running when flush starts waiting.
  const std::string big = envelope(std::string(20 << 20, 'z'));
  writer.submit(StoreKey::Sessions, big);
  ASSERT_EQ(writer.flush(30s), StoreWriter::FlushStatus::Written);
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Sessions)), big);
}

TEST_F(StoreWriterTest, FlushGivesUpAfterTheTimeout) {
  Gate gate;
  StoreWriter writer(files_);
  writer.submit(StoreKey::Config, envelope("held"), [&](const WriteResult&) { gate.wait_open(); });
  gate.wait_entered();
  // The callback already has its write result, so the file is done; flush still times out because
  // it also waits for callbacks to finish.
  EXPECT_EQ(writer.flush(50ms), StoreWriter::FlushStatus::TimedOut);
  gate.open();
  EXPECT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
}

TEST_F(StoreWriterTest, FlushWithNothingSubmittedReturnsAtOnce) {
  StoreWriter writer(files_);
  // With a zero timeout, any real waiting would show up as TimedOut.
  EXPECT_EQ(writer.flush(0ms), StoreWriter::FlushStatus::Written);
}

TEST_F(StoreWriterTest, DestructionWritesWhatIsStillPending) {
  {
    StoreWriter writer(files_);
    // No flush here: the closing brace runs the destructor, which must finish the pending write
    // before it returns, or the read below would miss c19.
    for (int i = 0; i < 20; ++i) writer.submit(StoreKey::Config, envelope(numbered("c", i)));
  }
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Config)), envelope("c19"));
}

TEST_F(StoreWriterTest, FailuresReachEveryCallerAndFlush) {
  // With a regular file at the data path the store folder cannot be created, so the write fails
  // for root as well.
  storage_test::write_file(data_, "a regular file where the data folder should be");
  Outcomes outcomes;
  StoreWriter writer(files_);
  writer.submit(StoreKey::Sessions, envelope("lost"), outcomes.record("a"));
  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Failed);
  const std::vector<std::string> seen = outcomes.copy();
  ASSERT_EQ(seen.size(), 1u);
  // rfind with position 0 is a starts-with test. The detail after the bracket depends on the
  // system and is left open.
  EXPECT_EQ(seen[0].rfind("a:保存失败：数据文件夹不可用 (", 0), 0u) << seen[0];
  // The text stays the newest known one, so a reloaded page still gets it.
  EXPECT_EQ(*writer.snapshot().at(StoreKey::Sessions), envelope("lost"));
}

TEST_F(StoreWriterTest, SnapshotStartsFromLoadedTextsAndFollowsSubmits) {
  ASSERT_TRUE(files_->write(StoreKey::Config, envelope("on disk")).ok());
  StoreWriter writer(files_, files_->load());
  StoreWriter::Snapshot before = writer.snapshot();
  ASSERT_NE(before.at(StoreKey::Config), nullptr);
  EXPECT_EQ(*before.at(StoreKey::Config), envelope("on disk"));
  // A store with nothing loaded or submitted is a null pointer, so check before dereferencing a
  // snapshot entry.
  EXPECT_EQ(before.at(StoreKey::Sessions), nullptr);

  writer.submit(StoreKey::Sessions, envelope("new"));
  EXPECT_EQ(*writer.snapshot().at(StoreKey::Sessions), envelope("new"));
  EXPECT_EQ(*before.at(StoreKey::Config), envelope("on disk"));  // earlier snapshots stay valid
}

TEST_F(StoreWriterTest, AThrowingCallbackDoesNotStopTheWriter) {
  StoreWriter writer(files_);
  // An exception that left the thread function would end the process through std::terminate. Flush
  // still says Written because it reports the write, not the callback.
  writer.submit(StoreKey::Sessions, envelope("a"),
                [](const WriteResult&) { throw std::runtime_error("callback bug"); });
  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
  writer.submit(StoreKey::Sessions, envelope("b"));
  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
  EXPECT_EQ(read_file(files_->file_path(StoreKey::Sessions)), envelope("b"));
}

TEST_F(StoreWriterTest, WritesOnItsOwnThread) {
  StoreWriter writer(files_);
  std::thread::id callback_thread;
  writer.submit(StoreKey::Sessions, envelope("x"),
                [&](const WriteResult&) { callback_thread = std::this_thread::get_id(); });
  ASSERT_EQ(writer.flush(10s), StoreWriter::FlushStatus::Written);
  // A default id would mean that the callback never ran. The variable has no lock, so it may be
  // read only after flush has returned.
  EXPECT_NE(callback_thread, std::thread::id());
  EXPECT_NE(callback_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace storage
