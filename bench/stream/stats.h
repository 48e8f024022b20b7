// Small statistics and printing helpers for the stream benchmarks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
double to_ms(Clock::duration duration);

// The p-th percentile (0..100) of `values` by nearest rank; 0 for an empty set.
double percentile(std::vector<double> values, double p);
double median(std::vector<double> values);
// Coefficient of variation (standard deviation / mean).
double variation(const std::vector<double>& values);

// "12.3 k", "4.56 M": a figure with a metric prefix.
std::string si(double value);
// The number of threads of this process (from /proc/self/status).
int thread_count();
// User plus system CPU time this process has used.
double cpu_seconds();

}  // namespace bench
