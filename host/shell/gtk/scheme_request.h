// The app's custom scheme in the web view: registered as a secure, CORS-enabled scheme, and its
// requests answered. The handler (decompression of an embedded file) runs on a worker thread;
// the answer is given on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell::gtk {

// Registers `scheme` on `context`; every request of it goes to `on_request(request, data)` on the
// main thread. `data` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         WebKitURISchemeRequestCallback on_request, gpointer data);

// Whether `request` carries a page message as its body (PUT origin + kUploadPath) rather than
// asking for a file.
bool is_message_upload(WebKitURISchemeRequest* request, std::string_view app_origin);

// `handler` must outlive the request (it belongs to the shell).
void serve_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler* handler,
                          std::string_view app_host);

}  // namespace shell::gtk
