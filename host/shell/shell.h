// The desktop shell: one application window whose web view shows the embedded UI, the bridge
// between that page and the host, and the event channel into the page. No toolkit type appears
// here; a backend per platform (host/shell/gtk/ now) implements the protected *_impl hooks, and
// make_shell() picks it.
//
// Threads: run() and everything it calls happen on the main thread, which then runs only the
// toolkit's loop. dispatch(), quit() and the emitter may be used from any thread; the work they
// hand over runs on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/delivery_pace.h"
#include "shell/managed_state.h"
#include "shell/message_router.h"
#include "shell/outbox.h"
#include "shell/page_events.h"
#include "shell/save_choice.h"
#include "shell/shell_config.h"
#include "shell/work_queue.h"

namespace shell {

// One answer of the UI scheme's handler.
struct SchemeResponse {
  int status = 200;  // 200 or 404
  std::string media_type;
  std::string bytes;
};
// Serves a path of the app's origin (the path part of the address, still percent-encoded).
// Called on a worker thread; it must be safe to call from several at once.
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

struct ShellOptions {
  // Started by a WebDriver: automation is allowed, and windows open only when it asks.
  bool automation = false;
  // Called once on the main thread as soon as this process is known to be the app's one
  // running instance, before the boot data and the window are made: start-up work that can run
  // while the window is built (reading the stores) starts here.
  std::function<void()> on_primary_instance;
  // Makes the page's window.__VELMORA_BOOT__ object. Called once on the main thread, only in
  // the app's one running instance, before any page loads; a failure stops start-up.
  std::function<Result<Json>()> make_boot;
  // Members added to the boot object of each document, as the JSON text of an object, e.g.
  // {"stores":{...}} with the stores' newest texts. Called on a worker thread before every
  // document of the app's origin loads (a reload sees the newest texts); the load waits for it.
  std::function<std::string()> document_boot;
  // Called on a worker thread when the user closes a window, once its page has handed over its
  // pending writes (or did not answer in time): waits until they are on disk, at most `limit`.
  std::function<void(std::chrono::milliseconds limit)> finish_writes;
  // Per-user folders for the web view's data (local storage) and caches.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
};

class Shell {
 public:
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Objects the shell keeps for the application's life, one per type.
  ManagedState& managed_state() { return managed_state_; }
  // The host's dispatcher; set before run().
  void set_command_hook(CommandHook hook);
  // Serves the app's origin; set before run().
  void set_scheme_handler(SchemeHandler handler);

  // Sends an event to every listener of every page, in order. Any thread; never blocks.
  Emitter emitter();
  // Runs `work` on the main thread. Any thread.
  void dispatch(std::function<void()> work);
  // Ends the loop; run() then returns. Any thread.
  void quit();
  // Stops the worker threads, letting a running job finish; no page message is routed after.
  // Backends call it first in their destructor; the host calls it once run() returned, before
  // anything a command reaches (the stream pool) goes away. Main thread; safe to repeat.
  void stop_workers();

  // Main thread: builds the application and its window, then runs the loop until the window
  // is closed. The value is the exit status; a failed start is the error text.
  Result<int> run();

  const ShellConfig& config() const { return config_; }
  const ShellOptions& options() const { return options_; }

  // Main thread: asks the user, in a dialog of the main window, where to save a file. Returns at
  // once; `done` runs later on the main thread, exactly once.
  void choose_save_path(const SaveFileRequest& request, SaveChoice done) {
    choose_save_path_impl(request, std::move(done));
  }

 protected:
  // Pages are the backend's web views, named by ids it chooses.
  using PageId = std::uint64_t;

  // Fails (the error text is in `start_error()`) when the configuration's grants are invalid.
  Shell(ShellConfig config, ShellOptions options);

  // Main thread, once before the first document: the boot object's fixed part (make_boot's).
  void set_fixed_boot(const Json& boot);
  // The script a document of the app's origin gets at document start: the bridge and the boot
  // object, fixed part plus document_boot's members. The backend supplies the expression that
  // yields its message sender (see BridgeScriptParts). Any thread; calls document_boot, so
  // backends call it off the main thread.
  std::string document_script(std::string_view sender_expression) const;
  // The app's origin, "scheme://host", and whether `uri` lies inside it.
  std::string app_origin() const;
  std::string app_start_uri() const;  // the UI document: origin + "/"
  bool is_app_uri(std::string_view uri) const;

