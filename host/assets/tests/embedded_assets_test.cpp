// The compiled-in set against the UI build output on disk: the build regenerates the table
// whenever dist/ changes, so both must always agree.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_resolver.h"
#include "assets/asset_set.h"

namespace velmora::assets {
namespace {

namespace fs = std::filesystem;

// Key ("/" + path relative to dist/) to file bytes, for every file of the UI build output.
std::map<std::string, std::string> dist_files() {
  // The map keeps its keys sorted, so walking it gives the path order the tests below rely on,
  // whatever order the directory iterator yields.
  std::map<std::string, std::string> files;
  const fs::path root(VELMORA_DIST_DIR);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps line endings untranslated, which the byte comparisons and hashes need.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string key = "/";
    key += entry.path().lexically_relative(root).generic_string();
    files[key] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Forms a hash source as a Content-Security-Policy writes it, single quotes included, so the
// result can be compared with the compiled list as plain text.
std::string sha256_source_expression(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::array<unsigned char, 45> base64{};  // 4 * ceil(32 / 3) + NUL
  // The NUL written after the 44 characters is what lets the buffer be read as a C string below.
  EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data())) + "'";
}

TEST(EmbeddedAssets, HoldExactlyTheFilesOfTheUiBuild) {
  const auto files = dist_files();
  ASSERT_TRUE(files.contains("/index.html")) << "build the UI first (npm run build)";
  std::vector<std::string> embedded;
  for (const Asset& asset : all_assets()) embedded.emplace_back(asset.path);
  std::vector<std::string> on_disk;
  for (const auto& [key, bytes] : files) on_disk.push_back(key);
  // Comparing ordered lists catches a missing, extra, repeated or misplaced path alike.
  EXPECT_EQ(embedded, on_disk);  // both sorted by path
}

TEST(EmbeddedAssets, ServeEveryFileByteForByteWithItsMediaType) {
  for (const auto& [key, bytes] : dist_files()) {
    SCOPED_TRACE(key);
    const LoadResult loaded = load(key);
    ASSERT_TRUE(loaded.asset.has_value());
    EXPECT_EQ(loaded.asset->path, key);
    EXPECT_EQ(loaded.asset->media_type, media_type_for(key));
    EXPECT_TRUE(loaded.asset->bytes == bytes);  // no diff dump of whole scripts
    const Asset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr);
    // The allowance of 16 lets a tiny file grow a little when compressed: one of 10 bytes may take
    // up to 25.
    EXPECT_LT(asset->compressed.size(), bytes.size() + 16);  // stored compressed
  }
}

TEST(EmbeddedAssets, ResolveRequestsToTheDocumentAndItsFiles) {
  const std::string document = dist_files().at("/index.html");
  // Unknown paths fall back to the document, and so do paths with dot-dot segments, encoded or
  // not: "/../favicon.svg" must not reach the icon, although "/favicon.svg" exists.
  for (const char* request :
       {"/", "", "/index", "/no/such/page", "/..%2Findex.html", "/../favicon.svg"}) {
    SCOPED_TRACE(request);
    const LoadResult loaded = load(request);
    ASSERT_TRUE(loaded.asset.has_value());
    EXPECT_EQ(loaded.asset->path, "/index.html");
    EXPECT_EQ(loaded.asset->media_type, "text/html");
    EXPECT_TRUE(loaded.asset->bytes == document);
  }
  // "%69" is the letter i, so this finds the icon only if the path is percent-decoded before the
  // lookup.
  const LoadResult icon = load("/fav%69con.svg");
  ASSERT_TRUE(icon.asset.has_value());
  EXPECT_EQ(icon.asset->path, "/favicon.svg");
  EXPECT_EQ(icon.asset->media_type, "image/svg+xml");
}

TEST(EmbeddedAssets, ScriptHashListIsTheSha256OfEachScriptInPathOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : dist_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source_expression(bytes));
  }
  // Without this check, a build with no scripts would match an empty compiled list and prove
  // nothing.
  ASSERT_FALSE(expected.empty());
  const std::vector<std::string> compiled(script_hashes().begin(), script_hashes().end());
  EXPECT_EQ(compiled, expected);
}

}  // namespace
}  // namespace velmora::assets
