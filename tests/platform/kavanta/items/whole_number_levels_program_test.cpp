// Levels, pans, keyframe times and an item's and a sequence's times that a project file writes
// as whole numbers ({"v": 1} for 1.0, as JSON writers write it), through the kavanta program: the
// project is opened and saved, and what was saved is rendered by Fennix (sox measures it), exported
// as OMF and as an edit decision list (its level notes read back). Each gives what the same project
// written with fractions gives: the same bytes, and for OMF, whose mobs are named afresh at each
// export, what its reader tells of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/kavanta/sound/tone_mix_project.h"
#include "tests/support/case_names.h"
#include "tests/support/program_scratch.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using kvtest::Dict;
using kvtest::List;
using kvtest::Typed;

// A number as the case writes it: whole ({"v": 1}, a 32-bit integer to the reader) or with its
// fraction as a 64-bit floating-point number ({"t": 4, "v": 1.0}).
json Number(int n, bool whole) { return whole ? json{{"v", n}} : Typed(4, static_cast<double>(n)); }

json Keyframe(int when, int value, bool whole) {
  return Dict({{"when", Number(when, whole)}, {"value", Number(value, whole)}});
}

class WholeNumberLevels : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    for (const char* bundle : {"Fennix", "Druvan", "Merrowby"}) {
      CopyBundleAndProject(std::string(KV_BUNDLE_DIR) + "/" + bundle + ".bundle");
    }
    fs::create_directories(scratch_ + "/project");
  }

  // Opens the project written under the name and saves it; the saved project's path.
  std::string OpenAndSave(const std::string& name, const json& project) {
    const std::string path = scratch_ + "/project/" + name + ".kvproj";
    const std::string saved = scratch_ + "/project/" + name + "-saved.kvproj";
    kvtest::WriteFile(path, project.dump());
    const kv_test::Outcome o =
        kv_test::RunProgram(Common(name) + "--project '" + path + "' --save '" + saved + "'");
    EXPECT_EQ(o.status, 0) << o.output;
    return saved;
  }

  // Runs the command on the sequence of the saved project under the root, the user answering
  // as the script says; the file it wrote there, moved aside under the name of the project's
  // variant, "" for none. Each variant runs under the same root, made afresh, so that the files
  // it writes name the same paths and count from the same start.
  std::string Export(const std::string& root, const std::string& variant, const std::string& saved,
                     const std::string& sequence, const std::string& command, const json& script,
                     const std::string& file) {
    kvtest::WriteFile(scratch_ + "/user.json", script.dump());
    fs::remove_all(scratch_ + "/" + root);
    const kv_test::Outcome o = kv_test::RunProgram(
        Common(root) + "--project '" + saved + "' --select '" + sequence + "' --command '" +
        command + "' --script '" + scratch_ + "/user.json' --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string path = scratch_ + "/" + root + "/output/" + file;
    if (!fs::exists(path)) return "";
    const std::string kept = scratch_ + "/" + variant + "-" + file;
    fs::rename(path, kept);
    return kept;
  }

  // The sequence "Mix" of the tone's project written whole and with fractions (project(whole)),
  // each opened and saved: rendered by Fennix in the whole-mix mode and exported by Druvan as
  // the script answers. The two saved projects, renders and OMF files (told by their reader, as
  // an OMF file names its mobs afresh at each export) must be alike; the render of the whole one
  // and the OMF reader's words, "" when an export wrote nothing.
  struct Exported {
    std::string render;
    std::string omf_summary;
  };
  Exported ExportWholeAndFraction(const std::function<json(bool whole)>& project,
                                  const json& omf_script) {
    EXPECT_EQ(kv_test::RunShell("sox -n -r 48000 -b 16 -c 1 '" + scratch_ +
                                "/project/tone.wav' synth 4 sine 1000 vol 0.5")
                  .status,
              0);
    const json render = {
        {"files", json::array({{{"path", "Mix.aif"},
                                {"controls", {{"Rate", 3}, {"Size", 2}, {"Mode", 2}}}}})}};
    std::string renders[2], omfs[2], saved[2];
    for (const bool whole : {true, false}) {
      const std::string name = whole ? "whole" : "fraction";
      saved[whole] = OpenAndSave(name, project(whole));
      renders[whole] = Export("render-root", name, saved[whole], "Mix", "Export Audio Groups...",
                              render, "Mix.aif");
      omfs[whole] = Export("omf-root", name, saved[whole], "Mix", "Export OMF Audio...", omf_script,
                           "Mix.omf");
      if (renders[whole].empty() || omfs[whole].empty()) {
        ADD_FAILURE() << name << ": an export wrote nothing";
        return {};
      }
    }
    EXPECT_EQ(kvtest::ReadFile(saved[true]), kvtest::ReadFile(saved[false]));
    EXPECT_TRUE(kvtest::ReadFile(renders[true]) == kvtest::ReadFile(renders[false]));
    const std::string summary = kv_test::ShellOutput(KV_OMFSUMMARY_PROGRAM " '" + omfs[true] + "'");
    EXPECT_EQ(summary, kv_test::ShellOutput(KV_OMFSUMMARY_PROGRAM " '" + omfs[false] + "'"));
    return {renders[true], summary};
  }

  std::string Common(const std::string& root) const {
    return "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/" + root +
           "' --fixed-time 0 ";
  }
};

