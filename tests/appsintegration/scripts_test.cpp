// The audio-application scripts on a started host with the hand-off project open: the script
// text with its escaping, the scripts submenu over script folders filled at test time (250
// bundles, a hyphen, an empty name), its rebuild on the audio application's request, the run of
// a script command through the script runner of ours (its arguments read back, no process left
// unreaped), and the answers of runs that find nothing to do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/peers/kvsonavel.h"
#include "platform/scripts/kvscripts.h"
#include "tests/appsintegration/handoff_fixture.h"

namespace {

namespace fs = std::filesystem;
using kv::peers::SonavelIntegration;

// ---------------------------------------------------------------------------
// The script text.

struct TextCase {
  const char* name;
  std::string script;
  std::vector<std::string> files;
  std::optional<std::string> text;
};

const TextCase kTextCases[] = {
    {"ThreeFilesInOrder",
     "/s/Norm.app",
     {"/m/A.mov", "/m/B.mov", "/m/C.mov"},
     "set thisScript to load script POSIX file \"/s/Norm.app\"\n"
     "set theList to { POSIX file \"/m/A.mov\", POSIX file \"/m/B.mov\", POSIX file "
     "\"/m/C.mov\" }\n"
     "tell thisScript\nloadFiles(theList)\nend tell\n"},
    {"QuoteAndBackslashEscaped",
     "/s/b\"x.app",
     {"/m/a\\\" & quit \".mov"},
     "set thisScript to load script POSIX file \"/s/b\\\"x.app\"\n"
     "set theList to { POSIX file \"/m/a\\\\\\\" & quit \\\".mov\" }\n"
     "tell thisScript\nloadFiles(theList)\nend tell\n"},
    {"FileWithLineBreakLeftOut",
     "/s/Norm.app",
     {"/m/A.mov", "/m/two\nlines.mov", "/m/cr\r.mov", std::string("/m/nul\0.mov", 11)},
     "set thisScript to load script POSIX file \"/s/Norm.app\"\n"
     "set theList to { POSIX file \"/m/A.mov\" }\n"
     "tell thisScript\nloadFiles(theList)\nend tell\n"},
    {"NoFileLeft", "/s/Norm.app", {"/m/two\nlines.mov"}, std::nullopt},
    {"NoFile", "/s/Norm.app", {}, std::nullopt},
    {"ScriptWithLineBreak", "/s/two\nlines.app", {"/m/A.mov"}, std::nullopt},
};

class ScriptText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScriptText, Text) {
  EXPECT_EQ(SVScriptText(GetParam().script, GetParam().files), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Processes of this test that have not been reaped: (process id, state letter).
std::vector<std::pair<pid_t, char>> Children() {
  std::vector<std::pair<pid_t, char>> children;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    const char state = stat[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == getpid()) children.emplace_back(std::atol(stat.c_str()), state);
  }
  return children;
}

// Waits until every child has ended (is a zombie or gone).
bool ChildrenEnded() {
  for (int i = 0; i < 1000; ++i) {
    bool running = false;
    for (const auto& [pid, state] : Children()) running = running || state != 'Z';
    if (!running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Scripts : public kvtest::HandoffProjectTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProjectTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kv::peers::InstallScriptRunner(root_));
    machine_ = kv::scripts::SonavelScriptFolders()[1];
    InternKeys();
  }
  void TearDown() override {
    if (started_) QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
    kvtest::HandoffProjectTest::TearDown();
  }
  static void MakeBundle(const std::string& folder, const std::string& name) {
    fs::create_directories(fs::path(folder) / name / "Contents");
  }
  // This binary's copy of the plug-in through start-up and late start-up; the answer of the
  // late start-up.
  int32_t StartPlugin(SonavelIntegration integration = SonavelIntegration::kWhole) {
    kv::peers::InstallSonavel(root_, {true, integration, false});
    EXPECT_EQ(QuenlowEntry(kQVMsgStartupClass, kQVMsgStartup, nullptr, nullptr), 0);
    started_ = true;
    return QuenlowEntry(kQVMsgStartupClass, kQVMsgLateStartup, nullptr, nullptr);
  }
  int32_t Run(int32_t command) {
    return QuenlowEntry(kQVMsgRunClass, kQVMsgRun, nullptr,
                        reinterpret_cast<void*>(static_cast<intptr_t>(command)));
  }
  void Select(std::initializer_list<const char*> names) {
    std::vector<QVRef<QVDictInt>> held;
    std::vector<QVDictInt*> items;
    for (const char* name : names) {
      held.push_back(Item(name));
      items.push_back(held.back().get());
    }
    ASSERT_EQ(kv::host::SelectItems(project_, items), 0);
  }
  std::vector<std::vector<std::string>> RunnerCalls(std::size_t expected) const {
    for (int i = 0; i < 1000; ++i) {
      const auto calls = kv::peers::ScriptRunnerCalls(root_);
      if (calls.size() >= expected) return calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return kv::peers::ScriptRunnerCalls(root_);
  }
  static std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const kv::host::SubmenuItem& i : kv::host::SubmenuItems(kCommandScriptsMenu)) {
      titles.push_back(i.title + " " + std::to_string(i.command));
    }
    return titles;
  }
  static int32_t AlertsOfStyle(int32_t style) {
    int32_t n = 0;
    for (const kv::host::AlertRecord& a : kv::host::Alerts()) n += a.style == style ? 1 : 0;
    return n;
  }
  std::string machine_;  // the machine's script folder
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// The submenu.

TEST_F(Scripts, TwoHundredOfTwoHundredFiftyBundlesAreListed) {
  // The user's folder is searched first; a hyphen gets a blank in front.
  MakeBundle(kv::scripts::SonavelScriptFolders()[0], "-Loud.app");
  for (int i = 0; i < 248; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.app", i);
    MakeBundle(machine_, name);
  }
  // Found below a sub-folder too; a file named like a bundle is not one.
  MakeBundle(machine_ + "/Extra", "Deep.app");
  std::ofstream(machine_ + "/Plain.app") << "not a bundle";
  EXPECT_EQ(StartPlugin(), kQVNoErr);
  EXPECT_EQ(gPELLScripts.size(), 250u);
  const std::vector<kv::host::SubmenuItem> items = kv::host::SubmenuItems(kCommandScriptsMenu);
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front().title, " -Loud");
  EXPECT_EQ(items.front().command, kCommandFirstScript);
  EXPECT_EQ(items[1].title, "Deep");
  EXPECT_EQ(items[2].title, "S000");
  EXPECT_EQ(items.back().title, "S197");
  EXPECT_EQ(items.back().command, kCommandLastScript);
  EXPECT_EQ(gPELLScripts.back(), machine_ + "/S247.app");
}

