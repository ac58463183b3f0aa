// The media framework's timecode class: its text in each format, the text it reads (fields
// right-aligned, any of the three separators, digits alone, relative "+" and "-", drop-frame
// labels that do not exist) and what it refuses, as tables; native and interpolated counts.
#include "platform/movies/nuvtimecode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the description table: a frame count, its rate and format, and the text description()
// must give for them.
struct DescriptionCase {
  const char* name;
  int64_t frames;
  double rate;
  int32_t format;
  const char* text;
};
// Drop-frame rows follow the usual rule of two labels skipped each minute except every tenth, so
// one hour at 29.97 is 108000 - 54 × 2 = 107892 frames and ten minutes is 18000 - 9 × 2 = 17982;
// at 59.94 four labels are skipped, hence ;04 at frame 3600. 2592000 is 24 hours at 30, so 30
// frames past it reads as one second.
const DescriptionCase kDescriptions[] = {
    {"NonDropTenSeconds", 300, 30.0, NUVTimecode::kNonDropFrame, "00:00:10:00"},
    {"DropOneHour", 107892, 29.97, NUVTimecode::kDropFrame, "01:00:00;00"},
    // The first frame of the second minute is labelled 02 in drop frame.
    {"DropMinuteBoundary", 1800, 29.97, NUVTimecode::kDropFrame, "00:01:00;02"},
    {"DropLastOfFirstMinute", 1799, 29.97, NUVTimecode::kDropFrame, "00:00:59;29"},
    {"DropTenthMinuteKeepsItsLabels", 17982, 29.97, NUVTimecode::kDropFrame, "00:10:00;00"},
    {"DropAtSixty", 3600, 59.94, NUVTimecode::kDropFrame, "00:01:00;04"},
    // Drop frame counts plainly at a rate that cannot drop.
    {"DropFormatAtTwentyFive", 1500, 25.0, NUVTimecode::kDropFrame, "00:01:00;00"},
    {"Frames", 1234, 30.0, NUVTimecode::kFrames, "1234"},
    {"WrapsIntoOneDay", 2592000 + 30, 30.0, NUVTimecode::kNonDropFrame, "00:00:01:00"},
};

class Descriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Descriptions, Text) {
  const DescriptionCase& c = GetParam();
  // The third and fourth arguments stay 0.0 and 0 here, so only count, rate and format decide the
  // text.
  const auto t = NUVTimecode::timecodeWithFramecount(c.frames, c.rate, 0.0, 0, c.format);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->description(), c.text);
}

INSTANTIATE_TEST_SUITE_P(NUVTimecode, Descriptions, ::testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

// One row of the read table; frames -1 marks text that timecodeWithString must refuse.
struct ReadCase {
  const char* name;
  const char* text;
  int32_t format;
  int64_t frames;  // -1: unreadable
};
// All rows are read at 29.97, and non-drop fields count 30 a second: "01;02.03:04" is 108000 +
// 3600 + 90 + 4 = 111694, "1::5" is 1800 + 5, and "10000" splits from the right into 00 frames, 00
// seconds and 1 minute, giving 1800.
const ReadCase kReads[] = {
    {"FullLabel", "00:00:10:00", NUVTimecode::kNonDropFrame, 300},
    {"RightAligned", "10:00", NUVTimecode::kNonDropFrame, 300},
    {"FramesAlone", "12", NUVTimecode::kNonDropFrame, 12},
    {"SemicolonsAndDots", "01;02.03:04", NUVTimecode::kNonDropFrame, 111694},
    {"EmptyFieldIsZero", "1::5", NUVTimecode::kNonDropFrame, 1805},
    {"DigitPairsRightAligned", "1000", NUVTimecode::kNonDropFrame, 300},
    {"OddDigitCount", "10000", NUVTimecode::kNonDropFrame, 1800},
    {"DigitsAreACountInFrames", "1000", NUVTimecode::kFrames, 1000},
    {"FieldsInFramesFormat", "10:00", NUVTimecode::kFrames, 300},
    {"SpacesAround", "  10:00 ", NUVTimecode::kNonDropFrame, 300},
    {"DropLabel", "01:00:00;00", NUVTimecode::kDropFrame, 107892},
    // A skipped drop-frame label reads as the next label that exists.
    {"MissingDropLabel", "00:01:00;00", NUVTimecode::kDropFrame, 1800},
    {"RelativePlusFromZero", "+10", NUVTimecode::kNonDropFrame, 10},
    {"Empty", "", NUVTimecode::kNonDropFrame, -1},
    {"OnlySign", "+", NUVTimecode::kNonDropFrame, -1},
    {"Letters", "1a:00", NUVTimecode::kNonDropFrame, -1},
    {"Star", "*", NUVTimecode::kNonDropFrame, -1},
    {"FiveFields", "1:2:3:4:5", NUVTimecode::kNonDropFrame, -1},
    {"FramesPastTheRate", "00:00:00:30", NUVTimecode::kNonDropFrame, -1},
    {"SecondsPastFiftyNine", "00:00:60:00", NUVTimecode::kNonDropFrame, -1},
    {"HoursPastTwentyThree", "24:00:00:00", NUVTimecode::kNonDropFrame, -1},
    {"BelowZero", "-1", NUVTimecode::kNonDropFrame, -1},
    {"InnerSign", "1-1", NUVTimecode::kNonDropFrame, -1},
};

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, FramesOfTheText) {
  const ReadCase& c = GetParam();
  const auto t = NUVTimecode::timecodeWithString(c.text, 29.97, 0.0, c.format);
  if (c.frames < 0) {
    EXPECT_FALSE(t);
    return;
  }
  ASSERT_TRUE(t);
  // The format is checked too, so a text read in one format does not come back marked as another.
  EXPECT_EQ(t->framecount(), c.frames);
  EXPECT_EQ(t->format(), c.format);
}

