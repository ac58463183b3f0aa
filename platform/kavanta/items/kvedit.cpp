// Making and editing sequences: sequences and tracks, edits and transitions,
// clips made from media, item changes, link groups, markers, master clips in
// bins, and the host's transition effects.
//
// An edit works on one track at a time through a flat model of the track
// (Seg): each clip with its times with transitions (start_wt, end_wt, in_wt,
// out_wt), each transition with its edges T0 and T1. The model is edited and
// written back as a whole, so that "start" and "end" (-1.0 beside a
// transition), "in" and "out" stay consistent whatever the edit did. Every
// change goes through the dictionary's journal, so an undo group rolls it
// back.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr double kUnset = -1.0;
// Item times are whole frames; comparisons of edges allow for float noise.
constexpr double kTimeTolerance = 1e-6;
// A still lasts until it is trimmed: a day at 30 frames a second.
constexpr double kStillLength = 2592000.0;
constexpr int32_t kMaxWalkDepth = 64;

bool Same(double a, double b) { return std::fabs(a - b) <= kTimeTolerance; }

// ---------------------------------------------------------------------------
// Small tree helpers. Setters take the value's reference and release it on
// failure.

int32_t Put(QVDictInt* node, const char* key, Value v) {
  if (v.type == kQVTypeString && v.ref == nullptr) return kQVErrMemory;
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}
int32_t PutDouble(QVDictInt* node, const char* key, double d) {
  return Put(node, key, MakeDoubleValue(kQVTypeFloat64, d));
}
int32_t PutFloat(QVDictInt* node, const char* key, double d) {
  return Put(node, key, MakeDoubleValue(kQVTypeFloat32, d));
}
int32_t PutInt(QVDictInt* node, const char* key, int32_t i) {
  return Put(node, key, MakeIntValue(kQVTypeInt32, i));
}
int32_t PutBool(QVDictInt* node, const char* key, bool b) {
  return Put(node, key, MakeIntValue(kQVTypeBool, b ? 1 : 0));
}
int32_t PutText(QVDictInt* node, const char* key, const char* text) {
  return Put(node, key, MakeStringValue(text));
}
// Stores another reference to a reference value (file record, dictionary).
int32_t PutShared(QVDictInt* node, const char* key, int32_t type, void* ref) {
  Value v;
  v.type = type;
  v.ref = ref;
  RetainValue(v);
  return Put(node, key, v);
}
// Stores child under key, taking the caller's reference.
int32_t PutChild(QVDictInt* node, const char* key, QVDictInt* child) {
  if (child == nullptr) return kQVErrMemory;
  return Put(node, key, MakeNodeValue(child));
}
// Appends child to a list, taking the caller's reference.
int32_t AppendChild(QVDictInt* list, QVDictInt* child) {
  if (child == nullptr) return kQVErrMemory;
  Value v = MakeNodeValue(child);
  const int32_t err = PutValue(list, -1, true, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

int32_t RemoveKey(QVDictInt* node, const char* key) {
  const int32_t id = LookupKey(key);
  for (auto it = node->entries.begin(); it != node->entries.end(); ++it) {
    if (id == 0 || it->key != id) continue;
    TouchNode(node);
    Value gone = it->value;
    node->entries.erase(it);
    ReleaseValue(gone);
    return kQVNoErr;
  }
  return kQVErrAbsent;
}

// The dictionary (or list) under key, made when missing; borrowed. Null when
// it cannot be made or another kind of value is there.
QVDictInt* EnsureNode(QVDictInt* node, const char* key, bool list) {
  if (const Value* v = ValueAt(node, key)) {
    if (v->type != kQVTypeDict) return nullptr;
    auto* n = static_cast<QVDictInt*>(v->ref);
    return n->is_list == list ? n : nullptr;
  }
  QVDictInt* made = NewNode(list, 0);
  if (made == nullptr) return nullptr;
  return PutChild(node, key, made) == kQVNoErr ? made : nullptr;
}

double DoubleOr(QVDictInt* node, std::string_view key, double fallback) {
  double d = fallback;
  return ReadDouble(node, key, &d) ? d : fallback;
}

QVDictInt* NodeEntry(QVDictInt* list, int32_t index) {
  const Value* v = ListEntry(list, index);
  return (v != nullptr && v->type == kQVTypeDict) ? static_cast<QVDictInt*>(v->ref) : nullptr;
}

int32_t ListCount(QVDictInt* list) {
  return (list != nullptr && list->is_list) ? static_cast<int32_t>(list->entries.size()) : 0;
}

QVFileRec* FileOf(QVDictInt* node) {
  const Value* v = ValueAt(node, "file");
  return (v != nullptr && v->type == kQVTypeFileRec && IsFileRecord(v->ref))
             ? static_cast<QVFileRec*>(v->ref)
             : nullptr;
}

// A copy of a node whose dictionaries are copied too, except the source
// clip under "clip", which the copy shares (a split item plays the same
// clip).
QVDictInt* CopyItem(QVDictInt* from, int32_t depth = 0) {
  if (depth > kMaxWalkDepth) return nullptr;
  QVDictInt* copy = NewNode(from->is_list, from->element_type);
  if (copy == nullptr) return nullptr;
  static const int32_t kClipKey = InternKey("clip");
  for (const Entry& e : from->entries) {
    Entry ce;
    ce.key = e.key;
    if (e.value.type == kQVTypeDict && (depth > 0 || e.key != kClipKey)) {
      QVDictInt* child = CopyItem(static_cast<QVDictInt*>(e.value.ref), depth + 1);
      if (child == nullptr) {
        QVMemoryPtrRelease(copy);
        return nullptr;
      }
      ce.value = MakeNodeValue(child);
    } else if (e.value.type == kQVTypeString) {
      ce.value = MakeStringValue(static_cast<const char*>(e.value.ref));
      if (ce.value.ref == nullptr) {
        QVMemoryPtrRelease(copy);
        return nullptr;
      }
    } else {
      ce.value = e.value;
      RetainValue(ce.value);
    }
    copy->entries.push_back(ce);
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Tracks.

const char* TrackKindKey(int32_t kind) {
  switch (kind) {
    case kQVTrackVideo:
      return "vidm";
    case kQVTrackAudio:
      return "audm";
    default:
      return nullptr;
  }
}

QVDictInt* TrackList(QVDictInt* clip, int32_t kind) {
  const char* key = TrackKindKey(kind);
  return key == nullptr ? nullptr : NodeAt(NodeAt(NodeAt(clip, "media"), key), "track");
}

// The track list of a kind, made (with its parents) when missing.
QVDictInt* EnsureTrackList(QVDictInt* clip, int32_t kind) {
  const char* key = TrackKindKey(kind);
  if (key == nullptr) return nullptr;
  QVDictInt* media = EnsureNode(clip, "media", false);
  QVDictInt* kind_node = media == nullptr ? nullptr : EnsureNode(media, key, false);
  return kind_node == nullptr ? nullptr : EnsureNode(kind_node, "track", true);
}

QVDictInt* NewTrack() {
  QVDictInt* track = NewNode(false, 0);
  if (track == nullptr) return nullptr;
  if (PutChild(track, "clip", NewNode(true, 0)) != kQVNoErr) {
    QVMemoryPtrRelease(track);
    return nullptr;
  }
  return track;
}

// The item list of a track, made when the track has none.
QVDictInt* TrackItems(QVDictInt* clip, int32_t kind, int32_t track) {
  QVDictInt* t = NodeEntry(TrackList(clip, kind), track);
  return t == nullptr ? nullptr : EnsureNode(t, "clip", true);
}

bool IsTransitionNode(QVDictInt* item) {
  int32_t type = 0;
  return item != nullptr && ReadInt32(item, "type", &type) && type == kQVItemTypeTransition;
}

// ---------------------------------------------------------------------------
// The flat model of one track.

struct Seg {
  QVDictInt* node = nullptr;  // one reference
  bool transition = false;
  double s = 0.0;  // clip: start with transitions; transition: T0
  double e = 0.0;  // clip: end with transitions; transition: T1
  double in = 0.0;
  double out = 0.0;
  int32_t alignment = 1;
};

class Track {
 public:
  Track() = default;
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;
  ~Track() {
    for (Seg& g : segs) QVMemoryPtrRelease(g.node);
  }
  std::vector<Seg> segs;
  QVDictInt* items = nullptr;  // the track's "clip" list (borrowed)
  // A model of a stretch of the list stands for its entries [first, first + span); the
  // entries just outside it are `before` and `after` (node null: none, not retained), read
  // for whether the stretch's ends join them. A whole model has neither.
  bool whole = true;
  std::size_t first = 0;
  std::size_t span = 0;
  Seg before;
  Seg after;
};

// Whether the clip at k begins with the transition before it (its start
// with transitions is the transition's T0), or ends with the one after it
// (its end with transitions is T1). A one-sided transition at a neighbour's
// tail or head stands beside the clip in the list without joining it.
bool JoinedBefore(const Track& t, std::size_t k) {
  return k > 0 && k < t.segs.size() && !t.segs[k].transition && t.segs[k - 1].transition &&
         Same(t.segs[k].s, t.segs[k - 1].s);
}
bool JoinedAfter(const Track& t, std::size_t k) {
  return k + 1 < t.segs.size() && !t.segs[k].transition && t.segs[k + 1].transition &&
         Same(t.segs[k].e, t.segs[k + 1].e);
}

// The same, looking past a stretch's ends at the entries beside it.
bool HeadJoined(const Track& t, std::size_t k) {
  if (k > 0 || t.before.node == nullptr) return JoinedBefore(t, k);
  return !t.segs[k].transition && t.before.transition && Same(t.segs[k].s, t.before.s);
}
bool TailJoined(const Track& t, std::size_t k) {
  if (k + 1 < t.segs.size() || t.after.node == nullptr) return JoinedAfter(t, k);
  return !t.segs[k].transition && t.after.transition && Same(t.segs[k].e, t.after.e);
}

// The model of the item at index (1-based) as the list holds it; node null for
// an entry that is no item. Not retained.
Seg ReadSeg(QVDictInt* items, int32_t i) {
  Seg g;
  QVDictInt* item = NodeEntry(items, i);
  if (item == nullptr) return g;
  g.node = item;
  g.transition = IsTransitionNode(item);
  g.s = DoubleOr(item, "start", 0.0);
  g.e = DoubleOr(item, "end", g.s);
  if (g.transition) {
    ReadInt32(item, "alignment", &g.alignment);
  } else {
    // A clip says -1.0 on a side where it joins the transition beside it;
    // a clip with its own time there stands apart from a one-sided
    // transition (a fade to or from a gap) of its neighbour.
    QVDictInt* before = NodeEntry(items, i - 1);
    QVDictInt* after = NodeEntry(items, i + 1);
    if (IsTransitionNode(before) && g.s < 0.0) g.s = DoubleOr(before, "start", 0.0);
    if (IsTransitionNode(after) && g.e < 0.0) g.e = DoubleOr(after, "end", g.s);
    g.in = DoubleOr(item, "in", 0.0);
    g.out = DoubleOr(item, "out", g.in + (g.e - g.s));
  }
  return g;
}

void ReadTrack(QVDictInt* items, Track* t) {
  t->items = items;
  const int32_t n = ListCount(items);
  for (int32_t i = 1; i <= n; ++i) {
    Seg g = ReadSeg(items, i);
    if (g.node == nullptr) continue;
    QVMemoryPtrUse(g.node);
    t->segs.push_back(g);
  }
  t->span = static_cast<std::size_t>(n);
}

// ---------------------------------------------------------------------------
// The times of a track's items, kept between edits while the track does not
// change (a NodeView), so that an edit of a long track reads and writes only
// the stretch it changes.

struct TrackTimes : NodeView {
  std::vector<Seg> segs;  // one per entry when ordered; nodes not retained
  double end = 0.0;       // the latest end of any item (0 for none)
  // Every entry is an item whose times are stored as WriteTrack writes them,
  // and no item starts or ends before the one in front of it: an edit may
  // then take the stretch it changes for the whole track.
  bool ordered = false;
};

// Whether the value under key is the double WriteTrack stores.
bool Stored(QVDictInt* node, std::string_view key, double d) {
  const Value* v = ValueAt(node, key);
  if (v == nullptr || v->type != kQVTypeFloat64) return false;
  double stored = 0.0;
  std::memcpy(&stored, v->bytes, sizeof stored);
  return stored == d;
}

// Whether all[k], of the times of a whole list, is stored as WriteTrack writes
// it and in order with the item before it.
bool InOrder(const std::vector<Seg>& all, std::size_t k) {
  const Seg& g = all[k];
  if (g.node == nullptr || g.e < g.s) return false;
  if (k > 0 && (g.s < all[k - 1].s || g.e < all[k - 1].e)) return false;
  if (g.transition) {
    const Value* a = ValueAt(g.node, "alignment");
    int32_t alignment = 0;
    if (a == nullptr || a->type != kQVTypeInt32) return false;
    std::memcpy(&alignment, a->bytes, sizeof alignment);
    return alignment == g.alignment && Stored(g.node, "start", g.s) && Stored(g.node, "end", g.e);
  }
  const bool head = k > 0 && all[k - 1].transition && Same(g.s, all[k - 1].s);
  const bool tail = k + 1 < all.size() && all[k + 1].transition && Same(g.e, all[k + 1].e);
  return Stored(g.node, "start", head ? kUnset : g.s) &&
         Stored(g.node, "end", tail ? kUnset : g.e) && Stored(g.node, "in", g.in) &&
         Stored(g.node, "out", g.out);
}

void WatchTimeKeys() {
  static const bool watched = [] {
    for (const char* key : {"type", "start", "end", "in", "out", "alignment"}) {
      WatchViewKey(InternKey(key));
    }
    return true;
  }();
  (void)watched;
}

// The kept times of the list, read now when none are kept; null for no list.
TrackTimes* TimesOf(QVDictInt* items) {
  if (items == nullptr) return nullptr;
  if (auto* kept = static_cast<TrackTimes*>(FindView(items->view))) return kept;
  WatchTimeKeys();
  auto times = std::make_unique<TrackTimes>();
  const int32_t n = ListCount(items);
  times->segs.reserve(static_cast<std::size_t>(n));
  bool ordered = true;
  for (int32_t i = 1; i <= n; ++i) {
    const Seg g = ReadSeg(items, i);
    ordered = ordered && g.node != nullptr;
    if (g.node != nullptr) times->end = std::max(times->end, g.e);
    times->segs.push_back(g);
  }
  for (std::size_t k = 0; k < times->segs.size() && ordered; ++k) {
    ordered = InOrder(times->segs, k);
  }
  times->ordered = ordered;
  TrackTimes* kept = times.get();
  const uint64_t id = KeepView(std::move(times));
  NoteViewNode(items, id);
  for (const Seg& g : kept->segs) {
    if (g.node != nullptr) NoteViewNode(g.node, id);
  }
  return kept;
}

}  // namespace

std::optional<std::pair<int32_t, int32_t>> ItemsAroundTime(QVDictInt* items, double time) {
  const TrackTimes* times = TimesOf(items);
  if (times == nullptr || !times->ordered) return std::nullopt;
  const std::vector<Seg>& all = times->segs;
  const auto lo =
      std::partition_point(all.begin(), all.end(), [&](const Seg& g) { return g.e <= time; });
  const auto hi = std::partition_point(lo, all.end(), [&](const Seg& g) { return g.s <= time; });
  return std::make_pair(static_cast<int32_t>(lo - all.begin()) + 1,
                        static_cast<int32_t>(hi - all.begin()) + 1);
}

std::optional<std::pair<int32_t, int32_t>> ItemsAcross(QVDictInt* items, double from, double to) {
  const TrackTimes* times = TimesOf(items);
  if (times == nullptr || !times->ordered) return std::nullopt;
  const std::vector<Seg>& all = times->segs;
  const auto lo =
      std::partition_point(all.begin(), all.end(), [&](const Seg& g) { return g.e <= from; });
  const auto hi = std::partition_point(lo, all.end(), [&](const Seg& g) { return g.s < to; });
  return std::make_pair(static_cast<int32_t>(lo - all.begin()) + 1,
                        static_cast<int32_t>(hi - all.begin()) + 1);
}

namespace {

// Reads the stretch of the list that an edit of [r0, r1) changes, with one
// item more on each side, when the kept times allow; else the whole list.
// Items outside the stretch end a frame or more before r0 or start a frame or
// more after r1, so the edit neither reaches them nor changes how they join.
void ReadStretch(QVDictInt* items, double r0, double r1, Track* t) {
  const TrackTimes* times = TimesOf(items);
  if (times == nullptr || !times->ordered) return ReadTrack(items, t);
  const std::vector<Seg>& all = times->segs;
  const auto a = static_cast<std::size_t>(
      std::partition_point(all.begin(), all.end(), [&](const Seg& g) { return g.e <= r0 - 1.0; }) -
      all.begin());
  const auto b = static_cast<std::size_t>(
      std::partition_point(all.begin(), all.end(), [&](const Seg& g) { return g.s < r1 + 1.0; }) -
      all.begin());
  t->items = items;
  t->whole = false;
  t->first = a > 0 ? a - 1 : 0;
  const std::size_t last = std::min(std::max(a, b) + 1, all.size());
  t->span = last - t->first;
  for (std::size_t k = t->first; k < last; ++k) {
    t->segs.push_back(all[k]);
    QVMemoryPtrUse(all[k].node);
  }
  if (t->first > 0) t->before = all[t->first - 1];
  if (last < all.size()) t->after = all[last];
}

// After a stretch was written: the kept times take the stretch's new items,
// read back from the list, as long as the track stays in order; else they are
// dropped, to be read again when next asked for.
void KeepStretch(Track* t, std::unique_ptr<NodeView> view, uint64_t id) {
  auto* times = static_cast<TrackTimes*>(view.get());
  if (times == nullptr) return;
  std::vector<Seg>& all = times->segs;
  const auto at = all.begin() + static_cast<std::ptrdiff_t>(t->first);
  all.insert(all.erase(at, at + static_cast<std::ptrdiff_t>(t->span)), t->segs.size(), Seg{});
  if (all.size() != static_cast<std::size_t>(ListCount(t->items))) return;
  // The stretch and the item on each side of it, whose joins may have changed.
  const std::size_t from = t->first > 0 ? t->first - 1 : 0;
  const std::size_t to = std::min(t->first + t->segs.size() + 1, all.size());
  for (std::size_t k = from; k < to; ++k) all[k] = ReadSeg(t->items, static_cast<int32_t>(k) + 1);
  for (std::size_t k = from; k < to; ++k) {
    if (!InOrder(all, k)) return;
  }
  if (to < all.size() && (all[to].s < all[to - 1].s || all[to].e < all[to - 1].e)) return;
  times->end = all.empty() ? 0.0 : std::max(0.0, all.back().e);
  KeepView(std::move(view), id);
  NoteViewNode(t->items, id);
  for (std::size_t k = from; k < to; ++k) NoteViewNode(all[k].node, id);
}

// Writes the model back: the list's entries it stands for in model order,
// every clip's times.
int32_t WriteTrack(Track* t) {
  // The kept times of a stretch outlive its writing, which would drop them.
  const uint64_t id = t->items->view;
  std::unique_ptr<NodeView> kept = t->whole ? nullptr : TakeView(id);
  const std::size_t n = t->segs.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Seg& g = t->segs[k];
    int32_t err = kQVNoErr;
    if (g.transition) {
      err = PutDouble(g.node, "start", g.s);
      if (err == kQVNoErr) err = PutDouble(g.node, "end", g.e);
      if (err == kQVNoErr) err = PutInt(g.node, "alignment", g.alignment);
    } else {
      const bool head = HeadJoined(*t, k);
      const bool tail = TailJoined(*t, k);
      err = PutDouble(g.node, "start", head ? kUnset : g.s);
      if (err == kQVNoErr) err = PutDouble(g.node, "end", tail ? kUnset : g.e);
      if (err == kQVNoErr) err = PutDouble(g.node, "in", g.in);
      if (err == kQVNoErr) err = PutDouble(g.node, "out", g.out);
    }
    if (err != kQVNoErr) return err;
  }
  Entries entries;
  entries.reserve(n);
  for (const Seg& g : t->segs) {
    Entry e;
    e.value = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(g.node)));
    entries.push_back(e);
  }
  if (t->whole) {
    TouchNode(t->items);
    t->items->entries.swap(entries);
    for (Entry& e : entries) ReleaseValue(e.value);
    return kQVNoErr;
  }
  TouchListStretch(t->items, t->first, t->span, entries.size());
  Entries gone(t->items->entries.begin() + static_cast<std::ptrdiff_t>(t->first),
               t->items->entries.begin() + static_cast<std::ptrdiff_t>(t->first + t->span));
  // An item leaving the track no longer feeds its times.
  for (Entry& e : gone) {
    auto* node = static_cast<QVDictInt*>(e.value.ref);
    if (node->view == id) node->view = 0;
  }
  t->items->entries.Splice(t->first, t->span, entries);
  for (Entry& e : gone) ReleaseValue(e.value);
  KeepStretch(t, std::move(kept), id);
  return kQVNoErr;
}

// The edit a transition stands on.
double EditPoint(const Seg& g) {
  switch (g.alignment) {
    case kQVAlignStart:
      return g.s;
    case kQVAlignEnd:
      return g.e;
    default:
      return g.s + std::floor((g.e - g.s) / 2.0);
  }
}

// Takes the transition at k out and leaves a cut at its edit point.
void RemoveTransition(Track* t, std::size_t k) {
  const Seg tr = t->segs[k];
  const double edit = EditPoint(tr);
  if (k > 0 && JoinedAfter(*t, k - 1)) {
    Seg& o = t->segs[k - 1];
    o.out -= o.e - edit;
    o.e = edit;
  }
  if (JoinedBefore(*t, k + 1)) {
    Seg& i = t->segs[k + 1];
    i.in += edit - i.s;
    i.s = edit;
  }
  QVMemoryPtrRelease(tr.node);
  t->segs.erase(t->segs.begin() + static_cast<std::ptrdiff_t>(k));
}

// Empties [r0, r1) of the track as an overwrite does: transitions that reach
// into it become cuts, clips inside it go, clips across its edges are
// trimmed, a clip across the whole range is split. `keep` is never touched.
int32_t ClearRange(Track* t, double r0, double r1, QVDictInt* keep) {
  for (bool again = true; again;) {
    again = false;
    for (std::size_t k = 0; k < t->segs.size(); ++k) {
      const Seg& g = t->segs[k];
      if (g.transition && g.s < r1 - kTimeTolerance && g.e > r0 + kTimeTolerance) {
        RemoveTransition(t, k);
        again = true;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < t->segs.size(); ++k) {
    Seg& g = t->segs[k];
    if (g.transition || g.node == keep) continue;
    if (g.e <= r0 + kTimeTolerance || g.s >= r1 - kTimeTolerance) continue;
    if (g.s >= r0 - kTimeTolerance && g.e <= r1 + kTimeTolerance) {
      QVMemoryPtrRelease(g.node);
      t->segs.erase(t->segs.begin() + static_cast<std::ptrdiff_t>(k));
      --k;
    } else if (g.s < r0 && g.e > r1) {
      QVDictInt* right = CopyItem(g.node);
      if (right == nullptr) return kQVErrMemory;
      Seg r = g;
      r.node = right;
      r.in = g.in + (r1 - g.s);
      r.s = r1;
      g.out -= g.e - r0;
      g.e = r0;
      t->segs.insert(t->segs.begin() + static_cast<std::ptrdiff_t>(k) + 1, r);
      ++k;
    } else if (g.s < r0) {
      g.out -= g.e - r0;
      g.e = r0;
    } else {
      g.in += r1 - g.s;
      g.s = r1;
    }
  }
  return kQVNoErr;
}

// Puts a clip into the track at its place by start (the range must be free).
void InsertClip(Track* t, const Seg& g) {
  std::size_t k = 0;
  while (k < t->segs.size() && t->segs[k].s < g.s - kTimeTolerance) ++k;
  // A transition ending where the clip starts belongs before it.
  while (k < t->segs.size() && t->segs[k].transition && t->segs[k].e <= g.s + kTimeTolerance) ++k;
  t->segs.insert(t->segs.begin() + static_cast<std::ptrdiff_t>(k), g);
}

// The sequence's length: the latest end of any item on any track.
double ContentLength(QVDictInt* clip) {
  double length = 0.0;
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(clip, kind);
    for (int32_t i = 1; i <= ListCount(tracks); ++i) {
      if (const TrackTimes* times = TimesOf(NodeAt(NodeEntry(tracks, i), "clip"))) {
        length = std::max(length, times->end);
      }
    }
  }
  return length;
}

int32_t UpdateDuration(QVDictInt* sequence) {
  if (ItemSubtype(sequence) != kSubtypeSequence) return kQVNoErr;
  const double length = ContentLength(sequence);
  double old = -2.0;
  if (ReadDouble(sequence, "duration", &old) && Same(old, length)) return kQVNoErr;
  return PutDouble(sequence, "duration", length);
}

// ---------------------------------------------------------------------------
// Media of clips.

struct MediaFacts {
  int32_t flags = 0;
  double duration = 0.0;
  int32_t framebase = 30;
  bool ntsc = false;
  int32_t channels = 0;
  bool still = false;
};

MediaFacts FactsOf(QVFileRec* file) {
  MediaFacts f;
  QVDictInt* props = FileRecordProps(file);
  ReadInt32(props, "flags", &f.flags);
  ReadDouble(props, "duration", &f.duration);
  ReadInt32(props, "framebase", &f.framebase);
  ReadBool(props, "ntscrate", &f.ntsc);
  QVDictInt* audio = NodeAt(props, "audio");
  for (int32_t i = 1; i <= ListCount(audio); ++i) {
    int32_t c = 0;
    if (ReadInt32(NodeEntry(audio, i), "channels", &c) && c > 0) f.channels += c;
  }
  if ((f.flags & kQVMediaHasAudio) != 0 && f.channels == 0) f.channels = 1;
  QVDictInt* first_video = NodeEntry(NodeAt(props, "video"), 1);
  f.still = (first_video != nullptr && ValueAt(first_video, "still") != nullptr) ||
            FileRecordMediaKind(file) == 1;
  return f;
}

// A track of a clip holding one item from 0 to length on channel `channel`;
// source(item) gives the item what it plays.
template <typename Source>
QVDictInt* OneItemTrack(const char* name, double length, int32_t channel, Source source) {
  QVDictInt* track = NewTrack();
  if (track == nullptr) return nullptr;
  QVDictInt* item = NewNode(false, 0);
  int32_t err = item == nullptr ? kQVErrMemory : kQVNoErr;
  if (err == kQVNoErr) err = PutInt(item, "type", kQVItemTypeClip);
  if (err == kQVNoErr) err = PutText(item, "name", name);
  if (err == kQVNoErr) err = PutDouble(item, "start", 0.0);
  if (err == kQVNoErr) err = PutDouble(item, "end", length);
  if (err == kQVNoErr) err = PutDouble(item, "in", 0.0);
  if (err == kQVNoErr) err = PutDouble(item, "out", length);
  if (err == kQVNoErr) err = PutDouble(item, "duration", length);
  if (err == kQVNoErr) err = source(item);
  if (err == kQVNoErr) err = PutInt(item, "channelIndex", channel);
  if (err == kQVNoErr) {
    err = AppendChild(NodeAt(track, "clip"), item);
    item = nullptr;
  }
  QVMemoryPtrRelease(item);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(track);
    return nullptr;
  }
  return track;
}

// A track of a clip holding one item that plays the whole media.
QVDictInt* MediaTrack(QVFileRec* file, const char* name, double length, int32_t channel) {
  return OneItemTrack(name, length, channel, [&](QVDictInt* item) {
    return PutShared(item, "file", kQVTypeFileRec, file);
  });
}

// The one video track of a still clip: one item showing frame `at` of the
// clip's media (or of the clip itself when it has no media file), so that
// whoever reads the still finds its frame and its media's timecode where any
// clip keeps them.
QVDictInt* StillTrack(QVDictInt* clip, const char* name, double at) {
  return OneItemTrack(name, kStillLength, 1, [&](QVDictInt* item) {
    int32_t err = PutDouble(item, "stillFrame", at);
    if (err == kQVNoErr) err = PutBool(item, "still", true);
    if (err != kQVNoErr) return err;
    QVFileRec* file = FileOf(clip);
    return file != nullptr ? PutShared(item, "file", kQVTypeFileRec, file)
                           : PutShared(item, "clip", kQVTypeDict, clip);
  });
}

// A new master clip of the media file, in no bin.
int32_t NewMasterClip(QVFileRec* file, QVDictInt** out) {
  const MediaFacts f = FactsOf(file);
  const std::string name = FileRecordName(file);
  QVDictInt* clip = NewNode(false, 0);
  if (clip == nullptr) return kQVErrMemory;
  int32_t err = PutInt(clip, "subtype", kSubtypeMasterClip);
  if (err == kQVNoErr) err = PutText(clip, "name", name.c_str());
  if (err == kQVNoErr) err = PutShared(clip, "file", kQVTypeFileRec, file);
  if (err == kQVNoErr) err = PutDouble(clip, "duration", f.duration);
  if (err == kQVNoErr) err = PutDouble(clip, "in", kUnset);
  if (err == kQVNoErr) err = PutDouble(clip, "out", kUnset);
  if (err == kQVNoErr) err = PutInt(clip, "framebase", f.framebase);
  if (err == kQVNoErr) err = PutBool(clip, "ntscrate", f.ntsc);
  if (err == kQVNoErr && f.still) err = PutBool(clip, "still", true);
  QVDictInt* video = err == kQVNoErr ? EnsureTrackList(clip, kQVTrackVideo) : nullptr;
  QVDictInt* audio = err == kQVNoErr ? EnsureTrackList(clip, kQVTrackAudio) : nullptr;
  if (err == kQVNoErr && (video == nullptr || audio == nullptr)) err = kQVErrMemory;
  if (err == kQVNoErr && (f.flags & kQVMediaHasVideo) != 0) {
    err = AppendChild(video, MediaTrack(file, name.c_str(), f.duration, 1));
  }
  for (int32_t c = 1; err == kQVNoErr && (f.flags & kQVMediaHasAudio) != 0 && c <= f.channels;
       ++c) {
    err = AppendChild(audio, MediaTrack(file, name.c_str(), f.duration, c));
  }
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(clip);
    return err;
  }
  *out = clip;
  return kQVNoErr;
}

