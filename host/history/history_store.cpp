#include "history_store.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "schema.h"

namespace history {
namespace {

namespace fs = std::filesystem;

// The named value listing answers not yet in the search index (a JSON list of response ids).
constexpr const char* kUnindexedName = "unindexedAnswers";

constexpr const char* kNewerSchemaText = "历史记录由更新版本的 Velmora 写入，此版本只能读取";

// Moves the database and its WAL files aside under one suffix, and the text log with them (its
// records name that database's answers); returns the database's new path.
common::Result<fs::path> move_aside(const fs::path& database, const fs::path& log,
                                    const std::string& suffix) {
  const fs::path kept = database.string() + suffix;
  std::error_code error;
  fs::rename(database, kept, error);
  if (error) {
    return fail("历史记录数据库已损坏，且无法移开",
                "rename " + database.string() + ": " + error.message());
  }
  for (const char* tail : {"-wal", "-shm"}) {
    const fs::path side = database.string() + tail;
    if (fs::exists(side, error)) fs::rename(side, kept.string() + tail, error);
  }
  if (fs::exists(log, error)) fs::rename(log, log.string() + suffix, error);
  return kept;
}

bool non_empty(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return !error && size > 0;
}

// The last writer did not close cleanly: a clean close leaves neither WAL frames nor streamed
// text behind.
bool left_unclean(const fs::path& database, const fs::path& log) {
  return non_empty(database.string() + "-wal") || non_empty(log);
}

bool read_only_volume(const fs::path& folder) {
  struct statvfs volume {};
  return ::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

// Whether the history's folder refuses writes: a read-only disk, or no write permission on the
// folder or the files of the history in it.
bool writes_refused(const fs::path& folder, const fs::path& database, const fs::path& log) {
  if (read_only_volume(folder)) return true;
  std::error_code error;
  for (const fs::path& path : {folder, database, log}) {
    if (fs::exists(path, error) && ::access(path.c_str(), W_OK) != 0) return true;
  }
  return false;
}

// Every page of the database read and checked (`PRAGMA quick_check`): the first problem found,
// or nothing when the pages are sound.
common::Result<std::optional<std::string>> page_damage(Connection& db) {
  Statement check = db.prepare("PRAGMA quick_check(1)");
  const common::Result<bool> row = check.step();
  if (!row) {
    if (!db.damaged()) return Failed{row.error()};
    return std::optional<std::string>(std::string(failure_detail(row.error())));
  }
  if (!row.value()) return std::optional<std::string>("quick_check: no answer");
  const std::string first(check.text(0));
  HISTORY_TRY(check.run());
  if (first == "ok") return std::optional<std::string>();
  return std::optional<std::string>("quick_check: " + first);
}

common::Status first_read(Connection& db) {
  HISTORY_TRY(db.pragma_integer("PRAGMA user_version"));
  return db.exec("SELECT count(*) FROM sqlite_schema");
}

// Opens `path` and reads it a first time (a file that is no database fails here). When that
// read finds the file damaged, `damage` (if given) says how.
common::Result<std::unique_ptr<Connection>> open_checked(const fs::path& path,
                                                         std::optional<std::string>* damage) {
  HISTORY_TRY_ASSIGN(std::unique_ptr<Connection> db,
                     Connection::open(path, Connection::Mode::ReadWrite));
  const common::Status read = first_read(*db);
  if (!read) {
    if (damage != nullptr && db->damaged()) *damage = std::string(failure_detail(read.error()));
    return Failed{read.error()};
  }
  return db;
}

}  // namespace

std::string aside_suffix(std::string_view what) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + std::string(...) here.
  std::string suffix = ".";
  suffix.append(what).append("-").append(stamp);
  return suffix;
}

HistoryStore::~HistoryStore() = default;

common::Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const StoreOptions& options,
                                                                 OpenReport& report) {
  std::unique_ptr<HistoryStore> store(new HistoryStore());
  const fs::path database = options.folder / kDatabaseName;
  store->log_path_ = options.folder / kTextLogName;
  if (options.read_only_reason) {
    // Another process writes the history: read what it has committed (its WAL included).
    store->read_only_reason_ = options.read_only_reason;
    report.read_only_reason = options.read_only_reason;
    std::error_code error;
    if (fs::exists(database, error)) {
      HISTORY_TRY_SET(store->db_, Connection::open(database, Connection::Mode::ReadOnly));
    }
    return store;
  }
  std::error_code error;
  fs::create_directories(options.folder, error);
  const common::Result<bool> opened = store->open_writable(options, database, report);
  if (!opened) {
    if (!fs::exists(database, error) ||
        !writes_refused(options.folder, database, store->log_path_)) {
      return Failed{opened.error()};
    }
    // A read-only folder or disk: what is stored can still be read.
    HISTORY_TRY(store->open_read_only(options, database, opened.error(), report));
    return store;
  }
  if (opened.value()) return store;  // a newer database, opened read-only
  if (options.import_sessions_file) store->import_sessions_file(options, report);
  return store;
}

