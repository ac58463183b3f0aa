// A sequence's audio as the kavanta program mixes it for the audio-group export: a project
// written here (a 1 kHz tone at -6 dBFS played by the clips of one track), opened, saved and
// opened again from what was saved, then rendered by "Export Audio Groups..." in its group mode
// (each output on its own) or its whole-mix mode (stereo). sox reads the renders back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
using kvtest::ToneItem;
using kvtest::Typed;

json Transition(double start, double end, const std::string& effect) {
  return Dict({{"type", Typed(1, 3)},
               {"start", Typed(4, start)},
               {"end", Typed(4, end)},
               {"alignment", Typed(1, 1)},
               {"effect", Dict({{"name", Typed(31, effect)}})}});
}

constexpr int kGroups = 1;  // the export's modes, as its "Mode" control numbers them
constexpr int kWholeMix = 2;

class SequenceMixProgram : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Fennix.bundle");
    fs::create_directories(scratch_ + "/project");
    const kv_test::ShellRun tone = kv_test::RunShell(
        "sox -n -r 48000 -b 16 -c 1 '" + scratch_ + "/project/tone.wav' synth 4 sine 1000 vol 0.5");
    ASSERT_EQ(tone.status, 0);
  }

  // Writes the project, opens and saves it, then renders what was saved in the mode; the
  // render's path ("" when the export wrote none).
  std::string Render(const json& items, int mode) {
    kvtest::WriteFile(scratch_ + "/project/mix.kvproj", kvtest::ToneMixProject(items).dump());
    const std::string common =
        "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/root' --fixed-time 0 ";
    const kv_test::Outcome saved =
        kv_test::RunProgram(common + "--project '" + scratch_ + "/project/mix.kvproj' --save '" +
                            scratch_ + "/project/saved.kvproj'");
    EXPECT_EQ(saved.status, 0) << saved.output;
    kvtest::WriteFile(
        scratch_ + "/user.json",
        json{{"files", json::array({{{"path", "Mix.aif"},
                                     {"controls", {{"Rate", 3}, {"Size", 2}, {"Mode", mode}}}}})}}
            .dump());
    const kv_test::Outcome run = kv_test::RunProgram(
        common + "--project '" + scratch_ + "/project/saved.kvproj' --select Mix --command " +
        "'Export Audio Groups...' --script '" + scratch_ + "/user.json' --no-save");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> files;
    if (fs::is_directory(scratch_ + "/root/output")) {
      for (const auto& entry : fs::directory_iterator(scratch_ + "/root/output")) {
        if (entry.path().extension() == ".aif") files.push_back(entry.path().string());
      }
    }
    EXPECT_EQ(files.size(), 1u) << run.output;
    return files.size() == 1 ? files[0] : "";
  }
};

double Level(const std::string& file, const char* label, int channel, double from, double length) {
  return kv_test::SoxStatsLevel("'" + file + "'", label,
                                "trim " + std::to_string(from) + " " + std::to_string(length) +
                                    " remix " + std::to_string(channel));
}

// Two clips of the tone in phase, joined over frames [30, 60) (1 s to 2 s) by a cross-fade.
struct FadeCase {
  const char* name;
  const char* effect;
  int mode;
  double peak;  // dBFS over the fade, on every channel
};

class CrossFades : public SequenceMixProgram, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(CrossFades, FadeTheOutgoingClipOutAndTheIncomingOneIn) {
  const FadeCase& c = GetParam();
  const std::string file = Render(
      json::array({ToneItem(0, -1, 0, 60), Transition(30, 60, c.effect), ToneItem(-1, 90, 30, 90)}),
      c.mode);
  ASSERT_FALSE(file.empty());
  const int channels = c.mode == kWholeMix ? 2 : 1;
  for (int channel = 1; channel <= channels; ++channel) {
    // Either side of the fade one clip plays at its own level.
    EXPECT_NEAR(Level(file, "Pk lev dB", channel, 0.1, 0.8), -6.02, 0.05);
    EXPECT_NEAR(Level(file, "Pk lev dB", channel, 2.1, 0.8), -6.02, 0.05);
    // Over the middle of the fade, where the two meet at their halves.
    EXPECT_NEAR(Level(file, "Pk lev dB", channel, 1.45, 0.1), c.peak, 0.05)
        << "channel " << channel;
    // Nowhere does the fade go above that.
    EXPECT_LE(Level(file, "Pk lev dB", channel, 1.0, 1.0), c.peak + 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transitions, CrossFades,
    ::testing::Values(FadeCase{"LinearInGroups", "Cross Fade", kGroups, -6.02},
                      FadeCase{"LinearInTheWholeMix", "Cross Fade (0dB)", kWholeMix, -6.02},
                      FadeCase{"EqualPowerInGroups", "Cross Fade (+3dB)", kGroups, -3.01},
                      FadeCase{"EqualPowerInTheWholeMix", "Cross Fade (+3dB)", kWholeMix, -3.01}),
    kv_test::NameField());

// One clip of the tone, over the whole sequence, with a pan.
struct PanCase {
  const char* name;
  json pan;  // the item's keys that pan it
  int mode;
  double left;   // RMS dB of each channel; below -100: silence
  double right;  // (the group mode writes one channel: left)
};

class Pans : public SequenceMixProgram, public ::testing::WithParamInterface<PanCase> {};

TEST_P(Pans, PlaceEachClipInTheWholeMixAndLeaveTheGroupsAlone) {
  const PanCase& c = GetParam();
  const std::string file = Render(json::array({ToneItem(0, 90, 0, 90, c.pan)}), c.mode);
  ASSERT_FALSE(file.empty());
  const double levels[] = {c.left, c.right};
  for (int channel = 1; channel <= (c.mode == kWholeMix ? 2 : 1); ++channel) {
    const double level = Level(file, "RMS lev dB", channel, 0.5, 2.0);
    const double want = levels[channel - 1];
    if (want < -100.0) {
      EXPECT_TRUE(std::isinf(level) || level < -100.0) << "channel " << channel << ": " << level;
    } else {
      EXPECT_NEAR(level, want, 0.05) << "channel " << channel;
    }
  }
}

json Pan(double value, json keyframes = nullptr) {
  json d = {{"value", Typed(3, value)}};
  if (!keyframes.is_null()) d["keyframe"] = List(std::move(keyframes));
  return {{"pan", Dict(d)}};
}

constexpr double kSilence = -200.0;

INSTANTIATE_TEST_SUITE_P(
    Clips, Pans,
    ::testing::Values(
        PanCase{"HardLeftInTheWholeMix", Pan(-1.0), kWholeMix, -9.03, kSilence},
        PanCase{"HalfRightInTheWholeMix", Pan(0.5), kWholeMix, -15.05, -9.03},
        PanCase{"CentredInTheWholeMix", Pan(0.0), kWholeMix, -9.03, -9.03},
        // Inverted, a pan to the left is one to the right.
        PanCase{"InvertedInTheWholeMix",
                [] {
                  json p = Pan(-1.0);
                  p["panInvert"] = Typed(5, true);
                  return p;
                }(),
                kWholeMix, kSilence, -9.03},
        // Keyframes stored as 64-bit numbers, held at their last: hard right from frame 0.
        PanCase{"KeyframedInTheWholeMix",
                Pan(0.0, json::array({Dict({{"when", {{"v", 0.0}}}, {"value", {{"v", 1.0}}}})})),
                kWholeMix, kSilence, -9.03},
        PanCase{"HardLeftInGroups", Pan(-1.0), kGroups, -9.03, kSilence}),
    kv_test::NameField());

}  // namespace
