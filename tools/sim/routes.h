// Every route of the simulator, registered in one place.
#pragma once

#include <httplib.h>

#include "request_log.h"
#include "stop_signal.h"

namespace sim {

struct RouteContext {
  RequestLog& log;
  StopSignal& stop;
  bool verbose = false;
};

// POST/GET <any prefix>/chat/completions   OpenAI-compatible chat completions
// POST/GET <any prefix>/v1/messages        Anthropic messages
// GET /__requests, DELETE /__requests      the recorded requests
// GET /__health                            {"status":"ok"}
// OPTIONS *                                CORS preflight
void register_routes(httplib::Server& server, RouteContext& context);

}  // namespace sim
