// The per-user data key: created once, kept in the Secret Service or, when none answers, in a
// 0600 file in a 0700 folder; always the same key on the next start.
//
// Run twice by CTest: without any session bus (the file path), and inside a private D-Bus
// session with an unlocked keyring (VELMORA_KEYRING=1, the Secret Service path).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "keystore/data_key.h"
#include "keystore/key_file.h"
#include "keystore/keystore.h"
#include "keystore/secret_store.h"

namespace keystore {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Runs load_data_key on a fresh folder per test and checks which key comes back, from which
// source, and what is left on disk. A call stands for one program start, so state passes between
// starts through the folder and the keyring alone. Some tests use the real secret store, and this
// flag decides what they expect of it; the outage tests pass the access of a FakeKeyring instead,
// which they can silence between two calls. The flag counts when it is exactly 1.
bool with_keyring() {
  const char* flag = std::getenv("VELMORA_KEYRING");
  return flag != nullptr && std::string(flag) == "1";
}

unsigned mode_of(const fs::path& path) {
  // Starts zeroed, so after a failed stat the mode reads as 0 and does not match the modes the
  // tests expect.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray special bit also
  // breaks a comparison with 0600 or 0700.
  return info.st_mode & 07777;
}

class Keystore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, and
    // root_ is set after the call.
    char pattern[] = "/tmp/velmora-keystore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Not created here: the first start has to make it, parents included.
    folder_ = root_ / "share" / "com.velmora.app";
    if (with_keyring()) {
      // The folder is new for each test but the keyring is shared, so a key left by an earlier
      // test would otherwise be found.
      ASSERT_TRUE(clear_data_key_secret(milliseconds(2000)));
    }
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path folder_;
};

TEST(DataKey, Base64RoundTripAndStrictReading) {
  const std::optional<DataKey> key = DataKey::generate();
  ASSERT_TRUE(key);
  const std::string text = key->to_base64();
  // 32 bytes are ten groups of three, giving 40 characters, plus two bytes, giving three
  // characters and one "=".
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(DataKey::from_base64(text), key);
  EXPECT_NE(DataKey::generate(), key);

  EXPECT_FALSE(DataKey::from_base64(""));
  EXPECT_FALSE(DataKey::from_base64(text.substr(0, 40)));           // too short
  EXPECT_FALSE(DataKey::from_base64(std::string(43, 'A') + "A"));   // no padding
  // 43 letters carry 258 bits for a 256-bit key, so the last letter has two spare bits that must
  // be zero. B has the value 1 and sets one of them; A has the value 0 and is accepted below.
  EXPECT_FALSE(DataKey::from_base64(std::string(42, 'A') + "B="));  // unused bits set
  EXPECT_FALSE(DataKey::from_base64(std::string(42, 'A') + "*="));  // not base64
  EXPECT_TRUE(DataKey::from_base64(std::string(42, 'A') + "A="));
}

TEST_F(Keystore, FirstStartCreatesTheKeyAndTheNextStartFindsTheSame) {
  const KeyResult first = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(first.loaded) << first.error;
  EXPECT_EQ(mode_of(folder_), 0700u);

  const KeyResult second = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(second.loaded) << second.error;
  EXPECT_EQ(second.loaded->key, first.loaded->key);

  if (with_keyring()) {
    EXPECT_EQ(first.loaded->source, KeySource::secret_service);
    EXPECT_EQ(second.loaded->source, KeySource::secret_service);
    EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));  // kept out of the file system
    const SecretLookup stored = lookup_data_key_secret(milliseconds(2000));
    ASSERT_EQ(stored.outcome, SecretOutcome::found);
    EXPECT_EQ(stored.secret, first.loaded->key.to_base64());
  } else {
    EXPECT_EQ(first.loaded->source, KeySource::file);
    EXPECT_EQ(mode_of(folder_ / kKeyFileName), 0600u);
  }
}

TEST_F(Keystore, AnExistingKeyFileStaysTheKeysHome) {
  // The folder and file helpers return an error text, which is empty on success.
  ASSERT_EQ(make_private_folder(folder_), "");
  const std::optional<DataKey> key = DataKey::generate();
  ASSERT_EQ(write_key_file(folder_, *key), "");
  ::chmod((folder_ / kKeyFileName).c_str(), 0644);  // loosened by someone: narrowed again

  const KeyResult loaded = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  EXPECT_EQ(loaded.loaded->key, *key);
  // Holds in the run with a keyring too: a valid key file is used where it is and its key does not
  // move to the Secret Service.
  EXPECT_EQ(loaded.loaded->source, KeySource::file);
  EXPECT_EQ(mode_of(folder_ / kKeyFileName), 0600u);
}

TEST_F(Keystore, ADamagedKeyFileIsReplacedByANewKey) {
  ASSERT_EQ(make_private_folder(folder_), "");
  std::ofstream(folder_ / kKeyFileName) << "not a key\n";

  const KeyResult loaded = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  // The file stays the key's home even when a keyring answers. Reading it back from disk shows
  // that the new key really replaced the damaged text.
  EXPECT_EQ(loaded.loaded->source, KeySource::file);
  const KeyFileRead reread = read_key_file(folder_);
  ASSERT_EQ(reread.state, KeyFileState::valid);
  EXPECT_EQ(reread.key, loaded.loaded->key);
}

TEST_F(Keystore, AnExistingFolderIsNarrowedToTheUser) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  ASSERT_TRUE(load_data_key(folder_, milliseconds(2000)).loaded);
  EXPECT_EQ(mode_of(folder_), 0700u);
}

}  // namespace
}  // namespace keystore
