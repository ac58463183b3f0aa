// Event-line assembly: the column tables of the formats, the assembly of one
// fixed-column event line, and the output line nodes an event's text is
// built from.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/reels.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/timecode_engine.h"

int16_t event_pos = 0, reel_pos = 5, track_pos = 10, trans_type_pos = 16, trans_rate_pos = 21;
int16_t src_in_pos = 25, src_out_pos = 38, rec_in_pos = 51, rec_out_pos = 64;
const int16_t* pos_offset = nullptr;
char blank_line[260] = "";
char field_buff[16] = "";

namespace {

// Entries 0-8: event number, reel, tracks, transition type, transition rate,
// source in, source out, record in, record out.
constexpr std::array<int16_t, 9> CMX340_pos = {0, 5, 10, 16, 21, 25, 38, 51, 64};
constexpr std::array<int16_t, 9> CMX3600_pos = {0, 5, 14, 20, 25, 29, 41, 53, 65};
constexpr std::array<int16_t, 9> GVG4_pos = {0, 5, 12, 17, 22, 26, 39, 52, 65};
constexpr std::array<int16_t, 9> GVG4PLUS_pos = {0, 5, 12, 19, 24, 28, 40, 53, 65};
// The Sony tables go on with the columns only the Sony handlers read.
constexpr std::array<int16_t, 31> SONY5000_pos = {
    0, 4, 8, 14, 23, 29, 42, 55, 68,                    // 0-8
    17, 19, 17, 22,                                     // 9-12
    84, 87, 0, 6, 0, 62, 68, 0, 56, 68, 7, 10, 7, 11,   // 13-26
    18,                                                 // 27
    55, 0, 10};                                         // 28-30
constexpr std::array<int16_t, 39> SONY9000_pos = {
    0, 4, 8, 14, 23, 29, 42, 55, 68,                    // 0-8
    17, 19, 17, 22,                                     // 9-12
    84, 87, 0, 6, 0, 62, 68, 0, 56, 68, 7, 10, 7, 11,   // 13-26
    21,                                                 // 27
    55, 0, 10,                                          // 28-30
    94, 96, 84, 88, 94, 98, 103,                        // 31-37
    4};                                                 // 38
constexpr std::array<int16_t, 39> SONY9000_22_pos = {
    0, 4, 11, 17, 26, 32, 44, 56, 68,                   // 0-8
    20, 22, 20, 25,                                     // 9-12
    84, 87, 0, 6, 0, 62, 68, 0, 56, 68, 7, 10, 7, 11,   // 13-26
    21,                                                 // 27
    55, 0, 10,                                          // 28-30
    94, 96, 84, 88, 94, 98, 103,                        // 31-37
    4};                                                 // 38
constexpr std::array<int16_t, 39> SONY9100_pos = {
    0, 5, 12, 18, 26, 32, 44, 56, 68,                   // 0-8
    20, 22, 20, 25,                                     // 9-12
    84, 87, 0, 6, 0, 62, 68, 0, 56, 68, 7, 10, 7, 11,   // 13-26
    21,                                                 // 27
    55, 0, 10,                                          // 28-30
    94, 96, 84, 88, 94, 98, 103,                        // 31-37
    5};                                                 // 38

// The column table of each internal format.
constexpr std::array<const int16_t*, EDL_FORMAT_ROWS> kColumnTables = {
    CMX340_pos.data(),       // 0 CMX 340
    CMX3600_pos.data(),      // 1 CMX 3600
    CMX3600_pos.data(),      // 2 reserved
    GVG4_pos.data(),         // 3 GVG I
    GVG4PLUS_pos.data(),     // 4 GVG II
    SONY5000_pos.data(),     // 5 Sony 900
    SONY5000_pos.data(),     // 6 Sony 910
    SONY5000_pos.data(),     // 7 Sony 5000
    SONY9000_pos.data(),     // 8 Sony 9000
    SONY9000_22_pos.data(),  // 9 Sony 9000 v2.2+
    SONY9100_pos.data(),     // 10 Sony 9100
};

// The names a preread reel goes by.
constexpr std::array<const char*, 4> kPrereadNames = {"PREREAD", "PRERD", "PRE-RD", "PRE-READ"};

// R matches a name when the name begins with R.
bool Matches(const char* r, const char* name) {
  return std::strncmp(name, r, std::strlen(r)) == 0;
}

template <std::size_t N>
bool MatchesAny(const char* r, const std::array<const char*, N>& names) {
  for (const char* n : names) {
    if (Matches(r, n)) return true;
  }
  return false;
}

bool IsPreread(const char* r) { return MatchesAny(r, kPrereadNames); }

bool HasLetters(const char* s) {
  for (; *s != '\0'; ++s) {
    if (std::isalpha(static_cast<unsigned char>(*s))) return true;
  }
  return false;
}

bool HasBlank(const char* s) { return std::strchr(s, ' ') != nullptr; }

// Writes text at a column of the line being assembled, never past the
// line's end columns.
void Put(int col, const char* text) {
  if (col < 0 || text == nullptr) return;
  const int limit = EDL_IsSony(outedltype) ? CURLINELEN : CURLINELEN - 2;
  for (int i = 0; text[i] != '\0' && col + i < limit; ++i) blank_line[col + i] = text[i];
}

void PutTimecode(int col, int32_t frames, int32_t mode) {
  Put(col, Frames_to_timecode(frames, static_cast<int16_t>(mode), outedltype));
}

// The reel text for the target format.
void MapReel(const char* reel, char* out, std::size_t size) {
  char r[10];
  QUIL_Copy(r, reel);
  UTIL_Trim_head_blanks(r);
  const int n = std::atoi(r);
  auto assigned = [&](const char* fmt) { std::snprintf(out, size, fmt, UTIL_Assign_reel(r)); };
  auto number = [&](const char* fmt) { std::snprintf(out, size, fmt, n); };
  auto literal = [&](const char* text) { QUIL_Copy(out, size, text); };

  switch (outedltype) {
    case EDL_CMX340: {
      constexpr std::array<const char*, 3> black = {"BL", "BLK", "BLACK"};
      constexpr std::array<const char*, 2> aux = {"AX", "AUX"};
      if (n < 1 && MatchesAny(r, black)) return literal(" BL");
      if (n < 1 && MatchesAny(r, aux)) return literal(" AX");
      if (n < 1 && IsPreread(r)) return literal(" AX");
      if (n >= 1 && n <= 253 && !HasLetters(r)) return number("%-3.3i");
      if (n >= 1 && n <= 253 && std::strlen(r) == 4 && r[3] == 'B') return literal(r);
      return assigned("%-3.3s");
    }
    case EDL_CMX3600:
    case EDL_RESERVED: {
      constexpr std::array<const char*, 4> black = {" BL", "BL ", "BLK", "BLACK "};
      constexpr std::array<const char*, 3> aux = {" AX", "AX ", "AUX   "};
      if (MatchesAny(r, black)) return literal("      BL");
      if (MatchesAny(r, aux)) return literal("      AX");
      // Preread reels keep their own name.
      if (!HasBlank(r)) return literal(r);
      return assigned("%-3.3s");
    }
    case EDL_GVG1:
    case EDL_GVG2: {
      constexpr std::array<const char*, 5> black = {" BL", "      BL", "BL ", "BLK", "BLACK "};
      constexpr std::array<const char*, 4> aux = {" AX", "      AX", "AX ", "AUX   "};
      if (MatchesAny(r, black)) return literal("BLACK");
      if (MatchesAny(r, aux)) return literal("AUX");
      if (IsPreread(r)) return literal("PRERD");
      if (std::strlen(r) > 6) return assigned("%-3.3s");
      if (!HasBlank(r)) return literal(r);
      return assigned("%-3.3s");
    }
    case EDL_SONY900:
    case EDL_SONY910:
    case EDL_SONY5000:
    case EDL_SONY9000:
    case EDL_SONY9000PLUS: {
      const bool plus = outedltype == EDL_SONY9000PLUS;
      constexpr std::array<const char*, 4> black = {" BL", "BL ", "BLK", "BLACK "};
      constexpr std::array<const char*, 3> aux = {" AX", "AX ", "AUX   "};
      if (n < 1 && MatchesAny(r, black)) return literal("BL");
      if (n < 1 && MatchesAny(r, aux)) return literal(plus ? "9999" : "999");
      if (n < 1 && IsPreread(r)) return literal(plus ? "7777" : "777");
      if (!HasLetters(r) && n >= 1 && n <= (plus ? 9998 : 998)) return number(plus ? "%-4.4i" : "%-3.3i");
      return assigned(plus ? "%-4.4s" : "%-3.3s");
    }
    case EDL_SONY9100: {
      constexpr std::array<const char*, 4> black = {"BL ", "BLK", "BLACK ", "BL   "};
      constexpr std::array<const char*, 3> aux = {"AX ", "AUX   ", "AX   "};
      if (MatchesAny(r, black)) return literal("BL");
      if (MatchesAny(r, aux)) return literal("9999");
      char trimmed[10];
      QUIL_Copy(trimmed, r);
      UTIL_Trim_headtail_blanks(trimmed);
      if (std::strlen(trimmed) > 6) return assigned("%-4.4s");
      if (!HasBlank(r)) {
        // Short names take the model's padded form (12 -> 0012, AB -> AB__).
        if (std::strlen(r) > 3) return literal(r);
        char made[10];
        QUIL_Copy(made, r);
        return literal(SONY_Make_9100_reel(made));
      }
      return assigned("%-4.4s");
    }
    default:
      return literal(r);
  }
}

bool SonyFm(const Edl* e) {
  if (!EDL_IsSony(inedltype) || e->ext == nullptr) return false;
  if (QVMemoryPtrGetSize(e->ext) < sizeof(Edl_ext_long)) return false;
  const Edl_ext_long* ext = reinterpret_cast<const Edl_ext_long*>(e->ext);
  return std::strncmp(ext->mode_a, "FM", 3) == 0;
}

// Source out of a side moved by the side's speed records (Sony targets).
bool SpeedSourceOut(const Edl* e, const char* reel, int32_t in, int32_t dur, int32_t* out) {
  if (!EDL_IsSony(outedltype) || e->ext == nullptr) return false;
  bool found = false;
  for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
    if (std::strncmp(d->reel, reel, 9) != 0) continue;
    const int p = std::atoi(UTIL_Fps_to_percent(d));
    *out = in + static_cast<int32_t>((static_cast<int64_t>(dur) * p) / 100);
    found = true;
  }
  return found;
}

}  // namespace

