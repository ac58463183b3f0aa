// The list dialog on its own: preparing its controls from the preferences,
// the column chooser's drags and Delete key, settings files saved from one
// layout and loaded into another, and the start-position fields.
#include "filmdb/listdialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filmdb/filmdb_private.h"
#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/layouts.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

using filmdb::ExportCutListController;
using kv::panels::View;

// Each test gets a fresh panel registry, its own defaults root inside the scratch folder, the
// Telvira bundle, the list layouts and the column table view, so preferences written with Prefs
// and dialogs built by Open see only what that test set up.
class ListDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first so that controls, logs and responders left over from an earlier test
    // cannot leak into this one.
    kv::panels::Reset();
    kv::bundles::defaults::SetRoot(dir.path() + "/root");
    kv::panels::RegisterBundle(filmdb::kPluginBundleID, KV_BUNDLE_DIR "/Telvira.bundle");
    kv::panels::RegisterListLayouts();
    filmdb::ChooseColumnTableView::Register();
    kv::panels::Responders r;
    // Both the save and the open panel answer from the same queue, so a test pushes one path per
    // panel it expects to be shown, and a nullopt entry behaves as a cancelled panel.
    r.save_panel = [this](const kv::panels::SavePanel&) { return Next(); };
    r.open_panel = [this](const kv::panels::OpenPanel&) { return Next(); };
    kv::panels::SetResponders(std::move(r));
  }
  // Resets the registry again and points the defaults root back to the empty string, so nothing
  // outside this test writes into the scratch folder after it is gone.
  void TearDown() override {
    kv::panels::Reset();
    kv::bundles::defaults::SetRoot("");
  }

  // Takes answers front first. An empty queue also gives nullopt, so a panel that a test did not
  // expect counts as cancelled rather than reusing an old path.
  std::optional<std::string> Next() {
    if (answers.empty()) return std::nullopt;
    std::optional<std::string> a = answers.front();
    answers.erase(answers.begin());
    return a;
  }

  // A dialog of that layout, prepared with a summary of these facts.
  std::unique_ptr<ExportCutListController> Open(const std::string& nib, int32_t timebase,
                                                int32_t tracks = 1) {
    // The window must exist before prepare, because prepare fills that window's controls.
    auto dialog = std::make_unique<ExportCutListController>(nib, "Export a Telvira film list");
    EXPECT_NE(dialog->window(), nullptr);
    // These facts drive the checks below: the name becomes the list title, numVidTracks fills the
    // track popup, and tc_string is what the start field shows in time mode.
    auto summary = std::make_shared<SequenceSummary>();
    summary->Set("name", "Harbour Story");
    summary->Set("timebase", timebase);
    summary->Set("numVidTracks", tracks);
    summary->Set("tc_string", "01:00:00:00");
    summary->Set("tc_timebase", "30");
    // The preferences are read here, so Prefs must be written before Open; a change made
    // afterwards only shows in a newly opened dialog, as the duplicates test does.
    dialog->prepare(summary, std::nullopt, nullptr);
    return dialog;
  }

  // An ASSERT inside this helper only returns from the helper, so a failed write is reported but
  // the calling test keeps running.
  static void Prefs(const std::string& key, const std::string& value) {
    ASSERT_TRUE(kv::bundles::defaults::WriteString(filmdb::kPreferencesDomain, key, value));
  }

  kv_test::ScratchFolder dir;
  // Paths queued for the next save or open panels, consumed in order by Next.
  std::vector<std::optional<std::string>> answers;
};

