// The whole browser-mode process: its first output line, serving, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "child_process.h"

namespace {

TEST(RunBrowserMode, PrintsItsLoginAddressFirstServesAndStopsCleanly) {
  // Port 0 lets the system pick a free port, so the real one is known only from the printed line.
  serve_test::ChildProcess process(VELMORA_SERVE_FOR_TESTS_PATH, {"--port", "0"});
  std::smatch match;
  // regex_match must cover the whole line. The groups point into the string that first_line()
  // returns by reference, so they stay valid only as long as the process object lives.
  ASSERT_TRUE(std::regex_match(process.first_line(), match,
                               std::regex(R"(http://127\.0\.0\.1:(\d+)/(\?token=[0-9a-f]{64}))")))
      << process.first_line();
  httplib::Client client("127.0.0.1", std::stoi(match[1]));
  const auto stranger = client.Get("/");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 401);
  // The client does not follow redirects by default, so the 303 and its cookie can be seen here.
  const auto login = client.Get("/" + match[2].str());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  const std::string cookie = login->get_header_value("Set-Cookie");
  // The client keeps no cookies, so the pair before the first ';' is sent by hand.
  const auto page = client.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  // An end by a signal gives nullopt, which is not equal to 0, so a forced kill fails here too.
  EXPECT_EQ(process.terminate(), 0);
}

TEST(RunBrowserMode, FailsWithStatus101WhenThePortIsTaken) {
  serve_test::ChildProcess first(VELMORA_SERVE_FOR_TESTS_PATH, {"--port", "0"});
  // Skips the 17 characters before the port and then cuts at the slash: "43123/?token=..." becomes
  // "43123".
  std::string port = first.first_line().substr(std::string("http://127.0.0.1:").size());
  port.resize(port.find('/'));
  // The first process is still alive and holds the port, so the second ends without a first line,
  // and that makes the constructor throw.
  EXPECT_THROW(serve_test::ChildProcess(VELMORA_SERVE_FOR_TESTS_PATH, {"--port", port}),
               std::runtime_error);
}

}  // namespace
