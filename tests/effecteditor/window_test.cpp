// The editor window as OpenEditorWindow builds it: its shape and
// dictionary, the close prompt and its three answers, the editor's menu
// while any of its views is active, storing the effect in an undo group,
// and every host block given back once the window is closed.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::WindowTest;

constexpr char kNamed[] = "effect \"Blend\"\nparam mix 0.5 0 1\n";

TEST_F(WindowTest, TheWindowHoldsItsAreasAndTheDictionaryBoundToBoth) {
  QVView* area = Open();
  ASSERT_NE(area, nullptr);
  QVView* window = Window(area);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(kv::host::ShownWindows(), std::vector<std::string>{"document"});
  QVRef<QVDictInt> dict(QVViewGetDict(area));
  ASSERT_TRUE(dict);
  for (const char* key : {"parserOut", "src1", "src2", "msg1", "msg2", "timer", "textView",
                          "inputView", "controlHolder", "percent", "direction", "running"}) {
    EXPECT_EQ(QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, key, 0), kQVErrWrongType)
        << key;
  }
  QVView* input = WindowView(dict.get(), "inputView");
  ASSERT_NE(input, nullptr);
  QVRef<QVDictInt> inputDict(QVViewGetDict(input));
  EXPECT_EQ(inputDict.get(), dict.get());
  EXPECT_NE(QVViewFind(input, "src1"), nullptr);
  EXPECT_NE(QVViewFind(input, "src2"), nullptr);
  EXPECT_NE(QVViewFind(input, "parserParms"), nullptr);
  EXPECT_FALSE(kv::host::TextViewOf(GetTextView(area))->modified);
  // The text view has the focus: a window command reaches the script area
  // through it; a command outside the table reaches the default handling.
  EXPECT_EQ(kv::host::SendWindowCommand(window, kCmdStopPreview), 0);
  EXPECT_EQ(kv::host::SendWindowCommand(window, 12345), kQVNotHandled);
}

struct CloseCase {
  const char* name;
  const char* text;     // typed before the close
  const char* script;   // the user script
  int32_t answer;       // of the close request
  bool prompted;        // an alert was shown
  bool open;            // the window stays open
  const char* written;  // the text file saved, or ""
};

class ClosePrompt : public WindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosePrompt, AnswersAsTheUserChose) {
  const CloseCase& c = GetParam();
  const std::string path = kv::host::OutputFolder() + "/closing.txt";
  std::string script = c.script;
  const std::string mark = "PATH";
  if (const auto at = script.find(mark); at != std::string::npos) script.replace(at, 4, path);
  Script(script);
  QVView* area = Open();
  ASSERT_NE(area, nullptr);
  Type(area, c.text);
  QVView* window = Window(area);
  EXPECT_EQ(kv::host::RequestClose(window), c.answer);
  EXPECT_EQ(kv::host::Alerts().size(), c.prompted ? 1u : 0u);
  if (c.prompted) {
    EXPECT_NE(kv::host::Alerts()[0].text.find("Blend"), std::string::npos);
  }
  EXPECT_EQ(kv::host::ShownWindows().size(), c.open ? 1u : 0u);
  if (*c.written != '\0') {
    EXPECT_EQ(kvtest::ReadFile(path), c.written);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  if (c.open) {
    kv::host::ClearUserScript();
    Script(R"({"alerts": [1]})");
    EXPECT_EQ(kv::host::RequestClose(window), 0);
  }
  EXPECT_EQ(kv::core::LiveBlocks(), baseline_);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClosePrompt,
    ::testing::Values(
        CloseCase{"EmptyTextClosesWithoutPrompt", "", R"({"alerts": [2]})", 0, false, false, ""},
        CloseCase{"DefaultButtonCloses", kNamed, R"({"alerts": [1]})", 0, true, false, ""},
        CloseCase{"CancelKeepsTheWindow", kNamed, R"({"alerts": [2]})", 54, true, true, ""},
        CloseCase{"AlternateSavesTheTextThenCloses", kNamed,
                  R"({"alerts": [3], "files": ["PATH"]})", 0, true, false, kNamed},
        CloseCase{"AlternateWithTheSaveCancelledKeepsTheWindow", kNamed,
                  R"({"alerts": [3], "files": [null]})", 54, true, true, ""}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(WindowTest, TheEditorMenuStaysWhileAViewOfEitherWindowIsActive) {
  QVView* first = Window(Open());
  QVView* second = Window(Open());
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_FALSE(kv::host::MenuShown(gFile, 8000));
  kv::host::ActivateWindow(first, true);
  EXPECT_TRUE(kv::host::MenuShown(gFile, 8000));
  kv::host::ActivateWindow(second, true);
  kv::host::ActivateWindow(first, false);
  EXPECT_TRUE(kv::host::MenuShown(gFile, 8000));
  kv::host::ActivateWindow(second, false);
  EXPECT_FALSE(kv::host::MenuShown(gFile, 8000));
  EXPECT_EQ(ActiveEditorViews(), 0);
  // Activating twice counts once; a window closed while active gives its
  // views back.
  kv::host::ActivateWindow(first, true);
  kv::host::ActivateWindow(first, true);
  Script(R"({"alerts": [1]})");
  EXPECT_EQ(kv::host::RequestClose(first), 0);
  EXPECT_FALSE(kv::host::MenuShown(gFile, 8000));
  EXPECT_EQ(kv::host::RequestClose(second), 0);
  EXPECT_EQ(kv::core::LiveBlocks(), baseline_);
}

TEST_F(WindowTest, StoringCommitsACopyOfTheNamedEffectInsideAnUndoGroup) {
  QVView* area = Open();
  ASSERT_NE(area, nullptr);
  Type(area, kNamed);
  const std::size_t steps = kv::host::UndoStepCount();
  EXPECT_EQ(kv::host::SendWindowCommand(Window(area), kCmdStore), 0);
  EXPECT_EQ(kv::host::UndoStepCount(), steps + 1);
  EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
  QVRef<char> name;
  EXPECT_EQ(QVDictGetValueAtPath(-1, name.out(), kQVTypeString, "effects", "Blend", "name", 0), 0);
  EXPECT_FALSE(kv::host::TextViewOf(GetTextView(area))->modified);
  // The stored effect is a copy: changing the window's effect leaves it.
  QVRef<QVDictInt> dict(QVViewGetDict(area));
  QVRef<QVDictInt> stored;
  QVRef<QVDictInt> input;
  ASSERT_EQ(QVDictGetValueAtPath(-1, stored.out(), kQVTypeDict, "effects", "Blend", 0), 0);
  ASSERT_EQ(QVDictGetValue(dict.get(), input.out(), kQVTypeDict, "input"), 0);
  EXPECT_NE(stored.get(), input.get());
}

TEST_F(WindowTest, StoringAScriptWithoutAnEffectShowsTheParseErrorAndCommitsNothing) {
  QVView* area = Open();
  ASSERT_NE(area, nullptr);
  Type(area, "param mix 0.5 0 1\n");
  const std::size_t steps = kv::host::UndoStepCount();
  EXPECT_EQ(kv::host::SendWindowCommand(Window(area), kCmdStore), 0);
  EXPECT_EQ(kv::host::UndoStepCount(), steps);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_NE(kv::host::Alerts()[0].text.find("cannot be parsed"), std::string::npos);
  int32_t count = -1;
  EXPECT_EQ(QVDictCountAtPath(-1, 0, &count, "effects", 0), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
