// The simulated model service: an HTTP server on one address, serving until stopped.
#pragma once

#include <cstddef>
#include <string>

#include "request_log.h"
#include "routes.h"
#include "socket_server.h"
#include "stop_signal.h"

namespace sim {

class Server {
 public:
  struct Options {
    bool verbose = false;
    std::size_t threads = 256;  // every open stream holds one; stalls and silences included
    std::size_t recorded_requests = 200;
  };

  explicit Server(Options options);
  Server() : Server(Options{}) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds to `host`:`port` (0 picks a free port). Returns the bound port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when it could not serve.
  bool listen();
  // Ends every paced wait and the accept loop; safe from any thread.
  void stop();
  bool is_running() const { return http_.is_running(); }

 private:
  StopSignal stop_;
  RequestLog log_;
  SocketServer http_;
  RouteContext routes_;
};

}  // namespace sim
