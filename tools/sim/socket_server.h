// httplib's server with our own connection loop: it keeps each request's raw head (header order
// and spelling as sent), sends every write as its own network write, and can end a connection
// with a reset or without any response.
#pragma once

#include <httplib.h>

#include "stop_signal.h"

namespace sim {

class SocketServer : public httplib::Server {
 public:
  explicit SocketServer(StopSignal& stop) : stop_(stop) {}

  // Raises the bound socket's accept backlog (the library's is 5), so a burst of hundreds of
  // connections is queued instead of dropped and retried a second later.
  void widen_backlog(int backlog);

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool wait_for_request(class ConnectionStream& stream) const;

  StopSignal& stop_;
};

}  // namespace sim
