// The window's side of the bridge's replies: each page message waits, under an id the shell
// routes with, for its reply. A posted message is answered through WebKit's script reply, a
// message sent as a request body (PUT kUploadPath) as that request's response.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/glib_handles.h"
#include "shell/gtk/app_window.h"
#include "shell/gtk/webkit_handles.h"

namespace shell::gtk {

class PageChannel {
 public:
  // Main thread: the id the reply to a posted message comes back under.
  std::uint64_t expect_reply(PageId page, ScriptReplyPtr reply, JSCContext* context);
  // Main thread: the id the reply to an uploaded message comes back under.
  std::uint64_t expect_upload(PageId page, WebKitURISchemeRequest* request);
  // Main thread: hands `reply_json` to the message `reply_id` came with (nothing if its page
  // is gone).
  void answer(std::uint64_t reply_id, const std::string& reply_json);
  // Main thread: the page closed; its replies are dropped (WebKit settles their promises).
  void forget(PageId page);
  void clear();

  // Answers a message from a document not of the app's origin with the bridge's refusal.
  static void refuse(ScriptReplyPtr reply, JSCContext* context);
  // The whole of a request body, read on a worker thread; nullopt when there is none or it fails.
  static std::optional<std::string> read_body(GInputStream* stream);

 private:
  struct PendingReply {
    PageId page;
    ScriptReplyPtr reply;
    common::GObjectPtr<JSCContext> context;
  };
  struct PendingUpload {
    PageId page;
    common::GObjectPtr<WebKitURISchemeRequest> request;
  };
  std::map<std::uint64_t, PendingReply> replies_;
  std::map<std::uint64_t, PendingUpload> uploads_;
  std::uint64_t next_reply_ = 1;
};

}  // namespace shell::gtk
