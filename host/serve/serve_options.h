// What browser mode is started with.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::serve {

// The host's durable copy of the UI's two stores ("velmora-sessions", "velmora-config"), as
// browser mode reaches it. Implemented by the durable storage side; browser mode only routes to
// it. Calls come from the server's worker threads.
class BrowserStores {
 public:
  virtual ~BrowserStores() = default;
  // The current text of each store, in the order given to the page; nullopt: no file yet.
  virtual std::vector<std::pair<std::string, std::optional<std::string>>> snapshot() const = 0;
  // Writes one store's envelope text and waits until it is on disk (or failed). Returns the
  // error text for the page, or nullopt on success. Unknown keys are refused with a text too.
  virtual std::optional<std::string> write(std::string_view key, std::string text) = 0;
  // Why this process may only read the stores (another one owns them); empty when it may write.
  virtual std::string read_only_reason() const { return {}; }
};

struct ServeOptions {
  // 0 picks a free port.
  int port = 0;
  // Standard base64 of the 32-byte per-user data key; handed to the server's own page only.
  std::string data_key_base64;
  // Null while the host keeps no durable stores: the boot data then has no "stores" and
  // PUT /api/store/<key> answers 404, so the page falls back to its local storage.
  std::shared_ptr<BrowserStores> stores;
};

// Largest request body /api/proxy forwards.
inline constexpr std::size_t kMaxProxyBodyBytes = std::size_t{8} << 20;
// Largest store text PUT /api/store/<key> accepts (a long history is far above 8 MiB).
inline constexpr std::size_t kMaxStoreBodyBytes = std::size_t{256} << 20;

}  // namespace velmora::serve
