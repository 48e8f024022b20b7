// A response body as timed network writes: the pacing, the splitting and the early endings that
// the controls ask for. Each write goes out as its own network write.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "body_event.h"
#include "controls.h"

namespace sim {

struct TimedWrite {
  std::chrono::microseconds at;  // from the moment the request was handled
  std::string bytes;
};

enum class BodyEnd {
  Complete,  // the body ends normally
  Reset,     // the connection is reset (RST) after the last write
  Close,     // the connection is closed (FIN) after the last write, the body unfinished
};

struct Script {
  std::vector<TimedWrite> writes;
  BodyEnd end = BodyEnd::Complete;

  std::size_t total_bytes() const;
};

// A streamed body: framing events go out right after the text before them, the first text piece
// after the time to first token, each further piece after its own tokens at the controls' speed.
Script stream_script(const std::vector<BodyEvent>& events, const Controls& controls);

// A body sent in one piece once the whole answer would have been generated.
Script whole_body_script(std::string body, double answer_tokens, const Controls& controls);

}  // namespace sim
