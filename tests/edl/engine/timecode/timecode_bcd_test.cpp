#include "edl/engine/timecode/timecode_bcd.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/case_names.h"

namespace {

struct TimecodeCase {
  const char* text;
  int32_t frames;
  int drop;
  int rate;
};

std::string Name(const TimecodeCase& c) {
  std::string rate = c.rate == kTimecodeRate25 ? "25" : c.rate == kTimecodeRate24 ? "24" : "30";
  return rate + (c.drop ? "df " : " ") + c.text;
}

// Canonical texts and their counts: both directions must agree.
const TimecodeCase kCanonical[] = {
    // 30 fps non-drop
    {"00:00:00:00", 0, 0, kTimecodeRate30},
    {"00:00:01:00", 30, 0, kTimecodeRate30},
    {"00:00:59:29", 1799, 0, kTimecodeRate30},
    {"00:01:00:00", 1800, 0, kTimecodeRate30},
    {"00:10:00:00", 18000, 0, kTimecodeRate30},
    {"01:00:00:00", 108000, 0, kTimecodeRate30},
    {"01:23:45:12", 150762, 0, kTimecodeRate30},
    {"23:59:59:29", 2591999, 0, kTimecodeRate30},
    // 30 fps drop frame: labels 00 and 01 are skipped in minutes not divisible by ten
    {"00:00:59:28", 1798, 1, kTimecodeRate30},
    {"00:00:59:29", 1799, 1, kTimecodeRate30},
    {"00:01:00:02", 1800, 1, kTimecodeRate30},  // first label of minute 1
    {"00:01:59:29", 3597, 1, kTimecodeRate30},  // last count of minute 1
    {"00:02:00:02", 3598, 1, kTimecodeRate30},
    {"00:09:59:28", 17980, 1, kTimecodeRate30},  // the two counts past nine 1798-frame minutes
    {"00:09:59:29", 17981, 1, kTimecodeRate30},
    {"00:10:00:00", 17982, 1, kTimecodeRate30},  // tenth minute keeps 00
    {"00:10:00:01", 17983, 1, kTimecodeRate30},
    {"00:11:00:02", 19782, 1, kTimecodeRate30},
    {"01:00:00:00", 107892, 1, kTimecodeRate30},
    {"01:23:45:12", 150612, 1, kTimecodeRate30},
    {"23:59:59:29", 2589407, 1, kTimecodeRate30},
    // 25 fps
    {"00:00:00:24", 24, 0, kTimecodeRate25},
    {"00:00:01:00", 25, 0, kTimecodeRate25},
    {"00:01:00:00", 1500, 0, kTimecodeRate25},
    {"00:10:00:00", 15000, 0, kTimecodeRate25},
    {"01:00:00:00", 90000, 0, kTimecodeRate25},
    {"01:23:45:12", 125637, 0, kTimecodeRate25},
    {"23:59:59:24", 2159999, 0, kTimecodeRate25},
    // 24 fps
    {"00:00:00:23", 23, 0, kTimecodeRate24},
    {"00:00:01:00", 24, 0, kTimecodeRate24},
    {"00:01:00:00", 1440, 0, kTimecodeRate24},
    {"01:00:00:00", 86400, 0, kTimecodeRate24},
    {"01:23:45:12", 120612, 0, kTimecodeRate24},
    {"23:59:59:23", 2073599, 0, kTimecodeRate24},
};

void PrintTo(const TimecodeCase& c, std::ostream* os) { *os << Name(c); }

class EdlTimecodeBcdCanonical : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(EdlTimecodeBcdCanonical, CountToText) {
  const TimecodeCase& c = GetParam();
  TimecodeBin bin{c.frames, static_cast<uint8_t>(c.drop), static_cast<uint8_t>(c.rate)};
  char text[kTimecodeTextLength + 1];
  BinToStr(&bin, text);
  EXPECT_STREQ(text, c.text) << Name(c);
}

TEST_P(EdlTimecodeBcdCanonical, TextToCount) {
  const TimecodeCase& c = GetParam();
  TimecodeBin bin{-7, 9, 9};
  StrToBin(c.text, &bin, c.drop, c.rate);
  EXPECT_EQ(bin.frames, c.frames) << Name(c);
  EXPECT_EQ(bin.drop, c.drop);
  EXPECT_EQ(bin.rate, c.rate);
}

std::string CaseName(const ::testing::TestParamInfo<TimecodeCase>& info) {
  std::string name = Name(info.param);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllRates, EdlTimecodeBcdCanonical, ::testing::ValuesIn(kCanonical),
                         CaseName);

struct WordCase {
  int32_t frames;
  int drop;
  int rate;
  uint32_t word;
};

// The BCD words of the three rates, laid out as the SMPTE time address.
const WordCase kWords[] = {
    {150762, 0, kTimecodeRate30, 0x01234512u},
    {150612, 1, kTimecodeRate30, 0x01234552u},  // drop flag is bit 6
    {125637, 0, kTimecodeRate25, 0x01234512u},
    {120612, 0, kTimecodeRate24, 0x01234512u},
    {2589407, 1, kTimecodeRate30, 0x23595969u},
    {2159999, 0, kTimecodeRate25, 0x23595924u},
    {2073599, 0, kTimecodeRate24, 0x23595923u},
    {17980, 1, kTimecodeRate30, 0x00095968u},
    {0, 0, kTimecodeRate30, 0x00000000u},
};

void PrintTo(const WordCase& c, std::ostream* os) {
  *os << c.frames << (c.drop ? " df" : "") << " rate " << c.rate;
}

class EdlTimecodeBcdWord : public ::testing::TestWithParam<WordCase> {};

TEST_P(EdlTimecodeBcdWord, BothWays) {
  const WordCase& c = GetParam();
  TimecodeBin in{c.frames, static_cast<uint8_t>(c.drop), static_cast<uint8_t>(c.rate)};
  uint32_t word = 0xFFFFFFFFu;
  BinToBcd(&in, &word, 0);
  EXPECT_EQ(word, c.word) << std::hex << word;
  TimecodeBin out{};
  BcdToBin(&c.word, &out, c.rate);
  EXPECT_EQ(out.frames, c.frames);
  EXPECT_EQ(out.drop, c.drop);
}

INSTANTIATE_TEST_SUITE_P(ThreeRates, EdlTimecodeBcdWord, ::testing::ValuesIn(kWords),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.frames, info.param.drop,
                                                      info.param.rate);
                         });

