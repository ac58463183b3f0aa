// Grouping of the collected main-track and audio items into engine events:
// each pass takes the earliest item, finds what belongs with it (audio and
// video of one media in sync, split edits, both sides of a transition and
// their audio), has the event built and then removes or trims the items the
// event used up.
#include <algorithm>
#include <cmath>
#include <vector>

#include "edl/plugin/export_private.h"

namespace {

// Transition codes the grouping decides between.
constexpr int16_t kDissolve = EDL_DISSOLVE;

bool HasHead(const TrackItemInfo* t) { return t->start_wt != t->start; }
bool HasTail(const TrackItemInfo* t) { return t->end != t->end_wt; }

// Members of an event in the order the event's notes follow, ended by a null
// pointer for ItemToEdlEvent. Growable: a transition with four list channels
// on each side has ten members.
class Members {
 public:
  void Add(TrackItemInfo* t) { items_.push_back(t); }
  TrackItemInfo* const* Terminated() {
    terminated_ = items_;
    terminated_.push_back(nullptr);
    return terminated_.data();
  }
  int32_t TrackBits() const {
    int32_t bits = 0;
    for (const TrackItemInfo* t : items_) bits |= t->track_bits;
    return bits;
  }
  const std::vector<TrackItemInfo*>& Items() const { return items_; }

