// Browser mode's way to the stores: the same files, lock and writer thread as the window's.
#pragma once

#include <memory>

#include "host_stores.h"
#include "serve/serve_options.h"

namespace velmora {

class HostBrowserStores final : public serve::BrowserStores {
 public:
  explicit HostBrowserStores(std::shared_ptr<HostStores> stores) : stores_(std::move(stores)) {}

  std::vector<std::pair<std::string, std::optional<std::string>>> snapshot() const override;
  // Waits on the server's worker thread until the text is on disk. A text that is not a store
  // envelope (not JSON, or invalid UTF-8) is refused before it reaches the file.
  std::optional<std::string> write(std::string_view key, std::string text) override;
  std::string read_only_reason() const override { return stores_->read_only_reason(); }

 private:
  std::shared_ptr<HostStores> stores_;
};

}  // namespace velmora
