// Removing pulldown from one DV file in place: ffprobe reads the kept frames at their own
// positions with film-frame durations, the frame data is untouched, and a file that cannot be
// rewritten soundly stays byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/case_names.h"

namespace {

using tevrin_test::kPulldown;
using tevrin_test::Packet;
using tevrin_test::PictureHashes;
using tevrin_test::Probe;

class Rewrite : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"))
        << "ffprobe is required (scripts/setup installs it)";
    tevrin_test::LoadTevrinBundle();
    if (HasFatalFailure()) return;
    InternKeys();
    live_ = kv::core::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(kv::core::LiveBlocks(), live_);
    gFile = nullptr;
    HostTest::TearDown();
  }
  int32_t Remove(const std::string& path, bool* newRecord) {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    QVRef<QVFileRec> rewritten;
    const int32_t err = PFPRemovePulldownFromFile(file.get(), rewritten.out());
    *newRecord = static_cast<bool>(rewritten);
    if (rewritten) QVFileRecCloseReaders(rewritten.get(), 0, 0);
    QVFileRecCloseReaders(file.get(), 0, 0);
    return err;
  }
  std::size_t live_ = 0;
};

struct PhaseCase {
  int phase;
  bool sound;
  int32_t first_duration;  // of the first kept frame
  bool first_kept;         // the file's first frame is kept
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << "phase " << c.phase << (c.sound ? " with sound" : "");
}

const PhaseCase kPhaseCases[] = {
    {0, true, 125, true},  {2, true, 175, false}, {3, true, 200, false},
    {4, true, 225, false}, {1, false, 125, true},
};

class RewritePhases : public Rewrite, public testing::WithParamInterface<PhaseCase> {};

TEST_P(RewritePhases, KeepsFramesInPlaceAtFilmDurations) {
  const PhaseCase& c = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "1", 2997, c.sound));
  const auto frames = movie_test::VideoFrames(path);
  ASSERT_GE(frames.size(), 29u);
  ASSERT_TRUE(tevrin_test::PatchFrames(path, 0, frames.size(), c.phase, kPulldown));
  const std::vector<char> before = movie_test::ReadFile(path);
  // The packs the cases give the frames are no part of the pictures: ffmpeg reads them once for
  // the movies with sound and once for those without.
  static std::map<bool, std::vector<std::string>> made;
  if (!made.contains(c.sound)) made[c.sound] = PictureHashes(path);
  const std::vector<std::string>& pictures = made[c.sound];
  ASSERT_EQ(pictures.size(), frames.size());

  bool newRecord = false;
  ASSERT_EQ(Remove(path, &newRecord), 0);
  EXPECT_TRUE(newRecord);

  std::vector<Packet> expected;
  std::vector<std::string> keptPictures;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool dropped = (c.phase + static_cast<int>(i)) % 5 == 2 || (i == 0 && !c.first_kept);
    if (dropped) continue;
    expected.push_back({expected.empty() ? c.first_duration : 125, frames[i].first});
    keptPictures.push_back(pictures[i]);
  }
  EXPECT_EQ(Probe(path).video, expected);
  EXPECT_EQ(PictureHashes(path), keptPictures);
  // Every frame's bytes are where they were.
  const std::vector<char> after = movie_test::ReadFile(path);
  ASSERT_GE(after.size(), before.size());
  for (const auto& [offset, size] : frames) {
    ASSERT_TRUE(
        std::equal(before.begin() + offset, before.begin() + offset + size, after.begin() + offset))
        << offset;
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, RewritePhases, testing::ValuesIn(kPhaseCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.phase, info.param.sound);
                         });

class SoundShift : public Rewrite, public testing::WithParamInterface<std::pair<int, int64_t>> {};

// A file starting at phase 1 keeps its first frame a film frame early: its sound starts 400
// samples (at 48 kHz; the same time at other rates) into its media.
TEST_P(SoundShift, StartsTheSoundLaterByTheStartOffset) {
  const auto [rate, samples] = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "1", 2997, true, rate));
  ASSERT_TRUE(
      tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 1, kPulldown));
  const std::vector<Packet> sound = Probe(path).sound;
  ASSERT_FALSE(sound.empty());
  ASSERT_GT(sound[0].pos, 0);
  bool newRecord = false;
  ASSERT_EQ(Remove(path, &newRecord), 0);
  EXPECT_TRUE(newRecord);
  const tevrin_test::Probed rewritten = Probe(path);
  ASSERT_FALSE(rewritten.sound.empty());
  EXPECT_EQ(rewritten.sound[0].pos, sound[0].pos + samples * 4)
      << "stereo 16-bit frames of 4 bytes";
  ASSERT_FALSE(rewritten.video.empty());
  EXPECT_EQ(rewritten.video[0].duration, 125);
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundShift,
                         testing::Values(std::pair<int, int64_t>{48000, 400},
                                         std::pair<int, int64_t>{44100, 368},
                                         std::pair<int, int64_t>{32000, 267}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.first, info.param.second);
                         });

// The first `count` stereo 16-bit samples of the movie's sound from `from` on, decoded by
// ffmpeg and cut by sox.
std::string SoundSamples(const std::string& path, int from, int count) {
  const std::string wav = path + ".wav";
  if (movie_test::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c:a pcm_s16le '" + wav + "'")
          .status != 0)
    return {};
  return movie_test::Run("sox '" + wav + "' -t raw -e signed -b 16 - trim " + std::to_string(from) +
                         "s " + std::to_string(count) + "s")
      .output;
}

