// List options and per-sequence settings. The list options are one node of
// the host's preferences shared by both halves; the per-sequence settings
// live in the exported sequence's run-time properties.
#include <array>
#include <vector>

#include "edl/plugin/merrowby_private.h"

namespace {

// One list option kept under "prefs"/"export"/"EDL" (besides
// "importHandleSize", a time value of its own). Read and written in one
// request each, in this order.
struct OptionRow {
  const char* key;
  QVValueType type;  // kQVTypeInt32 or kQVTypeBool
  int32_t value;     // default
};

inline constexpr std::size_t kOptionCount = 17;
constexpr std::array<OptionRow, kOptionCount> kOptions = {{
    {"format", kQVTypeInt32, QUIL_CMX3600},   // public list format written
    {"sorting", kQVTypeInt32, 1},             // 0 as built, 1 record order, else reel order
    {"reelConflict", kQVTypeInt32, 0},        // 0 B-reel lists, 1 preread, else none
    {"clipNameComments", kQVTypeBool, 1},     // notes with clip names
    {"clipOrFileName", kQVTypeInt32, 0},      // 0 media file's display name, else clip name
    {"effectComments", kQVTypeBool, 1},       // notes with effect names
    {"itemComments", kQVTypeBool, 1},         // notes with the items' comments
    {"itemCommentsType", kQVTypeInt32, 3},    // which comment field is noted
    {"videoLevelComments", kQVTypeBool, 1},   // notes with video levels
    {"audioLevelComments", kQVTypeBool, 1},   // notes with audio levels
    {"filterComments", kQVTypeBool, 1},       // notes with filters
    {"mainVideoOnly", kQVTypeBool, 0},        // no upper track flattened
    {"omitTransitions", kQVTypeBool, 0},      // every transition becomes a cut
    {"exportNested", kQVTypeBool, 0},         // kept with the options
    {"importAsNested", kQVTypeBool, 0},       // import option
    {"makeFileNamesUnique", kQVTypeBool, 1},  // import option
    {"importForPreset", kQVTypeInt32, 1},     // import option
}};

// The default import handle: one second of NTSC video, non-drop.
constexpr QVTimeValue kDefaultImportHandle = {30.0, 2997, 0};

// Storage for one read or write of every option, preset to the defaults.
struct OptionValues {
  std::array<int32_t, kOptionCount> ints{};
  std::array<uint8_t, kOptionCount> bools{};

  OptionValues() {
    for (std::size_t i = 0; i < kOptionCount; ++i) {
      ints[i] = kOptions[i].value;
      bools[i] = static_cast<uint8_t>(kOptions[i].value != 0);
    }
  }
  QVArg Address(std::size_t i) {
    return kOptions[i].type == kQVTypeBool ? qv_detail::Pack(&bools[i]) : qv_detail::Pack(&ints[i]);
  }
};

// The tagged argument list "prefs", "export", "EDL", 0, (key, &value, type)
// ..., 0 of one request over every option.
std::vector<QVArg> OptionRequest(OptionValues& values) {
  std::vector<QVArg> args = {qv_detail::Pack("prefs"), qv_detail::Pack("export"),
                             qv_detail::Pack("EDL"), qv_detail::Pack(0)};
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    args.push_back(qv_detail::Pack(kOptions[i].key));
    args.push_back(values.Address(i));
    args.push_back(qv_detail::Pack(kOptions[i].type));
  }
  args.push_back(qv_detail::Pack(0));
  return args;
}

int32_t EnsureOptionNode() {
  // 35 is the probe's answer for a node present as a dictionary.
  if (QVDictGetValueAtPath(-1, nullptr, kQVTypeFlag, "prefs", "export", "EDL", 0) ==
      kQVErrWrongType) {
    return kQVNoErr;
  }
  if (const int32_t err = QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "export", "EDL", 0)) {
    return err;
  }
  QVDictSetNodeFlags(-1, kQVNodeFlagKept, 0, "prefs", "export", "EDL", 0);
  return kQVNoErr;
}

int32_t EnsureImportHandle() {
  QVTimeValue handle{};
  const int32_t err = QVDictGetValueAtPath(-1, &handle, kQVTypeTime, "prefs", "export", "EDL",
                                           "importHandleSize", 0);
  if (err != kQVErrAbsent && err != kQVErrWrongType) return err;
  return QVDictSetValueAtPath(-1, &kDefaultImportHandle, kQVTypeTime, "prefs", "export", "EDL",
                              "importHandleSize", 0);
}

// --- Per-sequence settings -------------------------------------------------

// A "mapval" of a new audio-map entry: tracks 1 to 4 go to A1 to A4.
int32_t DefaultMapValue(int32_t track) { return track <= 4 ? track + 1 : 1; }

int32_t StoreStartTimecode(QVDictInt* sequence, QVDictInt* props) {
  if (QVDictGetValue(props, nullptr, kQVTypeFlag, "timecodeWasSet") == kQVNoErr) return kQVNoErr;
  QVTimecodeRec record{};
  if (const int32_t err = QVTimecodeGetForClip(sequence, nullptr, 0, &record, 0, 0)) return err;
  QVTimeValue start{};
  if (const int32_t err = QVTimecodeToTime(&record, &start, 0)) return err;
  return QVDictSetValue(props, &start, kQVTypeTime, "timecode");
}

