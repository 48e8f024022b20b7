// Where the history lives and whether this process may write it: beside the two store files, in
// the data folder's `store/`, under the same lock (a second process only reads it).
#pragma once

#include <filesystem>
#include <memory>

#include "history/history_store.h"
#include "host_stores.h"

namespace velmora {

// `stores` null: the store folder could not be opened at all; the history is then only read.
history::StoreOptions history_options(const std::filesystem::path& data_folder,
                                      const std::shared_ptr<HostStores>& stores);

}  // namespace velmora
