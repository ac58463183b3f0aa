// BCD timecode conversions. Everything here is total: bad text or counts give
// fields of 00, never a failure, because callers use the results as display
// text and film-database keys where a crash or a stray digit would be worse.
#include "edl/engine/timecode/timecode_bcd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Frame counts of each unit of time under one counting rule.
struct RateFrames {
  int32_t hour;
  int32_t ten_minutes;
  int32_t day;
  int32_t minute;  // of the minutes 1-9 of a ten-minute block when dropping
  int32_t second;
};

constexpr std::size_t kRuleCount = 4;
enum Rule : std::size_t { kDrop30 = 0, kNonDrop30 = 1, kRule25 = 2, kRule24 = 3 };

constexpr std::array<RateFrames, kRuleCount> kRateFrames = {{
    {107892, 17982, 2589408, 1798, 30},  // kDrop30: two labels skipped per minute but every tenth
    {108000, 18000, 2592000, 1800, 30},  // kNonDrop30
    {90000, 15000, 2160000, 1500, 25},   // kRule25
    {86400, 14400, 2073600, 1440, 24},   // kRule24
}};

Rule RuleOf(int rate, bool drop) {
  if (rate == kTimecodeRate25) return kRule25;
  if (rate == kTimecodeRate24) return kRule24;
  return drop ? kDrop30 : kNonDrop30;
}

// Largest frame number a text may carry at a rate.
int32_t MaxFrameNumber(int rate) {
  if (rate == kTimecodeRate25) return 24;
  if (rate == kTimecodeRate24) return 23;
  return 29;
}

bool IsSeparator(char c) { return c == ':' || c == ';' || c == '.' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The four groups of a word as decimal values; a group whose units nibble is
// not a decimal digit reads as 00.
struct Groups {
  int32_t hours;
  int32_t minute_tens;
  int32_t minute_units;
  int32_t seconds;
  int32_t frames;
};

int32_t Nibble(uint32_t word, int shift, uint32_t mask) {
  return static_cast<int32_t>((word >> shift) & mask);
}

int32_t Group(uint32_t word, int tens_shift, uint32_t tens_mask, int units_shift) {
  const int32_t units = Nibble(word, units_shift, 0xF);
  if (units > 9) return 0;
  return Nibble(word, tens_shift, tens_mask) * 10 + units;
}

Groups Unpack(uint32_t word) {
  Groups g{};
  g.hours = Group(word, kBcdHourTensShift, 0x3, kBcdHourUnitsShift);
  g.minute_units = Nibble(word, kBcdMinuteUnitsShift, 0xF);
  g.minute_tens = Nibble(word, kBcdMinuteTensShift, 0x7);
  if (g.minute_units > 9) {
    g.minute_units = 0;
    g.minute_tens = 0;
  }
  g.seconds = Group(word, kBcdSecondTensShift, 0x7, kBcdSecondUnitsShift);
  g.frames = Group(word, kBcdFrameTensShift, 0x3, kBcdFrameUnitsShift);
  return g;
}

// Values must already be in range: hours 0-23, minutes and seconds 0-59,
// frames 0-29.
uint32_t Pack(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, bool drop) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  return (u(frames % 10) << kBcdFrameUnitsShift) | (u(frames / 10) << kBcdFrameTensShift) |
         (drop ? static_cast<uint32_t>(kBcdDropFlag) : 0u) |
         (u(seconds % 10) << kBcdSecondUnitsShift) | (u(seconds / 10) << kBcdSecondTensShift) |
         (u(minutes % 10) << kBcdMinuteUnitsShift) | (u(minutes / 10) << kBcdMinuteTensShift) |
         (u(hours % 10) << kBcdHourUnitsShift) | (u(hours / 10) << kBcdHourTensShift);
}

// The two digits of each number 0-99, in order.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void PutTwoDigits(char* at, int32_t value) {
  const char* pair = kDigitPairs + 2 * value;
  at[0] = pair[0];
  at[1] = pair[1];
}

}  // namespace

