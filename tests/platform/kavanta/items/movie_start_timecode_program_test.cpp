// A movie's start timecode through the kavanta program, across saves: a movie the project names
// without a start timecode starts at its own timecode track from the first open on, and what a
// saved project says of a movie stands while the movie tells of itself what it told, whatever
// its date or folder (a touch, a copy of the project's folder) or the bytes of its pictures.
// Only a movie rewritten to tell another (here, another timecode track) is described again, at
// the timecode it now carries. The sequence's list, exported from the project opened last,
// names the item's source from that timecode. A note of the comparison the host cannot read is
// passed over, the project opening. A movie of more frames a second than the host plays keeps
// the timecode its track counts through a save and an open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"
#include "tests/support/project_json.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// What happens to the movie between the first saved project and the second open.
enum class Between {
  kNothing,
  kTouch,       // its modification time moves; its bytes stay
  kCopyFolder,  // the project's folder is copied (with a new date on the movie) and the copy opened
  kRewrite,     // the movie is made again with a timecode track at 12:00:00:00
  // A byte of its first picture is changed and its date moved: its header, sample tables and
  // timecode track are those the project saw.
  kPictureBytes,
  // The saved project is as a host that noted a digest of the movie's every byte wrote it
  // (that digest under "digest", no "described"), and the movie is touched.
  kTouchAfterByteDigest,
};

struct StartTimecodeCase {
  const char* name;
  const char* stated;  // the start timecode the project gives the movie, "" none
  Between between;
  const char* first;  // the movie's timecode as the first run lists it
  const char* again;  // as the run after lists it
};

const StartTimecodeCase kStartTimecodeCases[] = {
    {"UnstatedStartsAtItsTrack", "", Between::kNothing, "10:00:00:00", "10:00:00:00"},
    {"UnstatedStaysAtItsTrackWhenTouched", "", Between::kTouch, "10:00:00:00", "10:00:00:00"},
    {"UnstatedStaysAtItsTrackWhenCopied", "", Between::kCopyFolder, "10:00:00:00", "10:00:00:00"},
    {"UnstatedFollowsARewrite", "", Between::kRewrite, "10:00:00:00", "12:00:00:00"},
    {"StatedStaysWhenTouched", "11:00:00:00", Between::kTouch, "11:00:00:00", "11:00:00:00"},
    {"StatedStaysWhenCopied", "11:00:00:00", Between::kCopyFolder, "11:00:00:00", "11:00:00:00"},
    {"StatedGivesWayToARewrite", "11:00:00:00", Between::kRewrite, "11:00:00:00", "12:00:00:00"},
    {"StatedStaysWhenPictureBytesChange", "11:00:00:00", Between::kPictureBytes, "11:00:00:00",
     "11:00:00:00"},
    {"UnstatedStaysWhenPictureBytesChange", "", Between::kPictureBytes, "10:00:00:00",
     "10:00:00:00"},
    {"StatedStaysWhenTouchedAfterAByteDigest", "11:00:00:00", Between::kTouchAfterByteDigest,
     "11:00:00:00", "11:00:00:00"},
};

// 25 fps frames of a label HH:00:00:00.
double HourFrames(const std::string& label) { return std::stoi(label.substr(0, 2)) * 90000.0; }

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PutBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The digest of every byte of a file as a project noted it before the host compared what a
// file tells of itself: 64-bit FNV-1a in lowercase hex.
std::string ByteDigest(const std::string& path) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : Bytes(path)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Calls note with the "seen" note of every media file the project document names.
template <typename Note>
void ForEachMovieNote(json* value, const Note& note) {
  if (value->is_object()) {
    if (value->contains("path") && value->contains("seen")) note(&(*value)["seen"]);
    for (auto& [key, child] : value->items()) ForEachMovieNote(&child, note);
  } else if (value->is_array()) {
    for (json& child : *value) ForEachMovieNote(&child, note);
  }
}

