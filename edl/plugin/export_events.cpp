// Track items to engine events: every event of an exported list is filled
// here from its sides (the outgoing item A and the incoming item B), given
// its speed records and comment notes, and appended to the list with the
// next event number.
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "edl/plugin/merrowby_private.h"

namespace {

// Query flags of the source-timecode and source-time questions.
constexpr int32_t kSourceTimecodeFlags = 0x8000;
constexpr int32_t kSourceTimeFlagsA = 0x8420;
constexpr int32_t kSourceTimeFlagsB = 0x420;
constexpr int32_t kTimecodeRecordFlags = 0x4020;

// Frames a list counts per second for a time base: the 1000/1001 rates run
// at their whole-frame counterparts.
struct SpeedRate {
  int32_t time_base;
  float frames_per_second;
};
inline constexpr std::size_t kSpeedRateCount = 7;
constexpr std::array<SpeedRate, kSpeedRateCount> kSpeedRates = {{
    {5994, 60.0f},  // 59.94: counted as 60
    {60, 60.0f},    // 60
    {2997, 30.0f},  // 29.97: counted as 30
    {30, 30.0f},    // 30
    {2398, 24.0f},  // 23.976: counted as 24
    {24, 24.0f},    // 24
    {25, 25.0f},    // 25
}};

// Tolerance, in tenths of a frame, against float representation: 0.35 x 30
// must come out as 10 frames and 5 tenths, not 4.
constexpr double kTenthsTolerance = 1e-3;
// The same against the float speed the host keeps, relative to the value: a
// list speed divided by its rate and multiplied back is off by a few parts
// in 10^8.
constexpr double kTenthsRelativeTolerance = 1e-6;

float SpeedFramesPerSecond(int32_t timeBase) {
  for (const SpeedRate& row : kSpeedRates) {
    if (row.time_base == timeBase) return row.frames_per_second;
  }
  return static_cast<float>(timeBase);
}

// Truncation of a frame time toward zero into the engine's 32-bit fields;
// out-of-range and undefined values are clamped rather than wrapped.
int32_t Frames(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(t);
}

int16_t Frames16(double value) {
  const int32_t v = Frames(value);
  if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(v);
}

bool IsDropFormat(int32_t displayFormat) {
  return displayFormat == kQVTimecodeDrop || displayFormat == kQVTimecodeDrop60;
}

// Frames a second as a ratio, so that the 1000/1001 rates count exactly.
struct Rate {
  int64_t num;
  int64_t den;
};

bool operator==(Rate a, Rate b) { return a.num * b.den == b.num * a.den; }

Rate RateOf(int32_t base, bool ntsc) { return ntsc ? Rate{base * 1000LL, 1001} : Rate{base, 1}; }

// The sequence's rate from its time base (2997 for 30000/1001).
Rate SequenceRate(int32_t timeBase) {
  const auto counted = static_cast<int32_t>(SpeedFramesPerSecond(timeBase));
  return RateOf(counted, counted != timeBase);
}

// floor(frames x to / from): exact for whole frames, which every cut edge is.
double Scaled(double frames, Rate to, Rate from) {
  const int64_t num = to.num * from.den;
  const int64_t den = to.den * from.num;
  const double whole = std::nearbyint(frames);
  // 2^33 frames times a ratio's terms (at most 60000 x 1001) stays within 63 bits.
  constexpr double kExactLimit = 8589934592.0;
  if (std::fabs(frames - whole) < 1e-6 && std::fabs(whole) < kExactLimit) {
    const int64_t n = static_cast<int64_t>(whole) * num;
    int64_t q = n / den;
    if (n % den != 0 && n < 0) --q;
    return static_cast<double>(q);
  }
  return std::floor(frames * static_cast<double>(num) / static_cast<double>(den) + 1e-6);
}

// How a list names the frames of one item's media.
struct SourceNaming {
  bool converted;  // false: the list counts the source as its media's timecode does
  Rate sequence;   // frames a second the item's in and out count
  Rate played;     // frames a second the media's video plays
  Rate labelled;   // labels a second its timecode gives the media's time
  int32_t tc_base;
  bool tc_drop;
  int32_t list_base;
  bool list_drop;
  int32_t list_fcm;  // the side's FCM code
};

SourceNaming NamingOf(const ExportContext* ctx, const TrackItemInfo* x) {
  SourceNaming n{};
  n.list_fcm = TimebaseToFcmCode(x->src_timecode.base, x->src_timecode.drop, ctx);
  // A still names the one frame it holds by its own count.
  QVTimecodeRec record{};
  if (ctx->time_base <= 0 || x->speed == 0.0f ||
      QVTimecodeGetForClip(ctx->sequence, &x->spec, 0, &record, 0, kTimecodeRecordFlags) != 0 ||
      record.timeBase <= 0 || record.frameBase <= 0) {
    return n;
  }
  n.sequence = SequenceRate(ctx->time_base);
  n.played = RateOf(record.frameBase, record.ntsc != 0);
  // An NTSC timecode runs its labels at 1000/1001 of their number a second whatever the video
  // plays (29.97 labels over 23.976 frames after a pulldown removal); any other gives each frame
  // the next label (25 labels a second over the 24 frames a conform plays).
  n.labelled = record.ntsc != 0 ? RateOf(record.timeBase, true) : n.played;
  n.tc_base = record.timeBase;
  n.tc_drop = IsDropFormat(record.displayFormat);
  switch (ctx->fcm) {
    case FCM_PAL:
      n.list_base = 25;
      break;
    case 2:
    case FCM_FILM:
      n.list_base = 24;
      break;
    case FCM_60P:
    case FCM_60I:
      n.list_base = 60;
      break;
    default:
      n.list_base = 30;
      n.list_drop = ctx->fcm == FCM_DROP;
      break;
  }
  // An NTSC list gives a source of 30 labels its own numbering, drop frame or not.
  const bool ownCode = n.list_base == 30 && n.tc_base == 30;
  if (ownCode) n.list_drop = n.tc_drop;
  n.converted = !(n.sequence == n.played && n.labelled == n.played && n.list_base == n.tc_base &&
                  n.list_drop == n.tc_drop);
  if (n.converted && !ownCode) n.list_fcm = ctx->fcm;
  return n;
}

// The frame count of the item's media start timecode, as the host answers it for the item.
double SourceStart(const ExportContext* ctx, const TrackItemInfo* x) {
  double tc = 0.0;
  QVClipItemGetSourceTimecode(ctx->sequence, &x->spec, 0, &tc, kSourceTimecodeFlags);
  return tc;
}

// The source time (in timecode frames) of an item's in point, to the
// fraction of a frame that a speed puts it at, as the list names it.
double SourceInTime(ExportContext* ctx, const TrackItemInfo* x, int32_t timeFlags) {
  double src = 0.0;
  QVClipItemGetSourceTime(ctx->sequence, &x->spec, 0, x->in, &src, timeFlags);
  return ListSourceFrame(ctx, x, src, SourceStart(ctx, x));
}

// The list reel of an item: its first 8 letters and digits.
template <std::size_t N>
void StoreReel(char (&field)[N], const TrackItemInfo* x) {
  char scratch[9];
  MakeReelName(x->reel, scratch);
  CopyToField(field, scratch);
}

uint32_t TrackFlags(int32_t trackBits) {
  uint32_t flags = 0;
  if ((trackBits & (kTrackBitsMainVideo | kTrackBitsUpperVideo)) != 0) flags |= EDL_TRACK_V;
  if ((trackBits & kTrackBitsA1) != 0) flags |= EDL_TRACK_A1;
  if ((trackBits & kTrackBitsA2) != 0) flags |= EDL_TRACK_A2;
  if ((trackBits & kTrackBitsA3) != 0) flags |= EDL_TRACK_A3;
  if ((trackBits & kTrackBitsA4) != 0) flags |= EDL_TRACK_A4;
  return flags;
}

bool IsWipeOrDissolve(int16_t type) { return type >= 1 && type <= EDL_DISSOLVE; }

// A side's source in, where its playback starts: from its in point, or, for
// a reversed side, from the top of its media, as the import reads a list's
// source in and lays the media below it over the side's record length at
// its speed. The host answers the low end of the range, so the media played
// is added back here; otherwise every round trip would move the source down
// by that length.
int32_t PlaybackSourceIn(double lowEnd, const TrackItemInfo* x, double recordLength) {
  if (x == nullptr || !(x->speed < 0.0f)) return SourceFrame(lowEnd);
  return ReversedSourceFrame(lowEnd, x->speed, recordLength);
}

// The record frame of an edge of an item. Both edges of an event go to
// their frames alike, and the length is what lies between them: items that
// touch between two frames still touch in the list, and an item whose edges
// are whole frames keeps every frame, wherever the edges of the items
// before it fall.
int32_t RecordFrame(double time, const ExportContext* ctx) {
  return Frames(time + ctx->start_frames);
}

// The frames from an event's record in to the record frame of its end.
int32_t RecordLength(int32_t recordIn, double end, const ExportContext* ctx) {
  return Frames(static_cast<double>(RecordFrame(end, ctx)) - recordIn);
}

void FillSides(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b, double length, int16_t type,
               Edl* t) {
  const double lowA = a != nullptr ? SourceInTime(ctx, a, kSourceTimeFlagsA) : 0.0;
  const double startA = a != nullptr ? SourceStart(ctx, a) : 0.0;
  if (a != nullptr) {
    t->src_in_a = SourceFrame(lowA);
    StoreReel(t->reel_a, a);
    t->rec_in_a = RecordFrame(a->start_wt, ctx);
    t->dur_a = RecordLength(t->rec_in_a, a->end, ctx);
    EDL_SetFcmA(t, SourceFcm(ctx, a));
  }
  if (type == EDL_AUDIO_SPLIT || type == EDL_VIDEO_SPLIT) {
    // Both lines of a split give where their playback starts: the delayed
    // line's source is the first's plus the delay, in either direction.
    t->src_in_a = PlaybackSourceIn(lowA, a, t->dur_a);
    if (a != nullptr) StoreReel(t->reel_b, a);
    // The delayed line starts on the frame its own edge falls in, as every
    // edge does, and ends where the first line does.
    const int32_t delay =
        a != nullptr ? RecordLength(t->rec_in_a, a->start_wt + length, ctx) : Frames(length);
    const double f = b != nullptr ? b->speed : 1.0;
    // A source named by its own timecode at another rate: the delayed line starts and both end
    // on the frames shown at their edges.
    t->src_in_b = t->src_in_a + Frames(std::floor(f * delay)) +
                  SourceOutExtra(ctx, a, startA, t->src_in_a, delay);
    t->rec_in_b = t->rec_in_a + delay;
    t->dur_b = Frames(static_cast<double>(t->dur_a) - delay);
    EDL_SetFcmB(t, EDL_GetFcmA(t));
    t->delay = delay;
    t->src_extra_a = SourceOutExtra(ctx, a, startA, t->src_in_a, t->dur_a);
    if (a != nullptr) {
      t->src_extra_b = Frames(static_cast<double>(t->src_in_a) + t->dur_a + t->src_extra_a -
                              t->src_in_b - t->dur_b);
    }
    return;
  }
  if (!IsWipeOrDissolve(type)) {
    t->src_in_a = PlaybackSourceIn(lowA, a, t->dur_a);
    t->src_extra_a = SourceOutExtra(ctx, a, startA, t->src_in_a, t->dur_a);
    return;
  }

  t->trans_rate = Frames16(length);
  // The outgoing side plays on through the transition.
  t->src_in_a = PlaybackSourceIn(lowA, a, static_cast<double>(t->dur_a) + t->trans_rate);
  t->src_extra_a = SourceOutExtra(ctx, a, startA, t->src_in_a, t->dur_a);
  if (a != nullptr) {
    EDL_SetFcmB(t, ctx->fcm);
  } else {
    EDL_SetFcmA(t, ctx->fcm);
  }
  t->flags |= EDL_SIDE_B;
  if (b != nullptr) {
    StoreReel(t->reel_b, b);
    t->rec_in_b = RecordFrame(b->start_wt, ctx);
    t->dur_b = RecordLength(t->rec_in_b, b->end, ctx);
    EDL_SetFcmB(t, SourceFcm(ctx, b));
    t->src_in_b = PlaybackSourceIn(SourceInTime(ctx, b, kSourceTimeFlagsB), b, t->dur_b);
    t->src_extra_b = SourceOutExtra(ctx, b, SourceStart(ctx, b), t->src_in_b, t->dur_b);
  } else {
    t->rec_in_b = t->rec_in_a + t->dur_a;
    t->dur_b = t->trans_rate;
  }
  if (a == nullptr) {
    t->dur_a = 0;
    t->rec_in_a = t->rec_in_b;
  }
}

int32_t AddSpeedRecords(TrackItemInfo* a, TrackItemInfo* b, Edl* t) {
  bool aRecord = false;
  if (a != nullptr && a->speed != 1.0f) {
    if (const int32_t err = MakeM2SpeedRecord(a->speed, &a->src_timecode, t, kSideA)) return err;
    aRecord = true;
  }
  if (b == nullptr) return kQVNoErr;
  // Side B playing from the same reel as a speed-changed side A needs an
  // explicit record even at normal speed.
  const bool sameReel = aRecord && QVStringSearch(a->reel, b->reel, 1, nullptr) != 0;
  if (b->speed != 1.0f || sameReel) {
    return MakeM2SpeedRecord(b->speed, &b->src_timecode, t, kSideB);
  }
  return kQVNoErr;
}

int32_t AddEffectComment(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b, Edl* t) {
  if (ctx->effect_comments == 0) return kQVNoErr;
  QVItemSpec spec = a != nullptr ? a->spec : b->spec;
  spec.index += a != nullptr ? 1 : -1;
  QVRef<QVDictInt> transition(QVClipGetItemAtSpec(ctx->sequence, &spec));
  if (!transition) return kQVNoErr;
  TrackItemInfo effect{};
  effect.spec = spec;
  effect.item = transition.get();
  return AddItemComments(&effect, EffectName, kSideNone, ctx, t);
}

int32_t AddSideComments(ExportContext* ctx, TrackItemInfo* side, TrackItemInfo* member,
                        int32_t which, Edl* t) {
  if (ctx->clip_name_comments != 0) {
    if (const int32_t err =
            AddItemComments(side, which == kSideA ? ClipNameA : ClipNameB, which, ctx, t)) {
      return err;
    }
  }
  if (ctx->item_comments != 0) {
    if (const int32_t err = AddItemComments(side, ItemComment, which, ctx, t)) return err;
  }
  return AddItemComments(member, ItemKindNote, which, ctx, t);
}

int32_t AddMemberComments(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b,
                          TrackItemInfo* const* members, Edl* t) {
  if (members == nullptr) return kQVNoErr;
  for (std::size_t i = 0; members[i] != nullptr; ++i) {
    TrackItemInfo* x = members[i];
    int32_t err = kQVNoErr;
    if (a != nullptr && SameTrackItem(a, x, false)) {
      err = AddSideComments(ctx, a, x, kSideA, t);
    } else if (b != nullptr && SameTrackItem(b, x, true) && b->end > b->start_wt) {
      // The incoming side is named wherever it plays, under the transition too: a clip that
      // ends with its transition (the host starts it at the transition's end) has no event of
      // its own to carry its name.
      err = AddSideComments(ctx, b, x, kSideB, t);
    }
    if (err == kQVNoErr && ctx->video_level_comments != 0) {
      err = AddItemComments(x, VideoLevel, kSideNone, ctx, t);
    }
    if (err == kQVNoErr && ctx->audio_level_comments != 0) {
      err = AddItemComments(x, AudioLevel, kSideNone, ctx, t);
    }
    if (err == kQVNoErr && ctx->filter_comments != 0) {
      err = AddItemComments(x, FilterNames, kSideNone, ctx, t);
    }
    if (err == kQVNoErr && i == 0) {
      TrackItemInfo* problems = a != nullptr ? a : b;
      if (problems != nullptr && problems->problem_count != 0) {
        err = AddItemComments(problems, MediaProblems, kSideNone, ctx, t);
      }
    }
    if (err != kQVNoErr) return err;
  }
  return kQVNoErr;
}

int32_t AddReelComments(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b, Edl* t) {
  if (a != nullptr && QVStringCompare(a->reel, t->reel_a, 0) != 0) {
    if (const int32_t err = AddItemComments(a, ReelNameA, kSideA, ctx, t)) return err;
  }
  // Side B's full name is noted unless side A's note already gives it; a
  // transition from black has no side A, and its side B needs the note as
  // much as every other event of the reel.
  if (b != nullptr && QVStringCompare(b->reel, t->reel_b, 0) != 0 &&
      (a == nullptr || QVStringCompare(a->reel, b->reel, 1) != 0)) {
    return AddItemComments(b, ReelNameB, kSideB, ctx, t);
  }
  return kQVNoErr;
}

}  // namespace

