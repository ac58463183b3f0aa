// The source timecodes of a list whose rate is not the one its media's timecode counts at,
// through the kavanta program: a project whose sequences at 24, 23.976, 25, 29.97 (non-drop and
// drop frame) and 60 frames a second each cut one movie twice for 30 frames, once within its
// first second or two and once past its first minute, is saved (after the pulldown bundle
// conformed the movie to 24 fps or removed its pulldown, where the case says so) and opened
// again, and each sequence's CMX 3600 list names each source in and out by the label that the
// movie's own timecode gives the frame the item shows at that edge (the item's in counted as the
// sequence counts it), with the label's hours, minutes and seconds kept and its frames within
// the second converted to the list's; a drop-frame list takes a label it skips as the next.
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"
#include "tests/support/project_json.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The sequences of the project, one per list rate.
struct ListRate {
  const char* name;
  int framebase;  // frames a second
  bool ntsc;      // at 1000/1001 of them
  bool drop;      // its start timecode (01:00:00:00) counted in drop-frame numbering
};
constexpr std::size_t kListRateCount = 6;
constexpr std::array<ListRate, kListRateCount> kListRates = {{
    {.name = "Cut 24", .framebase = 24, .ntsc = false, .drop = false},      // film
    {.name = "Cut 23.976", .framebase = 24, .ntsc = true, .drop = false},   // film at NTSC
    {.name = "Cut 25", .framebase = 25, .ntsc = false, .drop = false},      // PAL
    {.name = "Cut 29.97", .framebase = 30, .ntsc = true, .drop = false},    // NTSC non-drop
    {.name = "Cut 29.97 DF", .framebase = 30, .ntsc = true, .drop = true},  // NTSC drop frame
    {.name = "Cut 60", .framebase = 60, .ntsc = false, .drop = false},      // 60p
}};

// The two cuts of every sequence: events 001 and 002.
constexpr std::size_t kCutCount = 2;

struct SourceRateCase {
  const char* name;
  const char* make;     // the ffmpeg arguments that make the movie (before its path), "" the demo's
  const char* command;  // the pulldown bundle's command run on the clip first, "" none
  std::array<double, kCutCount> ins;  // where every sequence cuts the movie
  // The source in and out of each cut's event, per list rate in kListRates' order.
  std::array<std::array<const char*, kCutCount>, kListRateCount> sources;
};

