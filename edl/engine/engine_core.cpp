// Engine globals, the error model, format numbers, the release of events,
// lists and bins, tracked allocations and the engine's service calls.
#include <array>
#include <cstring>

#include "edl/engine/clean.h"
#include "edl/engine/dupereel.h"
#include "edl/engine/engine_private.h"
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
// Engine globals (load-time values; QUIL_ResetState puts them back).
// ---------------------------------------------------------------------------
int16_t errnum = 0;
uint8_t clear_on_memerror = 1;
int32_t quil_frame_depth = 0;
int16_t sys_standard = STANDARD_NTSC;
int16_t FPS = 30;
int16_t user_set_fcm = 0;
int16_t userSetEdlType = 0;
int_Edltype forced_edltype = EDL_UNKNOWN;
char szDupeReelName[9] = "";
int16_t tranedltype = 0;
int_Edltype inedltype = EDL_CMX340;
int_Edltype outedltype = EDL_CMX340;
int_Edltype ttype = EDL_CMX340;
int16_t notes_follow_edits = 1;
uint8_t sorted_edl = 0;
int16_t use_rt = 0;
FILE* infile = nullptr;
FILE* outfile = nullptr;
Edl* pick_up_tailedl = nullptr;
Edl* head_bak = nullptr;
AllocNode* head_alloc = nullptr;
AllocNode* cur_alloc = nullptr;
AllocNode* tail_alloc = nullptr;

Edl* head_rec = nullptr;
Edl* cur_rec = nullptr;
Edl* tail_rec = nullptr;
Edl* last_rec = nullptr;
Edl_bin* head_bin = nullptr;
Edl_bin* cur_bin = nullptr;
Edl_bin* tail_bin = nullptr;
int16_t listctr = 0;
int16_t numreel = 0;
int32_t list_events = 0;

char in_line[257] = "";
char editline[257] = "";
char tc_string[84] = "";
int16_t event_num = 0;
int16_t last_event = 0;
int16_t break_func = 0;
int16_t mn_highest_event = 0;
int16_t fcm = 0;
int16_t rec_fcm = 0;
int32_t source_out_1 = 0, source_out_2 = 0, record_out_1 = 0, record_out_2 = 0;
int16_t endlist = 0;
uint8_t bDupeReelReplacementMade = 0;
uint8_t non_standard_edl = 0;
uint8_t bve5000_tc = 0;
int32_t loadfilesize = 0;
int16_t next_note = 0, next_event = 0, firstnote = 0;
char field[32] = "";
const char* trans_field = nullptr;

OutLine* head_edl = nullptr;
OutLine* tail_edl = nullptr;
OutLine* node = nullptr;
char* edl_out_buff = nullptr;
int32_t charctr = 0;
int16_t extra_crlf = 1;
uint8_t display_learndata = 0;
uint16_t sendrecsize = 0;

int16_t line_ctr = 0;
int16_t CURLINELEN = 80;
int16_t src_fcm = 0;
uint8_t bypass_notes = 0;
uint8_t bypass_xlat_options = 0;
uint8_t bypass_gpis = 0;
uint8_t bypass_learned_data = 0;
char title_ck[84] = "";
int16_t SONYfirstline = 0;
uint8_t recorded_edit = 255;
uint8_t preread = 255;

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

int_Edltype UTIL_PublicToInternal(int32_t public_format) {
  if (public_format < 0 || public_format > 11) return EDL_UNKNOWN;
  return kPublicToInternal[static_cast<std::size_t>(public_format)];
}

int ConvertQuilDataStructToEdltype(int internal) {
  if (internal < 0 || internal > 10) return QUIL_UNKNOWN;
  return kInternalToPublic[static_cast<std::size_t>(internal)];
}

int UTIL_ConvertQuilDataStructToEdltype(int internal) {
  return ConvertQuilDataStructToEdltype(internal);
}

void UTIL_Mod_edltypes(int16_t public_format) {
  if (public_format >= 0 && public_format <= 9)
    ttype = kPublicToInternal[static_cast<std::size_t>(public_format)];
}

int16_t UTIL_overrideEdlType(int32_t public_format) {
  if (public_format == -1) {
    userSetEdlType = 0;
  } else if (public_format >= 0 && public_format <= 11) {
    userSetEdlType = 1;
    forced_edltype = kPublicToInternal[static_cast<std::size_t>(public_format)];
  }
  return inedltype;
}

void INT_ChangeDupeReelName(const char* name) {
  QUIL_Copy(szDupeReelName, name != nullptr ? name : "");
}

