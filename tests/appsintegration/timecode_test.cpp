// Timecode fields and formatters: the characters a timecode field lets through and what it
// offers instead, the search formatter's text, the display-format menu, and how the field's
// rate, display format and text set its timecode; as tables where the cases repeat.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "appsintegration/timecodefields.h"
#include "platform/panels/kvpanels.h"

namespace {

// One row of the partial-string table: the text typed, whether the field formatter accepts it,
// and, when it rejects it, the replacement it offers (nullopt when it offers none).
struct PartialCase {
  const char* name;
  const char* text;
  bool valid;
  std::optional<std::string> replacement;  // none: no replacement offered
};
// Digits and the signs + : ; . * - pass; a rejected text's replacement keeps only those
// characters, so "01 00" becomes "0100" and "01a:00" becomes "01:00", while "abc", which keeps
// nothing, gets no replacement at all.
const PartialCase kPartials[] = {
    {"Empty", "", true, std::nullopt},
    {"Digits", "0123456789", true, std::nullopt},
    {"AllowedSigns", "+01:00;00.1*-", true, std::nullopt},
    {"LetterRemoved", "01a:00", false, std::string("01:00")},
    {"NothingAllowed", "abc", false, std::nullopt},
    {"Spaces", "01 00", false, std::string("0100")},
};

class PartialStrings : public ::testing::TestWithParam<PartialCase> {};

// Each row is checked twice: once asking for a replacement, and once with a null out-pointer,
// where every row is expected to be accepted.
TEST_P(PartialStrings, FieldFormatter) {
  const PartialCase& c = GetParam();
  const NUVTimecodeFieldFormatter formatter;
  // Seeded with a sentinel so that a rejected row proves the formatter wrote the out-value,
  // including clearing it to nullopt for "abc".
  std::optional<std::string> replacement = std::string("untouched");
  const bool valid = formatter.isPartialStringValid(c.text, &replacement);
  EXPECT_EQ(valid, c.valid);
  // The replacement is checked only on rejection; for accepted rows its contents are not pinned.
  if (!c.valid) {
    EXPECT_EQ(replacement, c.replacement);
  }
  // Without a replacement asked for, the text is let through.
  EXPECT_TRUE(formatter.isPartialStringValid(c.text, nullptr));
}

// Test names come from each row's name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Timecode, PartialStrings, ::testing::ValuesIn(kPartials),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimecodeFormatters, ObjectValues) {
  const NUVTimecodeFieldFormatter formatter;
  EXPECT_EQ(formatter.stringForObjectValue(std::string("12:00")), "12:00");
  // 300 frames at 30 fps non-drop is 10 seconds, which renders as "00:00:10:00"; strings pass
  // through as they are, while a double or an empty value renders as nothing.
  const auto t = NUVTimecode::timecodeWithFramecount(300, 30.0, 0.0, 0, NUVTimecode::kNonDropFrame);
  EXPECT_EQ(formatter.stringForObjectValue(t), "00:00:10:00");
  EXPECT_EQ(formatter.stringForObjectValue(1.5), std::nullopt);
  EXPECT_EQ(formatter.stringForObjectValue(std::monostate{}), std::nullopt);
  TimecodeObjectValue value;
  // getObjectValue stores the raw text as the string alternative; "1:00" is not parsed into a
  // timecode.
  EXPECT_TRUE(formatter.getObjectValue(&value, "1:00"));
  EXPECT_EQ(std::get<std::string>(value), "1:00");
}

// The search formatter turns both ':' and ';' separators into '.', and its partial check is
// stricter than the field formatter's.
TEST(TimecodeFormatters, SearchFormatter) {
  const NUVTimecodeSearchFormatter formatter;
  EXPECT_EQ(formatter.stringForObjectValue("01;00;10;00"), "01.00.10.00");
  EXPECT_EQ(formatter.stringForObjectValue("01:00:10:00"), "01.00.10.00");
  EXPECT_TRUE(formatter.isPartialStringValid(""));
  EXPECT_TRUE(formatter.isPartialStringValid("01:00*"));
  // '+' is refused here, although the field formatter's AllowedSigns row accepts it.
  EXPECT_FALSE(formatter.isPartialStringValid("+01"));
  EXPECT_FALSE(formatter.isPartialStringValid("1a"));
}

// Each test gets a text-kind view shared with the field, so the test can read the text the field
// writes into view_->text; awakeFromNib runs before every test.
class TimecodeFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_shared<kv::panels::View>();
    view_->kind = kv::panels::View::Kind::kText;
    field_ = std::make_unique<NUVTimecodeField>(view_);
    field_->awakeFromNib();
  }
  std::shared_ptr<kv::panels::View> view_;
  std::unique_ptr<NUVTimecodeField> field_;
};

TEST_F(TimecodeFieldTest, StartsNotSetAtThirtyFramesPerSecond) {
  EXPECT_EQ(view_->text, "Not Set");
  EXPECT_TRUE(field_->notSet());
  EXPECT_EQ(field_->framerate(), 30.0);
  EXPECT_EQ(field_->displayFormat(), NUVTimecodeField::kDisplayDropFrame);
  EXPECT_NE(field_->formatter(), nullptr);
  EXPECT_EQ(field_->contextualMenu(), nullptr);  // the menu is not allowed yet
}

