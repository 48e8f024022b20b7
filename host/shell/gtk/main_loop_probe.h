// A diagnostic for benchmarks: with VELMORA_MAIN_LOOP_PROBE_MS=N in the environment, the main
// loop reports on standard error every stretch of N ms or more in which it could not run a
// high-priority 1 ms timer, i.e. in which something held the main thread:
//   velmora: main loop stall <ms> ms ending at <CLOCK_MONOTONIC ms>, working <ms> ms
// (the main thread's own CPU time in that stretch; the rest it waited for a processor).
// Without the variable nothing is added to the loop.
#pragma once

#include "common/glib_handles.h"

namespace shell::gtk {

// Starts the probe when the environment asks for it; destroying the result stops it.
common::GSourcePtr start_main_loop_probe();

}  // namespace shell::gtk
