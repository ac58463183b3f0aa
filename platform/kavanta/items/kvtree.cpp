// The item tree as the clip suites serve it: tracks, items and transitions,
// their times with and without transitions, the clip iterator, speed,
// properties, source times and the start timecodes of clips and items.
//
// A clip or sequence keeps "media"/"vidm" and "media"/"audm", each with a
// list "track"; a track keeps its list "clip" of items. A transition is an
// item ("type" 3) between the two clips it joins and holds its edges T0 and
// T1 in "start" and "end" and its "alignment" (1 centred, 4 starting at the
// edit, 5 ending there); a clip it joins says -1.0 on that side, while a
// clip beside a one-sided transition of its neighbour keeps its own time. An
// item's "in" and "out" are item time at its start and end with transitions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Reading values.

const Value* ValueAt(QVDictInt* node, std::string_view key) {
  if (node == nullptr || node->is_list) return nullptr;
  const int32_t id = LookupKey(key);
  return id == 0 ? nullptr : FindEntry(node, id);
}

QVDictInt* NodeAt(QVDictInt* node, std::string_view key) {
  const Value* v = ValueAt(node, key);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

bool ReadDouble(QVDictInt* node, std::string_view key, double* out) {
  const Value* v = ValueAt(node, key);
  if (v == nullptr) return false;
  switch (v->type) {
    case kQVTypeFloat64:
      std::memcpy(out, v->bytes, sizeof *out);
      return true;
    case kQVTypeFloat32: {
      float f;
      std::memcpy(&f, v->bytes, sizeof f);
      *out = f;
      return true;
    }
    case kQVTypeInt32: {
      int32_t i;
      std::memcpy(&i, v->bytes, sizeof i);
      *out = i;
      return true;
    }
    default:
      return false;
  }
}

bool ReadInt32(QVDictInt* node, std::string_view key, int32_t* out) {
  const Value* v = ValueAt(node, key);
  if (v == nullptr || v->type != kQVTypeInt32) return false;
  std::memcpy(out, v->bytes, sizeof *out);
  return true;
}

bool ReadBool(QVDictInt* node, std::string_view key, bool* out) {
  const Value* v = ValueAt(node, key);
  if (v == nullptr) return false;
  if (v->type == kQVTypeBool) {
    *out = v->bytes[0] != 0;
    return true;
  }
  if (v->type == kQVTypeInt32) {
    int32_t i;
    std::memcpy(&i, v->bytes, sizeof i);
    *out = i != 0;
    return true;
  }
  return false;
}

const char* ReadText(QVDictInt* node, std::string_view key) {
  const Value* v = ValueAt(node, key);
  return (v != nullptr && v->type == kQVTypeString) ? static_cast<const char*>(v->ref) : nullptr;
}

const Value* ListEntry(QVDictInt* list, int32_t index) {
  if (list == nullptr || !list->is_list || index < 1 ||
      static_cast<std::size_t>(index) > list->entries.size()) {
    return nullptr;
  }
  return &list->entries[static_cast<std::size_t>(index) - 1].value;
}

int32_t ItemSubtype(QVDictInt* item) {
  int32_t s = 0;
  return ReadInt32(item, "subtype", &s) ? s : 0;
}

namespace {

// The clip suite asks sound, which alone opens the media to tell.
int32_t LentHasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags) {
  return ItemsLent().has_unexportable_media(sequence, spec, flags);
}

bool BoolOr(QVDictInt* node, std::string_view key, bool fallback) {
  bool b = fallback;
  return ReadBool(node, key, &b) ? b : fallback;
}

// ---------------------------------------------------------------------------
// Tracks and items.

struct TrackKindRow {
  int32_t kind;
  const char* key;
};
constexpr std::size_t kTrackKindCount = 2;
// The media node of each track kind.
constexpr std::array<TrackKindRow, kTrackKindCount> kTrackKinds = {{
    {kQVTrackVideo, "vidm"},  // video tracks
    {kQVTrackAudio, "audm"},  // audio tracks
}};

QVDictInt* TrackList(QVDictInt* clip, int32_t kind) {
  for (const TrackKindRow& row : kTrackKinds) {
    if (row.kind == kind) return NodeAt(NodeAt(NodeAt(clip, "media"), row.key), "track");
  }
  return nullptr;
}

QVDictInt* TrackAt(QVDictInt* clip, int32_t kind, int32_t track) {
  return NodeEntry(TrackList(clip, kind), track);
}

QVDictInt* TrackItems(QVDictInt* track) { return NodeAt(track, "clip"); }

bool IsTransition(QVDictInt* item) {
  int32_t type = 0;
  return item != nullptr && ReadInt32(item, "type", &type) && type == kQVItemTypeTransition;
}

// An item found by its spec: the track's item list, the item and its index.
struct Located {
  QVDictInt* items = nullptr;
  QVDictInt* item = nullptr;
  int32_t index = 0;
  int32_t kind = 0;
};

bool Locate(QVDictInt* clip, const QVItemSpec* spec, Located* out) {
  if (!IsNode(clip) || spec == nullptr) return false;
  QVDictInt* items = TrackItems(TrackAt(clip, spec->kind, spec->track));
  QVDictInt* item = NodeEntry(items, spec->index);
  if (item == nullptr) return false;
  *out = {items, item, spec->index, spec->kind};
  return true;
}

// The edit a transition stands on, from its edges and alignment.
double TransitionPoint(QVDictInt* transition) {
  const double t0 = DoubleOr(transition, "start", 0.0);
  const double t1 = DoubleOr(transition, "end", t0);
  int32_t alignment = 1;
  ReadInt32(transition, "alignment", &alignment);
  switch (alignment) {
    case 4:
      return t0;
    case 5:
      return t1;
    default:
      return t0 + std::floor((t1 - t0) / 2.0);
  }
}

// Whether the clip at index begins (or ends) with the transition beside it:
// it then says -1.0 on that side. A clip with a time of its own there stands
// apart from a one-sided transition (a fade to or from a gap) of the clip on
// the transition's other side.
bool JoinsBefore(QVDictInt* items, int32_t index) {
  QVDictInt* item = NodeEntry(items, index);
  return item != nullptr && !IsTransition(item) && IsTransition(NodeEntry(items, index - 1)) &&
         DoubleOr(item, "start", 0.0) < 0.0;
}
bool JoinsAfter(QVDictInt* items, int32_t index) {
  QVDictInt* item = NodeEntry(items, index);
  return item != nullptr && !IsTransition(item) && IsTransition(NodeEntry(items, index + 1)) &&
         DoubleOr(item, "end", 0.0) < 0.0;
}

struct Times {
  double start = 0, end = 0, start_wt = 0, end_wt = 0;
  double in = 0, out = 0, in_wt = 0, out_wt = 0;
};

// The times of the item at index: a transition's edges for a transition; a
// clip's own part and its part with the transitions beside it.
Times TimesAt(QVDictInt* items, int32_t index) {
  Times t;
  QVDictInt* item = NodeEntry(items, index);
  if (IsTransition(item)) {
    t.start = t.start_wt = DoubleOr(item, "start", 0.0);
    t.end = t.end_wt = DoubleOr(item, "end", t.start);
    return t;
  }
  t.start = t.start_wt = DoubleOr(item, "start", 0.0);
  t.end = t.end_wt = DoubleOr(item, "end", t.start);
  if (JoinsBefore(items, index)) {
    QVDictInt* before = NodeEntry(items, index - 1);
    t.start_wt = DoubleOr(before, "start", 0.0);
    t.start = DoubleOr(before, "end", t.start_wt);
  }
  if (JoinsAfter(items, index)) {
    QVDictInt* after = NodeEntry(items, index + 1);
    t.end_wt = DoubleOr(after, "end", 0.0);
    t.end = DoubleOr(after, "start", t.end_wt);
  }
  t.in_wt = DoubleOr(item, "in", 0.0);
  t.out_wt = DoubleOr(item, "out", t.in_wt + (t.end_wt - t.start_wt));
  t.in = t.in_wt + (t.start - t.start_wt);
  t.out = t.out_wt - (t.end_wt - t.end);
  return t;
}

// The media file an item plays: its own, else its clip's (borrowed).
QVFileRec* ItemFile(QVDictInt* item) {
  for (QVDictInt* node : {item, NodeAt(item, "clip")}) {
    const Value* v = ValueAt(node, "file");
    if (v != nullptr && v->type == kQVTypeFileRec && IsFileRecord(v->ref)) {
      return static_cast<QVFileRec*>(v->ref);
    }
  }
  return nullptr;
}

// The media kind the iterator hands out for an item of a track kind.
int32_t IteratorKind(QVDictInt* item, int32_t track_kind) {
  if (track_kind == kQVTrackAudio) return kQVItemKindAudio;
  QVFileRec* file = ItemFile(item);
  if (file != nullptr && FileRecordMediaKind(file) != 0) return kQVItemKindOther;
  return kQVItemKindVideo;
}

bool IsStillItem(QVDictInt* item) {
  if (BoolOr(item, "still", false)) return true;
  QVFileRec* file = ItemFile(item);
  return file != nullptr && FileRecordMediaKind(file) == 1;
}

}  // namespace

