// The level and pan effects of an OMF export read from a project whose levels and pans are stored
// as 32-bit or as 64-bit floating-point numbers: the demo's sequence (a clip with four level
// keyframes and a constant pan) opened, saved and opened again through the kavanta program, then
// exported with levels and pan; omfsummary prints both files alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/omfexport/omf_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
  const std::vector<unsigned char> bytes = omf_test::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// Stores every "value" of a "volume" or "pan" node, its keyframes' included, as a project file
// stores a number with a fraction and no "t": 64-bit. Counts the values it met of 32 bits.
int WidenLevels(json& node, bool inside) {
  int narrow = 0;
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (inside && key == "value" && value.is_object() && value.value("t", 0) == 3) {
        value = {{"v", value["v"].get<double>()}};
        ++narrow;
        continue;
      }
      narrow += WidenLevels(value, inside || key == "volume" || key == "pan");
    }
  } else if (node.is_array()) {
    for (json& value : node) narrow += WidenLevels(value, inside);
  }
  return narrow;
}

// The summary of the demo's export, its levels widened or not, after a save and a reopen.
std::string ExportSummary(const std::string& dir, bool wide) {
  const std::string tag = wide ? "wide" : "narrow";
  json project = json::parse(ReadText(KV_EXAMPLES_DIR "/omf-demo.kvproj"));
  if (wide) EXPECT_EQ(WidenLevels(project, false), 6);  // the theme's level and pan
  const std::string folder = dir + "/" + tag;
  fs::create_directories(folder);
  fs::copy(KV_EXAMPLES_DIR "/media", folder + "/media", fs::copy_options::recursive);
  const std::string text = project.dump();
  omf_test::WriteAll(folder + "/mix.kvproj", std::vector<unsigned char>(text.begin(), text.end()));
  const std::string common = Quote(KV_KAVANTA_PROGRAM) + " --bundles " + Quote(KV_BUNDLE_DIR) +
                             " --root " + Quote(folder + "/root") + " --fixed-time 0 ";
  int status = 0;
  const std::string saved =
      omf_test::RunCommand(common + "--project " + Quote(folder + "/mix.kvproj") + " --save " +
                               Quote(folder + "/saved.kvproj") + " 2>&1",
                           &status);
  EXPECT_EQ(status, 0) << saved;
  if (wide) {
    // What the host was handed, it keeps: the levels are saved as they were read.
    json saved = json::parse(ReadText(folder + "/saved.kvproj"));
    EXPECT_EQ(WidenLevels(saved, false), 0) << saved.dump(1);
  }
  const std::string run =
      omf_test::RunCommand(common + "--project " + Quote(folder + "/saved.kvproj") +
                               " --select 'Harbour Mix' --command 'Export OMF Audio...' --script " +
                               Quote(KV_EXAMPLES_DIR "/omf-demo-user.json") + " --no-save 2>&1",
                           &status);
  EXPECT_EQ(status, 0) << run;
  const std::string summary = omf_test::RunCommand(
      Quote(KV_OMFSUMMARY_PROGRAM) + " " + Quote(folder + "/root/output/Harbour Mix.omf"), &status);
  EXPECT_EQ(status, 0) << summary;
  return summary;
}

TEST(DruvanLevelWidths, SixtyFourBitLevelsAndPansExportAsThirtyTwoBitOnesDo) {
  const std::string dir = omf_test::ScratchDir();
  const std::string narrow = ExportSummary(dir, false);
  const std::string wide = ExportSummary(dir, true);
  EXPECT_NE(narrow.find("omfi:effect:MonoAudioGain (varying, 4 points)"), std::string::npos)
      << narrow;
  EXPECT_NE(narrow.find("omfi:effect:MonoAudioPan"), std::string::npos) << narrow;
  EXPECT_EQ(wide, narrow);
}

}  // namespace
