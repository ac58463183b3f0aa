// The OMF export as the menu command runs it, on sequences of 1,000 and 4,000 events: one audio
// track of one-frame audio items end to end, each a clip of the same short 48 kHz mono source,
// with the default options (48 kHz, 16 bits, a second of handles, which the short source cuts
// to its length). Each item becomes a master mob with its own media, a source clip and its
// level and pan effects, so the export makes some ten objects per event: 4,000 events must take
// at most 4.4 times what 1,000 take, which no lookup or walk that grows with the objects
// already made allows. The last lines printed give that ratio, on the processor time and on the
// clock on the wall of the same run.
//
// Run by hand: omfexport_events_bench [--benchmark_filter=...]. The host runs in a scratch
// folder under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/omfexport/audio_project.h"
#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "bench/support/sound_sources.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/project_values.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using kv_test::json;

constexpr int64_t kFewEvents = 1000;
constexpr int64_t kManyEvents = 4000;
constexpr int32_t kRate = 48000;
// The source: two frames at 30 fps.
constexpr double kSourceFrames = 2.0;

struct Session : kv_bench::OmfExportSession {
  Session() : OmfExportSession("omfexport_events_bench") {
    if (!host.ok()) return;
    const std::string source = host.root() + "/source.wav";
    kv_bench::WriteToneWav(source, static_cast<int64_t>(kSourceFrames) * kRate / 30, kRate, 1);
    std::vector<json> sequences;
    for (const int64_t events : {kFewEvents, kManyEvents}) {
      std::vector<json> clips;
      for (int64_t e = 0; e < events; ++e) {
        clips.push_back(kv_bench::AudioClip("Take " + std::to_string(e + 1), static_cast<double>(e),
                                            0.0, 1.0, source, kSourceFrames));
      }
      sequences.push_back(
          kv_bench::AudioSequence(SequenceName(events), static_cast<double>(events), {clips}));
    }
    Open(sequences);
  }

  static std::string SequenceName(int64_t events) { return std::to_string(events) + " events"; }
  static void RemoveOutput() {
    std::error_code ec;
    std::filesystem::remove(kv::host::OutputFolder() + "/Events.omf", ec);
  }
};

// Seconds per export (processor and wall) of each sequence length, for the ratios printed at
// the end.
struct Seconds {
  double cpu = 0.0;
  double wall = 0.0;
};
std::map<int64_t, Seconds> gSeconds;

void BM_ExportEvents(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const int64_t events = state.range(0);
  if (!kv_bench::SelectSequence(s.project, Session::SequenceName(events))) {
    state.SkipWithError("the sequence could not be selected");
    return;
  }
  Seconds spent;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    if (kv::host::LoadUserScript(R"({"files": ["Events.omf"]})", &error) != 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    kv_bench::Settle();
    // Every run starts from a heap given back to the system: the memory the export keeps of
    // its objects until the file is closed is then fresh memory for every length alike, not
    // partly what building the project left free (which the shorter export would find enough).
    malloc_trim(0);
    state.ResumeTiming();
    const double cpu = kv_bench::ProcessSeconds();
    const auto begin = std::chrono::steady_clock::now();
    const kv::host::CommandResult r = kv::host::RunCommand(*s.command);
    spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    spent.cpu += kv_bench::ProcessSeconds() - cpu;
    if (!r.enabled || r.answer != 0) {
      state.SkipWithError(("the export answered " + std::to_string(r.answer)).c_str());
      return;
    }
    state.PauseTiming();
    Session::RemoveOutput();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  gSeconds[events] = {spent.cpu / runs, spent.wall / runs};
  state.counters["events"] = static_cast<double>(events);
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_ExportEvents)
    ->Arg(kFewEvents)
    ->Arg(kManyEvents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, [] {
    const auto both = kv_bench::ShortAndLong(gSeconds, kFewEvents, kManyEvents);
    if (!both) return;
    const auto [few, many] = *both;
    std::printf(
        "OMF export of %lld events %.3f s processor (%.3f s wall), of %lld events %.3f s "
        "processor (%.3f s wall): %.2f times as long (%.2f on the wall)\n",
        static_cast<long long>(kFewEvents), few.cpu, few.wall, static_cast<long long>(kManyEvents),
        many.cpu, many.wall, many.cpu / few.cpu, many.wall / few.wall);
  });
}