// Runs of the kavanta program on a project naming a movie of its folder.
class MovieProjectRuns : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    if (!movie_test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    fs::create_directories(scratch_ + "/project/media");
  }

  // Two seconds of 25 fps video with a timecode track at that label.
  void MakeMovie(const std::string& folder, const std::string& label) {
    ASSERT_EQ(movie_test::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
                              "-c:v mjpeg -timecode " +
                              label + " '" + folder + "/media/shot.mov'")
                  .status,
              0);
  }

  // A project with one 25 fps sequence cutting the movie at in 10 for 30 frames.
  // The project notes seen, when not null, as the movie's "seen".
  void WriteProject(const std::string& path, const std::string& stated,
                    const json& seen = nullptr) {
    json file = {{"path", "media/shot.mov"}, {"reel", "SHOT"}};
    if (!seen.is_null()) file["seen"] = seen;
    if (!stated.empty()) {
      file["startTimecode"] = {
          {"frames", HourFrames(stated)}, {"timeBase", 25}, {"ntsc", false}, {"format", 0}};
    }
    namespace pj = kv_test::project_json;
    const json sequence = pj::Sequence(
        "Cut", 25, false, pj::OneVideoItemMedia(pj::ClipItem("Shot", 10, 30, 50, file)));
    kvtest::WriteFile(path, pj::Document("Dates", json::array({sequence})));
  }

  // Opens the project with args and expects the run to list the movie at the timecode label.
  void ExpectListedAt(const std::string& project, const std::string& args,
                      const std::string& label) {
    const kv_test::Outcome o = Open(project, "--list " + args);
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("V1.1 clip \"Shot\" [0, 30) in 10 out 40 media \"shot.mov\" reel "
                            "\"SHOT\" tc " +
                            label),
              std::string::npos)
        << o.output;
  }

  kv_test::Outcome Open(const std::string& project, const std::string& args) {
    return kv_test::RunProgram("--bundles '" + scratch_ + "/bundles' --root '" + scratch_ +
                               "/root' --fixed-time 0 --project '" + project + "' " + args);
  }

  // The sequence's CMX 3600 list from the project, as its event line reads.
  std::string ListedEvent(const std::string& project) {
    kvtest::WriteFile(scratch_ + "/export.json",
                      R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 3400A/3600"},)"
                      R"( {"press": "okButton"}]}, "files": ["cut.edl"]})");
    const kv_test::Outcome o = Open(project,
                                    "--select Cut --command 'Export Edit Decision "
                                    "List...' --script '" +
                                        scratch_ + "/export.json' --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::string list = scratch_ + "/root/output/cut.edl";
    if (!fs::exists(list)) return "";
    const std::string text = kvtest::ReadFile(list);
    const auto at = text.find("\n001 ");
    return at == std::string::npos ? text : text.substr(at + 1, text.find('\r', at) - at - 1);
  }
};

class MovieStartTimecode : public MovieProjectRuns,
                           public ::testing::WithParamInterface<StartTimecodeCase> {};

