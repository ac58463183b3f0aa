// Rendering the output groups of a sequence of eight audio tracks, each playing a 48 kHz mono
// tone of its own, into eight mono 16-bit AIFF files, for one and for ten minutes, beside sox
// transcoding the same sources into the same files. Reports how many times faster than real
// time the render runs (the target is at least 100), its time over sox's in the same run
// (x_sox: at most 1.2 at ten minutes), and how much the process's peak memory grew during it,
// which must not grow with the length: the renderer holds half a second per file and a window
// of each source whatever the range.
//
// Run by hand: audiogroups_bench [--benchmark_filter=...]. The media (8 x 58 MB) and the files
// written (up to 460 MB) lie in a scratch folder under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audiogroups/fennix_private.h"
#include "bench/support/bundle_host.h"
#include "bench/support/sound_sources.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/kvhost.h"

namespace {

using json = nlohmann::json;

constexpr int32_t kRate = 48000;
constexpr int32_t kOutputs = 8;
constexpr int64_t kLongestSeconds = 600;

json Typed(int t, json v) { return json{{"t", t}, {"v", std::move(v)}}; }
json Dict(json members) { return json{{"t", 0}, {"dict", std::move(members)}}; }
json List(std::vector<json> items) { return json{{"t", 0}, {"list", std::move(items)}}; }

struct Session {
  kv_bench::BundleHost host{"Fennix", "audiogroups_bench"};
  QVDictInt* project = nullptr;
  QVDictInt* sequence = nullptr;
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    gFile = kv::host::PluginFileOf("com.kavanta.fennix");
    kv::host::SendStartupMessages();
    const double frames = kLongestSeconds * 30.0;
    std::vector<json> tracks;
    std::vector<json> outputs;
    for (int32_t t = 1; t <= kOutputs; ++t) {
      const std::string media = Source(t);
      kv_bench::WriteToneWav(media, kLongestSeconds * kRate + kRate, kRate, t);
      json file{{"path", media},
                {"startTimecode",
                 json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}}},
                {"props", Dict(json{{"flags", Typed(1, 1)}})}};
      json item = Dict(json{{"type", Typed(1, 1)},
                            {"start", Typed(4, 0.0)},
                            {"end", Typed(4, frames)},
                            {"in", Typed(4, 0.0)},
                            {"out", Typed(4, frames)},
                            {"file", Typed(12, file)}});
      tracks.push_back(Dict(json{{"clip", List({item})}}));
      outputs.push_back(Dict(json{{"name", Typed(31, "A" + std::to_string(t))}}));
    }
    json seq =
        Dict(json{{"name", Typed(31, "Long")},
                  {"subtype", Typed(1, 20)},
                  {"duration", Typed(4, frames)},
                  {"framebase", Typed(1, 30)},
                  {"ntscrate", Typed(5, false)},
                  {"seqProps", Dict(json{{"audioGroup", Dict(json{{"outputs", List(outputs)}})}})},
                  {"media", Dict(json{{"audm", Dict(json{{"track", List(tracks)}})}})}});
    json p{{"format", "kavanta project"},
           {"version", 1},
           {"project", Dict(json{{"name", Typed(31, "Bench")},
                                 {"subtype", Typed(1, 3)},
                                 {"children", List({seq})}})}};
    std::ofstream(host.root() + "/bench.kvproj") << p.dump();
    if (kv::host::OpenProject(host.root() + "/bench.kvproj", &project) != 0) return;
    sequence = kv::host::FindItemByName(project, "Long");
    std::filesystem::create_directories(host.root() + "/out");
    ok = sequence != nullptr;
  }
  std::string Source(int32_t track) const {
    return host.root() + "/tone" + std::to_string(track) + ".wav";
  }
  void EmptyOutputs() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(host.root() + "/out", ec)) {
      std::filesystem::remove(e.path(), ec);
    }
  }
  ~Session() {
    QVMemoryPtrRelease(sequence);
    QVMemoryPtrRelease(project);
    gFile = nullptr;
  }
};

void BM_RenderEightOutputs(benchmark::State& state) {
  Session& s = kv_bench::SharedSession<Session>();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const int64_t seconds = state.range(0);
  const double out = seconds * 30.0;
  QVDictSetValue(s.sequence, &out, kQVTypeFloat64, "out");
  // The peer on the same sources and range, into files of the same kind.
  std::vector<std::string> sox;
  for (int32_t t = 1; t <= kOutputs; ++t) {
    sox.push_back("sox -q '" + s.Source(t) + "' -b 16 '" + s.host.root() + "/out/A" +
                  std::to_string(t) + ".aif' trim 0 " + std::to_string(seconds));
  }
  QVFileSpec spec{};
  const auto prepare = [&] {
    spec = QVFileSpec{};
    kv::files::SpecFromPath(s.host.root() + "/out/Long.aif", &spec);
    return true;
  };
  const auto run = [&] {
    const int32_t err = ExportAudioGroups(&spec, s.sequence, 2, 16, kRate, 0, 1);
    if (err == 0) return true;
    state.SkipWithError(("the render failed with " + std::to_string(err)).c_str());
    return false;
  };
  if (!kv_bench::RunBesidePeer(
          state, prepare, run, [&] { s.EmptyOutputs(); }, sox, "x_sox")) {
    return;
  }
  const double wall = state.iterations() == 0
                          ? 0.0
                          : static_cast<double>(seconds) * static_cast<double>(state.iterations());
  state.counters["x_real_time"] =
      benchmark::Counter(wall, benchmark::Counter::kIsRate);  // seconds of audio per second
}
BENCHMARK(BM_RenderEightOutputs)
    ->Arg(60)
    ->Arg(kLongestSeconds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kv_bench::RunBenchmarks<Session>(argc, argv); }