// A new track item playing channel `channel` of the clip from in to out.
QVDictInt* NewTrackItem(QVDictInt* clip, int32_t channel, double in, double out) {
  QVDictInt* item = NewNode(false, 0);
  if (item == nullptr) return nullptr;
  const int32_t subtype = ItemSubtype(clip);
  QVFileRec* file = FileOf(clip);
  bool freeze = false;
  ReadBool(clip, "freeze", &freeze);
  bool still = false;
  ReadBool(clip, "still", &still);
  if (file != nullptr && FactsOf(file).still) still = true;
  double length = DoubleOr(clip, "duration", 0.0);
  if (subtype == kSubtypeSequence && length <= 0.0) length = ContentLength(clip);
  int32_t err = PutInt(item, "type", kQVItemTypeClip);
  if (err == kQVNoErr) err = PutText(item, "name", ReadText(clip, "name"));
  if (err == kQVNoErr) err = PutDouble(item, "in", in);
  if (err == kQVNoErr) err = PutDouble(item, "out", out);
  if (err == kQVNoErr) err = PutDouble(item, "duration", length > 0.0 ? length : out);
  if (err == kQVNoErr) err = PutInt(item, "channelIndex", channel);
  if (err == kQVNoErr && file != nullptr) err = PutShared(item, "file", kQVTypeFileRec, file);
  // A nested sequence or a freeze frame plays its clip; a master clip is
  // reached through its media.
  if (err == kQVNoErr && (subtype == kSubtypeSequence || freeze)) {
    err = PutShared(item, "clip", kQVTypeDict, clip);
  }
  if (err == kQVNoErr && freeze) {
    err = PutBool(item, "freeze", true);
    if (err == kQVNoErr) err = PutDouble(item, "stillFrame", DoubleOr(clip, "stillFrame", 0.0));
  }
  if (err == kQVNoErr && still) err = PutBool(item, "still", true);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(item);
    return nullptr;
  }
  return item;
}

