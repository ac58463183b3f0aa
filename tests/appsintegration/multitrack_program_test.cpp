// Commands 11602, 11603 and 11605 through the kavanta program with a user script, on a copy of
// the hand-off project whose sequence "Cut" gets the marks each case needs: the new project's
// XML (escaped name, track elements) that xmllint reads and its clip in the default import bin;
// a project name holding control characters, new or sent, still giving a file xmllint reads;
// a timeline with In and no Out; a sequence sent from a browser and from a timeline with its base
// movie in the scratch subfolder (ffprobe reads it) and a taken name; the base movie beside the
// project or in the scratch subfolder as the render choice or the "render full" box, whichever
// the user set last, says; the compositor script with the movie edited onto a disabled top video
// track.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/peers/kvsonavel.h"
#include "tests/appsintegration/program_scratch.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class MultitrackProgram : public kvtest::HandoffProgramTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProgramTest::SetUp();
    if (HasFatalFailure()) return;
    output_ = scratch_ + "/root/output";
    fs::create_directories(output_);
  }
  // Sets marks of the sequence "Cut" in the project copy (-1: none).
  void MarkCut(double in, double out) {
    const std::string path = scratch_ + "/project/handoff.kvproj";
    json project = json::parse(kvtest::ReadFile(path));
    for (json& item : project["project"]["dict"]["children"]["list"]) {
      if (item["dict"]["name"]["v"] != "Cut") continue;
      item["dict"]["in"] = {{"t", 4}, {"v", in}};
      item["dict"]["out"] = {{"t", 4}, {"v", out}};
    }
    kvtest::WriteFile(path, project.dump(1));
  }
  kv_test::Outcome Run(const std::string& args, const json& script, const std::string& command) {
    return kv_test::RunProgram(Arguments(args, script, command));
  }
  std::string Arguments(const std::string& args, const json& script, const std::string& command) {
    kvtest::WriteFile(scratch_ + "/user.json", script.dump());
    return "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
           "/root' --sonavel whole --fixed-time 1000 --project '" + scratch_ +
           "/project/handoff.kvproj' --save '" + scratch_ + "/saved.kvproj' --script '" + scratch_ +
           "/user.json' --list --verbose " + args + " --command " + command;
  }
  json Saved() const { return json::parse(kvtest::ReadFile(scratch_ + "/saved.kvproj")); }
  const json* SavedItem(const json& saved, const std::string& name) const {
    for (const json& item : saved["project"]["dict"]["children"]["list"]) {
      if (item["dict"]["name"]["v"] == name) return &item["dict"];
    }
    return nullptr;
  }
  std::vector<json> ProjectCalls() const {
    std::vector<json> calls;
    for (const std::string& line : kv::peers::SonavelCalls(scratch_ + "/root")) {
      const json call = json::parse(line);
      if (call["call"] == "SVCreateProjectFromXML") calls.push_back(call);
    }
    return calls;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static kv_test::ShellRun Lint(const std::string& path) {
    return kv_test::RunShell("xmllint --noout '" + path + "' 2>&1");
  }
  static std::string Streams(const std::string& movie) {
    return kv_test::RunShell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                             movie + "'")
        .output;
  }
  std::string output_;
};

// The name "A&B <1>.svmp" is escaped, three tracks follow the template, xmllint reads the file,
// and the project's clip lands in the default import bin.
TEST_F(MultitrackProgram, NewProjectIsEscapedTemplateInTheImportBin) {
  const json script = {
      {"files", {"A&B <1>.svmp"}},
      {"panels", {{"ZAIExportPanels", {{{"type", "_newTrackCount"}, {"text", "3"}}}}}}};
  const kv_test::Outcome o = Run("--select Cut", script, "11603");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string file = output_ + "/A&B <1>.svmp";
  const std::string xml = kvtest::ReadFile(file);
  EXPECT_TRUE(Has(xml, "<sequence id=\"A&amp;B &lt;1&gt;.svmp\">")) << xml;
  EXPECT_TRUE(Has(xml, "<duration>3600</duration>")) << xml;
  EXPECT_TRUE(Has(xml,
                  "</outputs><track></track><track></track><track></track></audio></media>"
                  "</sequence></kvaml>"))
      << xml;
  const kv_test::ShellRun lint = Lint(file);
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_TRUE(Has(o.output, "import bin master clip \"A&B <1>.svmp\"")) << o.output;
  EXPECT_TRUE(Has(o.output, "undo steps: 1")) << o.output;
}

