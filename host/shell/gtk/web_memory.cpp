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
// Measured with the memory soak (60 rounds of four Markdown answers, window, three runs of both
// builds side by side): with the strict share at half the limit (256 MB, more than the soak
// reaches) the web process kept 152-175 MB of anonymous memory at idle with one round drawn (27 MB
// empty), and the tree stood at 1.94-2.16x the empty app; from a tenth (51 MB) it keeps 81-87 MB
// and the tree 1.52-1.55x; after round 60, 2.15-2.30x -> 1.81-2.10x. A full collection alone, an
// allocator that returns free pages at once and a cap on the script heap each left it where it was.
// The cost: 8-21 % more time per unpaced round and 9 % more web-process CPU while eight answers
// stream; while idle 0.019-0.025 -> 0.026-0.027 of a core.
constexpr unsigned kWebProcessMemoryLimitMb = 512;
constexpr double kConservativeThreshold = 0.05;
constexpr double kStrictThreshold = 0.1;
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
