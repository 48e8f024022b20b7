// The half of every backend that no toolkit decides: the bridge's messages routed to the host's
// dispatcher (large ones on a worker), the events delivered into pages in paced batches, and the
// script each document of the app's origin starts with. A backend per platform
// (host/shell/gtk/ now) derives from ShellCore and implements its protected *_impl hooks.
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
#include "shell/shell.h"
#include "shell/shell_config.h"
#include "shell/work_queue.h"

namespace shell {

class ShellCore : public Shell {
 public:
  ~ShellCore() override = default;

  ManagedState& managed_state() override { return managed_state_; }
  void set_command_hook(CommandHook hook) override;
  void set_scheme_handler(SchemeHandler handler) override;
  Emitter emitter() override;
  void dispatch(std::function<void()> work) override;
  void quit() override;
  // Backends call it first in their destructor.
  void stop_workers() override;
  Result<int> run() override;
  void choose_save_path(const SaveFileRequest& request, SaveChoice done) override {
    choose_save_path_impl(request, std::move(done));
  }

  const ShellConfig& config() const { return config_; }
  const ShellOptions& options() const { return options_; }

 protected:
  // Pages are the backend's web views, named by ids it chooses.
  using PageId = std::uint64_t;

  // Fails (the error text is in `start_error()`) when the configuration's grants are invalid.
  ShellCore(ShellConfig config, ShellOptions options);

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

}  // namespace shell
