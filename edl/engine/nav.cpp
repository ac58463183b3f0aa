// Cursor operations over the current list or a bin, in list or index order;
// moves of single events inside a walk; bin indexes; the event-number bitmap.
#include "edl/engine/nav.h"

#include <array>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/sort.h"

namespace {

// Index order is chosen per walk: the current list follows sorted_edl, while a bin follows its
// index_kind alone, whether or not its index is mounted yet.
bool IndexOrder(EngineState& st, const Edl_bin* bin) {
  return bin == nullptr ? st.list.sorted_edl == 1 : bin->index_kind != 0;
}

// A bin keeps one saved-cursor field for either kind of cursor; in index
// order it holds the leaf (the pointer round-trips unchanged).
Edl* LeafAsSaved(Leafnode* leaf) { return reinterpret_cast<Edl*>(leaf); }
// Reverses LeafAsSaved; the result is a leaf only when the saved field was written while the bin
// was in index order.
Leafnode* SavedAsLeaf(Edl* saved) { return reinterpret_cast<Leafnode*>(saved); }

Edl* EventOf(const Leafnode* leaf) { return leaf != nullptr ? leaf->event : nullptr; }

// The first leaf of the walk: the global chain, or the mounted bin's.
Leafnode* FirstLeaf(EngineState& st, const Edl_bin* bin) {
  return bin == nullptr ? st.sort.headleaf : bin->head_leaf;
}

// Walks forward one leaf at a time, so finding the tail costs the length of the chain; an empty
// chain gives null.
Leafnode* LastLeafFrom(Leafnode* leaf) {
  if (leaf == nullptr) return nullptr;
  while (leaf->next != nullptr) leaf = leaf->next;
  return leaf;
}

// Linear search of the walk's leaf chain; null when the event has no leaf in it.
Leafnode* FindLeaf(EngineState& st, const Edl_bin* bin, const Edl* event) {
  for (Leafnode* l = FirstLeaf(st, bin); l != nullptr; l = l->next) {
    if (l->event == event) return l;
  }
  return nullptr;
}

// Transition types 1 up to EDL_KEY_OUT_FADE count as effects; type 0 and anything above that range
// do not.
bool IsFx(const Edl* e) { return e->trans_type >= 1 && e->trans_type <= EDL_KEY_OUT_FADE; }

// The list the event chain operation works on ends at tail_rec only when it
// is the current list.
bool IsCurrentList(EngineState& st, const Edl_bin* bin) {
  return bin == nullptr || bin->head == st.list.head_rec;
}

// An unlinked event keeps its prev pointer, but its neighbour no longer points back at it, so a
// second unlink of the same event does nothing; a record with no prev counts as unlinked too.
bool IsLinked(const Edl* ev) { return ev->prev != nullptr && ev->prev->next == ev; }

// Takes an event out of its chain. Its own links stay, as with every unlink
// of the engine, so that a walk standing on it goes on.
void UnlinkEvent(EngineState& st, const Edl_bin* bin, Edl* ev) {
  if (!IsLinked(ev)) return;
  ev->prev->next = ev->next;
  if (ev->next != nullptr) {
    ev->next->prev = ev->prev;
  } else if (IsCurrentList(st, bin) && st.list.tail_rec == ev) {
    st.list.tail_rec = ev->prev;
  }
}

// The new event's links are set from the old after->next before after->next is overwritten at the
// end; swapping that order would make the event point at itself.
void LinkEventAfter(EngineState& st, const Edl_bin* bin, Edl* after, Edl* ev) {
  ev->prev = after;
  ev->next = after->next;
  if (after->next != nullptr) {
    after->next->prev = ev;
  } else if (IsCurrentList(st, bin)) {
    st.list.tail_rec = ev;
  }
  after->next = ev;
}

// Places `event` directly after `after`, in whichever order the walk uses.
int PlaceAfter(EngineState& st, Edl_bin* bin, Edl* event, Edl* after) {
  // A missing event or anchor is refused, and placing an event after itself leaves the list as it
  // is.
  if (event == nullptr || after == nullptr) return -1;
  if (event == after) return 0;
  if (IndexOrder(st, bin)) {
    Leafnode* leaf = FindLeaf(st, bin, event);
    Leafnode* after_leaf = FindLeaf(st, bin, after);
    if (leaf == nullptr || after_leaf == nullptr) return -1;
    // The insert works on the engine's one leaf chain, which may get a new head, so a bin's
    // head_leaf is taken from it again.
    DB_Insert_leaf(st, after_leaf, leaf);
    if (bin != nullptr) bin->head_leaf = st.sort.headleaf;
    return 0;
  }
  // A title record heads its list and never moves.
  if (event->prev == nullptr &&
      (event == st.list.head_rec || (bin != nullptr && event == bin->head))) {
    return -1;
  }
  // Unlinking first keeps the event from being in the chain twice once it is linked after `after`.
  UnlinkEvent(st, bin, event);
  LinkEventAfter(st, bin, after, event);
  return 0;
}

// Skips the title record and stops at the first event without EDL_DELETED; an empty or all-deleted
// list gives false.
bool HasUndeletedEvent(const Edl* title) {
  if (title == nullptr) return false;
  for (const Edl* e = title->next; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) return true;
  }
  return false;
}

