#include "history_service.h"

#include <cstdio>
#include <future>

namespace history {
namespace {

[[noreturn]] void bad_argument(const std::string& command, const char* key,
                               std::string_view problem) {
  fail_bad_input("参数无效", "argument `" + std::string(key) + "` of command `" + command +
                                 "`: " + std::string(problem));
}

std::optional<std::string> optional_text_argument(const Json& args, const std::string& command,
                                                  const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) bad_argument(command, key, "expected text");
  return found->get<std::string>();
}

std::string text_argument(const Json& args, const std::string& command, const char* key) {
  std::optional<std::string> text = optional_text_argument(args, command, key);
  if (!text) bad_argument(command, key, "missing");
  return std::move(*text);
}

int limit_argument(const Json& args, const std::string& command, int fallback, int most) {
  const auto found = args.find("limit");
  if (found == args.end() || found->is_null()) return fallback;
  if (!found->is_number_integer() || found->get<std::int64_t>() < 1 ||
      found->get<std::int64_t>() > most) {
    bad_argument(command, "limit", "expected a whole number from 1 to " + std::to_string(most));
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

bool is_history_command(std::string_view name) {
  for (const char* known : kHistoryCommands) {
    if (name == known) return true;
  }
  return false;
}

HistoryService::HistoryService() = default;

HistoryService::~HistoryService() { close(); }

void HistoryService::start(OptionsSource options) {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this, options = std::move(options)] { run(options); });
}

void HistoryService::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  task(nullptr);  // refused: the service is closed
}

void HistoryService::open(const OptionsSource& options) {
  try {
    const StoreOptions chosen = options();
    store_ = HistoryStore::open(chosen, report_);
  } catch (const HistoryError& failure) {
    open_error_ = failure.message();
  } catch (const std::exception& failure) {
    open_error_ = std::string("历史记录无法打开 (") + failure.what() + ")";
  }
  if (open_error_) std::fprintf(stderr, "velmora: %s\n", open_error_->c_str());
  if (report_.kept_aside) {
    std::fprintf(stderr, "velmora: the history database was damaged (%s); it is kept as %s\n",
                 report_.damage.value_or("").c_str(), report_.kept_aside->c_str());
  }
  if (report_.import_error) {
    std::fprintf(stderr, "velmora: %s\n", report_.import_error->c_str());
  }
}