int32_t SourceFrame(double sourceTime) {
  // The float speed the host keeps puts a point the import laid on a frame
  // a few parts in 10^9 of a frame beside it: such a point is that frame.
  constexpr double kOnTheFrame = 1e-4;
  return Frames(std::floor(sourceTime + kOnTheFrame));
}

int32_t ReversedSourceFrame(double lowEnd, float speed, double recordLength) {
  return SourceFrame(lowEnd + std::fabs(static_cast<double>(speed)) * recordLength);
}

void ReleaseEdlTemplate(Edl* templ) {
  if (templ == nullptr) return;
  for (Edl_note* n = templ->first_note; n != nullptr;) {
    Edl_note* next = n->next;
    QVMemoryPtrRelease(n);
    n = next;
  }
  templ->first_note = nullptr;
  templ->last_note = nullptr;
  if (templ->ext != nullptr) {
    ReleaseDtdataChain(templ->ext->dtdata_head);
    QVMemoryPtrRelease(templ->ext);
    templ->ext = nullptr;
  }
}

int32_t ItemToEdlEvent(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b,
                       TrackItemInfo* const* members, double length, int16_t type,
                       int32_t trackBits) {
  if (ctx == nullptr) return kQVErrBadArgument;
  Edl t{};
  t.trans_type = type;
  FillSides(ctx, a, b, length, type, &t);
  t.flags |= TrackFlags(trackBits);

  int32_t result = AddSpeedRecords(a, b, &t);
  if (result == kQVNoErr && IsWipeOrDissolve(type) && (a != nullptr || b != nullptr)) {
    result = AddEffectComment(ctx, a, b, &t);
  }
  if (result == kQVNoErr) result = AddMemberComments(ctx, a, b, members, &t);
  if (result == kQVNoErr) result = AddReelComments(ctx, a, b, &t);
  if (result == kQVNoErr) result = AppendEdlEvent(ctx, &t);
  // Whatever the template still holds was not taken by an appended event.
  ReleaseEdlTemplate(&t);
  return result;
}

