// Dialogs that plug-ins fill at run time: a container made in a box, rows of
// popups bound each to its own dictionary, a time field bound to another
// dictionary than the dialog's, disabled popup items, removing and rebuilding
// rows, all played by the scripted user.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/kavanta/host_fixture.h"

namespace {

// The bundle loaded in SetUp, from which the plug-in file is taken that dialog 8101 is loaded
// from.
constexpr const char* kProbe = KV_PROBE_BUNDLE;
// Loaded by Prepare and written as the key "8101" in every Script; the two must name the same
// dialog.
constexpr int32_t kRowDialog = 8101;

// One event RowDialogProc saw: which kind of view sent it, that view's refcon (the row number for
// a row's popup) and its value at that moment.
struct Heard {
  std::string name;
  int32_t refcon;
  int32_t value;
};

// What the dialog's own handler saw, and the rows it rebuilds.
struct DialogState {
  std::vector<Heard> heard;
  // SetUp releases its own reference to the list right after storing it here, so nothing is ever
  // released through this pointer.
  QVDictInt* audiomap = nullptr;  // borrowed
};
// The handler is a plain function with no user data, so it reaches the fixture's state through
// this pointer; SetUp sets it and TearDown clears it, and RowDialogProc dereferences it unchecked.
DialogState* g_state = nullptr;

// Makes one label and one popup per audiomap entry, on the first build and on each rebuild from
// RowDialogProc alike; answers 8 when a control cannot be made, otherwise the result of sizing the
// container.
int32_t BuildRows(QVView* container, QVDictInt* audiomap, int32_t channels) {
  QVViewSendMessage(7, 4, nullptr, container, 0);
  QVRect content{};
  QVWindowGetContentRect(container, &content);
  const int32_t count = QVDictGetItemCount(audiomap);
  for (int32_t n = 1; n <= count; ++n) {
    QVRect label{};
    QVRect popupRect{};
    // QVRectSet takes left, top, width and height (10, 20, 30, 40 gives right 40 and bottom 60),
    // so row n sits at top 20 * (n - 1) with a label 40 wide and 15 high.
    QVRectSet(&label, content.left, 20 * (n - 1), 40, 15);
    // The popup starts where the label ends and takes the rest of the content width.
    QVRectSet(&popupRect, content.left + 40, 20 * (n - 1), content.right - content.left - 40, 15);
    char* text = QVStringFormat(16, "%00s %01id", "A", &n, 0);
    if (QVControlCreateStaticText(container, 0, &label, nullptr, 4, text) == nullptr) return 8;
    QVMemoryPtrRelease(text);
    QVView* popup = QVPopupCreate(container, "mapval", &popupRect, nullptr, 0, 3);
    if (popup == nullptr) return 8;
    // Rows are numbered from 1, so choosing in "mapval#2" is heard with refcon 2.
    QVViewSetRefCon(popup, n);
    // "None" is item 1 and "Channel k" is item k + 1: two channels give three items, four give
    // five.
    QVPopupAddItemText(popup, "None");
    for (int32_t k = 1; k <= channels; ++k) {
      char* item = QVStringFormat(16, "%00s %01id", "Channel", &k, 0);
      QVPopupAddItemText(popup, item);
      QVMemoryPtrRelease(item);
    }
    QVDictInt* entry = nullptr;
    // Entry n is fetched by its 1-based index and sent to its own popup, so each row reads and
    // writes that entry's "mapval" and never the dialog's prefs.
    QVDictGetValueAtPath(audiomap, &entry, kQVTypeDict, n, 0);
    QVViewSendMessage(7, 129, entry, popup, 0);
    QVMemoryPtrRelease(entry);
  }
  // Twenty points a row: three entries give a content height of 60.
  return QVViewSetContentSize(container, QVSize{0, 20 * count});
}

// Records each (7, 133) event that carries a view; a change of "format" rebuilds the rows, with
// four channels for value 2 and two otherwise.
int32_t RowDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  if (message == 7 && kind == 133) {
    QVView* view = nullptr;
    // The view is released only when it was fetched, at the end of this branch.
    if (QVDictGetValue(data, &view, kQVTypeHandler, "view") == 0) {
      std::string name = QVViewIsNamed(view, "mapval")     ? "mapval"
                         : QVViewIsNamed(view, "timecode") ? "timecode"
                         : QVViewIsNamed(view, "format")   ? "format"
                                                           : "other";
      g_state->heard.push_back({name, QVViewGetRefCon(view), QVViewGetValue(view)});
      if (name == "format") {
        QVView* container = QVViewFind(static_cast<QVView*>(dialog), "amContainer");
        // Rebuilding with four channels is what makes item 5 of a row choosable in
        // ChangingTheFormatRebuildsTheRows.
        BuildRows(container, g_state->audiomap, QVViewGetValue(view) == 2 ? 4 : 2);
      }
      QVMemoryPtrRelease(view);
    }
  }
  // Every message, recorded or not, still goes on to the default dialog handling, whose answer is
  // returned.
  return QVDialogDefaultProc(message, kind, data, dialog);
}

