// The export road end to end: the Merrowby bundle loaded and started by the
// simulated host, a project written from a description (sequences, tracks,
// items, transitions and media files with reels and timecodes), its sequence
// selected, and the export command run with a scripted user.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_HC_EXPORT_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_HC_EXPORT_FIXTURE_H

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "edl/plugin/export_private.h"
#include "merrowby_fixture.h"
#include "tests/edl_plugin/hc_host_fixture.h"
#include "tests/support/project_values.h"

namespace hctest {

// json and the values of the project file, each with its host value type.
using namespace kv_test;

// Timecode of media: frames counted at the base (30 with the NTSC flag for 29.97).
inline json Timecode(double frames, int32_t base, bool ntsc, int32_t format = 0) {
  return json{{"frames", frames}, {"timeBase", base}, {"ntsc", ntsc}, {"format", format}};
}

// One media file of the project (path relative to the project's folder);
// flags 1 audio, 2 video, 3 both. An empty reel gives the file no reel name.
struct Media {
  std::string path;
  std::string reel;
  double timecode;  // start timecode frames at 30 (NTSC) non-drop
  int32_t flags;
};

inline json MediaValue(const Media& m) {
  json v{{"path", m.path},
         {"startTimecode", Timecode(m.timecode, 30, true)},
         {"props",
          Dict(json{{"flags", I32(m.flags)}, {"framebase", I32(30)}, {"ntscrate", Bool(true)}})}};
  if (!m.reel.empty()) v["reel"] = m.reel;
  return Typed(kQVTypeFileRec, v);
}

// A clip item: start and end in the sequence (-1.0 next to a transition), in
// and out at its start and end with transitions.
inline json Clip(const std::string& name, double start, double end, double in, double out,
                 const Media& media, json extra = json::object()) {
  json d{{"type", I32(1)},          {"name", Text(name)},
         {"start", F64(start)},     {"end", F64(end)},
         {"in", F64(in)},           {"out", F64(out)},
         {"duration", F64(100000)}, {"file", MediaValue(media)}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return Dict(d);
}

// A transition between the items before and after it: edges T0 and T1,
// alignment 1 centred on the edit.
inline json Transition(double t0, double t1, json effect) {
  return Dict(json{{"type", I32(3)},
                   {"start", F64(t0)},
                   {"end", F64(t1)},
                   {"alignment", I32(1)},
                   {"effect", Dict(std::move(effect))}});
}

// The extra entry that puts an audio item on channel n.
inline json Channel(int32_t n) { return json{{"channelIndex", I32(n)}}; }

inline json Track(std::vector<json> items) { return Dict(json{{"clip", List(std::move(items))}}); }

struct SequenceShape {
  std::string name;
  int32_t framebase = 30;
  bool ntsc = true;
  json startTimecode = Timecode(108000, 30, true);
  std::vector<json> video;
  std::vector<json> audio;
  int32_t targetVideo = 1;
};

inline json Sequence(const SequenceShape& s) {
  json d{{"name", Text(s.name)},
         {"subtype", I32(20)},
         {"framebase", I32(s.framebase)},
         {"ntscrate", Bool(s.ntsc)},
         {"startTimecode", kv_test::TimecodeDict(s.startTimecode)},
         {"media", Dict(json{{"vidm", Dict(json{{"track", List(s.video)}})},
                             {"audm", Dict(json{{"track", List(s.audio)}})}})}};
  if (s.targetVideo > 0) d["targetVideo"] = I32(s.targetVideo);
  return Dict(d);
}

inline std::string ProjectText(std::vector<json> children) {
  json p{{"format", "kavanta project"},
         {"version", 1},
         {"project", Dict(json{{"name", Text("Export")},
                               {"subtype", I32(3)},
                               {"children", List(std::move(children))}})}};
  return p.dump(1);
}

class ExportTest : public hbtest::MerrowbyTest {
 protected:
  void SetUp() override {
    hbtest::MerrowbyTest::SetUp();
    if (HasFatalFailure()) return;
    kv::host::SendStartupMessages();
    folder_ = root_ + "/project";
    std::filesystem::create_directories(folder_ + "/media");
  }
  void TearDown() override {
    QVMemoryPtrRelease(sequence_);
    sequence_ = nullptr;
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    // This binary's own copy of the engine keeps its buffers until it is
    // ended, as the host ends the bundle's at quit.
    Quil_Exit();
    hbtest::MerrowbyTest::TearDown();
  }

  // Writes the media files (small placeholders: the host tells a movie by
  // its name) and the project, opens it and selects the named item.
  void Open(const std::vector<Media>& media, std::vector<json> children,
            const std::string& select) {
    for (const Media& m : media) WriteFile(folder_ + "/" + m.path, "placeholder");
    const std::string path = folder_ + "/export.kvproj";
    WriteFile(path, ProjectText(std::move(children)));
    ASSERT_EQ(kv::host::OpenProject(path, &project_), 0);
    sequence_ = kv::host::FindItemByName(project_, select);
    ASSERT_NE(sequence_, nullptr);
    ASSERT_EQ(kv::host::SelectItem(project_, sequence_), 0);
  }

  void SetOption(const char* key, int32_t value) {
    ASSERT_EQ(QVDictSetValueAtPath(-1, &value, kQVTypeInt32, "prefs", "export", "EDL", key, 0), 0);
  }
  void SetFlagOption(const char* key, bool on) {
    const uint8_t v = on ? 1 : 0;
    ASSERT_EQ(QVDictSetValueAtPath(-1, &v, kQVTypeBool, "prefs", "export", "EDL", key, 0), 0);
  }

  // Runs the export command with a scripted user; the (5,1) answer.
  kv::host::CommandResult Run(const std::string& script) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), 0) << error;
    kv::host::ClearUiLog();
    return kv::host::RunCommand(kMenuExportCommand);
  }

  std::string Output(const std::string& name) const {
    return kv::host::OutputFolder() + "/" + name;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Files left in a folder (none when it does not exist).
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Alerts of a style shown since the last Run.
  static std::vector<kv::host::AlertRecord> AlertsOfStyle(int32_t style) {
    std::vector<kv::host::AlertRecord> out;
    for (const auto& a : kv::host::Alerts()) {
      if (a.style == style) out.push_back(a);
    }
    return out;
  }

  std::string folder_;
  QVDictInt* project_ = nullptr;
  QVDictInt* sequence_ = nullptr;
};

}  // namespace hctest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_HC_EXPORT_FIXTURE_H
