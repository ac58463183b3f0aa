// The video standard table: the timecode mode each standard gives, the mode
// a separator before the frames names, and the frames a second.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/timecode_engine.h"
#include "tests/support/case_names.h"
#include "tests/support/edl_engine_fixture.h"

namespace {

using EdlStandardTable = edl_test::EngineFixture<>;

// One row of the mode table: a video standard, the mode handed in, and the modes the standard and
// source lookups should return for that pair.
struct ModeCase {
  int16_t standard;
  int32_t given;        // the list's (or the line's) mode
  int16_t mode;         // TC_Standard_mode
  int16_t source_mode;  // TC_Source_mode
};

// Googletest finds this overload by argument-dependent lookup and prints it for a failing row; it
// shows only the two inputs.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "standard " << c.standard << " given " << c.given;
}

// Only at 30 frames does the given mode pass through unchanged. Every other standard substitutes
// its own mode, except that PAL keeps a given 4 or 8 on the source side. For example, PAL given 4
// yields FCM_PAL and 4, while FILM given 4 yields FCM_FILM twice.
const ModeCase kModes[] = {
    // 30 frames: the list's own mode holds, whatever it is.
    {STANDARD_NTSC, FCM_DROP, FCM_DROP, FCM_DROP},
    {STANDARD_NTSC, FCM_NONDROP, FCM_NONDROP, FCM_NONDROP},
    {STANDARD_NTSC, 4, 4, 4},
    // 25 frames: the 25-frame codes 4 and 8 stay on the source side only.
    {STANDARD_PAL, FCM_DROP, FCM_PAL, FCM_PAL},
    {STANDARD_PAL, 4, FCM_PAL, 4},
    {STANDARD_PAL, 8, FCM_PAL, 8},
    {STANDARD_FILM, FCM_NONDROP, FCM_FILM, FCM_FILM},
    {STANDARD_FILM, 4, FCM_FILM, FCM_FILM},
    {STANDARD_60P, FCM_DROP, FCM_60P, FCM_60P},
    {STANDARD_60I, FCM_NONDROP, FCM_60I, FCM_60I},
    {STANDARD_60I, 8, FCM_60I, FCM_60I},
};

class EdlStandardModes : public EdlStandardTable, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EdlStandardModes, ModeOfATimecode) {
  EngineState& st = QUIL_State();
  const ModeCase& c = GetParam();
  // Sets sys_standard directly, not through Quil_SetSystemStandard, so FPS stays as the fixture
  // left it.
  QUIL_State().session.sys_standard = c.standard;
  EXPECT_EQ(c.mode, TC_Standard_mode(st, c.given));
  EXPECT_EQ(c.source_mode, TC_Source_mode(st, c.given));
}

INSTANTIATE_TEST_SUITE_P(Standards, EdlStandardModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) {
                           // Each standard/given pair in kModes occurs once, so these names never
                           // collide.
                           return kv_test::FieldsName(info.param.standard, info.param.given);
                         });

// A mode of -1 means the text names no mode.
struct SeparatorCase {
  int16_t standard;
  int16_t default_mode;  // user_set_fcm
  const char* tc;
  int16_t mode;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) {
  *os << "standard " << c.standard << " default " << c.default_mode << " \"" << c.tc << "\"";
}

