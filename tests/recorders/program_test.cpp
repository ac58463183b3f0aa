// The recorder import through the kavanta program: the host command "Import from Recorders"
// with a user script that ticks and renames browser rows, the project saved with the clips, the
// copies in the scratch folder, and no host block left at exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/movies/movie_fixtures.h"
#include "tests/recorders/recorder_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

using recorder_test::Description;

class RecorderProgram : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup)";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Pemberly.bundle");
    root_ = scratch_ + "/root";
    for (const char* volume : {"REC1", "REC2"}) {
      const std::string v = root_ + "/Volumes/" + volume;
      std::filesystem::create_directories(v + "/CLIPS/CLIP0001");
      std::filesystem::create_directories(v + "/DATA");
      kvtest::WriteFile(v + "/DATA/inout.txt", "1,R,D,CLIP0001,4,8\n");
      ASSERT_TRUE(movie_test::CopyOfMade(
          "clip.mov", v + "/CLIPS/CLIP0001/media.mov", [](const std::string& made) {
            return movie_test::Run(
                       "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t "
                       "0.4 -c:v mjpeg -timecode 10:00:00:00 '" +
                       made + "'")
                       .status == 0;
          }));
    }
    std::filesystem::create_directories(root_ + "/Volumes/REC2/SECOND");
    std::filesystem::create_directories(root_ + "/Recorders");
    Description second;
    second.structure = {{"CLIPS", "aClip"}, {"DATA", "inOutData"}, {"SECOND", "Other"}};
    kvtest::WriteFile(root_ + "/Recorders/a-second.xml", second.Xml());
    kvtest::WriteFile(root_ + "/Recorders/b-first.xml", Description{}.Xml());
    kvtest::WriteFile(scratch_ + "/project.kvproj",
                      R"({"format": "kavanta project", "version": 1, "project": {"t": 0, "dict": {
                        "name": {"t": 31, "v": "Shoot"}, "subtype": {"t": 1, "v": 3},
                        "children": {"t": 0, "list": []}}}})");
  }
  kv_test::Outcome Run(const std::string& script) {
    kvtest::WriteFile(scratch_ + "/user.json", script);
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + root_ +
                               "' --project '" + scratch_ + "/project.kvproj' --script '" +
                               scratch_ + "/user.json' --save '" + scratch_ +
                               "/saved.kvproj' --command 'Import from Recorders'");
  }
  std::string root_;
};

TEST_F(RecorderProgram, ImportsTheTickedClipsOfBothRecorders) {
  const kv_test::Outcome o = Run(R"({"dialogs": {"8201": [
      {"tick": "vduListView", "row": "REC1/CLIP0001"},
      {"tick": "vduListView", "row": "REC2/CLIP0001"},
      {"press": "importButton"}]}})");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("DoVDUImportDialog answered 0"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  const std::string folder = root_ + "/scratch/Shoot/";
  EXPECT_TRUE(std::filesystem::exists(folder + "CLIP0001"));
  EXPECT_TRUE(std::filesystem::exists(folder + "CLIP0001 2"));
  const std::string saved = kvtest::ReadFile(scratch_ + "/saved.kvproj");
  EXPECT_NE(saved.find("\"CLIP0001 2\""), std::string::npos);
}

TEST_F(RecorderProgram, CancellingImportsNothing) {
  const kv_test::Outcome o = Run(R"({"dialogs": {"8201": [
      {"tick": "vduListView", "row": "REC1/CLIP0001"}, {"press": "cancelButton"}]}})");
  EXPECT_NE(o.output.find("DoVDUImportDialog answered 54"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/scratch/Shoot"));
}

// A damaged description beside the others: the import goes on with the recorders it can use,
// and the run says it was done with warnings, naming the file and the cause, as a command done
// with a part left out does; a cancel stays a cancel.
struct DamagedRunCase {
  const char* name;
  const char* script;
  const char* outcome;  // the command's line on standard output
  bool warned;          // standard error says "done with warnings"
};

class RecorderProgramDamaged : public RecorderProgram,
                               public ::testing::WithParamInterface<DamagedRunCase> {};

TEST_P(RecorderProgramDamaged, SaysSoAndGoesOn) {
  const DamagedRunCase& c = GetParam();
  kvtest::WriteFile(root_ + "/Recorders/FireStore.xml", "garbage\n");
  const kv_test::Outcome o = Run(c.script);
  EXPECT_EQ(o.status, 0) << o.output;
  const std::string caution = "The recorder description \u201c" + root_ +
                              "/Recorders/FireStore.xml\u201d cannot be used: it is no property "
                              "list (not an XML property list). Its recorder is not offered for "
                              "import.";
  EXPECT_NE(o.output.find("alert [information] " + caution + " -> OK"), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find(std::string("host command \"Import from Recorders\": ") + c.outcome),
            std::string::npos)
      << o.output;
  const std::string warned =
      "kavanta: host command \"Import from Recorders\": done with warnings: " + caution;
  EXPECT_EQ(o.output.find(warned) != std::string::npos, c.warned) << o.output;
  EXPECT_TRUE(std::filesystem::exists(scratch_ + "/saved.kvproj"));
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderProgramDamaged,
                         ::testing::Values(DamagedRunCase{"Imported", R"({"dialogs": {"8201": [
                                         {"tick": "vduListView", "row": "REC1/CLIP0001"},
                                         {"press": "importButton"}]}})",
                                                          "done", true},
                                           DamagedRunCase{"Cancelled", R"({"dialogs": {"8201": [
                                         {"press": "cancelButton"}]}})",
                                                          "cancelled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
