// Browser mode over real sockets: the login, the embedded UI, and the window's bridge over HTTP
// (script and boot data, messages, one event stream) running real streams against velmora-sim.
#include "serve/browser_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "assets/asset_resolver.h"
#include "assets/asset_set.h"
#include "child_process.h"
#include "commands.h"
#include "core/app_state.h"
#include "serve/page_channel.h"
#include "shell/app_config.h"
#include "shell/delivery_pace.h"

namespace velmora::serve {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Tests search answers for this text: it must be in the logged-in page's bridge script and in no
// refused answer.
constexpr const char* kDataKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Served in two ways, as a JSON string inside the boot data and as the plain body of the private
// file. Refused answers are searched for the word "sessions", which occurs in it.
constexpr const char* kStoredSessions = R"({"state":{"sessions":[]},"version":0})";

// Guards g_notes, which is filled by the command hook and read by the test thread.
std::mutex g_notes_mutex;
std::vector<std::string> g_notes;

bool has_note(const std::string& text) {
  std::lock_guard lock(g_notes_mutex);
  return std::find(g_notes.begin(), g_notes.end(), text) != g_notes.end();
}

ServeOptions test_options() {
  ServeOptions options;
  options.data_key_base64 = kDataKey;
  options.config = shell::app_config();
  options.make_commands = [](core::NetworkLoop& network_loop, shell::Emitter emit) {
    return chain_command_hooks(
        {make_command_hook(std::make_shared<core::AppState>(), network_loop, std::move(emit)),
         // Stands in for store_write: records what reached the host.
         [](const std::string& name, const shell::Json& args, shell::Responder responder) {
           if (name != "note") return false;
           std::lock_guard lock(g_notes_mutex);
           g_notes.push_back(args.value("text", ""));
           responder.resolve(nullptr);
           return true;
         }});
  };
  options.document_boot = [] {
    std::lock_guard lock(g_notes_mutex);
    // The notes stand for the stored history: what the host had taken when the boot was read.
    return json{{"stores", {{"velmora-sessions", kStoredSessions}, {"velmora-config", nullptr}}},
                {"notes", g_notes}}
        .dump();
  };
  options.private_path = "/__store/";
  options.private_file = [](std::string_view name) {
    if (name != "velmora-sessions") return shell::SchemeResponse{404, "text/plain", "not found"};
    return shell::SchemeResponse{200, "application/json", kStoredSessions};
  };
  return options;
}

// One simulator, network loop and server for the whole run, started by the first test that needs
// them.
class BrowserModeEnvironment : public testing::Environment {
 public:
  void start() {
    if (server) return;
    sim = std::make_unique<serve_test::SimServer>();
    network_loop = std::make_unique<core::NetworkLoop>();
    server = std::make_unique<BrowserServer>(test_options(), *network_loop);
    const common::Status started = server->start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    server.reset();
    network_loop.reset();
    sim.reset();
  }

  std::unique_ptr<serve_test::SimServer> sim;
  std::unique_ptr<core::NetworkLoop> network_loop;
  std::unique_ptr<BrowserServer> server;
};

// GoogleTest takes ownership of a registered environment and deletes it, hence release(). The
// pointer kept here is only for access. Registration happens during static initialization, before
// any test runs; the server itself starts later, in env().
BrowserModeEnvironment* const g_environment = static_cast<BrowserModeEnvironment*>(
    testing::AddGlobalTestEnvironment(std::make_unique<BrowserModeEnvironment>().release()));

BrowserModeEnvironment* env() {
  g_environment->start();
  return g_environment;
}

// Decompression is off so that tests see the body exactly as it was sent; a compressed answer
// would otherwise be unpacked unnoticed. The read timeout of 30 seconds is longer than the waits
// in Page, so those give up first.
httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  client.set_decompress(false);
  return client;
}

httplib::Client server_client() { return client_for(env()->server->port()); }

std::string own_host() { return "127.0.0.1:" + std::to_string(env()->server->port()); }

std::string login_path() {
  const std::string address = env()->server->login_address();
  return address.substr(address.find('/', std::string("http://").size()));
}

// Opens the printed address as a browser would and returns the cookie pair it was given.
std::string log_in() {
  // Each call logs in again with the same printed address, so the tests depend on the token
  // staying valid for the whole run rather than for one use.
  auto client = server_client();
  const auto result = client.Get(login_path(), {{"Sec-Fetch-Site", "none"}});
  // The client does not follow redirects unless told to, so the 303 and its cookie can be seen
  // here.
  if (!result || result->status != 303) {
    ADD_FAILURE() << "the login address was not accepted";
    return {};
  }
  const std::string set = result->get_header_value("Set-Cookie");
  // Keeps "name=value" and drops the attributes from the first semicolon on, which is the form the
  // Cookie header needs.
  return set.substr(0, set.find(';'));
}

// What the logged-in page's fetch sends.
httplib::Headers page_headers() {
  return {
      {"Origin", "http://" + own_host()}, {"Cookie", log_in()}, {"Sec-Fetch-Site", "same-origin"}};
}

// Returns the body as text, because stream_args puts it as a string inside the bridge message; it
// is therefore JSON encoded a second time on its way to the server. The non-ASCII content has to
// survive both.
std::string messages_body(const std::string& model) {
  return json{{"model", model},
              {"max_tokens", 1000},
              {"stream", true},
              {"messages", json::array({{{"role", "user"}, {"content", "你好"}}})}}
      .dump();
}

