// Schema versions: each migration step on its own, a database from a newer version, a damaged
// database kept aside.
#include <fstream>

#include "history/schema.h"
#include "history_fixture.h"

namespace history_test {
namespace {

using history::Connection;
using storage_test::list_folder;
using storage_test::read_file;
using storage_test::write_file;

// Works on the database beneath `HistoryStore`, since opening a store migrates straight to the
// current version and would hide the single steps.
class Migration : public HistoryTest {
 protected:
  std::unique_ptr<Connection> connect() {
    // Tests may connect before any store has made the folder.
    std::filesystem::create_directories(store_folder());
    return must(
        Connection::open(store_folder() / history::kDatabaseName, Connection::Mode::ReadWrite));
  }
  static std::int64_t count(Connection& db, const char* sql) {
    return must(db.pragma_integer(sql));
  }
};

TEST_F(Migration, StepOneMakesTheRecordTables) {
  const auto connection = connect();
  Connection& db = *connection;
  // SQLite gives a new database a `user_version` of 0, so 0 means that no step has run.
  ASSERT_EQ(must(history::schema_version(db)), 0);
  must(history::migrate(db, 1));
  EXPECT_EQ(must(history::schema_version(db)), 1);
  for (const char* table : {"sessions", "rounds", "responses", "runs", "named_values"}) {
    Connection::Mode mode = Connection::Mode::ReadWrite;
    (void)mode;
    auto select =
        db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
    select.bind(1, std::string_view(table));
    ASSERT_TRUE(must(select.step()));
    EXPECT_EQ(select.integer(0), 1) << table;
  }
  // The index belongs to step two; finding it here would mean that `migrate` went past the version
  // it was given.
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'answer_index'"), 0);
}

// Rows are written by plain SQL while the database is at version 1, before there is an index to
// receive them. A search can find them afterwards only if the migration indexed existing rows.
TEST_F(Migration, StepTwoIndexesWhatVersionOneHeld) {
  {
    const auto connection = connect();
    Connection& db = *connection;
    must(history::migrate(db, 1));
    must(
        db.exec("INSERT INTO sessions (id, uid, ord, title, created_at, updated_at) "
                "VALUES (1, 's', 1, 't', 1, 1);"
                "INSERT INTO rounds (id, session_id, uid, seq, user_message, timestamp) "
                "VALUES (1, 1, 'r', 0, '关于量子纠缠的问题', 1);"
                "INSERT INTO responses (id, round_id, pos, llm_id, status, content, dots, figures) "
                "VALUES (1, 1, 0, 'a', 'done', '回答里有薛定谔的猫', '[]', '{}');"));
  }
  auto store = open_store();  // migrates to the current version
  EXPECT_EQ(must(history::schema_version(*store->connection())), history::kSchemaVersion);
  EXPECT_EQ(must(store->search("量子纠缠", 10))["hits"][0]["field"], "question");
  EXPECT_EQ(must(store->search("薛定谔", 10))["hits"][0]["field"], "answer");
  EXPECT_EQ(rounds_of(*store, "s")[0]["responses"][0]["content"], "回答里有薛定谔的猫");
}

TEST_F(Migration, StepThreeLeavesMergingToTheIdleWriter) {
  const auto connection = connect();
  Connection& db = *connection;
  must(history::migrate(db, 2));
  const auto setting = [&db](const std::string& index, const std::string& name) {
    // SQL parameters cannot stand for a table name, so the index name is joined into the text and
    // only the key is bound.
    const std::string sql = "SELECT v FROM " + index + "_config WHERE k = ?";
    auto select = db.prepare(sql.c_str());
    select.bind(1, name);
    return select.step() ? select.integer(0) : -1;
  };
  // Taken before step three as a baseline, so the 0 read later is known to be that step's doing.
  EXPECT_EQ(setting("answer_index", "automerge"), 8);
  must(history::migrate(db, 3));
  EXPECT_EQ(must(history::schema_version(db)), 3);
  for (const std::string index : {"question_index", "answer_index"}) {
    // In FTS5 an `automerge` of 0 turns off the merging done along with ordinary writes, while
    // `crisismerge` still bounds how many segments can pile up on a level.
    EXPECT_EQ(setting(index, "automerge"), 0) << index;
    EXPECT_EQ(setting(index, "usermerge"), 16) << index;
    EXPECT_EQ(setting(index, "crisismerge"), 32) << index;
  }
}

TEST_F(Migration, ANewStartMigratesNothingTwice) {
  // The store is a temporary that is destroyed at the end of this statement, so the next line is a
  // real second start.
  must(open_store()->apply(Json::array({add_session("s")})));
  auto again = open_store();
  EXPECT_EQ(must(history::schema_version(*again->connection())), history::kSchemaVersion);
  EXPECT_EQ(must(again->session_list()).size(), 1u);
}

TEST_F(Migration, ANewerDatabaseIsOnlyRead) {
  must(open_store()->apply(Json::array({add_session("s")})));
  {
    const auto connection = connect();
    Connection& db = *connection;
    // Stands in for a newer version by raising only the number; the tables stay as this version
    // made them.
    must(db.exec("PRAGMA user_version = 99"));
  }
  history::OpenReport report;
  auto store = open_store(&report);
  ASSERT_TRUE(report.read_only_reason.has_value());
  EXPECT_EQ(*report.read_only_reason,
            "历史记录由更新版本的 Velmora 写入，此版本只能读取 (schema 99 > " +
                std::to_string(history::kSchemaVersion) + ")");
  EXPECT_EQ(must(store->session_list()).size(), 1u);
  const auto refused = store->apply(Json::array({add_session("t")}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), *report.read_only_reason + " (read-only)");
  const auto connection = connect();
  Connection& db = *connection;
  // Read back through a separate connection: opening the store must not have lowered the version,
  // or a later start would take the database for its own.
  EXPECT_EQ(must(history::schema_version(db)), 99);
}

TEST_F(Migration, ADamagedDatabaseIsKeptAsideNeverOverwritten) {
  std::filesystem::create_directories(store_folder());
  // Has no SQLite header, so this damage shows as soon as the file is read as a database. The next
  // test covers damage that does not.
  const std::string garbage(8192, 'x');
  write_file(store_folder() / history::kDatabaseName, garbage);
  history::OpenReport report;
  auto store = open_store(&report);
  ASSERT_TRUE(report.kept_aside.has_value());
  EXPECT_EQ(read_file(*report.kept_aside), garbage);
  EXPECT_TRUE(report.kept_aside->filename().string().starts_with("velmora-history.db.damaged-"));
  EXPECT_TRUE(must(store->session_list()).empty());
  // Setting the old file aside must leave a new database that takes writes, not a read-only store.
  must(store->apply(Json::array({add_session("s")})));
  EXPECT_EQ(must(store->session_list()).size(), 1u);
}

TEST_F(Migration, DamagedPagesFoundAfterAnUncleanCloseAreKeptAsideWithTheLog) {
  const std::filesystem::path database = store_folder() / history::kDatabaseName;
  const std::filesystem::path log = store_folder() / history::kTextLogName;
  {
    auto store = open_store();
    // 2 sessions of 150 rounds with 2 answers make 600 rows, enough to spread the answers over
    // many leaf pages.
    must(store->import_text(envelope_text(2, 150, 2, kTrickyText)));
    // The app ends while an answer streams: its text is only in the log.
    must(store->apply(Json::array({add_round("s0", round_record("live", "问", {"a"})),
                                   append_text("s0", "live", "a", "流式", 0)})));
  }
  // Closing the store did not fold the streamed text, so the log still holds bytes. This is the
  // unclean state that the open below has to notice.
  ASSERT_GT(std::filesystem::file_size(log), 0u);
  std::int64_t page_size = 0;
  std::vector<std::int64_t> pages;
  {
    // This connection ends with its scope, before the file is overwritten from outside SQLite.
    const auto connection = must(Connection::open(database, Connection::Mode::ReadWrite));
    Connection& db = *connection;
    page_size = must(db.pragma_integer("PRAGMA page_size"));
    // `dbstat` lists the pages of each b-tree. Taking only leaf pages of `responses` keeps the
    // garbage away from the header, the schema and the other tables.
    auto select = db.prepare(
        "SELECT pageno FROM dbstat WHERE name = 'responses' AND pagetype = 'leaf' "
        "ORDER BY pageno");
    must(select.for_each([&pages](history::Statement& row) { pages.push_back(row.integer(0)); }));
  }
  // Keeps the three chosen positions apart and off the first leaf: 6 pages give the indexes 1, 3
  // and 5.
  ASSERT_GE(pages.size(), 6u);
  {
    // Garbage over three pages of the answers; the header and the schema stay as they were.
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
    for (const std::size_t i : {std::size_t{1}, pages.size() / 2, pages.size() - 1}) {
      // SQLite numbers pages from 1, so page n starts at (n - 1) * page_size; with pages of 4096
      // bytes, page 3 starts at 8192.
      file.seekp((pages[i] - 1) * page_size);
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }
  // Both files are captured after the damage and before the next open, as these are the bytes that
  // must be found again in the copies.
  const std::optional<std::string> damaged = read_file(database);
  const std::optional<std::string> logged = read_file(log);
  {
    // What opening read before: a database that still looks whole.
    const auto connection = must(Connection::open(database, Connection::Mode::ReadWrite));
    Connection& db = *connection;
    EXPECT_EQ(must(history::schema_version(db)), history::kSchemaVersion);
    // The version and the schema still read well, so checking those alone would accept this
    // database; the damage lies only in pages these queries do not touch.
    EXPECT_GT(must(db.pragma_integer("SELECT count(*) FROM sqlite_schema")), 0);
  }

  history::OpenReport report;
  auto store = open_store(&report);
  ASSERT_TRUE(report.kept_aside.has_value());
  EXPECT_TRUE(report.kept_aside->filename().string().starts_with("velmora-history.db.damaged-"));
  EXPECT_EQ(read_file(*report.kept_aside), damaged);
  // Cuts the database's name off the front of the kept file's name, leaving ".damaged-" and what
  // follows. The log must carry the same ending, so the two can be matched as a pair.
  const std::string suffix =
      report.kept_aside->filename().string().substr(std::string(history::kDatabaseName).size());
  EXPECT_EQ(read_file(log.string() + suffix), logged);
  // The streamed text in the old log must not reach the new database either.
  EXPECT_TRUE(must(store->session_list()).empty());
  must(store->apply(Json::array({add_session("s")})));
  EXPECT_EQ(must(store->session_list()).size(), 1u);
}

TEST_F(Migration, ACleanlyClosedDatabaseIsNotReadWholeAtOpen) {
  {
    auto store = open_store();
    must(store->import_text(envelope_text(1, 20, 2, kTrickyText)));
    must(store->apply(Json::array({append_text("s0", "s0r0", "a", "续", 0)})));
    // Empties the log before the store closes, the step that the unclean case above leaves out.
    must(store->fold_all());
  }
  EXPECT_EQ(std::filesystem::file_size(store_folder() / history::kTextLogName), 0u);
  // SQLite removes the WAL when the last connection closes in good order, so a leftover file would
  // mean that something still held the database or ended early.
  EXPECT_FALSE(std::filesystem::exists(store_folder() / "velmora-history.db-wal"));
  history::OpenReport report;
  auto store = open_store(&report);
  // Nothing was set aside: the same database was opened in place, and its one session is still
  // listed.
  EXPECT_FALSE(report.kept_aside.has_value());
  EXPECT_EQ(must(store->session_list()).size(), 1u);
}

}  // namespace
}  // namespace history_test