// A project name holding control characters (a file name may hold any byte but "/"): the new
// project (11603) and a timeline's range sent under that name (11602) give files xmllint reads,
// with U+FFFD where the name held what a document cannot.
struct ControlNameCase {
  const char* name;
  const char* command;
  const char* id;  // the sequence id written
};
const ControlNameCase kControlNameCases[] = {
    {"NewProject", "11603", "<sequence id=\"Mix\xEF\xBF\xBD_\xEF\xBF\xBD.svmp\">"},
    {"SentRange", "11602", "<sequence id=\"Mix\xEF\xBF\xBD_\xEF\xBF\xBD\">"},
};

class MultitrackControlName : public MultitrackProgram,
                              public ::testing::WithParamInterface<ControlNameCase> {};

TEST_P(MultitrackControlName, GivesAFileXmllintReads) {
  const ControlNameCase& c = GetParam();
  MarkCut(20.0, 60.0);
  const std::string name = "Mix\x01_\x1b.svmp";
  const kv_test::Outcome o = Run("--select Cut", {{"files", {name}}}, c.command);
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string file = output_ + "/" + name;
  const std::string xml = kvtest::ReadFile(file);
  EXPECT_TRUE(Has(xml, c.id)) << xml;
  const kv_test::ShellRun lint = Lint(file);
  EXPECT_EQ(lint.status, 0) << lint.output;
}

INSTANTIATE_TEST_SUITE_P(Multitrack, MultitrackControlName, ::testing::ValuesIn(kControlNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In set, Out not: 3600 frames and the edit box disabled and off, so the user cannot ask for an
// edit and the sequence keeps its tracks.
TEST_F(MultitrackProgram, InWithoutOutGivesTheDefaultLengthAndNoEdit) {
  MarkCut(10.0, -1.0);
  // Asking for the edit stops the script: the panel is cancelled and nothing is written.
  const json asking = {
      {"files", {"Mix.svmp"}},
      {"panels", {{"ZAIExportPanels", {{{"set", "_newEditInToOut"}, {"value", true}}}}}}};
  kv_test::Outcome o = Run("--select Cut", asking, "11603");
  EXPECT_EQ(o.status, 3) << o.output;
  EXPECT_TRUE(Has(o.output, "_newEditInToOut\",\"value\":true}: the control is disabled"))
      << o.output;
  EXPECT_FALSE(std::filesystem::exists(output_ + "/Mix.svmp"));
  o = Run("--select Cut", json{{"files", {"Mix.svmp"}}}, "11603");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Has(kvtest::ReadFile(output_ + "/Mix.svmp"), "<duration>3600</duration>"));
  const json saved = Saved();
  const json* cut = SavedItem(saved, "Cut");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ((*cut)["media"]["dict"]["audm"]["dict"]["track"]["list"].size(), 2u);
}

// In and Out set: their distance is the length, and the project's clip is edited between them
// onto a new audio track.
TEST_F(MultitrackProgram, InAndOutGiveTheLengthAndTheEdit) {
  MarkCut(10.0, 70.0);
  const json script = {
      {"files", {"Mix.svmp"}},
      {"panels", {{"ZAIExportPanels", {{{"set", "_newEditInToOut"}, {"value", true}}}}}}};
  const kv_test::Outcome o = Run("--select Cut", script, "11603");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Has(kvtest::ReadFile(output_ + "/Mix.svmp"), "<duration>60</duration>"));
  EXPECT_TRUE(Has(o.output, "item   A3.1 clip \"Mix.svmp\" [10, 70)")) << o.output;
}

TEST_F(MultitrackProgram, CancelledNewProjectAnswersCancelled) {
  const kv_test::Outcome o = Run("--select Cut", {{"files", {nullptr}}}, "11603");
  EXPECT_TRUE(Has(o.output, "command 11603: cancelled")) << o.output;
  EXPECT_TRUE(ProjectCalls().empty());
}

