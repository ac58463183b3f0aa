// Command 9059 through the kavanta program on a selected bin of DV movies that ffmpeg makes,
// with a scripted user: which files are rewritten and how ffprobe reads them afterwards, the
// warning that names each dropped file with its cause, and cancels that leave files untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "platform/movies/kvmovies.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"
#include "tests/support/scratch_folder.h"

namespace {

using tevrin_test::kPulldown;
using tevrin_test::Packet;
using tevrin_test::PictureHashes;
using tevrin_test::Probe;
using tevrin_test::Probed;

// Where the file's first top-level movie atom starts: everything in front is media data.
int64_t MovieAtomOffset(const std::vector<char>& bytes) {
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto b = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])); };
    uint64_t size = b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (size_t i = 8; i < 16; ++i) size = size << 8 | b(at + i);
    }
    if (std::string(&bytes[at + 4], 4) == "moov") return static_cast<int64_t>(at);
    if (size < 8) break;
    at += size;
  }
  return -1;
}

// The video track of the movie starts one frame (100 units) into its media; the sound track
// is left as it is.
bool StartVideoOneFrameLate(const std::string& path) {
  movie_test::OpenMovie open(path, kMovReadWritePermission);
  if (open.err != kMovNoErr) return false;
  SetMovieTimeScale(open.movie, 2997);
  Track video = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  const TimeValue media = GetMediaDuration(GetTrackMedia(video));
  return DeleteTrackSegment(video, 0, GetTrackDuration(video)) == kMovNoErr &&
         InsertMediaIntoTrack(video, 0, 100, media - 100, 0x10000) == kMovNoErr &&
         TrackTimeToMediaTime(0, video) == 100 &&
         UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr) == kMovNoErr;
}

class RemoveCommand : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"))
        << "ffprobe is required (scripts/setup installs it)";
    CopyBundleAndProject(KV_BUNDLE_DIR "/Tevrin.bundle");
    std::filesystem::create_directories(scratch_ + "/project/media");
  }
  std::string Media(const std::string& name) const { return scratch_ + "/project/media/" + name; }

  // A regular 24p DV movie of one second with sound, starting at the phase.
  bool MakePulldownDv(const std::string& name, int phase) {
    const std::string path = Media(name);
    return tevrin_test::MakeDv(path, "1", 2997, true) &&
           tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), phase,
                                    kPulldown);
  }

  // Runs command 9059 on the bin "Footage" of the project holding the media, the user answering
  // as the script says.
  kv_test::Outcome Run(const std::vector<std::string>& media, const std::string& script) {
    return RunCommand(media, "9059", script);
  }

  // Runs the command (an id or a title) on the bin "Footage" as Run does; the host keeps its
  // preferences under the root from one run to the next.
  kv_test::Outcome RunCommand(const std::vector<std::string>& media, const std::string& command,
                              const std::string& script) {
    std::ofstream(scratch_ + "/project/bin.kvproj") << tevrin_test::BinProject(media);
    std::ofstream(scratch_ + "/user.json") << script;
    return kv_test::RunProgram(
        "--bundles '" + scratch_ + "/bundles' --root '" + scratch_ + "/root' --project '" +
        scratch_ + "/project/bin.kvproj' --select Footage --command '" + command + "' --script '" +
        scratch_ + "/user.json' --no-save --fixed-time 0 --verbose");
  }

  std::map<std::string, std::vector<char>> Snapshot(const std::vector<std::string>& media) const {
    std::map<std::string, std::vector<char>> bytes;
    for (const std::string& m : media) bytes[m] = movie_test::ReadFile(Media(m));
    return bytes;
  }
};

