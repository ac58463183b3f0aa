// Parsing the script through the host's script parser, and the editor's
// alerts.
#include <string>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

// Each resource string and dialog is looked up in this file: String here, BuildOutputPanel and
// RunningIndicatorDrawHandler in the preview.
void* gFile = nullptr;

namespace {

// The message the QVScriptParser service is called with.
constexpr int32_t kParserMessage = 39;
constexpr int32_t kRemoveQuietly = 3;

// The resource string, released when the QVRef goes; it is empty when the string is missing or
// gFile is none.
QVRef<char> String(int32_t id) { return QVRef<char>(QVResourceGetString(id, gFile)); }

}  // namespace

// A missing dictionary, or a key that is absent or not a handler, answers none.
QVView* WindowView(QVDictInt* windowDict, const char* key) {
  void* view = nullptr;
  if (windowDict == nullptr || QVDictGetValue(windowDict, &view, kQVTypeHandler, key) != kQVNoErr) {
    return nullptr;
  }
  // The view is released right after the read, so the answer is lent: it stays valid only while
  // the window's dictionary keeps it.
  QVMemoryPtrRelease(view);
  return static_cast<QVView*>(view);
}

QVView* GetTextView(QVView* view) {
  // The dictionary reference is held only for the lookup, and the text view stays held by the
  // window.
  QVRef<QVDictInt> dict(view == nullptr ? nullptr : QVViewGetDict(view));
  return WindowView(dict.get(), "textView");
}

bool InputHasName(QVDictInt* windowDict) {
  // kQVErrWrongType means a name of another type than flag is there; an absent name or a flag
  // answers false.
  return QVDictGetValueAtPath(windowDict, nullptr, kQVTypeFlag, "input", "name", 0) ==
         kQVErrWrongType;
}

char* CopyScriptText(QVView* view) {
  QVView* textView = GetTextView(view);
  if (textView == nullptr) return nullptr;
  // The text comes back as a block whose size is its length; the string copy adds the terminator
  // that QVStringCreate reads up to.
  QVRef<void> block(QVTextViewGetText(textView, -2));
  if (!block) return nullptr;
  const std::string text(static_cast<const char*>(block.get()), QVMemoryPtrGetSize(block.get()));
  return QVStringCreate(0, text.c_str());
}

QVView* GetControlHolder(QVDictInt* windowDict, int32_t show) {
  QVView* holder = WindowView(windowDict, "controlHolder");
  if (holder == nullptr) return nullptr;
  // The holder's children are always removed, so each parse rebuilds the controls from scratch;
  // with show 0 its visibility is left unchanged.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewRemoveChildren, nullptr, holder, 0);
  if (show != 0) QVViewShow(holder, 1);
  return holder;
}

void ShowAlert(int32_t stringId) {
  QVRef<char> title = String(kStrAlertTitle);
  QVRef<char> message = String(stringId);
  // When either string is missing, no alert is shown.
  if (title && message) QVAlertShow(0, kQVAlertError, title.get(), message.get());
}

void ShowErrorAlert(const char* errorText) {
  QVRef<char> title = String(kStrAlertTitle);
  QVRef<char> format = String(kStrParseError);
  if (!title || !format || errorText == nullptr) return;
  // The parser's error text is put into the 8033 format string.
  QVRef<char> message(QVStringFormat(500, format.get(), errorText, 0));
  if (message) QVAlertShow(0, kQVAlertError, title.get(), message.get());
}

// A parser or runner may answer a range that is not inside the text: the
// selection is made of what lies inside it, so the error is still shown.
void SelectErrorRange(QVView* textView, int32_t start, int32_t end) {
  const int32_t length = QVTextViewGetLength(textView);
  const auto clamp = [length](int32_t v) { return v < 0 ? 0 : (v > length ? length : v); };
  end = clamp(end);
  start = clamp(start);
  // With a length of 100, start 120 and end 90, end stays 90 and start clamps to 100, then drops
  // to 90, giving an empty selection at 90.
  if (start > end) start = end;
  QVTextViewSetSelection(textView, start, end);
  QVTextViewScrollToSelection(textView, -1);
}

int32_t ParseScript(QVView* view, int32_t makeControls, int32_t showErrors) {
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  QVView* textView = WindowView(dict.get(), "textView");
  // Without a text view there is nothing to parse, and the answer is 0, with no alert.
  if (textView == nullptr) return kQVNoErr;
  QVRef<char> text(CopyScriptText(view));
  if (!text) {
    if (showErrors != 0) ShowAlert(kStrNoScript);
    return kQVNoErr;
  }
  QVRef<QVDictInt> effect;
  QVRef<char> errorText;
  int32_t errorStart = 0;
  int32_t errorEnd = 0;
  // When the request cannot be made, neither an effect nor an error comes back, so "input" is
  // removed and 0 is answered.
  if (QVRef<QVDictInt> request(QVDictCreate(0)); request) {
    char* script = text.get();
    QVDictSetValue(request.get(), &script, kQVTypeString, "script");
    void* refcon = nullptr;
    // The parser is found by its service name on every parse; the refcon it registered is passed
    // back to it.
    QVCommandProc parser = QVRegisterFindService(kQVCategoryService, "QVScriptParser", &refcon);
    // A missing parser takes the error branch but finds no error string, so no alert follows.
    if (parser != nullptr && parser(kParserMessage, 0, request.get(), refcon) == kQVNoErr) {
      QVDictGetValueAtPath(request.get(), effect.out(), kQVTypeDict, "returns", "inputData", 0);
    } else {
      QVDictGetValues(request.get(), "returns", 0, "errorStart", &errorStart, kQVTypeInt32,
                      "errorEnd", &errorEnd, kQVTypeInt32, "errorString", errorText.out(),
                      kQVTypeString, 0);
    }
  }
  if (effect) {
    QVDictDetach(effect.get(), 0, 0, 0, 0);
    QVDictInt* e = effect.get();
    // RenderPreview and HasInput rely on "input" being the last parsed effect.
    QVDictSetValue(dict.get(), &e, kQVTypeDict, "input");
    int32_t count = 0;
    QVDictCountAtPath(effect.get(), 0, &count, "parms", "public", 0);
    // Controls are built only for an effect with public parameters when asked; otherwise the
    // holder is emptied and not shown.
    if (count > 0 && makeControls != 0) {
      if (QVView* holder = GetControlHolder(dict.get(), 1)) {
        QVRect frame{};
        QVViewGetFrame(holder, &frame);
        QVView* controls = QVControlsBuildEffectParams(holder, &frame, "uiview", effect.get(), 1);
        if (controls != nullptr) {
          // The controls are placed at the holder's origin and follow its size.
          QVViewSetAttribute(controls, kQVViewAttributeOrigin, QVPoint{0, 0});
          QVViewSetFlags(controls, kQVViewResizesWithParent, 1, 1, 1);
        }
      }
    } else {
      GetControlHolder(dict.get(), 0);
    }
    return kQVNoErr;
  }
  // A failed parse drops the previous effect, so that a stale one is never rendered.
  QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "input", 0);
  // 6 is answered only when an error was shown; a failure shown nowhere still answers 0.
  if (showErrors != 0 && errorText) {
    SelectErrorRange(textView, errorStart, errorEnd);
    ShowErrorAlert(errorText.get());
    return kEditorNoEffect;
  }
  return kQVNoErr;
}