struct TextWordCase {
  const char* text;
  int rate;
  uint32_t word;
};

// Loose texts: groups are read from the end, bad fields become 00.
const TextWordCase kLooseTexts[] = {
    {"45", kTimecodeRate30, 0x00000115u},  // a bare count carries into seconds
    {"30", kTimecodeRate25, 0x00000105u},
    {"99", kTimecodeRate24, 0x00000403u},
    {"00:00:10:30", kTimecodeRate30, 0x00001000u},  // frame number too large beside a time
    {"00:00:10:25", kTimecodeRate25, 0x00001000u},
    {"00:00:10:24", kTimecodeRate24, 0x00001000u},
    {"00:00:10:29", kTimecodeRate30, 0x00001029u},
    {"00:60:00:00", kTimecodeRate30, 0x00000000u},      // minutes above 59
    {"00:00:75:00", kTimecodeRate30, 0x00000000u},      // seconds above 59
    {"24:00:00:00", kTimecodeRate30, 0x00000000u},      // hours of a day or more
    {"12;34.56,07", kTimecodeRate30, 0x12345607u},      // every separator
    {"1:2:3:4", kTimecodeRate30, 0x01020304u},          // single digits
    {"12345607", kTimecodeRate30, 0x12345607u},         // no separators at all
    {"x1:00:00:00", kTimecodeRate30, 0x01000000u},      // reading stops at the letter
    {"01:02:03:04junk", kTimecodeRate30, 0x00000000u},  // text that does not end in digits
    {"01:02:03:", kTimecodeRate30, 0x01020300u},        // trailing separator: empty frame group
    {"", kTimecodeRate30, 0x00000000u},
    {"123:45:67:89:01:23", kTimecodeRate30,
     0x00000123u},  // last four groups; 67 h and 89 min become 00
};

void PrintTo(const TextWordCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" rate " << c.rate;
}

