// Reads, cleans and writes generated CMX 3600 lists of 999, 9,999 and 32,000
// events (written as GVG II, whose four-digit event numbers hold 9,999 events
// a part): cuts, dissolves, wipes, M2
// lines and notes over hundreds of reels on several tracks, with the overlapping, inside and
// covering edits and the stretches recorded again that cleaning has to trim. Reports events per
// second, time per event and the process's peak resident memory; the first read, clean and
// write of a list in a fresh process (this program started again in a mode that does just that)
// with that process's peak, and at the end how many times the warm read, clean and write of the
// same list that first one took (at most 2 is the aim); and, where python3 can import pycmx, its
// read of the same list, timed inside one python3 per list size, as the ratio x_pycmx (how many
// times its time ours is). Every written list is synced before it takes its target's place, as
// every output is: the times on the wall hold the wait for the disk, the processor times only the
// kernel's own work for the sync.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_main.h"
#include "edl/engine/clean.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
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

// Whether python3 can import pycmx here (asked once per run).
bool PycmxAvailable() {
  static const bool available = [] {
    const bool yes = std::system("python3 -c 'import pycmx' >/dev/null 2>&1") == 0;
    if (!yes) {
      std::cout << "pycmx is not available (python3 -c \"import pycmx\" fails): the ratio to its "
                   "read is not measured; the figures below are absolute.\n";
    }
    return yes;
  }();
  return available;
}

// pycmx's read of the list of `events` events, in seconds: one python3 per
// list size times its parse inside the interpreter (best of five), so its
// start-up is not counted. None when pycmx cannot be run.
std::optional<double> PycmxReadSeconds(int events) {
  static std::map<int, std::optional<double>> seconds;
  auto found = seconds.find(events);
  if (found != seconds.end()) return found->second;
  std::optional<double> answer;
  if (PycmxAvailable()) {
    const std::string script =
        "import sys, time, pycmx\n"
        "best = None\n"
        "for _ in range(5):\n"
        "    t = time.perf_counter()\n"
        "    with open(sys.argv[1], encoding='latin-1') as f:\n"
        "        n = sum(1 for _ in pycmx.parse_cmx3600(f).events)\n"
        "    d = time.perf_counter() - t\n"
        "    best = d if best is None or d < best else best\n"
        "print(best)\n";
    const std::string script_path = PathOf("pycmx_read.py");
    std::ofstream(script_path) << script;
    const std::string command = "python3 '" + script_path + "' '" + InputList(events) + "'";
    if (FILE* p = popen(command.c_str(), "r")) {
      double s = 0;
      if (std::fscanf(p, "%lf", &s) == 1 && s > 0) answer = s;
      pclose(p);
    }
    if (answer) {
      std::cout << "pycmx reads the " << events << "-event list in " << *answer * 1000 << " ms\n";
    }
  }
  return seconds.emplace(events, answer).first->second;
}

// The ratio to pycmx's read of the same list (its time over ours), when it
// was measured.
void ReportPycmxRatio(benchmark::State& state) {
  if (const std::optional<double> s = PycmxReadSeconds(static_cast<int>(state.range(0)))) {
    state.counters["x_pycmx"] =
        benchmark::Counter(*s, benchmark::Counter::kIsIterationInvariantRate);
  }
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
  ReportPycmxRatio(state);
}

// Writes the list as GVG II parts of at most 9,999 events each, as the export
// writes a list over the format's limit: the rest of each part becomes the
// next part. The written events are released only once every
// part is written, as events that cleaning split share their notes with the
// event they came from. False when a part fails.
bool WriteParts(Edl* list, const std::string& out) {
  EngineState& st = QUIL_State();
  std::vector<Edl*> written;
  bool ok = true;
  for (;;) {
    if (Quil_ExportEDL(out.c_str(), list, QUIL_GVG2, 1) == 0) break;
    if (Quil_GetErrorNumber() != QERR_TOOMANYEVENTS || list->overflow == nullptr) {
      ok = false;
      break;
    }
    // The index holds the written events: the rest is walked in its order.
    DB_Free(st);
    st.list.sorted_edl = 0;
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
  EngineState& st = QUIL_State();
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Edl* list = nullptr;
    if (Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) != 0) state.SkipWithError("read failed");
    std::memcpy(&st.clean.ct_config, kPluginClean.data(), sizeof st.clean.ct_config);
    st.clean.operation = 0;
    state.ResumeTiming();
    try {
      if (CLN_Clean_edl(st) != 0) state.SkipWithError("clean failed");
      Prep_for_preread(st);
      UTIL_Renumber_all_events(st);
    } catch (const EngineMemoryExit&) {
      state.SkipWithError("clean failed");
    }
    state.PauseTiming();
    CLN_Free_preread_list(st);
    Quil_ReleaseEDLMemory(&list);
    state.ResumeTiming();
  }
  Report(state);
}

// Read, cleaned with the plug-in's configuration and written (the steps of
// the public clean, with the list written in parts once it is over the
// limit of the format written): false when a step fails.
bool ReadCleanWrite(const std::string& in, const std::string& out) {
  EngineState& st = QUIL_State();
  Edl* list = nullptr;
  bool ok = Quil_ImportEDL(in.c_str(), &list, FCM_NONDROP) == 0;
  if (ok) {
    std::memcpy(&st.clean.ct_config, kPluginClean.data(), sizeof st.clean.ct_config);
    st.clean.operation = 0;
    try {
      ok = CLN_Clean_edl(st) == 0;
      Prep_for_preread(st);
      UTIL_Renumber_all_events(st);
    } catch (const EngineMemoryExit&) {
      ok = false;
    }
  }
  if (ok && list != nullptr) ok = WriteParts(list, out);
  CLN_Free_preread_list(st);
  Quil_ReleaseEDLMemory(&list);
  return ok;
}

