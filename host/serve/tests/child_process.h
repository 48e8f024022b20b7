// A program started by a test with its standard output on a pipe; the first output line is read
// (both the simulator and browser mode print their address or port there first). Ended with
// SIGTERM and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace serve_test {

class ChildProcess {
 public:
  // Starts `program` with `arguments`; throws std::runtime_error when it cannot be started or
  // closes its output before a first line.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  // Sends SIGTERM and waits; the exit status, or nullopt when it ended by a signal.
  std::optional<int> terminate();

 private:
  pid_t pid_ = -1;
  common::UniqueFd output_fd_;
  std::string first_line_;
  std::thread drain_;  // reads the rest of the output so the child never blocks on a full pipe
};

// build/velmora-sim on a free loopback port.
class SimServer {
 public:
  SimServer();
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace serve_test
