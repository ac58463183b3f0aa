// The event list model: appending events, notes, extensions and bins, linking
// and unlinking events, side accessors, notes and speed records.
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// The leading decimal number of a fixed reel field, read as atoi does.
int LeadingNumber(const char* s, std::size_t size) {
  // Reads at most `size` characters, so the reel field need not end in a NUL. It skips blanks,
  // takes one optional sign, then digits. " 12AB" gives 12, "-7" gives -7, and a field with no
  // digits gives 0.
  std::size_t i = 0;
  while (i < size && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < size && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  long value = 0;
  while (i < size && s[i] >= '0' && s[i] <= '9') {
    // Digits stop adding once the value reaches 100000, so a long run of digits cannot overflow
    // the long.
    if (value < 100000) value = value * 10 + (s[i] - '0');
    ++i;
  }
  return static_cast<int>(negative ? -value : value);
}

void MarkReel(EngineState& st, const char* reel) {
  // Each call overwrites numreel, so after Add_event's two calls it holds reel B's number. Only
  // numbers 1 to 999 are marked in the reel bitmap; reels without a leading number read as 0 and
  // are not marked.
  st.list.numreel = static_cast<int16_t>(LeadingNumber(reel, 9));
  if (st.list.numreel >= 1 && st.list.numreel <= 999) UTIL_Set_reel_bitmap(st, st.list.numreel);
}

// Compares the fixed 9-character reel fields, stopping earlier at a NUL.
bool SameField(const char* a, const char* b) { return std::strncmp(a, b, 9) == 0; }

// Stores a note so that it always ends CR LF, within the 87 characters a note
// holds: a note without its line end would put a NUL byte into a list file.
void StoreNoteText(char (&dst)[88], const char* src) {
  // A 90-character text is first cut to 87, loses any trailing CR and LF, and is then capped at
  // 85. The line end then fills bytes 85 to 87 of the 88-byte buffer.
  std::size_t n = ::strnlen(src, 87);
  while (n > 0 && (src[n - 1] == '\r' || src[n - 1] == '\n')) --n;
  if (n > 85) n = 85;
  std::memcpy(dst, src, n);
  dst[n] = '\r';
  dst[n + 1] = '\n';
  dst[n + 2] = '\0';
}

// Appends to the tail of the event's note chain. first_note is set only for the first note. The
// new note takes the eight-bit flag of the line currently being read.
Edl_note* AppendNote(EngineState& st, Edl* ev) {
  Edl_note* n = QUIL_NewRecord<Edl_note>();
  if (n == nullptr) {
    st.err.errnum = QERR_NOBLOCK;
    return nullptr;
  }
  if (ev->last_note != nullptr) {
    ev->last_note->next = n;
  } else {
    ev->first_note = n;
  }
  ev->last_note = n;
  n->eight_bit = st.read.line_eight_bit;
  return n;
}

// Key transitions are the contiguous trans_type range EDL_KEY_BG to EDL_KEY_OUT_FADE. IsTwoSided
// covers every type that is not a key, a split or a cut.
bool IsKey(int16_t t) { return t >= EDL_KEY_BG && t <= EDL_KEY_OUT_FADE; }
bool IsSplit(int16_t t) { return t == EDL_AUDIO_SPLIT || t == EDL_VIDEO_SPLIT; }
bool IsTwoSided(int16_t t) { return !IsKey(t) && !IsSplit(t) && t != EDL_CUT; }

}  // namespace

void QUIL_StoreNote(Edl_note* note, const char* text) {
  // A null text is stored as an empty note, which still gets CR LF.
  StoreNoteText(note->text, text != nullptr ? text : "");
}

