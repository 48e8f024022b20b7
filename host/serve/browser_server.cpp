#include "browser_server.h"

#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <utility>
#include <vector>

#include "assets/asset_resolver.h"
#include "page_channel.h"
#include "request_guard.h"
#include "shell/bridge_script.h"
#include "shell/permissions.h"
#include "worker_pool.h"

namespace velmora::serve {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kInvokePath = "/api/invoke";
// How often an idle event stream is written to: a page that went away is noticed by the second
// write after it left, so its streams are cancelled within about twice this.
constexpr std::chrono::milliseconds kEventStreamCheck{40};
// Far above what pages use (two connections each); only a flood of connections reaches it.
constexpr std::size_t kMaxWorkers = 512;
// Kept when idle: a page's usual connections; the rest end after a minute without work.
constexpr std::size_t kKeptWorkers = 8;
constexpr std::chrono::minutes kWorkerIdleLimit{1};
// /api/boot: how long the boot data waits for the previous page's last calls (a call lost on
// the way never comes), and how many it waits for.
constexpr std::chrono::seconds kBootWaitLimit{3};
constexpr std::size_t kMaxBootCalls = 64;
// The listen backlog: a burst of connections (a page's first requests, a reload while writes
// are in flight) waits here instead of being refused.
constexpr int kListenBacklog = SOMAXCONN;

// Shown when the document is opened without this run's login (the user typed the address
// without its token, or the server was restarted since).
constexpr std::string_view kLoginPage = R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>Velmora</title>
<style>body{background:#0d0d0f;color:#e6e6e6;font-family:sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}main{max-width:32rem;line-height:1.7}h1{font-size:1.25rem}p{color:#a0a0a8}</style>
</head><body><main><h1>需要登录</h1>
<p>请打开 Velmora 浏览器模式启动时打印的地址（带有 token 的链接）。每次启动的地址都不同；服务重启后请使用新打印的地址。</p>
</main></body></html>
)HTML";

// Put into the served document: the bridge, before the app's module script runs.
constexpr std::string_view kBridgeTag = R"(<script src="/api/bridge.js"></script>)";

void answer_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", kText);
}

void refuse(httplib::Response& response, GuardVerdict verdict) {
  answer_text(response, refusal_status(verdict), refusal_text(verdict));
}

// A header's value, or nullopt when it is missing; `repeated` is set when it comes more than once.
std::optional<std::string> single_header(const httplib::Request& request, const char* name,
                                         bool& repeated) {
  const std::size_t count = request.get_header_value_count(name);
  if (count > 1) repeated = true;
  if (count == 0) return std::nullopt;
  return request.get_header_value(name);
}

std::optional<std::uint64_t> number_header(const httplib::Request& request, const char* name) {
  if (request.get_header_value_count(name) != 1) return std::nullopt;
  const std::string text = request.get_header_value(name);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool has_body(const httplib::Request& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

void wipe(std::string& text) { OPENSSL_cleanse(text.data(), text.size()); }

std::string with_bridge_tag(std::string document) {
  const std::size_t head = document.find("<head>");
  if (head == std::string::npos) return std::string(kBridgeTag) + document;
  document.insert(head + 6, kBridgeTag);
  return document;
}

}  // namespace

BrowserServer::BrowserServer(ServeOptions options, core::NetworkLoop& network_loop)
    : options_(std::move(options)), network_loop_(network_loop), server_(options_.request_head) {
  register_routes();
}

BrowserServer::~BrowserServer() {
  stop();
  wipe(options_.data_key_base64);
}

common::Status BrowserServer::start() {
  login_ = Login::create();
  std::optional<std::string> token = random_hex_secret();
  if (!login_ || !token)
    return common::Status::failure("cannot make the run's login (no random source)");
  bridge_token_ = std::move(*token);
  auto permissions = shell::PermissionTable::build(options_.config.granted_operations);
  if (!permissions) return common::Status::failure(permissions.error());
  hub_ = std::make_shared<PageHub>(bridge_token_, std::move(permissions.value()),
                                   options_.config.identity);
  if (options_.make_commands)
    hub_->set_command_hook(options_.make_commands(network_loop_, hub_->emitter()));

  // A page that goes away mid-stream must not end the process when the next line is written.
  std::signal(SIGPIPE, SIG_IGN);

  constexpr const char* kLoopback = "127.0.0.1";
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port(kLoopback);
    if (port_ <= 0) return common::Status::failure("cannot listen on 127.0.0.1 (no free port)");
  } else {
    if (!server_.bind_to_port(kLoopback, options_.port)) {
      return common::Status::failure("cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                                     " (in use or not allowed)");
    }
    port_ = options_.port;
  }
  // The server library listens with a backlog of 5; listening again only changes the backlog.
  if (listen_socket_ >= 0) ::listen(listen_socket_, kListenBacklog);
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listener_done_ = true;
  });
  // stop() only takes effect once the server runs (before that it would leave the listener
  // blocked in accept), and this server library has no call that waits for that: poll.
  while (!server_.is_running() && !listener_done_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_.is_running()) {
    listener_.join();
    return common::Status::failure("cannot serve on 127.0.0.1:" + std::to_string(port_));
  }
  return common::Done{};
}

