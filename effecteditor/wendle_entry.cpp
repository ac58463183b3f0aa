// Bundle entry of Wendle: the suites, the registration, the command that
// opens an editor window, the editor's save commands, the display
// preferences' node, and the host's requests to test and open effect items.
#include <array>

#include "effecteditor/effecteditor.h"
#include "host/QVPlugin.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr int32_t kCommandOpenEditor = 9023;
constexpr int32_t kToolsMenu = 13;
constexpr int32_t kOptionsOpen = 3;
// CanOpen accepts only subtypes inside this inclusive range. For example, 11, 12 and 15 pass,
// while 10 and 16 answer kQVNotHandled.
constexpr int32_t kFirstEffectSubtype = 11;
constexpr int32_t kLastEffectSubtype = 15;

// The suites fetched at selector 2, in the order they are fetched; the
// first refusal stops the fetch. Some are fetched and never called.
inline constexpr std::size_t kSuiteCount = 34;
// Each row pairs a global's name with a fetch function built from that global's address and its
// suite id. The row count must equal kSuiteCount: with more rows the array does not compile, and
// with fewer rows the trailing rows are value-initialized.
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},
    {"gBlitLib", QVSuiteFetch<&gBlitLib, kQVBlitSuiteID>},
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},
    {"gRenderLib", QVSuiteFetch<&gRenderLib, kQVRenderSuiteID>},
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},
    {"gTextLib", QVSuiteFetch<&gTextLib, kQVTextSuiteID>},
    {"gGeometryLib", QVSuiteFetch<&gGeometryLib, kQVGeometrySuiteID>},
    {"gImageProcLib", QVSuiteFetch<&gImageProcLib, kQVImageProcSuiteID>},
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},
    {"gVuskLib", QVSuiteFetch<&gVuskLib, kQVVuskSuiteID>},
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},
    {"gPlayerViewLib", QVSuiteFetch<&gPlayerViewLib, kQVPlayerViewSuiteID>},
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},
    {"gClipCreateLib", QVSuiteFetch<&gClipCreateLib, kQVClipCreateSuiteID>},
    {"gProjectItemTableLib", QVSuiteFetch<&gProjectItemTableLib, kQVProjectItemTableSuiteID>},
    {"gCompositingLib", QVSuiteFetch<&gCompositingLib, kQVCompositingSuiteID>},
}};

// Registers under the fixed class "WendleUI", with the display name read from the resources of
// `object` and PluginMainEntry as the message handler. The name string is released once
// QVRegisterPlugin returns. Register answers kQVNoErr in every case.
int32_t Register(void* object) {
  char* name = QVResourceGetString(kStrDisplayName, object);
  QVRegisterPlugin("WendleUI", name, 0, PluginMainEntry, object);
  QVMemoryPtrRelease(name);
  return kQVNoErr;
}

// gFile is stored before anything else, because the command registrations below and every resource
// lookup in both files read it.
void StartUp(void* file) {
  gFile = file;
  QVMenuAddCommand(kCommandOpenEditor, kStrOpenCommand, 0, gFile, 1, "tools", PluginMainEntry,
                   gFile);
  // The three save commands get no location and no handler of their own, and each uses its command
  // id as its string id.
  for (int32_t id : {kCmdSaveText, kCmdSaveEffect, kCmdSaveEncodedEffect}) {
    QVMenuAddCommand(id, id, 0, gFile, 0, nullptr, nullptr, gFile);
  }
  // The open command has to be added before it can be inserted into menu kToolsMenu.
  QVMenuInsertCommand(kToolsMenu, kCommandOpenEditor);
  QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "wendle", 0);
}

// Answers the "options" integer, or 1 when the parameters are null or the read fails. Since 1
// never equals kOptionsOpen, a missing value makes both CanOpen and OpenItem refuse.
int32_t Options(QVDictInt* parameters) {
  int32_t options = 1;
  if (parameters != nullptr &&
      QVDictGetValue(parameters, &options, kQVTypeInt32, "options") != kQVNoErr) {
    options = 1;
  }
  return options;
}

// Handles a request only when the parameters exist, options equal kOptionsOpen, and clipID/subtype
// reads as an integer inside the range. For example, options 3 with subtype 12 gives kQVNoErr,
// while options 1 or subtype 16 gives kQVNotHandled.
int32_t CanOpen(QVDictInt* parameters) {
  int32_t subtype = 0;
  if (parameters == nullptr || Options(parameters) != kOptionsOpen ||
      QVDictGetValueAtPath(parameters, &subtype, kQVTypeInt32, "clipID", "subtype", 0) !=
          kQVNoErr) {
    return kQVNotHandled;
  }
  return subtype >= kFirstEffectSubtype && subtype <= kLastEffectSubtype ? kQVNoErr : kQVNotHandled;
}

