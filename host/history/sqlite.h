// Owners of SQLite's handles and the few calls the history makes through them. Every value
// reaches SQL through parameter binding; SQL text is only ever a constant of this program.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history_error.h"

namespace history {

// How long a call waits for another connection (a reading process) holding the database.
inline constexpr int kBusyTimeoutMs = 2000;

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The HistoryError for a failed SQLite call (`what` names the step, for the detail).
HistoryError sqlite_failure(sqlite3* db, int code, std::string_view what);

// A prepared statement, reset before each use and bound by position (1-based).
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  // Reset when done with: a statement left mid-way would hold its read snapshot open (and keep
  // checkpoints from finishing).
  ~Statement() { sqlite3_reset(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // Steps once: true while a row is there.
  bool step();
  // Steps to the end (a statement that returns no rows).
  void run();

  bool is_null(int column) const;
  int type(int column) const { return sqlite3_column_type(statement_, column); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  std::string_view text(int column) const;
  std::optional<std::string> optional_text(int column) const;

  sqlite3_stmt* raw() const { return statement_; }

 private:
  void check_bind(int code);
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// One connection with a cache of its prepared statements.
class Connection {
 public:
  // Immutable: read-only media (a read-only folder), where no other process can change the file
  // and SQLite may not create the WAL index beside it.
  enum class Mode { ReadWrite, ReadOnly, Immutable };
  // Opens (ReadWrite creates the file); throws HistoryError.
  Connection(const std::filesystem::path& path, Mode mode);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement of `sql` (a constant of this program), reset and unbound, ready to bind.
  Statement prepare(const char* sql);
  // Runs SQL without parameters (schema, pragmas, transactions).
  void exec(const char* sql);
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }
  // An integer pragma's value ("PRAGMA user_version" and the like).
  std::int64_t pragma_integer(const char* sql);
  sqlite3* raw() const { return db_.get(); }

 private:
  DatabaseHandle db_;
  std::map<const char*, StatementHandle> statements_;
};

// BEGIN IMMEDIATE on construction, ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool open_ = true;
};

}  // namespace history
