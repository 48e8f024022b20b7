// `velmora --serve`: the UI and its bridge over HTTP on 127.0.0.1 until SIGINT or SIGTERM.
#pragma once

#include "serve_options.h"

namespace velmora::serve {

// Serves until the process gets SIGINT or SIGTERM, then stops cleanly and returns 0. The first
// line on standard output is the login address, "http://127.0.0.1:<port>/?token=<token>", flushed
// at once. When it
// cannot start it writes the reason to standard error and returns 101.
// Needs a live core::CurlGlobal (made in main before any thread starts).
int run_browser_mode(const ServeOptions& options);

}  // namespace velmora::serve