// Wall milliseconds of one read, clean and write of the 9,999-event list: warm (the mean of
// this process's runs) and the first in a fresh process (the mean over the fresh processes).
constexpr int kFirstVersusWarmEvents = 9999;
double gWarmMs = 0;
double gFirstMs = 0;

void BM_ReadCleanWrite(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  const std::string out = PathOf("cleaned.edl");
  double ms = 0;
  for (auto _ : state) {
    const auto begun = std::chrono::steady_clock::now();
    if (!ReadCleanWrite(in, out)) state.SkipWithError("read, clean or write failed");
    ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  }
  if (state.range(0) == kFirstVersusWarmEvents && state.iterations() > 0) {
    gWarmMs = ms / static_cast<double>(state.iterations());
  }
  Report(state);
  ReportPycmxRatio(state);
}

// The mode in which this program, started again, reads, cleans and writes
// one list and ends: what a user's first list costs in a fresh process.
constexpr const char* kOnceMode = "--read-clean-write-once";

// The peak resident memory of this process, in KB (its high-water mark; 0
// when the system does not say).
long OwnPeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The processor time this process has used so far, in ms.
double OwnCpuMs() { return kv_bench::ProcessSeconds() * 1000; }

// The first read, clean and write in a fresh process: this program started
// in its one-list mode, timed from the start to its end (the sync of the
// written list included). The peak is that process's own, which it prints:
// the system's figure for a child also holds what the parent had. The child
// also prints the processor time its start took (up to its main) and the
// processor and wall time of the list's read, clean and write, so that the
// start of a process is told apart from the engine's work.
void BM_FreshProcessReadCleanWrite(benchmark::State& state) {
  const std::string& in = InputList(static_cast<int>(state.range(0)));
  const std::string out = PathOf("fresh.edl");
  std::string self(4096, '\0');
  const ssize_t len = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (len <= 0) {
    state.SkipWithError("this program cannot be found");
    return;
  }
  self.resize(static_cast<std::size_t>(len));
  long peak_kb = 0;
  double cpu_s = 0;
  double start_cpu_ms = 0;
  double work_cpu_ms = 0;
  double work_wall_ms = 0;
  for (auto _ : state) {
    std::string mode = kOnceMode;
    std::string in_arg = in;
    std::string out_arg = out;
    char* argv[] = {self.data(), mode.data(), in_arg.data(), out_arg.data(), nullptr};
    int answer[2];
    if (pipe(answer) != 0) {
      state.SkipWithError("no pipe for the fresh process");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, answer[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(answer[1]);
    if (spawned != 0) {
      close(answer[0]);
      state.SkipWithError("the fresh process cannot be started");
      return;
    }
    char text[128] = {};
    std::size_t got = 0;
    for (ssize_t n = 0;
         got + 1 < sizeof text && (n = read(answer[0], text + got, sizeof text - 1 - got)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    close(answer[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the fresh process failed");
      return;
    }
    long peak = 0;
    double start_ms = 0;
    double work_ms = 0;
    double wall_ms = 0;
    if (std::sscanf(text, "%ld %lf %lf %lf", &peak, &start_ms, &work_ms, &wall_ms) != 4) {
      state.SkipWithError("the fresh process did not report");
      return;
    }
    peak_kb = std::max(peak_kb, peak);
    start_cpu_ms += start_ms;
    work_cpu_ms += work_ms;
    work_wall_ms += wall_ms;
    cpu_s += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  state.counters["child_peak_rss_kb"] = static_cast<double>(peak_kb);
  state.counters["child_start_cpu_ms"] =
      benchmark::Counter(start_cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["child_list_cpu_ms"] =
      benchmark::Counter(work_cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["child_list_wall_ms"] =
      benchmark::Counter(work_wall_ms, benchmark::Counter::kAvgIterations);
  if (state.range(0) == kFirstVersusWarmEvents && state.iterations() > 0) {
    gFirstMs = work_wall_ms / static_cast<double>(state.iterations());
  }
  // The processor time of the fresh process, start-up included: on a busy
  // machine the wall time also holds the waits for a processor.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu_s * 1000, benchmark::Counter::kAvgIterations);
}

// Lists are read from and written to files: their rates are taken on the clock on the wall.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(999)->Arg(9999)->Arg(32000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Read)->Apply(Sizes);
BENCHMARK(BM_Write)->Apply(Sizes);
BENCHMARK(BM_Clean)->Apply(Sizes);
BENCHMARK(BM_ReadCleanWrite)->Apply(Sizes);
BENCHMARK(BM_FreshProcessReadCleanWrite)
    ->Arg(kFirstVersusWarmEvents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kOnceMode) == 0) {
    const double start_cpu_ms = OwnCpuMs();
    const auto begun = std::chrono::steady_clock::now();
    if (!ReadCleanWrite(argv[2], argv[3])) return 1;
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - begun;
    std::printf("%ld %.3f %.3f %.3f\n", OwnPeakKb(), start_cpu_ms, OwnCpuMs() - start_cpu_ms,
                wall.count());
    return 0;
  }
  kv_bench::MainSteps steps;
  steps.before_runs = [] { PycmxAvailable(); };
  steps.after_runs = [] {
    if (gWarmMs > 0 && gFirstMs > 0) {
      std::printf(
          "read, clean and write of %d events: first in a fresh process %.1f ms, warm %.1f ms: "
          "%.2f times\n",
          kFirstVersusWarmEvents, gFirstMs, gWarmMs, gFirstMs / gWarmMs);
    }
  };
  return kv_bench::RunBenchmarkMain(argc, argv, steps);
}
