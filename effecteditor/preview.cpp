// The preview: one frame of the parsed effect rendered by the host's effect
// runner on the window's two test-clip sources, a host timer that steps the
// position, and the floating output panel that shows the result.
#include <new>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

namespace {

constexpr int32_t kRemoveQuietly = 3;
// The message the host's runner sends to a test-clip source; the four kinds below are its
// requests.
constexpr int32_t kRunnerMessage = 61;
constexpr int32_t kDrawFrame = 1;
constexpr int32_t kGiveClip = 2;
constexpr int32_t kTakeClip = 3;
constexpr int32_t kSourceIdle = 4;
constexpr int32_t kMsgRedraw = 6;  // (1,6)
constexpr int32_t kMsgDraw = 28;   // (7,28)
constexpr int32_t kMsgMouseDown = 73;
constexpr int32_t kMsgMouseUp = 75;
// Frames are asked for as 100 times the position at 30 fps: position 0.25 renders frame 25.
constexpr double kPreviewFps = 30.0;
constexpr double kPreviewDuration = 100.0;
constexpr int64_t kRenderFlags = 132;
constexpr uint32_t kRenderClipFlags = 0x1000040;

// A window with no "running" key counts as not running.
bool Running(QVDictInt* dict) {
  uint8_t running = 0;
  QVDictGetValue(dict, &running, kQVTypeBool, "running");
  return running != 0;
}

// Starts or stops the window's timer without touching "running"; a window with no timer is left
// alone.
void SetTimer(QVDictInt* dict, bool run) {
  QVRef<void> timer;
  if (QVDictGetValue(dict, timer.out(), kQVTypeBlock, "timer") != kQVNoErr || !timer) return;
  if (run) {
    QVTimerStart(timer.get());
  } else {
    QVTimerStop(timer.get());
  }
}

// The release proc given to QVMemoryPtrCreate: it drops the clip the source holds when the
// source's block is released.
void ReleaseTestClip(void* block) {
  auto* source = static_cast<TestClipSource*>(block);
  QVMemoryPtrRelease(source->clip);
  source->clip = nullptr;
}

// QVRect keeps top, left, bottom and right, so RectAt(0, 240, 320, 18) is {240, 0, 258, 320}.
QVRect RectAt(int32_t left, int32_t top, int32_t width, int32_t height) {
  return QVRect{top, left, top + height, left + width};
}

void SetRole(QVView* container, EditorViewRole role) {
  // A container without a data area gets no role.
  if (auto* data = static_cast<EditorViewData*>(QVViewGetPluginData(container))) data->role = role;
}

// Builds the floating panel with its views; answers the output view (lent)
// and the panel, or none when a part could not be made (nothing is left).
QVView* BuildOutputPanel(QVDictInt* dict, QVView** panelOut) {
  // The panel is 320 wide and 304 tall: a 240-high image, an 18-high slider, and the 46 left over
  // for the bar.
  constexpr int32_t kWidth = 320;
  constexpr int32_t kImageHeight = 240;
  constexpr int32_t kPanelHeight = 304;
  constexpr int32_t kSliderHeight = 18;
  constexpr int32_t kOffScreen = -100000;
  QVRef<char> title(QVResourceGetString(kStrWindowTitle, gFile));
  // The panel is made far off screen, at -100000 on both axes; OpenOutputPanel shows it.
  QVRect rect = RectAt(kOffScreen, kOffScreen, kWidth, kPanelHeight);
  QVView* panel = QVWindowCreateFloating(0, QVDialogDefaultProc, "fxoutput", &rect, 1, title.get());
  if (panel == nullptr) return nullptr;
  // An extra reference holds the panel while its views are built and, on failure, closed.
  QVRef<QVView> kept(static_cast<QVView*>(QVMemoryPtrUse(panel)));
  const QVRect whole = RectAt(0, 0, kWidth, kPanelHeight);
  QVView* container =
      QVViewCreateContainer(panel, kEditorViewDataSize, EditorWindowHandler, nullptr, &whole);
  const QVRect image = RectAt(0, 0, kWidth, kImageHeight);
  // Each view is made only when the one before it exists, so the first failure leaves the button
  // none, and that one test covers all of them.
  QVView* output = container == nullptr ? nullptr
                                        : QVViewCreateContainer(container, 272, OutputViewCallback,
                                                                "parserOut", &image);
  const QVRect sliderRect = RectAt(0, kImageHeight, kWidth, kSliderHeight);
  QVView* slider = output == nullptr
                       ? nullptr
                       : QVSliderCreate(container, "percent", &sliderRect, 0.0, 1.0, -1.0, -1.0, 0);
  const QVRect barRect =
      RectAt(0, kImageHeight + kSliderHeight, kWidth, kPanelHeight - kImageHeight - kSliderHeight);
  QVView* bar =
      slider == nullptr ? nullptr : QVBarViewCreate(container, "metal", &barRect, 0x40000);
  const QVRect indicatorRect = RectAt(6, 28, 60, 20);
  const QVRect buttonRect = RectAt(148, 3, 25, 25);
  QVView* indicator = bar == nullptr ? nullptr
                                     : QVViewCreate(bar, RunningIndicatorDrawHandler, "running",
                                                    &indicatorRect, 1, 1, 0, 0);
  QVView* button =
      indicator == nullptr ? nullptr : QVButtonCreate(bar, &buttonRect, "run", kCmdRun, 0);
  if (button == nullptr) {
    // Closing the panel takes its views with it, so nothing of a half-built panel is left.
    QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, panel, 0);
    return nullptr;
  }
  SetRole(container, kEditorOutputPanel);
  if (QVRef<char> text(QVResourceGetString(kStrOutputTitle, gFile)); text) {
    QVViewSetText(container, text.get(), 1);
  }
  QVViewSetFlags(container, 0x22, 1, 0, 0);
  QVViewSetFlags(container, 0x400, 0, 0, 0);
  QVViewSetFlags(output, kQVViewResizesWithParent, 0, 0, 0);
  QVViewSetText(output, "", 1);
  QVPlayerViewInit(output);
  QVViewSetHandler(slider, PercentSliderHandler);
  QVViewSetKey(output, "percent");
  // Both views are stored as handlers, which WindowView reads back as lent views.
  QVView* values[] = {output, panel};
  if (QVDictSetValues(dict, 0, "outputView", &values[0], kQVTypeHandler, "outputPanel", &values[1],
                      kQVTypeHandler, 0) != kQVNoErr) {
    // "outputView" may have been written before the failure; removing it makes the next open build
    // a new panel.
    QVDictRemoveAtPath(dict, kRemoveQuietly, "outputView", 0);
    QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, panel, 0);
    return nullptr;
  }
  // The window's dictionary is bound to the container only after both views are stored, so the
  // panel's views find it through their view.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict, container, 0);
  *panelOut = panel;
  return output;
}

