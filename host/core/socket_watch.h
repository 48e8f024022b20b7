// Waits for readiness on the sockets libcurl asks to watch, and for a wake-up from another
// thread. Only the waits are platform code; this is the Linux one (epoll plus an eventfd).
#pragma once

#include <functional>

namespace core {

class SocketWatch {
 public:
  // Throws std::runtime_error when the system objects cannot be created (a start-up failure).
  SocketWatch();
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Starts or changes watching `fd` for reading and/or writing.
  void watch(int fd, bool read, bool write);
  void unwatch(int fd);
  // Ends the current or next wait at once. Callable from any thread.
  void wake();

  struct Ready {
    int fd;
    bool read;
    bool write;
    bool error;
  };
  // Waits up to `timeout_ms` (-1: no limit) and reports each ready socket; a wake-up ends the
  // wait without a report. Returns whether a wake-up was seen.
  bool wait(int timeout_ms, const std::function<void(const Ready&)>& on_ready);

 private:
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
};

}  // namespace core
