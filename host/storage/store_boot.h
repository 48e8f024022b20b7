// The stores' part of the boot object the page reads at document start, and the path the page
// fetches a long store text from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "storage/host_stores.h"

namespace storage {

// A store text longer than this is not written into the boot object: the page fetches it from
// kStoreTextPath followed by the store's name. As script source, a long history (tens of
// megabytes) is escaped, copied by the web view and parsed by the page before anything else runs;
// fetched, it is handed over as bytes.
inline constexpr std::size_t kInlineStoreTextLimit = 64 * 1024;
inline constexpr std::string_view kStoreTextPath = "/__store/";

// {"stores":{"velmora-sessions":<text or null>,"velmora-config":<text or null>}} as JSON text
// that is also safe as script source. A text over `inline_limit` bytes is left out of "stores"
// and named in "storesToFetch" instead. Plus "storesReadOnly":<why> when `read_only_reason` is not
// empty (this process may only read the stores), so the page can say so before it writes. Built
// by hand: this runs for every document the page loads.
std::string stores_boot_json(const HostStores::Snapshot& snapshot,
                             std::string_view read_only_reason = {},
                             std::size_t inline_limit = kInlineStoreTextLimit);

// {"storesKeptAside":{"<store name>":"<path of the damaged file kept aside>",…}}, or "{}" when
// start-up moved no file aside: the page tells the user where the file is.
std::string kept_aside_boot_json(const HostStores::KeptAside& kept_aside);

// Whether the settings store holds an API key sealed under some data key.
bool has_sealed_api_keys(const HostStores::Snapshot& snapshot);

// Answers a request for kStoreTextPath + `name`: the store's newest text, or 404 for an unknown
// name or a store without text.
shell::SchemeResponse serve_store_text(const HostStores::Snapshot& snapshot, std::string_view name);

}  // namespace storage
