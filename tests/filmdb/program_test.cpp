// The kavanta program's Telvira host commands with a user script and the
// simulated Telvira: locating it (the ping, its answer and the target, and
// the found path stored in the shared preferences domain), importing a
// telecine log, and synchronising the sequence in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A project folder in the scratch folder: the test media under "media" and the project file
// copied in as `name`. Answers the folder.
std::string ProjectWithTestMedia(const kv_test::ScratchFolder& dir, const std::string& file,
                                 const std::string& name) {
  namespace fs = std::filesystem;
  const std::string project = dir.path() + "/project";
  fs::create_directories(project);
  fs::copy(KV_TEST_DATA "/kavanta/media", project + "/media", fs::copy_options::recursive);
  fs::copy(file, project + "/" + name);
  return project;
}

class LocateTelviraCommand : public kv_test::ProgramScratchTest {};

TEST_F(LocateTelviraCommand, PrintsThePingItsAnswerAndTheTarget) {
  CopyBundleAndProject(KV_BUNDLE_DIR "/Telvira.bundle");
  const std::string root = scratch_ + "/root";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(scratch_ + "/bundles") + " --root " + Quoted(root) + " --script " +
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
  // The bundle's start is detail for --verbose; a plain run shows what the command did.
  EXPECT_EQ(o.output.find("PluginInit answered"), std::string::npos) << o.output;
  const std::string prefs =
      kv_test::PlistUtilXml(root + "/defaults/com.tamrik.Telvira.Kavanta.Common.plist");
  EXPECT_NE(prefs.find("<key>TelviraPath</key>"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("<string>" + app + "</string>"), std::string::npos) << prefs;
}

TEST_F(LocateTelviraCommand, AnsweredNoneWhenTelviraIsTooOld) {
  CopyBundleAndProject(KV_BUNDLE_DIR "/Telvira.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(scratch_ + "/bundles") + " --root " + Quoted(scratch_ + "/root") +
      " --script " + Quoted(KV_TEST_DATA "/filmdb/locate-old-user.json") +
      " --command 'Locate Telvira'");
  // The critical alert over no target is the command's failure.
  ASSERT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("alert [critical] Locating Telvira: A newer version of Telvira is "
                          "required. -> OK"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("GetTelviraTarget answered none"), std::string::npos) << o.output;
}

// The wait window holds only its progress indicator and the wait is never
// cancelled: a scripted press on a cancel button finds no such control, which
// stops the script (the run's status says so), and the ping still gets its
// answer.
TEST_F(LocateTelviraCommand, TheScriptedUserActsOnTheShownWaitWindow) {
  CopyBundleAndProject(KV_BUNDLE_DIR "/Telvira.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--bundles " + Quoted(scratch_ + "/bundles") + " --root " + Quoted(scratch_ + "/root") +
      " --script " + Quoted(KV_TEST_DATA "/filmdb/locate-wait-user.json") +
      " --command 'Locate Telvira'");
  ASSERT_EQ(o.status, 3) << o.output;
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
  kv_test::ScratchFolder dir;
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

namespace {

// The demo's telecine-log section: the request, Telvira's answer through the
// host's event loop, the counts, and the log handed over in a private file
// of the per-user temporary folder that is gone afterwards.
TEST(TelecineImportDemo, ImportsTheLogThroughAPrivateTemporaryFile) {
  kv_test::ScratchFolder dir;
  const std::string root = dir.path() + "/root";
  kv_test::CopyInto(root + "/output", KV_EXAMPLES_DIR "/telecine-demo.tlg");
  std::filesystem::rename(root + "/output/telecine-demo.tlg", root + "/output/A001.tlg");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) + " --project " +
      Quoted(KV_EXAMPLES_DIR "/telvira-demo.kvproj") +
      " --command 'Import Telecine Log' --script " +
      Quoted(KV_EXAMPLES_DIR "/telecine-demo-user.json") + " --no-save --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string folder = root + "/tmp/" + std::to_string(geteuid());
  for (const std::string& line :
       {std::string("peer Telvira got Tvlk/ImTl [rtnA logN dbNa frci cNDb pflm ptks pvtc patc "
                    "cmlb caml]"),
        std::string("event send Tvlk/ImTl to 0.3 mode 0x21 timeout -2 at 0 -> 0"),
        std::string("ImportTelecineLog answered 0"), std::string("event dispatch Tvlk/ImTl -> 0"),
        "peer Telvira read the telecine log " + root + "/output/A001.tlg (208 bytes)",
        std::string("alert [information] Import a Telvira Telecine Log.: 2 events imported, 0 "
                    "with errors. -> OK"),
        "host ImportTelecineLogXML file://" + folder + "/"}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("events rejected"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(".xml mode 0600 662 bytes"), std::string::npos) << o.output;
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::string prefs =
      kv_test::PlistUtilXml(root + "/defaults/com.tamrik.Telvira.Kavanta.Common.plist");
  EXPECT_NE(
      prefs.find("<key>MRUDatabase</key>\n\t<string>" + root + "/output/Harbour.tvdb</string>"),
      std::string::npos)
      << prefs;
  EXPECT_NE(prefs.find("<key>addCameraLetter</key>\n\t<integer>1</integer>"), std::string::npos)
      << prefs;
}

// Run as it stands, without the log copied in: the open panel refuses the file that is not
// there, the scripted user stops and nothing reaches Telvira.
TEST(TelecineImportDemo, WithoutItsLogTheScriptStopsAtTheOpenPanel) {
  kv_test::ScratchFolder dir;
  const std::string root = dir.path() + "/root";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) + " --project " +
      Quoted(KV_EXAMPLES_DIR "/telvira-demo.kvproj") +
      " --command 'Import Telecine Log' --script " +
      Quoted(KV_EXAMPLES_DIR "/telecine-demo-user.json") + " --no-save --fixed-time 0");
  EXPECT_EQ(o.status, 3) << o.output;
  const std::string log = root + "/output/A001.tlg";
  EXPECT_NE(o.output.find("kavanta: user script stopped at open panel \"Import a Telvira "
                          "Telecine Log.\": action \"" +
                          log + "\": " + log + " does not exist; cancelled"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("peer Telvira got Tvlk/ImTl"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("events imported"), std::string::npos) << o.output;
}

// The sequence in front goes to Telvira as interchange XML; with the option
// key held its indented dump lands in the chosen file, which xmllint reads.
TEST(SynchWithTelviraCommand, DumpsTheSequencesXmlWithTheOptionKey) {
  kv_test::ScratchFolder dir;
  const std::string root = dir.path() + "/root";
  kv::testing::WriteFile(root + "/output/Films.tvdb", "db");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) + " --project " +
      Quoted(KV_EXAMPLES_DIR "/edl-demo.kvproj") + " --command 'Synch with Telvira' --script " +
      Quoted(KV_TEST_DATA "/filmdb/synch-option-user.json") + " --no-save --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("peer Telvira got Tvlk/Sync [rtnA xmlD dbNa cNDb adnR auCt]"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("SynchWithTelvira with "), std::string::npos) << o.output;
  const std::string dump = root + "/output/Harbour Story.xml";
  const std::string text = kv::testing::ReadFile(dump);
  EXPECT_NE(text.find("\r\t<sequence id=\"Harbour Story\">\r"), std::string::npos) << text;
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout " + Quoted(dump) + " 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(kv_test::ShellOutput("xmllint --xpath 'count(/kvaml/sequence/media/video/track)' " +
                                 Quoted(dump)),
            "2\n");
}

}  // namespace

namespace {

// The selection's media files go to Telvira for a reverse telecine; Telvira's
// reconnects, taken by the host's event loop, relink the project's clips.
TEST(ReverseInTelviraCommand, SendsTheSelectionsFilesAndTakesTheReconnects) {
  kv_test::ScratchFolder dir;
  const std::string project =
      ProjectWithTestMedia(dir, KV_TEST_DATA "/kavanta/itemtree.kvproj", "tree.kvproj");
  std::filesystem::copy(project + "/media/A001.mov", project + "/media/A001-rt.mov");
  kv::testing::WriteFile(dir.path() + "/user.json",
                         R"({"peers": {"Telvira": {"running": true, "reconnects": [
                           {"orgF": ")" +
                             project + R"(/media/A001.mov", "newT": ")" + project +
                             R"(/media/A001-rt.mov", "last": true}]}}})");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(dir.path() + "/root") + " --bundles " + Quoted(KV_BUNDLE_DIR) +
      " --project " + Quoted(project + "/tree.kvproj") + " --select 'Cut and Dissolve'" +
      " --command 'Reverse in Telvira' --script " + Quoted(dir.path() + "/user.json") + " --save " +
      Quoted(project + "/saved.kvproj") + " --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  for (const std::string& line :
       {std::string("peer Telvira got Tvlk/RevS [rtnA ----] -> revR 0 after 0 ticks"),
        std::string("ReverseInTelvira with 5 file(s) answered 0"),
        std::string("then the host's event loop:"), std::string("event activate 0.2 -> 0"),
        std::string("event dispatch Tvlk/RecF -> 0")}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  const std::string saved = kv::testing::ReadFile(project + "/saved.kvproj");
  EXPECT_NE(saved.find("A001-rt.mov"), std::string::npos);
  EXPECT_EQ(saved.find("media/A001.mov"), std::string::npos);
}

}  // namespace

