#include "schema.h"

#include <string>

namespace history {
namespace {

// Version 1: the records. Numbers are stored as given (integer or real: no column affinity), so
// every figure reads back as the page wrote it (a column without a declared type keeps what it
// is given). `extra` keeps members a record had that no
// column holds (JSON object text, or NULL).
constexpr const char* kVersion1 = R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  ord INTEGER NOT NULL,
  title TEXT NOT NULL,
  created_at NOT NULL,
  updated_at NOT NULL,
  extra TEXT
);
CREATE INDEX sessions_by_ord ON sessions(ord);
CREATE TABLE rounds (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  seq INTEGER NOT NULL,
  user_message TEXT NOT NULL,
  timestamp NOT NULL,
  chosen_llm_id TEXT,
  blind_order TEXT,
  is_revealed INTEGER,
  vote TEXT,
  extra TEXT,
  UNIQUE (session_id, seq),
  UNIQUE (session_id, uid)
);
CREATE INDEX rounds_voted ON rounds(timestamp) WHERE vote IS NOT NULL;
CREATE TABLE responses (
  id INTEGER PRIMARY KEY,
  round_id INTEGER NOT NULL REFERENCES rounds(id) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  llm_id TEXT NOT NULL,
  status TEXT NOT NULL,
  content TEXT NOT NULL,
  reasoning TEXT,
  error TEXT,
  dots TEXT NOT NULL,
  figures TEXT NOT NULL,
  UNIQUE (round_id, llm_id)
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  uid TEXT NOT NULL,
  record TEXT NOT NULL,
  UNIQUE (session_id, uid)
);
CREATE TABLE named_values (
  name TEXT PRIMARY KEY,
  value
) WITHOUT ROWID;
)sql";

// Version 2: search. Trigram indexes over questions and answers (any script, Chinese included);
// the texts stay in their tables (external content), and whatever a database of version 1 holds
// is indexed now. New rows are indexed by the code that inserts them (from a trigger, the index
// writes its pending terms out at every insert: an import took 3.5 times as long, and each
// answer's end made a segment of its own to merge), answers whose text changes likewise; deletes
// by triggers. Segments are merged eight at a time rather than four: over 32 rounds of 8 answers
// that halved the bytes an answer's close writes (18.5 to 9.7 times its text), searches as fast.
constexpr const char* kVersion2 = R"sql(
CREATE VIRTUAL TABLE question_index USING fts5(
  user_message, content='rounds', content_rowid='id', tokenize='trigram');
CREATE VIRTUAL TABLE answer_index USING fts5(
  content, content='responses', content_rowid='id', tokenize='trigram');
CREATE TRIGGER rounds_unindexed AFTER DELETE ON rounds BEGIN
  INSERT INTO question_index(question_index, rowid, user_message)
    VALUES ('delete', old.id, old.user_message);
END;
CREATE TRIGGER rounds_reindexed AFTER UPDATE OF user_message ON rounds BEGIN
  INSERT INTO question_index(question_index, rowid, user_message)
    VALUES ('delete', old.id, old.user_message);
  INSERT INTO question_index(rowid, user_message) VALUES (new.id, new.user_message);
END;
CREATE TRIGGER responses_unindexed AFTER DELETE ON responses BEGIN
  INSERT INTO answer_index(answer_index, rowid, content) VALUES ('delete', old.id, old.content);
END;
INSERT INTO question_index(question_index, rank) VALUES ('automerge', 8);
INSERT INTO answer_index(answer_index, rank) VALUES ('automerge', 8);
INSERT INTO question_index(question_index) VALUES ('rebuild');
INSERT INTO answer_index(answer_index) VALUES ('rebuild');
)sql";

// Version 3: an answer's close writes only its own small segment. Merging segments while a
// write waits made a round's close write 5 to 180 times its text, whenever a merge happened to
// fall due; the writer now merges when it is idle (HistoryStore::merge_index_step), sixteen
// segments of a level at a time. Should it never be idle, a level of 32 segments is merged at
// once by the index itself, which bounds what a search has to read.
constexpr const char* kVersion3 = R"sql(
INSERT INTO question_index(question_index, rank) VALUES ('automerge', 0);
INSERT INTO answer_index(answer_index, rank) VALUES ('automerge', 0);
INSERT INTO question_index(question_index, rank) VALUES ('usermerge', 16);
INSERT INTO answer_index(answer_index, rank) VALUES ('usermerge', 16);
INSERT INTO question_index(question_index, rank) VALUES ('crisismerge', 32);
INSERT INTO answer_index(answer_index, rank) VALUES ('crisismerge', 32);
)sql";

constexpr const char* kSteps[] = {kVersion1, kVersion2, kVersion3};
static_assert(std::size(kSteps) == kSchemaVersion);

}  // namespace

common::Result<std::int64_t> schema_version(Connection& connection) {
  return connection.pragma_integer("PRAGMA user_version");
}

common::Status migrate(Connection& connection, std::int64_t target) {
  HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(connection));
  HISTORY_TRY_ASSIGN(const std::int64_t from, schema_version(connection));
  if (from >= target) return common::Done{};
  for (std::int64_t version = from; version < target; ++version) {
    HISTORY_TRY(connection.exec(kSteps[version]));
    // The pragma takes no parameter; its value is a number of this program, never input.
    HISTORY_TRY(connection.exec(("PRAGMA user_version = " + std::to_string(version + 1)).c_str()));
  }
  return transaction.commit();
}

}  // namespace history
