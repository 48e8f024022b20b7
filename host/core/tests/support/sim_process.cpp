#include "sim_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace test_support {

std::string sim_binary_path() {
  if (const char* path = std::getenv("VELMORA_SIM")) return path;
  return VELMORA_SIM_PATH;
}

SimProcess::SimProcess() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string path = sim_binary_path();
  char arg_port[] = "--port";
  char arg_zero[] = "0";
  std::string program = path;
  char* argv[] = {program.data(), arg_port, arg_zero, nullptr};
  const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + path);
  }
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  const int read_end = out[0];
  output_drain_ = std::thread([read_end] {
    char buffer[4096];
    while (read(read_end, buffer, sizeof buffer) > 0) {
    }
    close(read_end);
  });
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    output_drain_.join();
    throw std::runtime_error("the simulator printed no port: '" + line + "'");
  }
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (output_drain_.joinable()) output_drain_.join();
}

std::string SimProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test_support
