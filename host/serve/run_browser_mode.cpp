#include "run_browser_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "browser_server.h"
#include "common/unique_fd.h"
#include "core/network_loop.h"

namespace velmora::serve {
namespace {

constexpr int kStartupFailure = 101;

// The write end of the pipe the stop signals are reported through; the handler may only make
// async-signal-safe calls, so it writes one byte and the waiting thread does the rest.
volatile sig_atomic_t g_stop_pipe_write = -1;

extern "C" void on_stop_signal(int) {
  const int saved_errno = errno;
  const char byte = 's';
  if (g_stop_pipe_write >= 0) {
    const ssize_t written = ::write(g_stop_pipe_write, &byte, 1);
    static_cast<void>(written);  // nothing to do if the pipe is full: a stop is already pending
  }
  errno = saved_errno;
}

// Both ends of one pipe; either is invalid when the pipe could not be made.
struct Pipe {
  common::UniqueFd read_end;
  common::UniqueFd write_end;
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  bool ok() const { return read_end.valid(); }
};

// Routes SIGINT and SIGTERM into a pipe for the life of the object, whichever thread they hit;
// the previous handlers come back afterwards.
class StopSignals {
 public:
  StopSignals() {
    if (!pipe_.ok()) return;
    g_stop_pipe_write = pipe_.write_end.get();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
    installed_ = true;
  }
  ~StopSignals() {
    if (!installed_) return;
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    g_stop_pipe_write = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool installed() const { return installed_; }
  // Blocks until a stop signal has arrived.
  void wait() const {
    char byte = 0;
    while (::read(pipe_.read_end.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  Pipe pipe_;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  bool installed_ = false;
};

}  // namespace

int run_browser_mode(const ServeOptions& options) {
  StopSignals stop_signals;
  if (!stop_signals.installed()) {
    std::cerr << "velmora: cannot start browser mode: " << std::strerror(errno) << "\n";
    return kStartupFailure;
  }
  std::optional<core::NetworkLoop> network_loop;
  try {
    network_loop.emplace();
  } catch (const std::exception& error) {
    std::cerr << "velmora: cannot start browser mode: " << error.what() << "\n";
    return kStartupFailure;
  }
  BrowserServer server(options, *network_loop);
  if (const common::Status started = server.start(); !started) {
    std::cerr << "velmora: cannot start browser mode: " << started.error() << "\n";
    return kStartupFailure;
  }
  // First line, flushed: scripts and tests read it. The address carries this run's login token:
  // whoever opens it is logged in, so it is shown only to the user who started the server.
  std::cout << server.login_address() << std::endl;
  std::cerr << "velmora: browser mode at http://127.0.0.1:" << server.port()
            << "/ (127.0.0.1 only; open the address above, with its token, to log in; Ctrl+C "
               "stops it)\n";
  stop_signals.wait();
  server.stop();
  return 0;
}

}  // namespace velmora::serve
