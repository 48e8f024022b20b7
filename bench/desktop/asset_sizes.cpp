// Sizes of the UI files embedded into the executable: how many, their plain bytes and the
// Brotli-compressed bytes the executable carries. Prints one JSON line.
#include <cstdio>

#include "assets/asset_set.h"

int main() {
  std::size_t files = 0;
  std::size_t plain = 0;
  std::size_t compressed = 0;
  for (const velmora::assets::Asset& asset : velmora::assets::all_assets()) {
    ++files;
    plain += asset.plain_size;
    compressed += asset.compressed.size();
  }
  std::printf("{\"files\":%zu,\"plain\":%zu,\"compressed\":%zu}\n", files, plain, compressed);
  return 0;
}
