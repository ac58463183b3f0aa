// Event-line assembly: the assembly of one fixed-column event line in the
// layout of the target format's row, and the output line nodes an event's
// text is built from.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

const FormatHandlers& Out(EngineState& st) { return CVT_Handlers(st.session.outedltype); }

bool TargetLineHas(EngineState& st, uint8_t flag) { return (Out(st).line->flags & flag) != 0; }

// Writes text at a column of the line being assembled, never at or past
// `limit`, the column of the line's end.
void Put(EngineState& st, int limit, int col, const char* text) {
  if (col < 0 || text == nullptr || col >= limit) return;
  const std::size_t n = ::strnlen(text, static_cast<std::size_t>(limit - col));
  std::memcpy(st.write.blank_line + col, text, n);
}

void PutTimecode(EngineState& st, int limit, int col, int32_t frames, int32_t mode) {
  Put(st, limit, col,
      TC_Frames_to_timecode(st, frames, static_cast<int16_t>(mode), st.session.outedltype));
}

// The reel text for the target format (its row `target`): its reel field's
// text of the name without its leading blanks.
void MapReel(EngineState& st, const FormatHandlers& target, const char* reel, char* out,
             std::size_t size) {
  char r[10];
  QUIL_Copy(r, reel);
  UTIL_Trim_head_blanks(r);
  target.reel_field->text(st, r, out, size);
}

// Source out of a side moved by the side's speed records, for targets whose
// source out runs at the speed (`speed_out`).
bool SpeedSourceOut(EngineState& st, bool speed_out, const Edl* e, const char* reel, int32_t in,
                    int32_t dur, int32_t* out) {
  if (!speed_out || e->ext == nullptr) return false;
  bool found = false;
  for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
    if (std::strncmp(d->reel, reel, 9) != 0) continue;
    const int p = std::atoi(UTIL_Fps_to_percent(st, d));
    *out = in + static_cast<int32_t>((static_cast<int64_t>(dur) * p) / 100);
    found = true;
  }
  return found;
}

// The frames a side's source out lies beyond its in plus length (`extra`), for a side without a
// speed record: a side at a speed names its out by the speed, as the target counts it.
int32_t SourceOutExtra(const Edl* e, const char* reel, int32_t extra) {
  if (e->ext == nullptr) return extra;
  for (const dtdata* d = e->ext->dtdata_head; d != nullptr; d = d->next) {
    if (std::strncmp(d->reel, reel, 9) == 0) return 0;
  }
  return extra;
}

// The event number in at least `width` digits, zeros in front (more digits
// when it has them): the line's field, without a formatter per event.
void EventNumberText(EngineState& st, int32_t n, int width, char* out) {
  if (n < 0) {
    std::snprintf(out, sizeof st.write.field_buff, "%.*i", width, static_cast<int>(n));
    return;
  }
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  int at = 0;
  for (int pad = width - count; pad > 0; --pad) out[at++] = '0';
  while (count > 0) out[at++] = digits[--count];
  out[at] = '\0';
}

}  // namespace

void UTIL_Align_pos(EngineState& st, int16_t format) {
  if (!CVT_Format_supported(format)) {
    if (st.write.pos_offset != nullptr) return;
    format = EDL_CMX340;
  }
  st.write.pos_offset = CVT_Handlers(format).line->columns;
  st.write.event_pos = st.write.pos_offset[0];
  st.write.reel_pos = st.write.pos_offset[1];
  st.write.track_pos = st.write.pos_offset[2];
  st.write.trans_type_pos = st.write.pos_offset[3];
  st.write.trans_rate_pos = st.write.pos_offset[4];
  st.write.src_in_pos = st.write.pos_offset[5];
  st.write.src_out_pos = st.write.pos_offset[6];
  st.write.rec_in_pos = st.write.pos_offset[7];
  st.write.rec_out_pos = st.write.pos_offset[8];
  if (st.session.sys_standard == STANDARD_60I) {
    st.write.src_out_pos = static_cast<int16_t>(st.write.src_out_pos + 2);
    st.write.rec_in_pos = static_cast<int16_t>(st.write.rec_in_pos + 3);
    st.write.rec_out_pos = static_cast<int16_t>(st.write.rec_out_pos + 4);
  }
}

