#include "store_boot.h"

#include "core/chunk_event.h"
#include "storage/store_key.h"

namespace velmora {

std::string stores_boot_json(const HostStores::Snapshot& snapshot,
                             std::string_view read_only_reason) {
  std::size_t size = 64 + read_only_reason.size() * 2;
  for (const auto& text : snapshot.texts) size += text ? text->size() + text->size() / 8 : 0;
  std::string out;
  out.reserve(size);
  out.append(R"({"stores":{)");
  bool first = true;
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    if (!first) out.push_back(',');
    first = false;
    core::append_json_string(storage::key_name(key), out);
    out.push_back(':');
    // Every stored text is valid UTF-8: files are checked as JSON when read, and the page's
    // texts arrive as JSON strings.
    if (const auto& text = snapshot.at(key)) {
      core::append_json_string(*text, out);
    } else {
      out.append("null");
    }
  }
  out.push_back('}');
  if (!read_only_reason.empty()) {
    out.append(R"(,"storesReadOnly":)");
    core::append_json_string(read_only_reason, out);
  }
  out.push_back('}');
  return out;
}

}  // namespace velmora
