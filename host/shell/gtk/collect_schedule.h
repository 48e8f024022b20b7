// When the window asks the web process to collect the page's script garbage: once things have
// been quiet for a while after the page was busy (events delivered, messages, the user's input),
// or at once when the window is hidden. Never while events keep coming or the user types, and
// never twice without something in between. No GTK: the shell drives it with its clock.
#pragma once

#include <chrono>
#include <optional>

namespace shell::gtk {

class CollectSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CollectSchedule(Clock::duration quiet) : quiet_(quiet) {}

  // Something happened in the page or at the keyboard.
  void note_activity(Clock::time_point now);

  struct Check {
    bool collect_now = false;
    // When to check again; none: nothing to do until the next activity.
    std::optional<Clock::duration> check_again_in;
  };
  // Asked when the wait handed out earlier has passed (and after the first activity).
  Check check(Clock::time_point now);

  // The window was hidden or minimised: true when a collection is owed.
  bool on_hidden();

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> last_activity_;  // set while a collection is owed
};

}  // namespace shell::gtk
