// Plays a script into an httplib body: one timed write per provider call.
#pragma once

#include <cstddef>

#include <httplib.h>

#include "script.h"
#include "stop_signal.h"

namespace sim {

class ScriptPlayer {
 public:
  ScriptPlayer(Script script, StopSignal& stop, StopSignal::Clock::time_point start)
      : script_(std::move(script)), stop_(stop), start_(start) {}

  // Waits for the next write's time and sends it. At the end it finishes the body, or ends the
  // connection the way the script says. False aborts the response (httplib then closes).
  bool play_next(httplib::DataSink& sink) noexcept;

 private:
  Script script_;
  StopSignal& stop_;
  StopSignal::Clock::time_point start_;
  std::size_t next_ = 0;
};

}  // namespace sim
