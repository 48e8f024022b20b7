// Loaded by WebKit into the web process. On the window's "velmora-collect" message it runs a
// garbage collection in every page's script context and, once it ran, hands freed heap pages back
// to the system, then answers "velmora-collected" with the process's anonymous memory (KiB)
// before, after the collection and after the hand-back, which the window logs. Left alone, the
// engine collects only when the page allocates, so an idle page kept 40-110 MB of script garbage
// for as long as it stayed idle.
#include <JavaScriptCore/JSBase.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr const char* kCollectMessage = "velmora-collect";
constexpr const char* kCollectedMessage = "velmora-collected";

// Pages of this process, by id: a page may be gone by the time a message comes.
std::set<guint64>& page_ids() {
  static std::set<guint64> ids;
  return ids;
}

// RssAnon of this process in KiB (0 when it cannot be read).
gint64 anonymous_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "RssAnon: %lld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

void collect_in(WebKitWebPage* page) {
  // JSCContext has no collect call, and JSGarbageCollect takes a JSContextRef, which only the
  // frame's older getters give: deprecated in favour of JSCContext, still part of the 4.1 API.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context =
      frame != nullptr ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context != nullptr) JSGarbageCollect(context);
}

// The engine runs the collection it was asked for on its own timer, within about a second;
// freed pages are handed back, and the answer sent, once it has.
constexpr guint kAfterCollectionMs = 1500;

// One answer waits at a time; a message meanwhile is answered by it.
struct PendingAnswer {
  WebKitWebExtension* extension = nullptr;
  gint64 before_kib = 0;
  bool waiting = false;
};

PendingAnswer& pending_answer() {
  static PendingAnswer pending;
  return pending;
}

gboolean answer(gpointer) {
  PendingAnswer& pending = pending_answer();
  pending.waiting = false;
  const gint64 collected = anonymous_kib();
  malloc_trim(0);
  const gint64 trimmed = anonymous_kib();
  webkit_web_extension_send_message_to_context(
      pending.extension,
      webkit_user_message_new(kCollectedMessage,
                              g_variant_new("(xxx)", pending.before_kib, collected, trimmed)),
      nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean on_user_message(WebKitWebExtension* extension, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kCollectMessage) != 0) return FALSE;
  const gint64 before = anonymous_kib();
  for (auto id = page_ids().begin(); id != page_ids().end();) {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, *id);
    if (page == nullptr) {
      id = page_ids().erase(id);
      continue;
    }
    collect_in(page);
    ++id;
  }
  PendingAnswer& pending = pending_answer();
  if (!pending.waiting) {
    pending = {.extension = extension, .before_kib = before, .waiting = true};
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kAfterCollectionMs, answer, nullptr, nullptr);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  page_ids().insert(webkit_web_page_get_id(page));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}
