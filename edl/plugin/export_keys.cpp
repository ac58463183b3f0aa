// Key events of the upper video track: a piece of an upper item becomes a key
// over the main-track material it covers (the background on side A, the key
// source on side B), with key-in and key-out rates taken from the item's own
// transitions, from its opacity keyframes and from the background's regions
// before and after the key.
#include <array>
#include <cmath>
#include <limits>

#include "edl/plugin/export_private.h"

namespace {

// How the key's events are laid out.
enum class KeyMode {
  kSingle,     // D: one event
  kSymmetric,  // S: one event whose key-out mirrors its key-in
  kTwoEvents,  // T: a key-in and a key-out event
};

// Frames of an event field: truncated toward zero; values beyond the field
// (never met in a real sequence) are held at its ends rather than wrapped.
template <typename T>
T TruncTo(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}
int32_t Frames(double v) { return TruncTo<int32_t>(v); }
int16_t Rate(double v) { return TruncTo<int16_t>(v); }
// The nearest whole frame, halves away from zero.
double Nearest(double v) { return std::round(v); }

// One opacity keyframe kept for the decision: a source time and its level.
struct Slot {
  double time = -1.0;
  float value = -1.0f;
};

struct Opacity {
  std::array<Slot, 4> slots;
  int32_t n = 0;
  bool headFade = false;
  bool tailFade = false;
};

// A slot for a keyframe after the first: the next free one, or the last one
// once all four are taken (the one before it moves down).
void Keep(Opacity* o, const Slot& s) {
  if (o->n < 4) {
    o->slots[o->n++] = s;
    return;
  }
  o->slots[2] = o->slots[3];
  o->slots[3] = s;
}

// Reads the key's opacity keyframes into the four slots; the item is widened
// over its transitions first, so that the keyframes of its fades count.
void ReadOpacity(TrackItemInfo* key, Opacity* o) {
  QVRef<QVDictInt> list;
  if (QVDictGetValueAtPath(key->item, list.out(), kQVTypeDict, "motion", "opacity", "opacity",
                           "keyframe", 0) != 0 ||
      !list) {
    return;
  }
  if (key->start != key->start_wt) {
    key->in -= key->start - key->start_wt;
    key->start = key->start_wt;
  }
  if (key->end != key->end_wt) {
    key->out += key->end_wt - key->end;
    key->end = key->end_wt;
  }
  int32_t count = 0;
  if (QVDictCountAtPath(list.get(), 0, &count, 0) != 0) count = 0;
  bool seenAfter = false;
  for (int32_t i = 1; i <= count; ++i) {
    Slot s;
    if (QVDictGetValues(list.get(), i, 0, "when", &s.time, kQVTypeFloat64, 0) != 0 ||
        GetLevelValue(list.get(), i, &s.value) != 0) {
      continue;
    }
    if (s.time <= key->in) {
      o->slots[0] = s;
      o->n = 1;
    } else if (s.time > key->out) {
      if (seenAfter) continue;
      seenAfter = true;
      Keep(o, s);
    } else {
      Keep(o, s);
    }
  }
  if (o->n == 0) return;
  const double span = key->out - key->in;
  double scratch = 0.0;
  Slot& first = o->slots[0];
  if (first.time < key->in) {
    float value = 0.0f;
    if (QVKeyframeInterpolate(list.get(), key->in, span, &value, &scratch) != 0) {
      // Without the level at the in point the slots stay as read.
      o->tailFade = false;
      return;
    }
    first.time = key->in;
    first.value = value;
    o->headFade = key->ref_start != key->start;
  }
  Slot& last = o->slots[o->n - 1];
  if (last.time > key->out) {
    float value = 0.0f;
    if (QVKeyframeInterpolate(list.get(), key->out, span, &value, &scratch) == 0) {
      last.time = key->out;
      last.value = value;
      o->tailFade = key->ref_end != key->end;
    }
  }
}

// Appends the template as an event, or frees what it gathered when that fails.
int32_t Finish(ExportContext* ctx, TrackItemInfo* key, TrackItemInfo* background, Edl* templ) {
  const int32_t err = FinishKeyEvent(ctx, key, background, templ);
  if (err != 0) ReleaseEdlTemplate(templ);
  // The appended event took the notes and the extension over.
  templ->first_note = nullptr;
  templ->last_note = nullptr;
  templ->ext = nullptr;
  return err;
}

// The source in of the key's side B: its item time at the side's in, as the
// media's timecode frames. The import lays a key's fill from its source in
// up, in either direction: a reversed fill plays down to it.
int32_t FillSourceIn(const ExportContext* ctx, const TrackItemInfo* t) {
  return Frames(ListSourceFrame(ctx, t, Nearest(std::fabs(static_cast<double>(t->speed)) * t->in),
                                t->src_timecode.frames));
}

// The source in of the background on side A, where its playback starts at
// its start. A reversed background plays its media from the top down, and
// the import reads its source in as that top, laying the media below it: the
// top is the whole item's low end (its first in point) raised by what it
// plays from here to its end. The background is a piece of its item, so this
// is taken from the item's own times rather than from the piece's in point.
int32_t BackgroundSourceIn(const ExportContext* ctx, const TrackItemInfo* t) {
  if (!(t->speed < 0.0f)) return FillSourceIn(ctx, t);
  const double lowEnd = std::fabs(static_cast<double>(t->speed)) * t->ref_in;
  return ReversedSourceFrame(ListSourceFrame(ctx, t, lowEnd, t->src_timecode.frames), t->speed,
                             t->ref_end - t->start);
}

// How far a side's source moves over record frames: down for a reversed
// side, not at all for a still.
int32_t SourceAdvance(const TrackItemInfo* t, double frames) {
  return Frames(Nearest(frames * static_cast<double>(t->speed)));
}

int32_t Comment(TrackItemInfo* t, CommentKind kind, int32_t side, ExportContext* ctx, Edl* e,
                bool wanted) {
  return wanted ? AddItemComments(t, kind, side, ctx, e) : 0;
}

// The comments of one side of a key event, in the order the list shows them.
int32_t SideComments(ExportContext* ctx, TrackItemInfo* t, int32_t side, Edl* templ) {
  const CommentKind name = side == kSideA ? ClipNameA : KeyClipName;
  if (const int32_t err = Comment(t, name, side, ctx, templ, ctx->clip_name_comments != 0))
    return err;
  if (const int32_t err = Comment(t, ItemComment, side, ctx, templ, ctx->item_comments != 0))
    return err;
  if (const int32_t err = Comment(t, VideoLevel, side, ctx, templ, ctx->video_level_comments != 0))
    return err;
  if (const int32_t err = Comment(t, AudioLevel, side, ctx, templ, ctx->audio_level_comments != 0))
    return err;
  if (const int32_t err = Comment(t, FilterNames, side, ctx, templ, ctx->filter_comments != 0))
    return err;
  return AddItemComments(t, ItemKindNote, side, ctx, templ);
}

bool Differ(const char* a, const char* b, int32_t ignoreCase) {
  if (a == nullptr || b == nullptr) return (a == nullptr) != (b == nullptr);
  return QVStringCompare(a, b, ignoreCase) != 0;
}

}  // namespace

