// The host's sequence presets: the ones it starts with, those a project file brings along, and
// the preferences suite that hands them to plug-ins.
#include <array>
#include <string>
#include <vector>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/items/kvitems_room.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

using kv::host::SequencePreset;

// A constexpr-friendly form of SequencePreset that uses C strings. ResetPresets copies its fields
// in this same order.
struct BuiltInPreset {
  const char* name;
  const char* description;
  // Read together with ntsc: per the descriptions, 30 with ntsc true is the 29.97 fps entry, and
  // 24 with ntsc true is the 23.976 fps entry.
  int32_t framebase;
  bool ntsc;
  int32_t width;
  int32_t height;
  double sample_rate;
  int32_t audio_depth;
};
constexpr std::size_t kPresetCount = 4;
// The presets the host starts with; the first is the default.
constexpr std::array<BuiltInPreset, kPresetCount> kBuiltInPresets = {{
    {"DV NTSC 48 kHz", "29.97 fps, 720 x 480", 30, true, 720, 480, 48000.0, 16},
    {"DV PAL 48 kHz", "25 fps, 720 x 576", 25, false, 720, 576, 48000.0, 16},
    {"24 fps 48 kHz", "24 fps, 720 x 480", 24, false, 720, 480, 48000.0, 16},
    {"23.98 fps 48 kHz", "23.976 fps, 720 x 480", 24, true, 720, 480, 48000.0, 16},
}};

// Preset state lives in TheItems() and is shared by the suite functions here and the kv::host
// functions below.
PresetState& Presets() { return TheItems().presets; }

}  // namespace

// Discards any presets added by SetSequencePreset and reinstalls the four built-ins, with "DV NTSC
// 48 kHz" as the default.
void ResetPresets() {
  PresetState& p = Presets();
  p.presets.clear();
  for (const BuiltInPreset& b : kBuiltInPresets) {
    p.presets.push_back({b.name, b.description, b.framebase, b.ntsc, b.width, b.height,
                         b.sample_rate, b.audio_depth});
  }
  p.default_name = kBuiltInPresets[0].name;
}

namespace {

// Only the sequence class is served, and the third argument is ignored. Names are appended in list
// order, so an empty preset list gives an empty list. Any failed string or append releases what
// was built and reports kQVErrMemory.
int32_t PresetGetNames(int32_t preset_class, QVDictInt** names, int32_t) {
  return Guarded("QVPresetGetNames", [&] {
    if (preset_class != kQVPresetSequence || names == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* list = NewNode(true, kQVTypeString);
    if (list == nullptr) return int32_t{kQVErrMemory};
    for (const SequencePreset& p : Presets().presets) {
      Value v = MakeStringValue(p.name.c_str());
      if (v.ref == nullptr || PutValue(list, -1, true, v) != 0) {
        ReleaseValue(v);
        QVMemoryPtrRelease(list);
        return int32_t{kQVErrMemory};
      }
    }
    *names = list;
    return int32_t{kQVNoErr};
  });
}

// Matches the first preset whose name is exactly equal. The result is nullptr for another class, a
// null name, no match, or a failed build.
QVDictInt* PresetGetByName(int32_t preset_class, const char* name) {
  return Guarded("QVPresetGetByName", [&]() -> QVDictInt* {
    if (preset_class != kQVPresetSequence || name == nullptr) return nullptr;
    for (const SequencePreset& p : Presets().presets) {
      if (p.name != name) continue;
      QVDictInt* preset = NewNode(false, 0);
      if (preset == nullptr) return nullptr;
      const QVDictionarySuite& d = kDictionarySuite;
      const int32_t ntsc = p.ntsc ? 1 : 0;
      // Each field takes three arguments: key text, value, and a type argument. The bool and
      // double values go by address, through the local ntsc and p.sample_rate. "thePreset",
      // "final" and "VZAudioFormat" are always 0.
      const QVArg build[] = {
          {kQVArgText, 0, "name"},
          {kQVArgText, 0, p.name.c_str()},
          {kQVArgInt, -31, nullptr},
          {kQVArgText, 0, "description"},
          {kQVArgText, 0, p.description.c_str()},
          {kQVArgInt, -31, nullptr},
          {kQVArgText, 0, "thePreset"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "final"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "framebase"},
          {kQVArgInt, p.framebase, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "ntscrate"},
          {kQVArgPointer, 0, &ntsc},
          {kQVArgInt, kQVTypeBool, nullptr},
          {kQVArgText, 0, "width"},
          {kQVArgInt, p.width, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "height"},
          {kQVArgInt, p.height, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "sampleRate"},
          {kQVArgPointer, 0, &p.sample_rate},
          {kQVArgInt, kQVTypeFloat64, nullptr},
          {kQVArgText, 0, "VZAudioFormat"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "audioDepth"},
          {kQVArgInt, p.audio_depth, nullptr},
          {kQVArgInt, -19, nullptr},
      };
      // A failed Build releases the partly filled dictionary rather than returning it.
      if (d.Build(preset, build, static_cast<int32_t>(std::size(build))) != 0) {
        QVMemoryPtrRelease(preset);
        return nullptr;
      }
      return preset;
    }
    return nullptr;
  });
}

// Returns kQVErrAbsent when default_name is empty, as after ClearSequencePresets.
int32_t PresetGetDefaultName(int32_t preset_class, char** name) {
  return Guarded("QVPresetGetDefaultName", [&] {
    if (preset_class != kQVPresetSequence || name == nullptr) return int32_t{kQVErrBadArgument};
    if (Presets().default_name.empty()) return int32_t{kQVErrAbsent};
    *name = NewHostString(Presets().default_name);
    return *name == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

}  // namespace

const QVPreferencesSuite kPreferencesSuite = {
    .structSize = sizeof(QVPreferencesSuite),
    // The sequence presets' names as a new list of strings.
    .PresetGetNames = PresetGetNames,
    // A preset's settings as a new dictionary, or none.
    .PresetGetByName = PresetGetByName,
    // A new host string; 34 when no preset is the default.
    .PresetGetDefaultName = PresetGetDefaultName,
};

}  // namespace kvh

namespace kv::host {

// Returns a copy, so callers cannot change the stored list through it.
std::vector<SequencePreset> SequencePresets() { return kvh::Presets().presets; }

// The loop does not stop at the first match, so every preset with that name is overwritten; with
// no match the preset is appended. It becomes the default when asked, or when no default is set.
// For example, the first preset set after ClearSequencePresets becomes the default.
int32_t SetSequencePreset(const SequencePreset& preset, bool make_default) {
  if (preset.name.empty()) return kQVErrBadArgument;
  kvh::PresetState& p = kvh::Presets();
  bool replaced = false;
  for (SequencePreset& q : p.presets) {
    if (q.name == preset.name) {
      q = preset;
      replaced = true;
    }
  }
  if (!replaced) p.presets.push_back(preset);
  if (make_default || p.default_name.empty()) p.default_name = preset.name;
  return kQVNoErr;
}

// Empties the default too, so PresetGetDefaultName reports kQVErrAbsent until another preset is
// set.
void ClearSequencePresets() {
  kvh::Presets().presets.clear();
  kvh::Presets().default_name.clear();
}

}  // namespace kv::host
