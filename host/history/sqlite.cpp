/*
 * Runs SQLite calls and turns their result codes into the history's error texts. A Connection owns
 * the database handle and a cache of prepared statements; a Statement only borrows one of these,
 * so it must not outlive its Connection. Failures of prepare and bind are stored in the Statement
 * and surface at step(), which lets callers chain binds and check once. Other failures are
 * answered directly, and those that pass through Connection::failure also leave their code for
 * damaged(). A Transaction brackets several such calls and rolls back unless its commit succeeded.
 */
#include "sqlite.h"

namespace history {

std::string sqlite_failure_text(sqlite3* db, int code, std::string_view what) {
  std::string detail(what);
  detail += ": ";
  // sqlite3_errmsg tells of the connection's latest call, so this must run before another call is
  // made on it.
  detail += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // The low byte of an extended code is its primary code: 267 (SQLITE_CORRUPT_VTAB) gives 11,
  // SQLITE_CORRUPT.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return failure_text(kDiskFullText, detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return failure_text(kReadOnlyText, detail);
    case SQLITE_CANTOPEN:
      return failure_text(kCannotOpenText, detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return failure_text(kDamagedText, detail);
    default:
      return failure_text(kWriteFailedText, detail);
  }
}

bool is_damage(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

std::string Connection::failure(int code, std::string_view what) {
  // Later successes do not clear this code; only the next failure replaces it.
  last_failure_code_ = code;
  return sqlite_failure_text(db_.get(), code, what);
}

void Statement::check_bind(int code) {
  // The first failure is kept, as the later ones may only follow from it.
  if (code != SQLITE_OK && !failure_) failure_ = connection_.failure(code, "bind");
}

Statement& Statement::bind(int index, std::string_view text) {
  // No statement means that prepare failed; that failure is already stored and step() will answer
  // it.
  if (statement_ == nullptr) return *this;
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away after the call.
  // A view whose data pointer is null binds NULL, not an empty text.
  check_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (statement_ == nullptr) return *this;
  check_bind(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (statement_ == nullptr) return *this;
  check_bind(sqlite3_bind_double(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (statement_ == nullptr) return *this;
  check_bind(sqlite3_bind_null(statement_, index));
  return *this;
}

common::Result<bool> Statement::step() {
  // Checked before stepping, as the statement may be null here. reset() does not clear the
  // failure, so each later step answers it again.
  if (failure_) return Failed{*failure_};
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement's own code (sqlite3_step gives the extended one with the v2 interface).
  return Failed{connection_.failure(code, sqlite3_sql(statement_))};
}

common::Status Statement::run() {
  for (;;) {
    HISTORY_TRY_ASSIGN(const bool more, step());
    if (!more) return common::Done{};
  }
}

void Statement::reset() {
  // Bindings survive a reset, so a parameter not bound again keeps its value. The result is
  // ignored because it only repeats the error of the last step.
  if (statement_ != nullptr) sqlite3_reset(statement_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// The view points into SQLite's memory and ends with the next step or reset, so copy what must
// last. NULL and an empty text both give an empty view; optional_text tells them apart.
std::string_view Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  // Asked after the text call, which may convert the value, so that the size is that of the UTF-8
  // form.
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
    // A file named a#b?.db becomes a%23b%3F.db; the percent sign is escaped too, or a name holding
    // %41 would be read as A.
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

common::Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path,
                                                             Mode mode) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use it at the
  // same time. NOFOLLOW refuses a path with a symbolic link.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  std::string name = path.string();
  if (mode == Mode::ReadWrite) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    flags |= SQLITE_OPEN_READONLY;
  }
  if (mode == Mode::Immutable) {
    // Without this flag the name would be taken as a plain file name, query included.
    flags |= SQLITE_OPEN_URI;
    name = file_uri(path, "?immutable=1");
  }
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  DatabaseHandle db(raw);  // owned even when the open failed: it must still be closed
  if (code != SQLITE_OK) return Failed{sqlite_failure_text(raw, code, "open " + path.string())};
  sqlite3_extended_result_codes(raw, 1);
  // Another connection (a reading process) may hold the database for a moment.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return std::unique_ptr<Connection>(new Connection(std::move(db)));
}

Statement Connection::prepare(const char* sql) {
  // The key is the pointer, not the text, so `sql` must stay valid and unchanged as long as the
  // connection. Preparing the same pointer again hands out the same statement and resets it under
  // an earlier Statement still in use.
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* raw = nullptr;
    const int code =
        sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle owned(raw);
    // A failed prepare is not cached, so the next call tries again.
    if (code != SQLITE_OK) return Statement(*this, nullptr, failure(code, sql));
    found = statements_.emplace(sql, std::move(owned)).first;
  }
  sqlite3_stmt* statement = found->second.get();
  sqlite3_reset(statement);
  // A reset alone would keep the last user's values; cleared parameters read as NULL.
  sqlite3_clear_bindings(statement);
  return Statement(*this, statement);
}

common::Status Connection::exec(const char* sql) {
  char* message = nullptr;
  // Runs several statements in a row and stops at the first failure; what ran before stays unless
  // a surrounding transaction is rolled back.
  const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (code != SQLITE_OK) return Failed{failure(code, sql)};
  return common::Done{};
}

common::Result<std::int64_t> Connection::pragma_integer(const char* sql) {
  Statement statement = prepare(sql);
  HISTORY_TRY_ASSIGN(const bool found, statement.step());
  // Read before run(), which steps past the row; no row counts as 0.
  const std::int64_t value = found ? statement.integer(0) : 0;
  HISTORY_TRY(statement.run());
  return value;
}

common::Result<Transaction> Transaction::begin(Connection& connection) {
  // Takes the write lock at once, so waiting for another writer happens here, and what is read
  // inside cannot be changed by another connection before the commit.
  HISTORY_TRY(connection.exec("BEGIN IMMEDIATE"));
  return Transaction(connection);
}

Transaction::~Transaction() {
  if (!open_) return;
  // A failed COMMIT may already have ended the transaction; a second ROLLBACK then just fails.
  sqlite3_exec(connection_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

common::Status Transaction::commit() {
  // On failure `open_` stays true, so the destructor still rolls back.
  HISTORY_TRY(connection_->exec("COMMIT"));
  open_ = false;
  return common::Done{};
}

}  // namespace history
