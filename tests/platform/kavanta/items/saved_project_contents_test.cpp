// What a project file keeps and what it may not hold, through kavanta runs: an effect the host
// stored while the project was open is in the project --save writes and in the host's library
// when that project opens again; a frame base the host cannot play (0 or below, above 120, not
// a whole number) in an item, the import bin or a sequence preset refuses the file where it is
// read, naming the file and the item, so that no command renders or exports by it; and so do an
// item's own start timecode counted at such a rate, and a time, speed or level that is no finite
// number or too large for what it sets.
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

// The demo's audio-groups step on the project `doc`, saving it: the project is refused as it
// opens with the reason `why`, the step renders nothing, nothing is saved, and the run fails
// naming the file.
void ExpectRefusedAndNothingRendered(const ordered_json& doc, const std::string& why) {
  kv_test::ScratchFolder dir;
  const std::string project = dir.path() + "/unplayable.kvproj";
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
  EXPECT_NE(o.output.find("kavanta: " + project + ": damaged project file: " + why + "\n"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("command 9057"), std::string::npos) << o.output;
  EXPECT_TRUE(!fs::exists(root + "/output") || fs::is_empty(root + "/output"));
  EXPECT_FALSE(fs::exists(dir.path() + "/saved.kvproj"));
  EXPECT_EQ(kvtest::ReadFile(project), doc.dump(1)) << "the project file is left as it was";
}

// The demo's audio-groups project.
ordered_json DemoProject() {
  std::ifstream in(KV_EXAMPLES_DIR "/audiogroups-demo.kvproj");
  return ordered_json::parse(in);
}

// The item of the demo's project a case puts its value in: the sequence "Harbour Groups", its
// track item "Seabirds", or the clip "Gulls" of an import bin made for it ("sequence", "track
// item", "import bin"); none when it is not there.
ordered_json* PlaceIn(ordered_json* doc, const std::string& where) {
  if (where == "import bin") {
    (*doc)["importBin"] = ordered_json::parse(R"({"dict": {"subtype": {"v": 19},
        "name": {"v": "Imported Items"}, "children": {"list": [{"dict": {
        "name": {"v": "Gulls"}, "subtype": {"v": 4}}}]}}})");
    return &(*doc)["importBin"]["dict"]["children"]["list"][0]["dict"];
  }
  return NamedNode((*doc)["project"]["dict"]["children"],
                   where == "sequence" ? "Harbour Groups" : "Seabirds");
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
  ordered_json doc = DemoProject();
  if (std::string(c.where) == "preset") {
    doc["presets"] = ordered_json::array({{{"name", "Broken"}, {"framebase", c.frame_base}}});
  } else {
    ordered_json* node = PlaceIn(&doc, c.where);
    ASSERT_NE(node, nullptr);
    (*node)["framebase"] = c.frame_base;
  }
  ExpectRefusedAndNothingRendered(doc, c.why);
}