class RowDialogTest : public kvtest::HostTest {
 protected:
  // prefs_ becomes the dialog's dictionary with format 1; props_ holds the start time, the title
  // and a three-entry audiomap whose mapvals are 2, 3 and 1 in row order.
  void SetUp() override {
    HostTest::SetUp();
    const kv::host::BundleReport r = kv::host::LoadBundle(kProbe);
    // An empty failed_stage means the bundle loaded; otherwise its code is shown.
    ASSERT_EQ(r.failed_stage, "") << r.code;
    file_ = kv::host::PluginFileOf("org.kavanta.probe");
    ASSERT_NE(file_, nullptr);
    prefs_ = QVDictCreate(0);
    props_ = QVDictCreate(0);
    const int32_t one = 1;
    ASSERT_EQ(QVDictSetValue(prefs_, &one, kQVTypeInt32, "format"), 0);
    const QVTimeValue start{107892, 2997, 1};
    ASSERT_EQ(QVDictSetValue(props_, &start, kQVTypeTime, "timecode"), 0);
    const char* title = "Reel list";
    ASSERT_EQ(QVDictSetValue(props_, &title, kQVTypeString, "titleName"), 0);
    QVDictInt* list = nullptr;
    ASSERT_EQ(QVDictCreateListAtPath(props_, &list, 0, 3, "audiomap", 0), 0);
    for (int32_t mapval : {2, 3, 1}) {
      ASSERT_EQ(QVDictBuild(list, -1, 0, -23, "mapval", mapval, -19, 0, 0), 0);
    }
    state_.audiomap = list;
    g_state = &state_;
    QVMemoryPtrRelease(list);
  }
  // Releases the test's own references, then requires that no allocated block is left live, which
  // catches any reference a test or BuildRows forgot.
  void TearDown() override {
    QVMemoryPtrRelease(dialog_);
    QVMemoryPtrRelease(prefs_);
    QVMemoryPtrRelease(props_);
    g_state = nullptr;
    HostTest::TearDown();
    // The count is taken after the base fixture's tear-down has run.
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  // Loads dialog 8101 and fills it as an options dialog does.
  void Prepare() {
    // Steps run in this order: load, hand dictionaries to the dialog and the time field, build the
    // scrolling container and its rows, disable one format item; the handler is installed last.
    ASSERT_EQ(QVDialogLoad(file_, kRowDialog, &dialog_), 0);
    ASSERT_EQ(QVViewSendMessage(7, 129, prefs_, dialog_, 0), 0);
    QVView* field = QVViewFind(dialog_, "timecode");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(QVViewSendMessage(7, 129, props_, field, 0), 0);
    // ViewsAnswerTheirDictionaryAndState reads back base 30, drop 1 and the drop display format
    // set here.
    ASSERT_EQ(QVTimecodeFieldSetValue(field, 30, 1, kQVTimecodeDrop, 0, 0, 7), 0);
    QVView* box = QVViewFind(dialog_, "amapbox");
    ASSERT_NE(box, nullptr);
    QVRect r{};
    ASSERT_EQ(QVWindowGetContentRect(box, &r), 0);
    EXPECT_EQ(r.top, 100);
    // The scroller is inset inside the box: 15 from the top, 20 from the left, 20 from the bottom
    // and 25 from the right.
    r.top += 15;
    r.left += 20;
    r.bottom -= 20;
    r.right -= 25;
    QVView* scroller = QVViewsContainerCreate(box, 0, &r, 0, 0, 25);
    ASSERT_NE(scroller, nullptr);
    QVRect inner{0, 0, r.bottom - r.top, r.right - r.left};
    QVView* container =
        QVViewCreate(scroller, QVViewDefaultProc, "amContainer", &inner, 0, 1, 0, 0);
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(QVViewSetFlags(container, 2, 1, 1, 0), 0);
    // After this the container answers props_ as its dictionary, as
    // ViewsAnswerTheirDictionaryAndState checks.
    ASSERT_EQ(QVViewSendMessage(7, 129, props_, container, 0), 0);
    ASSERT_EQ(QVViewSendMessage(7, 129, props_, QVViewFind(dialog_, "titleName"), 0), 0);
    // Two channels match format 1, which SetUp stored in prefs_.
    ASSERT_EQ(BuildRows(container, state_.audiomap, 2), 0);
    // Item 3 of "format" is disabled; ADisabledItemCancelsTheDialog chooses it.
    QVPopupEnableItem(QVViewFind(dialog_, "format"), 3, 0);
    QVViewSendMessage(7, 41, nullptr, QVViewFind(dialog_, "warningTxt"), 0);
    ASSERT_EQ(QVViewSetHandler(dialog_, RowDialogProc), 0);
  }
  // Answers 0 when the key is absent, since the lookup's result is ignored and v starts at 0.
  int32_t MapVal(int32_t n) {
    int32_t v = 0;
    QVDictGetValueAtPath(props_, &v, kQVTypeInt32, "audiomap", n, "mapval", 0);
    return v;
  }
  // Wraps the actions under dialogs."8101"; a script that fails to load fails the test with the
  // loader's reason.
  void Script(const std::string& actions) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"dialogs": {"8101": )" + actions + "}}", &error), 0)
        << error;
  }
  // Only a log line equal to the whole of line counts.
  bool Logged(const std::string& line) {
    for (const std::string& l : kv::host::UiLog()) {
      if (l == line) return true;
    }
    return false;
  }

  void* file_ = nullptr;
  QVView* dialog_ = nullptr;
  QVDictInt* prefs_ = nullptr;
  QVDictInt* props_ = nullptr;
  DialogState state_;
};

