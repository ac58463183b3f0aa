// Event option records: speed and dynamic tracking, variable speed,
// master/slave, learned data, GPI triggers and switcher memory; their reading
// from CMX and GVG option lines, their appending and their release.
#include "edl/engine/formats/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/formats/xlat.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// The blank-separated words of an option line (CR, LF and tabs separate too).
struct Words {
  // At most 16 words are kept; any words after the sixteenth are dropped.
  static constexpr int kMax = 16;
  char text[260];
  const char* word[kMax];
  int count = 0;

  // Works on its own copy of the line. Each separator is overwritten with '\0', so every word
  // pointer ends in place without further copying.
  explicit Words(const char* line) {
    QUIL_Copy(text, line);
    char* p = text;
    while (*p != '\0' && count < kMax) {
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') *p++ = '\0';
      if (*p == '\0') break;
      word[count++] = p;
      while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    }
  }
  // Word n counted from 1; null when missing.
  const char* operator[](int n) const { return n >= 1 && n <= count ? word[n - 1] : nullptr; }
};

// Unlike the same-named helper of the GVG file, a null text counts as not matching, so a missing
// word can be passed straight in.
bool StartsWith(const char* s, const char* prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A name of the auxiliary source: AX, or AUX as GVG lists write it.
bool IsAuxName(const char* name) {
  char r[10];
  // The name is trimmed first, so " AX " and "AUX   " both count as the auxiliary source.
  REEL_Trimmed(r, name);
  return std::strcmp(r, "AX") == 0 || std::strcmp(r, "AUX") == 0;
}

// A sign word: "+" or "-" followed by a timecode; without a sign the whole
// word is the timecode and counts as positive.
int32_t SignWordValue(EngineState& st, const char* w, int16_t mode) {
  // A missing word reads as 0. The sign is taken off before conversion, so "-00:00:00:10" gives
  // -10 frames in the mode passed.
  if (w == nullptr) return 0;
  bool negative = false;
  if (w[0] == '+' || w[0] == '-') {
    negative = w[0] == '-';
    ++w;
  }
  const int32_t v = Timecode_to_frames(st, w, mode);
  return negative ? -v : v;
}

// A GVG time mm:ss:ff, or -m:ss:ff for a negative value.
int32_t GvgTimeValue(EngineState& st, const char* w) {
  if (w == nullptr) return 0;
  char tc[24];
  // Padded to a full timecode before conversion: "1:02:03" becomes "00:1:02:03", and "-1:02:03"
  // becomes "00:01:02:03", which is then negated. The record side's mode is always used.
  const bool negative = w[0] == '-';
  std::snprintf(tc, sizeof tc, negative ? "00:0%.8s" : "00:%.8s", negative ? w + 1 : w);
  const int32_t v = Timecode_to_frames(st, tc, st.read.rec_fcm);
  return negative ? -v : v;
}

bool HasLetters(const char* s) {
  for (; *s != '\0'; ++s) {
    if (std::isalpha(static_cast<unsigned char>(*s))) return true;
  }
  return false;
}

// CMX 340 reels of one or two digits are written with three.
void PadCmx340Reel(EngineState& st, char (&reel)[9]) {
  const std::size_t n = std::strlen(reel);
  // Only for CMX 340 input, one or two characters, digits only, value 1 to 99: "7" becomes "007".
  // "0" and anything with letters stay as they are.
  if (st.session.inedltype != EDL_CMX340 || n == 0 || n >= 3 || HasLetters(reel)) return;
  const int v = std::atoi(reel);
  if (v >= 1 && v <= 99) std::snprintf(reel, sizeof reel, "%3.3d", v);
}

// Makes the event's extension when it has none.
Edl_ext* EnsureExtension(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  // INT_Add_extension is tried first. If it yields nothing, a plain zeroed extension is made
  // instead, and only when that also fails does ERR_NoBlock run.
  if (e->ext == nullptr && INT_Add_extension(st, e) == nullptr) {
    // A format without option lists (unknown) still keeps the record.
    if (e->ext == nullptr) e->ext = QUIL_NewRecord<Edl_ext>();
    if (e->ext == nullptr) ERR_NoBlock(st);
  }
  return e->ext;
}

// Appends a zeroed record at the tail of a singly linked list of e's
// extension.
template <typename T>
T* AppendTo(EngineState& st, Edl* e, T* Edl_ext::*list) {
  // Every append walks the list from its head to the tail, so order of lines read is order of
  // records kept.
  if (EnsureExtension(st, e) == nullptr) return nullptr;
  T*& head = e->ext->*list;
  T* r = QUIL_NewRecordOrExit<T>(st);
  if (head == nullptr) {
    head = r;
  } else {
    T* t = head;
    while (t->next != nullptr) t = t->next;
    t->next = r;
  }
  return r;
}

dtdata* AddDtdata(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  // The head cursor is moved only when this record starts the list; the current and tail cursors
  // always point at the new record.
  const bool empty = e->ext->dtdata_head == nullptr;
  dtdata* d = AppendTo(st, e, &Edl_ext::dtdata_head);
  if (empty) OPT_Cursors(st).head_dtdata = d;
  OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).tail_dtdata = d;
  return d;
}

