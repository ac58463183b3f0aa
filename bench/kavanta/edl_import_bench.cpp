// The EDL import as the menu command runs it: the scripted user confirms the options dialog
// and chooses a generated CMX 3600 list of cut events, which the Merrowby bundle reads and
// places as a new sequence through the host's edit calls. Adding an edit must cost about the
// same on a long track as on a short one: 9,999 events take under 0.5 s in a Release build,
// and under 12 times what 1,000 events take. The first line printed after the table gives that
// ratio; each run's bytes_per_event counter tells what the host keeps per event (the project and
// the import's undo step), every byte of which is memory the system fills fresh. Lists of
// dissolves (a cut and a dissolve to another tape per event) must grow as cuts do: 2,000
// dissolves within 6 times what 500 take, and within 4 times what 2,000 cuts take; the last two
// lines give those ratios.
//
// Run by hand: edl_import_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "bench/kavanta/cut_list_project.h"
#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr int64_t kShortList = 1000;
constexpr int64_t kLongList = 9999;

struct Session {
  kv_bench::BundleHost host{"Merrowby", "edl_import_bench"};
  QVDictInt* project = nullptr;
  QVDictInt* bin = nullptr;
  std::optional<int32_t> command;
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    kv::host::SendStartupMessages();
    const std::string path = host.root() + "/bench.kvproj";
    std::ofstream(path) << kv_bench::EmptyProject();
    if (kv::host::OpenProject(path, &project) != 0) return;
    bin = kv::host::FindItemByName(project, "Imports");
    command = kv::host::FindCommand("Import Edit Decision List...");
    ok = bin != nullptr && command && kv::host::SelectItem(project, bin) == 0;
  }
  ~Session() {
    QVMemoryPtrRelease(bin);
    QVMemoryPtrRelease(project);
  }

  // Empties the bin and gives the user the import's script: false, the run skipped, when the
  // script cannot be read.
  bool ReadyToImport(const std::string& script, benchmark::State& state) {
    EmptyBin();
    std::string error;
    if (kv::host::LoadUserScript(script, &error) == 0) return true;
    state.SkipWithError(error.c_str());
    return false;
  }

  // Removes what the last import put in the bin, so every run starts from the same project.
  void EmptyBin() {
    int32_t count = 0;
    while (QVDictCountAtPath(bin, 0, &count, "children", 0) == 0 && count > 0) {
      if (QVDictRemoveAtPath(bin, 0, "children", count, 0) != 0) break;
    }
  }
};

// Bytes held now from the C library and the core's pool together.
double BytesInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd + kv::core::PoolUse().live_bytes);
}

// Seconds per import of the last run of each list length, for the ratio printed at the end.
kv_bench::SecondsByLength gSeconds;

