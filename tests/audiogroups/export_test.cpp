// The audio-group export through the bundle: the files it writes, read back byte for byte and
// by sox and ffprobe, their names, and what every failure, refusal and cancel leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "tests/audiogroups/fennix_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"
#include "tests/support/shell_output.h"

namespace fennix_test {
namespace {

constexpr int32_t kRate48k = 3;
constexpr int32_t kSize16 = 1;
constexpr int32_t kSize24 = 2;

// What soxi reads: rate, channels, bits and frames, one a line.
std::string Soxi(const std::string& file) {
  std::string out;
  for (const char* flag : {"-r", "-c", "-b", "-s"}) {
    out += RunTool(std::string("soxi ") + flag + " '" + file + "'");
  }
  return out;
}

std::string Script(const std::string& path, int32_t rate, int32_t size, int32_t mode,
                   const std::string& more = "") {
  return R"({"files": [{"path": ")" + path + R"(", "controls": {"Rate": )" + std::to_string(rate) +
         R"(, "Size": )" + std::to_string(size) + R"(, "Mode": )" + std::to_string(mode) + "}}]" +
         more + "}";
}

using ExportTest = FennixTest;

TEST_F(ExportTest, WholeMixOfOneSecondIsTheGoldenFileAndReadsBackInSoxAndFfprobe) {
  Shape s;
  s.seeds = {1, 2};
  Open(s);
  const std::size_t live = kv::core::LiveBlocks();
  EXPECT_EQ(Run(Script("Whole.aif", kRate48k, kSize16, 2)).answer, 0);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
  const std::string file = Output("Whole.aif");
  const Aiff a = ReadAiff(file);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bits, 16);
  EXPECT_EQ(a.rate, 48000.0);
  EXPECT_EQ(a.frames, 48000u);
  EXPECT_EQ(a.samples, Expected({{1, 2}, {1, 2}}, 48000, 16));
  const std::string golden = std::string(KV_TEST_DATA) + "/audiogroups/whole-mix-1s-16bit.aif";
  if (std::getenv("KV_UPDATE_GOLDEN") != nullptr)
    std::filesystem::copy_file(file, golden, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(kvtest::ReadFile(file), kvtest::ReadFile(golden));
  EXPECT_EQ(Soxi(file), "48000\n2\n16\n48000\n");
  EXPECT_EQ(RunTool("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample,"
                    "duration_ts -of csv=p=0 '" +
                    file + "'"),
            "48000,2,16,48000\n");
}

TEST_F(ExportTest, MonoTwentyFourBitOutputOfOddLengthHasItsPadByte) {
  Shape s;
  s.frames = 1;
  s.framebase = 60;
  s.rate = 44100;
  s.mediaSampleRate = 44100.0f;
  s.seeds = {3};
  s.outputs = {{"M", false}};
  Open(s);
  EXPECT_EQ(Run(Script("Pad.aif", 2, kSize24, 1)).answer, 0);
  const std::string file = Output("Pad_M.aif");
  const Aiff a = ReadAiff(file);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.bits, 24);
  EXPECT_EQ(a.frames, 735u);
  // 735 frames of 3 bytes: an odd chunk, counted without its pad byte, which follows it.
  EXPECT_EQ(a.ssndSize, 8u + 2205u);
  EXPECT_EQ(a.fileSize, 54u + 2205u + 1u);
  EXPECT_EQ(kvtest::ReadFile(file).back(), '\0');
  EXPECT_EQ(a.samples, Expected({{3}}, 735, 24));
  EXPECT_EQ(Soxi(file), "44100\n1\n24\n735\n");
  EXPECT_EQ(RunTool("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts "
                    "-of csv=p=0 '" +
                    file + "'"),
            "44100,1,735\n");
}

TEST_F(ExportTest, OutputGroupsGiveOneFileEachNamedAfterTheChosenFile) {
  Shape s;
  s.seeds = {1, 2, 3, 4};
  s.outputs = {{"A1", true}, {"A2", false}, {"A3", false}, {"A4", false}};
  Open(s);
  EXPECT_EQ(Run(Script("Mix.aif", kRate48k, kSize16, 1)).answer, 0);
  EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"Mix_A1-A2.aif", "Mix_A3.aif", "Mix_A4.aif"}));
  const Aiff pair = ReadAiff(Output("Mix_A1-A2.aif"));
  EXPECT_EQ(pair.channels, 2);
  EXPECT_EQ(pair.samples, Expected({{1}, {2}}, 48000, 16));
  EXPECT_EQ(ReadAiff(Output("Mix_A3.aif")).samples, Expected({{3}}, 48000, 16));
  const Aiff last = ReadAiff(Output("Mix_A4.aif"));
  EXPECT_EQ(last.channels, 1);
  EXPECT_EQ(last.samples, Expected({{4}}, 48000, 16));
}

