// Combining list parts and tracing them to their source reels.
#include "edl/engine/trace.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edl/engine/clean.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/listops.h"
#include "edl/engine/nav.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/volume.h"
#include "edl/engine/writer.h"

// CTO_Load_trace_cfg copies a file record's raw bytes onto a TraceIndex from its first byte. These
// offsets must therefore match the index file's layout, so reordering or resizing a field stops
// the build instead of silently misreading files.
static_assert(offsetof(TraceIndex, part) == 169 && offsetof(TraceIndex, seq) == 170 &&
                  offsetof(TraceIndex, path) == 171 && offsetof(TraceIndex, reel) == 254 &&
                  offsetof(TraceIndex, status) == 263,
              "the record's data keeps the layout of the trace index file");

namespace {

// Trace_reel imports a bin event only when it shares at least one of these track bits with the
// event being traced.
constexpr uint32_t kTracks =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;
// The traced list's final order: record in, tracks, ordinal.
constexpr std::array<char, 3> kRecordOrderKeys = {
    {SORT_KEY_REC_IN, SORT_KEY_TRACKS, SORT_KEY_ORDINAL}};

bool IsDeleted(const Edl* e) { return (e->flags & EDL_DELETED) != 0; }
bool IsCut(const Edl* e) { return e->trans_type == EDL_CUT; }
// Transition types 1 through EDL_DISSOLVE, plus EDL_WIPE_ZERO, count as two-sided transitions.
bool IsWipeOrDissolve(const Edl* e) {
  return (e->trans_type >= 1 && e->trans_type <= EDL_DISSOLVE) || e->trans_type == EDL_WIPE_ZERO;
}
// Keys and splits fill the range EDL_KEY_BG through EDL_VIDEO_SPLIT, and IsKey takes its lower
// part up to EDL_KEY_OUT_FADE; Import_edit copies nothing for either.
bool IsKeyOrSplit(const Edl* e) {
  return e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_VIDEO_SPLIT;
}
bool IsKey(const Edl* e) {
  return e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_KEY_OUT_FADE;
}

// True only when a NUL lies within the field's width. Fixed-width fields read from the index file
// may fill it completely.
bool Terminated(const char* field, std::size_t size) { return strnlen(field, size) < size; }

// The value of a reel name made of digits only (blanks around it aside);
// false for anything else and for the value 0.
bool NumericReel(const char* name, long* value) {
  // Blanks are trimmed on a copy, so the caller's name is left as it is.
  std::string s = name;
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return false;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  *value = std::strtol(s.c_str(), nullptr, 10);
  // " 007 " gives 7 and true, "7A" gives false, and "00" gives 0 and false. Zero-valued reels
  // therefore match only by identical text.
  return *value >= 1;
}

// A linear search of trace_chain: if two records have the same part and seq, the first one in the
// chain wins.
TraceIndex* FindRecord(EngineState& st, int part, int seq) {
  for (TraceIndex* r = st.trace.trace_chain; r != nullptr; r = r->next) {
    if (r->part == part && r->seq == seq) return r;
  }
  return nullptr;
}

// The current-list pointers let go of their list without releasing it.
void Detach(EngineState& st) {
  // The sort index describes the list being let go, so it is freed with it.
  if (st.sort.headleaf != nullptr || st.sort.rootnode != nullptr) DB_Free(st);
  st.list.sorted_edl = 0;
  st.list.head_rec = st.list.cur_rec = st.list.tail_rec = st.list.last_rec = nullptr;
  st.list.list_events = 0;
  st.list.quil_callers_list = nullptr;
}

// Detach comes first, so the previous list is only unhooked from the pointers; a bin or head_bak
// still holds it.
void MakeCurrent(EngineState& st, Edl* title) {
  Detach(st);
  QUIL_SetCurrentList(st, title, false);
}

// ReleaseAll relies on this: a current list that is also a bin's head is released with the bins,
// not a second time.
bool IsBinHead(EngineState& st, const Edl* title) {
  for (const Edl_bin* b = st.list.head_bin; b != nullptr; b = b->next) {
    if (b->head == title) return true;
  }
  return false;
}

// Reads one part file into a new current list. 0, or -1 with errnum (the
// partial list is gone).
int ReadPartFile(EngineState& st, const TraceIndex* r) {
  // A path that fills its field without a NUL is refused before any file is touched.
  if (!Terminated(r->path, sizeof r->path)) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  // Memory running out while a part is read ends the trace through the
  // engine's exit, which releases the partial list (and hands a combined list
  // back through pick_up_tailedl). The exit is not asked to return instead:
  // the reader would go on with events the exit has already freed.
  st.err.clear_on_memerror = 1;
  // A nonzero result and a nonzero errnum both count as a failed read, reported as QERR_READLIST.
  const int32_t read = IO_ImportEDL(st, r->path, FCM_NONDROP);
  if (read != 0 || st.err.errnum != 0) {
    ERR_Set(st, QERR_READLIST);
    return -1;
  }
  // When ERR_Refuse_rewrite objects to r->path against the output path, the list just read is
  // released here.
  if (ERR_Refuse_rewrite(st, r->path, st.trace.out_path)) {
    UTIL_Release_mem(st, nullptr);
    return -1;
  }
  return 0;
}

// Everything a trace made is given up: the current list (unless a bin holds
// it), every bin with its list, the working state.
void ReleaseAll(EngineState& st) {
  // Order matters: side lists and the sort index go first, then the current list unless a bin owns
  // it, then the pointers, and last each bin with its list.
  Free_insert_list(st);
  CLN_Free_preread_list(st);
  if (st.sort.headleaf != nullptr || st.sort.rootnode != nullptr) DB_Free(st);
  st.list.sorted_edl = 0;
  if (st.list.head_rec != nullptr && !IsBinHead(st, st.list.head_rec))
    UTIL_Release_mem(st, nullptr);
  Detach(st);
  for (Edl_bin* b = st.list.head_bin; b != nullptr;) {
    Edl_bin* next = b->next;
    if (b->head != nullptr) UTIL_Release_mem(st, b->head);
    QUIL_FreeRecord(b);
    b = next;
  }
  st.list.head_bin = st.list.cur_bin = st.list.tail_bin = nullptr;
  st.list.pick_up_tailedl = st.list.head_bak = nullptr;
  st.err.clear_on_memerror = 1;
  st.clean.operation = 0;
  st.trace.final_bin = nullptr;
  st.trace.bin_cur_rec = nullptr;
  st.trace.dupe_rec = nullptr;
  st.trace.trace_current = nullptr;
  // Only the pointer is cleared: the chain's records were passed in by the caller and are not
  // freed here.
  st.trace.trace_chain = nullptr;
}

// Cuts an imported cut to the record range of the cut it replaces: material
// outside it was never part of the later part's edit.
bool ClipToEvent(Edl* d, const Edl* e) {
  // Only cuts are clipped; other transitions pass as they are. Example: E spans 100–200 and D has
  // rec 90, src 1090, dur 150. D becomes rec 100, src 1100, dur 140, then dur 100. A D lying
  // wholly outside the range ends with dur ≤ 0 and false.
  if (!IsCut(d)) return true;
  const int32_t in = UTIL_Edit_in(e);
  const int32_t out = UTIL_Edit_out(e);
  if (d->rec_in_a < in) {
    const int32_t cut = in - d->rec_in_a;
    d->rec_in_a += cut;
    d->src_in_a += cut;
    d->dur_a -= cut;
  }
  if (d->rec_in_a + d->dur_a > out) d->dur_a = out - d->rec_in_a;
  return d->dur_a > 0;
}

void DropDupe(EngineState& st) {
  if (st.trace.dupe_rec != nullptr) QUIL_FreeRecord(st.trace.dupe_rec);
  st.trace.dupe_rec = nullptr;
}

// D is a cut that covers E's transition point: E keeps its transition and
// takes D's reel on the side that used the part's reel.
void RewireTransition(EngineState& st, Edl* e, Edl* d) {
  // source_offset turns a record time into D's source time. Example: D rec 1000, src 400 gives
  // 600, so E's rec_in_a 1010 maps to src_in_a 410.
  const int32_t point = e->rec_in_a + e->dur_a;
  st.trace.source_offset = d->rec_in_a - d->src_in_a;
  // Side A, the outgoing side, was the matched reel: E starts no earlier than D, then takes D's
  // reel, mode and mapped source.
  if (st.trace.source_used == 1) {
    if (d->rec_in_a > e->rec_in_a) {
      // What lies before D on side A comes from the cuts imported before it.
      e->dur_a -= d->rec_in_a - e->rec_in_a;
      e->rec_in_a = d->rec_in_a;
    }
    QUIL_Copy(e->reel_a, d->reel_a);
    EDL_SetFcmA(e, EDL_GetFcmA(d));
    e->src_in_a = e->rec_in_a - st.trace.source_offset;
  } else {
    // Side B matched: the incoming source must already run at the transition point, or D is
    // inserted unchanged instead.
    if (d->rec_in_a > point) {
      // D starts inside the transition: it cannot carry the incoming side.
      Insert_dupe(st, e);
      ++st.trace.trace_imported;
      return;
    }
    QUIL_Copy(e->reel_b, d->reel_a);
    EDL_SetFcmB(e, EDL_GetFcmA(d));
    e->src_in_b = e->rec_in_b - st.trace.source_offset;
    const int32_t d_end = d->rec_in_a + d->dur_a;
    // Side B is shortened when D ends before it does.
    if (d_end < e->rec_in_b + e->dur_b) e->dur_b = d_end - e->rec_in_b;
  }
  // Trace_reel marked E deleted when its reel matched. A rewired E carries D's material itself, so
  // it is kept and the copy is freed.
  e->flags &= ~EDL_DELETED;
  ++st.trace.trace_imported;
  DropDupe(st);
}

}  // namespace

