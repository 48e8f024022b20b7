/*
 * Turns a snapshot of the stores into the JSON the page reads at start, and answers its later
 * requests for single texts. Short texts go into the boot object, long ones are only named there
 * and then served by serve_store_text. The names written and the names accepted both come from
 * key_name, so a listed name can be looked up again. The functions keep no state and work only on
 * what they are given.
 */
#include "storage/store_boot.h"

#include "core/chunk_event.h"
#include "core/utf8.h"
#include "storage/store_key.h"

namespace storage {

std::string stores_boot_json(const HostStores::Snapshot& snapshot,
                             std::string_view read_only_reason, std::size_t inline_limit) {
  // An estimate to avoid regrowing the string, not a limit. Each inlined text gets an extra eighth
  // for escapes: 8000 bytes with an empty reason reserve 128 + 8000 + 1000 = 9128.
  std::size_t size = 128 + read_only_reason.size() * 2;
  for (const auto& text : snapshot.texts) {
    if (text && text->size() <= inline_limit) size += text->size() + text->size() / 8;
  }
  std::string out;
  out.reserve(size);
  out.append(R"({"stores":{)");
  std::string to_fetch;
  // The loop index cannot decide the comma, since a long text is skipped: with Sessions too long,
  // Config is the first member and must not follow a comma.
  bool first = true;
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    const auto& text = snapshot.at(key);
    // A text of exactly `inline_limit` bytes is still inlined. A missing text is never listed for
    // fetching; it appears as null.
    if (text && text->size() > inline_limit) {
      if (!to_fetch.empty()) to_fetch.push_back(',');
      core::append_json_string(storage::key_name(key), to_fetch);
      continue;
    }
    if (!first) out.push_back(',');
    first = false;
    core::append_json_string(storage::key_name(key), out);
    out.push_back(':');
    // Every stored text is valid UTF-8: files are checked as JSON when read, and the page's
    // texts arrive as JSON strings.
    if (text) {
      // The text is JSON itself but goes in as a quoted string, so the page receives a string it
      // still has to parse.
      core::append_json_string(*text, out);
    } else {
      out.append("null");
    }
  }
  out.push_back('}');
  if (!to_fetch.empty()) {
    out.append(R"(,"storesToFetch":[)");
    out.append(to_fetch);
    out.push_back(']');
  }
  if (!read_only_reason.empty()) {
    out.append(R"(,"storesReadOnly":)");
    core::append_json_string(read_only_reason, out);
  }
  out.push_back('}');
  return out;
}

std::string kept_aside_boot_json(const HostStores::KeptAside& kept_aside) {
  std::string members;
  for (const storage::StoreKey key : storage::kAllStoreKeys) {
    const auto& path = kept_aside[static_cast<std::size_t>(key)];
    if (!path) continue;
    if (!members.empty()) members.push_back(',');
    core::append_json_string(storage::key_name(key), members);
    members.push_back(':');
    // A path is bytes; the page gets it as text, any invalid sequence replaced.
    core::append_json_string(core::decode_utf8_lossy(path->string()), members);
  }
  if (members.empty()) return "{}";
  return R"({"storesKeptAside":{)" + members + "}}";
}

// Searches the raw text without parsing it. The quote in the pattern must stand right before the
// prefix, so the prefix in the middle of a word does not count. Without a config text the answer
// is false.
bool has_sealed_api_keys(const HostStores::Snapshot& snapshot) {
  const auto& config = snapshot.at(storage::StoreKey::Config);
  // The sealed form's prefix as it appears inside the stored JSON text.
  return config && config->find("\"enc:v1:") != std::string::npos;
}

shell::SchemeResponse serve_store_text(const HostStores::Snapshot& snapshot,
                                       std::string_view name) {
  const std::optional<storage::StoreKey> key = storage::parse_store_key(name);
  if (!key || !snapshot.at(*key)) return {404, "text/plain", "not found"};
  return {200, "application/json", *snapshot.at(*key)};
}

}  // namespace storage
