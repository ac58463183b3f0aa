// The audio levels of a list's notes read from a project whose levels are stored as 32-bit or as
// 64-bit floating-point numbers: the demo's sequence with level keyframes on its audio, opened,
// saved and opened again through the kavanta program, then exported as a list. Both widths give
// the same list, its level notes included.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A level value as a project file stores it: with "t": 3 (32-bit), or with no "t", which a
// number with a fraction reads as 64-bit.
json Level(double v, bool wide) { return wide ? json{{"v", v}} : json{{"t", 3}, {"v", v}}; }

// Gives every audio item of the project level keyframes, with its constant, in that width.
void SetLevels(json& node, bool wide) {
  if (node.is_object()) {
    if (node.contains("audm")) {
      for (json& track : node["audm"]["dict"]["track"]["list"]) {
        for (json& item : track["dict"]["clip"]["list"]) {
          if (item["dict"]["type"]["v"] != 1) continue;
          item["dict"]["volume"] = {
              {"t", 0},
              {"dict",
               {{"value", Level(0.5, wide)},
                {"keyframe",
                 {{"t", 0},
                  {"list",
                   json::array(
                       {{{"t", 0},
                         {"dict", {{"when", {{"v", 10.0}}}, {"value", Level(1.0, wide)}}}},
                        {{"t", 0},
                         {"dict", {{"when", {{"v", 60.0}}}, {"value", Level(0.5, wide)}}}}})}}}}}};
        }
      }
    }
    for (auto& [key, value] : node.items()) SetLevels(value, wide);
  } else if (node.is_array()) {
    for (json& value : node) SetLevels(value, wide);
  }
}

class ListLevelWidths : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    fs::create_directories(scratch_ + "/project");
    fs::copy(KV_EXAMPLES_DIR "/media", scratch_ + "/project/media", fs::copy_options::recursive);
    fs::copy_file(KV_EXAMPLES_DIR "/edl-demo-user.json", scratch_ + "/project/user.json");
  }
  // The list exported from the demo with levels of that width, after a save and a reopen.
  std::string ExportList(bool wide) {
    const std::string tag = wide ? "wide" : "narrow";
    json project = json::parse(kvtest::ReadFile(KV_EXAMPLES_DIR "/edl-demo.kvproj"));
    SetLevels(project, wide);
    const std::string opened = scratch_ + "/project/" + tag + ".kvproj";
    const std::string saved = scratch_ + "/project/" + tag + "-saved.kvproj";
    kvtest::WriteFile(opened, project.dump());
    const std::string common = "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root-" + tag + "' --fixed-time 0 ";
    const kv_test::Outcome save =
        kv_test::RunProgram(common + "--project '" + opened + "' --save '" + saved + "'");
    EXPECT_EQ(save.status, 0) << save.output;
    const kv_test::Outcome run = kv_test::RunProgram(
        common + "--project '" + saved + "' --select 'Harbour Story' --command " +
        "'Export Edit Decision List...' --script '" + scratch_ + "/project/user.json' --no-save");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("left out of the list"), std::string::npos) << run.output;
    const std::string list = scratch_ + "/root-" + tag + "/output/Harbour Story.edl";
    EXPECT_TRUE(fs::exists(list)) << run.output;
    return fs::exists(list) ? kvtest::ReadFile(list) : "";
  }
};

TEST_F(ListLevelWidths, SixtyFourBitLevelsGiveTheListThirtyTwoBitOnesGive) {
  const std::string narrow = ExportList(false);
  const std::string wide = ExportList(true);
  EXPECT_NE(narrow.find("* AUDIO LEVEL AT "), std::string::npos) << narrow;
  EXPECT_EQ(wide, narrow);
}

}  // namespace
