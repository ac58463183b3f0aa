// Sequences of a range and what a hand-off asks of the sequences it sends: the clip commands
// that make a new sequence of a sequence's In-Out range, the project holding an item, whether a
// sequence carries clip metadata, a clip edited onto new tracks, and the render scratch folder
// of the preferences.
//
// A range sequence is a copy of the source whose items are cut to the range and moved so that
// the range starts at 0; transitions and markers reaching outside the range are left out. Its
// own marks are unset. "position" is where the range starts in the source, so that a caller
// can set the new sequence's start timecode from the source's.
#include <algorithm>
#include <string>

#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr int32_t kUnsetMark = -1;
constexpr int32_t kClipMetaData = 0;
constexpr int32_t kTransitionType = 3;

int32_t ListSize(QVDictInt* list) {
  return (list != nullptr && list->is_list) ? static_cast<int32_t>(list->entries.size()) : 0;
}

QVDictInt* EntryNode(QVDictInt* list, int32_t index) {
  const Value* v = ListEntry(list, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

// Stores a new reference to child under key; the reference goes again when the store fails.
int32_t PutNode(QVDictInt* node, const char* key, QVDictInt* child) {
  Value v = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(child)));
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

int32_t SetDouble(QVDictInt* node, const char* key, double d) {
  return PutValue(node, InternKey(key), false, MakeDoubleValue(kQVTypeFloat64, d));
}

// Drops the list entries the test refuses (the list's node is recorded for undo first).
template <typename Refuse>
void EraseEntries(QVDictInt* list, Refuse refuse) {
  if (list == nullptr || !list->is_list) return;
  TouchNode(list);
  for (std::size_t i = list->entries.size(); i-- > 0;) {
    Value& v = list->entries[i].value;
    if (!refuse(v)) continue;
    Value gone = v;
    list->entries.erase(list->entries.begin() + static_cast<std::ptrdiff_t>(i));
    ReleaseValue(gone);
  }
}

// Cuts one item to [r0, r1) of the source and moves it to start at 0: false when nothing of it
// is left (or a transition reaches outside the range).
bool CutItem(QVDictInt* item, double r0, double r1) {
  double start = 0.0;
  double end = 0.0;
  if (!ReadDouble(item, "start", &start) || !ReadDouble(item, "end", &end)) return false;
  if (end <= r0 || start >= r1) return false;
  int32_t type = 0;
  ReadInt32(item, "type", &type);
  if (type == kTransitionType) {
    if (start < r0 || end > r1) return false;
  } else {
    const double from = std::max(start, r0);
    const double to = std::min(end, r1);
    double in = 0.0;
    double out = 0.0;
    if (ReadDouble(item, "in", &in)) SetDouble(item, "in", in + (from - start));
    if (ReadDouble(item, "out", &out)) SetDouble(item, "out", out - (end - to));
    start = from;
    end = to;
  }
  return SetDouble(item, "start", start - r0) == kQVNoErr &&
         SetDouble(item, "end", end - r0) == kQVNoErr;
}

void CutTracks(QVDictInt* sequence, const char* kind, double r0, double r1) {
  QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), kind), "track");
  for (int32_t t = 1; t <= ListSize(tracks); ++t) {
    QVDictInt* items = NodeAt(EntryNode(tracks, t), "clip");
    EraseEntries(items, [&](Value& v) {
      return v.type != kQVTypeDict || !CutItem(static_cast<QVDictInt*>(v.ref), r0, r1);
    });
  }
}

void CutMarkers(QVDictInt* sequence, double r0, double r1) {
  EraseEntries(NodeAt(sequence, "markers"), [&](Value& v) {
    if (v.type != kQVTypeDict) return true;
    auto* marker = static_cast<QVDictInt*>(v.ref);
    double start = 0.0;
    if (!ReadDouble(marker, "start", &start) || start < r0 || start >= r1) return true;
    double end = start;
    ReadDouble(marker, "end", &end);
    SetDouble(marker, "start", start - r0);
    SetDouble(marker, "end", std::min(end, r1) - r0);
    return false;
  });
}

