// Browser mode over real sockets: the embedded UI, /api/boot and the streaming proxy in front
// of velmora-sim.
#include "serve/browser_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "assets/asset_resolver.h"
#include "assets/asset_set.h"
#include "child_process.h"

namespace velmora::serve {
namespace {

using nlohmann::json;

constexpr const char* kDataKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// One simulator, pool and server for the whole run, started by the first test that needs them
// (the table tests of this binary run without).
class BrowserModeEnvironment : public testing::Environment {
 public:
  void start() {
    if (server) return;
    sim = std::make_unique<serve_test::SimServer>();
    pool = std::make_unique<core::StreamPool>();
    server = std::make_unique<BrowserServer>(ServeOptions{0, kDataKey, nullptr}, *pool);
    const auto problem = server->start();
    ASSERT_EQ(problem, std::nullopt);
  }
  void TearDown() override {
    server.reset();
    pool.reset();
    sim.reset();
  }

  std::unique_ptr<serve_test::SimServer> sim;
  std::unique_ptr<core::StreamPool> pool;
  std::unique_ptr<BrowserServer> server;
};

BrowserModeEnvironment* const g_environment = static_cast<BrowserModeEnvironment*>(
    testing::AddGlobalTestEnvironment(std::make_unique<BrowserModeEnvironment>().release()));

BrowserModeEnvironment* env() {
  g_environment->start();
  return g_environment;
}

httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  client.set_decompress(false);
  return client;
}

httplib::Client server_client() { return client_for(env()->server->port()); }

std::string own_host() { return "127.0.0.1:" + std::to_string(env()->server->port()); }

// What the page's fetch sends for the proxy.
httplib::Headers page_headers() {
  return {{"Origin", "http://" + own_host()},
          {"X-Velmora-Secret", env()->server->proxy_secret()},
          {"Sec-Fetch-Site", "same-origin"},
          {"Content-Type", "application/json"}};
}

// encodeURIComponent
std::string uri_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string proxy_path(const std::string& url) { return "/api/proxy?url=" + uri_component(url); }

std::string messages_body(const std::string& model) {
  return json{{"model", model},
              {"max_tokens", 1000},
              {"stream", true},
              {"messages", json::array({{{"role", "user"}, {"content", "你好"}}})}}
      .dump();
}

void clear_sim_requests() {
  auto sim = client_for(env()->sim->port());
  ASSERT_TRUE(sim.Delete("/__requests"));
}

json sim_requests() {
  auto sim = client_for(env()->sim->port());
  const auto result = sim.Get("/__requests");
  if (!result || result->status != 200) {
    ADD_FAILURE() << "the simulator's request log cannot be read";
    return nullptr;  // never equal to an empty list, so no check passes by accident
  }
  return json::parse(result->body);
}

std::map<std::string, std::string> lowercase_headers(const json& recorded) {
  std::map<std::string, std::string> headers;
  for (const json& header : recorded["headers"]) {
    std::string name = header["name"];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = header["value"];
  }
  return headers;
}

// ---- The embedded UI ----

TEST(BrowserModeAssets, ServesEveryEmbeddedFileUncompressedWithItsMediaType) {
  auto client = server_client();
  for (const assets::Asset& asset : assets::all_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    const auto result =
        client.Get(std::string(asset.path), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), assets::media_type_for(asset.path));
    EXPECT_FALSE(result->has_header("Content-Encoding"));
    EXPECT_TRUE(result->body == assets::decompress(asset).value());
  }
}

TEST(BrowserModeAssets, AnswersRoutesAndUnknownPathsWithTheDocument) {
  auto client = server_client();
  const std::string document = assets::decompress(*assets::find_asset("/index.html")).value();
  for (const char* path : {"/", "/index", "/sessions/42", "/%69ndex.html", "/../../etc/passwd"}) {
    SCOPED_TRACE(path);
    const auto result = client.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
    EXPECT_TRUE(result->body == document);
  }
}

// ---- /api/boot ----

