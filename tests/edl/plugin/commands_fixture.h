// The fixtures of the tests that run Merrowby's commands as the host runs
// them: the built bundle loaded and started by the simulated host, a project
// written from a description (sequences, tracks, items, transitions and media
// files with reels and timecodes) and opened, and the export or the import
// command run with a scripted user. For the import, a list file is written
// under the root, the user confirms the options dialog and chooses the file,
// and readers give back what the new sequence holds: its items with their
// times and media, its transitions, markers and link groups.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_COMMANDS_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_COMMANDS_FIXTURE_H

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "edl/plugin/export_private.h"
#include "edl/plugin/import_private.h"
#include "platform/core/kvcore.h"
#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/folder_rights.h"
#include "tests/support/project_values.h"

namespace merrowby_test {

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

class ExportTest : public MerrowbyTest {
 protected:
  void SetUp() override {
    MerrowbyTest::SetUp();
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
    MerrowbyTest::TearDown();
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

  // Files left in a folder (none when it does not exist). Temporary files
  // are counted with kv_test::FolderContents: the temporary-items folder
  // holds the per-user folder.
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

// ---------------------------------------------------------------------------
// The import road end to end.

// One track item of the imported sequence as the host keeps it.
struct PlacedItem {
  int32_t kind = 0;  // 1 video, 2 audio
  int32_t track = 0;
  int32_t index = 0;
  int32_t type = 0;  // 1 clip, 3 transition
  double start = 0.0;
  double end = 0.0;
  double in = 0.0;
  double out = 0.0;
  std::string name;
  std::string reel;       // the media file's reel name
  double media_tc = 0.0;  // the media file's start timecode frames
  float speed = 1.0F;
  bool reversed = false;
  QVFileRec* file = nullptr;  // borrowed for identity only (released)
};

struct Marker {
  std::string name;
  std::string comment;
  double start = 0.0;
  double end = 0.0;
};

inline std::string HostText(char* s) {
  std::string t = s != nullptr ? s : "";
  QVMemoryPtrRelease(s);
  return t;
}

class ImportE2ETest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    SetPreset("Import 29.97", 30, true);
  }
  void TearDown() override {
    QVMemoryPtrRelease(imported_);
    imported_ = nullptr;
    ExportTest::TearDown();
  }

  // A preset the import may use, made the host's default.
  void SetPreset(const std::string& name, int32_t framebase, bool ntsc) {
    kv::host::SequencePreset p;
    p.name = name;
    p.description = name + " preset";
    p.framebase = framebase;
    p.ntsc = ntsc;
    ASSERT_EQ(kv::host::SetSequencePreset(p, true), 0);
  }

  // An empty project with one bin, its browser in front.
  void OpenEmptyProject() {
    json bin = Dict(json{{"name", Text("Imports")}, {"subtype", I32(19)}, {"children", List({})}});
    Open({}, {bin}, "Imports");
  }

  // Writes the list (lines joined by CR LF) and answers its path.
  std::string WriteList(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string path = root_ + "/" + name;
    WriteFile(path, text);
    return path;
  }

