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
#include <optional>
#include <string>

#include "keystore/data_key.h"
#include "keystore/key_file.h"
#include "keystore/key_file_copy.h"
#include "keystore/keyring_marker.h"
#include "keystore/keystore.h"
#include "keystore/secret_store.h"

namespace keystore {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Only the exact value "1" selects the Secret Service run; an unset variable or other text selects
// the file run.
bool with_keyring() {
  const char* flag = std::getenv("VELMORA_KEYRING");
  return flag != nullptr && std::string(flag) == "1";
}

// The mask keeps the set-id and sticky bits too, so comparing with 0700 also shows that those are
// off. If stat fails, the expectation records it and the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Gives each test its own root and a data folder path that does not exist yet, so a test that
// needs the folder before loading must create it.
class Keystore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/velmora-keystore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Two missing levels below the root make the loader create parents as well as the folder
    // itself.
    folder_ = root_ / "share" / "com.velmora.app";
    if (with_keyring()) {
      // The real entry lives outside `root_` and would outlast a test; clearing it makes the next
      // load a true first start. A failure here keeps the test body from running.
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
  // 32 bytes are ten groups of three (40 characters) plus two bytes, which take three characters
  // and one "=": 44.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(DataKey::from_base64(text), key);
  // Two random 256-bit keys do not collide in practice, so equality would mean a generator that
  // repeats itself.
  EXPECT_NE(DataKey::generate(), key);

  EXPECT_FALSE(DataKey::from_base64(""));
  // 40 characters are well-formed Base64 for 30 bytes, so it is the length rule that must refuse
  // them.
  EXPECT_FALSE(DataKey::from_base64(text.substr(0, 40)));           // too short
  // 44 characters without padding decode to 33 bytes, one more than a key holds.
  EXPECT_FALSE(DataKey::from_base64(std::string(43, 'A') + "A"));   // no padding
  // 43 characters carry 258 bits for a 256-bit key. "B" sets the lowest of the two spare bits;
  // accepting it would give one key several spellings.
  EXPECT_FALSE(DataKey::from_base64(std::string(42, 'A') + "B="));  // unused bits set
  EXPECT_FALSE(DataKey::from_base64(std::string(42, 'A') + "*="));  // not base64
  // The same shape with the spare bits clear is a valid key of zero bytes, so the refusals above
  // come from the final characters alone.
  EXPECT_TRUE(DataKey::from_base64(std::string(42, 'A') + "A="));
}

TEST_F(Keystore, FirstStartCreatesTheKeyAndTheNextStartFindsTheSame) {
  const KeyResult first = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(first.loaded) << first.error;
  EXPECT_EQ(mode_of(folder_), 0700u);

  // This start takes another path than the first: with a keyring it follows the marker the first
  // one wrote, without one it finds the valid key file.
  const KeyResult second = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(second.loaded) << second.error;
  EXPECT_EQ(second.loaded->key, first.loaded->key);

  if (with_keyring()) {
    EXPECT_EQ(first.loaded->source, KeySource::secret_service);
    EXPECT_EQ(second.loaded->source, KeySource::secret_service);
    EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));  // kept out of the file system
    // Asks the service directly, past the loader, to prove that the entry itself holds the key's
    // Base64 text.
    const SecretLookup stored = lookup_data_key_secret(milliseconds(2000));
    ASSERT_EQ(stored.outcome, SecretOutcome::found);
    EXPECT_EQ(stored.secret, first.loaded->key.to_base64());
  } else {
    // With no marker, no file, no answer and no sealed data hinted, the loader is free to make a
    // key and put it in the file.
    EXPECT_EQ(first.loaded->source, KeySource::file);
    EXPECT_EQ(mode_of(folder_ / kKeyFileName), 0600u);
  }
}