// Up to three sort key codes, which are handed to DB_Index as one array.
struct BinIndexKind {
  std::array<char, 3> codes;
};

// Key codes of a bin's index by its index_kind 1-3 (row 0 builds nothing).
constexpr std::array<BinIndexKind, 4> kBinIndexKinds = {{
    {{0, 0, 0}},                                             // 0 none
    {{SORT_KEY_REC_IN, SORT_KEY_TRACKS, SORT_KEY_ORDINAL}},  // 1 record order
    {{SORT_KEY_EVENT, SORT_KEY_REC_IN, SORT_KEY_TRACKS}},    // 2 event order
    {{SORT_KEY_REEL, SORT_KEY_SRC_IN, SORT_KEY_REC_IN}},     // 3 reel order
}};

// The six formats listed are limited to 999 event numbers; every other format number gets 9999.
int EventLimit(int format) {
  switch (format) {
    case QUIL_SONY900:
    case QUIL_SONY910:
    case QUIL_SONY5000:
    case QUIL_SONY9000:
    case QUIL_CMX340:
    case QUIL_CMX3600:
      return 999;
    default:
      return 9999;
  }
}

// Bit for number n within its byte, highest bit first: n = 1 gives 0x80, n = 8 gives 0x01, and n =
// 10 gives 0x40 in byte 1.
uint8_t BitOf(int n) { return static_cast<uint8_t>(0x80u >> ((n - 1) % 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// Cursor operations.
// ---------------------------------------------------------------------------
Edl* LM_Get_headrec(EngineState& st, Edl_bin* bin) {
  // In list order the current list starts after its title record (head_rec->next), whereas a bin's
  // walk starts at bin->head itself.
  if (IndexOrder(st, bin)) {
    if (bin == nullptr) {
      st.sort.curleaf = st.sort.headleaf;
      return EventOf(st.sort.curleaf);
    }
    bin->cur_leaf = bin->head_leaf;
    return EventOf(bin->cur_leaf);
  }
  if (bin == nullptr) {
    if (st.list.head_rec == nullptr) return nullptr;
    st.list.cur_rec = st.list.head_rec->next;
    return st.list.cur_rec;
  }
  bin->cur = bin->head;
  return bin->cur;
}

Edl* LM_Get_nextrec(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    Leafnode*& cursor = bin == nullptr ? st.sort.curleaf : bin->cur_leaf;
    if (cursor == nullptr) return nullptr;
    cursor = cursor->next;
    return EventOf(cursor);
  }
  // The current-list cursor is read but not moved, which is why callers store each record in
  // cur_rec themselves.
  if (bin == nullptr) return st.list.cur_rec != nullptr ? st.list.cur_rec->next : nullptr;
  if (bin->cur == nullptr) return nullptr;
  bin->cur = bin->cur->next;
  return bin->cur;
}

Edl* LM_Get_prevrec(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    Leafnode*& cursor = bin == nullptr ? st.sort.curleaf : bin->cur_leaf;
    if (cursor == nullptr) return nullptr;
    cursor = cursor->prev;
    return EventOf(cursor);
  }
  // From the first event this returns the title record, because the title record is the event's
  // prev.
  if (bin == nullptr) return st.list.cur_rec != nullptr ? st.list.cur_rec->prev : nullptr;
  if (bin->cur == nullptr) return nullptr;
  bin->cur = bin->cur->prev;
  return bin->cur;
}

Edl* LM_Get_tailrec(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    // Finding the tail walks the whole leaf chain, and the cursor is left on the last leaf.
    Leafnode* last = LastLeafFrom(FirstLeaf(st, bin));
    if (bin == nullptr) {
      st.sort.curleaf = last;
    } else {
      bin->cur_leaf = last;
    }
    return EventOf(last);
  }
  if (bin == nullptr) {
    st.list.cur_rec = UTIL_FindTailRec(st, nullptr);
    return st.list.cur_rec;
  }
  bin->cur = bin->head != nullptr ? UTIL_FindTailRec(st, bin->head) : nullptr;
  return bin->cur;
}