namespace {

// A film list requested through the kavanta program with the demo's user
// script: the columns changed by drags and the Delete key reach the request
// Telvira records, and plistutil reads the saved settings and the stored
// preferences.
class ExportTelviraFilmListCommand : public kv_test::ProgramScratchTest {};

TEST_F(ExportTelviraFilmListCommand, TheRequestTelviraRecordsCarriesTheChosenColumns) {
  const std::string root = scratch_ + "/root";
  kv::testing::WriteFile(root + "/output/Harbour.tvdb", "");
  CopyBundleAndProject(KV_BUNDLE_DIR "/Telvira.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(root) + " --bundles " + Quoted(scratch_ + "/bundles") + " --project " +
      Quoted(KV_EXAMPLES_DIR "/edl-demo.kvproj") +
      " --select 'Harbour Story' --command 'Export Telvira Film List' --script " +
      Quoted(KV_EXAMPLES_DIR "/filmlist-demo-user.json") + " --no-save --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  for (const std::string& line :
       {std::string("peer Telvira list request ExCL:"),
        std::string("peer   TiTL = Harbour Story, reel 1"),
        std::string("peer   colL = column-scene-take, column-feet-frames, column-key-numbers, "
                    "column-camera-roll, column-source-reel"),
        std::string("peer   fMst = 2"), std::string("peer   STft = 485"),
        "peer   cutL = file://" + root + "/output/Harbour%20Story.pdf",
        std::string("ExportCutListXML with ")}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  const std::string settings = kv_test::PlistUtilXml(root + "/output/Harbour Story settings.plist");
  EXPECT_NE(settings.find("<key>filmStd</key>\n\t<string>16mm20</string>"), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("<string>column-source-reel</string>"), std::string::npos) << settings;
  const std::string prefs =
      kv_test::PlistUtilXml(root + "/defaults/com.tamrik.Telvira.Kavanta.Common.plist");
  EXPECT_NE(
      prefs.find("<key>MRUCutList</key>\n\t<string>" + root + "/output/Harbour Story.pdf</string>"),
      std::string::npos)
      << prefs;
  EXPECT_NE(prefs.find("<key>listcolumns</key>"), std::string::npos) << prefs;
}

}  // namespace

namespace {

// A log Telvira cannot read (here a folder, which the panel lists) is answered with its error
// through the host's event loop after the export answered 0: the run fails with that error's
// text and the project is not saved.
TEST(TelecineImportDemo, ALogTelviraCannotReadFailsTheRunAndSavesNothing) {
  kv_test::ScratchFolder dir;
  const std::string root = dir.path() + "/root";
  std::filesystem::create_directories(root + "/output/A001.tlg");
  const std::string saved = dir.path() + "/saved.kvproj";
  const kv_test::Outcome o =
      kv_test::RunProgram("--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) +
                          " --project " + Quoted(KV_EXAMPLES_DIR "/telvira-demo.kvproj") +
                          " --command 'Import Telecine Log' --script " +
                          Quoted(KV_EXAMPLES_DIR "/telecine-demo-user.json") + " --save " +
                          Quoted(saved) + " --fixed-time 0");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: host command \"Import Telecine Log\" failed: Telvira could "
                          "not open the telecine log."),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("\": done"), std::string::npos) << o.output;
  EXPECT_FALSE(std::filesystem::exists(saved));
}