// ---------------------------------------------------------------------------
// gEditLib.

QVDictInt* SequenceCreate(const char* name, const char* preset_name, int32_t, int32_t, int32_t) {
  return Guarded("QVSequenceCreate", [&]() -> QVDictInt* {
    if (name == nullptr || preset_name == nullptr) return nullptr;
    const std::vector<kv::host::SequencePreset> presets = kv::host::SequencePresets();
    const auto p = std::find_if(presets.begin(), presets.end(),
                                [&](const auto& x) { return x.name == preset_name; });
    if (p == presets.end()) return nullptr;
    QVDictInt* seq = NewNode(false, 0);
    if (seq == nullptr) return nullptr;
    int32_t err = PutInt(seq, "subtype", kSubtypeSequence);
    if (err == kQVNoErr) err = PutText(seq, "name", name);
    if (err == kQVNoErr) err = PutDouble(seq, "duration", 0.0);
    if (err == kQVNoErr) err = PutDouble(seq, "in", kUnset);
    if (err == kQVNoErr) err = PutDouble(seq, "out", kUnset);
    if (err == kQVNoErr) err = PutInt(seq, "framebase", p->framebase);
    if (err == kQVNoErr) err = PutBool(seq, "ntscrate", p->ntsc);
    if (err == kQVNoErr) err = PutInt(seq, "width", p->width);
    if (err == kQVNoErr) err = PutInt(seq, "height", p->height);
    if (err == kQVNoErr) err = PutDouble(seq, "sampleRate", p->sample_rate);
    if (err == kQVNoErr) err = Put(seq, "renderQuality", MakeIntValue(kQVTypeQuality, 1));
    if (err == kQVNoErr) err = PutInt(seq, "targetVideo", 1);
    if (err == kQVNoErr) err = PutInt(seq, "targetAudio", 1);
    if (err == kQVNoErr) err = PutText(seq, "preset", p->name.c_str());
    QVDictInt* outputs = nullptr;
    if (err == kQVNoErr) {
      QVDictInt* props = EnsureNode(seq, "seqProps", false);
      QVDictInt* group = props == nullptr ? nullptr : EnsureNode(props, "audioGroup", false);
      outputs = group == nullptr ? nullptr : EnsureNode(group, "outputs", true);
      if (outputs == nullptr) err = kQVErrMemory;
    }
    if (err == kQVNoErr) {
      QVDictInt* output = NewNode(false, 0);
      err = output == nullptr ? kQVErrMemory : PutText(output, "name", "Output 1");
      if (err == kQVNoErr) err = PutInt(output, "grouping", 2);
      if (err == kQVNoErr) {
        err = AppendChild(outputs, output);
      } else {
        QVMemoryPtrRelease(output);
      }
    }
    if (err == kQVNoErr && EnsureNode(seq, "markers", true) == nullptr) err = kQVErrMemory;
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      if (err != kQVNoErr) break;
      QVDictInt* tracks = EnsureTrackList(seq, kind);
      err = tracks == nullptr ? kQVErrMemory : AppendChild(tracks, NewTrack());
    }
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(seq);
      return nullptr;
    }
    return seq;
  });
}