// Gives 1 both for a cursor that is null and for one standing on the last record or leaf.
int LM_Is_nextrec_null(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    const Leafnode* cursor = bin == nullptr ? st.sort.curleaf : bin->cur_leaf;
    return cursor == nullptr || cursor->next == nullptr ? 1 : 0;
  }
  const Edl* cursor = bin == nullptr ? st.list.cur_rec : bin->cur;
  return cursor == nullptr || cursor->next == nullptr ? 1 : 0;
}

void LM_Save_currec(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    if (bin == nullptr) {
      // A cursor that was never set is saved as the head, so the recall lands on the head. The
      // other kind of saved cursor is cleared, so that only one saved cursor is live.
      if (st.sort.curleaf == nullptr) st.sort.curleaf = st.sort.headleaf;
      st.nav.save_leaf = st.sort.curleaf;
      st.nav.save_rec = nullptr;
    } else {
      bin->saved_cur = LeafAsSaved(bin->cur_leaf);
    }
    return;
  }
  if (bin == nullptr) {
    if (st.list.cur_rec == nullptr) st.list.cur_rec = st.list.head_rec;
    st.nav.save_rec = st.list.cur_rec;
    st.nav.save_leaf = nullptr;
  } else {
    bin->saved_cur = bin->cur;
  }
}

// Which field is restored depends on the order at recall time, not on the order when the cursor
// was saved.
void LM_Recall_currec(EngineState& st, Edl_bin* bin) {
  if (IndexOrder(st, bin)) {
    if (bin == nullptr) {
      st.sort.curleaf = st.nav.save_leaf;
    } else {
      bin->cur_leaf = SavedAsLeaf(bin->saved_cur);
    }
    return;
  }
  if (bin == nullptr) {
    st.list.cur_rec = st.nav.save_rec;
  } else {
    bin->cur = bin->saved_cur;
  }
}

// Only the current list's index is looked at; in list order this gives null.
Leafnode* LM_Get_tailleaf(EngineState& st) {
  if (st.list.sorted_edl != 1) return nullptr;
  return LastLeafFrom(st.sort.headleaf);
}

// One slot for all four pointers: a second save overwrites the first, and RecallCurStat puts all
// four back together.
void SaveCurStat(EngineState& st) {
  st.nav.pSavedCurRec = st.list.cur_rec;
  st.nav.pSavedHeadRec = st.list.head_rec;
  st.nav.pSavedTailRec = st.list.tail_rec;
  st.nav.pSavedCurBin = st.list.cur_bin;
}

void RecallCurStat(EngineState& st) {
  st.list.cur_rec = st.nav.pSavedCurRec;
  st.list.head_rec = st.nav.pSavedHeadRec;
  st.list.tail_rec = st.nav.pSavedTailRec;
  st.list.cur_bin = st.nav.pSavedCurBin;
}

// ---------------------------------------------------------------------------
// Moves inside a walk.
// ---------------------------------------------------------------------------
int LM_Insert_event(EngineState& st, Edl_bin* bin, Edl* event, Edl* after) {
  return PlaceAfter(st, bin, event, after);
}

int LM_Move_edit(EngineState& st, Edl_bin* bin, Edl* event, Edl* after) {
  return PlaceAfter(st, bin, event, after);
}

// A null event is nothing to delete and answers 0.
int LM_Delete_event(EngineState& st, Edl_bin* bin, Edl* event) {
  if (event == nullptr) return 0;
  if (IndexOrder(st, bin)) {
    DB_Delete_leaf(st, FindLeaf(st, bin, event));
    // Deleting the first leaf may change the head of the global chain, so a bin that has a leaf
    // chain takes the head again.
    if (bin != nullptr && bin->head_leaf != nullptr) bin->head_leaf = st.sort.headleaf;
    return 0;
  }
  UnlinkEvent(st, bin, event);
  return 0;
}

// Example: A W1 B D2 C, with W1 and D2 as effects. The last event is C, so W1 moves after C and
// then D2 moves after W1, giving A B C W1 D2. The walk stops at the original last event, so moved
// events are never visited twice.
void LMG_Relink_fx_edits(EngineState& st) {
  Edl* const last = LM_Get_tailrec(st, nullptr);
  if (last == nullptr) return;
  const bool index_order = st.list.sorted_edl == 1;
  Edl* anchor = last;
  Edl* e = LM_Get_headrec(st, nullptr);
  while (e != nullptr) {
    const bool at_last = e == last;
    // Take the follower before moving, so that the walk goes on from it.
    if (!index_order) st.list.cur_rec = e;
    Edl* following = at_last ? nullptr : LM_Get_nextrec(st, nullptr);
    if (IsFx(e)) {
      LM_Move_edit(st, nullptr, e, anchor);
      anchor = e;
    }
    if (at_last) break;
    e = following;
  }
  if (!index_order) st.list.cur_rec = nullptr;
}

