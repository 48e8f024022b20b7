#include "asset_pack.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace velmora::assets::pack {
namespace {

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A C++ string literal that spells `text` byte for byte.
std::string cpp_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' avoids trigraph-like sequences
      out += static_cast<char>(c);
    } else {
      std::array<char, 8> octal{};
      std::snprintf(octal.data(), octal.size(), "\\%03o", c);
      out += octal.data();
    }
  }
  out += '"';
  return out;
}

void emit_bytes(std::ostringstream& out, const std::string& bytes) {
  constexpr std::size_t kPerLine = 20;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kPerLine == 0) out << "\n    ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << '\n';
}

}  // namespace

std::string script_hash_expression(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) !=
      1) {
    return {};
  }
  // Base64 of n bytes takes 4 * ceil(n / 3) characters plus the terminating NUL.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int encoded_size =
      EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(encoded_size)) +
         "'";
}

std::string brotli_compress(const std::string& plain) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
  if (out_size == 0) out_size = plain.size() + 1024;  // the bound overflowed; still try
  std::string out(out_size, '\0');
  const BROTLI_BOOL ok =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                            reinterpret_cast<uint8_t*>(out.data()));
  if (ok != BROTLI_TRUE) return {};
  out.resize(out_size);
  return out;
}

common::Result<PackedSet> pack_files(const std::filesystem::path& root,
                                     const std::vector<std::string>& relative_paths) {
  using Failure = common::Result<PackedSet>;
  PackedSet set;
  std::vector<std::pair<std::string, std::string>> hashes_by_key;
  for (const std::string& relative : relative_paths) {
    std::string plain;
    if (!read_file(root / relative, plain)) {
      return Failure::failure("cannot read " + (root / relative).string());
    }
    PackedFile file;
    file.key = "/";
    file.key += std::filesystem::path(relative).generic_string();
    file.plain_size = plain.size();
    file.compressed = brotli_compress(plain);
    if (file.compressed.empty()) {
      return Failure::failure("cannot compress " + relative);
    }
    if (ends_with(file.key, ".js")) {
      std::string hash = script_hash_expression(plain);
      if (hash.empty()) {
        return Failure::failure("cannot hash " + relative);
      }
      hashes_by_key.emplace_back(file.key, std::move(hash));
    }
    set.files.push_back(std::move(file));
  }
  std::sort(set.files.begin(), set.files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.key < b.key; });
  std::sort(hashes_by_key.begin(), hashes_by_key.end());
  for (auto& [key, hash] : hashes_by_key) set.script_hashes.push_back(std::move(hash));
  return set;
}

std::string emit_table_source(const PackedSet& set) {
  std::ostringstream out;
  out << "// Generated at build time from the UI build output. Do not edit.\n"
         "#include \"asset_set.h\"\n\n"
         "#include <array>\n\n"
         "namespace velmora::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    out << "// " << set.files[i].key << '\n' << "constexpr unsigned char kData" << i << "[] = {";
    emit_bytes(out, set.files[i].compressed);
    out << "};\n\n";
  }
  out << "constexpr std::array<Asset, " << set.files.size() << "> kAssets = {{\n";
  for (std::size_t i = 0; i < set.files.size(); ++i) {
    out << "    {" << cpp_string_literal(set.files[i].key) << ", {kData" << i << ", sizeof kData"
        << i << "}, " << set.files[i].plain_size << "},\n";
  }
  out << "}};\n\n";
  out << "constexpr std::array<std::string_view, " << set.script_hashes.size()
      << "> kScriptHashes = {{\n";
  for (const std::string& hash : set.script_hashes) {
    out << "    " << cpp_string_literal(hash) << ",\n";
  }
  out << "}};\n\n"
         "}  // namespace\n\n"
         "std::span<const Asset> all_assets() { return kAssets; }\n\n"
         "std::span<const std::string_view> script_hashes() { return kScriptHashes; }\n\n"
         "}  // namespace velmora::assets\n";
  return out.str();
}

}  // namespace velmora::assets::pack
