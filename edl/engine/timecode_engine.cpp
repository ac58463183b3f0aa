// Frame counts and list timecode text at the engine's video standards.
#include "edl/engine/timecode_engine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/timecode/timecode_bcd.h"

namespace {

constexpr int32_t kFrames60PerHour = 216000;

// Frames in one day of each mode; a count must stay below it.
struct DayLimit {
  int32_t fcm;
  int32_t frames;
};
constexpr std::size_t kDayLimitCount = 9;
constexpr std::array<DayLimit, kDayLimitCount> kDayLimits = {{
    {FCM_DROP, 2589408},     // 30 fps drop frame
    {FCM_NONDROP, 2592000},  // 30 fps non-drop frame
    {2, 2073600},            // 24 fps, the older code
    {FCM_PAL, 2160000},      // 25 fps
    {4, 2160000},            // 25 fps as some format handlers keep it
    {8, 2160000},            // 25 fps as some format handlers keep it
    {FCM_FILM, 2073600},     // 24 fps, the code the readers assign
    {FCM_60P, 5184000},      // 60 frames
    {FCM_60I, 5184000},      // 60 fields with field marks
}};

// What each video standard fixes: frames a second, the mode of every
// timecode, and the mode a ':' before the frames names.
constexpr int16_t kListMode = -2;  // the list's own (or default) mode holds
constexpr int16_t kNoMode = -1;
struct StandardRow {
  int16_t fps;
  int16_t mode;
  int16_t colon_mode;
};
constexpr std::array<StandardRow, VIDEO_STANDARD_COUNT> kStandards = {{
    {.fps = 30, .mode = kListMode, .colon_mode = kListMode},  // NTSC
    {.fps = 25, .mode = FCM_PAL, .colon_mode = FCM_PAL},      // PAL
    {.fps = 24, .mode = FCM_FILM, .colon_mode = kNoMode},     // film: ':' names no mode
    {.fps = 60, .mode = FCM_60P, .colon_mode = FCM_60P},      // 60p
    {.fps = 60, .mode = FCM_60I, .colon_mode = FCM_60I},      // 60i
}};

const StandardRow& RowOf(int32_t standard) {
  if (standard < 0 || standard >= VIDEO_STANDARD_COUNT) standard = STANDARD_NTSC;
  return kStandards[static_cast<std::size_t>(standard)];
}

const StandardRow& Standard(EngineState& st) { return RowOf(st.session.sys_standard); }

// The 25-frame codes some lists keep for their source timecodes.
bool Is25FrameCode(int32_t mode) { return mode == 4 || mode == 8; }

// Modes that Frames_to_timecode can build text for. 4 and 8 are 25 fps codes
// of some format handlers; anything else unknown is written in the list's
// default mode, so a stray mode never hands back an earlier call's text.
int32_t WritableMode(EngineState& st, int32_t mode) {
  switch (mode) {
    case FCM_DROP:
    case FCM_NONDROP:
    case 2:
    case FCM_PAL:
    case FCM_FILM:
    case FCM_60P:
    case FCM_60I:
      return mode;
    case 4:
    case 8:
      return FCM_PAL;
    default:
      return st.session.user_set_fcm == FCM_DROP ? FCM_DROP : FCM_NONDROP;
  }
}

void Text60(EngineState& st, int32_t frames, bool fields) {
  int32_t hours = frames / kFrames60PerHour;
  if (hours > 23) hours = 0;
  int32_t rest = frames % kFrames60PerHour;
  const int32_t minutes = rest / 3600;
  rest %= 3600;
  const int32_t seconds = rest / 60;
  const int32_t last = rest % 60;
  // The field mark follows the frames of the second field of a frame.
  const bool second_field = fields && (last % 2) != 0;
  char text[32];
  std::snprintf(text, sizeof text, "%2.2i:%2.2i:%2.2i:%2.2i%s", static_cast<int>(hours),
                static_cast<int>(minutes), static_cast<int>(seconds),
                static_cast<int>(fields ? last / 2 : last), second_field ? "*" : "");
  QUIL_Copy(st.tc.timecode, text);
}

// Non-drop text of a count at kFps frames a second, a day wrapping to 00, as
// BinToStr gives it: every event line takes four of these.
template <int32_t kFps>
void TextNonDrop(int32_t frames, char* out) {
  constexpr int32_t kMinute = 60 * kFps;
  constexpr int32_t kHour = 60 * kMinute;
  constexpr int32_t kDay = 24 * kHour;
  // The two digits of each number below 100, side by side.
  static constexpr std::array<char, 200> kPairs = [] {
    std::array<char, 200> pairs{};
    for (int v = 0; v < 100; ++v) {
      pairs[static_cast<std::size_t>(2 * v)] = static_cast<char>('0' + v / 10);
      pairs[static_cast<std::size_t>(2 * v + 1)] = static_cast<char>('0' + v % 10);
    }
    return pairs;
  }();
  int32_t rest = frames % kDay;
  if (rest < 0) rest += kDay;
  const int32_t fields[4] = {rest / kHour, rest % kHour / kMinute, rest % kMinute / kFps,
                             rest % kFps};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(out + 3 * i, kPairs.data() + 2 * fields[i], 2);
    if (i < 3) out[3 * i + 2] = ':';
  }
  out[kTimecodeTextLength] = '\0';
}

