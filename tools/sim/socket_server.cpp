#include "socket_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

milliseconds to_ms(time_t sec, time_t usec) { return milliseconds{sec * 1000 + usec / 1000}; }

void close_socket(const Connection& connection) {
  const int socket = connection.socket();
  if (connection.resetting()) {
    const linger abort_on_close{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  } else {
    ::shutdown(socket, SHUT_RDWR);
  }
  ::close(socket);
}

}  // namespace

void SocketServer::widen_backlog(int backlog) { ::listen(svr_sock_, backlog); }

bool SocketServer::wait_for_request(ConnectionStream& stream) const {
  if (stream.has_buffered()) return true;
  const auto deadline = StopSignal::Clock::now() + std::chrono::seconds{keep_alive_timeout_sec_};
  while (!stop_.stopped() && StopSignal::Clock::now() < deadline) {
    // Readable means a request or the peer's close; the request reader tells them apart.
    pollfd fd{stream.socket(), POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) return true;
  }
  return false;
}

bool SocketServer::process_and_close_socket(socket_t sock) {
  const int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);

  Connection connection(sock);
  CurrentConnectionScope scope(connection);
  ConnectionStream stream(connection, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  bool served = false;
  for (auto left = keep_alive_max_count_; left > 0 && !stop_.stopped(); --left) {
    if (!wait_for_request(stream)) break;
    connection.consumed().clear();
    bool closed = false;
    served = process_request(stream, left == 1, closed, [&connection](httplib::Request& request) {
      // The line reader reads byte by byte, so what was consumed so far is exactly the head.
      connection.set_header_lines(parse_header_lines(connection.consumed()));
      // Bodies go out as written, never compressed, so every write stays one network chunk.
      request.headers.erase("Accept-Encoding");
    });
    if (!served || closed || connection.dropping() || connection.resetting()) break;
  }
  close_socket(connection);
  return served;
}

}  // namespace sim
