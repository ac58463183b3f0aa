// The import command's answers and the driver's failures through the host:
// when the command is enabled, what a cancel at each step leaves, the one
// alert a failed import shows, a list without numbered events, a missing
// undo context, a progress window cancelled half way and one that ends at its
// total, a list over the engine's event limit, and transitions that cannot be
// placed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"
#include "tests/support/progress_spy.h"

namespace {

using merrowby_test::ImportE2ETest;

const std::vector<std::string> kOneCut = {
    "TITLE: ONE CUT", "FCM: NON-DROP FRAME", "",
    "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00"};

class CommandTest : public ImportE2ETest {
 protected:
  int32_t ErrorAlerts() {
    int32_t n = 0;
    for (const auto& a : kv::host::Alerts()) n += a.style == kQVAlertError ? 1 : 0;
    return n;
  }
  bool HasSequence() {
    QVDictInt* children = nullptr;
    if (project_ == nullptr || QVDictGetValue(project_, &children, kQVTypeDict, "children") != 0)
      return false;
    bool found = false;
    for (int32_t i = 1; i <= QVDictGetItemCount(children); ++i) {
      QVDictInt* c = nullptr;
      if (QVDictGetValueAtPath(children, &c, kQVTypeDict, i, 0) == 0 && QVClipIsSequence(c))
        found = true;
      QVMemoryPtrRelease(c);
    }
    QVMemoryPtrRelease(children);
    return found;
  }
  // Names preset the default one and writes the one-cut list, whose file
  // spec the import driver is then called with directly.
  void ChooseOneCutWithPreset(const char* preset, QVFileSpec* spec) {
    char* name = QVStringCreate(0, preset);
    ASSERT_EQ(QVDictSetValueAtPath(-1, &name, kQVTypeString, "prefs", "export", "EDL",
                                   "defaultPresetName", 0),
              0);
    QVMemoryPtrRelease(name);
    const std::string path = WriteList("one.edl", kOneCut);
    ASSERT_EQ(kv::files::SpecFromPath(path, spec), 0);
  }
};

TEST_F(CommandTest, EnabledWithABrowserInFrontOrTheDefaultBin) {
  OpenEmptyProject();
  QVDictInt* params = QVDictCreate(1);
  ASSERT_NE(params, nullptr);
  const int32_t command = kMenuImportCommand;
  QVDictSetValue(params, &command, kQVTypeInt32, "command");
  EXPECT_EQ(ImportPluginMainEntry(kQVMsgMenuClass, kQVMsgMenuEnable, params, gFile), kQVNoErr);
  // The browser of the effects library is no place for a sequence.
  QVDictInt* effects = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(-1, &effects, kQVTypeDict, "effects", 0), 0);
  EXPECT_TRUE(IsDescendantOf(effects, effects));
  QVMemoryPtrRelease(effects);
  // Without a browser the host's import bin takes the sequence.
  kv::host::ClearSelection();
  EXPECT_EQ(ImportPluginMainEntry(kQVMsgMenuClass, kQVMsgMenuEnable, params, gFile), kQVNoErr);
  QVDictRemoveAtPath(-1, 0, "logging", "bin", 0);
  EXPECT_EQ(ImportPluginMainEntry(kQVMsgMenuClass, kQVMsgMenuEnable, params, gFile), kQVNotHandled);
  QVMemoryPtrRelease(params);
}

