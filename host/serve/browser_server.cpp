#include "browser_server.h"

#include <openssl/crypto.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "assets/asset_resolver.h"
#include "boot_data.h"
#include "core/request_check.h"
#include "proxy_request.h"
#include "proxy_stream.h"
#include "request_guard.h"

namespace velmora::serve {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kSecretHeader = "X-Velmora-Secret";
constexpr const char* kProxyBodyTooLarge = "request body too large for the proxy (limit 8 MiB)";
// How long a proxy request waits for the upstream's response head (slow reasoning models can
// take minutes before their first byte).
constexpr std::chrono::minutes kUpstreamHeadLimit{10};
// Each streaming proxy request holds one worker for its whole length.
constexpr std::size_t kWorkerThreads = 32;

void answer_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", kText);
}

// A header's value, or nullopt when it is missing; `repeated` is set when it comes more than once.
std::optional<std::string> single_header(const httplib::Request& request, const char* name,
                                         bool& repeated) {
  const std::size_t count = request.get_header_value_count(name);
  if (count > 1) repeated = true;
  if (count == 0) return std::nullopt;
  return request.get_header_value(name);
}

RequestFacts facts_of(const httplib::Request& request) {
  RequestFacts facts;
  facts.host = single_header(request, "Host", facts.repeated_guard_header);
  facts.origin = single_header(request, "Origin", facts.repeated_guard_header);
  facts.secret = single_header(request, kSecretHeader, facts.repeated_guard_header);
  facts.fetch_site = single_header(request, "Sec-Fetch-Site", facts.repeated_guard_header);
  return facts;
}

std::vector<std::pair<std::string, std::string>> header_list(const httplib::Headers& headers) {
  return {headers.begin(), headers.end()};
}

bool has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

std::string upstream_failure_text(const core::Outcome& outcome) {
  if (outcome.description.empty()) return "upstream request failed";
  return "upstream request failed: " + outcome.description;
}

}  // namespace

BrowserServer::BrowserServer(ServeOptions options, core::StreamPool& pool)
    : options_(std::move(options)), pool_(pool) {
  register_routes();
}

BrowserServer::~BrowserServer() {
  stop();
  OPENSSL_cleanse(options_.data_key_base64.data(), options_.data_key_base64.size());
  OPENSSL_cleanse(proxy_secret_.data(), proxy_secret_.size());
}

std::optional<std::string> BrowserServer::start() {
  std::optional<std::string> secret = make_proxy_secret();
  if (!secret) return "cannot make the per-run proxy secret (no random source)";
  proxy_secret_ = std::move(*secret);

  // A page that goes away mid-answer must not end the process when the next chunk is written.
  std::signal(SIGPIPE, SIG_IGN);

  constexpr const char* kLoopback = "127.0.0.1";
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port(kLoopback);
    if (port_ <= 0) return "cannot listen on 127.0.0.1 (no free port)";
  } else {
    if (!server_.bind_to_port(kLoopback, options_.port)) {
      return "cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
             " (in use or not allowed)";
    }
    port_ = options_.port;
  }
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
    return "cannot serve on 127.0.0.1:" + std::to_string(port_);
  }
  return std::nullopt;
}

