// Sony event lines: the parity-stripping text helpers every Sony handler
// uses, the reading handlers that take a Sony event line apart, and the
// writing handlers for the track field, split lines and key codes.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

constexpr int kLineSize = 257;

// Where the fields of an event line start, by the reading handler's format.
struct SonyLayout {
  int event_width;  // characters of the event number
  int reel_col;
  int reel_width;
  int track_col;
  int type_col;
  int tc_col;  // the source-in timecode, where the four timecodes start
};
constexpr std::size_t kLayoutCount = 3;
constexpr std::array<SonyLayout, kLayoutCount> kLayouts = {{
    {3, 4, 3, 8, 14, 29},   // 0: Sony 900, 910, 5000 and 9000
    {4, 4, 4, 11, 17, 32},  // 1: Sony 9000 v2.2+ (event numbers to 9,999 fill columns 0-3)
    {4, 5, 6, 12, 18, 32},  // 2: Sony 9100
}};
constexpr std::size_t kLayout5000 = 0;
constexpr std::size_t kLayoutPlus = 1;
constexpr std::size_t kLayout9100 = 2;

// Width of the track field, of the transition type field and of the rate.
constexpr int kTrackWidth = 5;
constexpr int kTypeWidth = 14;
constexpr int kRateWidth = 5;
// Columns of the audio 3 and audio 4 marks of the four-channel models; the
// 900/910/5000 column table stops before them, so they are fixed here.
constexpr int kAudio3Col = 94;
constexpr int kAudio4Col = 96;
// Entries of the Sony column tables read here.
constexpr int kKeyLevelEntry = 10;
constexpr int kKeyNumberEntry = 11;
// A split whose delay exceeds this many frames no longer fits the ss:ff rate
// field and is written as two lines.
constexpr int32_t kLongSplit = 1797;
constexpr int32_t kLongestKeyRate = 1799;

int Strip(int c) { return c & 0x7F; }

bool IsFourChannel(int format) {
  return format == EDL_SONY910 || format == EDL_SONY9000 || format == EDL_SONY9000PLUS ||
         format == EDL_SONY9100;
}

bool IsTwoChannel(int format) { return format == EDL_SONY900 || format == EDL_SONY5000; }

// The column of a Sony table entry; the first 31 entries exist in every
// Sony table.
int Entry(EngineState& st, int entry, int fallback) {
  return st.write.pos_offset != nullptr && entry >= 0 && entry < 31 ? st.write.pos_offset[entry]
                                                                    : fallback;
}

// Copies `n` characters of a line from `col` into a field of `size` bytes
// (bit 7 cleared, NUL-terminated); a column past the line gives an empty field.
void Slot(char* dst, int size, const char* line, int col, int n) {
  if (col < 0 || col >= kLineSize) {
    dst[0] = '\0';
    return;
  }
  const int room = kLineSize - col;
  Strnpcpy(dst, size, line + col, room, n < room ? n : room);
}

void ReadFields(EngineState& st, std::size_t layout) {
  const SonyLayout& l = kLayouts[layout];
  std::memset(st.read.field, 0, sizeof st.read.field);
  Slot(st.read.field, 10, st.read.editline, 0, l.event_width);
  Slot(st.read.field + 10, 10, st.read.editline, l.reel_col, l.reel_width);
  Slot(st.read.field + 20, 10, st.read.editline, l.track_col, kTrackWidth);
  Slot(SONY_State(st).transfield, sizeof SONY_State(st).transfield, st.read.editline, l.type_col,
       kTypeWidth);
  st.read.event_num = static_cast<int16_t>(std::atoi(st.read.field));
}

int SaveMarks(EngineState& st, char* tc_out, int col) {
  if (tc_out == nullptr) return -1;
  Strnpcpy(tc_out, sizeof st.read.tc_string, st.read.editline + col, kLineSize - col, 80);
  return tc_out[0] != '\0' ? 0 : -1;
}

Edl* TitleOf(EngineState& st, Edl* e) {
  if (st.list.head_rec != nullptr) return st.list.head_rec;
  while (e != nullptr && e->prev != nullptr) e = e->prev;
  return e;
}

// The mode a separator gives, or the mode of the standard (or the list's
// default mode at 30 frames) when the separator is not one Sony lists use.
int16_t ModeOf(EngineState& st, char* tc) {
  const int16_t m = Getfcm(st, tc, 1);
  return m >= 0 ? m : TC_Standard_mode(st, st.session.user_set_fcm);
}

void StoreReel(Edl* e, const char* reel) {
  if (e == nullptr) return;
  if ((e->flags & EDL_SIDE_B) != 0) {
    QUIL_Copy(e->reel_b, reel);
  } else {
    QUIL_Copy(e->reel_a, reel);
  }
}

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Writes text into an output line at a column, only over characters of the
// line itself (never past its line end).
void PutInLine(char* line, int col, const char* text, int n) {
  if (line == nullptr || col < 0) return;
  int end = 0;
  while (end < static_cast<int>(sizeof(OutLine::text)) - 1 && line[end] != '\0' &&
         line[end] != '\r' && line[end] != '\n') {
    ++end;
  }
  for (int i = 0; i < n && text[i] != '\0' && col + i < end; ++i) line[col + i] = text[i];
}

