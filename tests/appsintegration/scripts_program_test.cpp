// Script commands through the kavanta program with a user script: the script bundle found in
// the machine's script folder under the root is run by the script runner of ours on the media
// files of clips selected with --select repeated, each file once; the convert question and the
// note that no media files are selected show their texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/peers/kvsonavel.h"
#include "tests/appsintegration/program_scratch.h"

namespace {

namespace fs = std::filesystem;

class ScriptCommands : public kvtest::HandoffProgramTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProgramTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = scratch_ + "/root";
    ASSERT_TRUE(kv::peers::InstallScriptRunner(root_));
    fs::create_directories(root_ + "/Library/Scripts/Sonavel Scripts/Tidy.app/Contents");
  }
  kv_test::Outcome Run(const std::string& args, const std::string& script) {
    std::ofstream(scratch_ + "/user.json") << script;
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + root_ +
                               "' --sonavel whole --project '" + scratch_ +
                               "/project/handoff.kvproj' --no-save --script '" + scratch_ +
                               "/user.json' " + args);
  }
  // The runner ends on its own after the program: its record is waited for.
  std::vector<std::vector<std::string>> RunnerCalls() const {
    for (int i = 0; i < 500; ++i) {
      const auto calls = kv::peers::ScriptRunnerCalls(root_);
      if (!calls.empty()) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::string root_;
};

TEST_F(ScriptCommands, ClipsSharingAMediaFilePassItOnce) {
  const kv_test::Outcome o = Run(
      "--select Harbour --select ../x --select Interview --command 11607", R"({"alerts": [1]})");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 11607: done"), std::string::npos) << o.output;
  const std::string media = scratch_ + "/project/media/";
  const std::string text = "set thisScript to load script POSIX file \"" + root_ +
                           "/Library/Scripts/Sonavel Scripts/Tidy.app\"\nset theList to { POSIX "
                           "file \"" +
                           media + "Harbour.mov\", POSIX file \"" + media +
                           "Interview.mov\" }\ntell thisScript\nloadFiles(theList)\nend tell\n";
  EXPECT_EQ(RunnerCalls(), (std::vector<std::vector<std::string>>{{"-e", text}}));
}

struct AlertCase {
  const char* name;
  const char* args;
  const char* answers;
  const char* alert;  // the alert's kind and the button pressed, around its text
  const char* button;
};

const AlertCase kAlertCases[] = {
    // Media that are no audio file project renders: convert them first? Cancel.
    {"ConvertQuestion", "--select Harbour --command 11607", R"({"alerts": [2]})",
     "alert [question] ", " -> Cancel"},
    // The clip's only media file is gone: nothing to run the script on.
    {"NoMediaFiles", "--select Interview --command 11607", "{}", "alert [note] ", " -> OK"},
};

void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class ScriptAlerts : public ScriptCommands, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(ScriptAlerts, SayWhatTheyAreAbout) {
  const AlertCase& c = GetParam();
  fs::remove(scratch_ + "/project/media/Interview.mov");
  const kv_test::Outcome o = Run(c.args, c.answers);
  EXPECT_EQ(o.output.find("E string "), std::string::npos) << o.output;
  const std::size_t at = o.output.find(c.alert);
  ASSERT_NE(at, std::string::npos) << o.output;
  const std::size_t text = at + std::string(c.alert).size();
  const std::size_t end = o.output.find(c.button, text);
  ASSERT_NE(end, std::string::npos) << o.output;
  EXPECT_GT(end, text) << "an empty alert: " << o.output;
  EXPECT_TRUE(kv::peers::ScriptRunnerCalls(root_).empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptAlerts, ::testing::ValuesIn(kAlertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a runner to start the script never runs: the run fails naming the runner, whatever the
// user answered before.
TEST_F(ScriptCommands, AScriptRunnerThatCannotStartFailsTheRun) {
  const std::string runner = root_ + "/usr/bin/scriptrun";
  fs::remove(runner);
  const kv_test::Outcome o = Run("--select Harbour --command 11607", R"({"alerts": ["OK"]})");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: command 11607 failed: The script runner \"" + runner +
                          "\" cannot start (No such file or directory), so the Sonavel script "
                          "was not run."),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("command 11607: done"), std::string::npos) << o.output;
}

struct LineBreakCase {
  const char* name;
  const char* args;
  const char* answers;
  int status;
  const char* said;    // what the run says of the command
  const char* passed;  // the one media file the script runs on, "" when it never runs
};

void PrintTo(const LineBreakCase& c, std::ostream* os) { *os << c.name; }

// A path holding a line break cannot go into the script text. The media file of "Interview" is
// renamed to hold one; a second script bundle holds one in its name.
const LineBreakCase kLineBreakCases[] = {
    {"SomeFilesLeftOut", "--select Harbour --select Interview --command 11607",
     R"({"alerts": ["OK", "OK"]})", 0,
     "The Sonavel script was run without 1 of the media files: their paths hold a line break, "
     "which a script text cannot carry.",
     "Harbour.mov"},
    {"EveryFileLeftOut", "--select Interview --command 11607", R"({"alerts": ["OK"]})", 1,
     "kavanta: command 11607 failed: The Sonavel script \"", ""},
    {"ScriptPathWithALineBreak", "--select Harbour --command 11608", R"({"alerts": ["OK"]})", 1,
     "kavanta: command 11608 failed: The Sonavel script \"", ""},
};

class ScriptLineBreaks : public ScriptCommands,
                         public ::testing::WithParamInterface<LineBreakCase> {};

TEST_P(ScriptLineBreaks, AreToldAndNeverEndAScriptThatDidNotRunAsDone) {
  const LineBreakCase& c = GetParam();
  const std::string media = scratch_ + "/project/media/";
  fs::rename(media + "Interview.mov", media + "Inter\nview.mov");
  const std::string project = scratch_ + "/project/handoff.kvproj";
  std::string text = kvtest::ReadFile(project);
  for (std::size_t at = 0; (at = text.find("media/Interview.mov", at)) != std::string::npos;)
    text.replace(at, 19, "media/Inter\\nview.mov");
  kvtest::WriteFile(project, text);
  fs::create_directories(root_ + "/Library/Scripts/Sonavel Scripts/Two\nLines.app/Contents");
  const kv_test::Outcome o = Run(c.args, c.answers);
  EXPECT_EQ(o.status, c.status) << o.output;
  EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
  if (*c.passed == '\0') {
    EXPECT_EQ(o.output.find(": done"), std::string::npos) << o.output;
    EXPECT_TRUE(kv::peers::ScriptRunnerCalls(root_).empty());
    return;
  }
  const auto calls = RunnerCalls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  EXPECT_NE(calls[0][1].find("{ POSIX file \"" + media + c.passed + "\" }"), std::string::npos)
      << calls[0][1];
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptLineBreaks, ::testing::ValuesIn(kLineBreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptCommands, ACommandPastTheScriptsListedRunsNothing) {
  const kv_test::Outcome o = Run("--select Harbour --command 11608", "{}");
  EXPECT_NE(o.output.find("11608"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("command 11608: done"), std::string::npos) << o.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(kv::peers::ScriptRunnerCalls(root_).empty());
}

}  // namespace
