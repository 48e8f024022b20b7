/*
 * Tests what is decided about a request before it is sent. One half feeds a table of URLs and
 * headers to core::check_request and compares the error, if there is one, by kind and exact text.
 * The other half flattens the list from core::build_header_lines into strings and compares the
 * whole sequence, so order, duplicates and letter case all count.
 */
#include "core/request_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CheckCase {
  const char* name;
  std::string url;
  core::HeaderList headers;
  std::string description;  // empty: the request may be sent
};

class RequestCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(RequestCheck, GivesTheBuilderErrorDescription) {
  core::TransferRequest request{"POST", GetParam().url, GetParam().headers, "{}"};
  const auto error = core::check_request(request);
  if (GetParam().description.empty()) {
    // The streamed message is evaluated only when the expectation fails, so the description is
    // read only if there is an error.
    EXPECT_FALSE(error.has_value()) << error->description;
  } else {
    // ASSERT leaves the test here, so the two lines below never read an absent error.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, core::OutcomeKind::kBuilderError);
    EXPECT_EQ(error->description, GetParam().description);
  }
}

// The mailto, file and ftp cases expect the URL in the text, the other failures the bare text. The
// NUL case passes length 3, as a plain literal would stop at the NUL and leave just "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestCheck,
    testing::Values(
        CheckCase{"http_ok", "http://127.0.0.1:9/v1/chat/completions", {{"A", "b"}}, ""},
        CheckCase{"https_ok", "https://api.example.com/v1/messages", {}, ""},
        CheckCase{"not_a_url", "not a url", {}, "builder error"},
        CheckCase{"empty_url", "", {}, "builder error"},
        CheckCase{"relative", "/v1/chat/completions", {}, "builder error"},
        CheckCase{"http_without_host", "http://", {}, "builder error"},
        CheckCase{"no_host",
                  "mailto:someone@example.com",
                  {},
                  "builder error for url (mailto:someone@example.com)"},
        CheckCase{"file_url", "file:///etc/hosts", {}, "builder error for url (file:///etc/hosts)"},
        CheckCase{
            "ftp_url", "ftp://example.com/x", {}, "builder error for url (ftp://example.com/x)"},
        CheckCase{"bad_header_name", "http://127.0.0.1:9/", {{"Bad Name", "x"}}, "builder error"},
        CheckCase{"empty_header_name", "http://127.0.0.1:9/", {{"", "x"}}, "builder error"},
        CheckCase{"newline_in_value",
                  "http://127.0.0.1:9/",
                  {{"X", "a\r\nInjected: 1"}},
                  "builder error"},
        CheckCase{"nul_in_value",
                  "http://127.0.0.1:9/",
                  {{"X", std::string("a\0b", 3)}},
                  "builder error"},
        CheckCase{"tab_and_utf8_value_ok", "http://127.0.0.1:9/", {{"X", "a\tb 你好"}}, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Copies the text out because the tests pass a temporary list, which is freed at the end of that
// statement.
std::vector<std::string> lines_of(const core::SlistHandle& list) {
  std::vector<std::string> lines;
  for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
    lines.emplace_back(item->data);
  }
  return lines;
}

TEST(HeaderLines, KeepOrderAndDuplicatesAndSwitchOffLibcurlDefaults) {
  const auto lines = lines_of(core::build_header_lines(
      {{"Authorization", "Bearer a"}, {"authorization", "Bearer b"}, {"X-Empty", ""}}));
  // In libcurl's list syntax "X-Empty;" sends a header with no value, while "Accept:" with nothing
  // after the colon removes the header libcurl would add itself.
  EXPECT_EQ(lines, (std::vector<std::string>{"Authorization: Bearer a", "authorization: Bearer b",
                                             "X-Empty;", "Accept:", "Expect:", "Content-Type:"}));
}

TEST(HeaderLines, AGivenDefaultHeaderIsNotSwitchedOff) {
  // The lower-case name must still count as Content-Type: a further "Content-Type:" line would
  // make the list differ.
  const auto lines = lines_of(core::build_header_lines({{"content-type", "application/json"}}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"content-type: application/json", "Accept:", "Expect:"}));
}

}  // namespace