int32_t AppendEdlEvent(ExportContext* ctx, Edl* templ) {
  if (ctx == nullptr || templ == nullptr) return kQVErrBadArgument;
  if (ctx->tail != nullptr && ctx->tail->event_num >= QUIL_MAX_LIST_EVENTS) {
    QVCoreDebugText(1, "AppendEdlEvent: more than %d events", QUIL_MAX_LIST_EVENTS);
    return kQVErrGeneral;
  }
  templ->record_fcm = ctx->fcm;
  auto* event = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
  if (event == nullptr) return kQVErrMemory;
  QVMemoryCopy(event, templ, sizeof(Edl));
  // Notes and option records now belong to the new event; the template can
  // be used again for a further event.
  templ->first_note = nullptr;
  templ->last_note = nullptr;
  templ->ext = nullptr;

  Edl* oldTail = ctx->tail;
  if (ctx->head == nullptr) {
    event->event_num = 1;
    ctx->head = event;
  } else {
    event->event_num = static_cast<int16_t>(oldTail != nullptr ? oldTail->event_num + 1 : 1);
    if (oldTail != nullptr) oldTail->next = event;
  }
  event->ordinal = event->event_num;
  event->prev = oldTail;
  event->next = nullptr;
  ctx->tail = event;
  return kQVNoErr;
}