// Without a marker a valid key file is used before any keyring lookup, so the expectations are the
// same in both runs.
TEST_F(Keystore, AnExistingKeyFileStaysTheKeysHome) {
  ASSERT_TRUE(make_private_folder(folder_));
  const std::optional<DataKey> key = DataKey::generate();
  ASSERT_TRUE(write_key_file(folder_, *key));
  ::chmod((folder_ / kKeyFileName).c_str(), 0644);  // loosened by someone: narrowed again

  const KeyResult loaded = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  EXPECT_EQ(loaded.loaded->key, *key);
  EXPECT_EQ(loaded.loaded->source, KeySource::file);
  // Reading the file narrowed it; the loader does not rewrite a valid key file.
  EXPECT_EQ(mode_of(folder_ / kKeyFileName), 0600u);
}

// With no marker, a damaged file is replaced before the keyring is asked, so the source is the
// file in both runs.
TEST_F(Keystore, ADamagedKeyFileIsReplacedByANewKey) {
  ASSERT_TRUE(make_private_folder(folder_));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load.
  std::ofstream(folder_ / kKeyFileName) << "not a key\n";

  const KeyResult loaded = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  EXPECT_EQ(loaded.loaded->source, KeySource::file);
  // Reads the disk again to show that the returned key was stored and not just handed out.
  const KeyFileRead reread = read_key_file(folder_);
  ASSERT_EQ(reread.state, KeyFileState::valid);
  EXPECT_EQ(reread.key, loaded.loaded->key);
}

TEST_F(Keystore, AnExistingFolderIsNarrowedToTheUser) {
  // Builds the folder without the loader's help, so that its mode can be loosened before the first
  // load.
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  ASSERT_TRUE(load_data_key(folder_, milliseconds(2000)).loaded);
  EXPECT_EQ(mode_of(folder_), 0700u);
}

// ---- A keyring that stops answering between two starts ------------------------------------

// A keyring in memory that can be made silent, as one behind a locked prompt or on a machine
// reached over SSH.
struct FakeKeyring {
  // Empty stands for a service that answers but holds no entry, which the loader treats
  // differently from silence.
  std::optional<std::string> entry;
  bool is_answering = true;
  // Counts successful stores, so a test can tell whether the loader wrote to the keyring.
  int stores = 0;

  // The callbacks hold `this`, so the keyring must outlive the returned access; they read the
  // fields at call time and see later changes.
  SecretAccess access() {
    return {[this] {
              SecretLookup lookup;
              // A default lookup is already `unavailable`, so returning it untouched is the silent
              // case.
              if (!is_answering) return lookup;
              lookup.outcome = entry ? SecretOutcome::found : SecretOutcome::not_found;
              if (entry) lookup.secret = *entry;
              return lookup;
            },
            [this](const std::string& secret) {
              if (!is_answering) return false;
              entry = secret;
              ++stores;
              return true;
            }};
  }
};

enum class FileHolds { nothing, the_key, another_key };
enum class Keyring { holds_the_key, empty, silent };
enum class Expect { the_key, locked, a_new_file_key };

// The table below fills these fields by position, so their order must match its rows.
struct OutageCase {
  const char* name;
  bool marker;  // an earlier start kept the key in the keyring and said so
  FileHolds file;
  Keyring keyring;
  bool sealed_data_exists;
  Expect expect;
};

// Inherits the fixture, so each row starts with a fresh folder.
class KeyringOutage : public Keystore, public ::testing::WithParamInterface<OutageCase> {};