TEST_F(Scripts, AnEmptyNameEndsTheListingWithTwo) {
  MakeBundle(machine_, "A.app");
  MakeBundle(machine_, "B/.app");
  MakeBundle(machine_, "C.app");
  EXPECT_EQ(StartPlugin(), 2);  // the late start-up's answer for a bundle without a name
  EXPECT_EQ(Titles(), (std::vector<std::string>{"A 11607"}));
  EXPECT_EQ(gPELLScripts.size(), 3u);
}

TEST_F(Scripts, NoScriptFolderListsNothing) {
  EXPECT_EQ(StartPlugin(), kQVNoErr);
  EXPECT_TRUE(gPELLScripts.empty());
  EXPECT_TRUE(Titles().empty());
}

// The audio application's request lists what the folders hold now, in place of the old list.
TEST_F(Scripts, TheRebuildEventListsTheScriptsFoundNow) {
  MakeBundle(machine_, "A.app");
  MakeBundle(machine_, "C.app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  MakeBundle(machine_, "B.app");
  fs::remove_all(machine_ + "/C.app");
  MakeBundle(machine_, "D.app");
  kv::peers::PostScriptsChanged(1);
  EXPECT_EQ(kv::events::RunEventLoop(), 1u);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"A 11607", "B 11608", "D 11609"}));
  EXPECT_EQ(gPELLScripts.size(), 3u);
  // After shut-down the request finds no handler.
  QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
  started_ = false;
  kv::peers::PostScriptsChanged(1);
  kv::events::RunEventLoop();
  EXPECT_NE(kv::events::Log().back().find("dispatch PELL/SDdC -> -1708"), std::string::npos)
      << kv::events::Log().back();
}

