// The history database as one thread uses it: the connection, the text log of answers still
// streaming, and every operation the bridge commands run. Not thread-safe: HistoryService gives
// it a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live_text.h"
#include "records.h"
#include "sqlite.h"
#include "text_log.h"

namespace history {

inline constexpr const char* kDatabaseName = "velmora-history.db";
inline constexpr const char* kTextLogName = "velmora-history.pieces";
// The store file of the earlier design, imported once.
inline constexpr const char* kSessionsFileName = "velmora-sessions.json";
// Rounds of each page by default.
inline constexpr int kDefaultPageRounds = 30;
// Rounds of the open session that come with the boot data: a few screens' worth, so the boot
// data and its parse before the first paint stay small whatever the answers' length (the page
// reads older ones a page at a time as the user scrolls up).
inline constexpr int kBootOpenRounds = 10;
// Longest boot data carrying the open session; over it the page fetches the session.
inline constexpr std::size_t kBootOpenLimit = 256 * 1024;

struct StoreOptions {
  // The folder the database lives in (the data folder's `store/`).
  std::filesystem::path folder;
  // Another process writes this folder: open the database read-only (if it exists).
  std::optional<std::string> read_only_reason;
  // WAL pages after which a commit checkpoints (SQLite's wal_autocheckpoint).
  int checkpoint_pages = 1000;
  // Bytes the WAL file is cut back to after a checkpoint.
  std::int64_t wal_size_limit = 4 * 1024 * 1024;
  // Import `velmora-sessions.json` of the folder on open (first start).
  bool import_sessions_file = true;
  // How a fresh text log frames its records (the earlier framing only to measure against).
  LogFraming log_framing = LogFraming::Compact;
};

struct ImportCounts {
  std::int64_t sessions = 0;
  std::int64_t rounds = 0;
  std::int64_t responses = 0;
};

// What opening found, for the boot data.
struct OpenReport {
  std::optional<std::filesystem::path> kept_aside;  // a damaged database moved here
  std::optional<std::string> damage;                // what was found damaged, for the log
  std::optional<std::string> read_only_reason;
  struct Imported {
    std::filesystem::path from;
    std::filesystem::path kept_as;
    ImportCounts counts;
  };
  std::optional<Imported> imported;
  std::optional<std::string> import_error;
};

struct ApplyCounts {
  int applied = 0;
  int skipped = 0;
};

// Pages of search index one idle merge step writes (about 4 KiB each): a few ms of work, so a
// command that arrives meanwhile waits little.
inline constexpr int kMergePagesPerStep = 64;

// Where a page of history_rounds lies: before a round (or the newest without any), just after
// one, or around one (the round itself with rounds on both sides). At most one is set.
struct RoundsAnchor {
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> around;
};

class HistoryStore {
 public:
  // Opens (creating, migrating, moving a damaged file aside, replaying the text log, importing
  // the earlier store file); fails when the history cannot be used at all.
  static common::Result<std::unique_ptr<HistoryStore>> open(const StoreOptions& options,
                                                            OpenReport& report);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  bool read_only() const { return read_only_reason_.has_value(); }

  // history_apply: the ops in order, in one transaction.
  common::Result<ApplyCounts> apply(const Json& ops);
  // history_session / history_rounds / history_voted_rounds / history_search.
  common::Result<Json> load_session(std::string_view session_id, int limit);
  common::Result<Json> rounds(std::string_view session_id, const RoundsAnchor& anchor, int limit);
  common::Result<Json> voted_rounds(const std::optional<std::string>& session_id,
                                    const std::optional<double>& since);
  common::Result<Json> search(std::string_view query, int limit);
  // history_export: the envelope text of the whole history.
  common::Result<std::string> export_text();
  // history_import: merges an envelope text; one transaction.
  common::Result<ImportCounts> import_text(std::string_view text);
  // The `history` member of the boot data, as JSON text.
  common::Result<std::string> boot_history_json(std::size_t open_limit = kBootOpenLimit);
  // The sessions list (boot data, tests).
  common::Result<Json> session_list();

  // Read-only: takes the text the writing process has streamed into its log so far, so reads
  // show answers as far as they have come there too.
  common::Status refresh_from_writer();

