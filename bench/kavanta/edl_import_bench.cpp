// The EDL import as the menu command runs it: the scripted user confirms the options dialog
// and chooses a generated CMX 3600 list of cut events, which the Merrowby bundle reads and
// places as a new sequence through the host's edit calls. Adding an edit must cost about the
// same on a long track as on a short one: 9,999 events take under 0.5 s in a Release build,
// and under 12 times what 1,000 events take. The last line printed gives that ratio; each
// run's bytes_per_event counter tells what the host keeps per event (the project and the
// import's undo step), every byte of which is memory the system fills fresh.
//
// Run by hand: edl_import_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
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
    s.EmptyBin();
    std::string error;
    if (kv::host::LoadUserScript(script, &error) != 0) {
      state.SkipWithError(error.c_str());
      return;
    }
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

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(
      argc, argv, [] { kv_bench::PrintGrowth("import", gSeconds, kShortList, kLongList); });
}