int32_t CommandRun(const char* name, int32_t command, QVDictInt* sequence, QVDictInt* results,
                   int32_t) {
  return Guarded("QVClipCommandRun", [&] {
    if ((command != kQVClipCommandRangeSequence && command != kQVClipCommandExportRange) ||
        !IsNode(sequence) || ItemSubtype(sequence) != kSubtypeSequence || !IsNode(results)) {
      return int32_t{kQVErrBadArgument};
    }
    double length = 0.0;
    ReadDouble(sequence, "duration", &length);
    double r0 = 0.0;
    double r1 = length;
    double mark = kUnsetMark;
    if (ReadDouble(sequence, "in", &mark) && mark >= 0.0) r0 = mark;
    mark = kUnsetMark;
    if (ReadDouble(sequence, "out", &mark) && mark >= 0.0) r1 = mark;
    if (!(r1 > r0)) return int32_t{kQVErrAbsent};
    QVDictInt* copy = nullptr;
    if (const int32_t err = kDictionarySuite.Duplicate(sequence, &copy, 0)) return err;
    CutTracks(copy, "vidm", r0, r1);
    CutTracks(copy, "audm", r0, r1);
    CutMarkers(copy, r0, r1);
    int32_t err = SetDouble(copy, "duration", r1 - r0);
    if (err == kQVNoErr) err = SetDouble(copy, "in", kUnsetMark);
    if (err == kQVNoErr) err = SetDouble(copy, "out", kUnsetMark);
    if (err == kQVNoErr && name != nullptr) {
      Value text = MakeStringValue(name);
      err = text.ref == nullptr ? kQVErrMemory : PutValue(copy, InternKey("name"), false, text);
      if (err != kQVNoErr) ReleaseValue(text);
    }
    if (err == kQVNoErr && command == kQVClipCommandRangeSequence) {
      QVDictInt* request = NewNode(false, 0);
      if (request == nullptr) {
        err = kQVErrMemory;
      } else {
        err = PutNode(request, "item", copy);
        if (err == kQVNoErr) err = PutNode(request, "relative", sequence);
        if (err == kQVNoErr) {
          err = DictSendMessage(sequence, 49, kQVItemRequestPutBeside, request, 2, 0, 0);
        }
        QVMemoryPtrRelease(request);
      }
    }
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(copy);
      return err;
    }
    const QVItemSpec cleared{};
    Value spec;
    err = ValueFromAddress(kQVTypeItemSpec, &cleared, &spec);
    if (err == kQVNoErr) err = PutValue(results, InternKey("itemspec"), false, spec);
    if (err == kQVNoErr) err = SetDouble(results, "position", r0);
    if (err == kQVNoErr) err = SetDouble(results, "duration", r1 - r0);
    if (err == kQVNoErr) err = PutNode(results, "sequence", copy);
    QVMemoryPtrRelease(copy);
    return err;
  });
}

bool HasMarkers(QVDictInt* node) { return ListSize(NodeAt(node, "markers")) > 0; }

bool HasComment(QVDictInt* node) {
  const char* comment = ReadText(node, "comment");
  return comment != nullptr && *comment != '\0';
}

bool ItemsCarryMetaData(QVDictInt* sequence, const char* kind) {
  QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), kind), "track");
  for (int32_t t = 1; t <= ListSize(tracks); ++t) {
    QVDictInt* items = NodeAt(EntryNode(tracks, t), "clip");
    for (int32_t i = 1; i <= ListSize(items); ++i) {
      QVDictInt* item = EntryNode(items, i);
      if (item != nullptr && (HasMarkers(item) || HasComment(item))) return true;
    }
  }
  return false;
}

