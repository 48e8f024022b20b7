/*
 * Appends colour runs and sums their lengths; appending leaves out runs whose count is zero or
 * negative.
 */
#include "dot_runs.h"

namespace history {

void append_dots(DotRuns& runs, const DotRuns& more) {
  for (const DotRun& run : more) {
    if (run.count <= 0) continue;
    // Appending red 3 to red 2 gives red 5.
    if (!runs.empty() && runs.back().color == run.color) {
      runs.back().count += run.count;
    } else {
      runs.push_back(run);
    }
  }
}

std::int64_t dot_count(const DotRuns& runs) {
  std::int64_t total = 0;
  for (const DotRun& run : runs) total += run.count;
  return total;
}

}  // namespace history
