#include "edl/engine/timecode_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/timecode/timecode_bcd.h"
#include "tests/support/case_names.h"
#include "tests/support/edl_engine_fixture.h"

namespace {

// The video standard as the engine's standard call sets it.
void SetStandard(int32_t standard) {
  EngineState& st = QUIL_State();
  constexpr int16_t kFps[] = {30, 25, 24, 60, 60};
  st.session.sys_standard = static_cast<int16_t>(standard);
  st.session.FPS = kFps[standard];
}

using EdlTimecodeEngine = edl_test::EngineFixture<>;

// ---------------------------------------------------------------------------
// Frames_to_timecode
// ---------------------------------------------------------------------------
struct ToTextCase {
  int32_t standard;
  int32_t frames;
  int16_t fcm;
  int16_t format;  // internal format number
  const char* text;
};

void PrintTo(const ToTextCase& c, std::ostream* os) {
  *os << "std " << c.standard << " frames " << c.frames << " fcm " << c.fcm << " format "
      << c.format << " -> " << c.text;
}

const ToTextCase kToText[] = {
    // 30 fps, the caller's mode
    {0, 107892, FCM_DROP, EDL_GVG1, "01:00:00;00"},
    {0, 1800, FCM_NONDROP, EDL_SONY9000, "00:01:00.00"},
    {0, 1800, FCM_DROP, EDL_SONY9000, "00:01:00,02"},
    {0, 1800, FCM_DROP, EDL_SONY9000PLUS, "00:01:00,02"},
    {0, 1800, FCM_NONDROP, EDL_SONY9100, "00:01:00.00"},
    {0, 1800, FCM_DROP, EDL_SONY900, "00:01:00:02"},  // older Sony formats: no mark
    {0, 1800, FCM_DROP, EDL_CMX340, "00:01:00:02"},   // drop-frame minute boundary
    {0, 1798, FCM_DROP, EDL_CMX3600, "00:00:59:28"},  // last count before it
    {0, 1799, FCM_DROP, EDL_CMX3600, "00:00:59:29"},
    {0, 17980, FCM_DROP, EDL_CMX3600, "00:09:59:28"},
    {0, 17982, FCM_DROP, EDL_CMX3600, "00:10:00:00"},  // tenth minute keeps its 00
    {0, 1800, FCM_NONDROP, EDL_GVG2, "00:01:00:00"},
    {0, 1800, FCM_DROP, EDL_GVG2, "00:01:00;02"},
    {0, 2591999, FCM_NONDROP, EDL_CMX3600, "23:59:59:29"},
    {0, -5, FCM_NONDROP, EDL_CMX3600, "00:00:00:00"},  // negative counts are 0
    {0, 25, FCM_PAL, EDL_CMX3600, "00:00:01:00"},
    {0, 25, 4, EDL_GVG1, "00:00:01:00"},  // 25 fps codes of format handlers
    {0, 25, 8, EDL_GVG1, "00:00:01:00"},
    {0, 24, FCM_FILM, EDL_CMX3600, "00:00:01:00"},
    {0, 24, 2, EDL_CMX3600, "00:00:01:00"},
    {0, 216000, FCM_60P, EDL_CMX3600, "01:00:00:00"},
    // 25 fps: the standard decides the mode; the separator is always ':'
    {1, 90000, FCM_DROP, EDL_GVG1, "01:00:00:00"},
    {1, 1500, FCM_NONDROP, EDL_SONY9000, "00:01:00:00"},
    {1, 2159999, FCM_DROP, EDL_CMX340, "23:59:59:24"},
    // 24 fps
    {2, 86400, FCM_DROP, EDL_CMX3600, "01:00:00:00"},
    {2, 1441, FCM_NONDROP, EDL_SONY9000, "00:01:00:01"},
    {2, 2073599, FCM_DROP, EDL_CMX3600, "23:59:59:23"},
    // 60 fps progressive
    {3, 216000, FCM_DROP, EDL_CMX3600, "01:00:00:00"},
    {3, 36000, FCM_DROP, EDL_CMX3600, "00:10:00:00"},
    {3, 61, FCM_DROP, EDL_CMX3600, "00:00:01:01"},
    {3, 24 * 216000 + 60, FCM_DROP, EDL_CMX3600, "00:00:01:00"},  // hours past 23 restart
    // 60 fields with field marks
    {4, 2, FCM_DROP, EDL_CMX3600, "00:00:00:01"},
    {4, 3, FCM_DROP, EDL_CMX3600, "00:00:00:01*"},  // second field
    {4, 119, FCM_DROP, EDL_CMX3600, "00:00:01:29*"},
    {4, 216000, FCM_DROP, EDL_GVG1, "01:00:00:00"},
};

class EdlTimecodeToText : public EdlTimecodeEngine,
                          public ::testing::WithParamInterface<ToTextCase> {};

TEST_P(EdlTimecodeToText, Text) {
  const ToTextCase& c = GetParam();
  SetStandard(c.standard);
  EXPECT_STREQ(Frames_to_timecode(c.frames, c.fcm, c.format), c.text);
}

INSTANTIATE_TEST_SUITE_P(Standards, EdlTimecodeToText, ::testing::ValuesIn(kToText),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.standard, info.param.frames,
                                                      info.param.fcm, info.param.format);
                         });