// The stored speed of 30 is overridden, because a 24-frame timebase leaves only item 0 enabled;
// autoenabling is off, so the enabled states checked here are set by the dialog itself.
TEST_F(ListDialog, ATwentyFourFrameSequenceOffersOnlyTwentyFourFrameTelecine) {
  Prefs("tkSpeed", "30");
  const auto d = Open("ExportCutListZK", 24);
  EXPECT_EQ(d->_telecineSpeed->selected, 0);
  EXPECT_FALSE(d->_telecineSpeed->autoenables_items);
  EXPECT_TRUE(kv::panels::IsItemEnabled(*d->_telecineSpeed, 0));
  EXPECT_FALSE(kv::panels::IsItemEnabled(*d->_telecineSpeed, 1));
  EXPECT_FALSE(kv::panels::IsItemEnabled(*d->_telecineSpeed, 2));
  EXPECT_EQ(d->cutListTimeBase(), 24);
}

TEST_F(ListDialog, ThirtyFramesWithThreeVideoTracksListsThemDownwardsWithTheFirstChosen) {
  Prefs("tkSpeed", "30");
  const auto d = Open("ExportCutListZK", 30, 3);
  // Tracks are listed from the highest down, so with three tracks the first track sits at index 2
  // and its item carries tag 1.
  EXPECT_EQ(d->_vidTrackPopup->items, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(d->_vidTrackPopup->selected, 2);
  EXPECT_EQ(kv::panels::TagOfItem(*d->_vidTrackPopup, 2), 1);
  // Thirty frames: twenty-five is the speed it cannot have.
  EXPECT_EQ(d->_telecineSpeed->selected, 2);
  EXPECT_FALSE(kv::panels::IsItemEnabled(*d->_telecineSpeed, 1));
  EXPECT_EQ(d->cutListTimeBase(), 30);
}

// A stored font size, and the popup index it should select.
struct FontCase {
  int32_t stored;
  int32_t index;
};

TEST_F(ListDialog, FontSizesOutsideSixToTwelveShowNine) {
  // Sizes inside six to twelve map to size minus six, so 6 gives 0 and 12 gives 6; 14 and 5 are
  // out of range, fall back to nine, and select 9 − 6 = 3.
  for (const FontCase c : {FontCase{14, 3}, FontCase{6, 0}, FontCase{12, 6}, FontCase{5, 3}}) {
    ASSERT_TRUE(
        kv::bundles::defaults::WriteInteger(filmdb::kPreferencesDomain, "FontSize", c.stored));
    const auto d = Open("ExportPDFCutList", 25);
    EXPECT_EQ(d->_fontSizePopup->selected, c.index) << c.stored;
  }
}

// Item 0 is the fail choice and stays disabled, so a stored fail shows as index 1, while a stored
// ignore shows as index 2.
TEST_F(ListDialog, StoredFailOnDuplicatesShowsWarnAndFailIsNeverOffered) {
  Prefs("duplicates", "DuplicatesFail");
  const auto d = Open("ExportCutListZK", 25);
  EXPECT_EQ(d->_duplicates->selected, 1);
  EXPECT_FALSE(kv::panels::IsItemEnabled(*d->_duplicates, 0));
  Prefs("duplicates", "DuplicatesIgnore");
  EXPECT_EQ(Open("ExportCutListZK", 25)->_duplicates->selected, 2);
}

TEST_F(ListDialog, TheStartFieldShowsTheStoredDisplayModesText) {
  Prefs("showFeetFrames", "ShowTime");
  const auto d = Open("ExportCutListZK", 30);
  EXPECT_EQ(d->_showFtFr->selected, 1);
  EXPECT_EQ(d->_startingAt->text, "01:00:00:00");
  EXPECT_EQ(d->_listTitle->text, "Harbour Story");
  EXPECT_EQ(d->_textEditorPopup->items[0], "Notella");
  // The first editor item is Notella, and appSig returns its creator code.
  EXPECT_EQ(d->appSig(), filmdb::kNotellaCreator);
}

// ---------------------------------------------------------------------------
// The column chooser.

TEST_F(ListDialog, WithoutStoredColumnsTheDisplayChoicesGiveTheDefaultColumns) {
  // With no listcolumns key stored, these four display choices produce five default columns, and
  // time mode contributes both "Time" and "Time length"; the left table always lists all 15
  // choices.
  Prefs("showFeetFrames", "ShowTime");
  Prefs("showKeyInk", "ShowInkNum");
  Prefs("showCamLabRoll", "ShowDailyRoll");
  Prefs("showSceneTake", "ShowClipName");
  const auto d = Open("ExportPDFCutList", 24);
  EXPECT_EQ(
      kv::panels::RowValues(*d->_rightTable),
      (std::vector<std::string>{"Time", "Time length", "Ink numbers", "Daily roll", "Clip name"}));
  EXPECT_EQ(kv::panels::RowValues(*d->_leftTable).size(), 15u);
}

// "column-colour" matches no known column and is dropped, while the other three keep the stored
// order.
TEST_F(ListDialog, AForeignStoredIdentifierIsSkippedAndTheOthersKeepTheirOrder) {
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray(
      filmdb::kPreferencesDomain, "listcolumns",
      {"column-scene-take", "column-colour", "column-time", "column-feet-frames"}));
  const auto d = Open("ExportPDFCutList", 24);
  EXPECT_EQ(d->rightRows(), (std::vector<std::string>{"Scene & take", "Time", "Feet & frames"}));
}

