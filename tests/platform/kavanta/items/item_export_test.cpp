// Exporter 1250 of a clip or sequence: a movie file that ffprobe reads with the tracks
// "channels" asks for and the item's length, or the same bytes handed to a stream function;
// the settings it cannot follow are refused and leave an existing target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/platform/movies/movie_fixtures.h"
#include "tests/support/case_names.h"

namespace {

// Collects what a stream export hands over, so it can be compared with the file written to disk.
struct Received {
  std::string bytes;
  int32_t calls = 0;
  // The longest single piece seen, checked against 64 KiB.
  int32_t largest = 0;
  int32_t answer = 0;  // what the function answers
};

// Appends each piece and returns the preset answer. A non-zero answer ends the export with that
// value, as AStreamFunctionsAnswerEndsTheExport shows.
int32_t Collect(const void* bytes, int32_t length, void* refcon) {
  auto* r = static_cast<Received*>(refcon);
  r->bytes.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  ++r->calls;
  r->largest = std::max(r->largest, length);
  return r->answer;
}

class ItemExport : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Returns at once if the base fixture failed, so nothing is set up on a host that did not
    // start.
    if (HasFatalFailure()) return;
    // Probe needs ffprobe on the PATH.
    ASSERT_TRUE(movie_test::HaveTool("ffprobe"))
        << "ffprobe is required (scripts/setup installs it)";
    movie_ = root_ + "/output/clip.mov";
    // Every export that is given a target writes to output/clip.mov, and Probe reads that same
    // file.
    ASSERT_EQ(kv::files::SpecFromPath(movie_, &target_), 0);
    // A 25 fps clip of 50 frames (2 seconds) with its In and Out 25 frames apart.
    clip_ = QVRef<QVDictInt>(QVDictCreate(4));
    const char* name = "Clip";
    // The sequence test sets 20, and the refusals show that 19 (a bin) is refused.
    const int32_t subtype = 5;
    const int32_t base = 25;
    const bool ntsc = false;
    const double duration = 50.0;
    const double in = 10.0;
    const double out = 35.0;
    ASSERT_EQ(QVDictSetValues(clip_.get(), 0, "name", &name, kQVTypeString, "subtype", &subtype,
                              kQVTypeInt32, "framebase", &base, kQVTypeInt32, "ntscrate", &ntsc,
                              kQVTypeBool, "duration", &duration, kQVTypeFloat64, "in", &in,
                              kQVTypeFloat64, "out", &out, kQVTypeFloat64, 0),
              0);
    // outputFormat 1 is required, since the refusals show that 0 is refused.
    settings_ = QVRef<QVDictInt>(QVDictCreate(8));
    Set("outputFormat", 1);
  }
  void TearDown() override {
    // References are dropped before the host tears down.
    clip_.reset();
    settings_.reset();
    HostTest::TearDown();
  }
  void Set(const char* key, int32_t value) {
    ASSERT_EQ(QVDictSetValue(settings_.get(), &value, kQVTypeInt32, key), 0);
  }
  void SetBool(const char* key, bool value) {
    // Bools are stored as a single byte, 1 or 0.
    const uint8_t byte = value ? 1 : 0;
    ASSERT_EQ(QVDictSetValue(settings_.get(), &byte, kQVTypeBool, key), 0);
  }
  void SetStream(QVMediaStreamExportProc function, void* refcon) {
    // Function pointers are stored as a plain pointer value beside the refcon handed back to the
    // function.
    void* f = reinterpret_cast<void*>(function);
    ASSERT_EQ(QVDictSetValue(settings_.get(), &f, kQVTypePointer, "mediaStreamExportFunc"), 0);
    ASSERT_EQ(QVDictSetValue(settings_.get(), &refcon, kQVTypePointer, "mediaStreamExportRefCon"),
              0);
  }
  std::string Probe(const std::string& what) const {
    // csv=p=0 prints only the values, one per line, which is why the expected streams end in "\n".
    return movie_test::Run("ffprobe -v error -show_entries " + what + " -of csv=p=0 '" + movie_ +
                           "'")
        .output;
  }

  // The movie the probe reads; ATargetMadeInsideAFolderSpec points it at made.mov.
  std::string movie_;
  QVFileSpec target_{};
  QVRef<QVDictInt> clip_;
  QVRef<QVDictInt> settings_;
};