// The seconds and frames (ss:ff) of a frame count.
void SecondsFrames(EngineState& st, int32_t frames, int16_t mode, char (&out)[6]) {
  const char* tc = TC_Frames_to_timecode(st, frames, mode, 0);
  out[0] = '\0';
  if (std::strlen(tc) >= 11) {
    std::memcpy(out, tc + 6, 5);
    out[5] = '\0';
  }
}

// Appends an assembled line of a side as an output line node.
char* AddAssembledLine(EngineState& st, Edl* e, int16_t side) {
  const char* text = PROC_Assemble_edit_line(st, e, side);
  char* out = IO_Add_node(st);
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(st.write.CURLINELEN))
    n = static_cast<std::size_t>(st.write.CURLINELEN);
  if (n > sizeof(OutLine::text) - 1) n = sizeof(OutLine::text) - 1;
  std::memcpy(out, text, n);
  ++st.write.line_ctr;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared by the Sony modules.
// ---------------------------------------------------------------------------
int16_t SONY_First_free_edit_num(int_Edltype target) {
  return target == EDL_SONY9000PLUS || target == EDL_SONY9100 ? 9998 : 998;
}

Edl_ext_long* SONY_Ext(Edl* e) {
  if (e == nullptr || e->ext == nullptr) return nullptr;
  if (QVMemoryPtrGetSize(e->ext) < sizeof(Edl_ext_long)) return nullptr;
  return reinterpret_cast<Edl_ext_long*>(e->ext);
}

const Edl_ext_long* SONY_Ext(const Edl* e) { return SONY_Ext(const_cast<Edl*>(e)); }

Edl_ext_long* SONY_Need_ext(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  if (e->ext == nullptr && INT_Add_extension(st, e) == nullptr) ERR_NoBlock(st);
  return SONY_Ext(e);
}

// ---------------------------------------------------------------------------
// Text helpers.
// ---------------------------------------------------------------------------
void SONY_justifybuf(EngineState& st, char* line) {
  if (line == nullptr) return;
  int skip = 0;
  while (skip < kLineSize - 1) {
    const char c = static_cast<char>(Strip(line[skip]));
    line[skip] = c;
    if (c != '\0' && c != 0x0F && c != 0x0C && c != 0x12) break;
    if (c == '\0') st.write.SONYfirstline = 1;
    ++skip;
  }
  // A line of nothing but control characters ends up empty.
  if (skip > 0) {
    std::memmove(line, line + skip, static_cast<std::size_t>(kLineSize - skip));
    std::memset(line + kLineSize - skip, 0, static_cast<std::size_t>(skip));
  }
  if (line != st.read.editline) std::memcpy(st.read.editline, line, kLineSize);
}

void Strnpcpy(char* dst, int dst_size, const char* src, int /*src_size*/, int n) {
  if (dst == nullptr) return;
  // The destination's size bounds the copy whenever the caller gives it.
  if (dst_size > 0 && n > dst_size - 1) n = dst_size - 1;
  int i = 0;
  if (src != nullptr) {
    for (; i < n && src[i] != '\0'; ++i) dst[i] = static_cast<char>(Strip(src[i]));
  }
  dst[i] = '\0';
}

int Strnpcmp(char* a, const char* b, int n) {
  if (a == nullptr || b == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    a[i] = static_cast<char>(Strip(a[i]));
    const int d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (d != 0) return d;
    if (a[i] == '\0') return 0;
  }
  return 0;
}

void Strpcpy(char* dst, char* src) {
  if (dst == nullptr || src == nullptr) return;
  for (int i = 0;; ++i) {
    src[i] = static_cast<char>(Strip(src[i]));
    dst[i] = src[i];
    if (src[i] == '\0') return;
  }
}

char* Strpchr(char* s, int c) {
  if (s == nullptr) return nullptr;
  for (; *s != '\0'; ++s) {
    *s = static_cast<char>(Strip(*s));
    if (*s == c) return s;
  }
  return nullptr;
}

void Mempcpy(char* dst, char* src, int n) {
  if (dst == nullptr || src == nullptr) return;
  for (int i = 0; i < n; ++i) {
    src[i] = static_cast<char>(Strip(src[i]));
    if (src[i] == '\0') return;
    dst[i] = src[i];
  }
}

int Atoip(char* s) {
  if (s == nullptr) return 0;
  int i = 0;
  while (Strip(s[i]) == ' ') s[i++] = ' ';
  if (Strip(s[i]) == '+' || Strip(s[i]) == '-') {
    s[i] = static_cast<char>(Strip(s[i]));
    ++i;
  }
  while (std::isdigit(Strip(s[i]))) {
    s[i] = static_cast<char>(Strip(s[i]));
    ++i;
  }
  return std::atoi(s);
}

int16_t Getfcm(EngineState& st, char* tc, uint8_t strip) {
  return TC_Separator_mode(st, tc, strip != 0);
}

char* SONY_Clear_underscores(char* reel) {
  if (reel == nullptr) return reel;
  const int len = static_cast<int>(std::strlen(reel));
  for (int pos = 3; pos >= 1; --pos) {
    if (pos + 1 >= len || reel[pos] != '_' || reel[pos + 1] != ' ') break;
    reel[pos] = ' ';
  }
  return reel;
}