// Lays out the traces of an earlier start (marker, key file, keyring entry) from one row, loads
// once and checks the outcome. `key` is the one sealed data would need; `other` is a stranger that
// must not be used in its place.
TEST_P(KeyringOutage, NeverMakesANewKeyWhileTheOldOneMayExist) {
  const OutageCase& c = GetParam();
  ASSERT_TRUE(make_private_folder(folder_));
  const DataKey key = *DataKey::generate();
  const DataKey other = *DataKey::generate();
  if (c.marker) {
    ASSERT_TRUE(write_keyring_marker(folder_, key));
  }
  if (c.file != FileHolds::nothing) {
    ASSERT_TRUE(write_key_file(folder_, c.file == FileHolds::the_key ? key : other));
  }
  FakeKeyring keyring;
  if (c.keyring == Keyring::holds_the_key) keyring.entry = key.to_base64();
  keyring.is_answering = c.keyring != Keyring::silent;

  // Passing a SecretAccess selects the overload that uses the fake, so the rows behave alike with
  // or without a real keyring. The braces fill KeyHints.
  const KeyResult result = load_data_key(folder_, keyring.access(), {c.sealed_data_exists});
  switch (c.expect) {
    case Expect::the_key:
      // The source is left unchecked because it varies by row: a file standing in for a silent
      // keyring reports the file, one copied back into an empty keyring reports the Secret
      // Service.
      ASSERT_TRUE(result.loaded) << result.error;
      EXPECT_EQ(result.loaded->key, key);
      break;
    case Expect::locked:
      EXPECT_FALSE(result.loaded);
      EXPECT_TRUE(result.locked);
      // Both locked reasons contain this word, so the check shows that the user-facing text is
      // there without fixing its wording.
      EXPECT_NE(result.error.find("密钥"), std::string::npos) << result.error;
      // Nothing was made or moved: the next start can still find the old key.
      EXPECT_EQ(keyring.stores, 0);
      // No row sets up a damaged file, so a file that was written must still read as valid, even
      // when it holds the other key.
      EXPECT_EQ(read_key_file(folder_).state,
                c.file == FileHolds::nothing ? KeyFileState::missing : KeyFileState::valid);
      break;
    case Expect::a_new_file_key:
      ASSERT_TRUE(result.loaded) << result.error;
      // `key` was not written anywhere in this row, so the loader can only have made its own.
      EXPECT_NE(result.loaded->key, key);
      EXPECT_EQ(result.loaded->source, KeySource::file);
      break;
  }
  if (c.marker) {
    // Holds for loaded and locked rows alike: no outcome may point the marker at another key.
    EXPECT_EQ(read_keyring_marker(folder_).fingerprint, key_fingerprint(key));  // unchanged
  }
}

// The two unmarked silent rows differ only in the sealed-data hint, which alone turns a new file
// key into a locked start. The two rows with a lost entry differ only in the file: with it the key
// is recovered, without it the start locks although the service answered.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringOutage,
    ::testing::Values(OutageCase{"keyring_answers", true, FileHolds::nothing,
                                 Keyring::holds_the_key, false, Expect::the_key},
                      OutageCase{"keyring_silent", true, FileHolds::nothing, Keyring::silent, false,
                                 Expect::locked},
                      OutageCase{"keyring_silent_file_of_another_key", true, FileHolds::another_key,
                                 Keyring::silent, false, Expect::locked},
                      OutageCase{"keyring_silent_file_holds_the_key", true, FileHolds::the_key,
                                 Keyring::silent, false, Expect::the_key},
                      OutageCase{"keyring_lost_the_entry", true, FileHolds::nothing, Keyring::empty,
                                 false, Expect::locked},
                      OutageCase{"keyring_lost_the_entry_file_holds_the_key", true,
                                 FileHolds::the_key, Keyring::empty, false, Expect::the_key},
                      OutageCase{"unmarked_keyring_silent_keys_sealed", false, FileHolds::nothing,
                                 Keyring::silent, true, Expect::locked},
                      OutageCase{"unmarked_keyring_silent_nothing_sealed", false,
                                 FileHolds::nothing, Keyring::silent, false,
                                 Expect::a_new_file_key},
                      OutageCase{"unmarked_keyring_holds_the_key", false, FileHolds::nothing,
                                 Keyring::holds_the_key, true, Expect::the_key}),
    [](const ::testing::TestParamInfo<OutageCase>& param) {
      // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
      // in the suite.
      return std::string(param.param.name);
    });

