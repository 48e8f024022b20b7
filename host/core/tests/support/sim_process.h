// Runs build/velmora-sim on a free loopback port for the life of the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

namespace test_support {

class SimProcess {
 public:
  // Starts the simulator with --port 0 and reads the port from its first output line.
  // Throws std::runtime_error when it does not start.
  SimProcess();
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // The OpenAI-compatible endpoint for a model id is chosen by the request body; this is its URL.
  std::string chat_url() const { return base_url() + "/v1/chat/completions"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread output_drain_;  // reads whatever else the simulator prints, so it never blocks
};

// The path of the simulator binary (from the build, overridable with VELMORA_SIM).
std::string sim_binary_path();

}  // namespace test_support
