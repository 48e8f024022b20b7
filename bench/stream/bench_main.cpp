// velmora_stream_bench: how the host's streaming core compares with plain libcurl, on loopback.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "benches.h"
#include "core/curl_global.h"

namespace {

// With arguments, only the named parts run: throughput, fast-source, latency,
// concurrency, cancel.
bool wanted(int argc, char** argv, std::string_view part) {
  // With no arguments the whole suite runs. An argument that matches no part name selects nothing
  // and is not reported.
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i) {
    if (part == argv[i]) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // libcurl takes its proxy from these variables, so one set in the caller's shell could route the
  // loopback requests elsewhere and distort the figures. They are cleared before the first
  // transfer.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  try {
    const core::CurlGlobal curl;
    std::printf("== host stream core (%s; loopback, velmora-sim)\n", curl_version());
    // One simulator serves the three parts that take it. An exception from a part skips the parts
    // after it and makes the exit code 1.
    const test_support::SimProcess sim;
    if (wanted(argc, argv, "throughput")) bench::run_throughput(sim);
    if (wanted(argc, argv, "fast-source")) bench::run_fast_source_throughput();
    if (wanted(argc, argv, "latency")) bench::run_latency();
    if (wanted(argc, argv, "concurrency")) bench::run_concurrency(sim);
    if (wanted(argc, argv, "cancel")) bench::run_cancel(sim);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velmora_stream_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