common::Status HistoryStore::open_read_only(const StoreOptions& options, const fs::path& database,
                                            const std::string& refusal, OpenReport& report) {
  log_.reset();
  db_.reset();
  common::Result<std::unique_ptr<Connection>> reader =
      Connection::open(database, Connection::Mode::ReadOnly);
  if (reader && reader.value()->pragma_integer("PRAGMA user_version")) {
    db_ = std::move(reader.value());
  } else {
    // No WAL index can be made on read-only media; nothing can change the file there either.
    HISTORY_TRY_SET(db_, Connection::open(database, Connection::Mode::Immutable));
    HISTORY_TRY(db_->pragma_integer("PRAGMA user_version"));
  }
  read_only_reason_ = read_only_volume(options.folder)
                          ? failure_text(kReadOnlyText, failure_detail(refusal))
                          : refusal;
  report.read_only_reason = read_only_reason_;
  return common::Done{};
}

common::Result<bool> HistoryStore::open_writable(const StoreOptions& options,
                                                 const fs::path& database, OpenReport& report) {
  const bool unclean = left_unclean(database, log_path_);
  const auto keep_aside_and_start_again = [&](std::string damage) -> common::Status {
    db_.reset();
    report.damage = std::move(damage);
    HISTORY_TRY_SET(report.kept_aside, move_aside(database, log_path_, aside_suffix("damaged")));
    HISTORY_TRY_SET(db_, open_checked(database, nullptr));
    return common::Done{};
  };
  std::optional<std::string> damage;
  common::Result<std::unique_ptr<Connection>> checked = open_checked(database, &damage);
  if (checked) {
    db_ = std::move(checked.value());
  } else if (damage) {
    HISTORY_TRY(keep_aside_and_start_again(std::move(*damage)));
  } else {
    return Failed{checked.error()};
  }
  // Reading every page costs 137 ms over the bench's 20,000 rounds (238 MB), 19 times the open
  // and boot data, so it runs only where damage is likely: after an unclean close.
  if (unclean && !report.kept_aside) {
    HISTORY_TRY_ASSIGN(std::optional<std::string> pages, page_damage(*db_));
    if (pages) HISTORY_TRY(keep_aside_and_start_again(std::move(*pages)));
  }
  HISTORY_TRY_ASSIGN(const std::int64_t version, schema_version(*db_));
  if (version > kSchemaVersion) {
    HISTORY_TRY_SET(db_, Connection::open(database, Connection::Mode::ReadOnly));
    read_only_reason_ = std::string(kNewerSchemaText) + " (schema " + std::to_string(version) +
                        " > " + std::to_string(kSchemaVersion) + ")";
    report.read_only_reason = read_only_reason_;
    return true;
  }
  HISTORY_TRY(configure_writable(options));
  if (const common::Status migrated = migrate(*db_); !migrated) {
    if (!db_->damaged()) return Failed{migrated.error()};
    // Damaged past its header: keep it aside and start again beside it.
    HISTORY_TRY(keep_aside_and_start_again(std::string(failure_detail(migrated.error()))));
    HISTORY_TRY(configure_writable(options));
    HISTORY_TRY(migrate(*db_));
  }
  HISTORY_TRY_SET(log_, TextLog::open(log_path_, options.log_framing));
  HISTORY_TRY(replay_log());
  HISTORY_TRY(index_left_unindexed());
  return false;
}

