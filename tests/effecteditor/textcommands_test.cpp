// The commands on the script text: line endings, snippets, find forwards and
// backwards, the find dialog, delimiter pairs and opening a text file into
// the selection. Positions are byte offsets into the UTF-8 text.
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::EditorTest;

// One conversion case: the input text and the text expected once each of its line breaks is
// converted; name becomes the test's suffix.
struct EndingCase {
  const char* name;
  const char* text;
  const char* converted;
};

class LineEndings : public EditorTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LineEndings, EveryBreakBecomesOnePlatformEnding) {
  const EndingCase& c = GetParam();
  // The result is a block held by QVRef and released at the end of the test; a null result fails
  // at once, before the string compare.
  QVRef<char> converted(ConvertLineEndings(c.text));
  ASSERT_TRUE(converted);
  EXPECT_STREQ(converted.get(), c.converted);
  // The block leaves room for every byte to grow into a two-byte ending.
  EXPECT_GE(QVMemoryPtrGetSize(converted.get()), std::strlen(converted.get()) + 1);

  // With the caret placed between "<" and ">", the expected "<...>" shows that the converted text
  // goes in at the caret without touching the rest. The expected selection shows the caret then
  // returns to offset 0.
  SetText("<>", 1, 1);
  SetScriptText(c.text, script_);
  EXPECT_EQ(Text(), std::string("<") + c.converted + ">");
  EXPECT_EQ(Selection(), std::make_pair(0, 0));
}