void BrowserServer::stop() {
  stopping_ = true;
  if (hub_) hub_->close_all();  // ends the event streams, so the workers can finish
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

std::string BrowserServer::login_address() const {
  return login_ ? login_->login_address(port_) : std::string();
}

void BrowserServer::register_routes() {
  server_.new_task_queue = [] {
    // The server library takes ownership of the queue it is handed.
    return std::make_unique<WorkerPool>(kMaxWorkers, kKeptWorkers, kWorkerIdleLimit).release();
  };
  // The library's default is SO_REUSEPORT, which would let a second process (another browser
  // mode, or anything of the same user) bind the same port and take a share of the page's
  // connections. SO_REUSEADDR alone still allows a quick restart on the same port.
  server_.set_socket_options([this](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = socket;
  });
  server_.set_payload_max_length(kMaxInvokeBodyBytes);
  // One request per connection. A refused request's body is never read, and on a kept-alive
  // connection the server library would then read those bytes as the next request's line,
  // keeping all of them (a 250 MiB body took the server to 260 MiB). Closing after each answer
  // costs a loopback connection per request; the page's event stream is one request anyway.
  server_.set_keep_alive_max_count(1);
  server_.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return guard(request, response);
      });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty() || response.has_header("Content-Type")) return;
    if (response.status == 413) {
      answer_text(response, 413, "request body too large");
    } else {
      answer_text(response, response.status, "HTTP " + std::to_string(response.status));
    }
  });
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answer_text(response, 500, "internal error in browser mode");
      });

  // Handlers are named member functions; each route binds one.
  const auto bound =
      [this](void (BrowserServer::*handler)(const httplib::Request&, httplib::Response&)) {
        return httplib::Server::Handler(
            [this, handler](const httplib::Request& request, httplib::Response& response) {
              (this->*handler)(request, response);
            });
      };
  server_.Get("/api/bridge.js", bound(&BrowserServer::handle_bridge));
  server_.Get("/api/events", bound(&BrowserServer::handle_events));
  server_.Get("/api/boot", bound(&BrowserServer::handle_boot));
  server_.Post(
      std::string(kInvokePath),
      [this](const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader& reader) { handle_invoke(request, response, reader); });
  if (!options_.private_path.empty()) {
    server_.Get(options_.private_path + ".*", bound(&BrowserServer::handle_private_file));
  }
  server_.Get(R"(/api/.*)", [](const httplib::Request& request, httplib::Response& response) {
    answer_text(response, 404, "no such endpoint: " + request.path);
  });
  server_.Get(R"(.*)", bound(&BrowserServer::handle_asset));
}

RequestFacts BrowserServer::facts_of(const httplib::Request& request) const {
  RequestFacts facts;
  facts.host = single_header(request, "Host", facts.repeated_guard_header);
  facts.origin = single_header(request, "Origin", facts.repeated_guard_header);
  facts.fetch_site = single_header(request, "Sec-Fetch-Site", facts.repeated_guard_header);
  facts.logged_in = is_logged_in(request);
  return facts;
}