void LINE_Source_in_record_mode(EngineState& st, const Edl* e, int32_t* frames, int32_t* mode) {
  if (!TargetLineHas(st, LINE_ONE_MODE) || st.session.sys_standard != STANDARD_NTSC) return;
  const auto thirty = [](int32_t m) { return m == FCM_DROP || m == FCM_NONDROP; };
  if (!thirty(*mode) || !thirty(e->record_fcm) || *mode == e->record_fcm) return;
  // The text is what the source's tape is addressed by: it stays, and only
  // its count changes.
  char text[TC_TEXT_SIZE];
  QUIL_Copy(text, TC_Frames_to_timecode(st, *frames, static_cast<int16_t>(*mode), EDL_CMX3600));
  const int32_t counted = Timecode_to_frames(st, text, static_cast<int16_t>(e->record_fcm));
  if (counted < 0) return;
  *frames = counted;
  *mode = e->record_fcm;
}

char* PROC_Assemble_edit_line(EngineState& st, Edl* e, int16_t side) {
  // The target's row and line flags, looked up once for the line.
  const FormatHandlers& target = Out(st);
  const uint8_t flags = target.line->flags;
  const int width = st.write.CURLINELEN > 0 &&
                            st.write.CURLINELEN < static_cast<int>(sizeof st.write.blank_line) - 1
                        ? st.write.CURLINELEN
                        : 80;
  std::memset(st.write.blank_line, ' ', static_cast<std::size_t>(width) + 1);
  st.write.blank_line[width + 1] = '\0';

  if ((flags & LINE_LEAD_NUL) != 0 && st.write.SONYfirstline == 0) {
    if (st.write.outfile != nullptr) std::fputc('\0', st.write.outfile);
    st.write.SONYfirstline = 1;
  }

  // The line's end columns stay clear for the line end.
  const int limit = (flags & LINE_RAGGED) != 0 ? st.write.CURLINELEN : st.write.CURLINELEN - 2;
  const int16_t type = e->trans_type;
  int32_t fcm_a = EDL_GetFcmA(e);
  int32_t fcm_b = EDL_GetFcmB(e);
  int32_t src_in_a = e->src_in_a;
  int32_t src_in_b = e->src_in_b;
  LINE_Source_in_record_mode(st, e, &src_in_a, &fcm_a);
  LINE_Source_in_record_mode(st, e, &src_in_b, &fcm_b);

  const bool four_digits = target.line->event_digits == 4;
  EventNumberText(st, e->event_num, four_digits ? 4 : 3, st.write.field_buff);
  Put(st, limit, st.write.event_pos, st.write.field_buff);

  char reel[16];
  MapReel(st, target, side == 2 ? e->reel_b : e->reel_a, reel, sizeof reel);
  Put(st, limit, st.write.reel_pos, reel);

  target.Put_tracks(st, e, side);

  const bool fm = CVT_Handlers(st.session.inedltype).manual_edit(st, e);
  const bool speed_out = (flags & LINE_SPEED_OUT) != 0;
  // Source in.
  if (side == 0) {
    PutTimecode(st, limit, st.write.src_in_pos, src_in_a - e->delay, fcm_a);
  } else if (side == 1) {
    PutTimecode(st, limit, st.write.src_in_pos, src_in_a, fcm_a);
  } else {
    PutTimecode(st, limit, st.write.src_in_pos, src_in_b, fcm_b);
  }
  // Source out.
  if (side == 0) {
    PutTimecode(st, limit, st.write.src_out_pos, src_in_a, fcm_a);
  } else if (side == 1) {
    int32_t out =
        src_in_a + (fm ? e->dur_b : e->dur_a) + SourceOutExtra(e, e->reel_a, e->src_extra_a);
    SpeedSourceOut(st, speed_out, e, e->reel_a, src_in_a, fm ? e->dur_b : e->dur_a, &out);
    PutTimecode(st, limit, st.write.src_out_pos, out, fcm_a);
  } else {
    int32_t out = src_in_b + e->dur_b + SourceOutExtra(e, e->reel_b, e->src_extra_b);
    SpeedSourceOut(st, speed_out, e, e->reel_b, src_in_b, e->dur_b, &out);
    PutTimecode(st, limit, st.write.src_out_pos, out, fcm_b);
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
  } else if (type < EDL_KEY_BG || type == EDL_WIPE_ZERO) {
    rec_in = e->rec_in_a + e->dur_a;
    rec_out = e->rec_in_b + e->dur_b;
  } else if (type <= EDL_KEY_OUT_FADE) {
    rec_in = e->rec_in_a;
    rec_out = e->rec_in_a + e->dur_b;
  } else {
    rec_in = e->rec_in_a + e->delay;
    rec_out = e->rec_in_a + e->dur_a;
  }
  PutTimecode(st, limit, st.write.rec_in_pos, rec_in, e->record_fcm);
  PutTimecode(st, limit, st.write.rec_out_pos, rec_out, e->record_fcm);

  target.Put_options(st, e, st.write.blank_line);

  if ((flags & LINE_RAGGED) != 0) {
    int end = width;
    while (end > 0 && (st.write.blank_line[end - 1] == ' ' || st.write.blank_line[end - 1] == '\0'))
      --end;
    st.write.blank_line[end] = '\r';
    st.write.blank_line[end + 1] = '\n';
    st.write.blank_line[end + 2] = '\0';
  } else {
    st.write.blank_line[width - 2] = '\r';
    st.write.blank_line[width - 1] = '\n';
    st.write.blank_line[width] = '\0';
  }
  return st.write.blank_line;
}

