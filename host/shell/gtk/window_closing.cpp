#include "shell/gtk/window_closing.h"

#include <algorithm>

#include "shell/gtk/loop_work.h"

namespace shell::gtk {
namespace {

// How long a closing window waits for its page to hand over its pending writes, and how long
// it waits in all before it closes anyway.
constexpr auto kPageFlushLimit = std::chrono::milliseconds(700);
constexpr auto kCloseLimit = std::chrono::milliseconds(1000);
// The host always gets at least this long to finish writes the page handed over late.
constexpr auto kMinimumFinishTime = std::chrono::milliseconds(100);

}  // namespace

bool WindowClosing::request(PageId page) {
  AppWindow* window = hooks_.window(page);
  if (!hooks_.finish_writes || window == nullptr) return false;
  if (closing_.contains(page)) return true;  // already on its way
  Closing& closing = closing_[page];
  closing.deadline = std::chrono::steady_clock::now() + kCloseLimit;
  closing.close_timer = run_after(kCloseLimit, [this, page] { finish(page); });
  closing.page_timer = run_after(kPageFlushLimit, [this, page] { on_page_flushed(page); });
  window->flush_page([this, page] { on_page_flushed(page); });
  return true;
}

void WindowClosing::stop() {
  work_.stop();
  closing_.clear();
}

void WindowClosing::on_page_flushed(PageId page) {
  const auto found = closing_.find(page);
  if (found == closing_.end() || found->second.page_flushed) return;
  found->second.page_flushed = true;
  const auto left =
      std::max(kMinimumFinishTime, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       found->second.deadline - std::chrono::steady_clock::now()));
  work_.post([this, page, left] {
    hooks_.finish_writes(left);
    hooks_.dispatch([this, page] { finish(page); });
  });
}

void WindowClosing::finish(PageId page) {
  const auto found = closing_.find(page);
  if (found == closing_.end()) return;
  closing_.erase(found);  // its timers with it
  if (AppWindow* window = hooks_.window(page)) window->close_now();
}

}  // namespace shell::gtk