// Output names that would leave the folder or meet each other.
TEST_F(ExportTest, GeneratedNamesAreLegalAndAnEarlierNameOfTheRunGetsANumber) {
  Shape s;
  s.frames = 3;
  s.seeds = {1, 2, 3, 4};
  s.outputs = {{"../up", false}, {"A/B", false}, {"A1", false}, {"A1", false}};
  Open(s);
  EXPECT_EQ(Run(Script("Mix.aif", kRate48k, kSize16, 1)).answer, 0);
  EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"Mix_..-up.aif", "Mix_A-B.aif", "Mix_A1 2.aif",
                                                     "Mix_A1.aif"}));
  EXPECT_EQ(ReadAiff(Output("Mix_A1 2.aif")).samples, Expected({{4}}, 4800, 16));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/up.aif"));
}

TEST_F(ExportTest, LastOutputMarkedGroupedEndsWithTheFailedNameReadAndWritesNothing) {
  Shape s;
  s.frames = 3;
  s.seeds = {1, 2};
  s.outputs = {{"A1", false}, {"A2", true}};
  Open(s);
  EXPECT_EQ(Run(Script("Mix.aif", kRate48k, kSize16, 1)).answer, kQVErrAbsent);
  EXPECT_TRUE(OutputFiles().empty());
}

struct ExistingCase {
  const char* name;
  int32_t mode;
  const char* existing;
};

class ExistingFileTest : public FennixTest, public ::testing::WithParamInterface<ExistingCase> {};

// Keeping the file leaves the run with nothing written: a cancel, neither a failure nor a "done".
TEST_P(ExistingFileTest, AnswerTwoKeepsTheExistingFileWritesNothingAndCancels) {
  Shape s;
  s.frames = 3;
  s.seeds = {1, 2};
  s.outputs = {{"A1", false}, {"A2", false}};
  Open(s);
  kvtest::WriteFile(Output(GetParam().existing), "keep");
  const kv::host::CommandResult r =
      Run(Script("Mix.aif", kRate48k, kSize16, GetParam().mode, R"(, "alerts": [2])"));
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kCancelled);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{GetParam().existing});
  EXPECT_EQ(kvtest::ReadFile(Output(GetParam().existing)), "keep");
  ASSERT_FALSE(kv::host::Alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExistingFileTest,
                         ::testing::Values(ExistingCase{"Mix", 2, "Mix.aif"},
                                           // the second group's file: no group is written
                                           ExistingCase{"Groups", 1, "Mix_A2.aif"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportTest, CancelAtTheThirdUpdateDeletesOnlyTheFileBeingWritten) {
  Shape s;
  s.seeds = {1, 2, 3};
  s.outputs = {{"A1", false}, {"A2", false}, {"A3", false}};
  Open(s);
  // One second is two updates: the third is the second file's first. The run is a cancel, not a
  // failure, and no "done" either.
  const std::size_t live = kv::core::LiveBlocks();
  const kv::host::CommandResult r =
      Run(Script("Mix.aif", kRate48k, kSize16, 1, R"(, "progress": [{"cancelAt": 3}])"));
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kCancelled);
  EXPECT_EQ(kv::core::LiveBlocks(), live);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"Mix_A1.aif"});
  EXPECT_EQ(ReadAiff(Output("Mix_A1.aif")).frames, 48000u);
}

TEST_F(ExportTest, WriteFailureLeavesNoFileAndIsAlertedOnce) {
  Shape s;
  s.seeds = {1};
  Open(s);
  kv::host::InjectFailure("QVSoundFileWrite", kQVErrDiskFull, 2);
  const std::size_t alerts = kv::host::Alerts().size();
  EXPECT_EQ(Run(Script("Whole.aif", kRate48k, kSize16, 2)).answer, kQVErrDiskFull);
  EXPECT_TRUE(OutputFiles().empty());
  // The plug-in's own alert of the answer; the host shows no second one.
  EXPECT_EQ(kv::host::Alerts().size(), alerts + 1);
}

// A write the system refuses: a full disk and the process's file-size limit each answer their
// own code and say their own cause, once, naming the file with the system's words.
struct RefusedWriteCase {
  const char* name;
  kv_test::Fault (*fault)(std::size_t step);
  int32_t answer;
  const char* alert;
  int error;  // the system's error, whose words follow the file's path
};

