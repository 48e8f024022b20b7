// velmora-sim: a local OpenAI-compatible and Anthropic streaming service with controllable speed
// and faults. The first line on standard output is the bound port.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "server.h"

namespace {

struct Arguments {
  std::string host = "127.0.0.1";
  int port = 8787;
  bool verbose = false;
};

void print_usage() {
  std::cerr << "usage: velmora-sim [--port N] [--host ADDRESS] [--verbose]\n"
               "  --port N     port to listen on (default 8787; 0 picks a free port)\n"
               "  --host ADDR  address to bind (default 127.0.0.1, loopback only)\n"
               "  --verbose    log every request to standard error\n"
               "The model id of each request chooses speed and faults; see the README.\n";
}

bool parse_arguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return false;
      arguments.port = static_cast<int>(port);
    } else if (flag == "--host" && has_value) {
      arguments.host = argv[++i];
    } else if (flag == "--verbose") {
      arguments.verbose = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse_arguments(argc, argv, arguments)) {
    print_usage();
    return 2;
  }

  // Block the stop signals before any thread starts, so only the waiter below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sim::Server server(sim::Server::Options{.verbose = arguments.verbose});
  const int port = server.bind(arguments.host, arguments.port);
  if (port < 0) {
    std::cerr << "velmora-sim: cannot listen on " << arguments.host << ":" << arguments.port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << port << std::endl;  // the first line, flushed: tests read it
  std::cerr << "velmora-sim: serving on http://" << arguments.host << ":" << port << "\n";

  std::atomic<bool> listening_ended{false};
  std::thread signal_waiter([&server, &listening_ended, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    // A stop that comes before the server's loop has started is not seen by it: ask again
    // until the loop has ended.
    while (!listening_ended) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool served = server.listen();
  listening_ended = true;
  // Wake the waiter if the server ended on its own.
  pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();
  return served ? 0 : 1;
}
