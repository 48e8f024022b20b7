// The first start's import of the earlier store file and history_import/history_export: exact,
// counted, and a bad file changes nothing.
#include "history_fixture.h"

namespace history_test {
namespace {

using storage_test::list_folder;
using storage_test::read_file;
using storage_test::write_file;

// Adds the path at which opening a store looks for the earlier file. `BadImport` shares it.
class Import : public HistoryTest {
 protected:
  std::filesystem::path sessions_file() const {
    return store_folder() / history::kSessionsFileName;
  }
};

TEST_F(Import, TheEarlierFileIsImportedExactlyAndKeptAside) {
  // No store has been opened yet, so the folder has to be made before the file can be written into
  // it.
  std::filesystem::create_directories(store_folder());
  const std::string text = envelope_text(3, 40, 4, kTrickyText);
  write_file(sessions_file(), text);
  history::OpenReport report;
  // The import runs inside open, so the file must be in place by now. Its 3 sessions of 40 rounds
  // make 120 rounds, and 4 answers to each make 480 responses.
  auto store = open_store(&report);
  ASSERT_FALSE(report.import_error.has_value()) << *report.import_error;
  ASSERT_TRUE(report.imported.has_value());
  EXPECT_EQ(report.imported->counts.sessions, 3);
  EXPECT_EQ(report.imported->counts.rounds, 120);
  EXPECT_EQ(report.imported->counts.responses, 480);
  EXPECT_FALSE(std::filesystem::exists(sessions_file()));
  // Compared as bytes, not as parsed JSON: the file set aside must be the original text.
  EXPECT_EQ(read_file(report.imported->kept_as), text);
  EXPECT_TRUE(
      report.imported->kept_as.filename().string().starts_with("velmora-sessions.json.imported-"));

  // Every record back as it was: the export is the same envelope, member for member.
  EXPECT_EQ(Json::parse(must(store->export_text())), Json::parse(text));
  // The list follows the file's order here, not the times: s2 has the latest `updatedAt`, yet s0
  // comes first.
  EXPECT_EQ(must(store->session_list())[0]["id"], "s0");
  EXPECT_EQ(Json::parse(must(store->boot_history_json()))["currentSessionId"], "s0");
}

struct BadFile {
  // Becomes the end of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  std::string name;
  std::string text;
  std::string error_start;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `BadFile`; otherwise a failure would print the struct's raw bytes.
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

// `Import` already derives from `testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class BadImport : public Import, public ::testing::WithParamInterface<BadFile> {};

// Sends the same bad text down both ways in, the file found at open and a direct `import_text`.
// The store holds records beforehand, so a partial import or a lost record would show in the
// export.
TEST_P(BadImport, LeavesEverythingAsItWas) {
  auto store = open_store();
  must(store->import_text(envelope_text(1, 2, 2, "已有")));
  const std::string before = must(store->export_text());
  // Closes the store, because the file is only picked up by the next open.
  store.reset();

  write_file(sessions_file(), GetParam().text);
  history::OpenReport report;
  store = open_store(&report);
  ASSERT_TRUE(report.import_error.has_value());
  EXPECT_TRUE(report.import_error->starts_with(GetParam().error_start)) << *report.import_error;
  EXPECT_FALSE(report.imported.has_value());
  // A refused file stays under its own name, unlike an imported one, which is moved aside.
  EXPECT_EQ(read_file(sessions_file()), GetParam().text);
  EXPECT_EQ(must(store->export_text()), before);
  const auto refused = store->import_text(GetParam().text);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(GetParam().error_start)) << refused.error();
  EXPECT_EQ(must(store->export_text()), before);
}

// The argument lands between the brackets of `rounds`, so it may be several round objects joined
// by commas, as `bad_last_round` passes.
std::string with_round_of(const std::string& round_json) {
  return R"({"state":{"sessions":[{"id":"n","title":"t","createdAt":1,"updatedAt":1,"rounds":[)" +
         round_json + R"(]}],"currentSessionId":null},"version":0})";
}

// The cases fail at ever deeper levels: the text, the top object, the version, the session list,
// then single rounds. Each expected error names the place, with indexes counted from 0.
INSTANTIATE_TEST_SUITE_P(
    Files, BadImport,
    ::testing::Values(
        BadFile{"not_json", "{\"state\":", "导入失败：文件格式无效 (file: not JSON)"},
        BadFile{"an_array", "[]", "导入失败：文件格式无效 (file: not an object)"},
        BadFile{"newer_version", R"({"state":{"sessions":[]},"version":1})",
                "导入失败：文件格式无效 (version: not 0)"},
        BadFile{"no_sessions", R"({"state":{},"version":0})",
                "导入失败：文件格式无效 (state.sessions: not a list)"},
        // The last round is broken: nothing of the file may be stored, the good rounds neither.
        BadFile{"bad_last_round",
                with_round_of(R"({"id":"a","userMessage":"好","timestamp":1,"responses":[]},)"
                              R"({"id":"b","userMessage":5,"timestamp":1,"responses":[]})"),
                "导入失败：文件格式无效 (sessions[0].rounds[1]: `userMessage` is not text)"},
        BadFile{"twice_one_model",
                with_round_of(R"({"id":"a","userMessage":"q","timestamp":1,"responses":[)"
                              R"({"llmId":"m","content":""},{"llmId":"m","content":""}]})"),
                "导入失败：文件格式无效 (sessions[0].rounds[0]: two responses of `m`)"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(Import, ImportMergesNewSessionsAndRounds) {
  auto store = open_store();
  const history::ImportCounts first = must(store->import_text(envelope_text(2, 3, 2, "甲")));
  EXPECT_EQ(first.sessions, 2);
  EXPECT_EQ(first.rounds, 6);
  // The same file again adds nothing; a file with more rounds in a known session adds those.
  EXPECT_EQ(must(store->import_text(envelope_text(2, 3, 2, "甲"))).rounds, 0);
  const history::ImportCounts more = must(store->import_text(envelope_text(3, 5, 2, "乙")));
  EXPECT_EQ(more.sessions, 1);
  // s0 and s1 already hold r0 to r2 and gain r3 and r4, which makes 4; the new s2 brings all 5 of
  // its rounds, 9 in total.
  EXPECT_EQ(more.rounds, 2 * 2 + 5);
  const Json rounds = rounds_of(*store, "s0");
  ASSERT_EQ(rounds.size(), 5u);
  // Round 0 was in both files under one id: the stored text stays and the later file does not
  // replace it. Round 4 came only with the later file.
  EXPECT_EQ(rounds[0]["userMessage"], "问题 0 甲");
  EXPECT_EQ(rounds[4]["userMessage"], "问题 4 乙");
  // The file's first session shows first.
  EXPECT_EQ(must(store->session_list())[0]["id"], "s2");
}

}  // namespace
}  // namespace history_test