TEST_F(RowDialogTest, RowsShowAndWriteTheirOwnDictionaries) {
  Prepare();
  Script(R"([{"choose": "mapval#2", "item": 2}, {"type": "timecode", "text": "01:00:10;00"},
             {"type": "titleName", "text": "Harbour"}, {"press": "ok"}])");
  ASSERT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), 0);
  // Only row 2 was chosen in; rows 1 and 3 keep the 2 and 1 set in SetUp.
  EXPECT_EQ(MapVal(1), 2);
  EXPECT_EQ(MapVal(2), 2);
  EXPECT_EQ(MapVal(3), 1);
  QVTimeValue t{};
  ASSERT_EQ(QVDictGetValue(props_, &t, kQVTypeTime, "timecode"), 0);
  EXPECT_EQ(t.frames, 107892.0 + 300.0);  // ten seconds later, dropped labels counted
  char* title = nullptr;
  ASSERT_EQ(QVDictGetValue(props_, &title, kQVTypeString, "titleName"), 0);
  EXPECT_STREQ(title, "Harbour");
  QVMemoryPtrRelease(title);
  // The dialog's own dictionary is not written by the rows.
  EXPECT_EQ(QVDictGetValue(prefs_, nullptr, kQVTypeFlag, "mapval"), kQVErrAbsent);
  // Guards the two indexes read below.
  ASSERT_GE(state_.heard.size(), 2u);
  EXPECT_EQ(state_.heard[0].name, "mapval");
  EXPECT_EQ(state_.heard[0].refcon, 2);
  EXPECT_EQ(state_.heard[0].value, 2);
  EXPECT_EQ(state_.heard[1].name, "timecode");
  EXPECT_TRUE(Logged("dialog 8101: type timecode = 01:00:10;00"));
}

TEST_F(RowDialogTest, ChangingTheFormatRebuildsTheRows) {
  Prepare();
  // Choosing format item 2 first rebuilds the rows with four channels, so item 5 ("Channel 4")
  // exists in row 3.
  Script(R"([{"choose": "format", "item": 2}, {"choose": "mapval#3", "item": 5},
             {"press": "ok"}])");
  ASSERT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), 0);
  // Rebuilt with four channels: five items, three rows (no fourth row).
  EXPECT_EQ(MapVal(3), 5);
  int32_t format = 0;
  ASSERT_EQ(QVDictGetValue(prefs_, &format, kQVTypeInt32, "format"), 0);
  EXPECT_EQ(format, 2);
  // A fourth row is not there to choose in: the script stops and the dialog is cancelled.
  Script(R"([{"choose": "format", "item": 2}, {"choose": "mapval#4", "item": 2},
             {"press": "ok"}])");
  EXPECT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), kQVErrCancelled);
  // The refusal names the controls the dialog has, the rows' among them.
  const std::string refused =
      "E dialog 8101: script action {\"choose\":\"mapval#4\",\"item\":2}: no such control "
      "(the dialog has ";
  const auto& log = kv::host::UiLog();
  // rfind at position 0 tests that the line starts with the refusal; it must also name a row's
  // popup.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.rfind(refused, 0) == 0 && l.find("\"mapval\"") != std::string::npos;
  }));
}