float ItemSpeed(QVDictInt* item) {
  const double s = DoubleOr(item, "speed", 1.0);
  return static_cast<float>(std::fabs(s));
}

bool ItemReversed(QVDictInt* item) {
  return BoolOr(item, "reverse", false) || DoubleOr(item, "speed", 1.0) < 0.0;
}

namespace {

// The rate of a clip or sequence as a timecode record would count it.
void RateOf(QVDictInt* clip, int32_t* frame_base, bool* ntsc) {
  int32_t fb = 30;
  ReadInt32(clip, "framebase", &fb);
  *frame_base = fb;
  *ntsc = BoolOr(clip, "ntscrate", false);
}

QVTimecodeRec ZeroTimecode(QVDictInt* clip) {
  QVTimecodeRec r{};
  int32_t fb = 30;
  bool ntsc = false;
  RateOf(clip, &fb, &ntsc);
  r.timeBase = fb;
  r.ntsc = ntsc ? 1 : 0;
  r.frameBase = fb;
  r.displayFormat = kQVTimecodeNonDrop;
  r.filmStandard = -1;
  return r;
}

// A record from a "startTimecode" dictionary, defaults from the clip.
QVTimecodeRec TimecodeFromNode(QVDictInt* node, QVDictInt* clip) {
  QVTimecodeRec r = ZeroTimecode(clip);
  r.frames = DoubleOr(node, "frames", 0.0);
  ReadInt32(node, "timeBase", &r.timeBase);
  bool ntsc = r.ntsc != 0;
  ReadBool(node, "ntsc", &ntsc);
  r.ntsc = ntsc ? 1 : 0;
  r.frameBase = r.timeBase;
  ReadInt32(node, "frameBase", &r.frameBase);
  ReadInt32(node, "format", &r.displayFormat);
  ReadInt32(node, "filmStandard", &r.filmStandard);
  return r;
}

// ---------------------------------------------------------------------------
// Clip suite.

int32_t ItemSpecMake(QVItemSpec* spec, int32_t kind, int32_t track, int32_t index) {
  return Guarded("QVItemSpecMake", [&] {
    if (spec == nullptr) return int32_t{kQVErrBadArgument};
    *spec = QVItemSpec{};
    spec->kind = static_cast<int8_t>(kind);
    spec->track = static_cast<int16_t>(track);
    spec->index = index;
    return int32_t{kQVNoErr};
  });
}

QVDictInt* GetItemAtSpec(QVDictInt* clip, const QVItemSpec* spec) {
  return Guarded("QVClipGetItemAtSpec", [&]() -> QVDictInt* {
    Located at;
    if (!Locate(clip, spec, &at)) return nullptr;
    return static_cast<QVDictInt*>(QVMemoryPtrUse(at.item));
  });
}

int32_t GetTrackCount(QVDictInt* clip, int32_t kind) {
  return Guarded("QVClipGetTrackCount",
                 [&] { return IsNode(clip) ? ListCount(TrackList(clip, kind)) : int32_t{0}; });
}

QVDictInt* GetTrack(QVDictInt* clip, int32_t kind, int32_t index) {
  return Guarded("QVClipGetTrack", [&]() -> QVDictInt* {
    if (!IsNode(clip)) return nullptr;
    QVDictInt* track = TrackAt(clip, kind, index);
    return track == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(track));
  });
}

