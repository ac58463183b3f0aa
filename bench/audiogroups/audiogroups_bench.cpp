// Rendering the output groups of a sequence of eight audio tracks, each playing a 48 kHz mono
// tone, into eight mono 16-bit AIFF files, for one and for ten minutes. Reports how many times
// faster than real time the render runs (the target is at least 100) and how much the
// process's peak memory grew during it, which must not grow with the length: the renderer
// holds half a second per file whatever the range.
//
// Run by hand: audiogroups_bench [--benchmark_filter=...]. The media (58 MB) and the files
// written (up to 460 MB) lie in a scratch folder under the temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audiogroups/fennix_private.h"
#include "bench/support/bundle_host.h"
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

void WriteTone(const std::string& path, int64_t samples) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  put(static_cast<uint32_t>(36 + samples * 2), 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out.write("data", 4);
  put(static_cast<uint32_t>(samples * 2), 4);
  std::vector<char> block(static_cast<std::size_t>(kRate) * 2);
  for (std::size_t i = 0; i < block.size(); i += 2) {
    const auto v = static_cast<uint16_t>((i * 37) % 20000);
    block[i] = static_cast<char>(v & 0xFF);
    block[i + 1] = static_cast<char>(v >> 8);
  }
  for (int64_t s = 0; s < samples; s += kRate) out.write(block.data(), block.size());
}

int64_t PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Session {
  kv_bench::BundleHost host{"Fennix", "audiogroups_bench"};
  QVDictInt* project = nullptr;
  QVDictInt* sequence = nullptr;
  bool ok = false;

  Session() {
    if (!host.ok()) return;
    gFile = kv::host::PluginFileOf("com.kavanta.fennix");
    kv::host::SendStartupMessages();
    const std::string media = host.root() + "/tone.wav";
    WriteTone(media, kLongestSeconds * kRate + kRate);
    const double frames = kLongestSeconds * 30.0;
    std::vector<json> tracks;
    std::vector<json> outputs;
    for (int32_t t = 1; t <= kOutputs; ++t) {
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
  ~Session() {
    QVMemoryPtrRelease(sequence);
    QVMemoryPtrRelease(project);
    gFile = nullptr;
  }
};

Session& Shared() {
  static Session session;
  return session;
}

void BM_RenderEightOutputs(benchmark::State& state) {
  Session& s = Shared();
  if (!s.ok) {
    state.SkipWithError("the session could not be made");
    return;
  }
  const int64_t seconds = state.range(0);
  const double out = seconds * 30.0;
  QVDictSetValue(s.sequence, &out, kQVTypeFloat64, "out");
  const int64_t before = PeakKilobytes();
  for (auto _ : state) {
    QVFileSpec spec{};
    kv::files::SpecFromPath(s.host.root() + "/out/Long.aif", &spec);
    if (const int32_t err = ExportAudioGroups(&spec, s.sequence, 2, 16, kRate, 0, 1)) {
      state.SkipWithError(("the render failed with " + std::to_string(err)).c_str());
      break;
    }
    state.PauseTiming();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(s.host.root() + "/out", ec)) {
      std::filesystem::remove(e.path(), ec);
    }
    state.ResumeTiming();
  }
  const double wall = state.iterations() == 0
                          ? 0.0
                          : static_cast<double>(seconds) * static_cast<double>(state.iterations());
  state.counters["x_real_time"] =
      benchmark::Counter(wall, benchmark::Counter::kIsRate);  // seconds of audio per second
  state.counters["peak_growth_MB"] = static_cast<double>(PeakKilobytes() - before) / 1024.0;
}
BENCHMARK(BM_RenderEightOutputs)
    ->Arg(60)
    ->Arg(kLongestSeconds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