void UTIL_Align_pos(int16_t format) {
  if (format < 0 || format >= static_cast<int16_t>(EDL_FORMAT_ROWS)) {
    if (pos_offset != nullptr) return;
    format = EDL_CMX340;
  }
  pos_offset = kColumnTables[static_cast<std::size_t>(format)];
  event_pos = pos_offset[0];
  reel_pos = pos_offset[1];
  track_pos = pos_offset[2];
  trans_type_pos = pos_offset[3];
  trans_rate_pos = pos_offset[4];
  src_in_pos = pos_offset[5];
  src_out_pos = pos_offset[6];
  rec_in_pos = pos_offset[7];
  rec_out_pos = pos_offset[8];
  if (sys_standard == 4) {
    src_out_pos = static_cast<int16_t>(src_out_pos + 2);
    rec_in_pos = static_cast<int16_t>(rec_in_pos + 3);
    rec_out_pos = static_cast<int16_t>(rec_out_pos + 4);
  }
}

char* PROC_Assemble_edit_line(Edl* e, int16_t side) {
  const int width = CURLINELEN > 0 && CURLINELEN < static_cast<int>(sizeof blank_line) - 1
                        ? CURLINELEN
                        : 80;
  std::memset(blank_line, ' ', static_cast<std::size_t>(width) + 1);
  blank_line[width + 1] = '\0';

  if (EDL_IsSony(outedltype) && SONYfirstline == 0) {
    if (outfile != nullptr) std::fputc('\0', outfile);
    SONYfirstline = 1;
  }

  const int16_t type = e->trans_type;
  const int32_t fcm_a = EDL_GetFcmA(e);
  const int32_t fcm_b = EDL_GetFcmB(e);

  if ((type == EDL_AUDIO_SPLIT || type == EDL_VIDEO_SPLIT) && side == 0 && EDL_IsCmx(outedltype)) {
    std::snprintf(blank_line, sizeof blank_line, "%s%s\r\n",
                  type == EDL_AUDIO_SPLIT ? "SPLIT: AUDIO DELAY= " : "SPLIT: VIDEO DELAY= ",
                  Frames_to_timecode(e->delay, static_cast<int16_t>(fcm_a), outedltype));
    return blank_line;
  }

  const bool four_digits = outedltype == EDL_GVG1 || outedltype == EDL_GVG2 || outedltype == EDL_SONY9100;
  std::snprintf(field_buff, sizeof field_buff, four_digits ? "%4.4i" : "%3.3i", e->event_num);
  Put(event_pos, field_buff);

  char reel[16];
  MapReel(side == 2 ? e->reel_b : e->reel_a, reel, sizeof reel);
  Put(reel_pos, reel);

  CVT_Handlers(outedltype).Put_tracks(e, side);

  const bool fm = SonyFm(e);
  // Source in.
  if (side == 0) {
    PutTimecode(src_in_pos, e->src_in_a - e->delay, fcm_a);
  } else if (side == 1) {
    PutTimecode(src_in_pos, e->src_in_a, fcm_a);
  } else {
    PutTimecode(src_in_pos, e->src_in_b, fcm_b);
  }
  // Source out.
  if (side == 0) {
    PutTimecode(src_out_pos, e->src_in_a, fcm_a);
  } else if (side == 1) {
    int32_t out = e->src_in_a + (fm ? e->dur_b : e->dur_a);
    SpeedSourceOut(e, e->reel_a, e->src_in_a, fm ? e->dur_b : e->dur_a, &out);
    PutTimecode(src_out_pos, out, fcm_a);
  } else {
    int32_t out = e->src_in_b + e->dur_b;
    SpeedSourceOut(e, e->reel_b, e->src_in_b, e->dur_b, &out);
    PutTimecode(src_out_pos, out, fcm_b);
  }
  // Record in and out.
  int32_t rec_in = 0;
  int32_t rec_out = 0;
  if (side == 0) {
    rec_in = e->rec_in_a - e->delay;
    rec_out = e->rec_in_a;
  } else if (side == 1) {
    rec_in = e->rec_in_a;
    rec_out = e->rec_in_a + (fm ? e->dur_b : e->dur_a);
  } else if (type < EDL_KEY_BG) {
    rec_in = e->rec_in_a + e->dur_a;
    rec_out = e->rec_in_b + e->dur_b;
  } else if (type <= EDL_KEY_OUT_FADE) {
    rec_in = e->rec_in_a;
    rec_out = e->rec_in_a + e->dur_b;
  } else {
    rec_in = e->rec_in_a + e->delay;
    rec_out = e->rec_in_a + e->dur_a;
  }
  PutTimecode(rec_in_pos, rec_in, e->record_fcm);
  PutTimecode(rec_out_pos, rec_out, e->record_fcm);

  CVT_Handlers(outedltype).Put_options(e, blank_line);

  if (EDL_IsSony(outedltype)) {
    int end = width;
    while (end > 0 && (blank_line[end - 1] == ' ' || blank_line[end - 1] == '\0')) --end;
    blank_line[end] = '\r';
    blank_line[end + 1] = '\n';
    blank_line[end + 2] = '\0';
  } else {
    blank_line[width - 2] = '\r';
    blank_line[width - 1] = '\n';
    blank_line[width] = '\0';
  }
  return blank_line;
}