int32_t TrackGetItemCount(QVDictInt* track) {
  return Guarded("QVTrackGetItemCount",
                 [&] { return IsNode(track) ? ListCount(TrackItems(track)) : int32_t{0}; });
}

QVDictInt* TrackGetItem(QVDictInt* track, int32_t index) {
  return Guarded("QVTrackGetItem", [&]() -> QVDictInt* {
    if (!IsNode(track)) return nullptr;
    QVDictInt* item = NodeEntry(TrackItems(track), index);
    return item == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  });
}

int32_t TrackGetItemAtTime(QVDictInt* sequence, const QVItemSpec* track, double time) {
  return Guarded("QVTrackGetItemAtTime", [&] {
    if (!IsNode(sequence) || track == nullptr) return int32_t{0};
    QVDictInt* items = TrackItems(TrackAt(sequence, track->kind, track->track));
    const auto near = ItemsAroundTime(items, time);
    const int32_t last = near ? near->second - 1 : ListCount(items);
    for (int32_t i = near ? near->first : 1; i <= last; ++i) {
      QVDictInt* item = NodeEntry(items, i);
      if (item == nullptr || IsTransition(item)) continue;
      const Times t = TimesAt(items, i);
      if (time >= t.start_wt && time < t.end_wt) return i;
    }
    return int32_t{0};
  });
}