bool BrowserServer::is_logged_in(const httplib::Request& request) const {
  if (!login_) return false;
  for (auto [at, end] = request.headers.equal_range("Cookie"); at != end; ++at) {
    if (login_->cookie_matches(at->second, port_)) return true;
  }
  return false;
}

// Runs on every request before its body is read: nothing private is reached, and no body is
// taken in, unless the request comes from the logged-in page. A refused body is never read: the
// connection ends with the answer (one request per connection, see register_routes).
httplib::Server::HandlerResponse BrowserServer::guard(const httplib::Request& request,
                                                      httplib::Response& response) {
  using Handled = httplib::Server::HandlerResponse;
  // Responses are never compressed: everything is local, and compressing a stream would hold
  // back its pieces until the compressor's buffer fills. The request object is owned
  // (non-const) by the server library, which hands it to handlers as const; removing the
  // header is how its response compression is switched off.
  const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");

  const bool takes_body = request.method == "POST" && request.path == kInvokePath;
  const bool is_private =
      request.path.starts_with(kApiPrefix) ||
      (!options_.private_path.empty() && request.path.starts_with(options_.private_path));
  const GuardVerdict verdict =
      check_request(facts_of(request), port_, is_private ? Access::private_route : Access::open);
  if (verdict != GuardVerdict::allowed) {
    refuse(response, verdict);
    return Handled::Handled;
  }
  if (request.method != "GET" && request.method != "HEAD" && !takes_body) {
    answer_text(response, 405, "method not allowed here");
    return Handled::Handled;
  }
  if (!takes_body && has_body(request)) {
    answer_text(response, 400, "this request takes no body");
    return Handled::Handled;
  }
  if (takes_body) {
    const auto length = number_header(request, "Content-Length");
    if (request.has_header("Content-Length") && (!length || *length > kMaxInvokeBodyBytes)) {
      answer_text(response, 413, "request body too large (limit 256 MiB)");
      return Handled::Handled;
    }
  }
  if (request.has_param(std::string(Login::kTokenParameter).c_str())) {
    handle_login(request, response);
    return Handled::Handled;
  }
  return Handled::Unhandled;
}

void BrowserServer::handle_login(const httplib::Request& request, httplib::Response& response) {
  const std::string token = request.get_param_value(std::string(Login::kTokenParameter).c_str());
  if (!login_ || !login_->token_matches(token)) {
    response.status = 401;
    response.set_content(std::string(kLoginPage), "text/html; charset=utf-8");
    return;
  }
  // The token leaves the address at once, so it is neither kept in the history as the page's
  // address nor sent on by the page.
  response.status = 303;
  response.set_header("Set-Cookie", login_->set_cookie(port_));
  response.set_header("Location", "/");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
}

void BrowserServer::handle_asset(const httplib::Request& request, httplib::Response& response) {
  // The target is still percent-encoded; the resolver decodes it exactly once.
  const assets::LoadResult loaded = assets::load(request.target);
  if (!loaded.asset) {
    if (loaded.error == assets::LoadError::corrupt) {
      answer_text(response, 500, "embedded file is damaged");
    } else {
      answer_text(response, 404, "not found");
    }
    return;
  }
  const std::string media_type(loaded.asset->media_type);
  if (!media_type.starts_with("text/html")) {
    response.set_content(loaded.asset->bytes, media_type);
    return;
  }
  // The document is the app itself: only the logged-in page gets it, with its bridge.
  const GuardVerdict verdict = check_request(facts_of(request), port_, Access::private_route);
  response.set_header("Cache-Control", "no-store");
  if (verdict == GuardVerdict::not_logged_in) {
    response.status = 401;
    response.set_content(std::string(kLoginPage), "text/html; charset=utf-8");
    return;
  }
  if (verdict != GuardVerdict::allowed) return refuse(response, verdict);
  response.set_content(with_bridge_tag(std::move(loaded.asset->bytes)), media_type);
}