namespace {

bool DigitsOnly(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  }
  return true;
}

// The 9100 form of a trimmed reel of at most 3 characters: digits as a
// four-digit number, anything else padded with underscores to 4.
void Pad9100(const char* r, char* out, std::size_t size, bool trailing_blanks) {
  if (DigitsOnly(r)) {
    std::snprintf(out, size, "%4.4i", std::atoi(r));
    return;
  }
  std::snprintf(out, size, "%s%.*s%s", r, static_cast<int>(4 - std::strlen(r)), "____",
                trailing_blanks ? "  " : "");
}

}  // namespace

char* SONY_Make_9100_reel(char* reel) {
  if (reel == nullptr) return reel;
  UTIL_Trim_headtail_blanks(reel);
  const std::size_t len = std::strlen(reel);
  if (len == 0 || len > 3) return reel;
  char out[10];
  Pad9100(reel, out, sizeof out, true);
  std::memcpy(reel, out, std::strlen(out) + 1);
  return reel;
}

char* SONY_Make_temp9100_reel(EngineState& st, char* reel) {
  char r[10] = "";
  if (reel != nullptr) QUIL_Copy(r, reel);
  UTIL_Trim_headtail_blanks(r);
  if (std::strlen(r) == 0 || std::strlen(r) > 3) {
    QUIL_Copy(SONY_State(st).mn_tempbuff_80, r);
  } else {
    Pad9100(r, SONY_State(st).mn_tempbuff_80, sizeof SONY_State(st).mn_tempbuff_80, false);
  }
  return SONY_State(st).mn_tempbuff_80;
}

int Get_outreellen(EngineState& st, const char* name, const char* field_text) {
  if (st.session.outedltype == EDL_SONY9000PLUS) return 4;
  if (st.session.outedltype != EDL_SONY9100) return 3;
  const int name_len = name != nullptr ? static_cast<int>(std::strlen(name)) : 0;
  const int field_len = field_text != nullptr ? static_cast<int>(std::strlen(field_text)) : 0;
  if (name_len == field_len) return name_len;
  int count = 0;
  while (count < field_len && field_text[count] != ' ') ++count;
  return count == name_len ? name_len : 6;
}

char* Conform_event_string(EngineState& st, char* line) {
  return Conform_event_string(st, INT_Current_record(st), line);
}

char* Conform_event_string(EngineState& st, const Edl* e, char* line) {
  if (line == nullptr || e == nullptr) return line;
  const int len = static_cast<int>(::strnlen(line, kLineSize));
  char number[16];
  if (st.session.outedltype == EDL_SONY9100) {
    if (len < 8) return line;
    std::snprintf(number, sizeof number, "%4.4i", e->event_num);
    std::memcpy(line, number, 4);
    if (line[4] != ' ') {
      line[7] = line[6];
      line[6] = line[5];
      line[5] = line[4];
      line[4] = ' ';
    }
    return line;
  }
  if (len < 8) return line;
  // Sony 9000 v2.2+ numbers up to 9,999 events: from 1,000 on the number
  // fills the blank after the three digits, as in its event lines.
  if (st.session.outedltype == EDL_SONY9000PLUS && e->event_num > 999) {
    std::snprintf(number, sizeof number, "%4.4i", e->event_num);
    std::memcpy(line, number + std::strlen(number) - 4, 4);
    return line;
  }
  std::snprintf(number, sizeof number, "%3.3i", e->event_num);
  std::memcpy(line, number + std::strlen(number) - 3, 3);
  line[3] = ' ';
  if (line[4] == ' ' && line[7] == ' ') {
    line[4] = line[5];
    line[5] = line[6];
    line[6] = line[7];
    line[7] = ' ';
  }
  return line;
}

