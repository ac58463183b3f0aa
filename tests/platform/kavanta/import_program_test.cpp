// The kavanta program running the list import of the Merrowby bundle into a
// project whose browser is in front (--browse), saving it, and showing the
// same sequence when the saved project is opened again.
#include <gtest/gtest.h>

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

class ImportProgramTest : public kv_test::ProgramScratchTest {};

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