void OpenOutputPanel(QVDictInt* dict) {
  QVView* output = WindowView(dict, "outputView");
  QVView* panel = WindowView(dict, "outputPanel");
  // A stored output view means the panel was built, and it is reused.
  if (output == nullptr) output = BuildOutputPanel(dict, &panel);
  if (output == nullptr || panel == nullptr) return;
  // A panel not on screen yet cannot come forward: it is shown instead.
  if (QVWindowSelect(panel) != kQVNoErr) {
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewShow, nullptr, panel, 0);
  }
  // The output view is redrawn to show the frame just rendered.
  QVViewSendMessage(kQVMsgMenuClass, kMsgRedraw, nullptr, output, 0);
}

bool HasInput(QVDictInt* dict) {
  // kQVErrWrongType means a non-flag value is stored under "input".
  return QVDictGetValueAtPath(dict, nullptr, kQVTypeFlag, "input", 0) == kQVErrWrongType;
}

// What the runner's failure means for the window: the range selected and
// the alert shown (47), or the preview stopped silently (54).
int32_t RunnerFailed(QVView* view, QVDictInt* dict, QVDictInt* request, QVView* textView,
                     int32_t answer, int32_t showErrors) {
  int32_t start = 0;
  int32_t end = 0;
  QVRef<char> text;
  // An error that was read but cannot be shown still answers kQVErrCancelled.
  int32_t result = kQVErrCancelled;
  if (QVDictGetValues(request, "returns", 0, "errorStart", &start, kQVTypeInt32, "errorEnd", &end,
                      kQVTypeInt32, "errorString", text.out(), kQVTypeString, 0) != kQVNoErr) {
    // Without its error the failure still is one: no panel opens and no
    // timer starts on a frame that was not rendered.
    result = answer;
  } else if (showErrors != 0 && text && textView != nullptr) {
    SelectErrorRange(textView, start, end);
    // The failing effect is dropped, so the next preview with parse mode 2 parses again.
    QVDictRemoveAtPath(dict, kRemoveQuietly, "input", 0);
    QVViewShow(textView, 1);
    QVViewSendMessage(kQVMsgMenuClass, kMsgRedraw, nullptr, textView, 0);
    ShowErrorAlert(text.get());
    result = kQVErrBadArgument;
  }
  // The preview stops on every runner failure, which clears "running".
  StopPreview(view);
  return result;
}

