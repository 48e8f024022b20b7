// The history's one thread. Every command is queued and runs there, in order, on the one
// connection (writes and reads alike, so a read always sees every batch sent before it); callers
// never wait, except boot_json() and flush(), which the shell calls off the GTK main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history_store.h"

namespace history {

// The commands the service answers.
inline constexpr const char* kHistoryCommands[] = {
    "history_apply",  "history_sessions",     "history_session", "history_rounds",
    "history_search", "history_voted_rounds", "history_export",  "history_import"};
bool is_history_command(std::string_view name);

// How long the history thread waits with nothing to do before it merges search index segments
// (so a burst of commands, like a round's closing answers, never waits behind a merge).
inline constexpr std::chrono::milliseconds kIdleBeforeMerge{500};

class HistoryService {
 public:
  // The command's answer, or the text that says why it was refused.
  using Reply = std::function<void(common::Result<Json> answer)>;
  using OptionsSource = std::function<StoreOptions()>;

  HistoryService();
  ~HistoryService();
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  // Starts the thread, which first calls `options` (it may wait, e.g. for the store lock) and
  // opens the database. Later calls do nothing.
  void start(OptionsSource options);

  // Queues one command; `reply` runs on the history thread.
  void call(std::string name, Json args, Reply reply);

  // The boot data's history members as the text of a JSON object: {"history":…} and whatever
  // opening found (historyImport, historyImportError, historyKeptAside, historyReadOnly), or
  // {"historyError":…}. Waits for the thread (at most `limit`; then "{}").
  std::string boot_json(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Waits until everything queued so far has run, at most `limit`; false when time ran out.
  bool flush(std::chrono::milliseconds limit);

  // Folds the text of open answers, stops the thread; later calls are refused.
  void close();

 private:
  using Task = std::function<void(HistoryStore* store)>;
  void post(Task task);
  void run(OptionsSource options);
  void open(const OptionsSource& options);
  // One step of merging the search indexes; false when nothing is left to merge (or it failed).
  bool merge_step();
  common::Result<Json> answer(HistoryStore& store, const std::string& name, const Json& args);
  std::string boot_members(HistoryStore* store);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool started_ = false;
  bool stopping_ = false;
  std::thread thread_;
  // Owned by the thread.
  std::unique_ptr<HistoryStore> store_;
  OpenReport report_;
  std::optional<std::string> open_error_;
};

}  // namespace history
