// The host's timecode counting against the list engine's: the same frame
// count gives the same label at every rate a list carries, drop frame
// included, so source and record timecodes agree between host and list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edl/engine/quil.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

class TimecodeTest : public kvtest::HostTest {};

struct RateCase {
  const char* label;
  int32_t fps;
  bool drop;
  int16_t fcm;        // the engine's frame-code mode
  int32_t rate_code;  // the "tc" rate code of the host's texts
};
const RateCase kRates[] = {
    {"30 drop frame", 30, true, FCM_DROP, 29},
    {"30 non-drop", 30, false, FCM_NONDROP, 30},
    {"25", 25, false, FCM_PAL, 25},
    {"24", 24, false, FCM_FILM, 24},
};

std::vector<int32_t> SampleFrames(int32_t fps) {
  std::vector<int32_t> frames;
  for (int32_t f = 0; f < 200000; f += 37) frames.push_back(f);
  // Minute and ten-minute boundaries, where drop-frame labels skip.
  for (int32_t minute = 1; minute <= 61; ++minute) {
    const int32_t at = minute * 60 * fps - (fps == 30 ? 2 * (minute - minute / 10) : 0);
    for (int32_t d = -3; d <= 3; ++d) frames.push_back(at + d);
  }
  frames.push_back(24 * 3600 * fps - (fps == 30 ? 2592000 - 2589408 : 0) - 1);  // 23:59:59:last
  return frames;
}

std::string WithColons(std::string s) {
  for (char& c : s) {
    if (c == ';' || c == '.' || c == ',') c = ':';
  }
  return s;
}

TEST_F(TimecodeTest, LabelsMatchTheEngineAtEveryListRate) {
  ASSERT_EQ(Quil_SetSystemStandard(0), 0);
  for (const RateCase& c : kRates) {
    SCOPED_TRACE(c.label);
    for (int32_t frames : SampleFrames(c.fps)) {
      if (frames < 0) continue;
      const std::string engine = Frames_to_timecode(frames, c.fcm, 1 /* CMX 3600 */);
      char host[16] = {};
      ASSERT_EQ(QVStringFromTimecode(frames, c.rate_code, host, 0), 0);
      ASSERT_EQ(WithColons(host), WithColons(engine)) << frames;
      double back = -1;
      int32_t semicolon = 0;
      ASSERT_EQ(
          QVTimecodeTextToFrames(engine.c_str(), &back, c.fps, c.drop ? 1 : 0, -1, 0, &semicolon),
          0)
          << engine;
      ASSERT_EQ(back, frames) << engine;
    }
  }
}

struct TextCase {
  const char* text;
  int32_t fps;
  int32_t drop;
  int32_t answer;
  double frames;
  int32_t semicolon;
};
const TextCase kTexts[] = {
    {"00:00:00:00", 30, 1, 0, 0, 0},
    {"00:01:00;02", 30, 1, 0, 1800, 1},               // first label after the skipped 00 and 01
    {"00:01:00;00", 30, 1, 0, 1800, 1},               // a skipped label: the next one there is
    {"00:01:00;01", 30, 1, 0, 1800, 1},               // the other skipped label of the minute
    {"00:01:00:00", 30, 1, 0, 1800, 0},               // typed with a colon into a drop field
    {"00:01:00:00", 30, 0, 0, 1800, 0},               // a non-drop field has the label
    {"00:01:00;01", 60, 1, 0, 3600, 1},               // 60: the four skipped labels
    {"00:10:00;00", 30, 1, 0, 17982, 1},              // tenth minute keeps its labels
    {"01:00:00;00", 30, 1, 0, 107892, 1},             // an hour of drop frame
    {"01:00:00:00", 30, 0, 0, 108000, 0},             // an hour of non-drop
    {"00:01:00:04", 60, 1, 0, 3600, 0},               // 60: four labels skipped
    {"01:00:00:00", 60, 1, 0, 215784, 0},             // an hour at 60 drop frame
    {"10:00:00:00", 25, 0, 0, 900000, 0},             // PAL
    {"00:00:01.00", 24, 0, 0, 24, 0},                 // '.' separates too
    {"00:00:00:30", 30, 0, kQVErrBadArgument, 0, 0},  // no frame 30 at 30
    {"00:60:00:00", 30, 0, kQVErrBadArgument, 0, 0},
    {"1:2:3", 30, 0, kQVErrBadArgument, 0, 0},
    {"ab:cd:ef:gh", 30, 0, kQVErrBadArgument, 0, 0},
    {"00:00:00:00", 0, 0, kQVErrBadArgument, 0, 0},  // no rate
    {"", 30, 0, kQVErrBadArgument, 0, 0},
};

TEST_F(TimecodeTest, TextToFrames) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.text);
    double frames = -1;
    int32_t semicolon = -1;
    ASSERT_EQ(QVTimecodeTextToFrames(c.text, &frames, c.fps, c.drop, -1, 0, &semicolon), c.answer);
    if (c.answer != 0) continue;
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(semicolon, c.semicolon);
  }
  double frames = 0;
  EXPECT_EQ(QVTimecodeTextToFrames(nullptr, &frames, 30, 0, -1, 0, nullptr), kQVErrBadArgument);
}

TEST_F(TimecodeTest, NtscRelabelling) {
  const struct {
    double frames;
    int32_t rate;
    int32_t drop;
    double to_ntsc;
  } cases[] = {
      {108000, 30, 1, 107892},    // 01:00:00:00 as a drop-frame count
      {108000, 2997, 1, 107892},  // the same by time base
      {1800, 30, 1, 1800 - 2},    // 00:01:00:00 is no drop label; the count of 00:01:00;00
      {216000, 60, 1, 215784},     {108000, 30, 0, 108000},  // no drop: unchanged
      {90000, 25, 1, 90000},                                 // 25 never drops
      {108000.5, 30, 1, 107892.5},                           // the fraction stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVTimeConvertToNTSC(c.frames, c.rate, c.drop), c.to_ntsc) << c.frames;
  }
  for (double f = 0; f < 40000; f += 13) {
    const double drop = QVTimeConvertToNTSC(f, 30, 1);
    // Labels that drop frame skips have no drop-frame count to come back from.
    const double back = QVTimeConvertFromNTSC(drop, 30, 1);
    if (back != f) {
      const int64_t in_minute = static_cast<int64_t>(f) % 1800;
      const int64_t minute = static_cast<int64_t>(f) / 1800;
      EXPECT_TRUE(in_minute < 2 && minute % 10 != 0) << f;
    }
  }
}

TEST_F(TimecodeTest, TimeBases) {
  const struct {
    int32_t base;
    int32_t rate;
    uint8_t ntsc;
  } cases[] = {{2997, 30, 1}, {2398, 24, 1}, {5994, 60, 1}, {25, 25, 0}, {30, 30, 0}, {24, 24, 0}};
  for (const auto& c : cases) {
    int32_t rate = 0;
    uint8_t ntsc = 9;
    ASSERT_EQ(QVTimecodeGetTimebase(c.base, &rate, &ntsc), 0);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(ntsc, c.ntsc);
  }
  QVTimeValue from{300, 2997, 0};
  QVTimeValue to{0, 25, 0};
  ASSERT_EQ(QVTimeConvertRate(&from, &to), 0);
  EXPECT_EQ(to.frames, 250.0);  // ten seconds of 29.97 (10.01 s) at 25, rounded
  EXPECT_EQ(to.base, 25);
}

}  // namespace
