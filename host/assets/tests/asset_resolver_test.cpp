/*
 * Table-driven tests for key resolution, percent-decoding and media types. Each table feeds a
 * parameterised suite whose single test body compares one input with its expected output.
 * Resolution runs against a small in-memory key set passed in as the existence check, so the
 * results do not depend on which files are embedded.
 */
#include "assets/asset_resolver.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

namespace velmora::assets {
namespace {

struct ResolveCase {
  std::string request;
  std::optional<std::string> expected;
  // GoogleTest finds this friend by argument-dependent lookup and uses it to show the case in
  // readable form when a test fails.
  friend void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << '"' << c.request << "\" -> " << c.expected.value_or("(none)");
  }
};

// A set that has every shape the fallbacks need: a nested folder document and a page
// reachable without its extension.
const std::set<std::string, std::less<>> kKeys = {
    "/index.html", "/about.html", "/docs/index.html", "/assets/app.js", "/a b.txt", "/100%.txt",
};

// The set's transparent comparator, std::less<>, lets find take a string_view without building a
// std::string.
bool in_keys(std::string_view key) { return kKeys.find(key) != kKeys.end(); }

class ResolveKeyTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveKeyTest, SelectsTheFirstCandidateThatExists) {
  EXPECT_EQ(resolve_key(GetParam().request, in_keys), GetParam().expected);
}

// Rows cover each candidate step and the inputs that match none. "/docs/" is tried as "/docs/" and
// "/docs/.html" before "/docs/index.html" matches. "/100%.txt" keeps its percent sign because "."
// is not a hex digit. Dot segments are never collapsed, so "/../assets/app.js" equals no key and
// ends at the root document. The encoded NUL becomes a real byte inside the key, which therefore
// differs from "/about.html".
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveKeyTest,
    testing::Values(ResolveCase{"/", "/index.html"},                      // root
                    ResolveCase{"", "/index.html"},                       // empty path
                    ResolveCase{"/assets/app.js", "/assets/app.js"},      // as is
                    ResolveCase{"/about", "/about.html"},                 // ".html" step
                    ResolveCase{"/index", "/index.html"},                 // ".html" step
                    ResolveCase{"/docs", "/docs/index.html"},             // "/index.html" step
                    ResolveCase{"/docs/", "/docs/index.html"},            // trailing slash
                    ResolveCase{"/a%20b.txt", "/a b.txt"},                // percent-decoded
                    ResolveCase{"/%61ssets/%61pp.js", "/assets/app.js"},  // decoded letters
                    ResolveCase{"/100%.txt", "/100%.txt"},                // lone "%" kept
                    ResolveCase{"/assets/app.js?v=2", "/assets/app.js"},  // query ignored
                    ResolveCase{"/assets/app.js#top", "/assets/app.js"},  // fragment ignored
                    ResolveCase{"//assets//app.js", "/assets/app.js"},    // single separators
                    ResolveCase{"/missing", "/index.html"},               // unknown, no extension
                    ResolveCase{"/assets/missing.js", "/index.html"},     // unknown script
                    ResolveCase{"/../index.html", "/index.html"},         // no escape: fallback
                    ResolveCase{"/../assets/app.js", "/index.html"},  // dot segments are not keys
                    ResolveCase{"/%2e%2e/about", "/index.html"},      // encoded dot segments
                    ResolveCase{"/about%00.html", "/index.html"}));   // embedded NUL

// The root document is subject to the existence check like the other candidates, so a set without
// it gives no key at all.
TEST(ResolveKey, AnswersNothingWhenNoDocumentExists) {
  EXPECT_EQ(resolve_key("/missing", [](std::string_view) { return false; }), std::nullopt);
}

struct DecodeCase {
  std::string encoded;
  std::string decoded;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.encoded << '"'; }
};

// A separate fixture class per table ties each suite to its own parameter type.
class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, Decodes) {
  EXPECT_EQ(percent_decode(GetParam().encoded), GetParam().decoded);
}

// "%%41" gives "%A": the first percent sign is followed by "%4", which is not a hex pair, so it is
// kept, and scanning resumes at "%41". A plus sign stays a plus sign, because this is path
// decoding and not form decoding. "%e4%bd%a0" shows that bytes are decoded one by one and together
// form a UTF-8 character.
INSTANTIATE_TEST_SUITE_P(Table, PercentDecodeTest,
                         testing::Values(DecodeCase{"plain", "plain"}, DecodeCase{"%41%62", "Ab"},
                                         DecodeCase{"%e4%bd%a0", "\xe4\xbd\xa0"},
                                         DecodeCase{"%2F", "/"}, DecodeCase{"a+b", "a+b"},
                                         DecodeCase{"%", "%"}, DecodeCase{"%4", "%4"},
                                         DecodeCase{"%zz", "%zz"}, DecodeCase{"%%41", "%A"}));

struct MediaCase {
  std::string path;
  std::string type;
  friend void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.path << " -> " << c.type; }
};

class MediaTypeTest : public testing::TestWithParam<MediaCase> {};

TEST_P(MediaTypeTest, FollowsTheExtension) {
  EXPECT_EQ(media_type_for(GetParam().path), GetParam().type);
}

// "/UPPER.JS" checks that case is ignored, and "/dir.v2/noext" that a dot in a folder name does
// not count. "/x.map" has an extension that is not in the table, so it gets the same generic type
// as a path with none.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaTypeTest,
    testing::Values(MediaCase{"/index.html", "text/html"}, MediaCase{"/a/b.js", "text/javascript"},
                    MediaCase{"/a/b.css", "text/css"}, MediaCase{"/favicon.svg", "image/svg+xml"},
                    MediaCase{"/f/x.woff2", "font/woff2"}, MediaCase{"/f/x.woff", "font/woff"},
                    MediaCase{"/f/x.ttf", "font/ttf"}, MediaCase{"/i.png", "image/png"},
                    MediaCase{"/m.json", "application/json"},
                    MediaCase{"/UPPER.JS", "text/javascript"},
                    MediaCase{"/noext", "application/octet-stream"},
                    MediaCase{"/dir.v2/noext", "application/octet-stream"},
                    MediaCase{"/x.map", "application/octet-stream"}));

}  // namespace
}  // namespace velmora::assets