int32_t MakeM2SpeedRecord(float speed, const QVTimeValue* srcTimecode, Edl* event, int32_t side) {
  if (event == nullptr || srcTimecode == nullptr) return kQVErrBadArgument;
  auto* record = static_cast<dtdata*>(NewZeroBlock(sizeof(dtdata)));
  if (record == nullptr) return kQVErrMemory;

  int32_t fcm = 0;
  if (side == kSideB) {
    CopyToField(record->reel, event->reel_b);
    fcm = EDL_GetFcmB(event);
    record->trigger = event->src_in_b;
    if (QVStringSearch(event->reel_a, event->reel_b, 0, nullptr) == 1) {
      record->flags |= DT_SAME_REEL_B;
    }
  } else {
    CopyToField(record->reel, event->reel_a);
    fcm = EDL_GetFcmA(event);
    record->trigger = event->src_in_a;
  }

  // The speed is counted in tenths first and then split, so that a value a
  // hair under a whole number (53 read as 52.99999) carries into the whole
  // frames rather than leaving ten tenths over them.
  const double fps =
      static_cast<double>(SpeedFramesPerSecond(srcTimecode->base)) * static_cast<double>(speed);
  const double tenths = fps * 10.0;
  const double slack = std::fmax(kTenthsTolerance, std::fabs(tenths) * kTenthsRelativeTolerance);
  const int32_t count = Frames(tenths + (tenths < 0.0 ? -slack : slack));
  record->speed_fps = Frames16(count / 10);
  record->speed_tenths = static_cast<int8_t>(count % 10);
  record->absolute = 1;
  record->flags |= DT_FROM_IN;
  record->flags &= ~DT_MASTER;
  record->flags |= (static_cast<uint32_t>(fcm) & 3u) << DT_TRIG_FCM_SHIFT;

  if (event->ext == nullptr) {
    event->ext = static_cast<Edl_ext*>(NewZeroBlock(sizeof(Edl_ext)));
    if (event->ext == nullptr) {
      QVMemoryPtrRelease(record);
      return kQVErrMemory;
    }
  }
  dtdata** slot = &event->ext->dtdata_head;
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = record;
  return kQVNoErr;
}