// Each CR LF, LF CR, lone CR and lone LF counts as one break. So "a\n\r\rb" is LF CR followed by a
// lone CR, which gives two breaks. "\r\r\n\n" is CR, then CR LF, then LF, which gives three.
INSTANTIATE_TEST_SUITE_P(
    Breaks, LineEndings,
    ::testing::Values(EndingCase{"OneOfEachKind", "a\r\nb\n\rc\rd\ne", "a\nb\nc\nd\ne"},
                      EndingCase{"CrLfThenLf", "a\r\n\nb", "a\n\nb"},
                      EndingCase{"LfCrThenCr", "a\n\r\rb", "a\n\nb"},
                      EndingCase{"BreaksOnly", "\r\r\n\n", "\n\n\n"},
                      EndingCase{"None", "caf\xc3\xa9", "caf\xc3\xa9"},
                      EndingCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// A snippet command id, the text and selection before it runs, and the text and selection expected
// after.
struct SnippetCase {
  const char* name;
  int32_t id;
  const char* before;
  int32_t start, end;  // the selection replaced
  const char* after;
  int32_t sel_start, sel_end;
};

class Snippets : public EditorTest, public ::testing::WithParamInterface<SnippetCase> {};

TEST_P(Snippets, ReplaceTheSelectionAndSelectBetweenTheirMarks) {
  const SnippetCase& c = GetParam();
  SetText(c.before, c.start, c.end);
  EXPECT_FALSE(HandleEditorCommand(c.id, script_));
  EXPECT_EQ(Text(), c.after);
  EXPECT_EQ(Selection(), std::make_pair(c.sel_start, c.sel_end));
}

// Tracing ParenthesesFirst: inserted at 1 in "ab", "(" lands at 8 and ")" at 17. The selection
// 9..17 runs from just after the open to just before the close, so it includes the quotes and the
// line break. In QuotedName the quotes sit at 7 and 16, giving 8..16.
INSTANTIATE_TEST_SUITE_P(
    Strings, Snippets,
    ::testing::Values(
        // "%" becomes a quote, "$" a line break; the quotes mark the selection.
        SnippetCase{"QuotedName", 8100, "", 0, 0, "effect \"Untitled\"\n", 8, 16},
        // Between parentheses a word in percent signs and a dollar sign.
        SnippetCase{"ParenthesesFirst", 8103, "ab", 1, 1, "a# note (\"label\"\n)b", 9, 17},
        SnippetCase{"ReplacesTheSelection", 8102, "xxyy", 1, 3, "x# (comment)\ny", 4, 11},
        // A ")" before the "(" is no pair: the quotes are used, else nothing.
        SnippetCase{"CloseBeforeOpenTakesTheQuotes", 8104, "", 0, 0, "# a) b (\"c\")\n", 9, 10},
        SnippetCase{"CloseBeforeOpenWithoutQuotes", 8105, "", 0, 0, "# a) b (c\n", 10, 10},
        // No marks: the caret stays where the insertion ended.
        SnippetCase{"NoMarks", 8101, "z", 1, 1, "zparam amount 0.5 0 1\n", 22, 22}),
    [](const ::testing::TestParamInfo<SnippetCase>& info) { return info.param.name; });

// Command 8999 gives no snippet text, so neither the text nor the selection may move.
TEST_F(EditorTest, ASnippetThatIsNoStringChangesNothing) {
  SetText("abc", 1, 2);
  EXPECT_FALSE(HandleEditorCommand(8999, script_));
  EXPECT_EQ(Text(), "abc");
  EXPECT_EQ(Selection(), std::make_pair(1, 2));
}

// One search: the text, the string looked for, the selection it starts from, the direction, and
// the selection expected afterwards.
struct FindCase {
  const char* name;
  const char* text;
  const char* find;
  int32_t start, end;  // selection before
  bool forward;
  int32_t found_start, found_end;  // -1: a beep, selection unchanged
};

class Find : public EditorTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Find, SelectsTheNextOrPreviousMatchOrBeeps) {
  const FindCase& c = GetParam();
  SetText(c.text, c.start, c.end);
  // The find commands read the global gFindString rather than taking an argument, so each case
  // sets it first.
  std::strcpy(gFindString, c.find);
  EXPECT_FALSE(HandleEditorCommand(c.forward ? kCmdFindNext : kCmdFindPrevious, script_));
  if (c.found_start < 0) {
    EXPECT_EQ(Beeps(), 1);
    EXPECT_EQ(Selection(), std::make_pair(c.start, c.end));
  } else {
    EXPECT_EQ(Beeps(), 0);
    EXPECT_EQ(Selection(), std::make_pair(c.found_start, c.found_end));
  }
}

// In "abab" with the caret at 4, a forward search for "b" would start at 5, past the text, so it
// beeps. Backward from the caret at 5 in "ab ab" still finds 3..5, so a match that ends at the
// caret counts. In Utf8Offsets, each "\xc3\xa9" takes two bytes, which puts the second match at
// 4..7.
INSTANTIATE_TEST_SUITE_P(
    Cases, Find,
    ::testing::Values(
        // Forward from the caret p finds a match at p + 1 or later, never at p.
        FindCase{"ForwardSkipsTheCaret", "abab", "ab", 0, 0, true, 2, 4},
        FindCase{"ForwardFromTheMiddle", "ab ab ab", "ab", 3, 5, true, 6, 8},
        FindCase{"ForwardNone", "abab", "ab", 2, 2, true, -1, -1},
        // The caret at the very end: the search would start past the text.
        FindCase{"ForwardCaretAtTheEnd", "abab", "b", 4, 4, true, -1, -1},
        FindCase{"ForwardCaretBeforeTheLast", "abab", "b", 2, 2, true, 3, 4},
        FindCase{"BackwardTakesTheLastBeforeTheCaret", "ab ab ab", "ab", 6, 8, false, 3, 5},
        FindCase{"BackwardAtTheStartBeeps", "ab ab", "ab", 0, 0, false, -1, -1},
        FindCase{"BackwardCaretAtTheEnd", "ab ab", "ab", 5, 5, false, 3, 5},
        // Byte offsets: the match after a two-byte character.
        FindCase{"Utf8Offsets", "\xc3\xa9x \xc3\xa9x", "\xc3\xa9x", 0, 0, true, 4, 7},
        FindCase{"CaseSensitive", "Ab ab", "ab", 0, 0, true, 3, 5}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// gFindString is not set here, unlike in the Find cases; the command must neither search, beep nor
// move the caret.
TEST_F(EditorTest, FindWithoutAFindStringDoesNothing) {
  SetText("abc", 1, 1);
  EXPECT_FALSE(HandleEditorCommand(kCmdFindNext, script_));
  EXPECT_EQ(Beeps(), 0);
  EXPECT_EQ(Selection(), std::make_pair(1, 1));
}

// The scripted dialog 8006 types 300 "q"s and presses ok. The command keeps only the first 255
// bytes and then searches forward from the caret at 0. The match therefore starts at 1, just after
// the "x", and ends at 1 + 255 = 256.
TEST_F(EditorTest, TheFindDialogCutsItsStringTo255Bytes) {
  const std::string typed = std::string(300, 'q');
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"dialogs": {"8006": [{"type": "findString", "text": ")" +
                                         typed + R"("}, {"press": "ok"}]}})",
                                     &error),
            0)
      << error;
  SetText("x" + std::string(300, 'q'), 0, 0);
  EXPECT_FALSE(HandleEditorCommand(kCmdFind, script_));
  EXPECT_EQ(std::string(gFindString), std::string(255, 'q'));
  EXPECT_EQ(Selection(), std::make_pair(1, 256));
}

TEST_F(EditorTest, ACancelledFindDialogKeepsTheFindString) {
  std::strcpy(gFindString, "old");
  std::string error;
  ASSERT_EQ(
      kv::host::LoadUserScript(
          R"({"dialogs": {"8006": [{"type": "findString", "text": "new"}, {"press": "cancel"}]}})",
          &error),
      0)
      << error;
  // The cancelled dialog typed "new", but gFindString must still read "old".
  SetText("old new", 0, 0);
  EXPECT_FALSE(HandleEditorCommand(kCmdFind, script_));
  EXPECT_STREQ(gFindString, "old");
  EXPECT_EQ(Selection(), std::make_pair(0, 0));
}