int32_t GetTargetTrack(QVDictInt* sequence, int32_t kind, int32_t) {
  return Guarded("QVClipGetTargetTrack", [&] {
    if (!IsNode(sequence)) return int32_t{0};
    int32_t target = 0;
    ReadInt32(sequence, kind == kQVTrackAudio ? "targetAudio" : "targetVideo", &target);
    return target >= 1 && target <= ListCount(TrackList(sequence, kind)) ? target : int32_t{0};
  });
}

int32_t IsSequenceEntry(QVDictInt* item) {
  return Guarded("QVClipIsSequence",
                 [&] { return int32_t{IsNode(item) && ItemSubtype(item) == kSubtypeSequence}; });
}

int32_t GetChannelCount(QVDictInt* clip, int32_t kind) {
  return Guarded("QVClipGetChannelCount", [&] {
    if (!IsNode(clip)) return int32_t{0};
    if (kind != kQVTrackAudio) return ListCount(TrackList(clip, kind));
    const Value* v = ValueAt(clip, "file");
    if (v != nullptr && v->type == kQVTypeFileRec && IsFileRecord(v->ref)) {
      QVDictInt* audio = NodeAt(FileRecordProps(static_cast<QVFileRec*>(v->ref)), "audio");
      int32_t channels = 0;
      for (int32_t i = 1; i <= ListCount(audio); ++i) {
        int32_t c = 0;
        if (ReadInt32(NodeEntry(audio, i), "channels", &c) && c > 0) channels += c;
      }
      // Media that do not describe their channels play one per audio track.
      if (channels > 0) return channels;
    }
    return ListCount(TrackList(clip, kQVTrackAudio));
  });
}

// ---------------------------------------------------------------------------
// Clip iterator.

int32_t WalkTrack(QVDictInt* clip, int32_t kind, int32_t track, QVClipIterateProc callback,
                  void* context, int32_t flags) {
  for (int32_t i = 1;; ++i) {
    // The list is looked up again at each step: a callback may change the tree.
    QVDictInt* items = TrackItems(TrackAt(clip, kind, track));
    if (i > ListCount(items)) return kQVNoErr;
    QVDictInt* item = NodeEntry(items, i);
    if (item == nullptr || IsTransition(item)) continue;
    if ((flags & kQVIterateSelectedOnly) != 0 && !BoolOr(item, "selected", false)) continue;
    const Times t = TimesAt(items, i);
    ItemIterateInfoRec info{};
    info.kind = IteratorKind(item, kind);
    info.start = t.start;
    info.end = t.end;
    info.start_wt = t.start_wt;
    info.end_wt = t.end_wt;
    info.in = t.in;
    info.out = t.out;
    info.in_wt = t.in_wt;
    info.out_wt = t.out_wt;
    info.position.container = clip;
    info.position.spec.kind = static_cast<int8_t>(kind);
    info.position.spec.track = static_cast<int16_t>(track);
    info.position.spec.index = i;
    QVMemoryPtrUse(item);
    const int32_t answer = callback(item, context, &info);
    QVMemoryPtrRelease(item);
    if (answer != 0) return answer;
  }
}

int32_t IterateItems(QVDictInt* clip, QVClipIterateProc callback, void* context, int32_t kind,
                     int32_t track, int32_t flags) {
  return Guarded("QVClipIterateItems", [&] {
    if (!IsNode(clip) || callback == nullptr) return int32_t{kQVErrBadArgument};
    if (kind != 0 && kind != kQVTrackVideo && kind != kQVTrackAudio) {
      return int32_t{kQVErrBadArgument};
    }
    QVMemoryPtrUse(clip);
    int32_t answer = kQVNoErr;
    for (const TrackKindRow& row : kTrackKinds) {
      if (kind != 0 && row.kind != kind) continue;
      const int32_t tracks = ListCount(TrackList(clip, row.kind));
      for (int32_t t = 1; t <= tracks && answer == 0; ++t) {
        if (kind != 0 && track > 0 && t != track) continue;
        answer = WalkTrack(clip, row.kind, t, callback, context, flags);
      }
      if (answer != 0) break;
    }
    QVMemoryPtrRelease(clip);
    return answer;
  });
}

// ---------------------------------------------------------------------------
// Timing.

int32_t GetStartEnd(QVDictInt* sequence, const QVItemSpec* spec, int32_t, double* start,
                    double* end, void*, void*, int32_t with_transitions) {
  return Guarded("QVClipItemGetStartEnd", [&] {
    Located at;
    if (!Locate(sequence, spec, &at)) return int32_t{kQVErrNoItem};
    const Times t = TimesAt(at.items, at.index);
    if (start != nullptr) *start = with_transitions != 0 ? t.start_wt : t.start;
    if (end != nullptr) *end = with_transitions != 0 ? t.end_wt : t.end;
    return int32_t{kQVNoErr};
  });
}