// The tone's render in the whole-mix mode (stereo), and its OMF export with levels and pan.
struct ToneCase {
  const char* name;
  json (*keys)(bool whole);  // the item's "volume" and "pan", numbers written whole or not
  // RMS dB of the render's left and right channel over [from, from + length) seconds; below
  // -100: silence.
  double from, length, left, right;
  // The control points of the OMF file's level and pan: the clip's two ends, and a keyframe
  // inside it.
  int level_points, pan_points;
};

constexpr double kSilence = -200.0;
constexpr double kToneRms = -9.03;  // a sine at -6.02 dBFS

const ToneCase kToneCases[] = {
    {"LevelOfZero",
     [](bool whole) {
       return json{{"volume", Dict({{"value", Number(0, whole)}})}};
     },
     0.1, 2.8, kSilence, kSilence, 2, 2},
    {"PanToTheRight",
     [](bool whole) {
       return json{{"pan", Dict({{"value", Number(1, whole)}})}};
     },
     0.1, 2.8, kSilence, kToneRms, 2, 2},
    // The level rises from 0 at frame 0 to 1 at frame 30: full from the second second on.
    {"LevelKeyframes",
     [](bool whole) {
       return json{{"volume", Dict({{"value", Number(1, whole)},
                                    {"keyframe", List(json::array({Keyframe(0, 0, whole),
                                                                   Keyframe(30, 1, whole)}))}})}};
     },
     1.1, 1.8, kToneRms, kToneRms, 3, 2},
    // The pan goes from the left at frame 0 to the right at frame 30.
    {"PanKeyframes",
     [](bool whole) {
       return json{{"pan", Dict({{"value", Number(0, whole)},
                                 {"keyframe", List(json::array({Keyframe(0, -1, whole),
                                                                Keyframe(30, 1, whole)}))}})}};
     },
     1.1, 1.8, kSilence, kToneRms, 2, 3},
};

class WholeNumberToneLevels : public WholeNumberLevels,
                              public ::testing::WithParamInterface<ToneCase> {};