namespace {

common::Result<std::vector<std::int64_t>> read_unindexed(Connection& db) {
  std::vector<std::int64_t> ids;
  Statement select = db.prepare("SELECT value FROM named_values WHERE name = ?");
  select.bind(1, std::string_view(kUnindexedName));
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found || select.is_null(0)) return ids;
  const Json list = Json::parse(select.text(0), nullptr, false);
  if (!list.is_array()) return ids;
  for (const Json& id : list) {
    if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

}  // namespace

common::Result<std::vector<std::int64_t>> unindexed_answers(Connection& db) {
  return read_unindexed(db);
}

common::Status HistoryStore::index_left_unindexed() {
  // Answers a kill left out of the index: indexed now, or (a full disk) searched from their rows
  // until the idle writer can.
  HISTORY_TRY_SET(unindexed_, read_unindexed(*db_));
  if (unindexed_.empty()) return common::Done{};
  const common::Status indexed = [this]() -> common::Status {
    HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
    HISTORY_TRY(index_deferred());
    return transaction.commit();
  }();
  if (!indexed) {
    if (db_->damaged()) return indexed;
    HISTORY_TRY_SET(unindexed_, read_unindexed(*db_));
  }
  return common::Done{};
}

common::Status HistoryStore::defer_index(std::int64_t response_id) {
  if (std::find(unindexed_.begin(), unindexed_.end(), response_id) == unindexed_.end()) {
    unindexed_.push_back(response_id);
  }
  Statement upsert = db_->prepare(
      "INSERT INTO named_values (name, value) VALUES (?, ?) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
  upsert.bind(1, std::string_view(kUnindexedName)).bind(2, Json(unindexed_).dump());
  return upsert.run();
}

common::Status HistoryStore::index_deferred() {
  if (unindexed_.empty()) return common::Done{};
  Statement select = db_->prepare("SELECT content FROM responses WHERE id = ?");
  // Each was indexed empty (the row it ended into was), as the delete says.
  Statement forget = db_->prepare(
      "INSERT INTO answer_index (answer_index, rowid, content) VALUES ('delete', ?, '')");
  Statement index = db_->prepare("INSERT INTO answer_index (rowid, content) VALUES (?, ?)");
  for (const std::int64_t id : unindexed_) {
    select.reset();
    select.bind(1, id);
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    if (!found) continue;  // deleted meanwhile (its delete flushed the list first)
    forget.reset();
    forget.bind(1, id);
    HISTORY_TRY(forget.run());
    index.reset();
    index.bind(1, id).bind(2, select.text(0));
    HISTORY_TRY(index.run());
  }
  Statement clear = db_->prepare("DELETE FROM named_values WHERE name = ?");
  clear.bind(1, std::string_view(kUnindexedName));
  HISTORY_TRY(clear.run());
  unindexed_.clear();
  return common::Done{};
}

common::Status HistoryStore::configure_writable(const StoreOptions& options) {
  Statement mode = db_->prepare("PRAGMA journal_mode = WAL");
  HISTORY_TRY_ASSIGN(const bool answered, mode.step());
  if (!answered || mode.text(0) != "wal") return fail(kCannotOpenText, "journal_mode WAL refused");
  HISTORY_TRY(mode.run());
  HISTORY_TRY(db_->exec("PRAGMA synchronous = NORMAL"));
  HISTORY_TRY(db_->exec("PRAGMA foreign_keys = ON"));
  // Freed pages are not overwritten with zeros (deleted content on pages written anyway still
  // is): the idle index merges free about as many pages as they write, and zeroing those cost a
  // quarter of a streamed round's bytes. A batch that deletes stored text zeroes every page it
  // frees (HistoryStore::apply).
  HISTORY_TRY(db_->exec("PRAGMA secure_delete = FAST"));
  // Room for the search indexes' segments while a long history is imported or merged.
  HISTORY_TRY(db_->exec("PRAGMA cache_size = -32768"));
  // Numbers of this program, never input.
  HISTORY_TRY(db_->exec(
      ("PRAGMA wal_autocheckpoint = " + std::to_string(options.checkpoint_pages)).c_str()));
  return db_->exec(
      ("PRAGMA journal_size_limit = " + std::to_string(options.wal_size_limit)).c_str());
}

common::Result<std::optional<std::int64_t>> HistoryStore::session_row(std::string_view uid) {
  Statement select = db_->prepare("SELECT id FROM sessions WHERE uid = ?");
  select.bind(1, uid);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select.integer(0));
}

common::Result<std::optional<std::int64_t>> HistoryStore::round_row(std::int64_t session,
                                                                    std::string_view uid) {
  Statement select = db_->prepare("SELECT id FROM rounds WHERE session_id = ? AND uid = ?");
  select.bind(1, session).bind(2, uid);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select.integer(0));
}

common::Result<std::optional<std::int64_t>> HistoryStore::response_row(std::int64_t round,
                                                                       std::string_view llm_id) {
  Statement select = db_->prepare("SELECT id FROM responses WHERE round_id = ? AND llm_id = ?");
  select.bind(1, round).bind(2, llm_id);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(select.integer(0));
}

