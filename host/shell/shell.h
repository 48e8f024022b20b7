// The desktop shell as the host sees it: one application window whose web view shows the
// embedded UI, the bridge between that page and the host's commands, and the event channel into
// the page. No toolkit type and none of the shell's own machinery appear here; make_shell() gives
// this platform's backend.
//
// Threads: run() happens on the main thread, which then runs only the toolkit's loop.
// dispatch(), quit() and the emitter may be used from any thread; the work they hand over runs on
// the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/managed_state.h"
#include "shell/save_choice.h"
#include "shell/shell_config.h"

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
  virtual ManagedState& managed_state() = 0;
  // The host's dispatcher; set before run().
  virtual void set_command_hook(CommandHook hook) = 0;
  // Serves the app's origin; set before run().
  virtual void set_scheme_handler(SchemeHandler handler) = 0;

  // Sends an event to every listener of every page, in order. Any thread; never blocks.
  virtual Emitter emitter() = 0;
  // Runs `work` on the main thread. Any thread.
  virtual void dispatch(std::function<void()> work) = 0;
  // Ends the loop; run() then returns. Any thread.
  virtual void quit() = 0;
  // Stops the worker threads, letting a running job finish; no page message is routed after.
  // The host calls it once run() returned, before anything a command reaches (the stream pool)
  // goes away. Main thread; safe to repeat.
  virtual void stop_workers() = 0;

  // Main thread: builds the application and its window, then runs the loop until the window
  // is closed. The value is the exit status; a failed start is the error text.
  virtual Result<int> run() = 0;

  // Main thread: asks the user, in a dialog of the main window, where to save a file. Returns at
  // once; `done` runs later on the main thread, exactly once.
  virtual void choose_save_path(const SaveFileRequest& request, SaveChoice done) = 0;

 protected:
  Shell() = default;
};

// The backend for this platform.
std::unique_ptr<Shell> make_shell(ShellConfig config, ShellOptions options);

}  // namespace shell
