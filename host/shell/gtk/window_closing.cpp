#include "shell/gtk/window_closing.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace shell::gtk {
namespace {

// How long a closing window waits for its page to hand over its pending writes, and how long
// it waits in all before it closes anyway.
constexpr auto kPageFlushLimit = std::chrono::milliseconds(700);
constexpr auto kCloseLimit = std::chrono::milliseconds(1000);
// The host always gets at least this long to finish writes the page handed over late.
constexpr auto kMinimumFinishTime = std::chrono::milliseconds(100);

// Runs `work` once on the main loop after `delay`; destroying the result cancels it.
common::GSourcePtr run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "velmora: dispatched work failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "velmora: dispatched work failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
  g_source_attach(source, nullptr);
  return common::GSourcePtr(source);
}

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