extern "C" {

void StrToBcd(const char* text, uint32_t* word, int rate) {
  if (word == nullptr) return;
  *word = 0;
  if (text == nullptr) return;

  // Groups in reading order from the end: frames, seconds, minutes, hours.
  std::array<int32_t, 4> groups = {0, 0, 0, 0};
  std::size_t pos = std::strlen(text);
  for (std::size_t g = 0; g < groups.size() && pos > 0; ++g) {
    int digits = 0;
    bool stop = false;
    while (digits < 2 && pos > 0) {
      const char c = text[pos - 1];
      if (IsDigit(c)) {
        groups[g] += (c - '0') * (digits == 0 ? 1 : 10);
        ++digits;
        --pos;
      } else if (IsSeparator(c)) {
        --pos;  // a separator ends a short group
        break;
      } else {
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (digits == 2 && pos > 0 && IsSeparator(text[pos - 1])) --pos;
  }
  int32_t frames = groups[0];
  int32_t seconds = groups[1];
  int32_t minutes = groups[2];
  int32_t hours = groups[3];

  const int32_t max_frame = MaxFrameNumber(rate);
  if (frames > max_frame) {
    // A bare frame count ("45") is carried into seconds; a frame number
    // beside a real time is a typing error and is dropped.
    if (seconds == 0 && minutes == 0 && hours == 0) {
      seconds = frames / (max_frame + 1);
      frames %= max_frame + 1;
    } else {
      frames = 0;
    }
  }
  if (seconds > 59) seconds = 0;
  if (minutes > 59) minutes = 0;
  if (hours >= 24) hours = 0;
  *word = Pack(hours, minutes, seconds, frames, false);
}

void BcdToStr(char* text, const uint32_t* word) {
  if (text == nullptr) return;
  if (word == nullptr) {
    text[0] = '\0';
    return;
  }
  // Every group is below 100 (two bits or three of tens, units up to 9):
  // each takes its two digits from the table.
  const Groups g = Unpack(*word);
  PutTwoDigits(text, g.hours);
  text[2] = ':';
  text[3] = static_cast<char>('0' + g.minute_tens);
  text[4] = static_cast<char>('0' + g.minute_units);
  text[5] = ':';
  PutTwoDigits(text + 6, g.seconds);
  text[8] = ':';
  PutTwoDigits(text + 9, g.frames);
  text[kTimecodeTextLength] = '\0';
}

void BinToBcd(TimecodeBin* in, uint32_t* word, int no_drop_adjust) {
  if (word == nullptr) return;
  *word = 0;
  if (in == nullptr) return;
  const bool drop = in->drop != 0;
  if (drop) in->rate = kTimecodeRate30;
  const RateFrames& r = kRateFrames[RuleOf(in->rate, drop)];

  // Counts outside one day wrap onto the clock, as timecode does.
  int32_t rest = in->frames % r.day;
  if (rest < 0) rest += r.day;

  const int32_t hours = rest / r.hour;
  rest %= r.hour;
  const int32_t ten_minutes = rest / r.ten_minutes;
  rest %= r.ten_minutes;
  int32_t minutes = rest / r.minute;
  rest %= r.minute;
  if (minutes == 10) {
    // The last two counts of a drop-frame block of ten minutes.
    minutes = 9;
    rest += r.minute;
  }
  if (drop && minutes > 0 && no_drop_adjust == 0 && rest < 2) {
    // Labels 00 and 01 of minutes 1-9 do not exist: these counts close the
    // previous minute.
    minutes -= 1;
    rest += r.minute;
  }
  const int32_t seconds = rest / r.second;
  const int32_t frames = rest % r.second;
  *word = Pack(hours, ten_minutes * 10 + minutes, seconds, frames, drop);
}

void BcdToBin(const uint32_t* word, TimecodeBin* out, int rate) {
  if (out == nullptr) return;
  out->frames = 0;
  out->drop = 0;
  out->rate = static_cast<uint8_t>(rate);
  if (word == nullptr) return;
  const bool drop = rate != kTimecodeRate25 && (*word & kBcdDropFlag) != 0;
  // A drop-frame word counts at 30 fps whatever rate it is read at, as
  // BinToBcd writes it.
  const RateFrames& r = kRateFrames[drop ? kDrop30 : RuleOf(rate, false)];
  const Groups g = Unpack(*word);
  out->frames = g.hours * r.hour + g.minute_tens * r.ten_minutes + g.minute_units * r.minute +
                g.seconds * r.second + g.frames;
  out->drop = drop ? 1 : 0;
}

void StrToBin(const char* text, TimecodeBin* out, int drop, int rate) {
  uint32_t word = 0;
  StrToBcd(text, &word, rate);
  if (drop != 0 && rate != kTimecodeRate25) {
    // A label the numbering skips (frames 00 and 01 of a minute but each tenth) is read as the
    // next one it has, never as the last frames of the minute before.
    const Groups g = Unpack(word);
    if (g.minute_units != 0 && g.seconds == 0 && g.frames < 2) {
      word = Pack(g.hours, g.minute_tens * 10 + g.minute_units, 0, 2, false);
    }
    word |= kBcdDropFlag;
  }
  BcdToBin(&word, out, rate);
}

void BinToStr(TimecodeBin* in, char* text) {
  uint32_t word = 0;
  BinToBcd(in, &word, 0);
  BcdToStr(text, &word);
}

}  // extern "C"
