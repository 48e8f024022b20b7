#include "history_store.h"

#include <sys/statvfs.h>

#include <ctime>
#include <system_error>

#include "schema.h"

namespace history {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNewerSchemaText = "历史记录由更新版本的 Velmora 写入，此版本只能读取";

// Moves the database and its WAL files aside under one suffix, and the text log with them (its
// records name that database's answers); returns the database's new path.
fs::path move_aside(const fs::path& database, const fs::path& log, const std::string& suffix) {
  const fs::path kept = database.string() + suffix;
  std::error_code error;
  fs::rename(database, kept, error);
  if (error) {
    throw HistoryError(Failure::Io, "历史记录数据库已损坏，且无法移开",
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

// Every page of the database read and checked (`PRAGMA quick_check`): the first problem found,
// or nothing when the pages are sound.
std::optional<std::string> page_damage(Connection& db) {
  try {
    Statement check = db.prepare("PRAGMA quick_check(1)");
    if (!check.step()) return "quick_check: no answer";
    std::string first(check.text(0));
    check.run();
    if (first == "ok") return std::nullopt;
    return "quick_check: " + first;
  } catch (const HistoryError& failure) {
    if (failure.failure() != Failure::Damaged) throw;
    return failure.detail();
  }
}

std::unique_ptr<Connection> open_checked(const fs::path& path) {
  auto db = std::make_unique<Connection>(path, Connection::Mode::ReadWrite);
  // The first read of the file: a file that is no database fails here.
  db->pragma_integer("PRAGMA user_version");
  db->exec("SELECT count(*) FROM sqlite_schema");
  return db;
}

}  // namespace

std::string aside_suffix(std::string_view what) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return "." + std::string(what) + "-" + stamp;
}

HistoryStore::~HistoryStore() = default;

std::unique_ptr<HistoryStore> HistoryStore::open(const StoreOptions& options, OpenReport& report) {
  std::unique_ptr<HistoryStore> store(new HistoryStore());
  const fs::path database = options.folder / kDatabaseName;
  store->log_path_ = options.folder / kTextLogName;
  if (options.read_only_reason) {
    // Another process writes the history: read what it has committed (its WAL included).
    store->read_only_reason_ = options.read_only_reason;
    report.read_only_reason = options.read_only_reason;
    std::error_code error;
    if (fs::exists(database, error)) {
      store->db_ = std::make_unique<Connection>(database, Connection::Mode::ReadOnly);
    }
    return store;
  }
  std::error_code error;
  fs::create_directories(options.folder, error);
  try {
    if (store->open_writable(options, database, report)) return store;
  } catch (const HistoryError& failure) {
    if (failure.failure() != Failure::ReadOnly || !fs::exists(database, error)) throw;
    // A read-only folder or disk: what is stored can still be read.
    store->log_.reset();
    store->db_.reset();
    try {
      store->db_ = std::make_unique<Connection>(database, Connection::Mode::ReadOnly);
      store->db_->pragma_integer("PRAGMA user_version");
    } catch (const HistoryError&) {
      // No WAL index can be made on read-only media; nothing can change the file there either.
      store->db_ = std::make_unique<Connection>(database, Connection::Mode::Immutable);
      store->db_->pragma_integer("PRAGMA user_version");
    }
    struct statvfs volume {};
    const bool read_only_volume =
        ::statvfs(options.folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    store->read_only_reason_ =
        read_only_volume ? "保存失败：磁盘为只读 (" + failure.detail() + ")" : failure.message();
    report.read_only_reason = store->read_only_reason_;
    return store;
  }
  if (options.import_sessions_file) store->import_sessions_file(options, report);
  return store;
}

bool HistoryStore::open_writable(const StoreOptions& options, const fs::path& database,
                                 OpenReport& report) {
  HistoryStore* store = this;
  const bool unclean = left_unclean(database, log_path_);
  try {
    store->db_ = open_checked(database);
  } catch (const HistoryError& failure) {
    if (failure.failure() != Failure::Damaged) throw;
    store->db_.reset();
    report.damage = failure.detail();
    report.kept_aside = move_aside(database, log_path_, aside_suffix("damaged"));
    store->db_ = open_checked(database);
  }
  // Reading every page costs 137 ms over the bench's 20,000 rounds (238 MB), 19 times the open
  // and boot data, so it runs only where damage is likely: after an unclean close.
  if (unclean && !report.kept_aside) {
    if (std::optional<std::string> damage = page_damage(*store->db_)) {
      store->db_.reset();
      report.damage = std::move(damage);
      report.kept_aside = move_aside(database, log_path_, aside_suffix("damaged"));
      store->db_ = open_checked(database);
    }
  }
  const std::int64_t version = schema_version(*store->db_);
  if (version > kSchemaVersion) {
    store->db_ = std::make_unique<Connection>(database, Connection::Mode::ReadOnly);
    store->read_only_reason_ = std::string(kNewerSchemaText) + " (schema " +
                               std::to_string(version) + " > " + std::to_string(kSchemaVersion) +
                               ")";
    report.read_only_reason = store->read_only_reason_;
    return true;
  }
  store->configure_writable(options);
  try {
    migrate(*store->db_);
  } catch (const HistoryError& failure) {
    if (failure.failure() != Failure::Damaged) throw;
    // Damaged past its header: keep it aside and start again beside it.
    store->db_.reset();
    report.damage = failure.detail();
    report.kept_aside = move_aside(database, log_path_, aside_suffix("damaged"));
    store->db_ = open_checked(database);
    store->configure_writable(options);
    migrate(*store->db_);
  }
  store->log_ = std::make_unique<TextLog>(options.folder / kTextLogName);
  store->replay_log();
  return false;
}

void HistoryStore::configure_writable(const StoreOptions& options) {
  Statement mode = db_->prepare("PRAGMA journal_mode = WAL");
  if (!mode.step() || mode.text(0) != "wal") {
    throw HistoryError(Failure::Io, "保存失败：无法打开历史记录数据库", "journal_mode WAL refused");
  }
  mode.run();
  db_->exec("PRAGMA synchronous = NORMAL");
  db_->exec("PRAGMA foreign_keys = ON");
  // Room for the search indexes' segments while a long history is imported or merged.
  db_->exec("PRAGMA cache_size = -32768");
  // Numbers of this program, never input.
  db_->exec(("PRAGMA wal_autocheckpoint = " + std::to_string(options.checkpoint_pages)).c_str());
  db_->exec(("PRAGMA journal_size_limit = " + std::to_string(options.wal_size_limit)).c_str());
}

std::optional<std::int64_t> HistoryStore::session_row(std::string_view uid) {
  Statement select = db_->prepare("SELECT id FROM sessions WHERE uid = ?");
  select.bind(1, uid);
  if (!select.step()) return std::nullopt;
  return select.integer(0);
}

std::optional<std::int64_t> HistoryStore::round_row(std::int64_t session, std::string_view uid) {
  Statement select = db_->prepare("SELECT id FROM rounds WHERE session_id = ? AND uid = ?");
  select.bind(1, session).bind(2, uid);
  if (!select.step()) return std::nullopt;
  return select.integer(0);
}

std::optional<std::int64_t> HistoryStore::response_row(std::int64_t round,
                                                       std::string_view llm_id) {
  Statement select = db_->prepare("SELECT id FROM responses WHERE round_id = ? AND llm_id = ?");
  select.bind(1, round).bind(2, llm_id);
  if (!select.step()) return std::nullopt;
  return select.integer(0);
}

LiveResponse& HistoryStore::live_entry(std::int64_t response_id) {
  if (const auto found = live_.find(response_id); found != live_.end()) return found->second;
  Statement select = db_->prepare(
      "SELECT responses.round_id, rounds.session_id, content, reasoning FROM responses "
      "JOIN rounds ON rounds.id = responses.round_id WHERE responses.id = ?");
  select.bind(1, response_id);
  LiveResponse entry;
  if (select.step()) {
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
  }
  return live_.emplace(response_id, std::move(entry)).first->second;
}

void HistoryStore::fold(std::int64_t response_id) {
  const auto found = live_.find(response_id);
  if (found == live_.end()) return;
  const LiveResponse& open = found->second;
  Statement select = db_->prepare(
      "SELECT id, llm_id, status, content, reasoning, error, dots, figures FROM responses "
      "WHERE id = ?");
  select.bind(1, response_id);
  if (select.step()) {
    ResponseRow row;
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
    select.run();
    update_response_row(*db_, row);
  }
  live_.erase(response_id);
}

void HistoryStore::drop_live_of_round(std::int64_t round) {
  std::erase_if(live_, [round](const auto& entry) { return entry.second.round_row == round; });
}

void HistoryStore::drop_live_of_session(std::int64_t session) {
  std::erase_if(live_,
                [session](const auto& entry) { return entry.second.session_row == session; });
}

void HistoryStore::live_from_pieces(const std::vector<LogPiece>& pieces) {
  // Appended to the rows' texts where they are not there yet: a record whose text a fold already
  // wrote starts before the row's end and adds only what lies past it.
  for (const LogPiece& piece : pieces) {
    LiveResponse& open = live_entry(piece.response_id);
    if (open.round_row == 0) {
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
      added |= add(open.content, open.stored_content_bytes, piece.content_at, piece.content,
                   open.content_units);
    }
    if (!piece.reasoning.empty()) {
      const bool more = add(open.reasoning, open.stored_reasoning_bytes, piece.reasoning_at,
                            piece.reasoning, open.reasoning_units);
      open.has_reasoning |= more;
      added |= more;
    }
    if (added) append_dots(open.dots, piece.dots);
  }
  std::erase_if(live_, [](const auto& entry) {
    return entry.second.content.empty() && entry.second.reasoning.empty();
  });
  // The live figures are not in the log; the token count is the page's own estimate of what
  // arrived (UTF-16 length / 4).
  for (auto& [id, open] : live_) {
    const auto units = static_cast<double>(open.content_units + open.reasoning_units);
    open.figures["totalTokens"] = static_cast<std::int64_t>(units / 4 + 0.5);
  }
}

void HistoryStore::refresh_from_writer() {
  if (!read_only() || !db_) return;
  live_.clear();
  live_from_pieces(read_log_file(log_path_));
}

void HistoryStore::replay_log() {
  const std::vector<LogPiece> pieces = log_->read_all();
  if (pieces.empty()) {
    log_->truncate(0);
    return;
  }
  Transaction transaction(*db_);
  live_from_pieces(pieces);
  std::vector<std::int64_t> ids;
  for (const auto& entry : live_) ids.push_back(entry.first);
  const LiveResponses replayed = live_;
  try {
    for (const std::int64_t id : ids) fold(id);
    transaction.commit();
  } catch (const HistoryError& failure) {
    if (failure.failure() == Failure::Damaged) throw;
    // A full disk: the text stays in the log and in memory (every read shows it) and is
    // folded when its answer closes or at a later start.
    live_ = replayed;
    return;
  }
  log_->truncate(0);
}

void HistoryStore::fold_all() {
  if (read_only() || !db_ || live_.empty()) return;
  Transaction transaction(*db_);
  std::vector<std::int64_t> ids;
  for (const auto& entry : live_) ids.push_back(entry.first);
  const LiveResponses saved = live_;
  try {
    for (const std::int64_t id : ids) fold(id);
    transaction.commit();
  } catch (...) {
    live_ = saved;
    throw;
  }
  log_->truncate(0);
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

bool HistoryStore::merge_index_step(int pages) {
  if (read_only() || !db_) return false;
  Transaction transaction(*db_);
  bool merged = false;
  for (const char* index : {"answer_index", "question_index"}) {
    const std::int64_t before = sqlite3_total_changes64(db_->raw());
    // Names and a whole number of this program, never input.
    const std::string command = std::string("INSERT INTO ") + index + "(" + index +
                                ", rank) VALUES ('merge', " + std::to_string(pages) + ")";
    db_->exec(command.c_str());
    // A merge that found nothing to do counts fewer than two changes.
    merged = merged || sqlite3_total_changes64(db_->raw()) - before >= 2;
  }
  transaction.commit();
  return merged;
}

Json HistoryStore::session_summary(std::int64_t session) {
  Statement select = db_->prepare(
      "SELECT uid, title, created_at, updated_at, "
      "(SELECT count(*) FROM rounds WHERE session_id = sessions.id), "
      "(SELECT count(*) FROM runs WHERE session_id = sessions.id) FROM sessions WHERE id = ?");
  select.bind(1, session);
  if (!select.step()) return nullptr;
  Json out = Json::object();
  out["id"] = std::string(select.text(0));
  out["title"] = std::string(select.text(1));
  out["createdAt"] = number_at(select, 2);
  out["updatedAt"] = number_at(select, 3);
  out["roundCount"] = select.integer(4);
  out["runCount"] = select.integer(5);
  return out;
}

Json HistoryStore::session_list() {
  Json sessions = Json::array();
  if (!db_) return sessions;
  Statement select = db_->prepare(
      "SELECT uid, title, created_at, updated_at, "
      "(SELECT count(*) FROM rounds WHERE session_id = sessions.id), "
      "(SELECT count(*) FROM runs WHERE session_id = sessions.id) FROM sessions "
      "ORDER BY ord DESC");
  while (select.step()) {
    Json out = Json::object();
    out["id"] = std::string(select.text(0));
    out["title"] = std::string(select.text(1));
    out["createdAt"] = number_at(select, 2);
    out["updatedAt"] = number_at(select, 3);
    out["roundCount"] = select.integer(4);
    out["runCount"] = select.integer(5);
    sessions.push_back(std::move(out));
  }
  return sessions;
}

Json HistoryStore::loaded_session(std::int64_t session, int limit) {
  Json out = Json::object();
  out["session"] = session_summary(session);
  std::int64_t last = 0;
  {
    Statement select = db_->prepare(
        "SELECT seq FROM rounds WHERE session_id = ? ORDER BY seq DESC LIMIT 1 OFFSET ?");
    select.bind(1, session).bind(2, static_cast<std::int64_t>(limit));
    last = select.step() ? select.integer(0) + 1 : INT64_MIN;
  }
  Json rounds = Json::array();
  for (Json& round : round_records(*db_, session, last, INT64_MAX, DotsForm::Runs, &live_)) {
    rounds.push_back(std::move(round));
  }
  out["rounds"] = std::move(rounds);
  out["hasEarlier"] = last != INT64_MIN;
  Json runs = Json::array();
  Statement select = db_->prepare("SELECT record FROM runs WHERE session_id = ? ORDER BY id");
  select.bind(1, session);
  while (select.step()) runs.push_back(Json::parse(select.text(0), nullptr, false));
  out["runs"] = std::move(runs);
  return out;
}

std::string HistoryStore::boot_history_json(std::size_t open_limit) {
  Json history = Json::object();
  history["sessions"] = session_list();
  Json current = nullptr;
  std::optional<std::int64_t> open_row;
  if (db_) {
    Statement select =
        db_->prepare("SELECT value FROM named_values WHERE name = 'currentSessionId'");
    if (select.step() && !select.is_null(0)) current = std::string(select.text(0));
  }
  if (current.is_string()) open_row = session_row(current.get<std::string>());
  history["currentSessionId"] = current;
  history["open"] = nullptr;
  std::string without_open = history.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!open_row) return without_open;
  history["open"] = loaded_session(*open_row, kDefaultPageRounds);
  std::string with_open = history.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (with_open.size() <= open_limit) return with_open;
  history["open"] = nullptr;
  history["openToFetch"] = current;
  return history.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace history
