// A tiny TCP server on 127.0.0.1 whose every connection is handled by test code, for the cases
// the simulator is not meant to play (a peer that never speaks, a recording forward proxy).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

class LoopbackServer {
 public:
  // Called on a thread of its own for each accepted connection; the fd is closed afterwards.
  using Handler = std::function<void(int fd)>;

  // With no handler the server accepts nothing: connections complete in the kernel's backlog and
  // then nothing ever answers.
  explicit LoopbackServer(Handler handler = nullptr);
  // Shuts every connection down (unblocking the handlers), then joins all threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view scheme = "http", std::string_view path = "/") const;
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// Reads up to the end of a request head ("\r\n\r\n"); returns what was read (empty on EOF).
std::string read_request_head(int fd);
// Reads until the peer closes or the connection is shut down.
void wait_until_closed(int fd);
bool send_all(int fd, std::string_view bytes);

}  // namespace test_support