namespace {

// The note of an event whose speed the list's field cannot hold.
constexpr int32_t kStringSpeedClampedNote = 1275;

// The engine's frames a second for the list's time base.
int32_t ListRate(int32_t timeBase) { return static_cast<int32_t>(SpeedFramesPerSecond(timeBase)); }

// A speed record's speed in tenths of a frame a second, without its sign.
int32_t SpeedTenths(const dtdata* d) {
  return 10 * std::abs(static_cast<int32_t>(d->speed_fps)) +
         std::abs(static_cast<int32_t>(d->speed_tenths));
}

// How the format writes a speed and how much its field holds: CMX's M2 line
// frames a second to the tenth (at most 999.9), GVG's PEG line and Sony's DM
// field the percentage of play speed (at most 999). Fills the speed as it
// stands and as it is written, and answers whether it was cut.
bool ClampedSpeed(const dtdata* d, int32_t format, int32_t rate, std::string* asIs,
                  std::string* written) {
  const int32_t tenths = SpeedTenths(d);
  if (format == QUIL_CMX340 || format == QUIL_CMX3600) {
    if (tenths / 10 <= 999) return false;
    *asIs = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    *written = "999." + std::to_string(tenths % 10);
    return true;
  }
  if (rate <= 0) return false;
  const int64_t percent = (100 * static_cast<int64_t>(tenths) + 5 * rate) / (10 * rate);
  if (percent <= 999) return false;
  *asIs = std::to_string(percent) + "%";
  *written = "999%";
  return true;
}

// Where an item's playback starts in its media, in media frames from the
// media's start: its in point, or, reversed, the top of the range it plays
// down from. A still counts its in point as it stands.
double PlaybackStart(const TrackItemInfo* t) {
  if (t->speed == 0.0f) return t->in;
  const double from = t->speed < 0.0f ? t->in + (t->end - t->start) : t->in;
  return std::fabs(static_cast<double>(t->speed)) * from;
}

// Media times that are one frame: exactly at play speed, within the float
// error of the product at any other.
bool SameMediaTime(double x, double y) {
  constexpr double kMediaTimeTolerance = 1e-6;
  return x == y || std::fabs(x - y) <= kMediaTimeTolerance * std::fmax(1.0, std::fabs(x));
}

}  // namespace