// Row −1 means below the last row. Left row 2 is "Count" and left row 14 is "Scene & take"; the
// left table has 15 rows, so 15 is past its end.
TEST_F(ListDialog, DraggingCopiesFromTheLeftOnceAndMovesWithinTheRight) {
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray(filmdb::kPreferencesDomain, "listcolumns",
                                                      {"column-time", "column-key-numbers"}));
  const auto d = Open("ExportPDFCutList", 24);
  View& left = *d->_leftTable;
  View& right = *d->_rightTable;
  using kv::panels::DropOperation;
  // "Count" below the last row, then again: the second drop is refused.
  EXPECT_TRUE(kv::panels::DragRow(left, 2, right, -1, DropOperation::kAbove));
  // The column is already on the right, so copying it again is refused.
  EXPECT_FALSE(kv::panels::DragRow(left, 2, right, 0, DropOperation::kAbove));
  EXPECT_EQ(d->rightRows(), (std::vector<std::string>{"Time", "Key numbers", "Count"}));
  // A drop on a row goes above the next one.
  EXPECT_TRUE(kv::panels::DragRow(left, 14, right, 0, DropOperation::kOn));
  EXPECT_EQ(d->rightRows(),
            (std::vector<std::string>{"Time", "Scene & take", "Key numbers", "Count"}));
  // Reordering moves the column, never duplicates it, up or down.
  EXPECT_TRUE(kv::panels::DragRow(right, 3, right, 0, DropOperation::kAbove));
  EXPECT_EQ(d->rightRows(),
            (std::vector<std::string>{"Count", "Time", "Scene & take", "Key numbers"}));
  // Dragging row 0 to −1 moves "Count" from the front to the end.
  EXPECT_TRUE(kv::panels::DragRow(right, 0, right, -1, DropOperation::kAbove));
  EXPECT_EQ(d->rightRows(),
            (std::vector<std::string>{"Time", "Scene & take", "Key numbers", "Count"}));
  // Nothing is dropped on the left table, and a row past the end is no drag.
  EXPECT_FALSE(kv::panels::DragRow(right, 0, left, 0, DropOperation::kAbove));
  EXPECT_FALSE(kv::panels::DragRow(left, 15, right, 0, DropOperation::kAbove));
  // The identifiers follow the right table's order, which is what gets stored.
  EXPECT_EQ(d->ChosenColumnIdentifiers(),
            (std::vector<std::string>{"column-time", "column-scene-take", "column-key-numbers",
                                      "column-count"}));
}

