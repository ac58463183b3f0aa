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

// The items still to be grouped, in the order a stable sort of the items
// list by ItemCompareProc gives at the start of every pass. The list is
// sorted once; a pass changes only the items its event removes or trims, and
// a trim moves an item later in that order, so each trimmed item moves on to
// where the stable sort would put it and the rest keep their order: a whole
// sort per pass cost most of an export of thousands of events. A trim that
// would move an item earlier has the whole order sorted again.
//
// The items list keeps owning the records: those the grouping used up are
// taken out of it (and freed by its dispose procedure) when the grouping
// ends, however it ends, so that what is left is what the list still holds.
class Remaining {
 public:
  explicit Remaining(QVPtrList* list) : list_(list) {
    QVPtrListSort(list);
    const int32_t count = QVPtrListGetCount(list);
    order_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
      order_.push_back(static_cast<TrackItemInfo*>(QVPtrListGetAt(list, i)));
    }
    live_ = order_.size();
    SkipHoles();
  }
  ~Remaining() { ReleaseUsed(); }
  Remaining(const Remaining&) = delete;
  Remaining& operator=(const Remaining&) = delete;

  bool Empty() const { return live_ == 0; }
  // Records left.
  std::size_t Count() const { return live_; }
  // Where the pass's first item stands; the items after it follow in
  // order, with none for an item already used up.
  std::size_t Front() const { return head_; }
  std::size_t End() const { return order_.size(); }
  TrackItemInfo* At(std::size_t i) const { return order_[i]; }

  // The record is used up: it leaves the order now and the list at the end.
  void Remove(TrackItemInfo* t) {
    const std::size_t i = SlotOf(t);
    if (i == order_.size()) return;
    order_[i] = nullptr;
    --live_;
    ++holes_;
    used_.push_back(t);
    SkipHoles();
  }

  // The record's times are about to change: it takes its place again
  // before the next pass (unless it is used up by then).
  void Trimming(const TrackItemInfo* t) {
    for (const Moved& m : trimmed_) {
      if (m.record == t) return;
    }
    Moved m{t, TrackItemInfo{}};
    m.before.start_wt = t->start_wt;
    m.before.track_bits = t->track_bits;
    m.before.start = t->start;
    m.before.end = t->end;
    trimmed_.push_back(m);
  }

  // Puts every trimmed record where the stable sort would: after the
  // records that now sort before it, before those that sort equal and stood
  // after it. Taken from the last to the first, each one only passes
  // records that kept their places or have already found theirs.
  void Settle() {
    std::vector<std::size_t> slots;
    bool later = true;
    for (const Moved& m : trimmed_) {
      const std::size_t i = SlotOf(m.record);
      if (i == order_.size()) continue;
      slots.push_back(i);
      later = later && ItemCompareProc(m.record, &m.before, nullptr) >= 0;
    }
    trimmed_.clear();
    if (!later) {
      SortAgain();
      return;
    }
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      std::size_t i = *it;
      TrackItemInfo* const t = order_[i];
      while (i + 1 < order_.size() &&
             (order_[i + 1] == nullptr || ItemCompareProc(order_[i + 1], t, nullptr) < 0)) {
        order_[i] = order_[i + 1];
        ++i;
      }
      order_[i] = t;
    }
    SkipHoles();
    if (holes_ > live_ + kHolesKept) Compact();
  }

 private:
  // Holes are left in place up to this many more than the records left.
  static constexpr std::size_t kHolesKept = 64;

  std::size_t SlotOf(const TrackItemInfo* t) const {
    for (std::size_t i = head_; i < order_.size(); ++i) {
      if (order_[i] == t) return i;
    }
    return order_.size();
  }

  void SkipHoles() {
    while (head_ < order_.size() && order_[head_] == nullptr) {
      ++head_;
      --holes_;
    }
  }

  void Compact() {
    order_.erase(
        std::remove(order_.begin() + static_cast<std::ptrdiff_t>(head_), order_.end(), nullptr),
        order_.end());
    holes_ = 0;
  }

  // The stable sort of the records left, from the order they stand in.
  void SortAgain() {
    Compact();
    std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(head_), order_.end(),
                     [](const TrackItemInfo* x, const TrackItemInfo* y) {
                       return ItemCompareProc(x, y, nullptr) < 0;
                     });
  }

  // A record about to be trimmed, and the times it sorted by before.
  struct Moved {
    const TrackItemInfo* record;
    TrackItemInfo before;
  };

  // Takes the used records out of the list from its end, where each removal
  // moves only the records behind it.
  void ReleaseUsed() {
    if (used_.empty()) return;
    std::sort(used_.begin(), used_.end());
    for (int32_t i = QVPtrListGetCount(list_) - 1; i >= 0; --i) {
      const void* record = QVPtrListGetAt(list_, i);
      if (std::binary_search(used_.begin(), used_.end(), record)) QVPtrListRemoveAt(list_, i);
    }
    used_.clear();
  }

  QVPtrList* list_;
  std::vector<TrackItemInfo*> order_;
  std::size_t head_ = 0;
  std::size_t live_ = 0;
  std::size_t holes_ = 0;
  std::vector<TrackItemInfo*> used_;
  std::vector<Moved> trimmed_;
};

