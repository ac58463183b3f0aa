// Reads, cleans and writes a CMX 3600 list of 9,999 events; reports events
// per second and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/publiccalls.h"

namespace {

constexpr int kEvents = 9999;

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

std::string PathOf(const char* name) { return Folder() + "/" + name; }

// The list of 9,999 cuts over 999 reels, numbered 1-999 over and over (a
// CMX 3600 event number has three digits), each with a note.
const std::string& InputList() {
  static const std::string path = [] {
    const std::string p = PathOf("input.edl");
    QUIL_LeaveCurrentList();
    Edl* t = Add_event();
    t->trans_rate = EDL_CMX3600;
    t->record_fcm = FCM_NONDROP;
    UTIL_CopyNoteToEdit(t, "TITLE: BENCHMARK");
    for (int i = 1; i <= kEvents; ++i) {
      Edl* e = Add_event();
      e->event_num = static_cast<int16_t>((i - 1) % 999 + 1);
      e->ordinal = static_cast<int16_t>(i);
      std::snprintf(e->reel_a, sizeof e->reel_a, "R%03d", i % 999 + 1);
      e->flags |= EDL_TRACK_V | EDL_TRACK_A1;
      e->src_in_a = 108000 + 45 * (i % 700);
      e->rec_in_a = 108000 + 30 * i;
      e->dur_a = 30;
      e->record_fcm = FCM_NONDROP;
      EDL_SetFcmA(e, FCM_NONDROP);
      char note[64];
      std::snprintf(note, sizeof note, "* FROM CLIP NAME: CLIP %d", i);
      UTIL_CopyNoteToEdit(e, note);
    }
    QUIL_SetCurrentList(t, true);
    Quil_ExportEDL(p.c_str(), t, QUIL_CMX3600, 0);
    Quil_ReleaseEDLMemory(&t);
    return p;
  }();
  return path;
}

void Report(benchmark::State& state) {
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(kEvents), benchmark::Counter::kIsIterationInvariantRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}

void BM_Read(benchmark::State& state) {
  const std::string& in = InputList();
  for (auto _ : state) {
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    Quil_ReleaseEDLMemory(&list);
  }
  Report(state);
}

void BM_Write(benchmark::State& state) {
  const std::string& in = InputList();
  Edl* list = nullptr;
  if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
  const std::string out = PathOf("written.edl");
  for (auto _ : state) {
    if (Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0) != 0) state.SkipWithError("write failed");
  }
  Quil_ReleaseEDLMemory(&list);
  Report(state);
}

void BM_Clean(benchmark::State& state) {
  const std::string& in = InputList();
  const std::string out = PathOf("cleaned.edl");
  // Record order, renumbered.
  ctconfig cfg{};
  cfg.clean_order = 1;
  cfg.final_order = 1;
  cfg.renumber = 1;
  for (auto _ : state) {
    if (Quil_Clean(in.c_str(), out.c_str(), reinterpret_cast<const uint8_t*>(&cfg)) != 0) {
      state.SkipWithError("clean failed");
    }
    Quil_ReleaseEDLMemory(nullptr);
  }
  Report(state);
}

// The whole road: read the list, clean it into a new file, read that and
// write it again.
void BM_ReadCleanWrite(benchmark::State& state) {
  const std::string& in = InputList();
  const std::string cleaned = PathOf("road_cleaned.edl");
  const std::string out = PathOf("road_written.edl");
  ctconfig cfg{};
  cfg.clean_order = 1;
  cfg.final_order = 1;
  for (auto _ : state) {
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    Quil_ReleaseEDLMemory(&list);
    if (Quil_Clean(in.c_str(), cleaned.c_str(), reinterpret_cast<const uint8_t*>(&cfg)) != 0) {
      state.SkipWithError("clean failed");
    }
    Quil_ReleaseEDLMemory(nullptr);
    if (Quil_ImportEDL(cleaned.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("reread failed");
    if (Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0) != 0) state.SkipWithError("write failed");
    Quil_ReleaseEDLMemory(&list);
  }
  Report(state);
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCleanWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
