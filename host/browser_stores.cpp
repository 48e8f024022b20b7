/*
 * Gives browser mode a blocking view of the shared stores: reads copy the current snapshot, and a
 * write is checked first, then queued with a callback whose result the calling thread waits for.
 */
#include "browser_stores.h"

#include <future>

#include "storage/store_key.h"
#include "storage/store_text_check.h"

namespace velmora {

std::vector<std::pair<std::string, std::optional<std::string>>> HostBrowserStores::snapshot()
    const {
  const HostStores::Snapshot current = stores_->snapshot();
  std::vector<std::pair<std::string, std::optional<std::string>>> texts;
  // A store without text still gets an entry, with nullopt as its value.
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    const auto& text = current.at(key);
    texts.emplace_back(std::string(storage::key_name(key)),
                       text ? std::optional<std::string>(*text) : std::nullopt);
  }
  return texts;
}

std::optional<std::string> HostBrowserStores::write(std::string_view key, std::string text) {
  if (!storage::parse_store_key(key)) return storage::unknown_key_text(key);
  if (storage::check_store_text(text) != storage::StoreTextVerdict::Usable) {
    return "保存失败：数据格式无效 (the body is not a store envelope)";
  }
  // Shared ownership keeps the callback copyable, since a promise can only be moved.
  auto written = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> outcome = written->get_future();
  stores_->write(key, std::move(text), [written](std::optional<std::string> error_text) {
    written->set_value(std::move(error_text));
  });
  // This returns only once the callback has run, so the callback must not depend on this thread.
  return outcome.get();
}

}  // namespace velmora
