// The EDL export as the menu command runs it, on sequences the import made from generated CMX
// 3600 lists of 1,000 to 9,999 cut events (each on the video or an audio track): the scripted
// user confirms the options dialog with a format and a file, and the Merrowby bundle collects
// the items, groups them into events and has the engine write the list. Only the export is
// timed: the sequence is made once per length, before the clock runs, as opening the project
// would make it. The export of 9,999 events is to take under 0.3 s in a Release build, and at
// most 11 times what 1,000 events take; the last lines printed give those figures per format.
//
// Run by hand: edl_export_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bench/kavanta/cut_list_project.h"
#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/edl_list_generator.h"
#include "tests/support/project_values.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using kv_test::json;

constexpr int64_t kShortList = 1000;
constexpr int64_t kLongList = 9999;

// The formats exported, by their items in the options dialog's popup.
constexpr int64_t kCmx3600 = 0;
constexpr int64_t kSony9100 = 1;
const char* FormatItem(int64_t format) {
  return format == kCmx3600 ? "CMX 3400A/3600" : "Sony 9100";
}

std::string SequenceName(int64_t events) { return "CUTS " + std::to_string(events); }

// A list of cut events only: no dissolves or wipes.
std::string WriteList(const std::string& folder, int64_t events) {
  edl_test::ListShape shape = kv_bench::CutListShape(events);
  // One track an event, none over another, so that the list exported has as many events as
  // the one imported (9,999, as many as a CMX 3600 list numbers).
  shape.multi_track = 0;
  shape.overlaps = 0;
  shape.inside = 0;
  shape.covers = 0;
  // Titled by its length: the sequence the import makes takes the title as its name.
  std::string text = edl_test::GenerateCmx3600List(shape);
  const std::string title = "TITLE: GENERATED LIST";
  if (text.rfind(title, 0) == 0) text.replace(0, title.size(), "TITLE: " + SequenceName(events));
  return kv_bench::WriteCutListText(folder, events, text);
}

struct Session {
  kv_bench::BundleHost host{"Merrowby", "edl_export_bench"};
  QVDictInt* project = nullptr;
  QVDictInt* bin = nullptr;
  std::optional<int32_t> import_command;
  std::optional<int32_t> export_command;
  std::map<int64_t, QVDictInt*> sequences;  // by the events of the list they were imported from
  bool ok = false;

  Session() {
    if (!host.ok()) {
      std::fprintf(stderr, "the host or the bundle could not be started\n");
      return;
    }
    kv::host::SendStartupMessages();
    const std::string path = host.root() + "/bench.kvproj";
    std::ofstream(path) << kv_bench::EmptyProject();
    if (kv::host::OpenProject(path, &project) != 0) return;
    bin = kv::host::FindItemByName(project, "Imports");
    import_command = kv::host::FindCommand("Import Edit Decision List...");
    export_command = kv::host::FindCommand("Export Edit Decision List...");
    ok = bin != nullptr && import_command && export_command;
    if (!ok) std::fprintf(stderr, "the project, its bin or a command is missing\n");
  }
  ~Session() {
    for (auto& [events, sequence] : sequences) QVMemoryPtrRelease(sequence);
    QVMemoryPtrRelease(bin);
    QVMemoryPtrRelease(project);
  }

  // The sequence of the list of `events` events, imported into the bin at its first use.
  QVDictInt* Sequence(int64_t events) {
    auto found = sequences.find(events);
    if (found != sequences.end()) return found->second;
    const std::string list = WriteList(kv::host::OutputFolder(), events);
    const std::string script = kv_bench::ImportScript(list);
    std::string error;
    if (kv::host::SelectItem(project, bin) != 0 || kv::host::LoadUserScript(script, &error) != 0) {
      std::fprintf(stderr, "the import cannot be set up: %s\n", error.c_str());
      return nullptr;
    }
    const int32_t imported = kv::host::RunCommand(*import_command).answer;
    if (imported != 0) {
      std::fprintf(stderr, "the import answered %d\n", static_cast<int>(imported));
      return nullptr;
    }
    QVDictInt* sequence = kv::host::FindItemByName(project, SequenceName(events));
    if (sequence == nullptr) std::fprintf(stderr, "the imported sequence is not in the project\n");
    if (sequence != nullptr) sequences.emplace(events, sequence);
    return sequence;
  }
};

// Seconds per export of the last run of each format and list length, on the wall and of the
// processor: on a loaded machine the wall also holds the waits for a processor and the disk.
struct Timing {
  double wall = 0;
  double cpu = 0;
};
std::map<std::pair<int64_t, int64_t>, Timing> gSeconds;

void BM_ExportCutSequence(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  const int64_t format = state.range(0);
  const int64_t events = state.range(1);
  QVDictInt* sequence = s.ok ? s.Sequence(events) : nullptr;
  if (sequence == nullptr) {
    state.SkipWithError("the sequence could not be made");
    return;
  }
  // A list over its format's limit (999 events for CMX 3600, 9,999 for Sony 9100; the sequence
  // of 9,999 events exports a few more, where its edits lie over one another) asks whether to
  // split it: the user agrees.
  const std::string script =
      json{{"dialogs",
            json{{"1000", json::array({json{{"choose", "format"}, {"item", FormatItem(format)}},
                                       json{{"press", "okButton"}}})}}},
           {"alerts", json::array({3})},
           {"files", json::array({"export.edl"})}}
          .dump();
  double seconds = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string error;
    if (kv::host::SelectItem(s.project, sequence) != 0 ||
        kv::host::LoadUserScript(script, &error) != 0) {
      state.SkipWithError(error.empty() ? "the sequence could not be selected" : error.c_str());
      return;
    }
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = kv_bench::ProcessSeconds();
    const kv::host::CommandResult r = kv::host::RunCommand(*s.export_command);
    cpu += kv_bench::ProcessSeconds() - cpuBegin;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!r.enabled || r.answer != 0) {
      for (const auto& alert : kv::host::Alerts()) std::fprintf(stderr, "%s\n", alert.text.c_str());
      state.SkipWithError("the export failed");
      return;
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  gSeconds[{format, events}] = Timing{seconds / runs, cpu / runs};
  state.counters["events"] = static_cast<double>(events);
  state.SetItemsProcessed(state.iterations() * events);
  state.SetLabel(FormatItem(format));
}
BENCHMARK(BM_ExportCutSequence)
    ->ArgsProduct({{kCmx3600, kSony9100}, {kShortList, 3000, kLongList}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the export's growth in each format whose short and long list both ran.
void PrintGrowth() {
  for (const int64_t format : {kCmx3600, kSony9100}) {
    const auto both = kv_bench::ShortAndLong(gSeconds, {format, kShortList}, {format, kLongList});
    if (!both) continue;
    const auto [a, b] = *both;
    std::printf(
        "%s: export of %lld events %.3f s (processor %.3f s), of %lld events %.3f s (processor "
        "%.3f s): %.1f times as long (processor %.1f)\n",
        FormatItem(format), static_cast<long long>(kShortList), a.wall, a.cpu,
        static_cast<long long>(kLongList), b.wall, b.cpu, b.wall / a.wall, b.cpu / a.cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, PrintGrowth);
}
