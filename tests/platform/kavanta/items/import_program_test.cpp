// The kavanta program running the list import of the Merrowby bundle and saving the project:
// whatever window is in front (a browser, which takes the sequence into the project; a
// timeline, a viewer or nothing, which leave it in the host's import bin) the saved project
// shows the same sequence, its master clips and markers when it is opened again. An import
// that made nothing fails the run and writes no project; one that marked events it could not
// place is done, saved, and says so on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using kv_test::Outcome;
using kv_test::RunProgram;

// The lines of the output that begin with prefix.
std::vector<std::string> Lines(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

constexpr const char* kEmptyProject = R"({"format": "kavanta project", "version": 1,
 "project": {"t": 0, "dict": {"name": {"t": 31, "v": "Imports"}, "subtype": {"t": 1, "v": 3},
  "children": {"t": 0, "list": []}}}})";

class ImportProgramTest : public kv_test::ProgramScratchTest {
 protected:
  // The Merrowby bundle, the list (as "list.edl" in the output folder), a project with one
  // sequence, and a user script that imports the list at NTSC rate.
  void LayOut(const std::string& list) {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    std::filesystem::create_directories(scratch_ + "/root/output");
    kvtest::WriteFile(scratch_ + "/root/output/list.edl", list);
    kvtest::WriteFile(scratch_ + "/cut.kvproj", kProjectWithACut);
    kvtest::WriteFile(scratch_ + "/user.json", R"({"dialogs": {"1001": [
      {"choose": "template", "item": "DV NTSC 48 kHz"}, {"press": "ok"}]},
      "files": ["list.edl"]})");
  }
  std::string Common() const {
    return "--root " + scratch_ + "/root --bundles " + scratch_ + "/bundles --fixed-time 0 ";
  }
  std::string Import(const std::string& front) const {
    return Common() + "--project " + scratch_ + "/cut.kvproj " + front +
           " --command 'Import Edit Decision List...' --script " + scratch_ + "/user.json --save " +
           scratch_ + "/saved.kvproj --list";
  }
  static constexpr const char* kProjectWithACut = R"({"format": "kavanta project", "version": 1,
 "project": {"t": 0, "dict": {"name": {"t": 31, "v": "Imports"}, "subtype": {"t": 1, "v": 3},
  "children": {"t": 0, "list": [{"t": 0, "dict": {"name": {"t": 31, "v": "Cut"},
   "subtype": {"t": 1, "v": 20}, "framebase": {"t": 1, "v": 30},
   "ntscrate": {"t": 5, "v": true}}}]}}}})";
};

// Two events at one record time: the earlier is covered by the later and becomes a marker.
constexpr const char* kListWithAMarker =
    "TITLE: SAME START\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "001  REELB    V     C        02:00:00:00 02:00:10:00 01:00:00:00 01:00:10:00\r\n"
    "002  REELA    V     C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n";

struct FrontCase {
  const char* what;
  const char* front;   // the options that bring a window to the front
  const char* holder;  // the prefix of the lines of what holds the sequence
};

const FrontCase kFronts[] = {
    {"nothing", "", "import bin "},
    {"timeline", "--select Cut", "import bin "},
    {"viewer", "--viewer Cut", "import bin "},
    {"browser", "--browse", "item "},
};

class ImportSavedWithFront : public ImportProgramTest,
                             public ::testing::WithParamInterface<FrontCase> {};

TEST_P(ImportSavedWithFront, TheSavedProjectOpensWithTheImportedSequence) {
  if (!fs::exists(KV_BUNDLE_DIR "/Merrowby.bundle")) GTEST_SKIP() << "no Merrowby bundle";
  const FrontCase& c = GetParam();
  LayOut(kListWithAMarker);
  const Outcome first = RunProgram(Import(c.front));
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("kavanta: command 9050: done with warnings: Some events could not "
                              "be imported"),
            std::string::npos)
      << first.output;
  const std::vector<std::string> held = Lines(first.output, c.holder);
  const std::string sequence = std::string(c.holder) + "sequence \"SAME START\"";
  ASSERT_EQ(Lines(first.output, sequence).size(), 1u) << first.output;
  EXPECT_EQ(Lines(first.output, std::string(c.holder) + "master clip \"REELA\"").size(), 1u)
      << first.output;
  auto marked = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(" marker \"") != std::string::npos;
    });
  };
  EXPECT_EQ(marked(held), 1) << first.output;

  const Outcome second =
      RunProgram(Common() + "--project " + scratch_ + "/saved.kvproj --no-save --list");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(Lines(second.output, c.holder), held) << second.output;
  EXPECT_EQ(second.output.find("still live"), std::string::npos) << second.output;
}

INSTANTIATE_TEST_SUITE_P(Fronts, ImportSavedWithFront, ::testing::ValuesIn(kFronts),
                         [](const auto& info) { return std::string(info.param.what); });

