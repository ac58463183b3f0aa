// List cleaning: track separation, overlap trimming, rejoining, preread links
// and the single-list clean driver.
#include "edl/engine/clean.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/listops.h"
#include "edl/engine/nav.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/sort.h"
#include "edl/engine/writer.h"

ctconfig ct_config = {};
Edl* old_rec = nullptr;
Edl* proc_rec = nullptr;
int32_t prime_in = 0;
int32_t prime_out = 0;
int32_t next_in = 0;
int32_t next_out = 0;
uint8_t operation = 0;
InsertNode* head_insert = nullptr;
InsertNode* tail_insert = nullptr;
InsertNode* cur_insert = nullptr;
PrereadNode* head_preread = nullptr;
PrereadNode* tail_preread = nullptr;
PrereadNode* cur_preread = nullptr;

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
void PrereadReel(char (&out)[sizeof ctconfig::preread_reel + 1]) {
  std::memcpy(out, ct_config.preread_reel, sizeof ct_config.preread_reel);
  out[sizeof ct_config.preread_reel] = '\0';
}

// Walk steps over the current list that keep cur_rec on the walk in either
// order.
Edl* WalkFirst() {
  Edl* e = LM_Get_headrec(nullptr);
  if (e != nullptr) cur_rec = e;
  return e;
}
Edl* WalkNext() {
  Edl* e = LM_Get_nextrec(nullptr);
  if (e != nullptr) cur_rec = e;
  return e;
}

void RecomputePrime() {
  prime_in = UTIL_Edit_in(old_rec);
  prime_out = UTIL_Edit_out(old_rec);
}

// Builds the index by three key codes; sorted_edl 1 on success.
int IndexBy(const KeyCodes& codes) {
  DB_Free();
  if (DB_Index(codes.data()) == nullptr) {
    sorted_edl = 0;
    return -1;
  }
  sorted_edl = 1;
  return 0;
}

// Copies of the option records of one list, in order.
template <typename T>
T* CopyChain(const T* src) {
  T* head = nullptr;
  T* tail = nullptr;
  for (const T* r = src; r != nullptr; r = r->next) {
    T* c = QUIL_NewRecordOrExit<T>();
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
void* CopyLearnedData(void* src) {
  if (src == nullptr) return nullptr;
  if (QVMemoryPtrGetSize(src) >= sizeof(lldata)) return CopyChain(static_cast<lldata*>(src));
  return CopyChain(static_cast<ldata*>(src));
}

Edl_ext* CopyExtension(const Edl_ext* src) {
  const std::size_t size = QVMemoryPtrGetSize(src);
  Edl_ext* ext = nullptr;
  if (size >= sizeof(Edl_ext_long)) {
    Edl_ext_long* l = QUIL_NewRecordOrExit<Edl_ext_long>();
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
        ERR_NoBlock();
        return nullptr;
      }
      std::memcpy(notes, s->option_notes, n);
      l->option_notes = notes;
    }
  } else {
    ext = QUIL_NewRecordOrExit<Edl_ext>();
  }
  ext->dtdata_head = CopyChain(src->dtdata_head);
  ext->vdtdata_head = CopyChain(src->vdtdata_head);
  ext->slave_head = CopyChain(src->slave_head);
  ext->ldata_head = static_cast<ldata*>(CopyLearnedData(src->ldata_head));
  ext->gpi_head = CopyChain(src->gpi_head);
  ext->smem_head = CopyChain(src->smem_head);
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
void CLN_Own_notes_and_extension(Edl* e) {
  if (e == nullptr || (e->flags & EDL_SHARED) == 0) return;
  // Take the records over first, so that an out-of-memory exit in the middle
  // leaves the event sharing as before and nothing is freed twice.
  Edl_note* first = nullptr;
  Edl_note* last = nullptr;
  Edl_ext* ext = nullptr;
  try {
    for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
      Edl_note* c = QUIL_NewRecordOrExit<Edl_note>();
      std::memcpy(c->text, n->text, sizeof c->text);
      if (last != nullptr) {
        last->next = c;
      } else {
        first = c;
      }
      last = c;
      if (n == e->last_note) break;
    }
    if (e->ext != nullptr) ext = CopyExtension(e->ext);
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
  return (a->flags & kTrackBits) == (b->flags & kTrackBits) ? 0 : -1;
}

int Split_off_tracks(char tracks) {
  Edl* const ev = cur_rec;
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
    Edl* const copy = Add_event();
    if (copy == nullptr) {
      cur_rec = ev;
      ERR_NoBlock();
      return 0;
    }
    Edl* const prev = copy->prev;
    std::memcpy(static_cast<void*>(copy), static_cast<const void*>(ev), sizeof(Edl));
    copy->prev = prev;
    copy->next = nullptr;
    copy->overflow = nullptr;
    copy->flags = (copy->flags & ~kTrackBits) | t.flag | EDL_SHARED;
    if (type == EDL_AUDIO_SPLIT) {
      copy->src_in_a += delay;
      copy->rec_in_a += delay;
      copy->dur_a -= delay;
    }
    if (IsSplit(type)) {
      copy->trans_type = EDL_CUT;
      copy->delay = 0;
    }
  }
  cur_rec = ev;
  // The event keeps its lowest track.
  for (const TrackBit& t : kTracks) {
    if ((number & t.number) != 0) {
      ev->flags = (ev->flags & ~kTrackBits) | t.flag;
      break;
    }
  }
  if (type == EDL_VIDEO_SPLIT) {
    ev->src_in_a += delay;
    ev->rec_in_a += delay;
    ev->dur_a -= delay;
  }
  if (IsSplit(type)) {
    ev->trans_type = EDL_CUT;
    ev->delay = 0;
  }
  return 0;
}