// A mode Frames_to_timecode cannot build used to hand back the text of the
// call before; it now writes the count in the list's default mode.
TEST_F(EdlTimecodeEngine, UnknownModeUsesDefaultMode) {
  EngineState& st = QUIL_State();
  const struct {
    int16_t user_fcm;
    int16_t mode;
    const char* text;
  } cases[] = {
      {FCM_NONDROP, -1, "00:01:00:00"}, {FCM_DROP, -1, "00:01:00:02"},
      {FCM_NONDROP, 5, "00:01:00:00"},  {FCM_NONDROP, 12, "00:01:00:00"},
      {FCM_DROP, 7, "00:01:00:02"},
  };
  for (const auto& c : cases) {
    st.session.user_set_fcm = c.user_fcm;
    Frames_to_timecode(90000 - 1, FCM_PAL, EDL_CMX3600);  // leaves other text behind
    EXPECT_STREQ(Frames_to_timecode(1800, c.mode, EDL_CMX3600), c.text) << c.mode;
  }
}

// A non-drop count is written as the clock's BCD word of it reads, a day
// wrapping round to 00, at each rate: 30, 25, and 24 under either code.
TEST_F(EdlTimecodeEngine, NonDropTextIsTheTextOfTheCountsWord) {
  const struct {
    int32_t standard;
    int16_t fcm;
    uint8_t rate;
    int32_t day;
  } modes[] = {
      {0, FCM_NONDROP, kTimecodeRate30, 2592000},
      {1, FCM_PAL, kTimecodeRate25, 2160000},
      {2, FCM_FILM, kTimecodeRate24, 2073600},
      {0, 2, kTimecodeRate24, 2073600},
  };
  for (const auto& m : modes) {
    SetStandard(m.standard);
    int failures = 0;
    // Every field runs through all its values on the way through two days.
    for (int32_t n = 0; n < 2 * m.day + 100 && failures < 5; n += n < 4000 ? 1 : 997) {
      TimecodeBin bin{n, 0, m.rate};
      char word_text[TC_TEXT_SIZE] = {};
      BinToStr(&bin, word_text);
      const std::string text = Frames_to_timecode(n, m.fcm, EDL_CMX3600);
      if (text != word_text) {
        ADD_FAILURE() << "fcm " << m.fcm << ": " << n << " -> " << text << ", its word "
                      << word_text;
        ++failures;
      }
    }
  }
}

TEST_F(EdlTimecodeEngine, CopyWithoutNul) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  GetFramesAsTimecodeString(QUIL_State(), 1800, FCM_DROP, EDL_SONY9000, 11, out);
  EXPECT_EQ(std::string(out, 12), "00:01:00,02x");
  GetFramesAsTimecodeString(QUIL_State(), 1800, FCM_DROP, EDL_SONY9000, 11,
                            nullptr);  // nothing happens
}

// ---------------------------------------------------------------------------
// Timecode_to_frames
// ---------------------------------------------------------------------------
struct ToFramesCase {
  int32_t standard;
  const char* text;
  int16_t fcm;
  int32_t frames;
};

void PrintTo(const ToFramesCase& c, std::ostream* os) {
  *os << "std " << c.standard << " \"" << (c.text ? c.text : "(null)") << "\" fcm " << c.fcm;
}

