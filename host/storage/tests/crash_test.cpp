// A process killed at any moment of a save leaves the old or the new store file, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "storage/atomic_file.h"
#include "storage/store_files.h"
#include "test_folder.h"

namespace storage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTextSize = 50u << 20;
constexpr int kRounds = 8;

// A valid envelope of about kTextSize bytes, different for each `fill`.
std::string big_envelope(char fill) {
  std::string text = R"({"state":{"sessions":[{"id":"crash-)" + std::string(1, fill) + R"(","t":")";
  text.append(kTextSize, fill);
  text += R"("}],"currentSessionId":null},"version":0})";
  return text;
}

// Size of the temporary file of the sessions store, or -1 when there is none.
long long temporary_size(const std::filesystem::path& store_folder) {
  const std::string prefix = temporary_prefix(file_name(StoreKey::Sessions));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(store_folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      const auto size = entry.file_size(error);
      return error ? 0 : static_cast<long long>(size);
    }
  }
  return -1;
}

bool child_has_exited(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, WNOHANG) == child;
}

TEST(CrashDuringWrite, KilledWriterLeavesTheOldOrTheNewTextNeverAMix) {
  storage_test::TestFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  const std::filesystem::path store_folder = data / "store";
  const std::string texts[2] = {big_envelope('a'), big_envelope('b')};

  // One timed write tells how long the window for a kill is on this machine.
  ASSERT_TRUE(StoreFiles(data).write(StoreKey::Sessions, texts[0]).ok());
  const auto started = Clock::now();
  ASSERT_TRUE(StoreFiles(data).write(StoreKey::Sessions, texts[1]).ok());
  const auto write_time =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  int on_disk = 1;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int kills_during_write = 0;

  for (int round = 0; round < kRounds; ++round) {
    const int next = 1 - on_disk;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const WriteResult result = StoreFiles(data).write(StoreKey::Sessions, texts[next]);
      ::_exit(result.ok() ? 0 : 1);
    }

    bool exited = false;
    if (round % 2 == 0) {
      // Kill once the temporary file has reached a random size.
      const long long threshold =
          std::uniform_int_distribution<long long>(0, static_cast<long long>(kTextSize))(random);
      const auto give_up = Clock::now() + std::chrono::seconds(30);
      while (temporary_size(store_folder) < threshold && Clock::now() < give_up) {
        if ((exited = child_has_exited(child))) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    } else {
      // Kill at a random moment of the whole save, rename and folder sync included.
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<long long>(0, write_time.count() * 6 / 5)(random)));
    }
    if (!exited) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    if (temporary_size(store_folder) >= 0) ++kills_during_write;

    const LoadedStores loaded = StoreFiles(data).load();
    const LoadedStore& sessions = loaded.at(StoreKey::Sessions);
    ASSERT_TRUE(sessions.text.has_value()) << "round " << round;
    ASSERT_FALSE(sessions.kept_aside.has_value()) << "round " << round << ": damaged file";
    const bool is_old = *sessions.text == texts[on_disk];
    const bool is_new = *sessions.text == texts[next];
    ASSERT_TRUE(is_old || is_new) << "round " << round << ": " << sessions.text->size()
                                  << " bytes, neither the old nor the new text";
    if (is_new) on_disk = next;
    // Start-up removed what the killed write left behind.
    EXPECT_EQ(storage_test::list_folder(store_folder),
              std::vector<std::string>{"velmora-sessions.json"});
  }
  EXPECT_GT(kills_during_write, 0) << "no kill landed while a temporary file existed";
}

}  // namespace
}  // namespace storage
