// The preview: rendering the parsed effect on the window's test-clip
// sources, the output panel, the timer on the simulated clock, the runner's
// cancels and errors, and the user script driving the editor's windows.
#include <string>
#include <vector>

#include "tests/effecteditor/editor_fixture.h"

namespace {

using effecteditor_test::EditorTest;

// 33 bytes: 15 for the effect line and 18 for the parameter line. The runner error rows clamp
// against this length.
constexpr char kScript[] = "effect \"Blend\"\nparam mix 0.5 0 1\n";

// An ASSERT in a void helper returns only from the helper. If the script fails to load, the test
// goes on, with the loader's error in the failure message.
void LoadScript(const std::string& json) {
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript(json, &error), 0) << error;
}

TEST_F(EditorTest, StartingThePreviewOpensTheOutputPanelAndEachTickMovesOneHundredth) {
  SetText(kScript, 0, 0);
  // Starting shows the "fxoutput" panel, starts one timer and builds the parameter controls in one
  // step.
  StartPreview(script_);
  EXPECT_TRUE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 1u);
  EXPECT_EQ(kv::host::ShownWindows(), std::vector<std::string>{"fxoutput"});
  EXPECT_TRUE(Logged("window fxoutput shown: Effect Script"));
  EXPECT_NE(QVViewFind(holder_, "uiview"), nullptr);

  // Three ticks of 0.01 each move the position from 0 to 0.03.
  kv::host::AdvanceTicks(3);
  EXPECT_NEAR(Number("percent"), 0.03, 1e-12);
  StopPreview(script_);
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  // With the timer gone, two more ticks leave 0.03.
  kv::host::AdvanceTicks(2);
  EXPECT_NEAR(Number("percent"), 0.03, 1e-12);

  // A second start uses the panel that is open.
  EXPECT_EQ(Command(kCmdRun), 0);
  // The run command toggles. The first press starts again and reuses the panel already shown; the
  // next press stops.
  EXPECT_TRUE(Flag("running"));
  EXPECT_EQ(kv::host::ShownWindows(), std::vector<std::string>{"fxoutput"});
  EXPECT_EQ(Command(kCmdRun), 0);
  EXPECT_FALSE(Flag("running"));
}

TEST_F(EditorTest, TheUserScriptTypesTheScriptTicksAndStopsWithTheRunButton) {
  // The first window script types into "parsertext". The second ticks five times, then presses
  // run; it is played after the menu's run command has started the preview.
  LoadScript(R"({"windows": [[{"type": "parsertext", "text": "effect \"Blend\"\n"}],
                              [{"ticks": 5}, {"press": "run"}]]})");
  ASSERT_EQ(QVViewShow(window_, 1), 0);
  ASSERT_EQ(kv::host::PlayWindowScripts(), 0);
  EXPECT_EQ(Text(), "effect \"Blend\"\n");

  EXPECT_EQ(Command(kCmdRun), 0);  // the run command of the menu
  EXPECT_TRUE(Flag("running"));
  ASSERT_EQ(kv::host::PlayWindowScripts(), 0);
  // Five ticks from 0 give 0.05, and the press then stops the preview and its timer.
  EXPECT_NEAR(Number("percent"), 0.05, 1e-12);
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  EXPECT_TRUE(Logged("window fxoutput: press run"));
  // The press reaches the plug-in as the pair (7,84) carrying command 1503. No logged line may
  // contain the pair (7,133).
  EXPECT_TRUE(Logged("window fxoutput: (7,84) {\"command\": 1503}"));
  for (const std::string& line : kv::host::UiLog()) {
    EXPECT_EQ(line.find("(7,133)"), std::string::npos) << line;
  }
}

TEST_F(EditorTest, ACancelFromTheRunnerStopsTheTimer) {
  // A tick renders the new position, and the output view renders again
  // when it hears that the position changed.
  LoadScript(R"({"runner": ["ok", "ok", "ok", {"cancel": true}]})");
  // Runner answers are used in order. The start renders with the first. The first tick renders and
  // re-renders the view with the second and third. The second tick meets the cancel.
  SetText(kScript, 0, 0);
  StartPreview(script_);
  ASSERT_TRUE(Flag("running"));
  kv::host::AdvanceTicks(1);
  EXPECT_TRUE(Flag("running"));
  kv::host::AdvanceTicks(1);
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  EXPECT_TRUE(Logged("effect runner: cancelled"));
  // After the cancel the timer is gone, so further ticks keep the position at 0.02.
  kv::host::AdvanceTicks(3);
  EXPECT_NEAR(Number("percent"), 0.02, 1e-12);
  EXPECT_TRUE(kv::host::Alerts().empty());
}

// start and end are the range the runner reports. sel_start and sel_end are the selection after
// clamping it to the 33-byte script.
struct RunnerErrorCase {
  const char* name;
  int32_t start, end;
  int32_t sel_start, sel_end;
};