// The left table cannot be selected, so Delete only ever acts on the right table's selection.
TEST_F(ListDialog, DeleteRemovesTheSelectedColumnAndBeepsWithoutOne) {
  ASSERT_TRUE(
      kv::bundles::defaults::WriteStringArray(filmdb::kPreferencesDomain, "listcolumns",
                                              {"column-time", "column-count", "column-lab-roll"}));
  const auto d = Open("ExportPDFCutList", 24);
  View& right = *d->_rightTable;
  EXPECT_FALSE(kv::panels::SelectRow(*d->_leftTable, 0));
  ASSERT_TRUE(kv::panels::SelectRow(right, 1));
  // Delete with a modifier, or another key, is the table's own: a beep.
  kv::panels::KeyDown(right, {0x7F, 0x04});
  kv::panels::KeyDown(right, {'x', 0});
  EXPECT_EQ(d->rightRows().size(), 3u);
  kv::panels::KeyDown(right, {0x7F, 0x100000});  // only the low eight bits count
  EXPECT_EQ(d->rightRows(), (std::vector<std::string>{"Time", "Lab roll"}));
  // After a deletion nothing is selected, which is why the next Delete has no row to remove.
  EXPECT_EQ(kv::panels::SelectedRow(right), -1);
  // The log is cleared so the beep found below comes from the Delete with no selection, not from
  // the earlier keys that beeped.
  kv::panels::ClearLog();
  kv::panels::KeyDown(right, {0x7F, 0});
  EXPECT_EQ(d->rightRows().size(), 2u);
  EXPECT_NE(std::find(kv::panels::Log().begin(), kv::panels::Log().end(), "beep"),
            kv::panels::Log().end());
}

// ---------------------------------------------------------------------------
// Settings files.

TEST_F(ListDialog, SettingsSavedFromOneLayoutSetOnlyTheControlsAnotherHas) {
  // The ZK layout saves only its own controls, so the file has no FontSize and no listcolumns
  // keys. Popup indexes are stored as choice names, showFtFr 2 as "ShowCount" and cutHandles 4 as
  // "FourAndOneHalf", and the handle text "12" is stored as an integer.
  const std::string file = dir.path() + "/settings.plist";
  const auto zk = Open("ExportCutListZK", 24);
  zk->_includeDupeList->state = 0;
  zk->_showFtFr->selected = 2;
  zk->_duplicates->selected = 2;
  zk->_cutHandles->selected = 4;
  zk->_transitionHandles->text = "12";
  answers = {file};
  zk->SaveSettingsAction();
  const std::optional<kv::bundles::defaults::Dictionary> saved =
      kv::bundles::defaults::ReadDictionaryFile(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("includeDupeList"), kv::bundles::defaults::Value(false));
  EXPECT_EQ(saved->at("showFeetFrames"), kv::bundles::defaults::Value("ShowCount"));
  EXPECT_EQ(saved->at("cutHandles"), kv::bundles::defaults::Value("FourAndOneHalf"));
  EXPECT_EQ(saved->at("transitionHandles"), kv::bundles::defaults::Value(int32_t{12}));
  EXPECT_EQ(saved->at("notellaAppSig"), kv::bundles::defaults::Value(int32_t{0x6E746C61}));
  EXPECT_EQ(saved->count("FontSize"), 0u);
  EXPECT_EQ(saved->count("listcolumns"), 0u);
  // An outside reader takes it as a property list.
  const std::string xml = kv_test::PlistUtilXml(file);
  EXPECT_NE(xml.find("<key>duplicates</key>\n\t<string>DuplicatesIgnore</string>"),
            std::string::npos)
      << xml;
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("settings.plist."), std::string::npos);
  }

  // Loading into the PDF layout sets the controls both layouts share and leaves the font popup and
  // the columns as they were, because the file has no value for them.
  const auto pdf = Open("ExportPDFCutList", 24);
  const int32_t font = pdf->_fontSizePopup->selected;
  const std::vector<std::string> columns = pdf->rightRows();
  answers = {file};
  pdf->LoadSettingsAction();
  EXPECT_EQ(pdf->_includeDupeList->state, 0);
  EXPECT_EQ(pdf->_duplicates->selected, 2);
  EXPECT_EQ(pdf->_cutHandles->selected, 4);
  EXPECT_EQ(pdf->_transitionHandles->text, "12");
  EXPECT_EQ(pdf->_fontSizePopup->selected, font);
  EXPECT_EQ(pdf->rightRows(), columns);
}

