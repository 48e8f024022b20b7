#include "web_memory.h"

#include <memory>
#include <string_view>

namespace shell::gtk {
namespace {

struct MemoryPressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const noexcept {
    webkit_memory_pressure_settings_free(settings);
  }
};
using MemoryPressureSettingsPtr =
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree>;

// Measured with the memory soak (60 rounds of four Markdown answers): without these the web
// process kept the memory of rounds long since let go (+24 % after scrolling back, +16 % after
// switching sessions) and stood at 1.8x the empty app; with them it released it, and the tree
// stood at 1.3-1.4x. Past a third of the limit WebKit drops its caches, past half it also
// collects garbage and hands freed memory back; it checks every few seconds. No kill threshold:
// the page is never ended for its size.
constexpr unsigned kWebProcessMemoryLimitMb = 512;
constexpr double kConservativeThreshold = 0.33;
constexpr double kStrictThreshold = 0.5;
constexpr double kPollIntervalSeconds = 5;

}  // namespace

void paint_scroll_boxes_with_page(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

WebKitWebContext* new_web_context_with_memory_release(WebKitWebsiteDataManager* data_manager) {
  MemoryPressureSettingsPtr pressure{webkit_memory_pressure_settings_new()};
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(),
                                                             kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), kStrictThreshold);
  webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kPollIntervalSeconds);
  return WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                         data_manager, "memory-pressure-settings", pressure.get(),
                                         nullptr));
}

}  // namespace shell::gtk
