// Asks the web process's module (host/web_extension) to collect the page's script garbage and
// hand freed memory back, when CollectSchedule says so: a few seconds after the page went quiet
// (the last stream ended, a session was opened, the user stopped typing), and when the window
// is hidden. Its answer, the web process's anonymous memory before and after, is logged at debug
// level (G_MESSAGES_DEBUG=velmora). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>

#include "common/glib_handles.h"
#include "shell/gtk/collect_schedule.h"

namespace shell::gtk {

class WebCollector {
 public:
  WebCollector();
  ~WebCollector();
  WebCollector(const WebCollector&) = delete;
  WebCollector& operator=(const WebCollector&) = delete;

  // Before the context starts its first web process: points it at the app's module folder.
  void attach(WebKitWebContext* context);
  // The page was busy: events delivered, a message, the user's input.
  void activity();
  // The window was minimised or withdrawn.
  void hidden();

 private:
  void arm(CollectSchedule::Clock::duration wait);
  void on_timer();
  void send();
  static gboolean on_user_message(WebKitWebContext*, WebKitUserMessage* message, gpointer self);

  WebKitWebContext* context_ = nullptr;
  CollectSchedule schedule_;
  common::GSourcePtr timer_;
  std::uint64_t sent_ = 0;
};

}  // namespace shell::gtk