struct ChannelsCase {
  int32_t channels;
  // ffprobe's codec_type lines, in the order the movie lists its streams.
  const char* streams;
};
const ChannelsCase kChannels[] = {
    {0, "audio\nvideo\n"},  // picture and sound
    {1, "audio\n"},         // sound only
    {2, "video\n"},         // picture only
};

class ItemExportChannels : public ItemExport, public ::testing::WithParamInterface<ChannelsCase> {};

// Every channels setting keeps the whole 2-second length, because In and Out are used only when
// useInOut is set.
TEST_P(ItemExportChannels, TheMovieHasTheTracksAskedFor) {
  Set("channels", GetParam().channels);
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
  EXPECT_EQ(Probe("stream=codec_type"), GetParam().streams);
  EXPECT_NEAR(std::stod(Probe("format=duration")), 2.0, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Channels, ItemExportChannels, ::testing::ValuesIn(kChannels),
                         [](const auto& info) { return kv_test::FieldName(info.param.channels); });

// With useInOut, 35 - 10 = 25 frames at 25 fps gives 1.0 s. The UI log line records the item name
// and the settings used.
TEST_F(ItemExport, UseInOutExportsFromInToOut) {
  SetBool("useInOut", true);
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
  EXPECT_NEAR(std::stod(Probe("format=duration")), 1.0, 0.001);
  EXPECT_NE(std::find(kv::host::UiLog().begin(), kv::host::UiLog().end(),
                      "QVReaderExportItem \"Clip\" outputFormat=1 useInOut=1 to a file"),
            kv::host::UiLog().end());
}

// 60 frames at 30 fps NTSC run 60 × 1001 / 30000 ≈ 2.002 s.
TEST_F(ItemExport, ASequenceExportsAtItsRate) {
  const int32_t subtype = 20;
  const int32_t base = 30;
  const bool ntsc = true;
  const double duration = 60.0;
  ASSERT_EQ(QVDictSetValues(clip_.get(), 0, "subtype", &subtype, kQVTypeInt32, "framebase", &base,
                            kQVTypeInt32, "ntscrate", &ntsc, kQVTypeBool, "duration", &duration,
                            kQVTypeFloat64, 0),
            0);
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
  EXPECT_NEAR(std::stod(Probe("format=duration")), 60.0 * 1001.0 / 30000.0, 0.001);
}

// A refused export leaves "old" as it was, while a valid one replaces it with a complete movie.
TEST_F(ItemExport, AnExistingTargetIsReplacedOnlyByAWholeMovie) {
  kvtest::WriteFile(movie_, "old");
  Set("channels", 3);
  EXPECT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), kQVErrBadArgument);
  EXPECT_EQ(kvtest::ReadFile(movie_), "old");
  Set("channels", 0);
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
  EXPECT_EQ(Probe("stream=codec_type"), "audio\nvideo\n");
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root_ + "/output")) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// A target named inside a folder given by its platform part alone (kind 0), as a plug-in makes
// it from a URL's folder.
TEST_F(ItemExport, ATargetMadeInsideAFolderSpec) {
  QVFileSpec output{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/output", &output), 0);
  QVFileSpec folder{};
  // Only the platform part is copied, so the folder spec's kind and other fields stay zero.
  folder.platform = output.platform;
  QVFileSpec made{};
  // The new spec names made.mov inside that folder, which must not exist before the export.
  ASSERT_EQ(QVFileSpecMake(&folder, "made.mov", &made), 0);
  ASSERT_FALSE(QVFileSpecExists(&made));
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &made, 1250), 0);
  // Probe is pointed at the file just written.
  movie_ = root_ + "/output/made.mov";
  EXPECT_EQ(Probe("stream=codec_type"), "audio\nvideo\n");
}

TEST_F(ItemExport, ATargetInAMissingFolderIsRefused) {
  QVFileSpec elsewhere{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/missing/clip.mov", &elsewhere), 0);
  // A folder that does not exist answers kQVErrFileNotFound, not a bad argument.
  EXPECT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &elsewhere, 1250), kQVErrFileNotFound);
}

