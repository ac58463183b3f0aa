// Telvira's reconnect after a reverse telecine moves the clips of a file to the new file only
// when the new file holds what they play: picture for a picture clip, sound for a sound clip.
// A readable file without it leaves every clip on its file, the caution names both files, and
// the run is done with warnings; the saved project, listed again, plays the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string ReconnectWord(const std::string& s) { return "'" + s + "'"; }

struct KindCase {
  const char* name;
  const char* from;  // in the demo's media folder
  const char* copy;  // the demo's media file copied as the new file
  const char* to;
  // What the new file lacks for the clips ("" when it holds all they play).
  const char* lacking;
};

const KindCase kKindCases[] = {
    // The picture clip "Harbour" cannot play a WAVE file.
    {.name = "SoundFileForAPictureClip",
     .from = "Harbour.mov",
     .copy = "music.wav",
     .to = "Harbour-RT.wav",
     .lacking = "picture"},
    // The sound clip "Harbour" cannot play a still.
    {.name = "StillForASoundClip",
     .from = "Harbour.mov",
     .copy = "LowerThird.png",
     .to = "Harbour-RT.png",
     .lacking = "sound"},
    // A movie with no sound track, for the sound clip.
    {.name = "SilentMovieForASoundClip",
     .from = "Harbour.mov",
     .copy = "Gulls.mov",
     .to = "Harbour-RT.mov",
     .lacking = "sound"},
    {.name = "SilentMovieForTheMusic",
     .from = "music.wav",
     .copy = "Gulls.mov",
     .to = "music-RT.mov",
     .lacking = "sound"},
    // A movie with picture and sound takes both clips.
    {.name = "MovieWithPictureAndSound",
     .from = "Harbour.mov",
     .copy = "Interview.mov",
     .to = "Harbour-RT.mov",
     .lacking = ""},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ReconnectMediaKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ReconnectMediaKind, LeavesClipsOnTheirFileWhenTheNewFileCannotPlayThem) {
  const KindCase& c = GetParam();
  kv_test::ScratchFolder dir;
  const std::string project = dir.path() + "/project";
  const std::string media = project + "/media";
  std::filesystem::create_directories(project);
  std::filesystem::copy(KV_EXAMPLES_DIR "/media", media, std::filesystem::copy_options::recursive);
  std::filesystem::copy(KV_EXAMPLES_DIR "/edl-demo.kvproj", project + "/edl-demo.kvproj");
  std::filesystem::copy(media + "/" + c.copy, media + "/" + c.to);
  kvtest::WriteFile(dir.path() + "/user.json",
                    R"({"peers": {"Telvira": {"running": true, "reconnects": [{"orgF": ")" + media +
                        "/" + c.from + R"(", "newT": ")" + media + "/" + c.to +
                        R"(", "last": true}]}}})");
  const std::string bundles = dir.path() + "/bundles";
  kv_test::CopyInto(bundles, KV_BUNDLE_DIR "/Telvira.bundle");
  const std::string saved = project + "/saved.kvproj";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + ReconnectWord(dir.path() + "/root") + " --bundles " + ReconnectWord(bundles) +
      " --project " + ReconnectWord(project + "/edl-demo.kvproj") +
      " --select 'Harbour Story' --command 'Reverse in Telvira' --script " +
      ReconnectWord(dir.path() + "/user.json") + " --save " + ReconnectWord(saved) +
      " --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string command = "kavanta: host command \"Reverse in Telvira\"";
  const std::string from = media + "/" + c.from;
  const std::string to = media + "/" + c.to;
  if (*c.lacking != '\0') {
    EXPECT_NE(
        o.output.find(command + ": done with warnings: The clips of \u201c" + from +
                      "\u201d were not reconnected: the new file \u201c" + to + "\u201d has no " +
                      c.lacking + ", which they play of \u201c" + from + "\u201d.\n"),
        std::string::npos)
        << o.output;
  } else {
    EXPECT_NE(o.output.find("host command \"Reverse in Telvira\": done\n"), std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("done with warnings"), std::string::npos) << o.output;
  }
  // The saved project, opened again, plays the file the clips were left on.
  const kv_test::Outcome listed = kv_test::RunProgram(
      "--root " + ReconnectWord(dir.path() + "/again") + " --bundles " + ReconnectWord(bundles) +
      " --project " + ReconnectWord(saved) + " --list");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const std::string played = *c.lacking != '\0' ? c.from : c.to;
  const std::string left = *c.lacking != '\0' ? c.to : c.from;
  EXPECT_NE(listed.output.find("media \"" + played + "\""), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("media \"" + left + "\""), std::string::npos) << listed.output;
}

INSTANTIATE_TEST_SUITE_P(Telvira, ReconnectMediaKind, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

}  // namespace