// Unlike the dialog, a file may choose fail on duplicates (index 0). Font size 7 selects 7 − 6 =
// 1, and "column-elsewhere" is skipped while the other two columns keep their order.
TEST_F(ListDialog, ASettingsFileMaySelectFailOnDuplicatesAndSetTheColumns) {
  const std::string file = dir.path() + "/fail.plist";
  kv::bundles::defaults::Dictionary s;
  s.emplace("duplicates", "DuplicatesFail");
  s.emplace("FontSize", int32_t{7});
  s.emplace("tkSpeed", "30");
  s.emplace("showKeyInk", "NoSuchChoice");
  s.emplace("listcolumns",
            kv::bundles::defaults::Array{"column-count", "column-elsewhere", "column-time"});
  ASSERT_TRUE(kv::bundles::defaults::WriteDictionaryFile(file, s));
  // Opened without stored columns: the file's columns are loaded all the same.
  const auto d = Open("ExportPDFCutList", 24);
  answers = {file};
  d->LoadSettingsAction();
  EXPECT_EQ(d->_duplicates->selected, 0);
  EXPECT_EQ(d->_fontSizePopup->selected, 1);
  EXPECT_EQ(d->_telecineSpeed->selected, 2);  // even a disabled speed
  EXPECT_EQ(d->rightRows(), (std::vector<std::string>{"Count", "Time"}));
  // A file that is no dictionary, or a cancelled panel, changes nothing.
  kv::testing::WriteFile(dir.path() + "/bad.plist", "not a property list");
  // The two loads take these answers in turn: the first reads a file that does not parse, the
  // second sees a cancelled panel.
  answers = {dir.path() + "/bad.plist", std::nullopt};
  d->LoadSettingsAction();
  d->LoadSettingsAction();
  EXPECT_EQ(d->rightRows(), (std::vector<std::string>{"Count", "Time"}));
}

TEST_F(ListDialog, AFailedSaveLeavesTheOldFileWhole) {
  const std::string file = dir.path() + "/kept.plist";
  kv::testing::WriteFile(file, "old");
  const auto d = Open("ExportCutListZK", 24);
  // Making the folder read-only means the save cannot create a file beside the target, so the old
  // file must survive untouched.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  answers = {file};
  d->SaveSettingsAction();
  // Permissions are restored before checking, so the folder is writable again whatever the
  // outcome.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  // Root ignores permission bits, so the save could succeed there, and the check is skipped.
  if (::geteuid() != 0) {
    EXPECT_EQ(kv::testing::ReadFile(file), "old");
  }
}

// ---------------------------------------------------------------------------
// Start positions.

TEST_F(ListDialog, ChangingTheFilmStandardReExpressesTheFeetAndFrames) {
  const auto d = Open("ExportCutListZK", 24);
  // At 24 frames per second, "0010+00" is 10 feet, which comes to 160 frames, 16 per foot.
  kv::panels::EnterText(*d->_startingAt, "0010+00");
  EXPECT_EQ(d->startFrame(), 160);
  // Standard index 1 (filmStd 2) re-expresses the same 160 frames as 4 feet, so 40 frames make a
  // foot.
  kv::panels::ChooseItem(*d->_filmStandard, 1);
  EXPECT_EQ(d->_startingAt->text, "0004+00");
  EXPECT_EQ(d->filmStd(), 2);
  // Text that does not parse shows the zero text of its mode.
  kv::panels::EnterText(*d->_startingAt, "12a+3");
  EXPECT_EQ(d->_startingAt->text, "0000+00");
  EXPECT_EQ(d->startFrame(), 0);
}