// From a browser (the sequence selected beside a clip) the whole sequence goes, with its base
// movie from 0 to its duration in the scratch folder's project subfolder.
TEST_F(MultitrackProgram, BrowserSequenceGoesWholeWithItsBaseMovie) {
  const json script = {
      {"files", {"Mix.svmp"}},
      {"panels", {{"ZAIExportPanels", {{{"set", "_finalIncludeBaseMovie"}, {"value", true}}}}}}};
  const kv_test::Outcome o = Run("--select Harbour --select Cut", script, "11602");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string movie = scratch_ + "/root/scratch/Hand-off/Mix.mov";
  EXPECT_TRUE(Has(o.output, "QVReaderExportMovie \"Cut\"")) << o.output;
  EXPECT_TRUE(Has(o.output, "start=0 end=100 ")) << o.output;
  EXPECT_EQ(Streams(movie), "audio\nvideo\n");
  const std::vector<json> calls = ProjectCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["baseMovie"], "file://" + movie);
  EXPECT_EQ(calls[0]["target"], "file://" + output_ + "/Mix.svmp");
  const kv_test::ShellRun lint = Lint(output_ + "/Mix.svmp");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_TRUE(Has(kvtest::ReadFile(output_ + "/Mix.svmp"), "<sequence id=\"Cut\">"));
  EXPECT_TRUE(Has(o.output, "workspace: open file://" + output_ + "/Mix.svmp with " +
                                kv::peers::kSonavelIdentifier))
      << o.output;
}

// From a timeline the selected range becomes a new sequence beside the source, written with the
// range's length; the movie renders that range of the source, and a taken name in the scratch
// subfolder gets the time-stamped one.
TEST_F(MultitrackProgram, TimelineRangeGoesAsANewSequenceBesideTheTakenMovie) {
  MarkCut(20.0, 60.0);
  fs::create_directories(scratch_ + "/root/scratch/Hand-off");
  kvtest::WriteFile(scratch_ + "/root/scratch/Hand-off/Mix.mov", "taken");
  const json script = {
      {"files", {"Mix.svmp"}},
      {"panels", {{"ZAIExportPanels", {{{"set", "_finalIncludeBaseMovie"}, {"value", true}}}}}}};
  const kv_test::Outcome o = Run("--select Cut", script, "11602");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string movie = scratch_ + "/root/scratch/Hand-off/Mix 1000.000.mov";
  EXPECT_EQ(kvtest::ReadFile(scratch_ + "/root/scratch/Hand-off/Mix.mov"), "taken");
  EXPECT_TRUE(Has(o.output, "start=20 end=60 ")) << o.output;
  EXPECT_EQ(Streams(movie), "audio\nvideo\n");
  const std::string xml = kvtest::ReadFile(output_ + "/Mix.svmp");
  EXPECT_TRUE(Has(xml, "<sequence id=\"Mix\">")) << xml;
  EXPECT_TRUE(Has(xml, "<duration>40</duration>")) << xml;
  const kv_test::ShellRun lint = Lint(output_ + "/Mix.svmp");
  EXPECT_EQ(lint.status, 0) << lint.output;
  const json saved = Saved();
  EXPECT_NE(SavedItem(saved, "Mix"), nullptr);
}

// The render the user chose, in the render choice or with the "render full" box, whichever was
// set last: a full render is written beside the project, recompressed and self-contained; a base
// render goes to the scratch folder's project subfolder. Either way ffprobe reads the movie and
// Sonavel is handed it.
struct RenderChoiceCase {
  const char* name;
  const char* actions;  // the user's actions on the render controls, after including the movie
  bool full;
};
const RenderChoiceCase kRenderChoiceCases[] = {
    {"FullBoxTicked", R"([{"set": "_finalRenderFull", "value": true}])", true},
    {"FullChosen", R"([{"choose": "_finalRenderChoice", "item": "Full"}])", true},
    {"FullChosenThenBoxUnticked",
     R"([{"choose": "_finalRenderChoice", "item": "Full"},
         {"set": "_finalRenderFull", "value": false}])",
     false},
    {"FullBoxTickedThenBaseChosen",
     R"([{"set": "_finalRenderFull", "value": true},
         {"choose": "_finalRenderChoice", "item": "Base"}])",
     false},
};

