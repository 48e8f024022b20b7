/*
 * Looks up embedded assets by key and expands their Brotli data, reporting a missing key as null
 * and unusable data as an empty optional.
 */
#include "asset_set.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace velmora::assets {

const Asset* find_asset(std::string_view key) {
  const std::span<const Asset> assets = all_assets();
  // Binary search requires the table to be sorted by path in the same order as this comparison.
  const auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.path < k; });
  if (it == assets.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  // The decoder needs a writable buffer even when the file is empty.
  std::array<uint8_t, 1> scratch{};
  uint8_t* out = plain.empty() ? scratch.data() : reinterpret_cast<uint8_t*>(plain.data());
  std::size_t out_size = plain.empty() ? scratch.size() : plain.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size, out);
  // The size check also rejects a stream that decodes to one byte, filling scratch, when
  // plain_size is 0.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.plain_size) return std::nullopt;
  return plain;
}

}  // namespace velmora::assets
