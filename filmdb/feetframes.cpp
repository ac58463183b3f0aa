// Film standards and feet-and-frames texts.
#include "filmdb/feetframes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace filmdb {

namespace {

// One row per film standard code. FromFilmStandard hands all six char fields to the host, and
// PerforationsOf reads only the two perforation counts.
struct FilmStandard {
  long code;
  char gauge;  // millimetres
  char perforations_per_frame;
  char key_interval;  // perforations between key numbers
  char perforations_per_foot;
  char flag_a;  // carried for Telvira
  char flag_b;
};

inline constexpr std::size_t kFilmStandardCount = 13;
// The codes are not contiguous, so rows are found by a linear search on `code`. Row 0 doubles as
// the fallback for unknown codes. Rows 1 and 3 differ only in flag_a, and rows 5 to 7 only in
// flag_b, which is why ToFilmStandard has to test the flags.
constexpr std::array<FilmStandard, kFilmStandardCount> kFilmStandards = {{
    {.code = 1,
     .gauge = 35,
     .perforations_per_frame = 4,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 2,
     .gauge = 16,
     .perforations_per_frame = 1,
     .key_interval = 20,
     .perforations_per_foot = 40,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 3,
     .gauge = 35,
     .perforations_per_frame = 4,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 2,
     .flag_b = 0},
    {.code = 4,
     .gauge = 16,
     .perforations_per_frame = 1,
     .key_interval = 20,
     .perforations_per_foot = 40,
     .flag_a = 2,
     .flag_b = 0},
    {.code = 5,
     .gauge = 35,
     .perforations_per_frame = 3,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 0,
     .flag_b = 1},
    {.code = 6,
     .gauge = 35,
     .perforations_per_frame = 3,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 0,
     .flag_b = 2},
    {.code = 7,
     .gauge = 35,
     .perforations_per_frame = 3,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 0,
     .flag_b = 3},
    {.code = 111,
     .gauge = 16,
     .perforations_per_frame = 1,
     .key_interval = 40,
     .perforations_per_foot = 40,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 115,
     .gauge = 16,
     .perforations_per_frame = 1,
     .key_interval = 40,
     .perforations_per_foot = 40,
     .flag_a = 2,
     .flag_b = 0},
    {.code = 116,
     .gauge = 35,
     .perforations_per_frame = 8,
     .key_interval = 64,
     .perforations_per_foot = 64,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 117,
     .gauge = 65,
     .perforations_per_frame = 5,
     .key_interval = 120,
     .perforations_per_foot = 80,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 118,
     .gauge = 65,
     .perforations_per_frame = 8,
     .key_interval = 120,
     .perforations_per_foot = 80,
     .flag_a = 0,
     .flag_b = 0},
    {.code = 119,
     .gauge = 65,
     .perforations_per_frame = 15,
     .key_interval = 120,
     .perforations_per_foot = 80,
     .flag_a = 0,
     .flag_b = 0},
}};

// Answers the first row whose code matches. An unknown code, such as 8, gets row 0 (code 1, 35 mm
// with 4 perforations per frame) rather than an error.
const FilmStandard& StandardOf(long code) {
  for (const FilmStandard& s : kFilmStandards) {
    if (s.code == code) return s;
  }
  return kFilmStandards[0];
}

// Texts longer than this are taken as empty.
constexpr std::size_t kMaxFeetFramesText = 30;
// Reading of the frames field stops as soon as it passes this value. Leading zeros are allowed, so
// "0+0005" still parses.
constexpr int32_t kMaxFramesField = 39;
// Seven digits are at most 9999999, which fits an int32_t, so ParseFrameCount needs no overflow
// test.
constexpr std::size_t kMaxCountText = 7;

// Takes the byte as unsigned char and accepts only ASCII '0' to '9'.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The last perforation of a frame decides its foot: a frame that straddles
// a foot boundary belongs to the foot in which it ends.
struct Position {
  int64_t feet;
  int64_t frame_in_foot;
};
// Worked example at 35 mm 3-perf (64 perforations per foot, 3 per frame). Frame 20 ends at
// perforation 62, giving foot 0, frame 20. Frame 21 covers perforations 63 to 65 and ends at 65,
// giving foot 1, frame (65 % 64) / 3 = 0.
Position PositionOf(int64_t frames, int32_t perfsPerFoot, int32_t perfsPerFrame) {
  // This is the zero-based index of the frame's last perforation. Callers pass only non-negative
  // frame counts and positive divisors.
  const int64_t last = (frames + 1) * perfsPerFrame - 1;
  return {last / perfsPerFoot, (last % perfsPerFoot) / perfsPerFrame};
}

}  // namespace

