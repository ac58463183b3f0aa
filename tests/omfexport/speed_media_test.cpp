// The media an OMF export embeds for an item at another speed, through the kavanta program on a
// project saved and opened again: the media the item shows, at its speed and in its direction,
// with its handles. The item is in 90 out 150 on a sequence at 30 fps at half speed, its media
// silence with a click of -0.5 at media frame 45 and of +0.5 on each whole second; the handles
// are the default second, so the media cover item time [60, 180), media frames 30 to 90.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/sound_peaks.h"

namespace {

using druvan_test::json;

struct SpeedCase {
  const char* name;
  json keys;  // the item's speed keys
  std::vector<std::pair<int64_t, int>> peaks;
};

class DruvanSpeedMedia : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(DruvanSpeedMedia, EmbedTheMediaTheItemShowsAtItsSpeedAndDirection) {
  const SpeedCase& c = GetParam();
  const std::string folder = omf_test::ScratchDir();
  std::filesystem::create_directories(folder + "/media");
  int status = 0;
  omf_test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.5*(eq(mod(n,48000),0)-eq(n,"
      "72000))':s=48000:d=6\" -c:a pcm_s16le '" +
          folder + "/media/clicks.wav'",
      &status);
  ASSERT_EQ(status, 0);
  const druvan_test::Media clicks{"media/clicks.wav", 180, 0};
  druvan_test::SequenceShape shape;
  shape.name = "Speed";
  shape.duration = 60;
  shape.audio = {
      druvan_test::Track({druvan_test::Clip("half", 0, 60, 90, 150, 180, clicks, c.keys)})};
  const druvan_test::ProgramRun run = druvan_test::ExportThroughProgram(
      folder, {}, {druvan_test::Sequence(shape)}, "Speed",
      R"({"dialogs": {"8020": [{"press": "ok"}]}, "files": ["Speed.omf"]})");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("command 9052: done\n"), std::string::npos) << run.output;
  const std::vector<int16_t> media =
      druvan_test::FirstClipSamples(folder + "/root/output/Speed.omf", 1);
  EXPECT_EQ(media.size(), 192000u);
  EXPECT_EQ(kv_test::SoundPeaks(media), c.peaks);
}

INSTANTIATE_TEST_SUITE_P(
    Druvan, DruvanSpeedMedia,
    ::testing::Values(
        SpeedCase{
            "HalfSpeed", {{"speed", druvan_test::F32(0.5f)}}, {{0, 1}, {48000, -1}, {96000, 1}}},
        // Media sample k holds what sample 191999 - k holds forward.
        SpeedCase{"HalfSpeedBackwards",
                  {{"speed", druvan_test::F32(-0.5f)}, {"reverse", druvan_test::Bool(true)}},
                  {{95999, 1}, {143999, -1}, {191999, 1}}}),
    kv_test::NameField());

}  // namespace