// The flags are a bit set: 5 (bits 0 and 2) gives Drop Frame with tag 0 and Frames with tag 2, so
// in these rows an item's tag is its bit's position.
TEST_F(TimecodeFieldTest, MenuOfTheFlags) {
  field_->setDisplayFormatPopupEnabled(true, 5);
  const TimecodeMenu* menu = field_->contextualMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title, "Timecode Menu");
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].title, "Drop Frame");
  EXPECT_EQ(menu->items[0].tag, 0);
  EXPECT_EQ(menu->items[1].title, "Frames");
  EXPECT_EQ(menu->items[1].tag, 2);
  // New flags drop the menu built; the field editor answers the field's menu.
  field_->setDisplayFormatPopupEnabled(true, 2);
  // The editor is built on the field, and menuForEvent answers the menu rebuilt for flags 2, which
  // holds only Non-Drop Frame.
  const NUVTimecodeFieldTextView editor(field_.get());
  ASSERT_NE(editor.menuForEvent(), nullptr);
  ASSERT_EQ(editor.menuForEvent()->items.size(), 1u);
  EXPECT_EQ(editor.menuForEvent()->items[0].title, "Non-Drop Frame");
}

// Flags 7 give three items, so items[2] is Frames; once the field is marked set, the zero timecode
// shows as the frame count "0".
TEST_F(TimecodeFieldTest, PickingAFormatPostsTheChange) {
  field_->setDisplayFormatPopupEnabled(true, 7);
  int posted = 0;
  // Counts the posts, so the test can check that one pick posts exactly one change.
  field_->displayFormatChanged = [&](NUVTimecodeField&) { ++posted; };
  field_->setNotSet(false);
  field_->setDisplayFormatOfSender(field_->contextualMenu()->items[2]);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(field_->displayFormat(), NUVTimecodeField::kDisplayFrames);
  EXPECT_EQ(field_->timecode()->format(), NUVTimecode::kFrames);
  EXPECT_EQ(view_->text, "0");
}

// Setting the rate the field already has keeps the very same timecode object, compared by pointer;
// a different rate replaces it with a new one at that rate.
TEST_F(TimecodeFieldTest, SameFrameRateKeepsTheTimecode) {
  const std::shared_ptr<NUVTimecode> before = field_->timecode();
  field_->setFramerate(30.0);
  EXPECT_EQ(field_->timecode(), before);
  field_->setFramerate(25.0);
  EXPECT_NE(field_->timecode(), before);
  EXPECT_EQ(field_->timecode()->framerate(), 25.0);
}

// In the Frames display, text is read as a frame count at the field's rate rather than as a
// timecode; a null string leaves the timecode at 1234.
TEST_F(TimecodeFieldTest, FramesDisplayReadsACount) {
  field_->setFramerate(25.0);
  field_->setDisplayFormat(NUVTimecodeField::kDisplayFrames);
  const std::string text = "1234";
  field_->setTimecodeWithString(&text);
  EXPECT_EQ(field_->timecode()->framecount(), 1234);
  EXPECT_EQ(field_->timecode()->framerate(), 25.0);
  EXPECT_EQ(field_->timecode()->format(), NUVTimecode::kFrames);
  EXPECT_EQ(view_->text, "1234");
  field_->setTimecodeWithString(nullptr);
  EXPECT_EQ(field_->timecode()->framecount(), 1234);
}

// In a timecode display, short text fills the rightmost fields, so "10:00" becomes 00:00:10:00;
// unreadable text such as "1x" leaves the shown text as it was.
TEST_F(TimecodeFieldTest, TimecodeDisplaysInterpolateTheText) {
  field_->setDisplayFormat(NUVTimecodeField::kDisplayNonDropFrame);
  const std::string text = "10:00";
  field_->setTimecodeWithString(&text);
  EXPECT_FALSE(field_->notSet());
  EXPECT_EQ(view_->text, "00:00:10:00");
  const std::string bad = "1x";
  field_->setTimecodeWithString(&bad);
  EXPECT_EQ(view_->text, "00:00:10:00");
}

// setTimecode takes its display format from the timecode: 90 frames at 30 fps is 3 seconds,
// non-drop. setToZero keeps the non-drop format, and switching the display to drop frame shows ';'
// before the frames.
TEST_F(TimecodeFieldTest, SetToZeroAndDisplayFormats) {
  field_->setTimecode(
      NUVTimecode::timecodeWithFramecount(90, 30.0, 0.0, 0, NUVTimecode::kNonDropFrame));
  EXPECT_EQ(field_->displayFormat(), NUVTimecodeField::kDisplayNonDropFrame);
  EXPECT_EQ(view_->text, "00:00:03:00");
  field_->setToZero();
  EXPECT_EQ(field_->timecode()->framecount(), 0);
  EXPECT_EQ(field_->timecode()->format(), NUVTimecode::kNonDropFrame);
  field_->setDisplayFormat(NUVTimecodeField::kDisplayDropFrame);
  EXPECT_EQ(view_->text, "00:00:00;00");
}

TEST_F(TimecodeFieldTest, ClickSelectsTheWholeText) {
  field_->mouseDown(0);
  EXPECT_TRUE(field_->wholeTextSelected());
}

}  // namespace