void HistoryService::run(OptionsSource options) {
  open(options);
  // Set by any command; the merges are done first (they write), then the checkpoint.
  bool merge_due = false;
  bool checkpoint_due = false;
  bool merging = false;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      const auto has_work = [this] { return stopping_ || !tasks_.empty(); };
      if (!merge_due && !checkpoint_due) {
        wake_.wait(lock, has_work);
      } else if (!wake_.wait_for(lock, merging ? std::chrono::milliseconds(0) : kIdleBeforeMerge,
                                 has_work)) {
        // Idle: one step of merging, or the checkpoint once they are done; then look at the
        // queue again.
        lock.unlock();
        merging = true;
        if (merge_due) {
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
    merging = false;
    task(store_.get());
    merge_due = store_ != nullptr && !store_->read_only();
    checkpoint_due = merge_due;
  }
  if (store_) {
    try {
      store_->fold_all();
    } catch (const HistoryError& failure) {
      // Still in the log: the next start folds it.
      std::fprintf(stderr, "velmora: %s\n", failure.message().c_str());
    }
    // A clean close leaves no WAL behind (when no other process reads it).
    store_->checkpoint();
  }
  store_.reset();
}

bool HistoryService::merge_step() {
  try {
    return store_->merge_index_step();
  } catch (const HistoryError& failure) {
    // A full disk or the like: the next command's change tries again.
    std::fprintf(stderr, "velmora: %s\n", failure.message().c_str());
    return false;
  }
}

void HistoryService::call(std::string name, Json args, Done done) {
  post([this, name = std::move(name), args = std::move(args),
        done = std::move(done)](HistoryStore* store) {
    if (store == nullptr) {
      done(false, nullptr,
           open_error_ ? *open_error_ : std::string(kClosedText) + " (history closed)");
      return;
    }
    Json result;
    try {
      result = answer(*store, name, args);
    } catch (const HistoryError& failure) {
      done(false, nullptr, failure.message());
      return;
    } catch (const std::exception& failure) {
      done(false, nullptr, std::string("保存失败 (") + failure.what() + ")");
      return;
    }
    done(true, std::move(result), {});
  });
}

Json HistoryService::answer(HistoryStore& store, const std::string& name, const Json& args) {
  if (!args.is_object()) bad_argument(name, "args", "the arguments are not an object");
  store.refresh_from_writer();
  Json out = Json::object();
  if (name == "history_apply") {
    const auto ops = args.find("ops");
    if (ops == args.end() || !ops->is_array()) bad_argument(name, "ops", "expected a list");
    const ApplyCounts counts = store.apply(*ops);
    out["applied"] = counts.applied;
    out["skipped"] = counts.skipped;
    return out;
  }
  if (name == "history_sessions") {
    out["sessions"] = store.session_list();
    return out;
  }
  if (name == "history_session") {
    return store.load_session(text_argument(args, name, "sessionId"),
                              limit_argument(args, name, kDefaultPageRounds, 1000));
  }
  if (name == "history_rounds") {
    RoundsAnchor anchor{optional_text_argument(args, name, "before"),
                        optional_text_argument(args, name, "after"),
                        optional_text_argument(args, name, "around")};
    if (int(anchor.before.has_value()) + int(anchor.after.has_value()) +
            int(anchor.around.has_value()) >
        1) {
      bad_argument(name, anchor.before ? "before" : "after",
                   "give at most one of before, after and around");
    }
    return store.rounds(text_argument(args, name, "sessionId"), anchor,
                        limit_argument(args, name, kDefaultPageRounds, 1000));
  }
  if (name == "history_search") {
    return store.search(text_argument(args, name, "query"), limit_argument(args, name, 50, 200));
  }
  if (name == "history_voted_rounds") {
    std::optional<double> since;
    if (const auto found = args.find("since"); found != args.end() && !found->is_null()) {
      if (!found->is_number()) bad_argument(name, "since", "expected a number");
      since = found->get<double>();
    }
    return store.voted_rounds(optional_text_argument(args, name, "sessionId"), since);
  }
  if (name == "history_export") {
    out["text"] = store.export_text();
    return out;
  }
  if (name == "history_import") {
    const ImportCounts counts = store.import_text(text_argument(args, name, "text"));
    out["sessions"] = counts.sessions;
    out["rounds"] = counts.rounds;
    return out;
  }
  bad_argument(name, "name", "unknown command");
}

std::string HistoryService::boot_members(HistoryStore* store) {
  if (store == nullptr) {
    Json error = Json::object();
    error["historyError"] = open_error_.value_or(std::string(kClosedText));
    return error.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  std::string out = "{\"history\":";
  try {
    store->refresh_from_writer();
    out += store->boot_history_json();
  } catch (const HistoryError& failure) {
    Json error = Json::object();
    error["historyError"] = failure.message();
    return error.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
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
  for (const auto& [name, value] : more.items()) {
    out += ",";
    out += Json(name).dump();
    out += ":";
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += "}";
  return script_safe(std::move(out));
}

std::string HistoryService::boot_json(std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = promise->get_future();
  post([this, promise](HistoryStore* store) { promise->set_value(boot_members(store)); });
  if (future.wait_for(limit) != std::future_status::ready) return "{}";
  return future.get();
}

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

void HistoryService::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  // Never started: whatever was queued is refused.
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(tasks_);
  }
  for (Task& task : left) task(nullptr);
}

}  // namespace history