TEST_F(RowDialogTest, ADisabledItemCancelsTheDialog) {
  Prepare();
  Script(R"([{"choose": "format", "item": 3}, {"press": "ok"}])");
  EXPECT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), kQVErrCancelled);
  EXPECT_TRUE(Logged(
      "E dialog 8101: script action {\"choose\":\"format\",\"item\":3}: the item is disabled"));
  int32_t format = 0;
  ASSERT_EQ(QVDictGetValue(prefs_, &format, kQVTypeInt32, "format"), 0);
  // The refused choice left the value SetUp stored.
  EXPECT_EQ(format, 1);
}

TEST_F(RowDialogTest, ViewsAnswerTheirDictionaryAndState) {
  Prepare();
  // Only row 1's entry holds 2, so the value read below shows which row the lookup returned.
  QVView* row = QVViewFind(dialog_, "mapval");
  QVDictInt* entry = QVViewGetDict(row);
  int32_t v = 0;
  ASSERT_EQ(QVDictGetValue(entry, &v, kQVTypeInt32, "mapval"), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(QVPopupGetSelection(row), 2);
  QVMemoryPtrRelease(entry);
  QVDictInt* of_container = QVViewGetDict(QVViewFind(dialog_, "amContainer"));
  // The container answers the same dictionary object it was handed, not a copy.
  EXPECT_EQ(of_container, props_);
  QVMemoryPtrRelease(of_container);
  QVDictInt* of_dialog = QVViewGetDict(dialog_);
  EXPECT_EQ(of_dialog, prefs_);
  QVMemoryPtrRelease(of_dialog);
  // A time field shows and hands back a timecode record's leading fields.
  QVView* field = QVViewFind(dialog_, "timecode");
  QVTimecodeRec r{};
  r.frames = 1234;
  r.timeBase = 30;
  r.ntsc = 1;
  r.displayFormat = kQVTimecodeDrop;
  ASSERT_EQ(QVTimecodeFieldSetValue(field, 30, 1, kQVTimecodeDrop, 0, 0, 7), 0);
  ASSERT_EQ(QVViewSetTimeValue(field, &r, 1), 0);
  QVTimecodeRec back{};
  // Preset so that a field the time value does not share can be seen to stay as it was.
  back.frameBase = 77;
  ASSERT_EQ(QVViewGetTimeValue(field, &back), 0);
  EXPECT_EQ(back.frames, 1234.0);
  EXPECT_EQ(back.timeBase, 30);
  EXPECT_EQ(back.ntsc, 1);
  EXPECT_EQ(back.frameBase, 77);  // beyond the shared fields nothing changes
  int32_t base = 0, format = 0;
  uint8_t drop = 0;
  ASSERT_EQ(QVTimecodeFieldGetValue(field, &base, &drop, &format), 0);
  EXPECT_EQ(base, 30);
  EXPECT_EQ(drop, 1);
  EXPECT_EQ(format, kQVTimecodeDrop);
  QVRect rect{};
  QVRectSet(&rect, 10, 20, 30, 40);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.right, 40);
  EXPECT_EQ(rect.bottom, 60);
}

