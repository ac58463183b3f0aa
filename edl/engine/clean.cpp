// List cleaning: track separation, overlap trimming, rejoining, preread links
// and the single-list clean driver.
#include "edl/engine/clean.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listops.h"
#include "edl/engine/nav.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/sort.h"
#include "edl/engine/writer.h"

namespace {

constexpr uint32_t kTrackBits =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// Track number of each flag bit, lowest track first.
struct TrackBit {
  uint32_t flag;
  int number;
};
constexpr std::size_t kTrackCount = 5;
constexpr std::array<TrackBit, kTrackCount> kTracks = {{
    {EDL_TRACK_V, 1},    // video
    {EDL_TRACK_A1, 2},   // audio 1
    {EDL_TRACK_A2, 4},   // audio 2
    {EDL_TRACK_A3, 8},   // audio 3
    {EDL_TRACK_A4, 16},  // audio 4
}};

// Key codes of the trimming walk, by clean_order.
using KeyCodes = std::array<char, 3>;
constexpr std::size_t kCleanOrders = 3;
constexpr std::array<KeyCodes, kCleanOrders> kCleanOrderKeys = {{
    {7, 8, 4},  // 0: tracks, ordinal, record in
    {4, 7, 8},  // 1: record in, tracks, ordinal
    {0, 4, 7},  // 2: event number, record in, tracks
}};

// Key codes of the cleaned list, by final_order 1-3 (0 keeps list order).
constexpr std::size_t kFinalOrders = 4;
constexpr std::array<KeyCodes, kFinalOrders> kFinalOrderKeys = {{
    {8, 4, 7},  // 0: list order (no index is kept)
    {4, 7, 8},  // 1: record in, tracks, ordinal
    {0, 4, 7},  // 2: event number, record in, tracks
    {1, 3, 4},  // 3: reel, source in, record in
}};

// Key codes of the rejoin walk: record out, event number, tracks.
constexpr KeyCodes kRejoinKeys = {5, 0, 7};

bool IsDeleted(const Edl* e) { return (e->flags & EDL_DELETED) != 0; }
bool IsKey(int16_t t) { return t >= EDL_KEY_BG && t <= EDL_KEY_OUT_FADE; }
bool IsSplit(int16_t t) { return t == EDL_AUDIO_SPLIT || t == EDL_VIDEO_SPLIT; }
bool IsWipeOrDissolve(int16_t t) { return (t >= 1 && t <= EDL_DISSOLVE) || t > EDL_VIDEO_SPLIT; }

int TrackNumber(const Edl* e) {
  int n = 0;
  for (const TrackBit& t : kTracks) {
    if ((e->flags & t.flag) != 0) n += t.number;
  }
  return n;
}

void MarkDeletedWhenEmpty(Edl* e) {
  if (e->dur_a < 1) e->flags |= EDL_DELETED;
}

void ClearSideB(Edl* e) {
  e->dur_b = 0;
  e->rec_in_b = 0;
  e->src_in_b = 0;
  e->reel_b[0] = '\0';
}

// Moves both sides of an event later by e frames, shortening side A.
void Shift(Edl* ev, int32_t e) {
  ev->src_in_a += e;
  ev->rec_in_a += e;
  ev->src_in_b += e;
  ev->rec_in_b += e;
  ev->dur_a -= e;
}

// The preread reel of the configuration as a terminated name.
void PrereadReel(EngineState& st, char (&out)[sizeof ctconfig::preread_reel + 1]) {
  std::memcpy(out, st.clean.ct_config.preread_reel, sizeof st.clean.ct_config.preread_reel);
  out[sizeof st.clean.ct_config.preread_reel] = '\0';
}

// Walk steps over the current list that keep cur_rec on the walk in either
// order.
Edl* WalkFirst(EngineState& st) {
  Edl* e = LM_Get_headrec(st, nullptr);
  if (e != nullptr) st.list.cur_rec = e;
  return e;
}
Edl* WalkNext(EngineState& st) {
  Edl* e = LM_Get_nextrec(st, nullptr);
  if (e != nullptr) st.list.cur_rec = e;
  return e;
}

void RecomputePrime(EngineState& st) {
  st.clean.prime_in = UTIL_Edit_in(st.clean.old_rec);
  st.clean.prime_out = UTIL_Edit_out(st.clean.old_rec);
}

// Builds the index by three key codes; sorted_edl 1 on success.
int IndexBy(EngineState& st, const KeyCodes& codes) {
  DB_Free(st);
  if (DB_Index(st, codes.data()) == nullptr) {
    st.list.sorted_edl = 0;
    return -1;
  }
  st.list.sorted_edl = 1;
  return 0;
}

// Frees a chain of records linked by `next`.
template <typename T>
void FreeChain(T* n) {
  while (n != nullptr) {
    T* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
}

// Copies of the option records of one list, in order.
template <typename T>
T* CopyChain(EngineState& st, const T* src) {
  T* head = nullptr;
  T* tail = nullptr;
  for (const T* r = src; r != nullptr; r = r->next) {
    T* c = QUIL_NewRecordOrExit<T>(st);
    std::memcpy(static_cast<void*>(c), static_cast<const void*>(r), sizeof(T));
    c->next = nullptr;
    if (tail != nullptr) {
      tail->next = c;
    } else {
      head = c;
    }
    tail = c;
  }
  return head;
}

// Learned data is held in one of two record layouts, told apart by size.
void* CopyLearnedData(EngineState& st, void* src) {
  if (src == nullptr) return nullptr;
  if (QVMemoryPtrGetSize(src) >= sizeof(lldata)) return CopyChain(st, static_cast<lldata*>(src));
  return CopyChain(st, static_cast<ldata*>(src));
}

Edl_ext* CopyExtension(EngineState& st, const Edl_ext* src) {
  const std::size_t size = QVMemoryPtrGetSize(src);
  Edl_ext* ext = nullptr;
  if (size >= sizeof(Edl_ext_long)) {
    Edl_ext_long* l = QUIL_NewRecordOrExit<Edl_ext_long>(st);
    const Edl_ext_long* s = reinterpret_cast<const Edl_ext_long*>(src);
    l->key_level = s->key_level;
    l->key_io_number = s->key_io_number;
    l->split_video_based = s->split_video_based;
    l->split_offset = s->split_offset;
    std::memcpy(l->mode_a, s->mode_a, sizeof l->mode_a);
    std::memcpy(l->mode_b, s->mode_b, sizeof l->mode_b);
    ext = &l->heads;
    if (s->option_notes != nullptr) {
      const std::size_t n = QVMemoryPtrGetSize(s->option_notes);
      char* notes = static_cast<char*>(QVMemoryPtrCreate(n, nullptr, 1, 0, -1));
      if (notes == nullptr) {
        QUIL_FreeRecord(l);
        ERR_NoBlock(st);
        return nullptr;
      }
      std::memcpy(notes, s->option_notes, n);
      l->option_notes = notes;
    }
  } else {
    ext = QUIL_NewRecordOrExit<Edl_ext>(st);
  }
  ext->dtdata_head = CopyChain(st, src->dtdata_head);
  ext->vdtdata_head = CopyChain(st, src->vdtdata_head);
  ext->slave_head = CopyChain(st, src->slave_head);
  ext->ldata_head = static_cast<ldata*>(CopyLearnedData(st, src->ldata_head));
  ext->gpi_head = CopyChain(st, src->gpi_head);
  ext->smem_head = CopyChain(st, src->smem_head);
  return ext;
}

// The transition starts with side B only: side A and part of the
// transition are covered, so the event becomes a cut on side B's material.
void CutToSideB(Edl* o, int32_t d) {
  const int32_t into_b = d - o->dur_a;
  std::memcpy(o->reel_a, o->reel_b, sizeof o->reel_a);
  o->src_in_a = o->src_in_b + into_b;
  o->rec_in_a = o->rec_in_b + into_b;
  o->dur_a = o->dur_b - into_b;
  EDL_SetFcmA(o, EDL_GetFcmB(o));
  o->trans_type = EDL_CUT;
  o->trans_rate = 0;
  ClearSideB(o);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared notes and extensions.
// ---------------------------------------------------------------------------
void CLN_Own_notes_and_extension(EngineState& st, Edl* e) {
  if (e == nullptr || (e->flags & EDL_SHARED) == 0) return;
  // Take the records over first, so that an out-of-memory exit in the middle
  // leaves the event sharing as before and nothing is freed twice.
  Edl_note* first = nullptr;
  Edl_note* last = nullptr;
  Edl_ext* ext = nullptr;
  try {
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      Edl_note* c = QUIL_NewRecordOrExit<Edl_note>(st);
      std::memcpy(c->text, n->text, sizeof c->text);
      if (last != nullptr) {
        last->next = c;
      } else {
        first = c;
      }
      last = c;
      if (n == e->last_note) break;
    }
    if (e->ext != nullptr) ext = CopyExtension(st, e->ext);
  } catch (...) {
    for (Edl_note* n = first; n != nullptr;) {
      Edl_note* next = n->next;
      QUIL_FreeRecord(n);
      n = next;
    }
    throw;
  }
  e->first_note = first;
  e->last_note = last;
  e->ext = ext;
  e->flags &= ~EDL_SHARED;
}

// ---------------------------------------------------------------------------
// Track separation.
// ---------------------------------------------------------------------------
int Track_check(const Edl* a, const Edl* b) {
  if ((a->flags & kTrackBits) != (b->flags & kTrackBits)) return -1;
  return UTIL_Noted_channel(a) == UTIL_Noted_channel(b) ? 0 : -1;
}

// Makes E, a copy of a split, the split's delayed side alone. That side keeps the source in
// its own line named, which a source whose labels count at another rate than the record puts a
// frame or so away from the first side's source in plus the delay.
void TakeDelayedSide(Edl* e, int32_t delay) {
  const bool ownSide = e->rec_in_b == e->rec_in_a + delay && e->dur_b == e->dur_a - delay;
  if (ownSide) {
    e->src_in_a = e->src_in_b;
    e->src_extra_a = e->src_extra_b;
  } else {
    e->src_in_a += delay;
  }
  e->rec_in_a += delay;
  e->dur_a -= delay;
}

int Split_off_tracks(EngineState& st, Edl* ev, char tracks) {
  // Add_event marks the reels of the current record and takes it as the
  // record before the one it appends: ev is current while its first copy is
  // made (each copy, current in turn, gives the next), and again afterwards.
  st.list.cur_rec = ev;
  const int number = static_cast<unsigned char>(tracks);
  const int16_t type = ev->trans_type;
  const int32_t delay = ev->delay;
  bool kept = false;
  for (const TrackBit& t : kTracks) {
    if ((number & t.number) == 0) continue;
    if (!kept) {
      kept = true;
      continue;
    }
    // A copy for every higher track, sharing the event's notes and extension.
    Edl* const copy = Add_event(st);
    if (copy == nullptr) {
      st.list.cur_rec = ev;
      // A list at the engine's event limit is no shortage of memory: the
      // clean fails with the limit's own number.
      if (st.err.errnum == QERR_TOOMANYEVENTS) return -1;
      ERR_NoBlock(st);
      return 0;
    }
    Edl* const prev = copy->prev;
    std::memcpy(static_cast<void*>(copy), static_cast<const void*>(ev), sizeof(Edl));
    copy->prev = prev;
    copy->next = nullptr;
    copy->overflow = nullptr;
    copy->flags = (copy->flags & ~kTrackBits) | t.flag | EDL_SHARED;
    if (type == EDL_AUDIO_SPLIT) TakeDelayedSide(copy, delay);
    if (IsSplit(type)) {
      copy->trans_type = EDL_CUT;
      copy->delay = 0;
    }
  }
  st.list.cur_rec = ev;
  // The event keeps its lowest track.
  for (const TrackBit& t : kTracks) {
    if ((number & t.number) != 0) {
      ev->flags = (ev->flags & ~kTrackBits) | t.flag;
      break;
    }
  }
  if (type == EDL_VIDEO_SPLIT) TakeDelayedSide(ev, delay);
  if (IsSplit(type)) {
    ev->trans_type = EDL_CUT;
    ev->delay = 0;
  }
  return 0;
}

int UCT_Separate_tracks(EngineState& st) {
  if (st.list.head_rec == nullptr || st.list.head_rec->next == nullptr) return -1;
  // Copies are appended behind the last event: the walk ends with it.
  Edl* const last = UTIL_FindTailRec(st, st.list.head_rec);
  Edl* walked = nullptr;
  for (Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
    walked = e;
    const int tracks = TrackNumber(e);
    const bool single = tracks == 1 || tracks == 2 || tracks == 4 || tracks == 8 || tracks == 16;
    if (!single && Split_off_tracks(st, e, static_cast<char>(tracks)) != 0) return -1;
    if (e == last) break;
  }
  // The walk leaves the last event it took current, as the clean that
  // follows has always found it.
  if (walked != nullptr) st.list.cur_rec = walked;
  return 0;
}

// ---------------------------------------------------------------------------
// Trimming.
// ---------------------------------------------------------------------------
int32_t Cut_determination_value(EngineState& st, const Edl* e) {
  return st.clean.ct_config.cut_rule > 5 ? 0 : e->trans_rate;
}

void Calculate_tail_trim(EngineState& st, long cut, long /*out*/) {
  Edl* const o = st.clean.old_rec;
  const int32_t n = static_cast<int32_t>(cut - o->rec_in_a);
  const int32_t c = Cut_determination_value(st, o);
  const int16_t type = o->trans_type;
  if (type == EDL_CUT) {
    o->dur_a = n;
    MarkDeletedWhenEmpty(o);
  } else if (IsWipeOrDissolve(type)) {
    if (n < o->dur_a + o->trans_rate / 2) {
      o->trans_type = EDL_CUT;
      o->dur_a = n;
      MarkDeletedWhenEmpty(o);
    } else if (n < o->dur_a + o->trans_rate) {
      o->trans_rate = static_cast<int16_t>(n - o->dur_a);
      o->dur_b = o->trans_rate;
    } else {
      o->dur_b = n - o->dur_a;
    }
  } else if (type == EDL_KEY_BG || type == EDL_KEY_BG_FADE) {
    if (n >= o->trans_rate + o->dur_b) {
      o->dur_a = n;
    } else if (n >= o->trans_rate) {
      o->dur_b = 0;
      o->dur_a = n;
    } else if (n >= c) {
      o->trans_rate = static_cast<int16_t>(n);
      o->dur_b = 0;
      o->dur_a = n;
    } else {
      // Only the background edit is left.
      const int32_t d = std::abs(o->delay);
      o->trans_type = EDL_CUT;
      o->dur_a = n + d;
      o->rec_in_a -= d;
      o->src_in_a -= d;
      o->trans_rate = 0;
      o->delay = 0;
      ClearSideB(o);
    }
    MarkDeletedWhenEmpty(o);
  } else if (type == EDL_KEY_OUT || type == EDL_KEY_OUT_FADE) {
    // A key out ends at the cut: the key keeps its start and its rate, both
    // held within what is left of the event.
    o->dur_a = n;
    if (o->dur_b > n) o->dur_b = n < 0 ? 0 : n;
    if (o->trans_rate > n) o->trans_rate = static_cast<int16_t>(n < 0 ? 0 : n);
    MarkDeletedWhenEmpty(o);
  }
  // Splits keep their times: their sides are trimmed as separate tracks.
  RecomputePrime(st);
}

void Calculate_head_trim(EngineState& st, long /*in*/, long out) {
  Edl* const o = st.clean.old_rec;
  const int32_t d = static_cast<int32_t>(out - st.clean.prime_in);
  const int32_t c = Cut_determination_value(st, o);
  const int16_t type = o->trans_type;
  if (type == EDL_CUT) {
    o->dur_a -= d;
    o->src_in_a += d;
    o->rec_in_a = static_cast<int32_t>(out);
  } else if (type == EDL_KEY_OUT || type == EDL_KEY_OUT_FADE) {
    if (o->dur_b == 0) {
      if (d <= c) {
        Shift(o, d);
        o->trans_rate = static_cast<int16_t>(o->trans_rate - d);
      } else {
        Shift(o, d);
        o->trans_type = EDL_CUT;
        ClearSideB(o);
      }
    } else if (d <= o->dur_b) {
      Shift(o, d);
      o->dur_b -= d;
    } else if (d <= o->dur_b + c) {
      Shift(o, d);
      o->trans_rate = static_cast<int16_t>(o->trans_rate - (d - o->dur_b));
      o->dur_b = 0;
    } else {
      Shift(o, d);
      o->trans_type = EDL_CUT;
      ClearSideB(o);
    }
  } else if (type == EDL_KEY_BG || type == EDL_KEY_BG_FADE) {
    const int32_t big_d = o->delay;
    const int32_t e = d - big_d;
    if (big_d >= 0 && d < big_d) {
      o->delay = big_d - d;
    } else if (d <= big_d + c) {
      Shift(o, e);
      if (o->dur_b > 0) o->dur_b -= e;
      o->trans_rate = static_cast<int16_t>(o->trans_rate - e);
      o->delay = 0;
    } else if (d < big_d + o->dur_a) {
      if (o->dur_b == 0) {
        o->trans_type = EDL_KEY_OUT;
        Shift(o, e);
        o->dur_b = o->dur_a;
        o->trans_rate = 0;
        o->delay = 0;
      } else if (d <= big_d + o->dur_b) {
        o->trans_type = EDL_KEY_OUT;
        Shift(o, e);
        o->dur_b -= e;
      } else if (d <= big_d + o->dur_b + c) {
        o->trans_type = EDL_KEY_OUT;
        Shift(o, e);
        o->dur_b -= e;
        // A side cannot run backwards: what the cut passed of it is gone.
        if (o->dur_b < 0) o->dur_b = 0;
        o->trans_rate = static_cast<int16_t>(o->trans_rate - (d - (big_d + o->dur_b)));
      } else {
        o->trans_type = EDL_CUT;
        Shift(o, e);
        o->delay = 0;
        ClearSideB(o);
      }
    } else {
      o->flags |= EDL_DELETED;
    }
  } else if (IsWipeOrDissolve(type)) {
    // The transition stays while only side A is covered; once the cut
    // reaches into it, what is left plays side B alone.
    if (d <= o->dur_a) {
      o->src_in_a += d;
      o->rec_in_a += d;
      o->dur_a -= d;
    } else {
      CutToSideB(o, d);
    }
  }
  if (o->trans_rate < 0) o->trans_rate = 0;
  if (!IsSplit(type)) MarkDeletedWhenEmpty(o);
  RecomputePrime(st);
}

// ---------------------------------------------------------------------------
// The trimming walk.
//
// O gives way to every later event of its track that overlaps it, so the walk
// of each O only has to reach the events that can meet the walks' conditions:
// those that start before O's edit out (tails) or cover O's edit in (heads).
// Events after O in the walk are never changed while O is cleaned (only O is
// trimmed), so their edit in and out are taken once, before the first O, and
// searched by position and time instead of being walked one by one.
// ---------------------------------------------------------------------------
namespace {

constexpr int64_t kNoLowerBound = INT64_MIN;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// The events of the walk in walk order with their edit in and out, and a
// merge-sort tree over the positions that answers "the first event in a
// stretch of positions that starts before x and ends after y".
class TrimWalk {
 public:
  // Takes the current walk (index order) from its first event on.
  void Build(EngineState& st) {
    for (Edl* e = WalkFirst(st); e != nullptr; e = WalkNext(st)) events_.push_back(e);
    const int n = Size();
    in_.resize(static_cast<std::size_t>(n));
    out_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      in_[At(i)] = UTIL_Edit_in(events_[At(i)]);
      out_[At(i)] = UTIL_Edit_out(events_[At(i)]);
    }
    // Runs of equal tracks: every walk stops at the first event on another
    // track. The lowest edit in of the rest of a run lets a search end at once.
    run_last_.resize(static_cast<std::size_t>(n));
    rest_min_in_.resize(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i) {
      const bool joined = i + 1 < n && Track_check(events_[At(i)], events_[At(i + 1)]) == 0;
      run_last_[At(i)] = joined ? run_last_[At(i + 1)] : i;
      rest_min_in_[At(i)] = joined ? std::min(in_[At(i)], rest_min_in_[At(i + 1)]) : in_[At(i)];
    }
    BuildLevels();
    BuildHeadCovers();
    BuildTailMeets();
  }

  // Places every edit in and out among all of them, for the insert index:
  // each time, made unsigned in the same order, goes with its slot.
  void BuildCoordinates() {
    const std::size_t n = in_.size();
    std::vector<uint32_t> times(4 * n);
    std::vector<uint32_t> spare(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      times[4 * i] = static_cast<uint32_t>(in_[i]) ^ 0x80000000u;
      times[4 * i + 1] = static_cast<uint32_t>(2 * i);
      times[4 * i + 2] = static_cast<uint32_t>(out_[i]) ^ 0x80000000u;
      times[4 * i + 3] = static_cast<uint32_t>(2 * i + 1);
    }
    SORT_Order_records(times.data(), spare.data(), 2 * n, 2, 1);
    in_coord_.resize(n);
    out_coord_.resize(n);
    coord_count_ = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
      if (i > 0 && times[2 * i] != times[2 * i - 2]) ++coord_count_;
      const std::size_t slot = times[2 * i + 1];
      ((slot & 1) == 0 ? in_coord_ : out_coord_)[slot / 2] = coord_count_;
    }
    ++coord_count_;
  }

  // The first search of Clean_heads for each position, made for all of them
  // at once: the first later event of its run whose edit in lies at or
  // before the position's edit in and whose edit out lies beyond it. Taken
  // from the last position back, every event marks the times it covers with
  // its position over a segment tree, so each point keeps the lowest
  // position that covers it; a position past the run's end is none.
  void BuildHeadCovers() {
    const int n = Size();
    head_cover_.assign(At(n), -1);
    if (std::all_of(run_last_.begin(), run_last_.end(),
                    [i = 0](int last) mutable { return last == i++; })) {
      return;
    }
    if (!HasCoordinates()) BuildCoordinates();
    const std::size_t m = static_cast<std::size_t>(coord_count_);
    std::vector<int> lowest(2 * m, INT32_MAX);
    for (int i = n - 1; i >= 0; --i) {
      if (run_last_[At(i)] != i) {
        int best = INT32_MAX;
        for (std::size_t k = static_cast<std::size_t>(in_coord_[At(i)]) + m; k > 0; k >>= 1) {
          best = std::min(best, lowest[k]);
        }
        if (best <= run_last_[At(i)]) head_cover_[At(i)] = best;
      }
      // Positions only come down: each mark is lower than the one it replaces.
      std::size_t l = static_cast<std::size_t>(in_coord_[At(i)]) + m;
      std::size_t r = static_cast<std::size_t>(out_coord_[At(i)]) + m;
      for (; l < r; l >>= 1, r >>= 1) {
        if ((l & 1) != 0) lowest[l++] = i;
        if ((r & 1) != 0) lowest[--r] = i;
      }
    }
  }
  // The answer of BuildHeadCovers for position i.
  int HeadCover(int i) const { return head_cover_[At(i)]; }

  // Whether the first search of each position's tail walk meets an event: a
  // later event of its run that starts before the position's edit out and,
  // while that lies beyond its edit in, ends beyond the edit in. Taken from
  // the last position back, a tree over the times keeps for the edit ins up
  // to each point the latest edit out among the events of the run so far,
  // with the run it was kept for: another run's counts as none.
  void BuildTailMeets() {
    const int n = Size();
    tail_meets_.assign(At(n), 0);
    if (!HasCoordinates()) return;
    struct Latest {
      int64_t out = INT64_MIN;
      int run = -1;
    };
    const std::size_t m = static_cast<std::size_t>(coord_count_);
    std::vector<Latest> latest(m + 1);
    for (int i = n - 1; i >= 0; --i) {
      const int run = run_last_[At(i)];
      if (run != i) {
        const int64_t above = out_[At(i)] > in_[At(i)] ? int64_t{in_[At(i)]} : kNoLowerBound;
        int64_t high = INT64_MIN;
        for (std::size_t k = static_cast<std::size_t>(out_coord_[At(i)]); k > 0; k &= k - 1) {
          if (latest[k].run == run) high = std::max(high, latest[k].out);
        }
        tail_meets_[At(i)] = high > above ? 1 : 0;
      }
      for (std::size_t k = static_cast<std::size_t>(in_coord_[At(i)]) + 1; k <= m;
           k += k & (~k + 1)) {
        if (latest[k].run != run) latest[k] = Latest{out_[At(i)], run};
        latest[k].out = std::max(latest[k].out, int64_t{out_[At(i)]});
      }
    }
  }
  // The answer of BuildTailMeets for position i.
  bool TailMeets(int i) const { return tail_meets_[At(i)] != 0; }
  bool HasCoordinates() const { return !in_coord_.empty(); }

  int Size() const { return static_cast<int>(events_.size()); }
  Edl* Event(int i) const { return events_[At(i)]; }
  int32_t In(int i) const { return in_[At(i)]; }
  int32_t Out(int i) const { return out_[At(i)]; }
  int RunLast(int i) const { return run_last_[At(i)]; }
  // Places of the edit in and out among all edit ins and outs of the walk.
  int InCoord(int i) const { return in_coord_[At(i)]; }
  int OutCoord(int i) const { return out_coord_[At(i)]; }
  int CoordCount() const { return coord_count_; }

  // The first position in [lo, hi] whose event has edit in < below and edit
  // out > above, or -1.
  int FindFirst(int lo, int hi, int64_t below, int64_t above) const {
    if (lo > hi) return -1;
    if (hi == run_last_[At(lo)] && rest_min_in_[At(lo)] >= below) return -1;
    int pos = lo;
    const int top = static_cast<int>(level_ins_.size()) - 1;
    while (pos <= hi) {
      // The highest node that starts at pos and ends at or before hi.
      const auto p = static_cast<unsigned>(pos);
      const int aligned = p == 0 ? top : std::countr_zero(p);
      const int fits = std::bit_width(static_cast<unsigned>(hi - pos + 1)) - 1;
      const int h = std::min({top, aligned, fits});
      if (NodeHas(h, pos >> h, below, above)) return Descend(h, pos >> h, below, above);
      pos += 1 << h;
    }
    return -1;
  }

 private:
  // Level h holds nodes of 2^h positions, each sorted by edit in, with the
  // highest edit out of the node's events up to each one beside it (kept
  // apart, so that the searches by edit in read as little as they can).
  // Nodes of the lowest levels are few events wide: they are searched event
  // by event, and not kept, which spares a fifth of the tree's memory.
  static constexpr int kFirstStoredLevel = 3;
  void BuildLevels() {
    const int n = Size();
    struct Entry {
      int32_t in;
      int32_t out;
    };
    std::vector<Entry> below(At(n));
    std::vector<Entry> merged(At(n));
    for (int i = 0; i < n; ++i) below[At(i)] = Entry{in_[At(i)], out_[At(i)]};
    for (int h = 0;; ++h) {
      const int width = 1 << h;
      if (h > 0) {
        for (int begin = 0; begin < n; begin += width) {
          const int mid = std::min(begin + width / 2, n);
          const int end = std::min(begin + width, n);
          std::merge(below.begin() + begin, below.begin() + mid, below.begin() + mid,
                     below.begin() + end, merged.begin() + begin,
                     [](const Entry& a, const Entry& b) { return a.in < b.in; });
        }
        below.swap(merged);
      }
      if (h < kFirstStoredLevel) {
        level_ins_.emplace_back();
        level_high_outs_.emplace_back();
        if (width >= n) break;
        continue;
      }
      std::vector<int32_t> ins(At(n));
      std::vector<int32_t> high_outs(At(n));
      for (int begin = 0; begin < n; begin += width) {
        int32_t high = INT32_MIN;
        for (int i = begin; i < std::min(begin + width, n); ++i) {
          ins[At(i)] = below[At(i)].in;
          high = std::max(high, below[At(i)].out);
          high_outs[At(i)] = high;
        }
      }
      level_ins_.push_back(std::move(ins));
      level_high_outs_.push_back(std::move(high_outs));
      if (width >= n) break;
    }
  }

  bool NodeHas(int h, int j, int64_t below, int64_t above) const {
    const std::vector<int32_t>& ins = level_ins_[At(h)];
    const int begin = j << h;
    if (begin >= Size()) return false;
    const int end = std::min(begin + (1 << h), Size());
    if (h < kFirstStoredLevel) {
      for (int i = begin; i < end; ++i) {
        if (in_[At(i)] < below && out_[At(i)] > above) return true;
      }
      return false;
    }
    const auto first = ins.begin() + begin;
    const auto past = std::lower_bound(first, ins.begin() + end, below,
                                       [](int32_t in, int64_t v) { return in < v; });
    return past != first &&
           level_high_outs_[At(h)][At(static_cast<int>(past - ins.begin()) - 1)] > above;
  }

  // The first position under node j of level h, which holds a match.
  int Descend(int h, int j, int64_t below, int64_t above) const {
    while (h > 0) {
      --h;
      j *= 2;
      if (!NodeHas(h, j, below, above)) ++j;
    }
    return j;
  }

  std::vector<Edl*> events_;
  std::vector<int32_t> in_;
  std::vector<int32_t> out_;
  std::vector<int> run_last_;
  std::vector<int32_t> rest_min_in_;
  int coord_count_ = 0;
  std::vector<int> in_coord_;
  std::vector<int> out_coord_;
  std::vector<int> head_cover_;
  std::vector<uint8_t> tail_meets_;
  std::vector<std::vector<int32_t>> level_ins_;
  std::vector<std::vector<int32_t>> level_high_outs_;
};

// Which insert holds a time: the earliest made among those whose range holds
// it. An insert is named by the walk position of the event that made it, so
// lower names are earlier ones. Ranges only grow, so each point keeps the
// lowest name that ever covered it (a segment tree over the walk's edit ins
// and outs). Everything set is logged, so that emptying costs what filling did.
class InsertIndex {
 public:
  void Prepare(int coord_count, int positions) {
    size_ = coord_count;
    tag_.assign(static_cast<std::size_t>(2 * size_), kNone);
    start_.assign(static_cast<std::size_t>(positions), 0);
    end_.assign(static_cast<std::size_t>(positions), 0);
    start_coord_.assign(static_cast<std::size_t>(positions), 0);
    end_coord_.assign(static_cast<std::size_t>(positions), 0);
  }
  bool Prepared() const { return !tag_.empty(); }