Edl* Add_event(EngineState& st) {
  if (st.list.head_rec != nullptr && st.list.cur_rec != nullptr) {
    // The reels of the previously current record are marked here, when the next event is added. A
    // record's reels are therefore marked only once another event follows it.
    MarkReel(st, st.list.cur_rec->reel_a);
    MarkReel(st, st.list.cur_rec->reel_b);
  }
  // Event numbers and ordinals are 16-bit: refuse a list that would wrap.
  if (st.list.head_rec != nullptr && st.list.list_events >= QUIL_MAX_LIST_EVENTS) {
    ERR_Set(st, QERR_TOOMANYEVENTS);
    return nullptr;
  }
  // The previous current record is kept so that it can be restored as cur_rec if allocation fails.
  st.list.last_rec = st.list.cur_rec;
  Edl* e = QUIL_NewRecord<Edl>();
  if (e == nullptr) {
    st.list.cur_rec = st.list.last_rec;
    return nullptr;
  }
  if (st.list.head_rec == nullptr) {
    // The first record becomes the head and is not counted. list_events counts only the records
    // after it, as UTIL_Check_event_count does.
    st.list.head_rec = e;
    st.list.list_events = 0;
  } else {
    // Uses the cached tail when set; otherwise it walks from the head.
    Edl* tail = st.list.tail_rec != nullptr ? st.list.tail_rec : UTIL_FindTailRec(st, nullptr);
    e->prev = tail;
    tail->next = e;
    ++st.list.list_events;
  }
  st.list.tail_rec = e;
  st.list.cur_rec = e;
  return e;
}

Edl* INT_Current_record(EngineState& st) { return st.list.cur_rec; }

Edl_note* Add_note(EngineState& st, Edl* ev) {
  if (ev == nullptr) return nullptr;
  return AppendNote(st, ev);
}
Edl_note* Add_note(EngineState& st) { return Add_note(st, st.list.cur_rec); }

Edl_ext* INT_Add_extension(EngineState& st, Edl* ev) {
  if (ev == nullptr) return nullptr;
  if (ev->ext != nullptr) return ev->ext;
  // Sony input types get the long extension, and ev->ext points at its heads member. CMX340
  // through GVG2 get the plain extension. Other types get none, so the result is null for them and
  // on allocation failure.
  if (EDL_IsSony(st.session.inedltype)) {
    Edl_ext_long* ext = QUIL_NewRecord<Edl_ext_long>();
    if (ext != nullptr) ev->ext = &ext->heads;
  } else if (st.session.inedltype >= EDL_CMX340 && st.session.inedltype <= EDL_GVG2) {
    ev->ext = QUIL_NewRecord<Edl_ext>();
  }
  return ev->ext;
}
Edl_ext* INT_Add_extension(EngineState& st) { return INT_Add_extension(st, st.list.cur_rec); }

Edl_bin* INT_Add_bin(EngineState& st) {
  // A bin can only be added once the list has a head record. The new bin becomes both the tail bin
  // and the current bin.
  if (st.list.head_rec == nullptr) return nullptr;
  Edl_bin* b = QUIL_NewRecord<Edl_bin>();
  if (b == nullptr) return nullptr;
  if (st.list.tail_bin != nullptr) {
    st.list.tail_bin->next = b;
    b->prev = st.list.tail_bin;
  } else {
    st.list.head_bin = b;
  }
  st.list.tail_bin = b;
  st.list.cur_bin = b;
  return b;
}

// Links ev after `after` but, unlike UTIL_Insert_event, never updates st.list.tail_rec.
void INT_Insert_event(Edl* after, Edl* ev) {
  ev->next = after->next;
  ev->prev = after;
  if (after->next != nullptr) after->next->prev = ev;
  after->next = ev;
}

// Only the neighbours are relinked. ev keeps its own links and is not released, and the list's
// head and tail are not touched.
void INT_Delete_event(Edl* ev) {
  if (ev->prev != nullptr) ev->prev->next = ev->next;
  if (ev->next != nullptr) ev->next->prev = ev->prev;
}

Edl* UTIL_Insert_event(EngineState& st, Edl* after, Edl* ev) {
  ev->prev = after;
  ev->next = after->next;
  if (after->next != nullptr) {
    after->next->prev = ev;
  } else if (after == st.list.tail_rec) {
    st.list.tail_rec = ev;
  }
  after->next = ev;
  return ev;
}