common::Result<LiveResponse*> HistoryStore::live_entry(std::int64_t response_id) {
  if (const auto found = live_.find(response_id); found != live_.end()) return &found->second;
  Statement select = db_->prepare(
      "SELECT responses.round_id, rounds.session_id, content, reasoning, status FROM responses "
      "JOIN rounds ON rounds.id = responses.round_id WHERE responses.id = ?");
  select.bind(1, response_id);
  LiveResponse entry;
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (found) {
    entry.round_row = select.integer(0);
    entry.session_row = select.integer(1);
    const std::string_view content = select.text(2);
    entry.stored_content_bytes = content.size();
    entry.content_units = utf16_length(content);
    if (!select.is_null(3)) {
      const std::string_view reasoning = select.text(3);
      entry.has_reasoning = true;
      entry.stored_reasoning_bytes = reasoning.size();
      entry.reasoning_units = utf16_length(reasoning);
    }
    const std::string_view status = select.text(4);
    entry.row_open = status == "pending" || status == "streaming";
  }
  return &live_.emplace(response_id, std::move(entry)).first->second;
}

common::Result<std::optional<ResponseRow>> HistoryStore::folded_row(std::int64_t response_id) {
  const auto found = live_.find(response_id);
  if (found == live_.end()) return std::optional<ResponseRow>();
  const LiveResponse& open = found->second;
  Statement select = db_->prepare(
      "SELECT id, llm_id, status, content, reasoning, error, dots, figures FROM responses "
      "WHERE id = ?");
  select.bind(1, response_id);
  HISTORY_TRY_ASSIGN(const bool stored, select.step());
  std::optional<ResponseRow> out;
  if (stored) {
    ResponseRow& row = out.emplace();
    row.id = select.integer(0);
    row.llm_id = std::string(select.text(1));
    row.status = std::string(select.text(2));
    row.content = std::string(select.text(3)) + open.content;
    row.reasoning = select.optional_text(4);
    if (open.has_reasoning) row.reasoning = row.reasoning.value_or("") + open.reasoning;
    row.error = select.optional_text(5);
    row.dots = dots_from_text(select.text(6));
    append_dots(row.dots, open.dots);
    row.figures = Json::parse(select.text(7), nullptr, false);
    if (!row.figures.is_object()) row.figures = Json::object();
    for (const auto& [name, value] : open.figures.items()) row.figures[name] = value;
    if (row.status == "pending") row.status = "streaming";
    HISTORY_TRY(select.run());
  }
  live_.erase(response_id);
  return out;
}

common::Status HistoryStore::fold(std::int64_t response_id) {
  HISTORY_TRY_ASSIGN(const std::optional<ResponseRow> row, folded_row(response_id));
  if (!row) return common::Done{};
  HISTORY_TRY(index_deferred_if_listed(response_id));
  return update_response_row(*db_, *row);
}

common::Status HistoryStore::index_deferred_if_listed(std::int64_t response_id) {
  if (std::find(unindexed_.begin(), unindexed_.end(), response_id) == unindexed_.end()) {
    return common::Done{};
  }
  return index_deferred();
}

void HistoryStore::drop_live_of_round(std::int64_t round) {
  std::erase_if(live_, [round](const auto& entry) { return entry.second.round_row == round; });
}

void HistoryStore::drop_live_of_session(std::int64_t session) {
  std::erase_if(live_,
                [session](const auto& entry) { return entry.second.session_row == session; });
}

