/*
 * Wires the stop signal, request log, socket server and routes into one server, used in the order
 * bind(), listen(), then stop() from another thread or the destructor.
 */
#include "server.h"

namespace sim {

Server::Server(Options options)
    : log_(options.recorded_requests), http_(stop_), routes_{log_, stop_, options.verbose} {
  const std::size_t threads = options.threads;
  // httplib takes ownership of the queue it gets from this factory.
  http_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_.set_keep_alive_timeout(5);
  http_.set_read_timeout(10);
  http_.set_write_timeout(30);
  register_routes(http_, routes_);
}

Server::~Server() { stop(); }

int Server::bind(const std::string& host, int port) {
  const int bound =
      port == 0 ? http_.bind_to_any_port(host) : (http_.bind_to_port(host, port) ? port : -1);
  if (bound > 0) http_.widen_backlog(1024);
  return bound;
}

bool Server::listen() { return http_.listen_after_bind(); }

void Server::stop() {
  // Signalled first so paced waits end and free their worker threads, which listen() waits for on
  // its way out.
  stop_.stop();
  http_.stop();
}

}  // namespace sim
