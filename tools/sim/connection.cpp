/*
 * Connects httplib to a raw socket and keeps the details of a connection that the simulator needs.
 * Reads go through a small buffer, and the bytes handed out are also recorded on the Connection;
 * writes go directly to the socket unless the response is being dropped. A thread-local pointer,
 * set for the length of a scope, lets code deeper in the call chain find the connection its thread
 * serves.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Timeouts and poll errors both give false. True can also mean a hang-up or socket error, which
// the following socket call then reports. An interrupted poll starts again with the full timeout.
bool wait_for(int socket, short events, std::chrono::milliseconds timeout) {
  pollfd fd{socket, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  // An address of another family leaves the text empty and the port unchanged.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

namespace {
thread_local Connection* tls_connection = nullptr;
}  // namespace

Connection* current_connection() { return tls_connection; }

// The earlier pointer is kept so that nested scopes restore it in reverse order.
CurrentConnectionScope::CurrentConnectionScope(Connection& connection) : previous_(tls_connection) {
  tls_connection = &connection;
}

CurrentConnectionScope::~CurrentConnectionScope() { tls_connection = previous_; }

bool Connection::peer_closed(std::chrono::milliseconds wait) const {
  if (!wait_for(socket_, POLLIN | POLLRDHUP, wait)) return false;
  char byte = 0;
  // Peeking leaves the byte in the socket for the next real read. A result of 0 means an orderly
  // close, while "try again" errors mean the peer is still there.
  const auto n = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

HeaderLines parse_header_lines(const std::string& head) {
  HeaderLines lines;
  // Starting at the first line break skips the request line: "GET / HTTP/1.1\r\nHost: a\r\n\r\n"
  // gives the single pair Host and a. Repeated names stay separate pairs, and lines without a
  // colon are skipped.
  std::size_t start = head.find('\n');
  while (start != std::string::npos && start + 1 < head.size()) {
    const std::size_t end = head.find('\n', start + 1);
    std::string_view line(head.data() + start + 1,
                          (end == std::string::npos ? head.size() : end) - start - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      lines.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    start = end;
  }
  return lines;
}

bool ConnectionStream::is_readable() const {
  // The buffer is checked first because poll sees only bytes still in the socket, not those
  // already taken from it.
  return has_buffered() || wait_for(connection_.socket(), POLLIN, read_timeout_);
}

bool ConnectionStream::is_writable() const {
  return !connection_.dropping() && wait_for(connection_.socket(), POLLOUT, write_timeout_);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (!has_buffered()) {
    if (!wait_for(connection_.socket(), POLLIN, read_timeout_)) return -1;
    buffer_.resize(4096);
    ssize_t n = 0;
    do {
      n = ::recv(connection_.socket(), buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    // Zero means the peer closed and a negative value means an error. The buffer is emptied so
    // that its 4096 unused bytes do not pass for received data.
    if (n <= 0) {
      buffer_.clear();
      buffered_from_ = 0;
      return n;
    }
    buffer_.resize(static_cast<std::size_t>(n));
    buffered_from_ = 0;
  }
  const std::size_t count = std::min(size, buffer_.size() - buffered_from_);
  std::memcpy(ptr, buffer_.data() + buffered_from_, count);
  // Only bytes handed to the caller are recorded, not all that were received: if 100 bytes arrive
  // and 30 are asked for, 30 are added now and 70 stay buffered.
  connection_.consumed().append(ptr, count);
  buffered_from_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (connection_.dropping()) return -1;
  ssize_t n = 0;
  do {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default. A short send returns its partial count, so the caller must send the
    // rest.
    n = ::send(connection_.socket(), ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // If the lookup fails, the caller's ip and port stay as they were.
  if (::getpeername(connection_.socket(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(connection_.socket(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    address_of(address, ip, port);
  }
}

}  // namespace sim