int32_t GetEditPoints(QVDictInt* sequence, const QVItemSpec* spec, int32_t, int32_t,
                      double* edit_start, double* edit_end) {
  return Guarded("QVClipItemGetEditPoints", [&] {
    Located at;
    if (!Locate(sequence, spec, &at)) return int32_t{kQVErrNoItem};
    const Times t = TimesAt(at.items, at.index);
    double s = t.start;
    double e = t.end;
    if (JoinsBefore(at.items, at.index)) s = TransitionPoint(NodeEntry(at.items, at.index - 1));
    if (JoinsAfter(at.items, at.index)) e = TransitionPoint(NodeEntry(at.items, at.index + 1));
    if (edit_start != nullptr) *edit_start = s;
    if (edit_end != nullptr) *edit_end = e;
    return int32_t{kQVNoErr};
  });
}

int32_t GetTransitionPoint(QVDictInt* sequence, const QVItemSpec* transition, double* point) {
  return Guarded("QVClipItemGetTransitionPoint", [&] {
    Located at;
    if (!Locate(sequence, transition, &at) || !IsTransition(at.item)) {
      return int32_t{kQVErrNoItem};
    }
    if (point != nullptr) *point = TransitionPoint(at.item);
    return int32_t{kQVNoErr};
  });
}

int32_t GetSourceTime(QVDictInt* sequence, const QVItemSpec* spec, int32_t, double t,
                      double* source, int32_t) {
  return Guarded("QVClipItemGetSourceTime", [&] {
    Located at;
    if (!Locate(sequence, spec, &at)) return int32_t{kQVErrNoItem};
    if (source == nullptr) return int32_t{kQVErrBadArgument};
    *source = static_cast<double>(ItemSpeed(at.item)) * t;
    return int32_t{kQVNoErr};
  });
}

constexpr int32_t kAtMaterialRate = 0x80;

int32_t GetSourceTimecode(QVDictInt* sequence, const QVItemSpec* spec, int32_t, double* frames,
                          int32_t flags) {
  return Guarded("QVClipItemGetSourceTimecode", [&] {
    QVTimecodeRec r{};
    if (const int32_t err = ClipTimecode(sequence, spec, kQVTimecodeOfMedia, &r)) return err;
    if (frames == nullptr) return int32_t{kQVErrBadArgument};
    // A freeze frame's source is its still clip, which counts its one frame
    // by the timecode of that frame (its own video track says which); the
    // still has no start timecode of its own to add to it.
    Located at;
    if (Locate(sequence, spec, &at) && BoolOr(at.item, "freeze", false)) {
      *frames = 0.0;
      return int32_t{kQVNoErr};
    }
    double f = r.frames;
    if ((flags & kAtMaterialRate) != 0 && r.frameBase > 0 && r.timeBase > 0 &&
        r.frameBase != r.timeBase) {
      // The start's hours, minutes and seconds stay; its frames within the second are converted
      // to the nearest frame of the material's rate (a drop-frame count is taken by its labels).
      const Label l =
          FramesToLabel(WholeFrames(f), r.timeBase,
                        r.displayFormat == kQVTimecodeDrop || r.displayFormat == kQVTimecodeDrop60);
      const auto within =
          static_cast<int64_t>(std::nearbyint(static_cast<double>(l.f) * r.frameBase / r.timeBase));
      f = static_cast<double>(LabelToFrames(
          l.h, l.m, l.s, std::min<int64_t>(within, r.frameBase - 1), r.frameBase, false));
    }
    *frames = f;
    return int32_t{kQVNoErr};
  });
}

