// The export's "Clip names" choice decides what the list's clip name notes
// say: "From the clip" names the clip as the user named it in the sequence,
// "From the media file" names its file. The demo project, its "Interview"
// items renamed, goes around through the kavanta program with each choice:
// exported, the list imported into a project that is saved, and the
// reopened project's sequence exported again with the same choice.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/edl/plugin/import_into_empty_project_fixture.h"
#include "tests/support/case_names.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct ClipNameChoice {
  const char* choice;  // the popup's item
  const char* named;   // what the notes call the renamed items
  const char* other;   // what they must not call them
};

const ClipNameChoice kChoices[] = {
    {"From the clip", "BOAT INTERVIEW", "INTERVIEW.MOV"},
    {"From the media file", "INTERVIEW.MOV", "BOAT INTERVIEW"},
};

// Renames every item of the project named "Interview" that plays a file.
void RenameInterviews(json& node) {
  if (node.is_object()) {
    if (node.contains("file") && node.contains("name") && node["name"].is_object() &&
        node["name"].value("v", "") == "Interview")
      node["name"]["v"] = "Boat interview";
    for (auto& [key, value] : node.items()) RenameInterviews(value);
  } else if (node.is_array()) {
    for (json& value : node) RenameInterviews(value);
  }
}

class ClipNamesInTheList : public merrowby_test::ImportIntoEmptyProjectTest,
                           public ::testing::WithParamInterface<ClipNameChoice> {
 protected:
  void SetUp() override {
    ImportIntoEmptyProjectTest::SetUp();
    fs::create_directories(scratch_ + "/project");
    fs::copy(KV_EXAMPLES_DIR "/media", scratch_ + "/project/media", fs::copy_options::recursive);
    json project = json::parse(merrowby_test::ReadFile(KV_EXAMPLES_DIR "/edl-demo.kvproj"));
    RenameInterviews(project);
    merrowby_test::WriteFile(scratch_ + "/project/demo.kvproj", project.dump());
  }

  // Exports the sequence of the project with the choice into the list of
  // the output folder, the user answering the alerts; the list.
  std::string Export(const std::string& project, const std::string& sequence,
                     const std::string& list, const std::string& alerts) {
    merrowby_test::WriteFile(
        scratch_ + "/export.json",
        R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 3400A/3600"},
                                 {"choose": "clipOrFileName", "item": ")" +
            std::string(GetParam().choice) + R"("}, {"press": "okButton"}]},
                                 "alerts": [)" +
            alerts + R"(], "files": [")" + list + R"("]})");
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project '" + project + "' --select '" + sequence +
                            "' --command 'Export Edit Decision List...' --script " + scratch_ +
                            "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    return merrowby_test::ReadFile(scratch_ + "/root/output/" + list);
  }
};

TEST_P(ClipNamesInTheList, NameWhatTheChoiceSays) {
  const ClipNameChoice& c = GetParam();
  const std::string named = std::string("* FROM CLIP NAME: ") + c.named + "\r\n";
  const std::string other = std::string("CLIP NAME: ") + c.other;

  // The demo's logo has no reel name: the user goes on without one.
  const std::string first = Export(scratch_ + "/project/demo.kvproj", "Harbour Story", "first.edl",
                                   R"("Continue", "OK")");
  EXPECT_NE(first.find(named), std::string::npos) << first;
  EXPECT_EQ(first.find(other), std::string::npos) << first;

  // The clips the import makes take the name the notes give, and keep it in
  // the saved project.
  Import("first.edl", "DV NTSC 48 kHz", "first.kvproj");
  const kv_test::Outcome reopened =
      kv_test::RunProgram(Common() + "--project " + scratch_ + "/first.kvproj --list");
  ASSERT_EQ(reopened.status, 0) << reopened.output;
  EXPECT_NE(reopened.output.find(std::string("master clip \"") + c.named + "\""), std::string::npos)
      << reopened.output;

  const std::string second =
      Export(scratch_ + "/first.kvproj", "HARBOUR STORY", "second.edl", R"("OK")");
  EXPECT_NE(second.find(std::string("CLIP NAME: ") + c.named), std::string::npos) << second;
}

INSTANTIATE_TEST_SUITE_P(Choices, ClipNamesInTheList, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return kv_test::CaseName(info.param.choice); });

}  // namespace