int32_t RenderFrame(QVView* view, QVDictInt* dict, QVView* textView, int32_t showErrors) {
  double percent = 0.0;
  // A missing position renders frame 0.
  QVDictGetValue(dict, &percent, kQVTypeFloat64, "percent");
  QVRef<QVDictInt> request(QVDictCreate(0));
  // A frame that cannot be asked for is not rendered: the answer says so,
  // so that no timer starts and no panel opens on nothing.
  if (!request) return kQVErrMemory;
  QVRef<void> src1, src2, out;
  QVRef<void> msg1, msg2;
  const int32_t read =
      QVDictGetValues(dict, 0, "src1", src1.out(), kQVTypeBlock, "msg1", msg1.out(), kQVTypeHandler,
                      "src2", src2.out(), kQVTypeBlock, "msg2", msg2.out(), kQVTypeHandler,
                      "parserOut", out.out(), kQVTypeBlock, 0);
  // The output image is erased before anything else, so a frame that fails to read or render
  // leaves it empty.
  if (out) QVImageProcErase(out.get(), 0, 0, 0, 0, 0, 0);
  int32_t alpha = 1;
  // A missing alpha type falls back to 1, the default of DisplayPreferences.
  if (QVDictGetValueAtPath(-1, &alpha, kQVTypeInt32, "prefs", "wendle", "alphatype", 0) !=
      kQVNoErr) {
    alpha = 1;
  }
  if (read != kQVNoErr) return read;
  QVRef<QVDictInt> input;
  QVDictGetValue(dict, input.out(), kQVTypeDict, "input");
  const double fps = kPreviewFps;
  const double frame = kPreviewDuration * percent;
  const double duration = kPreviewDuration;
  const int64_t flags = kRenderFlags;
  void* o = out.get();
  void* s1 = src1.get();
  void* s2 = src2.get();
  void* m1 = msg1.get();
  void* m2 = msg2.get();
  QVDictInt* effect = input.get();
  // Both clips are passed as two-entry lists of pixels, clip handlers and alpha, and the same
  // alpha type is given for both. A nonzero build result is answered as it is.
  if (const int32_t built = QVDictBuild(
          request.get(), "destPixels", &o, kQVTypeBlock, "fps", &fps, kQVTypeFloat64, "frame",
          &frame, kQVTypeFloat64, "duration", &duration, kQVTypeFloat64, "effect", &effect,
          kQVTypeDict, "flags", &flags, kQVTypeInt64, "srcPixels", 0, -22, -1, &s1, kQVTypeBlock,
          -1, &s2, kQVTypeBlock, 0, "srcClips", 0, -22, -1, &m1, kQVTypeHandler, -1, &m2,
          kQVTypeHandler, 0, "srcAlpha", 0, -22, -1, alpha, -19, -1, alpha, -19, 0, 0)) {
    return built;
  }
  const int32_t answer = QVImageProcRunEffect(request.get());
  // A cancelled render stops the preview and answers kQVErrCancelled with no alert.
  if (answer == kQVErrCancelled) {
    StopPreview(view);
    return kQVErrCancelled;
  }
  if (answer == kQVNoErr) {
    uint8_t exposed = 0;
    // A runner that does not set "exposedbackground" leaves it 0, so the stored flag is cleared.
    // The output view reads it to decide whether to draw the background.
    QVDictGetValue(request.get(), &exposed, kQVTypeBool, "exposedbackground");
    QVDictSetValue(dict, &exposed, kQVTypeBool, "exposedbackground");
    return kQVNoErr;
  }
  return RunnerFailed(view, dict, request.get(), textView, answer, showErrors);
}

}  // namespace