int32_t SequenceAddTrack(QVDictInt* sequence, int32_t kind, int32_t, int32_t) {
  return Guarded("QVSequenceAddTrack", [&] {
    if (!IsNode(sequence) || sequence->is_list || TrackKindKey(kind) == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* tracks = EnsureTrackList(sequence, kind);
    if (tracks == nullptr) return int32_t{kQVErrBadArgument};
    return AppendChild(tracks, NewTrack());
  });
}

// Calls the matcher for every effect in tree order: a dictionary holding a
// "children" list is a group and is walked into, any other dictionary is an
// effect.
int32_t WalkEffects(QVDictInt* node, QVEffectMatchProc matcher, void* context, int32_t depth) {
  if (depth > kMaxWalkDepth) return kQVNoErr;
  for (std::size_t i = 0; i < node->entries.size(); ++i) {
    const Value& v = node->entries[i].value;
    if (v.type != kQVTypeDict) continue;
    auto* child = static_cast<QVDictInt*>(QVMemoryPtrUse(v.ref));
    QVDictInt* group = NodeAt(child, "children");
    int32_t answer = kQVNoErr;
    if (child->is_list) {
      answer = WalkEffects(child, matcher, context, depth + 1);
    } else if (group != nullptr && group->is_list) {
      answer = WalkEffects(group, matcher, context, depth + 1);
    } else {
      answer = matcher(child, context);
    }
    QVMemoryPtrRelease(child);
    if (answer != kQVNoErr) return answer;
  }
  return kQVNoErr;
}

int32_t EffectFind(const char* root, const char* kind, int32_t, QVEffectMatchProc matcher,
                   void* context) {
  return Guarded("QVEffectFind", [&] {
    if (root == nullptr || matcher == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* tree = NodeAt(RootNode(), root);
    if (tree != nullptr && kind != nullptr) tree = NodeAt(tree, kind);
    if (tree == nullptr) return int32_t{kQVErrAbsent};
    QVMemoryPtrUse(tree);
    const int32_t answer = WalkEffects(tree, matcher, context, 0);
    QVMemoryPtrRelease(tree);
    return answer;
  });
}

// ---------------------------------------------------------------------------
// gEditAddLib.

double GivenOr(double value, double fallback) { return value >= 0.0 ? value : fallback; }

int32_t AddFull(QVDictInt* clip, QVDictInt* sequence, int32_t mode, const QVEditTrackMapEntry* map,
                double source_in, double source_out, double source_duration, double record_in,
                double record_out, double record_duration, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVEditAddFull", [&] {
    if (!IsNode(clip) || !IsNode(sequence) || clip == sequence || map == nullptr ||
        (mode != kQVEditOverwrite && mode != kQVEditNewTrack) || !(record_in >= 0.0)) {
      return int32_t{kQVErrBadArgument};
    }
    // Three points: the source range from the given points, else the clip's
    // in and out; a record out or duration stands in for a missing source out.
    const double clip_in = DoubleOr(clip, "in", kUnset);
    const double clip_out = DoubleOr(clip, "out", kUnset);
    double length = DoubleOr(clip, "duration", 0.0);
    if (ItemSubtype(clip) == kSubtypeSequence && length <= 0.0) length = ContentLength(clip);
    const double in = GivenOr(source_in, GivenOr(clip_in, 0.0));
    double out = source_out >= 0.0 ? source_out : -1.0;
    if (out < 0.0 && source_duration > 0.0) out = in + source_duration;
    if (out < 0.0 && record_out >= 0.0) out = in + (record_out - record_in);
    if (out < 0.0 && record_duration > 0.0) out = in + record_duration;
    if (out < 0.0) out = GivenOr(clip_out, length);
    if (!std::isfinite(in) || !std::isfinite(out) || !std::isfinite(record_in) || out <= in) {
      return int32_t{kQVErrBadArgument};
    }
    const double r0 = record_in;
    const double r1 = record_in + (out - in);
    // Every mapped track must be there before anything is placed.
    auto mapped = [&](const QVEditTrackMapEntry& m) {
      return m.track > 0 && (m.kind == kQVTrackVideo || m.kind == kQVTrackAudio);
    };
    int32_t wanted = 0;
    for (int32_t n = 0; n < kQVEditTrackMapEntries; ++n) {
      if (!mapped(map[n])) continue;
      if (map[n].track > ListCount(TrackList(sequence, map[n].kind))) {
        return int32_t{kQVErrBadArgument};
      }
      ++wanted;
    }
    if (wanted == 0) return int32_t{kQVErrBadArgument};
    for (int32_t n = 0; n < kQVEditTrackMapEntries; ++n) {
      const QVEditTrackMapEntry& m = map[n];
      if (!mapped(m)) continue;
      QVDictInt* item = NewTrackItem(clip, m.kind == kQVTrackVideo ? 1 : n + 1, in, out);
      if (item == nullptr) return int32_t{kQVErrMemory};
      int32_t track = m.track;
      if (mode == kQVEditNewTrack) {
        // A new track right above the mapped one.
        QVDictInt* tracks = TrackList(sequence, m.kind);
        QVDictInt* made = NewTrack();
        if (made == nullptr || static_cast<std::size_t>(track) > tracks->entries.size()) {
          QVMemoryPtrRelease(made);
          QVMemoryPtrRelease(item);
          return int32_t{kQVErrMemory};
        }
        Entry e;
        e.value = MakeNodeValue(made);
        TouchNode(tracks);
        tracks->entries.insert(tracks->entries.begin() + track, e);
        ++track;
      }
      QVDictInt* items = TrackItems(sequence, m.kind, track);
      if (items == nullptr) {
        QVMemoryPtrRelease(item);
        return int32_t{kQVErrMemory};
      }
      Track t;
      ReadStretch(items, r0, r1, &t);
      Seg g;
      g.node = item;
      g.s = r0;
      g.e = r1;
      g.in = in;
      g.out = out;
      if (const int32_t err = ClearRange(&t, r0, r1, nullptr)) {
        QVMemoryPtrRelease(item);
        return err;
      }
      InsertClip(&t, g);
      if (const int32_t err = WriteTrack(&t)) return err;
    }
    return UpdateDuration(sequence);
  });
}

