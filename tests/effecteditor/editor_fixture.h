// An editor window on a started host, built with the calls and in the shape
// the editor's window has: a script area holding the text view "parsertext",
// an input area holding the parameter area "parserParms", the window
// dictionary with its images, test-clip sources, timer and preview state
// bound to both areas. The editor's strings come from the WendleTexts test
// bundle.
#ifndef KAVANTA_TESTS_EFFECTEDITOR_EDITOR_FIXTURE_H
#define KAVANTA_TESTS_EFFECTEDITOR_EDITOR_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace effecteditor_test {

inline constexpr int32_t kWidth = 320;
// The images below use {0, 0, kHeight, kWidth} as top, left, bottom, right, which makes them 320
// wide and 240 high.
inline constexpr int32_t kHeight = 240;

class EditorTest : public kvtest::HostTest {
 protected:
  // gFile and gFindString are globals that outlive a test. Each test points gFile at the test
  // bundle and empties the find text before building the window, and TearDown clears both.
  void SetUp() override {
    kvtest::HostTest::SetUp();
    const kv::host::BundleReport report = kv::host::LoadBundle(KV_TEXTS_BUNDLE);
    ASSERT_EQ(report.failed_stage, "") << report.code;
    gFile = kv::host::PluginFileOf("org.kavanta.test.wendletexts");
    ASSERT_NE(gFile, nullptr);
    gFindString[0] = '\0';
    BuildWindow();
  }
  // Clears the globals before the host is torn down, so no later test sees a file from an unloaded
  // bundle.
  void TearDown() override {
    gFile = nullptr;
    gFindString[0] = '\0';
    kvtest::HostTest::TearDown();
  }

