// The store_write command: which keys it takes, its argument errors, and its answer, given once
// the text is on disk (or with the reason it is not). Plus the stores' boot text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "storage/host_stores.h"
#include "storage/store_boot.h"
#include "storage/store_files.h"
#include "storage/store_key.h"
#include "storage/store_write_command.h"
#include "test_folder.h"

namespace storage {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using storage_test::list_folder;
using storage_test::read_file;
using storage_test::TestFolder;

// An answer flattened to a flag and a text, so one EXPECT_EQ compares both the outcome and the
// exact wording.
struct Answer {
  bool ok;
  std::string payload;  // JSON text, or the error text
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// `Answer`; without it a failed comparison would show raw bytes.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "error ") << answer.payload;
}

Answer refused(std::string text) { return {false, std::move(text)}; }
// The hook resolves a finished write with `nullptr`, which arrives here as the JSON text "null".
const Answer kWritten{true, "null"};

// Runs one invocation through `hook` and waits for its answer.
std::optional<Answer> invoke(const shell::CommandHook& hook, const std::string& name,
                             const Json& args) {
  // The promise is shared because the responder is copied into the write's completion callback,
  // and a promise itself cannot be copied. It also stays alive if the answer comes after the wait
  // below has given up.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> result = answer->get_future();
  // A refused argument is answered inside this call, before the hook returns; a queued write is
  // answered later, when it has finished. The future covers both cases. `set_value` throws on a
  // second call, so one invocation may answer only once.
  const bool handled = hook(name, args, shell::Responder([answer](bool ok, std::string payload) {
                              answer->set_value({ok, std::move(payload)});
                            }));
  // A command the hook leaves alone gives `std::nullopt`, which keeps it apart from a refusal,
  // where the hook returns true and answers with an error.
  if (!handled) return std::nullopt;
  // The limit turns a lost answer into a failed comparison instead of a test run that hangs.
  if (result.wait_for(10s) != std::future_status::ready) return Answer{false, "no answer"};
  return result.get();
}

// A long Chinese text, as the sessions store holds after many rounds.
std::string chinese_envelope(std::size_t characters) {
  std::string text = R"({"state":{"sessions":[{"title":")";
  // Each of these characters takes three bytes in UTF-8, so 100'000 of them make about 300 KB.
  for (std::size_t i = 0; i < characters; ++i) text += (i % 2 == 0) ? "模" : "型";
  return text + R"("}]},"version":0})";
}

// Opens real stores in a fresh folder for each test and sends commands through the real hook.
// Member order matters: the stores are opened inside `folder_`, and destruction in reverse order
// drops the hook and the fixture's hold on the stores before the folder goes.
class StoreWrite : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return folder_.path() / "data"; }
  std::optional<Answer> write(const Json& args) { return invoke(hook_, "store_write", args); }

  TestFolder folder_;
  std::shared_ptr<HostStores> stores_ = HostStores::open(data());
  // The source runs at each write and reads `stores_` through `this`, so the hook must not outlive
  // the fixture.
  shell::CommandHook hook_ = make_store_command_hook([this] { return stores_; });
};

