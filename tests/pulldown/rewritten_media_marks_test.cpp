// The marks and items of a movie's clips (its master clip, a subclip and a freeze frame of it)
// through a rewrite of the movie in place, by the kavanta program: the project saved by the run
// that rewrote the file is opened again, each clip's marks and the freeze frame's frame are read
// back, ffmpeg tells which pictures they now stand on, and the sound each marked clip hands to
// Sonavel (command 11601, no handles) is the same stretch as before the rewrite. A pulldown
// removal leaves out one frame in five and keeps the time, so the clips' counts follow the new
// rate; a conform plays every frame at the new rate, so they stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/peers/kvsonavel.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

using json = nlohmann::json;

struct RewriteCase {
  const char* name;
  const char* command;  // "9059" removes advanced pulldown, "9093" conforms to 24 fps
  bool ntsc;            // the movie: NTSC DV in 2:3:3:2 pulldown, else PAL DV at 25 fps
  double in, out;       // the clip's marks before, in the movie's frames (out exclusive)
  double new_in, new_out;
  int32_t framebase;  // the clip's rate afterwards
  double duration;    // the media's length in frames afterwards
  double keyframe;    // the clip's level keyframe at frame 10 afterwards
  double still;       // the freeze frame's frame before (the first of a film frame's fields)
  double new_still;   // and afterwards
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

const RewriteCase kCases[] = {
    // 60 frames at 29.97 become 48 at 23.976: frames 20 and 39 of the cadence starting at phase
    // 0 are the 16th and 31st film frames.
    {"PulldownRemoval", "9059", true, 20, 40, 16, 32, 24, 48, 8, 25, 20},
    // 50 frames at 25 stay 50 frames at 24.
    {"Conform", "9093", false, 20, 40, 20, 40, 24, 50, 10, 25, 25},
};

class RewrittenMediaMarks : public kv_test::ProgramScratchTest,
                            public ::testing::WithParamInterface<RewriteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"))
        << "ffprobe is required (scripts/setup installs it)";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Tevrin.bundle");
    CopyBundleAndProject(KV_BUNDLE_DIR "/Quenlow.bundle");
    std::filesystem::create_directories(scratch_ + "/project/media");
  }
  std::string Movie() const { return scratch_ + "/project/media/Ferry.mov"; }

  bool MakeMovie(const RewriteCase& c) {
    if (c.ntsc) {
      return tevrin_test::MakeDv(Movie(), "2", 2997, true) &&
             tevrin_test::PatchFrames(Movie(), 0, movie_test::VideoFrames(Movie()).size(), 0,
                                      tevrin_test::kPulldown);
    }
    return movie_test::Run(
               "ffmpeg -v error -y -f lavfi -t 2 -i testsrc=size=720x576:rate=25 "
               "-f lavfi -t 2 -i sine=frequency=440:sample_rate=48000 -c:v dvvideo "
               "-pix_fmt yuv420p -c:a pcm_s16be -ac 2 '" +
               Movie() + "'")
               .status == 0;
  }

  // The bin "Footage" with the master clip "Ferry" and its subclip "Ferry sub": each the movie's
  // picture and sound as items of its whole length, the sound with a level keyframe at frame
  // 10, and the case's marks with a marker over them.
  void WriteProject(const RewriteCase& c, double length) const {
    const auto number = [](double v) { return json{{"t", 4}, {"v", v}}; };
    const auto item = [&](bool sound) {
      json d = {{"type", {{"t", 1}, {"v", 1}}},
                {"name", {{"t", 31}, {"v", "Ferry"}}},
                {"start", number(0)},
                {"end", number(length)},
                {"in", number(0)},
                {"out", number(length)},
                {"duration", number(length)},
                {"file", {{"t", 12}, {"v", {{"path", "media/Ferry.mov"}}}}}};
      if (sound) {
        d["volume"] = {
            {"dict",
             {{"value", number(1)},
              {"keyframe",
               {{"list", {{{"dict", {{"when", number(10)}, {"value", number(0.5)}}}}}}}}}}};
      }
      return json{{"dict", d}};
    };
    const auto track = [](const json& i) {
      return json{{"dict", {{"track", {{"list", {{{"dict", {{"clip", {{"list", {i}}}}}}}}}}}}}};
    };
    const auto clip = [&](const char* name, int subtype) {
      return json{
          {"dict",
           {{"name", {{"v", name}}},
            {"subtype", {{"t", 1}, {"v", subtype}}},
            {"file", {{"t", 12}, {"v", {{"path", "media/Ferry.mov"}}}}},
            {"in", number(c.in)},
            {"out", number(c.out)},
            {"markers",
             {{"list",
               {{{"dict",
                  {{"name", {{"v", "Gull"}}},
                   {"start", number(c.in)},
                   {"end", number(c.out)}}}}}}}},
            {"media", {{"dict", {{"vidm", track(item(false))}, {"audm", track(item(true))}}}}}}}};
    };
    // A freeze frame of the movie, as the host makes one: its frame on the clip and its item.
    const auto still = [&] {
      json frame = item(false);
      frame["dict"]["name"] = {{"v", "Ferry still"}};
      frame["dict"]["stillFrame"] = number(c.still);
      frame["dict"]["still"] = {{"v", true}};
      return json{{"dict",
                   {{"name", {{"v", "Ferry still"}}},
                    {"subtype", {{"t", 1}, {"v", 4}}},
                    {"freeze", {{"v", true}}},
                    {"stillFrame", number(c.still)},
                    {"file", {{"t", 12}, {"v", {{"path", "media/Ferry.mov"}}}}},
                    {"media", {{"dict", {{"vidm", track(frame)}}}}}}}};
    };
    const json bin = {
        {"dict",
         {{"name", {{"v", "Footage"}}},
          {"subtype", {{"t", 1}, {"v", 19}}},
          {"children", {{"list", {clip("Ferry", 5), clip("Ferry sub", 4), still()}}}}}}};
    const json project = {{"format", "kavanta project"},
                          {"version", 1},
                          {"project",
                           {{"dict",
                             {{"name", {{"v", "Ferry"}}},
                              {"subtype", {{"t", 1}, {"v", 3}}},
                              {"children", {{"list", {bin}}}}}}}}};
    std::ofstream(scratch_ + "/project/ferry.kvproj") << project.dump();
  }

  kv_test::Outcome Run(const std::string& project, const std::string& root,
                       const std::string& args) const {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/" +
                               root + "' --project '" + scratch_ + "/project/" + project +
                               "' --fixed-time 0 " + args);
  }

  // The stretch of sound a clip hands to Sonavel without handles: "in-out" in samples.
  std::string HandedSound(const std::string& project, const std::string& root,
                          const std::string& clip) const {
    std::ofstream(scratch_ + "/send.json")
        << R"({"files": ["Ferry.svap"], "panels": {"ZAIExportPanels": [)"
           R"({"set": "_onlyUseReferencedMedia", "value": true},)"
           R"({"type": "_inHandle", "text": "00:00:00:00"},)"
           R"({"type": "_outHandle", "text": "00:00:00:00"}]}})";
    const kv_test::Outcome o =
        Run(project, root,
            "--sonavel whole --select '" + clip + "' --command 11601 --script '" + scratch_ +
                "/send.json' --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    for (const std::string& line : kv::peers::SonavelCalls(scratch_ + "/" + root)) {
      const json call = json::parse(line);
      if (call["call"] != "SVCreateAudioFileProject") continue;
      const json& p = call["parameters"];
      return p["Media In Sample"].dump() + "-" + p["Media Out Sample"].dump();
    }
    return "none handed";
  }
};

