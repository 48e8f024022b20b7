// Owners of SQLite's handles and the few calls the history makes through them. Every value
// reaches SQL through parameter binding; SQL text is only ever a constant of this program.
// Calls that can fail answer a common::Result or Status; a statement keeps a failed prepare or
// bind and answers it at its first step.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// The error text of a failed SQLite call (`what` names the step, for the detail).
std::string sqlite_failure_text(sqlite3* db, int code, std::string_view what);
// Whether a result code says the file is damaged (or no database at all).
bool is_damage(int code);

class Connection;

// A prepared statement, reset before each use and bound by position (1-based).
class Statement {
 public:
  // Reset when done with: a statement left mid-way would hold its read snapshot open (and keep
  // checkpoints from finishing).
  ~Statement() {
    if (statement_ != nullptr) sqlite3_reset(statement_);
  }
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
  common::Result<bool> step();
  // Steps to the end (a statement that returns no rows, or the rest of one that does).
  common::Status run();
  // Calls `row(*this)` for each row; `row` returns nothing or a common::Status (a failure ends
  // the walk and is answered).
  template <typename Row>
  common::Status for_each(Row&& row) {
    for (;;) {
      HISTORY_TRY_ASSIGN(const bool more, step());
      if (!more) return common::Done{};
      if constexpr (std::is_void_v<std::invoke_result_t<Row&, Statement&>>) {
        row(*this);
      } else {
        HISTORY_TRY(row(*this));
      }
    }
  }

  bool is_null(int column) const;
  int type(int column) const { return sqlite3_column_type(statement_, column); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  std::string_view text(int column) const;
  std::optional<std::string> optional_text(int column) const;

  // Ready for new bindings and a new walk (a statement used in a loop of another).
  void reset();

 private:
  friend class Connection;
  Statement(Connection& connection, sqlite3_stmt* statement,
            std::optional<std::string> failure = std::nullopt)
      : connection_(connection), statement_(statement), failure_(std::move(failure)) {}
  void check_bind(int code);

  Connection& connection_;
  sqlite3_stmt* statement_;
  // A failed prepare or bind, answered by the next step.
  std::optional<std::string> failure_;
};

// One connection with a cache of its prepared statements.
class Connection {
 public:
  // Immutable: read-only media (a read-only folder), where no other process can change the file
  // and SQLite may not create the WAL index beside it.
  enum class Mode { ReadWrite, ReadOnly, Immutable };
  // Opens (ReadWrite creates the file).
  static common::Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path,
                                                          Mode mode);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement of `sql` (a constant of this program), reset and unbound, ready to bind.
  Statement prepare(const char* sql);
  // Runs SQL without parameters (schema, pragmas, transactions).
  common::Status exec(const char* sql);
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
  int changes() const { return sqlite3_changes(db_.get()); }
  // An integer pragma's value ("PRAGMA user_version" and the like), or of a one-value query.
  common::Result<std::int64_t> pragma_integer(const char* sql);
  sqlite3* raw() const { return db_.get(); }

  // Whether the latest failed call through this connection found the file damaged.
  bool damaged() const { return is_damage(last_failure_code_); }
  // The error text of a call that failed with `code`, remembered for damaged().
  std::string failure(int code, std::string_view what);

 private:
  explicit Connection(DatabaseHandle db) : db_(std::move(db)) {}
  DatabaseHandle db_;
  std::map<const char*, StatementHandle> statements_;
  int last_failure_code_ = SQLITE_OK;
};

// BEGIN IMMEDIATE when begun, ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  static common::Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept
      : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  common::Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
  bool open_ = true;
};

}  // namespace history