common::Status HistoryStore::live_from_pieces(const std::vector<LogPiece>& pieces) {
  // Appended to the rows' texts where they are not there yet: a record whose text a fold already
  // wrote starts before the row's end and adds only what lies past it.
  for (const LogPiece& piece : pieces) {
    // Text gathered from earlier records belongs to what the answer was before; from here on
    // the pieces follow its row as it is now.
    if (piece.starts_again) live_.erase(piece.response_id);
    HISTORY_TRY_ASSIGN(LiveResponse * open, live_entry(piece.response_id));
    if (open->round_row == 0) {
      live_.erase(piece.response_id);  // its round was deleted
      continue;
    }
    const auto add = [](std::string& pending, std::uint64_t stored, std::uint64_t at,
                        const std::string& text, std::uint64_t& units) {
      const std::uint64_t end = stored + pending.size();
      if (at > end || at + text.size() <= end) return false;
      const std::string_view tail = std::string_view(text).substr(end - at);
      pending.append(tail);
      units += utf16_length(tail);
      return true;
    };
    bool added = false;
    if (!piece.content.empty()) {
      added |= add(open->content, open->stored_content_bytes, piece.content_at, piece.content,
                   open->content_units);
    }
    if (!piece.reasoning.empty()) {
      const bool more = add(open->reasoning, open->stored_reasoning_bytes, piece.reasoning_at,
                            piece.reasoning, open->reasoning_units);
      open->has_reasoning |= more;
      added |= more;
    }
    if (added) append_dots(open->dots, piece.dots);
    // Figures held for an answer that has closed since were written into its row then, with
    // whatever came after them: only an open answer takes them.
    if (!piece.figures.empty() && open->row_open) {
      const Json figures = Json::parse(piece.figures, nullptr, false);
      if (figures.is_object()) {
        for (const auto& [name, value] : figures.items()) open->figures[name] = value;
        open->holds_figures = true;
      }
    }
  }
  std::erase_if(live_, [](const auto& entry) {
    return entry.second.content.empty() && entry.second.reasoning.empty() &&
           !entry.second.holds_figures;
  });
  // The figures of appendText are not in the log; the token count is the page's own estimate of
  // what arrived (UTF-16 length / 4).
  for (auto& [id, open] : live_) {
    if (open.content_units + open.reasoning_units == 0) continue;
    const auto units = static_cast<double>(open.content_units + open.reasoning_units);
    open.figures["totalTokens"] = static_cast<std::int64_t>(units / 4 + 0.5);
  }
  return common::Done{};
}

common::Status HistoryStore::refresh_from_writer() {
  if (!read_only() || !db_) return common::Done{};
  live_.clear();
  return live_from_pieces(read_log_file(log_path_));
}

common::Status HistoryStore::fold_open_answers() {
  const LiveResponses saved = live_;
  const common::Status folded = [this]() -> common::Status {
    HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
    std::vector<std::int64_t> ids;
    for (const auto& entry : live_) ids.push_back(entry.first);
    for (const std::int64_t id : ids) HISTORY_TRY(fold(id));
    return transaction.commit();
  }();
  if (!folded) live_ = saved;
  return folded;
}

common::Status HistoryStore::replay_log() {
  HISTORY_TRY_ASSIGN(const std::vector<LogPiece> pieces, log_->read_all());
  if (pieces.empty()) return log_->truncate(0);
  HISTORY_TRY(live_from_pieces(pieces));
  if (const common::Status folded = fold_open_answers(); !folded) {
    if (db_->damaged()) return folded;
    // A full disk: the text stays in the log and in memory (every read shows it) and is
    // folded when its answer closes or at a later start.
    return common::Done{};
  }
  return log_->truncate(0);
}

common::Status HistoryStore::fold_all() {
  if (read_only() || !db_) return common::Done{};
  if (!unindexed_.empty()) {
    const std::vector<std::int64_t> saved = unindexed_;
    const common::Status indexed = [this]() -> common::Status {
      HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
      HISTORY_TRY(index_deferred());
      return transaction.commit();
    }();
    if (!indexed) unindexed_ = saved;  // still listed in the database: the next start indexes
  }
  if (live_.empty()) return common::Done{};
  HISTORY_TRY(fold_open_answers());
  return log_->truncate(0);
}

bool HistoryStore::checkpoint() {
  if (read_only() || !db_) return false;
  // Never waits: with a reader in the WAL it copies what it may, like a passive checkpoint,
  // and answers busy.
  sqlite3_busy_timeout(db_->raw(), 0);
  const int code =
      sqlite3_wal_checkpoint_v2(db_->raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_->raw(), kBusyTimeoutMs);
  return code == SQLITE_OK;
}