int32_t StoreDefaultTitle(QVDictInt* sequence, QVDictInt* props) {
  // 35: "titleName" is present with a value, which the user may have edited.
  if (QVDictGetValue(props, nullptr, kQVTypeFlag, "titleName") == kQVErrWrongType) {
    return kQVNoErr;
  }
  QVRef<char> name;
  if (const int32_t err = QVDictGetValue(sequence, name.out(), kQVTypeString, "name")) return err;
  char* text = name.get();
  return QVDictSetValue(props, &text, kQVTypeString, "titleName");
}

// The audio map gets one entry per audio track of the sequence: missing
// entries are made with their default, surplus entries are removed.
int32_t PrepareAudioMap(QVDictInt* sequence, QVDictInt* props) {
  const int32_t tracks = QVClipGetTrackCount(sequence, 2);
  int32_t count = 0;
  if (QVDictCountAtPath(props, 0, &count, "audiomap", 0) == kQVNoErr && count == tracks) {
    return kQVNoErr;
  }
  QVRef<QVDictInt> list;
  if (const int32_t err =
          QVDictCreateListAtPath(props, list.out(), kQVTypeDict, tracks, "audiomap", 0)) {
    return err;
  }
  list.reset();
  QVDictSetNodeFlags(props, kQVNodeFlagKept, 0, "audiomap", 0);
  for (int32_t i = 1; i <= tracks; ++i) {
    QVRef<QVDictInt> entry;
    if (QVDictGetValueAtPath(props, entry.out(), kQVTypeDict, "audiomap", i, 0) == kQVNoErr) {
      continue;
    }
    if (const int32_t err = QVDictAddValueAtPath(props, nullptr, 1, "audiomap", i, 0)) return err;
    const int32_t mapval = DefaultMapValue(i);
    if (const int32_t err =
            QVDictSetValueAtPath(props, &mapval, kQVTypeInt32, "audiomap", i, "mapval", 0)) {
      return err;
    }
    QVDictSetNodeFlags(props, kQVNodeFlagKept, 0, "audiomap", i, 0);
  }
  // Entries beyond the track count: the list closes up after each removal,
  // so the first surplus index is removed until the map has one entry per
  // track (or a removal fails).
  while (QVDictCountAtPath(props, 0, &count, "audiomap", 0) == kQVNoErr && count > tracks) {
    if (QVDictRemoveAtPath(props, 3, "audiomap", tracks + 1, 0) != kQVNoErr) break;
  }
  return kQVNoErr;
}

int32_t PrepareSettingsNode(QVDictInt* sequence, QVDictInt* props) {
  if (const int32_t err = StoreStartTimecode(sequence, props)) return err;
  if (const int32_t err = StoreDefaultTitle(sequence, props)) return err;
  const uint8_t standard = 1;
  if (const int32_t err = QVDictSetValue(props, &standard, kQVTypeBool, "_rt_StdrdEffectNames")) {
    return err;
  }
  return PrepareAudioMap(sequence, props);
}

}  // namespace

int32_t InitEDLOptions() {
  if (const int32_t err = EnsureOptionNode()) return err;
  if (const int32_t err = EnsureImportHandle()) return err;

  OptionValues values;
  std::vector<QVArg> request = OptionRequest(values);
  if (gDictionaryLib->GetValues(kQVRootDict, request.data(),
                                static_cast<int32_t>(request.size())) == kQVNoErr) {
    return kQVNoErr;
  }
  // Something is missing or of another type: write every option back, the
  // ones read with their stored values and the others with their defaults.
  return gDictionaryLib->SetValues(kQVRootDict, request.data(),
                                   static_cast<int32_t>(request.size()));
}

int32_t PrepareSequenceSettings(QVDictInt* sequence) {
  QVRef<QVDictInt> props;
  if (QVDictGetValueAtPath(sequence, props.out(), kQVTypeDict, "RUNTIME", "_rt_EDL_props", 0) !=
      kQVNoErr) {
    if (QVDictCreateNodeAtPath(sequence, 0, 0, "RUNTIME", "_rt_EDL_props", 0) != kQVNoErr ||
        QVDictGetValueAtPath(sequence, props.out(), kQVTypeDict, "RUNTIME", "_rt_EDL_props", 0) !=
            kQVNoErr) {
      return kQVErrAbsent;
    }
    QVDictSetNodeFlags(sequence, kQVNodeFlagKept, 0, "RUNTIME", "_rt_EDL_props", 0);
  }
  QVUndoBegin(nullptr, kQVUndoSilent, 0);
  const int32_t result = PrepareSettingsNode(sequence, props.get());
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

int32_t GetEdlTitleName(QVDictInt* sequence, char** title) {
  if (title == nullptr) return kQVErrBadArgument;
  *title = nullptr;
  QVRef<char> found;
  if (QVDictGetValueAtPath(sequence, nullptr, kQVTypeFlag, "RUNTIME", "_rt_EDL_props",
                           "_rt_tileNameHasBeenSet", 0) == kQVNoErr) {
    QVDictGetValueAtPath(sequence, found.out(), kQVTypeString, "RUNTIME", "_rt_EDL_props",
                         "titleName", 0);
  }
  if (!found) {
    if (const int32_t err = QVDictGetValue(sequence, found.out(), kQVTypeString, "name")) {
      return err;
    }
  }
  // The string read is the one the sequence keeps: the list's title is
  // cleaned in a copy of its own.
  char* copy = QVStringCreate(0, found.get());
  if (copy == nullptr) return kQVErrMemory;
  RemoveIllegalCharacters(copy, ' ');
  *title = copy;
  return kQVNoErr;
}
