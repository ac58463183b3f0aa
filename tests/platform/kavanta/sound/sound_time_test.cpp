// Frames to whole samples, including the 1000/1001 rates where the exact
// count has a fraction, and the reader's defaults as settings.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/kavanta/host_fixture.h"

namespace {

using SoundTimeTest = kvtest::HostTest;

struct TimeCase {
  const char* what;
  double frames;
  int32_t base;
  int32_t ntsc;
  float rate;
  double offset;
  double samples;
};

// Expected values are the floor of frames x rate x (1001 or 1000) / (base x 1000).
constexpr TimeCase kTimeCases[] = {
    {"one second at 30", 30, 30, 0, 48000.0f, 0.0, 48000},
    {"one frame at 30", 1, 30, 0, 48000.0f, 0.0, 1600},
    {"one frame at 25, 44.1 kHz", 1, 25, 0, 44100.0f, 0.0, 1764},
    {"one frame at 24, 44.1 kHz", 1, 24, 0, 44100.0f, 0.0, 1837},  // 1837.5
    {"30 frames at 29.97", 30, 30, 1, 48000.0f, 0.0, 48048},
    {"one frame at 29.97, 48 kHz", 1, 30, 1, 48000.0f, 0.0, 1601},     // 1601.6
    {"two frames at 29.97, 48 kHz", 2, 30, 1, 48000.0f, 0.0, 3203},    // 3203.2
    {"three frames at 29.97, 48 kHz", 3, 30, 1, 48000.0f, 0.0, 4804},  // 4804.8
    {"one frame at 29.97, 44.1 kHz", 1, 30, 1, 44100.0f, 0.0, 1471},   // 1471.47
    {"one frame at 23.976, 48 kHz", 1, 24, 1, 48000.0f, 0.0, 2002},
    {"one frame at 59.94, 48 kHz", 1, 60, 1, 48000.0f, 0.0, 800},   // 800.8
    {"one frame at 29.97, 32 kHz", 1, 30, 1, 32000.0f, 0.0, 1067},  // 1067.73
    {"an hour at 29.97, 96 kHz", 108000, 30, 1, 96000.0f, 0.0, 345945600},
    {"zero", 0, 30, 1, 48000.0f, 0.0, 0},
    {"a frame before zero rounds down", -1, 30, 1, 48000.0f, 0.0, -1602},
    {"the offset is added to the frames", 29, 30, 0, 48000.0f, 1.0, 48000},
    {"half a frame", 0.5, 30, 0, 48000.0f, 0.0, 800},
    {"a fraction of a frame at 29.97", 0.5, 30, 1, 48000.0f, 0.0, 800},  // 800.8
    {"no frame base", 30, 0, 0, 48000.0f, 0.0, 0},
    {"no rate", 30, 30, 0, 0.0f, 0.0, 0},
    {"a negative rate", 30, 30, 0, -48000.0f, 0.0, 0},
};

TEST_F(SoundTimeTest, FramesBecomeWholeSamples) {
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QVSoundTimeToSamples(c.frames, c.base, c.ntsc, c.rate, c.offset), c.samples);
  }
}

TEST_F(SoundTimeTest, NotFiniteFramesGiveNoSamples) {
  EXPECT_EQ(QVSoundTimeToSamples(std::nan(""), 30, 1, 48000.0f, 0.0), 0.0);
  EXPECT_EQ(QVSoundTimeToSamples(INFINITY, 30, 1, 48000.0f, 0.0), 0.0);
}

// Every answer is whole, and the lengths made as differences of answers add
// up along the time line: a clip cut into pieces has as many samples as the
// whole clip, and each frame lasts the floor or the ceiling of its exact
// sample count, never a fraction.
TEST_F(SoundTimeTest, LengthsAtNtscRatesAreWholeAndAddUp) {
  struct Rate {
    int32_t base;
    float rate;
  };
  constexpr Rate kRates[] = {{24, 48000.0f}, {30, 48000.0f}, {30, 44100.0f},
                             {60, 48000.0f}, {30, 32000.0f}, {24, 96000.0f}};
  for (const Rate& r : kRates) {
    SCOPED_TRACE(std::to_string(r.base) + " " + std::to_string(r.rate));
    const double exact = r.rate * 1001.0 / (r.base * 1000.0);
    double sum = 0.0;
    for (int frame = -5; frame < 3000; ++frame) {
      const double a = QVSoundTimeToSamples(frame, r.base, 1, r.rate, 0.0);
      const double b = QVSoundTimeToSamples(frame + 1, r.base, 1, r.rate, 0.0);
      ASSERT_EQ(a, std::floor(a));
      const double length = b - a;
      ASSERT_TRUE(length == std::floor(exact) || length == std::ceil(exact)) << frame;
      if (frame >= 0) sum += length;
    }
    EXPECT_EQ(sum, QVSoundTimeToSamples(3000, r.base, 1, r.rate, 0.0));
  }
}

TEST_F(SoundTimeTest, ReaderDefaultsAreSettings) {
  EXPECT_EQ(QVReaderGetDefaultFrameBase(), 30);
  EXPECT_EQ(QVReaderGetDefaultNTSC(), 1);
  kv::host::SoundSettings s = kv::host::CurrentSoundSettings();
  s.default_frame_base = 25;
  s.default_ntsc = false;
  kv::host::SetSoundSettings(s);
  EXPECT_EQ(QVReaderGetDefaultFrameBase(), 25);
  EXPECT_EQ(QVReaderGetDefaultNTSC(), 0);
  // A new start brings the defaults back.
  kv::host::Quit();
  StartHost();
  EXPECT_EQ(QVReaderGetDefaultFrameBase(), 30);
  EXPECT_EQ(QVReaderGetDefaultNTSC(), 1);
}

}  // namespace
