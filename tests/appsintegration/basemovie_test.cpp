// The silent base-movie export on a started host with the hand-off project open: the settings
// each caller flag gives the host's exporter, the movie ffprobe reads back, the undo group that
// is never committed, the root flag that is gone afterwards, and the answers when there is no
// sequence, no path or no undo group. Every test ends with no live host block.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"
#include "tests/appsintegration/handoff_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/shell_output.h"

namespace {

constexpr const char* kExportFlag = "_rt_doingSilentBaseMovieExport";

class BaseMovieTest : public kvtest::HandoffProjectTest {
 protected:
  void SetUp() override {
    kvtest::HandoffProjectTest::SetUp();
    if (HasFatalFailure()) return;
    movie_ = root_ + "/base.mov";
    kv::host::ClearUiLog();
  }
  void TearDown() override {
    kv::host::ClearInjections();
    kvtest::HandoffProjectTest::TearDown();
  }
  // The exporter's calls as the host logged them.
  std::vector<std::string> ExportCalls() const {
    std::vector<std::string> calls;
    for (const std::string& line : kv::host::UiLog()) {
      if (line.rfind("QVReaderExportMovie ", 0) == 0) calls.push_back(line);
    }
    return calls;
  }
  bool RootFlagSet() const {
    return QVDictGetValueAtPath(-1, nullptr, kQVTypeFlag, kExportFlag, 0) == kQVNoErr;
  }
  std::string movie_;
};

struct FlagCase {
  const char* name;
  const char* sequence;
  int32_t flags;
  // What the exporter is given.
  int32_t tracks;
  bool recompress;
  bool selfContain;
  bool syncClipMetaData;
};
const FlagCase kFlagCases[] = {
    {"AudioAndVideo", "Cut", 0, 3, false, false, true},
    {"VideoOnlyWhenAudioLeftOut", "Cut", kSilentExportNoAudio, 2, false, false, true},
    {"AudioOnlyWhenVideoLeftOut", "Cut", kSilentExportNoVideo, 1, false, false, true},
    {"NeitherWithoutAudioTracks", "Idle", kSilentExportNoVideo, 0, false, false, true},
    {"VideoOfSequenceWithoutAudio", "Idle", 0, 2, false, false, true},
    {"RecompressedSelfContained", "Cut", kSilentExportRecompress | kSilentExportSelfContained, 3,
     true, true, true},
    {"ClipMetaDataNotSynchronised", "Cut", kSilentExportNoMetaDataSync, 3, false, false, false},
};

class BaseMovieFlags : public BaseMovieTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(BaseMovieFlags, GiveTheExporterItsSettings) {
  const FlagCase& c = GetParam();
  ASSERT_EQ(SilentBaseMovieExport(Item(c.sequence).get(), 5.0, 35.0, movie_.c_str(), c.flags), 0);
  const auto b = [](bool v) { return v ? "1" : "0"; };
  const std::string expected =
      std::string("QVReaderExportMovie \"") + c.sequence + "\" recompress=" + b(c.recompress) +
      " selfContain=" + b(c.selfContain) + " exportMarkerType=6 flags=" + std::to_string(c.tracks) +
      " movieFile=\"" + movie_ +
      "\" start=5 end=35 addMarkers=1 useStartEnd=1 renderQuality=0 syncClipMetaData=" +
      b(c.syncClipMetaData) + " (silent base movie)";
  EXPECT_EQ(ExportCalls(), std::vector<std::string>{expected});
  EXPECT_FALSE(RootFlagSet());
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BaseMovie, BaseMovieFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BaseMovieTest, RenderQualityIsTheSequences) {
  QVRef<QVDictInt> cut = Item("Cut");
  const int32_t quality = 3;
  ASSERT_EQ(QVDictSetValue(cut.get(), &quality, kQVTypeQuality, "renderQuality"), 0);
  ASSERT_EQ(SilentBaseMovieExport(cut.get(), 0.0, 10.0, movie_.c_str(), 0), 0);
  ASSERT_EQ(ExportCalls().size(), 1u);
  EXPECT_NE(ExportCalls()[0].find(" renderQuality=3 "), std::string::npos) << ExportCalls()[0];
}

struct ProbeCase {
  const char* name;
  int32_t flags;
  const char* streams;  // ffprobe's codec types, in the file's order
};
const ProbeCase kProbeCases[] = {
    {"SoundAndPicture", 0, "audio\nvideo\n"},
    {"PictureOnly", kSilentExportNoAudio, "video\n"},
    {"SoundOnly", kSilentExportNoVideo, "audio\n"},
};

class BaseMovieProbe : public BaseMovieTest, public ::testing::WithParamInterface<ProbeCase> {};

// 30 frames of the 29.97 fps sequence last 1.001 seconds.
TEST_P(BaseMovieProbe, MovieHasTheRequestedTracksAndTheRangesDuration) {
  const ProbeCase& c = GetParam();
  ASSERT_EQ(SilentBaseMovieExport(Item("Cut").get(), 5.0, 35.0, movie_.c_str(), c.flags), 0);
  const kv_test::ShellRun streams = kv_test::RunShell(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(streams.status, 0) << "ffprobe is required (scripts/setup installs it)";
  EXPECT_EQ(streams.output, c.streams);
  const kv_test::ShellRun duration = kv_test::RunShell(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(duration.status, 0);
  EXPECT_NEAR(std::stod(duration.output), 1.001, 0.002) << duration.output;
}

INSTANTIATE_TEST_SUITE_P(BaseMovie, BaseMovieProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A successful export leaves no undo step and nothing of its own in the project: the
// sequence the exporter was handed is as it was, the root flag gone.
TEST_F(BaseMovieTest, UndoGroupIsNeverCommitted) {
  const std::size_t steps = kv::host::UndoStepCount();
  ASSERT_EQ(SilentBaseMovieExport(Item("Cut").get(), 0.0, 40.0, movie_.c_str(), 0), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(movie_));
  EXPECT_EQ(kv::host::UndoStepCount(), steps);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  EXPECT_FALSE(RootFlagSet());
}

TEST_F(BaseMovieTest, ExportersErrorIsPassedBackAndFlagRemoved) {
  kv::host::InjectFailure("QVReaderExportMovie", kQVErrCancelled);
  EXPECT_EQ(SilentBaseMovieExport(Item("Cut").get(), 0.0, 40.0, movie_.c_str(), 0),
            kQVErrCancelled);
  EXPECT_FALSE(RootFlagSet());
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  EXPECT_FALSE(std::filesystem::exists(movie_));
}

// The disk fills at each write of the movie in turn while a base movie of the same name
// exists: the export answers that the disk is full and the old movie keeps every byte, with
// nothing left beside it; the run that gets through leaves a movie ffprobe reads.
TEST_F(BaseMovieTest, AnExistingMovieKeepsEveryByteWhenTheDiskFillsAtAnyWrite) {
  const std::string old = "an earlier base movie, kept until a new one is whole\n";
  int32_t answer = 0;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { kvtest::WriteFile(movie_, old); };
  sweep.body = [&] {
    answer = SilentBaseMovieExport(Item("Cut").get(), 5.0, 35.0, movie_.c_str(), 0);
    return answer == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_EQ(answer, kQVErrDiskFull);
      EXPECT_EQ(kvtest::ReadFile(movie_), old);
      return;
    }
    const kv_test::ShellRun streams = kv_test::RunShell(
        "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie_ + "'");
    EXPECT_EQ(streams.output, "audio\nvideo\n");
  };
  sweep.no_new_files = {root_};
  sweep.step = 3;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(8192), sweep), 1u);
}

// Callers hand the movie on to another application: without a sequence, a path or an undo
// group there is no movie, and the answer says so instead of 0.
TEST_F(BaseMovieTest, NonSequenceAnswersBadArgumentWithoutExport) {
  EXPECT_EQ(SilentBaseMovieExport(Item("Harbour").get(), 0.0, 40.0, movie_.c_str(), 0),
            kQVErrBadArgument);
  EXPECT_TRUE(ExportCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(movie_));
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

TEST_F(BaseMovieTest, MissingPathAnswersBadArgument) {
  EXPECT_EQ(SilentBaseMovieExport(Item("Cut").get(), 0.0, 40.0, nullptr, 0), kQVErrBadArgument);
  EXPECT_TRUE(ExportCalls().empty());
}

TEST_F(BaseMovieTest, UndoGroupThatCannotOpenAnswersItsCode) {
  kv::host::InjectFailure("QVUndoBegin", kQVErrMemory);
  EXPECT_EQ(SilentBaseMovieExport(Item("Cut").get(), 0.0, 40.0, movie_.c_str(), 0), kQVErrMemory);
  EXPECT_TRUE(ExportCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(movie_));
  EXPECT_FALSE(RootFlagSet());
}

}  // namespace