const ToFramesCase kToFrames[] = {
    {0, "01:00:00:00", FCM_NONDROP, 108000},
    {0, "01:00:00:00", FCM_DROP, 107892},
    {0, "00:01:00:02", FCM_DROP, 1800},  // first label of a dropping minute
    {0, "00:00:59:29", FCM_DROP, 1799},
    {0, "00:01:00:00", FCM_DROP, 1800},  // a label the count skips: the next one there is
    {0, "00:01:00;01", FCM_DROP, 1800},
    {0, "00:01:00:00", FCM_NONDROP, 1800},  // a non-drop list has the label
    {0, "00:10:00:00", FCM_DROP, 17982},
    {0, "00:09:59:29", FCM_DROP, 17981},
    {0, "00:01:00;02", FCM_DROP, 1800},  // GVG drop-frame separator
    {0, "00:01:00,02", FCM_DROP, 1800},  // Sony drop-frame separator
    {0, "00:01:00.00", FCM_NONDROP, 1800},
    {0, "24:00:00:00", FCM_NONDROP, 0},  // midnight wraps
    {0, "00:60:00:00", FCM_NONDROP, -1},
    {0, "00:00:60:00", FCM_NONDROP, -1},
    {0, "25:00:00:00", FCM_NONDROP, -1},
    {0, "00:00:00:45", FCM_NONDROP, 45},  // 30 fps lets large frame numbers pass
    {0, "00:00:01:00", FCM_FILM, 24},
    {0, "00:00:01:00", 2, 24},
    {0, "00:00:01:00", FCM_PAL, 25},
    {0, "00:00:01:00", 5, 0},  // a mode without a count rule
    {0, "23:59:59:29", FCM_NONDROP, 2591999},
    {1, "00:00:00:25", FCM_NONDROP, -1},
    {1, "00:00:00:24", FCM_NONDROP, 24},
    {1, "01:00:00:00", FCM_DROP, 90000},
    {2, "00:00:00:24", FCM_NONDROP, -1},
    {2, "00:00:01:00", FCM_DROP, 24},
    {3, "00:10:00:00", FCM_NONDROP, 36000},
    {3, "00:00:00:59", FCM_NONDROP, 59},
    {3, "00:00:00:60", FCM_NONDROP, -1},
    {4, "00:00:00:01", FCM_NONDROP, 2},
    {4, "00:00:00:01*", FCM_NONDROP, 3},
    {4, "00:00:01:29*", FCM_NONDROP, 119},
    {4, "00:00:00:30", FCM_NONDROP, -1},  // 60 fields
    // hours, minutes and seconds part at runs of colons; frames sit at
    // character 9 whatever comes before them
    {0, "::01:02:03", FCM_NONDROP, 111693},
    {0, "01::02:03:04", FCM_NONDROP, -1},
    {0, "1:2:3:4567890", FCM_NONDROP, 119580},
    {0, "00:00:00:99999999999999999999", FCM_NONDROP, -1},
    {0, "01:00:0012", FCM_NONDROP, 108362},  // seconds run into the frames
    // the rest of the event line after the timecode
    {0, "01:00:00:00 01:00:10:00", FCM_NONDROP, 108000},
    // not timecodes
    {0, nullptr, FCM_NONDROP, -1},
    {0, "", FCM_NONDROP, -1},
    {0, "abc", FCM_NONDROP, -1},
    {0, "01:00", FCM_NONDROP, -1},
    {0, "01:00:00", FCM_NONDROP, -1},
    {0, "AB:CD:EF:GH", FCM_NONDROP, -1},
    {0, "01:00:00:xx", FCM_NONDROP, -1},
    {0, "-1:00:00:00", FCM_NONDROP, -1},
};

class EdlTimecodeToFrames : public EdlTimecodeEngine,
                            public ::testing::WithParamInterface<ToFramesCase> {};

TEST_P(EdlTimecodeToFrames, Count) {
  EngineState& st = QUIL_State();
  const ToFramesCase& c = GetParam();
  SetStandard(c.standard);
  EXPECT_EQ(Timecode_to_frames(st, c.text, c.fcm), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Standards, EdlTimecodeToFrames, ::testing::ValuesIn(kToFrames),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.standard,
                                                      info.param.text, info.param.fcm);
                         });

TEST_F(EdlTimecodeEngine, FieldMarkSwitchesToSixtyFields) {
  EngineState& st = QUIL_State();
  SetStandard(3);
  EXPECT_EQ(Timecode_to_frames(st, "00:00:01:00*", FCM_NONDROP), 61);
  EXPECT_EQ(st.session.sys_standard, 4);
  EXPECT_EQ(st.session.FPS, 60);
  // From now on every timecode counts fields.
  EXPECT_EQ(Timecode_to_frames(st, "00:00:01:05", FCM_NONDROP), 70);
}