// ---------------------------------------------------------------------------
// Out-of-memory exit.
// ---------------------------------------------------------------------------
void ERR_Nomemory() {
  errnum = QERR_NOMEMORY;
  // A list the caller handed in stays the caller's to release: the exit only
  // lets go of it, or the caller's own release would free it a second time.
  if (QUIL_CurrentListIsCallers()) {
    if (clear_on_memerror != 1) {
      clear_on_memerror = 1;
      return;
    }
    QUIL_LeaveCurrentList();
    throw EngineMemoryExit{};
  }
  for (int i = 0; i < 12; ++i) UTIL_Free_last_event_alloc();
  if (clear_on_memerror == 1) {
    UTIL_Release_mem(nullptr);
    if (pick_up_tailedl != nullptr) {
      head_rec = head_bak;
      tail_rec = pick_up_tailedl;
    }
    throw EngineMemoryExit{};
  }
  clear_on_memerror = 1;
}

void ERR_NoBlock() {
  errnum = QERR_NOBLOCK;
  ERR_Nomemory();
}

// ---------------------------------------------------------------------------
// Release of events, lists and bins.
// ---------------------------------------------------------------------------
namespace {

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
void FreeExtension(Edl* ev) {
  CVT_Handlers(inedltype).free_options(ev);
  QUIL_FreeRecord(ev->ext);
  ev->ext = nullptr;
}

}  // namespace

void UTIL_Free_last_event_alloc() {
  if (head_rec == nullptr) return;
  Edl* last = head_rec;
  while (last->next != nullptr) last = last->next;
  if ((last->flags & EDL_SHARED) == 0) {
    FreeNotes(last);
    if (last->ext != nullptr) FreeExtension(last);
  }
  Edl* prev = last->prev;
  if (prev != nullptr) prev->next = nullptr;
  if (last == head_rec) {
    head_rec = nullptr;
    tail_rec = nullptr;
    cur_rec = nullptr;
    list_events = 0;
  } else {
    tail_rec = prev;
    cur_rec = prev;
    if (list_events > 0) --list_events;
  }
  if (last_rec == last) last_rec = nullptr;
  QUIL_FreeRecord(last);
}

void UTIL_Release_OneEdit(Edl* ev) {
  if (ev == nullptr) return;
  if ((ev->flags & EDL_SHARED) == 0) {
    FreeNotes(ev);
    if (ev->ext != nullptr) FreeExtension(ev);
  }
  ev->first_note = nullptr;
  ev->last_note = nullptr;
  QUIL_FreeRecord(ev);
}

void UTIL_Release_mem(Edl* list) {
  const bool current = list == nullptr || list == head_rec;
  Edl* title = list != nullptr ? list : head_rec;
  if (title != nullptr) {
    if (title->prev != nullptr) {
      title->prev->next = nullptr;
      title->prev = nullptr;
    }
    // Another list than the current one: the current list keeps its cursor
    // and tail unless they were part of what is released.
    Edl* keep_cur = current ? nullptr : cur_rec;
    Edl* keep_tail = current ? nullptr : tail_rec;
    // The title's overflow (events cut off at the format's limit) belongs to
    // the list as well.
    Edl* overflow = title->overflow;
    title->overflow = nullptr;
    for (Edl* chain : {title, overflow}) {
      Edl* r = chain;
      while (r != nullptr) {
        Edl* next = r->next;
        if (last_rec == r) last_rec = nullptr;
        if (keep_cur == r) keep_cur = nullptr;
        if (keep_tail == r) keep_tail = nullptr;
        cur_rec = r;
        UTIL_Release_OneEdit(r);
        r = next;
      }
    }
    cur_rec = nullptr;
    tail_rec = nullptr;
    if (current) {
      head_rec = nullptr;
      list_events = 0;
      last_rec = nullptr;
    } else if (head_rec != nullptr) {
      tail_rec = keep_tail != nullptr ? keep_tail : UTIL_FindTailRec(head_rec);
      cur_rec = keep_cur != nullptr ? keep_cur : tail_rec;
    }
  }
  IO_Release_nodes();
  IO_Release_out_buff();
  if (list == nullptr) {
    REEL_Free_gpitags();
    DB_Free();
  }
}

