// Command 11601 through the kavanta program with a user script: one browser clip asked for with
// the save panel (handles cut at the media start), a click in a handle field, several clips sent to
// one folder with numbered names, a clip whose name is no file name, a folder panel that ends
// without a choice, a cancelled folder panel, an item already rendered beside one sent (the
// command's changes kept), and a failing integration bundle; the linked items of a timeline, one
// project per group of one media file, the clip of each beside the sequence and the items
// reconnected to its render. What the bundle received is read from its call log; xmllint reads the
// XML handed to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/peers/kvsonavel.h"
#include "tests/appsintegration/program_scratch.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class AudioFileProjects : public kvtest::HandoffProgramTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProgramTest::SetUp();
    if (HasFatalFailure()) return;
    output_ = scratch_ + "/root/output";
    fs::create_directories(output_ + "/projects");
  }
  kv_test::Outcome Run(const std::string& args, const std::string& script) {
    return kv_test::RunProgram(Arguments(args, script));
  }
  std::string Arguments(const std::string& args, const std::string& script) const {
    return "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
           "/root' --sonavel whole --project '" + scratch_ + "/project/handoff.kvproj' --save '" +
           scratch_ + "/saved.kvproj' --script '" + scratch_ + "/project/scripts/" + script +
           "' --verbose " + args + " --command 11601";
  }
  // The parameters of every SVCreateAudioFileProject call, in order.
  std::vector<json> Projects() const {
    std::vector<json> calls;
    for (const std::string& line : kv::peers::SonavelCalls(scratch_ + "/root")) {
      const json call = json::parse(line);
      if (call["call"] == "SVCreateAudioFileProject") calls.push_back(call["parameters"]);
    }
    return calls;
  }
  // The saved project's clips in the bin "Clips", as name, In and Out.
  std::vector<std::string> Clips() const {
    const json saved = json::parse(kvtest::ReadFile(scratch_ + "/saved.kvproj"));
    std::vector<std::string> clips;
    for (const json& c :
         saved["project"]["dict"]["children"]["list"][0]["dict"]["children"]["list"]) {
      const json& d = c["dict"];
      clips.push_back(d["name"]["v"].get<std::string>() + " " +
                      std::to_string(d["in"]["v"].get<double>()) + " " +
                      std::to_string(d["out"]["v"].get<double>()));
    }
    return clips;
  }
  // The saved project's top-level item named so, or null.
  json TopItem(const std::string& name) const {
    const json saved = json::parse(kvtest::ReadFile(scratch_ + "/saved.kvproj"));
    for (const json& c : saved["project"]["dict"]["children"]["list"]) {
      if (c["dict"]["name"]["v"] == name) return c["dict"];
    }
    return nullptr;
  }
  // The top-level items after the named one, up to the next sequence, as name, In and Out.
  std::vector<std::string> ClipsBeside(const std::string& sequence) const {
    const json saved = json::parse(kvtest::ReadFile(scratch_ + "/saved.kvproj"));
    std::vector<std::string> clips;
    bool after = false;
    for (const json& c : saved["project"]["dict"]["children"]["list"]) {
      const json& d = c["dict"];
      if (after && d["subtype"]["v"] == 20) break;
      if (after) {
        clips.push_back(d["name"]["v"].get<std::string>() + " " +
                        std::to_string(d["in"]["v"].get<double>()) + " " +
                        std::to_string(d["out"]["v"].get<double>()));
      }
      after = after || d["name"]["v"] == sequence;
    }
    return clips;
  }
  // Each track item of the saved sequence as "V1 name file" (the file's path below the scratch
  // folder), video tracks first.
  std::vector<std::string> TimelineItems(const std::string& sequence) const {
    const json s = TopItem(sequence);
    std::vector<std::string> items;
    if (s.is_null()) return items;
    for (const auto& [kind, letter] : {std::pair{"vidm", "V"}, std::pair{"audm", "A"}}) {
      int track = 0;
      for (const json& t : s["media"]["dict"][kind]["dict"]["track"]["list"]) {
        ++track;
        for (const json& i : t["dict"]["clip"]["list"]) {
          items.push_back(std::string(letter) + std::to_string(track) + " " +
                          i["dict"]["name"]["v"].get<std::string>() + " " +
                          i["dict"]["file"]["v"]["path"].get<std::string>());
        }
      }
    }
    return items;
  }
  std::string output_;
};

