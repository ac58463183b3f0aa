// Engine globals, the error model, format numbers, the release of events,
// lists and bins, tracked allocations and the engine's service calls.
#include <array>
#include <cstring>

#include "edl/engine/clean.h"
#include "edl/engine/dupereel.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/listing.h"
#include "edl/engine/nav.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/trace.h"
#include "edl/engine/volume.h"
#include "edl/engine/writer.h"

// ---------------------------------------------------------------------------
// Format numbers.
// ---------------------------------------------------------------------------
const char edltypes[edltype_cnt][19] = {
    "SONY 900         ",  // public 0
    "SONY 910         ",  // public 1
    "SONY 5000        ",  // public 2
    "SONY 9000        ",  // public 3
    "SONY 9000 (v2.2+)",  // public 4
    "SONY 9100        ",  // public 5
    "CMX 340/3400     ",  // public 6
    "CMX 3400A/3600   ",  // public 7
    "GVG I (pre-ver.4)",  // public 8
    "GVG II (ver.4+)  ",  // public 9
};
// A null-ended array of pointers into edltypes, one per public number 0-9, so a caller can walk
// the names until it meets the nullptr after the tenth.
const char* const edltype[edltype_cnt + 1] = {
    edltypes[0], edltypes[1], edltypes[2], edltypes[3], edltypes[4], edltypes[5],
    edltypes[6], edltypes[7], edltypes[8], edltypes[9], nullptr,
};

namespace {

// Internal number of each public number 0-11.
constexpr std::array<int_Edltype, 12> kPublicToInternal = {
    EDL_SONY900,       // 0 SONY 900
    EDL_SONY910,       // 1 SONY 910
    EDL_SONY5000,      // 2 SONY 5000
    EDL_SONY9000,      // 3 SONY 9000
    EDL_SONY9000PLUS,  // 4 SONY 9000 (v2.2+)
    EDL_SONY9100,      // 5 SONY 9100
    EDL_CMX340,        // 6 CMX 340/3400
    EDL_CMX3600,       // 7 CMX 3400A/3600
    EDL_GVG1,          // 8 GVG I
    EDL_GVG2,          // 9 GVG II
    EDL_RESERVED,      // 10 reserved
    EDL_UNKNOWN,       // 11 unknown
};

// Public number of each internal number 0-10.
constexpr std::array<int, EDL_FORMAT_ROWS> kInternalToPublic = {
    QUIL_CMX340,        // 0 CMX 340
    QUIL_CMX3600,       // 1 CMX 3600
    QUIL_RESERVED,      // 2 reserved
    QUIL_GVG1,          // 3 GVG I
    QUIL_GVG2,          // 4 GVG II
    QUIL_SONY900,       // 5 Sony 900
    QUIL_SONY910,       // 6 Sony 910
    QUIL_SONY5000,      // 7 Sony 5000
    QUIL_SONY9000,      // 8 Sony 9000
    QUIL_SONY9000PLUS,  // 9 Sony 9000 v2.2+
    QUIL_SONY9100,      // 10 Sony 9100
};

}  // namespace

// Maps a public format number to the internal one by table lookup. 10 gives EDL_RESERVED, and 11
// or any number outside 0-11 gives EDL_UNKNOWN; for example, 6 gives EDL_CMX340 (0).
int_Edltype UTIL_PublicToInternal(int32_t public_format) {
  if (public_format < 0 || public_format > 11) return EDL_UNKNOWN;
  return kPublicToInternal[static_cast<std::size_t>(public_format)];
}

// This is the reverse lookup: internal numbers 0-10 index kInternalToPublic, so 5 (EDL_SONY900)
// gives QUIL_SONY900. EDL_UNKNOWN (11) and any other number outside the table answer QUIL_UNKNOWN.
int ConvertQuilDataStructToEdltype(int internal) {
  if (internal < 0 || internal > 10) return QUIL_UNKNOWN;
  return kInternalToPublic[static_cast<std::size_t>(internal)];
}

int UTIL_ConvertQuilDataStructToEdltype(int internal) {
  return ConvertQuilDataStructToEdltype(internal);
}

// Only public numbers 0-9 change the session's format. 10, 11 and numbers outside the range are
// ignored, and ttype keeps its value.
void UTIL_Mod_edltypes(EngineState& st, int16_t public_format) {
  if (public_format >= 0 && public_format <= 9)
    st.session.ttype = kPublicToInternal[static_cast<std::size_t>(public_format)];
}

