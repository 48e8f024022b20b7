// libcurl's process-wide set-up lives as long as every test, as it does in the program's main.
#include <gtest/gtest.h>

#include <csignal>

#include "core/curl_global.h"

int main(int argc, char** argv) {
  core::CurlGlobal curl;
  std::signal(SIGPIPE, SIG_IGN);  // a test that hangs up early must not end the test process
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