// Two delimiters a and b, the text to scan, whether a pair is expected, and the offsets of the two
// delimiters when it is.
struct PairCase {
  const char* name;
  const char* text;
  char a, b;
  bool found;
  int32_t first, second;
};

// FindDelimiterPair works on a plain string, so these cases need no editor fixture.
class DelimiterPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(DelimiterPairs, AreUsedOnlyWhenTheCloseComesAfterTheOpen) {
  const PairCase& c = GetParam();
  // The outputs start at -7 so that a case expecting a pair cannot pass on outputs the function
  // never wrote.
  int32_t first = -7;
  int32_t second = -7;
  EXPECT_EQ(FindDelimiterPair(c.text, c.a, c.b, &first, &second), c.found);
  if (c.found) {
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(c.first, c.second));
  }
}

// Only the first a and the first b after it seem to count. "a)b(c)" fails even though a ")"
// follows the "(", and in "x\"y\"z\"" the third quote is ignored, giving 1 and 3. With a == b, a
// single quote gives no pair.
INSTANTIATE_TEST_SUITE_P(
    Texts, DelimiterPairs,
    ::testing::Values(PairCase{"Parentheses", "a(bc)d", '(', ')', true, 1, 4},
                      PairCase{"CloseBeforeOpen", "a)b(c)", '(', ')', false, 0, 0},
                      PairCase{"Quotes", "x\"y\"z\"", '"', '"', true, 1, 3},
                      PairCase{"OneQuote", "x\"y", '"', '"', false, 0, 0},
                      PairCase{"OpenOnly", "a(b", '(', ')', false, 0, 0},
                      PairCase{"Empty", "", '(', ')', false, 0, 0}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

// Helpers that write a file under the host's output folder and queue its path as the answer of the
// next open-file dialog.
class OpenText : public EditorTest {
 protected:
  std::string WriteInOutput(const std::string& name, const std::string& bytes) {
    const std::string path = kv::host::OutputFolder() + "/" + name;
    kvtest::WriteFile(path, bytes);
    return path;
  }
  // An ASSERT failure here returns from this helper only, but it still marks the test as failed.
  void AnswerOpenDialogWith(const std::string& path) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"files": [")" + path + R"("]})", &error), 0) << error;
  }
};

// The file's CR LF and its trailing lone CR both arrive as "\n". The text replaces "old" between
// the brackets, and the caret goes to 0 rather than to the end of the insertion.
TEST_F(OpenText, ReplacesTheSelectionWithTheFilesTextAndPutsTheCaretAtTheStart) {
  AnswerOpenDialogWith(WriteInOutput("script.txt", "effect \"A\"\r\nparam a 1\r"));
  SetText("[old]", 1, 4);
  EXPECT_FALSE(HandleEditorCommand(kCmdOpenText, script_));
  EXPECT_EQ(Text(), "[effect \"A\"\nparam a 1\n]");
  EXPECT_EQ(Selection(), std::make_pair(0, 0));
  EXPECT_EQ(Beeps(), 0);
}

TEST_F(OpenText, AFileOverTheLimitIsRefusedWithABeep) {
  const std::string path = kv::host::OutputFolder() + "/huge.txt";
  // Truncating the empty file to one byte past kMaxScriptFileBytes makes it over the limit without
  // writing any data.
  kvtest::WriteFile(path, "");
  // Sparse: one byte over the limit costs no disk.
  ASSERT_EQ(::truncate(path.c_str(), kMaxScriptFileBytes + 1), 0);
  AnswerOpenDialogWith(path);
  SetText("keep", 1, 2);
  EXPECT_FALSE(HandleEditorCommand(kCmdOpenText, script_));
  EXPECT_EQ(Text(), "keep");
  EXPECT_EQ(Selection(), std::make_pair(1, 2));
  EXPECT_EQ(Beeps(), 1);
}

TEST_F(OpenText, AFileAtTheLimitIsOpened) {
  const std::string path = kv::host::OutputFolder() + "/limit.txt";
  kvtest::WriteFile(path, "");
  // A file of exactly kMaxScriptFileBytes is accepted, so only larger sizes are refused.
  ASSERT_EQ(::truncate(path.c_str(), kMaxScriptFileBytes), 0);
  AnswerOpenDialogWith(path);
  EXPECT_FALSE(HandleEditorCommand(kCmdOpenText, script_));
  // Zero bytes end the text where the file's text ends: none here.
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(Beeps(), 0);
}

TEST_F(OpenText, ACancelledDialogChangesNothing) {
  std::string error;
  // A null entry answers the open dialog as cancelled.
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": [null]})", &error), 0) << error;
  SetText("keep", 0, 4);
  EXPECT_FALSE(HandleEditorCommand(kCmdOpenText, script_));
  EXPECT_EQ(Text(), "keep");
}

}  // namespace