// ---------------------------------------------------------------------------
// Bin indexes.
// ---------------------------------------------------------------------------
int LM_Mount_bin(EngineState& st, Edl_bin* bin) {
  // A bin with no index kind, or one already built, answers 0 without building; a kind past the
  // table's last row is refused.
  if (bin == nullptr) return -1;
  if (bin->index_ready == 1 || bin->index_kind == 0) return 0;
  if (bin->index_kind >= kBinIndexKinds.size()) return -1;

  // DB_Index builds from head_rec, so head_rec points at the bin's list only for the build, and
  // both pointers are restored afterwards.
  Edl* const saved_head = st.list.head_rec;
  Edl* const saved_cur = st.list.cur_rec;
  st.list.head_rec = bin->head;
  Limbnode* root = DB_Index(st, kBinIndexKinds[bin->index_kind].codes.data());
  const bool empty = !HasUndeletedEvent(bin->head);
  st.list.head_rec = saved_head;
  st.list.cur_rec = saved_cur;

  // A null root fails the mount only when there are events to index; otherwise the partial index
  // is freed and the engine falls back to list order.
  if (root == nullptr && !empty) {
    DB_Free(st);
    st.list.sorted_edl = 0;
    return -1;
  }
  // The bin shares the engine's one leaf chain, and sort_index_bin records that this bin owns it.
  bin->head_leaf = st.sort.headleaf;
  bin->cur_leaf = st.sort.headleaf;
  bin->index_ready = 1;
  st.sort.sort_index_bin = bin;
  st.list.sorted_edl = 1;
  return 0;
}

// index_ready is cleared every time, so the next mount builds again; the index is freed only when
// it belongs to this bin.
void LM_Dismount_bin(EngineState& st, Edl_bin* bin) {
  if (bin == nullptr) return;
  bin->index_ready = 0;
  if (st.list.sorted_edl != 1 || bin->index_kind == 0) return;
  st.list.sorted_edl = 0;
  if (st.sort.sort_index_bin == bin ||
      (bin->head_leaf != nullptr && bin->head_leaf == st.sort.headleaf)) {
    DB_Free(st);
    bin->head_leaf = nullptr;
    bin->cur_leaf = nullptr;
    bin->saved_cur = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Event-number bitmap.
// ---------------------------------------------------------------------------
int InitEventBitmap(EngineState& st) {
  // The bitmap is made once, on first use; after that this call does nothing.
  if (st.nav.lm_event_bitmap != nullptr) return 0;
  void* block = QVMemoryPtrCreate(LM_EVENT_BITMAP_BYTES, nullptr, 1, 0, -1);
  if (block == nullptr) {
    ERR_NoBlock(st);
    return -1;
  }
  st.nav.lm_event_bitmap = static_cast<uint8_t*>(block);
  return 0;
}

void LM_Clear_event_bitmap(EngineState& st) {
  if (st.nav.lm_event_bitmap != nullptr)
    std::memset(st.nav.lm_event_bitmap, 0, LM_EVENT_BITMAP_BYTES);
}

// 0 means the number is free; -1 means it is used, out of range, or there is no bitmap.
int LM_Check_for_free_event(EngineState& st, int16_t n) {
  if (n < 1 || n > LM_MAX_EVENT_NUMBER) return -1;
  if (InitEventBitmap(st) != 0) return -1;
  return (st.nav.lm_event_bitmap[(n - 1) / 8] & BitOf(n)) != 0 ? -1 : 0;
}

int LM_Mark_event_used(EngineState& st, int16_t n) {
  if (n < 1 || n > LM_MAX_EVENT_NUMBER) return -1;
  if (InitEventBitmap(st) != 0) return -1;
  st.nav.lm_event_bitmap[(n - 1) / 8] |= BitOf(n);
  return 0;
}

// Scans from 1 upward, so the lowest free number under the format's limit wins.
int LM_GetUnusedEventNumber(EngineState& st, int format) {
  if (InitEventBitmap(st) != 0) return -1;
  const int limit = EventLimit(format);
  for (int n = 1; n <= limit; ++n) {
    if (LM_Check_for_free_event(st, static_cast<int16_t>(n)) == 0) return n;
  }
  return -1;
}

// Nulling the pointer makes a second free do nothing and lets InitEventBitmap make a fresh bitmap.
void LM_Free_event_bitmap(EngineState& st) {
  if (st.nav.lm_event_bitmap != nullptr) QVMemoryPtrRelease(st.nav.lm_event_bitmap);
  st.nav.lm_event_bitmap = nullptr;
}
