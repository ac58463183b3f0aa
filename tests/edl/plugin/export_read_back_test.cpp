// The export reads back the lists it writes (cleaning one into the chosen
// file, checking it for duplicate reels, splitting a long one into parts)
// and never goes on without an event line that read passed over: a sequence
// that runs past 23:59:59:29 is written with its record out wrapped to the
// next day, a line that reads as an event ending before it starts. The
// export then fails with its error alert, which counts the lines and says
// why the first did not read, and the chosen file keeps what it held.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;

const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 2};

constexpr double kDay30 = 24.0 * 3600 * 30;
const char kOldList[] = "the old list\r\n";

// The export's alert for lines that did not read back, of `count` lines, the first for `why`.
std::string NotReadBack(int32_t count, const std::string& why) {
  return "The edit decision list was not exported: event lines of the written list that do not "
         "read back: " +
         std::to_string(count) + ", the first of them because " + why +
         ". The chosen file was left as it was.";
}

const std::string kWrappedWhy = "RECORD OUT 00:00:01:00 IS BEFORE RECORD IN 23:59:59:00";

// Two cuts from 23:59:59:00: the first, two seconds long, ends a second into the next day.
json PastMidnight() {
  merrowby_test::SequenceShape s;
  s.name = "Late";
  s.startTimecode = merrowby_test::Timecode(kDay30 - 30, 30, true);
  s.video = {Track({Clip("Clip A", 0, 60, 0, 60, kA), Clip("Clip B", 60, 90, 0, 30, kB)})};
  return merrowby_test::Sequence(s);
}

// ---------------------------------------------------------------------------
// Through the command.
struct SortingCase {
  const char* what;
  int32_t sorting;
};

class PastMidnightTest : public ExportTest, public ::testing::WithParamInterface<SortingCase> {
 protected:
  // The chosen file, which holds an older list.
  void ExpectTheOldListOnly() {
    EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"late.edl"});
    EXPECT_EQ(merrowby_test::ReadFile(Output("late.edl")), kOldList);
    EXPECT_TRUE(kv_test::FolderContents(root_ + "/tmp").empty());
  }
  void WriteOldList() {
    std::filesystem::create_directories(kv::host::OutputFolder());
    merrowby_test::WriteFile(Output("late.edl"), kOldList);
  }
};

// Written as built, the duplicate-reel check reads the list back; sorted, the
// cleaning does: either way the event is not dropped without a word.
TEST_P(PastMidnightTest, AnEventThatWrapsFailsTheExportAndLeavesTheFile) {
  Open({kA, kB}, {PastMidnight()}, "Late");
  SetOption("sorting", GetParam().sorting);
  WriteOldList();
  const kv::host::CommandResult r = Run(R"({"files": ["late.edl"]})");
  EXPECT_EQ(r.answer, kQVErrGeneral);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(kStringExportAlertTitle));
  EXPECT_EQ(kv::host::Alerts()[0].text, NotReadBack(1, kWrappedWhy));
  ExpectTheOldListOnly();
}

INSTANTIATE_TEST_SUITE_P(Sortings, PastMidnightTest,
                         ::testing::ValuesIn(std::vector<SortingCase>{
                             {"as_built", 0},
                             {"record_order", 1},
                             {"reel_order", 2},
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

// A list over its format's limit whose last cut runs past midnight: the part
// that holds it fails the split, and no part takes a file's place.
TEST_P(PastMidnightTest, APartThatWrapsFailsTheSplitAndWritesNoPart) {
  std::vector<json> items;
  constexpr int32_t kCuts = 1000;
  for (int32_t i = 0; i < kCuts; ++i) {
    items.push_back(
        Clip("Cut " + std::to_string(i), 2.0 * i, 2.0 * i + 2, 10.0 * i, 10.0 * i + 2, kA));
  }
  merrowby_test::SequenceShape s;
  s.name = "Late";
  // The last cut starts at 23:59:59:29 and ends a frame into the next day.
  s.startTimecode = merrowby_test::Timecode(kDay30 - 2.0 * kCuts + 1, 30, true);
  s.video = {Track(std::move(items))};
  Open({kA}, {merrowby_test::Sequence(s)}, "Late");
  SetOption("sorting", GetParam().sorting);
  WriteOldList();
  const kv::host::CommandResult r = Run(R"({"files": ["late.edl"], "alerts": [3]})");
  EXPECT_EQ(r.answer, kQVErrGeneral);
  EXPECT_EQ(AlertsOfStyle(kQVAlertQuestion).size(), 1u) << "the split was asked for";
  const auto errors = AlertsOfStyle(kQVAlertError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text,
            NotReadBack(1, "RECORD OUT 00:00:00:01 IS BEFORE RECORD IN 23:59:59:29"));
  ExpectTheOldListOnly();
}

// ---------------------------------------------------------------------------
// The steps on a list file, each given one whose lines do not all read.
class ListFileReadBackTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(kv::host::OutputFolder());
  }
  // A CMX 3600 list of the event lines given, each a cut of reel A001.
  void WriteList(const std::vector<std::string>& lines) {
    std::string text = "TITLE: READ BACK\r\nFCM: NON-DROP FRAME\r\n\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    list_ = text;
    merrowby_test::WriteFile(Output("list.edl"), text);
    ASSERT_EQ(kv::files::SpecFromPath(Output("list.edl"), &spec_), 0);
  }
  // Event n, a one-second cut at n seconds past 01:00:00:00.
  static std::string Cut(int32_t n) {
    const auto timecode = [](int32_t seconds) {
      char text[16];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d:00", seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
      return std::string(text);
    };
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n % 1000);
    return std::string(number) + "  A001     V     C        10:00:00:00 10:00:01:00 " +
           timecode(3600 + n) + " " + timecode(3601 + n);
  }
  // The step's one alert, the export's error naming the lines.
  static void ExpectRefusal(int32_t count, const std::string& why) {
    ASSERT_EQ(kv::host::Alerts().size(), 1u);
    EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
    EXPECT_EQ(kv::host::Alerts()[0].text, NotReadBack(count, why));
  }
  void ExpectListAsItWas() {
    EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"list.edl"});
    EXPECT_EQ(merrowby_test::ReadFile(Output("list.edl")), list_);
  }

  QVFileSpec spec_{};
  std::string list_;
};

