/*
 * Starts the simulator as a child process, learns its port through a pipe and stops it again.
 * After the first line a thread keeps emptying the pipe until the child's end closes, so the child
 * must be gone before that thread can be joined.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace test_support {

std::string sim_binary_path() {
  if (const char* path = std::getenv("VELMORA_SIM")) return path;
  return VELMORA_SIM_PATH;
}

SimProcess::SimProcess() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork, because allocating memory in the child is not allowed there.
  const std::string path = sim_binary_path();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The simulator gets standard output and nothing
    // else of ours (no test's pipe stays open in it), and dies with the test process.
    dup2(out[1], STDOUT_FILENO);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come, so the child checks
    // for itself.
    if (getppid() != parent) _exit(127);
    execl(path.c_str(), path.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this the reads below would never see end of file.
  close(out[1]);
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
  // A failed exec gives an empty line, which atoi turns into 0.
  if (port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Throwing with a joinable thread member would terminate the process.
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