void BM_ImportCutList(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const std::string list = kv_bench::WriteCutList(kv::host::OutputFolder(), state.range(0));
  const std::string script = kv_bench::ImportScript(list);
  double seconds = 0.0;
  double kept_bytes = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.ReadyToImport(script, state)) return;
    const double bytes_before = BytesInUse();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const kv::host::CommandResult r = kv::host::RunCommand(*s.command);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    kept_bytes += BytesInUse() - bytes_before;
    if (!r.enabled || r.answer != 0) {
      state.SkipWithError("the import failed");
      return;
    }
  }
  gSeconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["bytes_per_event"] =
      kept_bytes / static_cast<double>(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportCutList)
    ->Arg(kShortList)
    ->Arg(3000)
    ->Arg(kLongList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A CMX 3600 list of that many events on V, each after the first a cut on the tape before
// and a 10-frame dissolve to the next tape at the same record time (when dissolves), or the
// same events as cuts alone: a transition placed must cost the same at the end of a long
// track as on a short one.
std::string DissolveListText(int64_t events, bool dissolves) {
  constexpr int64_t kFps = 30;
  constexpr int64_t kLength = 60;
  auto tc = [](int64_t f) {
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld",
                  static_cast<long long>(f / (3600 * kFps)),
                  static_cast<long long>(f / (60 * kFps) % 60),
                  static_cast<long long>(f / kFps % 60), static_cast<long long>(f % kFps));
    return std::string(text);
  };
  std::string text = "TITLE: DISSOLVES\r\nFCM: NON-DROP FRAME\r\n\r\n";
  int64_t record = 3600 * kFps;
  for (int64_t i = 1; i <= events; ++i) {
    const int64_t source = 2 * 3600 * kFps + i * 100;
    char tape[8];
    char before[8];
    std::snprintf(tape, sizeof tape, "R%03lld", static_cast<long long>(i % 900 + 1));
    std::snprintf(before, sizeof before, "R%03lld", static_cast<long long>((i - 1) % 900 + 1));
    char line[128];
    const auto number = static_cast<long long>(i % 1000);
    if (dissolves && i > 1) {
      std::snprintf(line, sizeof line, "%03lld  %-8s V     C        %s %s %s %s\r\n", number,
                    before, tc(source).c_str(), tc(source).c_str(), tc(record).c_str(),
                    tc(record).c_str());
      text += line;
      std::snprintf(line, sizeof line, "%03lld  %-8s V     D    010 %s %s %s %s\r\n", number, tape,
                    tc(source).c_str(), tc(source + kLength).c_str(), tc(record).c_str(),
                    tc(record + kLength).c_str());
    } else {
      std::snprintf(line, sizeof line, "%03lld  %-8s V     C        %s %s %s %s\r\n", number, tape,
                    tc(source).c_str(), tc(source + kLength).c_str(), tc(record).c_str(),
                    tc(record + kLength).c_str());
    }
    text += line;
    record += kLength;
  }
  return text;
}

constexpr int64_t kFewDissolves = 500;
constexpr int64_t kManyDissolves = 2000;

// Seconds per import of lists of dissolves by length, and of the long list as cuts alone.
kv_bench::SecondsByLength gDissolveSeconds;
double gCutSeconds = 0.0;

void BM_ImportDissolveList(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const bool dissolves = state.range(1) != 0;
  const std::string list =
      std::string(dissolves ? "dissolves-" : "cuts-") + std::to_string(state.range(0)) + ".edl";
  std::ofstream(kv::host::OutputFolder() + "/" + list, std::ios::binary)
      << DissolveListText(state.range(0), dissolves);
  const std::string script = kv_bench::ImportScript(list);
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.ReadyToImport(script, state)) return;
    state.ResumeTiming();
    // Processor time, so that the ratios printed hold on a machine other jobs load too.
    const double begin = kv_bench::ProcessSeconds();
    const kv::host::CommandResult r = kv::host::RunCommand(*s.command);
    seconds += kv_bench::ProcessSeconds() - begin;
    if (!r.enabled || r.answer != 0) {
      state.SkipWithError("the import failed");
      return;
    }
  }
  const double each = seconds / static_cast<double>(state.iterations());
  if (dissolves) {
    gDissolveSeconds[state.range(0)] = each;
  } else {
    gCutSeconds = each;
  }
  state.counters["events"] = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportDissolveList)
    ->Args({kFewDissolves, 1})
    ->Args({kManyDissolves, 1})
    ->Args({kManyDissolves, 0})
    ->Unit(benchmark::kMillisecond);

// Prints how the dissolves' time grew, and how the long list of dissolves compares with the
// same events as cuts.
void PrintDissolveGrowth() {
  kv_bench::PrintGrowth("import of dissolves", gDissolveSeconds, kFewDissolves, kManyDissolves);
  const auto many = gDissolveSeconds.find(kManyDissolves);
  if (many == gDissolveSeconds.end() || gCutSeconds <= 0.0) return;
  std::printf("%lld dissolves %.3f s, as many cuts %.3f s: %.1f times as long\n",
              static_cast<long long>(kManyDissolves), many->second, gCutSeconds,
              many->second / gCutSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, [] {
    kv_bench::PrintGrowth("import", gSeconds, kShortList, kLongList);
    PrintDissolveGrowth();
  });
}
