/*
 * Accepts loopback connections on one thread and runs the handler for each on a thread of its own.
 * Descriptors and threads are collected under a mutex and kept until destruction, which stops
 * accepting first, then wakes the handlers, joins them and only then closes. The free functions
 * are blocking socket helpers for use inside handlers.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  // Binding to port 0 lets the kernel choose a free port, so the real number has to be read back.
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (handler_) accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  // Once this thread is joined the two vectors no longer change, so the loops after the locked
  // block can walk them without the mutex.
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (const int fd : connection_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : connection_threads_) thread.join();
  for (const int fd : connection_fds_) close(fd);
  close(listen_fd_);
}

std::string LoopbackServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listen_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop look at stopping_ again even when nobody connects.
    if (poll(&ready, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    connection_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd] {
      handler_(fd);
      // Closed only at destruction, so a shut-down fd number is never reused meanwhile.
      shutdown(fd, SHUT_RDWR);
    });
  }
}

std::string read_request_head(int fd) {
  std::string head;
  char c = 0;
  // Reads byte by byte so that nothing past the blank line is consumed and a request body stays in
  // the socket. A peer that closes early yields a partial head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (read(fd, &c, 1) != 1) break;
    head.push_back(c);
  }
  return head;
}

void wait_until_closed(int fd) {
  char buffer[1024];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A send may be partial: if 4 of 10 bytes go out, the loop continues with the
    // other 6.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace test_support
