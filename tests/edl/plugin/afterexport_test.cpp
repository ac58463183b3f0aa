// A list over its format's event limit is split into numbered parts when the
// user agrees, asked before anything is written (it cannot be written
// whole); and transitions whose two sides come from one reel are resolved
// by preread edits or by B-reel lists.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/files/kvfiles.h"
#include "tests/edl/plugin/commands_fixture.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;
using merrowby_test::Transition;

const Media kLong{"media/L001.mov", "L001", 1080000, 2};

// Events of a CMX list: lines that begin with an event number.
int32_t EventCount(const std::string& path) {
  int32_t n = 0;
  std::string last;
  for (const std::string& line : merrowby_test::Lines(merrowby_test::ReadFile(path))) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const std::string number = line.substr(0, line.find(' '));
    if (number != last) ++n;
    last = number;
  }
  return n;
}

// A sequence of `cuts` two-frame cuts from places of one media file that do
// not continue each other, so that no cleaning joins them.
json LongSequence(int32_t cuts) {
  std::vector<json> items;
  for (int32_t i = 0; i < cuts; ++i) {
    items.push_back(
        Clip("Cut " + std::to_string(i), 2.0 * i, 2.0 * i + 2, 10.0 * i, 10.0 * i + 2, kLong));
  }
  merrowby_test::SequenceShape s;
  s.name = "Long";
  s.video = {Track(std::move(items))};
  return merrowby_test::Sequence(s);
}

class LongListTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    Open({kLong}, {LongSequence(1000)}, "Long");
  }
  // The one question alert of the run, with its answer.
  void ExpectSplitQuestion() {
    const auto questions = AlertsOfStyle(kQVAlertQuestion);
    ASSERT_EQ(questions.size(), 1u);
    // The limit of CMX 3600 and of Sony 5000 alike.
    EXPECT_EQ(questions[0].text,
              "The list has more events than its format allows: a list of this format holds at "
              "most 999 events. Save it as several numbered lists?");
  }
  // The list of 1,000 events as CMX 3600 parts: "long.edl" of 999 events and
  // "long 2.edl" of one, each titled by its own file name.
  void ExpectTwoParts() {
    std::vector<std::string> files = FilesIn(kv::host::OutputFolder());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"long 2.edl", "long.edl"}));
    EXPECT_EQ(EventCount(Output("long.edl")), 999);
    EXPECT_EQ(EventCount(Output("long 2.edl")), 1);
    const std::vector<std::string> second =
        merrowby_test::Lines(merrowby_test::ReadFile(Output("long 2.edl")));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0], "TITLE: LONG 2.EDL");
  }
};

TEST_F(LongListTest, AcceptingTheQuestionWritesNumberedPartsWithinTheLimit) {
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"], "alerts": [3]})");
  ASSERT_EQ(r.answer, 0);
  ExpectSplitQuestion();
  ExpectTwoParts();
}

// Declined, the split leaves a CMX 3600 list whole: its event field reads
// four digits back. A three-digit Sony format cannot number event 1,000: the
// engine refuses the list with its alert and the chosen file keeps what it
// held.
TEST_F(LongListTest, DecliningKeepsTheListWhole) {
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"], "alerts": [1]})");
  ASSERT_EQ(r.answer, 0);
  ExpectSplitQuestion();
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"long.edl"});
  EXPECT_EQ(EventCount(Output("long.edl")), 1000);
}

TEST_F(LongListTest, DecliningInAThreeDigitSonyFormatWritesNothing) {
  SetOption("format", QUIL_SONY5000);
  std::filesystem::create_directories(kv::host::OutputFolder());
  merrowby_test::WriteFile(Output("long.edl"), "the old list\r\n");
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"], "alerts": [1]})");
  EXPECT_NE(r.answer, 0);
  ExpectSplitQuestion();
  EXPECT_EQ(AlertsOfStyle(kQVAlertError).size(), 1u) << "the user is told why";
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"long.edl"});
  EXPECT_EQ(merrowby_test::ReadFile(Output("long.edl")), "the old list\r\n");
}

// Declined where the format cannot number the list whole, the refusal says
// why and what to do: how many events the list has and how many its format
// numbers, told before anything is written; the command fails, and the
// alert is its only one.
TEST_F(LongListTest, DecliningWhereTheListCannotBeWholeNamesTheLimit) {
  SetOption("format", QUIL_SONY9000);
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"], "alerts": [1]})");
  EXPECT_EQ(r.answer, kQVErrGeneral);
  ExpectSplitQuestion();
  const auto errors = AlertsOfStyle(kQVAlertError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find("1000 events"), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find("at most 999"), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find("several numbered lists"), std::string::npos) << errors[0].text;
  EXPECT_TRUE(FilesIn(kv::host::OutputFolder()).empty());
}