class MultitrackRenderChoice : public MultitrackProgram,
                               public ::testing::WithParamInterface<RenderChoiceCase> {};

TEST_P(MultitrackRenderChoice, DecidesWhereTheBaseMovieGoes) {
  const RenderChoiceCase& c = GetParam();
  json actions = {{{"set", "_finalIncludeBaseMovie"}, {"value", true}}};
  for (const json& a : json::parse(c.actions)) actions.push_back(a);
  const json script = {{"files", {"Mix.svmp"}}, {"panels", {{"ZAIExportPanels", actions}}}};
  const kv_test::Outcome o = Run("--select Harbour --select Cut", script, "11602");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string beside = output_ + "/Mix.mov";
  const std::string scratch = scratch_ + "/root/scratch/Hand-off/Mix.mov";
  const std::string movie = c.full ? beside : scratch;
  EXPECT_TRUE(Has(o.output, c.full ? "recompress=1 selfContain=1 " : "recompress=0 selfContain=0 "))
      << o.output;
  EXPECT_TRUE(Has(o.output, "movieFile=\"" + movie + "\"")) << o.output;
  EXPECT_FALSE(fs::exists(c.full ? scratch : beside));
  EXPECT_EQ(Streams(movie), "audio\nvideo\n");
  const std::vector<json> calls = ProjectCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["baseMovie"], "file://" + movie);
}