 private:
  std::vector<TrackItemInfo*> items_;
  std::vector<TrackItemInfo*> terminated_;
};

// Removes exactly this record from the items list; the list's dispose
// procedure frees it.
void RemoveRecord(QVPtrList* list, TrackItemInfo* t) {
  const int32_t index = IndexOfRecord(list, t);
  if (index >= 0) QVPtrListRemoveAt(list, index);
}

// A plain event: e alone or with the items in sync with it (video with its
// audio, or a split edit).
int32_t PlainEvent(ExportContext* ctx, TrackItemInfo* e) {
  // An upper-track item never reaches the grouping: the flattening consumed
  // it. Leaving it makes the next pass see no progress and fail.
  if (e->track_bits == kTrackBitsUpperVideo) return 0;

  QVPtrList* list = ctx->items;
  std::vector<TrackItemInfo*> group{e};
  double groupEnd = e->end;
  bool delaySet = false;
  double delay = 0.0;
  int16_t type = EDL_CUT;
  const bool eVideo = e->track_bits == kTrackBitsMainVideo;

  const int32_t count = QVPtrListGetCount(list);
  for (int32_t j = 1; j < count; ++j) {
    auto* o = static_cast<TrackItemInfo*>(QVPtrListGetAt(list, j));
    if (o == nullptr) continue;
    const bool oVideo = o->track_bits == kTrackBitsMainVideo;
    if (oVideo != eVideo && ctx->combine == 0) continue;
    double ds = 0, dsw = 0, de = 0, dew = 0;
    if (!ItemsInSync(e, o, &ds, &dsw, &de, &dew)) break;
    const bool joins = o->start == e->start || (!eVideo && oVideo && !delaySet) ||
                       (eVideo && !oVideo && (!delaySet || e->start == o->start - delay));
    if (!joins) continue;
    group.push_back(o);
    groupEnd = std::min(groupEnd, o->end);
    if (!delaySet) {
      delaySet = true;
      delay = o->start - e->start;
      if (delay != 0.0) {
        const bool video =
            o->track_bits == kTrackBitsMainVideo || o->track_bits == kTrackBitsUpperVideo;
        type = video ? EDL_VIDEO_SPLIT : EDL_AUDIO_SPLIT;
      }
    }
  }

  // Side A is e cut at the group's end; it stands first among the members so
  // that the event recognises it by identity.
  TrackItemInfo a = *e;
  a.end = groupEnd;
  Members members;
  members.Add(&a);
  for (std::size_t k = 1; k < group.size(); ++k) members.Add(group[k]);
  const double length = delaySet && delay > 0.0 ? delay : 0.0;
  if (const int32_t err = ItemToEdlEvent(ctx, &a, nullptr, members.Terminated(), length, type,
                                         members.TrackBits())) {
    return err;
  }

  for (TrackItemInfo* g : group) {
    if (g->end_wt <= groupEnd) {
      RemoveRecord(list, g);
      continue;
    }
    const double shift = groupEnd - g->start;
    g->in += shift;
    g->in_wt += shift;
    g->start = groupEnd;
    g->start_wt = groupEnd;
  }
  return 0;
}

// The transition item between the two sides, as the sequence holds it.
int32_t TransitionType(ExportContext* ctx, const TrackItemInfo* a, const TrackItemInfo* b,
                       int16_t* type) {
  QVItemSpec spec = a != nullptr ? a->spec : b->spec;
  spec.index = a != nullptr ? spec.index + 1 : spec.index - 1;
  QVRef<QVDictInt> transition(QVClipGetItemAtSpec(ctx->sequence, &spec));
  if (!transition) return kQVErrAbsent;
  QVRef<QVDictInt> effect;
  if (const int32_t err =
          QVDictGetValueAtPath(transition.get(), effect.out(), kQVTypeDict, "effect", 0)) {
    return err;
  }
  int32_t wipe = 0;
  if (QVDictGetValueAtPath(effect.get(), &wipe, kQVTypeInt32, "wipecode", 0) != 0) wipe = 0;
  const auto code = static_cast<int16_t>(wipe);
  *type = code == 0 ? kDissolve : code;
  return 0;
}

// A transition event: the outgoing side A and the incoming side B of one
// transition, with the audio of each side when the list combines them.
int32_t TransitionEvent(ExportContext* ctx, TrackItemInfo* e) {
  QVPtrList* list = ctx->items;
  const int32_t count = QVPtrListGetCount(list);
  TrackItemInfo* a = nullptr;
  TrackItemInfo* b = nullptr;
  if (HasHead(e)) {
    b = e;
    b->pair_side = kSideB;
    b->b_side = 1;
  } else {
    a = e;
    a->pair_side = kSideA;
    for (int32_t j = 1; j < count; ++j) {
      auto* o = static_cast<TrackItemInfo*>(QVPtrListGetAt(list, j));
      if (o == nullptr || o->track_bits != e->track_bits) continue;
      if (o->start == e->end_wt) {
        b = o;
        b->pair_side = kSideB;
        // The incoming item enters through this transition: its levels
        // belong to side B of the event.
        if (HasHead(b)) b->b_side = 1;
        break;
      }
      if (o->start > e->end_wt) break;
    }
  }
  double len = e->start - e->start_wt;
  if (len == 0.0) len = e->end_wt - e->end;
  const double aEnd = a != nullptr ? a->end_wt : -1.0;
  double bEnd = b != nullptr ? b->end : -1.0;

  std::vector<TrackItemInfo*> partnersA;
  std::vector<TrackItemInfo*> partnersB;
  if (ctx->combine != 0) {
    for (int32_t j = 1; j < count; ++j) {
      auto* o = static_cast<TrackItemInfo*>(QVPtrListGetAt(list, j));
      if (o == nullptr || o->track_bits < kTrackBitsA1) continue;
      double ds = 0, dsw = 0, de = 0, dew = 0;
      if (ItemsInSync(a, o, &ds, &dsw, &de, &dew)) {
        const double tailOffset = b != nullptr ? -std::floor(len * 0.5) : -len;
        if (dsw == 0.0 && (dew == 0.0 || dew == tailOffset)) partnersA.push_back(o);
        continue;
      }
      if (ItemsInSync(b, o, &ds, &dsw, &de, &dew)) {
        const bool aligned = dsw == 0.0 || (a != nullptr && dsw == std::ceil(len * 0.5) - len);
        if (aligned && o->end >= b->start) partnersB.push_back(o);
        continue;
      }
      if (a != nullptr ? aEnd < o->start : o->start > bEnd) break;
    }
  }
  // With both sides, a list channel takes part only when it is present on
  // both: the others stay in the list for a later event.
  if (a != nullptr && b != nullptr) {
    auto onOtherSide = [](const TrackItemInfo* p, const std::vector<TrackItemInfo*>& other) {
      return std::any_of(other.begin(), other.end(),
                         [p](const TrackItemInfo* q) { return q->track_bits == p->track_bits; });
    };
    std::vector<TrackItemInfo*> keptA;
    std::vector<TrackItemInfo*> keptB;
    for (TrackItemInfo* p : partnersA) {
      if (onOtherSide(p, partnersB)) keptA.push_back(p);
    }
    for (TrackItemInfo* p : partnersB) {
      if (onOtherSide(p, partnersA)) keptB.push_back(p);
    }
    partnersA.swap(keptA);
    partnersB.swap(keptB);
  }
  for (TrackItemInfo* p : partnersA) p->pair_side = kSideA;
  for (TrackItemInfo* p : partnersB) {
    p->pair_side = kSideB;
    if (HasHead(p)) p->b_side = 1;
    bEnd = std::min(bEnd, p->end);
  }

  int16_t type = kDissolve;
  if (const int32_t err = TransitionType(ctx, a, b, &type)) return err;

  Members members;
  if (a != nullptr) members.Add(a);
  for (TrackItemInfo* p : partnersA) members.Add(p);
  if (b != nullptr) {
    members.Add(b);
    b->end = bEnd;
  }
  for (TrackItemInfo* p : partnersB) members.Add(p);
  for (TrackItemInfo* side : {a, b}) {
    if (side == nullptr) continue;
    if (side->in != side->in_wt) side->in = side->in_wt;
    if (side->out != side->out_wt) side->out_wt = side->out;
  }
  if (const int32_t err =
          ItemToEdlEvent(ctx, a, b, members.Terminated(), len, type, members.TrackBits())) {
    return err;
  }

  for (TrackItemInfo* g : members.Items()) {
    if (g->pair_side == kSideA) {
      if (g->end_wt == aEnd || !HasHead(g)) {
        RemoveRecord(list, g);
        continue;
      }
      g->in += aEnd - g->start;
      g->start = aEnd;
      g->start_wt = aEnd;
      continue;
    }
    if (bEnd >= g->end_wt) {
      RemoveRecord(list, g);
      continue;
    }
    g->start = bEnd;
    g->start_wt = bEnd;
    g->in = bEnd - g->ref_start + g->ref_in;
    g->in_wt = g->in;
    g->end = g->ref_end;
  }
  return 0;
}

// The alert of a failed event names the record timecode of its first item.
void EventFailed(ExportContext* ctx, const TrackItemInfo* e) {
  ShowEventTimecodeAlert(e->ref_start + ctx->start_frames, e->spec.kind, ctx->fcm);
  ctx->alerts_allowed = 0;
}

}  // namespace