// A list that needs no split is written without the question.
TEST_F(LongListTest, AFourDigitFormatWritesTheListWholeWithoutAsking) {
  SetOption("format", QUIL_GVG1);
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"]})");
  ASSERT_EQ(r.answer, 0);
  EXPECT_TRUE(AlertsOfStyle(kQVAlertQuestion).empty());
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"long.edl"});
  EXPECT_EQ(EventCount(Output("long.edl")), 1000);
}

// With sorting, each part is written to a temporary list and cleaned from
// there into its file, as a whole list is: the parts are those of the
// unsorted export, and no temporary list is left.
TEST_F(LongListTest, WithSortingEachPartIsCleanedIntoItsFile) {
  SetOption("sorting", 1);
  const kv::host::CommandResult r = Run(R"({"files": ["long.edl"], "alerts": [3]})");
  ASSERT_EQ(r.answer, 0);
  ExpectSplitQuestion();
  ExpectTwoParts();
}

TEST_F(LongListTest, PartNamesKeepTheirExtensionWhateverTheChosenNameIsLong) {
  // 30 characters before ".edl": part names are cut so that name, number and
  // ".edl" fit the platform's 31 bytes.
  const std::string chosen = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.edl";
  const kv::host::CommandResult r = Run(R"({"files": [")" + chosen + R"("], "alerts": [3]})");
  ASSERT_EQ(r.answer, 0);
  std::vector<std::string> files = FilesIn(kv::host::OutputFolder());
  std::sort(files.begin(), files.end());
  // No part takes the chosen name, and the whole list is written nowhere.
  EXPECT_EQ(files, (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWXY 2.edl",
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0.edl"}));
  for (const std::string& f : files) EXPECT_EQ(f.substr(f.size() - 4), ".edl") << f;
  EXPECT_EQ(EventCount(Output("ABCDEFGHIJKLMNOPQRSTUVWXYZ0.edl")), 999);
  EXPECT_EQ(EventCount(Output("ABCDEFGHIJKLMNOPQRSTUVWXY 2.edl")), 1);
}

// A part the engine cannot write (its path is longer than the platform
// allows) fails the export with the export's alert: the split neither takes
// the failure for a part written up to the limit nor leaves an empty part
// file, and as no part takes its file's place before all are written, the
// chosen file keeps what it held.
TEST_F(LongListTest, APartTheEngineCannotWriteFailsTheSplit) {
  // The chosen file's path is exactly as long as the platform allows; the
  // second part's name is two characters longer.
  const std::string name = "longlonglist.edl";
  std::string folder = "deep";
  while (Output(folder).size() + 100 < 238) folder += "/" + std::string(90, 'd');
  folder += "/" + std::string(238 - Output(folder).size() - 1, 'e');
  ASSERT_EQ(Output(folder).size(), 238u);
  std::filesystem::create_directories(Output(folder));
  const std::string chosen = folder + "/" + name;
  ASSERT_EQ(Output(chosen).size(), 255u);
  merrowby_test::WriteFile(Output(chosen), "the old list\r\n");
  const kv::host::CommandResult r = Run(R"({"files": [")" + chosen + R"("], "alerts": [3]})");
  // The plug-in's alert told the user; the answer is the failure, never a cancel.
  EXPECT_NE(r.answer, kQVNoErr);
  EXPECT_NE(r.answer, kQVErrCancelled);
  EXPECT_EQ(AlertsOfStyle(kQVAlertError).size(), 1u);
  EXPECT_EQ(FilesIn(Output(folder)), std::vector<std::string>{name});
  EXPECT_EQ(merrowby_test::ReadFile(Output(chosen)), "the old list\r\n")
      << "no part replaced the list";
}

// ---------------------------------------------------------------------------
// SplitLongEdl and ResolveDuplicateReels on list files the engine wrote.
class ListFileTest : public LongListTest {
 protected:
  // The long sequence exported whole as GVG I, whose limit is 9,999 events:
  // a list file over the CMX 3600 limit.
  void ExportWhole(const std::string& name) {
    SetOption("format", QUIL_GVG1);
    ASSERT_EQ(Run(R"({"files": [")" + name + R"("]})").answer, 0);
    ASSERT_EQ(kv::files::SpecFromPath(Output(name), &spec_), 0);
    kv::host::ClearUiLog();
  }
  QVFileSpec spec_{};
};

TEST_F(ListFileTest, APartThatCannotBeNamedFailsTheSplitInsteadOfLooping) {
  ExportWhole("whole.edl");
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"alerts": [3]})", &error), 0);
  // The first part's path cannot be had: the split stops with 2, once.
  kv::host::InjectFailure("QVFileSpecGetDisplayName", kQVErrGeneral, 2, 1);
  EXPECT_EQ(SplitLongEdl(&spec_, QUIL_CMX3600), kQVErrMemory);
  EXPECT_EQ(AlertsOfStyle(kQVAlertQuestion).size(), 1u);
  EXPECT_EQ(EventCount(Output("whole.edl")), 1000) << "the list is left whole";
}

