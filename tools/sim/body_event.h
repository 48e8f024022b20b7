// One piece of a response body as a wire format writes it.
#pragma once

#include <string>

namespace sim {

struct BodyEvent {
  std::string bytes;
  double text_tokens = 0;  // estimated tokens of answer text it carries; 0 for framing events
};

}  // namespace sim
