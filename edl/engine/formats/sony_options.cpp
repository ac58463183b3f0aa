// Sony option lines: variable-speed, learned-data, GPI and slave lines and
// the speed ("DM") field of an event line, read into the option records of
// an event, and the options of a Sony-read event written in any format.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/formats/xlat.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// Reads Sony option lines into per-event records and writes those records back out as CMX, GVG or
// Sony lines. On reading, SONYheadoption sorts a line by the marks in its leading columns into a
// variable-speed, learned-data or GPI record, or treats it as a continuation of the last kind
// through the shared learndata_type. SONYtailoption reads the split mark and the speed field of
// the event line itself. Records hang off the event's extension in singly linked lists, appended
// at the tail, while OPT_Cursors holds current, tail and some head records. On writing,
// SONYputoptions patches the speed field into an assembled event line, SONYxlatoptions adds option
// lines after it and SONYoptionnotes adds notes, with the loops keeping OPT_Cursors on the record
// being written.
constexpr int kLineSize = 257;

// Columns of Sony option lines and of the event line's speed field.
constexpr int kGpiTagCol = 11;
constexpr int kGpiTimeCol = 55;
constexpr int kSpeedCol = 84;
// The read line is cut here when a speed field is found, so the field taken from kSpeedCol never
// runs past column 90.
constexpr int kSpeedCut = 91;
// Audio 3/4 mark columns; a rebuilt slave line is kept up to two columns past the last mark the
// event uses.
constexpr int kAudio3Col = 94;
constexpr int kAudio4Col = 96;
// A variable-speed or learned-data line keeps this many characters.
constexpr int kLearnedLength = 73;
// A GPI line keeps this many characters before its line end.
constexpr int kGpiLength = 79;
// A copied slave line keeps at most this many characters, plus its terminator.
constexpr int kSlaveLineLength = 80;

// Clears bit 7, so a byte 0xA0 reads as 0x20, a blank.
int Strip(int c) { return c & 0x7F; }

char At(EngineState& st, int col) {
  // Columns outside the line read as '\0'. Callers can then test computed columns such as
  // src_in_pos - 7 and simply get no match.
  return col >= 0 && col < kLineSize ? static_cast<char>(Strip(st.read.editline[col])) : '\0';
}

bool IsBlank(EngineState& st, int col) { return At(st, col) == ' '; }

// A printable character other than a blank stands at the column.
bool IsMark(EngineState& st, int col) {
  const char c = At(st, col);
  // '\0' is excluded, so a column past the end of a short line never counts as a mark.
  return c != ' ' && c != '\0' && c != '\r' && c != '\n';
}

bool TextAt(EngineState& st, int col, const char* text) {
  // An empty text matches anywhere. A text that runs off the line fails because At gives '\0'
  // there.
  for (int i = 0; text[i] != '\0'; ++i) {
    if (At(st, col + i) != text[i]) return false;
  }
  return true;
}

