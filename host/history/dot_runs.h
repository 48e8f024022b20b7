// A response's speed dots in compact form: runs of one colour, in order. Thousands of dots of a
// long answer come in a handful of colours, so a few runs hold them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace history {

struct DotRun {
  std::string color;
  std::int64_t count = 0;
  bool operator==(const DotRun&) const = default;
};
using DotRuns = std::vector<DotRun>;

// Appends `more` after `runs`, joining the run at the seam when it has the same colour.
void append_dots(DotRuns& runs, const DotRuns& more);
std::int64_t dot_count(const DotRuns& runs);

}  // namespace history
