// Every way an export is refused or fails, through the command: nothing
// selected, a frame rate a list cannot carry, nothing to export, a write
// failure (exactly one alert, no file left behind) and the user's cancels.
#include <algorithm>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;

const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 2};

json TwoCuts(const std::string& name, int32_t framebase = 30, bool ntsc = true,
             json timecode = merrowby_test::Timecode(108000, 30, true)) {
  merrowby_test::SequenceShape s;
  s.name = name;
  s.framebase = framebase;
  s.ntsc = ntsc;
  s.startTimecode = std::move(timecode);
  s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA), Clip("Clip B", 60, 90, 0, 30, kB)})};
  s.audio = {
      Track({Clip("Clip A", 0, 60, 0, 60, kA, json{{"channelIndex", merrowby_test::I32(1)}})})};
  return merrowby_test::Sequence(s);
}

// The export run as the host sends it, bypassing the enable test.
int32_t RunDirectly() { return ExportPluginMainEntry(kQVMsgRunClass, kQVMsgRun, nullptr, gFile); }

class RefusalTest : public ExportTest {};

TEST_F(RefusalTest, NothingSelectedDisablesTheCommandAndARunAnswers50) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  kv::host::ClearSelection();
  const kv::host::CommandResult r = Run("{}");
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.answer, kQVNotHandled);
  EXPECT_EQ(GetSelectedSequence(nullptr), 50);
  EXPECT_EQ(RunDirectly(), 50);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(FilesIn(kv::host::OutputFolder()).empty());
}

TEST_F(RefusalTest, ASequenceTheHostCannotNameIsNothingToExport) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  kv::host::InjectFailure("QVSelectionGetSequence", 0, 1, 0);
  EXPECT_EQ(GetSelectedSequence(nullptr), 173);
  EXPECT_EQ(RunDirectly(), 173);
  EXPECT_FALSE(Run("{}").enabled);
  EXPECT_TRUE(FilesIn(kv::host::OutputFolder()).empty());
}

struct RateCase {
  const char* what;
  int32_t framebase;
  bool ntsc;
  int32_t timeBase;
  bool timecodeNtsc;
  int32_t timecodeFrameBase;
  int32_t answer;       // of GetSelectedSequence
  const char* fcmLine;  // the list's frame-code mode when exported
};

