// Browser mode's HTTP server: the embedded UI on 127.0.0.1, plus the private endpoints of its
// own page — /api/boot (data key and per-run secret), /api/proxy?url= (streams an upstream
// response back as it arrives) and PUT /api/store/<key> (durable stores, when the host has them).
#pragma once

#include <httplib.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "core/stream_pool.h"
#include "serve_options.h"

namespace velmora::serve {

class BrowserServer {
 public:
  // `pool` carries the proxy's upstream transfers and must outlive the server.
  BrowserServer(ServeOptions options, core::StreamPool& pool);
  // Stops serving and waits for every request in progress (a running proxy stream is cut).
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Makes the per-run secret, binds 127.0.0.1 (port 0: a free one) and serves on a thread of
  // its own. Returns the reason when it cannot. Call once.
  std::optional<std::string> start();
  // Stops serving; safe to call more than once and from any thread but the server's own.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string address() const;
  const std::string& proxy_secret() const { return proxy_secret_; }

 private:
  void register_routes();
  void handle_asset(const httplib::Request& request, httplib::Response& response);
  void handle_boot(const httplib::Request& request, httplib::Response& response);
  void handle_proxy(const httplib::Request& request, httplib::Response& response);
  void handle_store_write(const httplib::Request& request, httplib::Response& response);
  // Answers 403 and returns false unless the request comes from the server's own page.
  bool admit(const httplib::Request& request, httplib::Response& response, bool needs_secret);

  ServeOptions options_;
  core::StreamPool& pool_;
  std::string proxy_secret_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listener_done_{false};
  httplib::Server server_;
  std::thread listener_;
};

}  // namespace velmora::serve
