// The stores' part of the boot object the page reads at document start.
#pragma once

#include <string>
#include <string_view>

#include "host_stores.h"

namespace velmora {

// {"stores":{"velmora-sessions":<text or null>,"velmora-config":<text or null>}} as JSON text
// that is also safe as script source, plus "storesReadOnly":<why> when `read_only_reason` is not
// empty (this process may only read the stores), so the page can say so before it writes. Built
// by hand: a long history is tens of megabytes, and this runs for every document the page loads.
std::string stores_boot_json(const HostStores::Snapshot& snapshot,
                             std::string_view read_only_reason = {});

}  // namespace velmora