// -1 clears the user's override, and 0-11 set it with the mapped internal format (11 forces
// EDL_UNKNOWN). Any other number changes nothing. The answer is the format last read (inedltype),
// not the forced one.
int16_t UTIL_overrideEdlType(EngineState& st, int32_t public_format) {
  if (public_format == -1) {
    st.session.userSetEdlType = 0;
  } else if (public_format >= 0 && public_format <= 11) {
    st.session.userSetEdlType = 1;
    st.session.forced_edltype = kPublicToInternal[static_cast<std::size_t>(public_format)];
  }
  return st.session.inedltype;
}

// A null name stores an empty reel name, and a longer one is cut to the field's size by QUIL_Copy.
void INT_ChangeDupeReelName(EngineState& st, const char* name) {
  QUIL_Copy(st.session.szDupeReelName, name != nullptr ? name : "");
}

// ---------------------------------------------------------------------------
// Out-of-memory exit.
// ---------------------------------------------------------------------------
void ERR_Nomemory(EngineState& st) {
  st.err.errnum = QERR_NOMEMORY;
  // A list the caller handed in stays the caller's to release: the exit only
  // lets go of it, or the caller's own release would free it a second time.
  if (QUIL_CurrentListIsCallers(st)) {
    // clear_on_memerror acts as a one-shot latch. The first exhaustion on a caller's list only
    // sets it and returns, so the step can go on. A later one, with the latch already 1, lets go
    // of the list and throws.
    if (st.err.clear_on_memerror != 1) {
      st.err.clear_on_memerror = 1;
      return;
    }
    QUIL_LeaveCurrentList(st);
    throw EngineMemoryExit{};
  }
  // Drops the twelve most recently appended events of the current list, each call freeing the last
  // one. On an empty list the calls return at once.
  for (int i = 0; i < 12; ++i) UTIL_Free_last_event_alloc(st);
  // With the latch already set, everything the current list holds is released and the exit is
  // thrown. Otherwise the latch is set and control returns to the caller.
  if (st.err.clear_on_memerror == 1) {
    UTIL_Release_mem(st, nullptr);
    // After the release, head and tail are restored from head_bak and pick_up_tailedl, so the
    // state points at that saved chain rather than at nothing.
    if (st.list.pick_up_tailedl != nullptr) {
      st.list.head_rec = st.list.head_bak;
      st.list.tail_rec = st.list.pick_up_tailedl;
    }
    throw EngineMemoryExit{};
  }
  st.err.clear_on_memerror = 1;
}

// QERR_NOBLOCK is recorded first. ERR_Nomemory then overwrites errnum with QERR_NOMEMORY, which is
// the header's "errnum 8, then 2".
void ERR_NoBlock(EngineState& st) {
  st.err.errnum = QERR_NOBLOCK;
  ERR_Nomemory(st);
}

