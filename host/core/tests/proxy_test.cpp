// Proxies come from the environment, upper- and lower-case, with NO_PROXY respected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "stream_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::shared_sim;
using test_support::StreamHarness;
using test_support::StreamRecorder;

// A forward proxy on loopback that records each request line and answers by itself.
class RecordingProxy {
 public:
  // The handler runs for each connection and never contacts the target, so a recorded line proves
  // that the client chose the proxy.
  RecordingProxy()
      : server_([this](int fd) {
          const std::string head = test_support::read_request_head(fd);
          const std::string line = head.substr(0, head.find("\r\n"));
          {
            // Handlers and the test read and write the list from different threads. The lock is
            // released before the reply is sent, so a slow client can't block a reader.
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
          }
          if (line.starts_with("CONNECT ")) {
            // Agree to tunnel, then hang up: the TLS handshake through it fails.
            test_support::send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
            return;
          }
          // The body is 9 bytes long and unlike anything in the simulator's stream, so the text
          // alone tells who answered.
          test_support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
        }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> lines() {
    // Returns a copy made under the lock, which the test can then read without locking.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last, so it starts after the mutex and the list its handler uses exist, and is
  // destroyed before them.
  LoopbackServer server_;
};

// Sets environment variables for one test and removes them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) {
      // The last argument makes the new value replace one that is already set.
      setenv(name.c_str(), value.c_str(), 1);
      names_.push_back(name);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& name : names_) unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

// How the request is expected to travel: sent to the proxy as a plain request, sent straight to
// the target, or through a CONNECT tunnel that the proxy opens.
enum class Route { kViaProxy, kDirect, kTunnel };

struct ProxyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> environment;  // "{proxy}" = the proxy's URL
  bool https = false;
  Route route;
};

class StreamProxy : public testing::TestWithParam<ProxyCase> {};

TEST_P(StreamProxy, FollowsTheEnvironment) {
  RecordingProxy proxy;
  std::vector<std::pair<std::string, std::string>> environment;
  // Copied by value because the placeholder is replaced in the copy; the test's parameters are
  // const.
  for (auto [name, value] : GetParam().environment) {
    // The proxy's port is known only once it runs, so the table can't hold its URL.
    if (value == "{proxy}") value = proxy.url();
    environment.emplace_back(name, value);
  }
  const std::string target_host = "127.0.0.1:" + std::to_string(shared_sim().port());
  const std::string url =
      (GetParam().https ? "https://" : "http://") + target_host + "/v1/chat/completions";

  StreamRecorder recorder;
  {
    // Set before the harness is created and, by the order of destruction, removed only after the
    // harness has gone, so its streams see the same variables throughout.
    const ScopedEnvironment scoped(environment);
    StreamHarness harness;
    harness.start(recorder, url, test_support::chat_body("sim?tps=0&ttft=0&len=5"));
    ASSERT_TRUE(recorder.wait_finished(10s));
  }
  const auto record = recorder.snapshot();
  const auto lines = proxy.lines();
  switch (GetParam().route) {
    case Route::kViaProxy:
      ASSERT_EQ(lines.size(), 1u);
      // A client that talks to a forward proxy puts the full URL in the request line; sent
      // directly, it would be the path alone.
      EXPECT_EQ(lines[0], "POST " + url + " HTTP/1.1");
      EXPECT_EQ(record.text(), "via proxy");
      EXPECT_FALSE(record.error.has_value());
      break;
    case Route::kDirect:
      EXPECT_TRUE(lines.empty());
      if (GetParam().https) {  // the simulator speaks no TLS, so only the route is checked
        EXPECT_EQ(record.error, "请求失败: error sending request for url (" + url + ")");
      } else {
        EXPECT_NE(record.text().find("[DONE]"), std::string::npos);
      }
      break;
    case Route::kTunnel:
      ASSERT_EQ(lines.size(), 1u);
      // For a tunnel the proxy is told only the host and port. The path stays inside the TLS
      // connection, which never comes about because the proxy hangs up.
      EXPECT_EQ(lines[0], "CONNECT " + target_host + " HTTP/1.1");
      EXPECT_EQ(record.error, "请求失败: error sending request for url (" + url + ")");
      break;
  }
}

// REQUEST_METHOD marks a CGI program. There, a request's own Proxy header would appear as
// HTTP_PROXY, so the upper-case name must be ignored. The last row checks that the variable for
// plain HTTP doesn't affect an https URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamProxy,
    testing::Values(
        ProxyCase{
            "upper_case_http_proxy_only", {{"HTTP_PROXY", "{proxy}"}}, false, Route::kViaProxy},
        ProxyCase{"lower_case_http_proxy", {{"http_proxy", "{proxy}"}}, false, Route::kViaProxy},
        ProxyCase{"all_proxy", {{"ALL_PROXY", "{proxy}"}}, false, Route::kViaProxy},
        ProxyCase{"no_proxy_upper_wins",
                  {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "127.0.0.1"}},
                  false,
                  Route::kDirect},
        ProxyCase{"no_proxy_lower_wins",
                  {{"http_proxy", "{proxy}"}, {"no_proxy", "127.0.0.1"}},
                  false,
                  Route::kDirect},
        ProxyCase{"upper_case_http_proxy_ignored_under_cgi",
                  {{"HTTP_PROXY", "{proxy}"}, {"REQUEST_METHOD", "GET"}},
                  false,
                  Route::kDirect},
        ProxyCase{"https_proxy_tunnels", {{"HTTPS_PROXY", "{proxy}"}}, true, Route::kTunnel},
        ProxyCase{
            "http_proxy_not_used_for_https", {{"HTTP_PROXY", "{proxy}"}}, true, Route::kDirect}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
