// The list export through the kavanta program with a user script that cannot be played as
// written: the run stops at the action, the dialog is cancelled rather than confirmed, the
// list written before stays as it was, and standard error names the dialog, the action and
// why, with the exit status of a script that could not be played.
#include <filesystem>
#include <string>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

// One case of a script that cannot be played: name names the test instance through the lambda at
// the end, script is written to user.json as given, and why must appear somewhere in standard
// error, apart from where.
struct StrictCase {
  const char* name;
  const char* script;
  const char* where;  // what standard error names
  const char* why;
};

class StrictScriptProgramTest : public kv_test::ProgramScratchTest,
                                public ::testing::WithParamInterface<StrictCase> {};

// Each case first plants a list at the path the export would write, so that the byte-for-byte
// comparison after the run shows whether the stopped export left it untouched.
TEST_P(StrictScriptProgramTest, AnActionThatCannotBePlayedLeavesTheOldListAlone) {
  const StrictCase& c = GetParam();
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  fs::create_directories(dir + "/root/output");
  const std::string old_list = "TITLE: THE LIST OF YESTERDAY\r\n";
  merrowby_test::WriteFile(dir + "/root/output/Harbour Story.edl", old_list);
  merrowby_test::WriteFile(dir + "/user.json", c.script);

  // Standard output and standard error come back apart, so the checks below can look for the stop
  // message in the error text alone.
  const kv_test::SplitOutcome o = kv_test::RunProgramApart(
      "--root " + dir + "/root --bundles " + dir +
          "/bundles --project " KV_EXAMPLES_DIR
          "/edl-demo.kvproj --select 'Harbour Story' --command 'Export Edit Decision List...' "
          "--script " +
          dir + "/user.json --fixed-time 0",
      dir + "/stderr.txt");
  // Every case expects status 3, so a run that plays the script through or fails some other way
  // does not pass.
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_NE(o.err.find(std::string("kavanta: user script stopped at ") + c.where),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
  EXPECT_EQ(merrowby_test::ReadFile(dir + "/root/output/Harbour Story.edl"), old_list);
  // Besides the named stop, standard error must never contain "still live".
  EXPECT_EQ(o.err.find("still live"), std::string::npos) << o.err;
}

// Each script differs from one that plays in a single answer: the format item "GVG 2" for "GVG
// II", the press "OK" for "okButton", the alert answer "Yes" for "Continue", or a save name under
// "no folder".
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictScriptProgramTest,
    ::testing::Values(StrictCase{"FormatTypo",
                                 R"({"dialogs": {"1000": [{"choose": "format", "item": "GVG 2"},
                                            {"press": "okButton"}]},
                       "alerts": ["Continue", "OK"], "files": ["Harbour Story.edl"]})",
                                 R"(dialog 1000: action {"choose":"format","item":"GVG 2"})",
                                 "no such item"},
                      StrictCase{"ButtonTypo",
                                 R"({"dialogs": {"1000": [{"choose": "format", "item": "GVG II"},
                                            {"press": "OK"}]},
                       "alerts": ["Continue", "OK"], "files": ["Harbour Story.edl"]})",
                                 R"(dialog 1000: action {"press":"OK"})", "no such control"},
                      StrictCase{"AlertAnswerNotOffered",
                                 R"({"dialogs": {"1000": [{"choose": "format", "item": "GVG II"},
                                            {"press": "okButton"}]},
                       "alerts": ["Yes", "OK"], "files": ["Harbour Story.edl"]})",
                                 R"(alert [warning]: action "Yes")", "not offered"},
                      StrictCase{"SaveAnswerInNoFolder",
                                 R"({"dialogs": {"1000": [{"choose": "format", "item": "GVG II"},
                                            {"press": "okButton"}]},
                       "alerts": ["Continue", "OK"], "files": ["no folder/Harbour Story.edl"]})",
                                 "save dialog", "cannot save as"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