// ---------------------------------------------------------------------------
// Line layouts and reel fields.
// ---------------------------------------------------------------------------
namespace {

// Entries 0-8: event number, reel, tracks, transition type and rate, source
// in and out, record in and out; then the columns only the Sony handlers read.
constexpr std::array<int16_t, 31> SONY5000_pos = {0,  4,  8,  14, 23, 29, 42, 55, 68,  // 0-8
                                                  17, 19, 17, 22,                      // 9-12
                                                  84, 87, 0,  6,  0,  62, 68, 0,  56,
                                                  68, 7,  10, 7,  11,                   // 13-26
                                                  18,                                   // 27
                                                  55, 0,  10};                          // 28-30
constexpr std::array<int16_t, 39> SONY9000_pos = {0,  4,  8,  14, 23, 29, 42,  55, 68,  // 0-8
                                                  17, 19, 17, 22,                       // 9-12
                                                  84, 87, 0,  6,  0,  62, 68,  0,  56,
                                                  68, 7,  10, 7,  11,                      // 13-26
                                                  21,                                      // 27
                                                  55, 0,  10,                              // 28-30
                                                  94, 96, 84, 88, 94, 98, 103,             // 31-37
                                                  4};                                      // 38
constexpr std::array<int16_t, 39> SONY9000_22_pos = {0,  4,  11, 17, 26, 32, 44,  56, 68,  // 0-8
                                                     20, 22, 20, 25,                       // 9-12
                                                     84, 87, 0,  6,  0,  62, 68,  0,  56,
                                                     68, 7,  10, 7,  11,                // 13-26
                                                     21,                                // 27
                                                     55, 0,  10,                        // 28-30
                                                     94, 96, 84, 88, 94, 98, 103,       // 31-37
                                                     4};                                // 38
constexpr std::array<int16_t, 39> SONY9100_pos = {0,  5,  12, 18, 26, 32, 44,  56, 68,  // 0-8
                                                  20, 22, 20, 25,                       // 9-12
                                                  84, 87, 0,  6,  0,  62, 68,  0,  56,
                                                  68, 7,  10, 7,  11,           // 13-26
                                                  21,                           // 27
                                                  55, 0,  10,                   // 28-30
                                                  94, 96, 84, 88, 94, 98, 103,  // 31-37
                                                  5};                           // 38

// Width of a Sony event line and the column of the notes the engine adds.
constexpr int16_t kSonyLineWidth = 132;
constexpr int16_t kSonyNoteColumn = 10;
constexpr uint8_t kSonyLine = LINE_RAGGED | LINE_PARITY | LINE_LEAD_NUL | LINE_SPEED_OUT;

// Whether a numbered reel field writes the name as its own number: digits
// only (blanks around them aside) with a value up to `highest`, the number
// below the one that stands for the auxiliary source. A tape named with that
// number is no auxiliary source: a reader would take it for one, so it is
// written as a label like any other name (an auxiliary source is AX or AUX
// here, as a Sony reader reads its number). So is a tape named with the
// preread number: the import reads that number as the preread source, which
// plays the shot below it, never as a tape; the preread source itself (a
// preread name, or the number a Sony list read gives it) is written as the
// number before this is asked. Every other name is written as a label, and
// the writer notes which name the label stands for, so the reel field and the
// reel check must agree on this.
bool NumberedKeeps(const char* r, int32_t highest, int32_t preread) {
  const int32_t value = REEL_Number_name(r);
  return value >= 1 && value <= highest && value != preread;
}

constexpr int32_t kHighestKept3 = 998;
constexpr int32_t kHighestKept4 = 9998;
constexpr int32_t kPreread3 = 777;
constexpr int32_t kPreread4 = 7777;

// The numbered reel fields: black as BL, auxiliary and preread sources as
// reserved numbers, reel numbers up to one below the auxiliary number as
// they are, every other name as a label.
void NumberedReelText(EngineState& st, const char* r, char* out, std::size_t size,
                      bool four_digits) {
  const int n = std::atoi(r);
  if (n < 1 && REEL_Leading_part_of_any(r, {" BL", "BL ", "BLK", "BLACK "}))
    return QUIL_Copy(out, size, "BL");
  if (n < 1 && REEL_Leading_part_of_any(r, {" AX", "AX ", "AUX   "})) {
    return QUIL_Copy(out, size, four_digits ? "9999" : "999");
  }
  if ((n < 1 && REEL_Is_preread(r)) || REEL_Is_read_preread_number(st, r))
    return QUIL_Copy(out, size, four_digits ? "7777" : "777");
  if (NumberedKeeps(r, four_digits ? kHighestKept4 : kHighestKept3,
                    four_digits ? kPreread4 : kPreread3)) {
    std::snprintf(out, size, four_digits ? "%-4.4i" : "%-3.3i", n);
    return;
  }
  std::snprintf(out, size, four_digits ? "%-4.4s" : "%-3.3s", UTIL_Assign_reel(st, r));
}

void Sony5000ReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  NumberedReelText(st, r, out, size, false);
}
void Sony9000PlusReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  NumberedReelText(st, r, out, size, true);
}

// Whether a 9100 reel field writes the name itself: up to six characters
// without a blank (blanks around the name aside), and not beginning with the
// auxiliary source's 9999, which a reader takes for that source.
bool Sony9100Keeps(const char* r) {
  char trimmed[10];
  REEL_Trimmed(trimmed, r);
  return std::strlen(trimmed) <= 6 && std::strchr(trimmed, ' ') == nullptr &&
         std::strncmp(trimmed, "9999", 4) != 0;
}

// A 9100 reel field takes names of up to six characters without a blank;
// short names take the model's padded form (12 -> 0012, AB -> AB__).
void Sony9100ReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  if (REEL_Leading_part_of_any(r, {"BL ", "BLK", "BLACK ", "BL   "}))
    return QUIL_Copy(out, size, "BL");
  if (REEL_Leading_part_of_any(r, {"AX ", "AUX   ", "AX   "})) return QUIL_Copy(out, size, "9999");
  if (Sony9100Keeps(r)) {
    char made[10];
    QUIL_Copy(made, r);
    SONY_Make_9100_reel(made);
    return QUIL_Copy(out, size, made);
  }
  std::snprintf(out, size, "%-4.4s", UTIL_Assign_reel(st, r));
}

int32_t Sony5000Carries(const char* name) {
  return NumberedKeeps(name, kHighestKept3, kPreread3) ? 1 : 0;
}
int32_t Sony9000PlusCarries(const char* name) {
  return NumberedKeeps(name, kHighestKept4, kPreread4) ? 1 : 0;
}
int32_t Sony9100Carries(const char* name) { return Sony9100Keeps(name) ? 1 : 0; }

}  // namespace