  void BuildWindow() {
    const QVRect content{0, 0, 400, 600};
    const QVRect destination{0, 0, 400, 2000};
    window_ = QVWindowCreateFloating(0, QVDialogDefaultProc, "editor", &content, 1, "Editor");
    ASSERT_NE(window_, nullptr);
    // Both areas are containers with editor plugin data. Each one's role is set right after
    // creation, and that role is what distinguishes the script area from the input area for the
    // shared EditorWindowHandler.
    script_ = QVViewCreateContainer(window_, kEditorViewDataSize, EditorWindowHandler,
                                    "parserTextWrapper", &content);
    ASSERT_NE(script_, nullptr);
    static_cast<EditorViewData*>(QVViewGetPluginData(script_))->role = kEditorScriptArea;
    text_ = QVTextViewCreate(script_, "parsertext", &content, &destination, 0, 0x20c001);
    input_ = QVViewCreateContainer(window_, kEditorViewDataSize, EditorWindowHandler,
                                   "parserInputWrapper", &content);
    ASSERT_NE(text_, nullptr);
    ASSERT_NE(input_, nullptr);
    static_cast<EditorViewData*>(QVViewGetPluginData(input_))->role = kEditorInputArea;
    const QVRect parms{0, 136, 400, 600};
    // The parameter area sits inside the input area from y 136 down to the content's bottom.
    holder_ = QVViewCreate(input_, nullptr, "parserParms", &parms, 0, 1, 0, 0);
    ASSERT_NE(holder_, nullptr);

    QVRef<QVDictInt> dict(QVDictCreate(0));
    const QVRect image{0, 0, kHeight, kWidth};
    QVRef<void> out(QVImageCreate(&image, 32));
    QVRef<void> src1(QVImageCreate(&image, 32));
    QVRef<void> src2(QVImageCreate(&image, 32));
    QVRef<void> msg1(NewTestClip(nullptr, 0.0));
    QVRef<void> msg2(NewTestClip(nullptr, 0.0));
    // One combined check covers the dictionary, the three images and the two test clips, so a
    // failed creation stops the build before any value is stored.
    ASSERT_TRUE(dict && out && src1 && src2 && msg1 && msg2);
    for (void* i : {out.get(), src1.get(), src2.get()}) ASSERT_EQ(QVImageClear(i), 0);
    // QVDictSetValues takes the address of each value, so the raw pointers are copied into locals
    // first and their addresses are passed.
    void* o = out.get();
    void* s1 = src1.get();
    void* s2 = src2.get();
    void* m1 = msg1.get();
    void* m2 = msg2.get();
    // Initial preview state: at 0 percent, stepping by 0.05, and not running.
    const double percent = 0.0;
    const double direction = 0.05;
    const uint8_t running = 0;
    ASSERT_EQ(
        QVDictSetValues(dict.get(), 0, "parserOut", &o, kQVTypeBlock, "src1", &s1, kQVTypeBlock,
                        "msg1", &m1, kQVTypeHandler, "src2", &s2, kQVTypeBlock, "msg2", &m2,
                        kQVTypeHandler, "percent", &percent, kQVTypeFloat64, "direction",
                        &direction, kQVTypeFloat64, "running", &running, kQVTypeBool, 0),
        0);
    QVRef<void> timer(QVTimerCreate(EditorWindowHandler, 0, holder_, 0, 0, 10));
    ASSERT_TRUE(timer);
    void* t = timer.get();
    // An array is used so that each view pointer has an address that can be passed as a value.
    QVView* views[] = {text_, input_, holder_};
    ASSERT_EQ(QVDictSetValues(dict.get(), 0, "timer", &t, kQVTypeBlock, "textView", &views[0],
                              kQVTypeHandler, "inputView", &views[1], kQVTypeHandler,
                              "controlHolder", &views[2], kQVTypeHandler, 0),
              0);
    // Bind is sent only after the dictionary holds every entry, and it is sent to both areas, so
    // the script area and the input area share one window dictionary.
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict.get(), script_, 0);
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict.get(), input_, 0);
  }

  // Sends the window command as the host's menu does: (7,84) to the script
  // area; answers the handler's answer.
  int32_t Command(int32_t id) {
    // Wraps the command id in a dictionary under "command" and sends it to the script area. The
    // handler's return code is the result, and 0 is expected for a handled command.
    QVRef<QVDictInt> data(QVDictCreate(0));
    EXPECT_EQ(QVDictSetValue(data.get(), &id, kQVTypeInt32, "command"), 0);
    return QVViewSendMessage(kQVMsgViewClass, kQVMsgViewCommand, data.get(), script_, 0);
  }

  // The window dictionary (a new reference).
  QVRef<QVDictInt> Dict() { return QVRef<QVDictInt>(QVViewGetDict(script_)); }

  // Selects the whole text and inserts over it, which replaces everything; the selection is then
  // set to start through end of the new text.
  void SetText(const std::string& text, int32_t start, int32_t end) {
    ASSERT_EQ(QVTextViewSetSelection(text_, 0, QVTextViewGetLength(text_)), 0);
    ASSERT_EQ(QVTextViewInsert(text_, text.c_str()), 0);
    ASSERT_EQ(QVTextViewSetSelection(text_, start, end), 0);
  }
  std::string Text() { return kv::host::TextViewOf(text_)->text; }
  std::pair<int32_t, int32_t> Selection() {
    const auto s = kv::host::TextViewOf(text_);
    return {s->start, s->end};
  }
  double Number(const char* key) {
    // Starts at -1, so a missing key reads as -1 and also fails the expectation with the key's
    // name.
    double v = -1.0;
    EXPECT_EQ(QVDictGetValue(Dict().get(), &v, kQVTypeFloat64, key), 0) << key;
    return v;
  }
  bool Flag(const char* key) {
    uint8_t v = 0;
    // The result is not checked, so a missing key reads as false.
    QVDictGetValue(Dict().get(), &v, kQVTypeBool, key);
    return v != 0;
  }
  bool HasInput() {
    // A lookup with the flag type fails with wrong type only when "input" exists with some other
    // type, so absence and a flag entry both read as false.
    return QVDictGetValueAtPath(Dict().get(), nullptr, kQVTypeFlag, "input", 0) == kQVErrWrongType;
  }
  void SetPercent(double percent) {
    ASSERT_EQ(QVDictSetValue(Dict().get(), &percent, kQVTypeFloat64, "percent"), 0);
  }
  // The texts of the alerts shown so far.
  std::vector<std::string> AlertTexts() {
    std::vector<std::string> texts;
    for (const kv::host::AlertRecord& a : kv::host::Alerts()) texts.push_back(a.text);
    return texts;
  }
  int32_t Beeps() {
    const auto& log = kv::host::UiLog();
    // Counts every "beep" entry in the host's UI log since the host started.
    return static_cast<int32_t>(std::count(log.begin(), log.end(), "beep"));
  }
  bool Logged(const std::string& line) {
    const auto& log = kv::host::UiLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  QVView* window_ = nullptr;
  QVView* script_ = nullptr;
  QVView* text_ = nullptr;
  QVView* input_ = nullptr;
  QVView* holder_ = nullptr;
};

// An editor window as the editor opens it, on a started host with the
// editor's strings; baseline_ counts the host blocks live before it.
class WindowTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    const kv::host::BundleReport report = kv::host::LoadBundle(KV_TEXTS_BUNDLE);
    ASSERT_EQ(report.failed_stage, "") << report.code;
    gFile = kv::host::PluginFileOf("org.kavanta.test.wendletexts");
    ASSERT_NE(gFile, nullptr);
    // Taken after the bundle is loaded, so blocks held by the bundle are not counted against the
    // window.
    baseline_ = kv::core::LiveBlocks();
  }
  void TearDown() override {
    gFile = nullptr;
    kvtest::HostTest::TearDown();
  }
  void Script(const std::string& json) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(json, &error), 0) << error;
  }
  QVView* Open() {
    // A null area fails the expectation and is returned unshown; otherwise the area is shown
    // before it is returned.
    QVView* area = OpenEditorWindow();
    EXPECT_NE(area, nullptr);
    if (area != nullptr) QVViewShow(area, 1);
    return area;
  }
  void Type(QVView* area, const std::string& text) {
    QVView* t = GetTextView(area);
    ASSERT_NE(t, nullptr);
    // Inserts at the text view's current selection, replacing whatever is selected.
    ASSERT_EQ(QVTextViewInsert(t, text.c_str()), 0);
  }
  QVView* Window(QVView* area) { return QVViewGetOwner(area); }
  std::size_t baseline_ = 0;
};

}  // namespace effecteditor_test

#endif  // KAVANTA_TESTS_EFFECTEDITOR_EDITOR_FIXTURE_H