// A file that is no list: the import's alert, no sequence, a failed run, no project written.
TEST_F(ImportProgramTest, AnImportThatMadeNothingFailsAndSavesNothing) {
  if (!fs::exists(KV_BUNDLE_DIR "/Merrowby.bundle")) GTEST_SKIP() << "no Merrowby bundle";
  LayOut("Dear editor,\nhere is the cut we talked about.\n");
  const Outcome o = RunProgram(Import(""));
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: command 9050 failed: The edit decision list is not in a "
                          "format that can be used.\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("command 9050: done"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("not saved: the run failed"), std::string::npos) << o.output;
  EXPECT_FALSE(fs::exists(scratch_ + "/saved.kvproj"));
  EXPECT_EQ(Lines(o.output, "import bin sequence").size(), 0u) << o.output;
  // The user saw one alert: the import's, not a second one of the host's.
  EXPECT_EQ(Lines(o.output, "  alert [").size(), 1u) << o.output;
}

// The sequence an import left in the import bin, saved and opened again, is found by name as
// the project's own items are: selected, it exports.
TEST_F(ImportProgramTest, ASavedImportBinSequenceIsSelectedByNameAndExported) {
  if (!fs::exists(KV_BUNDLE_DIR "/Merrowby.bundle")) GTEST_SKIP() << "no Merrowby bundle";
  LayOut(kListWithAMarker);
  ASSERT_EQ(RunProgram(Import("")).status, 0);
  kvtest::WriteFile(scratch_ + "/export.json", R"({"dialogs": {"1000": [
    {"choose": "format", "item": "CMX 3400A/3600"}, {"press": "okButton"}]},
    "alerts": ["Continue", "OK"], "files": ["again.edl"]})");
  const Outcome o = RunProgram(Common() + "--project " + scratch_ +
                               "/saved.kvproj --select 'SAME START' --command 'Export Edit "
                               "Decision List...' --script " +
                               scratch_ + "/export.json --no-save");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("selected \"SAME START\""), std::string::npos) << o.output;
  const std::string list = kvtest::ReadFile(scratch_ + "/root/output/again.edl");
  EXPECT_NE(list.find("REELA    V     C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00"),
            std::string::npos)
      << list;
}

// A project file that brings a sequence of its import bin to the front opens with its timeline.
TEST_F(ImportProgramTest, AProjectBringsItsImportBinSequenceToTheFront) {
  if (!fs::exists(KV_BUNDLE_DIR "/Merrowby.bundle")) GTEST_SKIP() << "no Merrowby bundle";
  LayOut(kListWithAMarker);
  ASSERT_EQ(RunProgram(Import("")).status, 0);
  std::string saved = kvtest::ReadFile(scratch_ + "/saved.kvproj");
  ASSERT_EQ(saved.rfind("{\n", 0), 0u) << saved.substr(0, 80);
  saved.insert(2, "\"frontWindow\": {\"select\": \"SAME START\"},\n");
  kvtest::WriteFile(scratch_ + "/front.kvproj", saved);
  const Outcome o = RunProgram(Common() + "--project " + scratch_ + "/front.kvproj --no-save");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("front window: timeline"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("to bring to the front"), std::string::npos) << o.output;
}

TEST_F(ImportProgramTest, AnImportIntoABrowsedProjectIsSavedAndShownAgain) {
  if (!fs::exists(KV_BUNDLE_DIR "/Merrowby.bundle")) GTEST_SKIP() << "no Merrowby bundle";
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  kv_test::CopyInto(dir + "/root/output", KV_EXAMPLES_DIR "/edl-import-demo.edl");
  kvtest::WriteFile(dir + "/empty.kvproj", kEmptyProject);
  const std::string common =
      "--root " + dir + "/root --bundles " + dir + "/bundles --fixed-time 0 ";

  const Outcome first =
      RunProgram(common + "--project " + dir +
                 "/empty.kvproj --browse --command 'Import Edit Decision "
                 "List...' --script " KV_EXAMPLES_DIR "/edl-import-user.json --save " +
                 dir + "/imported.kvproj --list");
  ASSERT_EQ(first.status, 0) << first.output;
  const std::vector<std::string> items = Lines(first.output, "item ");
  // The sequence and its master clips went into the project, not the
  // host's import bin.
  ASSERT_FALSE(items.empty()) << first.output;
  EXPECT_EQ(items.front(),
            "item sequence \"HARBOUR ROUGH CUT\" 30 NTSC duration 420 start "
            "01:00:00:00");
  EXPECT_EQ(Lines(first.output, "import bin sequence").size(), 0u) << first.output;
  EXPECT_EQ(Lines(first.output, "item master clip").size(), 4u) << first.output;
  EXPECT_EQ(first.output.find("still live"), std::string::npos) << first.output;
  // A clean import says nothing on standard error.
  EXPECT_EQ(first.output.find("kavanta:"), std::string::npos) << first.output;

  const Outcome second =
      RunProgram(common + "--project " + dir + "/imported.kvproj --no-save --list");
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(Lines(second.output, "item "), items) << second.output;
  EXPECT_EQ(second.output.find("missing"), std::string::npos) << second.output;

  // --browse needs a project and excludes --select.
  EXPECT_EQ(RunProgram(common + "--browse").status, 2);
  EXPECT_EQ(RunProgram(common + "--project " + dir + "/empty.kvproj --browse --select x").status,
            2);
}

}  // namespace