// Makes the video track start one frame into its media and, with `unlisted` above 0, takes the
// first samples of the sound off its index while their bytes stay in the file.
void TrimTracks(const std::string& path, uint32_t unlisted) {
  movie_test::OpenMovie open(path, kMovReadWritePermission);
  ASSERT_EQ(open.err, kMovNoErr);
  SetMovieTimeScale(open.movie, 2997);
  Track video = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  const TimeValue frames = GetMediaDuration(GetTrackMedia(video));
  ASSERT_EQ(DeleteTrackSegment(video, 0, GetTrackDuration(video)), kMovNoErr);
  ASSERT_EQ(InsertMediaIntoTrack(video, 0, 100, frames - 100, 0x10000), kMovNoErr);
  if (unlisted > 0) {
    Track sound = GetMovieIndTrackType(open.movie, 1, kMovSoundMediaType, kMovTrackMediaType);
    Media media = GetTrackMedia(sound);
    std::vector<SampleReference64Record> records(1024);
    Handle description = NewHandle(0);
    int32_t count = 0;
    TimeValue at = 0;
    ASSERT_EQ(GetMediaSampleReferences64(media, 0, &at, description, nullptr, 1024, &count,
                                         records.data()),
              kMovNoErr);
    ASSERT_GT(records[0].numberOfSamples, unlisted);
    const uint32_t frame = records[0].dataSize / records[0].numberOfSamples;
    records[0].dataOffset += int64_t{unlisted} * frame;
    records[0].dataSize -= unlisted * frame;
    records[0].numberOfSamples -= unlisted;
    void* track = nullptr;
    void* trimmed = nullptr;
    ASSERT_EQ(QVMovieNewTrackLike(open.movie, sound, kMovSoundMediaType, 0, 1, &track, &trimmed),
              0);
    ASSERT_EQ(AddMediaSampleReferences64(static_cast<Media>(trimmed), description, count,
                                         records.data(), nullptr),
              kMovNoErr);
    DisposeHandle(description);
    ASSERT_EQ(InsertMediaIntoTrack(static_cast<Track>(track), 0, 0,
                                   GetMediaDuration(static_cast<Media>(trimmed)), 0x10000),
              kMovNoErr);
    DisposeMovieTrack(sound);
  }
  ASSERT_EQ(UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr), kMovNoErr);
}

struct ExtensionCase {
  const char* name;
  uint32_t unlisted;  // sound samples taken off the index in front of the first listed one
  int first;          // the source sample the rewritten sound starts with
};

// A video media starting above 50 units at phase 3 keeps its first frame, and the sound is to
// start 800 samples earlier. In front of ffmpeg's first sound chunk lies a video frame, which
// must not play as sound: the sound starts at its first sample. Sound the index no longer lists
// is taken.
const ExtensionCase kExtensionCases[] = {
    {"InterleavedVideoBytesAreNotTakenAsSound", 0, 0},
    {"UnlistedSoundBytesAreTaken", 1000, 200},
};

class BackwardExtension : public Rewrite, public testing::WithParamInterface<ExtensionCase> {};

TEST_P(BackwardExtension, TakesOnlySoundBytesInFrontOfTheSound) {
  const ExtensionCase& c = GetParam();
  ASSERT_TRUE(movie_test::HaveTool("sox")) << "sox is required (scripts/setup installs it)";
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "1", 2997, true));
  const std::string source = root_ + "/source.mov";
  std::filesystem::copy_file(path, source);
  // Frame 1, where the trimmed video starts, is of phase 3.
  ASSERT_TRUE(
      tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 2, kPulldown));
  TrimTracks(path, c.unlisted);
  if (HasFatalFailure()) return;
  bool newRecord = false;
  ASSERT_EQ(Remove(path, &newRecord), 0);
  EXPECT_TRUE(newRecord);
  const std::string expected = SoundSamples(source, c.first, 1600);
  ASSERT_EQ(expected.size(), 1600u * 4);
  EXPECT_TRUE(SoundSamples(path, 0, 1600) == expected);
}

INSTANTIATE_TEST_SUITE_P(Sound, BackwardExtension, testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnfitFirstFrameCase {
  const char* name;
  const tevrin_test::Pack* pack;  // of every frame, none: the frames carry no pack
};

// The phases cannot be known without a pack; plain 2:3 pulldown has its mixed frames elsewhere
// than at phase 2, so that dropping those would keep a mixed frame and lose a film frame.
const UnfitFirstFrameCase kUnfitFirstFrames[] = {
    {"WithoutAPack", nullptr},
    {"OfPlainPulldown", &tevrin_test::kPlainPulldown},
};

class UnfitFirstFrame : public Rewrite, public testing::WithParamInterface<UnfitFirstFrameCase> {};

TEST_P(UnfitFirstFrame, FailsTheFileUntouched) {
  const UnfitFirstFrameCase& c = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "0.5", 2997, false));
  if (c.pack != nullptr) {
    ASSERT_TRUE(
        tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 0, *c.pack));
  }
  const std::vector<char> before = movie_test::ReadFile(path);
  bool newRecord = true;
  EXPECT_EQ(Remove(path, &newRecord), kQVErrGeneral);
  EXPECT_FALSE(newRecord);
  EXPECT_TRUE(movie_test::ReadFile(path) == before);
}

INSTANTIATE_TEST_SUITE_P(FirstFrame, UnfitFirstFrame, testing::ValuesIn(kUnfitFirstFrames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
