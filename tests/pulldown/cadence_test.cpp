// The pulldown cadence check on DV movies made by ffmpeg, their frames given pulldown packs:
// which files pass, which line names a dropped file and its failing frame, and which frames the
// check reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/movies/kvmovies_private.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/dv_pack_patcher.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/pulldown/tevrin_fixture.h"

namespace {

using kv::movies::dv::Pack;
using tevrin_test::kPlainPulldown;
using tevrin_test::kPulldown;
using tevrin_test::MakeDv;
using tevrin_test::MakeOneChunk;
using tevrin_test::PatchFrames;
constexpr int64_t kNtscFrameSize = 120000;

// The frames the check reads on one record of `count` frames of a regular cadence: one apart
// for eleven checks, then each step serves eleven checks and the last of them doubles it, up
// to 32.
std::vector<int64_t> Schedule(int64_t count) {
  std::vector<int64_t> frames;
  int64_t step = 1;
  int checks = 0;
  for (int64_t f = 0; f < count; f += step) {
    frames.push_back(f);
    if (++checks == 11 && step < 32) {
      step *= 2;
      checks = 0;
    }
  }
  return frames;
}

class CadenceCheck : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup installs it)";
    tevrin_test::LoadTevrinBundle();
    if (HasFatalFailure()) return;
    InternKeys();
    live_ = kv::core::LiveBlocks();
  }
  void TearDown() override {
    kv::movies::SetDataReadLog(false);
    EXPECT_EQ(kv::core::LiveBlocks(), live_);
    gFile = nullptr;
    HostTest::TearDown();
  }

  // Checks the file: 0 and whether it is eligible, with its report line ("" when none).
  int32_t Check(const std::string& path, bool* eligible, std::string* line) {
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    uint8_t flag = 2;
    QVRef<char> text;
    const int32_t err = PFPValidatePulldownInFile(file.get(), &flag, text.out());
    EXPECT_LE(flag, 1);
    *eligible = flag == 1;
    *line = text ? text.get() : "";
    QVFileRecCloseReaders(file.get(), 0, 0);
    return err;
  }

  std::size_t live_ = 0;
};

struct CadenceCase {
  const char* name;
  int first_phase;  // -1: frames without a pack
  int timescale;
  Pack pack;         // the pack of every frame
  int change_from;   // -1: none; else frames from here on carry `change_phase` onwards
  int change_to;     // end of the change (exclusive)
  int change_phase;  // -1: the changed frames lose their pack
  bool eligible;
  const char* line;        // the report line, "" when none
  bool one_chunk = false;  // video alone in one record, else chunks of a few frames and sound
  const Pack* change_pack = nullptr;  // the changed frames' pack, `pack` when none
};

void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.name; }

const CadenceCase kCases[] = {
    {"regular_from_phase_0", 0, 2997, kPulldown, -1, 0, 0, true, ""},
    {"regular_from_phase_2", 2, 2997, kPulldown, -1, 0, 0, true, ""},
    {"regular_from_phase_4", 4, 2997, kPulldown, -1, 0, 0, true, ""},
    // The frame 5 is checked itself (step 1); a phase off by one there breaks the cadence.
    {"break_at_frame_5", 1, 2997, kPulldown, 5, 6, 0, false,
     "dv.mov: the pulldown cadence breaks at 00:00:00;05."},
    // A frame gone from the cadence at 38: frame 40 is the first checked past it (step 4),
    // and the line names frame 40, not the next check.
    {"break_found_at_frame_40", 3, 2997, kPulldown, 38, 100, 2, false,
     "dv.mov: the pulldown cadence breaks at 00:00:01;10.", true},
    {"pack_unreadable_at_frame_12", 0, 2997, kPulldown, 12, 13, -1, false,
     "dv.mov: the pulldown data cannot be read at 00:00:00;12."},
    {"first_pack_unreadable", -1, 2997, kPulldown, -1, 0, 0, false,
     "dv.mov: the pulldown data of the first frame cannot be read."},
    {"first_frame_not_24p", 0, 2997, Pack{5, 30, 0, 0x09}, -1, 0, 0, false,
     "dv.mov: the first frame is not marked 24p with advanced pulldown."},
    // Plain 2:3 pulldown mixes fields in two frames of five: removing phase 2 would keep a
    // mixed frame and lose a film frame.
    {"plain_2_3_pulldown", 0, 2997, kPlainPulldown, -1, 0, 0, false,
     "dv.mov: the first frame is not marked 24p with advanced pulldown."},
    // Advanced pulldown up to frame 10, plain 2:3 pulldown in the same cadence from there on.
    {"advanced_flag_lost_at_frame_10", 0, 2997, kPulldown, 10, 100, 0, false,
     "dv.mov: the frame at 00:00:00;10 is not marked 24p with advanced pulldown.", false,
     &kPlainPulldown},
    // Frames of 1001 units would be rewritten at the wrong speed: not checked at all.
    {"time_scale_30000", 0, 30000, kPulldown, -1, 0, 0, false, "dv.mov: not 29.97 fps NTSC DV."},
};

