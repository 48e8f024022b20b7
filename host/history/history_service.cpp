/*
 * Runs the history on one thread that opens, uses and destroys the store. Callers put tasks into a
 * queue guarded by `mutex_`; run() takes them in order and hands each the store, or null when
 * opening failed. In quiet moments the same thread merges the index step by step and then
 * checkpoints. Tasks queued before start() wait for it. Once close() has begun, a new task is
 * called at once on the caller's thread with null, so every task must cope with null and still
 * give its answer.
 */
#include "history_service.h"

#include <cstdio>
#include <future>

namespace history {
namespace {

// The detail reads, for example: argument `limit` of command `history_search`: expected a whole
// number from 1 to 200.
Failed bad_argument(const std::string& command, const char* key, std::string_view problem) {
  return fail(kBadArgumentText, "argument `" + std::string(key) + "` of command `" + command +
                                    "`: " + std::string(problem));
}

// Has three outcomes: a missing or null argument is a success without text, a string is a success
// with its text, and any other type fails. An empty string counts as given.
common::Result<std::optional<std::string>> optional_text_argument(const Json& args,
                                                                  const std::string& command,
                                                                  const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad_argument(command, key, "expected text");
  return std::optional<std::string>(found->get<std::string>());
}

common::Result<std::string> text_argument(const Json& args, const std::string& command,
                                          const char* key) {
  HISTORY_TRY_ASSIGN(std::optional<std::string> text, optional_text_argument(args, command, key));
  if (!text) return bad_argument(command, key, "missing");
  return std::move(*text);
}

// A missing or null limit gives `fallback`; one outside 1 to `most` is refused, not clamped, and
// so is 20.0, which JSON parsing keeps as a floating-point number. The range is tested in 64 bits,
// so 4294967297 is refused instead of shrinking to 1 in the final conversion to int.
common::Result<int> limit_argument(const Json& args, const std::string& command, int fallback,
                                   int most) {
  const auto found = args.find("limit");
  if (found == args.end() || found->is_null()) return fallback;
  if (!found->is_number_integer() || found->get<std::int64_t>() < 1 ||
      found->get<std::int64_t>() > most) {
    return bad_argument(command, "limit",
                        "expected a whole number from 1 to " + std::to_string(most));
  }
  return found->get<int>();
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// The boot data is script source: U+2028 and U+2029 (valid in JSON strings, where alone they can
// occur) end a line in older JavaScript, so they go in escaped.
std::string script_safe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Each separator is three bytes long: `i += 2` and the loop's own `++i` step over it together.
    // Near the end compare() sees fewer than three bytes and finds no match.
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out.append("\\u2028");
      i += 2;
    } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out.append("\\u2029");
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace

// An exact match against kHistoryCommands. A name added there also needs a branch in answer(), or
// it ends as an unknown command.
bool is_history_command(std::string_view name) {
  for (const char* known : kHistoryCommands) {
    if (name == known) return true;
  }
  return false;
}

HistoryService::HistoryService() = default;

// Waits for the tasks still queued, since close() joins the thread.
HistoryService::~HistoryService() { close(); }

// A second start, or one after close(), does nothing. The options source is moved into the thread
// and called there.
void HistoryService::start(OptionsSource options) {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this, options = std::move(options)] { run(options); });
}

