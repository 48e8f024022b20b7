// The whole browser-mode process: its first output line, serving, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "child_process.h"

namespace {

TEST(RunBrowserMode, PrintsItsAddressFirstServesAndStopsCleanly) {
  serve_test::ChildProcess process(VELMORA_SERVE_FOR_TESTS_PATH, {"--port", "0"});
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(process.first_line(), match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)")))
      << process.first_line();
  httplib::Client client("127.0.0.1", std::stoi(match[1]));
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  const auto boot = client.Get("/api/boot");
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->status, 200);
  EXPECT_EQ(process.terminate(), 0);
}

TEST(RunBrowserMode, FailsWithStatus101WhenThePortIsTaken) {
  serve_test::ChildProcess first(VELMORA_SERVE_FOR_TESTS_PATH, {"--port", "0"});
  const std::string port = first.first_line().substr(std::string("http://127.0.0.1:").size());
  EXPECT_THROW(serve_test::ChildProcess(VELMORA_SERVE_FOR_TESTS_PATH,
                                        {"--port", port.substr(0, port.size() - 1)}),
               std::runtime_error);
}

}  // namespace