// ---------------------------------------------------------------------------
// Release of events, lists and bins.
// ---------------------------------------------------------------------------
namespace {

// Walks the chain from first_note, reading each next pointer before the note is freed.
void FreeNotes(Edl* ev) {
  Edl_note* n = ev->first_note;
  while (n != nullptr) {
    Edl_note* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
}

// Frees an event's option records through the family read (which releases
// the "SPLIT-" text of a Sony 9100 event whatever format was read last),
// then the extension itself.
void FreeExtension(EngineState& st, Edl* ev) {
  CVT_Handlers(st.session.inedltype).free_options(st, ev);
  QUIL_FreeRecord(ev->ext);
  ev->ext = nullptr;
}

}  // namespace

// Finds the last event by walking from head_rec, not by reading tail_rec.
void UTIL_Free_last_event_alloc(EngineState& st) {
  if (st.list.head_rec == nullptr) return;
  Edl* last = st.list.head_rec;
  while (last->next != nullptr) last = last->next;
  // For an event marked EDL_SHARED, its notes and extension are not freed here; only the event
  // record goes.
  if ((last->flags & EDL_SHARED) == 0) {
    FreeNotes(last);
    if (last->ext != nullptr) FreeExtension(st, last);
  }
  Edl* prev = last->prev;
  if (prev != nullptr) prev->next = nullptr;
  // When the last event is the head, the list becomes empty. Otherwise the previous event becomes
  // tail and current, and the count drops by one but never below zero.
  if (last == st.list.head_rec) {
    st.list.head_rec = nullptr;
    st.list.tail_rec = nullptr;
    st.list.cur_rec = nullptr;
    st.list.list_events = 0;
  } else {
    st.list.tail_rec = prev;
    st.list.cur_rec = prev;
    if (st.list.list_events > 0) --st.list.list_events;
  }
  if (st.list.last_rec == last) st.list.last_rec = nullptr;
  QUIL_FreeRecord(last);
}

// A null event is ignored. Note pointers are cleared even on a shared event, before its record
// goes back to the events pool.
void UTIL_Release_OneEdit(EngineState& st, Edl* ev) {
  if (ev == nullptr) return;
  if ((ev->flags & EDL_SHARED) == 0) {
    FreeNotes(ev);
    if (ev->ext != nullptr) FreeExtension(st, ev);
  }
  ev->first_note = nullptr;
  ev->last_note = nullptr;
  QUIL_FreeRecord(ev);
}

// A null list, or one equal to head_rec, means the current list, which is emptied. Another list is
// released on its own, and the current list's cursor and tail survive unless they lay in it.
void UTIL_Release_mem(EngineState& st, Edl* list) {
  const bool current = list == nullptr || list == st.list.head_rec;
  Edl* title = list != nullptr ? list : st.list.head_rec;
  if (title != nullptr) {
    // Cuts the released chain from the event before it, so the walk stops at the chain's own end
    // and that event no longer points into freed memory.
    if (title->prev != nullptr) {
      title->prev->next = nullptr;
      title->prev = nullptr;
    }
    // Another list than the current one: the current list keeps its cursor
    // and tail unless they were part of what is released.
    Edl* keep_cur = current ? nullptr : st.list.cur_rec;
    Edl* keep_tail = current ? nullptr : st.list.tail_rec;
    // The title's overflow (events cut off at the format's limit) belongs to
    // the list as well.
    Edl* overflow = title->overflow;
    title->overflow = nullptr;
    // Releases the main chain and then the overflow chain; a null overflow runs no iterations.
    // Each record is cleared out of last_rec, keep_cur and keep_tail before it is freed, so no
    // saved pointer is left on it.
    for (Edl* chain : {title, overflow}) {
      Edl* r = chain;
      while (r != nullptr) {
        Edl* next = r->next;
        if (st.list.last_rec == r) st.list.last_rec = nullptr;
        if (keep_cur == r) keep_cur = nullptr;
        if (keep_tail == r) keep_tail = nullptr;
        st.list.cur_rec = r;
        UTIL_Release_OneEdit(st, r);
        r = next;
      }
    }
    st.list.cur_rec = nullptr;
    st.list.tail_rec = nullptr;
    if (current) {
      st.list.head_rec = nullptr;
      st.list.list_events = 0;
      st.list.last_rec = nullptr;
    } else if (st.list.head_rec != nullptr) {
      // If the kept tail was released, the tail is found again by walking from head_rec, and the
      // cursor falls back to that tail.
      st.list.tail_rec = keep_tail != nullptr ? keep_tail : UTIL_FindTailRec(st, st.list.head_rec);
      st.list.cur_rec = keep_cur != nullptr ? keep_cur : st.list.tail_rec;
    }
  }
  // Line nodes and the output buffer go on every call. GPI tags and the database go only when
  // called with a null list, not when head_rec is passed explicitly.
  IO_Release_nodes(st);
  IO_Release_out_buff(st);
  if (list == nullptr) {
    REEL_Free_gpitags(st);
    DB_Free(st);
  }
}

// With no bins, only the current list is released. Otherwise each bin's list is made current and
// released, except the caller's own list (quil_callers_list).
void UTIL_Release_bins(EngineState& st) {
  if (st.list.head_bin == nullptr) {
    UTIL_Release_mem(st, nullptr);
    return;
  }
  Edl* const before = st.list.head_rec;
  bool before_in_bins = false;
  Edl_bin* b = st.list.head_bin;
  while (b != nullptr) {
    Edl_bin* next = b->next;
    // Remembers whether the current list was one of the bins' lists, so the step after the loop
    // does not release it a second time.
    if (b->head == before) before_in_bins = true;
    if (b->head != nullptr && b->head != st.list.quil_callers_list) {
      st.list.head_rec = b->head;
      UTIL_Release_mem(st, nullptr);
    }
    QUIL_FreeRecord(b);
    b = next;
  }
  st.list.head_bin = nullptr;
  st.list.cur_bin = nullptr;
  st.list.tail_bin = nullptr;
  st.list.head_rec = nullptr;
  // A current list outside every bin is released last, unless it is the caller's own list.
  if (!before_in_bins && before != nullptr && before != st.list.quil_callers_list) {
    st.list.head_rec = before;
    UTIL_Release_mem(st, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Tracked allocations.
// ---------------------------------------------------------------------------
int UTIL_AddAlloc(EngineState& st, void* block) {
  // If the node cannot be made, the block is freed too and the out-of-memory exit is taken. If
  // that exit returns, the answer is 0 either way.
  AllocNode* n = QUIL_NewRecord<AllocNode>();
  if (n == nullptr) {
    QUIL_FreeRecord(block);
    ERR_NoBlock(st);
    return 0;
  }
  n->block = block;
  // Appends at the tail: an empty list (null tail) makes the node the head as well.
  if (st.list.tail_alloc != nullptr) {
    st.list.tail_alloc->next = n;
  } else {
    st.list.head_alloc = n;
  }
  st.list.tail_alloc = n;
  st.list.cur_alloc = n;
  return 0;
}

void* UTIL_Calloc(EngineState& st, std::size_t count, std::size_t size) {
  // Refuses a product that would overflow size_t, e.g. count SIZE_MAX/4+1 with size 4. A zero size
  // skips the check.
  if (size != 0 && count > SIZE_MAX / size) {
    ERR_NoBlock(st);
    return nullptr;
  }
  void* block = QVMemoryPtrCreate(count * size, nullptr, 1, 0, -1);
  if (block == nullptr) {
    ERR_NoBlock(st);
    return nullptr;
  }
  // Every block handed out is entered in the tracked list, so UTIL_Release_allocs frees whatever
  // callers did not.
  UTIL_AddAlloc(st, block);
  return block;
}

void UTIL_Free(EngineState& st, void* block) {
  if (block == nullptr) return;
  // A linear search for a live node holding the block. The node stays in the list marked freed, so
  // a second UTIL_Free of the same pointer finds no live match, and UTIL_Release_allocs skips it.
  for (AllocNode* n = st.list.head_alloc; n != nullptr; n = n->next) {
    if (n->block == block && n->freed == 0) {
      n->freed = 1;
      st.list.cur_alloc = n;
      QUIL_FreeRecord(block);
      return;
    }
  }
  // Not one of ours: leave it alone rather than release a foreign block.
}

// Frees each block still marked live, then every node, and empties the list.
void UTIL_Release_allocs(EngineState& st) {
  AllocNode* n = st.list.head_alloc;
  while (n != nullptr) {
    AllocNode* next = n->next;
    if (n->freed == 0) QUIL_FreeRecord(n->block);
    QUIL_FreeRecord(n);
    n = next;
  }
  st.list.head_alloc = nullptr;
  st.list.cur_alloc = nullptr;
  st.list.tail_alloc = nullptr;
}

// ---------------------------------------------------------------------------
// End of the engine.
// ---------------------------------------------------------------------------
void QUIL_Engine_exit(EngineState& st) {
  // Bins go first, leaving head_rec null or on the caller's list. Tracked allocations are released
  // last, after every module's own release has run.
  UTIL_Release_bins(st);
  UTIL_Release_mem(st, nullptr);
  DIR_Release_lists(st);
  freeCatList(st);
  REEL_Free_bitmap(st);
  REEL_Free_labels(st);
  REEL_Free_gpitags(st);
  LM_Free_event_bitmap(st);
  RT_Free_dirlist(st);
  CTO_Free_index_list(st);
  UTIL_Release_allocs(st);
}

// ---------------------------------------------------------------------------
// A state's release, and a fresh state.
// ---------------------------------------------------------------------------
void QUIL_ReleaseState(EngineState& st) {
  QUIL_Engine_exit(st);
  // Files are closed after the engine's release, and both pointers are nulled so a later release
  // does not close them again.
  if (st.read.infile != nullptr) std::fclose(st.read.infile);
  if (st.write.outfile != nullptr) std::fclose(st.write.outfile);
  st.read.infile = st.write.outfile = nullptr;
  DB_Free(st);
  CLN_Release_lists(st);
  IO_Release_out_buff(st);
}

void QUIL_ResetState(EngineState& st) {
  QUIL_ReleaseState(st);
  // Attached disk images are reset between the release and the rebuild of the state.
  RT_ResetDevices();
  QUIL_FreshState(st);
}

void QUIL_FreshState(EngineState& st) {
  // Value-initialises every field, then sets the column layout for CMX 340.
  st = EngineState{};
  UTIL_Align_pos(st, EDL_CMX340);
}