int32_t GetInOut(QVDictInt* item, int32_t, double* in, double* out, void*, void*, double* duration,
                 int32_t) {
  return Guarded("QVClipItemGetInOut", [&] {
    if (!IsNode(item)) return int32_t{kQVErrBadArgument};
    if (in != nullptr) *in = DoubleOr(item, "in", -1.0);
    if (out != nullptr) *out = DoubleOr(item, "out", -1.0);
    if (duration != nullptr) *duration = DoubleOr(item, "duration", 0.0);
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Attributes.

int32_t GetAttributeState(QVDictInt* sequence, const QVItemSpec* spec, int32_t head) {
  return Guarded("QVClipItemGetAttributeState", [&] {
    Located at;
    if (!Locate(sequence, spec, &at)) return int32_t{0};
    return int32_t{head != 0 ? JoinsBefore(at.items, at.index) : JoinsAfter(at.items, at.index)};
  });
}

int32_t KeyframeInterpolate(QVDictInt* keyframes, double t, double, float* value, void*) {
  return Guarded("QVKeyframeInterpolate", [&] {
    if (!IsNode(keyframes) || value == nullptr) return int32_t{kQVErrBadArgument};
    const std::vector<std::pair<double, double>> points = KeyframePoints(keyframes);
    if (points.empty()) return int32_t{kQVErrAbsent};
    *value = static_cast<float>(KeyframeLevelAt(points, t));
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Properties.

int32_t GetPropertyBits(QVDictInt* item, uint32_t mask, uint32_t* bits) {
  return Guarded("QVClipItemGetPropertyBits", [&] {
    if (!IsNode(item) || bits == nullptr) return int32_t{kQVErrBadArgument};
    uint32_t b = 0;
    if (IsStillItem(item)) b |= kQVItemPropertyStill;
    if (BoolOr(item, "freeze", false)) b |= kQVItemPropertyFreeze;
    *bits = b & mask;
    return int32_t{kQVNoErr};
  });
}

int32_t IsActive(QVDictInt* item) {
  return Guarded("QVClipItemIsActive",
                 [&] { return int32_t{IsNode(item) && BoolOr(item, "freeze", false)}; });
}

int32_t IsGenerated(QVDictInt* item) {
  return Guarded("QVClipItemIsGenerated",
                 [&] { return int32_t{IsNode(item) && ItemFile(item) == nullptr}; });
}

char* GetName(QVDictInt* item) {
  return Guarded("QVClipItemGetName", [&]() -> char* {
    const char* name = IsNode(item) ? ReadText(item, "name") : nullptr;
    return name == nullptr ? nullptr : NewHostString(name);
  });
}

char* GetSourceName(QVDictInt* item) {
  return Guarded("QVClipItemGetSourceName", [&]() -> char* {
    if (!IsNode(item)) return nullptr;
    if (const char* clip_name = ReadText(NodeAt(item, "clip"), "name")) {
      return NewHostString(clip_name);
    }
    if (QVFileRec* file = ItemFile(item)) return NewHostString(FileRecordName(file));
    const char* own = ReadText(item, "name");
    return own == nullptr ? nullptr : NewHostString(own);
  });
}

// ---------------------------------------------------------------------------
// Media of items.

int32_t GetMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t, QVTimeValue* start,
                 int32_t) {
  return Guarded("QVClipItemGetMedia", [&] {
    QVTimecodeRec r{};
    if (const int32_t err = ClipTimecode(sequence, spec, kQVTimecodeOfMedia, &r)) return err;
    if (start == nullptr) return int32_t{kQVErrBadArgument};
    *start = TimeFromTimecode(r);
    return int32_t{kQVNoErr};
  });
}

int32_t GetMediaTime(QVDictInt* item, int32_t, double offset, double* media_time, int32_t) {
  return Guarded("QVClipItemGetMediaTime", [&] {
    if (!IsNode(item) || media_time == nullptr) return int32_t{kQVErrBadArgument};
    double still = 0.0;
    if (ReadDouble(item, "stillFrame", &still)) {
      *media_time = still;
    } else if (IsStillItem(item)) {
      *media_time = 0.0;
    } else {
      *media_time = static_cast<double>(ItemSpeed(item)) * offset;
    }
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Speed.

int32_t GetSpeed(QVDictInt* item, uint8_t* reversed, float* speed, int32_t* blending,
                 int32_t* variable, int32_t) {
  return Guarded("QVClipItemGetSpeed", [&] {
    if (!IsNode(item)) return int32_t{kQVErrBadArgument};
    if (reversed != nullptr) *reversed = ItemReversed(item) ? 1 : 0;
    if (speed != nullptr) *speed = ItemSpeed(item);
    if (blending != nullptr) *blending = BoolOr(item, "frameBlending", false) ? 1 : 0;
    if (variable != nullptr) *variable = BoolOr(item, "variableSpeed", false) ? 1 : 0;
    return int32_t{kQVNoErr};
  });
}

}  // namespace

QVFileRec* ItemMediaFile(QVDictInt* item) { return IsNode(item) ? ItemFile(item) : nullptr; }

int32_t ClipTimecode(QVDictInt* clip, const QVItemSpec* spec, int32_t base, QVTimecodeRec* out) {
  if (!IsNode(clip) || out == nullptr) return kQVErrBadArgument;
  if (spec != nullptr) {
    Located at;
    if (!Locate(clip, spec, &at)) return kQVErrNoItem;
    QVFileRec* file = ItemFile(at.item);
    *out = file != nullptr ? FileRecordTimecode(file) : ZeroTimecode(clip);
    return kQVNoErr;
  }
  QVFileRec* own_file = nullptr;
  if (const Value* v = ValueAt(clip, "file");
      v != nullptr && v->type == kQVTypeFileRec && IsFileRecord(v->ref)) {
    own_file = static_cast<QVFileRec*>(v->ref);
  }
  QVDictInt* own = NodeAt(clip, "startTimecode");
  if (base == kQVTimecodeOfMedia && own_file != nullptr) {
    *out = FileRecordTimecode(own_file);
  } else if (own != nullptr) {
    *out = TimecodeFromNode(own, clip);
  } else if (own_file != nullptr) {
    *out = FileRecordTimecode(own_file);
  } else {
    *out = ZeroTimecode(clip);
  }
  return kQVNoErr;
}

std::vector<std::pair<double, double>> KeyframePoints(QVDictInt* list) {
  std::vector<std::pair<double, double>> points;
  for (int32_t i = 1; i <= ListCount(list); ++i) {
    QVDictInt* k = NodeEntry(list, i);
    double when = 0.0;
    double v = 0.0;
    if (k != nullptr && ReadDouble(k, "when", &when) && ReadDouble(k, "value", &v)) {
      points.emplace_back(when, v);
    }
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return points;
}

double KeyframeLevelAt(const std::vector<std::pair<double, double>>& points, double t) {
  if (t >= points.back().first) return points.back().second;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (t >= points[i].first) continue;
    const auto& [w0, v0] = points[i - 1];
    const auto& [w1, v1] = points[i];
    return (t <= w0 || w1 == w0) ? v0 : v0 + (v1 - v0) * (t - w0) / (w1 - w0);
  }
  return points.front().second;
}

const QVClipSuite kClipSuite = {
    .structSize = sizeof(QVClipSuite),
    // A spec from kind, track and index.
    .ItemSpecMake = ItemSpecMake,
    // Transitions included: a new reference or none.
    .GetItemAtSpec = GetItemAtSpec,
    // Tracks of a kind (1 video, 2 audio).
    .GetTrackCount = GetTrackCount,
    // 1-based within its kind: a new reference or none.
    .GetTrack = GetTrack,
    // Clip items and transitions; 0 for no track.
    .TrackGetItemCount = TrackGetItemCount,
    // 1-based: a new reference or none.
    .TrackGetItem = TrackGetItem,
    // The clip item whose [start, end) holds the time; 0 or less when none.
    .TrackGetItemAtTime = TrackGetItemAtTime,
    // The sequence's target track of a kind; 0 when none.
    .GetTargetTrack = GetTargetTrack,
    // True for a sequence.
    .IsSequence = IsSequenceEntry,
    // Video tracks, or the audio channels the clip's media describe.
    .GetChannelCount = GetChannelCount,
    // Found by walking the open projects.
    .GetProject = ClipGetProject,
};
const QVClipIteratorSuite kClipIteratorSuite = {
    .structSize = sizeof(QVClipIteratorSuite),
    // Video tracks first, then audio; never transitions.
    .IterateItems = IterateItems,
    // Every clip, sequence, bin and effect item of the open projects, depth first.
    .IterateProjects = ClipIterateProjects,
};
const QVClipTimingSuite kClipTimingSuite = {
    .structSize = sizeof(QVClipTimingSuite),
    // Without or with transitions; 6 when there is no item.
    .GetStartEnd = GetStartEnd,
    // An item's edges moved to the edits of its transitions.
    .GetEditPoints = GetEditPoints,
    // The edit a transition stands on; 6 for no transition.
    .GetTransitionPoint = GetTransitionPoint,
    // Speed times item time: the media frame shown.
    .GetSourceTime = GetSourceTime,
    // The frame count of the start timecode of the item's media.
    .GetSourceTimecode = GetSourceTimecode,
    // Item time before speed.
    .GetInOut = GetInOut,
    // Media frames of the item at spec (a clip's own marks where set) and the media's length.
    .GetMediaInOut = GetMediaInOut,
    // Of the media played (video: else the clip's own rate); base 0 read as 2.
    .GetRate = ClipGetRate,
    // Of the media the item plays; 34 when it plays none.
    .ItemGetRate = ClipItemGetRate,
};
const QVClipAttributesSuite kClipAttributesSuite = {
    .structSize = sizeof(QVClipAttributesSuite),
    // True when a transition stands at the head (1) or tail (0).
    .GetAttributeState = GetAttributeState,
    // Linear between keyframes, held outside them; 34 for none.
    .KeyframeInterpolate = KeyframeInterpolate,
    // Clip metadata: markers or comments on the sequence or its items.
    .HasAttribute = ClipHasAttribute,
};
const QVClipPropertiesSuite kClipPropertiesSuite = {
    .structSize = sizeof(QVClipPropertiesSuite),
    // Still and freeze bits under the mask.
    .GetPropertyBits = GetPropertyBits,
    // True for a freeze frame.
    .IsActive = IsActive,
    // True for an item without a media file.
    .IsGenerated = IsGenerated,
    // A new host string or none.
    .GetName = GetName,
    // The clip's name, else the media's: a new host string or none.
    .GetSourceName = GetSourceName,
    // The same as the attributes suite's slot.
    .KeyframeInterpolate = KeyframeInterpolate,
};
const QVClipMediaSuite kClipMediaSuite = {
    .structSize = sizeof(QVClipMediaSuite),
    // The media an item plays and its start timecode.
    .GetMedia = GetMedia,
    // An offset into the item as media time; a still's own frame.
    .GetMediaTime = GetMediaTime,
    // Protected media in the sequence, or an item's unreadable media.
    .HasUnexportableMedia = LentHasUnexportableMedia,
    // The distinct media files of a clip's items (or of one item) as a list.
    .GetMediaFiles = ClipGetMediaFiles,
    // Selected clip items as item specs, in track order.
    .GetSelectedItems = ClipGetSelectedItems,
};
const QVClipSpeedSuite kClipSpeedSuite = {
    .structSize = sizeof(QVClipSpeedSuite),
    // Absolute speed, reverse, blending, variable; any output may be none.
    .GetSpeed = GetSpeed,
};

std::string ItemName(QVDictInt* item) {
  const char* name = IsNode(item) ? ReadText(item, "name") : nullptr;
  return name != nullptr ? name : "";
}

// Depth-first search of "children" lists; *parent is the holder of the hit.
QVDictInt* FindByName(QVDictInt* node, std::string_view name, QVDictInt** parent, int depth) {
  if (depth > 256) return nullptr;
  const Value* children = FindEntry(node, LookupKey("children"));
  if (children == nullptr || children->type != kQVTypeDict) return nullptr;
  for (Entry& e : static_cast<QVDictInt*>(children->ref)->entries) {
    if (e.value.type != kQVTypeDict) continue;
    auto* item = static_cast<QVDictInt*>(e.value.ref);
    const Value* n = FindEntry(item, LookupKey("name"));
    if (n != nullptr && n->type == kQVTypeString && static_cast<const char*>(n->ref) == name) {
      if (parent != nullptr) *parent = node;
      return item;
    }
    if (QVDictInt* hit = FindByName(item, name, parent, depth + 1)) return hit;
  }
  return nullptr;
}

int32_t PutReturn(QVDictInt* params, const char* key, Value v) {
  const int32_t returns_key = InternKey("returns");
  Value* r = FindEntry(params, returns_key);
  QVDictInt* returns = nullptr;
  if (r != nullptr && r->type == kQVTypeDict) {
    returns = static_cast<QVDictInt*>(r->ref);
  } else {
    returns = NewNode(false, 0);
    if (returns == nullptr) {
      ReleaseValue(v);
      return kQVErrMemory;
    }
    Value rv = MakeNodeValue(returns);
    if (const int32_t err = PutValue(params, returns_key, false, rv)) {
      ReleaseValue(rv);
      ReleaseValue(v);
      return err;
    }
  }
  const int32_t err = PutValue(returns, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

bool IsListedSubtype(int32_t subtype) {
  return subtype == kSubtypeClip || subtype == kSubtypeMasterClip || subtype == kSubtypeBin ||
         subtype == kSubtypeSequence ||
         (subtype >= kSubtypeEffectFirst && subtype <= kSubtypeEffectLast);
}

bool IsBrowserItem(QVDictInt* node) {
  return IsListedSubtype(ItemSubtype(node)) && InOpenProject(node);
}

}  // namespace kvh

namespace kv::host {

QVDictInt* FindItemByName(QVDictInt* node, std::string_view name) {
  QVDictInt* n = node != nullptr ? kvh::ResolveNode(node) : kvh::HostImportBin();
  if (!kvh::IsNode(n)) return nullptr;
  QVDictInt* hit = kvh::FindByName(n, name, nullptr, 0);
  return hit == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(hit));
}

QVDictInt* FindProjectItem(QVDictInt* project, std::string_view name) {
  QVDictInt* item = FindItemByName(project, name);
  return item != nullptr ? item : FindItemByName(nullptr, name);
}

}  // namespace kv::host
