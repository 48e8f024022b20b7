// history_export and history_import: the whole history as the envelope text of the earlier store
// file ({"state":{"sessions":[…],"currentSessionId":…},"version":0}), and the import of such a
// text (the first start's import of that file among them), checked before it is committed.
#include <fstream>
#include <sstream>
#include <system_error>

#include "history_store.h"

namespace history {
namespace {

namespace fs = std::filesystem;

// Builds the refusal of a malformed import. `where` is the place inside the file, so a bad list in
// the second session reads "导入失败：文件格式无效 (sessions[1]: `runs` is not a list)".
Failed bad(const std::string& where, std::string_view what) {
  return fail(kBadImportText, where + ": " + std::string(what));
}

// One session of the file, held in memory until the whole file has been read. Runs stay as JSON,
// because they are stored as their own text and only their `id` is looked at.
struct SessionToImport {
  SessionRow row;
  std::vector<RoundRow> rounds;
  std::vector<Json> runs;
};

// Turns the envelope into rows without touching the database, so a format error anywhere refuses
// the import before a transaction is begun. A missing `version`, `rounds` or `runs` is accepted; a
// missing `state` or `state.sessions` is not.
common::Result<std::vector<SessionToImport>> read_envelope(const Json& envelope) {
  if (!envelope.is_object()) return bad("file", "not an object");
  if (const auto version = envelope.find("version"); version != envelope.end()) {
    if (!version->is_number() || *version != 0) return bad("version", "not 0");
  }
  const auto state = envelope.find("state");
  if (state == envelope.end() || !state->is_object()) return bad("state", "not an object");
  const auto sessions = state->find("sessions");
  if (sessions == state->end() || !sessions->is_array()) {
    return bad("state.sessions", "not a list");
  }
  std::vector<SessionToImport> out;
  out.reserve(sessions->size());
  for (std::size_t i = 0; i < sessions->size(); ++i) {
    const std::string where = "sessions[" + std::to_string(i) + "]";
    const Json& session = (*sessions)[i];
    SessionToImport item;
    HISTORY_TRY_SET(item.row, session_from_record(session, where, kBadImportText));
    const auto rounds = session.find("rounds");
    if (rounds != session.end()) {
      if (!rounds->is_array()) return bad(where, "`rounds` is not a list");
      for (std::size_t r = 0; r < rounds->size(); ++r) {
        // DotsForm::Objects is also what export_text asks for, so an exported text can be read
        // back. The path handed along names the exact round, such as `sessions[0].rounds[2]`.
        HISTORY_TRY_ASSIGN(
            RoundRow round,
            round_from_record((*rounds)[r], DotsForm::Objects,
                              where + ".rounds[" + std::to_string(r) + "]", kBadImportText));
        item.rounds.push_back(std::move(round));
      }
    }
    const auto runs = session.find("runs");
    if (runs != session.end()) {
      if (!runs->is_array()) return bad(where, "`runs` is not a list");
      for (const Json& run : *runs) {
        // import_envelope uses the `id` as the uid of the stored run, so a run without a text id
        // fails the whole import here instead of being skipped.
        const auto id = run.is_object() ? run.find("id") : run.end();
        if (!run.is_object() || id == run.end() || !id->is_string()) {
          return bad(where, "a run has no id");
        }
        item.runs.push_back(run);
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// The round as stored, compared with what was to be stored: every text byte for byte.
common::Status check_round(Connection& db, std::int64_t round_row, const RoundRow& expected,
                           const std::string& where) {
  Statement select = db.prepare("SELECT user_message FROM rounds WHERE id = ?");
  select.bind(1, round_row);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  // `found` is tested first, so the column is read only when there is a row.
  if (!found || select.text(0) != expected.user_message) {
    return fail(kImportMismatchText, where + ": question differs");
  }
  HISTORY_TRY_ASSIGN(const std::vector<ResponseRow> stored, read_responses(db, round_row));
  // Answers are compared by position; equal sizes are what makes indexing `expected.responses` in
  // the loop below valid.
  if (stored.size() != expected.responses.size()) {
    return fail(kImportMismatchText, where + ": answer count differs");
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const ResponseRow& a = stored[i];
    const ResponseRow& b = expected.responses[i];
    if (a.llm_id != b.llm_id || a.content != b.content || a.reasoning != b.reasoning ||
        a.error != b.error || a.status != b.status || a.dots != b.dots) {
      return fail(kImportMismatchText,
                  where + ".responses[" + std::to_string(i) + "]: text differs");
    }
  }
  return common::Done{};
}

// Returns the bytes as they are (binary mode, no newline translation), or nothing with the reason
// in `why`.
std::optional<std::string> read_whole_file(const fs::path& path, std::string& why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    why = "cannot open " + path.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  // Only a real read error counts. Streaming an empty file sets the fail bit of `text`, not the
  // bad bit of `file`, so an empty file comes back as empty text and is refused later as not JSON.
  if (file.bad()) {
    why = "cannot read " + path.string();
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace

// Merges the sessions into the store within one transaction: what is already stored under the same
// id is kept, the rest is added. With `check`, each new title and round is read back and compared,
// and the totals are counted again. The counts returned cover only what was added.
common::Result<ImportCounts> HistoryStore::import_envelope(const Json& envelope, bool check) {
  HISTORY_TRY_ASSIGN(const std::vector<SessionToImport> sessions, read_envelope(envelope));
  ImportCounts counts;
  // Begun before the first count, so the counts before, the inserts and the counts after belong to
  // one transaction and their difference is the work of this import.
  HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
  const auto stored_counts = [this]() -> common::Result<std::pair<std::int64_t, std::int64_t>> {
    Statement count =
        db_->prepare("SELECT (SELECT count(*) FROM rounds), (SELECT count(*) FROM responses)");
    HISTORY_TRY(count.step());
    return std::pair{count.integer(0), count.integer(1)};
  };
  HISTORY_TRY_ASSIGN(const auto counted_before, stored_counts());
  const auto [rounds_before, responses_before] = counted_before;
  std::int64_t top = 0;
  bool had_sessions = false;
  {
    // An aggregate over an empty table still yields a row, here 0 and 0.
    Statement select = db_->prepare("SELECT coalesce(max(ord), 0), count(*) FROM sessions");
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    if (found) {
      top = select.integer(0);
      had_sessions = select.integer(1) > 0;
    }
  }
  // New sessions are numbered downwards from top + total, because export_text lists them by
  // descending `ord`. With top 5 and three sessions, i = 0, 1, 2 get 8, 7, 6. A session that is
  // already stored keeps its own number and leaves a gap.
  const auto total = static_cast<std::int64_t>(sessions.size());
  for (std::int64_t i = 0; i < total; ++i) {
    const SessionToImport& item = sessions[static_cast<std::size_t>(i)];
    const std::string where = "sessions[" + std::to_string(i) + "]";
    // A known session keeps its title, times and extra fields; only its missing rounds and runs
    // are added below.
    HISTORY_TRY_ASSIGN(std::optional<std::int64_t> row, session_row(item.row.uid));
    if (!row) {
      Statement insert = db_->prepare(
          "INSERT INTO sessions (uid, ord, title, created_at, updated_at, extra) VALUES "
          "(?, ?, ?, ?, ?, ?)");
      // The file's first session is shown first, above the ones already stored.
      insert.bind(1, item.row.uid).bind(2, top + total - i).bind(3, item.row.title);
      bind_number(insert, 4, item.row.created_at);
      bind_number(insert, 5, item.row.updated_at);
      // No extra fields are stored as NULL, which export_text tests for before it parses the
      // column.
      if (item.row.extra.empty()) {
        insert.bind_null(6);
      } else {
        insert.bind(6, item.row.extra.dump());
      }
      HISTORY_TRY(insert.run());
      // Has to be read straight after the insert, since a later insert on this connection would
      // change it. From here on `row` is set for new and known sessions alike.
      row = db_->last_insert_rowid();
      ++counts.sessions;
      if (check) {
        Statement title = db_->prepare("SELECT title FROM sessions WHERE id = ?");
        title.bind(1, *row);
        HISTORY_TRY_ASSIGN(const bool found, title.step());
        if (!found || title.text(0) != item.row.title) {
          return fail(kImportMismatchText, where + ": title differs");
        }
      }
    }
    // New rounds go behind the stored ones: with a highest `seq` of 4 the first gets 5, and a
    // session without rounds starts at -1 + 1 = 0.
    std::int64_t seq = 0;
    {
      Statement next =
          db_->prepare("SELECT coalesce(max(seq), -1) + 1 FROM rounds WHERE session_id = ?");
      next.bind(1, *row);
      HISTORY_TRY_ASSIGN(const bool found, next.step());
      if (found) seq = next.integer(0);
    }
    for (std::size_t r = 0; r < item.rounds.size(); ++r) {
      const RoundRow& round = item.rounds[r];
      HISTORY_TRY_ASSIGN(const std::optional<std::int64_t> known, round_row(*row, round.uid));
      // A skipped round uses up no `seq`, because the number advances only in the insert below.
      if (known) continue;
      HISTORY_TRY_ASSIGN(const std::int64_t round_row_id, insert_round(*db_, *row, seq++, round));
      ++counts.rounds;
      counts.responses += static_cast<std::int64_t>(round.responses.size());
      if (check) {
        HISTORY_TRY(
            check_round(*db_, round_row_id, round, where + ".rounds[" + std::to_string(r) + "]"));
      }
    }
    // When a run id is already stored for the session, or comes twice in the file, the first
    // record stays. Runs are neither counted nor read back.
    for (const Json& run : item.runs) {
      Statement insert = db_->prepare(
          "INSERT INTO runs (session_id, uid, record) VALUES (?, ?, ?) "
          "ON CONFLICT (session_id, uid) DO NOTHING");
      insert.bind(1, *row).bind(2, run["id"].get<std::string>()).bind(3, run.dump());
      HISTORY_TRY(insert.run());
    }
  }
  // The selection comes along into an empty history only.
  const auto state = envelope.find("state");
  // read_envelope has already established that `state` is there and is an object, so it is used
  // without another test.
  const auto current = state->find("currentSessionId");
  // `had_sessions` was read before the loop; asked now, the table would no longer be empty after
  // an import that added sessions.
  if (!had_sessions && current != state->end() && current->is_string()) {
    Statement upsert = db_->prepare(
        "INSERT INTO named_values (name, value) VALUES ('currentSessionId', ?) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    upsert.bind(1, current->get<std::string>());
    HISTORY_TRY(upsert.run());
  }
  if (check) {
    // Counted again from the tables: what the file held is what is stored.
    HISTORY_TRY_ASSIGN(const auto counted_after, stored_counts());
    const auto [rounds_after, responses_after] = counted_after;
    // Skipped rounds appear on neither side. With 10 rounds stored and a file of 3, one of them
    // known, `counts.rounds` is 2 and the table must now hold 12.
    if (rounds_after != rounds_before + counts.rounds ||
        responses_after != responses_before + counts.responses) {
      return fail(kImportMismatchText,
                  "stored " + std::to_string(rounds_after - rounds_before) + " rounds and " +
                      std::to_string(responses_after - responses_before) + " answers of " +
                      std::to_string(counts.rounds) + " and " + std::to_string(counts.responses));
    }
  }
  // Comes last, so each failure above returns before anything is committed.
  HISTORY_TRY(transaction.commit());
  return counts;
}

// The way in for both the history_import command and the old sessions file, with the checks
// switched on. A read-only or missing database is refused before the text is parsed.
common::Result<ImportCounts> HistoryStore::import_text(std::string_view text) {
  if (read_only_reason_) return fail(*read_only_reason_, "read-only");
  if (!db_) return fail(kCannotOpenText, "no database");
  // With exceptions off, malformed JSON gives a discarded value, which becomes an ordinary
  // failure.
  const Json envelope = Json::parse(text, nullptr, false);
  if (envelope.is_discarded()) return bad("file", "not JSON");
  return import_envelope(envelope, true);
}

// Imports the sessions file from the store's folder, if there is one, then renames it so that the
// next start does not find it again. Nothing is returned: the outcome goes into `report`, from
// which the boot data is filled. The database must already be open and writable, or import_text
// refuses.
void HistoryStore::import_sessions_file(const StoreOptions& options, OpenReport& report) {
  const fs::path from = options.folder / kSessionsFileName;
  std::error_code error;
  // This overload does not throw; a path that cannot be examined counts as absent.
  if (!fs::exists(from, error)) return;
  std::string why;
  const std::optional<std::string> text = read_whole_file(from, why);
  if (!text) {
    report.import_error = "导入失败：无法读取旧的对话文件 (" + why + ")";
    return;
  }
  const common::Result<ImportCounts> counts = import_text(*text);
  if (!counts) {
    report.import_error = counts.error();
    return;
  }
  // The file is moved only after import_text has committed, so it stays under its own name as long
  // as its content is not stored.
  const fs::path kept = from.string() + aside_suffix("imported");
  fs::rename(from, kept, error);
  if (error) {
    // Imported and committed; the next start finds every id present and adds nothing.
    report.import_error =
        "已导入，但无法移开旧的对话文件 (rename " + from.string() + ": " + error.message() + ")";
    return;
  }
  // Set only when both the import and the rename worked; after a failed rename the report holds
  // just `import_error`.
  report.imported = OpenReport::Imported{from, kept, counts.value()};
}

// Builds an envelope of the shape read_envelope takes. Without a database the result is still a
// complete envelope, with an empty list and a null selection.
common::Result<std::string> HistoryStore::export_text() {
  Json sessions = Json::array();
  Json current = nullptr;
  if (db_) {
    Statement select = db_->prepare(
        "SELECT id, uid, title, created_at, updated_at, extra FROM sessions ORDER BY ord DESC");
    // The sessions are collected first and completed in a second loop. The row id travels beside
    // the JSON, since the rounds and runs are looked up by it while the file shows only the uid.
    std::vector<std::pair<std::int64_t, Json>> rows;
    HISTORY_TRY(select.for_each([&rows](Statement& row) {
      Json session = Json::object();
      session["id"] = std::string(row.text(1));
      session["title"] = std::string(row.text(2));
      session["createdAt"] = number_at(row, 3);
      session["updatedAt"] = number_at(row, 4);
      session["rounds"] = Json::array();
      if (!row.is_null(5)) {
        // Extra fields go back to the top level of the session. A column that does not parse to an
        // object is left out, and the export goes on.
        const Json extra = Json::parse(row.text(5), nullptr, false);
        if (extra.is_object()) {
          for (const auto& [name, value] : extra.items()) session[name] = value;
        }
      }
      rows.emplace_back(row.integer(0), std::move(session));
    }));
    for (auto& [row, session] : rows) {
      // The bounds span the whole int64 range, so the export takes every round instead of a page.
      HISTORY_TRY_ASSIGN(std::vector<Json> records,
                         round_records(*db_, row, INT64_MIN, INT64_MAX, DotsForm::Objects, &live_));
      for (Json& round : records) session["rounds"].push_back(std::move(round));
      Statement runs = db_->prepare("SELECT record FROM runs WHERE session_id = ? ORDER BY id");
      runs.bind(1, row);
      Json list = Json::array();
      HISTORY_TRY(runs.for_each(
          [&list](Statement& run) { list.push_back(Json::parse(run.text(0), nullptr, false)); }));
      // `runs` is written only when there are some, which read_envelope accepts as a missing list.
      if (!list.empty()) session["runs"] = std::move(list);
      sessions.push_back(std::move(session));
    }
    Statement selected =
        db_->prepare("SELECT value FROM named_values WHERE name = 'currentSessionId'");
    HISTORY_TRY_ASSIGN(const bool found, selected.step());
    if (found && !selected.is_null(0)) current = std::string(selected.text(0));
  }
  Json state = Json::object();
  state["sessions"] = std::move(sessions);
  state["currentSessionId"] = std::move(current);
  Json envelope = Json::object();
  envelope["state"] = std::move(state);
  envelope["version"] = 0;
  // dump() would throw on text that is not valid UTF-8; `replace` writes U+FFFD for the bad bytes,
  // so one damaged text does not stop the export.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace history
