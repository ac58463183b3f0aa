// Drawing the editor's images (the output image in the output panel, the
// source images in the wells) over the chosen background with the chosen
// key and alpha handling, taking test clips dropped on the wells, and
// dragging a copy of the parsed effect out of the editor.
#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

namespace {

constexpr int32_t kMsgRedraw = 6;    // (1,6)
constexpr int32_t kMsgDisposed = 3;  // (7,3)
constexpr int32_t kMsgDraw = 28;     // (7,28)
constexpr int32_t kMsgCursor = 72;
constexpr int32_t kMsgMouseDown = 73;
constexpr int32_t kMsgMouseDragged = 74;
constexpr int32_t kMsgMouseUp = 75;
constexpr int32_t kMsgKeyChanged = 11;  // (11, key id)
constexpr int32_t kTakeClip = 3;        // (61,3)
constexpr int32_t kRunnerMessage = 61;
constexpr int32_t kDragCursor = 50;
constexpr int32_t kWellDataSize = 272;
constexpr int32_t kWellInset = 3;
constexpr int32_t kFrameInset = 2;
constexpr int32_t kFrameWidth = 3;
constexpr double kFirstFrame = -1000000000.0;
constexpr uint32_t kRenderClipFlags = 0x1000040;
constexpr int32_t kDisplayForm = 1;

// Answers the per-view record the host keeps for the view. It can be null, and every handler below
// checks it before use.
EditorViewData* DataOf(void* view) {
  return static_cast<EditorViewData*>(QVViewGetPluginData(static_cast<QVView*>(view)));
}

// Draws the image over the background into a new image of its form, with
// the alpha handling of the preferences; answers the composite, or none when
// the image itself is to be drawn. The image is left as it was.
QVRef<void> Composite(void* image, const QVRect& bounds) {
  // If the image cannot be made, the empty ref is returned, and DrawImage then falls back to
  // drawing the image itself.
  QVRef<void> temp(QVImageCreateLike(image, &bounds, 0));
  if (!temp) return temp;
  const DisplayPreferences prefs = ReadDisplayPreferences();
  QVRenderFillBackground(temp.get(), &bounds, static_cast<int64_t>(prefs.background), 0);
  // When reversal is on, the source alpha is inverted only while compositing. It is inverted back
  // afterwards even when QVCompositeImages fails, so the caller's image ends as it began.
  if (prefs.alphaReverse) InvertAlpha(image);
  const int32_t answer =
      QVCompositeImages(temp.get(), image, temp.get(), 1.0f, prefs.alphaType, prefs.keyType, 0, 0);
  if (prefs.alphaReverse) InvertAlpha(image);
  // A failed composite answers none, so a half-made temp is never blitted.
  if (answer != kQVNoErr) temp.reset();
  return temp;
}

// The window dictionary's image the view is named after, or none.
const char* ImageNameOf(QVView* view) {
  // The first name the view matches wins. The well names carry their digit at index 3, which
  // DropClip uses.
  for (const char* name : {"parserOut", "src1", "src2"}) {
    if (QVViewIsNamed(view, name)) return name;
  }
  return nullptr;
}

void DrawImage(QVView* view, QVDictInt* data) {
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  QVRef<void> port;
  // A draw message without a port draws nothing.
  if (!dict || data == nullptr ||
      QVDictGetValue(data, port.out(), kQVTypeBlock, "port") != kQVNoErr) {
    return;
  }
  uint8_t exposed = 0;
  // The result is not checked: when the key is absent, exposed stays 0 and the image is drawn with
  // no background.
  QVDictGetValue(dict.get(), &exposed, kQVTypeBool, "exposedbackground");
  QVRef<void> image;
  const char* name = ImageNameOf(view);
  if (name == nullptr || QVDictGetValue(dict.get(), image.out(), kQVTypeBlock, name) != kQVNoErr ||
      !image) {
    return;
  }
  QVRect frame{};
  QVViewGetFrame(view, &frame);
  QVRef<void> drawn;
  // Compositing happens only with the exposed-background flag set and a pixel map read. Otherwise
  // shown is the stored image.
  if (exposed != 0) {
    QVPixelMap map{};
    if (QVImageGetPixelMap(image.get(), &map) == kQVNoErr)
      drawn = Composite(image.get(), map.bounds);
  }
  void* shown = drawn ? drawn.get() : image.get();
  // The source and destination are the same image, so the conversion happens in place. When no
  // composite was made, this is the window dictionary's own image.
  if (QVImageIsUsable(shown, kDisplayForm) != 1) {
    QVImageConvert(shown, shown, kDisplayForm, 0, 0);
  }
  QVBlitImage(shown, port.get(), 0, &frame, 0);
}

// The drop of a clip on a well: its test-clip source takes the clip and the
// well's image shows the clip's first frame.
int32_t DropClip(QVView* well, QVDictInt* data) {
  QVRef<void> drag;
  if (data == nullptr || QVDictGetValue(data, drag.out(), kQVTypeBlock, "drag") != kQVNoErr) {
    return kQVNoErr;
  }
  QVRef<QVDictInt> clip(QVDragGetClip(drag.get()));
  if (!clip) return kQVNoErr;
  QVRef<QVDictInt> dict(QVViewGetDict(well));
  const char* name = ImageNameOf(well);
  // The digit picks the source entry. For example, "src2" gives name[3] == '2', so source becomes
  // "msg2".
  if (!dict || name == nullptr || name[3] == '\0') return kQVNoErr;
  char source[] = "msgX";
  source[3] = name[3];
  QVRef<void> msg;
  QVRef<void> image;
  // Neither lookup is checked. A missing entry leaves its ref empty, and the matching step below
  // is skipped.
  QVDictGetValue(dict.get(), msg.out(), kQVTypeHandler, source);
  QVDictGetValue(dict.get(), image.out(), kQVTypeBlock, name);
  if (msg) {
    QVRef<QVDictInt> request(QVDictCreate(0));
    QVDictInt* c = clip.get();
    if (request && QVDictSetValue(request.get(), &c, kQVTypeDict, "clip") == kQVNoErr) {
      // The looked-up block is itself the source and is also passed as the handler's own argument.
      // The request carries the clip under "clip".
      static_cast<TestClipSource*>(msg.get())->handler(kRunnerMessage, kTakeClip, request.get(),
                                                       msg.get());
    }
  }
  if (image) {
    // The well's image receives the frame at time kFirstFrame of the dropped clip.
    QVRenderClipFrame(kFirstFrame, 0, image.get(), nullptr, 0, clip.get(), kRenderClipFlags, 0);
  }
  // The redraw is sent even when neither step ran, and a drop always answers kQVNoErr.
  QVViewSendMessage(kQVMsgMenuClass, kMsgRedraw, nullptr, well, 0);
  return kQVNoErr;
}

bool PickerActive() {
  int32_t count = 0;
  // Only whether either lookup succeeds matters; the count is discarded.
  return QVDictCountAtPath(-1, 0, &count, "_rt_CurrentPointData", "pointdict", 0) == kQVNoErr ||
         QVDictCountAtPath(-1, 0, &count, "_rt_CurrentColorData", "colordict", 0) == kQVNoErr;
}

// Starts the drag of a copy of the parsed effect from the view.
void StartEffectDrag(QVView* view, QVDictInt* data, EditorViewData* record) {
  // While a point or colour picker is active, a mouse-down starts no drag.
  if (PickerActive()) return;
  // The script is parsed before "input" is read, so the copy reflects the parse just made.
  ParseScript(view, 0, 0);
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  QVRef<QVDictInt> input;
  if (!dict || QVDictGetValue(dict.get(), input.out(), kQVTypeDict, "input") != kQVNoErr) return;
  QVRef<QVDictInt> copy;
  // A duplicate is dragged, so the window dictionary's own "input" is never handed to the drag.
  if (QVDictDuplicate(input.get(), copy.out(), 0) != kQVNoErr) return;
  QVEvent event{};
  if (QVMessageDecode(data, &event) != kQVNoErr) return;
  QVRef<void> item;
  if (QVDragItemFromDict(copy.get(), item.out()) != kQVNoErr) return;
  // Any earlier drag still held is released first. If QVDragStart fails, record->drag is left as
  // whatever it returns, and later drag and up messages are only handled when it is non-null.
  QVMemoryPtrRelease(record->drag);
  record->drag = QVDragStart(&event, view, item.get());
}

}  // namespace