class RefusedWriteTest : public FennixTest,
                         public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(RefusedWriteTest, IsToldByItsCauseOnce) {
  Shape s;
  s.seeds = {1};
  Open(s);
  const std::size_t alerts = kv::host::Alerts().size();
  const kv_test::Fault fault = GetParam().fault(65536);
  fault.arm(2);
  const int32_t answer = Run(Script("Whole.aif", kRate48k, kSize16, 2)).answer;
  fault.disarm();
  EXPECT_EQ(answer, GetParam().answer);
  EXPECT_TRUE(OutputFiles().empty());
  ASSERT_EQ(kv::host::Alerts().size(), alerts + 1);
  EXPECT_EQ(kv::host::Alerts().back().text, std::string(GetParam().alert) + "\n\"" +
                                                Output("Whole.aif") +
                                                "\": " + std::strerror(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusedWriteTest,
    ::testing::Values(RefusedWriteCase{"DiskFull", kv_test::DiskFullAfter, kQVErrDiskFull,
                                       "The disk is full.", ENOSPC},
                      RefusedWriteCase{"FileSizeLimit", kv_test::FileSizeLimitAfter,
                                       kQVErrFileTooLarge,
                                       "The file could not be written whole: it reached the "
                                       "largest size the system allows.",
                                       EFBIG}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips whose media the host cannot read in full play as silence, in whole or from where their
// media ends: once the files are complete an error alert names them, and the run is done with
// warnings, so that a quieter file is no surprise. The readable part of a file cut short still
// plays.
struct UnreadMediaCase {
  const char* name;
  int64_t keptFrames;  // frames of tone 2 its file keeps; -1: the file is gone
};

class UnreadMediaTest : public FennixTest, public ::testing::WithParamInterface<UnreadMediaCase> {};

TEST_P(UnreadMediaTest, IsNamedOnceTheFilesAreCompleteAndTheRunIsDoneWithWarnings) {
  Shape s;
  s.seeds = {1, 2};
  Open(s);
  const std::string tone2 = folder_ + "/media/tone2.wav";
  const int64_t kept = GetParam().keptFrames;
  if (kept < 0) {
    std::filesystem::remove(tone2);
  } else {
    std::string bytes = kvtest::ReadFile(tone2);
    bytes.resize(44 + static_cast<std::size_t>(kept) * 2);  // its header and the frames kept
    kvtest::WriteFile(tone2, bytes);
  }
  const kv::host::CommandResult r = Run(Script("Whole.aif", kRate48k, kSize16, 2));
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kDoneWithWarnings);
  EXPECT_NE(r.error_alert.find("\"Tone 2\""), std::string::npos) << r.error_alert;
  EXPECT_NE(r.error_alert.find("cut short"), std::string::npos) << r.error_alert;
  EXPECT_EQ(r.error_alert.find("Tone 1"), std::string::npos) << r.error_alert;
  // Both tones while tone 2 lasts, then tone 1 alone.
  const Aiff a = ReadAiff(Output("Whole.aif"));
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.frames, 48000u);
  const std::size_t split = static_cast<std::size_t>(std::max<int64_t>(kept, 0)) * 4;
  std::vector<unsigned char> expected = Expected({{1, 2}, {1, 2}}, std::max<int64_t>(kept, 0), 16);
  const std::vector<unsigned char> alone = Expected({{1}, {1}}, 48000, 16);
  expected.insert(expected.end(), alone.begin() + static_cast<std::ptrdiff_t>(split), alone.end());
  EXPECT_TRUE(a.samples == expected);
}

INSTANTIATE_TEST_SUITE_P(Media, UnreadMediaTest,
                         ::testing::Values(UnreadMediaCase{"CutShort", 12000},
                                           UnreadMediaCase{"Missing", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportTest, MediaReadInFullShowsNoAlert) {
  Shape s;
  s.seeds = {1, 2};
  Open(s);
  const kv::host::CommandResult r = Run(Script("Whole.aif", kRate48k, kSize16, 2));
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kDone);
  EXPECT_TRUE(kv::host::Alerts().empty());
}

// Floating-point media are on the full scale of integer media, 1.0 being full scale: the mix of
// the tones' floating-point copies is the mix of the tones, at the level sox measures when it
// mixes the same copies itself.
class FloatMediaTest : public FennixTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FloatMediaTest, MixAsTheirIntegerOriginalsAtTheLevelSoxMeasures) {
  Shape s;
  s.seeds = {1, 2};
  s.floatBits = GetParam();
  Open(s);
  const kv::host::CommandResult r = Run(Script("Whole.aif", kRate48k, kSize16, 2));
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kDone);
  const Aiff a = ReadAiff(Output("Whole.aif"));
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.samples == Expected({{1, 2}, {1, 2}}, 48000, 16));
  // sox's own mix of the copies, over the second the export wrote.
  const std::string copies =
      "-m -v 1 '" + folder_ + "/media/tone1.wav' -v 1 '" + folder_ + "/media/tone2.wav'";
  for (const char* label : {"RMS lev dB", "Pk lev dB"}) {
    const double level = kv_test::SoxStatsLevel(copies, label, "trim 0 48000s");
    EXPECT_LT(level, -6.0) << label << ": the tones are not quiet";
    EXPECT_NEAR(kv_test::SoxStatsLevel("'" + Output("Whole.aif") + "'", label), level, 0.01)
        << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, FloatMediaTest, ::testing::Values(32, 64),
                         [](const auto& info) { return "Float" + std::to_string(info.param); });

// A folder the user cannot write: the host's text for it, then the file the export was making
// (the first group file, not the chosen name) and the system's reason, once; nothing is left.
TEST_F(ExportTest, AFolderWithoutRightsNamesTheFileBeingMadeAndTheSystemsReason) {
  Shape s;
  s.frames = 3;
  s.seeds = {1, 2};
  s.outputs = {{"A1", false}, {"A2", false}};
  Open(s);
  std::filesystem::create_directories(kv::host::OutputFolder());
  const std::string expected = std::string(kv::host::ErrorText(kQVErrFileAccess)) + "\n\"" +
                               Output("Mix_A1.aif") + "\": Permission denied";
  const kv_test::ChildAnswer a =
      kv_test::RunWithoutWriteRights(kv::host::OutputFolder(), root_, [&] {
        const std::size_t before = kv::host::Alerts().size();
        const kv::host::CommandResult r = Run(Script("Mix.aif", kRate48k, kSize16, 1));
        const auto& alerts = kv::host::Alerts();
        return alerts.size() == before + 1 && alerts.back().text == expected ? r.answer : -1;
      });
  ASSERT_TRUE(a.ran);
  EXPECT_EQ(a.value, kQVErrFileAccess) << "-1: not the one alert expected";
  EXPECT_TRUE(OutputFiles().empty());
}

struct RangeCase {
  const char* name;
  json extra;
  int32_t rate;
  int32_t size;
  int32_t answer;
};

class RangeTest : public FennixTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, IsRefusedBeforeAnyFileIsMade) {
  Shape s;
  s.frames = 3;
  s.seeds = {1};
  s.extra = GetParam().extra;
  Open(s);
  EXPECT_EQ(Run(Script("Whole.aif", GetParam().rate, GetParam().size, 2)).answer,
            GetParam().answer);
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(
        // two hours of 96 kHz 24-bit stereo: 691 200 000 frames, 4 147 200 000 bytes
        RangeCase{"DataPastTheSizeField", json{{"duration", F64(216000)}}, 5, kSize24,
                  kQVErrTooLarge},
        // seven hours at 96 kHz: more frames than a signed 32-bit count
        RangeCase{"FramesPastInt32", json{{"duration", F64(756000)}}, 5, kSize16, kQVErrTooLarge},
        RangeCase{"InAfterOut", json{{"in", F64(2)}, {"out", F64(1)}}, kRate48k, kSize16,
                  kQVErrNothingToExport}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportTest, EqualInAndOutWritesEmptyFiles) {
  Shape s;
  s.frames = 3;
  s.seeds = {1};
  s.outputs = {{"A1", false}};
  s.extra = json{{"in", F64(1)}, {"out", F64(1)}};
  Open(s);
  EXPECT_EQ(Run(Script("Mix.aif", kRate48k, kSize16, 1)).answer, 0);
  const Aiff a = ReadAiff(Output("Mix_A1.aif"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.frames, 0u);
}

TEST_F(ExportTest, ChosenNameOfAnExistingFolderIsRefusedAndTheFolderStays) {
  Shape s;
  s.frames = 3;
  s.seeds = {1};
  Open(s);
  std::filesystem::create_directories(Output("Whole.aif") + "/inside");
  EXPECT_EQ(Run(Script("Whole.aif", kRate48k, kSize16, 2)).answer, kQVErrBadArgument);
  EXPECT_TRUE(std::filesystem::is_directory(Output("Whole.aif") + "/inside"));
}

// The platform part of a specification holds 63 bytes; the long name carries the rest.
TEST_F(ExportTest, FileNameTooLongForThePlatformNameIsWrittenUnderItsLongName) {
  Shape s;
  s.frames = 3;
  s.seeds = {1};
  Open(s);
  const std::string name = std::string(66, 'n') + ".aif";
  ASSERT_EQ(name.size(), 70u);
  EXPECT_EQ(Run(Script(name, kRate48k, kSize16, 2)).answer, 0);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{name});
  EXPECT_EQ(ReadAiff(Output(name)).frames, 4800u);
}

}  // namespace
}  // namespace fennix_test