struct PhaseCase {
  const char* name;
  int phase;               // of the file's first frame
  bool late_start;         // the video track starts one frame into its media
  int64_t first_duration;  // of the first kept frame
  bool first_kept;         // the track's first frame is kept
  int64_t sound_bytes;     // where the rebuilt sound starts against the old, in bytes
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

// Sound is stereo 16-bit: 4 bytes a sample. Phase 1 starts the sound 400 samples later; phase 3
// on a track starting 100 units into its media would start it 800 samples earlier, but the bytes
// in front of ffmpeg's first sound chunk are a video frame: the rebuilt sound starts at its first
// sample.
const PhaseCase kPhaseCases[] = {
    {"phase_0", 0, false, 125, true, 0},  {"phase_1", 1, false, 125, true, 1600},
    {"phase_2", 2, false, 175, false, 0}, {"phase_3", 3, false, 200, false, 0},
    {"phase_4", 4, false, 225, false, 0}, {"phase_3_late_start", 3, true, 125, true, 0},
};

class RemoveCommandPhases : public RemoveCommand,
                            public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(RemoveCommandPhases, KeepsFramesInPlaceAtFilmDurations) {
  const PhaseCase& c = GetParam();
  const std::string path = Media("Reel.mov");
  // The track's first frame carries the phase of the case.
  ASSERT_TRUE(MakePulldownDv("Reel.mov", c.late_start ? (c.phase + 4) % 5 : c.phase));
  auto frames = movie_test::VideoFrames(path);
  // The cases' movies differ only in their frames' packs, which are no part of the pictures or
  // the packets: ffmpeg and ffprobe read the first case's once for all.
  static const std::vector<std::string> made_pictures = PictureHashes(path);
  static const Probed made = Probe(path);
  std::vector<std::string> pictures = made_pictures;
  ASSERT_EQ(pictures.size(), frames.size());
  Probed probed = made;
  const std::vector<Packet> sound = probed.sound;
  ASSERT_FALSE(sound.empty());
  if (c.late_start) {
    ASSERT_TRUE(StartVideoOneFrameLate(path));
    frames.erase(frames.begin());
    pictures.erase(pictures.begin());
    probed = Probe(path);
  }
  const std::string oldDuration = probed.duration;
  const std::vector<char> before = movie_test::ReadFile(path);

  const kv_test::Outcome o = Run({"Reel.mov"}, "{}");
  ASSERT_NE(o.output.find("command 9059: done"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("QVClipReplaceItemSources \"Reel\" 1 item(s) -> Reel.mov"),
            std::string::npos)
      << "the clip plays the rewritten file\n"
      << o.output;

  std::vector<Packet> expected;
  std::vector<std::string> kept;
  int64_t total = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if ((c.phase + static_cast<int>(i)) % 5 == 2 || (i == 0 && !c.first_kept)) continue;
    expected.push_back({expected.empty() ? c.first_duration : 125, frames[i].first});
    kept.push_back(pictures[i]);
    total += expected.back().duration;
  }
  const Probed rewritten = Probe(path);
  EXPECT_EQ(rewritten.video, expected);
  EXPECT_EQ(PictureHashes(path), kept);
  EXPECT_EQ(rewritten.frame_rate, "2997/125");
  EXPECT_EQ(rewritten.duration, std::to_string(total));
  // The film frames span the video frames' time, to within the frame that the cadence's
  // first group leaves out or lengthens.
  EXPECT_LE(std::llabs(total - std::atoll(oldDuration.c_str())), 125) << oldDuration;

  // No byte of media data moved or changed: only a new movie atom was added.
  const std::vector<char> after = movie_test::ReadFile(path);
  const int64_t data = MovieAtomOffset(before);
  ASSERT_GT(data, 0);
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + data, after.begin()));

  const std::vector<Packet>& rebuilt = rewritten.sound;
  ASSERT_FALSE(rebuilt.empty());
  if (c.sound_bytes == 0 && !c.late_start) {
    EXPECT_EQ(rebuilt, sound) << "the sound is left as it is";
  } else {
    EXPECT_EQ(rebuilt[0].pos, sound[0].pos + c.sound_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Tevrin, RemoveCommandPhases, ::testing::ValuesIn(kPhaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UserFileCase {
  const char* name;
  const tevrin_test::Pack* pack;  // of every frame, from phase 0
  const char* options;  // the actions of the removal options dialog in a run before, "" for none
  const char* failure;  // what the failed command says, "" when the file is rewritten
};

void PrintTo(const UserFileCase& c, std::ostream* os) { *os << c.name; }

const UserFileCase kUserFileCases[] = {
    // Plain 2:3 pulldown mixes fields in two frames of five: removing the frames of phase 2
    // would keep a mixed frame and lose a film frame.
    {"PlainPulldownIsLeftOut", &tevrin_test::kPlainPulldown, "",
     "Ferry.mov: the first frame is not marked 24p with advanced pulldown."},
    // The user chose to keep the originals and have new media files written, which this command
    // does not do.
    {"NewMediaFilesChosen", &kPulldown,
     R"({"set": "removalMethod", "value": 2}, {"choose": "clipOptions", "item": 2})",
     "The removal options do not ask for the media files to be rewritten in place, the only way "
     "this command removes pulldown: it writes no new media files to a folder. No file was "
     "changed. To remove the pulldown, choose \"Rewrite the media files in place\" in Removal "
     "Options."},
    {"RewriteInPlaceChosen", &kPulldown,
     R"({"set": "removalMethod", "value": 1}, {"choose": "clipOptions", "item": 2})", ""},
};

class UserFile : public RemoveCommand, public ::testing::WithParamInterface<UserFileCase> {};

// The user's only copy of a file is rewritten in place only when its frames say advanced pulldown
// and the user has not chosen to keep it; otherwise the command fails, says why and leaves every
// byte.
TEST_P(UserFile, IsRewrittenOnlyWhenCheckedAndChosen) {
  const UserFileCase& c = GetParam();
  const std::string path = Media("Ferry.mov");
  ASSERT_TRUE(tevrin_test::MakeDv(path, "1", 2997, true));
  ASSERT_TRUE(tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 0, *c.pack));
  const std::vector<char> before = movie_test::ReadFile(path);
  if (*c.options != '\0') {
    const kv_test::Outcome chosen = RunCommand(
        {"Ferry.mov"}, "Removal Options",
        std::string(R"({"dialogs": {"8100": [)") + c.options + R"(, {"press": "ok"}]}})");
    ASSERT_EQ(chosen.status, 0) << chosen.output;
  }
  const kv_test::Outcome o = Run({"Ferry.mov"}, "{}");
  if (*c.failure == '\0') {
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("command 9059: done"), std::string::npos) << o.output;
    EXPECT_EQ(Probe(path).frame_rate, "2997/125");
  } else {
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(std::string("kavanta: command 9059 failed: ") + c.failure),
              std::string::npos)
        << o.output;
    EXPECT_TRUE(movie_test::ReadFile(path) == before) << "the file was rewritten";
    EXPECT_NE(o.output.find("undo steps: 0"), std::string::npos) << o.output;
  }
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Tevrin, UserFile, ::testing::ValuesIn(kUserFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bin of the mixed selection: one file to rewrite and one dropped for each cause.
const std::vector<std::string> kMixedBin = {"Good.mov",  "Other.mov", "Pal.mov",
                                            "Sound.mov", "Scale.mov", "Break.mov"};

class MixedBin : public RemoveCommand {
 protected:
  // The files are made once for all the tests of the bin and copied into each test's project.
  static void SetUpTestSuite() {
    made_folder_ = new kv_test::ScratchFolder;
    made_ = made_folder_->path();
    const auto at = [](const std::string& name) { return made_ + "/" + name; };
    const auto pulldown = [&](const std::string& name, int timescale, const char* sound,
                              int phase) {
      return tevrin_test::MakeDv(at(name), "1", timescale, true, 48000, sound) &&
             tevrin_test::PatchFrames(at(name), 0, movie_test::VideoFrames(at(name)).size(), phase,
                                      kPulldown);
    };
    ok_ = !made_.empty() && pulldown("Good.mov", 2997, "pcm_s16be", 0) &&
          movie_test::Run(
              "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 "
              "-t 0.5 -c:v mjpeg '" +
              at("Other.mov") + "'")
                  .status == 0 &&
          movie_test::MakePalDv(at("Pal.mov")) && pulldown("Sound.mov", 2997, "pcm_mulaw", 0) &&
          pulldown("Scale.mov", 30000, "pcm_s16be", 0) &&
          pulldown("Break.mov", 2997, "pcm_s16be", 1) &&
          tevrin_test::PatchFrames(at("Break.mov"), 5, 6, 0, kPulldown);
  }
  static void TearDownTestSuite() {
    delete made_folder_;
    made_folder_ = nullptr;
  }
  void SetUp() override {
    RemoveCommand::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ok_) << "the bin's movies could not be made";
    for (const std::string& m : kMixedBin) std::filesystem::copy_file(made_ + "/" + m, Media(m));
    before_ = Snapshot(kMixedBin);
  }
  static inline kv_test::ScratchFolder* made_folder_ = nullptr;
  static inline std::string made_;
  static inline bool ok_ = false;
  std::map<std::string, std::vector<char>> before_;
};

TEST_F(MixedBin, WarningNamesEachDroppedFileAndOnlyTheEligibleOneChanges) {
  const kv_test::Outcome o = Run(kMixedBin, R"({"alerts": ["Continue"]})");
  ASSERT_NE(o.output.find("command 9059: done"), std::string::npos) << o.output;
  const char* const lines[] = {
      "Other.mov: not 29.97 fps NTSC DV.",
      "Pal.mov: not 29.97 fps NTSC DV.",
      "Scale.mov: not 29.97 fps NTSC DV.",
      "Break.mov: the pulldown cadence breaks at 00:00:00;05.",
  };
  const size_t warning = o.output.find("alert [warning] Remove Advanced Pulldown: ");
  ASSERT_NE(warning, std::string::npos) << o.output;
  const size_t end = o.output.find(" -> Continue", warning);
  ASSERT_NE(end, std::string::npos) << o.output;
  const std::string text = o.output.substr(warning, end - warning);
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // A file dropped for its sound has no line of its own.
  EXPECT_EQ(text.find("Sound.mov"), std::string::npos) << text;

  const auto after = Snapshot(kMixedBin);
  for (const std::string& m : kMixedBin) {
    EXPECT_EQ(after.at(m) == before_.at(m), m != "Good.mov") << m;
  }
  EXPECT_EQ(Probe(Media("Good.mov")).frame_rate, "2997/125");
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
}

// An offline file (its media file gone) is left out with a line of its own: beside a file that
// is rewritten, in the warning; beside one that is not eligible, in the error alert of a run that
// rewrote nothing and failed.
TEST_F(MixedBin, AnOfflineFileIsNamedBesideTheOther) {
  const char* const offline = "Gone.mov: offline; its media file cannot be found.";
  {
    const kv_test::Outcome o = Run({"Good.mov", "Gone.mov"}, R"({"alerts": ["Continue"]})");
    EXPECT_EQ(o.status, 0) << o.output;
    const size_t warning = o.output.find("alert [warning] Remove Advanced Pulldown: ");
    ASSERT_NE(warning, std::string::npos) << o.output;
    const std::string text = o.output.substr(warning, o.output.find(" -> ", warning) - warning);
    EXPECT_NE(text.find(offline), std::string::npos) << text;
    EXPECT_EQ(Probe(Media("Good.mov")).frame_rate, "2997/125");
  }
  {
    const kv_test::Outcome o = Run({"Other.mov", "Gone.mov"}, "{}");
    EXPECT_EQ(o.status, 1) << o.output;
    const size_t alert = o.output.find("alert [error] Remove Advanced Pulldown: ");
    ASSERT_NE(alert, std::string::npos) << o.output;
    const std::string text = o.output.substr(alert, o.output.find(" -> ", alert) - alert);
    EXPECT_NE(text.find("Other.mov: not 29.97 fps NTSC DV."), std::string::npos) << text;
    EXPECT_NE(text.find(offline), std::string::npos) << text;
    EXPECT_EQ(movie_test::ReadFile(Media("Other.mov")), before_.at("Other.mov"));
  }
}

// A file that cannot be written (locked) is named with that cause in the alert of a run that
// rewrote nothing and failed, and keeps every byte.
TEST_F(MixedBin, ALockedFileIsNamedAsNotWritable) {
  ASSERT_EQ(kv::files::SetLocked(Media("Good.mov"), true), 0);
  const kv_test::Outcome o = Run({"Good.mov"}, "{}");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("Good.mov: the file cannot be written: it is locked, on a read-only "
                          "volume or in a folder that cannot be written."),
            std::string::npos)
      << o.output;
  EXPECT_EQ(movie_test::ReadFile(Media("Good.mov")), before_.at("Good.mov"));
}