// ---------------------------------------------------------------------------
// Output line nodes and the event text.
// ---------------------------------------------------------------------------
namespace {}  // namespace

char* IO_Add_node(EngineState& st) {
  OutLine* n = st.write.spare_lines;
  if (n != nullptr) {
    st.write.spare_lines = n->next;
    *n = OutLine{};
  } else {
    n = QUIL_NewRecordOrExit<OutLine>(st);
  }
  if (st.write.tail_edl != nullptr) {
    st.write.tail_edl->next = n;
  } else {
    st.write.head_edl = n;
  }
  st.write.tail_edl = n;
  st.write.node = n;
  return n->text;
}

void IO_Release_nodes(EngineState& st) {
  if (st.write.tail_edl != nullptr) {
    st.write.tail_edl->next = st.write.spare_lines;
    st.write.spare_lines = st.write.head_edl;
  }
  st.write.head_edl = st.write.tail_edl = st.write.node = nullptr;
}

void IO_Release_spare_lines(EngineState& st) {
  while (st.write.spare_lines != nullptr) {
    OutLine* next = st.write.spare_lines->next;
    QUIL_FreeRecord(st.write.spare_lines);
    st.write.spare_lines = next;
  }
}

void IO_Release_out_buff(EngineState& st) {
  IO_Release_nodes(st);
  IO_Release_spare_lines(st);
  QUIL_FreeRecord(st.write.edl_out_buff);
  st.write.edl_out_buff = nullptr;
  st.write.out_buff_size = 0;
  st.write.charctr = 0;
}

// A line's text runs up to and including its LF, NUL bytes included: the
// Sony title block leads its lines with NULs that the file must keep. Only a
// line without any LF ends at its first NUL.
int16_t UTIL_Strnlen(const char* line) {
  constexpr std::size_t kMax = 134;
  if (const void* lf = std::memchr(line, '\n', kMax)) {
    return static_cast<int16_t>(static_cast<const char*>(lf) - line + 1);
  }
  return static_cast<int16_t>(strnlen(line, kMax));
}

