#include "main_loop_probe.h"

#include <glib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell::gtk {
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

}  // namespace

common::GSourcePtr start_main_loop_probe() {
  const char* setting = std::getenv("VELMORA_MAIN_LOOP_PROBE_MS");
  if (setting == nullptr) return {};
  const long threshold_ms = std::strtol(setting, nullptr, 10);
  if (threshold_ms <= 0) return {};
  auto probe = std::make_unique<Probe>(Probe{threshold_ms * 1000, 0});
  GSource* source = g_timeout_source_new(kIntervalMs);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  // The source owns the probe from here on.
  g_source_set_callback(source, on_tick, probe.release(),
                        [](gpointer data) { std::unique_ptr<Probe>(static_cast<Probe*>(data)); });
  g_source_attach(source, nullptr);
  return common::GSourcePtr(source);
}

}  // namespace shell::gtk