void BrowserServer::handle_bridge(const httplib::Request&, httplib::Response& response) {
  // Without a data key (keys locked) the page gets none: it keeps typed keys in memory only.
  std::string boot = options_.data_key_base64.empty()
                         ? std::string("{}")
                         : R"({"dataKey":)" + shell::Json(options_.data_key_base64).dump() + "}";
  if (options_.document_boot) boot = shell::join_json_objects(boot, options_.document_boot());
  const std::string sender = page_channel_sender();
  std::string script = shell::bridge_script({.token = bridge_token_,
                                             .boot_json = boot,
                                             .sender_expression = sender,
                                             .upload_from_chars = 0});
  wipe(boot);
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(script), "text/javascript; charset=utf-8");
}

void BrowserServer::handle_boot(const httplib::Request& request, httplib::Response& response) {
  // The calls the tab's previous page had not had answered when it went: its last writes, which
  // may reach the host after this request. The boot data is read once they are in.
  std::vector<std::uint64_t> calls;
  const std::string listed = request.get_param_value("calls");
  for (std::size_t at = 0; at < listed.size() && calls.size() < kMaxBootCalls;) {
    const std::size_t end = std::min(listed.find(',', at), listed.size());
    std::uint64_t call = 0;
    const auto [stop, error] = std::from_chars(listed.data() + at, listed.data() + end, call);
    if (error != std::errc() || stop != listed.data() + end) {
      return answer_text(response, 400, "calls: a list of call numbers");
    }
    calls.push_back(call);
    at = end + 1;
  }
  hub_->wait_for_calls(request.get_param_value("page"), calls, kBootWaitLimit);
  response.set_header("Cache-Control", "no-store");
  std::string boot = options_.document_boot ? options_.document_boot() : std::string("{}");
  response.set_content(std::move(boot), "application/json; charset=utf-8");
}

void BrowserServer::handle_events(const httplib::Request&, httplib::Response& response) {
  const std::string page = hub_->open_page();
  if (page.empty()) return answer_text(response, 503, "browser mode is stopping");
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  auto greeted = std::make_shared<bool>(false);
  std::shared_ptr<PageHub> hub = hub_;
  response.set_chunked_content_provider(
      kText,
      [hub, page, greeted, this](std::size_t, httplib::DataSink& sink) {
        if (!*greeted) {
          *greeted = true;
          const std::string hello = "P " + page + "\n";
          return sink.write(hello.data(), hello.size());
        }
        const std::optional<std::string> lines = hub->take(page, kEventStreamCheck);
        if (!lines || stopping_) return false;
        // Written even when there is nothing to say: a write is how a page that left is noticed.
        if (lines->empty()) return sink.write("\n", 1);
        return sink.write(lines->data(), lines->size());
      },
      [hub, page](bool) { hub->close_page(page); });
}

void BrowserServer::handle_invoke(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
  const std::string page = request.get_header_value(kPageHeader);
  const std::optional<std::uint64_t> call = number_header(request, kCallHeader);
  if (page.empty() || !call) {
    return answer_text(response, 400,
                       std::string("missing ") + kPageHeader + " or " + kCallHeader + " header");
  }
  std::string body;
  if (const auto length = number_header(request, "Content-Length")) body.reserve(*length);
  bool too_large = false;
  reader([&](const char* data, std::size_t size) {
    if (body.size() + size > kMaxInvokeBodyBytes) {
      too_large = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (too_large) return answer_text(response, 413, "request body too large (limit 256 MiB)");
  const std::optional<std::uint64_t> after = number_header(request, kAfterHeader);
  if (hub_->route(page, *call, body, after) == PageHub::Routed::no_such_page) {
    return answer_text(response, 409, "this page's event stream is not open");
  }
  response.status = 202;
}

void BrowserServer::handle_private_file(const httplib::Request& request,
                                        httplib::Response& response) {
  if (!options_.private_file) return answer_text(response, 404, "not found");
  const std::string_view rest = std::string_view(request.path).substr(options_.private_path.size());
  shell::SchemeResponse answer = options_.private_file(rest);
  response.status = answer.status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(answer.bytes), answer.media_type);
}

}  // namespace velmora::serve