// ---------------------------------------------------------------------------
// Output line nodes and the event text.
// ---------------------------------------------------------------------------
char* IO_Add_node() {
  OutLine* n = QUIL_NewRecordOrExit<OutLine>();
  if (tail_edl != nullptr) {
    tail_edl->next = n;
  } else {
    head_edl = n;
  }
  tail_edl = n;
  node = n;
  return n->text;
}

void IO_Release_nodes() {
  OutLine* n = head_edl;
  while (n != nullptr) {
    OutLine* next = n->next;
    QUIL_FreeRecord(n);
    n = next;
  }
  head_edl = tail_edl = node = nullptr;
}

void IO_Release_out_buff() {
  QUIL_FreeRecord(edl_out_buff);
  edl_out_buff = nullptr;
  charctr = 0;
}

// A line's text runs up to and including its LF, NUL bytes included: the
// Sony title block leads its lines with NULs that the file must keep. Only a
// line without any LF ends at its first NUL.
int16_t UTIL_Strnlen(const char* line) {
  constexpr int16_t kMax = 134;
  for (int16_t n = 0; n < kMax; ++n) {
    if (line[n] == '\n') return static_cast<int16_t>(n + 1);
  }
  int16_t n = 0;
  while (n < kMax && line[n] != '\0') ++n;
  return n;
}