// Whether the effect is an audio transition: its "mediatype", else where
// the host's trees hold it.
bool ContainsNode(QVDictInt* tree, QVDictInt* node, int32_t depth) {
  if (tree == nullptr || depth > kMaxWalkDepth) return false;
  if (tree == node) return true;
  for (const Entry& e : tree->entries) {
    if (e.value.type == kQVTypeDict &&
        ContainsNode(static_cast<QVDictInt*>(e.value.ref), node, depth + 1)) {
      return true;
    }
  }
  return false;
}

bool IsAudioEffect(QVDictInt* effect) {
  if (const char* type = ReadText(effect, "mediatype")) {
    return strcasecmp(type, "audio") == 0;
  }
  QVDictInt* root = RootNode();
  return ContainsNode(NodeAt(NodeAt(root, "transitions"), "audio"), effect, 0) ||
         ContainsNode(NodeAt(NodeAt(NodeAt(root, "qvxtras"), "transitions"), "audio"), effect, 0);
}

// The transition standing at time t on the track, or the track's size.
std::size_t TransitionAt(const Track& t, double time) {
  for (std::size_t k = 0; k < t.segs.size(); ++k) {
    const Seg& g = t.segs[k];
    if (g.transition && time >= g.s - kTimeTolerance && time <= g.e + kTimeTolerance) return k;
  }
  return t.segs.size();
}

// The clips ending (outgoing) and starting (incoming) at time, by index; the
// track's size for none.
void ClipsAt(const Track& t, double time, std::size_t* outgoing, std::size_t* incoming) {
  *outgoing = *incoming = t.segs.size();
  for (std::size_t k = 0; k < t.segs.size(); ++k) {
    const Seg& g = t.segs[k];
    if (g.transition) continue;
    if (Same(g.e, time)) *outgoing = k;
    if (Same(g.s, time) && *incoming == t.segs.size()) *incoming = k;
  }
}

int32_t CanAddTransition(QVDictInt* sequence, const QVItemSpec* spec, double time, int32_t, int32_t,
                         int32_t) {
  return Guarded("QVEditCanAddTransition", [&] {
    if (!IsNode(sequence) || spec == nullptr || TrackKindKey(spec->kind) == nullptr ||
        !std::isfinite(time)) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* items = NodeAt(NodeEntry(TrackList(sequence, spec->kind), spec->track), "clip");
    if (items == nullptr) return int32_t{kQVErrAbsent};
    Track t;
    ReadTrack(items, &t);
    if (TransitionAt(t, time) < t.segs.size()) return int32_t{kQVErrTransitionReplaced};
    std::size_t outgoing = 0;
    std::size_t incoming = 0;
    ClipsAt(t, time, &outgoing, &incoming);
    return (outgoing < t.segs.size() || incoming < t.segs.size()) ? int32_t{kQVNoErr}
                                                                  : int32_t{kQVErrAbsent};
  });
}

int32_t AddTransition(QVDictInt* effect, QVDictInt* sequence, int32_t track, double time, int32_t,
                      int32_t alignment, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVEditAddTransition", [&] {
    if (!IsNode(effect) || effect->is_list || !IsNode(sequence) || !std::isfinite(time) ||
        (alignment != kQVAlignCentre && alignment != kQVAlignStart && alignment != kQVAlignEnd)) {
      return int32_t{kQVErrBadArgument};
    }
    const int32_t kind = IsAudioEffect(effect) ? kQVTrackAudio : kQVTrackVideo;
    QVDictInt* items = NodeAt(NodeEntry(TrackList(sequence, kind), track), "clip");
    if (items == nullptr) return int32_t{kQVErrBadArgument};
    int32_t framebase = 30;
    ReadInt32(sequence, "framebase", &framebase);
    const double seconds = DoubleOr(effect, "duration", 1.0);
    const double length = std::floor(seconds * framebase + 0.5);
    if (!std::isfinite(length) || length < 1.0) return int32_t{kQVErrBadArgument};
    Track t;
    ReadTrack(items, &t);
    // Adding where a transition stands replaces it.
    if (const std::size_t k = TransitionAt(t, time); k < t.segs.size()) RemoveTransition(&t, k);
    std::size_t o = 0;
    std::size_t i = 0;
    ClipsAt(t, time, &o, &i);
    const std::size_t none = t.segs.size();
    Seg g;
    g.transition = true;
    g.alignment = alignment;
    switch (alignment) {
      case kQVAlignStart:
        g.s = time;
        break;
      case kQVAlignEnd:
        g.s = time - length;
        break;
      default:
        g.s = time - std::floor(length / 2.0);
        break;
    }
    g.e = g.s + length;
    // A centred transition needs both clips; one at the incoming clip's head
    // needs that clip, one at the outgoing clip's tail that one.
    if ((alignment == kQVAlignCentre && (o == none || i == none)) ||
        (alignment == kQVAlignStart && i == none) || (alignment == kQVAlignEnd && o == none)) {
      return int32_t{kQVErrGeneral};
    }
    // Both edges must stay inside the clips, which must have media there.
    if (o != none && (g.s < t.segs[o].s - kTimeTolerance)) return int32_t{kQVErrGeneral};
    if (i != none &&
        (g.e > t.segs[i].e + kTimeTolerance || t.segs[i].in - (time - g.s) < -kTimeTolerance)) {
      return int32_t{kQVErrGeneral};
    }
    QVDictInt* node = NewNode(false, 0);
    if (node == nullptr) return int32_t{kQVErrMemory};
    g.node = node;
    int32_t err = PutInt(node, "type", kQVItemTypeTransition);
    if (err == kQVNoErr) err = PutText(node, "name", ReadText(effect, "name"));
    if (err == kQVNoErr) err = PutDouble(node, "duration", length);
    if (err == kQVNoErr) err = PutChild(node, "effect", CopyItem(effect));
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(node);
      return err;
    }
    if (o != none) {
      t.segs[o].out += g.e - time;
      t.segs[o].e = g.e;
    }
    if (i != none) {
      t.segs[i].in -= time - g.s;
      t.segs[i].s = g.s;
    }
    t.segs.insert(t.segs.begin() + static_cast<std::ptrdiff_t>(i != none ? i : o + 1), g);
    if (const int32_t werr = WriteTrack(&t)) return werr;
    return UpdateDuration(sequence);
  });
}

// ---------------------------------------------------------------------------
// gClipCreateLib.

int32_t CreateFromMedia(QVFileRec* const* file, int32_t, QVDictInt** clip) {
  return Guarded("QVClipCreateFromMedia", [&] {
    if (clip == nullptr) return int32_t{kQVErrBadArgument};
    *clip = nullptr;
    if (file == nullptr || !IsFileRecord(*file)) return int32_t{kQVErrBadArgument};
    return NewMasterClip(*file, clip);
  });
}

int32_t CreateStill(QVDictInt* clip, QVDictInt** still, double at, double,
                    const char* const* name) {
  return Guarded("QVClipCreateStill", [&] {
    if (still == nullptr) return int32_t{kQVErrBadArgument};
    *still = nullptr;
    if (!IsNode(clip) || clip->is_list || !std::isfinite(at)) return int32_t{kQVErrBadArgument};
    const char* title =
        (name != nullptr && *name != nullptr && **name != '\0') ? *name : ReadText(clip, "name");
    QVDictInt* s = NewNode(false, 0);
    if (s == nullptr) return int32_t{kQVErrMemory};
    int32_t framebase = 30;
    ReadInt32(clip, "framebase", &framebase);
    bool ntsc = false;
    ReadBool(clip, "ntscrate", &ntsc);
    int32_t err = PutInt(s, "subtype", kSubtypeClip);
    if (err == kQVNoErr) err = PutText(s, "name", title);
    if (err == kQVNoErr) err = PutBool(s, "freeze", true);
    if (err == kQVNoErr) err = PutDouble(s, "stillFrame", at < 0.0 ? 0.0 : at);
    if (err == kQVNoErr) err = PutDouble(s, "duration", kStillLength);
    if (err == kQVNoErr) err = PutDouble(s, "in", kUnset);
    if (err == kQVNoErr) err = PutDouble(s, "out", kUnset);
    if (err == kQVNoErr) err = PutInt(s, "framebase", framebase);
    if (err == kQVNoErr) err = PutBool(s, "ntscrate", ntsc);
    if (err == kQVNoErr) err = PutShared(s, "clip", kQVTypeDict, clip);
    if (QVFileRec* file = FileOf(clip); err == kQVNoErr && file != nullptr) {
      err = PutShared(s, "file", kQVTypeFileRec, file);
    }
    if (err == kQVNoErr) {
      QVDictInt* video = EnsureTrackList(s, kQVTrackVideo);
      err = video == nullptr ? kQVErrMemory
                             : AppendChild(video, StillTrack(clip, title, at < 0.0 ? 0.0 : at));
    }
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(s);
      return err;
    }
    *still = s;
    return int32_t{kQVNoErr};
  });
}

