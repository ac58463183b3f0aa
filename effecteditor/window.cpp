// The editor window: a document window holding the script area (the text
// view) and the input area (two source wells and the parameter area), with
// the dictionary every view of the window shares; the close prompt; the
// editor's own menu while an editor view is active; storing the parsed
// effect in the host's effects.
#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

namespace {

constexpr int32_t kStrClosePrompt = 8031;
constexpr int32_t kStrUntitled = 8032;
constexpr int32_t kStrScriptTitle = 8050;
constexpr int32_t kStrInputTitle = 8051;
constexpr int32_t kStrSource1 = 8052;
constexpr int32_t kStrSource2 = 8053;
constexpr int32_t kEditorMenu = 8000;
constexpr int32_t kWindowKind = 4;
constexpr int32_t kAttributeKeepsFrame = 49;
// The plug-in data of each area must be large enough for an EditorViewData, because SetRole and
// SetEditorMenusActive cast that data to it.
constexpr int32_t kAreaDataSize = 240;
constexpr int32_t kTextWidth = 2000;
constexpr uint32_t kTextFlags = 0x20c001;
constexpr int32_t kLabelStyle = 48;
constexpr int32_t kParmsIndent = 136;
constexpr int32_t kImageWidth = 320;
constexpr int32_t kImageHeight = 240;
// These are the three-button alert answers ClosePrompt acts on: 3 saves as text, 2 cancels the
// close, and any other answer closes without saving.
constexpr int32_t kAnswerAlternate = 3;  // save
constexpr int32_t kAnswerCancel = 2;
constexpr int32_t kPromptCapacity = 500;

// Editor views active now, over every window.
int32_t gActiveViews = 0;

// QVRect is ordered top, left, bottom, right. For example, RectAt(5, 18, 126, 96) gives {18, 5,
// 114, 131}.
QVRect RectAt(int32_t left, int32_t top, int32_t width, int32_t height) {
  return QVRect{top, left, top + height, left + width};
}

// Views without plug-in data are left untouched.
void SetRole(QVView* container, EditorViewRole role) {
  if (auto* data = static_cast<EditorViewData*>(QVViewGetPluginData(container))) data->role = role;
}

void SetTitle(QVView* view, int32_t stringId) {
  // If the string is missing, the view's text stays as it was.
  if (QVRef<char> text(QVResourceGetString(stringId, gFile)); text) {
    QVViewSetText(view, text.get(), 1);
  }
}

// Flags and attribute every area of the window has.
void PrepareArea(QVView* area, EditorViewRole role, int32_t titleId) {
  SetRole(area, role);
  QVViewSetFlags(area, kQVViewResizesWithParent, 1, 1, 0);
  QVViewSetAttribute(area, kQVViewAttributeOrigin, QVPoint{0, 0});
  SetTitle(area, titleId);
}

// Labels share the wells' left edge of 5 and width of 126. Each label is 18 high, so a label at 0
// ends where the well at 18 begins, and a label at 117 ends where the well at 135 begins.
void AddLabel(QVView* parent, int32_t top, int32_t stringId) {
  QVRef<char> text(QVResourceGetString(stringId, gFile));
  const QVRect rect = RectAt(5, top, 126, 18);
  QVControlCreateStaticText(parent, 0, &rect, nullptr, kLabelStyle, text ? text.get() : "");
}

// The window's dictionary with its images, sources, timer and views, bound
// to both areas; nothing when a part cannot be made.
void BuildDictionary(QVView* scriptArea, QVView* inputArea, QVView* textView, QVView* parms) {
  QVRef<QVDictInt> dict(QVDictCreate(0));
  const QVRect imageRect = RectAt(0, 0, kImageWidth, kImageHeight);
  QVRef<void> out(QVImageCreate(&imageRect, 32));
  QVRef<void> src1(QVImageCreate(&imageRect, 32));
  QVRef<void> src2(QVImageCreate(&imageRect, 32));
  QVRef<void> msg1(NewTestClip(nullptr, 0.0));
  QVRef<void> msg2(NewTestClip(nullptr, 0.0));
  // Every part is made before any is checked. If any part is missing, the function returns before
  // binding, so neither area gets a dictionary.
  if (!dict || !out || !src1 || !src2 || !msg1 || !msg2) return;
  for (void* image : {out.get(), src1.get(), src2.get()}) QVImageClear(image);
  // QVDictSetValues takes the addresses of the values, so the raw pointers are held in locals
  // first.
  void* o = out.get();
  void* s1 = src1.get();
  void* s2 = src2.get();
  void* m1 = msg1.get();
  void* m2 = msg2.get();
  const double percent = 0.0;
  const double direction = 0.05;
  const uint8_t running = 0;
  QVDictSetValues(dict.get(), 0, "parserOut", &o, kQVTypeBlock, "src1", &s1, kQVTypeBlock, "msg1",
                  &m1, kQVTypeHandler, "src2", &s2, kQVTypeBlock, "msg2", &m2, kQVTypeHandler,
                  "percent", &percent, kQVTypeFloat64, "direction", &direction, kQVTypeFloat64,
                  "running", &running, kQVTypeBool, 0);
  // The timer is optional; without it, the dictionary simply has no "timer" entry. When it exists,
  // it calls EditorWindowHandler with the parameter view as its reference.
  if (QVRef<void> timer(QVTimerCreate(EditorWindowHandler, 0, parms, 0, 0, 10)); timer) {
    void* t = timer.get();
    QVDictSetValue(dict.get(), &t, kQVTypeBlock, "timer");
  }
  QVViewLink(inputArea, scriptArea);
  // Stored as handler entries, so that any view bound to this dictionary can reach the text view,
  // the input area and the parameter area.
  QVDictSetValues(dict.get(), 0, "textView", &textView, kQVTypeHandler, "inputView", &inputArea,
                  kQVTypeHandler, "controlHolder", &parms, kQVTypeHandler, 0);
  // Both areas are bound to the same dictionary, so the script area and the input area share one
  // state.
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict.get(), scriptArea, 0);
  QVViewSendMessage(kQVMsgViewClass, kQVMsgViewBind, dict.get(), inputArea, 0);
}