TEST_F(AudioFileProjects, OneClipAsksForTheFileAndCutsTheHandlesAtTheMedia) {
  const kv_test::Outcome o = Run("--select Harbour", "one-clip-handles.json");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("save panel"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("open panel"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("undo steps: 1"), std::string::npos) << o.output;
  const std::vector<json> projects = Projects();
  ASSERT_EQ(projects.size(), 1u);
  const json& p = projects[0];
  EXPECT_EQ(p["Target Project URL"], "file://" + output_ + "/Harbour.svap");
  EXPECT_EQ(p["Base Layer Movie"], "file://" + scratch_ + "/project/media/Harbour.mov");
  // Frames at 29.97 as samples at 1000 Hz: In 20, Out 59 (+1 frame), the range 0 to 100: the
  // one-second in handle reaches past the media start, the default ten-second out handle past
  // its end.
  EXPECT_EQ(p["Media In Sample"], 667);
  EXPECT_EQ(p["Media Out Sample"], 2002);
  EXPECT_EQ(p["Media Start Sample"], 0);
  EXPECT_EQ(p["Media End Sample"], 3336);
  const std::string xml = output_ + "/Harbour.svap/source.xml";
  const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + xml + "' 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_NE(kvtest::ReadFile(xml).find("<kvaml version=\"4\">"), std::string::npos);
  // The new clip beside the one sent, named after the project, over the referenced range.
  const std::vector<std::string> clips = Clips();
  ASSERT_GE(clips.size(), 2u);
  EXPECT_EQ(clips[0], "Harbour 20.000000 60.000000");
  EXPECT_EQ(clips[1], "Harbour 20.000000 60.000000");
}

// A click in a handle field selects its whole timecode, wherever it lands, for the field to take
// what is typed next in place of it.
TEST_F(AudioFileProjects, AClickInAHandleFieldSelectsItsWholeTimecode) {
  const kv_test::Outcome o = Run("--select Harbour", "click-handle.json");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string click = "accessory (ZAIExportPanels): click _inHandle at 3 -> ";
  const std::size_t at = o.output.find(click);
  ASSERT_NE(at, std::string::npos) << o.output;
  const std::string line =
      o.output.substr(at + click.size(), o.output.find('\n', at) - at - click.size());
  // "editing, selected 0+<length> of "<text>""
  const std::size_t quote = line.find('"');
  ASSERT_NE(quote, std::string::npos) << line;
  const std::string text = line.substr(quote + 1, line.size() - quote - 2);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(line, "editing, selected 0+" + std::to_string(text.size()) + " of \"" + text + "\"");
  ASSERT_EQ(Projects().size(), 1u);
}

// The render has the sound of the media sent: the host describes every track of the render
// file, so the clip made of it plays both channels and is as long as the render.
TEST_F(AudioFileProjects, TheRenderClipHasTheRendersSoundAndLength) {
  const kv_test::Outcome o = Run("--select Harbour", "one-clip-handles.json");
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string render = output_ + "/Harbour.svap/render.mov";
  ASSERT_EQ(kv_test::RunShell("ffprobe -v error -select_streams a -show_entries stream=channels "
                              "-of csv=p=0 '" +
                              render + "'")
                .output,
            "2\n");
  const json saved = json::parse(kvtest::ReadFile(scratch_ + "/saved.kvproj"));
  const json& clip = saved["project"]["dict"]["children"]["list"][0]["dict"]["children"]["list"][1];
  ASSERT_EQ(clip["dict"]["name"]["v"], "Harbour");
  const json& file = clip["dict"]["file"]["v"];
  EXPECT_EQ(file["path"], "root/output/Harbour.svap/render.mov");
  EXPECT_EQ(clip["dict"]["duration"]["v"], 100.0);
  const json& media = clip["dict"]["media"]["dict"];
  EXPECT_EQ(media["vidm"]["dict"]["track"]["list"].size(), 1u);
  EXPECT_EQ(media["audm"]["dict"]["track"]["list"].size(), 2u);
}

