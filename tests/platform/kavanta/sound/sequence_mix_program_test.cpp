// A sequence's audio as the kavanta program mixes it for the audio-group export: a project
// written here (a 1 kHz tone at -6 dBFS played by the clips of one track, or clicks an item
// plays at another speed), opened, saved and opened again from what was saved, then rendered by
// "Export Audio Groups..." in its group mode (each output on its own) or its whole-mix mode
// (stereo). sox reads the renders back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/kavanta/sound/tone_mix_project.h"
#include "tests/support/case_names.h"
#include "tests/support/program_scratch.h"
#include "tests/support/shell_output.h"
#include "tests/support/sound_peaks.h"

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
    output_ = run.output;
    std::vector<std::string> files;
    if (fs::is_directory(scratch_ + "/root/output")) {
      for (const auto& entry : fs::directory_iterator(scratch_ + "/root/output")) {
        if (entry.path().extension() == ".aif") files.push_back(entry.path().string());
      }
    }
    EXPECT_EQ(files.size(), 1u) << run.output;
    return files.size() == 1 ? files[0] : "";
  }

  std::string output_;  // what the render's run printed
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

// An item at another speed, as the host's speed command leaves it: in 90 out 150 on a sequence
// at 30 fps, its media silence with a click of -0.5 at media frame 45 and of +0.5 on each whole
// second. At half speed its in point shows media frame 45 and its item time runs to media frame
// 75; played backwards the same media come from the top down.
struct SpeedCase {
  const char* name;
  json keys;  // the item's speed keys
  // The output samples where the clicks peak, with their signs; none: the item is silent.
  std::vector<std::pair<int64_t, int>> peaks;
  bool told;  // the run is done with warnings naming the item
};

class ItemSpeeds : public SequenceMixProgram, public ::testing::WithParamInterface<SpeedCase> {};

// The render's one channel as 16-bit samples, as sox reads it.
std::vector<int16_t> Samples(const std::string& file) {
  const kv_test::ShellRun pcm = kv_test::RunShell("sox '" + file + "' -t s16 -c 1 -");
  std::vector<int16_t> samples(pcm.output.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), pcm.output.data(), samples.size() * 2);
  return samples;
}

TEST_P(ItemSpeeds, RenderTheMediaTheItemShowsAtItsSpeedAndDirection) {
  const SpeedCase& c = GetParam();
  // 6 s at 48 kHz: -0.5 at media frame 45 (1.5 s), +0.5 at 0, 1, 2, ... s.
  const kv_test::ShellRun clicks = kv_test::RunShell(
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.5*(eq(mod(n,48000),0)-eq(n,72000))':s=48000:"
      "d=6\" -c:a pcm_s16le '" +
      scratch_ + "/project/clicks.wav'");
  ASSERT_EQ(clicks.status, 0);
  json item = ToneItem(0, 60, 90, 150, c.keys);
  item["dict"]["name"] = Typed(31, "half");
  item["dict"]["duration"] = Typed(4, 180.0);
  item["dict"]["file"]["v"]["path"] = "clicks.wav";
  item["dict"]["file"]["v"]["props"]["dict"]["duration"] = Typed(4, 180.0);
  const std::string file = Render(json::array({item}), kGroups);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(kv_test::SoundPeaks(Samples(file)), c.peaks);
  const bool told =
      output_.find("done with warnings: The sound of \"half\" is left silent") != std::string::npos;
  EXPECT_EQ(told, c.told) << output_;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ItemSpeeds,
    ::testing::Values(
        SpeedCase{"HalfSpeed", {{"speed", Typed(3, 0.5)}}, {{0, -1}, {48000, 1}}, false},
        // Item sample k plays what sample 95999 - k plays forward.
        SpeedCase{"HalfSpeedBackwards",
                  {{"speed", Typed(3, -0.5)}, {"reverse", Typed(5, true)}},
                  {{47999, 1}, {95999, -1}},
                  false},
        SpeedCase{"AtItsOwnSpeedBackwards",
                  {{"reverse", Typed(5, true)}},
                  {{47999, 1}, {95999, 1}},
                  false},
        // A speed that changes along the item is beyond the render: silence, and the item named.
        SpeedCase{"VaryingSpeed",
                  {{"speed", Typed(3, 0.5)}, {"variableSpeed", Typed(5, true)}},
                  {},
                  true}),
    kv_test::NameField());

}  // namespace
