#include "head_checked_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::serve {
namespace {

using Milliseconds = std::chrono::milliseconds;

Milliseconds duration_of(time_t seconds, time_t microseconds) {
  return Milliseconds(seconds * 1000 + microseconds / 1000);
}

// Waits up to `limit` for `events` on `socket`; true when they came.
bool wait_for(int socket, short events, Milliseconds limit) {
  pollfd waiting{socket, events, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void address_of(int socket, bool remote, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* named = reinterpret_cast<sockaddr*>(&address);
  const int got =
      remote ? ::getpeername(socket, named, &length) : ::getsockname(socket, named, &length);
  if (got != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(named, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

// The connection as the library's request handling reads it: the head (and whatever came with
// it) from what was already read, then the socket itself.
class HeadFirstStream final : public httplib::Stream {
 public:
  HeadFirstStream(int socket, std::string received, Milliseconds read_timeout,
                  Milliseconds write_timeout)
      : socket_(socket),
        received_(std::move(received)),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  bool is_readable() const override {
    return taken_ < received_.size() || wait_for(socket_, POLLIN, read_timeout_);
  }

  // Also how a stream to a page that left is noticed: the peer's end shows as readable with
  // nothing to read.
  bool is_writable() const override {
    if (!wait_for(socket_, POLLOUT, write_timeout_)) return false;
    char byte = 0;
    const ssize_t peeked = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  ssize_t read(char* into, size_t size) override {
    if (taken_ < received_.size()) {
      const std::size_t count = std::min(size, received_.size() - taken_);
      std::copy_n(received_.data() + taken_, count, into);
      taken_ += count;
      if (taken_ == received_.size()) {
        std::string().swap(received_);  // the head is not kept while a long stream runs
        taken_ = 0;
      }
      return static_cast<ssize_t>(count);
    }
    if (!wait_for(socket_, POLLIN, read_timeout_)) return -1;
    for (;;) {
      const ssize_t got = ::recv(socket_, into, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  ssize_t write(const char* from, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t sent = ::send(socket_, from, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(socket_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(socket_, false, ip, port);
  }
  socket_t socket() const override { return socket_; }

 private:
  int socket_;
  std::string received_;
  std::size_t taken_ = 0;
  Milliseconds read_timeout_;
  Milliseconds write_timeout_;
};

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_for(socket, POLLOUT, Milliseconds(1000))) return;
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Answers a refused head and ends the connection. What the client is still sending is read and
// dropped for a short while after the answer, so the answer is not lost to a reset from a close
// with unread bytes; nothing of it is kept.
void refuse_head(int socket, int status, std::string_view reason, std::string_view text) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(text.size() + 1) + "\r\nConnection: close\r\n\r\n";
  answer.append(text).push_back('\n');
  send_all(socket, answer);
  ::shutdown(socket, SHUT_WR);
  constexpr Milliseconds kDrainTime{500};
  constexpr std::size_t kDrainBytes = std::size_t{1} << 20;
  const auto until = std::chrono::steady_clock::now() + kDrainTime;
  char dropped[4096];
  std::size_t drained = 0;
  while (drained < kDrainBytes) {
    const auto left =
        std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= Milliseconds::zero() || !wait_for(socket, POLLIN, left)) break;
    const ssize_t got = ::recv(socket, dropped, sizeof dropped, 0);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

}  // namespace

bool HeadCheckedServer::process_and_close_socket(socket_t socket) {
  HeadRead head =
      read_request_head(socket, limits_, [this] { return svr_sock_ == INVALID_SOCKET; });
  bool served = false;
  switch (head.outcome) {
    case HeadOutcome::complete: {
      HeadFirstStream stream(socket, std::move(head.bytes),
                             duration_of(read_timeout_sec_, read_timeout_usec_),
                             duration_of(write_timeout_sec_, write_timeout_usec_));
      bool connection_closed = true;
      served = process_request(stream, true, connection_closed, nullptr);
      break;
    }
    case HeadOutcome::too_large:
      refuse_head(
          socket, 431, "Request Header Fields Too Large",
          "request head too large (limit " + std::to_string(limits_.max_bytes >> 10) + " KiB)");
      break;
    case HeadOutcome::too_slow:
      // A connection that never sent a byte (a browser's spare one) just ends.
      if (!head.bytes.empty()) {
        refuse_head(socket, 408, "Request Timeout", "request head not received in time");
      }
      break;
    case HeadOutcome::closed:
    case HeadOutcome::stopping:
      break;
  }
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  return served;
}

}  // namespace velmora::serve