INSTANTIATE_TEST_SUITE_P(NUVTimecode, Reads, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

// Interpolation starts from the current count of 300: "+1:00" adds one second at 30 to make 330,
// "-30" in frames goes back to 300, and "-400" would fall below zero, so it and "x" fail and leave
// both count and format as they were.
TEST(NUVTimecode, InterpolateIsRelativeToItsValueAndKeepsItsFormat) {
  auto t = NUVTimecode::timecodeWithFramecount(300, 30.0, 0.0, 0, NUVTimecode::kDropFrame);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->interpolate("+1:00", NUVTimecode::kNonDropFrame));
  EXPECT_EQ(t->framecount(), 330);
  EXPECT_TRUE(t->interpolate("-30", NUVTimecode::kFrames));
  EXPECT_EQ(t->framecount(), 300);
  EXPECT_FALSE(t->interpolate("-400", NUVTimecode::kFrames));
  EXPECT_FALSE(t->interpolate("x", NUVTimecode::kFrames));
  EXPECT_EQ(t->framecount(), 300);
  EXPECT_EQ(t->format(), NUVTimecode::kDropFrame);
}

TEST(NUVTimecode, LabelMakerAndDefaults) {
  // Ten seconds at 30 a second gives 300 frames; the calls below are refused for a negative count,
  // a zero rate and format 4.
  const auto t =
      NUVTimecode::timecodeWithHours(0, 0, 10, 0, 30.0, 30.0, 0, NUVTimecode::kNonDropFrame);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->framecount(), 300);
  EXPECT_EQ(t->description(), "00:00:10:00");
  EXPECT_FALSE(NUVTimecode::timecodeWithFramecount(-1, 30.0, 0.0, 0, 1));
  EXPECT_FALSE(NUVTimecode::timecodeWithFramecount(0, 0.0, 0.0, 0, 1));
  EXPECT_FALSE(NUVTimecode::timecodeWithFramecount(0, 30.0, 0.0, 0, 4));
}

TEST(NUVTimecode, NativeAndInterpolatedCounts) {
  const auto t =
      NUVTimecode::timecodeWithFramecount(107892, 29.97, 0.0, 0, NUVTimecode::kDropFrame);
  ASSERT_TRUE(t);
  // The first flag picks the drop-frame count; false reads the same label 01:00:00;00 as non-drop,
  // 108000.
  EXPECT_EQ(t->nativeFramecountWithDropAdjust(true, false), 107892);
  // The label 01:00:00;00 read as non-drop frame.
  EXPECT_EQ(t->nativeFramecountWithDropAdjust(false, false), 108000);
  // 2589408 is 24 × 107892, one drop-frame day, so with both flags set the count wraps round to 5.
  const auto late = NUVTimecode::timecodeWithFramecount(2589408 + 5, 29.97, 0.0, 0, 1);
  EXPECT_EQ(late->nativeFramecountWithDropAdjust(true, true), 5);
  const auto i = NUVTimecode::timecodeWithFramecount(25, 25.0, 30.0, 2, NUVTimecode::kNonDropFrame);
  // 25 frames at 25 a second is one second, 30 frames at 30; the expected 32 is two above that.
  EXPECT_DOUBLE_EQ(i->interpolatedFramecount(NUVTimecode::kRoundNearest), 32.0);
  const auto d = NUVTimecode::timecodeWithFramecount(1, 30.0, 25.0, 0, NUVTimecode::kNonDropFrame);
  // One frame at 30 is 25/30 ≈ 0.83 of a frame at 25: rounding down gives 0, nearest gives 1.
  EXPECT_DOUBLE_EQ(d->interpolatedFramecount(NUVTimecode::kRoundDown), 0.0);
  EXPECT_DOUBLE_EQ(d->interpolatedFramecount(NUVTimecode::kRoundNearest), 1.0);
}

struct DisplayFormatCase {
  int32_t display;
  int32_t format;
};
// Besides 0 to 2, the table pins what 3, 7 and -1 map to, so a change to the fallback cases shows
// up here.
const DisplayFormatCase kDisplayFormats[] = {
    {0, NUVTimecode::kNonDropFrame}, {1, NUVTimecode::kDropFrame}, {2, NUVTimecode::kFrames},
    {3, NUVTimecode::kFrames},       {7, NUVTimecode::kDropFrame}, {-1, NUVTimecode::kNonDropFrame},
};

TEST(NUVTimecode, FormatOfHostDisplayFormat) {
  for (const DisplayFormatCase& c : kDisplayFormats) {
    EXPECT_EQ(NUVTimecode::QVTimeCodeDisplayFormatToNUVTimecodeFormat(c.display), c.format)
        << c.display;
  }
}

}  // namespace