// The effect name for the close prompt: the parsed effect's, or string 8032.
QVRef<char> EffectName(QVDictInt* dict) {
  // Falls back to string kStrUntitled when the dictionary is null, the read fails, or the read
  // yields null. The fallback itself can be null, which ClosePrompt checks.
  QVRef<char> name;
  if (dict != nullptr &&
      QVDictGetValueAtPath(dict, name.out(), kQVTypeString, "input", "name", 0) == kQVNoErr &&
      name) {
    return name;
  }
  return QVRef<char>(QVResourceGetString(kStrUntitled, gFile));
}

}  // namespace

// Answers the script area, which callers treat as the window: they set its text, show it and mark
// it clean. Without the title string, no window is made.
QVView* OpenEditorWindow() {
  QVRef<char> title(QVResourceGetString(kStrWindowTitle, gFile));
  if (!title) return nullptr;
  QVView* window = QVWindowCreate(kWindowKind, title.get(), 0, 0, 1);
  if (window == nullptr) return nullptr;
  QVWindowSetAttribute(window, kAttributeKeepsFrame);
  QVRect content{};
  QVWindowGetContentRect(window, &content);
  // Rebased to origin 0,0 with the same size. For example, content {50, 20, 450, 620} becomes {0,
  // 0, 400, 600}.
  content = RectAt(0, 0, content.right - content.left, content.bottom - content.top);

  QVView* scriptArea = QVViewCreateContainer(window, kAreaDataSize, EditorWindowHandler,
                                             "parserTextWrapper", &content);
  if (scriptArea == nullptr) return nullptr;
  PrepareArea(scriptArea, kEditorScriptArea, kStrScriptTitle);
  const QVRect destination = RectAt(0, 0, kTextWidth, content.bottom);
  QVView* text = QVTextViewCreate(scriptArea, "parsertext", &content, &destination, 0, kTextFlags);
  // Without a text view, the window is still built, but BuildDictionary is skipped.
  if (text != nullptr) {
    QVViewSetAttribute(text, kQVViewAttributeOrigin, QVPoint{0, 0});
    QVTextViewSetStyle(text, 3, -1);
    QVTextViewSetModified(text, 0);
    QVViewSetFocus(text);
  }

  QVView* inputArea = QVViewCreateContainer(window, kAreaDataSize, EditorWindowHandler,
                                            "parserInputWrapper", &content);
  // From here on, a failure still answers the script area, holding only the parts made so far.
  if (inputArea == nullptr) return scriptArea;
  PrepareArea(inputArea, kEditorInputArea, kStrInputTitle);
  const QVRect well1 = RectAt(5, 18, 126, 96);
  const QVRect well2 = RectAt(5, 18 + 117, 126, 96);
  AddSourceWell(inputArea, "src1", &well1);
  AddSourceWell(inputArea, "src2", &well2);
  AddLabel(inputArea, 0, kStrSource1);
  AddLabel(inputArea, 117, kStrSource2);
  // The indent clears the wells: their left of 5 plus their width of 126 gives 131, and 5 more
  // gives 136.
  const QVRect parmsRect =
      RectAt(content.left + kParmsIndent, content.top, content.right - content.left - kParmsIndent,
             content.bottom - content.top);
  QVView* parms = QVViewCreate(inputArea, ParmsViewHandler, "parserParms", &parmsRect, 0, 1, 0, 0);
  if (parms == nullptr) return scriptArea;
  QVViewSetFlags(parms, kQVViewResizesWithParent, 1, 1, 0);
  // Unlike the areas, which use origin 0,0, the parameter view's origin is its own top-left
  // corner, given as top then left.
  QVViewSetAttribute(parms, kQVViewAttributeOrigin, QVPoint{parmsRect.top, parmsRect.left});
  if (text != nullptr) BuildDictionary(scriptArea, inputArea, text, parms);
  return scriptArea;
}

