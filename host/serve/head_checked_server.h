// The server library's HTTP server, except that each connection's request head is read here
// first, within a size and a time bound (see request_head.h), and only a head that passed is
// handed to the library's request handling. A head too large is answered 431, one too slow 408,
// and the connection ends; the library never sees either. One request per connection.
#pragma once

#include <httplib.h>

#include "request_head.h"

namespace velmora::serve {

class HeadCheckedServer final : public httplib::Server {
 public:
  explicit HeadCheckedServer(HeadLimits limits = {}) : limits_(limits) {}

 private:
  // Called by the library on a worker for every accepted connection; owns and closes `socket`.
  bool process_and_close_socket(socket_t socket) override;

  HeadLimits limits_;
};

}  // namespace velmora::serve
