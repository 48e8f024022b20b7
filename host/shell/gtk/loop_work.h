// Work handed to the GTK main loop as a std::function: run now from an idle or timer source, a
// failure reported on standard error instead of ending the process.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "common/glib_handles.h"

namespace shell::gtk {

// Runs `work` once on the main loop, as soon as it is idle at default priority. Any thread.
void run_soon(std::function<void()> work);

// Runs `work` once on the main loop after `delay`; destroying the result cancels it.
common::GSourcePtr run_after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace shell::gtk
