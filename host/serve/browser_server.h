// Browser mode's HTTP server: the embedded UI on 127.0.0.1 behind a per-run login, and the
// window's bridge over HTTP for the logged-in page: its script and boot data
// (GET /api/bridge.js; GET /api/boot reads the boot data again once given calls of the tab's
// previous page are in), its messages (POST /api/invoke) and its one event stream
// (GET /api/events). Every request head is read within a size and a time bound before the
// server library parses it, and every guard runs before a request body is read.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "core/network_loop.h"
#include "head_checked_server.h"
#include "login.h"
#include "page_hub.h"
#include "request_guard.h"
#include "serve_options.h"

namespace velmora::serve {

class BrowserServer {
 public:
  // `network_loop` carries the streams of the page's commands and must outlive the server.
  BrowserServer(ServeOptions options, core::NetworkLoop& network_loop);
  // Stops serving and waits for every request in progress (the pages' event streams end).
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Makes the run's secrets, binds 127.0.0.1 (port 0: a free one) and serves on a thread of its
  // own, or fails with the reason. Call once.
  common::Status start();
  // Stops serving; safe to call more than once and from any thread but the server's own.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/?token=<this run's token>": the address the user opens.
  std::string login_address() const;
  // Pages whose event stream is open.
  std::size_t page_count() const { return hub_ ? hub_->page_count() : 0; }

 private:
  void register_routes();
  httplib::Server::HandlerResponse guard(const httplib::Request& request,
                                         httplib::Response& response);
  bool is_logged_in(const httplib::Request& request) const;
  RequestFacts facts_of(const httplib::Request& request) const;
  void handle_login(const httplib::Request& request, httplib::Response& response);
  void handle_asset(const httplib::Request& request, httplib::Response& response);
  void handle_bridge(const httplib::Request& request, httplib::Response& response);
  void handle_boot(const httplib::Request& request, httplib::Response& response);
  void handle_events(const httplib::Request& request, httplib::Response& response);
  void handle_invoke(const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader);
  void handle_private_file(const httplib::Request& request, httplib::Response& response);

  ServeOptions options_;
  core::NetworkLoop& network_loop_;
  std::optional<Login> login_;
  std::string bridge_token_;
  std::shared_ptr<PageHub> hub_;
  int port_ = 0;
  int listen_socket_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listener_done_{false};
  HeadCheckedServer server_;
  std::thread listener_;
};

}  // namespace velmora::serve
