// The data_key_file_copy command on real files: its answers for each state of the data key, its
// argument error, and that its file work runs where it is told to.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "key_file_copy_command.h"
#include "keystore/key_file.h"
#include "keystore/keyring_marker.h"
#include "test_folder.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using storage_test::mode_of;
using storage_test::TestFolder;

// What call() hands back; the tests stream the payload into their failure messages.
struct Answer {
  bool ok = false;
  std::string payload;  // JSON text, or the error text
};

// Runs the hook on a real folder. Members are initialized in order of declaration: loaded_key_
// needs test_folder_ through folder(), and hook_ needs loaded_key_.
class KeyFileCopyCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keystore::make_private_folder(folder())); }

  std::filesystem::path folder() const { return test_folder_.path() / "data"; }

  // A start that had `key` from the keyring (the marker names it), or from the file.
  void loaded(keystore::KeySource source) {
    // The keyring case writes just the marker and no key file, which is why the copy starts out as
    // off. The file case writes the key file itself.
    if (source == keystore::KeySource::secret_service) {
      ASSERT_TRUE(keystore::write_keyring_marker(folder(), key_));
    } else {
      ASSERT_TRUE(keystore::write_key_file(folder(), key_));
    }
    key_result_.loaded = keystore::LoadedKey{key_, source};
    // The hook was built earlier but shares this object, so it sees a state set now.
    loaded_key_->set(key_result_);
  }

  // Invokes the hook and waits for its answer. The responder refers to the local promise, so it
  // must not be used after this returns, and a second answer would make set_value throw.
  Answer call(const Json& args) {
    std::promise<Answer> answered;
    std::future<Answer> answer = answered.get_future();
    const bool handled = hook_(std::string(kDataKeyFileCopy), args,
                               shell::Responder([&answered](bool ok, std::string payload) {
                                 answered.set_value({ok, std::move(payload)});
                               }));
    EXPECT_TRUE(handled);
    if (answer.wait_for(10s) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  TestFolder test_folder_;
  // Dereferenced unchecked, so the fixture relies on generate() giving a key.
  keystore::DataKey key_ = *keystore::DataKey::generate();
  keystore::KeyResult key_result_;
  std::shared_ptr<LoadedDataKey> loaded_key_ = std::make_shared<LoadedDataKey>(folder());
  std::thread::id work_thread_;
  shell::CommandHook hook_ =
      make_key_file_copy_command_hook(loaded_key_, [this](std::function<void()> work) {
        // Capturing `work` by reference is fine because the thread is joined before this function
        // returns. The join also lets the test read work_thread_ without a lock.
        std::thread worker([this, &work] {
          work_thread_ = std::this_thread::get_id();
          work();
        });
        worker.join();
      });
};

// Walks through one full round: asking without isOn changes nothing, true writes the file with the
// same key, and false removes it again.
TEST_F(KeyFileCopyCommand, IsOffForAKeyInTheKeyringUntilTurnedOn) {
  loaded(keystore::KeySource::secret_service);
  EXPECT_EQ(call(Json::object()).payload, R"({"copy":"off"})");
  EXPECT_FALSE(std::filesystem::exists(folder() / keystore::kKeyFileName));

  const Answer on = call({{"isOn", true}});
  EXPECT_TRUE(on.ok) << on.payload;
  EXPECT_EQ(on.payload, R"({"copy":"on"})");
  EXPECT_EQ(mode_of(folder() / keystore::kKeyFileName), 0600u);
  EXPECT_EQ(keystore::read_key_file(folder()).key, key_);
  EXPECT_NE(work_thread_, std::this_thread::get_id());  // the file work ran where it was sent

  const Answer off = call({{"isOn", false}});
  EXPECT_TRUE(off.ok) << off.payload;
  EXPECT_EQ(off.payload, R"({"copy":"off"})");
  EXPECT_FALSE(std::filesystem::exists(folder() / keystore::kKeyFileName));
}

// With the file as the key's source, turning the copy off would delete the one place the key is
// kept, so the command must refuse and leave the file readable.
TEST_F(KeyFileCopyCommand, SaysWhenTheFileIsTheKeysOnlyHomeAndKeepsIt) {
  loaded(keystore::KeySource::file);
  EXPECT_EQ(call(Json::object()).payload, R"({"copy":"file_is_home"})");
  const Answer off = call({{"isOn", false}});
  EXPECT_FALSE(off.ok);
  EXPECT_NE(off.payload.find("不能删除"), std::string::npos) << off.payload;
  EXPECT_EQ(keystore::read_key_file(folder()).key, key_);
}

TEST_F(KeyFileCopyCommand, WithoutADataKeyChangesNothing) {
  // Sets a result without a loaded key directly, bypassing loaded(), so neither a marker nor a key
  // file is written.
  loaded_key_->set(keystore::KeyResult{std::nullopt, "locked", true});
  EXPECT_EQ(call(Json::object()).payload, R"({"copy":"no_key"})");
  const Answer on = call({{"isOn", true}});
  EXPECT_FALSE(on.ok);
  EXPECT_NE(on.payload.find("没有可用的数据密钥"), std::string::npos) << on.payload;
  EXPECT_FALSE(std::filesystem::exists(folder() / keystore::kKeyFileName));
}

// The text "yes" must not pass for true. Starting from the keyring leaves no key file behind, so a
// file found at the end would come from this call.
TEST_F(KeyFileCopyCommand, RefusesAnIsOnThatIsNotABoolean) {
  loaded(keystore::KeySource::secret_service);
  const Answer answer = call({{"isOn", "yes"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.payload.find("isOn"), std::string::npos) << answer.payload;
  EXPECT_FALSE(std::filesystem::exists(folder() / keystore::kKeyFileName));
}

// Calls the hook directly because call() expects every name to be handled.
TEST_F(KeyFileCopyCommand, LeavesOtherCommandsToTheNextHook) {
  EXPECT_FALSE(hook_("store_write", Json::object(), shell::Responder([](bool, std::string) {})));
}

}  // namespace
}  // namespace velmora