// The character before the frames tells drop frame apart in some formats.
char FrameSeparator(EngineState& st, int32_t mode, int format) {
  if (st.session.sys_standard != STANDARD_NTSC) return ':';
  if (EDL_IsGvg(format)) return mode == FCM_DROP ? ';' : ':';
  if (format == EDL_SONY9000 || format == EDL_SONY9000PLUS || format == EDL_SONY9100) {
    if (mode == FCM_DROP) return ',';
    if (mode == FCM_NONDROP) return '.';
  }
  return ':';
}

// The number a field starts with, read as atoi reads it (a value beyond the
// long range stays at its limit, and the long is narrowed to int); -1 unless
// the field starts with a digit. Timecodes are read four times an event, so
// the digits are taken here rather than through the library's conversion.
int32_t FieldValue(const char* field) {
  if (field == nullptr || *field < '0' || *field > '9') return -1;
  constexpr long kAlwaysRoom = (LONG_MAX - 9) / 10;
  long value = 0;
  for (; *field >= '0' && *field <= '9'; ++field) {
    const int digit = *field - '0';
    if (value > kAlwaysRoom && value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  return static_cast<int>(value);
}

// The first `count` fields of `text` split at colons the way strtok splits
// them: runs of colons part fields, and the colon ending a field is cut off.
// A field missing is none.
void SplitAtColons(char* text, const char** fields, int count) {
  char* p = text;
  for (int i = 0; i < count; ++i) fields[i] = nullptr;
  for (int i = 0; i < count; ++i) {
    while (*p == ':') ++p;
    if (*p == '\0') return;
    fields[i] = p;
    while (*p != '\0' && *p != ':') ++p;
    if (*p == ':') *p++ = '\0';
  }
}

int32_t MaxFrameNumber(int32_t mode) {
  switch (mode) {
    case FCM_PAL:
      return 24;
    case 2:
    case FCM_FILM:
      return 23;
    case FCM_60P:
    case FCM_60I:
      return 59;
    default:
      return INT32_MAX;  // 30 fps: larger frame numbers pass
  }
}

int64_t CountOf(int32_t mode, int64_t h, int64_t m, int64_t s, int64_t f) {
  switch (mode) {
    case FCM_DROP:
      // A label the count skips (frames 00 and 01 of a minute but each tenth) is the next one
      // it has, never the last frames of the minute before.
      if (s == 0 && m % 10 != 0 && f < 2) f = 2;
      return f + h * 107892 + 2 * (899 * m + m / 10) + 30 * s;
    case FCM_NONDROP:
      return f + h * 108000 + 1800 * m + 30 * s;
    case 2:
    case FCM_FILM:
      return f + h * 86400 + 1440 * m + 24 * s;
    case FCM_PAL:
      return f + h * 90000 + 1500 * m + 25 * s;
    case FCM_60P:
    case FCM_60I:
      return f + h * 216000 + 3600 * m + 60 * s;
    default:
      return 0;
  }
}

bool InRange(int64_t frames, int32_t fcm) {
  return frames >= INT32_MIN && frames <= INT32_MAX &&
         UTIL_Check_timecode_limits(static_cast<int32_t>(frames), static_cast<uint32_t>(fcm)) == 0;
}

// The timecode at a column of an option line, moved by offset, rewritten in
// place. Lines too short to hold a timecode there, or holding none, stay.
void MoveTimecodeAt(EngineState& st, char* line, std::size_t size, int column, int32_t offset,
                    int32_t mode, int format) {
  if (column < 0) return;
  const std::size_t col = static_cast<std::size_t>(column);
  const std::size_t len = ::strnlen(line, size);
  const std::size_t width = st.session.sys_standard == STANDARD_60I ? 12 : 11;
  if (col + kTimecodeTextLength > len) return;
  char copy[16] = {};
  std::memcpy(copy, line + col, std::min(width, len - col));
  const int32_t frames = Timecode_to_frames(st, copy, static_cast<int16_t>(mode));
  if (frames < 0) return;
  const int64_t moved = static_cast<int64_t>(frames) + offset;
  if (!InRange(moved, mode)) return;
  const char* text = TC_Frames_to_timecode(
      st, static_cast<int32_t>(moved), static_cast<int16_t>(mode), static_cast<int16_t>(format));
  const std::size_t n = std::strlen(text);
  if (col + n >= size) return;
  std::memcpy(line + col, text, n);
}

std::string Trimmed(const char* s) {
  std::string t = s;
  const auto first = t.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = t.find_last_not_of(' ');
  return t.substr(first, last - first + 1);
}

int ListFormat(EngineState& st) {
  if (st.list.head_rec != nullptr && st.list.head_rec->trans_rate >= 0 &&
      st.list.head_rec->trans_rate < EDL_UNKNOWN) {
    return st.list.head_rec->trans_rate;
  }
  return st.session.inedltype;
}

void AmendRecord(EngineState& st, Edl* e, int32_t offset) {
  const int32_t mode = e->record_fcm;
  const int64_t in_a = static_cast<int64_t>(e->rec_in_a) + offset;
  if (!InRange(in_a, mode) || !InRange(in_a + e->dur_a, mode)) return;
  e->rec_in_a = static_cast<int32_t>(in_a);
  bool moved_b = e->rec_in_b == 0;  // a side without record in has nothing to move
  if (e->rec_in_b != 0) {
    const int64_t in_b = static_cast<int64_t>(e->rec_in_b) + offset;
    if (InRange(in_b, mode) && InRange(in_b + e->dur_b, mode)) {
      e->rec_in_b = static_cast<int32_t>(in_b);
      moved_b = true;
    }
  }
  if (!moved_b || e->ext == nullptr) return;
  const int format = ListFormat(st);
  for (gpi* g = e->ext->gpi_head; g != nullptr; g = g->next) {
    MoveTimecodeAt(st, g->line, sizeof g->line, 55, offset, mode, format);
  }
  UTIL_Align_pos(st, static_cast<int16_t>(format));
  for (slave* s = e->ext->slave_head; s != nullptr; s = s->next) {
    MoveTimecodeAt(st, s->line, sizeof s->line, st.write.rec_in_pos, offset, mode, format);
    MoveTimecodeAt(st, s->line, sizeof s->line, st.write.rec_out_pos, offset, mode, format);
  }
}

void AmendDuration(EngineState& st, Edl* e, int32_t offset) {
  int32_t* dur = nullptr;
  if (e->trans_type == EDL_CUT ||
      (e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_KEY_OUT_FADE)) {
    dur = &e->dur_a;
  } else if (e->trans_type == EDL_DISSOLVE || e->trans_type == EDL_AUDIO_SPLIT ||
             e->trans_type == EDL_VIDEO_SPLIT) {
    dur = &e->dur_b;
  }
  if (dur == nullptr) return;
  const int64_t value = st.tc.record_start[0] == ' ' ? offset : static_cast<int64_t>(*dur) + offset;
  if (value < 1 || value > INT32_MAX) return;
  if (!InRange(static_cast<int64_t>(e->rec_in_a) + value, e->record_fcm)) return;
  *dur = static_cast<int32_t>(value);
}

void AmendSource(EngineState& st, Edl* e, const char* reel, int32_t offset) {
  int32_t* src = nullptr;
  int32_t dur = 0;
  int32_t mode = 0;
  if (std::strcmp(reel, e->reel_a) == 0) {
    src = &e->src_in_a;
    dur = e->dur_a;
    mode = EDL_GetFcmA(e);
  } else if (std::strcmp(reel, e->reel_b) == 0) {
    src = &e->src_in_b;
    dur = e->dur_b;
    mode = EDL_GetFcmB(e);
  }
  if (src != nullptr) {
    const int64_t in = static_cast<int64_t>(*src) + offset;
    if (InRange(in, mode) && InRange(in + dur, mode)) *src = static_cast<int32_t>(in);
  }
  if (e->ext == nullptr) return;
  const std::string name = Trimmed(reel);
  const int format = ListFormat(st);
  UTIL_Align_pos(st, static_cast<int16_t>(format));
  for (slave* s = e->ext->slave_head; s != nullptr; s = s->next) {
    if (Trimmed(s->reel) != name) continue;
    const int64_t moved = static_cast<int64_t>(s->offset) + offset;
    if (moved < INT32_MIN || moved > INT32_MAX) continue;
    s->offset = static_cast<int32_t>(moved);
    MoveTimecodeAt(st, s->line, sizeof s->line, st.write.src_in_pos, offset, s->reel_fcm, format);
    MoveTimecodeAt(st, s->line, sizeof s->line, st.write.src_out_pos, offset, s->reel_fcm, format);
  }
}

}  // namespace

int16_t TC_Standard_mode(EngineState& st, int32_t list_mode) {
  const int16_t mode = Standard(st).mode;
  return mode == kListMode ? static_cast<int16_t>(list_mode) : mode;
}

int16_t TC_Source_mode(EngineState& st, int32_t mode) {
  if (st.session.sys_standard == STANDARD_PAL && Is25FrameCode(mode))
    return static_cast<int16_t>(mode);
  return TC_Standard_mode(st, mode);
}

int16_t TC_Separator_mode(EngineState& st, const char* tc, bool strip_parity) {
  // "HH:MM:SS" comes before the separator.
  constexpr std::size_t kSeparatorAt = 8;
  if (tc == nullptr || ::strnlen(tc, kSeparatorAt + 1) <= kSeparatorAt) return -1;
  const char separator =
      static_cast<char>(strip_parity ? tc[kSeparatorAt] & 0x7F : tc[kSeparatorAt]);
  switch (separator) {
    case '.':
      return FCM_NONDROP;
    case ',':
    case ';':
      return FCM_DROP;
    case ':': {
      const int16_t mode = Standard(st).colon_mode;
      return mode == kListMode ? st.session.user_set_fcm : mode;
    }
    default:
      return -1;
  }
}

int16_t TC_Standard_fps(int32_t standard) { return RowOf(standard).fps; }

char* TC_Frames_to_timecode(EngineState& st, int32_t frames, int16_t fcm, int16_t format) {
  const int32_t mode = WritableMode(st, TC_Standard_mode(st, fcm));
  if (frames < 0) frames = 0;
  switch (mode) {
    case FCM_60P:
      Text60(st, frames, false);
      break;
    case FCM_60I:
      Text60(st, frames, true);
      break;
    case FCM_NONDROP:
      TextNonDrop<30>(frames, st.tc.timecode);
      break;
    case FCM_PAL:
      TextNonDrop<25>(frames, st.tc.timecode);
      break;
    case 2:
    case FCM_FILM:
      TextNonDrop<24>(frames, st.tc.timecode);
      break;
    default: {
      TimecodeBin bin{};
      bin.frames = frames;
      bin.drop = mode == FCM_DROP ? 1 : 0;
      bin.rate = (mode == 2 || mode == FCM_FILM) ? kTimecodeRate24
                 : mode == FCM_PAL               ? kTimecodeRate25
                                                 : kTimecodeRate30;
      BinToStr(&bin, st.tc.timecode);
      break;
    }
  }
  st.tc.timecode[8] = FrameSeparator(st, mode, format);
  return st.tc.timecode;
}

char* Frames_to_timecode(int32_t frames, int16_t fcm, int16_t format) {
  return TC_Frames_to_timecode(QUIL_State(), frames, fcm, format);
}

int32_t Timecode_to_frames(EngineState& st, const char* text, int16_t fcm) {
  if (text == nullptr) return -1;
  int32_t mode = TC_Standard_mode(st, fcm);
  bool fields = st.session.sys_standard == STANDARD_60I;

  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  const auto digit = [text](int i) { return text[i] >= '0' && text[i] <= '9'; };
  const bool usual = !fields && digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4) &&
                     text[5] == ':' && digit(6) && digit(7) && !digit(8);
  if (usual) {
    // The usual form, two digits to each field: read as it stands.
    hours = (text[0] - '0') * 10 + (text[1] - '0');
    minutes = (text[3] - '0') * 10 + (text[4] - '0');
    seconds = (text[6] - '0') * 10 + (text[7] - '0');
  } else {
    char copy[13] = {};
    std::strncpy(copy, text, fields ? 12 : 11);
    const char* field[3];
    SplitAtColons(copy, field, 3);
    if (field[0] == nullptr || field[1] == nullptr || field[2] == nullptr) return -1;
    hours = FieldValue(field[0]);
    minutes = FieldValue(field[1]);
    seconds = FieldValue(field[2]);
  }
  if (hours < 0 || minutes < 0 || seconds < 0) return -1;
  if (hours == 24) hours = 0;

  // Frames sit at character 9 whatever separator comes before them. In the
  // usual form with two frame digits and nothing after them, only the
  // separator can be a field mark.
  int32_t frames = 0;
  bool field_mark = false;
  if (usual && text[8] != '\0' && digit(9) && digit(10) && text[11] == '\0') {
    frames = (text[9] - '0') * 10 + (text[10] - '0');
    field_mark = text[8] == '*';
  } else {
    if (std::strlen(text) < 10) return -1;
    frames = FieldValue(text + 9);
    field_mark = std::strchr(text, '*') != nullptr;
  }
  if (frames < 0) return -1;
  if (fields) frames *= 2;
  if (field_mark) {
    // A field mark: the second field of the frame, and proof that the list
    // runs at 60 fields.
    frames = FieldValue(text + 9) * 2 + 1;
    if (st.session.sys_standard != STANDARD_60I) {
      st.session.sys_standard = STANDARD_60I;
      st.session.FPS = 60;
      mode = FCM_60I;
      CVT_Handlers(st.session.inedltype).Check_fcm(st, st.list.cur_rec);
    }
  }
  if (mode == FCM_60P && st.list.head_rec != nullptr && st.list.cur_rec != nullptr &&
      EDL_GetFcmA(st.list.head_rec) != st.list.cur_rec->record_fcm) {
    frames *= 2;  // 30-frame timecodes in a 60-frame list
  }
  if (hours > 23 || minutes > 59 || seconds > 59) return -1;
  if (frames > MaxFrameNumber(mode)) return -1;
  const int64_t count = CountOf(mode, hours, minutes, seconds, frames);
  if (count < 0 || count > INT32_MAX) return -1;
  return static_cast<int32_t>(count);
}

