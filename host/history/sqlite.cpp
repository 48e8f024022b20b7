#include "sqlite.h"

namespace history {

HistoryError sqlite_failure(sqlite3* db, int code, std::string_view what) {
  const int primary = code & 0xff;
  std::string detail(what);
  detail += ": ";
  detail += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  switch (primary) {
    case SQLITE_FULL:
      return HistoryError(Failure::DiskFull, "保存失败：磁盘已满", detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return HistoryError(Failure::ReadOnly, "保存失败：磁盘为只读", detail);
    case SQLITE_CANTOPEN:
      return HistoryError(Failure::ReadOnly, "保存失败：无法打开历史记录数据库", detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return HistoryError(Failure::Damaged, "历史记录数据库已损坏", detail);
    default:
      return HistoryError(Failure::Io, "保存失败：写入文件出错", detail);
  }
}

void Statement::check_bind(int code) {
  if (code != SQLITE_OK) throw sqlite_failure(db_, code, "bind");
}

Statement& Statement::bind(int index, std::string_view text) {
  check_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  check_bind(sqlite3_bind_null(statement_, index));
  return *this;
}

bool Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement's own code (sqlite3_step gives the extended one with the v2 interface).
  throw sqlite_failure(db_, code, sqlite3_sql(statement_));
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string_view Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return std::string(text(column));
}

namespace {

// A file: URI of `path` with the characters URIs give a meaning escaped.
std::string file_uri(const std::filesystem::path& path, std::string_view query) {
  std::string uri = "file:";
  for (const char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri.push_back('%');
      uri.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xf]);
      uri.push_back(kHex[static_cast<unsigned char>(c) & 0xf]);
    } else {
      uri.push_back(c);
    }
  }
  uri.append(query);
  return uri;
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, Mode mode) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  std::string name = path.string();
  if (mode == Mode::ReadWrite) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    flags |= SQLITE_OPEN_READONLY;
  }
  if (mode == Mode::Immutable) {
    flags |= SQLITE_OPEN_URI;
    name = file_uri(path, "?immutable=1");
  }
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  db_.reset(raw);  // owned even when the open failed: it must still be closed
  if (code != SQLITE_OK) throw sqlite_failure(raw, code, "open " + path.string());
  sqlite3_extended_result_codes(raw, 1);
  // Another connection (a reading process) may hold the database for a moment.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
}

Statement Connection::prepare(const char* sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* raw = nullptr;
    const int code =
        sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle owned(raw);
    if (code != SQLITE_OK) throw sqlite_failure(db_.get(), code, sql);
    found = statements_.emplace(sql, std::move(owned)).first;
  }
  sqlite3_stmt* statement = found->second.get();
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return Statement(db_.get(), statement);
}

void Connection::exec(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (code != SQLITE_OK) throw sqlite_failure(db_.get(), code, sql);
}

std::int64_t Connection::pragma_integer(const char* sql) {
  Statement statement = prepare(sql);
  const std::int64_t value = statement.step() ? statement.integer(0) : 0;
  statement.run();
  return value;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (!open_) return;
  // A failed COMMIT may already have ended the transaction; a second ROLLBACK then just fails.
  sqlite3_exec(connection_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  connection_.exec("COMMIT");
  open_ = false;
}

}  // namespace history