common::Result<bool> HistoryStore::merge_index_step(int pages) {
  if (read_only() || !db_) return false;
  HISTORY_TRY_ASSIGN(Transaction transaction, Transaction::begin(*db_));
  if (!unindexed_.empty()) {
    // First the answers that ended since: one segment for all of them.
    const std::vector<std::int64_t> saved = unindexed_;
    const common::Status indexed = [&]() -> common::Status {
      HISTORY_TRY(index_deferred());
      return transaction.commit();
    }();
    if (!indexed) {
      unindexed_ = saved;
      return Failed{indexed.error()};
    }
    return true;
  }
  bool merged = false;
  for (const char* index : {"answer_index", "question_index"}) {
    const std::int64_t before = sqlite3_total_changes64(db_->raw());
    // Names and a whole number of this program, never input.
    const std::string command = std::string("INSERT INTO ") + index + "(" + index +
                                ", rank) VALUES ('merge', " + std::to_string(pages) + ")";
    HISTORY_TRY(db_->exec(command.c_str()));
    // A merge that found nothing to do counts fewer than two changes.
    merged = merged || sqlite3_total_changes64(db_->raw()) - before >= 2;
  }
  HISTORY_TRY(transaction.commit());
  return merged;
}

namespace {

Json summary_at(const Statement& select) {
  Json out = Json::object();
  out["id"] = std::string(select.text(0));
  out["title"] = std::string(select.text(1));
  out["createdAt"] = number_at(select, 2);
  out["updatedAt"] = number_at(select, 3);
  out["roundCount"] = select.integer(4);
  out["runCount"] = select.integer(5);
  return out;
}

}  // namespace

common::Result<Json> HistoryStore::session_summary(std::int64_t session) {
  Statement select = db_->prepare(
      "SELECT uid, title, created_at, updated_at, "
      "(SELECT count(*) FROM rounds WHERE session_id = sessions.id), "
      "(SELECT count(*) FROM runs WHERE session_id = sessions.id) FROM sessions WHERE id = ?");
  select.bind(1, session);
  HISTORY_TRY_ASSIGN(const bool found, select.step());
  if (!found) return Json(nullptr);
  return summary_at(select);
}

common::Result<Json> HistoryStore::session_list() {
  Json sessions = Json::array();
  if (!db_) return sessions;
  Statement select = db_->prepare(
      "SELECT uid, title, created_at, updated_at, "
      "(SELECT count(*) FROM rounds WHERE session_id = sessions.id), "
      "(SELECT count(*) FROM runs WHERE session_id = sessions.id) FROM sessions "
      "ORDER BY ord DESC");
  HISTORY_TRY(
      select.for_each([&sessions](Statement& row) { sessions.push_back(summary_at(row)); }));
  return sessions;
}

common::Result<Json> HistoryStore::loaded_session(std::int64_t session, int limit) {
  Json out = Json::object();
  HISTORY_TRY_SET(out["session"], session_summary(session));
  std::int64_t last = 0;
  {
    Statement select = db_->prepare(
        "SELECT seq FROM rounds WHERE session_id = ? ORDER BY seq DESC LIMIT 1 OFFSET ?");
    select.bind(1, session).bind(2, static_cast<std::int64_t>(limit));
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    last = found ? select.integer(0) + 1 : INT64_MIN;
  }
  HISTORY_TRY_ASSIGN(std::vector<Json> records,
                     round_records(*db_, session, last, INT64_MAX, DotsForm::Runs, &live_));
  Json rounds = Json::array();
  for (Json& round : records) rounds.push_back(std::move(round));
  out["rounds"] = std::move(rounds);
  out["hasEarlier"] = last != INT64_MIN;
  Json runs = Json::array();
  Statement select = db_->prepare("SELECT record FROM runs WHERE session_id = ? ORDER BY id");
  select.bind(1, session);
  HISTORY_TRY(select.for_each(
      [&runs](Statement& row) { runs.push_back(Json::parse(row.text(0), nullptr, false)); }));
  out["runs"] = std::move(runs);
  return out;
}

common::Result<std::string> HistoryStore::boot_history_json(std::size_t open_limit) {
  Json history = Json::object();
  HISTORY_TRY_SET(history["sessions"], session_list());
  Json current = nullptr;
  std::optional<std::int64_t> open_row;
  if (db_) {
    Statement select =
        db_->prepare("SELECT value FROM named_values WHERE name = 'currentSessionId'");
    HISTORY_TRY_ASSIGN(const bool found, select.step());
    if (found && !select.is_null(0)) current = std::string(select.text(0));
  }
  if (current.is_string()) HISTORY_TRY_SET(open_row, session_row(current.get<std::string>()));
  history["currentSessionId"] = current;
  history["open"] = nullptr;
  std::string without_open = history.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!open_row) return without_open;
  HISTORY_TRY_SET(history["open"], loaded_session(*open_row, kBootOpenRounds));
  std::string with_open = history.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (with_open.size() <= open_limit) return with_open;
  history["open"] = nullptr;
  history["openToFetch"] = current;
  return history.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace history