  // The first insert holding coordinate c, or -1.
  int First(int c) const {
    int best = kNone;
    for (std::size_t i = static_cast<std::size_t>(c + size_); i > 0; i >>= 1) {
      best = std::min(best, tag_[i]);
    }
    return best == kNone ? -1 : best;
  }

  // A new insert [start, end] made by the event at position `name`.
  void Add(int name, int32_t start, int32_t end, int start_c, int end_c) {
    const std::size_t at = static_cast<std::size_t>(name);
    start_[at] = start;
    end_[at] = end;
    start_coord_[at] = start_c;
    end_coord_[at] = end_c;
    Cover(start_c, end_c, name);
  }
  // Insert `name` reaches to `end` when that lies beyond its end.
  void Extend(int name, int32_t end, int end_c) {
    const std::size_t at = static_cast<std::size_t>(name);
    if (end <= end_[at]) return;
    Cover(end_coord_[at] + 1, end_c, name);
    end_[at] = end;
    end_coord_[at] = end_c;
  }
  int32_t Start(int name) const { return start_[static_cast<std::size_t>(name)]; }
  int StartCoord(int name) const { return start_coord_[static_cast<std::size_t>(name)]; }

  void Clear() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) tag_[it->first] = it->second;
    undo_.clear();
  }

 private:
  static constexpr int kNone = INT32_MAX;

  void Cover(int from, int to, int name) {
    std::size_t l = static_cast<std::size_t>(from + size_);
    std::size_t r = static_cast<std::size_t>(to + size_ + 1);
    for (; l < r; l >>= 1, r >>= 1) {
      if ((l & 1) != 0) Lower(l++, name);
      if ((r & 1) != 0) Lower(--r, name);
    }
  }
  void Lower(std::size_t node, int name) {
    if (tag_[node] <= name) return;
    undo_.emplace_back(node, tag_[node]);
    tag_[node] = name;
  }

  int size_ = 0;
  std::vector<int> tag_;
  std::vector<std::pair<std::size_t, int>> undo_;
  std::vector<int32_t> start_;
  std::vector<int32_t> end_;
  std::vector<int> start_coord_;
  std::vector<int> end_coord_;
};

}  // namespace