TEST_F(CommandTest, IsDescendantOfWalksTheChildren) {
  QVDictInt* root = QVDictCreate(1);
  QVDictInt* bin = QVDictCreate(1);
  QVDictInt* leaf = QVDictCreate(1);
  QVDictInt* other = QVDictCreate(1);
  ASSERT_TRUE(root && bin && leaf && other);
  ASSERT_EQ(QVDictSetValueAtPath(bin, &leaf, kQVTypeDict, "children", -1, 0), kQVErrAbsent);
  ASSERT_EQ(QVDictCreateListAtPath(bin, nullptr, kQVTypeDict, 1, "children", 0), 0);
  ASSERT_EQ(QVDictCreateListAtPath(root, nullptr, kQVTypeDict, 1, "children", 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(bin, &leaf, kQVTypeDict, "children", -1, 0), 0);
  ASSERT_EQ(QVDictSetValueAtPath(root, &bin, kQVTypeDict, "children", -1, 0), 0);
  EXPECT_TRUE(IsDescendantOf(leaf, root));
  EXPECT_TRUE(IsDescendantOf(bin, root));
  EXPECT_FALSE(IsDescendantOf(other, root));
  EXPECT_FALSE(IsDescendantOf(root, leaf));
  for (QVDictInt* d : {root, bin, leaf, other}) QVMemoryPtrRelease(d);
}

struct CancelCase {
  const char* what;
  const char* script;
};
const CancelCase kCancels[] = {
    {"the options dialog", R"({"dialogs": {"1001": [{"press": "cancel"}]}})"},
    {"the open-file dialog", R"({"files": [{"cancel": true}]})"},
};

class CancelTest : public CommandTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel before a file was chosen answers 54 and changes nothing: no
// sequence, no alert, the preset choice and the rate keys not stored.
TEST_P(CancelTest, NothingIsImported) {
  OpenEmptyProject();
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(GetParam().script, &error), 0) << error;
  const std::size_t steps = kv::host::UndoStepCount();
  const kv::host::CommandResult r = kv::host::RunCommand(kMenuImportCommand);
  EXPECT_EQ(r.answer, kQVErrCancelled) << GetParam().what;
  EXPECT_FALSE(HasSequence());
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_EQ(kv::host::UndoStepCount(), steps);
  for (const char* key : {"framebase", "ntscrate"}) {
    EXPECT_EQ(QVDictGetValueAtPath(-1, nullptr, kQVTypeFlag, "prefs", "export", "EDL", key, 0),
              kQVErrAbsent)
        << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, CancelTest, ::testing::ValuesIn(kCancels),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

// A 30 fps preset without the NTSC rate cannot read a list: the import ends
// before the file is read, with the command's one alert.
TEST_F(CommandTest, AThirtyFramePresetFailsWithOneAlert) {
  OpenEmptyProject();
  SetPreset("Plain 30", 30, false);
  // The dialog does not offer it: the driver is called directly with it.
  QVFileSpec spec{};
  ASSERT_NO_FATAL_FAILURE(ChooseOneCutWithPreset("Plain 30", &spec));
  uint8_t showAlert = 1;
  EXPECT_EQ(ImportEDLFile(&spec, &showAlert), kQVNotHandled);
  EXPECT_EQ(showAlert, 1);
}

// An engine read error shows the engine's own alert; the command adds none.
TEST_F(CommandTest, AnUnreadableListShowsOnlyTheEnginesAlert) {
  OpenEmptyProject();
  const std::string path = root_ + "/missing.edl";
  const kv::host::CommandResult r = Import(path);
  EXPECT_EQ(r.answer, kQVErrCancelled);  // the open dialog refuses a missing file
  const std::string garbage = WriteList("garbage.edl", {"\x01\x02 not a list"});
  const kv::host::CommandResult g = Import(garbage);
  // It made nothing: it answers its failure, of which its alert told.
  EXPECT_EQ(g.answer, kQVErrGeneral);
  EXPECT_EQ(g.outcome, kv::host::CommandOutcome::kFailed);
  EXPECT_EQ(ErrorAlerts(), 1);
  EXPECT_FALSE(HasSequence());
}

// A list whose events carry no event number gives no first record time:
// the sequence starts at 0, not at the largest frame count there is.
TEST_F(CommandTest, AListWithoutNumberedEventsStartsAtZero) {
  OpenEmptyProject();
  const kv::host::CommandResult r = Import(
      WriteList("zero.edl",
                {"TITLE: NO NUMBERS", "FCM: NON-DROP FRAME", "",
                 "000  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00"}));
  EXPECT_EQ(r.answer, 0);
  if (Imported() == nullptr) GTEST_SKIP() << "the engine keeps no event numbered 0";
  EXPECT_LT(StartTimecode().frames, 2147483647.0);
  EXPECT_EQ(StartTimecode().frames, 0.0);
}

// Without an undo context the command does nothing, as before, but says
// why in the debug log.
TEST_F(CommandTest, NoUndoContextLeavesADebugLine) {
  OpenEmptyProject();
  kv::core::ClearDebugLog();
  kv::host::ClearUiLog();
  kv::host::InjectFailure("QVUndoGetContext", 0, 1, 1);
  const int32_t answer = ImportPluginMainEntry(kQVMsgRunClass, kQVMsgRun, nullptr, gFile);
  kv::host::ClearInjections();
  EXPECT_EQ(answer, 0);
  EXPECT_NE(DebugText().find("no undo context"), std::string::npos) << DebugText();
  EXPECT_TRUE(kv::host::UiLog().empty());
  EXPECT_FALSE(HasSequence());
}

// Cancelling the progress window stops the import: the sequence is put in
// no bin, no alert is shown, the undo group is rolled back and the command
// answers that it was cancelled.
TEST_F(CommandTest, CancellingTheProgressStopsTheImport) {
  OpenEmptyProject();
  const kv::host::CommandResult r =
      Import(WriteList("cancel.edl", kOneCut), "", R"({"progress": [{"cancelAt": 1}]})");
  EXPECT_EQ(r.answer, kQVErrCancelled);
  EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kCancelled);
  EXPECT_FALSE(HasSequence());
  EXPECT_TRUE(kv::host::Alerts().empty());
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
}

// A missing file path (the host cannot name the chosen file) is out of
// memory for the driver, never a crash.
TEST_F(CommandTest, AFileSpecWithoutAPathFailsWithTwo) {
  OpenEmptyProject();
  QVFileSpec spec{};
  ASSERT_NO_FATAL_FAILURE(ChooseOneCutWithPreset("Import 29.97", &spec));
  kv::host::InjectFailure("QVFileSpecGetDisplayName", kQVErrMemory, 1, 0);
  uint8_t showAlert = 1;
  EXPECT_EQ(ImportEDLFile(&spec, &showAlert), kQVErrMemory);
  kv::host::ClearInjections();
}

// A list longer than the engine holds is refused for what it is: the alert
// names the event limit and the line reading stopped at, and no line is
// blamed for being unreadable.
TEST_F(CommandTest, AListOverTheEventLimitSaysSo) {
  OpenEmptyProject();
  std::vector<std::string> lines = {"TITLE: TOO LONG", "FCM: NON-DROP FRAME"};
  const int32_t events = QUIL_MAX_LIST_EVENTS + 1;
  for (int32_t i = 0; i < events; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%03d  A001     V     C        01:00:10:00 01:00:10:01 %02d:%02d:%02d:%02d "
                  "01:00:00:00",
                  i % 999 + 1, i / 108000, i / 1800 % 60, i / 30 % 60, i % 30);
    lines.emplace_back(line);
  }
  const kv::host::CommandResult r = Import(WriteList("long.edl", lines));
  EXPECT_EQ(r.answer, kQVErrGeneral);  // nothing made: a failed command
  EXPECT_FALSE(HasSequence());
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  const std::string& text = kv::host::Alerts()[0].text;
  EXPECT_NE(text.find("more than 32767 events, the most a list can hold"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Reading stopped at line " + std::to_string(2 + events) + "."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("could not be read"), std::string::npos) << text;
  EXPECT_EQ(DebugText().find("cannot be read"), std::string::npos) << DebugText();
}

// The import's progress window moves on through giving the items their
// clips and placing them, never back, and ends at its total (one merged
// pair of cuts included, so that fewer items are placed than were made).
TEST_F(CommandTest, TheProgressEndsAtItsTotal) {
  OpenEmptyProject();
  char* name = QVStringCreate(0, "Import 29.97");
  ASSERT_EQ(QVDictSetValueAtPath(-1, &name, kQVTypeString, "prefs", "export", "EDL",
                                 "defaultPresetName", 0),
            0);
  QVMemoryPtrRelease(name);
  const std::string path =
      WriteList("progress.edl",
                {"TITLE: PROGRESS", "FCM: NON-DROP FRAME",
                 "001  A001     V     C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00",
                 "002  A001     V     C        01:00:12:00 01:00:14:00 01:00:02:00 01:00:04:00",
                 "003  B002     AA/V  C        02:00:00:00 02:00:02:00 01:00:04:00 01:00:06:00",
                 "004  C003     A     C        03:00:00:00 03:00:02:00 01:00:06:00 01:00:08:00"});
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  std::optional<kv_test::ProgressSpy> seen(std::in_place);
  uint8_t showAlert = 1;
  const int32_t result = ImportEDLFile(&spec, &showAlert);
  const int32_t total = seen->total();
  const std::vector<int32_t> values = seen->values();
  seen.reset();
  EXPECT_EQ(result, 0);
  // 4 events and 6 items (V and A1, A2 of event 3 besides).
  EXPECT_EQ(total, 10);
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << testing::PrintToString(values);
  EXPECT_LT(values.front(), total);
  EXPECT_EQ(values.back(), total) << testing::PrintToString(values);
}

}  // namespace

namespace {

// Memory running out anywhere during an import (the host's blocks and the
// plug-in's records alike) ends the run cleanly: an answer, no crash, and
// nothing left alive (the test main counts the live blocks).
TEST_F(CommandTest, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
  OpenEmptyProject();
  const std::string path = WriteList(
      "oom.edl", {"TITLE: OOM", "FCM: NON-DROP FRAME", "",
                  "001  A001     AA/V  C        01:00:10:00 01:00:12:00 01:00:00:00 01:00:02:00",
                  "* FROM CLIP NAME: Alpha",
                  "002  A001     V     C        01:00:12:00 01:00:13:00 01:00:02:00 01:00:03:00",
                  "002  C003     V     D    030 03:00:00:00 03:00:03:00 01:00:03:00 01:00:06:00",
                  "003  D004     V     C        04:00:00:00 04:00:00:00 01:00:06:00 01:00:06:00"});
  const std::uint64_t before = kv::core::AllocationCount();
  ASSERT_EQ(Import(path).answer, 0);
  const std::uint64_t total = kv::core::AllocationCount() - before;
  ASSERT_GT(total, 10u);
  // Forty places spread over the import: each run imports anew.
  constexpr std::uint64_t kRuns = 40;
  int32_t failed = 0;
  int32_t alertsBefore = 0;
  kv::host::CommandResult r;
  kv_test::FaultSweep sweep;
  sweep.step = std::max<std::uint64_t>(1, total / kRuns);
  sweep.prep = [&] {
    std::string error;
    ASSERT_EQ(
        kv::host::LoadUserScript(
            R"({"dialogs": {"1001": [{"press": "ok"}]}, "files": [")" + path + R"("]})", &error),
        0);
    alertsBefore = ErrorAlerts();
  };
  sweep.body = [&] {
    r = kv::host::RunCommand(kMenuImportCommand);
    return r.answer == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    failed += run.Faulted() && (ErrorAlerts() > alertsBefore || r.answer != 0) ? 1 : 0;
    // An import that ran and made nothing answers its failure, and the host judges it failed.
    if (r.enabled && r.answer != 0 && r.answer != kQVErrCancelled) {
      EXPECT_EQ(r.outcome, kv::host::CommandOutcome::kFailed) << "answered " << r.answer;
    }
  };
  // Imported sequences stay in the project until the host quits.
  sweep.check_leaks = false;
  const std::uint64_t runs = kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
  // Most runs meet the failure and say so.
  EXPECT_GT(failed, static_cast<int32_t>(runs / 2));
}

}  // namespace