// A null text reads as empty. Exactly text[0] bytes follow the length byte, and NUL bytes among
// them are kept.
std::string TextOfPascal(const unsigned char* text) {
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// `out` needs kPascalTextBytes bytes. Longer input is cut to 255 bytes, and no terminator is
// written.
void PascalOfText(std::string_view text, unsigned char* out) {
  const std::size_t n = std::min<std::size_t>(text.size(), kPascalTextBytes - 1);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
}

// *frames is zeroed first, so every early return, whether 0 or -1, leaves 0 frames.
int32_t ParseFeetFrames(int32_t* frames, const unsigned char* text, int32_t perfsPerFoot,
                        int32_t perfsPerFrame) {
  *frames = 0;
  const std::size_t length = text != nullptr ? text[0] : 0;
  // An empty text, or one over 30 characters, counts as success with 0 frames, not as an error.
  if (length == 0 || length > kMaxFeetFramesText) return 0;
  // Non-positive perforation counts are rejected before any division.
  if (perfsPerFoot <= 0 || perfsPerFrame <= 0) return -1;
  const unsigned char* c = text + 1;
  // `plus == length` means that no '+' has been seen yet.
  std::size_t plus = length;
  for (std::size_t i = 0; i < length; ++i) {
    // Only the first '+' is recorded. A second one falls through to the digit test and fails.
    if (c[i] == '+' && plus == length) {
      plus = i;
    } else if (!IsDigit(c[i])) {
      return -1;  // another character, or a second "+"
    }
  }
  // Requires digits on both sides of the '+', so "12", "+12" and "12+" all give -1.
  if (plus == length || plus == 0 || plus == length - 1) return -1;
  int64_t feet = 0;
  for (std::size_t i = 0; i < plus; ++i) {
    feet = feet * 10 + (c[i] - '0');
    if (feet > kMaxFeet) return -1;
  }
  int64_t in_foot = 0;
  for (std::size_t i = plus + 1; i < length; ++i) {
    in_foot = in_foot * 10 + (c[i] - '0');
    if (in_foot > kMaxFramesField) return -1;
  }
  // Feet and frames are summed in perforations and divided by perforations per frame, with
  // truncation. For example, 4-perf "0001+03" gives (64 + 12) / 4 = 19. At 3-perf "0001+00" gives
  // 64 / 3 = 21, and FormatFeetFrames writes 21 back as "0001+00".
  const int64_t total = (feet * perfsPerFoot + in_foot * perfsPerFrame) / perfsPerFrame;
  // Frames beyond a foot's carry into the next; the total must still be
  // writable as a position.
  if (PositionOf(total, perfsPerFoot, perfsPerFrame).feet > kMaxFeet) return -1;
  *frames = static_cast<int32_t>(total);
  return 0;
}

// Here the length test comes first, so a text of eight or more characters is 0 frames even if it
// holds non-digits.
int32_t ParseFrameCount(int32_t* frames, const unsigned char* text) {
  *frames = 0;
  const std::size_t length = text != nullptr ? text[0] : 0;
  if (length == 0 || length > kMaxCountText) return 0;
  int32_t value = 0;
  for (std::size_t i = 1; i <= length; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  *frames = value;
  return 0;
}

// Writes the output through PascalOfText. A negative count, a non-positive perforation count, or a
// position past kMaxFeet all give "0000+00".
void FormatFeetFrames(unsigned char* text, int32_t frames, int32_t perfsPerFoot,
                      int32_t perfsPerFrame) {
  Position p{0, 0};
  if (frames >= 0 && perfsPerFoot > 0 && perfsPerFrame > 0) {
    p = PositionOf(frames, perfsPerFoot, perfsPerFrame);
    if (p.feet > kMaxFeet) p = {0, 0};
  }
  std::string feet = std::to_string(p.feet);
  // The feet field is padded to four digits: 12 feet becomes "0012", while 123456 stays six
  // digits.
  if (feet.size() < 4) feet.insert(0, 4 - feet.size(), '0');
  // The frame field gets a leading zero below 10. For example, 19 frames at 4-perf is foot 1,
  // frame 3, written "0001+03".
  const std::string in_foot =
      std::string(p.frame_in_foot < 10 ? "0" : "") + std::to_string(p.frame_in_foot);
  PascalOfText(feet + "+" + in_foot, text);
}

// Choice 3 maps to code 5, the 35 mm 3-perf row whose flag_b is 1. Choice 1 and anything unlisted
// map to code 1.
long FilmStandardOfChoice(int32_t choice) {
  switch (choice) {
    case 2:
      return 2;
    case 3:
      return 5;
    default:
      return 1;
  }
}

// Unknown codes get code 1's values, 64 and 4, through StandardOf's fallback.
Perforations PerforationsOf(long code) {
  const FilmStandard& s = StandardOf(code);
  return {s.perforations_per_foot, s.perforations_per_frame};
}

}  // namespace filmdb

// The conversions live at global scope, where the host finds them by their linker names.
void UFeetFrames::FromFilmStandard(long code, char& gauge, char& perforationsPerFrame,
                                   char& keyInterval, char& perforationsPerFoot, char& flagA,
                                   char& flagB) {
  // Shares StandardOf's fallback, so the host receives code 1's six values for any unknown code.
  const filmdb::FilmStandard& s = filmdb::StandardOf(code);
  gauge = s.gauge;
  perforationsPerFrame = s.perforations_per_frame;
  keyInterval = s.key_interval;
  perforationsPerFoot = s.perforations_per_foot;
  flagA = s.flag_a;
  flagB = s.flag_b;
}

// Each gauge is keyed on only some of the fields. 35 mm uses perforations per frame and the flags,
// 16 mm uses the key interval and flag_a, and 65 mm uses perforations per frame alone. Every row
// of the table maps back to its own code. For example, code 6's values (35, 3, 64, 64, 0, 2)
// return 6.
long UFeetFrames::ToFilmStandard(char gauge, char perforationsPerFrame, char keyInterval,
                                 char flagA, char flagB) {
  switch (gauge) {
    case 35:
      // Any non-zero flag_a gives code 3, not only the 2 found in the table. flag_b is not read
      // here.
      if (perforationsPerFrame == 4) return flagA != 0 ? 3 : 1;
      // For 3-perf, flag_a is ignored, and any flag_b other than 2 or 3 gives code 5.
      if (perforationsPerFrame == 3) return flagB == 2 ? 6 : flagB == 3 ? 7 : 5;
      return perforationsPerFrame == 8 ? 116 : 0;
    case 16:
      if (keyInterval == 20) return flagA != 0 ? 4 : 2;
      if (keyInterval == 40) return flagA != 0 ? 115 : 111;
      return 0;
    case 65:
      return perforationsPerFrame == 5    ? 117
             : perforationsPerFrame == 8  ? 118
             : perforationsPerFrame == 15 ? 119
                                          : 0;
    default:
      return 0;
  }
}