// A '.' names non-drop, and ',' or ';' names drop, whatever the default. Only ':' defers to the
// standard: under PAL, "01:00:00:00" gives FCM_PAL even with a drop default.
const SeparatorCase kSeparators[] = {
    {STANDARD_NTSC, FCM_DROP, "01:00:00.00", FCM_NONDROP},
    {STANDARD_NTSC, FCM_NONDROP, "01:00:00,00", FCM_DROP},
    {STANDARD_NTSC, FCM_NONDROP, "01:00:00;00", FCM_DROP},
    {STANDARD_PAL, FCM_NONDROP, "01:00:00.00", FCM_NONDROP},  // the mark wins at any standard
    // ':' names the standard's mode: the list's default at 30 frames, none
    // at 24.
    {STANDARD_NTSC, FCM_DROP, "01:00:00:00", FCM_DROP},
    {STANDARD_NTSC, FCM_NONDROP, "01:00:00:00", FCM_NONDROP},
    {STANDARD_PAL, FCM_DROP, "01:00:00:00", FCM_PAL},
    {STANDARD_FILM, FCM_DROP, "01:00:00:00", -1},
    {STANDARD_60P, FCM_DROP, "01:00:00:00", FCM_60P},
    {STANDARD_60I, FCM_DROP, "01:00:00:00*", FCM_60I},
    // Anything else names nothing; a text that ends before the separator
    // has none.
    {STANDARD_NTSC, FCM_DROP, "01:00:00-00", -1},
    {STANDARD_NTSC, FCM_DROP, "01:00:00", -1},
    {STANDARD_NTSC, FCM_DROP, "", -1},
};

class EdlStandardSeparators : public EdlStandardTable,
                              public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(EdlStandardSeparators, ModeOfTheSeparator) {
  EngineState& st = QUIL_State();
  const SeparatorCase& c = GetParam();
  QUIL_State().session.sys_standard = c.standard;
  // The default matters only in the ':' rows at 30 frames.
  QUIL_State().session.user_set_fcm = c.default_mode;
  EXPECT_EQ(c.mode, TC_Separator_mode(st, c.tc));
}

INSTANTIATE_TEST_SUITE_P(Standards, EdlStandardSeparators, ::testing::ValuesIn(kSeparators),
                         [](const auto& info) {
                           // The row index leads each name, so every name is distinct whatever
                           // characters the timecode text holds.
                           return kv_test::FieldsName(info.index, info.param.standard,
                                                      info.param.default_mode, info.param.tc);
                         });

TEST_F(EdlStandardTable, ParityIsClearedOnlyWhenAsked) {
  EngineState& st = QUIL_State();
  char tc[] = "01:00:00.00";
  // Sets the top bit of the '.' before the frames. With clearing asked for, the byte reads back as
  // '.' and so non-drop. Without it, the byte matches no separator and gives -1; a null text also
  // gives -1.
  tc[8] = static_cast<char>('.' | 0x80);
  EXPECT_EQ(FCM_NONDROP, TC_Separator_mode(st, tc, true));
  EXPECT_EQ(-1, TC_Separator_mode(st, tc, false));
  EXPECT_EQ(-1, TC_Separator_mode(st, nullptr));
}

TEST_F(EdlStandardTable, FramesASecondOfEachStandard) {
  EXPECT_EQ(30, TC_Standard_fps(STANDARD_NTSC));
  EXPECT_EQ(25, TC_Standard_fps(STANDARD_PAL));
  EXPECT_EQ(24, TC_Standard_fps(STANDARD_FILM));
  EXPECT_EQ(60, TC_Standard_fps(STANDARD_60P));
  EXPECT_EQ(60, TC_Standard_fps(STANDARD_60I));
  // Walks every standard from NTSC up to, but not including, VIDEO_STANDARD_COUNT. Each successful
  // set must leave FPS equal to the table's rate and sys_standard equal to the value passed.
  for (int32_t standard = STANDARD_NTSC; standard < VIDEO_STANDARD_COUNT; ++standard) {
    ASSERT_EQ(0, Quil_SetSystemStandard(standard));
    EXPECT_EQ(TC_Standard_fps(standard), QUIL_State().session.FPS) << standard;
    EXPECT_EQ(standard, QUIL_State().session.sys_standard);
  }
  // One past the last standard is refused with -1 and records QERR_BADSTANDARD.
  EXPECT_EQ(-1, Quil_SetSystemStandard(VIDEO_STANDARD_COUNT));
  EXPECT_EQ(QERR_BADSTANDARD, Quil_GetErrorNumber());
}

}  // namespace