// The 900, 910 and 5000 write ':' before the frames of every timecode.
const LineForm SONY5000_line = {
    .columns = SONY5000_pos.data(),
    .width = kSonyLineWidth,
    .event_digits = 3,
    .note_column = kSonyNoteColumn,
    .flags = kSonyLine | LINE_ONE_MODE,
};
const LineForm SONY9000_line = {
    .columns = SONY9000_pos.data(),
    .width = kSonyLineWidth,
    .event_digits = 3,
    .note_column = kSonyNoteColumn,
    .flags = kSonyLine,
};
const LineForm SONY9000PLUS_line = {
    .columns = SONY9000_22_pos.data(),
    .width = kSonyLineWidth,
    .event_digits = 3,
    .note_column = kSonyNoteColumn,
    .flags = kSonyLine,
};
const LineForm SONY9100_line = {
    .columns = SONY9100_pos.data(),
    .width = kSonyLineWidth,
    .event_digits = 4,
    .note_column = kSonyNoteColumn,
    .flags = kSonyLine | LINE_MIXED_CASE,
};
const ReelField SONY5000_reel = {
    .carries = Sony5000Carries,
    .text = Sony5000ReelText,
    .label_limit = 999,
    .label_digits = 3,
    .aux_number = 999,
    .preread_number = kPreread3,
};
const ReelField SONY9000PLUS_reel = {
    .carries = Sony9000PlusCarries,
    .text = Sony9000PlusReelText,
    .label_limit = 9999,
    .label_digits = 4,
    .aux_number = 9999,
    .preread_number = kPreread4,
};
const ReelField SONY9100_reel = {
    .carries = Sony9100Carries,
    .text = Sony9100ReelText,
    .label_limit = 9999,
    .label_digits = 4,
    .aux_number = 9999,
    .preread_number = 0,
};

bool SONY_Manual_edit(EngineState&, const Edl* e) {
  const Edl_ext_long* ext = SONY_Ext(e);
  return ext != nullptr && std::strncmp(ext->mode_a, "FM", 3) == 0;
}

// ---------------------------------------------------------------------------
// Reading an event line.
// ---------------------------------------------------------------------------
int SONY5000savemarks(EngineState& st, char* tc_out) {
  return SaveMarks(st, tc_out, kLayouts[kLayout5000].tc_col);
}
int SONY9000savemarks(EngineState& st, char* tc_out) { return SONY5000savemarks(st, tc_out); }
int SONY9000PLUSsavemarks(EngineState& st, char* tc_out) {
  return SaveMarks(st, tc_out, kLayouts[kLayoutPlus].tc_col);
}

void SONY5000geteventnum(EngineState& st) { ReadFields(st, kLayout5000); }
void SONY9000geteventnum(EngineState& st) { SONY5000geteventnum(st); }
void SONY9000PLUSgeteventnum(EngineState& st) { ReadFields(st, kLayoutPlus); }
void SONY9100geteventnum(EngineState& st) {
  ReadFields(st, kLayout9100);
  SONY_Clear_underscores(st.read.field + 10);
}

int SONYis_newedit(EngineState& st, char* line) {
  // The line may go on the event the reader is filling.
  Edl* e = INT_Current_record(st);
  const char* t = SONY_State(st).transfield;
  if (t[0] == 'W' || t[0] == 'D') return 0;
  if (t[0] == 'K' && e != nullptr && (e->flags & EDL_SIDE_B) != 0 &&
      (e->flags & EDL_HAS_RATE) == 0) {
    return 0;
  }
  if (StartsWith(t, "FM")) {
    const Edl_ext_long* ext = SONY_Ext(e);
    if (ext != nullptr && ext->mode_a[0] == 'F' && ext->mode_b[0] == '\0') return 0;
  } else if (t[0] == 'M') {
    return 0;
  }

  bool blank = std::strlen(t) == static_cast<std::size_t>(kTypeWidth);
  for (int i = 0; blank && i < kTypeWidth; ++i) blank = t[i] == ' ';
  if (!blank || e == nullptr) return 1;

  // A line of the event whose type field is blank names a slaved machine.
  const char* source = line != nullptr ? line : st.read.editline;
  SONY_Need_ext(st, e);
  slave* s = Add_Sonyslave(st, e);
  if (s == nullptr) return 1;
  Strnpcpy(s->line, sizeof s->line, source, kLineSize, 132);
  s->absolute = 1;
  std::size_t layout = kLayout5000;
  if (st.session.inedltype == EDL_SONY9000PLUS) layout = kLayoutPlus;
  if (st.session.inedltype == EDL_SONY9100) layout = kLayout9100;
  const SonyLayout& l = kLayouts[layout];
  char tc[16];
  const bool fields = st.session.sys_standard == STANDARD_60I;
  Slot(tc, fields ? 13 : 12, source, l.tc_col, fields ? 12 : 11);
  const int16_t mode = ModeOf(st, tc);
  s->reel_fcm = static_cast<int8_t>(mode);
  s->offset = Timecode_to_frames(st, tc, mode);
  char reel[10];
  Slot(reel, sizeof reel, source, l.reel_col, l.reel_width);
  if (layout == kLayout9100) SONY_Clear_underscores(reel);
  if (layout != kLayout5000) UTIL_Trim_headtail_blanks(reel);
  QUIL_Copy(s->reel, reel);
  st.read.break_func = 1;
  return 1;
}