INSTANTIATE_TEST_SUITE_P(Places, UnplayableFrameBase, ::testing::ValuesIn(kFrameBases),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

// An item's own start timecode, as a sequence of the project or a clip of the import bin keeps
// it: 01:00:00;00 at 30 drop-frame unless a case counts it at another rate.
ordered_json StartTimecode(const char* key, int32_t rate) {
  ordered_json timecode = {{"dict",
                            {{"frames", {{"t", 4}, {"v", 107892.0}}},
                             {"timeBase", {{"t", 1}, {"v", 30}}},
                             {"ntsc", {{"t", 5}, {"v", true}}},
                             {"format", {{"t", 1}, {"v", 1}}}}}};
  timecode["dict"][key] = {{"t", 1}, {"v", rate}};
  return timecode;
}

struct StartTimecodeCase {
  const char* name;
  const char* where;  // "sequence" or "import bin", as PlaceIn takes it
  const char* key;    // "timeBase" or "frameBase"
  int32_t rate;
};

const StartTimecodeCase kStartTimecodes[] = {
    {"TimeBaseZero", "sequence", "timeBase", 0},
    {"TimeBaseNegative", "sequence", "timeBase", -1},
    // One past the most the host plays, and a rate that 16 bits would cut to another.
    {"TimeBaseAbove120", "sequence", "timeBase", 121},
    {"TimeBaseOfABillion", "sequence", "timeBase", 1000000000},
    {"FrameBaseAbove120", "sequence", "frameBase", 121},
    {"ImportBinClip", "import bin", "timeBase", 121},
};

class UnplayableStartTimecode : public ::testing::TestWithParam<StartTimecodeCase> {};

// Every hand-off and list writes a sequence's start timecode at its rate: one the host cannot
// play is refused where the project is read, as a frame base is.
TEST_P(UnplayableStartTimecode, RefusesTheProjectAndRendersNothing) {
  const StartTimecodeCase& c = GetParam();
  ordered_json doc = DemoProject();
  ordered_json* node = PlaceIn(&doc, c.where);
  ASSERT_NE(node, nullptr);
  (*node)["startTimecode"] = StartTimecode(c.key, c.rate);
  const std::string item = std::string(c.where) == "sequence"
                               ? "the project (\"project\"): the sequence \"Harbour Groups\""
                               : "the import bin (\"importBin\"): the clip \"Gulls\"";
  ExpectRefusedAndNothingRendered(doc, item + " has a start timecode counted at " +
                                           std::to_string(c.rate) +
                                           " frames a second; the host plays 1 to 120 frames a "
                                           "second");
}

INSTANTIATE_TEST_SUITE_P(Rates, UnplayableStartTimecode, ::testing::ValuesIn(kStartTimecodes),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

struct NumberCase {
  const char* name;
  const char* where;  // "sequence", "track item" or "import bin", as PlaceIn takes it
  const char* key;
  ordered_json value;
  // What the refusal says after "damaged project file: ".
  const char* why;
};

// The track item "Seabirds" is the third item of the first audio track of "Harbour Groups".
const NumberCase kUnreadableNumbers[] = {
    // null: what JSON writers write for NaN.
    {.name = "TrackItemInOfNull",
     .where = "track item",
     .key = "in",
     .value = {{"t", 4}, {"v", nullptr}},
     .why = "the project (\"project\"): the \"in\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" is no finite number"},
    {.name = "TrackItemStartOfNull",
     .where = "track item",
     .key = "start",
     .value = {{"t", 4}, {"v", nullptr}},
     .why = "the project (\"project\"): the \"start\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" is no finite number"},
    // Past the frames a list or an export counts in 32 bits.
    {.name = "TrackItemOutBeyond32BitFrames",
     .where = "track item",
     .key = "out",
     .value = {{"v", 3e9}},
     .why = "the project (\"project\"): the \"out\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" is a time beyond 2147483647 frames either way"},
    {.name = "TrackItemDurationThatIsText",
     .where = "track item",
     .key = "duration",
     .value = {{"v", "long"}},
     .why = "the project (\"project\"): the \"duration\" of item 3 on audio track 1 of "
            "\"Harbour Groups\" is no 64-bit floating-point number"},
    // A speed is handed on in 32 bits: a plain number past them is none.
    {.name = "TrackItemSpeedBeyondA32BitFloat",
     .where = "track item",
     .key = "speed",
     .value = {{"v", 1e39}},
     .why = "the project (\"project\"): the \"speed\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" is no finite number"},
    // A level and a level keyframe written as plain numbers, read as 64-bit ones.
    {.name = "LevelOfAPlainNumberBeyondA32BitFloat",
     .where = "track item",
     .key = "volume",
     .value = {{"dict", {{"value", {{"v", 1e39}}}}}},
     .why = "the project (\"project\"): the \"volume\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" has a \"value\" that is no finite number"},
    {.name = "LevelKeyframeOfAPlainNumberBeyondA32BitFloat",
     .where = "track item",
     .key = "volume",
     .value = {{"dict",
                {{"keyframe",
                  {{"list", {{{"dict", {{"when", {{"v", 3.0}}}, {"value", {{"v", -1e39}}}}}}}}}}}}},
     .why = "the project (\"project\"): the \"volume\" of item 3 on audio track 1 of \"Harbour "
            "Groups\" has a keyframe 1 whose \"value\" is no finite number"},
    {.name = "SequenceDurationOfNull",
     .where = "sequence",
     .key = "duration",
     .value = {{"t", 4}, {"v", nullptr}},
     .why = "the project (\"project\"): the \"duration\" of the sequence \"Harbour Groups\" is "
            "no finite number"},
    {.name = "SequenceMarkerStartOfNull",
     .where = "sequence",
     .key = "markers",
     .value = {{"list",
                {{{"dict",
                   {{"name", {{"v", "Gull"}}},
                    {"start", {{"t", 4}, {"v", nullptr}}},
                    {"end", {{"v", 10.0}}}}}}}}},
     .why = "the project (\"project\"): the \"start\" of marker 1 of \"Harbour Groups\" is no "
            "finite number"},
    {.name = "ImportBinClipInOfNull",
     .where = "import bin",
     .key = "in",
     .value = {{"t", 4}, {"v", nullptr}},
     .why = "the import bin (\"importBin\"): the \"in\" of the clip \"Gulls\" is no finite "
            "number"},
};

class UnreadableNumber : public ::testing::TestWithParam<NumberCase> {};

// Every reader of a time, a position, a length, a speed or a level would take a number that is
// none, or too large for what it sets, in its own way (a list, a render and a listing each
// another): the project is refused where it is read, naming the sequence, the track and the
// item, and the demo's audio-groups step renders nothing.
TEST_P(UnreadableNumber, RefusesTheProjectNamingTheItemAndRendersNothing) {
  const NumberCase& c = GetParam();
  ordered_json doc = DemoProject();
  ordered_json* node = PlaceIn(&doc, c.where);
  ASSERT_NE(node, nullptr);
  (*node)[c.key] = c.value;
  ExpectRefusedAndNothingRendered(doc, c.why);
}

INSTANTIATE_TEST_SUITE_P(Values, UnreadableNumber, ::testing::ValuesIn(kUnreadableNumbers),
                         [](const auto& info) { return kv_test::CaseName(info.param.name); });

// The rates at the ends of those the host plays open, save and open again with the start
// timecode as it was written.
TEST(PlayableStartTimecode, AtTheEndsOfThePlayedRatesIsKeptThroughASaveAndAReopening) {
  for (const int32_t rate : {1, 120}) {
    kv_test::ScratchFolder dir;
    ordered_json doc = DemoProject();
    ordered_json* sequence = PlaceIn(&doc, "sequence");
    ASSERT_NE(sequence, nullptr);
    (*sequence)["startTimecode"] = StartTimecode("timeBase", rate);
    kvtest::WriteFile(dir.path() + "/p0.kvproj", doc.dump(1));
    for (const char* step : {"p0", "p1"}) {
      const std::string next = std::string(step) == "p0" ? "p1" : "p2";
      const kv_test::Outcome o =
          kv_test::RunProgram("--root " + AsShellWord(dir.path() + "/root") + " --project " +
                              AsShellWord(dir.path() + "/" + step + ".kvproj") + " --save " +
                              AsShellWord(dir.path() + "/" + next + ".kvproj"));
      ASSERT_EQ(o.status, 0) << rate << ": " << o.output;
    }
    std::ifstream saved(dir.path() + "/p2.kvproj");
    ordered_json again = ordered_json::parse(saved);
    ordered_json* reopened = NamedNode(again["project"]["dict"]["children"], "Harbour Groups");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ((*reopened)["startTimecode"]["dict"]["timeBase"]["v"], rate);
  }
}

}  // namespace