int32_t IndexOfRecord(QVPtrList* list, const void* record) {
  if (list == nullptr) return -1;
  const int32_t count = QVPtrListGetCount(list);
  for (int32_t i = 0; i < count; ++i) {
    if (QVPtrListGetAt(list, i) == record) return i;
  }
  return -1;
}

int32_t AddAudioEvents(ExportContext* context, int32_t* progressCounter, int32_t progress) {
  QVPtrList* list = context->items;
  if (list == nullptr) return 0;
  // The previous pass's first item and its start: a pass that begins with
  // the same item at the same time would repeat for ever. The pointer is only
  // compared, never followed: the list gains no records here, so a freed
  // record can never come back as one of its elements.
  const TrackItemInfo* remembered = nullptr;
  double rememberedStart = -1.0;
  while (QVPtrListGetCount(list) > 0) {
    if (const int32_t err = QVProgressUpdate(progress, (*progressCounter)++, nullptr)) return err;
    QVPtrListSort(list);
    auto* e = static_cast<TrackItemInfo*>(QVPtrListGetAt(list, 0));
    if (e == nullptr) return 33;
    if (e->end_wt <= e->start_wt) {
      QVPtrListRemoveAt(list, 0);
      continue;
    }
    if (e == remembered && e->start_wt == rememberedStart) {
      EventFailed(context, e);
      return kQVErrGeneral;
    }
    const double startAtPass = e->start_wt;
    // The alert names e as it was when the pass began.
    const TrackItemInfo before = *e;
    const int32_t err =
        HasHead(e) || HasTail(e) ? TransitionEvent(context, e) : PlainEvent(context, e);
    if (err != 0) {
      if (err != kQVErrCancelled) EventFailed(context, &before);
      return err;
    }
    remembered = e;
    rememberedStart = startAtPass;
  }
  return 0;
}
