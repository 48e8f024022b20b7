// Owning wrappers for WebKit's boxed (reference-counted, non-GObject) types.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace shell::gtk {

struct UserScriptDeleter {
  void operator()(WebKitUserScript* script) const noexcept { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

struct ScriptReplyDeleter {
  void operator()(WebKitScriptMessageReply* reply) const noexcept {
    webkit_script_message_reply_unref(reply);
  }
};
// A page's pending call; WebKit settles the page's promise itself if it is released unanswered.
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyDeleter>;

struct ApplicationInfoDeleter {
  void operator()(WebKitApplicationInfo* info) const noexcept {
    webkit_application_info_unref(info);
  }
};
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, ApplicationInfoDeleter>;

}  // namespace shell::gtk