class RunnerErrors : public EditorTest, public ::testing::WithParamInterface<RunnerErrorCase> {};

TEST_P(RunnerErrors, SelectTheRangeClampedDropTheEffectAndAlert) {
  const RunnerErrorCase& c = GetParam();
  LoadScript(R"({"runner": [{"error": "division by zero", "start": )" + std::to_string(c.start) +
             R"(, "end": )" + std::to_string(c.end) + "}]}");
  SetText(kScript, 0, 0);  // 33 bytes
  StartPreview(script_);
  EXPECT_FALSE(HasInput());
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  EXPECT_TRUE(kv::host::ShownWindows().empty());
  EXPECT_EQ(Selection(), std::make_pair(c.sel_start, c.sel_end));
  EXPECT_EQ(AlertTexts(),
            std::vector<std::string>{"The script cannot be parsed: division by zero"});
}

// Trace: 30..500 ends at 33, the text's length; -9..6 starts at 0. The reversed 20..10 moves start
// down to 10, the same rule as the parse errors.
INSTANTIATE_TEST_SUITE_P(Ranges, RunnerErrors,
                         ::testing::Values(RunnerErrorCase{"Inside", 15, 20, 15, 20},
                                           RunnerErrorCase{"PastTheText", 30, 500, 30, 33},
                                           RunnerErrorCase{"BeforeTheText", -9, 6, 0, 6},
                                           RunnerErrorCase{"Reversed", 20, 10, 10, 10}),
                         [](const ::testing::TestParamInfo<RunnerErrorCase>& info) {
                           return info.param.name;
                         });

TEST_F(EditorTest, ARunnerErrorNotShownStopsSilentlyWith54) {
  LoadScript(R"({"runner": [{"error": "bad", "start": 1, "end": 2}]})");
  SetText(kScript, 3, 3);
  // With the last argument 0, the runner error answers kQVErrCancelled but neither selects nor
  // alerts, so 3..3 stays.
  EXPECT_EQ(RenderPreview(script_, 1, 0, 0), kQVErrCancelled);
  EXPECT_EQ(Selection(), std::make_pair(3, 3));
  EXPECT_TRUE(kv::host::Alerts().empty());
}

// A failure without its error values is still a failure: no panel opens and
// no timer starts on a frame that was not rendered.
TEST_F(EditorTest, ARunnerFailureWithoutAnErrorAnswersItsCode) {
  LoadScript(R"({"runner": [{"answer": 1}]})");
  SetText(kScript, 0, 0);
  StartPreview(script_);
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  EXPECT_TRUE(kv::host::ShownWindows().empty());
  // Unlike a runner error with values, a bare failure keeps the parsed effect.
  EXPECT_TRUE(HasInput());
}

TEST_F(EditorTest, ARequestThatCannotBeMadeAnswers2AndStartsNoTimer) {
  SetText(kScript, 0, 0);
  ASSERT_EQ(ParseScript(script_, 0, 0), 0);
  // Count 1 fails the next QVDictCreate. The parse is already done, so this is the render's
  // request.
  kv::host::InjectFailure("QVDictCreate", kQVErrMemory, 1);
  EXPECT_EQ(RenderPreview(script_, 0, 1, 1), kQVErrMemory);
  EXPECT_TRUE(kv::host::ShownWindows().empty());

  // The parse makes the first request, the render the second.
  kv::host::InjectFailure("QVDictCreate", kQVErrMemory, 2);
  StartPreview(script_);
  EXPECT_FALSE(Flag("running"));
  EXPECT_EQ(kv::host::RunningTimerCount(), 0u);
  EXPECT_TRUE(kv::host::ShownWindows().empty());
}

TEST_F(EditorTest, WithoutAParsedEffectARenderAnswers6) {
  SetText(kScript, 0, 0);
  // Without a parse the render has no effect and answers kEditorNoEffect. An empty script answers
  // the same with the other flags.
  EXPECT_EQ(RenderPreview(script_, 0, 1, 1), kEditorNoEffect);
  SetText("", 0, 0);
  EXPECT_EQ(RenderPreview(script_, 1, 1, 1), kEditorNoEffect);
  EXPECT_TRUE(kv::host::ShownWindows().empty());
}

struct StepCase {
  const char* name;
  double from;
  int32_t steps;
  double to;
};