int32_t ItemSpecCompare(const void* a, const void* b, void*) {
  // A missing spec sorts first, so that a damaged list still sorts without reading it.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const auto& x = *static_cast<const QVItemSpec*>(a);
  const auto& y = *static_cast<const QVItemSpec*>(b);
  const auto order = std::tie(x.kind, x.track, x.index) <=> std::tie(y.kind, y.track, y.index);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int32_t SetInOut(QVDictInt* clip, double in, double out) {
  return Guarded("QVClipSetInOut", [&] {
    if (!IsNode(clip) || clip->is_list || !std::isfinite(in) || !std::isfinite(out)) {
      return int32_t{kQVErrBadArgument};
    }
    const double i = in < 0.0 ? kUnset : in;
    const double o = out < 0.0 ? kUnset : out;
    if (i >= 0.0 && o >= 0.0 && o < i) return int32_t{kQVErrBadArgument};
    int32_t err = PutDouble(clip, "in", i);
    if (err == kQVNoErr) err = PutDouble(clip, "out", o);
    return err;
  });
}

int32_t BeginChange(QVDictInt* clip, int32_t) {
  return Guarded("QVClipBeginChange", [&] {
    return (IsNode(clip) && !clip->is_list) ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument};
  });
}

int32_t EndChange(QVDictInt* clip, double, int32_t error, int32_t) {
  return Guarded("QVClipEndChange", [&] {
    if (!IsNode(clip) || clip->is_list) return error != 0 ? error : int32_t{kQVErrBadArgument};
    const int32_t err = UpdateDuration(clip);
    return error != 0 ? error : err;
  });
}

// ---------------------------------------------------------------------------
// gClipAdjustLib.

// The clip item at spec in a model of its track; the model's size when none.
// The model is the stretch from the item's start to `reach` frames past its
// end when the track's kept times allow, else the whole track.
std::size_t LocateClip(QVDictInt* sequence, const QVItemSpec* spec, Track* t, double reach = 0.0) {
  QVDictInt* items = NodeAt(NodeEntry(TrackList(sequence, spec->kind), spec->track), "clip");
  const TrackTimes* times = TimesOf(items);
  if (times != nullptr && times->ordered) {
    if (spec->index < 1 || static_cast<std::size_t>(spec->index) > times->segs.size()) {
      t->items = items;
      return t->segs.size();
    }
    const Seg g = times->segs[static_cast<std::size_t>(spec->index) - 1];
    ReadStretch(items, g.s, g.e + reach, t);
    if (g.transition) return t->segs.size();
    std::size_t k = 0;
    while (k < t->segs.size() && t->segs[k].node != g.node) ++k;
    return k;
  }
  ReadTrack(items, t);
  if (spec->index < 1 || static_cast<std::size_t>(spec->index) > t->segs.size() ||
      ListCount(items) != static_cast<int32_t>(t->segs.size())) {
    return t->segs.size();
  }
  const auto k = static_cast<std::size_t>(spec->index) - 1;
  return t->segs[k].transition ? t->segs.size() : k;
}

int32_t ItemReplaceSource(QVDictInt* sequence, const QVItemSpec* spec, QVFileRec* file, int32_t) {
  return Guarded("QVClipItemReplaceSource", [&] {
    if (!IsNode(sequence) || spec == nullptr || !IsFileRecord(file)) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    QVDictInt* item = t.segs[k].node;
    if (FileOf(item) == file) return int32_t{kQVNoErr};
    int32_t err = PutShared(item, "file", kQVTypeFileRec, file);
    // A master clip is reached through the media: the item's own source clip
    // stays only when it is a nested sequence or a freeze frame.
    if (QVDictInt* source = NodeAt(item, "clip"); err == kQVNoErr && source != nullptr) {
      bool freeze = false;
      ReadBool(source, "freeze", &freeze);
      if (ItemSubtype(source) != kSubtypeSequence && !freeze) err = RemoveKey(item, "clip");
    }
    return err;
  });
}

int32_t ItemSetSpeed(QVDictInt* sequence, const QVItemSpec* spec, int32_t, QVClipSpeedRecord r) {
  return Guarded("QVClipItemSetSpeed", [&] {
    if (!IsNode(sequence) || spec == nullptr) return int32_t{kQVErrBadArgument};
    const double speed = std::fabs(static_cast<double>(r.speed));
    if (!std::isfinite(speed) || speed <= 0.0 || !std::isfinite(r.length) || r.length < 1.0) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    std::size_t k = LocateClip(sequence, spec, &t, r.length);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    // The end moves: a transition at the tail would have to move with it.
    if (JoinedAfter(t, k)) return int32_t{kQVErrGeneral};
    QVDictInt* item = t.segs[k].node;
    const double old_speed = std::fabs(DoubleOr(item, "speed", 1.0));
    const double head = JoinedBefore(t, k) ? t.segs[k - 1].e : t.segs[k].s;
    const double end = head + r.length;
    if (end > t.segs[k].e) {
      if (const int32_t err = ClearRange(&t, t.segs[k].e, end, item)) return err;
      k = 0;
      while (t.segs[k].node != item) ++k;
    }
    // The in point keeps showing the same media frame.
    Seg& g = t.segs[k];
    g.in = g.in * (old_speed > 0.0 ? old_speed : 1.0) / speed;
    g.e = end;
    g.out = g.in + (g.e - g.s);
    const bool reverse = r.reverse != 0 || r.reverse2 != 0;
    int32_t err = PutDouble(item, "speed", reverse ? -speed : speed);
    if (err == kQVNoErr) err = PutBool(item, "reverse", reverse);
    if (err == kQVNoErr) err = WriteTrack(&t);
    if (err == kQVNoErr) err = UpdateDuration(sequence);
    return err;
  });
}

// {"value": level, "keyframe": []} in node (each unless there).
int32_t MakeLevel(QVDictInt* node, double level) {
  if (ValueAt(node, "value") == nullptr) {
    if (const int32_t err = PutFloat(node, "value", level)) return err;
  }
  return EnsureNode(node, "keyframe", true) == nullptr ? int32_t{kQVErrBadArgument}
                                                       : int32_t{kQVNoErr};
}

const char* KeyText(int32_t key) {
  const std::string* name = KeyName(key);
  return name == nullptr ? nullptr : name->c_str();
}

int32_t ItemAddVideoAttribute(QVDictInt* node, int32_t group, int32_t attribute, int32_t) {
  return Guarded("QVClipItemAddVideoAttribute", [&] {
    const char* group_key = KeyText(group);
    const char* attribute_key = KeyText(attribute);
    if (!IsNode(node) || node->is_list || group_key == nullptr || attribute_key == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* g = EnsureNode(node, group_key, false);
    QVDictInt* a = g == nullptr ? nullptr : EnsureNode(g, attribute_key, false);
    return a == nullptr ? int32_t{kQVErrBadArgument} : MakeLevel(a, 100.0);
  });
}

int32_t ItemAddAudioAttribute(QVDictInt* node, int32_t attribute, int32_t) {
  return Guarded("QVClipItemAddAudioAttribute", [&] {
    const char* key = KeyText(attribute);
    if (!IsNode(node) || node->is_list || key == nullptr) return int32_t{kQVErrBadArgument};
    // A track item holds the attribute under its key; any other node is the
    // attribute itself.
    QVDictInt* a = ValueAt(node, "type") != nullptr ? EnsureNode(node, key, false) : node;
    return a == nullptr ? int32_t{kQVErrBadArgument} : MakeLevel(a, 1.0);
  });
}

// ---------------------------------------------------------------------------
// Links, markers, master clips.

int32_t LinkItems(QVDictInt* sequence, const QVItemSpec* specs, int32_t count) {
  return Guarded("QVClipLinkItems", [&] {
    if (!IsNode(sequence) || specs == nullptr || count < 2) return int32_t{kQVErrBadArgument};
    std::vector<QVDictInt*> members;
    std::vector<int32_t> old_groups;
    for (int32_t n = 0; n < count; ++n) {
      Track t;
      const std::size_t k = LocateClip(sequence, &specs[n], &t);
      if (k == t.segs.size()) return int32_t{kQVErrNoItem};
      members.push_back(t.segs[k].node);
      int32_t g = 0;
      if (ReadInt32(t.segs[k].node, "linkGroup", &g) && g > 0) old_groups.push_back(g);
    }
    int32_t next = 1;
    ReadInt32(sequence, "nextLinkGroup", &next);
    if (next < 1) next = 1;
    // Items already linked to a member join the new group with it.
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      QVDictInt* tracks = TrackList(sequence, kind);
      for (int32_t i = 1; i <= ListCount(tracks) && !old_groups.empty(); ++i) {
        QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
        for (int32_t j = 1; j <= ListCount(items); ++j) {
          QVDictInt* item = NodeEntry(items, j);
          int32_t g = 0;
          if (item != nullptr && ReadInt32(item, "linkGroup", &g) &&
              std::find(old_groups.begin(), old_groups.end(), g) != old_groups.end() &&
              std::find(members.begin(), members.end(), item) == members.end()) {
            members.push_back(item);
          }
        }
      }
    }
    for (QVDictInt* m : members) {
      if (const int32_t err = PutInt(m, "linkGroup", next)) return err;
    }
    return PutInt(sequence, "nextLinkGroup", next + 1);
  });
}

