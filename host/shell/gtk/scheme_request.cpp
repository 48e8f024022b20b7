/*
 * Answers requests for the app's own scheme: a malformed address or another host is refused at
 * once, and any other path goes to the handler on a worker thread. One PendingRequest, owned by
 * the GTask, carries the request, the path and the response between the threads. The worker fills
 * in the response before it completes the task and the callback reads it only afterwards, so no
 * lock is needed.
 */
#include "scheme_request.h"

#include <exception>
#include <memory>
#include <string>

#include "common/glib_handles.h"
#include "shell/bridge_script.h"

namespace shell::gtk {
namespace {

struct PendingRequest {
  common::GObjectPtr<WebKitURISchemeRequest> request;
  const SchemeHandler* handler;
  // A copy, since the parsed address it comes from is freed when serve_scheme_request() returns.
  std::string path;
  SchemeResponse response;
};

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  common::GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message)};
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish(PendingRequest& pending) {
  SchemeResponse& response = pending.response;
  common::GBytesPtr bytes{g_bytes_new(response.bytes.data(), response.bytes.size())};
  auto stream =
      common::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = common::GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.bytes.size())));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(pending.request.get(), answer.get());
  // Released here, on the main thread, not wherever the task happens to end.
  pending.request.reset();
}

}  // namespace

void serve_scheme_request(WebKitURISchemeRequest* request, const SchemeHandler* handler,
                          std::string_view app_host) {
  // The path stays percent-encoded: the handler decodes it once.
  const common::GUriPtr uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return finish_error(request, "malformed address");
  const char* host = g_uri_get_host(uri.get());
  // The null check comes first because a string_view cannot be compared with a null pointer. The
  // match is exact, including case.
  if (host == nullptr || app_host != host) return finish_error(request, "unknown host");

  auto pending = std::make_unique<PendingRequest>();
  // The reference keeps the request alive after this function returns, until finish() has answered
  // it.
  pending->request = common::GObjectPtr<WebKitURISchemeRequest>::retain(request);
  pending->handler = handler;
  pending->path = g_uri_get_path(uri.get());

  // GTask runs this callback in the main context that is the thread's default where the task is
  // created, so this function has to be called on the main thread for finish() to run there.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* data = static_cast<PendingRequest*>(g_task_get_task_data(G_TASK(result)));
        finish(*data);
      },
      nullptr);
  // Frees the data with the task, on whichever thread that happens; after a normal run finish()
  // has already let go of the request.
  g_task_set_task_data(task, pending.release(), [](gpointer data) {
    std::unique_ptr<PendingRequest> owned(static_cast<PendingRequest*>(data));
  });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<PendingRequest*>(data);
    // An exception must not escape into GLib's C code. Turned into a 500 response, it still gives
    // the page an answer.
    try {
      work->response = (*work->handler)(work->path);
    } catch (const std::exception& error) {
      work->response = {500, "text/plain", std::string("internal error: ") + error.what()};
    } catch (...) {
      work->response = {500, "text/plain", "internal error"};
    }
    // Queues the callback above. The TRUE is not read by it; the result travels in the task data.
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);  // the running task holds its own reference until the callback ran
}

void register_app_scheme(WebKitWebContext* context, const std::string& scheme,
                         WebKitURISchemeRequestCallback on_request, gpointer data) {
  // A secure context (crypto.subtle, randomUUID) whose module scripts load with CORS; never
  // "local", under which module scripts fail.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // No destroy notifier is passed, so `data` stays the caller's to free.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, data, nullptr);
}

bool is_message_upload(WebKitURISchemeRequest* request, std::string_view app_origin) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (method == nullptr || uri == nullptr || std::string_view(method) != "PUT") return false;
  const std::string_view address(uri);
  // With the length equal to the sum, prefix and suffix meet exactly and no joined string has to
  // be built. For an origin of 10 characters and a path of 7 the address must have 17, so one with
  // "?x" added has 19 and is not an upload.
  return address.size() == app_origin.size() + kUploadPath.size() &&
         address.starts_with(app_origin) && address.ends_with(kUploadPath);
}

}  // namespace shell::gtk