char* IO_Build_buffer(int16_t lines) {
  IO_Release_out_buff();
  // Sized from the line count, but never smaller than the lines hold.
  std::size_t size = (static_cast<std::size_t>(CURLINELEN) + 1) *
                     (static_cast<std::size_t>(lines < 0 ? 0 : lines) + 1);
  std::size_t need = 1;
  for (const OutLine* n = head_edl; n != nullptr; n = n->next) need += static_cast<std::size_t>(UTIL_Strnlen(n->text));
  if (need > size) size = need;
  edl_out_buff = static_cast<char*>(QVMemoryPtrCreate(size, nullptr, 1, 0, -1));
  if (edl_out_buff == nullptr) ERR_NoBlock();
  charctr = 0;
  for (const OutLine* n = head_edl; n != nullptr; n = n->next) {
    const int16_t len = UTIL_Strnlen(n->text);
    std::memcpy(edl_out_buff + charctr, n->text, static_cast<std::size_t>(len));
    charctr += len;
  }
  IO_Release_nodes();
  if (outedltype != EDL_SONY9100) {
    for (int32_t i = 0; i < charctr; ++i) {
      const char c = edl_out_buff[i];
      if (c >= 'a' && c <= 'z') edl_out_buff[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return edl_out_buff;
}

int16_t IO_Setparity(int16_t ch) {
  int ones = 0;
  for (int b = 0; b < 7; ++b) ones += (ch >> b) & 1;
  return (ones & 1) != 0 ? static_cast<int16_t>(ch | 0x80) : ch;
}

int32_t IO_Put_text(FILE* file, const char* text, int32_t length, int_Edltype target) {
  if (file == nullptr || text == nullptr) return -1;
  const bool sony = EDL_IsSony(target);
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      if (i == 0 || text[i - 1] != '\r') std::fputc(sony ? 0x8D : '\r', file);
      std::fputc('\n', file);
      if (sony) std::fputc(0x0F, file);
    } else if (sony) {
      std::fputc(c == '\r' ? 0x8D : IO_Setparity(c), file);
    } else {
      std::fputc(c, file);
    }
  }
  return std::ferror(file) != 0 ? -1 : 0;
}

int UTIL_Check_audio34(int16_t column) {
  if (cur_rec == nullptr) return 0;
  const uint32_t f = cur_rec->flags;
  const bool a3 = (f & EDL_TRACK_A3) != 0;
  const bool a4 = (f & EDL_TRACK_A4) != 0;
  if (!a3 && !a4) return 0;
  const bool others = (f & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2)) != 0;
  const char* text = nullptr;
  if (a3 && a4) {
    text = others ? "Audio channels 3 and 4 originally used in this edit. \n"
                  : "Warning**: ONLY Audio 3 and 4 were originally used in this edit.\n";
  } else if (a3) {
    text = others ? "Audio channel 3 originally used in this edit. \n"
                  : "Warning**: ONLY Audio channel 3 was originally used in this edit.\n";
  } else {
    text = others ? "Audio channel 4 originally used in this edit. \n"
                  : "Warning**: ONLY Audio channel 4 was originally used in this edit.\n";
  }
  char* line = IO_Add_node();
  const int col = column < 0 ? 0 : (column > 100 ? 100 : column);
  std::memset(line, ' ', static_cast<std::size_t>(col));
  QUIL_Copy(line + col, sizeof(OutLine::text) - static_cast<std::size_t>(col), text);
  return 1;
}
