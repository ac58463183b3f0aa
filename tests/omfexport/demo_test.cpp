// The demo's OMF step as the README runs it: the kavanta program exports the audio of the
// example project's sequence with the example user script, and omfsummary prints the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/omfexport/export_fixture.h"
#include "tests/omfexport/format_reader.h"
#include "tests/omfexport/omf_fixture.h"

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The RMS amplitude sox measures over [start, start + length) seconds of a sound file; -1 when
// sox cannot tell.
double RmsOf(const std::string& path, double start, double length) {
  int status = 0;
  const std::string out =
      omf_test::RunCommand("sox " + Quote(path) + " -n trim " + std::to_string(start) + " " +
                               std::to_string(length) + " stat",
                           &status);
  const std::string key = "RMS     amplitude:";
  const std::size_t at = out.find(key);
  if (status != 0 || at == std::string::npos) return -1.0;
  return std::strtod(out.c_str() + at + key.size(), nullptr);
}

// The demo's export as the README runs it, from `folder`, with the demo's project and user script
// under `from` ("examples/" in the source tree, "" for a copy of them in `folder`) and the host's
// root under `dir`; standard error is the caller's to redirect.
std::string DemoExportCommand(const std::string& dir, const std::string& folder,
                              const std::string& from) {
  return "cd " + Quote(folder) + " && " + Quote(KV_KAVANTA_PROGRAM) + " --root " +
         Quote(dir + "/root") + " --bundles " + Quote(KV_BUNDLE_DIR) + " --project " + from +
         "omf-demo.kvproj --select 'Harbour Mix' --command 'Export OMF Audio...' --script " + from +
         "omf-demo-user.json --no-save --fixed-time 0";
}

TEST(DruvanDemo, ExportsTheExampleSequenceAndSummarisesIt) {
  const std::string dir = omf_test::ScratchDir();
  const std::string examples = KV_EXAMPLES_DIR;
  int status = 0;
  const std::string run =
      omf_test::RunCommand(DemoExportCommand(dir, examples + "/..", "examples/"), &status);
  ASSERT_EQ(status, 0) << run;
  EXPECT_NE(run.find("command 9052: done"), std::string::npos) << run;
  const std::string omf = dir + "/root/output/Harbour Mix.omf";
  ASSERT_TRUE(std::filesystem::exists(omf)) << run;

  const std::string summary =
      omf_test::RunCommand(Quote(KV_OMFSUMMARY_PROGRAM) + " " + Quote(omf), &status);
  ASSERT_EQ(status, 0) << summary;
  // 30 fps at 48000 Hz: 1600 samples a frame. The cross-fade of 10 frames overlaps the clips.
  for (const char* line : {
           "composition \"Harbour Mix.omf\"\n",
           "  timecode from frame 108000 at 30 fps\n",
           "  track 1 \"Audio 1\" at 48000/1, 120000 samples\n",
           "    FILL 16000\n",
           "    TRAN 16000 cut at 8000, omfi:effect:MonoAudioDissolve\n",
           "      SCLP 64000 of \"Seabirds\" from 8000\n",
           "      EFFE 88000 omfi:effect:MonoAudioGain (varying, 4 points)\n",
           "  \"Theme\": AIFD, 96000 samples at 48000/1 Hz, 1 channel(s) of 16 bits\n",
       }) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << "in\n" << summary;
  }
  // The disabled third track is not exported.
  EXPECT_EQ(summary.find("track 3"), std::string::npos) << summary;
  omf_test::ExpectHeaderOnObject1(omf);
  omf_test::ExpectMediaInOneSegment(omf, 3);

  // The theme fades in from silence over its first half second through its gain effect; its
  // media are the plain source (rendered at 48000 Hz), at the source's level from the start.
  {
    omf_test::ReadBack file(omf);
    ASSERT_EQ(file.error(), OM_ERR_NONE);
    omfObject_t theme = nullptr;
    for (omfObject_t mob : omf_test::RefsOf(file.head(), "OMFI:HEAD:Mobs")) {
      if (kv::omftoolkit::ClassOf(mob) == "MMOB" &&
          omf_test::StringOf(mob, "OMFI:MOBJ:Name") == "Theme") {
        theme = mob;
      }
    }
    ASSERT_NE(theme, nullptr);
    omfObject_t data = druvan_test::MediaDataOf(file, theme);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(kv::omftoolkit::ExtractValue(data, "OMFI:AIFC:AudioData", dir + "/theme.aifc"),
              OM_ERR_NONE);
  }
  const double source = RmsOf(examples + "/media/theme.aiff", 0.0, 0.1);
  const double media = RmsOf(dir + "/theme.aifc", 0.0, 0.1);
  ASSERT_GT(source, 0.0);
  EXPECT_NEAR(media, source, 0.1 * source) << "the fade-in is applied to the media";

  const std::string damaged = dir + "/damaged.omf";
  omf_test::WriteAll(damaged, {'n', 'o', 't', ' ', 'o', 'm', 'f'});
  const std::string refused =
      omf_test::RunCommand(Quote(KV_OMFSUMMARY_PROGRAM) + " " + Quote(damaged), &status);
  EXPECT_NE(status, 0) << refused;
}

// The demo with its waves' media missing: the export completes with those clips as silence and
// its alert naming them, so the run is done with warnings, not done: a script tells it from a
// clean run by standard error, and the file is written all the same.
TEST(DruvanDemo, AnExportWithClipsWrittenAsSilenceIsDoneWithWarnings) {
  const std::string dir = omf_test::ScratchDir();
  const std::string examples = KV_EXAMPLES_DIR;
  std::filesystem::create_directories(dir + "/project/media");
  for (const char* file :
       {"omf-demo.kvproj", "omf-demo-user.json", "media/seabirds.wav", "media/theme.aiff"}) {
    std::filesystem::copy_file(examples + "/" + file, dir + "/project/" + file);
  }
  int status = 0;
  const std::string run =
      omf_test::RunCommand(DemoExportCommand(dir, dir + "/project", "") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << run;
  EXPECT_NE(run.find("kavanta: command 9052: done with warnings: "), std::string::npos) << run;
  EXPECT_NE(run.find("\"Waves\""), std::string::npos) << run;
  EXPECT_TRUE(std::filesystem::exists(dir + "/root/output/Harbour Mix.omf")) << run;
}

}  // namespace