// The part of an item after the head an event used: it starts at the new
// start, further into its media. A reversed item plays its media down to its
// in point, which the part left keeps: it starts lower.
void TrimHead(TrackItemInfo* g, double start) {
  if (!(g->speed < 0.0f)) {
    const double shift = start - g->start;
    g->in += shift;
    g->in_wt += shift;
  }
  g->start = start;
  g->start_wt = start;
}

// A plain event: e alone or with the items in sync with it (video with its
// audio, or a split edit).
int32_t PlainEvent(ExportContext* ctx, Remaining& items, TrackItemInfo* e) {
  // An upper-track item never reaches the grouping: the flattening consumed
  // it. Leaving it makes the next pass see no progress and fail.
  if (e->track_bits == kTrackBitsUpperVideo) return 0;

  std::vector<TrackItemInfo*> group{e};
  double groupEnd = e->end;
  bool delaySet = false;
  double delay = 0.0;
  int16_t type = EDL_CUT;
  const bool eVideo = e->track_bits == kTrackBitsMainVideo;

  for (std::size_t j = items.Front() + 1; j < items.End(); ++j) {
    TrackItemInfo* o = items.At(j);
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
      items.Remove(g);
      continue;
    }
    items.Trimming(g);
    TrimHead(g, groupEnd);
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
int32_t TransitionEvent(ExportContext* ctx, Remaining& items, TrackItemInfo* e) {
  TrackItemInfo* a = nullptr;
  TrackItemInfo* b = nullptr;
  if (HasHead(e)) {
    b = e;
    b->pair_side = kSideB;
    b->b_side = 1;
  } else {
    a = e;
    a->pair_side = kSideA;
    for (std::size_t j = items.Front() + 1; j < items.End(); ++j) {
      TrackItemInfo* o = items.At(j);
      if (o == nullptr || o->track_bits != e->track_bits) continue;
      // Only a clip the transition joins comes in through it: one that merely starts where
      // a fade to black ends follows the black with a cut of its own.
      if (o->start == e->end_wt && HasHead(o)) {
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
    for (std::size_t j = items.Front() + 1; j < items.End(); ++j) {
      TrackItemInfo* o = items.At(j);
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
    items.Trimming(b);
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
        items.Remove(g);
        continue;
      }
      items.Trimming(g);
      g->in += aEnd - g->start;
      g->start = aEnd;
      g->start_wt = aEnd;
      continue;
    }
    if (bEnd >= g->end_wt) {
      items.Remove(g);
      continue;
    }
    items.Trimming(g);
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
  Remaining items(list);
  // The bar counts items, as its total does: each pass shows how many the
  // grouping has used up, and the grouping ends having counted them all.
  const int32_t first = *progressCounter;
  const std::size_t count = items.Count();
  // The previous pass's first item and its start: a pass that begins with
  // the same item at the same time would repeat for ever. The pointer is only
  // compared: records used up stay allocated until the grouping ends, so no
  // other record can take the address of one that was.
  const TrackItemInfo* remembered = nullptr;
  double rememberedStart = -1.0;
  while (!items.Empty()) {
    const auto used = static_cast<int32_t>(count - items.Count());
    if (const int32_t err = QVProgressUpdate(progress, first + used, nullptr)) return err;
    TrackItemInfo* e = items.At(items.Front());
    if (e == nullptr) return 33;
    if (e->end_wt <= e->start_wt) {
      items.Remove(e);
      continue;
    }
    if (e == remembered && e->start_wt == rememberedStart) {
      EventFailed(context, e);
      return kQVErrGeneral;
    }
    const double startAtPass = e->start_wt;
    // The alert names e as it was when the pass began.
    const TrackItemInfo before = *e;
    const int32_t err = HasHead(e) || HasTail(e) ? TransitionEvent(context, items, e)
                                                 : PlainEvent(context, items, e);
    if (err != 0) {
      if (err != kQVErrCancelled) EventFailed(context, &before);
      return err;
    }
    items.Settle();
    remembered = e;
    rememberedStart = startAtPass;
  }
  *progressCounter = first + static_cast<int32_t>(count);
  return 0;
}