TEST_F(ListFileTest, WithoutAPathNeitherStepReachesTheEngine) {
  ExportWhole("whole.edl");
  kv::host::InjectFailure("QVFileSpecGetDisplayName", kQVErrGeneral, 1, 2);
  uint8_t alerts = 1;
  EXPECT_EQ(ResolveDuplicateReels(gFile, &spec_, QUIL_CMX3600, 1, &alerts), kQVErrMemory);
  EXPECT_EQ(SplitLongEdl(&spec_, QUIL_CMX3600), kQVErrMemory);
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(ListFileTest, AListWithinItsLimitIsLeftAlone) {
  ExportWhole("whole.edl");
  // Sony 9100 allows 9999 events.
  EXPECT_EQ(SplitLongEdl(&spec_, QUIL_SONY9100), 0);
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"whole.edl"});
}

// ---------------------------------------------------------------------------
// Two clips of one reel joined by a dissolve: a controller with one player
// per reel cannot perform it.
const Media kR1{"media/R1a.mov", "R001", 1080000, 2};
const Media kR2{"media/R1b.mov", "R001", 1188000, 2};
const Media kOther{"media/X009.mov", "X009", 1296000, 2};

json DupeSequence() {
  merrowby_test::SequenceShape s;
  s.name = "Dupe";
  s.video = {Track({Clip("One", 0, -1, 0, 70, kR1),
                    Transition(50, 70,
                               json{{"name", merrowby_test::Text("Cross Dissolve")},
                                    {"scriptid", merrowby_test::Text("Dissolve")}}),
                    Clip("Two", -1, 120, 0, 70, kR2), Clip("Three", 120, 150, 0, 30, kOther)})};
  return merrowby_test::Sequence(s);
}

class DupeReelTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (HasFatalFailure()) return;
    Open({kR1, kR2, kOther}, {DupeSequence()}, "Dupe");
  }
  std::string List(const std::string& name) { return merrowby_test::ReadFile(Output(name)); }
};

TEST_F(DupeReelTest, PrereadEditsResolveTheConflictInsideTheList) {
  SetOption("reelConflict", 1);
  const kv::host::CommandResult r = Run(R"({"files": ["dupe.edl"]})");
  ASSERT_EQ(r.answer, 0);
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"dupe.edl"});
  const std::string list = List("dupe.edl");
  EXPECT_NE(list.find("PREREAD"), std::string::npos) << list;
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(DupeReelTest, BReelListsAreSavedBesideTheList) {
  SetOption("reelConflict", 0);
  const kv::host::CommandResult r = Run(R"({"files": ["dupe.edl", "dupe B.edl"]})");
  ASSERT_EQ(r.answer, 0);
  std::vector<std::string> files = FilesIn(kv::host::OutputFolder());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"dupe B.edl", "dupe.edl"}));
  const std::string main = List("dupe.edl");
  const std::string extra = List("dupe B.edl");
  // The main list plays side B of the dissolve from the B reel, where the
  // extra list records it from the duplicate reel.
  EXPECT_NE(main.find("001  BREEL1   V     D    020 01:00:00:00"), std::string::npos) << main;
  EXPECT_NE(extra.find("R001"), std::string::npos) << extra;
  EXPECT_EQ(extra.find("X009"), std::string::npos) << extra;
}

TEST_F(DupeReelTest, ACancelledBReelSaveSkipsThatListOnly) {
  SetOption("reelConflict", 0);
  const kv::host::CommandResult r = Run(R"({"files": ["dupe.edl", {"cancel": true}]})");
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"dupe.edl"});
}

TEST_F(DupeReelTest, TheBReelListIsNamedAfterTheChosenFileCutTo25Characters) {
  SetOption("reelConflict", 0);
  // 30 characters before the extension; the B-reel list's name is offered
  // from the first 25 (no answer for its dialog: the user takes it).
  const kv::host::CommandResult r = Run(R"({"files": ["ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.edl"]})");
  ASSERT_EQ(r.answer, 0);
  EXPECT_TRUE(Exists(Output("ABCDEFGHIJKLMNOPQRSTUVWXY B.edl")));
}

TEST_F(DupeReelTest, AnyOtherChoiceLeavesTheConflictAsWritten) {
  SetOption("reelConflict", 2);
  const kv::host::CommandResult r = Run(R"({"files": ["dupe.edl"]})");
  ASSERT_EQ(r.answer, 0);
  const std::string list = List("dupe.edl");
  EXPECT_EQ(list.find("PREREAD"), std::string::npos);
  EXPECT_EQ(list.find("BREEL"), std::string::npos);
  EXPECT_EQ(FilesIn(kv::host::OutputFolder()), std::vector<std::string>{"dupe.edl"});
}

}  // namespace