// The files are read straight after the answers, with no flush in between: an answer given when
// the text was merely queued could fail here.
TEST_F(StoreWrite, WritesEachStoreBeforeItAnswers) {
  const std::string sessions = chinese_envelope(300'000);  // ~900 KB of UTF-8
  const std::string config = R"({"state":{"models":[],"settings":{"dotSize":8}},"version":0})";

  EXPECT_EQ(write({{"key", "velmora-sessions"}, {"value", sessions}}), kWritten);
  EXPECT_EQ(write({{"key", "velmora-config"}, {"value", config}}), kWritten);

  EXPECT_EQ(read_file(data() / "store" / "velmora-sessions.json"), sessions);
  EXPECT_EQ(read_file(data() / "store" / "velmora-config.json"), config);
  const HostStores::Snapshot snapshot = stores_->snapshot();
  ASSERT_TRUE(snapshot.at(storage::StoreKey::Sessions));
  EXPECT_EQ(*snapshot.at(storage::StoreKey::Sessions), sessions);
}

// The name must match exactly, case included. The hook compares it before it looks at the
// arguments, so an empty object causes no argument error.
TEST_F(StoreWrite, HandlesNoOtherCommand) {
  EXPECT_EQ(invoke(hook_, "stream_llm", Json::object()), std::nullopt);
  EXPECT_EQ(invoke(hook_, "Store_Write", {{"key", "velmora-config"}, {"value", "{}"}}),
            std::nullopt);
}

// `name` becomes the last part of the test's name, so it must be unique in the list and use only
// letters, digits and underscores. The arguments stay JSON text until the test parses them.
struct RefusalCase {
  const char* name;
  const char* args;  // JSON text
  std::string error;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// `StoreWrite` already derives from `::testing::Test`, so the parameter comes from the bare
// interface; `TestWithParam` would bring in a second `Test` base.
class StoreWriteRefusal : public StoreWrite, public ::testing::WithParamInterface<RefusalCase> {};

// Opening the stores creates the lock file. Finding nothing beside it shows that a refusal leaves
// neither a store file nor a temporary one.
TEST_P(StoreWriteRefusal, AnswersTheReasonAndWritesNothing) {
  EXPECT_EQ(write(Json::parse(GetParam().args)), refused(GetParam().error));
  EXPECT_EQ(list_folder(data() / "store"), std::vector<std::string>{".lock"});
}

std::string argument_error(const char* key, const char* problem) {
  return shell::argument_error_text("store_write", key, problem);
}

// The checks run in a fixed order: `key`, then `value`, then the envelope, and the key's name
// last. The unknown-key cases therefore carry "{}", which passes as an envelope because a missing
// version is accepted; with "[]" they would get the envelope error instead. "[]" and "null" are
// valid JSON but do not start with a brace, while "{not json" does and fails in the parser.
INSTANTIATE_TEST_SUITE_P(
    Invocations, StoreWriteRefusal,
    ::testing::Values(
        RefusalCase{"args_not_an_object", "[1]",
                    argument_error("key", "the arguments are not an object")},
        RefusalCase{"key_missing", R"({"value":"{}"})", argument_error("key", "missing")},
        RefusalCase{"key_not_text", R"({"key":7,"value":"{}"})",
                    argument_error("key", "expected text, got number")},
        RefusalCase{"value_missing", R"({"key":"velmora-config"})",
                    argument_error("value", "missing")},
        RefusalCase{"value_null", R"({"key":"velmora-config","value":null})",
                    argument_error("value", "expected text, got null")},
        RefusalCase{"value_an_object", R"({"key":"velmora-config","value":{"version":0}})",
                    argument_error("value", "expected text, got object")},
        RefusalCase{"unknown_key", R"({"key":"velmora-other","value":"{}"})",
                    "未知的存储键: velmora-other"},
        RefusalCase{"key_in_other_case", R"({"key":"Velmora-Config","value":"{}"})",
                    "未知的存储键: Velmora-Config"},
        RefusalCase{"key_that_is_a_path", R"({"key":"../velmora-config","value":"{}"})",
                    "未知的存储键: ../velmora-config"},
        RefusalCase{"value_an_array", R"({"key":"velmora-config","value":"[]"})",
                    std::string(kNotAnEnvelopeText)},
        RefusalCase{"value_json_null", R"({"key":"velmora-config","value":"null"})",
                    std::string(kNotAnEnvelopeText)},
        RefusalCase{"value_not_json", R"({"key":"velmora-config","value":"{not json"})",
                    std::string(kNotAnEnvelopeText)},
        RefusalCase{"value_empty", R"({"key":"velmora-sessions","value":""})",
                    std::string(kNotAnEnvelopeText)},
        // A hostile key cannot start a new line in the text the user may see.
        RefusalCase{"key_with_a_line_break", R"({"key":"a\nb","value":"{}"})",
                    storage::unknown_key_text("a\nb")}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The line-break case above builds its expected text with the same function, so this literal is
// what pins the replacement of the line break by a question mark.
TEST(StoreWriteKeyText, ShowsAHostileKeySafely) {
  EXPECT_EQ(storage::unknown_key_text("a\nb"), "未知的存储键: a?b");
}

TEST(StoreWriteFailure, AnswersWithTheDiskFullTextAndKeepsTheLastGoodFile) {
  TestFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  std::string why;
  // A tiny file system of its own gives a real disk-full error. Mounting can be refused on some
  // machines, and the test is then skipped with the reason left in `why`.
  auto mount = storage_test::TmpfsMount::mount(data, "64k", why);
  if (!mount) GTEST_SKIP() << why;
  auto stores = HostStores::open(data);
  const auto hook = make_store_command_hook([stores] { return stores; });
  const std::string good = R"({"state":{"sessions":[]},"version":0})";
  ASSERT_EQ(invoke(hook, "store_write", {{"key", "velmora-sessions"}, {"value", good}}), kWritten);

  // About 300 KB cannot fit into 64 KB, while the short text before it did.
  const std::optional<Answer> answer = invoke(
      hook, "store_write", {{"key", "velmora-sessions"}, {"value", chinese_envelope(100'000)}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  // Only the start is compared, because the technical reason follows in the parentheses.
  EXPECT_EQ(answer->payload.rfind("保存失败：磁盘已满 (", 0), 0u) << answer->payload;
  EXPECT_EQ(read_file(data / "store" / "velmora-sessions.json"), good);
  // `hook` holds a second reference to the stores. Both are declared after `mount` and so are
  // destroyed before it; files still open under a mount point make a plain unmount fail.
  stores->close();
}

TEST(StoreWriteClosed, RefusesOnceTheStoresAreClosed) {
  TestFolder folder;
  auto stores = HostStores::open(folder.path());
  const auto hook = make_store_command_hook([stores] { return stores; });
  ASSERT_EQ(invoke(hook, "store_write", {{"key", "velmora-config"}, {"value", "{}"}}), kWritten);
  stores->close();
  // The source still returns the closed stores, so this refusal comes from their `write`, not from
  // the hook's check for null. The new value differs from the first, so the file would show it if
  // it were written.
  EXPECT_EQ(invoke(hook, "store_write", {{"key", "velmora-config"}, {"value", R"({"a":1})"}}),
            refused(std::string(kStoresClosedText)));
  EXPECT_EQ(read_file(folder.path() / "store" / "velmora-config.json"), "{}");
}

// The value has to be a valid envelope, since the hook checks that before it asks for the stores.
TEST(StoreWriteWithoutStores, SaysTheStoresCouldNotBeOpened) {
  const auto hook = make_store_command_hook([] { return std::shared_ptr<HostStores>(); });
  EXPECT_EQ(invoke(hook, "store_write", {{"key", "velmora-config"}, {"value", "{}"}}),
            refused(std::string(kNoStoresText)));
}

TEST(StoresBootJson, CarriesEachTextAsAStringOrNull) {
  HostStores::Snapshot snapshot;
  // The three hex bytes are the UTF-8 form of U+2028. The space after them is needed: a hex escape
  // takes in every hex digit that follows, and the "e" of "end" is one.
  const std::string sessions =
      "{\"state\":{\"t\":\"引号\\\" 行\\n \xE2\x80\xA8 end\"},\"version\":0}";
  snapshot.texts[static_cast<std::size_t>(storage::StoreKey::Sessions)] =
      std::make_shared<const std::string>(sessions);

  const std::string text = stores_boot_json(snapshot);
  const Json boot = Json::parse(text);
  // The store is embedded as a string, not as nested JSON, so parsing the boot text gives back the
  // stored text exactly. The slot that was never filled becomes null.
  EXPECT_EQ(boot,
            (Json{{"stores", {{"velmora-sessions", sessions}, {"velmora-config", nullptr}}}}));
  // Safe as script source as well: the line separator is escaped.
  EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
}

TEST(StoresBootJson, LeavesALongTextToBeFetchedAndServesIt) {
  HostStores::Snapshot snapshot;
  const std::string sessions = R"({"state":{"sessions":[]},"version":0})";
  const std::string config = R"({"state":{"configs":[]},"version":0})";
  snapshot.texts[static_cast<std::size_t>(storage::StoreKey::Sessions)] =
      std::make_shared<const std::string>(sessions);
  snapshot.texts[static_cast<std::size_t>(storage::StoreKey::Config)] =
      std::make_shared<const std::string>(config);

  // The sessions text is over the limit, the config text within it.
  const Json boot = Json::parse(stores_boot_json(snapshot, {}, sessions.size() - 1));
  // The limit is inclusive: the sessions text has 37 bytes and the config text 36, so with a limit
  // of 36 the config still goes inline. The long store is missing from `stores` rather than null
  // there, since null means that no text exists.
  EXPECT_EQ(boot, (Json{{"stores", {{"velmora-config", config}}},
                        {"storesToFetch", Json::array({"velmora-sessions"})}}));

  const shell::SchemeResponse served = serve_store_text(snapshot, "velmora-sessions");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.media_type, "application/json");
  EXPECT_EQ(served.bytes, sessions);
  EXPECT_EQ(serve_store_text(snapshot, "velmora-other").status, 404);
  // A known key without a text gets the same 404 as an unknown key.
  EXPECT_EQ(serve_store_text(HostStores::Snapshot{}, "velmora-config").status, 404);
}

// The lock also conflicts between two opens within one process, so the second process needs no
// fork here.
TEST(StoresBootJson, SaysWhyASecondProcessMayOnlyRead) {
  TestFolder folder;
  const std::shared_ptr<HostStores> owner = HostStores::open(folder.path());
  const std::shared_ptr<HostStores> second = HostStores::open(folder.path());
  ASSERT_TRUE(owner->writable());
  ASSERT_FALSE(second->writable());

  EXPECT_FALSE(Json::parse(stores_boot_json(owner->snapshot(), owner->read_only_reason()))
                   .contains("storesReadOnly"));
  const Json boot = Json::parse(stores_boot_json(second->snapshot(), second->read_only_reason()));
  EXPECT_EQ(boot.at("storesReadOnly"), second->read_only_reason());
  EXPECT_EQ(boot.at("storesReadOnly").get<std::string>().rfind("另一个 Velmora 进程", 0), 0u);
  // Nothing has been saved yet, so the reader lists both stores as null.
  EXPECT_EQ(boot.at("stores"), (Json{{"velmora-sessions", nullptr}, {"velmora-config", nullptr}}));
}

TEST(StoresBootJson, NamesWhereADamagedStoreFileWasKeptAside) {
  TestFolder folder;
  {
    // The block releases these stores, and their lock with them, before the next open. Were the
    // lock still held, that open would be read-only and would leave the damaged file where it is.
    const std::shared_ptr<HostStores> clean = HostStores::open(folder.path());
    EXPECT_EQ(kept_aside_boot_json(clean->kept_aside()), "{}");
  }
  const std::filesystem::path history = folder.path() / "store" / "velmora-sessions.json";
  std::filesystem::create_directories(history.parent_path());
  { std::ofstream(history) << "{\"state\":"; }  // cut off mid-write by an older version

  const std::shared_ptr<HostStores> stores = HostStores::open(folder.path());
  const Json boot = Json::parse(kept_aside_boot_json(stores->kept_aside()));
  ASSERT_TRUE(boot.contains("storesKeptAside")) << boot.dump();
  const Json& kept = boot.at("storesKeptAside");
  EXPECT_FALSE(kept.contains("velmora-config"));
  const std::filesystem::path aside = kept.at("velmora-sessions").get<std::string>();
  // The damaged file is kept in the store folder itself, under the path the page is told.
  EXPECT_EQ(aside.parent_path(), history.parent_path());
  EXPECT_EQ(read_file(aside), std::optional<std::string>("{\"state\":"));  // untouched
}

// A snapshot without a config text counts as having no sealed key. The two texts that follow
// differ only in the value of `apiKey`, so the field's presence alone does not decide the result.
TEST(StoresBootJson, TellsWhetherTheSettingsHoldASealedKey) {
  HostStores::Snapshot snapshot;
  EXPECT_FALSE(has_sealed_api_keys(snapshot));
  const auto config = static_cast<std::size_t>(storage::StoreKey::Config);
  snapshot.texts[config] =
      std::make_shared<const std::string>(R"({"state":{"configs":[{"apiKey":""}]},"version":0})");
  EXPECT_FALSE(has_sealed_api_keys(snapshot));
  snapshot.texts[config] = std::make_shared<const std::string>(
      R"({"state":{"configs":[{"apiKey":"enc:v1:AAAA"}]},"version":0})");
  EXPECT_TRUE(has_sealed_api_keys(snapshot));
}

}  // namespace
}  // namespace storage