// One host command run with the project, the selection ("" none) and the user script given, in
// a scratch root whose output folder holds what the Telvira commands ask for (a telecine log, a
// program file, two databases), saving the project beside the root: the outcome, and whether
// the project was saved.
struct SavedRun {
  kv_test::Outcome outcome;
  bool saved = false;
};

SavedRun RunTelviraCommand(const std::string& project, const std::string& selection,
                           const std::string& command, const std::string& script) {
  kv_test::ScratchFolder dir;
  const std::string root = dir.path() + "/root";
  for (const char* file : {"A001.tlg", "Reel 1.prdb", "Harbour.tvdb", "Films.tvdb"}) {
    kv::testing::WriteFile(root + "/output/" + file, file);
  }
  kv::testing::WriteFile(dir.path() + "/user.json", script);
  const std::string saved = dir.path() + "/saved.kvproj";
  std::string args = "--root " + Quoted(root) + " --bundles " + Quoted(KV_BUNDLE_DIR) +
                     " --project " + Quoted(project) + " --command " + Quoted(command) +
                     " --script " + Quoted(dir.path() + "/user.json") + " --save " + Quoted(saved) +
                     " --fixed-time 0";
  if (!selection.empty()) args += " --select " + Quoted(selection);
  SavedRun run{.outcome = kv_test::RunProgram(args)};
  run.saved = std::filesystem::exists(saved);
  return run;
}

