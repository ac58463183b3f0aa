// Parsing the editor's script through the host's script parser: the parsed
// effect kept as "input" with one control per public parameter, parse
// errors selected at their byte range (clamped to the text) with alert 8033.
#include <string>

#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::EditorTest;

// Two public parameters follow a comment line and the effect line. A good parse must give two
// controls and a count of 2 under parms/public.
constexpr char kGoodScript[] =
    "# a cross blend\n"
    "effect \"Cross Blend\"\n"
    "param mix 0.5 0 1\n"
    "param gain 1 0 2\n";

TEST_F(EditorTest, AGoodScriptKeepsTheEffectAndBuildsOneControlPerParameter) {
  SetText(kGoodScript, 0, 0);
  EXPECT_EQ(ParseScript(script_, 1, 1), 0);
  EXPECT_TRUE(HasInput());
  EXPECT_TRUE(InputHasName(Dict().get()));
  // The controls are children of a "uiview" view inside holder_, each found by its parameter's
  // name.
  QVView* controls = QVViewFind(holder_, "uiview");
  ASSERT_NE(controls, nullptr);
  EXPECT_NE(QVViewFind(controls, "mix"), nullptr);
  EXPECT_NE(QVViewFind(controls, "gain"), nullptr);
  QVRef<QVDictInt> input;
  ASSERT_EQ(QVDictGetValue(Dict().get(), input.out(), kQVTypeDict, "input"), 0);
  int32_t count = 0;
  ASSERT_EQ(QVDictCountAtPath(input.get(), 0, &count, "parms", "public", 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(kv::host::Alerts().empty());

  // A parse without parameters empties the parameter area again.
  SetText("effect \"Plain\"\n", 0, 0);
  // A parse without parameters removes "uiview" altogether.
  EXPECT_EQ(ParseScript(script_, 1, 1), 0);
  EXPECT_EQ(QVViewFind(holder_, "uiview"), nullptr);
}

// start and end are the selection expected after the error. message follows "The script cannot be
// parsed: " in the alert.
struct ErrorCase {
  const char* name;
  const char* script;
  int32_t start;  // the selection made
  int32_t end;
  const char* message;
};

class ParseErrors : public EditorTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ParseErrors, SelectTheErrorsByteRangeAndShowAlert8033) {
  const ErrorCase& c = GetParam();
  SetText(kGoodScript, 0, 0);
  // A good parse runs first, so HasInput turning false shows that a failed parse drops the earlier
  // effect.
  ASSERT_EQ(ParseScript(script_, 0, 1), 0);
  ASSERT_TRUE(HasInput());
  SetText(c.script, 0, 0);
  EXPECT_EQ(ParseScript(script_, 1, 1), kEditorNoEffect);
  EXPECT_FALSE(HasInput());
  EXPECT_EQ(Selection(), std::make_pair(c.start, c.end));
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].title, "Effect Script Editor");
  EXPECT_EQ(kv::host::Alerts()[0].text, std::string("The script cannot be parsed: ") + c.message);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertError);
}

// Offsets count bytes from the start. In "CrLfLines", "effect \"A\"\r\n" takes 12 bytes and "param
// a " 8 more, so "one" is 20..23. In "AfterUtf8", the first line is 15 bytes, so "9x" is 21..23.
// In "NoEffect", 0..10 covers "param a 1" with its newline.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ParseErrors,
    ::testing::Values(
        ErrorCase{"UnknownWord", "effect \"A\"\nfade 1\n", 11, 15, "unknown statement \"fade\""},
        // Offsets count bytes: "é" is two bytes of UTF-8.
        ErrorCase{"AfterUtf8", "effect \"Café\"\nparam 9x 1\n", 21, 23,
                  "a parameter name is a letter or _ then letters, digits or _"},
        ErrorCase{"CrLfLines", "effect \"A\"\r\nparam a one\r\n", 20, 23, "not a number"},
        // The parser points one past the text at the missing quote: the
        // selection is cut to the text.
        ErrorCase{"QuoteOpenAtTheEnd", "effect \"Nam", 7, 11, "a quoted name is not closed"},
        ErrorCase{"QuoteOpenInside", "effect \"Nam\nparam a 1\n", 7, 11,
                  "a quoted name is not closed"},
        ErrorCase{"NoEffect", "param a 1\n", 0, 10, "the script names no effect"},
        ErrorCase{"TwoEffects", "effect \"A\"\neffect \"B\"\n", 11, 17,
                  "the effect is named twice"},
        ErrorCase{"NotUtf8", "effect \"A\xff\"\n", 9, 10, "the script is not UTF-8 text"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// With the last argument 0, a failed parse still answers 0 and drops the effect. It leaves the
// 3..4 selection and the alerts untouched.
TEST_F(EditorTest, ASilentParseErrorChangesOnlyTheParsedEffect) {
  SetText(kGoodScript, 0, 0);
  ASSERT_EQ(ParseScript(script_, 0, 0), 0);
  SetText("effect \"A\"\nfade 1\n", 3, 4);
  EXPECT_EQ(ParseScript(script_, 0, 0), 0);
  EXPECT_FALSE(HasInput());
  EXPECT_EQ(Selection(), std::make_pair(3, 4));
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(EditorTest, AnEmptyScriptIsParsedAndItsErrorShown) {
  // The fixture's script starts empty, so the error is that no effect is named, selected at 0..0.
  EXPECT_EQ(ParseScript(script_, 0, 1), kEditorNoEffect);
  EXPECT_EQ(Selection(), std::make_pair(0, 0));
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The script cannot be parsed: the script names no effect"});
}

TEST_F(EditorTest, AnErrorRangeOutsideTheTextIsClampedStartNotAfterEnd) {
  SetText("0123456789", 2, 2);
  struct Row {
    int32_t start, end, want_start, want_end;
  };
  // Both ends are clamped into 0..10, then start is kept not after end. For example, 8..40 becomes
  // 8..10, 60..70 becomes 10..10, and 6..2 becomes 2..2.
  for (const Row& r : {Row{3, 7, 3, 7}, Row{8, 40, 8, 10}, Row{-5, 4, 0, 4}, Row{60, 70, 10, 10},
                       Row{6, 2, 2, 2}, Row{-3, -1, 0, 0}}) {
    SelectErrorRange(text_, r.start, r.end);
    EXPECT_EQ(Selection(), std::make_pair(r.want_start, r.want_end)) << r.start << ".." << r.end;
  }
}

TEST_F(EditorTest, AlertsNeedTheirStrings) {
  // Only 8035 has a string. 7999 and a null error text add no alert, so exactly one text is shown.
  ShowAlert(8035);
  ShowAlert(7999);  // no such string: nothing shown
  ShowErrorAlert(nullptr);
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The effect has no name. Name it with an effect line."});
}

}  // namespace