int UCT_Separate_tracks() {
  if (head_rec == nullptr || head_rec->next == nullptr) return -1;
  // Copies are appended behind the last event: the walk ends with it.
  Edl* const last = UTIL_FindTailRec(head_rec);
  for (Edl* e = head_rec->next; e != nullptr; e = e->next) {
    cur_rec = e;
    const int tracks = TrackNumber(e);
    const bool single = tracks == 1 || tracks == 2 || tracks == 4 || tracks == 8 || tracks == 16;
    if (!single) Split_off_tracks(static_cast<char>(tracks));
    if (e == last) break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Trimming.
// ---------------------------------------------------------------------------
int32_t Cut_determination_value(const Edl* e) { return ct_config.cut_rule > 5 ? 0 : e->trans_rate; }

void Calculate_tail_trim(long cut, long /*out*/) {
  Edl* const o = old_rec;
  const int32_t n = static_cast<int32_t>(cut - o->rec_in_a);
  const int32_t c = Cut_determination_value(o);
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
  RecomputePrime();
}

void Calculate_head_trim(long /*in*/, long out) {
  Edl* const o = old_rec;
  const int32_t d = static_cast<int32_t>(out - prime_in);
  const int32_t c = Cut_determination_value(o);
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
  RecomputePrime();
}

// ---------------------------------------------------------------------------
// Insert list.
// ---------------------------------------------------------------------------
InsertNode* Add_insert() {
  InsertNode* n = QUIL_NewRecordOrExit<InsertNode>();
  if (tail_insert != nullptr) {
    tail_insert->next = n;
  } else {
    head_insert = n;
  }
  tail_insert = n;
  cur_insert = n;
  return n;
}

void Add_to_insert(char tails) {
  for (InsertNode* n = head_insert; n != nullptr; n = n->next) {
    if (tails != 0 && n->start <= next_in && next_in <= n->end) {
      if (next_out > n->end) n->end = next_out;
      return;
    }
    if (tails == 0 && n->start <= next_out && next_out <= n->end) {
      if (next_in < n->start) n->start = next_in;
      return;
    }
  }
  InsertNode* n = Add_insert();
  n->start = next_in;
  n->end = next_out;
}

void Free_insert_list() {
  InsertNode* n = head_insert;
  while (n != nullptr) {
    InsertNode* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
  head_insert = tail_insert = cur_insert = nullptr;
}

void Recheck_inserts(char tails) {
  if (tails != 0) {
    for (InsertNode* n = head_insert; n != nullptr; n = n->next) {
      if (IsDeleted(old_rec)) break;
      if (n->start < prime_out && prime_out <= n->end) Calculate_tail_trim(n->start, n->end);
    }
  }
  Free_insert_list();
}

// ---------------------------------------------------------------------------
// Overlap walks.
// ---------------------------------------------------------------------------
void Clean_tails() {
  char preread_reel[sizeof ctconfig::preread_reel + 1];
  PrereadReel(preread_reel);
  for (Edl* n = WalkNext(); n != nullptr; n = WalkNext()) {
    if (Track_check(old_rec, n) != 0) break;
    if (IsDeleted(old_rec)) break;
    if (IsDeleted(n)) continue;
    proc_rec = n;
    next_in = UTIL_Edit_in(n);
    next_out = UTIL_Edit_out(n);
    if (next_in >= prime_out) continue;
    if (next_out < prime_out) {
      Add_to_insert(1);
    } else if (ct_config.link_preread == 1 && UTIL_Reel_match(n->reel_a, preread_reel)) {
      CT_Link_preread_edits(old_rec, n);
    } else {
      Calculate_tail_trim(next_in, next_out);
    }
  }
}

void Clean_heads() {
  for (Edl* n = WalkNext(); n != nullptr; n = WalkNext()) {
    if (Track_check(old_rec, n) != 0) break;
    if (IsDeleted(old_rec)) break;
    if (IsDeleted(n)) continue;
    proc_rec = n;
    next_in = UTIL_Edit_in(n);
    next_out = UTIL_Edit_out(n);
    if (!(prime_in < next_out)) continue;
    if (prime_in < next_in) {
      Add_to_insert(0);
    } else {
      Calculate_head_trim(next_in, next_out);
    }
  }
}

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

void TakeNotes(Edl* o, Edl* n) {
  // Notes added to an event that shares them with its track copies would
  // reach those copies as well.
  bool adds = false;
  for (const Edl_note* note = n->first_note; note != nullptr && !adds; note = note->next) {
    adds = UTIL_Note_is_duplicate(o, note->text) == 0;
  }
  if (!adds) return;
  CLN_Own_notes_and_extension(o);
  UTIL_MergeNotes(o, n);
}

// Joins N into O as a split edit; false when N cannot be taken.
bool JoinAsSplit(Edl* o, Edl* n) {
  if ((n->flags & EDL_TRACK_V) != 0) {
    o->flags |= EDL_TRACK_V;
    o->trans_type = o->src_in_a < n->src_in_a ? EDL_VIDEO_SPLIT : EDL_AUDIO_SPLIT;
  } else {
    if ((o->flags & EDL_TRACK_V) == 0) return false;
    o->flags |= n->flags & kTrackBits;
    o->trans_type = o->src_in_a < n->src_in_a ? EDL_AUDIO_SPLIT : EDL_VIDEO_SPLIT;
  }
  if (o->delay == 0) {
    o->delay = n->rec_in_a - o->rec_in_a;
    if (o->delay < 0) {
      o->rec_in_a += o->delay;
      o->src_in_a += o->delay;
      o->delay = -o->delay;
      o->dur_a += o->delay;
    }
    o->rec_in_b = o->rec_in_a + o->delay;
    o->src_in_b = o->src_in_a + o->delay;
    o->dur_b = o->dur_a - o->delay;
    std::memcpy(o->reel_b, o->reel_a, sizeof o->reel_b);
    EDL_SetFcmB(o, EDL_GetFcmA(o));
  }
  return true;
}

}  // namespace

void CLN_Rejoin_edits() {
  for (Edl* o = WalkFirst(); o != nullptr; o = WalkNext()) {
    if (LM_Is_nextrec_null(nullptr)) break;
    if (IsDeleted(o)) continue;
    const int32_t offset = o->src_in_a - UTIL_Edit_in(o);
    const int32_t out = UTIL_Edit_out(o);
    LM_Save_currec(nullptr);
    for (Edl* n = WalkNext(); n != nullptr; n = WalkNext()) {
      if (UTIL_Edit_out(n) != out) break;
      if (IsDeleted(n)) continue;
      if (!RejoinReelsMatch(o, n)) continue;
      if (n->src_in_a - UTIL_Edit_in(n) != offset) continue;
      if (UTIL_Edit_in(n) == UTIL_Edit_in(o)) {
        // The same edit on another track.
        o->flags |= n->flags & kTrackBits;
      } else if ((o->trans_type == EDL_CUT || IsSplit(o->trans_type)) && n->trans_type == EDL_CUT) {
        if (!JoinAsSplit(o, n)) continue;
      } else {
        continue;
      }
      TakeNotes(o, n);
      n->flags |= EDL_DELETED;
    }
    LM_Recall_currec(nullptr);
    cur_rec = o;
  }
}

// ---------------------------------------------------------------------------
// Preread links.
// ---------------------------------------------------------------------------
PrereadNode* Add_preread_node() {
  PrereadNode* n = QUIL_NewRecordOrExit<PrereadNode>();
  if (tail_preread != nullptr) {
    tail_preread->next = n;
  } else {
    head_preread = n;
  }
  tail_preread = n;
  cur_preread = n;
  return n;
}

int CT_Link_preread_edits(Edl* a, Edl* b) {
  if ((a->flags & EDL_TRACK_V) == 0 || (b->flags & EDL_TRACK_V) == 0) return 0;
  PrereadNode* n = Add_preread_node();
  n->a = a;
  n->ordinal_a = a->ordinal;
  n->b = b;
  // A positive ordinal marks a pair not yet placed; ordinals start at 1, and
  // an event built without one still counts as not placed.
  n->ordinal_b = b->ordinal > 0 ? b->ordinal : 1;
  return 0;
}

void CLN_Free_preread_list() {
  PrereadNode* n = head_preread;
  while (n != nullptr) {
    PrereadNode* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
  head_preread = tail_preread = cur_preread = nullptr;
}

Edl* CT_Preread_list_check(Edl* e) {
  for (PrereadNode* n = head_preread; n != nullptr; n = n->next) {
    // The recorded edit may have been joined into another event of the same
    // reading position since the link was made.
    const bool match = n->a == e || (IsDeleted(n->a) && n->ordinal_a == e->ordinal);
    if (!match) continue;
    cur_preread = n;
    const bool placed = n->ordinal_b < 0;
    if (ct_config.final_order == CLN_FINAL_REEL &&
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
bool FollowsInWalk(const Edl* e, const Edl* x) {
  if (sorted_edl == 1) {
    Leafnode* le = DB_Find_leaf(e);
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

void Prep_for_preread() {
  for (Edl* e = WalkFirst(); e != nullptr; e = WalkNext()) {
    Edl* x = CT_Preread_list_check(e);
    if (x == nullptr || x == e || IsDeleted(x) || !FollowsInWalk(e, x)) continue;
    if (LM_Move_edit(nullptr, x, e) != 0) continue;
    if (sorted_edl != 1) x->flags |= EDL_PREREAD_EDIT;
    cur_rec = e;
  }
}

// ---------------------------------------------------------------------------
// Cleaning the current list.
// ---------------------------------------------------------------------------
int CLN_Clean_edl() {
  if (UCT_Separate_tracks() != 0) return -1;

  const uint8_t order = ct_config.clean_order < kCleanOrders ? ct_config.clean_order : 0;
  if (IndexBy(kCleanOrderKeys[order]) != 0) return -1;
  for (Edl* o = WalkFirst(); o != nullptr; o = WalkNext()) {
    if (LM_Is_nextrec_null(nullptr)) break;
    if (IsDeleted(o)) continue;
    LM_Save_currec(nullptr);
    Edl* n = WalkNext();
    if (n != nullptr && Track_check(o, n) == 0) {
      old_rec = o;
      RecomputePrime();
      LM_Recall_currec(nullptr);
      cur_rec = o;
      Clean_tails();
      Recheck_inserts(1);
      LM_Recall_currec(nullptr);
      cur_rec = o;
      Clean_heads();
      Recheck_inserts(0);
    }
    LM_Recall_currec(nullptr);
    cur_rec = o;
  }
  DB_Free();
  sorted_edl = 0;

  if (operation != 1 && ct_config.rejoin == 1) {
    if (IndexBy(kRejoinKeys) == 0) CLN_Rejoin_edits();
    DB_Free();
    sorted_edl = 0;
  }

  const uint8_t final_order = ct_config.final_order < kFinalOrders ? ct_config.final_order : 0;
  if (final_order != CLN_FINAL_LIST && IndexBy(kFinalOrderKeys[final_order]) != 0) return -1;
  return errnum == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Tag character of the output name.
// ---------------------------------------------------------------------------
std::string CTO_Replace_tag_char(const char* path, char tag) {
  std::string out = path != nullptr ? path : "";
  if (tag == 0) return out;
  // The base name follows the last folder separator: the POSIX '/' as well as
  // the '\' and ':' that list paths have carried.
  const std::size_t sep = out.find_last_of("/\\:");
  const std::size_t base = sep == std::string::npos ? 0 : sep + 1;
  std::size_t end = out.find('.', base);
  if (end == std::string::npos) end = out.size();
  const std::size_t len = end - base;
  if (len == 8 || (len == 6 && ct_config.tag_six_char_names == 1)) {
    out[end - 1] = tag;
  } else {
    out.insert(end, 1, tag);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The single-list driver.
// ---------------------------------------------------------------------------
int32_t Clean_single(const char* out_path, std::string* written) {
  if (infile == nullptr) {
    ERR_Set(QERR_OPENLIST);
    return -1;
  }
  const int_Edltype format = inedltype;
  const int public_format = ConvertQuilDataStructToEdltype(format);

  // Notes follow their events in CMX and GVG lists, precede them in Sony
  // lists: the reader places them by this, the writer writes them so.
  notes_follow_edits = EDL_IsSony(format) ? 0 : 1;

  // Read the input; it is closed whatever the read gave.
  std::rewind(infile);
  const int32_t read = INT_Read_and_convert();
  std::fclose(infile);
  infile = nullptr;
  if (read != 0) {
    ERR_Set(QERR_READLIST);
    return -1;
  }
  LOP_OwnCurrentList();

  const std::string path = CTO_Replace_tag_char(out_path, static_cast<char>(ct_config.tag_char));
  if (written != nullptr) *written = path;

  operation = 0;
  if (CLN_Clean_edl() != 0 && errnum == QERR_NOBLOCK) {
    CLN_Free_preread_list();
    LOP_ReleaseCurrentList();
    return -1;
  }

  if (ct_config.link_preread == 1) Prep_for_preread();
  if (ct_config.renumber == 1) UTIL_Renumber_all_events();

  const int16_t before = errnum;
  errnum = 0;
  const int32_t w = LOP_WriteCurrentList(path.c_str(), public_format, QERR_CREATE);
  if (w != 0 && errnum == QERR_CLOSE) errnum = QERR_WRITE;
  if (errnum == 0) errnum = before;
  CLN_Free_preread_list();
  LOP_ReleaseCurrentList();
  return (w == 0 && errnum == 0) ? 0 : -1;
}

void CLN_ResetState() {
  Free_insert_list();
  CLN_Free_preread_list();
  ct_config = ctconfig{};
  old_rec = proc_rec = nullptr;
  prime_in = prime_out = next_in = next_out = 0;
  operation = 0;
}