  // Runs the import of the file; the script's dialog actions run first.
  kv::host::CommandResult Import(const std::string& path, const std::string& dialogActions = "",
                                 const std::string& more = "") {
    json script = json::parse("{\"dialogs\": {\"1001\": [" + dialogActions +
                              (dialogActions.empty() ? "" : ", ") + "{\"press\": \"ok\"}]}}");
    script["files"] = json::array({path});
    if (!more.empty()) {
      const json extra = json::parse(more);
      for (const auto& [k, v] : extra.items()) script[k] = v;
    }
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script.dump(), &error), 0) << error;
    kv::host::ClearUiLog();
    kv::core::ClearDebugLog();
    const kv::host::CommandResult r = kv::host::RunCommand(kMenuImportCommand);
    QVMemoryPtrRelease(imported_);
    imported_ = nullptr;
    return r;
  }

  // The sequence the import made: the last sequence among the children of
  // the project (whose browser is in front), or of the root's default bin.
  QVDictInt* Imported(bool defaultBin = false) {
    if (imported_ != nullptr) return imported_;
    QVDictInt* holder = nullptr;
    if (defaultBin) {
      QVDictGetValueAtPath(-1, &holder, kQVTypeDict, "logging", "bin", 0);
    } else if (project_ != nullptr) {
      holder = static_cast<QVDictInt*>(QVMemoryPtrUse(project_));
    }
    if (holder == nullptr) return nullptr;
    QVDictInt* children = nullptr;
    QVDictGetValue(holder, &children, kQVTypeDict, "children");
    const int32_t count = children != nullptr ? QVDictGetItemCount(children) : 0;
    for (int32_t i = count; i >= 1 && imported_ == nullptr; --i) {
      QVDictInt* child = nullptr;
      if (QVDictGetValueAtPath(children, &child, kQVTypeDict, i, 0) != 0) continue;
      if (QVClipIsSequence(child)) {
        imported_ = child;
      } else {
        QVMemoryPtrRelease(child);
      }
    }
    QVMemoryPtrRelease(children);
    QVMemoryPtrRelease(holder);
    return imported_;
  }

  // Every item of the kind's tracks, transitions included, in track and
  // index order.
  std::vector<PlacedItem> Items(int32_t kind) {
    std::vector<PlacedItem> out;
    QVDictInt* seq = Imported();
    if (seq == nullptr) return out;
    const int32_t tracks = QVClipGetTrackCount(seq, kind);
    for (int32_t t = 1; t <= tracks; ++t) {
      QVDictInt* track = QVClipGetTrack(seq, kind, t);
      const int32_t n = track != nullptr ? QVTrackGetItemCount(track) : 0;
      for (int32_t i = 1; i <= n; ++i) {
        QVDictInt* item = QVTrackGetItem(track, i);
        if (item == nullptr) continue;
        PlacedItem p;
        p.kind = kind;
        p.track = t;
        p.index = i;
        QVDictGetValues(item, 0, "type", &p.type, kQVTypeInt32, 0);
        const QVItemSpec spec{static_cast<int8_t>(kind), static_cast<int16_t>(t), i};
        QVClipItemGetStartEnd(seq, &spec, 0, &p.start, &p.end, nullptr, nullptr, 0);
        QVDictGetValue(item, &p.in, kQVTypeFloat64, "in");
        QVDictGetValue(item, &p.out, kQVTypeFloat64, "out");
        char* name = nullptr;
        QVDictGetValue(item, &name, kQVTypeString, "name");
        p.name = HostText(name);
        if (p.type != kQVItemTypeTransition) {
          QVClipItemGetSpeed(item, reinterpret_cast<uint8_t*>(&p.reversed), &p.speed, nullptr,
                             nullptr, 0);
          QVFileRec* file = nullptr;
          if (QVDictGetValue(item, &file, kQVTypeFileRec, "file") == 0 && file != nullptr) {
            QVTimecodeRec record{};
            char* reel = nullptr;
            QVTimecodeGetForFile(file, 0, &record, &reel, 0x10);
            p.reel = HostText(reel);
            p.media_tc = record.frames;
            p.file = file;
            QVMemoryPtrRelease(file);
          }
        }
        out.push_back(p);
        QVMemoryPtrRelease(item);
      }
      QVMemoryPtrRelease(track);
    }
    return out;
  }

  // Clip items only (no transitions).
  std::vector<PlacedItem> Clips(int32_t kind) {
    std::vector<PlacedItem> out;
    for (const PlacedItem& p : Items(kind)) {
      if (p.type != kQVItemTypeTransition) out.push_back(p);
    }
    return out;
  }
  std::vector<PlacedItem> Transitions(int32_t kind) {
    std::vector<PlacedItem> out;
    for (const PlacedItem& p : Items(kind)) {
      if (p.type == kQVItemTypeTransition) out.push_back(p);
    }
    return out;
  }

  std::vector<Marker> Markers() {
    std::vector<Marker> out;
    QVDictInt* list = nullptr;
    if (Imported() == nullptr || QVDictGetValue(Imported(), &list, kQVTypeDict, "markers") != 0)
      return out;
    for (int32_t i = 1; i <= QVDictGetItemCount(list); ++i) {
      Marker m;
      char* name = nullptr;
      char* comment = nullptr;
      QVDictGetValues(list, i, 0, "name", &name, kQVTypeString, 0);
      QVDictGetValues(list, i, 0, "comment", &comment, kQVTypeString, 0);
      QVDictGetValues(list, i, 0, "start", &m.start, kQVTypeFloat64, "end", &m.end, kQVTypeFloat64,
                      0);
      m.name = HostText(name);
      m.comment = HostText(comment);
      out.push_back(m);
    }
    QVMemoryPtrRelease(list);
    return out;
  }

  // The opacity keyframes (time, level) of a video item of the imported
  // sequence, in their order; none when it has none.
  std::vector<std::pair<double, float>> OpacityPoints(const QVItemSpec& spec) {
    std::vector<std::pair<double, float>> points;
    QVDictInt* item = Imported() != nullptr ? QVClipGetItemAtSpec(Imported(), &spec) : nullptr;
    QVDictInt* keyframes = nullptr;
    if (item != nullptr && QVDictGetValueAtPath(item, &keyframes, kQVTypeDict, "motion", "opacity",
                                                "opacity", "keyframe", 0) == 0) {
      for (int32_t i = 1; i <= QVDictGetItemCount(keyframes); ++i) {
        double when = 0.0;
        float value = 0.0F;
        QVDictGetValues(keyframes, i, 0, "when", &when, kQVTypeFloat64, "value", &value,
                        kQVTypeFloat32, 0);
        points.emplace_back(when, value);
      }
    }
    QVMemoryPtrRelease(keyframes);
    QVMemoryPtrRelease(item);
    return points;
  }

  // The sequence's start timecode frames and drop flag.
  QVTimecodeRec StartTimecode() {
    QVTimecodeRec r{};
    if (Imported() != nullptr) QVTimecodeGetForClip(Imported(), nullptr, 0, &r, 0, 0);
    return r;
  }

  // The debug lines written since the last import.
  static std::string DebugText() {
    std::string t;
    for (const std::string& l : kv::core::DebugLog()) t += l + "\n";
    return t;
  }

  QVDictInt* imported_ = nullptr;
};

}  // namespace merrowby_test

#endif  // KAVANTA_TESTS_EDL_PLUGIN_COMMANDS_FIXTURE_H