void* NewTestClip(QVDictInt* clip, double inPoint) {
  // The block is made with ReleaseTestClip as its release proc, so its clip is dropped when the
  // block goes.
  void* block = QVMemoryPtrCreate(sizeof(TestClipSource), ReleaseTestClip, 1, 0, -1);
  if (block == nullptr) return nullptr;
  auto* source = new (block) TestClipSource{TestClipHandler, nullptr, inPoint};
  // The clip is retained for the source; a null clip leaves the source drawing erased frames.
  if (clip != nullptr) source->clip = static_cast<QVDictInt*>(QVMemoryPtrUse(clip));
  return block;
}

int32_t TestClipHandler(int32_t message, int32_t kind, QVDictInt* request, void* block) {
  return QVEntryGuard("TestClipHandler", [&]() -> int32_t {
    auto* source = static_cast<TestClipSource*>(block);
    // Other messages, and a call with no source, are left unhandled.
    if (message != kRunnerMessage || source == nullptr) return kQVNotHandled;
    switch (kind) {
      case kDrawFrame: {
        double frame = 0.0;
        QVRef<void> canvas;
        QVRect bounds{};
        // When frame, canvas or bounds is missing, that read's error is answered and nothing is
        // drawn.
        if (const int32_t err =
                QVDictGetValues(request, 0, "frame", &frame, kQVTypeFloat64, "canvas", canvas.out(),
                                kQVTypeBlock, "bounds", &bounds, kQVTypeRect, 0)) {
          return err;
        }
        if (source->clip != nullptr) {
          // The clip is drawn at its in-point plus the frame: an in-point of 10 and frame 25 draw
          // clip time 35.
          return QVRenderClipFrame(source->inPoint + frame, 0, canvas.get(), &bounds, 0,
                                   source->clip, kRenderClipFlags, 0);
        }
        // Without a clip, the frame's bounds are erased in the canvas port.
        QVPortSetCurrent(0, QVCanvasGetPort(canvas.get(), 1));
        QVRectErase(&bounds);
        return kQVNoErr;
      }
      case kGiveClip:
        // "returns" is made even when there is no clip to give.
        QVDictCreateNodeAtPath(request, 0, 0, "returns", 0);
        if (source->clip != nullptr) {
          QVDictSetValueAtPath(request, &source->clip, kQVTypeDict, "returns", "clip", 0);
        }
        return kQVNoErr;
      case kTakeClip: {
        // The previous clip is dropped and the in-point reset before the new one is read, so a
        // request without a clip leaves the source empty.
        QVMemoryPtrRelease(source->clip);
        source->clip = nullptr;
        source->inPoint = 0.0;
        QVDictGetValue(request, &source->clip, kQVTypeDict, "clip");
        double in = -1.0;
        // An in-point of -1, or none, keeps 0.
        if (source->clip != nullptr &&
            QVDictGetValue(source->clip, &in, kQVTypeFloat64, "in") == kQVNoErr && in != -1.0) {
          source->inPoint = in;
        }
        return kQVNoErr;
      }
      case kSourceIdle:
        return kQVNoErr;
      default:
        return kQVNotHandled;
    }
  });
}

