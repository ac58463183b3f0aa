// What a project file keeps and what it may not hold, through kavanta runs: an effect the host
// stored while the project was open is in the project --save writes and in the host's library
// when that project opens again; a frame base the host cannot play (0 or below, above 120, not
// a whole number) in an item, the import bin or a sequence preset refuses the file where it is
// read, naming the file and the item, so that no command renders or exports by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A path as one word for the shell.
std::string AsShellWord(const std::string& s) { return "'" + s + "'"; }

class StoredEffects : public kv_test::ProgramScratchTest {};

// The editor stores "Harbour Blend" (the effect demo's script); the project saved after it holds
// the effect, and opening that project and saving it again with no command run keeps it: the
// host read it back into its library, from which every save writes.
TEST_F(StoredEffects, AreInTheSavedProjectAndOpenWithIt) {
  CopyBundleAndProject(KV_BUNDLE_DIR "/Wendle.bundle");
  const std::string saved = scratch_ + "/saved.kvproj";
  const kv_test::Outcome o =
      kv_test::RunProgram("--root " + AsShellWord(scratch_ + "/root") + " --bundles " +
                          AsShellWord(scratch_ + "/bundles") + " --project " +
                          AsShellWord(KV_EXAMPLES_DIR "/effect-demo.kvproj") +
                          " --command 'New Effect Script' --script " +
                          AsShellWord(KV_EXAMPLES_DIR "/effect-demo-user.json") + " --save " +
                          AsShellWord(saved) + " --fixed-time 0");
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_NE(o.output.find("effect \"Harbour Blend\" stored"), std::string::npos) << o.output;
  const std::string again = scratch_ + "/again.kvproj";
  const kv_test::Outcome reopened =
      kv_test::RunProgram("--root " + AsShellWord(scratch_ + "/root2") + " --bundles " +
                          AsShellWord(scratch_ + "/bundles") + " --project " + AsShellWord(saved) +
                          " --save " + AsShellWord(again));
  ASSERT_EQ(reopened.status, 0) << reopened.output;
  for (const std::string& path : {saved, again}) {
    std::ifstream in(path);
    const ordered_json doc = ordered_json::parse(in, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << path;
    const ordered_json& effect = doc["effects"]["dict"]["Harbour Blend"]["dict"];
    EXPECT_EQ(effect["name"]["v"], "Harbour Blend") << path;
    EXPECT_EQ(effect["parms"]["dict"]["private"]["dict"]["script"]["v"],
              "effect \"Harbour Blend\"\nparam mix 0.5 0 1\n")
        << path;
    // The demo's project itself holds no effect: nothing else came along.
    EXPECT_EQ(doc["effects"]["dict"].size(), 1u) << path;
  }
}

// The first node of the tree (depth first) whose "name" is `name`; none when there is none.
ordered_json* NamedNode(ordered_json& j, const std::string& name) {
  if (j.is_object()) {
    if (j.contains("dict") && j["dict"].is_object() && j["dict"].contains("name") &&
        j["dict"]["name"].value("v", std::string()) == name) {
      return &j["dict"];
    }
    for (auto& [key, value] : j.items()) {
      if (ordered_json* hit = NamedNode(value, name)) return hit;
    }
  } else if (j.is_array()) {
    for (ordered_json& value : j) {
      if (ordered_json* hit = NamedNode(value, name)) return hit;
    }
  }
  return nullptr;
}

struct FrameBaseCase {
  const char* name;
  // Where the frame base goes: "sequence", "track item", "preset" or "import bin".
  const char* where;
  ordered_json frame_base;
  // What the refusal says after "damaged project file: ".
  const char* why;
};

const FrameBaseCase kFrameBases[] = {
    {.name = "SequenceZero",
     .where = "sequence",
     .frame_base = {{"t", 1}, {"v", 0}},
     .why = "the project (\"project\"): the sequence \"Harbour Groups\" has a frame base of 0; "
            "the host plays 1 to 120 frames a second"},
    {.name = "SequenceNegative",
     .where = "sequence",
     .frame_base = {{"t", 1}, {"v", -25}},
     .why = "the project (\"project\"): the sequence \"Harbour Groups\" has a frame base of -25; "
            "the host plays 1 to 120 frames a second"},
    // One past the most the host's movies and renders take.
    {.name = "SequenceAbove120",
     .where = "sequence",
     .frame_base = {{"t", 1}, {"v", 121}},
     .why = "the project (\"project\"): the sequence \"Harbour Groups\" has a frame base of 121; "
            "the host plays 1 to 120 frames a second"},
    {.name = "SequenceFraction",
     .where = "sequence",
     .frame_base = {{"t", 4}, {"v", 29.97}},
     .why = "the project (\"project\"): the sequence \"Harbour Groups\" has a frame base that is "
            "no whole number; the host plays 1 to 120 frames a second"},
    {.name = "TrackItem",
     .where = "track item",
     .frame_base = {{"t", 1}, {"v", 0}},
     .why = "the project (\"project\"): the item \"Seabirds\" has a frame base of 0; the host "
            "plays 1 to 120 frames a second"},
    {.name = "ImportBinClip",
     .where = "import bin",
     .frame_base = {{"t", 1}, {"v", 0}},
     .why = "the import bin (\"importBin\"): the clip \"Gulls\" has a frame base of 0; the host "
            "plays 1 to 120 frames a second"},
    {.name = "SequencePreset",
     .where = "preset",
     .frame_base = 0,
     .why = "the sequence preset \"Broken\" has a frame base of 0; the host plays 1 to 120 "
            "frames a second"},
};

class UnplayableFrameBase : public ::testing::TestWithParam<FrameBaseCase> {};

// The demo's audio-groups step on a copy of its project with the frame base put in: the project
// is refused as it opens, the step renders nothing, and the run fails naming the file.
TEST_P(UnplayableFrameBase, RefusesTheProjectAndRendersNothing) {
  const FrameBaseCase& c = GetParam();
  kv_test::ScratchFolder dir;
  std::ifstream in(KV_EXAMPLES_DIR "/audiogroups-demo.kvproj");
  ordered_json doc = ordered_json::parse(in);
  const std::string where = c.where;
  if (where == "sequence" || where == "track item") {
    ordered_json* node = NamedNode(doc["project"]["dict"]["children"],
                                   where == "sequence" ? "Harbour Groups" : "Seabirds");
    ASSERT_NE(node, nullptr);
    (*node)["framebase"] = c.frame_base;
  } else if (where == "import bin") {
    ordered_json bin = ordered_json::parse(R"({"dict": {"subtype": {"v": 19},
        "name": {"v": "Imported Items"}, "children": {"list": [{"dict": {
        "name": {"v": "Gulls"}, "subtype": {"v": 4}}}]}}})");
    bin["dict"]["children"]["list"][0]["dict"]["framebase"] = c.frame_base;
    doc["importBin"] = bin;
  } else {
    doc["presets"] = ordered_json::array({{{"name", "Broken"}, {"framebase", c.frame_base}}});
  }
  const std::string project = dir.path() + "/frame-base.kvproj";
  kvtest::WriteFile(project, doc.dump(1));
  const std::string root = dir.path() + "/root";
  kv_test::CopyInto(dir.path() + "/bundles", KV_BUNDLE_DIR "/Fennix.bundle");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + AsShellWord(root) + " --bundles " + AsShellWord(dir.path() + "/bundles") +
      " --project " + AsShellWord(project) +
      " --select 'Harbour Groups' --command 'Export Audio Groups...' --script " +
      AsShellWord(KV_EXAMPLES_DIR "/audiogroups-demo-user.json") + " --save " +
      AsShellWord(dir.path() + "/saved.kvproj") + " --fixed-time 0");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("kavanta: " + project + ": damaged project file: " + c.why + "\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("command 9057"), std::string::npos) << o.output;
  EXPECT_TRUE(!fs::exists(root + "/output") || fs::is_empty(root + "/output"));
  EXPECT_FALSE(fs::exists(dir.path() + "/saved.kvproj"));
}

INSTANTIATE_TEST_SUITE_P(Places, UnplayableFrameBase, ::testing::ValuesIn(kFrameBases),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

}  // namespace
