// Removing pulldown from one DV file in place: ffprobe reads the kept frames at their own
// positions with film-frame durations, the frame data is untouched, and a file that cannot be
// rewritten soundly stays byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/pulldown/tevrin_fixture.h"

namespace {

using tevrin_test::kPulldown;
using tevrin_test::PictureHashes;

struct Packet {
  int64_t duration;
  int64_t pos;
  bool operator==(const Packet&) const = default;
};

void PrintTo(const Packet& p, std::ostream* os) { *os << p.duration << "@" << p.pos; }

// The video packets as ffprobe reads them, in order.
std::vector<Packet> VideoPackets(const std::string& path) {
  std::istringstream lines(
      movie_test::Run("ffprobe -v error -select_streams v -show_entries packet=duration,pos "
                      "-of csv=p=0 '" +
                      path + "'")
          .output);
  std::vector<Packet> packets;
  std::string line;
  while (std::getline(lines, line)) {
    Packet p{};
    if (std::sscanf(line.c_str(), "%lld,%lld", reinterpret_cast<long long*>(&p.duration),
                    reinterpret_cast<long long*>(&p.pos)) == 2)
      packets.push_back(p);
  }
  return packets;
}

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
  const std::vector<std::string> pictures = PictureHashes(path);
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
  EXPECT_EQ(VideoPackets(path), expected);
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

INSTANTIATE_TEST_SUITE_P(Phases, RewritePhases, testing::ValuesIn(kPhaseCases));

// The first audio packet's position and the audio's duration in its own time scale.
std::pair<int64_t, int64_t> SoundStart(const std::string& path) {
  const std::string out =
      movie_test::Run(
          "ffprobe -v error -select_streams a -show_entries packet=pos,duration "
          "-of csv=p=0 '" +
          path + "' | head -1")
          .output;
  long long duration = 0, pos = 0;
  if (std::sscanf(out.c_str(), "%lld,%lld", &duration, &pos) != 2) return {-1, -1};
  return {pos, duration};
}

class SoundShift : public Rewrite, public testing::WithParamInterface<std::pair<int, int64_t>> {};

// A file starting at phase 1 keeps its first frame a film frame early: its sound starts 400
// samples (at 48 kHz; the same time at other rates) into its media.
TEST_P(SoundShift, StartsTheSoundLaterByTheStartOffset) {
  const auto [rate, samples] = GetParam();
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "1", 2997, true, rate));
  ASSERT_TRUE(
      tevrin_test::PatchFrames(path, 0, movie_test::VideoFrames(path).size(), 1, kPulldown));
  const int64_t before = SoundStart(path).first;
  ASSERT_GT(before, 0);
  bool newRecord = false;
  ASSERT_EQ(Remove(path, &newRecord), 0);
  EXPECT_TRUE(newRecord);
  EXPECT_EQ(SoundStart(path).first, before + samples * 4) << "stereo 16-bit frames of 4 bytes";
  const std::vector<Packet> video = VideoPackets(path);
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video[0].duration, 125);
}

INSTANTIATE_TEST_SUITE_P(Rates, SoundShift,
                         testing::Values(std::pair<int, int64_t>{48000, 400},
                                         std::pair<int, int64_t>{44100, 368},
                                         std::pair<int, int64_t>{32000, 267}));

TEST_F(Rewrite, FirstFrameWithoutAPackFailsTheFileUntouched) {
  const std::string path = root_ + "/dv.mov";
  ASSERT_TRUE(tevrin_test::MakeDv(path, "0.5", 2997, false));
  const std::vector<char> before = movie_test::ReadFile(path);
  bool newRecord = true;
  EXPECT_EQ(Remove(path, &newRecord), kQVErrGeneral);
  EXPECT_FALSE(newRecord);
  EXPECT_TRUE(movie_test::ReadFile(path) == before);
}

}  // namespace