// ev keeps its own links and is not released. tail_rec moves back to ev->prev when ev was the
// tail.
void UTIL_Delete_event(EngineState& st, Edl* ev) {
  if (ev->prev != nullptr) {
    ev->prev->next = ev->next;
  } else if (st.list.head_rec != nullptr && st.list.head_rec != ev) {
    st.list.head_rec->next = ev->next;
  }
  if (ev->next != nullptr) {
    ev->next->prev = ev->prev;
  } else if (ev == st.list.tail_rec) {
    st.list.tail_rec = ev->prev;
  }
}

Edl* UTIL_FindTailRec(EngineState& st, Edl* ev) {
  // The walk starts at ev, or at the head when ev is null. An empty list gives null.
  Edl* r = ev != nullptr ? ev : st.list.head_rec;
  if (r == nullptr) return nullptr;
  while (r->next != nullptr) r = r->next;
  return r;
}

bool UTIL_IsSingleEditEdl(const Edl* title) {
  // True only for a first record followed by exactly one event.
  return title != nullptr && title->prev == nullptr && title->next != nullptr &&
         title->next->next == nullptr;
}

// Returns 0, not the count, when the chain is within the limit. The walk stops with
// QERR_TOOMANYEVENTS as soon as it passes the maximum, which also ends it on a chain that loops
// back on itself.
int32_t UTIL_Check_event_count(EngineState& st, const Edl* title) {
  if (title == nullptr) return 0;
  int32_t n = 0;
  for (const Edl* e = title->next; e != nullptr; e = e->next) {
    if (++n > QUIL_MAX_LIST_EVENTS) {
      ERR_Set(st, QERR_TOOMANYEVENTS);
      return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Side accessors.
// ---------------------------------------------------------------------------
int32_t UTIL_Edit_in(const Edl* e) {
  // A key starts |delay| frames before rec_in_a. With rec_in_a 1000 and delay -30 the edit in is
  // 970.
  if (IsKey(e->trans_type)) return e->rec_in_a - std::abs(e->delay);
  return e->rec_in_a;
}

int32_t UTIL_Edit_out(const Edl* e) {
  // A split ends with its B side. A two-sided transition plays A then B back to back: rec_in_a
  // 100, dur_a 10 and dur_b 30 end at 140. Cuts and keys end at rec_in_a + dur_a.
  if (IsSplit(e->trans_type)) return e->rec_in_b + e->dur_b;
  if (IsTwoSided(e->trans_type)) return e->rec_in_a + e->dur_a + e->dur_b;
  return e->rec_in_a + e->dur_a;
}

int32_t UTIL_Source_in_1(const Edl* e) {
  if (IsKey(e->trans_type)) return e->src_in_a - std::abs(e->delay);
  return e->src_in_a;
}

int32_t UTIL_Source_out_1(const Edl* e) {
  if (IsSplit(e->trans_type)) return e->src_in_b + e->dur_b;
  return e->src_in_a + e->dur_a;
}

int32_t UTIL_Source_in_2(const Edl* e) {
  // Cuts and splits report side A's source in as their second source.
  if (IsSplit(e->trans_type) || e->trans_type == EDL_CUT) return e->src_in_a;
  return e->src_in_b;
}

int32_t UTIL_Source_out_2(const Edl* e) {
  // A cut's second source ends where its single side ends.
  if (e->trans_type == EDL_CUT) return e->src_in_a + e->dur_a;
  return e->src_in_b + e->dur_b;
}

void UTIL_Update_record_marks(EngineState& st, Edl* ev, int32_t offset) {
  if (ev->ext != nullptr) {
    for (gpi* g = ev->ext->gpi_head; g != nullptr; g = g->next) {
      // The high bit of each character is masked off, so "RA" matches whether or not the line is
      // stored with eight-bit characters.
      if ((g->line[0] & 0x7F) == 'R' && (g->line[1] & 0x7F) == 'A') {
        char text[16] = {};
        // The new time is computed before rec_in_a is shifted, which is why the offset is added to
        // UTIL_Edit_in here.
        QUIL_Copy(text, TC_Frames_to_timecode(st, offset + UTIL_Edit_in(ev),
                                              static_cast<int16_t>(ev->record_fcm), EDL_SONY5000));
        const std::size_t n = std::strlen(text);
        // The text is written at column 55 only if it fits in the line buffer.
        if (55 + n < sizeof g->line) std::memcpy(g->line + 55, text, n);
      }
    }
  }
  ev->rec_in_a += offset;
  // A rec_in_b of zero is left at zero.
  if (ev->rec_in_b != 0) ev->rec_in_b += offset;
}

// ---------------------------------------------------------------------------
// Notes.
// ---------------------------------------------------------------------------
int UTIL_Note_is_duplicate(const Edl* ev, const char* text) {
  if (ev == nullptr || text == nullptr) return 0;
  for (const Edl_note* n = ev->first_note; n != nullptr; n = n->next) {
    // The comparison is exact, so the text must carry the same CR LF that StoreNoteText adds.
    if (std::strcmp(n->text, text) == 0) return 1;
  }
  return 0;
}

int32_t UTIL_Noted_channel(const Edl* ev) {
  constexpr uint32_t kTracks =
      EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;
  // Notes are consulted only when the event has no track flags at all.
  if (ev == nullptr || (ev->flags & kTracks) != 0) return 0;
  for (const Edl_note* n = ev->first_note; n != nullptr; n = n->next) {
    const char* at = std::strstr(n->text, UTIL_kTrackCodeMark);
    if (at == nullptr) continue;
    const char* code = at + (sizeof UTIL_kTrackCodeMark - 1);  // "A7)"
    // Skips the character after the mark and parses the number after it, so "A7)" gives 7. Values
    // below 1 give 0, and values above 99 give 99.
    const long channel = std::strtol(code + 1, nullptr, 10);
    return channel < 1 ? 0 : static_cast<int32_t>(channel > 99 ? 99 : channel);
  }
  return 0;
}

int UTIL_CopyNoteToEdit(EngineState& st, Edl* ev, const char* text) {
  // Returns -1 for a null event or when allocation fails; in the second case AppendNote has set
  // errnum.
  if (ev == nullptr) return -1;
  Edl_note* n = AppendNote(st, ev);
  if (n == nullptr) return -1;
  StoreNoteText(n->text, text != nullptr ? text : "");
  return 0;
}

int UTIL_MergeNotes(EngineState& st, Edl* dst, const Edl* src) {
  if (dst == nullptr || src == nullptr) return 0;
  for (const Edl_note* n = src->first_note; n != nullptr; n = n->next) {
    if (UTIL_Note_is_duplicate(dst, n->text)) continue;
    // The copy keeps the source note's eight-bit flag, not the one AppendNote took from the
    // reader. The function returns 0 even when a copy fails.
    if (UTIL_CopyNoteToEdit(st, dst, n->text) == 0) dst->last_note->eight_bit = n->eight_bit;
  }
  return 0;
}

char* UTIL_RemoveTailDelimiter(char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text);
  // Every trailing colon is removed: "AB::" becomes "AB", and ":" becomes null. Text with no
  // trailing colon, including the empty string, is returned unchanged.
  if (n == 0 || text[n - 1] != ':') return text;
  while (n > 0 && text[n - 1] == ':') text[--n] = '\0';
  return n == 0 ? nullptr : text;
}

// ---------------------------------------------------------------------------
// Frame-code modes of reels.
// ---------------------------------------------------------------------------
int32_t UTIL_Scan_for_fcm(EngineState& st, const Edl* ev, const char* reel) {
  if (st.list.head_rec != nullptr) {
    for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
      // The first event naming the reel decides, and side A is checked before side B. With no
      // match, the low 16 bits of ev's record mode are used, or 0 when ev is null.
      if (SameField(e->reel_a, reel)) return EDL_GetFcmA(e);
      if (SameField(e->reel_b, reel)) return EDL_GetFcmB(e);
    }
  }
  return ev != nullptr ? (ev->record_fcm & 0xFFFF) : 0;
}
int32_t UTIL_Scan_for_fcm(EngineState& st, const char* reel) {
  return UTIL_Scan_for_fcm(st, st.list.cur_rec, reel);
}

int32_t UTIL_Reel_fcm(EngineState& st, const char* reel) {
  // PAL always returns 0; no list returns -1.
  if (st.session.sys_standard == STANDARD_PAL) return 0;
  int32_t slave_mode = -1;
  if (st.list.head_rec == nullptr) return -1;
  char want[10];
  REEL_Trimmed(want, reel);
  for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
    // A match on the A or B field returns at once. Slave reels are compared after trimming, and a
    // slave match is only remembered, so a later A or B match still wins. Among slaves, a later
    // event's match replaces an earlier one.
    if (SameField(e->reel_a, reel)) return EDL_GetFcmA(e);
    if (SameField(e->reel_b, reel)) return EDL_GetFcmB(e);
    if (e->ext == nullptr) continue;
    for (const slave* s = e->ext->slave_head; s != nullptr; s = s->next) {
      char name[10];
      if (std::strcmp(REEL_Trimmed(name, s->reel), want) == 0) {
        slave_mode = s->reel_fcm;
        break;
      }
    }
  }
  return slave_mode;
}