slave* AddSlave(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  const bool empty = e->ext->slave_head == nullptr;
  slave* s = AppendTo(st, e, &Edl_ext::slave_head);
  if (empty) OPT_Cursors(st).head_slave = s;
  OPT_Cursors(st).cur_slave = OPT_Cursors(st).tail_slave = s;
  return s;
}

gpi* AddGpi(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  gpi* g = AppendTo(st, e, &Edl_ext::gpi_head);
  OPT_Cursors(st).cur_gpi = OPT_Cursors(st).tail_gpi = g;
  return g;
}

smem* AddSmem(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  smem* m = AppendTo(st, e, &Edl_ext::smem_head);
  OPT_Cursors(st).cur_smem = OPT_Cursors(st).tail_smem = m;
  return m;
}

// Reel r is a leading part of name.
bool LeadingPart(const char* r, const char* name) {
  // An empty r is a leading part of every name.
  return std::strncmp(name, r, std::strlen(r)) == 0;
}

void ParseCmxGpi(EngineState& st, Edl* e, const Words& w) {
  // Words: GPI, tag, mode (P with a pulse count, a second letter N for on, anything else for off),
  // then a reference word and a time.
  gpi* g = AddGpi(st, e);
  if (g == nullptr) return;
  QUIL_Copy(g->line, st.read.editline);
  if (w[2] == nullptr) return;
  char tag[7];
  QUIL_Copy(tag, w[2]);
  QUIL_Copy(g->tag, tag);
  const char* mode = w[3];
  if (mode == nullptr) return;
  int next = 4;
  // "PULSE 3" sets pulse with count 3 and moves the reference word to word 5.
  if (mode[0] == 'P') {
    g->pulse = 1;
    g->pulse_count = w[4] != nullptr ? static_cast<uint8_t>(std::atoi(w[4])) : 0;
    next = 5;
  } else if (mode[1] == 'N') {
    g->pulse = 0;
    g->off = 0;
  } else {
    g->pulse = 0;
    g->off = 1;
  }
  const char* from = w[next];
  if (from == nullptr) return;
  const char* value = w[next + 1];
  if (value == nullptr) return;
  if (from[0] == 'A') {
    g->offset = Timecode_to_frames(st, value, st.read.rec_fcm) - e->rec_in_a;
  } else if (from[1] == 'I') {
    g->offset = SignWordValue(st, value, st.read.rec_fcm);
  } else {
    g->offset = SignWordValue(st, value, st.read.rec_fcm) + e->dur_a;
  }
}