// ---------------------------------------------------------------------------
// Runs.

TEST_F(Scripts, ClipsSharingAMediaFilePassItOnceAndNoRunnerIsLeft) {
  MakeBundle(machine_, "b\"x $(touch owned).app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  Select({"Harbour", "../x", "Interview"});
  EXPECT_EQ(Run(kCommandFirstScript), kQVNoErr);
  // The media are no project renders: the user is asked, and goes on with them (button 1).
  EXPECT_EQ(AlertsOfStyle(8), 1);
  const std::string expected =
      "set thisScript to load script POSIX file \"" + machine_ +
      "/b\\\"x $(touch owned).app\"\nset theList to { POSIX file \"" + folder_ +
      "/media/Harbour.mov\", POSIX file \"" + folder_ +
      "/media/Interview.mov\" }\ntell thisScript\nloadFiles(theList)\nend tell\n";
  const auto calls = RunnerCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-e", expected}));
  EXPECT_EQ(CopyPreviousScriptPath(), machine_ + "/b\"x $(touch owned).app");
  // The previous script runs again on what is selected now.
  Select({"Rendered"});
  EXPECT_EQ(Run(kCommandPreviousScript), kQVNoErr);
  const auto again = RunnerCalls(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[1][1].find("POSIX file \"" + folder_ + "/media/Old.svap/render.mov\" }"),
            std::string::npos)
      << again[1][1];
  // A project's render runs at once, without the question.
  EXPECT_EQ(AlertsOfStyle(8), 1);
  // Runners that ended are reaped when the next starts and at shut-down.
  ASSERT_TRUE(ChildrenEnded());
  QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
  started_ = false;
  EXPECT_TRUE(Children().empty());
}

TEST_F(Scripts, TimelineItemsRunTheScriptOnTheirMedia) {
  MakeBundle(machine_, "A.app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  Select({"Cut"});
  EXPECT_EQ(Run(kCommandFirstScript), kQVNoErr);
  const auto calls = RunnerCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0][1].find("{ POSIX file \"" + folder_ + "/media/Harbour.mov\""),
            std::string::npos)
      << calls[0][1];
  ASSERT_TRUE(ChildrenEnded());
}

// Converting first runs the script on the projects just made, not on the media they came from.
TEST_F(Scripts, AfterAConversionTheScriptRunsOnTheRendersMade) {
  MakeBundle(machine_, "A.app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  fs::create_directories(root_ + "/output/projects");
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"alerts": [3], "files": ["projects"]})", &error), 0)
      << error;
  Select({"Harbour"});
  EXPECT_EQ(Run(kCommandFirstScript), kQVNoErr);
  const auto calls = RunnerCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0][1].find("{ POSIX file \"" + root_ +
                             "/output/projects/Harbour.svap/"
                             "render.mov\" }"),
            std::string::npos)
      << calls[0][1];
  ASSERT_TRUE(ChildrenEnded());
}

struct EmptyRunCase {
  const char* name;
  std::vector<const char*> select;  // none: a browser with nothing selected
  bool frontWindow;
  const char* userScript;
  int32_t answer;
  int32_t errorAlerts;  // error alerts shown by the command
  int32_t noteAlerts;   // the note "no media files"
};

const EmptyRunCase kEmptyRunCases[] = {
    {"NeitherBrowserNorTimeline", {}, false, "{}", 67, 1, 0},
    {"BrowserWithoutSelection", {}, true, "{}", kQVErrBadArgument, 1, 0},
    {"TimelineWithoutItemsWithMedia", {"Dissolve only"}, true, "{}", kQVErrCancelled, 0, 0},
    {"ConversionCancelled", {"Harbour"}, true, R"({"alerts": [2]})", kQVErrCancelled, 0, 0},
    {"MediaFileGone", {"Interview"}, true, "{}", kQVNoErr, 0, 1},
};

class EmptyRuns : public Scripts, public ::testing::WithParamInterface<EmptyRunCase> {};