INSTANTIATE_TEST_SUITE_P(Quenlow, MultitrackRenderChoice, ::testing::ValuesIn(kRenderChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The integration bundle refusing the project, sent (11602) or new (11603): the one error
// alert, which the failure repeats, says that Sonavel could not make it, with Sonavel's status;
// nothing is made or kept.
class MultitrackRefused : public MultitrackProgram,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(MultitrackRefused, IsShownWithSonavelsStatusAndUndone) {
  const json script = {{"files", {"Mix.svmp"}},
                       {"peers", {{"Sonavel", {{"statuses", {{"SVCreateProjectFromXML", -50}}}}}}}};
  const kv_test::Outcome o = Run("--select Cut", script, GetParam());
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      "Sonavel could not create the multitrack project \"Mix.svmp\" (status -50).";
  EXPECT_TRUE(
      Has(o.output, "kavanta: command " + std::string(GetParam()) + " failed: " + text + "\n"))
      << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_TRUE(Has(o.output, "undo steps: 0")) << o.output;
  EXPECT_FALSE(fs::exists(output_ + "/Mix.svmp"));
}

INSTANTIATE_TEST_SUITE_P(SentAndNew, MultitrackRefused, ::testing::Values("11602", "11603"));

// A project that cannot be saved before the sequence is sent: nothing goes to Sonavel, and the
// one alert, which the failure repeats, names the project's file with the system's reason under
// the host's text.
TEST_F(MultitrackProgram, AProjectThatCannotBeSavedIsNamedWithTheSystemsReason) {
  const kv_test::Outcome o = RunWhereTheProjectCannotBeSaved(
      Arguments("--select Cut", {{"files", {"Mix.svmp"}}}, "11602"));
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      "The file could not be written. The disk or its folder may be locked.\n\"" + scratch_ +
      "/project/handoff.kvproj\": Permission denied";
  EXPECT_TRUE(Has(o.output, "kavanta: command 11602 failed: " + text + "\n")) << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_TRUE(ProjectCalls().empty());
  EXPECT_TRUE(Has(o.output, "undo steps: 0")) << o.output;
}

// From a timeline with a movie: the movie is imported beside the sequence and edited onto a new,
// disabled top video track; the script's second argument is its file URL. The compositor opens
// the script when it is installed; without it the launch box is disabled and asks for nothing,
// and the export is done and saved all the same.
struct CompositorCase {
  const char* name;
  const char* option;  // installs the compositor, or nothing
  bool opened;         // the workspace is asked to open the script
};
const CompositorCase kCompositorCases[] = {
    {"Installed", "--zephron", true},
    {"NotInstalled", "", false},
};

class MultitrackCompositor : public MultitrackProgram,
                             public ::testing::WithParamInterface<CompositorCase> {};

TEST_P(MultitrackCompositor, GetsTheMovieOnADisabledTopTrack) {
  const CompositorCase& c = GetParam();
  const json script = {{"files", {"Cut.zph", "Cut base.mov"}},
                       {"panels",
                        {{"QVZephronExport",
                          {{{"press", "chooseTargetScript"}},
                           {{"press", "chooseFileOut"}},
                           {{"press", "exportButton"}}}}}}};
  const kv_test::Outcome o = Run("--select Cut " + std::string(c.option), script, "11605");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Has(o.output, "command 11605: done\n")) << o.output;
  EXPECT_FALSE(Has(o.output, "alert [")) << o.output;
  const std::string movie = output_ + "/Cut base.mov";
  EXPECT_EQ(Streams(movie), "video\n");
  const std::string text = kvtest::ReadFile(output_ + "/Cut.zph");
  EXPECT_EQ(text.rfind("SetKVAXML(\"%3C%3Fxml%20version", 0), 0u) << text;
  const std::string tail = "\", \"file://" + output_ + "/Cut%20base.mov\");";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  if (c.opened) {
    EXPECT_TRUE(
        Has(o.output, "workspace: open " + output_ + "/Cut.zph with application zephron -> yes"))
        << o.output;
  } else {
    EXPECT_FALSE(Has(o.output, "with application zephron")) << o.output;
  }
  const json saved = Saved();
  const json* cut = SavedItem(saved, "Cut");
  ASSERT_NE(cut, nullptr);
  const json& tracks = (*cut)["media"]["dict"]["vidm"]["dict"]["track"]["list"];
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[1]["dict"]["enable"]["v"], false);
  EXPECT_EQ(tracks[1]["dict"]["clip"]["list"][0]["dict"]["name"]["v"], "Cut base.mov");
  EXPECT_NE(SavedItem(saved, "Cut base.mov"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Compositor, MultitrackCompositor, ::testing::ValuesIn(kCompositorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The compositor's program is installed, so the launch box is enabled and ticked, but no
// application opens the script: the script is written and opened by nothing, one error alert
// names it, which stays for the user to open by hand, and the run fails unsaved.
TEST_F(MultitrackProgram, CompositorThatCannotBeOpenedNamesTheScriptAndFails) {
  fs::create_directories(scratch_ + "/root/usr/bin");
  kvtest::WriteFile(scratch_ + "/root/usr/bin/zephron", "");
  const json script = {
      {"files", {"Cut.zph"}},
      {"panels",
       {{"QVZephronExport", {{{"press", "chooseTargetScript"}}, {{"press", "exportButton"}}}}}}};
  const kv_test::Outcome o = Run("--select Cut", script, "11605");
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      "The compositor Zephron could not be opened. The compositor script "
      "was written to " +
      output_ + "/Cut.zph.";
  EXPECT_TRUE(Has(o.output, "kavanta: command 11605 failed: " + text + "\n")) << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_TRUE(
      Has(o.output, "workspace: open " + output_ + "/Cut.zph with application zephron -> no"))
      << o.output;
  EXPECT_EQ(kvtest::ReadFile(output_ + "/Cut.zph").rfind("SetKVAXML(\"%3C%3Fxml", 0), 0u);
  EXPECT_FALSE(fs::exists(scratch_ + "/saved.kvproj"));
}

// A script that cannot be written fails the command with one error alert, the host's text for
// its code with the script's path and the system's reason, and the compositor is asked to open
// nothing.
TEST_F(MultitrackProgram, CompositorScriptThatCannotBeWrittenFails) {
  const json script = {
      {"files", {"missing/Cut.zph"}},
      {"panels",
       {{"QVZephronExport", {{{"press", "chooseTargetScript"}}, {{"press", "exportButton"}}}}}}};
  const kv_test::Outcome o = Run("--select Cut --zephron", script, "11605");
  EXPECT_NE(o.status, 0) << o.output;
  const std::string text = "The file or folder could not be found.\n\"" + output_ +
                           "/missing/Cut.zph\": No such file or directory";
  EXPECT_TRUE(Has(o.output, "command 11605 failed: " + text)) << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_FALSE(Has(o.output, "with application zephron")) << o.output;
  EXPECT_FALSE(fs::exists(output_ + "/missing"));
  EXPECT_TRUE(Has(o.output, "undo steps: 0")) << o.output;
}

}  // namespace