TEST_F(EdlTimecodeEngine, ThirtyFrameCodesInSixtyFrameList) {
  EngineState& st = QUIL_State();
  SetStandard(3);
  Edl* title = Add_event(st);
  ASSERT_NE(title, nullptr);
  EDL_SetFcmA(title, FCM_NONDROP);
  Edl* e = Add_event(st);
  ASSERT_NE(e, nullptr);
  e->record_fcm = FCM_60P;
  EXPECT_EQ(Timecode_to_frames(st, "00:00:00:10", FCM_60P), 20);
  EDL_SetFcmA(title, FCM_60P);
  EXPECT_EQ(Timecode_to_frames(st, "00:00:00:10", FCM_60P), 10);
}

// Text and count agree both ways over twenty minutes of every mode of the
// four standards (two drop-frame blocks of ten minutes).
TEST_F(EdlTimecodeEngine, RoundTripEveryMode) {
  EngineState& st = QUIL_State();
  const struct {
    int32_t standard;
    int16_t fcm;
    int16_t format;
  } modes[] = {
      {0, FCM_DROP, EDL_CMX3600},    {0, FCM_DROP, EDL_GVG1},        {0, FCM_DROP, EDL_SONY9000},
      {0, FCM_NONDROP, EDL_CMX3600}, {0, FCM_NONDROP, EDL_SONY9100}, {1, FCM_PAL, EDL_CMX3600},
      {2, FCM_FILM, EDL_CMX3600},    {3, FCM_60P, EDL_CMX3600},      {4, FCM_60I, EDL_CMX3600},
  };
  for (const auto& m : modes) {
    SetStandard(m.standard);
    int failures = 0;
    for (int32_t n = 0; n < 36000 && failures < 5; ++n) {
      const std::string text = Frames_to_timecode(n, m.fcm, m.format);
      const int32_t back = Timecode_to_frames(st, text.c_str(), m.fcm);
      if (back != n) {
        ADD_FAILURE() << "std " << m.standard << " fcm " << m.fcm << ": " << n << " -> " << text
                      << " -> " << back;
        ++failures;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// UTIL_Check_timecode_limits
// ---------------------------------------------------------------------------
TEST(EdlTimecodeLimits, DayOfEachMode) {
  const struct {
    int32_t frames;
    uint32_t fcm;
    int32_t result;
  } cases[] = {
      {-1, FCM_NONDROP, -1},     {0, FCM_DROP, 0},
      {2589407, FCM_DROP, 0},    {2589408, FCM_DROP, -1},  // exactly 24:00:00;00 is past the day
      {2591999, FCM_NONDROP, 0}, {2592000, FCM_NONDROP, -1},
      {2159999, FCM_PAL, 0},     {2160000, FCM_PAL, -1},
      {2160000, 4, -1},  // 25 fps codes of format handlers
      {2160000, 8, -1},          {2073599, 2, 0},
      {2073600, 2, -1},          {2073599, FCM_FILM, 0},
      {2073600, FCM_FILM, -1},  // the readers' 24 fps mode is checked too
      {99999999, FCM_FILM, -1},  {5183999, FCM_60P, 0},
      {5184000, FCM_60P, -1},    {5184000, FCM_60I, -1},
      {99999999, 7, 0},  // a mode without a day is not checked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTIL_Check_timecode_limits(c.frames, c.fcm), c.result)
        << c.frames << " fcm " << c.fcm;
  }
}

// ---------------------------------------------------------------------------
// UTIL_Amend_timecode
// ---------------------------------------------------------------------------
class EdlTimecodeAmend : public EdlTimecodeEngine {
 protected:
  void SetUp() override {
    EdlTimecodeEngine::SetUp();
    EngineState& st = QUIL_State();
    st.session.inedltype = EDL_CMX3600;
    title_ = Add_event(st);
    title_->trans_rate = EDL_CMX3600;
    ev_ = Add_event(st);
    std::strcpy(ev_->reel_a, "001");
    std::strcpy(ev_->reel_b, "002");
    ev_->record_fcm = FCM_NONDROP;
    EDL_SetFcmA(ev_, FCM_NONDROP);
    EDL_SetFcmB(ev_, FCM_NONDROP);
    ev_->src_in_a = 1000;
    ev_->src_in_b = 5000;
    ev_->rec_in_a = 108000;
    ev_->dur_a = 100;
    ev_->dur_b = 30;
    ev_->trans_type = EDL_CUT;
  }
  Edl* title_ = nullptr;
  Edl* ev_ = nullptr;
};

TEST_F(EdlTimecodeAmend, RecordMovesRecordAndOptionLines) {
  EngineState& st = QUIL_State();
  INT_Add_extension(st);
  gpi* g = Add_Cmx_gpi(st);
  std::string line(80, ' ');
  line.replace(55, 11, "01:00:00:00");
  std::strcpy(g->line, line.c_str());
  slave* s = Add_Cmx_slave(st);
  std::string sl(80, ' ');
  sl.replace(53, 11, "01:00:00:00");  // record in column of CMX 3600
  sl.replace(65, 11, "01:00:03:10");  // record out column
  std::strcpy(s->line, sl.c_str());

  UTIL_Amend_timecode(st, "RECORD", 30);
  EXPECT_EQ(ev_->rec_in_a, 108030);
  EXPECT_EQ(ev_->rec_in_b, 0);  // nothing to move on an event without side B record
  EXPECT_EQ(std::string(g->line + 55, 11), "01:00:01:00");
  EXPECT_EQ(std::string(s->line + 53, 11), "01:00:01:00");
  EXPECT_EQ(std::string(s->line + 65, 11), "01:00:04:10");

  // Moving past the day changes nothing.
  UTIL_Amend_timecode(st, "RECORD", 2592000);
  EXPECT_EQ(ev_->rec_in_a, 108030);
  UTIL_Amend_timecode(st, "RECORD", -200000);
  EXPECT_EQ(ev_->rec_in_a, 108030);
}

TEST_F(EdlTimecodeAmend, DurationByTransitionType) {
  EngineState& st = QUIL_State();
  UTIL_Amend_timecode(st, "DURATION", 10);
  EXPECT_EQ(ev_->dur_a, 110);
  UTIL_Amend_timecode(st, "DURATION", -110);  // would leave nothing
  EXPECT_EQ(ev_->dur_a, 110);
  std::strcpy(st.tc.record_start, " ");
  UTIL_Amend_timecode(st, "DURATION", 45);
  EXPECT_EQ(ev_->dur_a, 45);
  std::strcpy(st.tc.record_start, "01:00:00:00");

  ev_->trans_type = EDL_DISSOLVE;
  UTIL_Amend_timecode(st, "DURATION", 5);
  EXPECT_EQ(ev_->dur_a, 45);
  EXPECT_EQ(ev_->dur_b, 35);
  ev_->trans_type = 12;  // a wipe
  UTIL_Amend_timecode(st, "DURATION", 5);
  EXPECT_EQ(ev_->dur_a, 45);
  EXPECT_EQ(ev_->dur_b, 35);
}

TEST_F(EdlTimecodeAmend, ReelMovesItsSourceAndSlaves) {
  EngineState& st = QUIL_State();
  INT_Add_extension(st);
  slave* s = Add_Cmx_slave(st);
  std::strcpy(s->reel, " 002 ");
  s->offset = 7;
  s->reel_fcm = FCM_NONDROP;
  std::string sl(80, ' ');
  sl.replace(29, 11, "00:00:10:00");  // source in column of CMX 3600
  std::strcpy(s->line, sl.c_str());

  UTIL_Amend_timecode(st, "001", 10);
  EXPECT_EQ(ev_->src_in_a, 1010);
  EXPECT_EQ(ev_->src_in_b, 5000);
  EXPECT_EQ(s->offset, 7);

  UTIL_Amend_timecode(st, "002", -30);
  EXPECT_EQ(ev_->src_in_a, 1010);
  EXPECT_EQ(ev_->src_in_b, 4970);
  EXPECT_EQ(s->offset, -23);
  EXPECT_EQ(std::string(s->line + 29, 11), "00:00:09:00");

  UTIL_Amend_timecode(st, "003", 10);  // a reel the event does not use
  EXPECT_EQ(ev_->src_in_a, 1010);
  EXPECT_EQ(ev_->src_in_b, 4970);
}

TEST_F(EdlTimecodeEngine, AmendWithoutEventDoesNothing) {
  EngineState& st = QUIL_State();
  UTIL_Amend_timecode(st, "RECORD", 10);
  UTIL_Amend_timecode(st, nullptr, 10);
}

}  // namespace