int32_t HasAttribute(QVDictInt* sequence, int32_t attribute, uint8_t* present) {
  return Guarded("QVClipHasAttribute", [&] {
    if (!IsNode(sequence) || present == nullptr || attribute != kClipMetaData) {
      return int32_t{kQVErrBadArgument};
    }
    const bool found = HasMarkers(sequence) || HasComment(sequence) ||
                       ItemsCarryMetaData(sequence, "vidm") || ItemsCarryMetaData(sequence, "audm");
    *present = found ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

int32_t AddClip(QVDictInt* clip, QVDictInt* sequence, int32_t mode, int32_t) {
  return Guarded("QVEditAddClip", [&] {
    if (!IsNode(clip) || !IsNode(sequence) || clip == sequence || mode != kQVEditNewTrack) {
      return int32_t{kQVErrBadArgument};
    }
    const int32_t video = kClipSuite.GetTrackCount(clip, kQVTrackVideo) > 0 ? 1 : 0;
    const int32_t audio = std::min(kClipSuite.GetTrackCount(clip, kQVTrackAudio),
                                   int32_t{kQVEditTrackMapEntries} - video);
    if (video + audio == 0) return int32_t{kQVErrBadArgument};
    // New tracks above the existing ones, filled by overwriting them.
    QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
    if (video > 0) {
      if (const int32_t err = kEditSuite.SequenceAddTrack(sequence, kQVTrackVideo, 0, 0)) {
        return err;
      }
      map[0].kind = kQVTrackVideo;
      map[0].track = static_cast<int16_t>(kClipSuite.GetTrackCount(sequence, kQVTrackVideo));
    }
    for (int32_t n = 0; n < audio; ++n) {
      if (const int32_t err = kEditSuite.SequenceAddTrack(sequence, kQVTrackAudio, 0, 0)) {
        return err;
      }
      map[video + n].kind = kQVTrackAudio;
      map[video + n].track =
          static_cast<int16_t>(kClipSuite.GetTrackCount(sequence, kQVTrackAudio));
    }
    // Between the sequence's In and Out where both are set, else the clip's own range.
    double at = kUnsetMark;
    if (!ReadDouble(sequence, "in", &at) || at < 0.0) at = 0.0;
    double until = kUnsetMark;
    if (!ReadDouble(sequence, "out", &until) || until <= at) until = kUnsetMark;
    return kEditAddSuite.AddFull(clip, sequence, kQVEditOverwrite, map, -2.0, -2.0, -2.0, at, until,
                                 -2.0, 1, 1, 0, 0);
  });
}

}  // namespace

QVDictInt* ClipGetProject(QVDictInt* item) {
  return Guarded("QVClipGetProject", [&]() -> QVDictInt* {
    QVDictInt* project = ProjectOf(item);
    return project == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(project));
  });
}

int32_t ClipCommandRun(const char* name, int32_t command, QVDictInt* sequence, QVDictInt* results,
                       int32_t a) {
  return CommandRun(name, command, sequence, results, a);
}

int32_t ClipHasAttribute(QVDictInt* sequence, int32_t attribute, uint8_t* present) {
  return HasAttribute(sequence, attribute, present);
}

int32_t EditAddClip(QVDictInt* clip, QVDictInt* sequence, int32_t mode, int32_t a) {
  return AddClip(clip, sequence, mode, a);
}

int32_t InstallRenderScratchFolder(QVDictInt* root) {
  QVDictInt* prefs = NodeAt(root, "prefs");
  QVDictInt* folders = NodeAt(prefs, "scratchFolders");
  if (ListSize(NodeAt(folders, "render")) > 0) return kQVNoErr;
  QVFileRec* record = nullptr;
  if (const int32_t err = FolderRecord(kv::host::PathUnderRoot("scratch"), &record)) return err;
  Value v;
  v.type = kQVTypeFileRec;
  v.ref = record;
  const char* path[] = {"prefs", "scratchFolders", "render"};
  QVDictInt* node = root;
  for (int32_t i = 0; i < 3; ++i) {
    QVDictInt* next = NodeAt(node, path[i]);
    if (next == nullptr) {
      next = NewNode(i == 2, 0);
      if (next == nullptr) {
        QVMemoryPtrRelease(record);
        return kQVErrMemory;
      }
      const int32_t err = PutNode(node, path[i], next);
      QVMemoryPtrRelease(next);
      if (err != kQVNoErr) {
        QVMemoryPtrRelease(record);
        return err;
      }
    }
    node = next;
  }
  const int32_t err = PutValue(node, -1, true, v);
  if (err != kQVNoErr) QVMemoryPtrRelease(record);
  return err;
}

}  // namespace kvh