int32_t EffectDragHandler(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  return QVEntryGuard("EffectDragHandler", [&]() -> int32_t {
    auto* view = static_cast<QVView*>(self);
    EditorViewData* record = DataOf(view);
    // Anything else answers kQVNotHandled, which lets OutputViewCallback pass it on to
    // OutputViewHandler.
    if (message != kQVMsgViewClass || record == nullptr) return kQVNotHandled;
    switch (kind) {
      case kMsgCursor:
        // OutputViewCallback stops on any answer other than kQVNotHandled and kQVNoErr, so this
        // cursor id goes straight back to the host.
        return kDragCursor;
      case kMsgMouseDown:
        StartEffectDrag(view, data, record);
        // Answering kQVNoErr here lets OutputViewCallback still forward the mouse-down to
        // OutputViewHandler and the default proc.
        return kQVNoErr;
      case kMsgMouseDragged: {
        if (record->drag == nullptr) return kQVNotHandled;
        QVEvent event{};
        QVMessageDecode(data, &event);
        return QVDragTrack(&event, record->drag);
      }
      case kMsgMouseUp: {
        if (record->drag == nullptr) return kQVNotHandled;
        QVEvent event{};
        QVMessageDecode(data, &event);
        const int32_t answer = QVDragFinish(&event, record->drag);
        // The drag is released whatever QVDragFinish answered, so a later mouse-up is not handled.
        QVMemoryPtrRelease(record->drag);
        record->drag = nullptr;
        // Success becomes kDragCursor so OutputViewCallback ends there instead of forwarding the
        // mouse-up.
        return answer != kQVNoErr ? answer : kDragCursor;
      }
      default:
        return kQVNotHandled;
    }
  });
}