TEST_F(Keystore, AKeyringOutageBetweenTwoStartsKeepsTheKeyUntilTheKeyringReturns) {
  FakeKeyring keyring;
  // No marker, file or entry exists yet, so this start makes the key, stores it in the fake and
  // writes the marker.
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  EXPECT_EQ(first.loaded->source, KeySource::secret_service);
  EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));
  EXPECT_EQ(mode_of(folder_ / kKeyringMarkerName), 0600u);

  keyring.is_answering = false;
  // No sealed-data hint is given, so it is the marker alone that makes this start lock instead of
  // creating a file key.
  const KeyResult during = load_data_key(folder_, keyring.access(), {});
  EXPECT_FALSE(during.loaded);
  EXPECT_TRUE(during.locked);
  EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));  // no new key took the old one's place

  keyring.is_answering = true;
  // The locked start changed neither marker nor entry, so the usual marked path finds the first
  // key again.
  const KeyResult after = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(after.loaded) << after.error;
  EXPECT_EQ(after.loaded->key, first.loaded->key);
}

TEST_F(Keystore, TheRealKeyringsKeySurvivesAStartWithoutIt) {
  if (!with_keyring()) GTEST_SKIP() << "needs the Secret Service (run under with_keyring.sh)";
  const KeyResult first = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(first.loaded) << first.error;
  ASSERT_EQ(first.loaded->source, KeySource::secret_service);

  FakeKeyring silent;
  silent.is_answering = false;
  // Same folder, but the fake replaces the service: the marker comes from the real start, and the
  // real entry is not touched.
  const KeyResult during = load_data_key(folder_, silent.access(), {});
  EXPECT_TRUE(during.locked);

  const KeyResult after = load_data_key(folder_, milliseconds(2000));
  ASSERT_TRUE(after.loaded) << after.error;
  EXPECT_EQ(after.loaded->key, first.loaded->key);
}

// ---- A copy of the keyring's key in the key file, when the user allows it ----------------

TEST_F(Keystore, AKeyInTheKeyringGetsNoFileCopyUnlessTheUserAllowsIt) {
  FakeKeyring keyring;
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  // Off, not `file_is_home`, because the first start left a marker naming this very key.
  EXPECT_EQ(key_file_copy_of(folder_, first.loaded->key), KeyFileCopy::off);
  EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));

  keyring.is_answering = false;
  // The price of having no copy: the silent start has nothing to match against the marker.
  EXPECT_TRUE(load_data_key(folder_, keyring.access(), {}).locked);
}

TEST_F(Keystore, WithTheCopyAllowedAStartWithoutTheKeyringOpensTheSameKey) {
  FakeKeyring keyring;
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  // An empty string is success; anything else is the reason for a refusal.
  ASSERT_EQ(keep_key_file_copy(folder_, *first.loaded, true), "");
  EXPECT_EQ(key_file_copy_of(folder_, first.loaded->key), KeyFileCopy::on);
  EXPECT_EQ(mode_of(folder_ / kKeyFileName), 0600u);
  EXPECT_EQ(read_key_file(folder_).key, first.loaded->key);

  keyring.is_answering = false;
  const KeyResult during = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(during.loaded) << during.error;
  EXPECT_EQ(during.loaded->key, first.loaded->key);
  // The file's fingerprint matches the marker, so it stands in. This source value is also what
  // makes the removal below refuse.
  EXPECT_EQ(during.loaded->source, KeySource::file);
  // While the keyring is silent the copy is the one key there is: it stays.
  EXPECT_NE(keep_key_file_copy(folder_, *during.loaded, false), "");
  EXPECT_TRUE(fs::exists(folder_ / kKeyFileName));

  keyring.is_answering = true;
  const KeyResult after = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(after.loaded) << after.error;
  EXPECT_EQ(after.loaded->key, first.loaded->key);
  EXPECT_EQ(after.loaded->source, KeySource::secret_service);
  // The single store is the first start's. A keyring key that matches the marker is used as it is,
  // even with a copy beside it.
  EXPECT_EQ(keyring.stores, 1);  // the keyring kept its entry: nothing was put back
}