void HistoryService::post(Task task) {
  {
    // The lock ends with this block, so a refused task runs without it and may call back into the
    // service without a deadlock.
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  task(nullptr);  // refused: the service is closed
}

// Runs on the history thread and leaves either `store_` or `open_error_` set. Exceptions must be
// caught here, because one that escaped the thread's function would end the process.
void HistoryService::open(const OptionsSource& options) {
  try {
    common::Result<std::unique_ptr<HistoryStore>> opened = HistoryStore::open(options(), report_);
    if (opened) {
      store_ = std::move(opened.value());
    } else {
      open_error_ = opened.error();
    }
  } catch (const std::exception& failure) {
    // What the options source or a library below may throw: the history cannot be used.
    open_error_ = std::string("历史记录无法打开 (") + failure.what() + ")";
  }
  if (open_error_) std::fprintf(stderr, "velmora: %s\n", open_error_->c_str());
  if (report_.kept_aside) {
    std::fprintf(stderr, "velmora: the history database was damaged (%s); it is kept as %s\n",
                 report_.damage.value_or("").c_str(), report_.kept_aside->c_str());
  }
  // A failed import does not by itself keep the store from opening, so it is reported apart from
  // `open_error_`.
  if (report_.import_error) {
    std::fprintf(stderr, "velmora: %s\n", report_.import_error->c_str());
  }
}

void HistoryService::run(OptionsSource options) {
  open(options);
  // Set by any command; the merges are done first (they write), then the checkpoint.
  bool merge_due = false;
  bool checkpoint_due = false;
  // True during a series of idle steps. The first step waits for kIdleBeforeMerge of quiet, the
  // following ones do not wait at all; as the queue is looked at between steps, a command is held
  // up by one step at most.
  bool merging = false;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      const auto has_work = [this] { return stopping_ || !tasks_.empty(); };
      // With nothing due the thread sleeps until there is a task or a stop. Otherwise the wait has
      // a time limit, and wait_for() returning false means that it passed without work.
      if (!merge_due && !checkpoint_due) {
        wake_.wait(lock, has_work);
      } else if (!wake_.wait_for(lock, merging ? std::chrono::milliseconds(0) : kIdleBeforeMerge,
                                 has_work)) {
        // Idle: one step of merging, or the checkpoint once they are done; then look at the
        // queue again.
        lock.unlock();
        // The lock has been released for the step, so post() does not block while the store is
        // busy.
        merging = true;
        if (merge_due) {
          // Stays true while merge_step reports more to do; the checkpoint gets its turn only
          // after that.
          merge_due = merge_step();
        } else {
          checkpoint_due = false;
          store_->checkpoint();
        }
        continue;
      }
      if (tasks_.empty()) break;  // stopping, and everything queued has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A command ends the series, so the next merge again waits for a full quiet interval.
    merging = false;
    task(store_.get());
    // Set after every command, even one that only read. It stays false without a store, which is
    // why the idle branch can use `store_` without a null test.
    merge_due = store_ != nullptr && !store_->read_only();
    checkpoint_due = merge_due;
  }
  // Folding comes before the checkpoint so that the checkpoint covers what it wrote. A failure is
  // only logged and does not stop the shutdown.
  if (store_) {
    if (const common::Status folded = store_->fold_all(); !folded) {
      // Still in the log: the next start folds it.
      std::fprintf(stderr, "velmora: %s\n", folded.error().c_str());
    }
    // A clean close leaves no WAL behind (when no other process reads it).
    store_->checkpoint();
  }
  // Destroyed on the thread that used it, before the join in close() returns.
  store_.reset();
}

// Tells run() whether another step is due. A failure must give false: true would repeat the
// failing step immediately, as the wait between steps is zero.
bool HistoryService::merge_step() {
  const common::Result<bool> merged = store_->merge_index_step();
  if (!merged) {
    // A full disk or the like: the next command's change tries again.
    std::fprintf(stderr, "velmora: %s\n", merged.error().c_str());
    return false;
  }
  return merged.value();
}

// Queues the command and returns; the name and arguments are moved into the task because it
// outlives this call. The reply comes on the history thread, or on the caller's own when the
// service is already closing.
void HistoryService::call(std::string name, Json args, Reply reply) {
  post([this, name = std::move(name), args = std::move(args),
        reply = std::move(reply)](HistoryStore* store) {
    if (store == nullptr) {
      // A null store means that opening failed, in which case its reason is given, or that the
      // service is closed.
      reply(Failed{open_error_ ? *open_error_ : std::string(kClosedText) + " (history closed)"});
      return;
    }
    // The inner function turns an exception into a value before `reply` is called. As `reply`
    // itself is outside the try, an exception from it is not mistaken for a failed command and
    // answered a second time.
    reply([&]() -> common::Result<Json> {
      try {
        return answer(*store, name, args);
      } catch (const std::exception& failure) {
        // What a library below may throw (out of memory and the like), never a refusal of ours.
        return Failed{std::string("保存失败 (") + failure.what() + ")"};
      }
    }());
  });
}

