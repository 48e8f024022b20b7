// Plays a script into an httplib body: one timed write per provider call.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <httplib.h>

#include "script.h"
#include "stop_signal.h"

namespace sim {

class ScriptPlayer {
 public:
  // Told once how the body ended: "complete", "cut" (a fault ended it), "server-stopped", or
  // "client-closed" (a write failed, or the body was dropped unfinished).
  using EndReport = std::function<void(std::string_view)>;

  ScriptPlayer(Script script, StopSignal& stop, StopSignal::Clock::time_point start,
               EndReport report = {})
      : script_(std::move(script)), stop_(stop), start_(start), report_(std::move(report)) {}
  ~ScriptPlayer();
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;

  // Waits for the next write's time and sends it. At the end it finishes the body, or ends the
  // connection the way the script says. False aborts the response (httplib then closes).
  bool play_next(httplib::DataSink& sink) noexcept;

 private:
  Script script_;
  StopSignal& stop_;
  StopSignal::Clock::time_point start_;
  std::size_t next_ = 0;
  EndReport report_;
  bool reported_ = false;

  void report(std::string_view outcome) noexcept;
};

}  // namespace sim
