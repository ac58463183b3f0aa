// The kavanta program's "Locate Telvira" host command with a user script and
// the simulated Telvira: the ping, its answer and the target, and the found
// path stored in the shared preferences domain.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/program_runner.h"
#include "tests/support/shell_output.h"

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(LocateTelviraCommand, PrintsThePingItsAnswerAndTheTarget) {
  kv::testing::ScratchDir dir;
  kv_test::CopyInto(dir.path() + "/bundles", KV_BUNDLE_DIR "/Telvira.bundle");
  const std::string root = dir.path() + "/root";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(dir.path() + "/bundles") + " --root " + Quoted(root) + " --script " +
      Quoted(KV_TEST_DATA "/filmdb/locate-launch-user.json") + " --command 'Locate Telvira'");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string app = root + "/Applications/Telvira.app";
  for (const std::string& line :
       {"event launch " + app + " flags 0x200 -> 0",
        std::string("event send Tvlk/ping to 0.3 mode 0x23 timeout 480 at 10 -> 0"),
        std::string("event reply at 22: pngR"),
        std::string("peer Telvira got Tvlk/ping -> pngR 0 after 12 ticks"),
        std::string("GetTelviraTarget answered process 0.3"),
        std::string("host command \"Locate Telvira\": done")}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  const std::string prefs =
      kv_test::PlistUtilXml(root + "/defaults/com.tamrik.Telvira.Kavanta.Common.plist");
  EXPECT_NE(prefs.find("<key>TelviraPath</key>"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("<string>" + app + "</string>"), std::string::npos) << prefs;
}

TEST(LocateTelviraCommand, AnsweredNoneWhenTelviraIsTooOld) {
  kv::testing::ScratchDir dir;
  kv_test::CopyInto(dir.path() + "/bundles", KV_BUNDLE_DIR "/Telvira.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(dir.path() + "/bundles") + " --root " + Quoted(dir.path() + "/root") +
      " --script " + Quoted(KV_TEST_DATA "/filmdb/locate-old-user.json") +
      " --command 'Locate Telvira'");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("alert [critical] Locating Telvira: A newer version of Telvira is "
                          "required. -> OK"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("GetTelviraTarget answered none"), std::string::npos) << o.output;
}

// The wait window holds only its progress indicator and the wait is never
// cancelled: a scripted press on a cancel button finds no such control, is
// logged, and the ping still gets its answer.
TEST(LocateTelviraCommand, TheScriptedUserActsOnTheShownWaitWindow) {
  kv::testing::ScratchDir dir;
  kv_test::CopyInto(dir.path() + "/bundles", KV_BUNDLE_DIR "/Telvira.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(dir.path() + "/bundles") + " --root " + Quoted(dir.path() + "/root") +
      " --script " + Quoted(KV_TEST_DATA "/filmdb/locate-wait-user.json") +
      " --command 'Locate Telvira'");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string shown = "panel window \"Locating Telvira\" shown";
  const std::string pressed =
      "E window \"Locating Telvira\" (WaitForTelvira): script action {\"press\":\"cancel\"}: "
      "no such control";
  const std::string answered = "GetTelviraTarget answered process";
  ASSERT_NE(o.output.find(shown), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(pressed), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(answered), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("peer Telvira got Tvlk/ping -> pngR 0 after 40 ticks"), std::string::npos)
      << o.output;
}

}  // namespace

namespace {

// The demo's section, as examples/run-demo runs it with all the built bundles.
TEST(LocateTelviraDemo, LaunchesPingsAndPrintsTheTarget) {
  kv::testing::ScratchDir dir;
  const std::string root = dir.path() + "/root";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) + " --project " +
      Quoted(KV_EXAMPLES_DIR "/telvira-demo.kvproj") + " --command 'Locate Telvira' --script " +
      Quoted(KV_EXAMPLES_DIR "/telvira-demo-user.json") + " --no-save --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  for (const std::string& line :
       {"event launch " + root + "/Applications/Telvira.app flags 0x200 -> 0",
        std::string("event send Tvlk/ping to 0.3 mode 0x23 timeout 480 at 15 -> 0"),
        std::string("event reply at 55: pngR"),
        std::string("panel window \"Locating Telvira\" shown"),
        std::string("peer Telvira got Tvlk/ping -> pngR 0 after 40 ticks"),
        std::string("GetTelviraTarget answered process 0.3")}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
}

}  // namespace