// The state of the walk of one clean.
struct CleanWalk {
  TrimWalk trim_walk;
  InsertIndex tail_inserts;            // the insert list's index
  InsertIndex before_inserts;          // a rebuilt part of it, see HolderOf
  std::vector<InsertNode*> insert_of;  // by name: the node of the insert list
  std::vector<int> insert_names;       // names of the insert list, in list order
  std::vector<int> inserts_met;        // positions of visited events recorded as inserts
  int old_pos = 0;                     // O's position in the walk
  int proc_pos = 0;                    // N's position
  // While O's edit out lies beyond its edit in (`cover_from`), the tail walk
  // passes over the events that end at or before that point: each of them can
  // only be recorded as an insert, and inserts made of such events alone never
  // hold a point O's edit out can be at. `pass_failed` is set once O's edit out
  // comes down to its edit in with O still there.
  bool pass_before = false;
  int32_t cover_from = 0;
  bool pass_failed = false;
};

void CleanWalkRelease::operator()(CleanWalk* walk) const { delete walk; }

namespace {

// False (and the pass failed) once O, still there, no longer reaches beyond
// the point the tail walk passes over events up to.
bool PassHolds(EngineState& st) {
  CleanWalk& w = *st.clean.walk;
  if (!w.pass_before || IsDeleted(st.clean.old_rec)) return true;
  if (st.clean.prime_in == w.cover_from && st.clean.prime_out > w.cover_from) return true;
  w.pass_failed = true;
  return false;
}

// The first insert holding the edit in of the event at `n`, among those that
// the events between O and it make when they are recorded only as far as they
// start at or before that time. Such a run makes exactly the inserts that
// start at or before it, and holds the same points up to it in each: a later
// event starting beyond it only joins an insert that reaches beyond it already.
int RebuiltHolderOf(EngineState& st, int n) {
  CleanWalk& w = *st.clean.walk;
  const int32_t at = w.trim_walk.In(n);
  if (!w.before_inserts.Prepared()) {
    // Most cleans never rebuild: this index is made the first time one does.
    try {
      w.before_inserts.Prepare(w.trim_walk.CoordCount(), w.trim_walk.Size());
    } catch (const std::bad_alloc&) {
      ERR_NoBlock(st);
      return -1;
    }
  }
  w.before_inserts.Clear();
  for (int lo = w.old_pos + 1;;) {
    const int q = w.trim_walk.FindFirst(lo, n - 1, int64_t{at} + 1, kNoLowerBound);
    if (q < 0) break;
    lo = q + 1;
    const bool recorded = w.trim_walk.Out(q) <= w.cover_from ||
                          std::binary_search(w.inserts_met.begin(), w.inserts_met.end(), q);
    if (!recorded) continue;
    const int holder = w.before_inserts.First(w.trim_walk.InCoord(q));
    if (holder < 0) {
      w.before_inserts.Add(q, w.trim_walk.In(q), w.trim_walk.Out(q), w.trim_walk.InCoord(q),
                           w.trim_walk.OutCoord(q));
    } else {
      w.before_inserts.Extend(holder, w.trim_walk.Out(q), w.trim_walk.OutCoord(q));
    }
  }
  return w.before_inserts.First(w.trim_walk.InCoord(n));
}

// The first insert holding N's edit in. Inserts of passed events end at or
// before O's edit in; one of them can only hold that time when one of those
// events does (an insert holds a point first through the event that brings
// its end there), and only then is that part of the list rebuilt.
int HolderOf(EngineState& st, int n) {
  CleanWalk& w = *st.clean.walk;
  const int32_t at = w.trim_walk.In(n);
  if (w.pass_before && at <= w.cover_from) {
    for (int lo = w.old_pos + 1;;) {
      const int q = w.trim_walk.FindFirst(lo, n - 1, int64_t{at} + 1, int64_t{at} - 1);
      if (q < 0) break;
      if (w.trim_walk.Out(q) <= w.cover_from) return RebuiltHolderOf(st, n);
      lo = q + 1;
    }
  }
  return w.tail_inserts.First(w.trim_walk.InCoord(n));
}

// Makes the insert index when the first insert of a clean is recorded: many
// lists have none. False (after the engine's out-of-memory exit, should it
// come back) when memory ran out.
bool PrepareInserts(EngineState& st) {
  CleanWalk& w = *st.clean.walk;
  if (w.tail_inserts.Prepared()) return true;
  try {
    if (!w.trim_walk.HasCoordinates()) w.trim_walk.BuildCoordinates();
    const int n = w.trim_walk.Size();
    w.tail_inserts.Prepare(w.trim_walk.CoordCount(), n);
    w.insert_of.assign(At(n), nullptr);
    w.insert_names.reserve(At(n));
    w.inserts_met.reserve(At(n));
    return true;
  } catch (const std::bad_alloc&) {
    ERR_NoBlock(st);
    return false;
  }
}

// Puts a new node for the insert `name` into the list in the order the
// inserts were made.
InsertNode* PlaceInsert(EngineState& st, int name) {
  CleanWalk& w = *st.clean.walk;
  const auto at = std::lower_bound(w.insert_names.begin(), w.insert_names.end(), name);
  if (at == w.insert_names.end()) {
    Add_insert(st);
  } else {
    InsertNode* n = QUIL_NewRecordOrExit<InsertNode>(st);
    InsertNode* const after = at == w.insert_names.begin() ? nullptr : w.insert_of[At(*(at - 1))];
    InsertNode*& link = after != nullptr ? after->next : st.clean.head_insert;
    n->next = link;
    link = n;
    st.clean.cur_insert = n;
  }
  w.insert_names.insert(at, name);
  w.insert_of[At(name)] = st.clean.cur_insert;
  return st.clean.cur_insert;
}

}  // namespace