int32_t NoteClampedSpeeds(ExportContext* ctx, int32_t format, int32_t timeBase) {
  if (ctx == nullptr || ctx->head == nullptr) return kQVNoErr;
  const int32_t rate = ListRate(timeBase);
  for (Edl* e = ctx->head->next; e != nullptr; e = e->next) {
    if (e->ext == nullptr) continue;
    for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
      std::string asIs;
      std::string written;
      if (!ClampedSpeed(d, format, rate, &asIs, &written)) continue;
      QVRef<char> label(QVResourceGetString(
          kStringSpeedClampedNote, ctx->plugin_file != nullptr ? ctx->plugin_file : gFile));
      QVRef<char> note(label ? QVStringFormat(256, label.get(), asIs.c_str(), written.c_str(), 0)
                             : nullptr);
      if (!note) return kQVErrMemory;
      if (const int32_t err = AddEdlNote(e, note.get(), 0)) return err;
      if (ctx->clamped_speeds++ == 0) {
        ctx->first_clamped_at = e->rec_in_a;
        CopyToField(ctx->first_clamped_speed, asIs.c_str());
      }
    }
  }
  return kQVNoErr;
}

bool ItemsInSync(const TrackItemInfo* p, const TrackItemInfo* q, double* dStart, double* dStartWt,
                 double* dEnd, double* dEndWt) {
  if (p == nullptr || q == nullptr) return false;
  if (p->file != q->file) return false;
  // One event plays its sides at one speed and direction, from source ins
  // as far apart as their record ins (a split's delay).
  if (p->speed != q->speed) return false;
  if (!SameMediaTime(q->start - p->start, PlaybackStart(q) - PlaybackStart(p))) return false;
  if (p->track_bits == q->track_bits) return false;
  if (q->start > p->end) return false;
  const double ds = p->start - q->start;
  const double dsw = p->start_wt - q->start_wt;
  const double de = p->end - q->end;
  const double dew = p->end_wt - q->end_wt;
  if (dStart != nullptr) *dStart = ds;
  if (dStartWt != nullptr) *dStartWt = dsw;
  if (dEnd != nullptr) *dEnd = de;
  if (dEndWt != nullptr) *dEndWt = dew;
  return dew == de && ds == dsw;
}

