// Command 11601 through the kavanta program with a user script: one browser clip asked for with
// the save panel (handles cut at the media start), several clips sent to one folder with
// numbered names, a clip whose name is no file name, a folder panel that ends without a choice,
// a cancelled folder panel, an item already rendered beside one sent (the command's changes
// kept), and a failing integration bundle. What the bundle received is read from its call log;
// xmllint reads the XML handed to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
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
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --sonavel whole --project '" + scratch_ +
                               "/project/handoff.kvproj' --save '" + scratch_ +
                               "/saved.kvproj' --script '" + scratch_ + "/project/scripts/" +
                               script + "' " + args + " --command 11601");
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

TEST_F(AudioFileProjects, FailingIntegrationBundleShowsItsErrorAndChangesNothing) {
  const kv_test::Outcome o = Run("--select Harbour", "failing-bundle.json");
  EXPECT_NE(o.output.find("command 11601 failed with 47"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("undo steps: 0"), std::string::npos) << o.output;
  EXPECT_EQ(Clips().size(), 6u);
}

}  // namespace