common::Result<Json> HistoryService::answer(HistoryStore& store, const std::string& name,
                                            const Json& args) {
  if (!args.is_object()) return bad_argument(name, "args", "the arguments are not an object");
  // Comes before each command, reads included; when it fails, the command is refused before its
  // own arguments are examined.
  HISTORY_TRY(store.refresh_from_writer());
  Json out = Json::object();
  if (name == "history_apply") {
    const auto ops = args.find("ops");
    if (ops == args.end() || !ops->is_array()) return bad_argument(name, "ops", "expected a list");
    HISTORY_TRY_ASSIGN(const ApplyCounts counts, store.apply(*ops));
    out["applied"] = counts.applied;
    out["skipped"] = counts.skipped;
    return out;
  }
  if (name == "history_sessions") {
    HISTORY_TRY_SET(out["sessions"], store.session_list());
    return out;
  }
  if (name == "history_session") {
    HISTORY_TRY_ASSIGN(const std::string session, text_argument(args, name, "sessionId"));
    HISTORY_TRY_ASSIGN(const int limit, limit_argument(args, name, kDefaultPageRounds, 1000));
    return store.load_session(session, limit);
  }
  if (name == "history_rounds") {
    RoundsAnchor anchor;
    HISTORY_TRY_SET(anchor.before, optional_text_argument(args, name, "before"));
    HISTORY_TRY_SET(anchor.after, optional_text_argument(args, name, "after"));
    HISTORY_TRY_SET(anchor.around, optional_text_argument(args, name, "around"));
    // None or one of the three may be given. When two are, at least one is `before` or `after`, so
    // the message can name one of those: `after` and `around` together are reported under `after`.
    if (int(anchor.before.has_value()) + int(anchor.after.has_value()) +
            int(anchor.around.has_value()) >
        1) {
      return bad_argument(name, anchor.before ? "before" : "after",
                          "give at most one of before, after and around");
    }
    HISTORY_TRY_ASSIGN(const std::string session, text_argument(args, name, "sessionId"));
    HISTORY_TRY_ASSIGN(const int limit, limit_argument(args, name, kDefaultPageRounds, 1000));
    return store.rounds(session, anchor, limit);
  }
  if (name == "history_search") {
    HISTORY_TRY_ASSIGN(const std::string query, text_argument(args, name, "query"));
    HISTORY_TRY_ASSIGN(const int limit, limit_argument(args, name, 50, 200));
    return store.search(query, limit);
  }
  if (name == "history_voted_rounds") {
    std::optional<double> since;
    if (const auto found = args.find("since"); found != args.end() && !found->is_null()) {
      if (!found->is_number()) return bad_argument(name, "since", "expected a number");
      since = found->get<double>();
    }
    HISTORY_TRY_ASSIGN(const std::optional<std::string> session,
                       optional_text_argument(args, name, "sessionId"));
    return store.voted_rounds(session, since);
  }
  if (name == "history_export") {
    HISTORY_TRY_SET(out["text"], store.export_text());
    return out;
  }
  if (name == "history_import") {
    HISTORY_TRY_ASSIGN(const std::string text, text_argument(args, name, "text"));
    HISTORY_TRY_ASSIGN(const ImportCounts counts, store.import_text(text));
    // The number of responses is counted too, but only the boot data passes it on.
    out["sessions"] = counts.sessions;
    out["rounds"] = counts.rounds;
    return out;
  }
  return bad_argument(name, "name", "unknown command");
}

// Builds the boot object: the history with notes on how opening went, or an object holding nothing
// but `historyError`.
std::string HistoryService::boot_members(HistoryStore* store) {
  if (store == nullptr) {
    Json error = Json::object();
    error["historyError"] = open_error_.value_or(std::string(kClosedText));
    return error.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The object is put together as text because boot_history_json() already delivers JSON text,
  // which can go in without being parsed again.
  std::string out = "{\"history\":";
  const common::Status refreshed = store->refresh_from_writer();
  const common::Result<std::string> history =
      refreshed ? store->boot_history_json() : Failed{refreshed.error()};
  if (!history) {
    Json error = Json::object();
    error["historyError"] = history.error();
    return error.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += history.value();
  Json more = Json::object();
  if (report_.imported) {
    Json imported = Json::object();
    imported["from"] = path_text(report_.imported->from);
    imported["keptAs"] = path_text(report_.imported->kept_as);
    imported["sessions"] = report_.imported->counts.sessions;
    imported["rounds"] = report_.imported->counts.rounds;
    imported["responses"] = report_.imported->counts.responses;
    more["historyImport"] = std::move(imported);
  }
  if (report_.import_error) more["historyImportError"] = *report_.import_error;
  if (report_.kept_aside) more["historyKeptAside"] = path_text(*report_.kept_aside);
  if (report_.read_only_reason) more["historyReadOnly"] = *report_.read_only_reason;
  // Each member brings its own leading comma, which works because `history` is already in place
  // before it. Dumping the name as JSON adds its quotes.
  for (const auto& [name, value] : more.items()) {
    out += ",";
    out += Json(name).dump();
    out += ":";
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += "}";
  return script_safe(std::move(out));
}

// Waits up to `limit` and gives "{}" when the answer is late, as it is if the thread was never
// started. The promise is shared because the task may still run after this function has returned.
// Calling it on the history thread would use up the whole limit, since only that thread runs the
// task.
std::string HistoryService::boot_json(std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = promise->get_future();
  post([this, promise](HistoryStore* store) { promise->set_value(boot_members(store)); });
  if (future.wait_for(limit) != std::future_status::ready) return "{}";
  return future.get();
}

// True once the tasks queued earlier have run, which the order of the queue guarantees; merging
// and checkpoints are not waited for. Before start() or during close() it returns true at once,
// without waiting.
bool HistoryService::flush(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) return true;
  }
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> future = promise->get_future();
  post([promise](HistoryStore*) { promise->set_value(); });
  return future.wait_for(limit) == std::future_status::ready;
}

// May be called again, as the destructor does: the thread is then no longer joinable and the queue
// is empty.
void HistoryService::close() {
  {
    std::lock_guard lock(mutex_);
    // Changed under the lock so that run() cannot miss the wake-up between testing its condition
    // and going to sleep.
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined without holding `mutex_`, which run() needs to take the remaining tasks.
  if (thread_.joinable()) thread_.join();
  // Never started: whatever was queued is refused.
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and called outside it, so a task that posts another is refused
    // instead of deadlocking.
    left.swap(tasks_);
  }
  for (Task& task : left) task(nullptr);
}

}  // namespace history
