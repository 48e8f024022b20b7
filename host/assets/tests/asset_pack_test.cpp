// The build-time packer on a folder of its own, so the effect of changing a script can be seen
// without touching the real UI build output.
#include "asset_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assets/asset_set.h"

namespace velmora::assets::pack {
namespace {

namespace fs = std::filesystem;

class AssetPackTest : public testing::Test {
 protected:
  // The process id keeps test programs running at the same time in separate folders. The same id
  // can come round again, so a folder left by a run that never reached TearDown is removed first.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-asset-pack-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // write() opens files but creates no folders, so "assets" must exist before a test writes into
    // it.
    fs::create_directories(root_ / "assets");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before pack_files reads it.
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }

  fs::path root_;
};

TEST_F(AssetPackTest, HashesScriptsOnlySortedByPathAndFollowsTheirContent) {
  write("index.html", "<!doctype html>");
  write("assets/b.js", "export const b = 1;");
  write("assets/a.js", "export const a = 1;");
  write("assets/a.css", "body{}");
  const std::vector<std::string> files = {"index.html", "assets/b.js", "assets/a.js",
                                          "assets/a.css"};

  const auto first = pack_files(root_, files);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first.value().script_hashes.size(), 2u);
  EXPECT_EQ(first.value().script_hashes[0], script_hash_expression("export const a = 1;"));
  EXPECT_EQ(first.value().script_hashes[1], script_hash_expression("export const b = 1;"));
  ASSERT_EQ(first.value().files.size(), 4u);
  // Keys compare byte by byte: "/assets/a.css" comes before "/assets/a.js" because 'c' < 'j', and
  // both come before "/index.html", whatever the order of the list.
  EXPECT_EQ(first.value().files.front().key, "/assets/a.css");
  EXPECT_EQ(first.value().files.back().key, "/index.html");

  write("assets/b.js", "export const b = 2;");
  const auto second = pack_files(root_, files);
  ASSERT_TRUE(second) << second.error();
  // Index 0 is a.js, which was not rewritten; only the entry of b.js at index 1 may change.
  EXPECT_EQ(second.value().script_hashes[0], first.value().script_hashes[0]);
  EXPECT_NE(second.value().script_hashes[1], first.value().script_hashes[1]);
}

TEST(ScriptHashExpression, IsQuotedBase64OfTheSha256WithPadding) {
  // SHA-256 of the empty input is the standard test vector e3b0c442…b855.
  EXPECT_EQ(script_hash_expression(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST_F(AssetPackTest, CompressedFilesDecodeToTheirBytes) {
  // 5000 + 6 + 3 = 5009 bytes: a long run, two multi-byte characters and trailing NULs, which are
  // lost wherever the text is handled as a C string.
  const std::string text =
      std::string(5000, 'x') + "\xe4\xbd\xa0\xe5\xa5\xbd" + std::string(3, '\0');
  write("data.bin", text);
  write("empty.txt", "");
  const auto packed = pack_files(root_, {"data.bin", "empty.txt"});
  ASSERT_TRUE(packed) << packed.error();
  for (const PackedFile& file : packed.value().files) {
    const Asset asset{
        file.key,
        {reinterpret_cast<const unsigned char*>(file.compressed.data()), file.compressed.size()},
        file.plain_size};
    // The empty file must give an empty string, not nullopt, which would compare unequal here.
    EXPECT_EQ(decompress(asset), file.key == "/data.bin" ? text : std::string());
  }
}

TEST_F(AssetPackTest, ReportsAMissingFile) {
  const auto packed = pack_files(root_, {"nope.js"});
  // Must stop the test on success, since error() throws when the result holds a value.
  ASSERT_FALSE(packed);
  EXPECT_NE(packed.error().find("cannot read"), std::string::npos);
}

TEST(Decompress, RefusesAStreamThatDoesNotMatchItsSize) {
  const std::string stream = brotli_compress("hello");
  // The stream itself is valid but holds 5 bytes, one more than the 4 stated.
  const Asset asset{
      "/x", {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()}, 4};
  EXPECT_EQ(decompress(asset), std::nullopt);
  const Asset garbage{"/y", {reinterpret_cast<const unsigned char*>("abc"), 3}, 5};
  EXPECT_EQ(decompress(garbage), std::nullopt);
}

}  // namespace
}  // namespace velmora::assets::pack