int32_t FinishKeyEvent(ExportContext* ctx, TrackItemInfo* key, TrackItemInfo* background,
                       Edl* templ) {
  bool backgroundRecord = false;
  if (background != nullptr) {
    uint8_t reversed = 0;
    QVClipItemGetSpeed(background->item, &reversed, nullptr, nullptr, nullptr, 0);
    if (background->speed != 1.0f || reversed == 1) {
      if (const int32_t err =
              MakeM2SpeedRecord(background->speed, &background->src_timecode, templ, kSideA))
        return err;
      backgroundRecord = true;
    }
  }
  uint8_t reversed = 0;
  QVClipItemGetSpeed(key->item, &reversed, nullptr, nullptr, nullptr, 0);
  const bool sameReel = background != nullptr && background->reel != nullptr &&
                        key->reel != nullptr &&
                        QVStringSearch(background->reel, key->reel, 1, nullptr) != 0;
  if (key->speed != 1.0f || reversed == 1 || (backgroundRecord && sameReel)) {
    if (const int32_t err = MakeM2SpeedRecord(key->speed, &key->src_timecode, templ, kSideB))
      return err;
  }
  if (background != nullptr) {
    if (const int32_t err = SideComments(ctx, background, kSideA, templ)) return err;
  }
  if (const int32_t err = SideComments(ctx, key, kSideB, templ)) return err;
  if (background != nullptr && Differ(background->reel, templ->reel_a, 0)) {
    if (const int32_t err = AddItemComments(background, ReelNameA, kSideA, ctx, templ)) return err;
  }
  // A key without a background has no side A note to give the key's name.
  if (Differ(key->reel, templ->reel_b, 0) &&
      (background == nullptr || Differ(background->reel, key->reel, 1))) {
    if (const int32_t err = AddItemComments(key, ReelNameB, kSideB, ctx, templ)) return err;
  }
  return AppendEdlEvent(ctx, templ);
}