// The simulator and its log are shared by the whole run, so a test that counts requests must call
// this first.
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

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  // The condition is tried before the deadline is looked at, so it runs at least once even with a
  // limit of zero. A steady clock keeps changes of the system time from shortening or stretching
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A page of the server as the bridge script runs it: one event stream read on a thread, and
// messages posted with the page's id and a call number.
class Page {
 public:
  // Logs in, starts the reader and waits for the page id, which posts need. Waking on ended_ as
  // well means a refused event stream is noticed at once instead of after 10 seconds. The
  // constructor cannot report failure, so tests check that id() is not empty.
  Page() : headers_(page_headers()) {
    reader_ = std::thread([this] { read_events(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return !id_.empty() || ended_; });
  }
  ~Page() { leave(); }

  // Ends the event stream as a closed tab does.
  void leave() {
    // The flag is set before the join, since the reader looks at it after each piece of data and
    // stops by returning false, which makes the client drop the connection. A second call finds
    // nothing to join, so a test may leave early and the destructor can still run.
    leaving_ = true;
    if (reader_.joinable()) reader_.join();
  }

  // Stays empty if the stream ended or gave no id while the constructor waited.
  const std::string& id() const { return id_; }

  // Posts one bridge message; returns the call number, or 0 when the post was not accepted.
  std::uint64_t post(const std::string& cmd, const json& args) {
    return post_as(next_call_++, cmd, args);
  }
  // Posts with a call number of the test's choosing (a call sent again keeps its number).
  // `after`: the call the page posted before this one.
  std::uint64_t post_as(std::uint64_t call, const std::string& cmd, const json& args,
                        std::uint64_t after = 0) {
    httplib::Headers headers = headers_;
    headers.emplace(kPageHeader, id_);
    headers.emplace(kCallHeader, std::to_string(call));
    if (after > 0) headers.emplace(kAfterHeader, std::to_string(after));
    const json message = {{"token", token()}, {"cmd", cmd}, {"args", args}};
    auto client = server_client();
    const auto result = client.Post("/api/invoke", headers, message.dump(), "application/json");
    if (!result || result->status != 202) {
      ADD_FAILURE() << "invoke not accepted: " << (result ? result->body : "no answer");
      return 0;
    }
    return call;
  }

  // Waits for the reply of `call`: {"ok":…,"value"/"error":…}.
  json reply(std::uint64_t call) {
    // The trailing space keeps call 1 from matching the reply to call 12: "R 12 {}" does not start
    // with "R 1 ".
    const std::string prefix = "R " + std::to_string(call) + " ";
    std::unique_lock lock(mutex_);
    json found;
    // The lines are searched before ended_ is considered, so a reply that arrived just before the
    // stream closed is still found. After 20 seconds, or at the end of the stream without a reply,
    // the result is a null value.
    changed_.wait_for(lock, 20s, [&] {
      for (const std::string& line : lines_) {
        if (line.starts_with(prefix)) {
          found = json::parse(line.substr(prefix.size()));
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Every event delivered so far, in order, as [name, payload] pairs.
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    std::vector<json> all;
    for (const std::string& line : lines_) {
      if (!line.starts_with("E ")) continue;
      // One "E" line holds an array of events, so a line with two events adds two entries here.
      // The parsed array lives until the loop ends, which is why its elements can be moved out.
      for (json& event : json::parse(line.substr(2))) all.push_back(std::move(event));
    }
    return all;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The bridge token is in the page's script.
  std::string token() {
    // Fetched on first use and then kept. The request needs only the page's login headers, so it
    // also works after leave(), which the closed-page test relies on.
    if (!token_.empty()) return token_;
    auto client = server_client();
    const auto script = client.Get("/api/bridge.js", headers_);
    const std::string marker = "const token = \"";
    // A failed request is treated like a script without the marker, so both end in the same
    // reported failure.
    const std::size_t at = script ? script->body.find(marker) : std::string::npos;
    if (at == std::string::npos) {
      ADD_FAILURE() << "no bridge script";
      return {};
    }
    token_ = script->body.substr(at + marker.size(), 64);
    return token_;
  }

 private:
  // Runs on reader_ until the stream ends. It splits the bytes into lines, keeps the page id apart
  // from the rest and wakes the waiting test thread after each piece.
  void read_events() {
    auto client = server_client();
    std::string pending;
    client.Get("/api/events", headers_, [&](const char* data, std::size_t size) {
      std::lock_guard lock(mutex_);
      pending.append(data, size);
      // Network pieces need not match lines, so an unfinished tail stays in pending. "P ab\nR 1"
      // gives the line "P ab" and keeps "R 1"; when " {}\n" follows, the line "R 1 {}" is
      // complete.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Only the first "P " line becomes the id, and it is not stored in lines_. A page that has
        // received no replies or events therefore has an empty list, as the refusal test expects.
        if (id_.empty() && line.starts_with("P ")) {
          id_ = line.substr(2);
        } else if (!line.empty()) {
          lines_.push_back(std::move(line));
        }
      }
      changed_.notify_all();
      // Reached for each piece of data, even one holding only empty lines. Those are dropped above
      // but still give the reader a chance to notice leaving_.
      return !leaving_.load();
    });
    std::lock_guard lock(mutex_);
    // Set however the request ended: refused, closed by the server, timed out or left. Without it,
    // the constructor and reply() would always wait out their full limits.
    ended_ = true;
    changed_.notify_all();
  }

  httplib::Headers headers_;
  std::string token_;
  std::uint64_t next_call_ = 1;
  std::atomic<bool> leaving_{false};
  // Guards id_, lines_ and ended_, which the reader changes while the test thread waits on
  // changed_. leaving_ is atomic instead, because leave() sets it without taking the lock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string id_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

// The model name doubles as the simulator's settings, as in "sim?tps=100&len=5", so each test
// shapes its answer there. The round and llm values come back in every event, which lets a test
// tell whose event it is.
json stream_args(const std::string& model, const std::string& round, const std::string& llm) {
  return {{"url", env()->sim->base_url() + "/v1/messages"},
          {"headers", {{"x-api-key", "k"}, {"Content-Type", "application/json"}}},
          {"body", messages_body(model)},
          {"roundId", round},
          {"llmId", llm}};
}

// ---- Login ----

TEST(BrowserModeLogin, TradesThePrintedTokenForAStrictHttpOnlyCookieAndACleanAddress) {
  auto client = server_client();
  const auto result = client.Get(login_path());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 303);
  EXPECT_EQ(result->get_header_value("Location"), "/");
  const std::string cookie = result->get_header_value("Set-Cookie");
  // Position 0 means that the header begins with the cookie's name. The name depends on the port
  // because browsers share cookies between all ports of a host, and two servers would otherwise
  // overwrite each other's login.
  EXPECT_EQ(cookie.find(Login::cookie_name(env()->server->port()) + "="), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // The cookie is not the token.
  EXPECT_EQ(cookie.find(login_path().substr(login_path().find('=') + 1)), std::string::npos);
}

TEST(BrowserModeLogin, AWrongTokenGetsTheLoginPageAndNoCookie) {
  auto client = server_client();
  // An empty token is tried as well as a wrong one: a parameter that is present but empty must not
  // pass for a login.
  for (const std::string& path : {"/?token=" + std::string(64, '0'), std::string("/?token=")}) {
    const auto result = client.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_FALSE(result->has_header("Set-Cookie"));
    EXPECT_NE(result->body.find("需要登录"), std::string::npos);
  }
}

// ---- The embedded UI ----

TEST(BrowserModeAssets, ServesEveryOtherEmbeddedFileUncompressedWithItsMediaType) {
  auto client = server_client();
  for (const assets::Asset& asset : assets::all_assets()) {
    // The document is left out because it needs the login and is changed before it is sent. The
    // other files are fetched without a cookie, so this also shows that they are public.
    if (asset.path == "/index.html") continue;
    SCOPED_TRACE(std::string(asset.path));
    // The request offers compression on purpose: the server must send plain bytes even to a client
    // that would take less.
    const auto result =
        client.Get(std::string(asset.path), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), assets::media_type_for(asset.path));
    EXPECT_FALSE(result->has_header("Content-Encoding"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(result->body == assets::decompress(asset).value());
  }
}

TEST(BrowserModeAssets, GivesTheDocumentWithItsBridgeOnlyToTheLoggedInPage) {
  auto client = server_client();
  const std::string cookie = log_in();
  // Besides the root, these are page routes without a file of their own and a percent-encoded
  // spelling: "%69" is "i", so the last one is /index.html once decoded. The login must hold for
  // each spelling.
  for (const char* path : {"/", "/index", "/sessions/42", "/%69ndex.html"}) {
    SCOPED_TRACE(path);
    const auto stranger = client.Get(path);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 401);
    EXPECT_NE(stranger->body.find("需要登录"), std::string::npos);
    EXPECT_EQ(stranger->body.find("/api/bridge.js"), std::string::npos);

    const auto page = client.Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    // The bridge script has to be the first thing in the head, so that it runs before any script
    // of the UI that uses it.
    EXPECT_NE(page->body.find(R"(<head><script src="/api/bridge.js"></script>)"),
              std::string::npos);
  }
}

TEST(BrowserModeBridge, GivesTheLoggedInPageTheBridgeWithItsBootData) {
  auto client = server_client();
  const auto result = client.Get("/api/bridge.js", page_headers());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  // Without this header a browser does not let a page of another origin read the script, which
  // holds the data key.
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  EXPECT_NE(result->body.find("__VELMORA_IPC__"), std::string::npos);
  EXPECT_NE(result->body.find(kDataKey), std::string::npos);
  // dump() turns the stored text into a quoted string with its inner quotes escaped, which is how
  // it appears inside the boot object.
  EXPECT_NE(result->body.find(json(kStoredSessions).dump()), std::string::npos);
  EXPECT_NE(result->body.find("/api/events"), std::string::npos);

  const auto text = client.Get("/__store/velmora-sessions", page_headers());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 200);
  EXPECT_EQ(text->body, kStoredSessions);
}

// ---- Nothing private without the login, from the own Host and page only ----

struct RefusedCase {
  std::string name;
  httplib::Headers headers;  // "{own}" stands for the server's host:port, "{cookie}" the login
  int status;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
  // instead of the raw bytes of the struct.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

// Placeholders are filled in while the test runs, because the table of cases is built during
// static initialization, when the server has no port and nobody can log in yet.
httplib::Headers expand(const httplib::Headers& headers) {
  httplib::Headers out;
  for (auto [name, value] : headers) {
    // The loop works on copies, so the value can be edited. 5 and 8 are the lengths of the two
    // placeholders.
    if (const auto at = value.find("{own}"); at != std::string::npos)
      value.replace(at, 5, own_host());
    if (const auto at = value.find("{cookie}"); at != std::string::npos)
      value.replace(at, 8, log_in());
    out.emplace(name, value);
  }
  return out;
}

class BrowserModeRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BrowserModeRefused, GivesNothingSecretAndStartsNothing) {
  // The log is emptied first, so that the final check for an empty list speaks of this case alone.
  clear_sim_requests();
  auto client = server_client();
  const httplib::Headers headers = expand(GetParam().headers);
  Page page;  // a logged-in page is open: its id alone must not let a stranger in
  ASSERT_FALSE(page.id().empty());
  httplib::Headers invoke_headers = headers;
  invoke_headers.emplace(kPageHeader, page.id());
  invoke_headers.emplace(kCallHeader, "1");
  // The command is one that would cause a visible request to the simulator if it slipped through.
  const json message = {{"cmd", "stream_llm"},
                        {"args", stream_args("sim?tps=100&len=5", "r-refused", "m1")}};

  const std::vector<httplib::Result> results = [&] {
    std::vector<httplib::Result> all;
    all.push_back(client.Get("/api/bridge.js", headers));
    all.push_back(client.Get("/__store/velmora-sessions", headers));
    all.push_back(client.Post("/api/invoke", invoke_headers, message.dump(), "application/json"));
    // An unknown path must give the same refusal as a real one, so that a stranger cannot find out
    // which routes exist.
    all.push_back(client.Get("/api/nothing-here", headers));
    return all;
  }();
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, GetParam().status);
    EXPECT_EQ(result->body.find(kDataKey), std::string::npos);
    EXPECT_EQ(result->body.find("sessions"), std::string::npos);
  }
  // The event stream is refused before it opens.
  const auto events = client.Get("/api/events", headers);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, GetParam().status);
  // The open page must not see anything of the refused message either, neither a reply nor an
  // event.
  EXPECT_TRUE(page.lines().empty());
  EXPECT_EQ(sim_requests(), json::array());
}

// Rows without a valid login expect 401. Rows with the real cookie each carry one foreign header
// and expect 403, which shows that the cookie does not outweigh it.
INSTANTIATE_TEST_SUITE_P(
    Table, BrowserModeRefused,
    testing::Values(RefusedCase{"no cookie", {{"Sec-Fetch-Site", "same-origin"}}, 401},
                    RefusedCase{"forged page headers without the cookie",
                                {{"Origin", "http://{own}"}, {"Sec-Fetch-Site", "same-origin"}},
                                401},
                    RefusedCase{"a made-up cookie",
                                {{"Cookie", "velmora-session-1=" + std::string(64, 'a')}},
                                401},
                    RefusedCase{"foreign page with the cookie",
                                {{"Cookie", "{cookie}"}, {"Origin", "https://evil.example"}},
                                403},
                    RefusedCase{"cross-site fetch with the cookie",
                                {{"Cookie", "{cookie}"}, {"Sec-Fetch-Site", "cross-site"}},
                                403},
                    RefusedCase{"rebound DNS name with the cookie",
                                {{"Cookie", "{cookie}"}, {"Host", "evil.example:80"}},
                                403}));

// ---- The bridge over HTTP: two connections, however many streams ----

TEST(BrowserModeBridge, RunsAStreamAndDeliversItsEventsBeforeItsReply) {
  clear_sim_requests();
  Page page;
  ASSERT_FALSE(page.id().empty());
  const std::uint64_t listen =
      page.post("shell:event.listen", {{"event", "stream-chunk"}, {"handler", 1}});
  // Waiting for this reply puts the listener in place before the stream starts, so its first
  // events are not missed.
  EXPECT_EQ(page.reply(listen)["ok"], true);
  const std::uint64_t call =
      page.post("stream_llm", stream_args("sim?tps=200&len=20&chunk=2", "round-1", "model-a"));
  const json reply = page.reply(call);
  ASSERT_EQ(reply["ok"], true) << reply.dump();

  const std::vector<json> events = page.events();
  ASSERT_GT(events.size(), 2u);
  std::string text;
  for (const json& event : events) {
    EXPECT_EQ(event[0], "stream-chunk");
    EXPECT_EQ(event[1]["roundId"], "round-1");
    EXPECT_EQ(event[1]["llmId"], "model-a");
    // The pieces are joined before the search below, since a word such as "message_stop" could be
    // split between two events.
    text += event[1]["data"].get<std::string>();
  }
  EXPECT_EQ(events.back()[1]["done"], true);
  EXPECT_NE(text.find("message_stop"), std::string::npos);
  // The reply line follows the last event line.
  const std::vector<std::string> lines = page.lines();
  ASSERT_FALSE(lines.empty());
  // As the reply is the last line, every event of the stream came before it; a page may thus treat
  // the reply as the end of the stream.
  EXPECT_TRUE(lines.back().starts_with("R " + std::to_string(call) + " ")) << lines.back();
  EXPECT_EQ(sim_requests().size(), 1u);
}

// A stream asked for in pieces: one record per stream and write, its answer texts in order with
// rising times, the end last, and the command's reply after the line that carried the end.
TEST(BrowserModeBridge, DeliversAStreamsPiecesAsOneRecordPerWrite) {
  Page page;
  const std::uint64_t listen =
      page.post("shell:event.listen", {{"event", "stream-pieces"}, {"handler", 1}});
  EXPECT_EQ(page.reply(listen)["ok"], true);
  json args = stream_args("sim?tps=2000&len=300&chunk=1&ttft=0", "round-1", "model-a");
  args["pieces"] = "anthropic";
  const std::uint64_t call = page.post("stream_llm", args);
  ASSERT_EQ(page.reply(call)["ok"], true);

  std::string text;
  double last_at = -1;
  std::size_t records = 0;
  bool ended = false;
  for (const std::string& line : page.lines()) {
    if (!line.starts_with("E ")) continue;
    std::set<std::string> streams_in_line;
    for (const json& event : json::parse(line.substr(2))) {
      ASSERT_EQ(event[0], "stream-pieces");
      const json& record = event[1];
      EXPECT_FALSE(ended) << "a record after the end";
      EXPECT_TRUE(streams_in_line.insert(record["llmId"].get<std::string>()).second);
      ++records;
      const json& chunks = record["chunks"];
      for (std::size_t i = 0; i + 1 < chunks.size(); i += 2) {
        EXPECT_GE(chunks[i].get<double>(), last_at);
        last_at = chunks[i].get<double>();
        for (const json& item : chunks[i + 1]) {
          const std::string piece = item.get<std::string>();
          if (piece.starts_with("a")) text += piece.substr(1);
        }
      }
      ended = record["done"] == true;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(records, 1u);  // the stream spans several writes at this pace
  const std::vector<std::string> lines = page.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("R " + std::to_string(call) + " ")) << lines.back();

  // The same answer as body chunks: the texts its events carry are the pieces' texts.
  const std::uint64_t chunks =
      page.post("shell:event.listen", {{"event", "stream-chunk"}, {"handler", 2}});
  EXPECT_EQ(page.reply(chunks)["ok"], true);
  const std::uint64_t raw_call =
      page.post("stream_llm", stream_args("sim?tps=2000&len=300&chunk=1&ttft=0", "round-2", "b"));
  ASSERT_EQ(page.reply(raw_call)["ok"], true);
  std::string body;
  for (const json& event : page.events()) {
    if (event[0] == "stream-chunk") body += event[1]["data"].get<std::string>();
  }
  std::string expected;
  std::istringstream body_lines(body);
  for (std::string line; std::getline(body_lines, line);) {
    if (!line.starts_with("data: ")) continue;
    const json sse = json::parse(line.substr(6));
    if (sse["type"] == "content_block_delta" && sse["delta"]["type"] == "text_delta") {
      expected += sse["delta"]["text"].get<std::string>();
    }
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(text, expected);
}

// A fast stream's events go out in few writes: what waited goes together, and the page's stream is
// written at most once per delivery interval, so the page takes a delivery a write, not an event.
TEST(BrowserModeBridge, WritesWhatWaitedTogetherAtMostOncePerInterval) {
  Page page;
  const std::uint64_t listen =
      page.post("shell:event.listen", {{"event", "stream-chunk"}, {"handler", 1}});
  EXPECT_EQ(page.reply(listen)["ok"], true);
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t call = page.post(
      "stream_llm", stream_args("sim?tps=2000&len=400&chunk=1&ttft=0", "round-1", "model-a"));
  ASSERT_EQ(page.reply(call)["ok"], true);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  const std::size_t events = page.events().size();
  std::size_t event_lines = 0;
  for (const std::string& line : page.lines()) event_lines += line.starts_with("E ") ? 1 : 0;
  ASSERT_GT(events, 200u);
  const auto intervals = elapsed / shell::DeliveryPace::kInterval;
  EXPECT_LE(event_lines, static_cast<std::size_t>(intervals) + 2)
      << events << " events in " << event_lines << " lines over "
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

TEST(BrowserModeBridge, AnswersUnknownCommandsAsTheWindowDoes) {
  Page page;
  const json reply = page.reply(page.post("read_file", {{"path", "/etc/passwd"}}));
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separate macro arguments.
  EXPECT_EQ(reply, (json{{"ok", false}, {"error", "Command read_file not found"}}));
}

TEST(BrowserModeBridge, AMessageForAPageThatIsNotOpenIsRefused) {
  auto client = server_client();
  httplib::Headers headers = page_headers();
  // The login is valid here, so the refusal can only be due to the page id. An id that belonged to
  // a closed page is treated differently, as a later test shows.
  headers.emplace(kPageHeader, std::string(32, '0'));
  headers.emplace(kCallHeader, "1");
  const auto result = client.Post("/api/invoke", headers, "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 409);
}

TEST(BrowserModeBridge, APageThatGoesAwayCancelsItsStreams) {
  ASSERT_TRUE(eventually([] { return env()->network_loop->active_count() == 0; }));
  // Slow answers, a hundred seconds long each if nobody stopped them; the first has not even
  // sent its head yet when the page leaves.
  Page page;
  page.post("stream_llm", stream_args("sim?ttft=60000&len=5", "round-2", "slow-head"));
  page.post("stream_llm", stream_args("sim?tps=5&ttft=0&len=500&chunk=1", "round-2", "slow"));
  ASSERT_TRUE(eventually([] { return env()->network_loop->active_count() == 2; }));
  const auto left = std::chrono::steady_clock::now();
  page.leave();
  EXPECT_TRUE(eventually([] { return env()->network_loop->active_count() == 0; }));
  // Reported, not checked here (no timed tests): how long the streams outlived the page.
  RecordProperty("cancelled_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - left)
                                      .count()));
  EXPECT_TRUE(eventually([] { return env()->server->page_count() == 0; }));
}

TEST(BrowserModeBridge, AClosedPageStillDeliversItsLastMessagesButStartsNoStream) {
  clear_sim_requests();
  Page page;
  const std::string id = page.id();
  page.leave();
  ASSERT_TRUE(eventually([] { return env()->server->page_count() == 0; }));
  // A closing tab's last store write arrives after its stream has ended.
  const auto post = [&](const std::string& cmd, const json& args, const std::string& call) {
    httplib::Headers headers = page_headers();
    headers.emplace(kPageHeader, id);
    headers.emplace(kCallHeader, call);
    const json message = {{"token", page.token()}, {"cmd", cmd}, {"args", args}};
    auto client = server_client();
    const auto result = client.Post("/api/invoke", headers, message.dump(), "application/json");
    return result ? result->status : 0;
  };
  EXPECT_EQ(post("note", {{"text", "last write"}}, "7"), 202);
  EXPECT_TRUE(has_note("last write"));
  EXPECT_EQ(post("stream_llm", stream_args("sim?tps=100&len=5", "round-4", "model-a"), "8"), 202);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim_requests(), json::array());
  EXPECT_EQ(env()->network_loop->active_count(), 0u);
}

TEST(BrowserModeBridge, ACallSentAgainRunsOnceAndIsAnsweredOnce) {
  // The page sends a call once more when its post failed without an answer; the first one may
  // have arrived all the same.
  clear_sim_requests();
  Page page;
  ASSERT_FALSE(page.id().empty());
  constexpr std::uint64_t kNote = 41;
  constexpr std::uint64_t kStream = 42;
  constexpr std::uint64_t kAfter = 43;
  const json stream = stream_args("sim?tps=500&len=5", "round-again", "model-a");
  for (int sent = 0; sent < 2; ++sent) {
    EXPECT_EQ(page.post_as(kNote, "note", {{"text", "sent twice"}}), kNote);
    EXPECT_EQ(page.post_as(kStream, "stream_llm", stream), kStream);
  }
  EXPECT_EQ(page.reply(kNote)["ok"], true);
  EXPECT_EQ(page.reply(kStream)["ok"], true);
  // A later call's reply comes after any the repeats would have had.
  ASSERT_EQ(page.post_as(kAfter, "note", {{"text", "after"}}), kAfter);
  EXPECT_EQ(page.reply(kAfter)["ok"], true);
  {
    std::lock_guard lock(g_notes_mutex);
    EXPECT_EQ(std::count(g_notes.begin(), g_notes.end(), "sent twice"), 1);
  }
  const std::vector<std::string> lines = page.lines();
  for (const std::uint64_t call : {kNote, kStream}) {
    const std::string prefix = "R " + std::to_string(call) + " ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(prefix); }),
              1)
        << "replies to call " << call;
  }
  EXPECT_EQ(sim_requests().size(), 1u) << sim_requests().dump();
}

TEST(BrowserModeBridge, RunsACallAfterTheOneThePagePostedBeforeItWhicheverArrivesFirst) {
  // A busy host takes up a page's requests together: the later write may be read first.
  Page page;
  ASSERT_FALSE(page.id().empty());
  constexpr std::uint64_t kFirst = 61;
  constexpr std::uint64_t kSecond = 62;
  std::thread second([&] {
    EXPECT_EQ(page.post_as(kSecond, "note", {{"text", "ordered second"}}, kFirst), kSecond);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page.post_as(kFirst, "note", {{"text", "ordered first"}}), kFirst);
  second.join();
  EXPECT_EQ(page.reply(kFirst)["ok"], true);
  EXPECT_EQ(page.reply(kSecond)["ok"], true);
  std::lock_guard lock(g_notes_mutex);
  const auto first_at = std::find(g_notes.begin(), g_notes.end(), "ordered first");
  const auto second_at = std::find(g_notes.begin(), g_notes.end(), "ordered second");
  ASSERT_NE(first_at, g_notes.end());
  ASSERT_NE(second_at, g_notes.end());
  EXPECT_LT(first_at, second_at);
}

// ---- Guards before bodies; no worker held by a client that left ----

int connect_to_port(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_to_server() { return connect_to_port(env()->server->port()); }

// Sends a request head announcing `length` bytes of body and some of them; returns the status
// line of the answer, which must come without the rest of the body.
std::string status_for_announced_body(const std::string& head_lines, std::size_t length) {
  const int fd = connect_to_server();
  if (fd < 0) return "no connection";
  const std::string head = "POST /api/invoke HTTP/1.1\r\nHost: " + own_host() + "\r\n" +
                           head_lines + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string some(64 * 1024, 'x');
  ::send(fd, some.data(), some.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[1024];
  // If the server waited for the rest of the body, no answer would come. The receive then gives up
  // after 10 seconds and the empty result fails the comparison.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  while (received.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Covers a closed connection, an error and the timeout alike; whatever has arrived by then is
    // returned.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received.substr(0, received.find("\r\n"));
}

TEST(BrowserModeGuards, RefuseAHugeBodyBeforeReadingIt) {
  const std::string cookie = "Cookie: " + log_in() + "\r\n";
  // 250 MiB stays below the limit of 256 MiB, so this refusal and the next come from the login and
  // origin checks and not from the size. Only the last case, one byte over the limit with a valid
  // login, gets 413.
  EXPECT_EQ(status_for_announced_body("", std::size_t{250} << 20), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(status_for_announced_body(cookie + "Origin: https://evil.example\r\n",
                                      std::size_t{250} << 20),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(status_for_announced_body(cookie, kMaxInvokeBodyBytes + 1),
            "HTTP/1.1 413 Payload Too Large");
}

TEST(BrowserModeGuards, EndTheConnectionOfARefusedBodyInsteadOfReadingOn) {
  // The server once answered and then read the rest as the next request, keeping all of it.
  const int fd = connect_to_server();
  ASSERT_GE(fd, 0);
  constexpr std::size_t kAnnounced = std::size_t{250} << 20;
  const std::string head = "POST /api/invoke HTTP/1.1\r\nHost: " + own_host() +
                           "\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string megabyte(std::size_t{1} << 20, 'x');
  std::size_t sent = 0;
  while (sent < kAnnounced) {
    const ssize_t n = ::send(fd, megabyte.data(), megabyte.size(), MSG_NOSIGNAL);
    // With MSG_NOSIGNAL, sending on a connection the server has closed returns an error instead of
    // killing the test with SIGPIPE. That error is the way this loop should end.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Some data always fits into the socket buffers before the close is noticed, so the bound is not
  // zero but a quarter of the announced size, 62.5 MiB.
  EXPECT_LT(sent, kAnnounced / 4) << "the server went on reading the refused body";
}

TEST(BrowserModeGuards, RefuseBodiesWhereNoneIsTaken) {
  auto client = server_client();
  // The headers are those of a logged-in page, so 405 is due to the method and not to a failed
  // guard.
  httplib::Headers headers = page_headers();
  for (const char* path : {"/", "/api/events", "/api/bridge.js", "/api/store/velmora-config"}) {
    SCOPED_TRACE(path);
    const auto put = client.Put(path, headers, "{}", "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
  }
}

TEST(BrowserModeGuards, ListenWithABacklogFitForBursts) {
  // The listening socket's backlog, as the system reports it (ss shows it as Send-Q).
  const std::string command =
      "ss -Hltn 'sport = :" + std::to_string(env()->server->port()) + "' 2>/dev/null";
  // pclose as the deleter ends the command on every way out, including a failed assertion.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe.get()), nullptr) << "ss (iproute2) is needed";
  std::istringstream fields(line);
  std::string state;
  long received = 0;
  long backlog = 0;
  // The columns are the state, Recv-Q and Send-Q. For a listening socket the kernel has already
  // capped the last one at its own maximum, so a low system setting can fail this test too.
  fields >> state >> received >> backlog;
  EXPECT_EQ(state, "LISTEN");
  // The server library's default was 5; a page's start alone opens more connections than that.
  EXPECT_GE(backlog, 128);
}

TEST(BrowserModeGuards, ClientsThatHoldTheirConnectionsDoNotHoldUpThePage) {
  // Far more half-sent requests than the server once had workers.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    // The empty line that ends the head is missing, so the server has to keep waiting for more on
    // each of these connections.
    const std::string part = "POST /api/invoke HTTP/1.1\r\nHost: " + own_host() + "\r\n";
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    held.push_back(fd);
  }
  Page page;
  ASSERT_FALSE(page.id().empty());
  const json reply =
      page.reply(page.post("stream_llm", stream_args("sim?tps=500&len=5", "round-3", "model-a")));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  // Closed only now, so that all 64 were still held while the page opened, posted and got its
  // reply.
  for (const int fd : held) ::close(fd);
}

// ---- Bounded request heads ----

// Everything the server sends on `fd` until it ends the connection or `limit` passes.
std::string answer_on(int fd, std::chrono::seconds limit = 10s) {
  timeval wait{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(BrowserModeGuards, EndARequestLineTooLongToBeAHeadWithoutReadingIt) {
  // The server library read such a line whole before anything could refuse it: a 200 MiB line
  // grew the process by as much.
  const int fd = connect_to_server();
  ASSERT_GE(fd, 0);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  constexpr std::size_t kLine = std::size_t{200} << 20;
  ::send(fd, "GET /", 5, MSG_NOSIGNAL);
  const std::string megabyte(std::size_t{1} << 20, 'a');
  std::size_t sent = 0;
  while (sent < kLine) {
    const ssize_t n = ::send(fd, megabyte.data(), megabyte.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // What the socket buffers hold and the short drain after the answer, nothing more.
  EXPECT_LT(sent, std::size_t{32} << 20) << "the server went on reading the line";
  auto client = server_client();
  const auto script = client.Get("/api/bridge.js", page_headers());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
}

TEST(BrowserModeGuards, AnswerAHeadPastItsLimitWith431) {
  const int fd = connect_to_server();
  ASSERT_GE(fd, 0);
  // Many small header lines, each well within what a line may be, together past the limit; the
  // login cookie would let the request through were the head let in.
  std::string head = "GET /api/bridge.js HTTP/1.1\r\nHost: " + own_host() +
                     "\r\nCookie: " + log_in() + "\r\nSec-Fetch-Site: same-origin\r\n";
  for (int i = 0; i < 100; ++i) {
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  }
  head += "\r\n";
  ASSERT_GT(head.size(), HeadLimits{}.max_bytes);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string answer = answer_on(fd);
  ::close(fd);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_NE(answer.find("request head too large (limit 64 KiB)"), std::string::npos) << answer;
}

TEST(BrowserModeGuards, LetAHeadJustWithinItsLimitThrough) {
  auto client = server_client();
  httplib::Headers headers = page_headers();
  // Lines of 4 KiB: the server library refuses any one header line past 8 KiB itself.
  for (int i = 0; i < 15; ++i) {
    headers.emplace("X-Filler-" + std::to_string(i), std::string(4000, 'f'));
  }
  const auto script = client.Get("/api/bridge.js", headers);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
}

// A server of its own whose heads must arrive within a second.
class QuickHeadServer {
 public:
  QuickHeadServer() {
    ServeOptions options = test_options();
    options.request_head.time_limit = 1s;
    server_ = std::make_unique<BrowserServer>(std::move(options), network_loop_);
    started_ = server_->start();
  }
  int port() const { return started_ ? server_->port() : -1; }

 private:
  core::NetworkLoop network_loop_;
  std::unique_ptr<BrowserServer> server_;
  common::Status started_ = common::Status::failure("not started");
};

TEST(BrowserModeGuards, AnswerAClientThatTricklesItsHeadWith408) {
  QuickHeadServer server;
  ASSERT_GT(server.port(), 0);
  const int fd = connect_to_port(server.port());
  ASSERT_GE(fd, 0);
  const std::string start =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\nX-Slow: ";
  ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  // A byte every 100 ms: far inside any single read's timeout, never the end of the head.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      std::this_thread::sleep_for(100ms);
      ::send(fd, "a", 1, MSG_NOSIGNAL);
    }
  });
  const auto asked = std::chrono::steady_clock::now();
  const std::string answer = answer_on(fd, 8s);
  const auto took = std::chrono::steady_clock::now() - asked;
  done = true;
  trickle.join();
  ::close(fd);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_LT(took, 5s);
}

TEST(BrowserModeGuards, EndAConnectionThatSendsNothingWithoutAnAnswer) {
  QuickHeadServer server;
  ASSERT_GT(server.port(), 0);
  const int fd = connect_to_port(server.port());
  ASSERT_GE(fd, 0);
  const auto asked = std::chrono::steady_clock::now();
  const std::string answer = answer_on(fd, 8s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ::close(fd);
  EXPECT_EQ(answer, "");
  EXPECT_LT(took, 5s) << "the connection was held open";
}

TEST(BrowserModeBridge, TheBootDataIsReadAfterTheCallsThePreviousPageLeft) {
  Page previous;
  ASSERT_FALSE(previous.id().empty());
  // The previous page's last write is on its way as the tab's next page asks for its boot data:
  // its head is in, its body comes later.
  const std::string body =
      json{{"token", previous.token()}, {"cmd", "note"}, {"args", {{"text", "the last write"}}}}
          .dump();
  std::string head = "POST /api/invoke HTTP/1.1\r\nHost: " + own_host() + "\r\n";
  for (const auto& [name, value] : page_headers()) head += name + ": " + value + "\r\n";
  head +=
      std::string(kPageHeader) + ": " + previous.id() + "\r\n" + kCallHeader +
      ": 9\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  const int fd = connect_to_server();
  ASSERT_GE(fd, 0);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  previous.leave();
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  });
  auto client = server_client();
  const auto boot = client.Get("/api/boot?page=" + previous.id() + "&calls=9", page_headers());
  late.join();
  EXPECT_EQ(status_line(answer_on(fd)), "HTTP/1.1 202 Accepted");
  ::close(fd);
  ASSERT_TRUE(boot);
  ASSERT_EQ(boot->status, 200) << boot->body;
  EXPECT_EQ(boot->get_header_value("Cache-Control"), "no-store");
  const json members = json::parse(boot->body);
  EXPECT_EQ(members["stores"]["velmora-sessions"], kStoredSessions);
  const json notes = members["notes"];
  EXPECT_NE(std::find(notes.begin(), notes.end(), "the last write"), notes.end()) << notes.dump();
  EXPECT_FALSE(members.contains("dataKey")) << "the data key comes with the bridge alone";
}

TEST(BrowserModeBridge, TheBootDataAgainNeedsCallNumbersAndNoWaitForAPageThatIsGone) {
  auto client = server_client();
  const auto gone = client.Get("/api/boot?page=no-such-page&calls=1,2", page_headers());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200);
  EXPECT_TRUE(json::parse(gone->body).contains("stores"));
  for (const std::string calls : {"1,x", "-1", "1,,2"}) {
    const auto bad = client.Get("/api/boot?page=p&calls=" + calls, page_headers());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << calls;
  }
  const auto stranger = client.Get("/api/boot?page=p&calls=1", {{"Host", own_host()}});
  ASSERT_TRUE(stranger);
  EXPECT_NE(stranger->status, 200);
  EXPECT_EQ(stranger->body.find("velmora-sessions"), std::string::npos);
}

}  // namespace
}  // namespace velmora::serve