// A popup whose values start at 0 (list formats, sort orders) writes and
// shows item - 1; a text field of time values is a time field.
TEST_F(RowDialogTest, ValuesCountedFromZeroAndTimeTextFields) {
  // Stored before Prepare so the dialog shows it: value 2 is item 3.
  const int32_t reel_order = 2;
  ASSERT_EQ(QVDictSetValue(prefs_, &reel_order, kQVTypeInt32, "sorting"), 0);
  Prepare();
  QVView* sorting = QVViewFind(dialog_, "sorting");
  EXPECT_EQ(QVViewGetValue(sorting), 2);
  EXPECT_EQ(QVPopupGetSelection(sorting), 3);
  // "As built" is item 1, so value 0 is written; one second typed at base 30 gives 30 frames.
  Script(R"([{"choose": "sorting", "item": "As built"}, {"type": "handles", "text": "00:00:01:00"},
             {"press": "ok"}])");
  ASSERT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), 0);
  int32_t v = -1;
  ASSERT_EQ(QVDictGetValue(prefs_, &v, kQVTypeInt32, "sorting"), 0);
  EXPECT_EQ(v, 0);
  QVTimeValue t{};
  ASSERT_EQ(QVDictGetValue(prefs_, &t, kQVTypeTime, "handles"), 0);
  EXPECT_EQ(t.frames, 30.0);
  Script(R"([{"set": "sorting", "value": 1}, {"press": "ok"}])");
  ASSERT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), 0);
  ASSERT_EQ(QVDictGetValue(prefs_, &v, kQVTypeInt32, "sorting"), 0);
  EXPECT_EQ(v, 1);
  // 3 is no value of an item, nor are values beyond 32 bits, whatever their low bits: each
  // stops the script and cancels the dialog, leaving the value as it was.
  for (const auto& [action, why] : std::vector<std::pair<std::string, std::string>>{
           {R"({"set":"sorting","value":3})",
            R"(no such item ("sorting" offers "As built", "Record order", "Reel order"))"},
           {R"({"set":"format","value":-9223372036854775808})", "needs a value of an item"},
           {R"({"set":"sorting","value":4294967296})", "needs a value of an item"}}) {
    // Each iteration loads a new script for the same dialog.
    Script("[" + action + R"(, {"press": "ok"}])");
    EXPECT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), kQVErrCancelled) << action;
    ASSERT_EQ(QVDictGetValue(prefs_, &v, kQVTypeInt32, "sorting"), 0);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(Logged("E dialog 8101: script action " + action + ": " + why)) << action;
  }
}

// A time field bound to a key of a number (a count of frames: the handles of an export) shows the
// key's frames and writes back what is typed or set in it, as a key of that number's type.
struct NumberKeyCase {
  const char* name;
  const char* field;
  int32_t type;
  const char* action;  // played on the field before the dialog is confirmed
  double written;
};
// At base 30, "00:00:05:00" is 150 frames; setting the value writes 5 as it is; "00:00:00:12" is
// 12 frames, written as a real number.
const NumberKeyCase kNumberKeys[] = {
    {"WholeFramesTyped", "handleFrames", kQVTypeInt32,
     R"({"type": "handleFrames", "text": "00:00:05:00"})", 150.0},
    {"WholeFramesSet", "handleFrames", kQVTypeInt32, R"({"set": "handleFrames", "value": 5})", 5.0},
    {"RealFramesTyped", "offsetFrames", kQVTypeFloat64,
     R"({"type": "offsetFrames", "text": "00:00:00:12"})", 12.0},
};

class TimeFieldOfANumber : public RowDialogTest,
                           public ::testing::WithParamInterface<NumberKeyCase> {};

// The key is stored as 15 in the case's own type before Prepare, so the field opens on 15 frames.
TEST_P(TimeFieldOfANumber, ShowsTheKeysFramesAndWritesBackWhatIsTyped) {
  const NumberKeyCase& c = GetParam();
  const int32_t fifteen = 15;
  const double fifteen_real = 15.0;
  ASSERT_EQ(QVDictSetValue(prefs_,
                           c.type == kQVTypeInt32 ? static_cast<const void*>(&fifteen)
                                                  : static_cast<const void*>(&fifteen_real),
                           c.type, c.field),
            0);
  Prepare();
  QVView* field = QVViewFind(dialog_, c.field);
  ASSERT_NE(field, nullptr);
  QVTimeValue shown{};
  ASSERT_EQ(QVViewGetTimeValue(field, &shown), 0);
  EXPECT_EQ(shown.frames, 15.0);
  EXPECT_EQ(QVViewGetValue(field), 15);
  Script(std::string("[") + c.action + R"(, {"press": "ok"}])");
  ASSERT_EQ(QVDialogRun(dialog_, 0, 1, nullptr), 0);
  double written = -1.0;
  // The key is read back in the type it was stored in; the integer is widened to compare with
  // written.
  if (c.type == kQVTypeInt32) {
    int32_t frames = -1;
    ASSERT_EQ(QVDictGetValue(prefs_, &frames, kQVTypeInt32, c.field), 0);
    written = frames;
  } else {
    ASSERT_EQ(QVDictGetValue(prefs_, &written, kQVTypeFloat64, c.field), 0);
  }
  EXPECT_EQ(written, c.written);
  // What a plug-in sets in it reaches the key as well.
  ASSERT_EQ(QVViewSetValue(field, 7, 0), 0);
  ASSERT_EQ(QVViewGetTimeValue(field, &shown), 0);
  EXPECT_EQ(shown.frames, 7.0);
  EXPECT_EQ(QVViewGetValue(field), 7);
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Dialogs, TimeFieldOfANumber, ::testing::ValuesIn(kNumberKeys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
