// The export's estimate and space checks, cancelling, and the failure paths, each through the
// host with a scripted user: the answer the host gets, the one alert shown, and whether a file
// is left behind.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/omfexport/export_fixture.h"
#include "tests/omfexport/format_reader.h"
#include "tests/support/fault_harness.h"

namespace {

using druvan_test::Clip;
using druvan_test::json;
using druvan_test::Media;
using druvan_test::Track;

const Media kTone{"media/tone.wav", 300, 3};

// One audio track with one clip of 30 frames at the start of the sequence, in 0: the estimate
// at 16 bits is 16384 + 4096 (track) + 4096 (item) + 2 x 1600 x 60 (the clip and its tail
// handle) = 216576 bytes.
constexpr double kSmallEstimate = 216576.0;

json SmallSequence(const std::string& name, double itemEnd = 30, double itemDuration = 300) {
  druvan_test::SequenceShape s;
  s.name = name;
  s.duration = 300;
  s.audio = {Track({Clip("Tone", 0, itemEnd, 0, itemEnd, itemDuration, kTone)})};
  return druvan_test::Sequence(s);
}

class DruvanChecks : public druvan_test::DruvanTest {
 protected:
  // The alerts shown by the last run, as "title|text".
  static std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (const auto& a : kv::host::Alerts()) out.push_back(a.title + "|" + a.text);
    return out;
  }
  void SetSpace(std::optional<int64_t> freeSpace, double maxFileSize) {
    kv::host::SoundSettings s = kv::host::CurrentSoundSettings();
    s.free_space = freeSpace;
    s.max_file_size = maxFileSize;
    kv::host::SetSoundSettings(s);
  }
};

// The host's alert for a code (its error list entry), as the host shows it.
std::string HostAlertFor(int32_t code) {
  kv::host::ClearUiLog();
  QVErrorAlert(code, kErrorListExport, 0, 0);
  const auto& alerts = kv::host::Alerts();
  return alerts.empty() ? std::string() : alerts.back().title + "|" + alerts.back().text;
}

// The alert of a code that refused the chosen file: the host's text, then the file's path and the
// system's words for a full disk or the file-size limit, so that the user learns which file.
std::string FileAlertFor(int32_t code, const std::string& path) {
  std::string alert = HostAlertFor(code);
  if (code == kQVErrDiskFull) alert += "\n\"" + path + "\": " + std::strerror(ENOSPC);
  if (code == kQVErrFileTooLarge) alert += "\n\"" + path + "\": " + std::strerror(EFBIG);
  return alert;
}

struct SpaceCase {
  const char* name;
  int64_t freeSpace;
  double maxFileSize;
  int32_t answer;
};

// Boundaries of the space checks around the small sequence's estimate.
const SpaceCase kSpaceCases[] = {
    {"FreeSpaceEqualToTheEstimatePasses", 216576, 216577.0, 0},
    {"OneByteTooFewIsDiskFull", 216575, 1e12, kQVErrDiskFull},
    {"MaximumSizeEqualToTheEstimateIsRefused", 1000000000, kSmallEstimate, 109},
    {"MaximumSizeBelowTheEstimateIsRefused", 1000000000, 1000.0, 109},
    // Free space is checked before the maximum size.
    {"DiskFullComesBeforeTheMaximumSize", 1000, 1000.0, kQVErrDiskFull},
};