TEST_P(RewrittenMediaMarks, KeepToTheSamePicturesAndSound) {
  const RewriteCase& c = GetParam();
  // The bin's clips in order: the master clip and its subclip mark the same frames.
  const std::vector<std::string> clips = {"Ferry", "Ferry sub"};
  ASSERT_TRUE(MakeMovie(c));
  const std::vector<std::string> before = tevrin_test::PictureHashes(Movie());
  ASSERT_GE(before.size(), static_cast<size_t>(c.out));
  WriteProject(c, static_cast<double>(before.size()));
  std::vector<std::string> sound_before;
  for (const std::string& name : clips) {
    sound_before.push_back(HandedSound("ferry.kvproj", "root-before", name));
  }

  std::ofstream(scratch_ + "/rewrite.json") << "{}";
  const kv_test::Outcome o =
      Run("ferry.kvproj", "root",
          "--select Footage --command " + std::string(c.command) + " --script '" + scratch_ +
              "/rewrite.json' --save '" + scratch_ + "/project/saved.kvproj'");
  ASSERT_EQ(o.status, 0) << o.output;

  const json saved = json::parse(kvtest::ReadFile(scratch_ + "/project/saved.kvproj"));
  const json& bin = saved["project"]["dict"]["children"]["list"][0]["dict"]["children"]["list"];
  ASSERT_EQ(bin.size(), clips.size() + 1) << bin.dump();
  for (size_t k = 0; k < clips.size(); ++k) {
    SCOPED_TRACE(clips[k]);
    // A copy, so that a key the clip lacks reads as null rather than stopping the test.
    json clip = bin[k]["dict"];
    EXPECT_EQ(clip["name"]["v"], clips[k]);
    EXPECT_EQ(clip["framebase"]["v"], c.framebase) << clip.dump();
    EXPECT_EQ(clip["in"]["v"], c.new_in) << clip.dump();
    EXPECT_EQ(clip["out"]["v"], c.new_out) << clip.dump();
    const json& marker = clip["markers"]["list"][0]["dict"];
    EXPECT_EQ(marker["start"]["v"], c.new_in) << marker.dump();
    EXPECT_EQ(marker["end"]["v"], c.new_out) << marker.dump();
    for (const char* kind : {"vidm", "audm"}) {
      const json& item = clip["media"]["dict"][kind]["dict"]["track"]["list"][0]["dict"]["clip"]
                             ["list"][0]["dict"];
      EXPECT_EQ(item["end"]["v"], c.duration) << kind << " " << item.dump();
      EXPECT_EQ(item["out"]["v"], c.duration) << kind << " " << item.dump();
    }
    const json& level = clip["media"]["dict"]["audm"]["dict"]["track"]["list"][0]["dict"]["clip"]
                            ["list"][0]["dict"]["volume"]["dict"];
    EXPECT_EQ(level["keyframe"]["list"][0]["dict"]["when"]["v"], c.keyframe) << level.dump();
  }

  // The freeze frame holds its frame on the clip and on its item.
  json still = bin[clips.size()]["dict"];
  EXPECT_EQ(still["stillFrame"]["v"], c.new_still) << still.dump();
  json frame =
      still["media"]["dict"]["vidm"]["dict"]["track"]["list"][0]["dict"]["clip"]["list"][0]["dict"];
  EXPECT_EQ(frame["stillFrame"]["v"], c.new_still) << frame.dump();

  // The marks stand on the pictures they stood on: the first one played and the last; and the
  // freeze frame on its picture.
  const std::vector<std::string> after = tevrin_test::PictureHashes(Movie());
  ASSERT_EQ(after.size(), static_cast<size_t>(c.duration));
  EXPECT_EQ(after[static_cast<size_t>(c.new_in)], before[static_cast<size_t>(c.in)]);
  EXPECT_EQ(after[static_cast<size_t>(c.new_out) - 1], before[static_cast<size_t>(c.out) - 1]);
  EXPECT_EQ(after[static_cast<size_t>(c.new_still)], before[static_cast<size_t>(c.still)]);

  // The saved project opened again hands over the sound each clip handed before the rewrite.
  for (size_t k = 0; k < clips.size(); ++k) {
    EXPECT_EQ(HandedSound("saved.kvproj", "root-after-" + std::to_string(k), clips[k]),
              sound_before[k])
        << clips[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Tevrin, RewrittenMediaMarks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