int32_t OutputViewHandler(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  return QVEntryGuard("OutputViewHandler", [&]() -> int32_t {
    auto* view = static_cast<QVView*>(self);
    if (message == kQVMsgViewClass && kind == kMsgDraw) {
      DrawImage(view, data);
      // Drawing the image does not replace the player view's own drawing; the default proc still
      // runs.
      return QVPlayerViewDefaultProc(message, kind, data, self);
    }
    if (message == kQVMsgViewClass && kind == kMsgDisposed) {
      // A drag still held when the view goes is given up with it.
      if (EditorViewData* record = DataOf(view); record != nullptr && record->drag != nullptr) {
        QVMemoryPtrRelease(record->drag);
        record->drag = nullptr;
      }
    }
    if (message == kMsgKeyChanged) {
      EditorViewData* record = DataOf(view);
      // The key is made on the first key message and cached in the record. Only a change of
      // "percent" re-renders the preview and stops forwarding.
      if (record != nullptr && record->percentKey == 0) {
        record->percentKey = QVDictMakeKey("percent");
      }
      if (record != nullptr && kind == record->percentKey) {
        RenderPreview(view, 0, 1, 1);
        return kQVNoErr;
      }
    }
    return QVPlayerViewDefaultProc(message, kind, data, self);
  });
}

int32_t OutputViewCallback(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return QVEntryGuard("OutputViewCallback", [&]() -> int32_t {
    // The drag handler sees every message first. Its kQVNotHandled or kQVNoErr answers fall
    // through to OutputViewHandler.
    const int32_t answer = EffectDragHandler(message, kind, data, view);
    if (answer != kQVNotHandled && answer != kQVNoErr) return answer;
    return OutputViewHandler(message, kind, data, view);
  });
}

int32_t SourceWellHandler(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  return QVEntryGuard("SourceWellHandler", [&]() -> int32_t {
    auto* well = static_cast<QVView*>(self);
    // Messages other than drags are treated exactly as in the output view.
    if (message != kQVMsgDragClass) return OutputViewCallback(message, kind, data, self);
    const EditorViewData* record = DataOf(well);
    // While busy is set, every drag message is swallowed with kQVNoErr.
    if (record != nullptr && record->busy != 0) return kQVNoErr;
    switch (kind) {
      case kQVMsgDragOver: {
        QVRef<void> drag;
        if (data == nullptr || QVDictGetValue(data, drag.out(), kQVTypeBlock, "drag") != kQVNoErr ||
            QVDragGetItemCount(drag.get()) < 1) {
          return kQVNoErr;
        }
        return OutputViewCallback(message, kind, data, self);
      }
      case kQVMsgDragLeave:
        return OutputViewCallback(message, kind, data, self);
      case kQVMsgDragDrop:
        // Drops are taken here and never forwarded.
        return DropClip(well, data);
      default:
        return kQVNoErr;
    }
  });
}

int32_t WellFrameDrawHandler(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  return QVEntryGuard("WellFrameDrawHandler", [&]() -> int32_t {
    auto* view = static_cast<QVView*>(self);
    if (message != kQVMsgViewClass || kind != kMsgDraw) {
      return QVViewDefaultProc(message, kind, data, self);
    }
    QVRef<void> port;
    if (data == nullptr || QVDictGetValue(data, port.out(), kQVTypeBlock, "port") != kQVNoErr) {
      return kQVNoErr;
    }
    QVRect frame{};
    QVViewGetFrame(view, &frame);
    // The outline sits kFrameInset inside the frame. For example, a frame of 0,0,100,100 gives
    // 2,2,98,98, stroked kFrameWidth wide.
    const QVRect outline{frame.top + kFrameInset, frame.left + kFrameInset,
                         frame.bottom - kFrameInset, frame.right - kFrameInset};
    QVRectFrame(&outline, kFrameWidth, port.get());
    return kQVNoErr;
  });
}

QVView* AddSourceWell(QVView* parent, const char* name, const QVRect* rect) {
  // The outer view only draws the outline; the well is created as its child.
  QVView* frame = QVViewCreate(parent, WellFrameDrawHandler, nullptr, rect, 0, 1, 0, 0);
  if (frame == nullptr) return nullptr;
  QVViewSetFlags(frame, kQVViewResizesWithParent, 1, 0, 0);
  // The inner rect is in the frame's own coordinates. For example, a rect with top 10 and bottom
  // 110 gives a well from 3 to 97, inset kWellInset on each side.
  const QVRect inner{kWellInset, kWellInset, rect->bottom - rect->top - kWellInset,
                     rect->right - rect->left - kWellInset};
  QVView* well = QVViewCreateContainer(frame, kWellDataSize, SourceWellHandler, name, &inner);
  if (well == nullptr) return nullptr;
  // Only the inner well accepts drops, so SourceWellHandler receives them rather than
  // WellFrameDrawHandler.
  QVViewSetFlags(well, kQVViewAcceptsDrops, 1, 0, 0);
  QVViewSetFlags(well, kQVViewResizesWithParent, 0, 0, 0);
  return well;
}