int32_t GetLinkedItems(QVDictInt* sequence, const QVItemSpec* spec, QVItemSpec** linked,
                       int32_t* count, int32_t) {
  return Guarded("QVClipGetLinkedItems", [&] {
    if (!IsNode(sequence) || spec == nullptr || linked == nullptr || count == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    *linked = nullptr;
    *count = 0;
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    int32_t group = 0;
    if (!ReadInt32(t.segs[k].node, "linkGroup", &group) || group <= 0) return int32_t{kQVNoErr};
    std::vector<QVItemSpec> members;
    for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
      QVDictInt* tracks = TrackList(sequence, kind);
      for (int32_t i = 1; i <= ListCount(tracks); ++i) {
        QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
        for (int32_t j = 1; j <= ListCount(items); ++j) {
          int32_t g = 0;
          QVDictInt* item = NodeEntry(items, j);
          if (item != nullptr && ReadInt32(item, "linkGroup", &g) && g == group) {
            members.push_back(QVItemSpec{static_cast<int8_t>(kind), static_cast<int16_t>(i), j});
          }
        }
      }
    }
    auto* block = static_cast<QVItemSpec*>(
        QVMemoryPtrCreate(members.size() * sizeof(QVItemSpec), nullptr, 1, 0, -1));
    if (block == nullptr) return int32_t{kQVErrMemory};
    std::copy(members.begin(), members.end(), block);
    *linked = block;
    *count = static_cast<int32_t>(members.size());
    return int32_t{kQVNoErr};
  });
}

// A clip made from items is a plain clip, not the media's master clip.
constexpr int32_t kClipSubtypeOfItems = kSubtypeClip;

int32_t CreateFromItem(QVDictInt* sequence, QVDictInt** clip, int32_t, QVListRecord* specs,
                       int32_t) {
  return Guarded("QVClipCreateFromItem", [&] {
    if (!IsNode(sequence) || clip == nullptr || specs == nullptr) {
      return int32_t{kQVErrBadArgument};
    }
    *clip = nullptr;
    QVItemSpec spec{};
    if (kListSuite.ListGetCount(specs) < 1 ||
        kListSuite.ListGetElement(specs, 1, &spec) != kQVNoErr) {
      return int32_t{kQVErrBadArgument};
    }
    Track t;
    const std::size_t k = LocateClip(sequence, &spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    QVDictInt* item = t.segs[k].node;
    QVFileRec* file = ItemMediaFile(item);
    if (file == nullptr) return int32_t{kQVErrNoItem};
    QVDictInt* made = nullptr;
    if (const int32_t err = NewMasterClip(file, &made)) return err;
    int32_t err = PutInt(made, "subtype", kClipSubtypeOfItems);
    if (const char* name = ReadText(item, "name"); err == kQVNoErr && name != nullptr) {
      err = PutText(made, "name", name);
    }
    if (err == kQVNoErr) err = PutDouble(made, "in", DoubleOr(item, "in", kUnset));
    if (err == kQVNoErr) err = PutDouble(made, "out", DoubleOr(item, "out", kUnset));
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(made);
      return err;
    }
    *clip = made;
    return int32_t{kQVNoErr};
  });
}

int32_t MasterClipUnlinkItem(QVDictInt* sequence, int32_t, const QVItemSpec* spec) {
  return Guarded("QVMasterClipUnlinkItem", [&] {
    if (!IsNode(sequence) || spec == nullptr) return int32_t{kQVErrBadArgument};
    Track t;
    const std::size_t k = LocateClip(sequence, spec, &t);
    if (k == t.segs.size()) return int32_t{kQVErrNoItem};
    if (ValueAt(t.segs[k].node, "masterClip") == nullptr) return int32_t{kQVNoErr};
    return RemoveKey(t.segs[k].node, "masterClip");
  });
}

int32_t MasterClipRelinkItem(QVDictInt* master, QVDictInt* item, QVDictInt*, int32_t, int32_t) {
  return Guarded("QVMasterClipRelinkItem", [&] {
    if (!IsNode(master) || master->is_list || !IsNode(item) || item->is_list) {
      return int32_t{kQVErrBadArgument};
    }
    return PutShared(item, "masterClip", kQVTypeDict, master);
  });
}

int32_t AddMarker(QVDictInt* sequence, int32_t, const char* name, int32_t, const char* comment,
                  double start, double end, int32_t, int32_t) {
  return Guarded("QVClipAddMarker", [&] {
    if (!IsNode(sequence) || sequence->is_list || !std::isfinite(start) || !std::isfinite(end) ||
        end < start) {
      return int32_t{kQVErrBadArgument};
    }
    QVDictInt* markers = EnsureNode(sequence, "markers", true);
    if (markers == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* marker = NewNode(false, 0);
    if (marker == nullptr) return int32_t{kQVErrMemory};
    int32_t err = PutText(marker, "name", name == nullptr ? "" : name);
    if (err == kQVNoErr && comment != nullptr) err = PutText(marker, "comment", comment);
    if (err == kQVNoErr) err = PutDouble(marker, "start", start);
    if (err == kQVNoErr) err = PutDouble(marker, "end", end);
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(marker);
      return err;
    }
    return AppendChild(markers, marker);
  });
}

// Gathers, in walk order and each once, the media files that the items of a
// container (a sequence, a clip, or anything holding "children") play.
struct MediaWalk {
  std::vector<QVFileRec*> files;  // in the order first met
  std::unordered_set<const QVFileRec*> met;
  std::unordered_set<const QVDictInt*> seen;
};

void AddFile(MediaWalk* w, QVFileRec* file) {
  if (file != nullptr && w->met.insert(file).second) w->files.push_back(file);
}

void WalkMedia(QVDictInt* node, MediaWalk* w, int32_t depth) {
  if (node == nullptr || node->is_list || depth > kMaxWalkDepth || !w->seen.insert(node).second) {
    return;
  }
  AddFile(w, FileOf(node));
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(node, kind);
    for (int32_t i = 1; i <= ListCount(tracks); ++i) {
      QVDictInt* items = NodeAt(NodeEntry(tracks, i), "clip");
      for (int32_t j = 1; j <= ListCount(items); ++j) {
        QVDictInt* item = NodeEntry(items, j);
        if (item == nullptr || IsTransitionNode(item)) continue;
        AddFile(w, FileOf(item));
        WalkMedia(NodeAt(item, "clip"), w, depth + 1);
      }
    }
  }
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    WalkMedia(NodeEntry(children, i), w, depth + 1);
  }
}

int32_t AddToBin(QVDictInt* bin, QVDictInt* container, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVMasterClipAddToBin", [&] {
    if (!IsNode(bin) || bin->is_list || !IsNode(container)) return int32_t{kQVErrBadArgument};
    QVDictInt* children = EnsureNode(bin, "children", true);
    if (children == nullptr) return int32_t{kQVErrBadArgument};
    MediaWalk w;
    WalkMedia(container, &w, 0);
    // The media the bin's master clips already play.
    std::unordered_set<const QVFileRec*> present;
    for (int32_t i = 1; i <= ListCount(children); ++i) {
      QVDictInt* c = NodeEntry(children, i);
      if (ItemSubtype(c) == kSubtypeMasterClip) present.insert(FileOf(c));
    }
    for (QVFileRec* file : w.files) {
      if (present.count(file) != 0) continue;
      QVDictInt* master = nullptr;
      if (const int32_t err = NewMasterClip(file, &master)) return err;
      if (ItemSubtype(master) == kSubtypeMasterClip) present.insert(FileOf(master));
      if (const int32_t err = AppendChild(children, master)) return err;
    }
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// The host's transition effects.

struct EffectRow {
  const char* kind;  // "video" or "audio"
  const char* name;
  const char* scriptid;
  int32_t wipecode;  // 0: a dissolve or a fade
  int32_t wipeaccuracy;
  bool fallback;  // entry 1 of the kind's default list
};
constexpr std::size_t kEffectCount = 9;
constexpr std::array<EffectRow, kEffectCount> kEffects = {{
    {"video", "Cross Dissolve", "Dissolve", 0, 100, true},        // the default transition
    {"video", "Edge Wipe", "EdgeWipe", 1, 100, false},            // left to right
    {"video", "Vertical Edge Wipe", "VEdgeWipe", 2, 100, false},  // top to bottom
    {"video", "Corner Wipe", "CornerWipe", 4, 100, false},        // from the top left
    {"video", "Center Split", "CenterSplit", 21, 100, false},     // two halves apart
    {"video", "Iris Box", "IrisBox", 101, 100, false},            // a growing box
    {"video", "Iris Round", "IrisRound", 102, 100, false},        // a growing circle
    {"audio", "Cross Fade (0dB)", "CrossFade0dB", 0, 100, true},  // the default fade
    {"audio", "Cross Fade (+3dB)", "CrossFade3dB", 0, 100, false},
}};

QVDictInt* NewEffect(const EffectRow& row) {
  QVDictInt* e = NewNode(false, 0);
  if (e == nullptr) return nullptr;
  int32_t err = PutText(e, "name", row.name);
  if (err == kQVNoErr) err = PutText(e, "scriptid", row.scriptid);
  if (err == kQVNoErr) err = PutInt(e, "wipecode", row.wipecode);
  if (err == kQVNoErr) err = PutInt(e, "wipeaccuracy", row.wipeaccuracy);
  if (err == kQVNoErr) err = PutText(e, "mediatype", row.kind);
  if (err == kQVNoErr) err = PutInt(e, "subtype", kSubtypeEffectRow);
  if (err == kQVNoErr) err = PutDouble(e, "duration", 1.0);
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(e);
    return nullptr;
  }
  return e;
}

}  // namespace

int32_t InstallHostEffects(QVDictInt* root) {
  // The default import bin holds what an import brings when no browser is
  // in front.
  QVDictInt* logging = EnsureNode(root, "logging", false);
  QVDictInt* bin = logging == nullptr ? nullptr : EnsureNode(logging, "bin", false);
  if (bin == nullptr || EnsureNode(bin, "children", true) == nullptr) return kQVErrMemory;
  if (ValueAt(bin, "subtype") == nullptr) {
    if (const int32_t err = PutInt(bin, "subtype", kSubtypeBin)) return err;
    if (const int32_t err = PutText(bin, "name", "Imported Items")) return err;
  }
  QVDictInt* transitions = EnsureNode(root, "transitions", false);
  QVDictInt* xtras = EnsureNode(root, "qvxtras", false);
  QVDictInt* defaults = xtras == nullptr ? nullptr : EnsureNode(xtras, "transitions", false);
  if (transitions == nullptr || defaults == nullptr) return kQVErrMemory;
  for (const EffectRow& row : kEffects) {
    QVDictInt* tree = EnsureNode(transitions, row.kind, false);
    QVDictInt* list = EnsureNode(defaults, row.kind, true);
    if (tree == nullptr || list == nullptr) return kQVErrMemory;
    if (const int32_t err = PutChild(tree, row.name, NewEffect(row))) return err;
    if (row.fallback) {
      if (const int32_t err = AppendChild(list, NewEffect(row))) return err;
    }
  }
  return kQVNoErr;
}