// ---------------------------------------------------------------------------
// The index chain.
// ---------------------------------------------------------------------------
TraceIndex* CTO_Add_index(EngineState& st) {
  // Appends at the tail and makes the new record current. On allocation failure it returns null
  // and the chain is unchanged.
  TraceIndex* r = QUIL_NewRecord<TraceIndex>();
  if (r == nullptr) return nullptr;
  r->prev = st.trace.tail_index;
  if (st.trace.tail_index != nullptr) {
    st.trace.tail_index->next = r;
  } else {
    st.trace.head_index = r;
  }
  st.trace.tail_index = st.trace.cur_index = r;
  return r;
}

// Every record from the head is freed, and all four chain pointers are reset.
void CTO_Free_index_list(EngineState& st) {
  for (TraceIndex* r = st.trace.head_index; r != nullptr;) {
    TraceIndex* next = r->next;
    QUIL_FreeRecord(r);
    r = next;
  }
  st.trace.head_index = st.trace.tail_index = st.trace.cur_index = st.trace.last_index = nullptr;
}

// Any earlier chain is freed first, even when f is null.
int CTO_Load_trace_cfg(EngineState& st, FILE* f) {
  CTO_Free_index_list(st);
  if (f == nullptr) return -1;
  for (;;) {
    uint8_t record[TRACE_INDEX_FILE_RECORD];
    const std::size_t got = std::fread(record, 1, sizeof record, f);
    if (got == 0 && std::feof(f) != 0) return 0;
    // End of file exactly at a record boundary returns 0. A short trailing record returns -1 but
    // keeps the records read so far; only a stream error also discards them.
    if (got != sizeof record) {
      if (std::ferror(f) != 0) CTO_Free_index_list(st);
      return -1;
    }
    TraceIndex* r = CTO_Add_index(st);
    if (r == nullptr) {
      CTO_Free_index_list(st);
      return -1;
    }
    std::memcpy(r, record, TRACE_INDEX_FILE_DATA);
    // status is taken again from the last data byte of the record.
    r->status = record[TRACE_INDEX_FILE_DATA - 1];
    // The file's text fields end inside their width.
    r->path[sizeof r->path - 1] = '\0';
    r->reel[sizeof r->reel - 1] = '\0';
  }
}