TEST(BrowserModeBoot, GivesItsOwnPageTheDataKeyAndTheSecretWithoutCors) {
  auto client = server_client();
  const auto result = client.Get(
      "/api/boot", {{"Origin", "http://" + own_host()}, {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  const json boot = json::parse(result->body);
  EXPECT_EQ(boot["dataKey"], kDataKey);
  EXPECT_EQ(boot["proxySecret"], env()->server->proxy_secret());
  EXPECT_EQ(env()->server->proxy_secret().size(), 64u);
  EXPECT_FALSE(boot.contains("stores"));  // this server keeps no durable stores
}

struct RefusedCase {
  std::string name;
  httplib::Headers headers;  // "{own}" in a value stands for the server's own host:port
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

httplib::Headers expand(const httplib::Headers& headers) {
  httplib::Headers out;
  for (auto [name, value] : headers) {
    if (const auto at = value.find("{own}"); at != std::string::npos)
      value.replace(at, 5, own_host());
    out.emplace(name, value);
  }
  return out;
}

class BrowserModeBootRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BrowserModeBootRefused, AnswersForbiddenWithoutTheKey) {
  auto client = server_client();
  const auto result = client.Get("/api/boot", expand(GetParam().headers));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_EQ(result->body.find(kDataKey), std::string::npos);
  EXPECT_EQ(result->body.find(env()->server->proxy_secret()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserModeBootRefused,
    testing::Values(RefusedCase{"rebound DNS name", {{"Host", "evil.example:80"}}},
                    RefusedCase{"foreign Origin", {{"Origin", "https://evil.example"}}},
                    RefusedCase{"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}},
                    RefusedCase{"own Host, Origin of another port",
                                {{"Origin", "http://127.0.0.1:1"}}}));

// ---- /api/proxy guards and input checks: refused requests never reach the upstream ----

struct ProxyRefusalCase {
  std::string name;
  std::string path;        // "{sim}" stands for the simulator's base URL, percent-encoded
  httplib::Headers edits;  // replace (or, with an empty value, remove) page headers
  int status;
  friend void PrintTo(const ProxyRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class BrowserModeProxyRefused : public testing::TestWithParam<ProxyRefusalCase> {};

TEST_P(BrowserModeProxyRefused, RefusesWithoutAnUpstreamRequest) {
  clear_sim_requests();
  const ProxyRefusalCase& c = GetParam();
  httplib::Headers headers = page_headers();
  for (const auto& [name, value] : expand(c.edits)) {
    headers.erase(name);
    if (!value.empty()) headers.emplace(name, value);
  }
  std::string path = c.path;
  if (const auto at = path.find("{sim}"); at != std::string::npos) {
    path.replace(at, 5, uri_component(env()->sim->base_url()));
  }
  auto client = server_client();
  const auto result = client.Post(path, headers, messages_body("sim-instant"), "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, c.status);
  EXPECT_FALSE(result->body.empty());  // a clear text says why
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(sim_requests(), json::array());
}

const std::string kSimMessages = "/api/proxy?url={sim}%2Fv1%2Fmessages";

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserModeProxyRefused,
    testing::Values(
        ProxyRefusalCase{"wrong Host", kSimMessages, {{"Host", "evil.example:8080"}}, 403},
        ProxyRefusalCase{"localhost of another port", kSimMessages, {{"Host", "localhost:1"}}, 403},
        ProxyRefusalCase{"foreign Origin", kSimMessages, {{"Origin", "https://evil.example"}}, 403},
        ProxyRefusalCase{"cross-site fetch", kSimMessages, {{"Sec-Fetch-Site", "cross-site"}}, 403},
        ProxyRefusalCase{"missing secret", kSimMessages, {{"X-Velmora-Secret", ""}}, 403},
        ProxyRefusalCase{
            "wrong secret", kSimMessages, {{"X-Velmora-Secret", std::string(64, 'a')}}, 403},
        ProxyRefusalCase{"missing url", "/api/proxy", {}, 400},
        ProxyRefusalCase{"empty url", "/api/proxy?url=", {}, 400},
        ProxyRefusalCase{"ftp scheme", "/api/proxy?url=ftp%3A%2F%2F127.0.0.1%2Fx", {}, 400},
        ProxyRefusalCase{"file scheme", "/api/proxy?url=file%3A%2F%2F%2Fetc%2Fpasswd", {}, 400},
        ProxyRefusalCase{"relative url", "/api/proxy?url=%2Fv1%2Fmessages", {}, 400},
        ProxyRefusalCase{"no host", "/api/proxy?url=http%3A%2F%2F", {}, 400}));

TEST(BrowserModeProxy, RefusesAnOversizedBodyWithAText) {
  clear_sim_requests();
  auto client = server_client();
  const std::string body(kMaxProxyBodyBytes + 1, 'x');
  const auto result = client.Post(proxy_path(env()->sim->base_url() + "/v1/messages"),
                                  page_headers(), body, "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_NE(result->body.find("8 MiB"), std::string::npos);
  EXPECT_EQ(sim_requests(), json::array());
}

TEST(BrowserModeProxy, AnswersNoCorsPreflight) {
  auto client = server_client();
  const auto result = client.Options(
      "/api/proxy?url=x",
      {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Headers"));
}

// ---- /api/proxy streaming ----

struct Received {
  int status = 0;
  std::string content_type;
  std::vector<std::string> pieces;
  std::string body() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

Received post_streamed(int port, const std::string& path, const httplib::Headers& headers,
                       const std::string& body) {
  Received received;
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = headers;
  request.body = body;
  request.response_handler = [&](const httplib::Response& response) {
    received.status = response.status;
    received.content_type = response.get_header_value("Content-Type");
    return true;
  };
  request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    received.pieces.emplace_back(data, size);
    return true;
  };
  auto client = client_for(port);
  const auto result = client.send(request);
  EXPECT_TRUE(result) << httplib::to_string(result.error());
  return received;
}

TEST(BrowserModeProxy, StreamsTheUpstreamAnswerBackUnchangedAsItArrives) {
  // About one second of answer: 40 one-token pieces at 40 tokens per second.
  const std::string body = messages_body("sim?tps=40&ttft=0&len=40&chunk=1");
  const std::string url = env()->sim->base_url() + "/v1/messages";
  const Received direct =
      post_streamed(env()->sim->port(), "/v1/messages",
                    {{"x-api-key", "k"}, {"Content-Type", "application/json"}}, body);
  ASSERT_EQ(direct.status, 200);

  clear_sim_requests();
  httplib::Headers headers = page_headers();
  headers.emplace("x-api-key", "k");
  headers.emplace("anthropic-version", "2023-06-01");
  headers.emplace("Cookie", "session=1");
  headers.emplace("Referer", "http://" + own_host() + "/");
  headers.emplace("Sec-Fetch-Mode", "cors");
  const Received proxied = post_streamed(env()->server->port(), proxy_path(url), headers, body);

  EXPECT_EQ(proxied.status, direct.status);
  EXPECT_EQ(proxied.content_type, direct.content_type);
  EXPECT_EQ(proxied.body(), direct.body());
  // The answer came in pieces, and the first one left before the upstream had finished.
  ASSERT_GT(proxied.pieces.size(), 1u);
  EXPECT_EQ(proxied.pieces.front().find("message_stop"), std::string::npos);
  EXPECT_NE(proxied.body().find("message_stop"), std::string::npos);

  const json requests = sim_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/v1/messages");
  EXPECT_EQ(requests[0]["body"], body);
  const auto upstream_headers = lowercase_headers(requests[0]);
  EXPECT_EQ(upstream_headers.at("host"), "127.0.0.1:" + std::to_string(env()->sim->port()));
  EXPECT_EQ(upstream_headers.at("x-api-key"), "k");
  EXPECT_EQ(upstream_headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(upstream_headers.at("content-type"), "application/json");
  for (const char* dropped : {"x-velmora-secret", "origin", "cookie", "referer", "sec-fetch-mode",
                              "sec-fetch-site", "accept-encoding", "remote_addr"}) {
    EXPECT_FALSE(upstream_headers.contains(dropped)) << dropped;
  }
}

TEST(BrowserModeProxy, PassesAnUpstreamErrorStatusAndBodyThrough) {
  const std::string body = messages_body("sim?fault=status:401:long");
  const std::string url = env()->sim->base_url() + "/v1/messages";
  const Received direct = post_streamed(env()->sim->port(), "/v1/messages",
                                        {{"Content-Type", "application/json"}}, body);
  const Received proxied =
      post_streamed(env()->server->port(), proxy_path(url), page_headers(), body);
  EXPECT_EQ(direct.status, 401);
  EXPECT_EQ(proxied.status, 401);
  EXPECT_EQ(proxied.content_type, direct.content_type);
  EXPECT_EQ(proxied.body(), direct.body());
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);  // nothing listens there now
  return ntohs(address.sin_port);
}

TEST(BrowserModeProxy, AnswersBadGatewayWithTheErrorWhenTheUpstreamCannotBeReached) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/messages";
  auto client = server_client();
  const auto result = client.Post(proxy_path(url), page_headers(), "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 502);
  EXPECT_NE(result->body.find("upstream request failed"), std::string::npos) << result->body;
  EXPECT_NE(result->body.find(url), std::string::npos) << result->body;
}

TEST(BrowserModeProxy, StopsTheUpstreamTransferWhenThePageGoesAway) {
  ASSERT_EQ(env()->pool->active_count(), 0u);
  // A slow answer: a hundred seconds long if nobody stopped it.
  const std::string body = messages_body("sim?tps=5&ttft=0&len=500&chunk=1");
  const std::string path = proxy_path(env()->sim->base_url() + "/v1/messages");
  std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: " + own_host() +
      "\r\nX-Velmora-Secret: " + env()->server->proxy_secret() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(env()->server->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[4096];
  while (received.find("content_block_delta") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(env()->pool->active_count(), 1u);
  ::close(fd);

  // Generous deadline: the transfer ends once the next piece finds the page gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (env()->pool->active_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(env()->pool->active_count(), 0u);
}

// ---- Durable stores, when the host has them ----

class MemoryStores final : public BrowserStores {
 public:
  std::vector<std::pair<std::string, std::optional<std::string>>> snapshot() const override {
    std::lock_guard lock(mutex_);
    return {{"velmora-sessions", sessions_}, {"velmora-config", config_}};
  }
  std::optional<std::string> write(std::string_view key, std::string text) override {
    std::lock_guard lock(mutex_);
    if (key == "velmora-sessions") {
      sessions_ = std::move(text);
    } else if (key == "velmora-config") {
      config_ = std::move(text);
    } else {
      return "未知的存储键: " + std::string(key);
    }
    return std::nullopt;
  }
  std::optional<std::string> config() const {
    std::lock_guard lock(mutex_);
    return config_;
  }
  std::string read_only_reason() const override { return read_only_reason_; }
  std::string read_only_reason_;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> sessions_ = R"({"state":{},"version":0})";
  std::optional<std::string> config_;
};

TEST(BrowserModeStores, BootCarriesTheStoredTextsAndPutWritesThroughTheGuards) {
  auto stores = std::make_shared<MemoryStores>();
  BrowserServer server(ServeOptions{0, kDataKey, stores}, *env()->pool);
  ASSERT_EQ(server.start(), std::nullopt);
  auto client = client_for(server.port());

  const auto boot = client.Get("/api/boot");
  ASSERT_TRUE(boot);
  ASSERT_EQ(boot->status, 200);
  const json stored = json::parse(boot->body)["stores"];
  EXPECT_EQ(stored["velmora-sessions"], R"({"state":{},"version":0})");
  EXPECT_TRUE(stored["velmora-config"].is_null());
  EXPECT_FALSE(json::parse(boot->body).contains("storesReadOnly"));

  const auto refused = client.Put("/api/store/velmora-config", "{\"version\":0}", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(stores->config(), std::nullopt);

  const httplib::Headers secret = {{"X-Velmora-Secret", server.proxy_secret()}};
  const auto written =
      client.Put("/api/store/velmora-config", secret, "{\"version\":0}", "text/plain");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, 204);
  EXPECT_EQ(stores->config(), "{\"version\":0}");

  const auto unknown = client.Put("/api/store/other", secret, "{}", "text/plain");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 500);
  EXPECT_NE(unknown->body.find("未知的存储键"), std::string::npos);
}

TEST(BrowserModeStores, BootSaysWhyTheStoresMayOnlyBeRead) {
  auto stores = std::make_shared<MemoryStores>();
  stores->read_only_reason_ = "另一个 Velmora 进程正在使用这些数据，这里的更改不会保存";
  BrowserServer server(ServeOptions{0, kDataKey, stores}, *env()->pool);
  ASSERT_EQ(server.start(), std::nullopt);
  const auto boot = client_for(server.port()).Get("/api/boot");
  ASSERT_TRUE(boot);
  ASSERT_EQ(boot->status, 200);
  EXPECT_EQ(json::parse(boot->body)["storesReadOnly"], stores->read_only_reason_);
}

// Another page (or a process that guessed the address) must neither read nor write the stores:
// a store write needs the server's own Host, no foreign Origin, and the per-run secret.
struct StoreRefusalCase {
  std::string name;
  httplib::Headers headers;  // the secret is added unless `with_secret` is false
  bool with_secret;
};

void PrintTo(const StoreRefusalCase& c, std::ostream* out) { *out << c.name; }

class BrowserModeStoresRefused : public testing::TestWithParam<StoreRefusalCase> {};

TEST_P(BrowserModeStoresRefused, WritesNothing) {
  auto stores = std::make_shared<MemoryStores>();
  BrowserServer server(ServeOptions{0, kDataKey, stores}, *env()->pool);
  ASSERT_EQ(server.start(), std::nullopt);
  auto client = client_for(server.port());

  httplib::Headers headers = GetParam().headers;
  if (GetParam().with_secret) headers.emplace("X-Velmora-Secret", server.proxy_secret());
  const auto result = client.Put("/api/store/velmora-config", headers, R"({"version":0})",
                                 "text/plain;charset=UTF-8");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(stores->config(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BrowserModeStoresRefused,
    testing::Values(
        StoreRefusalCase{"no secret", {}, false},
        StoreRefusalCase{"wrong secret", {{"X-Velmora-Secret", std::string(64, '0')}}, false},
        StoreRefusalCase{"foreign Origin", {{"Origin", "https://evil.example"}}, true},
        StoreRefusalCase{"rebound DNS name", {{"Host", "evil.example:80"}}, true},
        StoreRefusalCase{"Origin of another port", {{"Origin", "http://127.0.0.1:1"}}, true}),
    [](const auto& test_info) {
      std::string name = test_info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(BrowserModeStores, AServerWithoutStoresRefusesWrites) {
  auto client = server_client();
  const auto result =
      client.Put("/api/store/velmora-config", {{"X-Velmora-Secret", env()->server->proxy_secret()}},
                 "{}", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
}

}  // namespace
}  // namespace velmora::serve