class DruvanSpaceChecks : public DruvanChecks, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(DruvanSpaceChecks, AnswerAndFile) {
  const SpaceCase& c = GetParam();
  Open({kTone}, {SmallSequence("Small")}, "Small");
  const std::string expectedAlert = FileAlertFor(c.answer, Output("Small.omf"));
  SetSpace(c.freeSpace, c.maxFileSize);
  const kv::host::CommandResult r = Run(R"({"files": ["Small.omf"]})");
  EXPECT_EQ(r.answer, c.answer);
  if (c.answer == 0) {
    EXPECT_TRUE(kv::host::Alerts().empty());
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"Small.omf"});
    // The estimate holds what was written.
    EXPECT_LE(static_cast<double>(std::filesystem::file_size(Output("Small.omf"))), kSmallEstimate);
  } else {
    EXPECT_EQ(Shown(), std::vector<std::string>{expectedAlert});
    EXPECT_TRUE(OutputFiles().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanSpaceChecks, ::testing::ValuesIn(kSpaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanChecks, MaximumSizeTheHostCannotTellIsRefused) {
  Open({kTone}, {SmallSequence("Small")}, "Small");
  kv::host::InjectFailure("QVFileSpecGetMaxFileSize", 1);
  const kv::host::CommandResult r = Run(R"({"files": ["Small.omf"]})");
  EXPECT_EQ(r.answer, 109);
  EXPECT_TRUE(OutputFiles().empty());
}

// 24 bits with levels and pan: 16384 + 4096 + 4096 + 2 x (2500 + 350 x 2) for the two edge
// points of each parameter + 3 bytes a sample. 715817557 samples make 2147483647 bytes
// exactly; the item's source ends within its last frame, and the item 30 frames (the default
// handles) before that frame's end, so that the tail handle, cut at the source's end, lands the
// count on it.
struct LimitCase {
  const char* name;
  double sourceFrames;  // the item's "duration": 1600 samples a frame, the last one partly
  int32_t answer;       // with no free space at all: 184 once the size check has passed
};
const LimitCase kLimitCases[] = {
    {"ExactlyTheLargestFilePassesTheSizeCheck", 447385.9734, kQVErrDiskFull},  // 715817557
    {"OneSampleMoreIsTooLarge", 447385.9740, 189},                             // 715817558
};

class DruvanSizeLimit : public DruvanChecks, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DruvanSizeLimit, AnswerBeforeAnyFile) {
  const LimitCase& c = GetParam();
  Open({kTone}, {SmallSequence("Long", 447356, c.sourceFrames)}, "Long");
  SetSpace(0, 1e18);
  const std::string expected = FileAlertFor(c.answer, Output("Long.omf"));
  const kv::host::CommandResult r = Run(R"({
    "dialogs": {"8020": [{"choose": "sampleSizeIndex", "item": 2},
                         {"set": "includeLevels", "value": true},
                         {"set": "includePan", "value": true}, {"press": "ok"}]},
    "files": ["Long.omf"]})");
  EXPECT_EQ(r.answer, c.answer);
  if (c.answer == kDruvanErrTooLarge) {
    // The refusal says the limit, the estimate (3 bytes a sample of 715817558 and the rest),
    // and what to change, in one alert of the bundle's.
    ASSERT_EQ(kv::host::Alerts().size(), 1u);
    EXPECT_EQ(kv::host::Alerts()[0].title, String(kStringDisplayName));
    EXPECT_THAT(kv::host::Alerts()[0].text,
                ::testing::AllOf(::testing::HasSubstr("larger than 2147483647 bytes"),
                                 ::testing::HasSubstr("about 2147483650 bytes"),
                                 ::testing::HasSubstr("fewer audio tracks"),
                                 ::testing::HasSubstr("shorter handles")));
  } else {
    EXPECT_EQ(Shown(), std::vector<std::string>{expected});
  }
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanSizeLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanChecks, AllTracksDisabledOrEmptyWritesOnlyTheTimecodeTrack) {
  druvan_test::SequenceShape s;
  s.name = "Quiet";
  s.audio = {Track({Clip("Off", 0, 30, 0, 30, 300, kTone)}, false), Track({})};
  Open({kTone}, {druvan_test::Sequence(s)}, "Quiet");
  // The estimate is the bare 16384 bytes: a free space of exactly that passes.
  SetSpace(16384, 16385.0);
  const kv::host::CommandResult r = Run(R"({"files": ["Quiet.omf"]})");
  ASSERT_EQ(r.answer, 0);
  omf_test::ReadBack file(Output("Quiet.omf"));
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t composition = druvan_test::CompositionOf(file);
  ASSERT_NE(composition, nullptr);
  EXPECT_EQ(omf_test::Classes(omf_test::RefsOf(composition, "OMFI:MOBJ:Slots")), "MSLT");
  EXPECT_EQ(omf_test::Classes(omf_test::RefsOf(file.head(), "OMFI:HEAD:Mobs")), "CMOB");
  omf_test::ExpectHeaderOnObject1(Output("Quiet.omf"));
}