// ---------------------------------------------------------------------------
// Combining the files of a part.
// ---------------------------------------------------------------------------
int Add_another_edl(EngineState& st, short format) {
  // The tail is found before reading, because the new file's events are spliced after it.
  Edl* const title = st.list.head_rec;
  Edl* const tail = UTIL_FindTailRec(st, title);
  // While the next file is read the combined list is out of the current-list
  // pointers; the out-of-memory exit gives it back.
  st.list.head_bak = title;
  st.list.pick_up_tailedl = tail;
  Detach(st);
  const int read = ReadPartFile(st, st.trace.cur_index);
  st.list.pick_up_tailedl = st.list.head_bak = nullptr;
  // On a failed read the combined list is released as well, so the caller has nothing to free.
  if (read != 0) {
    UTIL_Release_mem(st, title);
    return -1;
  }
  Edl* const added = st.list.head_rec;
  // The title record's trans_rate holds the list format; every part file must match the first
  // file's format.
  if (added->trans_rate != format) {
    QUIL_LeaveCurrentList(st);
    UTIL_Release_mem(st, title);
    st.err.errnum = QERR_MIXEDFORMATS;
    return -1;
  }
  Detach(st);
  // The new file's title record is unlinked and released, and only its events join the combined
  // list. A file with no events changes nothing.
  Edl* const first = added->next;
  added->next = nullptr;
  UTIL_Release_OneEdit(st, added);
  if (first != nullptr) {
    tail->next = first;
    first->prev = tail;
  }
  MakeCurrent(st, title);
  st.list.cur_rec = st.list.tail_rec;
  return 0;
}

