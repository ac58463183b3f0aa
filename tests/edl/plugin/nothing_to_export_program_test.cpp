// A sequence that gives a list nothing to hold is refused through the
// kavanta program as the export refuses a sequence with nothing to export:
// the command fails with 173, the host's alert for it says so, and no list
// of a title alone is written. An empty sequence is refused before any
// dialog; one whose only item lies on an audio track no list channel takes
// is refused once the file is chosen, before anything is written.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using merrowby_test::Clip;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;

const Media kMusic{"media/M001.aif", "M001", 108000, 1};

struct NothingCase {
  const char* what;
  std::vector<json> audio;
  bool dialogs;  // whether the options and save dialogs came up
};

class NothingToExportTest : public kv_test::ProgramScratchTest,
                            public ::testing::WithParamInterface<NothingCase> {};

TEST_P(NothingToExportTest, TheExportIsRefusedAndWritesNoFile) {
  const NothingCase& c = GetParam();
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  fs::create_directories(dir + "/project/media");
  merrowby_test::WriteFile(dir + "/project/" + kMusic.path, "placeholder");
  merrowby_test::SequenceShape s;
  s.name = "Nothing";
  s.video = {Track({})};
  s.audio = c.audio;
  merrowby_test::WriteFile(dir + "/project/nothing.kvproj",
                           merrowby_test::ProjectText({merrowby_test::Sequence(s)}));
  merrowby_test::WriteFile(
      dir + "/user.json",
      R"({"dialogs": {"1000": [{"press": "okButton"}]}, "files": ["nothing.edl"]})");

  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + dir + "/root --bundles " + dir + "/bundles --project " + dir +
      "/project/nothing.kvproj --select Nothing --command 'Export Edit Decision List...' "
      "--script " +
      dir + "/user.json --no-save --fixed-time 0");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("command 9051 failed with 173"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("There is nothing to export."), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("save dialog") != std::string::npos, c.dialogs) << o.output;
  EXPECT_FALSE(fs::exists(dir + "/root/output/nothing.edl")) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NothingToExportTest,
    ::testing::ValuesIn(std::vector<NothingCase>{
        {"an_empty_sequence", {Track({})}, false},
        {"audio_only_on_a_track_no_channel_takes",
         {Track({}), Track({}), Track({}), Track({}),
          Track({Clip("Music", 0, 90, 0, 90, kMusic, merrowby_test::Channel(1))})},
         true},
    }),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