const SourceRateCase kSourceRateCases[] = {
    // 25 labels a second over 25 frames. At 29.97 the item at in 50 shows the frame of 1.668 s
    // (41, labelled 10:00:01:16), and at in 1800 that of 60.06 s (1501, 10:01:00:01), a label
    // that a drop-frame list skips.
    {"PalTimecode",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mjpeg -timecode 10:00:00:00",
     "",
     {50, 1800},
     {{{"10:00:02:02 10:00:03:08", "10:01:15:00 10:01:16:06"},
       {"10:00:02:02 10:00:03:08", "10:01:15:01 10:01:16:08"},
       {"10:00:02:00 10:00:03:05", "10:01:12:00 10:01:13:05"},
       {"10:00:01:19 10:00:02:19", "10:01:00:01 10:01:01:01"},
       {"10:00:01:19 10:00:02:19", "10:01:00:02 10:01:01:01"},
       {"10:00:00:48 10:00:01:19", "10:00:30:00 10:00:30:29"}}}},
    // 29.97 non-drop labels over 29.97 frames.
    {"NtscTimecode",
     "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -t 2 -c:v mjpeg -timecode 01:00:00:00",
     "",
     {10, 1800},
     {{{"01:00:00:10 01:00:01:15", "01:01:14:22 01:01:16:04"},
       {"01:00:00:10 01:00:01:16", "01:01:15:00 01:01:16:06"},
       {"01:00:00:09 01:00:01:14", "01:01:11:22 01:01:13:02"},
       {"01:00:00:10 01:00:01:10", "01:01:00:00 01:01:01:00"},
       {"01:00:00:10 01:00:01:10", "01:01:00:00 01:01:01:00"},
       {"01:00:00:08 01:00:00:38", "01:00:29:58 01:00:30:28"}}}},
    // Its timecode keeps its 25 labels a second over the 24 frames the movie now plays: the
    // frame 1500 of a 24 fps sequence is labelled 10:01:00:00, the one of a 25 fps sequence at
    // 1500 (60 s) is the movie's frame 1440, 10:00:57:15.
    {"ConformedTo24",
     "-f lavfi -t 2 -i testsrc=size=720x576:rate=25 -f lavfi -t 2 -i "
     "sine=frequency=440:sample_rate=48000 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be -ac 2 "
     "-timecode 10:00:00:00",
     "Conform 25 fps to 24 fps",
     {10, 1500},
     {{{"10:00:00:10 10:00:01:14", "10:01:00:00 10:01:01:05"},
       {"10:00:00:10 10:00:01:14", "10:01:00:01 10:01:01:06"},
       {"10:00:00:09 10:00:01:13", "10:00:57:15 10:00:58:18"},
       {"10:00:00:10 10:00:01:08", "10:00:48:01 10:00:49:00"},
       {"10:00:00:10 10:00:01:08", "10:00:48:01 10:00:49:00"},
       {"10:00:00:10 10:00:00:38", "10:00:24:00 10:00:24:29"}}}},
    // The demo's 24p DV movie: 29.97 drop-frame labels from 01:00:00;00 over its 23.976 frames.
    {"PulldownRemoved",
     "",
     "Remove Advanced Pulldown",
     {8, 1800},
     {{{"01:00:00:06 01:00:01:13", "01:01:14:23 01:01:16:06"},
       {"01:00:00:08 01:00:01:14", "01:01:15:02 01:01:16:07"},
       {"01:00:00:07 01:00:01:12", "01:01:11:24 01:01:13:04"},
       {"01:00:00:07 01:00:01:07", "01:01:00:02 01:01:01:02"},
       {"01:00:00:07 01:00:01:07", "01:01:00:02 01:01:01:02"},
       {"01:00:00:06 01:00:00:36", "01:00:29:56 01:00:30:26"}}}},
    // 24 labels a second over 24 frames: in 47 of a 29.97 sequence is the movie's frame 37,
    // 02:00:01:13, named 02:00:01:16 at 30, its out that of the frame at in 77.
    {"FilmTimecode",
     "-f lavfi -i testsrc=size=160x120:rate=24 -t 2 -c:v mjpeg -timecode 02:00:00:00",
     "",
     {47, 1800},
     {{{"02:00:01:23 02:00:03:05", "02:01:15:00 02:01:16:06"},
       {"02:00:01:23 02:00:03:05", "02:01:15:01 02:01:16:07"},
       {"02:00:01:22 02:00:03:01", "02:01:12:00 02:01:13:04"},
       {"02:00:01:16 02:00:02:16", "02:01:00:01 02:01:01:01"},
       {"02:00:01:16 02:00:02:16", "02:01:00:02 02:01:01:01"},
       {"02:00:00:45 02:00:01:15", "02:00:30:00 02:00:30:30"}}}},
};

using kv_test::project_json::Typed;

// The movie cut at in for length frames from start.
json ShotItem(double start, double in, double length) {
  json item = kv_test::project_json::ClipItem("Shot", in, length, 48.0,
                                              {{"path", "media/shot.mov"}, {"reel", "SHOT"}});
  item["dict"]["start"] = Typed(4, start);
  item["dict"]["end"] = Typed(4, start + length);
  return item;
}

// A sequence's start timecode, 01:00:00:00 in its numbering.
json StartTimecode(const ListRate& rate) {
  const double frames = rate.drop ? 107892.0 : 3600.0 * rate.framebase;
  return {{"t", 0},
          {"dict",
           {{"frames", Typed(4, frames)},
            {"timeBase", Typed(1, rate.framebase)},
            {"ntsc", Typed(5, rate.ntsc)},
            {"frameBase", Typed(1, rate.framebase)},
            {"format", Typed(1, rate.drop ? 1 : 0)}}}};
}

