/*
 * Runs a program for a test: the constructor spawns it with stdout on a pipe, blocks until one
 * line has come, then hands the pipe to a thread that throws the rest away. pid_ marks a child not
 * yet reaped; terminate() sets it to -1, so a second call returns nullopt at once. The destructor
 * stops the child before it joins the thread, which reads until the pipe ends.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace serve_test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  output_fd_.reset(fds[0]);
  common::UniqueFd child_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_end.get(), STDOUT_FILENO);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  child_end.reset();  // the child has its copy; the read below ends when the child's closes
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
  char c = 0;
  while (true) {
    const ssize_t n = ::read(output_fd_.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A constructor that throws gets no destructor call, so the child is stopped and reaped
      // here.
      terminate();
      throw std::runtime_error(program + " ended before printing its first line");
    }
    if (c == '\n') break;
    first_line_ += c;
  }
  // Captures the descriptor number alone, so output_fd_ must stay open until the thread has been
  // joined.
  drain_ = std::thread([fd = output_fd_.get()] {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  });
}

std::optional<int> ChildProcess::terminate() {
  if (pid_ < 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  // A child that does not stop on SIGTERM within the grace time is killed, and that counts as
  // ending by a signal.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Once reaped, the pid may be reused; clearing it keeps a later call from signalling another
  // process.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

ChildProcess::~ChildProcess() {
  terminate();
  if (drain_.joinable()) drain_.join();  // ends when the child's output closes
}

// std::stoi throws when the line does not begin with a number; process_ is built by then, so its
// destructor still stops the child.
SimServer::SimServer() : process_(VELMORA_SIM_PATH, {"--port", "0"}) {
  port_ = std::stoi(process_.first_line());
}

}  // namespace serve_test