class RateTest : public ExportTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, OnlyRatesAListCanCarryAreExported) {
  const RateCase& c = GetParam();
  json tc = merrowby_test::Timecode(0, c.timeBase, c.timecodeNtsc);
  tc["frameBase"] = c.timecodeFrameBase;
  merrowby_test::SequenceShape s;
  s.name = "Rate";
  s.framebase = c.framebase;
  s.ntsc = c.ntsc;
  s.startTimecode = tc;
  s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA)})};
  json seq = merrowby_test::Sequence(s);
  seq["dict"]["startTimecode"]["dict"]["frameBase"] = merrowby_test::I32(c.timecodeFrameBase);
  Open({kA}, {seq}, "Rate");
  EXPECT_EQ(GetSelectedSequence(nullptr), c.answer);
  const kv::host::CommandResult r = Run(R"({"files": ["rate.edl"]})");
  EXPECT_EQ(r.enabled, c.answer == 0);
  if (c.answer != 0) {
    EXPECT_EQ(RunDirectly(), c.answer);
    EXPECT_FALSE(Exists(Output("rate.edl")));
  } else {
    EXPECT_EQ(r.answer, 0);
    const std::vector<std::string> lines =
        merrowby_test::Lines(merrowby_test::ReadFile(Output("rate.edl")));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.fcmLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateTest,
    ::testing::ValuesIn(std::vector<RateCase>{
        {"ntsc30", 30, true, 30, true, 30, 0, "FCM: NON-DROP FRAME"},
        {"plain30", 30, false, 30, false, 30, 153, ""},  // 30 without the NTSC rate
        {"pal25", 25, false, 25, false, 25, 0, "FCM: NON-DROP FRAME"},
        {"pal_with_30_timecode", 25, false, 30, false, 30, 153, ""},
        {"film24", 24, false, 24, false, 24, 0, "FCM: NON-DROP FRAME"},
        {"film_with_25_timecode_from_24", 24, false, 25, false, 24, 0, "FCM: NON-DROP FRAME"},
        {"film_with_25_timecode", 24, false, 25, false, 25, 153, ""},
        {"p60", 60, false, 60, false, 60, 0, "FCM: DIGITAL TV 60P"},  // standard 3, FCM 60P
    }),
    [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
struct CancelCase {
  const char* what;
  const char* script;
};

class CancelTest : public ExportTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ACancelLeavesNoFileAndShowsNothing) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  const kv::host::CommandResult r = Run(GetParam().script);
  ASSERT_TRUE(r.enabled);
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_TRUE(FilesIn(kv::host::OutputFolder()).empty());
  EXPECT_TRUE(kv_test::FolderContents(root_ + "/tmp").empty());
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cancels, CancelTest,
    ::testing::ValuesIn(std::vector<CancelCase>{
        {"options_dialog", R"({"dialogs": {"1000": [{"press": "cancel"}]}, "files": ["cut.edl"]})"},
        {"save_dialog", R"({"files": [{"cancel": true}]})"},
        {"progress", R"({"files": ["cut.edl"], "progress": [{"cancelAt": 1}]})"},
    }),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RefusalTest, ACancelledOptionsDialogLeavesTheOptionsAsTheyWere) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  const kv::host::CommandResult r = Run(
      R"({"dialogs": {"1000": [{"set": "clipNameComments", "value": false}, {"press": "cancel"}]}})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  uint8_t on = 0;
  ASSERT_EQ(
      QVDictGetValueAtPath(-1, &on, kQVTypeBool, "prefs", "export", "EDL", "clipNameComments", 0),
      0);
  EXPECT_EQ(on, 1);
}

// ---------------------------------------------------------------------------
// The engine cannot write a path longer than the platform allows: the write
// fails after the file was made, which is shown once and leaves no file.
struct WriteFailureCase {
  const char* what;
  int32_t sorting;
};