void SONY5000getreelid(EngineState& st, Edl* e) {
  char reel[10];
  QUIL_Copy(reel, st.read.field + 10);
  if (std::strncmp(reel, "999", 3) == 0) {
    std::memcpy(reel, " AX", 3);
  } else if (std::strncmp(reel, "BLK", 3) == 0) {
    std::memcpy(reel, " BL", 3);
  }
  StoreReel(e, reel);
}

void SONY9000getreelid(EngineState& st, Edl* e) { SONY5000getreelid(st, e); }

void SONY9000PLUSgetreelid(EngineState& st, Edl* e) {
  char reel[10];
  QUIL_Copy(reel, st.read.field + 10);
  if (std::strncmp(reel, "9999", 4) == 0) {
    std::memcpy(reel, " AX ", 4);
  } else if (std::strncmp(reel, "BLK", 3) == 0) {
    std::memcpy(reel, " BL", 3);
  }
  UTIL_Trim_headtail_blanks(reel);
  StoreReel(e, reel);
}

void SONYgettracks(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  if ((e->flags & EDL_SIDE_B) != 0 && e->trans_type <= EDL_KEY_OUT_FADE) return;
  const char* t = st.read.field + 20;
  if (StartsWith(t, "AS")) {
    e->flags |= EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2;
    if (IsFourChannel(st.session.inedltype)) e->flags |= EDL_TRACK_A3 | EDL_TRACK_A4;
    return;
  }
  // Track marks by character of the field: V at character 1, A1 at 2-3,
  // A2 at 4-5.
  if (t[0] == 'V') e->flags |= EDL_TRACK_V;
  if (std::strlen(t) >= 3 && std::strncmp(t + 1, "A1", 2) == 0) e->flags |= EDL_TRACK_A1;
  if (std::strlen(t) >= 5 && std::strncmp(t + 3, "A2", 2) == 0) e->flags |= EDL_TRACK_A2;
  if (Strip(st.read.editline[kAudio3Col]) == 'A') e->flags |= EDL_TRACK_A3;
  if (Strip(st.read.editline[kAudio4Col]) == 'A') e->flags |= EDL_TRACK_A4;
}

int SONYcheckfcm(EngineState& st, Edl* e) {
  Edl* t = st.list.head_rec;
  if (e == nullptr || t == nullptr) return 0;
  if (st.session.sys_standard == STANDARD_PAL) {
    t->record_fcm = e->record_fcm = FCM_PAL;
    st.read.rec_fcm = FCM_PAL;
    SONY_State(st).recfcm_set = FCM_PAL;
    st.read.fcm = TC_Source_mode(st, st.read.fcm);
    return 0;
  }
  if (st.session.sys_standard == STANDARD_60P || st.session.sys_standard == STANDARD_60I) {
    const int16_t mode = TC_Standard_mode(st, st.read.fcm);
    st.read.fcm = st.read.rec_fcm = st.session.user_set_fcm = mode;
    EDL_SetFcmA(t, mode);
    EDL_SetFcmA(e, mode);
    SONY_State(st).recfcm_set = 65535;
  }
  const bool own_modes = st.session.inedltype == EDL_SONY9000 ||
                         st.session.inedltype == EDL_SONY9100 ||
                         (st.session.inedltype == EDL_SONY9000PLUS && st.read.bve5000_tc != 1);
  if (own_modes) {
    char tc[16];
    Slot(tc, sizeof tc, st.read.editline, st.write.src_in_pos, 11);
    st.read.fcm = ModeOf(st, tc);
    Slot(tc, sizeof tc, st.read.editline, st.write.rec_in_pos, 11);
    const int16_t mode = ModeOf(st, tc);
    e->record_fcm = mode;
    st.read.rec_fcm = mode;
    if (SONY_State(st).recfcm_set == 65535) {
      t->record_fcm = mode;
      SONY_State(st).recfcm_set = static_cast<uint16_t>(mode);
    }
    return 0;
  }
  if (SONY_State(st).recfcm_set == 65535) {
    t->record_fcm = e->record_fcm = st.session.user_set_fcm;
    SONY_State(st).recfcm_set = static_cast<uint16_t>(st.session.user_set_fcm);
  }
  e->record_fcm = t->record_fcm;
  st.read.rec_fcm = static_cast<int16_t>(t->record_fcm);
  st.read.fcm = static_cast<int16_t>(t->record_fcm);
  return 0;
}

