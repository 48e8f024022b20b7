// The stream benchmarks; each prints its figures and the ratio against its baseline.
#pragma once

#include "sim_process.h"

namespace bench {

void run_throughput(const test_support::SimProcess& sim);
void run_fast_source_throughput();
void run_latency();
void run_concurrency(const test_support::SimProcess& sim);
void run_cancel(const test_support::SimProcess& sim);

}  // namespace bench