double ListSourceFrame(const ExportContext* ctx, const TrackItemInfo* x, double source,
                       double start) {
  const SourceNaming n = NamingOf(ctx, x);
  if (!n.converted) return start + source;
  // The media frame on screen when the sequence has played source frames, and the label its
  // timecode gives that frame.
  const double frame = Scaled(source, n.played, n.sequence);
  const double count = std::floor(start) + Scaled(frame, n.labelled, n.played);
  const double label = QVTimeConvertFromNTSC(count, n.tc_base, n.tc_drop ? 1 : 0);
  // Its hours, minutes and seconds stay; its frames within the second go to the nearest of the
  // list's.
  const double seconds = std::floor(label / n.tc_base);
  double within = std::nearbyint((label - seconds * n.tc_base) * n.list_base / n.tc_base);
  within = std::fmin(within, n.list_base - 1.0);
  // Drop-frame numbering skips the first labels (2 at 30, 4 at 60) of every minute but each
  // tenth: such a label is the next one the list has.
  const double skipped = n.list_base / 15.0;
  const double minutes = std::floor(seconds / 60);
  if (n.list_drop && within < skipped && seconds - minutes * 60 == 0 &&
      std::fmod(minutes, 10) != 0) {
    within = skipped;
  }
  return QVTimeConvertToNTSC(seconds * n.list_base + within, n.list_base, n.list_drop ? 1 : 0);
}

int32_t SourceFcm(const ExportContext* ctx, const TrackItemInfo* x) {
  return NamingOf(ctx, x).list_fcm;
}

int32_t SourceOutExtra(const ExportContext* ctx, const TrackItemInfo* x, double start,
                       int32_t sourceIn, int32_t length) {
  if (x == nullptr || x->speed != 1.0f || !NamingOf(ctx, x).converted) return 0;
  const int32_t out = SourceFrame(ListSourceFrame(ctx, x, x->in + length, start));
  return Frames(static_cast<double>(out) - sourceIn - length);
}

bool SameTrackItem(const TrackItemInfo* r, const TrackItemInfo* x, bool ignoreEnd) {
  if (r == x) return true;
  if (r == nullptr || x == nullptr) return false;
  return r->spec.kind == x->spec.kind && r->spec.track == x->spec.track &&
         r->spec.index == x->spec.index && r->start == x->start &&
         (ignoreEnd || r->end == x->end) && r->start_wt == x->start_wt && r->end_wt == x->end_wt &&
         r->in == x->in && r->out == x->out && r->in_wt == x->in_wt && r->out_wt == x->out_wt &&
         r->ref_start == x->ref_start && r->ref_end == x->ref_end && r->ref_in == x->ref_in &&
         r->ref_out == x->ref_out && r->head_point == x->head_point &&
         r->tail_point == x->tail_point && r->src_timecode.frames == x->src_timecode.frames &&
         r->src_timecode.base == x->src_timecode.base &&
         r->src_timecode.drop == x->src_timecode.drop && r->track_bits == x->track_bits &&
         r->speed == x->speed && r->speed_extra == x->speed_extra && r->reversed == x->reversed &&
         r->file == x->file && r->item == x->item && r->name == x->name && r->reel == x->reel &&
         r->b_side == x->b_side && r->cut_outs == x->cut_outs && r->pair_side == x->pair_side &&
         r->problem_count == x->problem_count && r->problem_flags == x->problem_flags &&
         r->item_kind == x->item_kind;
}
