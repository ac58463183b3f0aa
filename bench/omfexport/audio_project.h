// What the OMF export's benchmarks build their projects of: 48 kHz mono WAV sources as the host's
// file records of 30 fps clips, audio clips of them, sequences of audio tracks, and the project
// that holds the sequences, opened in the host beside the export's bundle, with one of them
// selected for the export.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bundle_host.h"
#include "host/QVPlugin.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/project_values.h"

namespace kv_bench {

// The file record of the source at `path`, `frames` frames long, starting at 00:00:00:00.
inline kv_test::json SourceFile(const std::string& path, double frames) {
  using namespace kv_test;
  return Typed(kQVTypeFileRec,
               json{{"path", path},
                    {"startTimecode",
                     json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}}},
                    {"props", Dict(json{{"flags", I32(1)},
                                        {"framebase", I32(30)},
                                        {"ntscrate", Bool(false)},
                                        {"duration", F64(frames)}})}});
}

// An audio clip of the source at `path` (`source_frames` long) from `in` to `out`, placed at
// `start` of its track.
inline kv_test::json AudioClip(const std::string& name, double start, double in, double out,
                               const std::string& path, double source_frames) {
  using namespace kv_test;
  return Dict(json{{"type", I32(1)},
                   {"name", Text(name)},
                   {"start", F64(start)},
                   {"end", F64(start + out - in)},
                   {"in", F64(in)},
                   {"out", F64(out)},
                   {"duration", F64(source_frames)},
                   {"file", SourceFile(path, source_frames)}});
}

// A 30 fps sequence `frames` long of audio tracks, each the list of its clips.
inline kv_test::json AudioSequence(const std::string& name, double frames,
                                   const std::vector<std::vector<kv_test::json>>& tracks) {
  using namespace kv_test;
  std::vector<json> lists;
  for (const std::vector<json>& clips : tracks) lists.push_back(Dict(json{{"clip", List(clips)}}));
  return Dict(
      json{{"name", Text(name)},
           {"subtype", I32(20)},
           {"duration", F64(frames)},
           {"framebase", I32(30)},
           {"ntscrate", Bool(false)},
           {"startTimecode",
            TimecodeDict(json{{"frames", 0.0}, {"timeBase", 30}, {"ntsc", false}, {"format", 0}})},
           {"media", Dict(json{{"audm", Dict(json{{"track", List(lists)}})}})}});
}

// The host with the OMF export's bundle started in a scratch folder (named from `scratch`), the
// project of a benchmark's sequences and the export's command.
struct OmfExportSession {
  explicit OmfExportSession(const char* scratch) : host{"Druvan", scratch} {
    if (host.ok()) kv::host::SendStartupMessages();
  }
  ~OmfExportSession() { QVMemoryPtrRelease(project); }
  OmfExportSession(const OmfExportSession&) = delete;
  OmfExportSession& operator=(const OmfExportSession&) = delete;

  // Writes a project of the sequences into the scratch folder, opens it and finds the export's
  // command: ok tells whether all that could be done.
  void Open(const std::vector<kv_test::json>& sequences) {
    const kv_test::json p{
        {"format", "kavanta project"},
        {"version", 1},
        {"project", kv_test::Dict(kv_test::json{{"name", kv_test::Text("Bench")},
                                                {"subtype", kv_test::I32(3)},
                                                {"children", kv_test::List(sequences)}})}};
    std::ofstream(host.root() + "/bench.kvproj") << p.dump();
    if (kv::host::OpenProject(host.root() + "/bench.kvproj", &project) != 0) return;
    command = kv::host::FindCommand("Export OMF Audio...");
    ok = command.has_value();
  }

  BundleHost host;
  QVDictInt* project = nullptr;
  std::optional<int32_t> command;
  bool ok = false;
};

// Selects the project's sequence of that name for the export; false when there is none.
inline bool SelectSequence(QVDictInt* project, const std::string& name) {
  QVDictInt* sequence = kv::host::FindItemByName(project, name);
  const bool selected = sequence != nullptr && kv::host::SelectItem(project, sequence) == 0;
  QVMemoryPtrRelease(sequence);
  return selected;
}

}  // namespace kv_bench