void SONYgettrans(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  char mode_text[4] = {};
  std::memcpy(mode_text, SONY_State(st).transfield, 3);
  const int w = Atoip(st.read.editline + Entry(st, kKeyNumberEntry, 17));
  const int k = Atoip(st.read.editline + Entry(st, kKeyLevelEntry, 19));
  if (Strip(st.read.editline[st.write.trans_rate_pos]) == ' ' ||
      st.read.editline[st.write.trans_rate_pos] == '\0') {
    QUIL_Copy(SONY_State(st).rate, "00:00");
  } else {
    Slot(SONY_State(st).rate, sizeof SONY_State(st).rate, st.read.editline, st.write.trans_rate_pos,
         kRateWidth);
  }
  std::snprintf(SONY_State(st).new_tc, sizeof SONY_State(st).new_tc, "00:00:%s",
                SONY_State(st).rate);
  const int16_t mode = st.session.sys_standard == STANDARD_60P   ? FCM_60P
                       : st.session.sys_standard == STANDARD_60I ? FCM_60I
                                                                 : FCM_DROP;
  SONY_State(st).rate_in_frms = Timecode_to_frames(st, SONY_State(st).new_tc, mode);
  // A rate field that is not a time gives no rate rather than a negative one.
  if (SONY_State(st).rate_in_frms < 0) SONY_State(st).rate_in_frms = 0;
  const int16_t frames = static_cast<int16_t>(
      SONY_State(st).rate_in_frms > 32767 ? 32767 : SONY_State(st).rate_in_frms);

  auto is = [&](const char* text) { return std::strncmp(mode_text, text, 3) == 0; };
  if (is("FM ")) {
    Edl_ext_long* ext = SONY_Need_ext(st, e);
    if (std::strncmp(ext->mode_a, "FM", 3) != 0) {
      QUIL_Copy(ext->mode_a, "FM");
    } else {
      e->flags |= EDL_SIDE_B | EDL_HAS_RATE;
      e->trans_type = EDL_DISSOLVE;
      QUIL_Copy(ext->mode_b, "FM");
      e->trans_rate = 0;
    }
    return;
  }
  if (is("MBF") || is("MB ")) {
    Edl_ext_long* ext = SONY_Need_ext(st, e);
    QUIL_Copy(ext->mode_a, is("MBF") ? "MBF" : "MB");
    e->flags |= EDL_SIDE_B | EDL_HAS_RATE;
    return;
  }
  if (is("MV ") || is("MVD") || is("M  ")) {
    Edl_ext_long* ext = SONY_Need_ext(st, e);
    if (is("MV ")) {
      QUIL_Copy(ext->mode_b, "MV");
      e->trans_type = EDL_KEY_BG_FADE;
    } else if (is("MVD")) {
      QUIL_Copy(ext->mode_b, "MVD");
      e->trans_type = EDL_KEY_OUT;
    } else {
      QUIL_Copy(ext->mode_b, "M  ");
      e->trans_type = 1;
    }
    e->trans_rate = 0;
    return;
  }
  if (mode_text[0] == 'W') {
    e->flags |= EDL_HAS_RATE;
    // A wipe keeps a pattern number, so it never reads back as a cut; pattern 0000 has its own
    // code, as the writer gives it.
    e->trans_type =
        w == 0 ? EDL_WIPE_ZERO : static_cast<int16_t>(w < 1 ? 1 : (w > 9999 ? 9999 : w));
    e->trans_rate = frames;
  } else if (mode_text[0] == 'D') {
    e->flags |= EDL_HAS_RATE;
    e->trans_type = EDL_DISSOLVE;
    e->trans_rate = frames;
  } else if (is("KB ") || is("KBF")) {
    e->trans_type = is("KB ") ? EDL_KEY_BG : EDL_KEY_BG_FADE;
    SONY_Need_ext(st, e)->key_level = k;
  } else if (is("KI ")) {
    e->flags |= EDL_HAS_RATE;
    e->trans_rate = frames;
    SONY_Need_ext(st, e)->key_io_number = w;
  } else if (is("KO ")) {
    e->flags |= EDL_HAS_RATE;
    e->trans_type = e->trans_type == EDL_KEY_BG_FADE ? EDL_KEY_OUT_FADE : EDL_KEY_OUT;
    e->trans_rate = frames;
    SONY_Need_ext(st, e)->key_io_number = w;
  } else if (mode_text[0] == 'C' && e->trans_type == EDL_CUT) {
    return;
  }
  const Edl* t = TitleOf(st, e);
  if (t != nullptr && e->record_fcm != EDL_GetFcmA(t)) AdjustEffectRate(st, e);
}

// ---------------------------------------------------------------------------
// Writing an event line.
// ---------------------------------------------------------------------------
void SONYputtracks(EngineState& st, Edl* e, int16_t side) {
  if (e == nullptr) return;
  char main[kTrackWidth + 1] = "     ";
  const uint32_t f = e->flags;
  const bool split_event = (e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT) &&
                           e->delay > kLongSplit;
  bool video = (f & EDL_TRACK_V) != 0;
  bool audio = true;
  if (split_event) {
    const bool video_side = (e->trans_type == EDL_VIDEO_SPLIT && side != 1) ||
                            (e->trans_type == EDL_AUDIO_SPLIT && side == 1);
    video = video_side;
    audio = !video_side;
  }
  if (video) main[0] = 'V';
  if (audio) {
    const bool a1 = (f & EDL_TRACK_A1) != 0;
    const bool a2 = (f & EDL_TRACK_A2) != 0;
    const bool a34 = (f & (EDL_TRACK_A3 | EDL_TRACK_A4)) != 0;
    const bool v_a1_a2 = (f & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2)) != 0;
    if (a1) std::memcpy(main + 1, "A1", 2);
    if (a2) std::memcpy(main + 3, "A2", 2);
    if (IsTwoChannel(st.session.outedltype) && !v_a1_a2 && a34) std::memcpy(main + 1, "A1", 2);
    if (IsFourChannel(st.session.outedltype) && a34) {
      char second[kTrackWidth + 1] = "     ";
      if ((f & EDL_TRACK_A3) != 0) std::memcpy(second, "A3", 2);
      if ((f & EDL_TRACK_A4) != 0) std::memcpy(second + 2, "A4", 2);
      std::memcpy(st.write.blank_line + kAudio3Col, second, kTrackWidth);
      if (st.session.outedltype == EDL_SONY9100 && !v_a1_a2) main[1] = 'A';
    }
  }
  std::memcpy(st.write.blank_line + st.write.track_pos, main, kTrackWidth);
}

