// Opening, listing and saving a project that names one movie, as `kavanta --project`, `--list`
// and `--save` do, with the movie 2 MB and 2 GB long: the examples' Harbour.mov grown with zeros
// (sparse), so that the two hold the same header, sample tables and timecode track and differ in
// their bytes alone. Each run moves the movie's date first (a touch, as a copy or a checkout
// does), so the host compares the movie with the one the project saw; the first save notes it.
// What describes the movie is all the host reads: the 2 GB case takes under 2 times what the
// 2 MB one does in each job. The last lines printed give the times and the ratios.
//
// Run by hand: media_size_bench [--benchmark_filter=...]. The host runs in a scratch folder
// under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/support/bench_main.h"
#include "bench/support/bundle_host.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/project_json.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr int64_t kSmallMovie = int64_t{2} << 20;  // 2 MB
constexpr int64_t kLargeMovie = int64_t{2} << 30;  // 2 GB

// Moves the file's modification time one second on from where it stands.
bool Touch(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  timespec times[2] = {st.st_atim, st.st_mtim};
  ++times[1].tv_sec;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A project naming a movie of one size, in a folder of its own.
struct MovieProject {
  std::string movie;
  std::string named;  // the project as a user writes it: no note of the movie
  std::string saved;  // the project as the host saved it: its note of the movie
};

struct Session {
  kv_bench::BundleHost host{"Merrowby", "media_size_bench"};
  std::map<int64_t, MovieProject> projects;
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    kv::host::SendStartupMessages();
    ok = true;
  }

  // The project of a movie of that many bytes, made at its first use.
  const MovieProject* ProjectOf(int64_t bytes) {
    if (const auto it = projects.find(bytes); it != projects.end()) return &it->second;
    namespace fs = std::filesystem;
    const std::string folder = host.root() + "/movie-" + std::to_string(bytes);
    MovieProject p{.movie = folder + "/media/shot.mov",
                   .named = folder + "/named.kvproj",
                   .saved = folder + "/saved.kvproj"};
    std::error_code ec;
    fs::create_directories(folder + "/media", ec);
    if (!fs::copy_file(KV_EXAMPLES_DIR "/media/Harbour.mov", p.movie, ec) ||
        ::truncate(p.movie.c_str(), static_cast<off_t>(bytes)) != 0) {
      return nullptr;
    }
    namespace pj = kv_test::project_json;
    const nlohmann::json file = {{"path", "media/shot.mov"}, {"reel", "SHOT"}};
    const nlohmann::json sequence = pj::Sequence(
        "Cut", 25, false, pj::OneVideoItemMedia(pj::ClipItem("Shot", 10, 30, 50, file)));
    std::ofstream(p.named) << pj::Document("Sizes", nlohmann::json::array({sequence}));
    QVDictInt* project = nullptr;
    if (kv::host::OpenProject(p.named, &project) != 0) return nullptr;
    const bool saved = kv::host::SaveProject(project, p.saved) == 0;
    kv_bench::CloseProject(project);
    if (!saved) return nullptr;
    return &(projects[bytes] = p);
  }
};

// Seconds per run of each job and movie size, for the lines printed at the end.
std::map<std::string, std::map<int64_t, double>> gSeconds;

// What one run of a job does with the project, timed; false when it failed.
using Job = bool (*)(const MovieProject& p, benchmark::State& state, double* seconds);

double Since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Opens the saved project after a touch of its movie.
bool OpenTouched(const MovieProject& p, benchmark::State& state, double* seconds) {
  if (!Touch(p.movie)) return false;
  QVDictInt* project = nullptr;
  state.ResumeTiming();
  const auto begin = std::chrono::steady_clock::now();
  const int32_t err = kv::host::OpenProject(p.saved, &project);
  *seconds += Since(begin);
  state.PauseTiming();
  if (err == 0) kv_bench::CloseProject(project);
  return err == 0;
}

// Opens the saved project after a touch of its movie and lists it, the movie's timecode with it.
bool ListTouched(const MovieProject& p, benchmark::State& state, double* seconds) {
  if (!Touch(p.movie)) return false;
  QVDictInt* project = nullptr;
  state.ResumeTiming();
  const auto begin = std::chrono::steady_clock::now();
  const int32_t err = kv::host::OpenProject(p.saved, &project);
  const bool listed = err == 0 && !kv::host::DescribeItems(project).empty();
  *seconds += Since(begin);
  state.PauseTiming();
  if (err == 0) kv_bench::CloseProject(project);
  return listed;
}

// Saves the project that names the movie without a note of it: the host notes it.
bool SaveFirst(const MovieProject& p, benchmark::State& state, double* seconds) {
  QVDictInt* project = nullptr;
  if (kv::host::OpenProject(p.named, &project) != 0) return false;
  state.ResumeTiming();
  const auto begin = std::chrono::steady_clock::now();
  const int32_t err = kv::host::SaveProject(project, p.named + ".again");
  *seconds += Since(begin);
  state.PauseTiming();
  kv_bench::CloseProject(project);
  return err == 0;
}

// Saves the saved project again after a touch of its movie while it is open.
bool SaveTouched(const MovieProject& p, benchmark::State& state, double* seconds) {
  QVDictInt* project = nullptr;
  if (kv::host::OpenProject(p.saved, &project) != 0) return false;
  const bool touched = Touch(p.movie);
  state.ResumeTiming();
  const auto begin = std::chrono::steady_clock::now();
  const int32_t err = kv::host::SaveProject(project, p.saved + ".again");
  *seconds += Since(begin);
  state.PauseTiming();
  kv_bench::CloseProject(project);
  return touched && err == 0;
}

void RunJob(benchmark::State& state, const char* name, Job job) {
  Session& s = kv_bench::SharedSession<Session>();
  const MovieProject* p = s.ok ? s.ProjectOf(state.range(0)) : nullptr;
  if (p == nullptr) {
    state.SkipWithError("the movie's project could not be made");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!job(*p, state, &seconds)) {
      state.SkipWithError(name);  // the job that failed
      state.ResumeTiming();
      return;
    }
    state.ResumeTiming();
  }
  gSeconds[name][state.range(0)] = seconds / static_cast<double>(state.iterations());
  state.counters["movie_bytes"] = static_cast<double>(state.range(0));
}

void BM_OpenTouched(benchmark::State& state) { RunJob(state, "open after a touch", OpenTouched); }
void BM_ListTouched(benchmark::State& state) { RunJob(state, "list after a touch", ListTouched); }
void BM_SaveFirst(benchmark::State& state) { RunJob(state, "first save", SaveFirst); }
void BM_SaveTouched(benchmark::State& state) { RunJob(state, "save after a touch", SaveTouched); }

BENCHMARK(BM_OpenTouched)->Arg(kSmallMovie)->Arg(kLargeMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTouched)->Arg(kSmallMovie)->Arg(kLargeMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFirst)->Arg(kSmallMovie)->Arg(kLargeMovie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTouched)->Arg(kSmallMovie)->Arg(kLargeMovie)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kv_bench::RunBenchmarks<Session>(argc, argv, [] {
    for (const auto& [job, by_size] : gSeconds) {
      const auto both = kv_bench::ShortAndLong(by_size, kSmallMovie, kLargeMovie);
      if (!both) continue;
      std::printf("%s: a 2 MB movie %.4f s, a 2 GB movie %.4f s: %.2f times as long\n", job.c_str(),
                  both->first, both->second, both->second / both->first);
    }
  });
}