const char* UTIL_Fps_to_percent(EngineState& st, const dtdata* rec) {
  auto& text = st.write.percent_text;
  // Frame rate defaults to 30 when unset. The result lives in st.write.percent_text, so the next
  // call overwrites it.
  const int fps = st.session.FPS > 0 ? st.session.FPS : 30;
  const int speed = std::abs(static_cast<int>(rec->speed_fps));
  const int q = speed / fps;
  const int r = speed % fps;
  const int s = rec->speed_tenths;
  int p = 100 * q;
  if (fps == 30) {
    // At 30 frames each leftover frame is 3.33 percent, rounded. For 45 fps, q is 1 and r is 15,
    // so t is 4995: p gains 49, then c = 95 rounds up to 150.
    const int t = 333 * r;
    p += t / 100;
    int c = t % 100;
    if (c > 49) {
      p += 1;
      c = 0;
    }
    p += std::abs(3 * s / 10);
    // Each tenth adds 0.3 percent, and the remainder c together with the tenths' remainder rounds
    // up once past 49.
    if (c + (33 * std::abs(s)) % 100 > 49) p += 1;
  } else if (fps == 25) {
    // At 25 frames each frame is 4 percent and each tenth 0.4 percent, truncated. 12 frames plus 5
    // tenths give 48 + 2 = 50.
    p += 4 * r + std::abs(4 * s) / 10;
  } else {
    // 24 and 60 frames: the remainder and tenths count here too (half speed
    // at 24 is 050, not a freeze), to the nearest percent as at 30 frames.
    const int tenths = 10 * r + std::abs(s);
    // At 24 frames, speed 12 gives 120 tenths, and (12000 + 120) / 240 = 50.
    p += (100 * tenths + 5 * fps) / (10 * fps);
  }
  // The sign comes from the frame speed, or from the tenths when the frame speed is 0. The output
  // is a sign and three digits, such as "+150".
  const bool negative = rec->speed_fps < 0 || (rec->speed_fps == 0 && s < 0);
  std::snprintf(text, sizeof text, "%c%3.3i", negative ? '-' : '+', p);
  return text;
}