// The first sequence not marked TRACE_LEAVE_OUT starts the part. Example: seq 1 left out, 2
// present, 3 missing, 4 present: reading starts at 2 and stops at the gap at 3, so 4 is never
// read.
int CTO_Combine_edl_parts(EngineState& st, char part) {
  int seq = 1;
  TraceIndex* first = nullptr;
  for (TraceIndex* r = FindRecord(st, part, seq); r != nullptr; r = FindRecord(st, part, ++seq)) {
    if (r->status != TRACE_LEAVE_OUT) {
      first = r;
      break;
    }
  }
  if (first == nullptr) {
    st.err.errnum = QERR_PARTMISSING;
    return -1;
  }
  st.trace.cur_index = first;
  if (ReadPartFile(st, first) != 0) return -1;
  const short format = st.list.head_rec->trans_rate;
  st.trace.trace_format = ConvertQuilDataStructToEdltype(format);
  // Notes follow edits for every format except Sony formats.
  st.session.notes_follow_edits = EDL_IsSony(format) ? 0 : 1;
  MakeCurrent(st, st.list.head_rec);

  // Sequence numbers run no higher than 255, and the first missing number ends the part.
  for (int next = seq + 1; next <= 255; ++next) {
    TraceIndex* r = FindRecord(st, part, next);
    if (r == nullptr) break;
    if (r->status == TRACE_LEAVE_OUT) continue;
    st.trace.cur_index = r;
    if (Add_another_edl(st, format) != 0) return -1;
  }

  // Ordinals restart at 1 over the combined events. Three events get 1, 2, 3, and listctr ends at
  // 4.
  int16_t n = 1;
  for (Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) e->ordinal = n++;
  st.list.listctr = n;
  return st.err.errnum == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Tracing.
// ---------------------------------------------------------------------------
int TRC_Reel_matches_bin(const char* reel, const char* bin_name) {
  // Null or empty names never match. Otherwise the match is identical text, or equal positive
  // numeric values, so "007" matches "7".
  if (reel == nullptr || bin_name == nullptr || reel[0] == '\0' || bin_name[0] == '\0') return 0;
  if (std::strcmp(reel, bin_name) == 0) return 1;
  long a = 0;
  long b = 0;
  return (NumericReel(reel, &a) && NumericReel(bin_name, &b) && a == b) ? 1 : 0;
}

// The offset moves bin record times onto this event's record times. Example: edit in 5000 and
// cur_src_in 2000 give 3000, so a bin event recorded at 2100 lands at 5100. Side B of a wipe or
// dissolve starts at the transition point, edit in plus dur_a. Other kinds give -1.
int32_t Get_offset(EngineState& st, Edl* e) {
  if (IsCut(e) || (IsKey(e) && st.trace.source_used == 1))
    return UTIL_Edit_in(e) - st.trace.cur_src_in;
  if (IsWipeOrDissolve(e)) {
    if (st.trace.source_used == 1) return UTIL_Edit_in(e) - st.trace.cur_src_in;
    return UTIL_Edit_in(e) + e->dur_a - st.trace.cur_src_in;
  }
  return -1;
}

// Once inserted, the copy belongs to the list, so dupe_rec is cleared and DropDupe cannot free it.
void Insert_dupe(EngineState& st, Edl* e) {
  if (st.trace.dupe_rec == nullptr || e == nullptr) return;
  UTIL_Insert_event(st, e, st.trace.dupe_rec);
  st.trace.dupe_rec = nullptr;
}

// The pending copy is rebuilt as a cut of E's side B, keeping E's event number and ordinal.
void Save_trace_back(EngineState& st, const Edl* e) {
  if (st.trace.dupe_rec == nullptr || e == nullptr) return;
  Edl* d = st.trace.dupe_rec;
  d->event_num = e->event_num;
  QUIL_Copy(d->reel_a, e->reel_b);
  d->reel_b[0] = '\0';
  d->src_in_a = e->src_in_b;
  d->rec_in_a = e->rec_in_b;
  d->dur_a = e->dur_b;
  d->src_in_b = d->rec_in_b = d->dur_b = 0;
  d->ordinal = e->ordinal;
  d->trans_type = 0;
  d->trans_rate = 0;
}

// The copy of the bin record R is shifted onto the traced list's record time. Cut events are
// clipped and inserted; transitions are inserted unless the copy is a cut covering the transition
// point.
int Import_edit(EngineState& st, Edl* e) {
  const Edl* const r = st.trace.bin_cur_rec;
  if (IsKeyOrSplit(e)) return 0;

  // The copy shares R's notes and extension: R's list owns them.
  Edl* d = QUIL_NewRecordOrExit<Edl>(st);
  *d = *r;
  d->prev = d->next = d->overflow = nullptr;
  d->flags |= EDL_SHARED;
  st.trace.dupe_rec = d;
  d->rec_in_a += st.trace.offset;
  if (IsWipeOrDissolve(d) && d->dur_b > 0) d->rec_in_b += st.trace.offset;

  if (IsCut(e)) {
    if (!ClipToEvent(d, e)) {
      DropDupe(st);
      return 0;
    }
    Insert_dupe(st, e);
    ++st.trace.trace_imported;
    return 0;
  }
  const int32_t point = e->rec_in_a + e->dur_a;
  // trans_rate serves as the transition's length. Example: rec_in_a 1000, dur_a 50 and rate 30
  // give point 1050. A cut copy starting at 1060 and ending at or after 1050 is rewired; one
  // starting at 1090 is inserted as it is.
  if (UTIL_Edit_in(d) > point + e->trans_rate || UTIL_Edit_out(d) < point || !IsCut(d)) {
    Insert_dupe(st, e);
    ++st.trace.trace_imported;
    return 0;
  }
  RewireTransition(st, e, d);
  return 0;
}

// Only the bins after final_bin in the bin list are searched. trace_imported counts what this
// event drew from them.
int Trace_reel(EngineState& st, Edl* e) {
  st.trace.trace_imported = 0;
  const char* matched = nullptr;
  for (Edl_bin* b = st.trace.final_bin != nullptr ? st.trace.final_bin->next : nullptr;
       b != nullptr; b = b->next) {
    const bool side_a = TRC_Reel_matches_bin(e->reel_a, b->name) == 1;
    if (!side_a && TRC_Reel_matches_bin(e->reel_b, b->name) == 0) continue;
    matched = b->name;
    // A matched event is marked deleted. It returns only through a rewire or when nothing was
    // imported.
    e->flags |= EDL_DELETED;
    b->index_kind = 1;
    if (LM_Mount_bin(st, b) != 0) {
      ERR_Set(st, QERR_NOBLOCK);
      return -1;
    }
    // When both reels match a bin, side A wins.
    st.trace.source_used = side_a ? 1 : 2;
    st.trace.cur_src_in = side_a ? UTIL_Source_in_1(e) : UTIL_Source_in_2(e);
    st.trace.cur_src_out = side_a ? UTIL_Source_out_1(e) : UTIL_Source_out_2(e);
    st.trace.cur_rec_out = UTIL_Edit_out(e);
    for (Edl* r = LM_Get_headrec(st, b); r != nullptr; r = LM_Get_nextrec(st, b)) {
      if (r == b->head || IsDeleted(r)) continue;
      st.trace.bin_cur_rec = r;
      st.trace.bin_cur_rec_in = UTIL_Edit_in(r);
      st.trace.bin_cur_rec_out = UTIL_Edit_out(r);
      // Overlap with the half-open source range. Example: source 100–200. Bin 150–250 starts
      // inside, 50–120 ends inside, 50–300 spans, and 200–260 is skipped.
      const bool starts_inside = st.trace.bin_cur_rec_in >= st.trace.cur_src_in &&
                                 st.trace.bin_cur_rec_in < st.trace.cur_src_out;
      const bool ends_inside = st.trace.bin_cur_rec_out > st.trace.cur_src_in &&
                               st.trace.bin_cur_rec_out <= st.trace.cur_src_out;
      const bool spans = st.trace.bin_cur_rec_in <= st.trace.cur_src_in &&
                         st.trace.bin_cur_rec_out >= st.trace.cur_src_out;
      if (!starts_inside && !ends_inside && !spans) continue;
      if ((r->flags & e->flags & kTracks) == 0) continue;
      st.trace.offset = Get_offset(st, e);
      Import_edit(st, e);
    }
    LM_Dismount_bin(st, b);
  }
  st.trace.bin_cur_rec = nullptr;
  // An event with no matching bin is untouched, and one with imports stays deleted.
  if (matched == nullptr || st.trace.trace_imported > 0) return 0;

  // Nothing of the part covers this source: the event stays as it was, with
  // a note, rather than leaving a hole in the list.
  e->flags &= ~EDL_DELETED;
  CLN_Own_notes_and_extension(st, e);
  char note[88];
  // %.8s caps the reel name at eight characters, so the note always fits its buffer.
  std::snprintf(note, sizeof note, "* NOT TRACED: NO EVENT OF REEL %.8s COVERS THIS SOURCE",
                matched);
  if (UTIL_CopyNoteToEdit(st, e, note) != 0) ERR_Nomemory(st);
  return 0;
}

// Parts 2 through TRC_MAX_PART are each traced once, lowest number first. Lower part numbers never
// serve as the final bin.
int TRC_Trace(EngineState& st) {
  std::array<bool, TRC_MAX_PART + 1> traced{};
  for (;;) {
    Edl_bin* f = nullptr;
    for (Edl_bin* b = st.list.head_bin; b != nullptr; b = b->next) {
      if (b->part_num < 2 || b->part_num > TRC_MAX_PART || traced[b->part_num]) continue;
      if (f == nullptr || b->part_num < f->part_num) f = b;
    }
    if (f == nullptr) break;
    traced[f->part_num] = true;
    st.trace.final_bin = f;
    MakeCurrent(st, f->head);
    st.trace.trace_current = f->head;
    // Events imported behind an event are already traced: the walk passes them.
    for (Edl* e = f->head->next; e != nullptr;) {
      Edl* const next = e->next;
      // Deleted events are passed over, so an event is traced at most once.
      if (!IsDeleted(e) && Trace_reel(st, e) != 0) return -1;
      e = next;
    }
    Detach(st);
    st.trace.trace_current = nullptr;
  }
  st.trace.final_bin = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// The whole operation.
// ---------------------------------------------------------------------------
int32_t TRC_Prep_multi(EngineState& st, TraceIndex* chain, const char* out_path) {
  // Steps: combine and clean each part into its own bin, trace, clean the head bin's list, index
  // it, write it, then release everything.
  QUIL_LeaveCurrentList(st);
  // Bins of an earlier operation belong to whoever made them.
  st.list.head_bin = st.list.cur_bin = st.list.tail_bin = nullptr;
  st.trace.trace_chain = chain;
  st.trace.trace_format = -1;
  st.trace.trace_current = nullptr;
  st.trace.out_path = out_path;
  // The output path is forgotten on every exit, including thrown ones.
  quil::ScopeExit forget_out_path([&st] { st.trace.out_path = nullptr; });
  std::array<bool, TRC_MAX_PART + 1> done{};

  try {
    for (;;) {
      TraceIndex* pick = nullptr;
      for (TraceIndex* r = st.trace.trace_chain; r != nullptr; r = r->next) {
        // The seq-1 record of the highest part not yet done is chosen. Parts 1, 3, 2 are combined
        // as 3, 2, 1.
        if (r->seq != 1 || r->part < 1 || done[static_cast<std::size_t>(r->part)]) continue;
        if (pick == nullptr || r->part > pick->part) pick = r;
      }
      if (pick == nullptr) break;
      const int part = pick->part;
      done[static_cast<std::size_t>(part)] = true;
      // A part whose files are all left out is skipped; any other failure ends the whole
      // operation.
      if (CTO_Combine_edl_parts(st, static_cast<char>(part)) != 0) {
        if (st.err.errnum != QERR_PARTMISSING) {
          ReleaseAll(st);
          return -1;
        }
        st.err.errnum = 0;
        continue;
      }
      Edl_bin* b = INT_Add_bin(st);
      if (b == nullptr) ERR_NoBlock(st);
      b->head = b->cur = st.list.head_rec;
      b->index_kind = 3;
      b->part_num = static_cast<uint8_t>(part);
      // The index's reel field may fill its width, so it is copied and terminated before naming
      // the bin.
      char reel[sizeof pick->reel];
      std::memcpy(reel, pick->reel, sizeof reel);
      reel[sizeof reel - 1] = '\0';
      QUIL_Copy(b->name, reel);
      st.trace.trace_current = st.list.head_rec;
      // Parts are cleaned with operation 1 and the final list with 0. Only QERR_NOBLOCK from
      // cleaning aborts; other cleaning errors stay in errnum.
      st.clean.operation = 1;
      if (CLN_Clean_edl(st) != 0 && st.err.errnum == QERR_NOBLOCK) {
        ReleaseAll(st);
        return -1;
      }
      // The list's head is re-read after cleaning, which may have replaced it.
      b->head = st.list.head_rec;
      for (Edl* e = st.list.head_rec->next; e != nullptr; e = e->next)
        e->ordinal = static_cast<int16_t>(part);
      Detach(st);
      st.trace.trace_current = nullptr;
    }
    // No bin means no part could be read.
    if (st.list.head_bin == nullptr) {
      ERR_Set(st, QERR_READLIST);
      ReleaseAll(st);
      return -1;
    }

    st.list.cur_bin = st.list.head_bin;
    st.list.head_bin->index_kind = 0;
    if (TRC_Trace(st) != 0) {
      ReleaseAll(st);
      return -1;
    }

    st.clean.operation = 0;
    MakeCurrent(st, st.list.head_bin->head);
    st.trace.trace_current = st.list.head_rec;
    if (CLN_Clean_edl(st) != 0 && st.err.errnum == QERR_NOBLOCK) {
      ReleaseAll(st);
      return -1;
    }
    st.list.head_bin->head = st.list.head_rec;

    DB_Free(st);
    // The cleaning result is set aside so that errnum reflects only the index build, then
    // restored.
    const int16_t cleaned = st.err.errnum;
    st.err.errnum = 0;
    st.list.sorted_edl = DB_Index(st, kRecordOrderKeys.data()) != nullptr ? 1 : 0;
    if (st.err.errnum != 0) {  // the index could not be made (a list without events has none)
      ReleaseAll(st);
      return -1;
    }
    st.err.errnum = cleaned;

    // The renumber switch comes from the caller's cfg bytes copied in Quil_Trace.
    if (st.clean.ct_config.renumber == 1) UTIL_Renumber_all_events(st);
    // Earlier errors survive a clean write. A failed close is reported as QERR_WRITE, and any
    // error left fails the call.
    const int16_t before = st.err.errnum;
    st.err.errnum = 0;
    const int32_t w = LOP_WriteCurrentList(st, out_path, st.trace.trace_format, QERR_CREATE);
    if (w != 0 && st.err.errnum == QERR_CLOSE) st.err.errnum = QERR_WRITE;
    if (st.err.errnum == 0) st.err.errnum = before;
    ReleaseAll(st);
    return (w == 0 && st.err.errnum == 0) ? 0 : -1;
  } catch (const EngineMemoryExit&) {
    // The exit released the list that was current: a bin that held it has
    // nothing left to release.
    for (Edl_bin* b = st.list.head_bin; b != nullptr; b = b->next) {
      // The bin whose head was the released current list loses its head, so ReleaseAll does not
      // free it again.
      if (st.trace.trace_current != nullptr && b->head == st.trace.trace_current) b->head = nullptr;
    }
    ReleaseAll(st);
    throw;
  } catch (...) {
    ReleaseAll(st);
    throw;
  }
}

// This traces the chain loaded by CTO_Load_trace_cfg, and its result is discarded.
void Prep_multi(EngineState& st, char* out_path) {
  TRC_Prep_multi(st, st.trace.head_index, out_path);
}

// ---------------------------------------------------------------------------
// The public call.
// ---------------------------------------------------------------------------
int32_t Quil_Trace(TraceIndex* parts, const uint8_t cfg[22], const char* out_path) {
  // errnum is cleared before the public frame, so the failure number reflects this call only.
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_FailureNumber(QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    st.session.use_rt = 0;
    st.rt11.use_rtout = 0;
    if (cfg == nullptr || out_path == nullptr) {
      st.err.errnum = QERR_NOINPUT;
      return -1;
    }
    // The cfg bytes are copied straight into ct_config, and parts are checked only after that.
    std::memcpy(&st.clean.ct_config, cfg, sizeof st.clean.ct_config);
    if (parts == nullptr) {
      st.err.errnum = QERR_READLIST;
      return -1;
    }
    // Every file that will be read must be there; the parts are only read.
    for (const TraceIndex* r = parts; r != nullptr; r = r->next) {
      if (r->status == TRACE_LEAVE_OUT) continue;
      FILE* f = Terminated(r->path, sizeof r->path) ? VOL_OpenRegular(r->path, "rb") : nullptr;
      if (f == nullptr) {
        ERR_Set(st, QERR_NOINPUT);
        return -1;
      }
      std::fclose(f);
    }
    // A nonzero errnum fails the call even when TRC_Prep_multi returned 0, for example an error
    // left by cleaning.
    if (TRC_Prep_multi(st, parts, out_path) != 0 || st.err.errnum != 0) return -1;
    return 0;
  }));
}
