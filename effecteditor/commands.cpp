// The editor's view handler: timer ticks step the preview, the run button
// starts it, the window commands reach the code that carries them out, the
// script area prompts before it closes, activation shows the editor's menu,
// and a disposed view gives up what it owns in the window's dictionary.
// Everything else gets the host's default handling.
#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

namespace {

// Messages are sorted by their class and kind, and each matching pair either handles the message
// alone or does its own work and then passes it to QVViewDefaultProc. View commands come from the
// message's "command" entry and go to HandleEditorCommand, whose true answer means the command was
// not taken and falls to the default handling. Whether the preview runs is read from the "running"
// flag of the view's dictionary, counted as not running when the dictionary or the flag is
// missing. All handler work runs inside QVEntryGuard under the handler's name.
bool Running(QVView* view) {
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  uint8_t running = 0;
  if (dict) QVDictGetValue(dict.get(), &running, kQVTypeBool, "running");
  return running != 0;
}

constexpr int32_t kMsgCloseRequest = 2;  // (7,2)
constexpr int32_t kMsgDisposed = 3;      // (7,3)
constexpr int32_t kMsgActivate = 7;      // (1,7)
constexpr int32_t kMsgDeactivate = 8;    // (1,8)
constexpr int32_t kMsgKeyDown = 66;
constexpr int32_t kMsgKeyUp = 67;

// A view without plugin data counts as role 0, so it gets no close prompt and its menu setup uses
// role 0.
int32_t RoleOf(QVView* view) {
  const auto* data = static_cast<const EditorViewData*>(QVViewGetPluginData(view));
  return data == nullptr ? 0 : data->role;
}
constexpr int32_t kRemoveQuietly = 3;

// A view of the window is being disposed of: the preview stops, and the
// entries the view owns leave the window's dictionary, so that the views
// and the dictionary holding each other are let go.
void TearDown(QVView* view) {
  // These two steps come before the dictionary check, so they also happen for a view with no
  // dictionary or no plugin data.
  StopPreview(view);
  SetEditorMenusActive(view, 0);
  QVRef<QVDictInt> dict(QVViewGetDict(view));
  const auto* data = static_cast<const EditorViewData*>(QVViewGetPluginData(view));
  if (!dict || data == nullptr) return;
  switch (data->role) {
    case kEditorInputArea:
      QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "inputView", 0);
      QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "controlHolder", 0);
      break;
    case kEditorOutputPanel:
      QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "outputView", 0);
      break;
    case kEditorScriptArea: {
      QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "timer", 0);
      QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "textView", 0);
      QVRef<QVView> panel;
      // The panel is closed only when "outputView" is present (the flag probe answering
      // kQVErrWrongType) and "outputPanel" holds a handler to send the close to.
      if (QVDictGetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "outputView", 0) ==
              kQVErrWrongType &&
          QVDictGetValue(dict.get(), panel.out(), kQVTypeHandler, "outputPanel") == kQVNoErr) {
        QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "outputView", 0);
        QVViewSendMessage(kQVMsgOpenClass, kQVMsgClose, nullptr, panel.get(), 0);
      }
      break;
    }
    default:
      break;
  }
  // This is removed for every role, including the default case, once the dictionary and plugin
  // data exist.
  QVDictRemoveAtPath(dict.get(), kRemoveQuietly, "outputPanel", 0);
}

}  // namespace

bool HandleEditorCommand(int32_t command, QVView* view) {
  // The snippet range is inclusive and is checked before any other command.
  if (command >= kCmdFirstSnippet && command <= kCmdLastSnippet) {
    InsertSnippet(view, command);
    // A false answer means the command was handled, and the caller then skips the default
    // handling.
    return false;
  }
  if (IsDisplayCommand(command)) {
    RunDisplayCommand(command, view);
    return false;
  }
  switch (command) {
    case kCmdFind:
      RunFindDialog(view);
      return false;
    case kCmdFindNext:
    case kCmdFindPrevious:
      FindInScript(view, command == kCmdFindNext);
      return false;
    case kCmdStepBack:
    case kCmdStepForward:
      StepPreview(view, command == kCmdStepForward ? 1 : -1);
      return false;
    case kCmdStopPreview:
      StopPreview(view);
      return false;
    case kCmdSaveEffect:
    case kCmdSaveEncodedEffect:
    case kCmdSaveText:
      // The offset from kCmdSaveEffect picks the save kind; for example, a command at
      // kCmdSaveEffect + 2 asks for kSaveEffect + 2.
      SaveEffect(view, command - kCmdSaveEffect + kSaveEffect);
      return false;
    case kCmdOpenText:
      OpenScriptText(view);
      return false;
    case kCmdStore:
      StoreEffect(view);
      return false;
    case kCmdRun:
    case kCmdRunMenu:
      // Both run commands toggle the preview, using the view's "running" flag.
      if (Running(view)) {
        StopPreview(view);
      } else {
        StartPreview(view);
      }
      return false;
    default:
      return true;
  }
}

int32_t EditorWindowHandler(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  return QVEntryGuard("EditorWindowHandler", [&]() -> int32_t {
    auto* view = static_cast<QVView*>(self);
    // Each timer tick advances the preview one step and does not reach the default handling.
    if (message == kQVMsgMenuClass && kind == kQVMsgTimerTick) {
      StepPreview(view, 1);
      return kQVNoErr;
    }
    if (message == kQVMsgMenuClass && (kind == kMsgActivate || kind == kMsgDeactivate)) {
      SetEditorMenusActive(view, kind == kMsgActivate ? 1 : 0);
      return QVViewDefaultProc(message, kind, data, self);
    }
    if (message == kQVMsgViewClass && (kind == kMsgKeyDown || kind == kMsgKeyUp)) {
      return QVViewDefaultProc(message, kind, data, self);
    }
    // Only the script area prompts; other roles accept the close and skip the default handling.
    if (message == kQVMsgViewClass && kind == kMsgCloseRequest) {
      return RoleOf(view) == kEditorScriptArea ? ClosePrompt(view) : kQVNoErr;
    }
    if (message == kQVMsgViewClass && kind == kMsgMenuSetup) {
      EnableEditorCommands(RoleOf(view));
      return QVViewDefaultProc(message, kind, data, self);
    }
    if (message == kQVMsgViewClass && kind == kMsgDisposed) {
      TearDown(view);
      return QVViewDefaultProc(message, kind, data, self);
    }
    if (message == kQVMsgViewClass && kind == kQVMsgViewCommand) {
      int32_t command = 0;
      // Missing data, an unreadable command or a command that was not taken all fall to the
      // default handling.
      if (data == nullptr || QVDictGetValue(data, &command, kQVTypeInt32, "command") != kQVNoErr ||
          HandleEditorCommand(command, view)) {
        return QVViewDefaultProc(message, kind, data, self);
      }
      return kQVNoErr;
    }
    if (message == kQVMsgViewClass && kind == kQVMsgViewChanged) {
      QVRef<QVView> control;
      if (data != nullptr &&
          QVDictGetValue(data, control.out(), kQVTypeHandler, "view") == kQVNoErr &&
          QVViewIsNamed(control.get(), "run")) {
        // A changed "run" control only starts the preview, unlike kCmdRun, which toggles it; every
        // change returns without the default handling.
        StartPreview(view);
      }
      return kQVNoErr;
    }
    return QVViewDefaultProc(message, kind, data, self);
  });
}
