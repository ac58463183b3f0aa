// The media an OMF export embeds for an item at another speed, through the kavanta program on a
// project saved and opened again: the media the item shows, at its speed and in its direction,
// with its handles. The item is in 90 out 150 on a sequence at 30 fps at half speed, its media
// silence with a click of -0.5 at media frame 45 and of +0.5 on each whole second; the handles
// are the default second, so the media cover item time [60, 180), media frames 30 to 90.
//
// The handles of such items: one export of a sequence whose tracks each hold one item of the
// table below on one tone, with 15 frames of handles, read back by omfsummary and by sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/sound_peaks.h"

namespace {

using druvan_test::json;

struct SpeedCase {
  const char* name;
  json keys;  // the item's speed keys
  std::vector<std::pair<int64_t, int>> peaks;
};

class DruvanSpeedMedia : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(DruvanSpeedMedia, EmbedTheMediaTheItemShowsAtItsSpeedAndDirection) {
  const SpeedCase& c = GetParam();
  const std::string folder = omf_test::ScratchDir();
  std::filesystem::create_directories(folder + "/media");
  int status = 0;
  omf_test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.5*(eq(mod(n,48000),0)-eq(n,"
      "72000))':s=48000:d=6\" -c:a pcm_s16le '" +
          folder + "/media/clicks.wav'",
      &status);
  ASSERT_EQ(status, 0);
  const druvan_test::Media clicks{"media/clicks.wav", 180, 0};
  druvan_test::SequenceShape shape;
  shape.name = "Speed";
  shape.duration = 60;
  shape.audio = {
      druvan_test::Track({druvan_test::Clip("half", 0, 60, 90, 150, 180, clicks, c.keys)})};
  const druvan_test::ProgramRun run = druvan_test::ExportThroughProgram(
      folder, {}, {druvan_test::Sequence(shape)}, "Speed",
      R"({"dialogs": {"8020": [{"press": "ok"}]}, "files": ["Speed.omf"]})");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("command 9052: done\n"), std::string::npos) << run.output;
  const std::vector<int16_t> media =
      druvan_test::FirstClipSamples(folder + "/root/output/Speed.omf", 1);
  EXPECT_EQ(media.size(), 192000u);
  EXPECT_EQ(kv_test::SoundPeaks(media), c.peaks);
}

INSTANTIATE_TEST_SUITE_P(
    Druvan, DruvanSpeedMedia,
    ::testing::Values(
        SpeedCase{
            "HalfSpeed", {{"speed", druvan_test::F32(0.5f)}}, {{0, 1}, {48000, -1}, {96000, 1}}},
        // Media sample k holds what sample 191999 - k holds forward.
        SpeedCase{"HalfSpeedBackwards",
                  {{"speed", druvan_test::F32(-0.5f)}, {"reverse", druvan_test::Bool(true)}},
                  {{95999, 1}, {143999, -1}, {191999, 1}}}),
    kv_test::NameField());

// The tone every item of the handles' export plays: 90 frames at 30 fps, 48000 samples a
// second, one sample of ToneSample a sample (export at 48000 Hz too: a media sample is an
// export sample at speed 1).
constexpr int64_t kToneFrames = 90;
constexpr int32_t kToneSeed = 7;
constexpr int64_t kSamplesPerFrame = 1600;
constexpr int64_t kToneSamples = kToneFrames * kSamplesPerFrame;
constexpr int64_t kHandleFrames = 15;

struct HandleCase {
  const char* name;
  double in;    // item time, frames
  double out;   // item time, frames
  float speed;  // below 0: reversed
};
const HandleCase kHandleCases[] = {
    // At speed 1 forward in the middle: both handles whole.
    {"ForwardInTheMiddle", 30, 60, 1.0f},
    // Reversed at the media's start (media 0-30 backwards): the head is the media after frame
    // 30, the tail would lie before the media's first sample and is none.
    {"ReversedAtTheStart", 0, 30, -1.0f},
    // Reversed at the media's end (media 60-90 backwards): no head, a whole tail (media 45-60).
    {"ReversedAtTheEnd", 60, 90, -1.0f},
    // Half speed in the middle (media 30-60): 15 frames of handle are 7.5 frames of media.
    {"HalfSpeedInTheMiddle", 60, 120, 0.5f},
    // Half speed near the end (media 74-89): the tail stops where the media end, a media frame
    // (two of the item's) on, short of the sample that would fall between the last and silence.
    {"HalfSpeedNearTheEnd", 148, 178, 0.5f},
    // Half speed reversed at the start (media 0-30 backwards).
    {"HalfSpeedReversedAtTheStart", 0, 60, -0.5f},
    // Twice the speed near the end (media 60-80): the tail holds the last 10 frames of media.
    {"DoubleSpeedNearTheEnd", 30, 40, 2.0f},
    // Twice the speed reversed near the start (media 20-40 backwards): the tail holds the
    // first 20 frames of media.
    {"DoubleSpeedReversedNearTheStart", 10, 20, -2.0f},
};

// The tone's sample n, silence outside it.
double ToneAt(int64_t n) {
  if (n < 0 || n >= kToneSamples) return 0.0;
  return druvan_test::ToneSample(n, kToneSeed);
}

// Where in the tone (in samples, maybe between two) the item plays its sample p: speed × p
// forward; reversed, the item shows the media of [in, out) from its last sample back.
double TonePosition(const HandleCase& c, int64_t p) {
  const double s = std::fabs(static_cast<double>(c.speed));
  if (c.speed > 0.0f) return s * static_cast<double>(p);
  const auto turn = static_cast<int64_t>(c.in * kSamplesPerFrame + c.out * kSamplesPerFrame) - 1;
  return s * static_cast<double>(turn - p);
}

bool PlaysTheTone(const HandleCase& c, int64_t p) {
  const double x = TonePosition(c, p);
  return x >= 0.0 && x <= static_cast<double>(kToneSamples - 1);
}

// The item samples [first, end) the clip's media should hold: the clip, and before and after it
// up to the handles' length of samples as long as each plays a sample of the tone.
struct Span {
  int64_t first;
  int64_t end;
};
Span ExpectedSpan(const HandleCase& c) {
  const auto clipFirst = static_cast<int64_t>(c.in) * kSamplesPerFrame;
  const auto clipEnd = static_cast<int64_t>(c.out) * kSamplesPerFrame;
  const int64_t handle = kHandleFrames * kSamplesPerFrame;
  Span span{clipFirst, clipEnd};
  while (span.first > clipFirst - handle && PlaysTheTone(c, span.first - 1)) --span.first;
  while (span.end < clipEnd + handle && PlaysTheTone(c, span.end)) ++span.end;
  return span;
}

// Compares the embedded media with the tone played at the item's speed and direction from item
// sample first on: a sample between two of the tone lies on the line between them (within the
// last bit the 16-bit media round away). Answers how many samples differ, printing the first.
int64_t DifferingSamples(const HandleCase& c, int64_t first, const std::vector<int16_t>& media) {
  int64_t differing = 0;
  for (std::size_t k = 0; k < media.size(); ++k) {
    const int64_t p = first + static_cast<int64_t>(k);
    const double x = TonePosition(c, p);
    const auto i = static_cast<int64_t>(std::floor(x));
    const double f = x - static_cast<double>(i);
    const double want = ToneAt(i) + (f != 0.0 ? (ToneAt(i + 1) - ToneAt(i)) * f : 0.0);
    if (std::fabs(static_cast<double>(media[k]) - want) > 1.0) {
      if (differing == 0) {
        ADD_FAILURE() << "media sample " << k << " (item sample " << p << ", tone position " << x
                      << ") is " << media[k] << ", the tone there " << want;
      }
      ++differing;
    }
  }
  return differing;
}

// An export of the tone played by items, each on a track of its own (track n+1 for item n), from
// item time in at the sequence's start, with 15 frames of handles; omfsummary's reading of it.
struct ItemsExport {
  std::string omf;
  druvan_test::ProgramRun run;
  std::string summary;
};

ItemsExport ExportItems(const std::vector<HandleCase>& items) {
  const std::string folder = omf_test::ScratchDir();
  const druvan_test::Media tone{"media/tone.wav", kToneFrames, kToneSeed};
  druvan_test::SequenceShape shape;
  shape.name = "Speeds";
  shape.duration = 0;
  for (const HandleCase& c : items) {
    druvan_test::json keys{{"speed", druvan_test::F32(c.speed)}};
    if (c.speed < 0.0f) keys["reverse"] = druvan_test::Bool(true);
    shape.audio.push_back(druvan_test::Track(
        {druvan_test::Clip(c.name, 0, c.out - c.in, c.in, c.out, kToneFrames, tone, keys)}));
    shape.duration = std::max(shape.duration, c.out - c.in);
  }
  ItemsExport e;
  e.omf = folder + "/root/output/Speeds.omf";
  e.run = druvan_test::ExportThroughProgram(
      folder, {tone}, {druvan_test::Sequence(shape)}, "Speeds",
      R"({"dialogs": {"8020": [{"set": "handleLengthTC", "value": 15}, {"press": "ok"}]},
          "files": ["Speeds.omf"]})");
  int status = 0;
  e.summary = omf_test::RunCommand("'" KV_OMFSUMMARY_PROGRAM "' '" + e.omf + "'", &status);
  if (status != 0) e.summary.insert(0, "(omfsummary failed)\n");
  return e;
}

