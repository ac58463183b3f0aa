// The import road end to end: the Merrowby bundle loaded and started by the
// simulated host, a project whose browser is in front (or none), a list file
// written under the root, and the import command run with a scripted user
// who confirms the options dialog and chooses the file. Readers give back
// what the new sequence holds: its items with their times and media, its
// transitions, markers and link groups.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_IC_IMPORT_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_IC_IMPORT_FIXTURE_H

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "edl/plugin/import_private.h"
#include "platform/core/kvcore.h"
#include "tests/edl_plugin/hc_export_fixture.h"

namespace ictest {

using hctest::json;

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

class ImportE2ETest : public hctest::ExportTest {
 protected:
  void SetUp() override {
    hctest::ExportTest::SetUp();
    if (HasFatalFailure()) return;
    SetPreset("Import 29.97", 30, true);
  }
  void TearDown() override {
    QVMemoryPtrRelease(imported_);
    imported_ = nullptr;
    hctest::ExportTest::TearDown();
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
    json bin = hctest::Dict(json{{"name", hctest::Text("Imports")},
                                 {"subtype", hctest::I32(19)},
                                 {"children", hctest::List({})}});
    Open({}, {bin}, "Imports");
  }

  // Writes the list (lines joined by CR LF) and answers its path.
  std::string WriteList(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string path = root_ + "/" + name;
    hctest::WriteFile(path, text);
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

}  // namespace ictest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_IC_IMPORT_FIXTURE_H