TEST_F(AudioFileProjects, SeveralClipsGoToOneFolderBesideTakenNames) {
  fs::create_directories(output_ + "/projects/Harbour.svap");
  fs::create_directories(output_ + "/projects/Harbour (1).svap");
  const kv_test::Outcome o = Run("--select Harbour --select Interview", "folder.json");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("open panel"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("save panel"), std::string::npos) << o.output;
  EXPECT_TRUE(fs::exists(output_ + "/projects/Harbour (2).svap/render.mov"));
  EXPECT_TRUE(fs::exists(output_ + "/projects/Interview.svap/render.mov"));
  const std::vector<json> projects = Projects();
  ASSERT_EQ(projects.size(), 2u);
  // Without handles the whole media is rendered and no range is sent.
  EXPECT_FALSE(projects[0].contains("Media Start Sample"));
  EXPECT_FALSE(projects[0].contains("Media End Sample"));
  const std::vector<std::string> clips = Clips();
  ASSERT_GE(clips.size(), 4u);
  EXPECT_EQ(clips[1], "Harbour (2) 20.000000 60.000000");
  EXPECT_EQ(clips[3], "Interview 0.000000 100.000000");
}

// A clip named "../x" makes one project inside the folder chosen, never beside it.
TEST_F(AudioFileProjects, NameThatIsNoFileNameStaysInsideTheFolder) {
  const kv_test::Outcome o = Run("--select ../x --select Interview", "folder.json");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(fs::exists(output_ + "/projects/..-x.svap/render.mov"));
  EXPECT_FALSE(fs::exists(output_ + "/x.svap"));
  for (const fs::directory_entry& e : fs::directory_iterator(output_)) {
    EXPECT_EQ(e.path().filename(), "projects") << e.path();
  }
}

