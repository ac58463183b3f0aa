// What a list cannot carry of a sequence's sound is told, as the picture it
// cannot carry is, and the export is done with warnings: every audio track
// that goes to none of the format's channels (the ones above two or four
// channels, which the audio map sends nowhere or past the format's count)
// is named and its items counted. A 25 fps sequence with a clip on each of
// eight audio tracks goes twice around through the kavanta program in every
// format: the first export tells what it left out, the list imported holds
// the tracks the format carries, and the second export, with nothing left to
// leave out, is a clean one.
#include <string>
#include <vector>

#include "tests/edl/plugin/picture_shapes_twice_around_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ListFormats;

constexpr int kSoundTracks = 8;

// The formats that carry four audio channels; the others carry two.
bool CarriesFourChannels(const std::string& format) {
  for (const char* four : {"Sony 9000", "Sony 9000 v2.2+", "Sony 9100", "CMX 3400A/3600", "GVG II"})
    if (format == four) return true;
  return false;
}

// A 25 fps sequence from 01:00:00:00: the interview on V1 over [0, 100), and
// a clip of it on each of A1 to A8, the clip of track t over [10 t, 10 t + 50).
std::string EightSoundTracks() {
  using namespace merrowby_test;
  SequenceShape s;
  s.name = "EIGHT SOUND TRACKS";
  s.framebase = 25;
  s.ntsc = false;
  s.startTimecode = Timecode(90000, 25, false);
  s.video = {Track({Clip("Interview", 0, 100, 0, 100, kInterview)})};
  for (int t = 1; t <= kSoundTracks; ++t) {
    const double at = 10.0 * t;
    s.audio.push_back(Track(
        {Clip("Interview", at, at + 50, at, at + 50, kInterview, Channel(t % 2 == 1 ? 1 : 2))}));
  }
  return ProjectText({Sequence(s)});
}

class SoundAListLeavesOut : public merrowby_test::PictureShapesTwiceAroundTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(SoundAListLeavesOut, IsNamedAndCountedAndTheListImportsWithTheRest) {
  const std::string& format = GetParam();
  const int channels = CarriesFourChannels(format) ? 4 : 2;
  const std::string project = scratch_ + "/project/sound.kvproj";
  merrowby_test::WriteFile(project, EightSoundTracks());
  const auto [first, second] = TwoTrips("EIGHT SOUND TRACKS", format, project, "DV PAL 48 kHz");

  std::string tracks;
  for (int t = channels + 1; t <= kSoundTracks; ++t)
    tracks += (tracks.empty() ? "A" : ", A") + std::to_string(t);
  const std::string told = "command 9051: done with warnings: Audio tracks " + tracks +
                           " are left out of the list: its format carries " +
                           std::to_string(channels) + " audio channels, and " +
                           std::to_string(kSoundTracks - channels) +
                           " audio events of those tracks are not in it.";
  ASSERT_EQ(first.exported.status, 0) << first.exported.output;
  EXPECT_NE(first.exported.output.find(told), std::string::npos) << first.exported.output;

  // The tracks the format carries come back where they were, the others not at all.
  ASSERT_EQ(first.imported.status, 0) << first.imported.output << first.list;
  for (int t = 1; t <= kSoundTracks; ++t) {
    const std::string track = "A" + std::to_string(t);
    const std::vector<std::pair<double, double>> expected =
        t <= channels ? std::vector<std::pair<double, double>>{{10.0 * t, 10.0 * t + 50}}
                      : std::vector<std::pair<double, double>>{};
    EXPECT_EQ(ClipsOn(first.imported.output, track), expected)
        << track << "\n"
        << first.imported.output << first.list;
  }

  // What the list holds goes around again without a word.
  ASSERT_EQ(second.exported.status, 0) << second.exported.output;
  EXPECT_EQ(second.exported.output.find("done with warnings"), std::string::npos)
      << second.exported.output;
  ASSERT_EQ(second.imported.status, 0) << second.imported.output;
  for (int t = 1; t <= channels; ++t) {
    const std::string track = "A" + std::to_string(t);
    EXPECT_EQ(ClipsOn(second.imported.output, track), ClipsOn(first.imported.output, track))
        << track << "\n"
        << second.imported.output;
  }
}

std::string FormatName(const ::testing::TestParamInfo<std::string>& info) {
  return kv_test::CaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundAListLeavesOut, ::testing::ValuesIn(ListFormats()),
                         FormatName);

}  // namespace