InsertNode* Add_insert(EngineState& st) {
  InsertNode* n = QUIL_NewRecordOrExit<InsertNode>(st);
  if (st.clean.tail_insert != nullptr) {
    st.clean.tail_insert->next = n;
  } else {
    st.clean.head_insert = n;
  }
  st.clean.tail_insert = n;
  st.clean.cur_insert = n;
  return n;
}

void Add_to_insert(EngineState& st, char tails) {
  // Head ranges are never read: the check after the head walk frees them.
  if (tails == 0) return;
  if (!PrepareInserts(st)) return;
  CleanWalk& w = *st.clean.walk;
  const int n = w.proc_pos;
  const int holder = HolderOf(st, n);
  if (w.pass_before) w.inserts_met.push_back(n);
  if (holder >= 0 && w.insert_of[At(holder)] != nullptr) {
    InsertNode* const node = w.insert_of[At(holder)];
    w.tail_inserts.Extend(holder, st.clean.next_out, w.trim_walk.OutCoord(n));
    if (st.clean.next_out > node->end) node->end = st.clean.next_out;
    return;
  }
  if (holder >= 0) {
    // An insert of passed events that N takes beyond O's edit in.
    InsertNode* const node = PlaceInsert(st, holder);
    node->start = w.before_inserts.Start(holder);
    node->end = st.clean.next_out;
    w.tail_inserts.Add(holder, node->start, node->end, w.before_inserts.StartCoord(holder),
                       w.trim_walk.OutCoord(n));
    return;
  }
  InsertNode* const node = PlaceInsert(st, n);
  node->start = st.clean.next_in;
  node->end = st.clean.next_out;
  if (st.clean.next_in <= st.clean.next_out) {
    w.tail_inserts.Add(n, st.clean.next_in, st.clean.next_out, w.trim_walk.InCoord(n),
                       w.trim_walk.OutCoord(n));
  }
}