TEST_F(ItemExport, AStreamReceivesTheBytesOfTheMovieFile) {
  // Long enough (13 minutes) for the movie's sample tables to need several pieces.
  const double duration = 20000.0;
  ASSERT_EQ(QVDictSetValue(clip_.get(), &duration, kQVTypeFloat64, "duration"), 0);
  // The file export gives the bytes the stream must reproduce.
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
  const std::string file = kvtest::ReadFile(movie_);
  Received received;
  SetStream(Collect, &received);
  // A null target with a stream function set sends the same movie through the function.
  ASSERT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), nullptr, 1250), 0);
  EXPECT_EQ(received.bytes, file);
  EXPECT_GT(file.size(), 64u * 1024u);
  // Pieces are at most 64 KiB, and all but the last are full: for 200000 bytes, (200000 + 65535) /
  // 65536 = 4 calls.
  EXPECT_EQ(received.calls, static_cast<int32_t>((file.size() + 65535) / 65536));
  EXPECT_LE(received.largest, 64 * 1024);
  // Streaming leaves nothing behind in the user's temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(kv::files::UserTemporaryFolder()));
}

TEST_F(ItemExport, AStreamFunctionsAnswerEndsTheExport) {
  Received received;
  received.answer = kQVErrCancelled;
  SetStream(Collect, &received);
  // The function's answer ends the export after its first call and becomes the export's result.
  EXPECT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), nullptr, 1250), kQVErrCancelled);
  EXPECT_EQ(received.calls, 1);
  EXPECT_TRUE(std::filesystem::is_empty(kv::files::UserTemporaryFolder()));
}

TEST_F(ItemExport, AKnownPresetIsAccepted) {
  const char* preset = "DV PAL 48 kHz";
  ASSERT_EQ(QVDictSetValue(settings_.get(), &preset, kQVTypeString, "preset"), 0);
  EXPECT_EQ(QVReaderExportItem(settings_.get(), clip_.get(), &target_, 1250), 0);
}

struct ItemExportRefusalCase {
  const char* name;
  // A null key changes nothing; in that case the exporter number or the missing target is what
  // gets refused.
  const char* key;  // a setting or item value changed, or none
  int32_t value;
  int32_t exporter;
  // False passes a null target with no stream function set.
  bool target;
};
const ItemExportRefusalCase kItemExportRefusals[] = {
    {"OtherExporter", nullptr, 0, 1251, true},
    {"NoOutputFormat", "outputFormat", 0, 1250, true},
    {"ChannelsBeyondTwo", "channels", 3, 1250, true},
    {"ABin", "subtype", 19, 1250, true},
    {"NoLength", "duration", 0, 1250, true},
    {"UnknownPreset", "preset", 0, 1250, true},
    {"NoStreamFunction", nullptr, 0, 1250, false},
};

class ItemExportRefusals : public ItemExport,
                           public ::testing::WithParamInterface<ItemExportRefusalCase> {};

TEST_P(ItemExportRefusals, LeaveNoFile) {
  const ItemExportRefusalCase& c = GetParam();
  if (c.key != nullptr) {
    const std::string key = c.key;
    if (key == "subtype") {
      // The subtype is written to the clip, not the settings.
      ASSERT_EQ(QVDictSetValue(clip_.get(), &c.value, kQVTypeInt32, c.key), 0);
    } else if (key == "duration") {
      const double zero = 0.0;
      // Duration is set to 0.0 whatever the value field says.
      ASSERT_EQ(QVDictSetValue(clip_.get(), &zero, kQVTypeFloat64, c.key), 0);
    } else if (key == "preset") {
      const char* unknown = "No such preset";
      // The preset is an unknown name string, so the int value is unused.
      ASSERT_EQ(QVDictSetValue(settings_.get(), &unknown, kQVTypeString, c.key), 0);
    } else {
      Set(c.key, c.value);
    }
  }
  // Every refusal is kQVErrBadArgument.
  EXPECT_EQ(
      QVReaderExportItem(settings_.get(), clip_.get(), c.target ? &target_ : nullptr, c.exporter),
      kQVErrBadArgument);
  // A refusal writes no file at the target path.
  EXPECT_FALSE(std::filesystem::exists(movie_));
}

INSTANTIATE_TEST_SUITE_P(Settings, ItemExportRefusals, ::testing::ValuesIn(kItemExportRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