// The export is done, and the clip of item c on track holds its sound at its speed and in its
// direction with the handles its media give: the source clip starts where the head handle ends,
// and the media hold the span, as omfsummary and sox read them.
void ExpectTheItemsSound(const ItemsExport& e, const HandleCase& c, std::size_t track) {
  ASSERT_EQ(e.run.status, 0) << e.run.output;
  ASSERT_NE(e.run.output.find("command 9052: done\n"), std::string::npos) << e.run.output;
  const Span span = ExpectedSpan(c);
  const auto clipFirst = static_cast<int64_t>(c.in) * kSamplesPerFrame;
  const auto clipLength = static_cast<int64_t>(c.out - c.in) * kSamplesPerFrame;
  const std::string clip = "SCLP " + std::to_string(clipLength) + " of \"" + c.name + "\" from " +
                           std::to_string(clipFirst - span.first) + "\n";
  EXPECT_NE(e.summary.find(clip), std::string::npos) << clip << "in\n" << e.summary;
  const std::string media = "\"" + std::string(c.name) + "\": AIFD, " +
                            std::to_string(span.end - span.first) + " samples at 48000/1 Hz";
  EXPECT_NE(e.summary.find(media), std::string::npos) << media << "in\n" << e.summary;
  const std::vector<int16_t> samples = druvan_test::FirstClipSamples(e.omf, track);
  ASSERT_EQ(static_cast<int64_t>(samples.size()), span.end - span.first);
  EXPECT_EQ(DifferingSamples(c, span.first, samples), 0);
}

