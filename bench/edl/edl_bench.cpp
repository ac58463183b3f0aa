// Reads, cleans and writes generated CMX 3600 lists of 999, 9,999 and 32,000
// events (written as GVG II, whose four-digit event numbers hold 9,999 events
// a part): cuts, dissolves, wipes, M2
// lines and notes over hundreds of reels on several tracks, with the overlapping, inside and
// covering edits and the stretches recorded again that cleaning has to trim. Reports events per
// second, time per event and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "edl/engine/clean.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/sort.h"
#include "edl/engine/writer.h"
#include "tests/support/edl_list_generator.h"

namespace {

// The clean configuration the plug-in hands the engine (record order).
constexpr std::array<uint8_t, sizeof(ctconfig)> kPluginClean = {{
    1,   0,   1,   1,                     // rejoin, list-order walk, record order, preread links
    'P', 'R', 'E', 'R', 'D', ' ',  0,     // preread reel
    0,   0,   3,   0,   0,   0x5E, 0x20,  // cut rule 3, no tag
    1,   1,   1,   1,                     // renumber
}};

// The scratch folder of the run, made once.
const std::string& Folder() {
  static const std::string folder = [] {
    std::error_code ec;
    std::string f = (std::filesystem::temp_directory_path(ec) / "edl_bench").string();
    std::filesystem::create_directories(f, ec);
    return f;
  }();
  return folder;
}

std::string PathOf(const std::string& name) { return Folder() + "/" + name; }

// The generated list of `events` events, written once per run.
const std::string& InputList(int events) {
  static std::map<int, std::string> paths;
  auto found = paths.find(events);
  if (found != paths.end()) return found->second;
  edl_test::ListShape shape;
  shape.events = events;
  // Few events on more than one track, so that the 32,000 events stay within
  // the engine's 32,767 once cleaning has put each track into an event of
  // its own.
  shape.multi_track = 15;
  const std::string path = PathOf("input_" + std::to_string(events) + ".edl");
  std::ofstream(path, std::ios::binary) << edl_test::GenerateCmx3600List(shape);
  return paths.emplace(events, path).first->second;
}

void Report(benchmark::State& state) {
  const double events = static_cast<double>(state.range(0));
  state.counters["events_per_s"] =
      benchmark::Counter(events, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["s_per_event"] = benchmark::Counter(
      events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void BM_Read(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    Quil_ReleaseEDLMemory(&list);
  }
  Report(state);
}

// Writes the list as GVG II parts of at most 9,999 events each, as the export
// writes a list over the format's limit: the rest of each part becomes the
// next part. The written events are released only once every
// part is written, as events that cleaning split share their notes with the
// event they came from. False when a part fails.
bool WriteParts(Edl* list, const std::string& out) {
  std::vector<Edl*> written;
  bool ok = true;
  for (;;) {
    if (Quil_ExportEDL(out.c_str(), list, QUIL_GVG2, 1) == 0) break;
    if (Quil_GetErrorNumber() != QERR_TOOMANYEVENTS || list->overflow == nullptr) {
      ok = false;
      break;
    }
    // The index holds the written events: the rest is walked in its order.
    DB_Free();
    sorted_edl = 0;
    Edl* part = list->next;
    if (part != nullptr) part->prev = nullptr;
    written.push_back(part);
    list->next = list->overflow;
    list->overflow = nullptr;
    list->next->prev = list;
  }
  for (Edl* part : written) Quil_ReleaseEDLMemory(&part);
  return ok;
}

// Writing alone, on a list read before the clock runs.
void BM_Write(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  const std::string out = PathOf("written.edl");
  for (auto _ : state) {
    state.PauseTiming();
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    state.ResumeTiming();
    if (list != nullptr && !WriteParts(list, out)) state.SkipWithError("write failed");
    state.PauseTiming();
    Quil_ReleaseEDLMemory(&list);
    state.ResumeTiming();
  }
  Report(state);
}

// Cleaning alone: the steps between reading and writing of the public clean,
// on a list read before the clock runs.
void BM_Clean(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    std::memcpy(&ct_config, kPluginClean.data(), sizeof ct_config);
    operation = 0;
    state.ResumeTiming();
    try {
      if (CLN_Clean_edl() != 0) state.SkipWithError("clean failed");
      Prep_for_preread();
      UTIL_Renumber_all_events();
    } catch (const EngineMemoryExit&) {
      state.SkipWithError("clean failed");
    }
    state.PauseTiming();
    CLN_Free_preread_list();
    Quil_ReleaseEDLMemory(&list);
    state.ResumeTiming();
  }
  Report(state);
}

// Read, cleaned with the plug-in's configuration and written: the steps of
// the public clean, with the list written in parts once it is over the
// limit of the format written.
void BM_ReadCleanWrite(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  const std::string out = PathOf("cleaned.edl");
  for (auto _ : state) {
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    std::memcpy(&ct_config, kPluginClean.data(), sizeof ct_config);
    operation = 0;
    try {
      if (CLN_Clean_edl() != 0) state.SkipWithError("clean failed");
      Prep_for_preread();
      UTIL_Renumber_all_events();
    } catch (const EngineMemoryExit&) {
      state.SkipWithError("clean failed");
    }
    if (list != nullptr && !WriteParts(list, out)) state.SkipWithError("write failed");
    CLN_Free_preread_list();
    Quil_ReleaseEDLMemory(&list);
  }
  Report(state);
}

// Lists are read from and written to files: their rates are taken on the clock on the wall.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(999)->Arg(9999)->Arg(32000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Read)->Apply(Sizes);
BENCHMARK(BM_Write)->Apply(Sizes);
BENCHMARK(BM_Clean)->Apply(Sizes);
BENCHMARK(BM_ReadCleanWrite)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