TEST_P(WholeNumberToneLevels, RenderAndExportAsTheNumbersTheySay) {
  const ToneCase& c = GetParam();
  const json omf = {{"dialogs",
                     {{"8020", json::array({{{"set", "includeLevels"}, {"value", true}},
                                            {{"set", "includePan"}, {"value", true}},
                                            {{"press", "okButton"}}})}}},
                    {"files", json::array({"Mix.omf"})}};
  const Exported exported = ExportWholeAndFraction(
      [&c](bool whole) {
        return kvtest::ToneMixProject(json::array({kvtest::ToneItem(0, 90, 0, 90, c.keys(whole))}));
      },
      omf);
  ASSERT_FALSE(exported.render.empty());
  const std::string& summary = exported.omf_summary;
  const std::string effects = "MonoAudioGain (varying, " + std::to_string(c.level_points) +
                              " points)\n        EFFE 144000 omfi:effect:MonoAudioPan (varying, " +
                              std::to_string(c.pan_points) + " points)\n";
  EXPECT_NE(summary.find(effects), std::string::npos) << summary;
  const double want[] = {c.left, c.right};
  for (int channel = 1; channel <= 2; ++channel) {
    const double level =
        kv_test::SoxStatsLevel("'" + exported.render + "'", "RMS lev dB",
                               "trim " + std::to_string(c.from) + " " + std::to_string(c.length) +
                                   " remix " + std::to_string(channel));
    if (want[channel - 1] < -100.0) {
      EXPECT_TRUE(std::isinf(level) || level < -100.0) << "channel " << channel << ": " << level;
    } else {
      EXPECT_NEAR(level, want[channel - 1], 0.05) << "channel " << channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Items, WholeNumberToneLevels, ::testing::ValuesIn(kToneCases),
                         kv_test::NameField());

using WholeNumberTimes = WholeNumberLevels;

// A tone item's place, source range and length and its sequence's length written whole: the
// project saved is the one written with fractions, and Fennix and Druvan export it alike (an
// export that read the sequence's length as none would find nothing to export).
TEST_F(WholeNumberTimes, RenderAndExportAsTheNumbersTheySay) {
  const Exported exported = ExportWholeAndFraction(
      [](bool whole) {
        json tone = kvtest::ToneItem(0, 0, 0, 0);
        const std::pair<const char*, int> times[] = {
            {"start", 15}, {"end", 75}, {"in", 30}, {"out", 90}, {"duration", 120}};
        for (const auto& [key, frames] : times) tone["dict"][key] = Number(frames, whole);
        json project = kvtest::ToneMixProject(json::array({tone}));
        project["project"]["dict"]["children"]["list"][0]["dict"]["duration"] = Number(90, whole);
        return project;
      },
      json{{"files", json::array({"Mix.omf"})}});
  ASSERT_FALSE(exported.render.empty());
  // The tone plays from half a second in, for two seconds, and is silent around it.
  const std::string mix = "'" + exported.render + "'";
  EXPECT_NEAR(kv_test::SoxStatsLevel(mix, "RMS lev dB", "trim 0.6 1.8 remix 1"), kToneRms, 0.05);
  for (const char* silent : {"trim 0 0.45 remix 1", "trim 2.55 0.4 remix 1"}) {
    const double level = kv_test::SoxStatsLevel(mix, "RMS lev dB", silent);
    EXPECT_TRUE(std::isinf(level) || level < -100.0) << silent << ": " << level;
  }
}

// The demo's list: its music item's level rises from 0 at frame 0 to 1 at frame 30, written
// whole, and the list notes both keyframes where they stand.
TEST_F(WholeNumberLevels, ListNotesTheLevelsAtTheFramesTheySay) {
  fs::copy(KV_EXAMPLES_DIR "/media", scratch_ + "/project/media", fs::copy_options::recursive);
  const json script = {{"dialogs",
                        {{"1000", json::array({{{"choose", "format"}, {"item", "CMX 3400A/3600"}},
                                               {{"press", "okButton"}}})}}},
                       {"alerts", json::array({"Continue", "OK"})},
                       {"files", json::array({"Story.edl"})}};
  std::string lists[2];
  for (const bool whole : {true, false}) {
    json project = json::parse(kvtest::ReadFile(KV_EXAMPLES_DIR "/edl-demo.kvproj"));
    json& music = project["project"]["dict"]["children"]["list"][0]["dict"]["media"]["dict"]["audm"]
                         ["dict"]["track"]["list"][1]["dict"]["clip"]["list"][0]["dict"];
    ASSERT_EQ(music["name"]["v"], "music");
    music["volume"] =
        Dict({{"value", Number(1, whole)},
              {"keyframe", List(json::array({Keyframe(0, 0, whole), Keyframe(30, 1, whole)}))}});
    const std::string name = whole ? "whole" : "fraction";
    const std::string saved = OpenAndSave(name, project);
    lists[whole] = Export("list-root", name, saved, "Harbour Story", "Export Edit Decision List...",
                          script, "Story.edl");
    ASSERT_FALSE(lists[whole].empty()) << name;
  }
  const std::string list = kvtest::ReadFile(lists[true]);
  EXPECT_EQ(list, kvtest::ReadFile(lists[false]));
  EXPECT_NE(list.find("* AUDIO LEVEL AT 00:00:00:00 IS -96 DB (REEL MUSIC01 A2)\r\n"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("* AUDIO LEVEL AT 00:00:01:00 IS 0 DB (REEL MUSIC01 A2)\r\n"),
            std::string::npos)
      << list;
}

}  // namespace