void Free_insert_list(EngineState& st) {
  FreeChain(st.clean.head_insert);
  st.clean.head_insert = st.clean.tail_insert = st.clean.cur_insert = nullptr;
  // A state that never cleaned has no walk.
  if (st.clean.walk == nullptr) return;
  CleanWalk& w = *st.clean.walk;
  for (int name : w.insert_names) w.insert_of[At(name)] = nullptr;
  w.insert_names.clear();
  w.inserts_met.clear();
  w.tail_inserts.Clear();
}

void Recheck_inserts(EngineState& st, char tails) {
  if (tails != 0) {
    for (InsertNode* n = st.clean.head_insert; n != nullptr; n = n->next) {
      if (IsDeleted(st.clean.old_rec)) break;
      if (n->start < st.clean.prime_out && st.clean.prime_out <= n->end) {
        Calculate_tail_trim(st, n->start, n->end);
        if (!PassHolds(st)) break;
      }
    }
  }
  Free_insert_list(st);
}

// ---------------------------------------------------------------------------
// Overlap walks.
// ---------------------------------------------------------------------------
void Clean_tails(EngineState& st) {
  CleanWalk& w = *st.clean.walk;
  char preread_reel[sizeof ctconfig::preread_reel + 1];
  PrereadReel(st, preread_reel);
  const int last = w.trim_walk.RunLast(w.old_pos);
  for (int lo = w.old_pos + 1; lo <= last;) {
    const int n = w.trim_walk.FindFirst(lo, last, st.clean.prime_out,
                                        w.pass_before ? w.cover_from : kNoLowerBound);
    if (n < 0 || IsDeleted(st.clean.old_rec)) break;
    lo = n + 1;
    st.clean.proc_rec = w.trim_walk.Event(n);
    w.proc_pos = n;
    st.clean.next_in = w.trim_walk.In(n);
    st.clean.next_out = w.trim_walk.Out(n);
    if (st.clean.next_out < st.clean.prime_out) {
      Add_to_insert(st, 1);
    } else if (st.clean.ct_config.link_preread == 1 &&
               UTIL_Reel_match(st.clean.proc_rec->reel_a, preread_reel)) {
      CT_Link_preread_edits(st, st.clean.old_rec, st.clean.proc_rec);
    } else {
      Calculate_tail_trim(st, st.clean.next_in, st.clean.next_out);
      if (!PassHolds(st)) return;
    }
  }
}