void UTIL_Release_bins() {
  if (head_bin == nullptr) {
    UTIL_Release_mem(nullptr);
    return;
  }
  Edl* const before = head_rec;
  bool before_in_bins = false;
  Edl_bin* b = head_bin;
  while (b != nullptr) {
    Edl_bin* next = b->next;
    if (b->head == before) before_in_bins = true;
    if (b->head != nullptr && b->head != quil_callers_list) {
      head_rec = b->head;
      UTIL_Release_mem(nullptr);
    }
    QUIL_FreeRecord(b);
    b = next;
  }
  head_bin = nullptr;
  cur_bin = nullptr;
  tail_bin = nullptr;
  head_rec = nullptr;
  if (!before_in_bins && before != nullptr && before != quil_callers_list) {
    head_rec = before;
    UTIL_Release_mem(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Tracked allocations.
// ---------------------------------------------------------------------------
int UTIL_AddAlloc(void* block) {
  AllocNode* n = QUIL_NewRecord<AllocNode>();
  if (n == nullptr) {
    QUIL_FreeRecord(block);
    ERR_NoBlock();
    return 0;
  }
  n->block = block;
  if (tail_alloc != nullptr) {
    tail_alloc->next = n;
  } else {
    head_alloc = n;
  }
  tail_alloc = n;
  cur_alloc = n;
  return 0;
}

void* UTIL_Calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    ERR_NoBlock();
    return nullptr;
  }
  void* block = QVMemoryPtrCreate(count * size, nullptr, 1, 0, -1);
  if (block == nullptr) {
    ERR_NoBlock();
    return nullptr;
  }
  UTIL_AddAlloc(block);
  return block;
}

void UTIL_Free(void* block) {
  if (block == nullptr) return;
  for (AllocNode* n = head_alloc; n != nullptr; n = n->next) {
    if (n->block == block && n->freed == 0) {
      n->freed = 1;
      cur_alloc = n;
      QUIL_FreeRecord(block);
      return;
    }
  }
  // Not one of ours: leave it alone rather than release a foreign block.
}

void UTIL_Release_allocs() {
  AllocNode* n = head_alloc;
  while (n != nullptr) {
    AllocNode* next = n->next;
    if (n->freed == 0) QUIL_FreeRecord(n->block);
    QUIL_FreeRecord(n);
    n = next;
  }
  head_alloc = nullptr;
  cur_alloc = nullptr;
  tail_alloc = nullptr;
}

// ---------------------------------------------------------------------------
// End of the engine.
// ---------------------------------------------------------------------------
void QUIL_Engine_exit() {
  UTIL_Release_bins();
  UTIL_Release_mem(nullptr);
  DIR_Release_lists();
  freeCatList();
  REEL_Free_bitmap();
  REEL_Free_labels();
  REEL_Free_gpitags();
  LM_Free_event_bitmap();
  RT_Free_dirlist();
  CTO_Free_index_list();
  UTIL_Release_allocs();
}

// ---------------------------------------------------------------------------
// Reset for tests: release everything, then load-time values everywhere.
// ---------------------------------------------------------------------------
void QUIL_ResetState() {
  QUIL_Engine_exit();
  if (infile != nullptr) std::fclose(infile);
  if (outfile != nullptr) std::fclose(outfile);
  TC_ResetState();
  REEL_ResetState();
  VOL_ResetState();
  SORT_ResetState();
  LM_ResetState();
  IO_ResetReaderState();
  IO_ResetWriterState();
  QUIL_ResetOwnership();
  CLN_ResetState();
  DUPE_ResetState();
  for (int format = 0; format < static_cast<int>(EDL_FORMAT_ROWS); ++format)
    CVT_Handlers(format).reset();
  LIST_ResetState();
  TRC_ResetState();

  errnum = 0;
  ERR_Clear_place();
  clear_on_memerror = 1;
  quil_frame_depth = 0;
  sys_standard = STANDARD_NTSC;
  FPS = 30;
  user_set_fcm = 0;
  userSetEdlType = 0;
  forced_edltype = EDL_UNKNOWN;
  szDupeReelName[0] = '\0';
  tranedltype = 0;
  inedltype = outedltype = ttype = EDL_CMX340;
  notes_follow_edits = 1;
  sorted_edl = 0;
  use_rt = 0;
  infile = outfile = nullptr;
  pick_up_tailedl = head_bak = nullptr;
  head_rec = cur_rec = tail_rec = last_rec = nullptr;
  head_bin = cur_bin = tail_bin = nullptr;
  listctr = 0;
  numreel = 0;
  list_events = 0;
  in_line[0] = editline[0] = tc_string[0] = '\0';
  event_num = last_event = break_func = mn_highest_event = 0;
  fcm = rec_fcm = 0;
  source_out_1 = source_out_2 = record_out_1 = record_out_2 = 0;
  endlist = 0;
  bDupeReelReplacementMade = non_standard_edl = bve5000_tc = 0;
  loadfilesize = 0;
  next_note = next_event = firstnote = 0;
  std::memset(field, 0, sizeof field);
  trans_field = nullptr;
  charctr = 0;
  extra_crlf = 1;
  display_learndata = 0;
  sendrecsize = 0;
  line_ctr = 0;
  CURLINELEN = 80;
  src_fcm = 0;
  bypass_notes = bypass_xlat_options = bypass_gpis = bypass_learned_data = 0;
  title_ck[0] = '\0';
  SONYfirstline = 0;
  recorded_edit = preread = 255;
  UTIL_Align_pos(EDL_CMX340);
}