// No folder means no target: every item is skipped and nothing is written anywhere.
TEST_F(AudioFileProjects, FolderPanelWithoutAChoiceSkipsEveryItem) {
  const kv_test::Outcome o = Run("--select Harbour --select Interview", "folder-no-choice.json");
  EXPECT_NE(o.output.find("-> no choice"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("command 11601: cancelled"), std::string::npos) << o.output;
  EXPECT_TRUE(Projects().empty());
  EXPECT_TRUE(fs::is_empty(output_ + "/projects"));
  EXPECT_FALSE(fs::exists(scratch_ + "/project/Harbour.svap"));
  EXPECT_NE(o.output.find("undo steps: 0"), std::string::npos) << o.output;
}

TEST_F(AudioFileProjects, CancelledFolderPanelSendsNothing) {
  const kv_test::Outcome o = Run("--select Harbour --select Interview", "folder-cancel.json");
  EXPECT_NE(o.output.find("command 11601: cancelled"), std::string::npos) << o.output;
  EXPECT_TRUE(Projects().empty());
}

// The render of a project sent after a clip that went: the render's project is opened, the
// last answer is "skipped", and the host changes made for the clip sent are kept.
TEST_F(AudioFileProjects, ChangesForItemsSentAreKeptWhenTheLastIsSkipped) {
  const kv_test::Outcome o = Run("--select Harbour --select Rendered", "folder.json");
  EXPECT_NE(o.output.find("command 11601: cancelled"), std::string::npos) << o.output;
  EXPECT_EQ(Projects().size(), 1u);
  EXPECT_NE(o.output.find("undo steps: 1"), std::string::npos) << o.output;
  const std::vector<std::string> clips = Clips();
  ASSERT_GE(clips.size(), 2u);
  EXPECT_EQ(clips[1].rfind("Harbour ", 0), 0u) << clips[1];
  // No summary: it is shown only when the last item went.
  EXPECT_EQ(o.output.find("sent to Sonavel"), std::string::npos) << o.output;
}

// A render skipped before a clip that went: the summary counts both.
TEST_F(AudioFileProjects, SummaryWhenTheLastWentAndOneWasSkipped) {
  const kv_test::Outcome o = Run("--select Rendered --select Harbour", "folder.json");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("1 file sent to Sonavel Audio File Projects - 1 file skipped"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(Projects().size(), 1u);
  EXPECT_TRUE(fs::exists(output_ + "/projects/Harbour.svap/render.mov"));
}

// The integration bundle refusing the project: the one error alert, which the failure repeats,
// says that Sonavel could not make it, with Sonavel's status.
TEST_F(AudioFileProjects, FailingIntegrationBundleShowsItsErrorAndChangesNothing) {
  const kv_test::Outcome o = Run("--select Harbour", "failing-bundle.json");
  const std::string text =
      "Sonavel could not create the audio file project \"Harbour.svap\" (status -50).";
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: command 11601 failed: " + text + "\n"), std::string::npos)
      << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("undo steps: 0"), std::string::npos) << o.output;
  // A failed run is not saved where --save asks.
  EXPECT_FALSE(fs::exists(scratch_ + "/saved.kvproj"));
}

// A folder the user cannot write: Sonavel cannot make the project there, and the alert names the
// folder with the system's reason under Sonavel's refusal. The superuser runs the program as the
// user nobody, with the host's root its own; anyone else has the folder made read-only.
TEST_F(AudioFileProjects, AFolderSonavelCannotWriteIsNamedWithTheSystemsReason) {
  const std::string root = scratch_ + "/root";
  std::string prefix;
  if (::geteuid() == 0) {
    ::chmod(scratch_.c_str(), 0755);
    // The project is the user's, and saved before it is sent.
    for (const std::string& folder : {scratch_ + "/project", root}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(output_.c_str(), 0, 0), 0);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    ::chmod(output_.c_str(), 0555);
  }
  const kv_test::Outcome o =
      kv_test::RunShell(prefix + KV_KAVANTA_PROGRAM + " " +
                        Arguments("--select Harbour", "one-clip-handles.json") + " 2>&1");
  ::chmod(output_.c_str(), 0755);
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      "Sonavel could not create the audio file project \"Harbour.svap\" (status -36).\n\"" +
      output_ + "\": Permission denied";
  EXPECT_NE(o.output.find("kavanta: command 11601 failed: " + text + "\n"), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("alert [error] " + text + " -> OK"), std::string::npos) << o.output;
  EXPECT_FALSE(fs::exists(output_ + "/Harbour.svap"));
  EXPECT_FALSE(fs::exists(scratch_ + "/saved.kvproj"));
}

// A project that cannot be saved before it is sent: nothing goes to Sonavel, and the one alert,
// which the failure repeats, names the project's file with the system's reason under the host's
// text.
TEST_F(AudioFileProjects, AProjectThatCannotBeSavedIsNamedWithTheSystemsReason) {
  const kv_test::Outcome o =
      RunWhereTheProjectCannotBeSaved(Arguments("--select Harbour", "one-clip-handles.json"));
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      "The file could not be written. The disk or its folder may be locked.\n\"" + scratch_ +
      "/project/handoff.kvproj\": Permission denied";
  EXPECT_NE(o.output.find("kavanta: command 11601 failed: " + text + "\n"), std::string::npos)
      << o.output;
  const std::size_t alert = o.output.find("alert [error] " + text + " -> OK");
  ASSERT_NE(alert, std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("alert [", alert + 1), std::string::npos) << o.output;
  EXPECT_TRUE(Projects().empty());
  EXPECT_FALSE(fs::exists(output_ + "/Harbour.svap"));
}

// Linked timeline items. "Cut": three items of one media file make one project; "Split": the
// video item plays another file and, holding no audio, is left out; "Apart": each item plays a
// file of its own, so the two audio items make two projects sent to one folder.
struct TimelineCase {
  const char* name;
  const char* sequence;
  const char* script;
  // Each project: its path below the output folder, its samples (In, Out + 1 frame, and with
  // handles the range), the new clip beside the sequence (name, In, Out) and what the items
  // play afterwards.
  struct Project {
    const char* path;
    int64_t in;
    int64_t out;
    int64_t start;  // -1: no range sent
    int64_t end;
    const char* clip;
  };
  std::vector<Project> projects;
  std::vector<std::string> items;
};

class TimelineProjects : public AudioFileProjects,
                         public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TimelineProjects, EachGroupMakesOneProjectAndItsItemsPlayTheRender) {
  const TimelineCase& c = GetParam();
  const kv_test::Outcome o = Run(std::string("--select ") + c.sequence, c.script);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("undo steps: 1"), std::string::npos) << o.output;
  const std::vector<json> projects = Projects();
  ASSERT_EQ(projects.size(), c.projects.size());
  std::vector<std::string> clips;
  for (std::size_t k = 0; k < projects.size(); ++k) {
    const TimelineCase::Project& want = c.projects[k];
    const json& p = projects[k];
    EXPECT_EQ(p["Target Project URL"], "file://" + output_ + "/" + want.path);
    EXPECT_EQ(p["Media In Sample"], want.in);
    EXPECT_EQ(p["Media Out Sample"], want.out);
    EXPECT_EQ(p.contains("Media Start Sample"), want.start >= 0);
    if (want.start >= 0) {
      EXPECT_EQ(p["Media Start Sample"], want.start);
      EXPECT_EQ(p["Media End Sample"], want.end);
    }
    const std::string xml = output_ + "/" + want.path + "/source.xml";
    const kv_test::ShellRun lint = kv_test::RunShell("xmllint --noout '" + xml + "' 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_NE(kvtest::ReadFile(xml).find("<kvaml version=\"4\">"), std::string::npos);
    EXPECT_TRUE(fs::exists(output_ + "/" + want.path + "/render.mov"));
    clips.push_back(want.clip);
  }
  // The new clips sit beside the sequence, the last made nearest to it.
  std::reverse(clips.begin(), clips.end());
  EXPECT_EQ(ClipsBeside(c.sequence), clips);
  EXPECT_EQ(TimelineItems(c.sequence), c.items);
}