void SONYout_split(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  if (e->delay > kLongSplit) {
    AddAssembledLine(st, e, 1)[st.write.trans_type_pos] = 'C';
    char* second = AddAssembledLine(st, e, 2);
    second[st.write.trans_type_pos] = 'C';
    // The second line takes the next free event number, counting down from
    // the top of the target's numbers.
    const int16_t top = SONY_First_free_edit_num(st.session.outedltype);
    if (SONY_State(st).free_edit_num <= 1 || SONY_State(st).free_edit_num > top)
      SONY_State(st).free_edit_num = top;
    SONY_State(st).free_edit_num = static_cast<int16_t>(SONY_State(st).free_edit_num - 1);
    char number[16];
    std::snprintf(number, sizeof number, st.session.outedltype == EDL_SONY9100 ? "%4.4i" : "%3.3i",
                  SONY_State(st).free_edit_num);
    PutInLine(second, st.write.event_pos, number, static_cast<int>(std::strlen(number)));
    return;
  }
  char ss_ff[6];
  if (e->trans_type == EDL_AUDIO_SPLIT) {
    char* line = AddAssembledLine(st, e, 1);
    line[st.write.trans_type_pos] = 'C';
    SecondsFrames(st, e->delay, FCM_DROP, ss_ff);
    PutInLine(line, st.write.trans_rate_pos - 1, "+", 1);
    PutInLine(line, st.write.trans_rate_pos, ss_ff, 5);
  } else {
    char* line = AddAssembledLine(st, e, 2);
    line[st.write.trans_type_pos] = 'C';
    SecondsFrames(st, std::abs(e->delay), FCM_DROP, ss_ff);
    PutInLine(line, st.write.trans_rate_pos - 1, "-", 1);
    PutInLine(line, st.write.trans_rate_pos, ss_ff, 5);
  }
}

void SONYout_key(EngineState& st, Edl* e, int16_t side) {
  if (e == nullptr || st.write.tail_edl == nullptr) return;
  char* line = st.write.tail_edl->text;
  char level[16] = "99";
  char number[16] = "0080";
  const Edl_ext_long* ext = SONY_Ext(e);
  if (EDL_IsSony(st.session.inedltype) && ext != nullptr) {
    // The fields hold two and four digits: larger numbers are clamped.
    const int l = ext->key_level < 0 ? 0 : (ext->key_level > 99 ? 99 : ext->key_level);
    const int n =
        ext->key_io_number < 0 ? 0 : (ext->key_io_number > 9999 ? 9999 : ext->key_io_number);
    std::snprintf(level, sizeof level, "%2.2i", l);
    std::snprintf(number, sizeof number, "%4.4i", n);
  }
  const int16_t type = e->trans_type;
  const bool fade = type == EDL_KEY_BG_FADE || type == EDL_KEY_OUT_FADE;
  const bool out = type == EDL_KEY_OUT || type == EDL_KEY_OUT_FADE;
  char code[40];
  if (side == 1) {
    std::snprintf(code, sizeof code, "%s%s ", fade ? "KBF  " : "KB   ", level);
  } else {
    std::snprintf(code, sizeof code, "%s%s ", out ? "KO " : "KI ", number);
  }
  PutInLine(line, st.write.trans_type_pos, code, 8);
  // A faded key shows its background lead-in like a plain one: without it
  // the lead-in of the edit would be lost.
  if (side == 1 && (type == EDL_KEY_BG || type == EDL_KEY_BG_FADE) && e->delay > 0) {
    int32_t in = e->src_in_a;
    int32_t mode = EDL_GetFcmA(e);
    LINE_Source_in_record_mode(st, e, &in, &mode);
    const char* tc =
        TC_Frames_to_timecode(st, in - e->delay, static_cast<int16_t>(mode), st.session.outedltype);
    PutInLine(line, st.write.src_in_pos, tc, static_cast<int>(std::strlen(tc)));
    // In the event's own record mode, like the rest of its line.
    tc = TC_Frames_to_timecode(st, e->rec_in_a - e->delay, static_cast<int16_t>(e->record_fcm),
                               st.session.outedltype);
    PutInLine(line, st.write.rec_in_pos, tc, static_cast<int>(std::strlen(tc)));
  }
  if (side == 2) {
    char ss_ff[6];
    SecondsFrames(st, e->trans_rate < kLongestKeyRate ? e->trans_rate : kLongestKeyRate,
                  FCM_NONDROP, ss_ff);
    PutInLine(line, st.write.trans_rate_pos, ss_ff, 5);
  }
}