TEST_P(MovieStartTimecode, StandsWhileTheMoviesBytesStand) {
  const StartTimecodeCase& c = GetParam();
  const std::string folder = scratch_ + "/project";
  MakeMovie(folder, "10:00:00:00");
  WriteProject(folder + "/named.kvproj", c.stated);
  ExpectListedAt(folder + "/named.kvproj", "--save '" + folder + "/saved.kvproj'", c.first);

  std::string reopened = folder + "/saved.kvproj";
  const std::string movie = folder + "/media/shot.mov";
  switch (c.between) {
    case Between::kNothing:
      break;
    case Between::kTouch:
      fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
      break;
    case Between::kCopyFolder: {
      const std::string copy = scratch_ + "/copy";
      fs::copy(folder, copy, fs::copy_options::recursive);
      const std::string copied = copy + "/media/shot.mov";
      fs::last_write_time(copied, fs::last_write_time(movie) + std::chrono::hours(2));
      reopened = copy + "/saved.kvproj";
      break;
    }
    case Between::kRewrite:
      MakeMovie(folder, "12:00:00:00");
      break;
    case Between::kPictureBytes: {
      std::vector<char> bytes = Bytes(movie);
      const std::string media_data = "mdat";
      const auto at = std::search(bytes.begin(), bytes.end(), media_data.begin(), media_data.end());
      ASSERT_LT(at + 1000, bytes.end());
      at[500] = static_cast<char>(at[500] ^ 0x5A);  // inside the first picture's coded data
      PutBytes(movie, bytes);
      fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
      break;
    }
    case Between::kTouchAfterByteDigest: {
      json saved = json::parse(kvtest::ReadFile(reopened));
      const std::string digest = ByteDigest(movie);
      int noted = 0;
      ForEachMovieNote(&saved, [&](json* seen) {
        seen->erase("described");
        (*seen)["digest"] = digest;
        ++noted;
      });
      ASSERT_GT(noted, 0) << saved.dump(1);
      kvtest::WriteFile(reopened, saved.dump(1));
      fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
      break;
    }
  }

  ExpectListedAt(reopened, "--save '" + folder + "/again.kvproj'", c.again);
  // The list cuts the movie at in 10, so its source runs from the tenth frame past the start.
  const std::string event = ListedEvent(folder + "/again.kvproj");
  const std::string start = std::string(c.again).substr(0, 8);
  EXPECT_NE(event.find(start + ":10 " + start.substr(0, 6) + "01:15"), std::string::npos) << event;
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieStartTimecode, ::testing::ValuesIn(kStartTimecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HighRateCase {
  const char* name;
  int rate;      // the movie's frames a second, and the labels a second of its timecode track
  bool touched;  // the movie is touched between the saved project and its next open
};

const HighRateCase kHighRateCases[] = {
    {"At240", 240, false},
    // Near the most labels a second a timecode track counts (its count is one byte).
    {"At250Touched", 250, true},
};

class HighFrameRateMovieTimecode : public MovieProjectRuns,
                                   public ::testing::WithParamInterface<HighRateCase> {};

// A movie of more frames a second than the host plays, named by a project without a start
// timecode: the host reads its timecode track, writes it with the project saved, and opens that
// project again (a touch of the movie between), saving it again as it was.
TEST_P(HighFrameRateMovieTimecode, IsKeptThroughASaveAndOpensAgain) {
  const HighRateCase& c = GetParam();
  const std::string folder = scratch_ + "/project";
  ASSERT_EQ(movie_test::Run(
                "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=" + std::to_string(c.rate) +
                " -t 0.5 -c:v mjpeg -timecode 01:00:00:00 '" + folder + "/media/shot.mov'")
                .status,
            0);
  WriteProject(folder + "/named.kvproj", "");
  const std::string listed =
      "V1.1 clip \"Shot\" [0, 30) in 10 out 40 media \"shot.mov\" reel \"SHOT\" tc 01:00:00:00";
  const kv_test::Outcome first =
      Open(folder + "/named.kvproj", "--list --save '" + folder + "/saved.kvproj'");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find(listed), std::string::npos) << first.output;
  const json saved = json::parse(kvtest::ReadFile(folder + "/saved.kvproj"));
  const json& file =
      saved["project"]["dict"]["children"]["list"][0]["dict"]["media"]["dict"]["vidm"]["dict"]
           ["track"]["list"][0]["dict"]["clip"]["list"][0]["dict"]["file"]["v"];
  EXPECT_EQ(file["startTimecode"]["timeBase"], c.rate) << file.dump();
  EXPECT_EQ(file["startTimecode"]["frames"], 3600.0 * c.rate) << file.dump();
  if (c.touched) {
    const std::string movie = folder + "/media/shot.mov";
    fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
  }
  const kv_test::Outcome again =
      Open(folder + "/saved.kvproj", "--list --save '" + folder + "/again.kvproj'");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find(listed), std::string::npos) << again.output;
  if (!c.touched) {
    EXPECT_EQ(kvtest::ReadFile(folder + "/again.kvproj"),
              kvtest::ReadFile(folder + "/saved.kvproj"));
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, HighFrameRateMovieTimecode, ::testing::ValuesIn(kHighRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A project noting the movie as it is (its size and date), with a note of the comparison that
// the host cannot read or can, the movie then left alone or touched.
struct SeenNoteCase {
  const char* name;
  const char* key;   // "digest" or "described"
  const char* note;  // its JSON value
  bool touched;
  const char* listed;  // the movie's timecode as the run lists it
};

// The project states 11:00:00:00 of a movie whose track says 10:00:00:00: a note passed over
// leaves the movie compared by its size and date alone, so that the project's statement stands
// while the date does and gives way once the movie is touched.
const SeenNoteCase kSeenNoteCases[] = {
    {"UpperCaseDigest", "digest", R"("0123456789ABCDEF")", false, "11:00:00:00"},
    {"UpperCaseDigestTouched", "digest", R"("0123456789ABCDEF")", true, "10:00:00:00"},
    {"ShortDigest", "digest", R"("0123")", false, "11:00:00:00"},
    {"LongDigestTouched", "digest", R"("0123456789abcdef0")", true, "10:00:00:00"},
    {"NumberDigest", "digest", "81985529216486895", false, "11:00:00:00"},
    {"NullDigestTouched", "digest", "null", true, "10:00:00:00"},
    {"UpperCaseDescribedTouched", "described", R"("0123456789ABCDEF")", true, "10:00:00:00"},
    {"ListDescribed", "described", "[1, 2]", false, "11:00:00:00"},
};

class MovieSeenNote : public MovieProjectRuns,
                      public ::testing::WithParamInterface<SeenNoteCase> {};

TEST_P(MovieSeenNote, UnreadableNoteIsPassedOver) {
  const SeenNoteCase& c = GetParam();
  const std::string folder = scratch_ + "/project";
  MakeMovie(folder, "10:00:00:00");
  const std::string movie = folder + "/media/shot.mov";
  struct stat st {};
  ASSERT_EQ(::stat(movie.c_str(), &st), 0);
  json seen = {
      {"size", static_cast<int64_t>(st.st_size)},
      {"modified", static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}};
  seen[c.key] = json::parse(c.note);
  WriteProject(folder + "/named.kvproj", "11:00:00:00", seen);
  if (c.touched) fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
  ExpectListedAt(folder + "/named.kvproj", "--save '" + folder + "/saved.kvproj'", c.listed);

  // The project saved notes what the movie now tells in a form the host reads back.
  json saved = json::parse(kvtest::ReadFile(folder + "/saved.kvproj"));
  ForEachMovieNote(&saved, [](json* note) {
    EXPECT_FALSE(note->contains("digest")) << *note;
    const std::string described = note->value("described", "");
    EXPECT_EQ(described.size(), 16u) << *note;
    EXPECT_EQ(described.find_first_not_of("0123456789abcdef"), std::string::npos) << *note;
  });
  fs::last_write_time(movie, fs::last_write_time(movie) + std::chrono::hours(1));
  ExpectListedAt(folder + "/saved.kvproj", "", c.listed);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieSeenNote, ::testing::ValuesIn(kSeenNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