namespace {

// ---------------------------------------------------------------------------
// Listing.

std::string Frames(double t) {
  char text[48];
  std::snprintf(text, sizeof text, "%.10g", t);
  return text;
}

std::string Quoted(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

std::string MediaText(QVFileRec* file) {
  std::string s = " media " + Quoted(FileRecordName(file).c_str());
  if (FileRecordPath(file).empty()) s += " offline";
  if (const std::string* reel = FileRecordReel(file)) s += " reel " + Quoted(reel->c_str());
  const QVTimecodeRec tc = FileRecordTimecode(file);
  s += " tc " +
       LabelText(WholeFrames(tc.frames), CountingRate(tc.timeBase),
                 tc.displayFormat == kQVTimecodeDrop || tc.displayFormat == kQVTimecodeDrop60);
  return s;
}

void DescribeSequence(QVDictInt* seq, std::vector<std::string>* lines) {
  int32_t framebase = 30;
  ReadInt32(seq, "framebase", &framebase);
  bool ntsc = false;
  ReadBool(seq, "ntscrate", &ntsc);
  QVTimecodeRec start{};
  ClipTimecode(seq, nullptr, 0, &start);
  lines->push_back("sequence " + Quoted(ReadText(seq, "name")) + " " + std::to_string(framebase) +
                   (ntsc ? " NTSC" : "") + " duration " + Frames(DoubleOr(seq, "duration", 0.0)) +
                   " start " +
                   LabelText(WholeFrames(start.frames), CountingRate(start.timeBase),
                             start.displayFormat == kQVTimecodeDrop ||
                                 start.displayFormat == kQVTimecodeDrop60));
  for (const int32_t kind : {kQVTrackVideo, kQVTrackAudio}) {
    QVDictInt* tracks = TrackList(seq, kind);
    for (int32_t n = 1; n <= ListCount(tracks); ++n) {
      const std::string track = (kind == kQVTrackVideo ? "V" : "A") + std::to_string(n);
      Track t;
      ReadTrack(NodeAt(NodeEntry(tracks, n), "clip"), &t);
      if (t.segs.empty()) lines->push_back("  " + track + " empty");
      for (std::size_t k = 0; k < t.segs.size(); ++k) {
        const Seg& g = t.segs[k];
        std::string line = "  " + track + "." + std::to_string(k + 1) + " ";
        if (g.transition) {
          line += "transition " + Quoted(ReadText(g.node, "name")) + " [" + Frames(g.s) + ", " +
                  Frames(g.e) + ") at " + Frames(EditPoint(g));
        } else {
          line += "clip " + Quoted(ReadText(g.node, "name")) + " [" + Frames(g.s) + ", " +
                  Frames(g.e) + ") in " + Frames(g.in) + " out " + Frames(g.out);
          const double speed = DoubleOr(g.node, "speed", 1.0);
          if (speed != 1.0) line += " speed " + Frames(speed);
          bool flag = false;
          if (ReadBool(g.node, "freeze", &flag) && flag) line += " freeze";
          if (ReadBool(g.node, "still", &flag) && flag) line += " still";
          int32_t group = 0;
          if (ReadInt32(g.node, "linkGroup", &group)) line += " link " + std::to_string(group);
          if (QVDictInt* source = NodeAt(g.node, "clip"); ItemSubtype(source) == kSubtypeSequence) {
            line += " nested " + Quoted(ReadText(source, "name"));
          }
          if (QVFileRec* file = FileOf(g.node)) line += MediaText(file);
          int32_t levels = ListCount(
              NodeAt(NodeAt(NodeAt(NodeAt(g.node, "motion"), "opacity"), "opacity"), "keyframe"));
          levels += ListCount(NodeAt(NodeAt(g.node, "volume"), "keyframe"));
          if (levels > 0) line += " levels " + std::to_string(levels);
        }
        lines->push_back(line);
      }
    }
  }
  QVDictInt* markers = NodeAt(seq, "markers");
  for (int32_t i = 1; i <= ListCount(markers); ++i) {
    QVDictInt* m = NodeEntry(markers, i);
    std::string line = "  marker " + Quoted(ReadText(m, "name")) + " [" +
                       Frames(DoubleOr(m, "start", 0.0)) + ", " + Frames(DoubleOr(m, "end", 0.0)) +
                       ")";
    if (const char* comment = ReadText(m, "comment")) line += " " + Quoted(comment);
    lines->push_back(line);
  }
}

void DescribeNode(QVDictInt* node, int32_t depth, std::vector<std::string>* lines) {
  if (node == nullptr || node->is_list || depth > kMaxWalkDepth) return;
  const int32_t subtype = ItemSubtype(node);
  if (subtype == kSubtypeSequence) {
    DescribeSequence(node, lines);
  } else if (subtype == kSubtypeClip || subtype == kSubtypeMasterClip) {
    std::string line =
        (subtype == kSubtypeMasterClip ? "master clip " : "clip ") + Quoted(ReadText(node, "name"));
    if (QVFileRec* file = FileOf(node)) line += MediaText(file);
    lines->push_back(line);
  } else if (subtype == kSubtypeBin) {
    lines->push_back("bin " + Quoted(ReadText(node, "name")));
  }
  QVDictInt* children = NodeAt(node, "children");
  for (int32_t i = 1; i <= ListCount(children); ++i) {
    DescribeNode(NodeEntry(children, i), depth + 1, lines);
  }
}

}  // namespace

const QVEditSuite kEditSuite = {
    .structSize = sizeof(QVEditSuite),
    // A new sequence from a preset, in no bin.
    .SequenceCreate = SequenceCreate,
    // Appends an empty video (1) or audio (2) track.
    .SequenceAddTrack = SequenceAddTrack,
    // Walks the effects under root/kind until the matcher answers non-zero.
    .EffectFind = EffectFind,
};
const QVEditAddSuite kEditAddSuite = {
    .structSize = sizeof(QVEditAddSuite),
    // Three-point edit through a track map, overwriting (2) or on a new track (4).
    .AddFull = AddFull,
    // 0, 119 when a transition already stands there, 34 without an edit.
    .CanAddTransition = CanAddTransition,
    // Adds or replaces the transition at an edit; 1 when a clip is missing.
    .AddTransition = AddTransition,
    // The clip's In-Out at the sequence's In, on new tracks above the others.
    .AddClip = EditAddClip,
};
const QVClipCreateSuite kClipCreateSuite = {
    .structSize = sizeof(QVClipCreateSuite),
    // A new master clip with the tracks the media file carries.
    .CreateFromMedia = CreateFromMedia,
    // A still of one frame of a clip.
    .CreateStill = CreateStill,
    // -1.0 clears the in or the out.
    .SetInOut = SetInOut,
    // Opens a batch of edits of a clip or sequence.
    .BeginChange = BeginChange,
    // Recomputes the duration and answers the batch's error.
    .EndChange = EndChange,
    // A clip named after the source, playing it.
    .CreateFromSource = ClipCreateFromSource,
    // By kind, then track, then index.
    .ItemSpecCompare = ItemSpecCompare,
    // A clip of the listed items' media over the first item's In and Out.
    .CreateFromItem = CreateFromItem,
    // The browser suite's master clip of a media file.
    .CreateFromFile = ClipCreateFromFile,
};
const QVClipAdjustSuite kClipAdjustSuite = {
    .structSize = sizeof(QVClipAdjustSuite),
    // The item plays another file, its in and out kept.
    .ItemReplaceSource = ItemReplaceSource,
    // Moves the item's end to its start plus the new length.
    .ItemSetSpeed = ItemSetSpeed,
    // Makes group/attribute unless it is there.
    .ItemAddVideoAttribute = ItemAddVideoAttribute,
    // Makes the level attribute unless it is there.
    .ItemAddAudioAttribute = ItemAddAudioAttribute,
    // Opens a batch of source replacements (logged).
    .AdjustBegin = ClipAdjustBegin,
    // Closes the batch, answering the result handed in.
    .AdjustEnd = ClipAdjustEnd,
    // Items of one clip to their new sources, in one call.
    .ReplaceItemSources = ClipReplaceItemSources,
};
const QVClipLinkingSuite kClipLinkingSuite = {
    .structSize = sizeof(QVClipLinkingSuite),
    // One link group, led by the first item.
    .LinkItems = LinkItems,
    // The whole group of an item, itself included; none for an unlinked item.
    .GetLinkedItems = GetLinkedItems,
};
const QVClipMarkersSuite kClipMarkersSuite = {
    .structSize = sizeof(QVClipMarkersSuite),
    // Appended to the sequence's "markers".
    .AddMarker = AddMarker,
};
const QVClipMasterClipSuite kClipMasterClipSuite = {
    .structSize = sizeof(QVClipMasterClipSuite),
    // The master clips of the media a container plays, each once.
    .AddToBin = AddToBin,
    // Drops the item's "masterClip".
    .UnlinkItem = MasterClipUnlinkItem,
    // Sets the item's "masterClip".
    .RelinkItem = MasterClipRelinkItem,
};

}  // namespace kvh

namespace kv::host {

std::vector<std::string> DescribeItems(QVDictInt* node) {
  std::vector<std::string> lines;
  QVDictInt* n = node != nullptr ? kvh::ResolveNode(node)
                                 : kvh::NodeAt(kvh::NodeAt(kvh::RootNode(), "logging"), "bin");
  if (kvh::IsNode(n)) kvh::DescribeNode(n, 0, &lines);
  return lines;
}

}  // namespace kv::host
