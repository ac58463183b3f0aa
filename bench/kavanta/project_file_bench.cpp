// Opening and saving a project file that holds a sequence imported from a generated CMX 3600
// list of 1,000 and of 9,999 cut events (its master clips beside it), as `kavanta --project`
// and `--save` do. A project of 9,999 events opens in under 0.5 s and saves in under 0.5 s in
// a Release build, each under 11 times what 1,000 events take, and its file holds under 3 KB
// per event. The last lines printed give the times, the bytes per event and the ratios; each
// run's bytes_per_event counter gives the file's size per event.
//
// Run by hand: project_file_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/kavanta/cut_list_project.h"
#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr int64_t kShortList = 1000;
constexpr int64_t kLongList = 9999;

struct Session {
  kv_bench::BundleHost host{"Merrowby", "project_file_bench"};
  std::map<int64_t, std::string> files;  // the project file of each list length
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    kv::host::SendStartupMessages();
    ok = true;
  }

  // The project file of an import of a list of cut events, made at its first use.
  const std::string* ProjectOf(int64_t events) {
    if (const auto it = files.find(events); it != files.end()) return &it->second;
    const std::string list = kv_bench::WriteCutList(kv::host::OutputFolder(), events);
    const std::string empty = host.root() + "/empty.kvproj";
    std::ofstream(empty) << kv_bench::EmptyProject();
    QVDictInt* project = nullptr;
    if (kv::host::OpenProject(empty, &project) != 0) return nullptr;
    QVDictInt* bin = kv::host::FindItemByName(project, "Imports");
    const auto command = kv::host::FindCommand("Import Edit Decision List...");
    const std::string script = kv_bench::ImportScript(list);
    std::string error;
    const std::string path = host.root() + "/cuts-" + std::to_string(events) + ".kvproj";
    const bool made = bin != nullptr && command && kv::host::SelectItem(project, bin) == 0 &&
                      kv::host::LoadUserScript(script, &error) == 0 &&
                      kv::host::RunCommand(*command).answer == 0 &&
                      kv::host::SaveProject(project, path) == 0;
    QVMemoryPtrRelease(bin);
    kv_bench::CloseProject(project);
    if (!made) return nullptr;
    return &(files[events] = path);
  }
};

// Seconds per open and per save of the last run of each list length, and the file's bytes per
// event, for the lines printed at the end.
kv_bench::SecondsByLength gOpenSeconds;
kv_bench::SecondsByLength gSaveSeconds;
std::map<int64_t, double> gBytesPerEvent;

double BytesPerEvent(const std::string& path, int64_t events) {
  std::error_code ec;
  return static_cast<double>(std::filesystem::file_size(path, ec)) / static_cast<double>(events);
}

void BM_OpenProject(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  const std::string* path = s.ok ? s.ProjectOf(state.range(0)) : nullptr;
  if (path == nullptr) {
    state.SkipWithError("the project could not be made");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    QVDictInt* project = nullptr;
    const auto begin = std::chrono::steady_clock::now();
    const int32_t err = kv::host::OpenProject(*path, &project);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (err != 0) {
      state.SkipWithError("the project could not be opened");
      return;
    }
    state.PauseTiming();
    kv_bench::CloseProject(project);
    state.ResumeTiming();
  }
  gOpenSeconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
  gBytesPerEvent[state.range(0)] = BytesPerEvent(*path, state.range(0));
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["bytes_per_event"] = gBytesPerEvent[state.range(0)];
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenProject)
    ->Arg(kShortList)
    ->Arg(kLongList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SaveProject(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  const std::string* path = s.ok ? s.ProjectOf(state.range(0)) : nullptr;
  QVDictInt* project = nullptr;
  if (path == nullptr || kv::host::OpenProject(*path, &project) != 0) {
    state.SkipWithError("the project could not be made");
    return;
  }
  const std::string saved = s.host.root() + "/saved.kvproj";
  double seconds = 0.0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const int32_t err = kv::host::SaveProject(project, saved);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (err != 0) {
      state.SkipWithError("the project could not be saved");
      break;
    }
  }
  kv_bench::CloseProject(project);
  gSaveSeconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["bytes_per_event"] = BytesPerEvent(saved, state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveProject)
    ->Arg(kShortList)
    ->Arg(kLongList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, [] {
    kv_bench::PrintGrowth("open", gOpenSeconds, kShortList, kLongList);
    kv_bench::PrintGrowth("save", gSaveSeconds, kShortList, kLongList);
    for (const auto& [events, bytes] : gBytesPerEvent) {
      std::printf("project file of %lld events: %.0f bytes per event\n",
                  static_cast<long long>(events), bytes);
    }
  });
}
