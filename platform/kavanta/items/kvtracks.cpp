// Tracks: the small setters of the item tree that the editing files share, the track lists of a
// clip or sequence, the flat model of one track (kvedits_private.h) read and written back, whole
// or as the stretch an edit changes through the times kept between edits, the sequence's
// length, and the three-point edit onto tracks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvedits_private.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Small tree helpers.

int32_t Put(QVDictInt* node, const char* key, Value v) {
  if (v.type == kQVTypeString && v.ref == nullptr) return kQVErrMemory;
  const int32_t err = PutValue(node, InternKey(key), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}
int32_t PutDouble(QVDictInt* node, const char* key, double d) {
  return Put(node, key, MakeDoubleValue(kQVTypeFloat64, d));
}
int32_t PutInt(QVDictInt* node, const char* key, int32_t i) {
  return Put(node, key, MakeIntValue(kQVTypeInt32, i));
}
int32_t PutBool(QVDictInt* node, const char* key, bool b) {
  return Put(node, key, MakeIntValue(kQVTypeBool, b ? 1 : 0));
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
int32_t PutText(QVDictInt* node, const char* key, const char* text) {
  return Put(node, key, MakeStringValue(text));
}
int32_t PutShared(QVDictInt* node, const char* key, int32_t type, void* ref) {
  Value v;
  v.type = type;
  v.ref = ref;
  RetainValue(v);
  return Put(node, key, v);
}
int32_t PutChild(QVDictInt* node, const char* key, QVDictInt* child) {
  if (child == nullptr) return kQVErrMemory;
  return Put(node, key, MakeNodeValue(child));
}
int32_t AppendChild(QVDictInt* list, QVDictInt* child) {
  if (child == nullptr) return kQVErrMemory;
  Value v = MakeNodeValue(child);
  const int32_t err = PutValue(list, -1, true, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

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

QVDictInt* CopyItem(QVDictInt* from, int32_t depth) {
  if (depth > kMaxWalkDepth) return nullptr;
  QVDictInt* copy = NewNode(from->is_list, from->element_type);
  if (copy == nullptr) return nullptr;
  // Key ids are fixed for the life of the process.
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

bool IsTransitionNode(QVDictInt* item) {
  int32_t type = 0;
  return item != nullptr && ReadInt32(item, "type", &type) && type == kQVItemTypeTransition;
}

// ---------------------------------------------------------------------------
// The flat model of one track.

bool JoinedBefore(const Track& t, std::size_t k) {
  return k > 0 && k < t.segs.size() && !t.segs[k].transition && t.segs[k - 1].transition &&
         Same(t.segs[k].s, t.segs[k - 1].s);
}
bool JoinedAfter(const Track& t, std::size_t k) {
  return k + 1 < t.segs.size() && !t.segs[k].transition && t.segs[k + 1].transition &&
         Same(t.segs[k].e, t.segs[k + 1].e);
}

namespace {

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
  // Once a process: the keys views watch are carried into every run's fresh state.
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

int32_t UpdateDuration(QVDictInt* sequence) {
  if (ItemSubtype(sequence) != kSubtypeSequence) return kQVNoErr;
  const double length = ContentLength(sequence);
  double old = -2.0;
  if (ReadDouble(sequence, "duration", &old) && Same(old, length)) return kQVNoErr;
  return PutDouble(sequence, "duration", length);
}

std::size_t LocateClip(QVDictInt* sequence, const QVItemSpec* spec, Track* t, double reach) {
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

// ---------------------------------------------------------------------------
// Edits onto tracks (gEditAddLib).

namespace {

// The item list of a track, made when the track has none.
QVDictInt* TrackItems(QVDictInt* clip, int32_t kind, int32_t track) {
  QVDictInt* t = NodeEntry(TrackList(clip, kind), track);
  return t == nullptr ? nullptr : EnsureNode(t, "clip", true);
}

// Puts a clip into the track at its place by start (the range must be free).
void InsertClip(Track* t, const Seg& g) {
  std::size_t k = 0;
  while (k < t->segs.size() && t->segs[k].s < g.s - kTimeTolerance) ++k;
  // A transition ending where the clip starts belongs before it.
  while (k < t->segs.size() && t->segs[k].transition && t->segs[k].e <= g.s + kTimeTolerance) ++k;
  t->segs.insert(t->segs.begin() + static_cast<std::ptrdiff_t>(k), g);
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

double GivenOr(double value, double fallback) { return value >= 0.0 ? value : fallback; }

}  // namespace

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

}  // namespace kvh