// Every case of the table in one export, made by the first case that runs in this process.
const ItemsExport& TheHandlesExport() {
  static const ItemsExport e =
      ExportItems(std::vector<HandleCase>(std::begin(kHandleCases), std::end(kHandleCases)));
  return e;
}

class DruvanSpeedHandles : public ::testing::TestWithParam<HandleCase> {};

TEST_P(DruvanSpeedHandles, HoldTheItemsSoundAtItsSpeedAndDirectionAsFarAsItsMediaReach) {
  const HandleCase& c = GetParam();
  std::size_t index = 0;
  while (std::string(kHandleCases[index].name) != c.name) ++index;
  ExpectTheItemsSound(TheHandlesExport(), c, index + 1);
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanSpeedHandles, ::testing::ValuesIn(kHandleCases),
                         kv_test::NameField());

// A slow item whose in and out, as item time, lie past its media's length (at half speed, in 150
// out 170 shows media frames 75 to 85 of 90) is exported with the rest of its sequence, at its
// speed, as the audio groups' render plays it.
TEST(DruvanSlowItem, IsExportedAtItsSpeedWhereItsTimesPassItsMediasLength) {
  const HandleCase slow{"Slow", 150, 170, 0.5f};
  const HandleCase plain{"Plain", 0, 10, 1.0f};
  const ItemsExport e = ExportItems({slow, plain});
  ExpectTheItemsSound(e, slow, 1);
  ExpectTheItemsSound(e, plain, 2);
}

}  // namespace
