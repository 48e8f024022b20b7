// Answers the web view's requests for the app's custom scheme. The handler (decompression of
// an embedded file) runs on a worker thread; the answer is given on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/shell.h"

namespace shell::gtk {

// `handler` must outlive the request (it belongs to the shell).
void serve_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler* handler,
                          std::string_view app_host);

}  // namespace shell::gtk