void Clean_heads(EngineState& st) {
  CleanWalk& w = *st.clean.walk;
  const int last = w.trim_walk.RunLast(w.old_pos);
  // While O's edit in is the one the walk took, the first search was made
  // with the walk.
  bool as_built = st.clean.prime_in == w.trim_walk.In(w.old_pos);
  for (int lo = w.old_pos + 1; lo <= last;) {
    // Only an event covering O's edit in trims it: one that starts later
    // would be a head insert, which nothing reads.
    const int n = as_built ? w.trim_walk.HeadCover(w.old_pos)
                           : w.trim_walk.FindFirst(lo, last, int64_t{st.clean.prime_in} + 1,
                                                   st.clean.prime_in);
    as_built = false;
    if (n < 0 || IsDeleted(st.clean.old_rec)) break;
    lo = n + 1;
    st.clean.proc_rec = w.trim_walk.Event(n);
    w.proc_pos = n;
    st.clean.next_in = w.trim_walk.In(n);
    st.clean.next_out = w.trim_walk.Out(n);
    Calculate_head_trim(st, st.clean.next_in, st.clean.next_out);
  }
}

namespace {

// Frees the preread links made after `last` (all when it is none).
void DropPrereadLinksAfter(EngineState& st, PrereadNode* last, PrereadNode* cur) {
  FreeChain(last != nullptr ? last->next : st.clean.head_preread);
  if (last != nullptr) {
    last->next = nullptr;
  } else {
    st.clean.head_preread = nullptr;
  }
  st.clean.tail_preread = last;
  st.clean.cur_preread = cur;
}

// Clean_tails and Recheck_inserts(1) for O. The walk first passes over the
// events that end at or before O's edit in; should O's edit out come down to
// that point while O is still there, O is put back as it was and walked again
// over every event that starts before its edit out.
void TrimTail(EngineState& st) {
  CleanWalk& w = *st.clean.walk;
  w.cover_from = st.clean.prime_in;
  w.pass_before = st.clean.prime_out > st.clean.prime_in;
  w.pass_failed = false;
  // Most events meet nothing on this walk, and are left as they are; while
  // O's times are the ones the walk took, the walk tells which at once.
  const bool as_built = st.clean.prime_in == w.trim_walk.In(w.old_pos) &&
                        st.clean.prime_out == w.trim_walk.Out(w.old_pos);
  if (as_built
          ? !w.trim_walk.TailMeets(w.old_pos)
          : w.trim_walk.FindFirst(w.old_pos + 1, w.trim_walk.RunLast(w.old_pos), st.clean.prime_out,
                                  w.pass_before ? w.cover_from : kNoLowerBound) < 0) {
    return;
  }
  const Edl before = *st.clean.old_rec;
  PrereadNode* const links = st.clean.tail_preread;
  PrereadNode* const link_cur = st.clean.cur_preread;
  Clean_tails(st);
  if (!w.pass_failed) Recheck_inserts(st, 1);
  if (!w.pass_failed) return;
  Free_insert_list(st);
  *st.clean.old_rec = before;
  DropPrereadLinksAfter(st, links, link_cur);
  RecomputePrime(st);
  w.pass_before = false;
  Clean_tails(st);
  Recheck_inserts(st, 1);
}

// Takes the walk of the current index; false when memory ran out.
bool BuildTrimWalk(EngineState& st) {
  try {
    if (st.clean.walk == nullptr) st.clean.walk.reset(new CleanWalk);
    st.clean.walk->trim_walk.Build(st);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Empties the walk, its memory included, as every clean leaves it.
void ReleaseTrimWalk(EngineState& st) {
  if (st.clean.walk != nullptr) *st.clean.walk = CleanWalk{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Rejoining.
// ---------------------------------------------------------------------------
namespace {

bool RejoinReelsMatch(const Edl* o, const Edl* n) {
  if (IsKey(o->trans_type)) {
    return UTIL_Reel_match(n->reel_a, o->reel_a) || UTIL_Reel_match(n->reel_a, o->reel_b);
  }
  return UTIL_Reel_match(n->reel_a, o->reel_a) && UTIL_Reel_match(n->reel_b, o->reel_b) &&
         n->trans_rate == o->trans_rate;
}

void TakeNotes(EngineState& st, Edl* o, Edl* n) {
  // Notes added to an event that shares them with its track copies would
  // reach those copies as well.
  bool adds = false;
  for (const Edl_note* note = n->first_note; note != nullptr && !adds; note = note->next) {
    adds = UTIL_Note_is_duplicate(o, note->text) == 0;
  }
  if (!adds) return;
  CLN_Own_notes_and_extension(st, o);
  UTIL_MergeNotes(st, o, n);
}

// The source frame named at the out of a cut: a source whose labels count at another rate
// than the record names it by the label shown there, beyond its in plus its length.
int32_t NamedSourceOut(const Edl* e) { return e->src_in_a + e->dur_a + e->src_extra_a; }

// Whether N, a cut of O's reel ending where O ends on the record and starting elsewhere, plays
// on from the same source as O though the two differ in their offset from record to source:
// sides named by labels that count at another rate than the record differ in that offset by
// how each in's label falls, but they end on one frame and so name one source out. A side at a
// speed has its out given by its speed, not its label, and joins only by its offset.
bool NamesSameSourceOut(const Edl* o, const Edl* n) {
  const auto atSpeed = [](const Edl* e) {
    return e->ext != nullptr && (e->ext->dtdata_head != nullptr || e->ext->vdtdata_head != nullptr);
  };
  return o->trans_type == EDL_CUT && n->trans_type == EDL_CUT && !atSpeed(o) && !atSpeed(n) &&
         UTIL_Edit_in(n) != UTIL_Edit_in(o) && NamedSourceOut(o) == NamedSourceOut(n);
}

// Joins N into O as a split edit; false when N cannot be taken. Each side keeps the source in
// its own cut named, and the delay is where the two start on the record.
bool JoinAsSplit(Edl* o, Edl* n) {
  const bool nLater = UTIL_Edit_in(o) < UTIL_Edit_in(n);
  if ((n->flags & EDL_TRACK_V) != 0) {
    o->flags |= EDL_TRACK_V;
    o->trans_type = nLater ? EDL_VIDEO_SPLIT : EDL_AUDIO_SPLIT;
  } else {
    if ((o->flags & EDL_TRACK_V) == 0) return false;
    o->flags |= n->flags & kTrackBits;
    o->trans_type = nLater ? EDL_AUDIO_SPLIT : EDL_VIDEO_SPLIT;
  }
  if (o->delay == 0) {
    const Edl* const first = nLater ? o : n;
    const Edl* const delayed = nLater ? n : o;
    const int32_t srcFirst = first->src_in_a;
    const int32_t extraFirst = first->src_extra_a;
    const int32_t srcDelayed = delayed->src_in_a;
    const int32_t extraDelayed = delayed->src_extra_a;
    o->delay = n->rec_in_a - o->rec_in_a;
    if (o->delay < 0) {
      o->rec_in_a += o->delay;
      o->delay = -o->delay;
      o->dur_a += o->delay;
    }
    o->src_in_a = srcFirst;
    o->src_extra_a = extraFirst;
    o->rec_in_b = o->rec_in_a + o->delay;
    o->src_in_b = srcDelayed;
    o->src_extra_b = extraDelayed;
    o->dur_b = o->dur_a - o->delay;
    std::memcpy(o->reel_b, o->reel_a, sizeof o->reel_b);
    EDL_SetFcmB(o, EDL_GetFcmA(o));
  }
  return true;
}

}  // namespace

void CLN_Rejoin_edits(EngineState& st) {
  for (Edl* o = WalkFirst(st); o != nullptr; o = WalkNext(st)) {
    if (LM_Is_nextrec_null(st, nullptr)) break;
    if (IsDeleted(o)) continue;
    const int32_t offset = o->src_in_a - UTIL_Edit_in(o);
    const int32_t out = UTIL_Edit_out(o);
    LM_Save_currec(st, nullptr);
    for (Edl* n = WalkNext(st); n != nullptr; n = WalkNext(st)) {
      if (UTIL_Edit_out(n) != out) break;
      if (IsDeleted(n)) continue;
      if (!RejoinReelsMatch(o, n)) continue;
      if (n->src_in_a - UTIL_Edit_in(n) != offset) {
        if (!NamesSameSourceOut(o, n) || !JoinAsSplit(o, n)) continue;
      } else if (UTIL_Edit_in(n) == UTIL_Edit_in(o)) {
        // The same edit on another track.
        o->flags |= n->flags & kTrackBits;
      } else if ((o->trans_type == EDL_CUT || IsSplit(o->trans_type)) && n->trans_type == EDL_CUT) {
        if (!JoinAsSplit(o, n)) continue;
      } else {
        continue;
      }
      TakeNotes(st, o, n);
      n->flags |= EDL_DELETED;
    }
    LM_Recall_currec(st, nullptr);
    st.list.cur_rec = o;
  }
}

// ---------------------------------------------------------------------------
// Preread links.
// ---------------------------------------------------------------------------
PrereadNode* Add_preread_node(EngineState& st) {
  PrereadNode* n = QUIL_NewRecordOrExit<PrereadNode>(st);
  if (st.clean.tail_preread != nullptr) {
    st.clean.tail_preread->next = n;
  } else {
    st.clean.head_preread = n;
  }
  st.clean.tail_preread = n;
  st.clean.cur_preread = n;
  return n;
}

int CT_Link_preread_edits(EngineState& st, Edl* a, Edl* b) {
  if ((a->flags & EDL_TRACK_V) == 0 || (b->flags & EDL_TRACK_V) == 0) return 0;
  PrereadNode* n = Add_preread_node(st);
  n->a = a;
  n->ordinal_a = a->ordinal;
  n->b = b;
  // A positive ordinal marks a pair not yet placed; ordinals start at 1, and
  // an event built without one still counts as not placed.
  n->ordinal_b = b->ordinal > 0 ? b->ordinal : 1;
  return 0;
}

void CLN_Free_preread_list(EngineState& st) { DropPrereadLinksAfter(st, nullptr, nullptr); }

Edl* CT_Preread_list_check(EngineState& st, Edl* e) {
  for (PrereadNode* n = st.clean.head_preread; n != nullptr; n = n->next) {
    // The recorded edit may have been joined into another event of the same
    // reading position since the link was made.
    const bool match = n->a == e || (IsDeleted(n->a) && n->ordinal_a == e->ordinal);
    if (!match) continue;
    st.clean.cur_preread = n;
    const bool placed = n->ordinal_b < 0;
    if (st.clean.ct_config.final_order == CLN_FINAL_REEL &&
        std::strncmp(n->a->reel_a, n->b->reel_a, sizeof n->a->reel_a) < 0) {
      if (placed) return nullptr;
      n->ordinal_b = static_cast<int16_t>(-n->ordinal_b);
      return e;
    }
    if (placed) return nullptr;
    n->ordinal_b = static_cast<int16_t>(-n->ordinal_b);
    return n->b;
  }
  return nullptr;
}

namespace {

// True when `x` comes after `e` in the current walk.
bool FollowsInWalk(EngineState& st, const Edl* e, const Edl* x) {
  if (st.list.sorted_edl == 1) {
    Leafnode* le = DB_Find_leaf(st, e);
    for (Leafnode* l = le != nullptr ? le->next : nullptr; l != nullptr; l = l->next) {
      if (l->event == x) return true;
    }
    return false;
  }
  for (const Edl* r = e->next; r != nullptr; r = r->next) {
    if (r == x) return true;
  }
  return false;
}

}  // namespace

void Prep_for_preread(EngineState& st) {
  for (Edl* e = WalkFirst(st); e != nullptr; e = WalkNext(st)) {
    Edl* x = CT_Preread_list_check(st, e);
    if (x == nullptr || x == e || IsDeleted(x) || !FollowsInWalk(st, e, x)) continue;
    if (LM_Move_edit(st, nullptr, x, e) != 0) continue;
    if (st.list.sorted_edl != 1) x->flags |= EDL_PREREAD_EDIT;
    st.list.cur_rec = e;
  }
}

// ---------------------------------------------------------------------------
// Cleaning the current list.
// ---------------------------------------------------------------------------
int CLN_Clean_edl(EngineState& st) {
  if (UCT_Separate_tracks(st) != 0) return -1;

  const uint8_t order =
      st.clean.ct_config.clean_order < kCleanOrders ? st.clean.ct_config.clean_order : 0;
  if (IndexBy(st, kCleanOrderKeys[order]) != 0) return -1;
  {
    // The walk is left empty on every way out, the engine's out-of-memory exit
    // included: it holds the events of this list, which that exit frees.
    quil::ScopeExit release([&st] { ReleaseTrimWalk(st); });
    if (!BuildTrimWalk(st)) {
      DB_Free(st);
      st.list.sorted_edl = 0;
      ERR_NoBlock(st);
      return -1;
    }
    CleanWalk& w = *st.clean.walk;
    const int count = w.trim_walk.Size();
    for (int i = 0; i < count; ++i) {
      // The event in turn is current: the trims' list steps (inserting and
      // moving events) work from it.
      Edl* const o = w.trim_walk.Event(i);
      st.list.cur_rec = o;
      if (i + 1 == count) break;
      // The event after O is on another track: there is nothing to walk.
      if (w.trim_walk.RunLast(i) == i) continue;
      // An event is changed only in its own turn: it comes to it as the index
      // took it, not deleted, with the edit in and out the walk holds. It is
      // read only when a walk finds something.
      w.old_pos = i;
      st.clean.old_rec = o;
      st.clean.prime_in = w.trim_walk.In(i);
      st.clean.prime_out = w.trim_walk.Out(i);
      TrimTail(st);
      Clean_heads(st);
      Recheck_inserts(st, 0);
    }
  }
  DB_Free(st);
  st.list.sorted_edl = 0;

  if (st.clean.operation != 1 && st.clean.ct_config.rejoin == 1) {
    if (IndexBy(st, kRejoinKeys) == 0) CLN_Rejoin_edits(st);
    DB_Free(st);
    st.list.sorted_edl = 0;
  }

  const uint8_t final_order =
      st.clean.ct_config.final_order < kFinalOrders ? st.clean.ct_config.final_order : 0;
  if (final_order != CLN_FINAL_LIST && IndexBy(st, kFinalOrderKeys[final_order]) != 0) return -1;
  return st.err.errnum == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Tag character of the output name.
// ---------------------------------------------------------------------------
std::string CTO_Replace_tag_char(EngineState& st, const char* path, char tag) {
  std::string out = path != nullptr ? path : "";
  if (tag == 0) return out;
  // The base name follows the last folder separator: the POSIX '/' as well as
  // the '\' and ':' that list paths have carried.
  const std::size_t sep = out.find_last_of("/\\:");
  const std::size_t base = sep == std::string::npos ? 0 : sep + 1;
  std::size_t end = out.find('.', base);
  if (end == std::string::npos) end = out.size();
  const std::size_t len = end - base;
  if (len == 8 || (len == 6 && st.clean.ct_config.tag_six_char_names == 1)) {
    out[end - 1] = tag;
  } else {
    out.insert(end, 1, tag);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The single-list driver.
// ---------------------------------------------------------------------------
int32_t Clean_single(EngineState& st, const char* in_path, const char* out_path,
                     std::string* written) {
  if (st.read.infile == nullptr) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  const int_Edltype format = st.session.inedltype;
  const int public_format = ConvertQuilDataStructToEdltype(format);

  // Notes follow their events in CMX and GVG lists, precede them in Sony
  // lists: the reader places them by this, the writer writes them so.
  st.session.notes_follow_edits = EDL_IsSony(format) ? 0 : 1;

  // Read the input; it is closed whatever the read gave.
  std::rewind(st.read.infile);
  const int32_t read = INT_Read_and_convert(st);
  std::fclose(st.read.infile);
  st.read.infile = nullptr;
  if (read != 0) {
    ERR_Set(st, QERR_READLIST);
    return -1;
  }
  LOP_OwnCurrentList(st);

  const std::string path =
      CTO_Replace_tag_char(st, out_path, static_cast<char>(st.clean.ct_config.tag_char));
  if (ERR_Refuse_rewrite(st, in_path, path.c_str())) {
    LOP_ReleaseCurrentList(st);
    return -1;
  }
  if (written != nullptr) *written = path;

  st.clean.operation = 0;
  if (CLN_Clean_edl(st) != 0 && st.err.errnum == QERR_NOBLOCK) {
    CLN_Free_preread_list(st);
    LOP_ReleaseCurrentList(st);
    return -1;
  }

  if (st.clean.ct_config.link_preread == 1) Prep_for_preread(st);
  if (st.clean.ct_config.renumber == 1) UTIL_Renumber_all_events(st);

  const int16_t before = st.err.errnum;
  st.err.errnum = 0;
  const int32_t w = LOP_WriteCurrentList(st, path.c_str(), public_format, QERR_CREATE);
  if (w != 0 && st.err.errnum == QERR_CLOSE) st.err.errnum = QERR_WRITE;
  if (st.err.errnum == 0) st.err.errnum = before;
  CLN_Free_preread_list(st);
  LOP_ReleaseCurrentList(st);
  return (w == 0 && st.err.errnum == 0) ? 0 : -1;
}

void CLN_Release_lists(EngineState& st) {
  Free_insert_list(st);
  st.clean.walk.reset();
  CLN_Free_preread_list(st);
}