class CadenceTable : public CadenceCheck, public testing::WithParamInterface<CadenceCase> {};

TEST_P(CadenceTable, KeepsRegularCadencesAndNamesTheFailingFrame) {
  const CadenceCase& c = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(MakeDv(path, "3.4", c.timescale, !c.one_chunk));
  if (c.one_chunk) {
    ASSERT_TRUE(MakeOneChunk(path));
  }
  const size_t count = movie_test::VideoFrames(path).size();
  ASSERT_GE(count, 100u);
  if (c.first_phase >= 0) {
    ASSERT_TRUE(PatchFrames(path, 0, count, c.first_phase, c.pack));
  }
  if (c.change_from >= 0) {
    ASSERT_TRUE(PatchFrames(path, static_cast<size_t>(c.change_from),
                            static_cast<size_t>(c.change_to), c.change_phase,
                            c.change_pack != nullptr ? *c.change_pack : c.pack));
  }
  const std::vector<char> before = movie_test::ReadFile(path);
  bool eligible = false;
  std::string line;
  ASSERT_EQ(Check(path, &eligible, &line), 0);
  EXPECT_EQ(eligible, c.eligible);
  EXPECT_EQ(line, c.line);
  EXPECT_TRUE(movie_test::ReadFile(path) == before) << "the check never writes";
}

INSTANTIATE_TEST_SUITE_P(Files, CadenceTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CadenceCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(CadenceCheck, ReadsOnOneChunkExactlyTheScheduledFrames) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(MakeDv(path, "5", 2997, false));
  ASSERT_TRUE(MakeOneChunk(path));
  const auto frames = movie_test::VideoFrames(path);
  ASSERT_EQ(frames.size(), 150u);
  ASSERT_TRUE(PatchFrames(path, 0, frames.size(), 2, kPulldown));

  kv::movies::SetDataReadLog(true);
  bool eligible = false;
  std::string line;
  ASSERT_EQ(Check(path, &eligible, &line), 0);
  const std::vector<kv::movies::DataRead> reads = kv::movies::DataReadLog();
  EXPECT_TRUE(eligible) << line;

  std::vector<kv::movies::DataRead> expected;
  for (int64_t f : Schedule(150))
    expected.push_back(
        {frames[0].first + f * kNtscFrameSize, static_cast<int32_t>(kNtscFrameSize)});
  EXPECT_EQ(reads, expected);
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(expected[11].offset, frames[12].first) << "the eleventh check doubles the step";
}

TEST_F(CadenceCheck, PalFileIsDroppedWithoutReadingAFrame) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(movie_test::MakePalDv(path));
  kv::movies::SetDataReadLog(true);
  bool eligible = true;
  std::string line;
  ASSERT_EQ(Check(path, &eligible, &line), 0);
  EXPECT_FALSE(eligible);
  EXPECT_EQ(line, "dv.mov: not 29.97 fps NTSC DV.");
  EXPECT_TRUE(kv::movies::DataReadLog().empty());
}

// A file that cannot be checked is never passed as if it had been.
TEST_F(CadenceCheck, FileWithoutPropertiesIsDroppedAndNamed) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(MakeDv(path, "0.5", 2997, false));
  ASSERT_TRUE(PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 0, kPulldown));
  kv::host::InjectFailure("QVFileRecGetDict", 0, 1, 0);
  bool eligible = true;
  std::string line;
  EXPECT_EQ(Check(path, &eligible, &line), 0);
  kv::host::ClearInjections();
  EXPECT_FALSE(eligible);
  EXPECT_EQ(line, "dv.mov: not 29.97 fps NTSC DV.");
}

// A movie the host's reader cannot read (here cut off before its movie atom) is named as
// damaged, never as a well-formed file of another kind.
TEST_F(CadenceCheck, DamagedMovieIsDroppedAsDamaged) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(MakeDv(path, "0.5", 2997, false));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  bool eligible = true;
  std::string line;
  EXPECT_EQ(Check(path, &eligible, &line), 0);
  EXPECT_FALSE(eligible);
  EXPECT_EQ(line, "dv.mov: the movie is damaged or cannot be read.");
}