int32_t AddEdlEventForItem(ExportContext* ctx, TrackItemInfo* key, TrackItemInfo* background) {
  Edl templ{};
  key->b_side = 1;

  // The background's regions around the key: a head region where the key
  // starts makes a key with a lead, a tail region where it ends a key-out.
  double lead = 0.0;
  double tail = 0.0;
  bool keyed = false;
  if (background != nullptr && background->track_bits == kTrackBitsMainVideo &&
      ((background->start_wt < background->start && background->start_wt == key->start) ||
       (background->end_wt > background->end && background->end_wt == key->end))) {
    lead = background->start - background->start_wt;
    if (lead > 0.0) {
      templ.trans_type = EDL_KEY_BG;
      tail = 0.0;
    } else {
      tail = background->end_wt - background->end;
      if (tail > 0.0) templ.trans_type = EDL_KEY_OUT;
    }
    keyed = true;
  }

  Opacity o;
  ReadOpacity(key, &o);
  const std::array<Slot, 4>& s = o.slots;

  KeyMode mode = KeyMode::kSingle;
  double fadeOut = 0.0;
  double keyOutDuration = 0.0;
  if (o.n >= 2 || (o.n == 0 && keyed)) {
    if (s[1].time > s[0].time) {
      templ.trans_type = EDL_KEY_BG;
      if (s[1].value >= s[0].value && s[0].time == key->in) {
        // Fade in from the start: the key-in rate, then a fade-out pair.
        if (!o.headFade) templ.trans_rate = Rate(s[1].time - s[0].time);
        const Slot& p = o.n == 3 ? s[1] : s[2];
        const Slot& q = o.n == 3 ? s[2] : s[3];
        if (q.value < p.value && (q.time == key->out || q.time == key->out - 1.0)) {
          fadeOut = q.time - p.time;
          mode = fadeOut == s[1].time - s[0].time ? KeyMode::kSymmetric : KeyMode::kTwoEvents;
        }
      } else {
        const double sourceEnd = key->end - key->ref_start + key->ref_in;
        if (s[1].value <= s[0].value && s[1].time == sourceEnd) {
          if (!o.tailFade) {
            templ.trans_type = EDL_KEY_OUT;
            templ.trans_rate = Rate(s[1].time - s[0].time);
          }
        } else if (s[3].value <= s[2].value && s[3].time == sourceEnd && !o.tailFade) {
          templ.trans_type = EDL_KEY_OUT;
          templ.trans_rate = Rate(s[3].time - s[2].time);
        }
      }
    }
  } else {
    templ.trans_type = EDL_KEY_BG;
    if (key->start != key->start_wt) {
      templ.trans_rate = Rate(key->start - key->start_wt);
      key->start = key->start_wt;
    }
    if (key->end_wt != key->end) {
      const double t = key->end_wt - key->end;
      if (t == static_cast<double>(templ.trans_rate)) {
        mode = KeyMode::kSymmetric;
      } else if (templ.trans_rate != 0 || t <= 0.0) {
        mode = KeyMode::kTwoEvents;
        fadeOut = t;
      } else {
        templ.trans_type = EDL_KEY_OUT;
        templ.trans_rate = Rate(t);
        keyOutDuration = key->end - key->start;
      }
    }
    key->end = key->end_wt;
  }

  // The event's sides: the background on A, the key source on B.
  templ.flags |= EDL_SIDE_B | EDL_TRACK_V;
  if (o.tailFade) fadeOut = 0.0;
  // Both edges go to their frames alike, as a main-track event's do, so
  // that the key meets the events beside it.
  templ.rec_in_a = Frames(key->start_wt + ctx->start_frames);
  templ.dur_a = Frames(Frames(key->end + ctx->start_frames) - static_cast<double>(templ.rec_in_a));
  if (background != nullptr) {
    MakeReelName(background->reel, templ.reel_a);
    templ.src_in_a = BackgroundSourceIn(ctx, background);
    EDL_SetFcmA(&templ, SourceFcm(ctx, background));
  }
  MakeReelName(key->reel, templ.reel_b);
  templ.src_in_b = FillSourceIn(ctx, key);
  templ.rec_in_b = templ.rec_in_a;
  EDL_SetFcmB(&templ, SourceFcm(ctx, key));

  auto leadRule = [&]() {
    if (lead == 0.0) return;
    templ.trans_rate = Rate(lead);
    templ.src_in_a -= Frames(Nearest(lead * static_cast<double>(background->speed)));
    templ.trans_type = EDL_KEY_BG_FADE;
  };

  if (templ.trans_type == EDL_KEY_BG) {
    if (mode == KeyMode::kSingle) {
      templ.dur_b = 0;
      leadRule();
    } else if (mode == KeyMode::kSymmetric && !o.tailFade) {
      templ.dur_b = templ.dur_a - templ.trans_rate;
      leadRule();
    } else {
      // A key-in event up to the fade-out, then a key-out event over it.
      templ.dur_a = Frames(Frames(key->end + ctx->start_frames - fadeOut) -
                           static_cast<double>(templ.rec_in_a));
      templ.dur_b = 0;
      if (lead != 0.0) {
        templ.trans_rate = Rate(lead);
        templ.trans_type = EDL_KEY_BG_FADE;
      }
      const int32_t keyInLength = templ.dur_a;
      if (const int32_t err = Finish(ctx, key, background, &templ)) return err;
      templ.trans_type = EDL_KEY_OUT;
      templ.rec_in_a = Frames(key->end_wt + ctx->start_frames - fadeOut);
      templ.trans_rate = Rate(fadeOut);
      if (background != nullptr) templ.src_in_a += SourceAdvance(background, keyInLength);
      templ.src_in_b += keyInLength;
      templ.rec_in_b = templ.rec_in_a;
      templ.dur_b = 0;
      templ.dur_a = templ.trans_rate;
    }
  } else if (templ.trans_type == EDL_KEY_OUT) {
    templ.dur_b = Frames(keyOutDuration);
    if (tail != 0.0) {
      templ.trans_rate = Rate(tail);
      templ.trans_type = EDL_KEY_OUT_FADE;
    }
  }

  if (templ.dur_a == 0) return 0;
  return Finish(ctx, key, background, &templ);
}
