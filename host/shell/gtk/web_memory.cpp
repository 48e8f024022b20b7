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

// WebKit checks the web process's footprint every poll interval. Past the conservative share of
// the limit it drops its caches; past the strict share it also collects the page's garbage, throws
// away compiled script and hands its allocator's free pages back, at every check while the
// footprint stays there. No kill threshold: the page is never ended for its size.
//
// The strict share stays at half the limit, above what a long conversation reaches. From a tenth
// (51 MB) the web process kept 81-87 MB of anonymous memory at idle after 60 rounds instead of
// 152-175 (the tree 1.94-2.16x -> 1.52-1.55x the empty app), but the release then runs every poll
// while answers stream: eight answers into a 200-round session had a 283 ms longest task against
// 63 ms, and 8 % more web-process CPU (bench/desktop, same run, load 8-11). WebKit offers no
// release on demand, which would let it run only when the window is quiet.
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