TEST_F(DruvanChecks, DropFrameStartTimecodeGivesADropFrameTrack) {
  druvan_test::SequenceShape s;
  s.name = "Drop";
  s.ntsc = true;
  s.startTimecode = json{{"frames", 107892.0}, {"timeBase", 30}, {"ntsc", true}, {"format", 7}};
  s.audio = {Track({Clip("Tone", 0, 30, 0, 30, 300, kTone)})};
  Open({kTone}, {druvan_test::Sequence(s)}, "Drop");
  const kv::host::CommandResult r = Run(R"({"files": ["Drop.omf"]})");
  ASSERT_EQ(r.answer, 0);
  omf_test::ReadBack file(Output("Drop.omf"));
  ASSERT_EQ(file.error(), OM_ERR_NONE);
  omfObject_t timecode = druvan_test::SlotSegment(druvan_test::CompositionOf(file), 0);
  ASSERT_NE(timecode, nullptr);
  EXPECT_EQ(omf_test::IntOf(timecode, "OMFI:TCCP:StartTC"), 107892);
  EXPECT_EQ(omf_test::IntOf(timecode, "OMFI:TCCP:Flags"), 1);
}

TEST_F(DruvanChecks, CancelDuringRenderingDeletesThePartialFile) {
  Open({kTone}, {SmallSequence("Small", 250, 300)}, "Small");
  // The estimate's window, then the export's: cancelled at its second update.
  const kv::host::CommandResult r =
      Run(R"({"progress": [{}, {"cancelAt": 2}], "files": ["Small.omf"]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(DruvanChecks, FileTheHostCannotCreateIsNeverOpenedByTheToolkit) {
  Open({kTone}, {SmallSequence("Small")}, "Small");
  kv::host::InjectFailure("QVFileSpecCreateReplacement", kQVErrDiskFull);
  const std::string expected = FileAlertFor(kQVErrDiskFull, Output("Small.omf"));
  const kv::host::CommandResult r = Run(R"({"files": ["Small.omf"]})");
  EXPECT_EQ(r.answer, kQVErrDiskFull);
  // The host's alert only: no toolkit alert about a file it never got.
  EXPECT_EQ(Shown(), std::vector<std::string>{expected});
  EXPECT_TRUE(OutputFiles().empty());
}

// A write the system refuses part way through the samples is no container fault for the user
// to puzzle over: the host's own text of its cause (a full disk, or the process's file-size
// limit) naming the file, once, and no file left.
struct PartWayRefusal {
  const char* name;
  kv_test::Fault (*fault)(std::size_t step);
  int32_t answer;
};

class DruvanPartWayRefusal : public DruvanChecks,
                             public ::testing::WithParamInterface<PartWayRefusal> {};

TEST_P(DruvanPartWayRefusal, ShowsTheHostsTextOfItsCauseOnceAndLeavesNoFile) {
  Open({kTone}, {SmallSequence("Small", 250, 300)}, "Small");
  const std::string expected = FileAlertFor(GetParam().answer, Output("Small.omf"));
  const kv_test::Fault fault = GetParam().fault(64 * 1024);
  fault.arm(2);
  const kv::host::CommandResult r = Run(R"({"files": ["Small.omf"]})");
  fault.disarm();
  EXPECT_EQ(r.answer, GetParam().answer);
  EXPECT_EQ(Shown(), std::vector<std::string>{expected});
  // It failed part way through the samples, not at opening: a chunk was rendered first.
  bool rendered = false;
  for (const std::string& line : kv::host::UiLog()) {
    unsigned updates = 0;
    if (std::sscanf(line.c_str(), "progress 2 closed after %u updates", &updates) == 1) {
      rendered = updates >= 2;  // a chunk's update and the closing text
    }
  }
  EXPECT_TRUE(rendered);
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DruvanPartWayRefusal,
    ::testing::Values(PartWayRefusal{"DiskFull", kv_test::DiskFullAfter, kQVErrDiskFull},
                      PartWayRefusal{"FileSizeLimit", kv_test::FileSizeLimitAfter,
                                     kQVErrFileTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  bool noexport;    // the clip's media is protected
  double duration;  // the sequence's
  int32_t answer;
};
const RefusalCase kRefusals[] = {
    {"ProtectedMedia", true, 300, 178},
    {"NoDuration", false, 0, 173},
};

class DruvanRefusals : public DruvanChecks, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DruvanRefusals, BeforeAnyDialog) {
  const RefusalCase& c = GetParam();
  Media tone = kTone;
  tone.noexport = c.noexport;
  druvan_test::SequenceShape s;
  s.name = "Refused";
  s.duration = c.duration;
  s.audio = {Track({Clip("Tone", 0, 30, 0, 30, 300, tone)})};
  Open({tone}, {druvan_test::Sequence(s)}, "Refused");
  const std::string expected = HostAlertFor(c.answer);
  const kv::host::CommandResult r = Run(R"({"files": ["Refused.omf"]})");
  EXPECT_EQ(r.answer, c.answer);
  EXPECT_EQ(Shown(), std::vector<std::string>{expected});
  for (const std::string& line : kv::host::UiLog()) {
    EXPECT_EQ(line.find("dialog"), std::string::npos) << line;
  }
  EXPECT_TRUE(OutputFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Druvan, DruvanRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DruvanChecks, CancelledDialogsEndQuietly) {
  Open({kTone}, {SmallSequence("Small")}, "Small");
  // The save dialog cancelled: the cancel, nothing shown, and the host says so.
  kv::host::CommandResult r = Run(R"({"files": [{"cancel": true}]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(OutputFiles().empty());
  // The options dialog cancelled: its answer, which the host does not show.
  r = Run(R"({"dialogs": {"8020": [{"press": "cancel"}]}, "files": ["Small.omf"]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(DruvanChecks, NoHostBlockOutlivesARun) {
  Open({kTone}, {SmallSequence("Small")}, "Small");
  const std::size_t before = kv::core::LiveBlocks();
  ASSERT_EQ(Run(R"({"files": ["Small.omf"]})").answer, 0);
  ASSERT_EQ(Run(R"({"files": [{"cancel": true}]})").answer, kQVErrCancelled);
  // The stored options are the only thing a run leaves (the first run makes them).
  const std::size_t afterTwo = kv::core::LiveBlocks();
  ASSERT_EQ(Run(R"({"files": ["Small2.omf"]})").answer, 0);
  EXPECT_EQ(kv::core::LiveBlocks(), afterTwo);
  EXPECT_GE(afterTwo, before);
}

}  // namespace

// Clips whose media cannot be read are written as silence and the export completes; an alert
// after it says how many, naming the first few, so the silence is no surprise. The file is whole
// when it shows, so it offers OK alone: a Stop would keep the file all the same. A run with
// every clip readable shows nothing.
struct SilentCase {
  const char* name;
  int32_t lost;                           // clips on missing media, after one readable clip
  std::vector<std::string> expectedText;  // what the alert says; none: no alert
};

class DruvanSilentClips : public DruvanChecks, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DruvanSilentClips, AreCountedAndNamedInAnAlertAfterTheExport) {
  const SilentCase& c = GetParam();
  std::vector<json> items = {Clip("Heard", 0, 10, 0, 10, 300, kTone)};
  for (int32_t i = 1; i <= c.lost; ++i) {
    const Media lost{"media/lost" + std::to_string(i) + ".wav", 300, 9};
    items.push_back(Clip("Lost " + std::to_string(i), 10 * i, 10 * i + 10, 0, 10, 300, lost));
  }
  druvan_test::SequenceShape s;
  s.name = "Partly offline";
  s.audio = {Track(items)};
  Open({kTone}, {druvan_test::Sequence(s)}, "Partly offline");
  const kv::host::CommandResult r = Run(R"({"files": ["Partly.omf"]})");
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"Partly.omf"});
  const auto& alerts = kv::host::Alerts();
  if (c.expectedText.empty()) {
    EXPECT_TRUE(alerts.empty());
    return;
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].style, kQVAlertError);
  EXPECT_EQ(alerts[0].title, String(kStringDisplayName));
  EXPECT_THAT(kv::host::UiLog(), ::testing::Contains(::testing::HasSubstr("-> OK")));
  for (const std::string& part : c.expectedText) {
    EXPECT_THAT(alerts[0].text, ::testing::HasSubstr(part));
  }
  EXPECT_THAT(alerts[0].text, ::testing::Not(::testing::HasSubstr("Heard")));
  if (c.lost > 3) {  // the first three are named
    EXPECT_THAT(alerts[0].text, ::testing::Not(::testing::HasSubstr("Lost 4")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Druvan, DruvanSilentClips,
    ::testing::Values(
        SilentCase{"None", 0, {}}, SilentCase{"One", 1, {"\"Lost 1\"", "silence", "offline"}},
        SilentCase{
            "Several", 5, {"5 clips", "silence", "\"Lost 1\", \"Lost 2\", \"Lost 3\", ..."}}),
    [](const auto& info) { return std::string(info.param.name); });