  // Main thread, called by the backend: a page posted `message_text`; its reply goes back
  // through reply_impl(reply_id, ...) on the main thread, now or later. A large message (a store
  // text of tens of megabytes takes a quarter of a second to parse) is parsed on a worker
  // thread, and the messages after it wait their turn behind it.
  void on_page_message(PageId page, std::string_view message_text, std::uint64_t reply_id);
  // Main thread, called by the backend: a page sent a message as a request body (a message
  // too long to post, see kUploadPath). `read_body` runs on a worker thread and gives the text
  // (nullopt: it could not be read); the reply goes back through reply_impl(reply_id, ...) like a
  // posted message's, in the same order with events.
  using MessageSource = std::function<std::optional<std::string>()>;
  void on_page_upload(PageId page, MessageSource read_body, std::uint64_t reply_id);
  // The worker for document scripts and for the end of a window's life.
  WorkQueue& page_work() { return page_work_; }
  // Main thread: messages handed to the worker and not finished yet.
  std::size_t messages_on_worker() const { return messages_on_worker_; }
  // Main thread: a page started a new document (its listeners are gone), or closed.
  void on_page_document_changed(PageId page);
  void on_page_closed(PageId page);
  // Main thread, called from the pending drain the backend scheduled: delivers one batch;
  // true when more remain (the drain must run again).
  bool drain_outbox();
  // Any thread: how long a drain scheduled now should wait (see DeliveryPace).
  std::chrono::milliseconds drain_wait() const { return pace_.wait_at(DeliveryPace::Clock::now()); }

  virtual Result<int> run_impl() = 0;
  virtual void dispatch_impl(std::function<void()> work) = 0;
  virtual void quit_impl() = 0;
  // Any thread: arrange for drain_outbox() to run on the main thread until it returns false.
  virtual void schedule_drain_impl() = 0;
  // Main thread: evaluate `script` in the page's top document.
  virtual void eval_impl(PageId page, const std::string& script) = 0;
  // Main thread: hand `reply_json` back to the page message `reply_id` came with.
  virtual void reply_impl(std::uint64_t reply_id, const std::string& reply_json) = 0;
  // Main thread: show a save dialog that does not block the loop. A backend without windows
  // answers "cancelled".
  virtual void choose_save_path_impl(const SaveFileRequest& request, SaveChoice done) {
    (void)request;
    done(std::nullopt);
  }

  const std::string& start_error() const { return start_error_; }
  // The bridge's token (the script holds it; tests post messages with it).
  const std::string& bridge_token() const { return token_; }
  const SchemeHandler& scheme_handler() const { return scheme_handler_; }

 private:
  void deliver(std::vector<OutgoingEvent>& events);
  Responder reply_to(std::uint64_t reply_id);
  void route_on_worker(PageId page, MessageSource source, Responder responder);

  ShellConfig config_;
  ShellOptions options_;
  ManagedState managed_state_;
  std::string token_;
  std::optional<MessageRouter> router_;
  std::string start_error_;
  SchemeHandler scheme_handler_;
  Outbox outbox_;
  DeliveryPace pace_;
  std::map<PageId, ListenerRegistry> pages_;  // main thread only
  std::string fixed_boot_json_ = "{}";
  std::size_t messages_on_worker_ = 0;  // main thread only: posted and not yet finished
  // A worker waits here while the main thread runs a shell operation it handed over.
  std::mutex handoff_mutex_;
  std::condition_variable handoff_done_;
  bool workers_stopping_ = false;
  // Last: stopped before anything their jobs use goes away.
  WorkQueue inbound_work_;
  WorkQueue page_work_;
};

// Messages at least this long are parsed off the main thread.
inline constexpr std::size_t kLargeMessageBytes = 64 * 1024;

// The backend for this platform.
std::unique_ptr<Shell> make_shell(ShellConfig config, ShellOptions options);

}  // namespace shell