TEST_P(EmptyRuns, AnswerAlertsAndNoRunner) {
  const EmptyRunCase& c = GetParam();
  MakeBundle(machine_, "A.app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  fs::remove(folder_ + "/media/Interview.mov");
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(c.userScript, &error), 0) << error;
  if (!c.frontWindow) {
    kv::host::ClearSelection();
  } else if (c.select.empty()) {
    ASSERT_EQ(kv::host::SelectItem(project_, nullptr), 0);
  } else {
    for (const char* name : c.select)
      ASSERT_EQ(kv::host::SelectItem(project_, Item(name).get()), 0);
  }
  EXPECT_EQ(Run(kCommandFirstScript), c.answer);
  // 54 is never shown as an error.
  EXPECT_EQ(AlertsOfStyle(0x10001), c.errorAlerts);
  EXPECT_EQ(AlertsOfStyle(1), c.noteAlerts);
  EXPECT_TRUE(kv::peers::ScriptRunnerCalls(root_).empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, EmptyRuns, ::testing::ValuesIn(kEmptyRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoScriptCase {
  const char* name;
  int bundles;
  bool previousStored;
  int32_t command;
};

const NoScriptCase kNoScriptCases[] = {
    {"PastTheTwoScripts", 2, false, kCommandFirstScript + 5},
    {"JustPastTheScripts", 2, false, kCommandFirstScript + 2},
    {"NoScriptsAtAll", 0, false, kCommandFirstScript},
    {"OnePastTheLastCommand", 201, false, kCommandLastScriptValidated},
    {"PreviousNeverStored", 2, false, kCommandPreviousScript},
};

class NoScript : public Scripts, public ::testing::WithParamInterface<NoScriptCase> {};

// A command without a script answers "not handled" at once: nothing stored, asked or run.
TEST_P(NoScript, AnswersNotHandled) {
  const NoScriptCase& c = GetParam();
  for (int i = 0; i < c.bundles; ++i) MakeBundle(machine_, "S" + std::to_string(1000 + i) + ".app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  Select({"Harbour"});
  EXPECT_EQ(Run(c.command), kQVNotHandled);
  EXPECT_EQ(CopyPreviousScriptPath(), "");
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(kv::peers::ScriptRunnerCalls(root_).empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, NoScript, ::testing::ValuesIn(kNoScriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RunnerFaultCase {
  const char* name;
  void (*spoil)(const std::string& runner);
  const char* reason;  // the system's
};

const RunnerFaultCase kRunnerFaults[] = {
    {"Missing", [](const std::string& runner) { fs::remove(runner); }, "No such file or directory"},
    {"NotExecutable",
     [](const std::string& runner) {
       fs::permissions(runner, fs::perms::owner_read | fs::perms::owner_write,
                       fs::perm_options::replace);
     },
     "Permission denied"},
};

class RunnerFault : public Scripts, public ::testing::WithParamInterface<RunnerFaultCase> {};

// A script that never ran fails its command, the listed one and the previous one alike: one
// error alert names the runner and the system's reason, and no process is left behind.
TEST_P(RunnerFault, FailsTheCommandNamingTheRunner) {
  const RunnerFaultCase& c = GetParam();
  MakeBundle(machine_, "A.app");
  ASSERT_EQ(StartPlugin(), kQVNoErr);
  const std::string runner = kv::scripts::ScriptRunnerPath();
  c.spoil(runner);
  Select({"Rendered"});
  for (const int32_t command : {kCommandFirstScript, kCommandPreviousScript}) {
    const std::size_t shown = kv::host::Alerts().size();
    EXPECT_EQ(Run(command), kQVErrGeneral) << command;
    ASSERT_EQ(kv::host::Alerts().size(), shown + 1) << command;
    EXPECT_EQ(kv::host::Alerts().back().style, kQVAlertError);
    // This copy of the plug-in has no resources: the alert's words are its own fallback's.
    const std::string text = kv::host::Alerts().back().text;
    EXPECT_NE(text.find("\"" + runner + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  EXPECT_EQ(gSVExportController->RunnerCount(), 0u);
  EXPECT_TRUE(Children().empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, RunnerFault, ::testing::ValuesIn(kRunnerFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