char* IO_Build_buffer(EngineState& st, int16_t lines) {
  // Sized from the line count, but never smaller than the lines hold.
  std::size_t size = (static_cast<std::size_t>(st.write.CURLINELEN) + 1) *
                     (static_cast<std::size_t>(lines < 0 ? 0 : lines) + 1);
  // The lengths of an event's first lines are kept for the copy below.
  constexpr std::size_t kKeptLengths = 32;
  std::array<int16_t, kKeptLengths> lengths{};
  std::size_t need = 1;
  std::size_t count = 0;
  for (const OutLine* n = st.write.head_edl; n != nullptr; n = n->next, ++count) {
    const int16_t len = UTIL_Strnlen(n->text);
    if (count < kKeptLengths) lengths[count] = len;
    need += static_cast<std::size_t>(len);
  }
  if (need > size) size = need;
  st.write.charctr = 0;
  if (st.write.edl_out_buff == nullptr || size > st.write.out_buff_size) {
    QUIL_FreeRecord(st.write.edl_out_buff);
    st.write.out_buff_size = 0;
    st.write.edl_out_buff = static_cast<char*>(QVMemoryPtrCreate(size, nullptr, 1, 0, -1));
    if (st.write.edl_out_buff == nullptr) ERR_NoBlock(st);
    st.write.out_buff_size = size;
  }
  count = 0;
  for (const OutLine* n = st.write.head_edl; n != nullptr; n = n->next, ++count) {
    const int16_t len = count < kKeptLengths ? lengths[count] : UTIL_Strnlen(n->text);
    std::memcpy(st.write.edl_out_buff + st.write.charctr, n->text, static_cast<std::size_t>(len));
    st.write.charctr += len;
  }
  st.write.edl_out_buff[st.write.charctr] = '\0';
  IO_Release_nodes(st);
  if (!TargetLineHas(st, LINE_MIXED_CASE)) {
    // Eight characters at a time are passed over while none is a small
    // letter, which is how most of a list's text reads.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    int32_t i = 0;
    for (; i + 8 <= st.write.charctr; i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, st.write.edl_out_buff + i, sizeof w);
      const uint64_t low7 = w & ~kHigh;
      // A byte holds a small letter when it is below 0x80, above 'a' - 1 and
      // below 'z' + 1.
      const uint64_t small =
          ((127 + ('z' + 1)) * kOnes - low7) & ~w & (low7 + (127 - ('a' - 1)) * kOnes) & kHigh;
      if (small == 0) continue;
      for (int32_t k = i; k < i + 8; ++k) {
        const char c = st.write.edl_out_buff[k];
        if (c >= 'a' && c <= 'z') st.write.edl_out_buff[k] = static_cast<char>(c - 'a' + 'A');
      }
    }
    for (; i < st.write.charctr; ++i) {
      const char c = st.write.edl_out_buff[i];
      if (c >= 'a' && c <= 'z') st.write.edl_out_buff[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return st.write.edl_out_buff;
}

namespace {

// Whether every LF of the text comes after a CR, so that its line ends need
// no CR added.
bool EveryLfFollowsCr(const char* text, std::size_t length) {
  std::size_t at = 0;
  while (at < length) {
    const void* lf = std::memchr(text + at, '\n', length - at);
    if (lf == nullptr) return true;
    const auto i = static_cast<std::size_t>(static_cast<const char*>(lf) - text);
    if (i == 0 || text[i - 1] != '\r') return false;
    at = i + 1;
  }
  return true;
}

}  // namespace

int16_t IO_Setparity(int16_t ch) {
  int ones = 0;
  for (int b = 0; b < 7; ++b) ones += (ch >> b) & 1;
  return (ones & 1) != 0 ? static_cast<int16_t>(ch | 0x80) : ch;
}

int32_t IO_Put_text(FILE* file, const char* text, int32_t length, int_Edltype target) {
  if (file == nullptr || text == nullptr) return -1;
  const bool parity = (CVT_Handlers(target).line->flags & LINE_PARITY) != 0;
  if (!parity && length > 0 && EveryLfFollowsCr(text, static_cast<std::size_t>(length))) {
    // Nothing to add: the text goes out as it is, in one piece.
    const auto n = static_cast<std::size_t>(length);
    return std::fwrite(text, 1, n, file) != n || std::ferror(file) != 0 ? -1 : 0;
  }
  // The text goes out a whole buffer at a time; a character takes at most
  // three bytes (a line end with parity).
  constexpr std::size_t kChunk = 4096;
  char out[kChunk + 3];
  std::size_t n = 0;
  bool failed = false;
  auto flush = [&] {
    if (n != 0 && std::fwrite(out, 1, n, file) != n) failed = true;
    n = 0;
  };
  for (int32_t i = 0; i < length; ++i) {
    if (!parity) {
      // Up to the next line end the text goes out as it is.
      const std::size_t room = std::min(kChunk - n, static_cast<std::size_t>(length - i));
      const void* lf = std::memchr(text + i, '\n', room);
      const std::size_t plain =
          lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - (text + i))
                        : room;
      std::memcpy(out + n, text + i, plain);
      n += plain;
      i += static_cast<int32_t>(plain);
      if (i == length) break;
      if (n >= kChunk) {
        flush();
        --i;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      if (i == 0 || text[i - 1] != '\r') out[n++] = static_cast<char>(parity ? 0x8D : '\r');
      out[n++] = '\n';
      if (parity) out[n++] = 0x0F;
    } else if (parity) {
      out[n++] = static_cast<char>(c == '\r' ? 0x8D : IO_Setparity(c));
    } else {
      out[n++] = static_cast<char>(c);
    }
    if (n >= kChunk) flush();
  }
  flush();
  return failed || std::ferror(file) != 0 ? -1 : 0;
}

int UTIL_Check_audio34(EngineState& st, const Edl* ev, int16_t column) {
  if (ev == nullptr) return 0;
  const uint32_t f = ev->flags;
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
  char* line = IO_Add_node(st);
  const int col = column < 0 ? 0 : (column > 100 ? 100 : column);
  std::memset(line, ' ', static_cast<std::size_t>(col));
  QUIL_Copy(line + col, sizeof(OutLine::text) - static_cast<std::size_t>(col), text);
  return 1;
}