TEST_F(Keystore, TurningTheCopyOffRemovesItAndTheNextSilentStartIsLockedAgain) {
  FakeKeyring keyring;
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  ASSERT_EQ(keep_key_file_copy(folder_, *first.loaded, true), "");
  // Allowed here because `first` was loaded from the keyring, which can still supply the key once
  // the file is gone.
  ASSERT_EQ(keep_key_file_copy(folder_, *first.loaded, false), "");
  EXPECT_EQ(key_file_copy_of(folder_, first.loaded->key), KeyFileCopy::off);
  EXPECT_FALSE(fs::exists(folder_ / kKeyFileName));
  EXPECT_EQ(keep_key_file_copy(folder_, *first.loaded, false), "");  // already off

  keyring.is_answering = false;
  const KeyResult during = load_data_key(folder_, keyring.access(), {});
  EXPECT_FALSE(during.loaded);
  EXPECT_TRUE(during.locked);
}

TEST_F(Keystore, TheCopyNeverOverwritesAFileHoldingAnotherKey) {
  FakeKeyring keyring;
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  const DataKey other = *DataKey::generate();
  // Written directly, since keep_key_file_copy would store only the loaded key.
  ASSERT_TRUE(write_key_file(folder_, other));

  // A valid file counts as a copy only if its key is equal, so a stranger's file reads as off.
  EXPECT_EQ(key_file_copy_of(folder_, first.loaded->key), KeyFileCopy::off);
  const std::string refused = keep_key_file_copy(folder_, *first.loaded, true);
  EXPECT_NE(refused.find("另一把密钥"), std::string::npos) << refused;
  // The refusal names the file's path and must not leak the key found in it.
  EXPECT_EQ(refused.find(other.to_base64()), std::string::npos);
  EXPECT_EQ(read_key_file(folder_).key, other);
  // Turning off leaves it too: it is not a copy of this key.
  EXPECT_EQ(keep_key_file_copy(folder_, *first.loaded, false), "");
  EXPECT_EQ(read_key_file(folder_).key, other);
}

TEST_F(Keystore, AKeyWhoseHomeIsTheFileKeepsIt) {
  FakeKeyring keyring;
  keyring.is_answering = false;  // no keyring at the first start: the file is the key's home
  // The silent fake and the absent hint lead to a file key without a marker, which is what defines
  // `file_is_home`.
  const KeyResult first = load_data_key(folder_, keyring.access(), {});
  ASSERT_TRUE(first.loaded) << first.error;
  ASSERT_EQ(first.loaded->source, KeySource::file);
  EXPECT_EQ(key_file_copy_of(folder_, first.loaded->key), KeyFileCopy::file_is_home);
  // Keeping is already satisfied and succeeds without a write; removal is refused, as it would
  // destroy the one stored key.
  EXPECT_EQ(keep_key_file_copy(folder_, *first.loaded, true), "");
  EXPECT_NE(keep_key_file_copy(folder_, *first.loaded, false), "");
  EXPECT_EQ(read_key_file(folder_).key, first.loaded->key);
}

TEST(KeyringMarker, HoldsAFingerprintNeverTheKey) {
  const DataKey key = *DataKey::generate();
  const std::string fingerprint = key_fingerprint(key);
  // Must be repeatable, because a later start compares a newly computed fingerprint with the
  // stored one.
  EXPECT_EQ(fingerprint, key_fingerprint(key));
  EXPECT_NE(fingerprint, key_fingerprint(*DataKey::generate()));
  // Looks for the whole Base64 text, the form in which the key is fed to the hash.
  EXPECT_EQ(fingerprint.find(key.to_base64()), std::string::npos);
}

}  // namespace
}  // namespace keystore