// An item without a script: the clip viewer shows its source when it still
// lies in an open project.
int32_t OpenItemSource(QVDictInt* item) {
  // An item that is no longer valid gets a note alert, and the request still answers kQVNoErr
  // rather than kQVNotHandled.
  if (!QVProjectItemIsValid(item)) {
    QVRef<char> text(QVResourceGetString(kStrNotInProject, gFile));
    QVAlertShow(0, kQVAlertNote, nullptr, text ? text.get() : "");
    return kQVNoErr;
  }
  QVRef<QVDictInt> source;
  // If the item has no readable source, the request ends quietly with kQVNoErr.
  if (QVDictGetItemSource(item, source.out(), 0) != kQVNoErr) return kQVNoErr;
  QVRef<QVDictInt> clip;
  // The viewer is opened only when clip creation succeeded. Whichever step failed, its error is
  // what gets returned.
  int32_t answer = QVClipCreateFromSource(source.get(), clip.out());
  if (answer == kQVNoErr) answer = QVClipOpenInViewer(clip.get(), 0, 0);
  return answer;
}

int32_t OpenItem(QVDictInt* parameters) {
  QVRef<QVDictInt> item;
  // The clip dictionary is read before the options are checked. Either failing answers
  // kQVNotHandled.
  if (parameters == nullptr ||
      QVDictGetValue(parameters, item.out(), kQVTypeDict, "clipID") != kQVNoErr) {
    return kQVNotHandled;
  }
  if (Options(parameters) != kOptionsOpen) return kQVNotHandled;
  uint8_t encoded = 0;
  // The read's result is ignored. If the key is missing, `encoded` stays 0 and the item is treated
  // as not encoded.
  QVDictGetValue(item.get(), &encoded, kQVTypeBool, "encoded");
  if (encoded != 0) {
    ShowAlert(kStrEncodedNotOpened);
    return kQVNoErr;
  }
  QVRef<char> script;
  // When parms/private/script is missing or reads as null, the item's source is shown instead of
  // an editor.
  if (QVDictGetValueAtPath(item.get(), script.out(), kQVTypeString, "parms", "private", "script",
                           0) != kQVNoErr ||
      !script) {
    return OpenItemSource(item.get());
  }
  QVView* window = OpenEditorWindow();
  // A window that cannot be made still answers kQVNoErr.
  if (window == nullptr) return kQVNoErr;
  // The text view takes its own copy, with room for its line endings to
  // be converted.
  const auto size = static_cast<int32_t>(QVMemoryPtrGetSize(script.get()));
  // For example, a 100-byte script gets a 201-byte copy. If the copy fails, the window opens with
  // no script text.
  if (QVRef<char> copy(QVStringCreate(size * 2 + 1, script.get())); copy) {
    SetScriptText(copy.get(), window);
  }
  QVViewShow(window, 1);
  // The window is marked clean only after the text is set, so the loaded script starts out
  // unmodified in its text view.
  MarkScriptClean(window);
  return kQVNoErr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object) {
  // Every selector goes through QVPluginStartSelector together with the suite table and Register.
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// Dispatches on message class and kind. Startup goes to StartUp with the reference, can-open goes
// to CanOpen, and open goes to OpenItem. Any run-class message answers kQVNoErr, and menu-enable
// answers kQVNoErr without enabling anything. All other messages answer kQVNotHandled.
int32_t PluginMainEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference) {
  return QVEntryGuard("PluginMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass && kind == kQVMsgStartup) {
      StartUp(reference);
      return kQVNoErr;
    }
    if (message == kQVMsgStartupClass && kind == kQVMsgCanOpen) return CanOpen(parameters);
    if (message == kQVMsgOpenClass && kind == kQVMsgOpen) return OpenItem(parameters);
    if (message == kQVMsgRunClass) {
      if (kind == kQVMsgRun) {
        // Only kQVMsgRun opens a window, and each run makes a new one.
        if (QVView* window = OpenEditorWindow()) QVViewShow(window, 1);
      }
      return kQVNoErr;
    }
    if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable) return kQVNoErr;
    return kQVNotHandled;
  });
}