struct CancelCase {
  const char* name;
  const char* script;
  const char* outcome;  // what the program says of the command
  const char* changed;  // the one file rewritten before the cancel, "" for none
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

// The progress windows open in this order: the eligibility step's, the cadence check's of each
// kept file (Good, then Break), the removal's, then one per file rewritten.
const CancelCase kCancels[] = {
    {"stop_at_the_warning", R"({"alerts": ["Stop"]})", "command 9059: cancelled", ""},
    {"cancel_while_checking", R"({"progress": [{"cancelAt": 2}]})", "command 9059: cancelled", ""},
    {"cancel_while_checking_a_file", R"({"progress": [{}, {"cancelAt": 3}]})",
     "command 9059: cancelled", ""},
    {"cancel_while_rewriting", R"({"progress": [{}, {}, {}, {}, {"cancelAt": 1}]})",
     "command 9059: cancelled", ""},
};

class CancelledCommand : public MixedBin, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledCommand, LeavesEveryFileNotYetRewrittenByteIdentical) {
  const CancelCase& c = GetParam();
  const kv_test::Outcome o = Run(kMixedBin, c.script);
  EXPECT_NE(o.output.find(c.outcome), std::string::npos) << o.output;
  const auto after = Snapshot(kMixedBin);
  for (const std::string& m : kMixedBin) EXPECT_EQ(after.at(m) == before_.at(m), m != c.changed);
  EXPECT_NE(o.output.find("undo steps: 0"), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Tevrin, CancelledCommand, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return std::string(info.param.name); });

// Two files to rewrite: a cancel in the second one's progress leaves it untouched, while the
// first stays rewritten and the command's changes are kept.
TEST_F(RemoveCommand, CancelAfterARewriteKeepsItAndLeavesTheRestUntouched) {
  ASSERT_TRUE(MakePulldownDv("A.mov", 0));
  ASSERT_TRUE(MakePulldownDv("B.mov", 0));
  const auto before = Snapshot({"A.mov", "B.mov"});
  const kv_test::Outcome o =
      Run({"A.mov", "B.mov"}, R"({"progress": [{}, {}, {}, {}, {}, {"cancelAt": 1}]})");
  EXPECT_NE(o.output.find("command 9059: done"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("undo steps: 1"), std::string::npos) << o.output;
  const auto after = Snapshot({"A.mov", "B.mov"});
  EXPECT_NE(after.at("A.mov"), before.at("A.mov"));
  EXPECT_EQ(after.at("B.mov"), before.at("B.mov"));
  EXPECT_EQ(Probe(Media("A.mov")).frame_rate, "2997/125");
}

}  // namespace
