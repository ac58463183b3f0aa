// The built kavanta program run on the Probe bundle: a user script that fills
// the dialog, cancel, and the ways a run fails, each with its exit status; what
// it prints plainly and with --verbose, and what a terminal shows.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

using kv_test::Outcome;
using kv_test::RunProgram;
using namespace std::string_literals;

class ProgramTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_PROBE_BUNDLE, KV_TEST_DATA "/kavanta/probe.kvproj");
    kvtest::WriteFile(scratch_ + "/fill.json",
                      kvtest::ReadFile(KV_TEST_DATA "/kavanta/probe-user.json"));
    kvtest::WriteFile(scratch_ + "/cancel.json", R"({"dialogs": {"8100": [{"press": "cancel"}]}})");
    kvtest::WriteFile(scratch_ + "/broken.json", R"({"dialogs": )");
  }
  std::string Base() const {
    return "--root " + scratch_ + "/root --bundles " + scratch_ + "/bundles --project " + scratch_ +
           "/probe.kvproj --select 'Sequence 1' --fixed-time 0 --save " + scratch_ + "/out.kvproj";
  }
};

TEST_F(ProgramTest, RunsTheCommandWithAScriptThatFillsTheDialog) {
  const std::string before = kvtest::ReadFile(scratch_ + "/probe.kvproj");
  const Outcome o = RunProgram(Base() + " --command 'Probe Options…' --script " + scratch_ +
                               "/fill.json --verbose");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(
      o.output.find("bundle " + scratch_ + "/bundles/Probe.bundle (org.kavanta.probe): started"),
      std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("dialog 8100: type name = \"Scene 12\""), std::string::npos);
  EXPECT_NE(o.output.find("alert [note] Probe: Scene 12: 3 steps (mode 2) -> OK"),
            std::string::npos);
  EXPECT_NE(o.output.find("wrote " + scratch_ + "/out.kvproj"), std::string::npos);
  EXPECT_NE(o.output.find("wrote " + scratch_ + "/root/prefs"), std::string::npos);
  EXPECT_EQ(o.output.find("still live"), std::string::npos);
  EXPECT_NE(kvtest::ReadFile(scratch_ + "/out.kvproj").find("\"Scene 12: 3 steps (mode 2)\""),
            std::string::npos);
  EXPECT_NE(kvtest::ReadFile(scratch_ + "/root/prefs").find("\"Scene 12\""), std::string::npos);
  // The opened project file is left as it was; run-time values stay out.
  EXPECT_EQ(kvtest::ReadFile(scratch_ + "/probe.kvproj"), before);
  EXPECT_EQ(kvtest::ReadFile(scratch_ + "/out.kvproj").find("RUNTIME"), std::string::npos);
}

// Where the host root is, which bundles started, the undo steps and the preferences written are
// start-up detail a user asks for with --verbose; what the command did is shown either way.
TEST_F(ProgramTest, StartUpDetailOnlyWhenVerbose) {
  const std::string detail[] = {
      "root " + scratch_ + "/root\n",
      "bundle " + scratch_ + "/bundles/Probe.bundle (org.kavanta.probe): started\n",
      "undo steps: 1\n",
      "wrote " + scratch_ + "/root/prefs\n",
  };
  for (const bool verbose : {false, true}) {
    const Outcome o = RunProgram(Base() + " --command 9500 --script " + scratch_ + "/fill.json" +
                                 (verbose ? " --verbose" : ""));
    EXPECT_EQ(o.status, 0) << o.output;
    for (const std::string& line : detail) {
      EXPECT_EQ(o.output.find(line) != std::string::npos, verbose) << line << o.output;
    }
    for (const std::string& line : {"  progress 1 opened: Probing\n"s, "command 9500: done\n"s,
                                    "wrote " + scratch_ + "/out.kvproj\n"}) {
      EXPECT_NE(o.output.find(line), std::string::npos) << line << o.output;
    }
  }
}

TEST_F(ProgramTest, ATerminalShowsTheProgressWindowBesideTheLines) {
  const Outcome o = kv_test::RunProgramOnTerminal(Base() + " --command 'Probe Options…' --script " +
                                                  scratch_ + "/fill.json");
  EXPECT_EQ(o.status, 0) << o.output;
  // Drawn when it opens, 72 columns wide, and cleared before the next line is written.
  const std::size_t frame = o.output.find(kv::host::ProgressFrame("Probing", 0, 3, 72));
  ASSERT_NE(frame, std::string::npos) << o.output;
  EXPECT_NE(o.output.find("\r\x1b[K", frame), std::string::npos) << o.output;
  // The lines are as they are in a pipe (the terminal ends them with CR LF).
  EXPECT_NE(o.output.find("  progress 1 opened: Probing\r\n"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("  progress 1 closed after 3 updates\r\n"), std::string::npos)
      << o.output;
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
    args.replace(at, 1, scratch_);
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