void BrowserServer::stop() {
  stopping_ = true;
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

std::string BrowserServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void BrowserServer::register_routes() {
  server_.new_task_queue = [] {
    // The server library takes ownership of the queue it is handed.
    return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release();
  };
  // The library's default is SO_REUSEPORT, which would let a second process (another browser
  // mode, or anything of the same user) bind the same port and take a share of the page's
  // connections. SO_REUSEADDR alone still allows a quick restart on the same port.
  server_.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Bodies are read whole before a handler runs; each endpoint then applies its own limit, so
  // an oversized proxy body still gets a readable 413 rather than a reset connection.
  server_.set_payload_max_length(kMaxStoreBodyBytes);
  server_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    // Responses are never compressed: everything is local, and compressing a stream would hold
    // back its pieces until the compressor's buffer fills. The request object is owned
    // (non-const) by the server library, which hands it to handlers as const; removing the
    // header is how its response compression is switched off.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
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
  const httplib::Server::Handler proxy = bound(&BrowserServer::handle_proxy);
  server_.Get("/api/boot", bound(&BrowserServer::handle_boot));
  server_.Get("/api/proxy", proxy);
  server_.Post("/api/proxy", proxy);
  server_.Put("/api/proxy", proxy);
  server_.Patch("/api/proxy", proxy);
  server_.Delete("/api/proxy", proxy);
  server_.Put(R"(/api/store/([^/]+))", bound(&BrowserServer::handle_store_write));
  server_.Get(R"(/api/.*)", [](const httplib::Request& request, httplib::Response& response) {
    answer_text(response, 404, "no such endpoint: " + request.path);
  });
  server_.Get(R"(.*)", bound(&BrowserServer::handle_asset));
}

bool BrowserServer::admit(const httplib::Request& request, httplib::Response& response,
                          bool needs_secret) {
  const GuardVerdict verdict =
      check_request(facts_of(request), port_,
                    needs_secret ? std::optional<std::string_view>(proxy_secret_) : std::nullopt);
  if (verdict == GuardVerdict::allowed) return true;
  answer_text(response, 403, refusal_text(verdict));
  return false;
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
  response.set_content(loaded.asset->bytes, std::string(loaded.asset->media_type));
}

void BrowserServer::handle_boot(const httplib::Request& request, httplib::Response& response) {
  if (!admit(request, response, /*needs_secret=*/false)) return;
  response.set_header("Cache-Control", "no-store");
  response.set_content(boot_json(options_.data_key_base64, proxy_secret_, options_.stores.get()),
                       "application/json");
}

void BrowserServer::handle_proxy(const httplib::Request& request, httplib::Response& response) {
  if (!admit(request, response, /*needs_secret=*/true)) return;
  if (request.body.size() > kMaxProxyBodyBytes) {
    answer_text(response, 413, kProxyBodyTooLarge);
    return;
  }
  const std::string url = request.get_param_value("url");
  if (const auto problem = target_url_problem(url)) {
    answer_text(response, 400, *problem);
    return;
  }
  core::TransferRequest upstream{request.method, url,
                                 forwarded_headers(header_list(request.headers)), request.body};
  if (const auto refused = core::check_request(upstream)) {
    answer_text(response, 400, "cannot forward this request: " + refused->description);
    return;
  }

  auto stream = std::make_shared<ProxyStream>();
  const core::TransferId id = pool_.start(std::move(upstream), stream);
  const ProxyStream::StopCheck stopping = [this] { return stopping_.load(); };
  const auto head = stream->wait_for_head(stopping, kUpstreamHeadLimit);
  if (std::holds_alternative<ProxyStream::Stopped>(head)) {
    pool_.abort(id);
    answer_text(response, 503, "browser mode is stopping");
    return;
  }
  if (std::holds_alternative<ProxyStream::TimedOut>(head)) {
    pool_.abort(id);
    answer_text(response, 504, "upstream sent no response within 10 minutes");
    return;
  }
  if (const auto* end = std::get_if<ProxyStream::End>(&head)) {
    answer_text(response, 502, upstream_failure_text(end->outcome));
    return;
  }
  const auto& [status, content_type] = std::get<ProxyStream::Head>(head);
  response.status = status;
  if (has_no_body(status)) {
    stream->detach();
    pool_.abort(id);
    return;
  }
  core::StreamPool* pool = &pool_;
  response.set_chunked_content_provider(
      content_type.value_or("application/octet-stream"),
      [stream, stopping](std::size_t, httplib::DataSink& sink) {
        auto next = stream->wait_for_body(stopping);
        if (auto* piece = std::get_if<ProxyStream::Piece>(&next)) {
          return sink.write(piece->bytes.data(), piece->bytes.size());
        }
        if (auto* end = std::get_if<ProxyStream::End>(&next);
            end != nullptr && end->outcome.kind == core::OutcomeKind::kCompleted) {
          sink.done();
          return true;
        }
        // The upstream body failed, or the server is stopping: cut the response without its
        // final chunk, so the page sees a failed body rather than a complete one.
        return false;
      },
      [stream, pool, id](bool success) {
        if (success) return;
        // The page went away (or the answer was cut): stop the upstream transfer too.
        stream->detach();
        pool->abort(id);
      });
}

void BrowserServer::handle_store_write(const httplib::Request& request,
                                       httplib::Response& response) {
  if (!admit(request, response, /*needs_secret=*/true)) return;
  if (!options_.stores) {
    answer_text(response, 404, "this server keeps no durable stores");
    return;
  }
  if (const auto error = options_.stores->write(request.matches[1].str(), request.body)) {
    answer_text(response, 500, *error);
    return;
  }
  response.status = 204;
}

}  // namespace velmora::serve