int32_t TC_Day_frames(EngineState& st, int16_t fcm) {
  return static_cast<int32_t>(CountOf(TC_Standard_mode(st, fcm), 24, 0, 0, 0));
}

void GetFramesAsTimecodeString(EngineState& st, int32_t frames, int16_t fcm, int16_t format,
                               int16_t /*width*/, char* out) {
  if (out == nullptr) return;
  const char* text = TC_Frames_to_timecode(st, frames, fcm, format);
  std::memcpy(out, text, std::strlen(text));
}

int32_t UTIL_Check_timecode_limits(int32_t frames, uint32_t fcm) {
  if (frames < 0) return -1;
  for (const DayLimit& limit : kDayLimits) {
    if (static_cast<uint32_t>(limit.fcm) == fcm) return frames >= limit.frames ? -1 : 0;
  }
  return 0;
}

void UTIL_Amend_timecode(EngineState& st, const char* what, int32_t offset) {
  Edl* e = st.list.cur_rec;
  if (what == nullptr || e == nullptr) return;
  if (std::strcmp(what, "RECORD") == 0) {
    AmendRecord(st, e, offset);
  } else if (std::strcmp(what, "DURATION") == 0) {
    AmendDuration(st, e, offset);
  } else {
    AmendSource(st, e, what, offset);
  }
}
