// Build-time packing of the UI build output: each file compressed with Brotli, and the
// SHA-256 source expressions of its scripts. Used by the generator tool and by tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace velmora::assets::pack {

struct PackedFile {
  std::string key;  // "/" + path relative to the UI folder, "/" separated
  std::string compressed;
  std::size_t plain_size = 0;
};

struct PackedSet {
  std::vector<PackedFile> files;           // sorted by key
  std::vector<std::string> script_hashes;  // "'sha256-<base64>'" per ".js" file, in key order
};

// "'sha256-" + standard base64 (with padding) of the SHA-256 digest of `bytes` + "'".
std::string script_hash_expression(const std::string& bytes);

// Brotli stream (RFC 7932) at the highest quality; empty string on failure.
std::string brotli_compress(const std::string& plain);

// Reads every listed file (paths relative to `root`), compresses and hashes them.
common::Result<PackedSet> pack_files(const std::filesystem::path& root,
                                     const std::vector<std::string>& relative_paths);

// C++ source defining the asset table and the script hash list of asset_set.h.
std::string emit_table_source(const PackedSet& set);

}  // namespace velmora::assets::pack