class EdlTimecodeBcdText : public ::testing::TestWithParam<TextWordCase> {};

TEST_P(EdlTimecodeBcdText, StrToBcd) {
  const TextWordCase& c = GetParam();
  uint32_t word = 0xFFFFFFFFu;
  StrToBcd(c.text, &word, c.rate);
  EXPECT_EQ(word, c.word) << c.text << " -> " << std::hex << word;
}

INSTANTIATE_TEST_SUITE_P(Loose, EdlTimecodeBcdText, ::testing::ValuesIn(kLooseTexts),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.text, info.param.rate);
                         });

// A frame number above the rate's largest, at the zero time, is a count of frames: it carries
// into seconds, so the whole text reads back as that count. Beside any other time it is 00.
const TimecodeCase kFrameCounts[] = {
    {"00:00:00:45", 45, 0, kTimecodeRate30},
    {"00:00:00:45", 45, 1, kTimecodeRate30},  // drop frame: no label of the first minute is skipped
    {"00:00:00:30", 30, 0, kTimecodeRate25},
    {"00:00:00:99", 99, 0, kTimecodeRate24},
    {"00:00:01:45", 30, 0, kTimecodeRate30},  // seconds set: the frames become 00
    {"01:00:00:45", 108000, 0, kTimecodeRate30},
};

// A drop-frame text naming a label the numbering skips (frames 00 and 01 of a minute but each
// tenth, typed with either separator) reads as the next label there is.
const TimecodeCase kSkippedLabels[] = {
    {"00:01:00;00", 1800, 1, kTimecodeRate30},  {"00:01:00;01", 1800, 1, kTimecodeRate30},
    {"00:01:00:00", 1800, 1, kTimecodeRate30},  {"01:59:00;00", 213986, 1, kTimecodeRate30},
    {"00:10:00;00", 17982, 1, kTimecodeRate30},  // the tenth minute has it
    {"00:01:00:00", 1800, 0, kTimecodeRate30},   // non-drop has it
    {"00:01:00:00", 1500, 1, kTimecodeRate25},   // 25 never drops
};

// The count StrToBin reads a text as.
class EdlTimecodeBcdTextCount : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(EdlTimecodeBcdTextCount, StrToBinReadsTheCountTheTextMeans) {
  const TimecodeCase& c = GetParam();
  TimecodeBin bin{-7, 9, 9};
  StrToBin(c.text, &bin, c.drop, c.rate);
  EXPECT_EQ(bin.frames, c.frames) << Name(c);
}

INSTANTIATE_TEST_SUITE_P(FrameCounts, EdlTimecodeBcdTextCount, ::testing::ValuesIn(kFrameCounts),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SkippedLabels, EdlTimecodeBcdTextCount,
                         ::testing::ValuesIn(kSkippedLabels), [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.text, info.param.rate);
                         });

TEST(EdlTimecodeBcd, DropAdjustCanBeTurnedOff) {
  TimecodeBin in{1798, 1, kTimecodeRate30};
  uint32_t word = 0;
  BinToBcd(&in, &word, 1);
  EXPECT_EQ(word, 0x00010040u);  // 00:01:00;00, the raw arithmetic label
  BinToBcd(&in, &word, 0);
  EXPECT_EQ(word, 0x00005968u);  // 00:00:59;28
}

TEST(EdlTimecodeBcd, DropFrameForcesThirtyFps) {
  TimecodeBin in{1800, 1, kTimecodeRate25};
  char text[kTimecodeTextLength + 1];
  BinToStr(&in, text);
  EXPECT_STREQ(text, "00:01:00:02");
  EXPECT_EQ(in.rate, kTimecodeRate30);
}

TEST(EdlTimecodeBcd, TwentyFiveNeverDrops) {
  const uint32_t word = 0x01000040u;
  TimecodeBin out{};
  BcdToBin(&word, &out, kTimecodeRate25);
  EXPECT_EQ(out.frames, 90000);
  EXPECT_EQ(out.drop, 0);
}

