// A clip whose sound file holds less than its item plays (a file replaced by a shorter one: one
// second of sound where the project says two), through the kavanta program on a project saved
// and opened again: Fennix renders the sound the file holds and silence after it, the OMF export
// embeds only the samples the file holds, and both name the clip and end done with warnings.
// sox reads back the file, the render and the embedded media, sample by sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/platform/kavanta/sound/render_program.h"
#include "tests/support/case_names.h"

namespace {

using json = nlohmann::json;

using kvtest::Dict;
using kvtest::Typed;

constexpr int64_t kHeld = 48000;            // the file's samples: one second at 48 kHz
constexpr int64_t kSamplesPerFrame = 1600;  // at 30 fps
constexpr int64_t kSequenceSamples = 90 * kSamplesPerFrame;

struct ShortCase {
  const char* name;
  double end;   // the item plays sequence frames [0, end), in 0 out end
  float speed;  // below 0: reversed
  // The item samples that play what the file holds: [held_first, held_first + held_length).
  int64_t held_first;
  int64_t held_length;
};

const ShortCase kCases[] = {
    // Two seconds forward: the second second lies past the file's end.
    {"Forward", 60, 1.0f, 0, kHeld},
    // Three seconds at half speed play a second and a half of media: the last of the three
    // lies past the file's end.
    {"HalfSpeed", 90, 0.5f, 0, 2 * kHeld},
    // At a hundred times the speed, two seconds would play 200 of media: the first 480
    // samples play the file's second, every hundredth of its samples.
    {"HundredTimesTheSpeed", 60, 100.0f, 0, 480},
    // Two seconds backwards start from the second second of media, which the file lacks.
    {"Reversed", 60, -1.0f, kHeld, kHeld},
};

// The sample the host renders at item sample p of the case from the file's samples: the file's
// sample at the item's media position (a whole sample at a whole speed), halfway between two
// at half speed (the floor of the mean, as the render rounds), silence past the file's end.
int64_t Expected(const ShortCase& c, const std::vector<int16_t>& file, int64_t p) {
  const auto at = [&](int64_t k) -> int64_t {
    return k >= 0 && k < static_cast<int64_t>(file.size()) ? file[static_cast<std::size_t>(k)] : 0;
  };
  const int64_t item_end = static_cast<int64_t>(c.end) * kSamplesPerFrame;
  if (p >= item_end) return 0;
  if (c.speed < 0.0f) return at(item_end - 1 - p);
  if (c.speed >= 1.0f) return at(p * static_cast<int64_t>(c.speed));
  const int64_t sum = at(p / 2) + at(p / 2 + p % 2);
  return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

class MediaShorterThanItem : public kvtest::RenderProgramTest,
                             public ::testing::WithParamInterface<ShortCase> {
 protected:
  void SetUp() override {
    RenderProgramTest::SetUp();
    // A tone whose period is no whole number of samples: neighbours differ all along.
    ASSERT_EQ(kv_test::RunShell("sox -n -r 48000 -b 16 -c 1 '" + scratch_ +
                                "/project/short.aif' synth 1 sine 997 vol 0.5")
                  .status,
              0);
    file_ = kvtest::SoxSamples(scratch_ + "/project/short.aif");
    ASSERT_EQ(file_.size(), static_cast<std::size_t>(kHeld));
    // The project says the media last two seconds, as before the file was replaced.
    const ShortCase& c = GetParam();
    json keys = {{"name", Typed(31, "Short")},
                 {"duration", Typed(4, 60.0)},
                 {"file", Typed(12, {{"path", "short.aif"},
                                     {"props", Dict({{"flags", Typed(1, 1)},
                                                     {"framebase", Typed(1, 30)},
                                                     {"ntscrate", Typed(5, false)},
                                                     {"duration", Typed(4, 60.0)}})}})}};
    if (c.speed != 1.0f) keys["speed"] = Typed(3, c.speed);
    if (c.speed < 0.0f) keys["reverse"] = Typed(5, true);
    SaveProject(kvtest::ToneItem(0, c.end, 0, c.end, keys));
  }

  std::vector<int16_t> file_;
};

TEST_P(MediaShorterThanItem, FennixRendersWhatTheFileHoldsAndNamesTheClip) {
  const ShortCase& c = GetParam();
  const kv_test::Outcome o = RenderGroups();
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("done with warnings"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("The clip \"Short\" plays as silence, in whole or where its media ends"),
            std::string::npos)
      << o.output;
  const std::vector<int16_t> render = kvtest::SoxSamples(scratch_ + "/root/output/Mix_A1.aif");
  ASSERT_EQ(render.size(), static_cast<std::size_t>(kSequenceSamples));
  int64_t wrong = 0;
  int64_t first_wrong = -1;
  for (int64_t p = 0; p < kSequenceSamples; ++p) {
    if (render[static_cast<std::size_t>(p)] == Expected(c, file_, p)) continue;
    if (wrong++ == 0) first_wrong = p;
  }
  EXPECT_EQ(wrong, 0) << "first at sample " << first_wrong;
}

TEST_P(MediaShorterThanItem, OmfEmbedsTheSamplesTheFileHoldsAndSaysHowManyAreMissing) {
  const ShortCase& c = GetParam();
  const kv_test::Outcome o = ExportOmf();
  ASSERT_EQ(o.status, 0) << o.output;
  const int64_t missing = static_cast<int64_t>(c.end) * kSamplesPerFrame - c.held_length;
  EXPECT_NE(o.output.find("done with warnings"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("\"Short\" (" + std::to_string(missing) + " samples missing)"),
            std::string::npos)
      << o.output;
  const std::string omf = scratch_ + "/root/output/Mix.omf";
  const std::string summary = kv_test::ShellOutput(KV_OMFSUMMARY_PROGRAM " '" + omf + "'");
  EXPECT_NE(summary.find("AIFD, " + std::to_string(c.held_length) + " samples"), std::string::npos)
      << summary;
  const std::vector<int16_t> media = druvan_test::FirstClipSamples(omf, 1);
  ASSERT_EQ(media.size(), static_cast<std::size_t>(c.held_length)) << summary;
  int64_t wrong = 0;
  for (int64_t j = 0; j < c.held_length; ++j) {
    wrong += media[static_cast<std::size_t>(j)] != Expected(c, file_, c.held_first + j) ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Items, MediaShorterThanItem, ::testing::ValuesIn(kCases),
                         kv_test::NameField());

}  // namespace