// A bin "Rushes" with the master clip "Shot" of the movie, and one sequence per list rate
// cutting it at each of ins for 30 frames, one cut after the other.
std::string RatesProject(const std::array<double, kCutCount>& ins) {
  json children = json::array();
  const json clip = {{"t", 0},
                     {"dict",
                      {{"name", Typed(31, "Shot")},
                       {"subtype", Typed(1, 5)},
                       {"file", Typed(12, {{"path", "media/shot.mov"}})},
                       {"media", kv_test::project_json::OneVideoItemMedia(ShotItem(0, 0, 48))}}}};
  children.push_back({{"t", 0},
                      {"dict",
                       {{"name", Typed(31, "Rushes")},
                        {"subtype", Typed(1, 19)},
                        {"children", {{"t", 0}, {"list", {clip}}}}}}});
  for (const ListRate& rate : kListRates) {
    json media = kv_test::project_json::OneVideoItemMedia(ShotItem(0, ins[0], 30));
    json& cuts = media["dict"]["vidm"]["dict"]["track"]["list"][0]["dict"]["clip"]["list"];
    for (std::size_t i = 1; i < kCutCount; ++i) cuts.push_back(ShotItem(30.0 * i, ins[i], 30));
    json sequence = kv_test::project_json::Sequence(rate.name, rate.framebase, rate.ntsc, media);
    sequence["dict"]["startTimecode"] = StartTimecode(rate);
    children.push_back(sequence);
  }
  return kv_test::project_json::Document("Rates", children);
}

class ListSourceTimecodeRates : public kv_test::ProgramScratchTest,
                                public ::testing::WithParamInterface<SourceRateCase> {
 protected:
  void SetUp() override {
    if (kv_test::RunShell("command -v ffmpeg").status != 0) GTEST_SKIP() << "no ffmpeg";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    kv_test::CopyInto(scratch_ + "/bundles", KV_BUNDLE_DIR "/Tevrin.bundle");
    fs::create_directories(scratch_ + "/project/media");
  }
  kv_test::Outcome Run(const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --fixed-time 0 " + args);
  }
  // The event lines' source ins and outs in the sequence's list from the project.
  std::array<std::string, kCutCount> ListedSources(const std::string& project,
                                                   const std::string& sequence) {
    const std::string file = sequence + ".edl";
    merrowby_test::WriteFile(
        scratch_ + "/export.json",
        R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 3400A/3600"},)"
        R"( {"press": "okButton"}]}, "files": [")" +
            file + R"("]})");
    const kv_test::Outcome o = Run("--project '" + project + "' --select '" + sequence +
                                   "' --command 'Export Edit Decision List...' --script '" +
                                   scratch_ + "/export.json' --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    std::array<std::string, kCutCount> sources;
    const std::string path = scratch_ + "/root/output/" + file;
    const std::string list = fs::exists(path) ? merrowby_test::ReadFile(path) : "no list";
    for (std::size_t i = 0; i < kCutCount; ++i) {
      const auto at = list.find("\n00" + std::to_string(i + 1) + " ");
      // Event line: number, reel, track, transition, then source in and out at column 29.
      sources[i] = at == std::string::npos ? list : list.substr(at + 1 + 29, 23);
    }
    return sources;
  }
};

TEST_P(ListSourceTimecodeRates, NameTheSourceByTheMediasOwnTimecode) {
  const SourceRateCase& c = GetParam();
  const std::string folder = scratch_ + "/project";
  const std::string movie = folder + "/media/shot.mov";
  const std::string made =
      *c.make != '\0' ? "ffmpeg -v error -y " + std::string(c.make) + " '" + movie + "'"
                      : "python3 '" KV_EXAMPLES_DIR "/make_pulldown_demo.py' '" + movie + "'";
  ASSERT_EQ(kv_test::RunShell(made + " 2>&1").status, 0) << made;
  merrowby_test::WriteFile(folder + "/rates.kvproj", RatesProject(c.ins));

  const std::string saved = folder + "/saved.kvproj";
  const kv_test::Outcome first =
      *c.command != '\0' ? Run("--project '" + folder + "/rates.kvproj' --select Shot --command '" +
                               c.command + "' --save '" + saved + "'")
                         : Run("--project '" + folder + "/rates.kvproj' --save '" + saved + "'");
  ASSERT_EQ(first.status, 0) << first.output;
  const kv_test::Outcome again =
      Run("--project '" + saved + "' --save '" + folder + "/again.kvproj'");
  ASSERT_EQ(again.status, 0) << again.output;

  for (std::size_t i = 0; i < kListRateCount; ++i) {
    const std::array<std::string, kCutCount> listed =
        ListedSources(folder + "/again.kvproj", kListRates[i].name);
    for (std::size_t cut = 0; cut < kCutCount; ++cut) {
      EXPECT_EQ(listed[cut], c.sources[i][cut]) << kListRates[i].name << " at in " << c.ins[cut];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Media, ListSourceTimecodeRates, ::testing::ValuesIn(kSourceRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