struct LineCase {
  const char* what;
  std::string line;  // event 2's line
  std::string why;
};

class UnreadLineTest : public ListFileReadBackTest,
                       public ::testing::WithParamInterface<LineCase> {};

const std::vector<LineCase> kUnreadLines = {
    {"a_timecode_that_does_not_read",
     "002  A001     V     C        10:00:00:00 10:00:01:00 01:00:01:00 01:00:99:00",
     "RECORD OUT 01:00:99:00 IS NOT A TIMECODE"},
    {"an_event_that_ends_before_it_starts",
     "002  A001     V     C        10:00:00:00 10:00:01:00 23:59:59:00 00:00:01:00", kWrappedWhy},
};

// The duplicate-reel check reads the list: with no conflict to resolve it
// would write nothing, yet the file holds events no reader gets.
TEST_P(UnreadLineTest, TheDuplicateReelCheckRefusesTheList) {
  WriteList({Cut(1), GetParam().line, Cut(3)});
  uint8_t alerts = 1;
  EXPECT_EQ(ResolveDuplicateReels(gFile, &spec_, QUIL_CMX3600, 1, &alerts), kQVErrGeneral);
  EXPECT_EQ(alerts, 0) << "the step told the user itself";
  ExpectRefusal(1, GetParam().why);
  ExpectListAsItWas();
}

// A conflict to resolve in place: the resolution is never reached, so the
// list is neither written without the line nor refused with the engine's
// general alert.
TEST_P(UnreadLineTest, AConflictIsNotResolvedWithoutTheLine) {
  SetOption("reelConflict", 1);
  WriteList({"001  A001     V     C        10:00:00:00 10:00:02:00 01:00:00:00 01:00:02:00",
             "002  A001     V     C        10:00:02:00 10:00:02:00 01:00:02:00 01:00:02:00",
             "002  A001     V     D    020 11:00:00:00 11:00:02:00 01:00:02:00 01:00:04:00",
             GetParam().line.substr(0, 1) + "03" + GetParam().line.substr(3)});
  uint8_t alerts = 1;
  EXPECT_EQ(ResolveDuplicateReels(gFile, &spec_, QUIL_CMX3600, 1, &alerts), kQVErrGeneral);
  ExpectRefusal(1, GetParam().why);
  ExpectListAsItWas();
}

// A list over the limit read to be split: the parts would lack the line, so
// the split is not offered and the list stays whole.
TEST_P(UnreadLineTest, TheSplitIsNotOfferedAndTheListStaysWhole) {
  std::vector<std::string> lines;
  for (int32_t n = 1; n <= 1001; ++n) lines.push_back(n == 2 ? GetParam().line : Cut(n));
  WriteList(lines);
  EXPECT_EQ(SplitLongEdl(&spec_, QUIL_CMX3600), kQVErrGeneral);
  EXPECT_TRUE(AlertsOfStyle(kQVAlertQuestion).empty());
  ExpectRefusal(1, GetParam().why);
  ExpectListAsItWas();
}

INSTANTIATE_TEST_SUITE_P(Lines, UnreadLineTest, ::testing::ValuesIn(kUnreadLines),
                         [](const auto& info) { return std::string(info.param.what); });

// Every line passed over is counted; the first names the cause.
TEST_F(ListFileReadBackTest, TheAlertCountsEveryLinePassedOver) {
  WriteList({Cut(1), kUnreadLines[1].line, Cut(3), kUnreadLines[0].line, Cut(5)});
  uint8_t alerts = 1;
  EXPECT_EQ(ResolveDuplicateReels(gFile, &spec_, QUIL_CMX3600, 1, &alerts), kQVErrGeneral);
  ExpectRefusal(2, kWrappedWhy);
}

// ---------------------------------------------------------------------------
// Through the kavanta program: the run fails, naming why.
class PastMidnightProgramTest : public kv_test::ProgramScratchTest {};

TEST_F(PastMidnightProgramTest, TheRunFailsWithTheExportsAlert) {
  const std::string& dir = scratch_;
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  std::filesystem::create_directories(dir + "/project/media");
  for (const Media& m : {kA, kB})
    merrowby_test::WriteFile(dir + "/project/" + m.path, "placeholder");
  merrowby_test::WriteFile(dir + "/project/late.kvproj",
                           merrowby_test::ProjectText({PastMidnight()}));
  merrowby_test::WriteFile(
      dir + "/user.json",
      R"({"dialogs": {"1000": [{"press": "okButton"}]}, "files": ["late.edl"]})");
  const kv_test::Outcome o = kv_test::RunProgram(
      "--root " + dir + "/root --bundles " + dir + "/bundles --project " + dir +
      "/project/late.kvproj --select Late --command 'Export Edit Decision List...' --script " +
      dir + "/user.json --no-save --fixed-time 0");
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("command 9051 failed"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find(NotReadBack(1, kWrappedWhy)), std::string::npos) << o.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/root/output/late.edl")) << o.output;
}

}  // namespace
