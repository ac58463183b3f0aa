// The main of a benchmark program, and the line it prints at the end of how the time of a
// family of runs grew from its short case to its long one (what a speed target is set on: the
// long case may take at most so many times the short one).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kv_bench {

// The processor time this process has used so far, in seconds.
inline double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a program's main does beside running the benchmarks; either may be empty.
struct MainSteps {
  std::function<void()> before_runs;  // once the command line is read
  std::function<void()> after_runs;   // once Google Benchmark has printed its table
};

// Runs the benchmarks the command line selects. Answers main's exit status: 1, with no step
// run, for a word on the command line that Google Benchmark does not know.
inline int RunBenchmarkMain(int argc, char** argv, const MainSteps& steps = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (steps.before_runs) steps.before_runs();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (steps.after_runs) steps.after_runs();
  return 0;
}

// The results of a family's short and long case, when both ran (a filter may leave one out).
template <typename Key, typename Result>
std::optional<std::pair<Result, Result>> ShortAndLong(const std::map<Key, Result>& results,
                                                      const Key& short_case, const Key& long_case) {
  const auto a = results.find(short_case);
  const auto b = results.find(long_case);
  if (a == results.end() || b == results.end()) return std::nullopt;
  return std::make_pair(a->second, b->second);
}

// Seconds per run of each length of a family (the events of its list).
using SecondsByLength = std::map<int64_t, double>;

// Prints "<job> of S events a s, of L events b s: r times as long" when both lengths ran.
inline void PrintGrowth(const char* job, const SecondsByLength& seconds, int64_t short_length,
                        int64_t long_length) {
  const auto both = ShortAndLong(seconds, short_length, long_length);
  if (!both) return;
  const auto [a, b] = *both;
  std::printf("%s of %lld events %.3f s, of %lld events %.3f s: %.1f times as long\n", job,
              static_cast<long long>(short_length), a, static_cast<long long>(long_length), b,
              b / a);
}

}  // namespace kv_bench
