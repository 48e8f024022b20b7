/*
 * Points the history store at the data folder's `store` and gives it a read-only reason unless the
 * host's stores are writable.
 */
#include "history_host.h"

namespace velmora {

history::StoreOptions history_options(const std::filesystem::path& data_folder,
                                      const std::shared_ptr<HostStores>& stores) {
  history::StoreOptions options;
  options.folder = data_folder / "store";
  if (!stores) {
    options.read_only_reason = std::string(kNoStoresText);
  } else if (!stores->writable()) {
    // An empty reason gets a fixed text, so the refusal still carries an explanation.
    options.read_only_reason = stores->read_only_reason().empty() ? std::string(kStoresClosedText)
                                                                  : stores->read_only_reason();
  }
  return options;
}

}  // namespace velmora