TEST(EdlTimecodeBcd, CountsOutsideOneDayWrap) {
  const struct {
    int32_t frames;
    int drop;
    int rate;
    const char* text;
  } cases[] = {
      {-1, 0, kTimecodeRate30, "23:59:59:29"},
      {2592000, 0, kTimecodeRate30, "00:00:00:00"},
      {2592030, 0, kTimecodeRate30, "00:00:01:00"},
      {-2589408, 1, kTimecodeRate30, "00:00:00:00"},
      {3 * 2160000 + 25, 0, kTimecodeRate25, "00:00:01:00"},  // several days
      {-2073601, 0, kTimecodeRate24, "23:59:59:23"},          // more than one day back
      {INT32_MIN, 0, kTimecodeRate24, nullptr},
      {INT32_MAX, 1, kTimecodeRate30, nullptr},
  };
  for (const auto& c : cases) {
    TimecodeBin in{c.frames, static_cast<uint8_t>(c.drop), static_cast<uint8_t>(c.rate)};
    char text[kTimecodeTextLength + 1];
    BinToStr(&in, text);
    if (c.text != nullptr) {
      EXPECT_STREQ(text, c.text) << c.frames;
    }
    EXPECT_EQ(std::string(text).size(), 11u) << c.frames;
  }
}

TEST(EdlTimecodeBcd, InvalidNibblesReadAsZero) {
  const uint32_t word = 0x0F0A3F1Fu;  // hour, minute, second and frame units above 9
  char text[kTimecodeTextLength + 1];
  BcdToStr(text, &word);
  EXPECT_STREQ(text, "00:00:00:00");
  TimecodeBin out{};
  BcdToBin(&word, &out, kTimecodeRate30);
  EXPECT_EQ(out.frames, 0);
}

TEST(EdlTimecodeBcd, NullPointersAreIgnored) {
  uint32_t word = 5;
  TimecodeBin bin{12, 0, kTimecodeRate30};
  char text[kTimecodeTextLength + 1] = "x";
  StrToBcd(nullptr, &word, kTimecodeRate30);
  EXPECT_EQ(word, 0u);
  StrToBcd("01:00:00:00", nullptr, kTimecodeRate30);
  BinToBcd(nullptr, &word, 0);
  BinToBcd(&bin, nullptr, 0);
  BcdToStr(nullptr, &word);
  BcdToStr(text, nullptr);
  EXPECT_STREQ(text, "");
  BcdToBin(nullptr, &bin, kTimecodeRate30);
  EXPECT_EQ(bin.frames, 0);
  BcdToBin(&word, nullptr, kTimecodeRate30);
  StrToBin(nullptr, &bin, 0, kTimecodeRate30);
  BinToStr(nullptr, text);
  BinToStr(&bin, nullptr);
}

// Every count of a day survives count -> text -> count under each rule, and
// drop-frame text never shows a skipped label.
TEST(EdlTimecodeBcd, EveryCountRoundTrips) {
  const struct {
    int drop;
    int rate;
    int32_t day;
  } rules[] = {
      {1, kTimecodeRate30, 2589408},
      {0, kTimecodeRate30, 2592000},
      {0, kTimecodeRate25, 2160000},
      {0, kTimecodeRate24, 2073600},
  };
  // Every count of the first twenty minutes (two drop-frame blocks), then a
  // stride through the rest of the day.
  constexpr int32_t kDense = 36000;
  constexpr int32_t kStride = 7;
  for (const auto& r : rules) {
    int failures = 0;
    for (int32_t n = 0; n < r.day && failures < 5; n += n < kDense ? 1 : kStride) {
      TimecodeBin in{n, static_cast<uint8_t>(r.drop), static_cast<uint8_t>(r.rate)};
      char text[kTimecodeTextLength + 1];
      BinToStr(&in, text);
      TimecodeBin back{};
      StrToBin(text, &back, r.drop, r.rate);
      if (back.frames != n) {
        ADD_FAILURE() << "count " << n << " gave " << text << " read back as " << back.frames;
        ++failures;
      }
      const bool dropped_label = text[4] != '0' && text[6] == '0' && text[7] == '0' &&
                                 text[9] == '0' && (text[10] == '0' || text[10] == '1');
      if (r.drop && dropped_label) {
        ADD_FAILURE() << "count " << n << " shows a dropped label " << text;
        ++failures;
      }
    }
  }
}

}  // namespace
