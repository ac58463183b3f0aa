// The OMF export as the menu command runs it, on a sequence of eight audio tracks each playing
// ten minutes (or one) of a 48 kHz mono source of its own, with the default options (48 kHz,
// 16 bits, a second of handles): the media of every clip are the source's samples, which the
// export copies into the OMF file. Beside it, cp copies the same sources in the same run. Reports
// the export's time over cp's (x_cp: at most 3 at ten minutes) and how much the process's peak
// memory grew during the export, which must not grow with the length.
//
// Run by hand: omfexport_bench [--benchmark_filter=...]. The sources (8 x 58 MB), the OMF file
// and the copies (460 MB each) lie in a scratch folder under the temporary folder, removed at
// the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/omfexport/audio_project.h"
#include "bench/support/bundle_host.h"
#include "bench/support/sound_sources.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/project_values.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using kv_test::json;

constexpr int32_t kRate = 48000;
constexpr int32_t kTracks = 8;
constexpr int64_t kLongestSeconds = 600;
constexpr int64_t kHandleSeconds = 1;

struct Session : kv_bench::OmfExportSession {
  Session() : OmfExportSession("omfexport_bench") {
    if (!host.ok()) return;
    std::vector<json> sequences;
    // The sources reach a second past the longest clip, its tail handle.
    const double source_frames = (kLongestSeconds + kHandleSeconds) * 30.0;
    for (int32_t t = 1; t <= kTracks; ++t) {
      kv_bench::WriteToneWav(Source(t), (kLongestSeconds + kHandleSeconds) * kRate, kRate, t);
    }
    for (const int64_t seconds : {int64_t{60}, kLongestSeconds}) {
      const double frames = static_cast<double>(seconds) * 30.0;
      std::vector<std::vector<json>> tracks;
      for (int32_t t = 1; t <= kTracks; ++t) {
        tracks.push_back({kv_bench::AudioClip("Take " + std::to_string(t), 0.0, 0.0, frames,
                                              Source(t), source_frames)});
      }
      sequences.push_back(kv_bench::AudioSequence(SequenceName(seconds), frames, tracks));
    }
    std::filesystem::create_directories(host.root() + "/copies");
    Open(sequences);
  }

  std::string Source(int32_t track) const {
    return host.root() + "/source" + std::to_string(track) + ".wav";
  }
  static std::string SequenceName(int64_t seconds) { return std::to_string(seconds) + " seconds"; }
  void RemoveOutputs() const {
    std::error_code ec;
    std::filesystem::remove(kv::host::OutputFolder() + "/Long.omf", ec);
    for (const auto& e : std::filesystem::directory_iterator(host.root() + "/copies", ec)) {
      std::filesystem::remove(e.path(), ec);
    }
  }
};

void BM_ExportEightTracks(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const int64_t seconds = state.range(0);
  if (!kv_bench::SelectSequence(s.project, Session::SequenceName(seconds))) {
    state.SkipWithError("the sequence could not be selected");
    return;
  }
  // The peer copies the same sources.
  std::vector<std::string> cp;
  for (int32_t t = 1; t <= kTracks; ++t) {
    cp.push_back("cp '" + s.Source(t) + "' '" + s.host.root() + "/copies/'");
  }
  const auto prepare = [&] {
    std::string error;
    if (kv::host::LoadUserScript(R"({"files": ["Long.omf"]})", &error) == 0) return true;
    state.SkipWithError(error.c_str());
    return false;
  };
  const auto run = [&] {
    const kv::host::CommandResult r = kv::host::RunCommand(*s.command);
    if (r.enabled && r.answer == 0) return true;
    state.SkipWithError(("the export answered " + std::to_string(r.answer)).c_str());
    return false;
  };
  kv_bench::RunBesidePeer(
      state, prepare, run, [&] { s.RemoveOutputs(); }, cp, "x_cp");
}
BENCHMARK(BM_ExportEightTracks)
    ->Arg(60)
    ->Arg(kLongestSeconds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kv_bench::RunBenchmarks<Session>(argc, argv); }
