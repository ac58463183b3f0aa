// Quenlow through the kavanta program: the enable tests of its commands with and without the
// audio application's integration bundle, with browser and timeline selections, and while the
// host is busy, as one table; a script command past the scripts found answered 5.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/appsintegration/program_scratch.h"

namespace {

class QuenlowProgram : public kvtest::HandoffProgramTest {
 protected:
  kv_test::Outcome Run(const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --project '" + scratch_ +
                               "/project/handoff.kvproj' --no-save " + args);
  }
};

struct EnableCase {
  const char* name;
  const char* options;  // the integration bundle and what is in front
  int command;
  bool enabled;
};
const EnableCase kEnableCases[] = {
    {"ClipWithWholeBundle", "--sonavel whole --select Harbour", 11601, true},
    {"ClipWithBundleAtOlderPlace", "--sonavel whole,frameworks --select Harbour", 11601, true},
    {"ClipWithoutIntegrationBundle", "--sonavel none --select Harbour", 11601, false},
    // One entry point missing switches every audio-application feature off.
    {"ClipWithBundleLackingOneEntry", "--sonavel lacking-media --select Harbour", 11601, false},
    {"ClipWithoutTheApplication", "--sonavel whole,no-application --select Harbour", 11601, false},
    {"TwoClips", "--sonavel whole --select Harbour --select Interview", 11601, true},
    // A render file outside its project among the clips disables the command.
    {"RenderFileAmongTwoClips", "--sonavel whole --select Harbour --select Stray", 11601, false},
    {"RenderOfAProjectAmongTwoClips", "--sonavel whole --select Harbour --select Rendered", 11601,
     true},
    {"StillWithoutAudio", "--sonavel whole --select Title", 11601, false},
    {"ClipWhileHostBusy", "--sonavel whole --select Harbour --busy", 11601, false},
    {"TimelineWithAudioItems", "--sonavel whole --select Cut", 11601, true},
    // Selection kind 2: only a transition selected.
    {"TimelineWithOnlyATransition", "--sonavel whole --select 'Dissolve only'", 11601, false},
    {"TimelineWithNothingSelected", "--sonavel whole --select Idle", 11601, false},
    {"MultitrackFromTimeline", "--sonavel whole --select Cut", 11602, true},
    {"MultitrackWithoutBundle", "--sonavel none --select Cut", 11602, false},
    {"PreviousScriptNeverRun", "--sonavel whole --select Harbour", 11606, false},
    {"HiddenScriptCommandWithoutBundle", "--sonavel none --select Harbour", 11607, false},
    // The compositor needs neither the bundle nor the application.
    {"CompositorWithoutBundle", "--sonavel none --select Cut", 11605, true},
    {"CompositorWithoutSelection", "--sonavel none --select Idle", 11605, false},
    {"CompositorWhileHostBusy", "--sonavel none --select Cut --busy", 11605, false},
};

class QuenlowEnable : public QuenlowProgram, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(QuenlowEnable, AnswerOfTheEnableTest) {
  const EnableCase& c = GetParam();
  const std::string id = std::to_string(c.command);
  const kv_test::Outcome o = Run(std::string(c.options) + " --command " + id);
  const bool refused = o.output.find("command " + id + " is not enabled") != std::string::npos;
  const bool ran = o.output.find("command " + id + " (") != std::string::npos &&
                   o.output.find(") runs") != std::string::npos;
  EXPECT_EQ(!refused, c.enabled) << o.output;
  EXPECT_EQ(ran, c.enabled) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Commands, QuenlowEnable, ::testing::ValuesIn(kEnableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two hundred hidden script commands are listed only when the user asks for detail.
TEST_F(QuenlowProgram, ListsItsCommandsInTheToolsGroup) {
  for (const bool verbose : {false, true}) {
    const kv_test::Outcome o =
        Run(std::string("--sonavel whole --list") + (verbose ? " --verbose" : ""));
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("plug-in Quenlow: Quenlow"), std::string::npos) << o.output;
    for (const char* line : {"command 11601 \"Send to Sonavel Audio File Project\" [tools]\n",
                             "command 11605 \"Send Sequence to Zephron\" [tools]\n"}) {
      EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
    }
    EXPECT_EQ(
        o.output.find("command 11806 \"Sonavel Script\" [tools] hidden\n") != std::string::npos,
        verbose)
        << o.output;
    EXPECT_EQ(o.output.find(" hidden\n") != std::string::npos, verbose) << o.output;
  }
}

// A script command past the scripts found has no script: it answers "not handled" without
// touching the list, and the host goes on (its blocks all released).
TEST_F(QuenlowProgram, ScriptCommandPastTheScriptsFoundIsNotHandled) {
  const kv_test::Outcome o = Run("--sonavel whole --select Harbour --command 11607 --verbose");
  EXPECT_NE(o.output.find("command 11607 answered 5"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("Uncaught Exception in Quenlow: "), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live at exit"), std::string::npos) << o.output;
}

TEST_F(QuenlowProgram, SelectNamingAMissingItemFails) {
  const kv_test::Outcome o = Run("--select Harbour --select Nowhere --command 11601");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("no item named \"Nowhere\""), std::string::npos) << o.output;
}

}  // namespace