class WriteFailureTest : public ExportTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, OneAlertAndNoFileLeftBehind) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  SetOption("sorting", GetParam().sorting);
  std::string folder = "deep";
  for (int i = 0; i < 3; ++i) folder += "/" + std::string(90, static_cast<char>('a' + i));
  std::filesystem::create_directories(Output(folder));
  const std::string name = folder + "/cuts.edl";
  const kv::host::CommandResult r = Run(R"({"files": [")" + name + R"("]})");
  ASSERT_TRUE(r.enabled);
  // The plug-in showed its alert; the host shows nothing more, and the answer is a failure,
  // never a cancel.
  EXPECT_NE(r.answer, kQVNoErr);
  EXPECT_NE(r.answer, kQVErrCancelled);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(kStringExportAlertTitle));
  EXPECT_FALSE(Exists(Output(name)));
  EXPECT_TRUE(FilesIn(Output(folder)).empty());
  EXPECT_TRUE(kv_test::FolderContents(root_ + "/tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Sortings, WriteFailureTest,
                         ::testing::ValuesIn(std::vector<WriteFailureCase>{
                             {"written_directly", 0},  // the engine writes the chosen file
                             {"cleaned_into_it",
                              1},  // the cleaning writes it from a temporary list
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(RefusalTest, AnEmptySequenceIsNothingToExport) {
  merrowby_test::SequenceShape s;
  s.name = "Empty";
  s.video = {Track({})};
  Open({}, {merrowby_test::Sequence(s)}, "Empty");
  const kv::host::CommandResult r = Run(R"({"files": ["empty.edl"]})");
  EXPECT_EQ(r.answer, 173);
  EXPECT_FALSE(Exists(Output("empty.edl")));
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
}

}  // namespace

namespace {

// An item the host cannot describe is left out with one alert naming its
// record timecode; the rest of the list is written.
TEST_F(RefusalTest, AnItemTheHostCannotDescribeIsLeftOutWithOneAlert) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  // The second item of the walk (Clip B on V1) has no media timecode.
  kv::host::InjectFailure("QVClipItemGetMedia", kQVErrGeneral, 2, 1);
  const kv::host::CommandResult r = Run(R"({"files": ["cuts.edl"]})");
  EXPECT_EQ(r.answer, 0);
  const auto errors = AlertsOfStyle(kQVAlertError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find("01:00:02:00"), std::string::npos) << errors[0].text;
  const std::string list = merrowby_test::ReadFile(Output("cuts.edl"));
  EXPECT_NE(list.find("001  A001"), std::string::npos) << list;
  EXPECT_EQ(list.find("B002"), std::string::npos) << list;
}

// Memory running out at any allocation of an export: the run ends with a
// code or succeeds, never crashes, leaves no temporary file and releases
// what it took.
TEST_F(RefusalTest, MemoryRunningOutAnywhereLeavesNothingBehind) {
  Open({kA, kB}, {TwoCuts("Cuts")}, "Cuts");
  kv::core::ResetCounters();
  ASSERT_EQ(Run(R"({"files": ["cuts.edl"]})").answer, 0);
  const std::uint64_t allocations = kv::core::AllocationCount();
  ASSERT_GT(allocations, 10u);
  kv_test::FaultSweep sweep;
  sweep.step = allocations / 300 + 1;
  sweep.prep = [] {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["cuts.edl"]})", &error), 0) << error;
  };
  int32_t answer = 0;
  sweep.body = [&] {
    answer = kv::host::RunCommand(kMenuExportCommand).answer;
    return answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun&) {
    EXPECT_GE(answer, 0);
    EXPECT_TRUE(kv_test::FolderContents(root_ + "/tmp").empty());
  };
  // A failed run may leave the engine holding its output buffer until its
  // next call; a run that succeeds afterwards leaves exactly what the first
  // one did, so nothing piles up run after run (the sweep's leak check).
  sweep.cleanup = [&] {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"files": ["cuts.edl"]})", &error), 0);
    ASSERT_EQ(kv::host::RunCommand(kMenuExportCommand).answer, 0) << "after " << answer;
  };
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
}

}  // namespace

namespace {

TEST_F(RefusalTest, ShutDownAndUnknownMessagesAnswerNotHandled) {
  EXPECT_EQ(ExportPluginMainEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, gFile),
            kQVNotHandled);
  EXPECT_EQ(ExportPluginMainEntry(kQVMsgStartupClass, kQVMsgLateStartup, nullptr, gFile),
            kQVNotHandled);
  EXPECT_EQ(ExportPluginMainEntry(9, 9, nullptr, gFile), kQVNotHandled);
}

// The save dialog offers the list title as the file name: a short
// extension of the title is replaced by ".edl", a long title is cut so that
// name and ".edl" fit a platform file name.
struct NameCase {
  const char* what;
  const char* title;
  const char* offered;
};

class DefaultNameTest : public ExportTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DefaultNameTest, TheSaveDialogOffersTheTitleAsAListFile) {
  const NameCase& c = GetParam();
  merrowby_test::SequenceShape s;
  s.name = c.title;
  s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA)})};
  Open({kA}, {merrowby_test::Sequence(s)}, c.title);
  const kv::host::CommandResult r = Run(R"({"files": [{"cancel": true}]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  const std::string expected = std::string("save dialog default \"") + c.offered + "\"";
  const auto& log = kv::host::UiLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.find(expected) != std::string::npos;
  })) << expected;
}

INSTANTIATE_TEST_SUITE_P(Names, DefaultNameTest,
                         ::testing::ValuesIn(std::vector<NameCase>{
                             {"plain", "Cuts", "Cuts.edl"},
                             {"own_edl", "Cuts.edl", "Cuts.edl"},  // one ".edl", not two
                             {"short_extension", "Cuts.v2", "Cuts.edl"},
                             {"dot_six_from_the_end", "Cuts.take12", "Cuts.take12.edl"},
                             {"forty_characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZa.edl"},
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
