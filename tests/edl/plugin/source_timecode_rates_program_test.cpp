// The source timecodes of a list whose rate is not the one its media's timecode counts at,
// through the kavanta program: a project whose sequences at 24, 23.976, 25 and 29.97 frames a
// second each cut one movie for 30 frames is saved (after the pulldown bundle conformed the movie
// to 24 fps or removed its pulldown, where the case says so) and opened again, and each
// sequence's CMX 3600 list names the source where the movie's own timecode puts the first frame
// the item shows, its source out the event's length further as the list counts it. A list of
// one frame code (24, 25) keeps the timecode's hours, minutes and seconds; a 29.97 list names
// each source in its own frame code.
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
};
constexpr std::size_t kListRateCount = 4;
constexpr std::array<ListRate, kListRateCount> kListRates = {{
    {.name = "Cut 24", .framebase = 24, .ntsc = false},     // film
    {.name = "Cut 23.976", .framebase = 24, .ntsc = true},  // film at the NTSC rate
    {.name = "Cut 25", .framebase = 25, .ntsc = false},     // PAL
    {.name = "Cut 29.97", .framebase = 30, .ntsc = true},   // NTSC
}};

struct SourceRateCase {
  const char* name;
  const char* make;     // the ffmpeg arguments that make the movie (before its path), "" the demo's
  const char* command;  // the pulldown bundle's command run on the clip first, "" none
  double in;            // where every sequence cuts the movie
  // The source in and out of the event, per list rate in kListRates' order.
  std::array<const char*, kListRateCount> sources;
};

const SourceRateCase kSourceRateCases[] = {
    {"PalTimecode",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mjpeg -timecode 10:00:00:00",
     "",
     10,
     {"10:00:00:10 10:00:01:16", "10:00:00:10 10:00:01:16", "10:00:00:10 10:00:01:15",
      "10:00:00:10 10:00:01:10"}},
    {"NtscTimecode",
     "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -t 2 -c:v mjpeg -timecode 01:00:00:00",
     "",
     10,
     {"01:00:00:10 01:00:01:16", "01:00:00:10 01:00:01:16", "01:00:00:10 01:00:01:15",
      "01:00:00:10 01:00:01:10"}},
    // Its timecode keeps its 25 labels a second over the 24 frames the movie now plays.
    {"ConformedTo24",
     "-f lavfi -t 2 -i testsrc=size=720x576:rate=25 -f lavfi -t 2 -i "
     "sine=frequency=440:sample_rate=48000 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be -ac 2 "
     "-timecode 10:00:00:00",
     "Conform 25 fps to 24 fps",
     10,
     {"10:00:00:10 10:00:01:16", "10:00:00:10 10:00:01:16", "10:00:00:10 10:00:01:15",
      "10:00:00:10 10:00:01:10"}},
    // The demo's 24p DV movie: 29.97 drop-frame labels from 01:00:00;00 over its 23.976 frames.
    {"PulldownRemoved",
     "",
     "Remove Advanced Pulldown",
     8,
     {"01:00:00:08 01:00:01:14", "01:00:00:08 01:00:01:14", "01:00:00:08 01:00:01:13",
      "01:00:00:08 01:00:01:08"}},
};

using kv_test::project_json::Typed;

// The movie cut at in for length frames.
json ShotItem(double in, double length) {
  return kv_test::project_json::ClipItem("Shot", in, length, 48.0,
                                         {{"path", "media/shot.mov"}, {"reel", "SHOT"}});
}

// A bin "Rushes" with the master clip "Shot" of the movie, and one sequence per list rate
// cutting it at in for 30 frames.
std::string RatesProject(double in) {
  json children = json::array();
  const json clip = {{"t", 0},
                     {"dict",
                      {{"name", Typed(31, "Shot")},
                       {"subtype", Typed(1, 5)},
                       {"file", Typed(12, {{"path", "media/shot.mov"}})},
                       {"media", kv_test::project_json::OneVideoItemMedia(ShotItem(0, 48))}}}};
  children.push_back({{"t", 0},
                      {"dict",
                       {{"name", Typed(31, "Rushes")},
                        {"subtype", Typed(1, 19)},
                        {"children", {{"t", 0}, {"list", {clip}}}}}}});
  for (const ListRate& rate : kListRates) {
    children.push_back(kv_test::project_json::Sequence(
        rate.name, rate.framebase, rate.ntsc,
        kv_test::project_json::OneVideoItemMedia(ShotItem(in, 30))));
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
  // The event line's source in and out in the sequence's list from the project.
  std::string ListedSource(const std::string& project, const std::string& sequence) {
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
    const std::string path = scratch_ + "/root/output/" + file;
    if (!fs::exists(path)) return "no list";
    const std::string list = merrowby_test::ReadFile(path);
    const auto at = list.find("\n001 ");
    // Event line: number, reel, track, transition, then source in and out at column 29.
    return at == std::string::npos ? list : list.substr(at + 1 + 29, 23);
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
  merrowby_test::WriteFile(folder + "/rates.kvproj", RatesProject(c.in));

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
    EXPECT_EQ(ListedSource(folder + "/again.kvproj", kListRates[i].name), c.sources[i])
        << kListRates[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, ListSourceTimecodeRates, ::testing::ValuesIn(kSourceRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