// Gives the movie a new video track in place of its own: a media of the old frames'
// description whose data are in dataFile ("": the movie's own file), playing the old frames,
// or none when `empty`.
bool RebuildVideoTrack(const std::string& path, const std::string& dataFile, bool empty) {
  const auto frames = movie_test::VideoFrames(path);
  movie_test::OpenMovie open(path, kMovReadWritePermission);
  if (open.err != kMovNoErr || frames.empty()) return false;
  Track old = GetMovieIndTrackType(open.movie, 1, kMovVideoMediaType, kMovTrackMediaType);
  Fixed width = 0, height = 0;
  GetTrackDimensions(old, &width, &height);
  Handle description = NewHandle(0);
  GetMediaSampleDescription(GetTrackMedia(old), 1, description);
  DisposeMovieTrack(old);
  Handle reference = nullptr;
  if (!dataFile.empty()) {
    reference = NewHandle(static_cast<int64_t>(dataFile.size()));
    std::memcpy(*reference, dataFile.data(), dataFile.size());
  }
  Track track = NewMovieTrack(open.movie, width, height, 0);
  Media media = NewTrackMedia(track, kMovVideoMediaType, 2997, reference,
                              reference != nullptr ? OSType{kMovAliasDataRefType} : OSType{0});
  DisposeHandle(reference);
  bool ok = media != nullptr && SetMediaSampleDescription(media, 1, description) == kMovNoErr;
  for (size_t i = 0; ok && !empty && i < frames.size(); ++i) {
    SampleReference64Record r{frames[i].first, frames[i].second, 100, 1, 0};
    ok = AddMediaSampleReferences64(media, description, 1, &r, nullptr) == kMovNoErr;
  }
  if (ok && !empty)
    ok = InsertMediaIntoTrack(track, -1, 0, GetMediaDuration(media), 0x10000) == kMovNoErr;
  DisposeHandle(description);
  return ok && UpdateMovieResource(open.movie, open.ref, kMovDataForkResID, nullptr) == kMovNoErr;
}

// A movie the host opens but whose frames cannot be walked is left out as damaged, with its
// line and a debug line naming it and why; the check answers no failure, so that the other
// files of the selection are still checked.
struct UnwalkableCase {
  const char* name;
  bool emptyTrack;
  bool dataElsewhere;  // the frames are in a file that is gone
  const char* why;     // what the debug line says
};

void PrintTo(const UnwalkableCase& c, std::ostream* os) { *os << c.name; }

const UnwalkableCase kUnwalkable[] = {
    {"video_track_of_no_frames", true, false, "has a video track of no frames"},
    {"frames_in_a_file_that_is_gone", false, true, "has frame data that cannot be opened"},
};

class UnwalkableMovies : public CadenceCheck, public testing::WithParamInterface<UnwalkableCase> {};

TEST_P(UnwalkableMovies, AreLeftOutAsDamagedAndSaySo) {
  const UnwalkableCase& c = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(MakeDv(path, "0.5", 2997, false));
  ASSERT_TRUE(PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 0, kPulldown));
  ASSERT_TRUE(RebuildVideoTrack(path, c.dataElsewhere ? root_ + "/gone.mov" : "", c.emptyTrack));
  kv::core::ClearDebugLog();
  bool eligible = true;
  std::string line;
  EXPECT_EQ(Check(path, &eligible, &line), 0);
  EXPECT_FALSE(eligible);
  EXPECT_EQ(line, "dv.mov: the movie is damaged or cannot be read.");
  bool said = false;
  for (const std::string& debug : kv::core::DebugLog())
    said |= debug.find("dv.mov") != std::string::npos && debug.find(c.why) != std::string::npos;
  EXPECT_TRUE(said) << "no debug line names the file and why";
}

INSTANTIATE_TEST_SUITE_P(Files, UnwalkableMovies, testing::ValuesIn(kUnwalkable),
                         [](const testing::TestParamInfo<UnwalkableCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(CadenceCheck, NullArgumentsAreRefused) {
  uint8_t eligible = 0;
  EXPECT_EQ(PFPValidatePulldownInFile(nullptr, &eligible, nullptr), kQVErrBadArgument);
  Handle ref = nullptr;
  Component component = nullptr;
  EXPECT_EQ(OpenMediaDataHandlerForRead(nullptr, nullptr, &ref, &component, nullptr),
            kQVErrBadArgument);
}

}  // namespace
