// What the sound benchmarks share: mono 16-bit WAV sources of a given length, each of its own
// samples, the process's peak memory, and a peer program timed on the same sources in the same
// run, so that a benchmark reports a ratio to its peer rather than seconds of a loaded machine.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kv_bench {

// Writes `samples` samples at `rate` of a pattern that differs from source to source.
inline void WriteToneWav(const std::string& path, int64_t samples, int32_t rate, int32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  put(static_cast<uint32_t>(36 + samples * 2), 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate * 2), 4);
  put(2, 2);
  put(16, 2);
  out.write("data", 4);
  put(static_cast<uint32_t>(samples * 2), 4);
  std::vector<char> block(static_cast<std::size_t>(rate) * 2);
  for (int64_t s = 0; s < samples; s += rate) {
    const int64_t n = std::min<int64_t>(rate, samples - s);
    for (int64_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint16_t>(((s + i) * 37 + seed * 7919) % 40000 - 20000);
      block[static_cast<std::size_t>(2 * i)] = static_cast<char>(v & 0xFF);
      block[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>(v >> 8);
    }
    out.write(block.data(), n * 2);
  }
}

inline int64_t PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes every dirty page out before a timed run, so that no run pays for the writes of the one
// before it (the sources just made, or the other program's files).
inline void Settle() { ::sync(); }

// Seconds the shell commands take, one after another; a negative answer when one failed.
inline double TimeCommands(const std::vector<std::string>& commands) {
  const auto begin = std::chrono::steady_clock::now();
  for (const std::string& command : commands) {
    if (std::system(command.c_str()) != 0) return -1.0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The peer's best of two runs of the commands, each followed by `clean`: the ratio to it is the
// harder one to meet on a loaded machine. Negative when a run failed.
template <typename Clean>
double BestOfTwo(const std::vector<std::string>& commands, Clean clean) {
  Settle();
  const double first = TimeCommands(commands);
  clean();
  Settle();
  const double second = TimeCommands(commands);
  clean();
  return first < 0.0 || second < 0.0 ? -1.0 : std::min(first, second);
}

// The counters of a run beside its peer: how much the process's peak memory grew since
// `peak_before` (kilobytes), and `ratio` (named after the peer): the seconds of one iteration
// over the peer's best time for the same work. The peer runs after the benchmark's own runs, so
// that both find the sources in the page cache.
template <typename Clean>
void ReportBesidePeer(benchmark::State& state, double seconds, int64_t peak_before,
                      const std::vector<std::string>& peer, Clean clean, const char* ratio) {
  state.counters["peak_growth_MB"] = static_cast<double>(PeakKilobytes() - peak_before) / 1024.0;
  const double best = BestOfTwo(peer, clean);
  if (best > 0.0 && state.iterations() > 0) {
    state.counters[ratio] = seconds / static_cast<double>(state.iterations()) / best;
  }
}

// The timed runs of a sound benchmark, then its counters beside the peer's `commands` (see
// ReportBesidePeer). Each iteration: `prepare` outside the clock, the dirty pages written out,
// `run` on the clock, then `clean` outside it. `prepare` and `run` answer false when they have
// marked the benchmark skipped: it ends there, without counters, and the answer is false.
template <typename Prepare, typename Run, typename Clean>
bool RunBesidePeer(benchmark::State& state, Prepare prepare, Run run, Clean clean,
                   const std::vector<std::string>& commands, const char* ratio) {
  const int64_t peak_before = PeakKilobytes();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!prepare()) return false;
    Settle();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const bool ran = run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!ran) return false;
    state.PauseTiming();
    clean();
    state.ResumeTiming();
  }
  ReportBesidePeer(state, seconds, peak_before, commands, clean, ratio);
  return true;
}

}  // namespace kv_bench
