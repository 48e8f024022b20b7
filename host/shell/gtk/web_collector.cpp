/*
 * Broadcasts a collection request to the web processes when the page has been quiet or the window
 * is hidden, and logs the memory figures that come back. activity() notes the time and starts a
 * timer only if none is pending; on_timer() then asks the schedule whether to collect, look again
 * later, or stop. A busy stretch therefore shares one timer instead of restarting it at each
 * event.
 */
#include "web_collector.h"

#include <cstring>
#include <optional>

#include "shell/gtk/web_extension_folder.h"

namespace shell::gtk {
namespace {

constexpr const char* kLogDomain = "velmora";
constexpr const char* kCollectMessage = "velmora-collect";
constexpr const char* kCollectedMessage = "velmora-collected";

// Quiet this long before a collection: more than the gaps between a round's answers and between
// keystrokes, so it lands after the round, not inside it.
constexpr std::chrono::milliseconds kQuietBeforeCollect{2500};

}  // namespace

WebCollector::WebCollector() : schedule_(kQuietBeforeCollect) {}

WebCollector::~WebCollector() {
  // The timer's callback and the signal handler both hold a raw `this`, so they are let go first.
  // The context is borrowed and must still be alive here.
  timer_.reset();
  if (context_ != nullptr) g_signal_handlers_disconnect_by_data(context_, this);
}

void WebCollector::attach(WebKitWebContext* context) {
  context_ = context;
  const std::optional<std::filesystem::path> folder = web_extension_folder();
  // Without a folder no answer handler is connected, but context_ stays set, so send() still
  // broadcasts.
  if (!folder) return;
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  g_signal_connect(context, "user-message-received", G_CALLBACK(on_user_message), this);
}

void WebCollector::activity() {
  schedule_.note_activity(CollectSchedule::Clock::now());
  // A pending timer is left alone. With activity at 0 and 1000 ms the first check still comes at
  // 2500 ms, only 1500 ms after the latest, and the schedule can then name a further wait.
  if (!timer_) arm(kQuietBeforeCollect);
}

void WebCollector::hidden() {
  if (schedule_.on_hidden()) send();
}

void WebCollector::arm(CollectSchedule::Clock::duration wait) {
  // Rounded up so the timer does not fire before the wait is over: 1.2 ms becomes 2 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        static_cast<WebCollector*>(data)->on_timer();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Below input and redraws, like the event drain.
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  // The main context takes its own reference; the one from creation goes to timer_.
  g_source_attach(source, nullptr);
  timer_.reset(source);
}

void WebCollector::on_timer() {
  // The source is done once this returns; keep no handle to it past that.
  GSource* finished = timer_.release();
  const CollectSchedule::Check check = schedule_.check(CollectSchedule::Clock::now());
  // arm() stores the new source in timer_, which was emptied above, so the source now running is
  // not dropped inside its own callback.
  if (check.check_again_in) arm(*check.check_again_in);
  if (check.collect_now) send();
  g_source_unref(finished);
}

void WebCollector::send() {
  // hidden() can lead here before attach() has set a context.
  if (context_ == nullptr) return;
  ++sent_;
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "web memory: collection %llu asked",
        static_cast<unsigned long long>(sent_));
  webkit_web_context_send_message_to_all_extensions(
      context_, webkit_user_message_new(kCollectMessage, nullptr));
}

gboolean WebCollector::on_user_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kCollectedMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // g_variant_get needs a value that fits its format, so the type, three signed 64-bit integers,
  // is checked first. An answer of another shape still counts as handled but is not logged.
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(xxx)"))) {
    return TRUE;
  }
  gint64 before = 0;
  gint64 collected = 0;
  gint64 trimmed = 0;
  g_variant_get(parameters, "(xxx)", &before, &collected, &trimmed);
  g_log(kLogDomain, G_LOG_LEVEL_DEBUG,
        "web memory: collected, anonymous KiB %lld before, %lld after the collection, %lld "
        "after trimming",
        static_cast<long long>(before), static_cast<long long>(collected),
        static_cast<long long>(trimmed));
  return TRUE;
}

}  // namespace shell::gtk
