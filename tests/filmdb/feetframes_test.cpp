// Film standards and start positions: the standards table both ways, the
// feet-and-frames and count texts with their limits, and the timecode unit
// the bundle links for its time texts.
#include "filmdb/feetframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edl/engine/timecode/timecode_bcd.h"

namespace {

using filmdb::UFeetFrames;

struct StandardRow {
  long code;
  int gauge, per_frame, key_interval, per_foot, flag_a, flag_b;
};

const std::vector<StandardRow> kRows = {
    {1, 35, 4, 64, 64, 0, 0},     {2, 16, 1, 20, 40, 0, 0},    {3, 35, 4, 64, 64, 2, 0},
    {4, 16, 1, 20, 40, 2, 0},     {5, 35, 3, 64, 64, 0, 1},    {6, 35, 3, 64, 64, 0, 2},
    {7, 35, 3, 64, 64, 0, 3},     {111, 16, 1, 40, 40, 0, 0},  {115, 16, 1, 40, 40, 2, 0},
    {116, 35, 8, 64, 64, 0, 0},   {117, 65, 5, 120, 80, 0, 0}, {118, 65, 8, 120, 80, 0, 0},
    {119, 65, 15, 120, 80, 0, 0},
};

TEST(FilmStandards, EveryRowExpandsAndGivesBackItsCode) {
  for (const StandardRow& r : kRows) {
    char g, pf, ki, pft, fa, fb;
    UFeetFrames::FromFilmStandard(r.code, g, pf, ki, pft, fa, fb);
    EXPECT_EQ(static_cast<int>(g), r.gauge) << r.code;
    EXPECT_EQ(static_cast<int>(pf), r.per_frame) << r.code;
    EXPECT_EQ(static_cast<unsigned char>(ki), r.key_interval) << r.code;
    EXPECT_EQ(static_cast<int>(pft), r.per_foot) << r.code;
    EXPECT_EQ(static_cast<int>(fa), r.flag_a) << r.code;
    EXPECT_EQ(static_cast<int>(fb), r.flag_b) << r.code;
    EXPECT_EQ(UFeetFrames::ToFilmStandard(g, pf, ki, fa, fb), r.code);
  }
}

TEST(FilmStandards, UnknownCodesAreThirtyFiveMillimetreAndUnknownStandardsNoCode) {
  char g, pf, ki, pft, fa, fb;
  UFeetFrames::FromFilmStandard(42, g, pf, ki, pft, fa, fb);
  EXPECT_EQ(UFeetFrames::ToFilmStandard(g, pf, ki, fa, fb), 1);
  EXPECT_EQ(pft, 64);
  EXPECT_EQ(UFeetFrames::ToFilmStandard(35, 2, 64, 0, 0), 0);
  EXPECT_EQ(UFeetFrames::ToFilmStandard(16, 1, 30, 0, 0), 0);
  EXPECT_EQ(UFeetFrames::ToFilmStandard(65, 4, 120, 0, 0), 0);
  EXPECT_EQ(UFeetFrames::ToFilmStandard(70, 4, 64, 0, 0), 0);
}

struct FeetFramesCase {
  const char* text;
  long code;
  int32_t result;
  int32_t frames;
  const char* shown;  // the frames written back under the same standard
};

class FeetFrames : public ::testing::TestWithParam<FeetFramesCase> {};

TEST_P(FeetFrames, ParseAndShow) {
  const FeetFramesCase& c = GetParam();
  unsigned char in[filmdb::kPascalTextBytes];
  unsigned char out[filmdb::kPascalTextBytes];
  filmdb::PascalOfText(c.text, in);
  const filmdb::Perforations p = filmdb::PerforationsOf(c.code);
  int32_t frames = -7;
  EXPECT_EQ(filmdb::ParseFeetFrames(&frames, in, p.per_foot, p.per_frame), c.result);
  EXPECT_EQ(frames, c.frames);
  filmdb::FormatFeetFrames(out, frames, p.per_foot, p.per_frame);
  EXPECT_EQ(filmdb::TextOfPascal(out), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, FeetFrames,
    ::testing::Values(
        FeetFramesCase{"12+5", 1, 0, 197, "0012+05"},
        // Three perforations a frame: the frame that straddles a foot
        // boundary belongs to the foot in which it ends.
        FeetFramesCase{"1+5", 5, 0, 26, "0001+05"}, FeetFramesCase{"0+21", 5, 0, 21, "0001+00"},
        // Frames up to 39 whatever the standard, carried into the next foot.
        FeetFramesCase{"1+25", 1, 0, 41, "0002+09"}, FeetFramesCase{"1+39", 2, 0, 79, "0001+39"},
        FeetFramesCase{"1+40", 1, -1, 0, "0000+00"}, FeetFramesCase{"+5", 1, -1, 0, "0000+00"},
        FeetFramesCase{"12+", 1, -1, 0, "0000+00"}, FeetFramesCase{"1+2+3", 1, -1, 0, "0000+00"},
        FeetFramesCase{"12a+3", 1, -1, 0, "0000+00"}, FeetFramesCase{"125", 1, -1, 0, "0000+00"},
        FeetFramesCase{" 1+2", 1, -1, 0, "0000+00"},
        // Empty, or longer than thirty characters: 0 frames, no complaint.
        FeetFramesCase{"", 1, 0, 0, "0000+00"},
        FeetFramesCase{"0000000000000000000000000012+05", 1, 0, 0, "0000+00"},
        FeetFramesCase{"000000000000000000000000012+05", 1, 0, 197, "0012+05"},
        // Five and six feet digits widen the field.
        FeetFramesCase{"12345+6", 1, 0, 197526, "12345+06"},
        FeetFramesCase{"999999+15", 1, 0, 15999999, "999999+15"},
        // Beyond six feet digits, in the feet or in the total: refused, and
        // reading stops before the count could overflow.
        FeetFramesCase{"999999+39", 1, -1, 0, "0000+00"},
        FeetFramesCase{"999999+16", 1, -1, 0, "0000+00"},
        // Sixteen millimetre has a foot of forty frames: the same text fits.
        FeetFramesCase{"999999+39", 2, 0, 39999999, "999999+39"},
        FeetFramesCase{"1000000+0", 1, -1, 0, "0000+00"},
        FeetFramesCase{"99999999999999999999999999+1", 1, -1, 0, "0000+00"},
        FeetFramesCase{"4294967297+0", 111, -1, 0, "0000+00"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(FeetFramesText, ACountOutsideTheFieldIsWrittenAsZero) {
  unsigned char out[filmdb::kPascalTextBytes];
  filmdb::FormatFeetFrames(out, -1, 64, 4);
  EXPECT_EQ(filmdb::TextOfPascal(out), "0000+00");
  filmdb::FormatFeetFrames(out, 16000000, 64, 4);
  EXPECT_EQ(filmdb::TextOfPascal(out), "0000+00");
  filmdb::FormatFeetFrames(out, INT32_MAX, 40, 1);
  EXPECT_EQ(filmdb::TextOfPascal(out), "0000+00");
  // The standard change of the dialog: 160 frames of 35 mm are 16 mm's 4 feet.
  filmdb::FormatFeetFrames(out, 160, 40, 1);
  EXPECT_EQ(filmdb::TextOfPascal(out), "0004+00");
}

struct CountCase {
  const char* text;
  int32_t result;
  int32_t frames;
};

TEST(FrameCountText, DigitsUpToSevenCharacters) {
  const std::vector<CountCase> cases = {
      {"12", 0, 12}, {"0000", 0, 0}, {"9999999", 0, 9999999}, {"99999999", 0, 0},
      {"", 0, 0},    {"12a", -1, 0}, {"-1", -1, 0},           {" 1", -1, 0},
  };
  for (const CountCase& c : cases) {
    unsigned char in[filmdb::kPascalTextBytes];
    filmdb::PascalOfText(c.text, in);
    int32_t frames = -7;
    EXPECT_EQ(filmdb::ParseFrameCount(&frames, in), c.result) << c.text;
    EXPECT_EQ(frames, c.frames) << c.text;
  }
}

TEST(FilmStandardChoice, ThePopupsThreeStandardsAndAnyOtherAsTheFirst) {
  EXPECT_EQ(filmdb::FilmStandardOfChoice(1), 1);
  EXPECT_EQ(filmdb::FilmStandardOfChoice(2), 2);
  EXPECT_EQ(filmdb::FilmStandardOfChoice(3), 5);
  EXPECT_EQ(filmdb::FilmStandardOfChoice(0), 1);
  EXPECT_EQ(filmdb::FilmStandardOfChoice(9), 1);
}

// The time texts go through the engine's timecode unit, linked, not copied.
TEST(TimecodeUnit, TenHoursAtTwentyFiveAndOneDropFrameHour) {
  TimecodeBin bin{};
  StrToBin("10:00:00:00", &bin, 0, kTimecodeRate25);
  EXPECT_EQ(bin.frames, 900000);
  EXPECT_EQ(bin.drop, 0);
  TimecodeBin drop{107892, 1, kTimecodeRate30};
  char text[12];
  BinToStr(&drop, text);
  EXPECT_STREQ(text, "01:00:00:00");
}

}  // namespace