class Steps : public EditorTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Steps, MoveByOneHundredthAndWrap) {
  const StepCase& c = GetParam();
  SetText(kScript, 0, 0);
  ASSERT_EQ(ParseScript(script_, 0, 0), 0);
  SetPercent(c.from);
  // Each step moves the position by 0.01 in the direction of its sign.
  StepPreview(script_, c.steps);
  EXPECT_NEAR(Number("percent"), c.to, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Edges, Steps,
                         ::testing::Values(StepCase{"BackFromZero", 0.0, -1, 0.9999},
                                           StepCase{"ForwardFromOne", 1.0, 1, 0.0},
                                           StepCase{"ForwardToOne", 0.99, 1, 1.0},
                                           StepCase{"Forward", 0.5, 1, 0.51},
                                           StepCase{"Back", 0.5, -1, 0.49}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return info.param.name;
                         });

// The colour the host renders for a clip at a time, drawn into an image of
// its own.
uint32_t ClipColour(QVDictInt* clip, double time) {
  const QVRect bounds{0, 0, effecteditor_test::kHeight, effecteditor_test::kWidth};
  QVRef<void> image(QVImageCreate(&bounds, 32));
  EXPECT_EQ(QVRenderClipFrame(time, 0, image.get(), &bounds, 0, clip, 0x1000040, 0), 0);
  // The clip is rendered alone into an image of the preview's size. The pixel at 5,5 is its
  // colour, or 0 when no pixel is read.
  return kv::host::ImagePixel(image.get(), 5, 5).value_or(0);
}

QVRef<QVDictInt> Clip(const char* name, double in) {
  QVRef<QVDictInt> clip(QVDictCreate(0));
  EXPECT_EQ(QVDictBuild(clip.get(), "name", name, -31, "in", &in, kQVTypeFloat64, 0), 0);
  return clip;
}

// Hands a clip to a window's source as a dropped clip does.
void TakeClip(QVDictInt* dict, const char* source, QVDictInt* clip) {
  QVRef<void> msg;
  // Each source keeps its handler in the window's dictionary under its own key, "msg1" or "msg2".
  ASSERT_EQ(QVDictGetValue(dict, msg.out(), kQVTypeHandler, source), 0);
  QVRef<QVDictInt> request(QVDictCreate(0));
  ASSERT_EQ(QVDictSetValue(request.get(), &clip, kQVTypeDict, "clip"), 0);
  // The pair (61,3) with the clip under "clip" hands the source its clip.
  ASSERT_EQ(TestClipHandler(61, 3, request.get(), msg.get()), 0);
}

TEST_F(EditorTest, TheFrameBlendsTheTwoSourcesByPosition) {
  QVRef<QVDictInt> a = Clip("A", 10.0);
  QVRef<QVDictInt> b = Clip("B", -1.0);  // unset: renders from its first frame
  TakeClip(Dict().get(), "msg1", a.get());
  TakeClip(Dict().get(), "msg2", b.get());
  SetText(kScript, 0, 0);
  QVRef<void> out;
  ASSERT_EQ(QVDictGetValue(Dict().get(), out.out(), kQVTypeBlock, "parserOut"), 0);

  // At position 0 the frame is clip A at its in point 10.
  ASSERT_EQ(RenderPreview(script_, 1, 0, 1), 0);
  EXPECT_EQ(kv::host::ImagePixel(out.get(), 7, 9), ClipColour(a.get(), 10.0));
  SetPercent(1.0);  // exactly 1.0 is rendered as it is: frame 100
  ASSERT_EQ(RenderPreview(script_, 0, 0, 1), 0);
  EXPECT_EQ(kv::host::ImagePixel(out.get(), 300, 200), ClipColour(b.get(), 100.0));
  // Frames 10 and 11 of A differ, so the first pixel comparison really tells frames apart.
  EXPECT_NE(ClipColour(a.get(), 10.0), ClipColour(a.get(), 11.0));

  // The source answers the clip it holds.
  QVRef<void> msg;
  ASSERT_EQ(QVDictGetValue(Dict().get(), msg.out(), kQVTypeHandler, "msg1"), 0);
  QVRef<QVDictInt> request(QVDictCreate(0));
  // The pair (61,2) returns the held clip under returns/clip, and it is the very dictionary given.
  // The pairs (61,9) and (60,1) are not handled.
  ASSERT_EQ(TestClipHandler(61, 2, request.get(), msg.get()), 0);
  QVRef<QVDictInt> given;
  EXPECT_EQ(QVDictGetValueAtPath(request.get(), given.out(), kQVTypeDict, "returns", "clip", 0), 0);
  EXPECT_EQ(given.get(), a.get());
  EXPECT_EQ(TestClipHandler(61, 9, request.get(), msg.get()), kQVNotHandled);
  EXPECT_EQ(TestClipHandler(60, 1, request.get(), msg.get()), kQVNotHandled);
}

TEST_F(EditorTest, SourcesWithoutAClipEraseTheirFrame) {
  SetText(kScript, 0, 0);
  ASSERT_EQ(RenderPreview(script_, 1, 0, 1), 0);
  QVRef<void> out;
  ASSERT_EQ(QVDictGetValue(Dict().get(), out.out(), kQVTypeBlock, "parserOut"), 0);
  // With no clip in either source, the output pixel is 0.
  EXPECT_EQ(kv::host::ImagePixel(out.get(), 0, 0), 0u);
}

}  // namespace
