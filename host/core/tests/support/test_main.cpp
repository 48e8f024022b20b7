// Test entry for the host's test binaries: a clean proxy environment (a developer's proxy must
// not reroute loopback tests) and libcurl's global set-up before any thread starts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/curl_global.h"

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
    unsetenv(name);
  }
  const core::CurlGlobal curl;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