// Telvira answers that the log was imported before and the user cancels the question whether
// to import it again (its first button), in the host's event loop after the export answered
// 0: nothing is imported, the command says "cancelled" with status 0 and the project is saved
// as after any cancel.
TEST(TelecineImportDemo, ALogImportedBeforeThatTheUserDoesNotImportAgainIsCancelled) {
  const SavedRun run =
      RunTelviraCommand(KV_EXAMPLES_DIR "/telvira-demo.kvproj", "", "Import Telecine Log",
                        R"({"files": ["Harbour.tvdb", "A001.tlg"],
      "alerts": [1],
      "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
      "peers": {"Telvira": {"running": true, "importAnswers": [{"imPR": -1001}]}}})");
  const kv_test::Outcome& o = run.outcome;
  EXPECT_EQ(o.status, 0) << o.output;
  for (const char* line :
       {"ImportTelecineLog answered 0\n", "was already imported into the database",
        "event dispatch Tvlk/ImTl -> -128\n",
        "host command \"Import Telecine Log\": cancelled\n"}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  // Asked once, never again, and nothing reached the host.
  const std::string request = "peer Telvira got Tvlk/ImTl";
  EXPECT_EQ(o.output.find(request, o.output.find(request) + 1), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("host ImportTelecineLogXML"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("\": done"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("\" failed"), std::string::npos) << o.output;
  EXPECT_TRUE(run.saved);
}

// Each Telvira host command whose user cancels its panel or dialog (no user script: every
// panel is cancelled, no Telvira is installed, so the one that asks for nothing else asks where
// Telvira is) says so and ends with status 0.
struct CancelledRun {
  const char* name;
  const char* command;
  const char* project;
  const char* selection;  // "" none
  const char* script;     // "" none
  const char* answer;     // the start of the line with the export's answer
};

class CancelledTelviraCommand : public ::testing::TestWithParam<CancelledRun> {};

TEST_P(CancelledTelviraCommand, SaysCancelledWithStatusZero) {
  const CancelledRun& c = GetParam();
  kv_test::ScratchFolder dir;
  std::string args = "--root " + Quoted(dir.path() + "/root") + " --bundles " +
                     Quoted(KV_BUNDLE_DIR) + " --project " +
                     Quoted(std::string(KV_EXAMPLES_DIR "/") + c.project) + " --command " +
                     Quoted(c.command) + " --no-save --fixed-time 0";
  if (*c.selection != '\0') args += " --select " + Quoted(c.selection);
  if (*c.script != '\0') {
    kv::testing::WriteFile(dir.path() + "/user.json", c.script);
    args += " --script " + Quoted(dir.path() + "/user.json");
  }
  const kv_test::Outcome o = kv_test::RunProgram(args);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find(c.answer), std::string::npos) << c.answer << "\n" << o.output;
  EXPECT_NE(o.output.find(" answered -128\n"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("host command \"" + std::string(c.command) + "\": cancelled"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("\" failed"), std::string::npos) << o.output;
}

constexpr const char* kEdlDemo = "edl-demo.kvproj";
constexpr const char* kStory = "Harbour Story";

INSTANTIATE_TEST_SUITE_P(
    Telvira, CancelledTelviraCommand,
    ::testing::Values(CancelledRun{"ImportTelecineLog", "Import Telecine Log",
                                   "telvira-demo.kvproj", "", "",
                                   "ImportTelecineLog answered -128"},
                      CancelledRun{"OpenClips", "Open Clips in Telvira", kEdlDemo, kStory, "",
                                   "OpenClipsInTelvira with 5 file(s) answered -128"},
                      CancelledRun{"Reverse", "Reverse in Telvira", kEdlDemo, kStory, "",
                                   "ReverseInTelvira with 5 file(s) answered -128"},
                      CancelledRun{"FilmList", "Export Telvira Film List", kEdlDemo, kStory, "",
                                   "ExportCutListXML with "},
                      CancelledRun{"ChangeList", "Export Telvira Change List", kEdlDemo, kStory, "",
                                   "ExportChangeListXML with "},
                      CancelledRun{"XMLFilmList", "Export Telvira XML Film List", kEdlDemo, kStory,
                                   "", "ExportXMLCutListXML with "},
                      CancelledRun{"AudioEDL", "Export Telvira Audio EDL", kEdlDemo, kStory, "",
                                   "ExportAudioEDLXML with "},
                      CancelledRun{"ListDialog", "Export Telvira Film List", kEdlDemo, kStory,
                                   R"({"panels": {"ExportPDFCutList": [{"press": "cancel"}]}})",
                                   "ExportCutListXML with "},
                      CancelledRun{"SynchDialog", "Synch with Telvira", kEdlDemo, kStory,
                                   R"({"panels": {"SynchOptionsZK": [{"press": "cancel"}]}})",
                                   "SynchWithTelvira with "}),
    [](const auto& info) { return std::string(info.param.name); });

// A list entry that refuses the sequence in front, or whose request comes to nothing, answers 0
// as its callers expect and tells the user why in an error alert: the run fails with the
// alert's text and the project is not saved. A sequence without the tracks its list needs, one
// at 60 frames a second (which the summary does not read), no database, and a Telvira that
// refuses every try.
struct RefusedList {
  const char* name;
  const char* command;
  const char* sequence;  // in tests/data/filmdb/unlistable-sequences.kvproj
  const char* script;    // "" : a running Telvira and nothing else
  const char* entry;     // the export the command calls
  const char* alert;     // the error alert, as the run prints it
  const char* failure;   // the text the failure gives
};

class RefusedTelviraList : public ::testing::TestWithParam<RefusedList> {};

TEST_P(RefusedTelviraList, FailsWithItsErrorAlertAfterAnsweringZero) {
  const RefusedList& c = GetParam();
  const SavedRun run = RunTelviraCommand(
      KV_TEST_DATA "/filmdb/unlistable-sequences.kvproj", c.sequence, c.command,
      *c.script != '\0' ? c.script : R"({"peers": {"Telvira": {"running": true}}})");
  const std::string& out = run.outcome.output;
  EXPECT_EQ(run.outcome.status, 1) << out;
  const std::size_t at = out.find(std::string(c.entry) + " with ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string answer = out.substr(at, out.find('\n', at) - at);
  EXPECT_TRUE(answer.ends_with(" bytes answered 0")) << answer;
  EXPECT_NE(out.find(c.alert), std::string::npos) << c.alert << "\n" << out;
  EXPECT_NE(out.find("kavanta: host command \"" + std::string(c.command) +
                     "\" failed: " + c.failure + "\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(run.saved);
}

constexpr const char* kNoVideo = "This sequence contains no video tracks.";
constexpr const char* kSixty = "The sequence timebase is not supported.";

INSTANTIATE_TEST_SUITE_P(
    Telvira, RefusedTelviraList,
    ::testing::Values(
        RefusedList{"FilmListWithoutVideo", "Export Telvira Film List", "Sound Only", "",
                    "ExportCutListXML",
                    "alert [critical] Export a Telvira film list: This sequence contains no "
                    "video tracks. -> OK",
                    kNoVideo},
        RefusedList{"ChangeListWithoutVideo", "Export Telvira Change List", "Sound Only",
                    R"({"files": ["Reel 1.prdb"], "peers": {"Telvira": {"running": true}}})",
                    "ExportChangeListXML",
                    "alert [critical] Export a Telvira change list: This sequence contains no "
                    "video tracks. -> OK",
                    kNoVideo},
        RefusedList{"XMLFilmListWithoutVideo", "Export Telvira XML Film List", "Sound Only", "",
                    "ExportXMLCutListXML",
                    "alert [critical] Export a Telvira XML film list: This sequence contains no "
                    "video tracks. -> OK",
                    kNoVideo},
        RefusedList{"AudioEDLWithoutAudio", "Export Telvira Audio EDL", "Picture Only", "",
                    "ExportAudioEDLXML",
                    "alert [critical] Export a Telvira Audio EDL: This sequence contains no "
                    "audio tracks. -> OK",
                    "This sequence contains no audio tracks."},
        RefusedList{"FilmListAtSixty", "Export Telvira Film List", "Sixty", "", "ExportCutListXML",
                    "alert [critical] Telvira: The sequence timebase is not supported. -> OK",
                    kSixty},
        RefusedList{"AudioEDLAtSixty", "Export Telvira Audio EDL", "Sixty", "", "ExportAudioEDLXML",
                    "alert [critical] Telvira: The sequence timebase is not supported. -> OK",
                    kSixty},
        RefusedList{"FilmListWithoutDatabase", "Export Telvira Film List", "Picture Only",
                    R"({"files": ["cuts"], "peers": {"Telvira": {"running": true}}})",
                    "ExportCutListXML",
                    "alert [critical] Export a Telvira film list: You must choose a Telvira "
                    "database. -> OK",
                    "You must choose a Telvira database."},
        RefusedList{"FilmListRefusedByTelvira", "Export Telvira Film List", "Picture Only",
                    R"({"files": ["Harbour.tvdb", "cuts"],
                        "panels": {"CustomViewZK": [{"press": "chooseDatabase"}]},
                        "peers": {"Telvira": {"running": true, "refuseLists": 50}}})",
                    "ExportCutListXML",
                    "alert [critical] Export a Telvira film list: Telvira refused the request "
                    "at each of six tries (error -609), so nothing was made. -> OK",
                    "Telvira refused the request at each of six tries (error -609), so nothing "
                    "was made."}),
    [](const auto& info) { return std::string(info.param.name); });

// Synchronising with no database chosen fails with the text of the alert that said so.
TEST(SynchWithTelviraCommand, WithNoDatabaseTheFailureGivesTheAlertsText) {
  kv_test::ScratchFolder dir;
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(dir.path() + "/root") + " --bundles " + Quoted(KV_BUNDLE_DIR) +
      " --project " + Quoted(KV_EXAMPLES_DIR "/edl-demo.kvproj") +
      " --select 'Harbour Story' --command 'Synch with Telvira' --no-save --fixed-time 0");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: host command \"Synch with Telvira\" failed: You must choose a "
                          "Telvira database.\n"),
            std::string::npos)
      << o.output;
}

// A selected clip or master clip sends the media files its tracks play, each once; a selection
// with no media file at all fails the command before anything reaches Telvira, and a reverse
// telecine Telvira could not do fails with its alert.
struct SelectedClip {
  const char* name;
  const char* command;
  const char* selection;
  const char* telvira;  // the Telvira section of the user script
  int status;
  std::vector<std::string> lines;  // "MEDIA" stands for the project's media folder
};

constexpr const char* kRunningTelvira = R"({"running": true})";

class TelviraClipCommand : public ::testing::TestWithParam<SelectedClip> {};

TEST_P(TelviraClipCommand, SendsTheSelectedClipsMediaFiles) {
  const SelectedClip& c = GetParam();
  kv_test::ScratchFolder dir;
  const std::string project =
      ProjectWithTestMedia(dir, KV_TEST_DATA "/filmdb/selected-clip-media.kvproj", "clips.kvproj");
  kv::testing::WriteFile(dir.path() + "/user.json",
                         std::string(R"({"peers": {"Telvira": )") + c.telvira + "}}");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(dir.path() + "/root") + " --bundles " + Quoted(KV_BUNDLE_DIR) +
      " --project " + Quoted(project + "/clips.kvproj") + " --select " + Quoted(c.selection) +
      " --command " + Quoted(c.command) + " --script " + Quoted(dir.path() + "/user.json") +
      " --no-save --fixed-time 0");
  EXPECT_EQ(o.status, c.status) << o.output;
  for (std::string line : c.lines) {
    if (const std::size_t at = line.find("MEDIA"); at != std::string::npos) {
      line.replace(at, 5, "file://" + project + "/media");
    }
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  if (c.status != 0 && c.lines.size() == 1) {
    EXPECT_EQ(o.output.find("peer Telvira got"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, TelviraClipCommand,
    ::testing::Values(
        SelectedClip{"OpenAMasterClip",
                     "Open Clips in Telvira",
                     "Ferry",
                     kRunningTelvira,
                     0,
                     {"peer Telvira got tevt/odoc [----]", "peer   file MEDIA/A001.mov",
                      "OpenClipsInTelvira with 1 file(s) answered 0",
                      "host command \"Open Clips in Telvira\": done"}},
        SelectedClip{"ReverseAClip",
                     "Reverse in Telvira",
                     "Gulls",
                     kRunningTelvira,
                     0,
                     {"peer   file MEDIA/B002.mov", "peer   file MEDIA/music.wav",
                      "ReverseInTelvira with 2 file(s) answered 0",
                      "host command \"Reverse in Telvira\": done"}},
        SelectedClip{"ReverseTelviraCouldNotDo",
                     "Reverse in Telvira",
                     "Gulls",
                     R"({"running": true, "reverseAnswer": {"revR": 1}})",
                     1,
                     {"ReverseInTelvira with 2 file(s) answered 0",
                      "kavanta: host command \"Reverse in Telvira\" failed: Telvira could not "
                      "process the command."}},
        SelectedClip{"OpenNothingWithAFile",
                     "Open Clips in Telvira",
                     "Empty",
                     kRunningTelvira,
                     1,
                     {"kavanta: host command \"Open Clips in Telvira\" failed: Open Clips in "
                      "Telvira needs a selected clip, master clip or sequence with a media file"}},
        SelectedClip{"ReverseNothingWithAFile",
                     "Reverse in Telvira",
                     "Empty",
                     kRunningTelvira,
                     1,
                     {"kavanta: host command \"Reverse in Telvira\" failed: Reverse in Telvira "
                      "needs a selected clip, master clip or sequence with a media file"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What Telvira sends back after the export answered 0 reaches the host's event loop, whose
// handler refuses an answer that lacks a part it must carry (its XML or one of its counts, the
// log and database of a log imported before) or carries it empty: nothing is imported or
// synchronised, so the command fails naming that answer and the project is not saved.
struct RefusedAnswer {
  const char* name;
  const char* command;
  const char* project;    // in the examples folder
  const char* selection;  // "" none
  const char* script;
  const char* failure;
};

class TelviraAnswerRefused : public ::testing::TestWithParam<RefusedAnswer> {};

TEST_P(TelviraAnswerRefused, FailsTheCommandNamingTheAnswer) {
  const RefusedAnswer& c = GetParam();
  const SavedRun run = RunTelviraCommand(std::string(KV_EXAMPLES_DIR "/") + c.project, c.selection,
                                         c.command, c.script);
  const std::string& out = run.outcome.output;
  EXPECT_EQ(run.outcome.status, 1) << out;
  EXPECT_NE(out.find(" answered 0\n  then the host's event loop:"), std::string::npos) << out;
  EXPECT_NE(out.find("kavanta: host command \"" + std::string(c.command) +
                     "\" failed: " + c.failure + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("\": done"), std::string::npos) << out;
  EXPECT_EQ(out.find("host ImportTelecineLogXML"), std::string::npos) << out;
  EXPECT_EQ(out.find("host SynchFromTL"), std::string::npos) << out;
  EXPECT_FALSE(run.saved);
}

// A telecine-log import with a new database and the given answer of Telvira.
std::string ImportAnswering(const std::string& answer) {
  return R"({"files": ["Harbour.tvdb", "A001.tlg"],
             "panels": {"CustomViewZK": [{"press": "newDatabase"}]},
             "peers": {"Telvira": {"running": true, "importAnswers": [)" +
         answer + "]}}}";
}

const std::string kWithoutXML = ImportAnswering(R"({"imPR": 0, "omit": ["xmlD"]})");
const std::string kWithoutRejected = ImportAnswering(R"({"imPR": 0, "omit": ["ttlR"]})");
const std::string kBeforeWithoutLog = ImportAnswering(R"({"imPR": -1001, "omit": ["logN"]})");
constexpr const char* kSynchAnsweredEmpty =
    R"({"files": ["Films.tvdb"],
        "panels": {"SynchOptionsZK": [{"press": "chooseDatabase"}, {"press": "ok"}]},
        "peers": {"Telvira": {"running": true, "syncAnswer": {"xml": ""}}}})";
constexpr const char* kLacksAPart =
    "Telvira's answer Tvlk/ImTl is incomplete: it lacks a part it must carry (its handler "
    "answered -1701)";

INSTANTIATE_TEST_SUITE_P(
    Telvira, TelviraAnswerRefused,
    ::testing::Values(
        RefusedAnswer{"ImportWithoutItsXML", "Import Telecine Log", "telvira-demo.kvproj", "",
                      kWithoutXML.c_str(), kLacksAPart},
        RefusedAnswer{"ImportWithoutItsRejectedCount", "Import Telecine Log", "telvira-demo.kvproj",
                      "", kWithoutRejected.c_str(), kLacksAPart},
        RefusedAnswer{"ImportedBeforeWithoutItsLog", "Import Telecine Log", "telvira-demo.kvproj",
                      "", kBeforeWithoutLog.c_str(),
                      "Telvira's answer Tvlk/ImTl could not be taken (its handler answered "
                      "-1708)"},
        RefusedAnswer{"SynchronisedEmpty", "Synch with Telvira", "edl-demo.kvproj", "Harbour Story",
                      kSynchAnsweredEmpty,
                      "Telvira's answer Tvlk/Sync is incomplete: a part of it is empty (its "
                      "handler answered -1702)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Telvira reconnects after a reverse telecine; a reconnect the host cannot make leaves every
// clip on the file it played and the host's caution says why, so the run is done with warnings
// and the project is saved as it was. A reconnect the handler refuses (its original file not
// given as a file URL) fails the command naming that answer.
struct NotReconnected {
  const char* name;
  const char* reconnect;  // "MEDIA" stands for the project's media folder
  int status;
  const char* message;  // "MEDIA" likewise
};

class TelviraReconnectNotMade : public ::testing::TestWithParam<NotReconnected> {};

TEST_P(TelviraReconnectNotMade, LeavesTheClipsOnTheirFileAndSaysWhy) {
  const NotReconnected& c = GetParam();
  kv_test::ScratchFolder dir;
  const std::string project =
      ProjectWithTestMedia(dir, KV_TEST_DATA "/kavanta/itemtree.kvproj", "tree.kvproj");
  std::filesystem::copy(project + "/media/A001.mov", project + "/media/A001-copy.mov");
  // Text where a movie is named, and text under a name of its own: neither is media.
  kv::testing::WriteFile(project + "/media/A001-text.mov", "not a movie\n");
  kv::testing::WriteFile(project + "/media/A001-notes.txt", "not a movie\n");
  const auto media = [&](std::string text) {
    for (std::size_t at = text.find("MEDIA"); at != std::string::npos; at = text.find("MEDIA")) {
      text.replace(at, 5, project + "/media");
    }
    return text;
  };
  kv::testing::WriteFile(
      dir.path() + "/user.json",
      R"({"peers": {"Telvira": {"running": true, "reconnects": [)" + media(c.reconnect) + "]}}}");
  const std::string saved = project + "/saved.kvproj";
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + Quoted(dir.path() + "/root") + " --bundles " + Quoted(KV_BUNDLE_DIR) +
      " --project " + Quoted(project + "/tree.kvproj") + " --select 'Cut and Dissolve'" +
      " --command 'Reverse in Telvira' --script " + Quoted(dir.path() + "/user.json") + " --save " +
      Quoted(saved) + " --fixed-time 0");
  EXPECT_EQ(o.status, c.status) << o.output;
  EXPECT_NE(o.output.find(media(c.message) + "\n"), std::string::npos) << media(c.message) << "\n"
                                                                       << o.output;
  if (c.status == 0) {
    const std::string text = kv::testing::ReadFile(saved);
    EXPECT_NE(text.find("\"media/A001.mov\""), std::string::npos) << text;
    EXPECT_EQ(text.find("media/A001-"), std::string::npos) << text;
  } else {
    EXPECT_FALSE(std::filesystem::exists(saved));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Telvira, TelviraReconnectNotMade,
    ::testing::Values(
        NotReconnected{"ToAFileThatIsNotThere",
                       R"({"orgF": "MEDIA/A001.mov", "newT": "MEDIA/A001-rt.mov", "last": true})",
                       0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: The "
                       "clips of \u201cMEDIA/A001.mov\u201d were not reconnected: the new file "
                       "\u201cMEDIA/A001-rt.mov\u201d is not there."},
        NotReconnected{"ToAFolder", R"({"orgF": "MEDIA/A001.mov", "newT": "MEDIA"})", 0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: The "
                       "clips of \u201cMEDIA/A001.mov\u201d were not reconnected: the new file "
                       "\u201cMEDIA\u201d is not there."},
        NotReconnected{"ToTheFileOfOtherClips",
                       R"({"orgF": "MEDIA/A001.mov", "newT": "MEDIA/B002.mov"})", 0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: The "
                       "clips of \u201cMEDIA/A001.mov\u201d were not reconnected: "
                       "\u201cMEDIA/B002.mov\u201d is the media file of other clips already."},
        NotReconnected{"ToAMovieNamedFileOfText",
                       R"({"orgF": "MEDIA/A001.mov", "newT": "MEDIA/A001-text.mov"})", 0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: The "
                       "clips of \u201cMEDIA/A001.mov\u201d were not reconnected: the new file "
                       "\u201cMEDIA/A001-text.mov\u201d is no media the host can read."},
        NotReconnected{"ToATextFile",
                       R"({"orgF": "MEDIA/A001.mov", "newT": "MEDIA/A001-notes.txt"})", 0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: The "
                       "clips of \u201cMEDIA/A001.mov\u201d were not reconnected: the new file "
                       "\u201cMEDIA/A001-notes.txt\u201d is no media the host can read."},
        NotReconnected{"FromAFileNoClipPlays",
                       R"({"orgF": "MEDIA/Z999.mov", "newT": "MEDIA/A001-copy.mov"})", 0,
                       "kavanta: host command \"Reverse in Telvira\": done with warnings: No "
                       "clip plays \u201cMEDIA/Z999.mov\u201d, so none was reconnected to "
                       "\u201cMEDIA/A001-copy.mov\u201d."},
        NotReconnected{"FromNoFileURL",
                       R"({"orgF": "MEDIA/A001.mov", "orgFType": "TEXT",
                           "newT": "MEDIA/A001-copy.mov"})",
                       1,
                       "kavanta: host command \"Reverse in Telvira\" failed: Telvira's answer "
                       "Tvlk/RecF could not be taken (its handler answered -1)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