// Counts active editor views across every window. The editor menu is enabled when the count goes
// from 0 to 1 and disabled when it returns to 0. The per-view flag turns repeated calls into
// no-ops, so a view is never counted twice. For example, two activations give 2, and one
// deactivation gives 1 with the menu staying enabled. Views without data, or calls made before
// gFile is set, change nothing.
void SetEditorMenusActive(QVView* view, int32_t active) {
  auto* data = static_cast<EditorViewData*>(QVViewGetPluginData(view));
  if (gFile == nullptr || data == nullptr || data->active == (active != 0 ? 1 : 0)) return;
  if (active != 0) {
    if (++gActiveViews == 1) QVMenuEnable(gFile, kEditorMenu, 1);
  } else {
    if (--gActiveViews == 0) QVMenuDisable(gFile, kEditorMenu, 1);
  }
  data->active = active != 0 ? 1 : 0;
}

int32_t ActiveEditorViews() { return gActiveViews; }

void MarkScriptClean(QVView* view) {
  // Works from any view that GetTextView resolves, and does nothing when it resolves none.
  if (QVView* text = GetTextView(view)) QVTextViewSetModified(text, 0);
}

int32_t ClosePrompt(QVView* view) {
  QVView* text = GetTextView(view);
  // An empty or missing script closes without asking. Otherwise the prompt appears whenever there
  // is text, whatever its modified flag.
  if (text == nullptr || QVTextViewGetLength(text) <= 0) return kQVNoErr;
  // The parse's answer is ignored. The name comes from whatever input/name the dictionary holds
  // afterwards.
  ParseScript(view, 0, 0);
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  QVRef<char> name = EffectName(dict.get());
  QVRef<char> format(QVResourceGetString(kStrClosePrompt, gFile));
  // If the format or name string is missing, or formatting fails, the window closes without
  // asking.
  if (!format || !name) return kQVNoErr;
  QVRef<char> prompt(QVStringFormat(kPromptCapacity, format.get(), name.get(), 0));
  if (!prompt) return kQVNoErr;
  switch (QVAlertShow(0, kQVAlertThreeButton, nullptr, prompt.get())) {
    case kAnswerAlternate:
      return SaveEffect(view, kSaveText);
    case kAnswerCancel:
      return kQVErrCancelled;
    default:
      return kQVNoErr;
  }
}

void StoreEffect(QVView* view) {
  // The preview render must succeed before anything is stored.
  if (RenderPreview(view, 1, 0, 1) != kQVNoErr) return;
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  // A missing dictionary gets the same no-name alert as an unnamed input.
  if (!dict || !InputHasName(dict.get())) {
    ShowAlert(kStrNoEffectName);
    return;
  }
  QVRef<QVDictInt> input;
  QVRef<QVDictInt> copy;
  // If the read or the duplicate fails, the function returns before QVUndoBegin. That way every
  // QVUndoBegin here is matched by a QVUndoEnd around the commit.
  if (QVDictGetValue(dict.get(), input.out(), kQVTypeDict, "input") != kQVNoErr ||
      QVDictDuplicate(input.get(), copy.out(), 0) != kQVNoErr) {
    return;
  }
  QVUndoBegin(nullptr, 1, 0);
  QVDictCommitCopy(copy.get());
  QVUndoEnd(nullptr, 1);
  MarkScriptClean(view);
}

// Role 0, used by the parameter view, enables only store, run, find and the display menus. Any
// nonzero role also enables the three save commands, and only kEditorScriptArea adds the snippet
// range and open-text. Find next and find previous are enabled only while gFindString is
// non-empty.
void EnableEditorCommands(int32_t role) {
  for (int32_t id : {kCmdStore, kCmdRunMenu, kCmdRun}) QVMenuEnableCommand(id, 1);
  if (role != 0) {
    for (int32_t id : {kCmdSaveEffect, kCmdSaveEncodedEffect, kCmdSaveText}) {
      QVMenuEnableCommand(id, 1);
    }
  }
  if (role == kEditorScriptArea) {
    QVMenuEnableRange(kCmdFirstSnippet, kCmdLastSnippet, 0);
    QVMenuEnableCommand(kCmdOpenText, 1);
  }
  QVMenuEnableCommand(kCmdFind, 1);
  if (gFindString[0] != '\0') {
    QVMenuEnableCommand(kCmdFindNext, 1);
    QVMenuEnableCommand(kCmdFindPrevious, 1);
  }
  UpdateDisplayMenus();
}

int32_t ParmsViewHandler(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return QVEntryGuard("ParmsViewHandler", [&]() -> int32_t {
    // Menu setup here enables commands with role 0. The message then always goes to
    // QVViewDefaultProc as well, so the default handling is never skipped.
    if (message == kQVMsgViewClass && kind == kMsgMenuSetup) EnableEditorCommands(0);
    return QVViewDefaultProc(message, kind, data, view);
  });
}