const TimelineCase kTimelineCases[] = {
    // With handles: the one-second in handle reaches past the media start, the ten-second out
    // handle past its end; the items play frames 10 to 49 of Harbour.
    {"OneMediaFileMakesOneProject",
     "Cut",
     "timeline-handles.json",
     {{"Cut.svap", 333, 1668, 0, 3336, "Cut 10.000000 50.000000"}},
     {"V1 Cut root/output/Cut.svap/render.mov", "A1 Cut root/output/Cut.svap/render.mov",
      "A2 Cut root/output/Cut.svap/render.mov"}},
    {"VideoOfOtherMediaIsLeftOut",
     "Split",
     "timeline.json",
     {{"Split.svap", 0, 1334, -1, -1, "Split 0.000000 40.000000"}},
     {"V1 Interview project/media/Interview.mov", "A1 Split root/output/Split.svap/render.mov",
      "A2 Split root/output/Split.svap/render.mov"}},
    // Three sub-groups, sent from the last to the first; the video item's holds no audio. The
    // items have no clip of their own: their source is named after the media file.
    {"EachFileItsOwnProject",
     "Apart",
     "folder.json",
     {{"projects/Pier.mov.svap", 0, 1334, -1, -1, "Pier.mov 0.000000 40.000000"},
      {"projects/Harbour.mov.svap", 0, 1334, -1, -1, "Harbour.mov 0.000000 40.000000"}},
     {"V1 Interview project/media/Interview.mov",
      "A1 Harbour.mov root/output/projects/Harbour.mov.svap/render.mov",
      "A2 Pier.mov root/output/projects/Pier.mov.svap/render.mov"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TimelineProjects, ::testing::ValuesIn(kTimelineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