int32_t RenderPreview(QVView* view, int32_t parseMode, int32_t openPanel, int32_t showErrors) {
  QVRef<QVDictInt> dict(view == nullptr ? nullptr : QVViewGetDict(view));
  if (!dict) return kEditorNoEffect;
  QVView* textView = WindowView(dict.get(), "textView");
  // Mode 1 always parses, and mode 2 parses only without a stored effect. openPanel also decides
  // whether parameter controls are built.
  if (parseMode == 1 || (parseMode == 2 && !HasInput(dict.get()))) {
    ParseScript(view, openPanel, showErrors);
  }
  // The parse's answer is not used: whether "input" exists decides if there is anything to render.
  if (!HasInput(dict.get())) return kEditorNoEffect;
  const int32_t answer = RenderFrame(view, dict.get(), textView, showErrors);
  // The panel opens only on a frame that rendered.
  if (openPanel != 0 && answer == kQVNoErr) OpenOutputPanel(dict.get());
  return answer;
}

void StartPreview(QVView* view) {
  // On any failure, neither the timer nor "running" changes.
  if (RenderPreview(view, 1, 1, 1) != kQVNoErr) return;
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  if (!dict) return;
  SetTimer(dict.get(), true);
  const uint8_t running = 1;
  QVDictSetValue(dict.get(), &running, kQVTypeBool, "running");
}

void StopPreview(QVView* view) {
  QVRef<QVDictInt> dict(view == nullptr ? nullptr : QVViewGetDict(view));
  QVRef<void> timer;
  // A window without a timer keeps its "running" flag.
  if (!dict || QVDictGetValue(dict.get(), timer.out(), kQVTypeBlock, "timer") != kQVNoErr) return;
  QVTimerStop(timer.get());
  const uint8_t running = 0;
  QVDictSetValue(dict.get(), &running, kQVTypeBool, "running");
}

void StepPreview(QVView* view, int32_t steps) {
  QVRef<QVDictInt> dict(view == nullptr ? nullptr : QVViewGetDict(view));
  if (!dict) return;
  double percent = 0.0;
  double direction = 0.0;
  QVDictGetValues(dict.get(), 0, "percent", &percent, kQVTypeFloat64, "direction", &direction,
                  kQVTypeFloat64, 0);
  // Each step moves the position by 0.01, forwards when direction is positive and backwards
  // otherwise.
  percent += steps * (direction > 0.0 ? 0.01 : -0.01);
  // The position wraps: 0.995 + 0.01 becomes 0, and 0.005 - 0.01 becomes 0.9999.
  if (percent > 1.0) percent = 0.0;
  if (percent < 0.0) percent = 0.9999;
  QVDictSetValues(dict.get(), 0, "percent", &percent, kQVTypeFloat64, "direction", &direction,
                  kQVTypeFloat64, 0);
  // Mode 0 renders the stored effect without parsing.
  RenderPreview(view, 0, 1, 1);
}

int32_t PercentSliderHandler(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return QVEntryGuard("PercentSliderHandler", [&]() -> int32_t {
    if (message == kQVMsgViewClass && (kind == kMsgMouseDown || kind == kMsgMouseUp)) {
      QVRef<QVDictInt> dict(QVViewGetDict(static_cast<QVView*>(view)));
      // The preview pauses while the slider is dragged.
      if (dict && Running(dict.get())) SetTimer(dict.get(), kind == kMsgMouseUp);
    }
    // The slider's own handling always follows, so the drag still moves the slider.
    return QVSliderDefaultHandler(message, kind, data, view);
  });
}

int32_t RunningIndicatorDrawHandler(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return QVEntryGuard("RunningIndicatorDrawHandler", [&]() -> int32_t {
    // Only the draw message is handled here; all other messages go to the default view handling.
    if (message != kQVMsgViewClass || kind != kMsgDraw) {
      return QVViewDefaultProc(message, kind, data, view);
    }
    QVRef<QVDictInt> dict(QVViewGetDict(static_cast<QVView*>(view)));
    if (dict && Running(dict.get())) {
      QVRef<char> text(QVResourceGetString(kStrRunning, gFile));
      QVRect frame{};
      QVViewGetFrame(static_cast<QVView*>(view), &frame);
      // "Running" text is drawn in the view's frame only while the preview runs; otherwise the
      // draw leaves the view empty.
      if (text) QVTextDrawInRect(text.get(), &frame, 1, nullptr);
    }
    return kQVNoErr;
  });
}
