/*
 * Parks each page message under a number until its reply text is ready, then hands the text back
 * by the route the message came in on. Both kinds of message draw from one counter, so a number
 * sits in at most one of the two maps and answer() can look in the uploads first. An entry leaves
 * its map before it is answered, so a second answer under the same number finds nothing. The maps
 * have no lock, which is why the calls that touch them stay on one thread; read_body() and
 * refuse() use neither map.
 */
#include "shell/gtk/page_channel.h"

#include <utility>

#include "shell/message_router.h"

namespace shell::gtk {
namespace {

// Answers an uploaded message with its reply text.
void finish_upload(WebKitURISchemeRequest* request, const std::string& reply_json) {
  // g_bytes_new copies the text, so the response can still be read after the caller's string is
  // gone.
  common::GBytesPtr bytes{g_bytes_new(reply_json.data(), reply_json.size())};
  auto stream =
      common::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = common::GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply_json.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::uint64_t PageChannel::expect_reply(PageId page, ScriptReplyPtr reply, JSCContext* context) {
  const std::uint64_t reply_id = next_reply_++;
  // The context is kept beside the reply because answer() needs one to build the JavaScript
  // string.
  replies_.emplace(reply_id, PendingReply{page, std::move(reply),
                                          common::GObjectPtr<JSCContext>::retain(context)});
  return reply_id;
}

std::uint64_t PageChannel::expect_upload(PageId page, WebKitURISchemeRequest* request) {
  const std::uint64_t reply_id = next_reply_++;
  uploads_.emplace(
      reply_id, PendingUpload{page, common::GObjectPtr<WebKitURISchemeRequest>::retain(request)});
  return reply_id;
}

void PageChannel::answer(std::uint64_t reply_id, const std::string& reply_json) {
  if (const auto upload = uploads_.find(reply_id); upload != uploads_.end()) {
    // Moved out first: erasing the entry destroys it, and the request must live until it is
    // finished.
    const common::GObjectPtr<WebKitURISchemeRequest> request = std::move(upload->second.request);
    uploads_.erase(upload);
    finish_upload(request.get(), reply_json);
    return;
  }
  const auto found = replies_.find(reply_id);
  if (found == replies_.end()) return;  // the page is gone
  PendingReply pending = std::move(found->second);
  replies_.erase(found);
  auto value = common::GObjectPtr<JSCValue>::adopt(
      jsc_value_new_string(pending.context.get(), reply_json.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

void PageChannel::forget(PageId page) {
  std::erase_if(uploads_, [page](const auto& entry) { return entry.second.page == page; });
  std::erase_if(replies_, [page](const auto& entry) { return entry.second.page == page; });
}

void PageChannel::clear() {
  uploads_.clear();
  replies_.clear();
}

void PageChannel::refuse(ScriptReplyPtr reply, JSCContext* context) {
  const std::string refusal = reply_json(false, std::string(kForeignMessageText));
  auto value = common::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, refusal.c_str()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
}

std::optional<std::string> PageChannel::read_body(GInputStream* stream) {
  if (stream == nullptr) return std::nullopt;
  std::string text;
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream))) {
    GSeekable* seekable = G_SEEKABLE(stream);
    const goffset start = g_seekable_tell(seekable);
    if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
      // Only a size hint: from position 10 with the end at 110, room for 100 bytes is reserved. A
      // stream that cannot seek is read the same way, with the string growing as needed.
      text.reserve(static_cast<std::size_t>(g_seekable_tell(seekable) - start));
      g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
    }
  }
  char buffer[1 << 16];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // A failed read drops what was gathered, so a cut-off body is not passed on as a whole one. An
    // empty body gives an empty string, not nullopt.
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace shell::gtk