void UTIL_Change_transition(EngineState& st, const char* first, const char* second) {
  if (st.list.cur_rec == nullptr || first == nullptr) return;
  const int16_t t = st.list.cur_rec->trans_type;
  // A wipe type (1 to 9999, or EDL_WIPE_ZERO) becomes a dissolve when `first` starts with 'W'. A
  // dissolve followed by "D" then "W" becomes wipe type 1.
  if (((t >= 1 && t <= 9999) || t == EDL_WIPE_ZERO) && first[0] == 'W') {
    st.list.cur_rec->trans_type = EDL_DISSOLVE;
  } else if (t == EDL_DISSOLVE && first[0] == 'D' && second != nullptr && second[0] == 'W') {
    st.list.cur_rec->trans_type = 1;
  }
}

// ---------------------------------------------------------------------------
// Speed records.
// ---------------------------------------------------------------------------
dtdata* UTIL_GetDupeReelDt(Edl* ev, int which) {
  // which 0 returns the first record whose reel matches reel A. which 1 returns the second or a
  // later matching record whose trigger is 0. Any other value returns null.
  if (ev == nullptr || ev->ext == nullptr) return nullptr;
  int seen = 0;
  for (dtdata* d = ev->ext->dtdata_head; d != nullptr; d = d->next) {
    if (!SameField(d->reel, ev->reel_a)) continue;
    ++seen;
    if (which == 0) return d;
    if (which == 1 && seen >= 2 && d->trigger == 0) return d;
  }
  return nullptr;
}

