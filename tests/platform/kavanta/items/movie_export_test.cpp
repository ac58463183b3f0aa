// The host's movie exporter 1250: a sequence's range written as a small movie that ffprobe
// reads with the tracks "flags" asks for and the range's length, and the answers for what it
// cannot export, which leave no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"

namespace {

class MovieExport : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // An ASSERT failing inside HostTest::SetUp only returns from that function, so a fatal failure
    // there must end this SetUp too.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"))
        << "ffprobe is required (scripts/setup installs it)";
    movie_ = root_ + "/export.mov";
    // A 25 fps sequence of 55 frames: 2.2 seconds.
    sequence_ = QVRef<QVDictInt>(QVDictCreate(4));
    const int32_t subtype = 20;
    const int32_t base = 25;
    const bool ntsc = false;
    const double duration = 55.0;
    // QVDictSetValues takes name, pointer and type triples closed by a trailing 0; this sequence
    // is 55 frames at base 25, which is 2.2 seconds.
    ASSERT_EQ(QVDictSetValues(sequence_.get(), 0, "subtype", &subtype, kQVTypeInt32, "framebase",
                              &base, kQVTypeInt32, "ntscrate", &ntsc, kQVTypeBool, "duration",
                              &duration, kQVTypeFloat64, 0),
              0);
    settings_ = QVRef<QVDictInt>(QVDictCreate(8));
  }
  // Both dictionary references are released before HostTest::TearDown runs, so neither outlives
  // the host.
  void TearDown() override {
    sequence_ = QVRef<QVDictInt>();
    settings_ = QVRef<QVDictInt>();
    HostTest::TearDown();
  }
  // All four range keys are written on every call, but movieFile is set only for a non-null path.
  // The NoMovieFile case relies on that to leave the key absent. The address of the char pointer
  // is what gets stored.
  void Set(const char* path, int32_t flags, bool useStartEnd, double start, double end) {
    ASSERT_EQ(QVDictSetValues(settings_.get(), 0, "flags", &flags, kQVTypeInt32, "useStartEnd",
                              &useStartEnd, kQVTypeBool, "start", &start, kQVTypeFloat64, "end",
                              &end, kQVTypeFloat64, 0),
              0);
    if (path != nullptr) {
      ASSERT_EQ(QVDictSetValue(settings_.get(), &path, kQVTypeString, "movieFile"), 0);
    }
  }
  std::string movie_;
  QVRef<QVDictInt> sequence_;
  QVRef<QVDictInt> settings_;
};

TEST_F(MovieExport, WholeSequenceWithoutStartAndEnd) {
  // useStartEnd is false, so the 10 to 20 range must be ignored. The movie should carry flags 3's
  // audio and video streams and all 55 frames.
  Set(movie_.c_str(), 3, false, 10.0, 20.0);
  ASSERT_EQ(QVReaderExportMovie(sequence_.get(), 1250, settings_.get(), 1), 0);
  const auto streams = movie_test::Run(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(streams.status, 0);
  EXPECT_EQ(streams.output, "audio\nvideo\n");
  const auto duration = movie_test::Run(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie_ + "'");
  ASSERT_EQ(duration.status, 0);
  // 55 frames / 25 fps = 2.2 s, allowed to differ by 1 ms.
  EXPECT_NEAR(std::stod(duration.output), 2.2, 0.001) << duration.output;
}

struct RefusalCase {
  const char* name;
  int32_t exporter;
  int32_t subtype;
  bool path;
  double start;
  double end;
  bool folderExists;
  // The code QVReaderExportMovie must return for this case.
  int32_t answer;
};
// The sixth case's end is 4*3600*60+1 = 864001, one frame past four hours counted at 60 per
// second.
const RefusalCase kRefusals[] = {
    {"OtherExporter", 1251, 20, true, 0, 10, true, kQVErrBadArgument},
    {"NotASequence", 1250, 5, true, 0, 10, true, kQVErrBadArgument},
    {"NoMovieFile", 1250, 20, false, 0, 10, true, kQVErrBadArgument},
    {"EmptyRange", 1250, 20, true, 10, 10, true, kQVErrBadArgument},
    {"RangeBackwards", 1250, 20, true, 10, 5, true, kQVErrBadArgument},
    {"LongerThanFourHoursAt60", 1250, 20, true, 0, 4 * 3600 * 60 + 1, true, kQVErrBadArgument},
    {"FolderMissing", 1250, 20, true, 0, 10, false, kQVErrFileNotFound},
};

class MovieExportRefusal : public MovieExport, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MovieExportRefusal, AnswersAndLeavesNoFile) {
  const RefusalCase& c = GetParam();
  ASSERT_EQ(QVDictSetValue(sequence_.get(), &c.subtype, kQVTypeInt32, "subtype"), 0);
  // A missing folder points the path under root_/missing. In every case, that exact path must hold
  // no file after the call.
  const std::string path = c.folderExists ? movie_ : root_ + "/missing/export.mov";
  Set(c.path ? path.c_str() : nullptr, 3, true, c.start, c.end);
  EXPECT_EQ(QVReaderExportMovie(sequence_.get(), c.exporter, settings_.get(), 1), c.answer);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Host, MovieExportRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