  // Folds the text of every open answer into its row (a clean end); the log is emptied.
  common::Status fold_all();
  // Copies the WAL into the database and cuts it to nothing (the writer calls it once idle,
  // after the index merges, and at a clean close), without waiting: false when a reading
  // process still used part of it, which stays for the next checkpoint.
  bool checkpoint();
  // Merges segments of the search indexes, about `pages` pages of them, in one transaction (the
  // writer calls it while idle). False when there was nothing left to merge.
  common::Result<bool> merge_index_step(int pages = kMergePagesPerStep);

  // Answers that ended into an empty row and are not in the search index yet (search reads
  // them from the rows meanwhile); the idle writer indexes them first, all in one segment.
  const std::vector<std::int64_t>& unindexed() const { return unindexed_; }

  Connection* connection() { return db_.get(); }
  const LiveResponses& live() const { return live_; }

 private:
  HistoryStore() = default;

  // Opens for writing; true when it found a newer database and opened that read-only instead.
  common::Result<bool> open_writable(const StoreOptions& options,
                                     const std::filesystem::path& database, OpenReport& report);
  // Opens what a read-only folder or disk holds, after `refusal` (why writing failed).
  common::Status open_read_only(const StoreOptions& options, const std::filesystem::path& database,
                                const std::string& refusal, OpenReport& report);
  common::Status configure_writable(const StoreOptions& options);
  common::Status replay_log();
  // Indexes the answers the database lists as not yet indexed (a kill came before the idle
  // writer did).
  common::Status index_left_unindexed();
  // Live text from text-log pieces, over the rows' texts.
  common::Status live_from_pieces(const std::vector<LogPiece>& pieces);
  void import_sessions_file(const StoreOptions& options, OpenReport& report);
  common::Result<ImportCounts> import_envelope(const Json& envelope, bool check);
  common::Result<ApplyCounts> apply_in_transaction(const Json& ops);

  common::Result<std::optional<std::int64_t>> session_row(std::string_view uid);
  common::Result<std::optional<std::int64_t>> round_row(std::int64_t session_row,
                                                        std::string_view uid);
  common::Result<std::optional<std::int64_t>> response_row(std::int64_t round_row,
                                                           std::string_view llm_id);
  common::Result<LiveResponse*> live_entry(std::int64_t response_id);
  // The answer's row with its live text, dots and figures in it (nothing when it is not open);
  // it is no longer open then. fold() writes that row.
  common::Result<std::optional<ResponseRow>> folded_row(std::int64_t response_id);
  common::Status fold(std::int64_t response_id);
  // Folds every open answer in one transaction; on failure they stay open as they were.
  common::Status fold_open_answers();
  void drop_live_of_round(std::int64_t round_row);
  void drop_live_of_session(std::int64_t session_row);
  common::Result<bool> apply_op(const Json& op, const std::string& where,
                                std::vector<LogPiece>& pieces);
  common::Result<bool> append_text(const Json& op, const std::string& where,
                                   std::optional<std::int64_t> response,
                                   std::vector<LogPiece>& pieces);
  // Holds updateResponse's live figures of a streaming answer in memory and the text log; false
  // when the answer does not stream (its row takes them).
  common::Result<bool> hold_figures(std::int64_t response, const Json& fields,
                                    std::vector<LogPiece>& pieces);
  common::Result<Json> session_summary(std::int64_t session_row);
  common::Result<Json> loaded_session(std::int64_t session_row, int limit);

  // Leaves the ended answer's text out of the search index until the idle writer indexes it;
  // the list is kept in the database with the row, so a kill cannot lose it.
  common::Status defer_index(std::int64_t response_id);
  // Indexes the answers defer_index left out, in the current transaction.
  common::Status index_deferred();
  // The same when `response_id` is one of them: its row is about to be indexed as it changes.
  common::Status index_deferred_if_listed(std::int64_t response_id);

  std::unique_ptr<Connection> db_;  // null: read-only and no database exists yet
  std::vector<std::int64_t> unindexed_;
  std::unique_ptr<TextLog> log_;
  LiveResponses live_;
  std::optional<std::string> read_only_reason_;
  std::filesystem::path log_path_;
};

// The answers the database lists as ended but not yet in the search index.
common::Result<std::vector<std::int64_t>> unindexed_answers(Connection& db);

// A file name's suffix for files moved aside: ".<what>-<UTC time>" ("20270103T214501Z").
std::string aside_suffix(std::string_view what);

}  // namespace history
