// Closing a window with the writes in flight: the page hands over its pending writes, then the
// host's writes reach the disk, then the window closes; after kCloseLimit it closes whatever is
// still running. SIGTERM and SIGINT close windows the same way.
#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "common/glib_handles.h"
#include "shell/gtk/app_window.h"
#include "shell/work_queue.h"

namespace shell::gtk {

class WindowClosing {
 public:
  struct Hooks {
    // Worker thread: waits until the host's writes are on disk, at most `limit`. Empty: windows
    // close at once.
    std::function<void(std::chrono::milliseconds limit)> finish_writes;
    // Any thread: runs the work on the main thread.
    std::function<void(std::function<void()>)> dispatch;
    // Main thread: the page's window, or null once it is gone.
    std::function<AppWindow*(PageId)> window;
  };

  explicit WindowClosing(Hooks hooks) : hooks_(std::move(hooks)) {}
  WindowClosing(const WindowClosing&) = delete;
  WindowClosing& operator=(const WindowClosing&) = delete;

  // Main thread: starts closing the page's window. False: this window closes at once (the host
  // has no writes to wait for, or the page has no window).
  bool request(PageId page);
  // Main thread: whether some window is on its way.
  bool any() const { return !closing_.empty(); }
  // Main thread: the page's window closed; its timers go.
  void forget(PageId page) { closing_.erase(page); }
  // Main thread: lets a running wait finish, then drops every timer. Nothing closes after.
  void stop();

 private:
  struct Closing {
    std::chrono::steady_clock::time_point deadline;
    bool page_flushed = false;
    common::GSourcePtr page_timer;
    common::GSourcePtr close_timer;
  };
  void on_page_flushed(PageId page);
  void finish(PageId page);

  Hooks hooks_;
  std::map<PageId, Closing> closing_;
  WorkQueue work_;  // waits for the host's writes; last, so it stops first
};

}  // namespace shell::gtk