// Unlinks rec and clears its next without releasing it. Returns -1 when rec is not on the event.
int DeleteDtRecord(Edl* ev, dtdata* rec) {
  if (ev == nullptr || ev->ext == nullptr || rec == nullptr) return -1;
  dtdata* prev = nullptr;
  for (dtdata* d = ev->ext->dtdata_head; d != nullptr; prev = d, d = d->next) {
    if (d != rec) continue;
    if (prev == nullptr) {
      ev->ext->dtdata_head = d->next;
    } else {
      prev->next = d->next;
    }
    rec->next = nullptr;
    return 0;
  }
  return -1;
}

void InsertDtRecord(EngineState& st, Edl* ev, dtdata* rec) {
  if (ev == nullptr || rec == nullptr) return;
  // Creates the extension when missing, then appends rec at the tail.
  if (ev->ext == nullptr) ev->ext = QUIL_NewRecordOrExit<Edl_ext>(st);
  dtdata** link = &ev->ext->dtdata_head;
  while (*link != nullptr) {
    if (*link == rec) return;  // already there: appending again would make a cycle
    link = &(*link)->next;
  }
  rec->next = nullptr;
  *link = rec;
}

int UTIL_MoveDtRec(EngineState& st, Edl* dst, Edl* src, dtdata* rec) {
  // rec is inserted into dst even when it was not found on src, and -1 reports that case.
  const int r = DeleteDtRecord(src, rec);
  InsertDtRecord(st, dst, rec);
  return r == 0 ? 0 : -1;
}

int UTIL_CheckAndAddDummyDtRecord(EngineState& st, Edl* ev) {
  if (ev == nullptr || ev->ext == nullptr) return 0;
  dtdata* first = ev->ext->dtdata_head;
  // Acts only when the first speed record carries DT_SAME_REEL_B and the event's two reels match.
  if (first == nullptr || (first->flags & DT_SAME_REEL_B) == 0) return 0;
  if (!UTIL_Reel_match(ev->reel_a, ev->reel_b)) return 0;
  dtdata* d = QUIL_NewRecordOrExit<dtdata>(st);
  // The first memory error on a caller's list returns here with errnum set.
  if (d == nullptr) return -1;
  QUIL_Copy(d->reel, ev->reel_a);
  // The added record plays reel A from its in point at the session frame rate. It carries the low
  // two bits of the record frame-code mode in its trigger field.
  d->flags = DT_FROM_IN | ((static_cast<uint32_t>(ev->record_fcm) & 3u) << DT_TRIG_FCM_SHIFT);
  d->speed_fps = st.session.FPS;
  d->next = first;
  ev->ext->dtdata_head = d;
  // Clearing the flag on the former first record makes a second call do nothing.
  first->flags &= ~DT_SAME_REEL_B;
  return 0;
}