void SetTrigFcm(dtdata* d, int32_t mode) {
  // Only the two trigger-mode bits change; every other flag is kept. Only the low two bits of mode
  // are stored.
  d->flags =
      (d->flags & ~DT_TRIG_FCM_MASK) | ((static_cast<uint32_t>(mode) & 3u) << DT_TRIG_FCM_SHIFT);
}

void ReadDtTrigger(EngineState& st, const Edl* e, dtdata* d, const char* word) {
  if (word == nullptr) return;
  // A relative trigger is a signed timecode in the record mode.
  if (d->absolute == 0) {
    bool negative = false;
    if (word[0] == '+' || word[0] == '-') {
      negative = word[0] == '-';
      ++word;
    }
    const int32_t v = Timecode_to_frames(st, word, st.read.rec_fcm);
    d->trigger = negative ? -v : v;
    return;
  }
  const bool master = (d->flags & DT_MASTER) != 0;
  // An absolute trigger is read in the mode of the reel it names. A master record uses the record
  // mode; a source uses A's or B's mode; otherwise the first slave whose reel matches; otherwise
  // the record mode. Callers reach this only after the extension exists.
  int32_t mode = e->record_fcm;
  if (LeadingPart(d->reel, e->reel_a)) {
    mode = master ? e->record_fcm : EDL_GetFcmA(e);
  } else if (LeadingPart(d->reel, e->reel_b)) {
    mode = master ? e->record_fcm : EDL_GetFcmB(e);
  } else if (e->ext->slave_head != nullptr) {
    for (const slave* s = e->ext->slave_head; s != nullptr; s = s->next) {
      if (LeadingPart(d->reel, s->reel)) {
        mode = s->reel_fcm;
        break;
      }
    }
  }
  d->trigger = Timecode_to_frames(st, word, static_cast<int16_t>(mode));
}

void ParseCmxM2(EngineState& st, Edl* e, const Words& w) {
  // Words: M2, reel, speed, then a reference (MSTR, DATA, a reel, or a timecode), then A, I, O or
  // D, then the trigger.
  dtdata* d = Add_Cmx_dtdata(st, e);
  if (d == nullptr) return;
  QUIL_Copy(d->line, st.read.editline);
  if (w[2] == nullptr) return;
  QUIL_Copy(d->reel, w[2]);
  PadCmx340Reel(st, d->reel);
  // The source mode is the default trigger mode until the reference word picks another.
  SetTrigFcm(d, st.read.fcm);
  const char* speed = w[3];
  if (speed == nullptr || StartsWith(speed, "TRIG") || StartsWith(speed, "VARI")) return;
  // Integer frames per second come from atoi and tenths from the first digit after the dot, signed
  // like the speed: "-12.5" gives -12 and -5. A speed word of TRIG or VARI stops the parse with
  // the reel only.
  d->speed_fps = static_cast<int16_t>(std::atoi(speed));
  const char* dot = std::strchr(speed, '.');
  if (dot != nullptr && std::isdigit(static_cast<unsigned char>(dot[1]))) {
    d->speed_tenths = static_cast<int8_t>(dot[1] - '0');
    if (speed[0] == '-') d->speed_tenths = static_cast<int8_t>(-d->speed_tenths);
  }
  const char* w4 = w[4];
  if (w4 == nullptr) return;
  if (std::strcmp(w4, "MSTR") == 0) {
    d->flags |= DT_MASTER;
    SetTrigFcm(d, st.read.rec_fcm);
  } else if (std::strcmp(w4, "DATA") == 0) {
    return;
  } else if (std::strncmp(w4, e->reel_a, sizeof e->reel_a) == 0) {
    d->flags &= ~DT_MASTER;
    SetTrigFcm(d, EDL_GetFcmA(e));
  } else if (std::strncmp(w4, e->reel_b, sizeof e->reel_b) == 0) {
    d->flags &= ~DT_MASTER;
    SetTrigFcm(d, EDL_GetFcmB(e));
  } else if (std::strchr(w4, ':') != nullptr) {
    d->flags &= ~DT_MASTER;
    d->absolute = 1;
    d->flags |= DT_FROM_IN;
    ReadDtTrigger(st, e, d, w4);
    return;
  } else {
    d->absolute = 1;
    ReadDtTrigger(st, e, d, w4);
    return;
  }
  const char* w5 = w[5];
  if (w5 == nullptr) return;
  switch (w5[0]) {
    case 'A':
      d->absolute = 1;
      break;
    case 'I':
      d->flags |= DT_FROM_IN;
      break;
    case 'O':
      d->flags &= ~DT_FROM_IN;
      break;
    case 'D':
      return;
    default:
      break;
  }
  ReadDtTrigger(st, e, d, w[6]);
}