bool StartsWith(const char* s, const char* prefix) {
  // An empty prefix matches every string.
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// EDL_SONY910 falls outside this group, so SameFamily(EDL_SONY910, EDL_SONY9000) is true, while
// ReadAsOld counts the 910 together with the 900 and the 5000.
bool FamilyOf5000(int f) { return f == EDL_SONY900 || f == EDL_SONY5000; }
bool SameFamily(int a, int b) {
  // Any non-Sony format is never in the same family, not even with itself.
  if (!EDL_IsSony(a) || !EDL_IsSony(b)) return false;
  return FamilyOf5000(a) == FamilyOf5000(b);
}
bool ReadAsOld(int f) { return f == EDL_SONY900 || f == EDL_SONY910 || f == EDL_SONY5000; }

// Appends a record at the tail of a list of e's extension (made when e has
// none).
template <typename T>
T* Append(EngineState& st, Edl* e, T* Edl_ext::*list, T*& tail_out) {
  // A null event leaves tail_out untouched.
  if (e == nullptr) return nullptr;
  // The extension is created on demand; a failed add goes to ERR_NoBlock.
  if (e->ext == nullptr && INT_Add_extension(st, e) == nullptr) ERR_NoBlock(st);
  T*& head = e->ext->*list;
  T* r = QUIL_NewRecordOrExit<T>(st);
  if (head == nullptr) {
    head = r;
  } else {
    // The list is walked from its head on each call, so a tail cursor left behind by an earlier
    // call, perhaps for another event, is never used for linking.
    T* last = head;
    while (last->next != nullptr) last = last->next;
    last->next = r;
  }
  tail_out = r;
  return r;
}

// Variable-speed and learned-data lines: the leading and trailing columns
// lose bit 7, the middle is kept as it is.
void FillLearned(EngineState& st, char* dst, std::size_t size) {
  // Copies at most 73 characters, stopping early at a NUL or when dst is full. The copy always
  // ends in a NUL. Columns 10 to 69 keep their bytes; every other column is stripped. A shorter
  // line keeps its own CR LF, because only a NUL ends the loop.
  std::size_t i = 0;
  for (;
       i < static_cast<std::size_t>(kLearnedLength) && i + 1 < size && st.read.editline[i] != '\0';
       ++i) {
    const bool keep = i >= 10 && i < 70;
    dst[i] = keep ? st.read.editline[i] : static_cast<char>(Strip(st.read.editline[i]));
  }
  dst[i] = '\0';
}

// Adds an output line holding text up to its first line feed (a CR LF is
// added when the text has none) and answers 1.
int AddTextLine(EngineState& st, const char* text) {
  char* out = IO_Add_node(st);
  // Stops at the first CR, LF or NUL and leaves three bytes free. The line then always ends in CR
  // LF NUL, whatever ending the text had. The result of 1 lets callers add it to their line
  // counts.
  std::size_t n = 0;
  const std::size_t room = sizeof(OutLine::text) - 3;
  while (n < room && text[n] != '\0' && text[n] != '\r' && text[n] != '\n') ++n;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(Strip(text[i]));
  out[n] = '\r';
  out[n + 1] = '\n';
  out[n + 2] = '\0';
  return 1;
}

// A line of 80 blanks to fill.
char* BlankLine(EngineState& st) {
  char* line = IO_Add_node(st);
  // Only the first 80 bytes are set and no terminator is written, so every caller ends the line
  // with EndAt.
  std::memset(line, ' ', 80);
  return line;
}

void Put(char* line, int col, const char* text) {
  if (line == nullptr || col < 0 || text == nullptr) return;
  // Writing stops three bytes short of the buffer end, leaving room for the CR LF NUL that EndAt
  // writes.
  for (int i = 0; text[i] != '\0' && col + i < static_cast<int>(sizeof(OutLine::text)) - 3; ++i) {
    line[col + i] = text[i];
  }
}

// Ends a line right after `col` characters.
void EndAt(char* line, int col, bool crlf) {
  // Clamping keeps the ending and its NUL inside the buffer. Anything already written at or past
  // col is overwritten or cut off.
  if (col < 0) col = 0;
  if (col > static_cast<int>(sizeof(OutLine::text)) - 3)
    col = static_cast<int>(sizeof(OutLine::text)) - 3;
  if (crlf) {
    line[col] = '\r';
    line[col + 1] = '\n';
    line[col + 2] = '\0';
  } else {
    line[col] = '\n';
    line[col + 1] = '\0';
  }
}

int End(EngineState&, const char* line) {
  // Gives the length up to the line's CR, LF or NUL. CmxSlaveLines uses it to find where an
  // earlier EndAt put the line end.
  int n = 0;
  while (n < static_cast<int>(sizeof(OutLine::text)) && line[n] != '\0' && line[n] != '\r' &&
         line[n] != '\n')
    ++n;
  return n;
}

const char* Tc(EngineState& st, int32_t frames, int32_t mode, int format) {
  return TC_Frames_to_timecode(st, frames, static_cast<int16_t>(mode),
                               static_cast<int16_t>(format));
}

// The reel a CMX or GVG line may carry for a Sony record's reel.
const char* CarriedReel(EngineState& st, const char* reel) {
  // A label that passes validation is used as it stands; otherwise UTIL_Assign_reel supplies the
  // label to write.
  return UTIL_Validate_reel_label(st, reel) != 0 ? reel : UTIL_Assign_reel(st, reel);
}

bool DigitsOnly(const char* s) {
  // An empty string and a signed number such as "-1" both count as not digits only.
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

// Whether the reel field of a line shows the record's reel as a number the
// format gives it: the label of a reel the format relabels, or the number
// that stands for the auxiliary or the preread source.
bool WrittenAsNumber(EngineState& st, const char* reel, const char* field_trimmed) {
  // Only an all-digit field can stand for a number.
  if (!DigitsOnly(field_trimmed)) return false;
  char name[10];
  REEL_Trimmed(name, reel);
  const int32_t shown = std::atoi(field_trimmed);
  // A reel named with AX or AUX matches when the field's number equals the target's aux_number.
  // For example, field "12" matches if that number were 12.
  if (name[0] != '\0' && REEL_Leading_part_of_any(name, {"AX", "AUX"})) {
    return shown == CVT_Handlers(st.session.outedltype).reel_field->aux_number;
  }
  if (REEL_Is_read_preread_number(st, name)) {
    return shown == CVT_Handlers(st.session.outedltype).reel_field->preread_number;
  }
  // Any other reel matches only if it was relabelled before and the field equals
  // st.reels.cur_reel's number.
  return UTIL_PreviouslyAssignedLabel(st, name) != 0 && shown == st.reels.cur_reel->number;
}

// The target's number for a slave line's reel that is the number the list
// read gives the auxiliary or the preread source (a slave line keeps its reel
// field as it was read), so that the source stays that source; 0 for any
// other reel, and where the target has no such number.
int32_t ReservedNumberOfList(EngineState& st, const char* reel) {
  const ReelField& out = *CVT_Handlers(st.session.outedltype).reel_field;
  // A target preread_number of 0 makes the caller treat the reel as not reserved.
  if (REEL_Is_read_preread_number(st, reel)) return out.preread_number;
  const int32_t aux = CVT_Handlers(st.session.inedltype).reel_field->aux_number;
  // An input aux_number of 0 means the input format has no auxiliary number, so nothing is mapped.
  return aux != 0 && REEL_Number_name(reel) == aux ? out.aux_number : 0;
}

// Adds the re-numbered copy of a stored Sony option line.
int CopyRenumbered(EngineState& st, const Edl* e, const char* stored) {
  // The stored line is copied into a zeroed local buffer, so Conform_event_string rewrites the
  // copy and the stored record stays as it was read.
  char line[kLineSize] = {};
  QUIL_Copy(line, sizeof line, stored);
  Conform_event_string(st, e, line);
  return AddTextLine(st, line);
}

// CMX M/S lines of the slave records, two to a line.
int CmxSlaveLines(EngineState& st, Edl* e, const slave* s) {
  int added = 0;
  // Offsets are measured from the first record-in of a multi-split while one is in progress, and
  // otherwise from the event's edit in.
  const int32_t edit_in =
      SONY_Multi_split_text(st) != nullptr ? SONY_Multi_split_first_rec_in(st) : UTIL_Edit_in(e);
  // Each pass makes one output line with up to two slaves on it, and the count is of lines, not
  // slaves.
  while (s != nullptr) {
    char* line = BlankLine(st);
    ++added;
    Put(line, 0, "M/S");
    Put(line, 5, "MSTR");
    for (int slot = 0; slot < 2 && s != nullptr; ++slot, s = s->next) {
      // The first slave takes the source-in and source-out columns; the second takes the record-in
      // and record-out columns.
      const int reel_col = slot == 0 ? st.write.src_in_pos : st.write.rec_in_pos;
      const int time_col = slot == 0 ? st.write.src_out_pos : st.write.rec_out_pos;
      if (slot == 1) {
        // The second slave takes the rest of the first one's line.
        for (int c = End(st, line); c < 80; ++c) line[c] = ' ';
      }
      Put(line, reel_col, CarriedReel(st, s->reel));
      // Only the size of the difference is written, with '-' in front when the slave offset is
      // before edit_in. For example, edit_in 1000 with offset 900 writes "-" and 100 frames, while
      // offset 1100 writes 100 frames with no sign.
      const int32_t diff = edit_in - s->offset;
      const char* tc = Tc(st, diff < 0 ? -diff : diff, st.read.rec_fcm, 0);
      if (s->offset < edit_in) Put(line, time_col - 1, "-");
      Put(line, time_col, tc);
      // Each slot ends the line right after its time. The second slot first blanks over the first
      // slot's CR LF (up to column 80), so both slaves stay on one line.
      EndAt(line, time_col + static_cast<int>(std::strlen(tc)), true);
    }
  }
  return added;
}

void CmxGpiLine(EngineState& st, const gpi* g) {
  char* line = BlankLine(st);
  Put(line, 0, "GPI  ");
  Put(line, 5, UTIL_Assign_gpitag(st, g->tag));
  Put(line, 16, "PULSE");
  Put(line, st.write.src_in_pos, "003   RI");
  // Zero and positive offsets both get '+'.
  Put(line, st.write.src_out_pos - 1, g->offset < 0 ? "-" : "+");
  const char* tc = Tc(st, std::abs(g->offset), st.read.rec_fcm, 0);
  Put(line, st.write.src_out_pos, tc);
  // GPI lines end in a bare LF, unlike the CR LF of the M/S lines. The caller counts the line.
  EndAt(line, st.write.src_out_pos + static_cast<int>(std::strlen(tc)), false);
}

void GvgSlaveLine(EngineState& st, const Edl* e, const slave* s) {
  char* line = BlankLine(st);
  Put(line, 0, "SLV");
  Put(line, 4, s->reel);
  // An absolute slave writes the size of its offset. Otherwise the offset counts from record in A;
  // for example, rec_in_a 5400 with offset -30 writes 5370.
  const int32_t value = s->absolute != 0 ? std::abs(s->offset) : e->rec_in_a + s->offset;
  char tc[13] = {};
  QUIL_Copy(tc, Tc(st, value, s->reel_fcm, EDL_GVG1));
  Put(line, 11, tc);
  // The line ends at column 23, right after a 12-character time from column 11.
  EndAt(line, 23, false);
}

void GvgGpiLine(EngineState& st, const gpi* g) {
  char* line = BlankLine(st);
  Put(line, 0, "PEG G  ");
  Put(line, 7, UTIL_Assign_gpitag(st, g->tag));
  // Whatever the tag wrote at column 10 is blanked, so the time at column 11 stays apart from the
  // tag.
  line[10] = ' ';
  const char* tc = Tc(st, std::abs(g->offset), st.read.rec_fcm, 0);
  const std::size_t len = std::strlen(tc);
  // Only the last eight characters of the timecode are kept; an 11-character code loses its first
  // three.
  Put(line, 11, len >= 8 ? tc + len - 8 : tc);
  // A negative offset replaces the first kept character with '-', so the line still ends at column
  // 19.
  if (g->offset < 0) line[11] = '-';
  EndAt(line, 19, false);
}

// Audio 3/4 notes of the event at a column.
int Audio34(EngineState& st, const Edl* e, int column) {
  return UTIL_Check_audio34(st, e, static_cast<int16_t>(column));
}

int Note(EngineState& st, int indent, const char* text) {
  char* line = IO_Add_node(st);
  // The text carries its own CR LF, and every caller passes one. indent must stay below the buffer
  // size.
  std::memset(line, ' ', static_cast<std::size_t>(indent));
  QUIL_Copy(line + indent, sizeof(OutLine::text) - static_cast<std::size_t>(indent), text);
  return 1;
}

// The lines of the event's "SPLIT-" text, each as a line of its own.
int OptionNoteLines(EngineState& st, const Edl_ext_long* ext) {
  if (ext == nullptr || ext->option_notes == nullptr) return 0;
  int added = 0;
  const char* p = ext->option_notes;
  // Each LF-separated piece becomes one output line, and AddTextLine drops the CR in front of the
  // LF. Two LFs in a row give a blank line. A final LF adds no extra line.
  while (*p != '\0') {
    added += AddTextLine(st, p);
    while (*p != '\0' && *p != '\n') ++p;
    if (*p == '\n') ++p;
  }
  return added;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record appenders.
// ---------------------------------------------------------------------------
dtdata* Add_Sony_dtdata(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  // This test must run before Append, which creates the extension and the head. head_dtdata is set
  // only by an event's first record, while the current and tail cursors follow every record.
  const bool first = e->ext == nullptr || e->ext->dtdata_head == nullptr;
  dtdata* d = Append(st, e, &Edl_ext::dtdata_head, OPT_Cursors(st).tail_dtdata);
  OPT_Cursors(st).cur_dtdata = d;
  if (first) OPT_Cursors(st).head_dtdata = d;
  return d;
}

vdtdata* Add_Sony_variable_dt(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  // No head cursor is kept for variable-speed records.
  OPT_Cursors(st).cur_vdtdata = Append(st, e, &Edl_ext::vdtdata_head, OPT_Cursors(st).tail_vdtdata);
  return OPT_Cursors(st).cur_vdtdata;
}

slave* Add_Sonyslave(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  // As with dtdata, the first-record test comes before Append, and head_slave changes only for an
  // event's first slave.
  const bool first = e->ext == nullptr || e->ext->slave_head == nullptr;
  OPT_Cursors(st).cur_slave = Append(st, e, &Edl_ext::slave_head, OPT_Cursors(st).tail_slave);
  if (first) OPT_Cursors(st).head_slave = OPT_Cursors(st).cur_slave;
  return OPT_Cursors(st).cur_slave;
}

ldata* Add_Sonylearndata(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  OPT_Cursors(st).cur_ldata = Append(st, e, &Edl_ext::ldata_head, OPT_Cursors(st).tail_ldata);
  return OPT_Cursors(st).cur_ldata;
}

gpi* Add_Sonygpi(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  OPT_Cursors(st).cur_gpi = Append(st, e, &Edl_ext::gpi_head, OPT_Cursors(st).tail_gpi);
  return OPT_Cursors(st).cur_gpi;
}

void SONY_Release_option_notes(Edl_ext* ext) {
  // The allocation size is checked so that a short Edl_ext is never read as the long form.
  // Clearing the pointer means a second call releases nothing.
  if (ext == nullptr || QVMemoryPtrGetSize(ext) < sizeof(Edl_ext_long)) return;
  Edl_ext_long* l = reinterpret_cast<Edl_ext_long*>(ext);
  if (l->option_notes != nullptr) QVMemoryPtrRelease(l->option_notes);
  l->option_notes = nullptr;
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
int SONYheadoption(EngineState& st, Edl* e) {
  // Returns 1 when the line was taken as an option line and 0 when it is something else.
  if (e == nullptr) return 0;
  // These are the variable-speed forms: 'M' at column 7 after a blank, "M2" at column 4 before a
  // blank at 7, or "M2" at column 5 with a mark at 11. They are tested before the learned forms,
  // so a 9100 line that fits both is taken as variable speed.
  const bool speed = (At(st, 7) == 'M' && IsBlank(st, 6)) ||
                     (TextAt(st, 4, "M2") && IsBlank(st, 7)) ||
                     (TextAt(st, 5, "M2") && IsMark(st, 11));
  if (speed) {
    vdtdata* v = Add_Sony_variable_dt(st, e);
    if (v != nullptr) FillLearned(st, v->line, sizeof v->line);
    // Remembers the kind, so that the blank-headed lines that follow continue the same kind of
    // list.
    SONY_State(st).learndata_type = 0;
    return 1;
  }
  const bool learned =
      (At(st, 7) == 'S' && IsBlank(st, 6)) ||
      ((At(st, 4) == 'S' || At(st, 4) == 'C' || TextAt(st, 4, "MAL")) && IsBlank(st, 7)) ||
      (st.session.inedltype == EDL_SONY9100 && IsBlank(st, 8) && IsMark(st, 11));
  if (learned) {
    ldata* l = Add_Sonylearndata(st, e);
    if (l != nullptr) FillLearned(st, l->line, sizeof l->line);
    SONY_State(st).learndata_type = 1;
    return 1;
  }
  if (TextAt(st, 7, "GPI")) {
    gpi* g = Add_Sonygpi(st, e);
    if (g == nullptr) return 1;
    // The line up to its own line end (at most 79 characters), then CR LF.
    int n = 0;
    // The stored line stops at the line's own end or after 79 characters and is always closed with
    // CR LF NUL.
    while (n < kGpiLength && st.read.editline[n] != '\0' && Strip(st.read.editline[n]) != '\r' &&
           Strip(st.read.editline[n]) != '\n') {
      g->line[n] = static_cast<char>(Strip(st.read.editline[n]));
      ++n;
    }
    g->line[n] = '\r';
    g->line[n + 1] = '\n';
    g->line[n + 2] = '\0';
    g->tag[0] = At(st, kGpiTagCol);
    g->tag[1] = At(st, kGpiTagCol + 1);
    g->tag[2] = '\0';
    char tc[16] = {};
    // The time is read from column 55 and is 12 characters wide in 60i, 11 otherwise.
    const int width = st.session.sys_standard == STANDARD_60I ? 12 : 11;
    for (int i = 0; i < width; ++i) tc[i] = At(st, kGpiTimeCol + i);
    const int32_t at = Timecode_to_frames(st, tc, st.read.rec_fcm);
    // The offset counts from record in A, and for a split event the delay is also taken off. For
    // example, rec_in_a 1000, a GPI at 1060 and a delay of 15 give 45.
    int32_t offset = at - e->rec_in_a;
    if (e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT) offset -= e->delay;
    // A negative frame count from the conversion stores an offset of 0.
    g->offset = at < 0 ? 0 : offset;
    g->pulse = 1;
    g->pulse_count = 1;
    // No column of the line is known to say the switch opens: the trigger
    // stays a pulse.
    g->off = 0;
    return 1;
  }
  bool blank = true;
  // Only a line whose columns 4 to 9 are all blank continues the previous kind. learndata_type
  // lives in SONY_State, so it carries over between events.
  for (int c = 4; c <= 9; ++c) blank = blank && IsBlank(st, c);
  if (!blank) return 0;
  if (SONY_State(st).learndata_type == 0) {
    vdtdata* v = Add_Sony_variable_dt(st, e);
    if (v != nullptr) FillLearned(st, v->line, sizeof v->line);
  } else {
    ldata* l = Add_Sonylearndata(st, e);
    if (l != nullptr) FillLearned(st, l->line, sizeof l->line);
  }
  return 1;
}

void Sony_split(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  Edl_ext_long* ext = SONY_Need_ext(st, e);
  // rate_in_frms must already hold the split offset, and splittype must already hold the mark;
  // SONYtailoption sets splittype just before calling.
  const int32_t o = SONY_State(st).rate_in_frms;
  e->delay = o;
  if (ext != nullptr) ext->split_offset = o;
  QUIL_Copy(e->reel_b, e->reel_a);
  // Side B takes side A's reel and frame-count mode before the times are moved.
  EDL_SetFcmB(e, EDL_GetFcmA(e));
  e->flags |= EDL_SIDE_B | EDL_HAS_RATE;
  const bool video_based = SONY_State(st).vid_based == 1;
  // With o = 10, src_in_a 100, rec_in_a 1000 and dur_a 60, '+' gives B 110/1010/50 and leaves A
  // unchanged. '-' gives B 100/1000/60 and moves A to 90/990/70.
  if (SONY_State(st).splittype == '+') {
    e->src_in_b = e->src_in_a + o;
    e->rec_in_b = e->rec_in_a + o;
    e->dur_b = e->dur_a - o;
    // A video-based split marked '+' becomes an audio split, and one marked '-' becomes a video
    // split; other splits take the opposite.
    e->trans_type = video_based ? EDL_AUDIO_SPLIT : EDL_VIDEO_SPLIT;
  } else {
    e->src_in_b = e->src_in_a;
    e->rec_in_b = e->rec_in_a;
    e->dur_b = e->dur_a;
    e->src_in_a -= o;
    e->rec_in_a -= o;
    e->dur_a += o;
    e->trans_type = video_based ? EDL_VIDEO_SPLIT : EDL_AUDIO_SPLIT;
  }
  if (ext != nullptr) ext->split_video_based = video_based ? 1 : 0;
}

void SONYtailoption(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  // The split mark is read seven columns before the writer's source-in column. If that column
  // falls before the line, At gives '\0' and nothing is split.
  SONY_State(st).splittype = At(st, st.write.src_in_pos - 7);
  if (SONY_State(st).splittype == '+' || SONY_State(st).splittype == '-') Sony_split(st, e);

  SONY_State(st).dttype = At(st, kSpeedCol);
  // A speed field starts with 'D' or 'M' at column 84, or with 'D' at 85 for the form with a
  // leading blank.
  if (SONY_State(st).dttype == 'D' || SONY_State(st).dttype == 'M' ||
      At(st, kSpeedCol + 1) == 'D') {
    dtdata* d = Add_Sony_dtdata(st, e);
    if (d != nullptr) {
      // The shared read line is cut at column 91, so anything that reads this line later sees it
      // end there.
      st.read.editline[kSpeedCut] = '\0';
      int n = 0;
      for (; n < 7 && st.read.editline[kSpeedCol + n] != '\0'; ++n)
        d->line[n] = At(st, kSpeedCol + n);
      // The stored field always ends in LF, which SONYputoptions turns back into a blank.
      d->line[n] = '\n';
      d->line[n + 1] = '\0';
      // The speed belongs to side B when the event has a B reel, and to side A otherwise.
      const bool side_b = e->reel_b[0] != '\0';
      QUIL_Copy(d->reel, side_b ? e->reel_b : e->reel_a);
      // The "MDM" form puts its sign and digits one column further right.
      const int m = SONY_State(st).dttype == 'M' ? 1 : 0;
      const bool negative = At(st, kSpeedCol + 2 + m) == '-';
      char number[8] = {};
      // The digits come from column 87 + m, and At stops the string at the cut made above.
      for (int i = 0; i < 4; ++i) number[i] = At(st, kSpeedCol + 3 + m + i);
      const int p = std::atoi(number);
      // p is a percentage of play speed, with 100 as normal. For example, FPS 30 and p 133 give q
      // 1 and r 33, so fps = 30 + 990 / 100 = 39. s = 990 % 100 = 90 gives 9 tenths, which is
      // 39.9.
      const int q = p / 100;
      const int r = p % 100;
      int fps = st.session.FPS * q + (st.session.FPS * r) / 100;
      const int s = (st.session.FPS * r) % 100;
      // The hundredths digit of s rounds the tenths: s 47 gives 4 + 1 = 5.
      int tenths = s / 10 + ((s % 10) * 10 > 49 ? 1 : 0);
      if (negative) {
        fps = -fps;
        tenths = -tenths;
      }
      d->speed_fps = static_cast<int16_t>(fps);
      d->speed_tenths = static_cast<int8_t>(tenths);
      // A side-B speed change triggers dur_a frames after the in point; a side-A change triggers
      // at the in point.
      d->trigger = side_b ? e->dur_a : 0;
      d->flags |= DT_MASTER | DT_FROM_IN;
      // Only the low two bits of record_fcm are stored in the trigger's frame-count field.
      d->flags |= (static_cast<uint32_t>(e->record_fcm) & 3u) << DT_TRIG_FCM_SHIFT;
      d->absolute = 0;
    }
  }

  // A faded key's lead-in comes back like a plain key's.
  if ((e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE) && e->reel_b[0] != '\0') {
    // For example, rec_in_a 1000 and rec_in_b 1030 give d 30. Side A then starts at 1030 and its
    // source in moves 30 frames later, while dur_a loses 30 and delay gains 30.
    const int32_t d = e->rec_in_b - e->rec_in_a;
    if (d > 0) {
      e->dur_a -= d;
      e->delay += d;
      e->src_in_a += d;
      e->rec_in_a = e->rec_in_b;
    }
  }
  const Edl_ext_long* ext = SONY_Ext(e);
  // Comparing three bytes includes the NUL, so only a mode of exactly "FM" clears dur_a.
  if (ext != nullptr && std::strncmp(ext->mode_a, "FM", 3) == 0) e->dur_a = 0;
  if (st.session.inedltype == EDL_SONY9100) {
    // A state not announced yet counts as off.
    const bool pre = st.write.preread != 255 && (st.write.preread & 1) != 0;
    const bool rec = st.write.recorded_edit != 255 && (st.write.recorded_edit & 1) != 0;
    e->flags = (e->flags & ~(EDL_PREREAD_EDIT | EDL_RECORDED)) | (pre ? EDL_PREREAD_EDIT : 0u) |
               (rec ? EDL_RECORDED : 0u);
  }
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
void SONYputoptions(EngineState& st, Edl* e, char* line) {
  // The speed field comes only from records in the event's extension.
  if (e == nullptr || line == nullptr || e->ext == nullptr) return;
  // Old formats write a seven-column field, starting with a blank.
  const bool old = st.session.outedltype == EDL_SONY900 || st.session.outedltype == EDL_SONY910 ||
                   st.session.outedltype == EDL_SONY5000;
  // The reel field is read from the assembled line: three columns wide, four for 9000PLUS and six
  // for 9100.
  int width = 3;
  if (st.session.outedltype == EDL_SONY9000PLUS) width = 4;
  if (st.session.outedltype == EDL_SONY9100) width = 6;
  char field_text[8] = {};
  for (int i = 0; i < width; ++i) field_text[i] = line[st.write.reel_pos + i];
  char field_trimmed[8];
  REEL_Trimmed(field_trimmed, field_text);

  for (dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
    // The cursor is set before SONY_IsValidDtData, which is given only the event.
    OPT_Cursors(st).cur_dtdata = d;
    const int v = SONY_IsValidDtData(st, e);
    char name[10];
    QUIL_Copy(name, d->reel);
    SONY_Make_9100_reel(name);
    const int n = Get_outreellen(st, name, field_text);
    // A record matches when its 9100-form name is a prefix of the field over Get_outreellen
    // characters, when both are numbers of equal value ("007" and "7"), or when the field shows
    // the reel's reserved or reassigned number.
    const bool mine = std::strncmp(name, field_text, static_cast<std::size_t>(n)) == 0 ||
                      (DigitsOnly(name) && DigitsOnly(field_trimmed) &&
                       std::atoi(name) == std::atoi(field_trimmed)) ||
                      WrittenAsNumber(st, d->reel, field_trimmed);
    if (!mine) continue;
    // The first matching record that is not valid ends the whole loop, and the line keeps whatever
    // was in its speed columns.
    if (v != 1) return;
    char text[16] = {};
    int col = kSpeedCol;
    if (StartsWith(d->line, "MDM")) {
      std::memcpy(text, d->line, 7);
    } else if (StartsWith(d->line, " DM")) {
      if (old) {
        std::memcpy(text, d->line, 7);
      } else {
        std::memcpy(text, d->line + 1, 6);
      }
    } else if (StartsWith(d->line, "DM")) {
      // A stored "DM" field moves one column right for old targets, so it lands where " DM" would.
      std::memcpy(text, d->line, 6);
      if (old) col = kSpeedCol + 1;
    } else if (d->speed_fps == st.session.FPS && d->speed_tenths == 0) {
      // Normal play speed needs no field.
      std::memset(text, ' ', old ? 7 : 6);
    } else {
      // A speed past the field's three digits is written as the most it
      // holds, as GVG's PEG field does; cutting "+1000" to "+100" would play
      // it at normal speed.
      char percent[16];
      QUIL_Copy(percent, UTIL_Fps_to_percent(st, d));
      // UTIL_Fps_to_percent's text is taken as sign plus digits, so anything longer than four
      // characters, e.g. "+1000", becomes "+999".
      if (std::strlen(percent) > 4) QUIL_Copy(percent + 1, sizeof percent - 1, "999");
      if (old) {
        std::snprintf(text, sizeof text, " DM%.4s", percent);
      } else {
        std::snprintf(text, sizeof text, "DM%.4s", percent);
      }
    }
    // Stored fields end where their line did.
    for (int i = 0; text[i] != '\0'; ++i) {
      if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
      line[col + i] = text[i];
    }
  }
}

void SONYxlat_gpi(EngineState& st, const Edl* e) {
  // The GPI comes from the cursor, which SONYxlatoptions sets before calling.
  const gpi* g = OPT_Cursors(st).cur_gpi;
  if (e == nullptr || g == nullptr) return;
  // A line handed over through newline is used; otherwise one is added.
  if (SONY_State(st).newline == nullptr) SONY_State(st).newline = IO_Add_node(st);
  char* line = SONY_State(st).newline;
  std::memset(line, ' ', 80);
  char number[16];
  // Event 7 becomes "007 ", or "0007 " for 9100.
  std::snprintf(number, sizeof number, st.session.outedltype == EDL_SONY9100 ? "%4.4i " : "%3.3i ",
                e->event_num);
  Put(line, 0, number);
  Put(line, 7, "GPI ");
  Put(line, kGpiTagCol, UTIL_Assign_gpitag(st, g->tag));
  const bool old = FamilyOf5000(st.session.outedltype);
  // The RA mark sits at column 18 in the 900/5000 family and at column 21 otherwise.
  Put(line, old ? 18 : 21, "RA");
  // The time takes the separators of the list being written: a 910 list
  // holds ':' timecodes like the 5000, and a '.' among them would make the
  // list read as a non-standard one.
  const char* tc = Tc(st, e->rec_in_a + g->offset, e->record_fcm, st.session.outedltype);
  Put(line, kGpiTimeCol, tc);
  EndAt(line, kGpiTimeCol + static_cast<int>(std::strlen(tc)), false);
  // Clearing newline keeps the next call from overwriting this line.
  SONY_State(st).newline = nullptr;
}

int SONYxlat_slave(EngineState& st, Edl* e) {
  if (e == nullptr || e->ext == nullptr) return 0;
  int added = 0;
  // A slave line read from a list of three-digit reels is copied as it stands only into another
  // such list: the wider reel field of 9000 v2.2+ and 9100 lines would read its reel, the
  // auxiliary source's 999 among them, as another.
  const bool copy =
      (st.session.inedltype == EDL_SONY900 || st.session.inedltype == EDL_SONY910 ||
       st.session.inedltype == EDL_SONY5000 || st.session.inedltype == EDL_SONY9000) &&
      st.session.outedltype != EDL_SONY9100 && st.session.outedltype != EDL_SONY9000PLUS;
  const bool split = e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT;
  // Every transition type from EDL_KEY_BG to EDL_KEY_OUT_FADE counts as a key.
  const bool key = e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_KEY_OUT_FADE;
  for (OPT_Cursors(st).cur_slave = e->ext->slave_head; OPT_Cursors(st).cur_slave != nullptr;
       OPT_Cursors(st).cur_slave = OPT_Cursors(st).cur_slave->next) {
    const slave* s = OPT_Cursors(st).cur_slave;
    // Each slave adds one line, both when copied and when rebuilt.
    ++added;
    if (copy) {
      char text[kSlaveLineLength + 1];
      // The stored line is cut to 80 characters; AddTextLine then ends it at its line end with CR
      // LF.
      QUIL_Copy(text, sizeof text, s->line);
      AddTextLine(st, text);
      if (s->next == nullptr) break;
      continue;
    }
    // Side 1 is the default. A key with a positive delay uses 0, and a split with a positive delay
    // uses 2.
    int16_t side = 1;
    if ((e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE) && e->delay > 0) side = 0;
    if (split && e->delay > 0) side = 2;
    const char* assembled = PROC_Assemble_edit_line(st, e, side);
    char* line = IO_Add_node(st);
    QUIL_Copy(line, sizeof(OutLine::text), assembled);
    // Cut after the audio 3/4 marks, or after the record out.
    int cut = 79;
    if ((e->flags & EDL_TRACK_A4) != 0) {
      cut = kAudio4Col + 2;
    } else if ((e->flags & EDL_TRACK_A3) != 0) {
      cut = kAudio3Col + 2;
    }
    const int rec_out_end =
        st.write.rec_out_pos + (st.session.sys_standard == STANDARD_60I ? 12 : 11);
    if (cut < rec_out_end) cut = rec_out_end;
    // Blanks fill from the line's present end up to the cut, and CR LF goes at the cut. A longer
    // line is cut short there.
    for (int c = End(st, line); c < cut; ++c) line[c] = ' ';
    EndAt(line, cut, true);

    char reel[16];
    const bool wide =
        st.session.outedltype == EDL_SONY9000PLUS || st.session.outedltype == EDL_SONY9100;
    const int32_t reserved = ReservedNumberOfList(st, s->reel);
    // A reserved number is left-justified: six columns wide, or four. An invalid label is replaced
    // and cut to the field. Other valid labels follow the target: a zero-padded four digits for
    // 9000PLUS, the 9100 form in six columns, or a zero-padded three digits, so "12" becomes "012
    // ".
    if (reserved != 0) {
      std::snprintf(reel, sizeof reel, wide ? "%-4i  " : "%-3i ", reserved);
    } else if (UTIL_Validate_reel_label(st, s->reel) == 0) {
      std::snprintf(reel, sizeof reel, wide ? "%-4.4s" : "%-3.3s", UTIL_Assign_reel(st, s->reel));
    } else if (st.session.outedltype == EDL_SONY9000PLUS) {
      std::snprintf(reel, sizeof reel, "%4.4i ", std::atoi(s->reel));
    } else if (st.session.outedltype == EDL_SONY9100) {
      char r[10];
      QUIL_Copy(r, s->reel);
      std::snprintf(reel, sizeof reel, "%-6.6s", SONY_Make_9100_reel(r));
    } else {
      std::snprintf(reel, sizeof reel, "%3.3i ", std::atoi(s->reel));
    }
    // The reel text overwrites the field from reel_pos for its own length, four to six characters.
    for (int i = 0; reel[i] != '\0'; ++i) line[st.write.reel_pos + i] = reel[i];

    int32_t in = s->offset;
    // A relative offset counts from its master: "MSTR" or an unknown master counts from record in
    // A, side A's reel from A's source in, and side B's reel from B's source in.
    if (s->absolute == 0) {
      if (std::strncmp(s->master_reel, "MSTR", 4) == 0) {
        in += e->rec_in_a;
      } else if (std::strncmp(s->master_reel, e->reel_a, sizeof e->reel_a) == 0) {
        in += e->src_in_a;
      } else if (std::strncmp(s->master_reel, e->reel_b, sizeof e->reel_b) == 0) {
        in += e->src_in_b;
      } else {
        in += e->rec_in_a;
      }
    }
    int32_t out = in;
    // A split with a delay lasts dur_b; a cut or key lasts dur_a; any other transition lasts dur_a
    // + dur_b. A cut from in 5000 with dur_a 60 ends at 5060.
    if (split && e->delay > 0) {
      out += e->dur_b;
    } else if (e->trans_type == EDL_CUT || key) {
      out += e->dur_a;
    } else {
      out += e->dur_a + e->dur_b;
    }
    auto put_tc = [&](int col, int32_t frames, int32_t mode) {
      const char* tc = Tc(st, frames, mode, st.session.outedltype);
      // Times are never written at or past the cut, so the CR LF stays in place.
      for (int i = 0; tc[i] != '\0' && col + i < cut; ++i) line[col + i] = tc[i];
    };
    put_tc(st.write.src_in_pos, in, s->reel_fcm);
    put_tc(st.write.src_out_pos, out, s->reel_fcm);
    // Only the source times and the record out are rewritten; the record-in column keeps the
    // assembled line's text.
    put_tc(st.write.rec_out_pos, UTIL_Edit_out(e), e->record_fcm);
    if (s->next == nullptr) break;
  }
  return added;
}

int SONYoptionnotes(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  const Edl_ext_long* ext = SONY_Ext(e);
  const Edl_ext* heads = e->ext;
  int added = 0;
  constexpr const char* kLearned = "SONY LEARNED DATA ORIGINALLY USED IN THIS EDIT. \r\n";
  // Each non-empty list adds its own note, so an event with both kinds of list gets the learned
  // note twice.
  auto learned_and_manual = [&]() {
    if (heads == nullptr) return;
    if (heads->vdtdata_head != nullptr) added += Note(st, 0, kLearned);
    if (heads->ldata_head != nullptr) added += Note(st, 0, kLearned);
    if (ext != nullptr && std::strncmp(ext->mode_a, "FM", 3) == 0) {
      added += Note(st, 0, "THIS WAS ORIGINALLY A SONY MANUAL EDIT. \r\n");
    }
  };
  switch (st.session.outedltype) {
    case EDL_CMX340:
    case EDL_CMX3600:
      // Only the CMX 340 target adds audio 3/4 notes, at column 0; only GVG1 does so among the GVG
      // targets.
      if (st.session.outedltype == EDL_CMX340) added += Audio34(st, e, 0);
      learned_and_manual();
      break;
    case EDL_GVG1:
    case EDL_GVG2:
      if (st.session.outedltype == EDL_GVG1) added += Audio34(st, e, 0);
      if (heads != nullptr && heads->dtdata_head != nullptr) {
        added += Note(st, 0, "Verify VTR assignments for PEG Dynamic Tracking data. \r\n");
      }
      learned_and_manual();
      break;
    case EDL_SONY900:
    case EDL_SONY910:
    case EDL_SONY5000:
      // Old Sony targets put audio notes at column 10, except the 910. Learned notes are added
      // only when the list was read as a 9000-family list.
      if (st.session.outedltype != EDL_SONY910) added += Audio34(st, e, 10);
      if (heads != nullptr && !ReadAsOld(st.session.inedltype)) {
        constexpr const char* kBve9000 =
            "SONY BVE 9000 LEARNED DATA ORIGINALLY USED IN THIS EDIT. \r\n";
        if (heads->vdtdata_head != nullptr) added += Note(st, 10, kBve9000);
        if (heads->ldata_head != nullptr) added += Note(st, 10, kBve9000);
      }
      break;
    case EDL_SONY9000:
    case EDL_SONY9000PLUS:
    case EDL_SONY9100:
      // 9000-family targets note learned data only when the list was read as a 900, 910 or 5000
      // list.
      if (heads != nullptr && ReadAsOld(st.session.inedltype)) {
        constexpr const char* kBve5000 =
            "SONY BVE 5000 LEARNED DATA ORIGINALLY USED IN THIS EDIT. \r\n";
        if (heads->vdtdata_head != nullptr) added += Note(st, 10, kBve5000);
        if (heads->ldata_head != nullptr) added += Note(st, 10, kBve5000);
      }
      // The event's "SPLIT-" lines follow its event line (SONYxlatoptions),
      // where a list read back finds them for the same event.
      break;
    default:
      break;
  }
  return added;
}

int SONYxlatoptions(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  int added = 0;
  Edl_ext* ext = e->ext;
  if (st.session.outedltype == EDL_CMX340 || st.session.outedltype == EDL_CMX3600) {
    // CMX output runs in this order: audio 3/4 lines, speed lines, M/S lines, then GPIs unless
    // they are bypassed.
    added += CMXaudio34ck(st, e);
    if (ext == nullptr) return added;
    // The cursor is the loop variable, and CMXbuildDtdataLine is handed no record, only the event
    // and a new line. Breaking on the last record leaves the cursor on it instead of null.
    for (OPT_Cursors(st).cur_dtdata = ext->dtdata_head; OPT_Cursors(st).cur_dtdata != nullptr;
         OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).cur_dtdata->next) {
      CMXbuildDtdataLine(st, e, IO_Add_node(st));
      ++added;
      if (OPT_Cursors(st).cur_dtdata->next == nullptr) break;
    }
    // cur_slave is set to the head, although CmxSlaveLines walks its own pointer.
    OPT_Cursors(st).cur_slave = ext->slave_head;
    added += CmxSlaveLines(st, e, ext->slave_head);
    if (st.write.bypass_gpis == 0) {
      for (OPT_Cursors(st).cur_gpi = ext->gpi_head; OPT_Cursors(st).cur_gpi != nullptr;
           OPT_Cursors(st).cur_gpi = OPT_Cursors(st).cur_gpi->next) {
        CmxGpiLine(st, OPT_Cursors(st).cur_gpi);
        ++added;
        if (OPT_Cursors(st).cur_gpi->next == nullptr) break;
      }
    }
    return added;
  }
  if (EDL_IsGvg(st.session.outedltype)) {
    if (ext == nullptr) return 0;
    // GVG output runs in this order: speed lines, slave lines, then GPIs unless they are bypassed.
    for (OPT_Cursors(st).cur_dtdata = ext->dtdata_head; OPT_Cursors(st).cur_dtdata != nullptr;
         OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).cur_dtdata->next) {
      GVGbuildDtdataLine(st, e, IO_Add_node(st));
      ++added;
      if (OPT_Cursors(st).cur_dtdata->next == nullptr) break;
    }
    for (OPT_Cursors(st).cur_slave = ext->slave_head; OPT_Cursors(st).cur_slave != nullptr;
         OPT_Cursors(st).cur_slave = OPT_Cursors(st).cur_slave->next) {
      GvgSlaveLine(st, e, OPT_Cursors(st).cur_slave);
      ++added;
      if (OPT_Cursors(st).cur_slave->next == nullptr) break;
    }
    if (st.write.bypass_gpis == 0) {
      for (OPT_Cursors(st).cur_gpi = ext->gpi_head; OPT_Cursors(st).cur_gpi != nullptr;
           OPT_Cursors(st).cur_gpi = OPT_Cursors(st).cur_gpi->next) {
        GvgGpiLine(st, OPT_Cursors(st).cur_gpi);
        ++added;
        if (OPT_Cursors(st).cur_gpi->next == nullptr) break;
      }
    }
    return added;
  }
  // Sony output runs in this order: slaves, GPIs, learned data when shown and not bypassed, then
  // the 9100 option notes.
  if (!EDL_IsSony(st.session.outedltype) || ext == nullptr) return 0;
  if (ext->slave_head != nullptr) added += SONYxlat_slave(st, e);
  if (st.write.bypass_gpis == 0) {
    for (OPT_Cursors(st).cur_gpi = ext->gpi_head; OPT_Cursors(st).cur_gpi != nullptr;
         OPT_Cursors(st).cur_gpi = OPT_Cursors(st).cur_gpi->next) {
      // A 9000-family GPI line holds '.' or ',' timecodes, which a 910 list
      // cannot: it is rebuilt for the 910 instead of copied.
      if (SameFamily(st.session.inedltype, st.session.outedltype) &&
          (st.session.outedltype != EDL_SONY910 || st.session.inedltype == EDL_SONY910)) {
        added += CopyRenumbered(st, e, OPT_Cursors(st).cur_gpi->line);
      } else {
        // SONYxlat_gpi writes into this node and clears newline afterwards.
        SONY_State(st).newline = IO_Add_node(st);
        SONYxlat_gpi(st, e);
        ++added;
      }
      if (OPT_Cursors(st).cur_gpi->next == nullptr) break;
    }
  }
  if (st.write.display_learndata == 1 && st.write.bypass_learned_data == 0) {
    // Old targets take speed lines only from the same format; other targets take them from the
    // same family. Learned lines need only the same family.
    const bool speed_ok = FamilyOf5000(st.session.outedltype)
                              ? st.session.inedltype == st.session.outedltype
                              : SameFamily(st.session.inedltype, st.session.outedltype);
    if (speed_ok) {
      for (OPT_Cursors(st).cur_vdtdata = ext->vdtdata_head; OPT_Cursors(st).cur_vdtdata != nullptr;
           OPT_Cursors(st).cur_vdtdata = OPT_Cursors(st).cur_vdtdata->next) {
        added += CopyRenumbered(st, e, OPT_Cursors(st).cur_vdtdata->line);
        if (OPT_Cursors(st).cur_vdtdata->next == nullptr) break;
      }
    }
    if (SameFamily(st.session.inedltype, st.session.outedltype)) {
      for (OPT_Cursors(st).cur_ldata = ext->ldata_head; OPT_Cursors(st).cur_ldata != nullptr;
           OPT_Cursors(st).cur_ldata = OPT_Cursors(st).cur_ldata->next) {
        added += CopyRenumbered(st, e, OPT_Cursors(st).cur_ldata->line);
        if (OPT_Cursors(st).cur_ldata->next == nullptr) break;
      }
    }
  }
  // "SPLIT-" notes follow the option lines, and only for a 9100 target.
  if (st.session.outedltype == EDL_SONY9100) added += OptionNoteLines(st, SONY_Ext(e));
  return added;
}
