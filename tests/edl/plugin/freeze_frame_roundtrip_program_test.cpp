// A freeze frame read from a list (an M2 speed of 000.0) comes out of the
// next export as the same freeze: through the kavanta program the list is
// imported into a project that is saved, the project opened again and its
// sequence exported, and the new list holds the frozen event with its
// source frame and its M2 line, without an alert leaving anything out.
#include <filesystem>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEmptyProject = R"({"format": "kavanta project", "version": 1,
 "project": {"t": 0, "dict": {"name": {"t": 31, "v": "Imports"}, "subtype": {"t": 1, "v": 3},
  "children": {"t": 0, "list": []}}}})";

class FreezeFrameRoundTripTest : public kv_test::ProgramScratchTest {};

TEST_F(FreezeFrameRoundTripTest, AnImportedFreezeExportsAsAFreezeAgain) {
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  kv_test::CopyInto(dir + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/freeze_frame.edl");
  merrowby_test::WriteFile(dir + "/empty.kvproj", kEmptyProject);
  merrowby_test::WriteFile(
      dir + "/import.json",
      R"({"dialogs": {"1001": [{"choose": "template", "item": "DV NTSC 48 kHz"},)"
      R"( {"press": "ok"}]}, "files": ["freeze_frame.edl"]})");
  merrowby_test::WriteFile(
      dir + "/export.json",
      R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 3400A/3600"},)"
      R"( {"press": "okButton"}]}, "alerts": ["OK"], "files": ["again.edl"]})");
  const std::string common =
      "--root " + dir + "/root --bundles " + dir + "/bundles --fixed-time 0 ";

  const kv_test::Outcome imported = kv_test::RunProgram(
      common + "--project " + dir +
      "/empty.kvproj --browse --command 'Import Edit Decision List...' --script " + dir +
      "/import.json --save " + dir + "/imported.kvproj --list");
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_NE(imported.output.find("V1.1 clip \"A001\" [0, 60) in 30 out 90 freeze"),
            std::string::npos)
      << imported.output;

  const kv_test::Outcome exported = kv_test::RunProgram(
      common + "--project " + dir +
      "/imported.kvproj --select FREEZE --command 'Export Edit Decision List...' --script " + dir +
      "/export.json --no-save");
  ASSERT_EQ(exported.status, 0) << exported.output;
  EXPECT_EQ(exported.output.find("could not be exported"), std::string::npos) << exported.output;
  const std::string list = merrowby_test::ReadFile(dir + "/root/output/again.edl");
  for (const char* line : {
           "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00",
           "M2   A001           000.0                01:00:10:00",
           "002  B002     V     C        02:00:00:00 02:00:03:00 01:00:02:00 01:00:05:00",
       }) {
    EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
  }
}

}  // namespace
