// How the web view keeps its memory down through a long conversation: scrollable boxes painted
// with the page, and WebKit's own release of memory as the page grows.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Scrollable boxes (an answer's area, a wide code block, formula or table) are painted into the
// page's layer instead of each getting a compositing layer with a backing store of its own
// (measured: 684 -> 500 MB for the whole tree after 60 rounds of four Markdown answers). They
// then scroll on the page's thread, which boxes of this size do smoothly.
void paint_scroll_boxes_with_page(WebKitSettings* settings);

// A new web context (owned by the caller) on `data_manager` whose web processes release caches
// and collect garbage once their footprint grows, instead of only under system-wide pressure.
WebKitWebContext* new_web_context_with_memory_release(WebKitWebsiteDataManager* data_manager);

}  // namespace shell::gtk