// An empty field has no frames to convert, but the chosen standard still takes effect: index 2
// gives filmStd 3, and "1+5" then comes to 26 frames, so 21 frames make a foot.
TEST_F(ListDialog, TheStandardIsTakenEvenWhenThereIsNothingToConvert) {
  const auto d = Open("ExportPDFCutList", 24);
  d->_startFootageText->text = "";
  kv::panels::ChooseItem(*d->_filmStandard, 2);
  EXPECT_EQ(d->filmStd(), 3);
  kv::panels::EnterText(*d->_startFootageText, "1+5");
  EXPECT_EQ(d->startFootageFrame(), 26);
  EXPECT_EQ(d->_startFootageText->text, "0001+05");
}

TEST_F(ListDialog, ACountShowsFiveDigitsAfterEditingAndFourWhenTheDisplaySwitches) {
  const auto pdf = Open("ExportPDFCutList", 24);
  // The PDF count field pads to five digits after editing.
  kv::panels::EnterText(*pdf->_startCountText, "12");
  EXPECT_EQ(pdf->_startCountText->text, "00012");
  EXPECT_EQ(pdf->startCountFrame(), 12);
  // The drop-frame separator is accepted and shown normalised. 108000 is one hour at the summary's
  // 30-frame timecode base: 3600 × 30.
  kv::panels::EnterText(*pdf->_startTimeText, "1:00:00;00");
  EXPECT_EQ(pdf->_startTimeText->text, "01:00:00:00");
  EXPECT_EQ(pdf->startTimeFrame(), 108000);

  Prefs("showFeetFrames", "ShowCount");
  // In the ZK layout a count entered in count mode is kept as four digits, and the start frame
  // stays 12 when the display switches to feet and frames and back.
  const auto zk = Open("ExportCutListZK", 24);
  kv::panels::EnterText(*zk->_startingAt, "12");
  kv::panels::ChooseItem(*zk->_showFtFr, 0);
  EXPECT_EQ(zk->startCount(), "0012");
  EXPECT_EQ(zk->_startingAt->text, "0000+00");
  EXPECT_EQ(zk->startFrame(), 12);
  kv::panels::ChooseItem(*zk->_showFtFr, 2);
  EXPECT_EQ(zk->_startingAt->text, "0012");
}

TEST_F(ListDialog, TransitionHandlesBecomeAPlainInteger) {
  const auto d = Open("ExportCutListZK", 24);
  // Text around the number is dropped, leaving a plain integer.
  kv::panels::EnterText(*d->_transitionHandles, " 12 frames");
  EXPECT_EQ(d->_transitionHandles->text, "12");
}

// Input text, buffer size in bytes including the terminating NUL, and the expected result.
struct TruncateCase {
  const char* text;
  std::size_t size;
  const char* expected;
};

// "01:00:00:00" is 11 bytes plus NUL and fits 12. With 12 characters the last is dropped. Ten
// digits plus the two-byte é need 13 bytes, so the é goes whole instead of leaving half a
// character.
TEST(TruncateUTF8, DropsWholeCharactersUntilTheTextFits) {
  const std::vector<TruncateCase> cases = {
      {"01:00:00:00", 12, "01:00:00:00"},
      {"01:00:00:000", 12, "01:00:00:00"},
      // A two-byte character that does not fit goes whole.
      {"0123456789\xC3\xA9", 12, "0123456789"},
      {"", 1, ""},
  };
  for (const TruncateCase& c : cases) {
    // 16 bytes is larger than every size passed in, so the size argument alone decides where the
    // text is cut.
    char buffer[16];
    const std::string text = c.text;
    ExportCutListController::cStringWithTruncateUTF8(&text, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected);
  }
  char untouched[2] = {'x', '\0'};
  // A null text with size 0 leaves the buffer untouched, while with size 2 it writes an empty
  // string.
  ExportCutListController::cStringWithTruncateUTF8(nullptr, untouched, 0);
  EXPECT_STREQ(untouched, "x");
  ExportCutListController::cStringWithTruncateUTF8(nullptr, untouched, 2);
  EXPECT_STREQ(untouched, "");
}

}  // namespace