void ParseCmxSlave(EngineState& st, Edl* e, const Words& w) {
  slave* s = Add_Cmx_slave(st, e);
  if (s == nullptr) return;
  QUIL_Copy(s->line, st.read.editline);
  int n = 2;
  // Only the event's first slave line names the master reel in word 2. Later lines start with the
  // slave reel, so their words shift down by one.
  if (e->ext->slave_head == s) {
    if (w[2] == nullptr) return;
    QUIL_Copy(s->master_reel, w[2]);
    n = 3;
  }
  if (w[n] == nullptr) return;
  QUIL_Copy(s->reel, w[n]);
  // Each slave's offset is read in the mode UTIL_Scan_for_fcm finds for its own reel.
  s->reel_fcm = static_cast<int8_t>(UTIL_Scan_for_fcm(st, e, s->reel));
  if (w[n + 1] == nullptr) return;
  s->offset = SignWordValue(st, w[n + 1], s->reel_fcm);
  // A second reel and offset pair on the same line becomes a further slave with the same master
  // reel.
  if (w[n + 2] == nullptr || w[n + 3] == nullptr) return;
  slave* second = Add_Cmx_slave(st, e);
  if (second == nullptr) return;
  QUIL_Copy(second->master_reel, s->master_reel);
  QUIL_Copy(second->reel, w[n + 2]);
  second->reel_fcm = static_cast<int8_t>(UTIL_Scan_for_fcm(st, e, second->reel));
  second->offset = SignWordValue(st, w[n + 3], second->reel_fcm);
}

void ParseCmxSwm(EngineState& st, Edl* e, const Words& w) {
  smem* m = Add_Cmx_smem(st, e);
  if (m == nullptr) return;
  QUIL_Copy(m->line, st.read.editline);
  if (w[3] == nullptr) return;
  m->register_a = static_cast<uint8_t>(std::atoi(w[3]));
  if (w[5] == nullptr) return;
  m->register_b = static_cast<uint8_t>(std::atoi(w[5]));
  const char* w7 = w[7];
  if (w7 == nullptr) return;
  const char* time = nullptr;
  if (w7[0] == 'I') {
    m->from_in = 1;
    time = w[8];
  } else if (w7[0] == 'O') {
    m->from_in = 0;
    time = w[8];
  } else {
    m->absolute = 1;
    time = w7;
  }
  if (time == nullptr) return;
  m->time = m->absolute != 0 ? Timecode_to_frames(st, time, st.read.rec_fcm)
                             : SignWordValue(st, time, st.read.rec_fcm);
}

