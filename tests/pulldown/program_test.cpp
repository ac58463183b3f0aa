// Tevrin through the kavanta program: its commands listed in the tools menu (the conform
// command left out under --services-flag), and the enable tests of both commands with a
// browser, a timeline, a clip viewer and a sequence viewer in front, as one table.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

class TevrinProgram : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Tevrin.bundle", KV_TEST_DATA "/pulldown");
  }
  kv_test::Outcome Run(const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --project '" + scratch_ +
                               "/project/selection.kvproj' --no-save " + args);
  }
};

TEST_F(TevrinProgram, ListsBothCommandsInTheToolsMenu) {
  const kv_test::Outcome o = Run("--list");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("plug-in Tevrin: Tevrin Pulldown"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("command 9059 \"Remove Advanced Pulldown\" [tools] menu 14"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("command 9093 \"Conform 25 fps to 24 fps\" [tools] menu 14"),
            std::string::npos)
      << o.output;
}

TEST_F(TevrinProgram, ServicesFlagLeavesOutTheConformCommand) {
  const kv_test::Outcome o = Run("--list --services-flag");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 9059 "), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("command 9093 "), std::string::npos) << o.output;
}

struct EnableCase {
  const char* name;
  const char* front;  // the program's option that brings a window to the front
  bool removal;       // 9059 enabled
  bool conform;       // 9093 enabled
};
const EnableCase kEnableCases[] = {
    {"BrowserWithClipSelected", "--select 'Clip B'", true, true},
    {"BrowserWithMulticlipSelected", "--select 'Multi'", true, false},
    {"BrowserWithBinSelected", "--select 'Nested'", true, true},
    // The browser answers a total of 0: no selection.
    {"BrowserWithNothingSelected", "--browse", false, false},
    // Neither a clip viewer nor a browser: the front-window requests answer 34.
    {"Timeline", "--select 'Seq'", false, false},
    {"ClipViewer", "--viewer 'Clip B'", true, true},
    // A selection without children is judged by itself.
    {"ClipViewerOfMulticlip", "--viewer 'Multi'", true, false},
    {"SequenceViewer", "--viewer 'Seq'", false, false},
};

class TevrinEnable : public TevrinProgram, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(TevrinEnable, AnswerOfBothCommands) {
  const EnableCase& c = GetParam();
  for (const auto& [id, enabled] : {std::pair{9059, c.removal}, std::pair{9093, c.conform}}) {
    const kv_test::Outcome o = Run(std::string(c.front) + " --command " + std::to_string(id));
    const bool refused =
        o.output.find("command " + std::to_string(id) + " is not enabled") != std::string::npos;
    EXPECT_EQ(!refused, enabled) << id << "\n" << o.output;
    // An enabled command runs: the placeholder media are no DV and no 25 fps movie, so each
    // command rewrites nothing, says why in an error alert and fails.
    if (enabled) {
      EXPECT_NE(o.output.find("kavanta: command " + std::to_string(id) + " failed: "),
                std::string::npos)
          << o.output;
      EXPECT_EQ(o.status, 1) << o.output;
    }
    EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinEnable, ::testing::ValuesIn(kEnableCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The host command that runs the removal options dialog through the bundle's export, with the
// options kept in the preferences.
TEST_F(TevrinProgram, RemovalOptionsHostCommandRunsTheExportedDialog) {
  kvtest::WriteFile(scratch_ + "/user.json", R"({"dialogs": {"8100": [
      {"set": "removalMethod", "value": 2},
      {"choose": "clipOptions", "item": "Make no clips of the new media"},
      {"press": "ok"}]}})");
  const kv_test::Outcome o =
      Run("--select 'Clip B' --script '" + scratch_ + "/user.json' --command 'Removal Options'");
  EXPECT_EQ(o.status, 0) << o.output;
  for (const char* line :
       {"option removalMethod 2", "option clipOptions 3", "option destBinName \"Pulldown Removed\"",
        "PDShowRemovePulldownOptionsDialog answered 0", "host command \"Removal Options\": done"}) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

}  // namespace

namespace {

// A conform that conforms nothing fails the run, and its one error alert names the file with
// the real cause, once: the fixture's media are no movies, and removed they are offline media
// (a.mov, used by both tracks of Clip A, by two records). A movie the host cannot read (a PAL DV
// movie cut short, a placeholder) is damaged, whatever rate it was made at; a whole one of 24 fps
// is not about 25 fps.
enum class Media { kPlaceholder, kRemoved, kFilm24, kPalCutShort };
struct NothingConformedCase {
  const char* name;
  const char* clip;
  const char* file;  // the media file of the clip
  Media media;
  const char* line;
};
const NothingConformedCase kNothingConformed[] = {
    {"Offline", "Clip B", "b.mov", Media::kRemoved,
     "b.mov: offline; its media file cannot be found."},
    {"OfflineTwice", "Clip A", "a.mov", Media::kRemoved,
     "a.mov: offline; its media file cannot be found."},
    {"NotAbout25fps", "Clip B", "b.mov", Media::kFilm24, "b.mov: not a movie of about 25 fps."},
    {"NoMovie", "Clip B", "b.mov", Media::kPlaceholder,
     "b.mov: the movie is damaged or cannot be read."},
    {"PalMovieCutShort", "Clip B", "b.mov", Media::kPalCutShort,
     "b.mov: the movie is damaged or cannot be read."},
};

class TevrinNothingConformed : public TevrinProgram,
                               public ::testing::WithParamInterface<NothingConformedCase> {};

TEST_P(TevrinNothingConformed, FailsTheRunNamingTheFileAndItsCause) {
  const NothingConformedCase& c = GetParam();
  const std::string movie = scratch_ + "/project/media/" + c.file;
  switch (c.media) {
    case Media::kPlaceholder:
      break;
    case Media::kRemoved:
      std::filesystem::remove(movie);
      break;
    case Media::kFilm24:
      std::filesystem::copy_file(KV_TEST_DATA "/pulldown/film24.mov", movie,
                                 std::filesystem::copy_options::overwrite_existing);
      break;
    case Media::kPalCutShort:
      ASSERT_EQ(movie_test::Run("ffmpeg -v error -y -f lavfi -t 1 -i "
                                "testsrc=size=720x576:rate=25 -f lavfi -t 1 -i "
                                "sine=frequency=440:sample_rate=48000 -c:v dvvideo -pix_fmt "
                                "yuv420p -c:a pcm_s16be -ac 2 -timecode 10:00:00:00 '" +
                                movie + "'")
                    .status,
                0);
      std::filesystem::resize_file(movie, std::filesystem::file_size(movie) / 2);
      break;
  }
  const std::string before = kvtest::ReadFile(movie);
  const kv_test::Outcome o = Run(std::string("--select '") + c.clip + "' --command 9093");
  EXPECT_EQ(o.status, 1) << o.output;
  const std::string text =
      std::string("None of the selected media files can be conformed:\n") + c.line;
  EXPECT_NE(o.output.find("alert [error] Conform 25 fps to 24 fps: " + text + " -> OK"),
            std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("kavanta: command 9093 failed: " + text), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("No clip uses"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_EQ(kvtest::ReadFile(movie), before);
}

INSTANTIATE_TEST_SUITE_P(Tevrin, TevrinNothingConformed, ::testing::ValuesIn(kNothingConformed),
                         [](const auto& info) { return std::string(info.param.name); });

// The conform command through the kavanta program on a PAL DV movie with sound and timecode.
TEST_F(TevrinProgram, ConformCommandRewritesAPalMovieAt24fps) {
  ASSERT_TRUE(movie_test::HaveTool("ffprobe"));
  const std::string movie = scratch_ + "/project/media/b.mov";
  ASSERT_EQ(movie_test::Run("ffmpeg -v error -y -f lavfi -t 2 -i testsrc=size=720x576:rate=25 "
                            "-f lavfi -t 2 -i sine=frequency=440:sample_rate=48000 -c:v dvvideo "
                            "-pix_fmt yuv420p -c:a pcm_s16be -ac 2 -timecode 10:00:00:00 '" +
                            movie + "'")
                .status,
            0);
  const kv_test::Outcome o = Run("--select 'Clip B' --command 9093");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("command 9093: done"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  const auto probe = [&](const char* stream, const char* entries) {
    return movie_test::Run(std::string("ffprobe -v error -select_streams ") + stream +
                           " -show_entries stream=" + entries + " -of default=nw=1 '" + movie + "'")
        .output;
  };
  EXPECT_EQ(probe("v", "time_base,duration_ts"), "time_base=1/24\nduration_ts=50\n");
  EXPECT_EQ(probe("a", "sample_rate,time_base,duration_ts"),
            "sample_rate=46080\ntime_base=1/46080\nduration_ts=96000\n");
  EXPECT_EQ(probe("d", "codec_tag_string,time_base"), "codec_tag_string=tmcd\ntime_base=1/24\n");
}

// A project's record of a movie conformed in place says what the file now is (and so does the
// master clip the conform reconnected), whether the run that conformed saved the project, the
// project had been saved before the run, or the run left the project as it was and it is
// opened again.
struct ConformedRecordCase {
  const char* name;
  bool saved_before;  // the project is opened and saved once before the conform
  bool run_saves;     // the conform run saves the project; else it is opened and saved after
};
const ConformedRecordCase kConformedRecordCases[] = {
    {"SavedByTheRun", false, true},
    {"SavedBeforeAndByTheRun", true, true},
    {"SavedBeforeAndOpenedAfterARunThatDidNotSave", true, false},
};

class ConformedMediaRecord : public TevrinProgram,
                             public ::testing::WithParamInterface<ConformedRecordCase> {
 protected:
  kv_test::Outcome RunOn(const std::string& project, const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --project '" + project + "' --fixed-time 0 " + args);
  }
  // The first item named clip_name in the saved project's tree.
  static nlohmann::json Find(const nlohmann::json& node, const std::string& clip_name) {
    if (node.is_object()) {
      if (node.contains("dict") && node["dict"].contains("name") &&
          node["dict"]["name"].contains("v") && node["dict"]["name"]["v"] == clip_name) {
        return node["dict"];
      }
      for (const auto& [key, value] : node.items()) {
        if (nlohmann::json found = Find(value, clip_name); !found.is_null()) return found;
      }
    } else if (node.is_array()) {
      for (const nlohmann::json& value : node) {
        if (nlohmann::json found = Find(value, clip_name); !found.is_null()) return found;
      }
    }
    return nullptr;
  }
  // The first media file record of b.mov in the saved project's tree.
  static nlohmann::json FileRecord(const nlohmann::json& node) {
    if (node.is_object()) {
      if (node.contains("path") && node["path"] == "media/b.mov") return node;
      for (const auto& [key, value] : node.items()) {
        if (nlohmann::json found = FileRecord(value); !found.is_null()) return found;
      }
    } else if (node.is_array()) {
      for (const nlohmann::json& value : node) {
        if (nlohmann::json found = FileRecord(value); !found.is_null()) return found;
      }
    }
    return nullptr;
  }
};

TEST_P(ConformedMediaRecord, SaysTheFileIs24fpsWithItsSlowedSound) {
  const ConformedRecordCase& c = GetParam();
  const std::string project = scratch_ + "/project";
  ASSERT_EQ(movie_test::Run("ffmpeg -v error -y -f lavfi -t 2 -i testsrc=size=720x576:rate=25 "
                            "-f lavfi -t 2 -i sine=frequency=440:sample_rate=48000 -c:v dvvideo "
                            "-pix_fmt yuv420p -c:a pcm_s16be -ac 2 -timecode 10:00:00:00 '" +
                            project + "/media/b.mov'")
                .status,
            0);
  std::string opened = project + "/selection.kvproj";
  if (c.saved_before) {
    const kv_test::Outcome first = RunOn(opened, "--list --save '" + project + "/first.kvproj'");
    ASSERT_EQ(first.status, 0) << first.output;
    opened = project + "/first.kvproj";
  }
  const std::string saved = project + "/saved.kvproj";
  const kv_test::Outcome o =
      RunOn(opened, "--select 'Clip B' --command 9093 " +
                        (c.run_saves ? "--save '" + saved + "'" : std::string("--no-save")));
  ASSERT_EQ(o.status, 0) << o.output;
  if (!c.run_saves) {
    const kv_test::Outcome again = RunOn(opened, "--list --save '" + saved + "'");
    ASSERT_EQ(again.status, 0) << again.output;
  }
  const nlohmann::json tree = nlohmann::json::parse(kvtest::ReadFile(saved), nullptr, false);
  ASSERT_FALSE(tree.is_discarded());
  // Read without const, so that a value missing reads as null and fails the comparison.
  nlohmann::json file = FileRecord(tree);
  ASSERT_TRUE(file.is_object()) << tree.dump();
  nlohmann::json& props = file["props"]["dict"];
  EXPECT_EQ(props["framebase"]["v"], 24) << file.dump();
  EXPECT_EQ(props["ntscrate"]["v"], false) << file.dump();
  EXPECT_EQ(props["duration"]["v"], 50.0) << file.dump();
  EXPECT_EQ(props["audio"]["list"][0]["dict"]["sampleRate"]["v"], 46080.0) << file.dump();
  // The new timecode track still counts 10:00:00:00 in 25 labels a second.
  EXPECT_EQ(file["startTimecode"]["frames"], 900000.0) << file.dump();
  EXPECT_EQ(file["startTimecode"]["ntsc"], false) << file.dump();
  // The master clip is refreshed by the conform's reconnect of its items, in the run that
  // rewrote the file; a run that did not save it leaves the clip's own values as they were.
  if (!c.run_saves) return;
  nlohmann::json clip = Find(tree, "Clip B");
  ASSERT_TRUE(clip.is_object()) << tree.dump();
  EXPECT_EQ(clip["framebase"]["v"], 24) << clip.dump();
  EXPECT_EQ(clip["ntscrate"]["v"], false) << clip.dump();
}

INSTANTIATE_TEST_SUITE_P(Tevrin, ConformedMediaRecord, ::testing::ValuesIn(kConformedRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
