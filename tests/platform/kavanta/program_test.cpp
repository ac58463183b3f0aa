// The built kavanta program run on the Probe bundle: a user script that fills
// the dialog, cancel, and the ways a run fails, each with its exit status.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"

namespace {

namespace fs = std::filesystem;

using kv_test::Outcome;
using kv_test::RunProgram;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kvtest::MakeScratchDir();
    ASSERT_FALSE(dir_.empty());
    kv_test::CopyInto(dir_ + "/bundles", KV_PROBE_BUNDLE);
    kv_test::CopyInto(dir_, KV_TEST_DATA "/kavanta/probe.kvproj");
    kvtest::WriteFile(dir_ + "/fill.json",
                      kvtest::ReadFile(KV_TEST_DATA "/kavanta/probe-user.json"));
    kvtest::WriteFile(dir_ + "/cancel.json", R"({"dialogs": {"8100": [{"press": "cancel"}]}})");
    kvtest::WriteFile(dir_ + "/broken.json", R"({"dialogs": )");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Base() const {
    return "--root " + dir_ + "/root --bundles " + dir_ + "/bundles --project " + dir_ +
           "/probe.kvproj --select 'Sequence 1' --fixed-time 0 --save " + dir_ + "/out.kvproj";
  }
  std::string dir_;
};

TEST_F(ProgramTest, RunsTheCommandWithAScriptThatFillsTheDialog) {
  const std::string before = kvtest::ReadFile(dir_ + "/probe.kvproj");
  const Outcome o =
      RunProgram(Base() + " --command 'Probe Options…' --script " + dir_ + "/fill.json");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("bundle " + dir_ + "/bundles/Probe.bundle (org.kavanta.probe): started"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("dialog 8100: type name = \"Scene 12\""), std::string::npos);
  EXPECT_NE(o.output.find("alert [note] Probe: Scene 12: 3 steps (mode 2) -> OK"),
            std::string::npos);
  EXPECT_NE(o.output.find("wrote " + dir_ + "/out.kvproj"), std::string::npos);
  EXPECT_NE(o.output.find("wrote " + dir_ + "/root/prefs"), std::string::npos);
  EXPECT_EQ(o.output.find("still live"), std::string::npos);
  EXPECT_NE(kvtest::ReadFile(dir_ + "/out.kvproj").find("\"Scene 12: 3 steps (mode 2)\""),
            std::string::npos);
  EXPECT_NE(kvtest::ReadFile(dir_ + "/root/prefs").find("\"Scene 12\""), std::string::npos);
  // The opened project file is left as it was; run-time values stay out.
  EXPECT_EQ(kvtest::ReadFile(dir_ + "/probe.kvproj"), before);
  EXPECT_EQ(kvtest::ReadFile(dir_ + "/out.kvproj").find("RUNTIME"), std::string::npos);
}

struct Case {
  const char* name;
  const char* args;  // after the base arguments; "@" stands for the scratch folder
  int status;
  const char* expect;
};

class ProgramOutcomes : public ProgramTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ProgramOutcomes, ExitStatusAndReport) {
  std::string args = GetParam().args;
  for (std::size_t at = args.find('@'); at != std::string::npos; at = args.find('@')) {
    args.replace(at, 1, dir_);
  }
  const bool whole = args.rfind("!", 0) == 0;
  const Outcome o = RunProgram(whole ? args.substr(1) : Base() + " " + args);
  EXPECT_EQ(o.status, GetParam().status) << o.output;
  EXPECT_NE(o.output.find(GetParam().expect), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOutcomes,
    ::testing::Values(
        Case{"cancelled", "--command 9500 --script @/cancel.json", 0, "command 9500: cancelled"},
        Case{"defaults", "--command 9500", 0, "alert [note] Probe: untitled: 1 step (mode 1)"},
        Case{"disabled", "--command 'Probe Disabled'", 1, "command 9501 is not enabled"},
        Case{"unknown_command", "--command 'No Such Thing'", 1, "no menu command"},
        Case{"broken_script", "--command 9500 --script @/broken.json", 1, "not a user script"},
        Case{"missing_script", "--command 9500 --script @/none.json", 1,
             "none.json: No such file or directory"},
        Case{"missing_project", "!--root @/root --bundles @/bundles --project @/none.kvproj", 1,
             "none.kvproj: No such file or directory"},
        Case{"missing_item",
             "!--root @/root --bundles @/bundles --project @/probe.kvproj "
             "--select Nobody",
             1, "no item named \"Nobody\""},
        Case{"list", "--list --no-save", 0, "command 9500 \"Probe Options…\" [tools]"},
        Case{"usage", "!--bogus", 2, "unknown option --bogus"},
        Case{"select_without_project", "!--select x", 2, "--select needs --project"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