// Releases every option record of an extension. The learned-data and long
// forms are told apart by block size, so a record of another family's layout
// is never walked past its end.
void FreeOptionLists(EngineState& st, Edl_ext* ext) {
  if (ext == nullptr) return;
  for (dtdata* d = ext->dtdata_head; d != nullptr;) {
    dtdata* next = d->next;
    QUIL_FreeRecord(d);
    d = next;
  }
  for (vdtdata* v = ext->vdtdata_head; v != nullptr;) {
    vdtdata* next = v->next;
    QUIL_FreeRecord(v);
    v = next;
  }
  for (slave* s = ext->slave_head; s != nullptr;) {
    slave* next = s->next;
    QUIL_FreeRecord(s);
    s = next;
  }
  for (void* l = ext->ldata_head; l != nullptr;) {
    // A record whose block is large enough to be a long learned-data record is read through the
    // long layout's next field.
    void* next = QVMemoryPtrGetSize(l) >= sizeof(lldata)
                     ? static_cast<lldata*>(l)->next
                     : static_cast<void*>(static_cast<ldata*>(l)->next);
    QUIL_FreeRecord(l);
    l = next;
  }
  for (gpi* g = ext->gpi_head; g != nullptr;) {
    gpi* next = g->next;
    QUIL_FreeRecord(g);
    g = next;
  }
  for (smem* m = ext->smem_head; m != nullptr;) {
    smem* next = m->next;
    QUIL_FreeRecord(m);
    m = next;
  }
  // Heads are cleared only after every list has been walked. The extension record itself is not
  // released here.
  ext->dtdata_head = nullptr;
  ext->vdtdata_head = nullptr;
  ext->slave_head = nullptr;
  ext->ldata_head = nullptr;
  ext->gpi_head = nullptr;
  ext->smem_head = nullptr;
  // Only an extension of the long form's block size has an option-notes field to release.
  if (QVMemoryPtrGetSize(ext) >= sizeof(Edl_ext_long)) {
    Edl_ext_long* long_form = reinterpret_cast<Edl_ext_long*>(ext);
    QUIL_FreeRecord(long_form->option_notes);
    long_form->option_notes = nullptr;
  }
  // No cursor may point into the records released.
  OPT_Cursors(st) = OptionCursors{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Appending.
// ---------------------------------------------------------------------------
dtdata* Add_Cmx_dtdata(EngineState& st, Edl* e) { return AddDtdata(st, e); }
// The CMX and GVG appenders share one implementation per record kind; the two names differ only
// for callers.
dtdata* Add_Gvg_dtdata(EngineState& st, Edl* e) { return AddDtdata(st, e); }

vdtdata* Add_CMX_variable_dt(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  vdtdata* v = AppendTo(st, e, &Edl_ext::vdtdata_head);
  OPT_Cursors(st).cur_vdtdata = OPT_Cursors(st).tail_vdtdata = v;
  return v;
}

slave* Add_Cmx_slave(EngineState& st, Edl* e) { return AddSlave(st, e); }
slave* Add_Gvg_slave(EngineState& st, Edl* e) { return AddSlave(st, e); }

ldata* Add_Cmx_learndata(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  ldata* l = AppendTo(st, e, &Edl_ext::ldata_head);
  OPT_Cursors(st).cur_ldata = OPT_Cursors(st).tail_ldata = l;
  return l;
}

// Long learned-data records go on the same list as the short ones, at its tail; FreeOptionLists
// tells them apart by block size. Only the current and tail cursors for long records move.
lldata* Add_Gvg_learndata(EngineState& st, Edl* e) {
  if (e == nullptr || EnsureExtension(st, e) == nullptr) return nullptr;
  lldata* l = QUIL_NewRecordOrExit<lldata>(st);
  void** link = reinterpret_cast<void**>(&e->ext->ldata_head);
  while (*link != nullptr) link = reinterpret_cast<void**>(&static_cast<lldata*>(*link)->next);
  *link = l;
  OPT_Cursors(st).cur_lldata = OPT_Cursors(st).tail_lldata = l;
  return l;
}

gpi* Add_Cmx_gpi(EngineState& st, Edl* e) { return AddGpi(st, e); }
gpi* Add_Gvg_gpi(EngineState& st, Edl* e) { return AddGpi(st, e); }
smem* Add_Cmx_smem(EngineState& st, Edl* e) { return AddSmem(st, e); }
smem* Add_Gvg_smem(EngineState& st, Edl* e) { return AddSmem(st, e); }

// The same for the current record.
dtdata* Add_Cmx_dtdata(EngineState& st) { return Add_Cmx_dtdata(st, INT_Current_record(st)); }
// Each overload without an event works on the current record. With none current, every appender
// above returns nullptr.
dtdata* Add_Gvg_dtdata(EngineState& st) { return Add_Gvg_dtdata(st, INT_Current_record(st)); }
vdtdata* Add_CMX_variable_dt(EngineState& st) {
  return Add_CMX_variable_dt(st, INT_Current_record(st));
}
slave* Add_Cmx_slave(EngineState& st) { return Add_Cmx_slave(st, INT_Current_record(st)); }
slave* Add_Gvg_slave(EngineState& st) { return Add_Gvg_slave(st, INT_Current_record(st)); }
ldata* Add_Cmx_learndata(EngineState& st) { return Add_Cmx_learndata(st, INT_Current_record(st)); }
lldata* Add_Gvg_learndata(EngineState& st) { return Add_Gvg_learndata(st, INT_Current_record(st)); }
gpi* Add_Cmx_gpi(EngineState& st) { return Add_Cmx_gpi(st, INT_Current_record(st)); }
gpi* Add_Gvg_gpi(EngineState& st) { return Add_Gvg_gpi(st, INT_Current_record(st)); }
smem* Add_Cmx_smem(EngineState& st) { return Add_Cmx_smem(st, INT_Current_record(st)); }
smem* Add_Gvg_smem(EngineState& st) { return Add_Gvg_smem(st, INT_Current_record(st)); }

// ---------------------------------------------------------------------------
// Reading option lines.
// ---------------------------------------------------------------------------
void Cmx_Command_option(EngineState& st) { Cmx_Command_option(st, INT_Current_record(st)); }
// GVGnotes also hands EMEM and AMEM lines here; they match no branch below and add no record.
void Gvg_Command_option(EngineState& st) { Gvg_Command_option(st, INT_Current_record(st)); }

void Cmx_Command_option(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  const Words w(st.read.editline);
  const char* first = w[1];
  if (first == nullptr) return;
  if (StartsWith(st.read.editline, "GPI")) {
    ParseCmxGpi(st, e, w);
  } else if (StartsWith(st.read.editline, "M2")) {
    ParseCmxM2(st, e, w);
  } else if (StartsWith(st.read.editline, "M/S")) {
    ParseCmxSlave(st, e, w);
  } else if (StartsWith(st.read.editline, "SWM")) {
    ParseCmxSwm(st, e, w);
  } else if (StartsWith(st.read.editline, "%")) {
    ldata* l = Add_Cmx_learndata(st, e);
    if (l != nullptr) QUIL_Copy(l->line, st.read.editline);
  }
}

void Gvg_Command_option(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  const Words w(st.read.editline);
  // Words: PEG, G, then the tag in word 3 and an mm:ss:ff offset in word 4.
  if (StartsWith(st.read.editline, "PEG G")) {
    gpi* g = Add_Gvg_gpi(st, e);
    if (g == nullptr) return;
    QUIL_Copy(g->line, st.read.editline);
    if (w[3] == nullptr) return;
    char tag[4];
    QUIL_Copy(tag, w[3]);
    QUIL_Copy(g->tag, tag);
    if (w[4] != nullptr) g->offset = GvgTimeValue(st, w[4]);
  } else if (StartsWith(st.read.editline, "PEG V")) {
    smem* m = Add_Gvg_smem(st, e);
    if (m == nullptr) return;
    QUIL_Copy(m->line, st.read.editline);
    // A GVG switcher recall is always relative to the in. Its register word splits as first digit
    // and the rest: "312" gives registers 3 and 12.
    m->absolute = 0;
    m->from_in = 1;
    const char* regs = w[3];
    if (regs == nullptr) return;
    if (std::isdigit(static_cast<unsigned char>(regs[0]))) {
      m->register_a = static_cast<uint8_t>(regs[0] - '0');
      m->register_b = static_cast<uint8_t>(std::atoi(regs + 1));
    }
    if (w[4] != nullptr) m->time = GvgTimeValue(st, w[4]);
  } else if (StartsWith(st.read.editline, "PEG ") && st.read.editline[4] >= 'A' &&
             st.read.editline[4] <= 'F') {
    dtdata* d = Add_Gvg_dtdata(st, e);
    if (d == nullptr) return;
    QUIL_Copy(d->line, st.read.editline);
    // Side A is used when word 2 is "A" or the event has no B reel; otherwise the record belongs
    // to reel B.
    const bool side_a = (w[2] != nullptr && std::strcmp(w[2], "A") == 0) || e->reel_b[0] == '\0';
    QUIL_Copy(d->reel, side_a ? e->reel_a : e->reel_b);
    SetTrigFcm(d, e->record_fcm);
    d->flags |= DT_MASTER | DT_FROM_IN;
    if (w[3] == nullptr) return;
    const int p = std::atoi(w[3]);
    // Word 3 is a percent of play speed turned into frames per second and tenths. At 30 frames,
    // 150 gives 30 + 15 = 45 and tenths 0; 105 gives 30 + 1 = 31 and tenths (150 % 100) / 10 = 5,
    // so 31.5.
    d->speed_fps =
        static_cast<int16_t>(st.session.FPS * (p / 100) + (st.session.FPS * (p % 100)) / 100);
    d->speed_tenths = static_cast<int8_t>(((st.session.FPS * (p % 100)) % 100) / 10);
    if (w[4] == nullptr) return;
    d->trigger = GvgTimeValue(st, w[4]);
    if (w[5] != nullptr) {
      char reel[9] = {};
      std::size_t n = 0;
      // Word 5 names the reel by its leading letters and digits, at most 8; it replaces the side's
      // reel.
      while (n < 8 && std::isalnum(static_cast<unsigned char>(w[5][n]))) {
        reel[n] = w[5][n];
        ++n;
      }
      // AX and AUX both name the auxiliary source: a PEG line that says AX
      // under an event of reel AUX (or the other way round) still sets that
      // event's speed.
      if (!(IsAuxName(reel) && IsAuxName(d->reel))) QUIL_Copy(d->reel, reel);
    }
  } else if (StartsWith(st.read.editline, "SLV")) {
    slave* s = Add_Gvg_slave(st, e);
    if (s == nullptr) return;
    QUIL_Copy(s->line, st.read.editline);
    QUIL_Copy(s->master_reel, "MSTR");
    // A GVG slave is always absolute against the master reel "MSTR". Its offset timecode is read
    // in the mode its own separator gives.
    s->absolute = 1;
    if (w[2] == nullptr) return;
    QUIL_Copy(s->reel, w[2]);
    if (w[3] == nullptr) return;
    const int16_t mode = TC_Separator_mode(st, w[3]);
    s->reel_fcm = static_cast<int8_t>(mode);
    s->offset = Timecode_to_frames(st, w[3], mode);
  }
}

// ---------------------------------------------------------------------------
// Speed records a Sony target cannot carry.
// ---------------------------------------------------------------------------
int SONY_IsValidDtData(EngineState& st) { return SONY_IsValidDtData(st, INT_Current_record(st)); }
char* SONY_MakeDmAdvisoryMsg(EngineState& st) {
  return SONY_MakeDmAdvisoryMsg(st, INT_Current_record(st));
}

int SONY_IsValidDtData(EngineState& st, const Edl* e) {
  // 1 when the current speed record can go on the Sony line. That is the case when it triggers at
  // the event's in, or when it names reel B and triggers at the end of side A. With no current
  // record, 0.
  if (e == nullptr || OPT_Cursors(st).cur_dtdata == nullptr) return 0;
  const int32_t t = INT_TriggerFromEventIn(st, e);
  if (t == 0) return 1;
  return std::strncmp(OPT_Cursors(st).cur_dtdata->reel, e->reel_b, sizeof e->reel_b) == 0 &&
                 t == e->dur_a
             ? 1
             : 0;
}

char* SONY_MakeDmAdvisoryMsg(EngineState& st, const Edl* e) {
  // The message goes into one buffer of the write state, so each call overwrites the text the
  // previous call returned.
  auto& message = st.write.dm_advisory;
  message[0] = '\0';
  dtdata* d = OPT_Cursors(st).cur_dtdata;
  if (d == nullptr) return message;
  const int32_t t = INT_TriggerFromEventIn(st, e);
  const char sign = t >= 0 ? '+' : '-';
  char tc[TC_TEXT_SIZE];
  const int16_t trigger_mode =
      static_cast<int16_t>((d->flags & DT_TRIG_FCM_MASK) >> DT_TRIG_FCM_SHIFT);
  // The offset is shown unsigned, in the trigger mode kept in the record's flags, with the sign
  // put in front separately.
  QUIL_Copy(tc, TC_Frames_to_timecode(st, std::abs(t), trigger_mode, st.session.outedltype));
  char reel[10];
  QUIL_Copy(reel, d->reel);
  char r[16] = "";
  const bool letters = HasLetters(reel);
  const int n = std::atoi(reel);
  switch (st.session.outedltype) {
    // A reel the target cannot carry as a number (letters, or outside 1 to 9998 here and 1 to 998
    // for the other families) is shown by its assigned label instead.
    case EDL_SONY9000PLUS:
      if (letters || n < 1 || n > 9998)
        std::snprintf(r, sizeof r, "%-4.4s", UTIL_Assign_reel(st, reel));
      break;
    case EDL_SONY900:
    case EDL_SONY910:
    case EDL_SONY5000:
    case EDL_SONY9000:
      if (letters || n < 1 || n > 998)
        std::snprintf(r, sizeof r, "%-3.3s", UTIL_Assign_reel(st, reel));
      break;
    case EDL_SONY9100: {
      // Trims the speed record's own reel in place, not only the copy shown. Names of 7 or more
      // characters get an assigned label; names under 4 get the 9100 form; 4 to 6 are shown as
      // they are.
      UTIL_Trim_headtail_blanks(d->reel);
      QUIL_Copy(reel, d->reel);
      const std::size_t len = std::strlen(reel);
      if (len >= 7) {
        std::snprintf(r, sizeof r, "%-4.4s", UTIL_Assign_reel(st, reel));
      } else if (len < 4) {
        char copy[10];
        QUIL_Copy(copy, reel);
        QUIL_Copy(r, SONY_Make_9100_reel(copy));
      }
      break;
    }
    default:
      break;
  }
  char percent[16];
  QUIL_Copy(percent, UTIL_Fps_to_percent(st, d));
  const char* shown = r[0] != '\0' ? r : reel;
  std::snprintf(message, sizeof message,
                "          DM change: Reel: %s  Speed: %s  Rec-in offset: %c%s\n", shown, percent,
                sign, tc);
  return message;
}

// ---------------------------------------------------------------------------
// Release.
// ---------------------------------------------------------------------------
void CMX_freemem(EngineState& st, Edl* e) {
  // CMX and GVG release only the option lists; the event's extension stays.
  if (e != nullptr) FreeOptionLists(st, e->ext);
}
void GVG_freemem(EngineState& st, Edl* e) {
  if (e != nullptr) FreeOptionLists(st, e->ext);
}
void SONY_freemem(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  FreeOptionLists(st, e->ext);
  // Sony events also release their option notes once the lists are gone.
  SONY_Release_option_notes(e->ext);
}
