// A diagnostic for benchmarks, loaded into the app with LD_PRELOAD: with
// VELMORA_MAIN_LOOP_PROBE_MS=N in the environment, the main loop of the `velmora` process reports
// on standard error every stretch of N ms or more in which it could not run a high-priority 1 ms
// timer, i.e. in which something held the main thread:
//   velmora: main loop stall <ms> ms ending at <CLOCK_MONOTONIC ms>, working <ms> ms
// (the main thread's own CPU time in that stretch; the rest it waited for a processor).
// Any other process the library is loaded into (the WebDriver that starts the app) is left alone,
// and the app's own children (its web processes) do not inherit it.
#include <errno.h>
#include <glib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr guint kIntervalMs = 1;

struct Probe {
  gint64 threshold_us = 0;
  gint64 last_us = 0;
  gint64 last_cpu_us = 0;
};

// CPU time the calling (main) thread has used: on a busy machine a stall is partly waiting for
// a processor; this tells how much of it the thread itself was working.
gint64 thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<gint64>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

gboolean on_tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 cpu = thread_cpu_us();
  const gint64 stalled = now - probe->last_us - kIntervalMs * 1000;
  if (probe->last_us != 0 && stalled >= probe->threshold_us) {
    std::fprintf(stderr, "velmora: main loop stall %.1f ms ending at %.1f, working %.1f ms\n",
                 stalled / 1000.0, now / 1000.0, (cpu - probe->last_cpu_us) / 1000.0);
  }
  probe->last_us = now;
  probe->last_cpu_us = cpu;
  return G_SOURCE_CONTINUE;
}

// Runs as the library loads, on the main thread, before main() and before any thread starts:
// the default main context it attaches to is the one GtkApplication runs.
__attribute__((constructor)) void start_main_loop_probe() {
  if (std::strcmp(program_invocation_short_name, "velmora") != 0) return;
  unsetenv("LD_PRELOAD");
  const char* setting = std::getenv("VELMORA_MAIN_LOOP_PROBE_MS");
  if (setting == nullptr) return;
  const long threshold_ms = std::strtol(setting, nullptr, 10);
  if (threshold_ms <= 0) return;
  auto probe = std::make_unique<Probe>(Probe{threshold_ms * 1000, 0, 0});
  GSource* source = g_timeout_source_new(kIntervalMs);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  // The source owns the probe; it lives as long as the process.
  g_source_set_callback(source, on_tick, probe.release(),
                        [](gpointer data) { std::unique_ptr<Probe>(static_cast<Probe*>(data)); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace
