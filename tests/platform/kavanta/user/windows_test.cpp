// Windows that are not modal and what runs in them: the messages a click
// sends, the "windows" section of the user script, text views, timers on the
// simulated clock, images and the effect runner, the script-parser service
// and reading a file record.
#include <string>
#include <vector>

#include "host/QVPlugin.h"
#include "platform/files/kvfiles.h"
#include "platform/files/kvforks.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using kvtest::HostTest;

// Every message a container hears, as "(class,kind) key=value".
std::vector<std::string>& Heard() {
  // A function-local static lets Recorder, a plain handler function without captures, reach it; it
  // outlives each test, so the Windows fixture clears it in SetUp.
  static std::vector<std::string> heard;
  return heard;
}

// Formats what a container hears as "(message,kind)". It adds " command=N" when the dictionary
// holds an int32 "command" and " view" when it holds a "view" handler, so a press of a command
// button reads "(7,84) command=1503" in the tests below.
int32_t Recorder(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  std::string line = "(" + std::to_string(message) + "," + std::to_string(kind) + ")";
  int32_t command = 0;
  // A zero answer from QVDictGetValue means the key was found with that type; the null check
  // covers messages that come without a dictionary.
  if (data != nullptr && QVDictGetValue(data, &command, kQVTypeInt32, "command") == 0) {
    line += " command=" + std::to_string(command);
  }
  QVRef<QVView> control;
  if (data != nullptr && QVDictGetValue(data, control.out(), kQVTypeHandler, "view") == 0) {
    line += " view";
  }
  // Only view-class command and changed messages are recorded, and answering 0 ends them here.
  // Every other message goes on to the default view procedure, so the container still acts as an
  // ordinary view.
  if (message == kQVMsgViewClass && (kind == kQVMsgViewCommand || kind == kQVMsgViewChanged)) {
    Heard().push_back(line);
    return 0;
  }
  return QVViewDefaultProc(message, kind, data, view);
}

// Each test gets a floating window named "panel", whose name prefixes its lines in the UI log. It
// holds a container "box" with Recorder as its handler and a bar "metal" inside that container, so
// a control on the bar reports to the recorder.
class Windows : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Heard().clear();
    const QVRect rect{0, 0, 100, 200};
    window_ = QVWindowCreateFloating(0, QVDialogDefaultProc, "panel", &rect, 1, "Panel");
    ASSERT_NE(window_, nullptr);
    // The 16 is the size of the container's plugin data area, which
    // ContainersCarryAZeroFilledDataAreaAndFramesAddUp reads back as 16 zero bytes.
    container_ = QVViewCreateContainer(window_, 16, Recorder, "box", &rect);
    ASSERT_NE(container_, nullptr);
    // The bar starts 50 down inside the container; the frame test below adds this 50 to a button's
    // own top.
    const QVRect bar_rect{50, 0, 100, 200};
    bar_ = QVBarViewCreate(container_, "metal", &bar_rect, 0x40000);
    ASSERT_NE(bar_, nullptr);
  }
  // The script is loaded before the window is shown, because a window takes its "windows" entry in
  // the order windows are shown. An ASSERT failing here returns from Play only, so the calling
  // test goes on to its later checks.
  void Play(const std::string& windows) {
    std::string error;
    ASSERT_EQ(kv::host::LoadUserScript(R"({"windows": )" + windows + "}", &error), 0) << error;
    ASSERT_EQ(QVViewShow(window_, 1), 0);
    ASSERT_EQ(kv::host::PlayWindowScripts(), 0);
  }
  // rfind at position 0 only matches at the start, so this keeps the UI log lines that begin with
  // the prefix, in log order.
  std::vector<std::string> LogOf(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& l : kv::host::UiLog()) {
      if (l.rfind(prefix, 0) == 0) lines.push_back(l);
    }
    return lines;
  }
  QVView* window_ = nullptr;
  QVView* container_ = nullptr;
  QVView* bar_ = nullptr;
};

// Both buttons share one rectangle; "run" carries command 1503 and "plain" none. The recorder must
// hear only the command for the first and only a message naming the view for the second.
TEST_F(Windows, AButtonWithACommandSendsOnlyTheCommand) {
  const QVRect r{3, 148, 28, 173};
  ASSERT_NE(QVButtonCreate(bar_, &r, "run", 1503, 0), nullptr);
  ASSERT_NE(QVButtonCreate(bar_, &r, "plain", 0, 0), nullptr);
  Play(R"([[{"press": "run"}, {"press": "plain"}]])");
  // The command goes up from the bar (not handled there) to the container.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"(7,84) command=1503", "(7,133) view"}));
  // The UI log records the same two messages with their dictionaries as JSON, giving the plain
  // button by its name.
  EXPECT_EQ(LogOf("window panel: ("),
            (std::vector<std::string>{"window panel: (7,84) {\"command\": 1503}",
                                      "window panel: (7,133) {\"view\": \"plain\"}"}));
}

// Two windows and two entries: the entry a window plays follows the order of showing, not of
// creation.
TEST_F(Windows, EachWindowTakesTheNextEntryInTheOrderItIsShown) {
  std::string error;
  // Loaded before either window is shown, and before the second window even exists.
  ASSERT_EQ(kv::host::LoadUserScript(
                R"({"windows": [[{"press": "second"}], [{"press": "first"}]]})", &error),
            0);
  const QVRect r{0, 0, 10, 10};
  ASSERT_NE(QVButtonCreate(bar_, &r, "first", 0, 0), nullptr);
  // The second window gets its own recording container "box" and the button "second" that its
  // entry presses.
  QVView* other = QVWindowCreateFloating(0, QVDialogDefaultProc, "other", &r, 1, "Other");
  QVView* box = QVViewCreateContainer(other, 0, Recorder, "box", &r);
  ASSERT_NE(QVButtonCreate(box, &r, "second", 0, 0), nullptr);
  // "other" is made second but shown first: it takes the first entry.
  EXPECT_NE(QVWindowSelect(other), 0);  // not on screen yet
  // Sending the show message straight to the window is what puts it on screen; after that
  // QVWindowSelect on it succeeds.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewShow, nullptr, other, 0);
  EXPECT_EQ(QVWindowSelect(other), 0);
  ASSERT_EQ(QVViewShow(window_, 1), 0);
  ASSERT_EQ(kv::host::PlayWindowScripts(), 0);
  EXPECT_EQ(LogOf("window other: press"), std::vector<std::string>{"window other: press second"});
  EXPECT_EQ(LogOf("window panel: press"), std::vector<std::string>{"window panel: press first"});
  EXPECT_EQ(kv::host::ShownWindows(), (std::vector<std::string>{"panel", "other"}));
  // A close message of the open class takes the window off the shown list, while "panel" stays.
  QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, other, 0);
  EXPECT_EQ(kv::host::ShownWindows(), std::vector<std::string>{"panel"});
}

// Each script breaks one rule. "windows" is not an array, an entry is not an array, an action is
// not an object, or a runner entry is a string other than the accepted "ok" or an object whose
// keys have the wrong types. Each is refused with kQVErrBadArgument and a message in error.
TEST_F(Windows, ScriptsWithMalformedWindowsOrRunnerAnswersAreRefused) {
  for (const char* script :
       {R"({"windows": {}})", R"({"windows": [{"press": "x"}]})", R"({"windows": [[7]]})",
        R"({"runner": ["maybe"]})", R"({"runner": [{"error": 5}]})",
        R"({"runner": [{"error": "x", "start": "a"}]})",
        // Every key is read: a cancel of the wrong type refuses the script.
        R"({"runner": [{"cancel": "yes", "answer": 1}]})", R"({"runner": [{"start": 1}]})"}) {
    std::string error;
    EXPECT_EQ(kv::host::LoadUserScript(script, &error), kQVErrBadArgument) << script;
    EXPECT_FALSE(error.empty());
  }
}

// Offsets count bytes. "café bar" is 9 bytes because é takes two in UTF-8, so selecting 6 to 9
// covers "bar". Typing "au" over it gives "café au": 8 bytes, though only 7 characters, with the
// caret collapsed at 8 after the insert.
TEST_F(Windows, TextViewsTypeSelectAndInsertByByteOffsets) {
  const QVRect r{0, 0, 50, 100};
  QVView* text = QVTextViewCreate(container_, "script", &r, &r, 0, 0x20c001);
  ASSERT_NE(text, nullptr);
  Play(R"([[{"type": "script", "text": "caf\u00e9 bar"}, {"select": "script", "start": 6,
             "end": 9}, {"type": "script", "text": "au"}]])");
  // TextViewOf reaches the view's state directly; the text is held as UTF-8 bytes.
  EXPECT_EQ(kv::host::TextViewOf(text)->text, "caf\xc3\xa9 au");
  EXPECT_EQ(QVTextViewGetLength(text), 8);
  int32_t start = -1;
  int32_t end = -1;
  ASSERT_EQ(QVTextViewGetSelection(text, &start, &end), 0);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(8, 8));
  EXPECT_TRUE(kv::host::TextViewOf(text)->modified);
  // A range outside the text is refused and changes nothing.
  EXPECT_EQ(QVTextViewSetSelection(text, 2, 9), kQVErrBadArgument);
  // A start above the end is refused as well.
  EXPECT_EQ(QVTextViewSetSelection(text, 3, 2), kQVErrBadArgument);
  // Selecting the first 3 bytes, "caf", and inserting "t" replaces them, leaving "té au".
  ASSERT_EQ(QVTextViewSetSelection(text, 0, 3), 0);
  ASSERT_EQ(QVTextViewInsert(text, "t"), 0);
  // The copy is a memory block that QVRef releases; its length comes from the block's size, not
  // from a terminator.
  QVRef<void> copy(QVTextViewGetText(text, -2));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::string(static_cast<char*>(copy.get()), QVMemoryPtrGetSize(copy.get())),
            "t\xc3\xa9 au");
  // Typing set the modified flag; clearing it needs a call of its own.
  ASSERT_EQ(QVTextViewSetModified(text, 0), 0);
  EXPECT_FALSE(kv::host::TextViewOf(text)->modified);
}

// A global counter, because CountTicks is a plain handler function; the timer test resets it
// before use.
int32_t gTicks = 0;
// Counts only tick messages of the menu class and answers 0 to every message.
int32_t CountTicks(int32_t message, int32_t kind, QVDictInt*, void*) {
  if (message == kQVMsgMenuClass && kind == kQVMsgTimerTick) ++gTicks;
  return 0;
}

// The timer counts nothing before it starts and one per advanced tick while started: 3 for the
// script's "ticks": 3. It counts nothing after a stop, and nothing once its view is removed, even
// though it was started again.
TEST_F(Windows, TimersTickOnlyWhileStartedAndWhileTheirViewLives) {
  gTicks = 0;
  const QVRect r{0, 0, 10, 10};
  QVView* view = QVViewCreate(container_, nullptr, "ticking", &r, 0, 1, 0, 0);
  QVRef<void> timer(QVTimerCreate(CountTicks, 0, view, 0, 0, 10));
  ASSERT_TRUE(timer);
  // Two ticks pass before the timer is started; they must not count.
  kv::host::AdvanceTicks(2);
  EXPECT_EQ(gTicks, 0);
  ASSERT_EQ(QVTimerStart(timer.get()), 0);
  EXPECT_EQ(kv::host::RunningTimerCount(), 1u);
  Play(R"([[{"ticks": 3}]])");
  EXPECT_EQ(gTicks, 3);
  ASSERT_EQ(QVTimerStop(timer.get()), 0);
  kv::host::AdvanceTicks(2);
  EXPECT_EQ(gTicks, 3);
  ASSERT_EQ(QVTimerStart(timer.get()), 0);
  // Removing the container's children destroys the "ticking" view under the restarted timer.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewRemoveChildren, nullptr, container_, 0);
  kv::host::AdvanceTicks(2);
  EXPECT_EQ(gTicks, 3);
  // Releasing the last reference ends the timer, so RunningTimerCount falls to 0.
  timer.reset();
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
}

// The container was made with 16 bytes of plugin data, all zero; the bar has no data area.
TEST_F(Windows, ContainersCarryAZeroFilledDataAreaAndFramesAddUp) {
  auto* data = static_cast<unsigned char*>(QVViewGetPluginData(container_));
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], 0);
  EXPECT_EQ(QVViewGetPluginData(bar_), nullptr);
  const QVRect r{3, 148, 28, 173};
  QVView* button = QVButtonCreate(bar_, &r, "run", 1, 0);
  QVRect frame{};
  ASSERT_EQ(QVViewGetFrame(button, &frame), 0);
  // A frame adds the parent's offset: the button's top of 3 plus the bar's 50 gives 53, and its
  // left of 148 plus the bar's 0 stays 148.
  EXPECT_EQ(frame.top, 53);
  EXPECT_EQ(frame.left, 148);
  // Moving the bar's origin to zero removes its offset, so the button's top is back to its own 3.
  ASSERT_EQ(QVViewSetAttribute(bar_, kQVViewAttributeOrigin, QVPoint{0, 0}), 0);
  ASSERT_EQ(QVViewGetFrame(button, &frame), 0);
  EXPECT_EQ(frame.top, 3);
}

// The slider takes its value from the bound dictionary by its name, "percent". Setting it through
// the script writes 0.75 back into that dictionary.
TEST_F(Windows, ASliderIsBoundByItsNameAndAKeyWatcherHearsChanges) {
  QVRef<QVDictInt> dict(QVDictCreate(0));
  double percent = 0.25;
  ASSERT_EQ(QVDictSetValue(dict.get(), &percent, kQVTypeFloat64, "percent"), 0);
  const QVRect r{0, 0, 18, 200};
  QVView* slider = QVSliderCreate(container_, "percent", &r, 0.0, 1.0, -1.0, -1.0, 0);
  ASSERT_NE(slider, nullptr);
  QVView* watcher = QVViewCreateContainer(container_, 0, Recorder, "watcher", &r);
  // Binding the dictionary to the container reaches the slider inside it, so the slider reads 0.25
  // from "percent".
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict.get(), container_, 0);
  ASSERT_EQ(QVViewSetKey(watcher, "percent"), 0);
  double low = -1, high = -1, current = -1;
  // The current value, the low end and the high end come back through the pointers in that order.
  ASSERT_EQ(QVViewGetRange(slider, &current, &low, &high), 0);
  EXPECT_EQ(current, 0.25);
  EXPECT_EQ(high, 1.0);
  Play(R"([[{"set": "percent", "value": 0.75}]])");
  double now = 0;
  ASSERT_EQ(QVDictGetValue(dict.get(), &now, kQVTypeFloat64, "percent"), 0);
  EXPECT_EQ(now, 0.75);
  // The slider's change reached the container as (7,133); nothing else.
  EXPECT_EQ(Heard(), std::vector<std::string>{"(7,133) view"});
}

// --- the effect runner and images ------------------------------------------

int32_t Paint(int32_t message, int32_t kind, QVDictInt* request, void* self) {
  // Answers only message 61 of kind 1; every other message is passed back as not handled.
  if (message != 61 || kind != 1) return kQVNotHandled;
  QVRef<void> canvas;
  QVRect bounds{};
  // The request must carry both the canvas block and its bounds; without either, the paint fails
  // with kQVErrBadArgument.
  if (QVDictGetValues(request, 0, "canvas", canvas.out(), kQVTypeBlock, "bounds", &bounds,
                      kQVTypeRect, 0) != 0) {
    return kQVErrBadArgument;
  }
  // The source's colour is kept in the block after its handler.
  const uint32_t colour = *reinterpret_cast<uint32_t*>(static_cast<char*>(self) + sizeof(void*));
  // The clip's name is "c" plus the colour, so colour 3 gives "c3".
  QVRef<QVDictInt> clip(QVDictCreate(0));
  const std::string name = "c" + std::to_string(colour);
  QVDictBuild(clip.get(), "name", name.c_str(), -31, 0);
  // A colour of 0 cancels instead of painting, which ASourceThatCancelsCancelsTheRun relies on.
  return colour == 0 ? kQVErrCancelled
                     : QVRenderClipFrame(colour, 0, canvas.get(), &bounds, 0, clip.get(), 0, 0);
}

// The block that each "srcClips" entry points to: the handler first and the colour after it, the
// layout Paint reads back through its self pointer.
struct PaintSource {
  QVHandlerProc handler;
  uint32_t colour;
};

// Builds effect requests with two painted sources and runs them. The images and source blocks live
// in members, so the raw pointers placed in a request stay valid while it is used.
class Runner : public HostTest {
 protected:
  // Each call replaces the output image, both source images and both source blocks, so pixels of
  // one run must be read before the next call.
  QVRef<QVDictInt> Request(uint32_t a, uint32_t b, double frame) {
    const QVRect bounds{0, 0, 4, 4};
    out_.reset(QVImageCreate(&bounds, 32));
    s1_.reset(QVImageCreate(&bounds, 32));
    s2_.reset(QVImageCreate(&bounds, 32));
    m1_.reset(QVMemoryPtrCreate(sizeof(PaintSource), nullptr, 1, 0, -1));
    m2_.reset(QVMemoryPtrCreate(sizeof(PaintSource), nullptr, 1, 0, -1));
    *static_cast<PaintSource*>(m1_.get()) = {Paint, a};
    *static_cast<PaintSource*>(m2_.get()) = {Paint, b};
    // A minimal script naming effect "E", parsed by the service; the result goes into the request
    // as "effect".
    QVRef<QVDictInt> effect(Parse("effect \"E\"\n"));
    QVRef<QVDictInt> request(QVDictCreate(0));
    // Frame is weighed against this duration: frame 0 gives source one, 100 gives source two.
    const double duration = 100.0;
    const int64_t flags = 132;
    void* o = out_.get();
    void* s1 = s1_.get();
    void* s2 = s2_.get();
    void* m1 = m1_.get();
    void* m2 = m2_.get();
    QVDictInt* e = effect.get();
    // The sources go in as two parallel arrays, "srcPixels" of images and "srcClips" of paint
    // blocks, source one before source two.
    EXPECT_EQ(QVDictBuild(request.get(), "destPixels", &o, kQVTypeBlock, "frame", &frame,
                          kQVTypeFloat64, "duration", &duration, kQVTypeFloat64, "effect", &e,
                          kQVTypeDict, "flags", &flags, kQVTypeInt64, "srcPixels", 0, -22, -1, &s1,
                          kQVTypeBlock, -1, &s2, kQVTypeBlock, 0, "srcClips", 0, -22, -1, &m1,
                          kQVTypeHandler, -1, &m2, kQVTypeHandler, 0, 0),
              0);
    return request;
  }
  // Finds the script-parser service, hands it the script under "script" with command 39, and takes
  // the parsed effect from returns/inputData.
  QVRef<QVDictInt> Parse(const char* script) {
    void* refcon = nullptr;
    QVCommandProc parser = QVRegisterFindService(kQVCategoryService, "QVScriptParser", &refcon);
    EXPECT_NE(parser, nullptr);
    QVRef<QVDictInt> request(QVDictCreate(0));
    QVDictSetValue(request.get(), &script, kQVTypeString, "script");
    EXPECT_EQ(parser(39, 0, request.get(), refcon), 0);
    QVRef<QVDictInt> effect;
    QVDictGetValueAtPath(request.get(), effect.out(), kQVTypeDict, "returns", "inputData", 0);
    return effect;
  }
  QVRef<void> out_, s1_, s2_, m1_, m2_;
};

// At frame 0 the output equals source one and at frame 100 source two. At 50, each of the four
// 8-bit channels is the mean of the two within rounding: channels 10 and 21 give 15.5, so 15 or 16
// passes the 0.51 tolerance.
TEST_F(Runner, BlendsTheTwoSourcesByFrameOverDuration) {
  QVRef<QVDictInt> at0 = Request(3, 4, 0.0);
  ASSERT_EQ(QVImageProcRunEffect(at0.get()), 0);
  // Read now, before the next Request replaces the images.
  const uint32_t first = *kv::host::ImagePixel(out_.get(), 1, 1);
  EXPECT_EQ(first, *kv::host::ImagePixel(s1_.get(), 1, 1));
  QVRef<QVDictInt> at100 = Request(3, 4, 100.0);
  ASSERT_EQ(QVImageProcRunEffect(at100.get()), 0);
  EXPECT_EQ(*kv::host::ImagePixel(out_.get(), 3, 3), *kv::host::ImagePixel(s2_.get(), 3, 3));
  QVRef<QVDictInt> half = Request(3, 4, 50.0);
  ASSERT_EQ(QVImageProcRunEffect(half.get()), 0);
  const uint32_t a = *kv::host::ImagePixel(s1_.get(), 0, 0);
  const uint32_t b = *kv::host::ImagePixel(s2_.get(), 0, 0);
  const uint32_t mixed = *kv::host::ImagePixel(out_.get(), 0, 0);
  for (int shift = 0; shift < 32; shift += 8) {
    const double want = (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2.0;
    EXPECT_NEAR((mixed >> shift) & 0xFF, want, 0.51) << shift;
  }
  // The same request renders the same pixels.
  QVRef<QVDictInt> again = Request(3, 4, 50.0);
  ASSERT_EQ(QVImageProcRunEffect(again.get()), 0);
  EXPECT_EQ(*kv::host::ImagePixel(out_.get(), 0, 0), mixed);
}

// Source two has colour 0, so its Paint cancels and the whole run returns kQVErrCancelled.
TEST_F(Runner, ASourceThatCancelsCancelsTheRun) {
  QVRef<QVDictInt> request = Request(3, 0, 10.0);
  EXPECT_EQ(QVImageProcRunEffect(request.get()), kQVErrCancelled);
}

// A request without an "effect" fails and still gets an errorString under "returns".
TEST_F(Runner, ARequestWithoutAParsedEffectFailsWithAnError) {
  QVRef<QVDictInt> request(QVDictCreate(0));
  EXPECT_EQ(QVImageProcRunEffect(request.get()), kQVErrBadArgument);
  char* text = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(request.get(), &text, kQVTypeString, "returns", "errorString", 0),
            0);
  EXPECT_STREQ(text, "the request holds no parsed effect");
  // The string comes back as a memory block that the caller releases.
  QVMemoryPtrRelease(text);
}

// Runner entries answer successive runs in turn. First a cancel, then an error whose byte range is
// written to the request, then an answer that makes the run fail with kQVErrDiskFull, then "ok"
// for success.
TEST_F(Runner, ScriptedAnswersComeInTurn) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(
                R"({"runner": [{"cancel": true}, {"error": "x", "start": 2, "end": 900},
                               {"answer": 184}, "ok"]})",
                &error),
            0)
      << error;
  QVRef<QVDictInt> request = Request(3, 4, 10.0);
  EXPECT_EQ(QVImageProcRunEffect(request.get()), kQVErrCancelled);
  EXPECT_EQ(QVImageProcRunEffect(request.get()), kQVErrBadArgument);
  int32_t start = 0, end = 0;
  // The error's range sits under "returns", as errorStart and errorEnd.
  ASSERT_EQ(QVDictGetValues(request.get(), "returns", 0, "errorStart", &start, kQVTypeInt32,
                            "errorEnd", &end, kQVTypeInt32, 0),
            0);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(2, 900));
  EXPECT_EQ(QVImageProcRunEffect(request.get()), kQVErrDiskFull);
  EXPECT_EQ(QVImageProcRunEffect(request.get()), 0);
}

// --- the script parser --------------------------------------------------------

struct ParserCase {
  // The name becomes the test's suffix through the instantiation's name generator, so each must be
  // a distinct identifier.
  const char* name;
  const char* script;
  int32_t start, end;  // -1: parses
  const char* message;
};

class Parser : public HostTest, public ::testing::WithParamInterface<ParserCase> {};

// A script that parses is echoed under returns/inputData/parms/private/script. One that does not
// answers kQVErrBadArgument, with its error's byte range and message under "returns".
TEST_P(Parser, AnswersTheEffectOrAnErrorWithItsByteRange) {
  const ParserCase& c = GetParam();
  void* refcon = nullptr;
  QVCommandProc parser = QVRegisterFindService(kQVCategoryService, "QVScriptParser", &refcon);
  ASSERT_NE(parser, nullptr);
  QVRef<QVDictInt> request(QVDictCreate(0));
  const char* script = c.script;
  ASSERT_EQ(QVDictSetValue(request.get(), &script, kQVTypeString, "script"), 0);
  const int32_t answer = parser(39, 0, request.get(), refcon);
  if (c.start < 0) {
    ASSERT_EQ(answer, 0);
    char* text = nullptr;
    ASSERT_EQ(QVDictGetValueAtPath(request.get(), &text, kQVTypeString, "returns", "inputData",
                                   "parms", "private", "script", 0),
              0);
    EXPECT_STREQ(text, c.script);
    QVMemoryPtrRelease(text);
    return;
  }
  EXPECT_EQ(answer, kQVErrBadArgument);
  int32_t start = 0, end = 0;
  char* text = nullptr;
  ASSERT_EQ(QVDictGetValues(request.get(), "returns", 0, "errorStart", &start, kQVTypeInt32,
                            "errorEnd", &end, kQVTypeInt32, "errorString", &text, kQVTypeString, 0),
            0);
  EXPECT_EQ(std::make_pair(start, end), std::make_pair(c.start, c.end));
  EXPECT_STREQ(text, c.message);
  QVMemoryPtrRelease(text);
}

// Ranges are byte offsets from the script's start, with the end excluded. "effect \"A\"\n" takes
// 11 bytes, so the 5 of "param a 5 0 1" sits at 19 to 20 and the 3 of "param a 1 3 2" at 21 to 22.
// The second "param a 1" starts at 21, so its repeated name lies at 27. The good case mixes CRLF,
// a lone CR, # comments and a negative minimum.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Parser,
    ::testing::Values(
        ParserCase{"Good", "# c\r\neffect \"Wipe\" # why\rparam w 0.5 0 1\nparam x 2 -3 3\n", -1,
                   -1, ""},
        ParserCase{"ValueOutsideItsRange", "effect \"A\"\nparam a 5 0 1\n", 19, 20,
                   "the value lies outside its range"},
        ParserCase{"MinimumAboveMaximum", "effect \"A\"\nparam a 1 3 2\n", 21, 22,
                   "the minimum is above the maximum"},
        ParserCase{"TwiceNamed", "effect \"A\"\nparam a 1\nparam a 1\n", 27, 28,
                   "the parameter is named twice"},
        ParserCase{"HexIsNoNumber", "effect \"A\"\nparam a 0x1\n", 19, 22, "not a number"},
        ParserCase{"FourNumbers", "effect \"A\"\nparam a 1 0\n", 21, 22,
                   "\"param\" takes a value, then a minimum and a maximum"},
        ParserCase{"UnnamedEffect", "effect\n", 0, 6, "\"effect\" needs a quoted name"},
        // The missing quote's place lies one past the text.
        ParserCase{"QuoteOpenAtTheEnd", "effect \"A", 7, 10, "a quoted name is not closed"},
        ParserCase{"TruncatedUtf8", "effect \"\xc3", 8, 9, "the script is not UTF-8 text"},
        ParserCase{"Surrogate", "effect \"\xed\xa0\x80\"", 8, 9, "the script is not UTF-8 text"}),
    [](const ::testing::TestParamInfo<ParserCase>& info) { return info.param.name; });

// An unknown name finds nothing and clears refcon to null; a category other than the service
// category finds nothing either. The parser passes other commands back as not handled and refuses
// its own command without a request.
TEST_F(HostTest, ThereIsNoOtherServiceAndOtherMessagesAreNotHandled) {
  void* refcon = reinterpret_cast<void*>(1);
  EXPECT_EQ(QVRegisterFindService(kQVCategoryService, "NoSuchService", &refcon), nullptr);
  EXPECT_EQ(refcon, nullptr);
  EXPECT_EQ(QVRegisterFindService(0, "QVScriptParser", &refcon), nullptr);
  QVCommandProc parser = QVRegisterFindService(kQVCategoryService, "QVScriptParser", &refcon);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser(40, 0, nullptr, refcon), kQVNotHandled);
  EXPECT_EQ(parser(39, 0, nullptr, refcon), kQVErrBadArgument);
}

// The new image takes the given rectangle: 4 rows (14 minus 10) of 5 pixels (25 minus 20). A
// 20-byte row means 4 bytes for each pixel. It is usable in mode 1, not in mode 2.
TEST_F(HostTest, AnImageMadeLikeAnotherIsAFreshDisplayImageWithItsPixelMap) {
  const QVRect small{0, 0, 2, 3};
  QVRef<void> image(QVImageCreate(&small, 32));
  ASSERT_TRUE(image);
  const QVRect larger{10, 20, 14, 25};
  QVRef<void> like(QVImageCreateLike(image.get(), &larger, 0));
  ASSERT_TRUE(like);
  EXPECT_EQ(QVImageIsUsable(like.get(), 1), 1);
  EXPECT_EQ(QVImageIsUsable(like.get(), 2), 0);
  QVPixelMap map{};
  ASSERT_EQ(QVImageGetPixelMap(like.get(), &map), 0);
  EXPECT_NE(map.baseAddr, nullptr);
  EXPECT_EQ(map.rowBytes, 20);
  EXPECT_EQ(map.rowCount, 4);
  EXPECT_EQ(map.bounds.right - map.bounds.left, 5);
  EXPECT_EQ(kv::host::ImagePixel(like.get(), 4, 3), 0u);

  // A null image or a null map is refused, and a null image is never usable.
  EXPECT_EQ(QVImageCreateLike(nullptr, &small, 0), nullptr);
  EXPECT_EQ(QVImageIsUsable(nullptr, 1), 0);
  EXPECT_EQ(QVImageGetPixelMap(nullptr, &map), kQVErrBadArgument);
  EXPECT_EQ(QVImageGetPixelMap(image.get(), nullptr), kQVErrBadArgument);
}

// --- writing a file record -------------------------------------------------------

TEST_F(HostTest, WritingAFileRecordActsOnTheDataForkAndKeepsTheSecond) {
  // The file has two forks, data "old data" and a JSON second fork; the record's size counts only
  // the 8 bytes of the data fork.
  const std::string path = kv::host::OutputFolder() + "/effect.wndfx";
  ASSERT_EQ(kv::files::WriteForks(path, {"old data", "{\"name\": \"Blend\"}"}), 0);
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  EXPECT_EQ(QVFileRecGetSize(file.get()), 8);

  const char flag = 1;
  int32_t one = 1;
  // Writing or setting the end before the record is opened for writing is refused.
  EXPECT_EQ(QVFileRecWrite(file.get(), &flag, &one), kQVErrBadArgument);  // not open
  EXPECT_EQ(QVFileRecSetEOF(file.get(), 0), kQVErrBadArgument);
  // Opened in mode 2 to write. Truncating to 0 and then writing one byte leaves the data fork as
  // the single byte 1.
  ASSERT_EQ(QVFileRecOpen(file.get(), 2), 0);
  ASSERT_EQ(QVFileRecSetEOF(file.get(), 0), 0);
  ASSERT_EQ(QVFileRecWrite(file.get(), &flag, &one), 0);
  // The count goes in as the bytes to write and comes back as the bytes written.
  EXPECT_EQ(one, 1);
  ASSERT_EQ(QVFileRecClose(file.get(), 2), 0);

  kv::files::Forks forks;
  ASSERT_EQ(kv::files::ReadForks(path, &forks), 0);
  // The second fork survives the write untouched.
  EXPECT_EQ(forks.data, std::string(1, '\1'));
  EXPECT_EQ(forks.second, "{\"name\": \"Blend\"}");
  EXPECT_EQ(QVFileRecGetSize(file.get()), 1);
  // A read gives the data fork only.
  ASSERT_EQ(QVFileRecOpen(file.get(), 1), 0);
  char buffer[64] = {};
  int32_t size = 64;
  ASSERT_EQ(QVFileRecRead(file.get(), buffer, &size), 0);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(buffer[0], 1);
  ASSERT_EQ(QVFileRecClose(file.get(), 1), 0);
}

// Writes go on from where the last one ended: "ab" then "cd" overwrite "0123". Cutting the end to
// 3 pulls the position, 4 after those writes, back to 3, so "Z" lands right after "abc".
TEST_F(HostTest, WritesGoOnFromTheWritePositionAndAShorterEndKeepsThePositionInside) {
  const std::string path = kv::host::OutputFolder() + "/plain.txt";
  kvtest::WriteFile(path, "0123456789");
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path, &spec), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  ASSERT_EQ(QVFileRecOpen(file.get(), 2), 0);
  int32_t size = 2;
  ASSERT_EQ(QVFileRecWrite(file.get(), "ab", &size), 0);
  size = 2;
  ASSERT_EQ(QVFileRecWrite(file.get(), "cd", &size), 0);
  EXPECT_EQ(kvtest::ReadFile(path), "abcd456789");
  ASSERT_EQ(QVFileRecSetEOF(file.get(), 3), 0);
  size = 1;
  ASSERT_EQ(QVFileRecWrite(file.get(), "Z", &size), 0);
  EXPECT_EQ(kvtest::ReadFile(path), "abcZ");
  // A negative end is refused.
  EXPECT_EQ(QVFileRecSetEOF(file.get(), -1), kQVErrBadArgument);
  ASSERT_EQ(QVFileRecClose(file.get(), 2), 0);
}

// --- streams on a file record ----------------------------------------------------

class Streams : public kvtest::HostTest {
 protected:
  // Creates an empty file and a record on it, and keeps the path for Forks. It uses EXPECT, since
  // an ASSERT cannot stand in a function that returns a value.
  QVRef<QVFileRec> Record(const std::string& name) {
    const std::string path = kv::host::OutputFolder() + "/" + name;
    QVFileSpec spec{};
    EXPECT_EQ(kv::files::SpecFromPath(path, &spec), 0);
    EXPECT_EQ(QVCreateFile(&spec, 0), 0);
    QVRef<QVFileRec> file;
    EXPECT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
    path_ = path;
    return file;
  }
  // Reads both forks again on each call, so each check sees the file as it is then.
  kv::files::Forks Forks() {
    kv::files::Forks forks;
    EXPECT_EQ(kv::files::ReadForks(path_, &forks), 0);
    return forks;
  }
  std::string path_;
};

// A default-handler stream in mode 1 writes the second fork, while one opened on the file writes
// the data fork. Mode 2 reads, and using a stream against its direction is refused.
TEST_F(Streams, AHandlerStreamWritesTheSecondForkAndAFileStreamTheData) {
  QVRef<QVFileRec> file = Record("both.bin");
  QVRef<void> second;
  ASSERT_EQ(QVStreamCreateWithHandler(QVStreamDefaultHandler, file.get(), second.out(), 1), 0);
  ASSERT_EQ(QVStreamSetPosition(second.get(), 0), 0);
  int32_t length = 6;
  ASSERT_EQ(QVStreamWrite(second.get(), "second", &length), 0);
  EXPECT_EQ(length, 6);
  QVRef<void> data;
  ASSERT_EQ(QVStreamOpenFile(file.get(), data.out(), 1), 0);
  length = 4;
  ASSERT_EQ(QVStreamWrite(data.get(), "data", &length), 0);
  EXPECT_EQ(Forks().data, "data");
  EXPECT_EQ(Forks().second, "second");
  // Writing again from the start overwrites in place.
  ASSERT_EQ(QVStreamSetPosition(second.get(), 0), 0);
  length = 2;
  ASSERT_EQ(QVStreamWrite(second.get(), "SE", &length), 0);
  EXPECT_EQ(Forks().second, "SEcond");

  QVRef<void> reader;
  ASSERT_EQ(QVStreamCreateWithHandler(QVStreamDefaultHandler, file.get(), reader.out(), 2), 0);
  char buffer[16] = {};
  length = 16;
  // Asking for 16 bytes returns the 6 the fork holds; a read at the end succeeds with 0.
  ASSERT_EQ(QVStreamRead(reader.get(), buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "SEcond");
  length = 4;
  ASSERT_EQ(QVStreamRead(reader.get(), buffer, &length), 0);
  EXPECT_EQ(length, 0);
  // Each stream goes one way.
  length = 1;
  EXPECT_EQ(QVStreamWrite(reader.get(), "x", &length), kQVErrBadArgument);
  EXPECT_EQ(QVStreamRead(second.get(), buffer, &length), kQVErrBadArgument);
}

// The dictionary goes to the second fork as text with LF line ends only and a final newline. It
// reads back with its values, and writing it again gives the same bytes.
TEST_F(Streams, ADictionaryWrittenToAStreamReadsBackWithItsValues) {
  QVRef<QVFileRec> file = Record("effect.wndfx");
  QVRef<QVDictInt> effect(QVDictCreate(0));
  const char* name = "Blend";
  QVRef<char> text(QVStringCreate(0, name));
  char* t = text.get();
  const uint8_t encoded = 1;
  const int32_t count = 3;
  ASSERT_EQ(QVDictSetValues(effect.get(), 0, "name", &t, kQVTypeString, "encoded", &encoded,
                            kQVTypeBool, "count", &count, kQVTypeInt32, 0),
            0);
  {
    // The braces end this writer's reference before the fork is read back.
    QVRef<void> stream;
    ASSERT_EQ(QVStreamCreateWithHandler(QVStreamDefaultHandler, file.get(), stream.out(), 1), 0);
    ASSERT_EQ(QVStreamSetFlag(stream.get(), 1), 0);
    EXPECT_EQ(QVStreamGetFlag(stream.get()), 1);
    ASSERT_EQ(QVDictWriteToStream(effect.get(), stream.get()), 0);
  }
  const std::string saved = Forks().second;
  EXPECT_EQ(saved.find('\r'), std::string::npos);
  EXPECT_EQ(saved.back(), '\n');

  QVRef<void> reader;
  ASSERT_EQ(QVStreamCreateWithHandler(QVStreamDefaultHandler, file.get(), reader.out(), 2), 0);
  QVRef<QVDictInt> back;
  ASSERT_EQ(QVDictReadFromStream(reader.get(), back.out()), 0);
  uint8_t flag = 0;
  int32_t number = 0;
  EXPECT_EQ(QVDictGetValue(back.get(), &flag, kQVTypeBool, "encoded"), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(QVDictGetValue(back.get(), &number, kQVTypeInt32, "count"), 0);
  EXPECT_EQ(number, 3);
  // Written twice, the serialisation is the same.
  {
    QVRef<void> stream;
    ASSERT_EQ(QVStreamCreateWithHandler(QVStreamDefaultHandler, file.get(), stream.out(), 1), 0);
    ASSERT_EQ(QVDictWriteToStream(effect.get(), stream.get()), 0);
  }
  EXPECT_EQ(Forks().second, saved);
}

// Refused: a null file, mode 3, a null handler, a null stream, a negative position, and reading a
// dictionary from an empty file.
TEST_F(Streams, BadArgumentsAreRefused) {
  QVRef<QVFileRec> file = Record("bad.bin");
  void* stream = reinterpret_cast<void*>(1);
  EXPECT_EQ(QVStreamOpenFile(nullptr, &stream, 1), kQVErrBadArgument);
  // The output pointer is set to null even when the open fails.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(QVStreamOpenFile(file.get(), &stream, 3), kQVErrBadArgument);
  EXPECT_EQ(QVStreamCreateWithHandler(nullptr, file.get(), &stream, 1), kQVErrBadArgument);
  int32_t length = 1;
  EXPECT_EQ(QVStreamWrite(nullptr, "x", &length), kQVErrBadArgument);
  EXPECT_EQ(QVStreamSetPosition(nullptr, 0), kQVErrBadArgument);
  QVStreamBlock block{0, 1, nullptr};
  EXPECT_EQ(QVStreamDefaultHandler(40, 11, &block, nullptr), kQVErrBadArgument);
  QVRef<void> reader;
  ASSERT_EQ(QVStreamOpenFile(file.get(), reader.out(), 2), 0);
  QVRef<QVDictInt> none;
  EXPECT_EQ(QVDictReadFromStream(reader.get(), none.out()), kQVErrBadArgument);  // empty
  EXPECT_EQ(QVStreamSetPosition(reader.get(), -1), kQVErrBadArgument);
}

// --- reading a file record ------------------------------------------------------

TEST_F(HostTest, AFileRecordOpenedForReadingIsReadFromItsStart) {
  // The "files" key answers the open dialog with this path, so QVFileDialogOpen fills spec without
  // anyone choosing; the test expects a nonzero answer from it.
  const std::string path = kv::host::OutputFolder() + "/data.txt";
  kvtest::WriteFile(path, "0123456789");
  QVFileSpec spec{};
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(R"({"files": [")" + path + R"("]})", &error), 0);
  ASSERT_NE(QVFileDialogOpen(&spec, nullptr, 0, 0, 0), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  EXPECT_EQ(QVFileRecGetSize(file.get()), 10);
  char buffer[16] = {};
  int32_t size = 4;
  // Reading before the record is opened is refused.
  EXPECT_EQ(QVFileRecRead(file.get(), buffer, &size), kQVErrBadArgument);  // not open
  ASSERT_EQ(QVFileRecOpen(file.get(), 1), 0);
  ASSERT_EQ(QVFileRecRead(file.get(), buffer, &size), 0);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  size = 16;
  // Reads go on from the last position: 4 bytes were taken, so asking for 16 gives the other 6,
  // then 0 at the end.
  ASSERT_EQ(QVFileRecRead(file.get(), buffer, &size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  size = 16;
  ASSERT_EQ(QVFileRecRead(file.get(), buffer, &size), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(QVFileRecClose(file.get(), 1), 0);
  size = 1;
  // After close, reads are refused again; the size of a null record is -1.
  EXPECT_EQ(QVFileRecRead(file.get(), buffer, &size), kQVErrBadArgument);
  EXPECT_EQ(QVFileRecGetSize(nullptr), -1);
}

}  // namespace
