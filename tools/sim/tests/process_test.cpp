// The binary as other tests start it: the port on the first line, served, stopped by SIGTERM.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

TEST(ProcessTest, PrintsThePortServesAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child drops the read end it does not
  // need.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char binary[] = VELMORA_SIM_BINARY;
  char port_flag[] = "--port";
  // Port 0 lets the system pick a free port, so the real one has to be read from the output.
  char any_port[] = "0";
  char* argv[] = {binary, port_flag, any_port, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // stoi throws on an empty line, which is what a child that exits before printing leaves here.
  const int port = std::stoi(line);
  EXPECT_GT(port, 0);

  httplib::Client client("127.0.0.1", port);
  const auto health = client.Get("/__health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by SIGTERM's default action would fail this check, so the binary has to catch
  // the signal and exit normally with 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
