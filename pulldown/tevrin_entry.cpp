// Bundle entry of Tevrin: the suites, the registration and menu commands, the published suite,
// the command callback with its undo groups and enable tests, and the selection the commands
// work on.
#include <array>

#include "pulldown/tevrin_private.h"

// Starts the Tevrin bundle and answers its host messages. PluginStart handles the plug-in-file
// selector itself by publishing the one-function suite. Every other selector goes to
// QVPluginStartSelector, together with the suite table and Register, which adds the menu commands.
// PluginMainEntry then takes the start-up message, which stores the plug-in file and interns the
// keys. It also takes run and menu-enable messages, both routed through the kCommands table.
// Commands that change host data run inside one undo group. The selection they act on comes from
// the front window.
QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

extern "C" {
// Each stays 0 until InternKeys runs at the start-up message; kKeys lists them with their texts.
int32_t gChildrenKey = 0;
int32_t gClipKey = 0;
int32_t gTypeKey = 0;
int32_t gFileKey = 0;
int32_t gClipArrayKey = 0;
int32_t gItemArrayKey = 0;
int32_t gSpecArrayKey = 0;
int32_t gPrimarySpecKey = 0;
int32_t gRootBrowserClipKey = 0;
int32_t gSubTypeKey = 0;
int32_t gRemovalMethodKey = 0;
int32_t gClipOptionsKey = 0;
int32_t gSequencesPresentInSelectionKey = 0;

// The whole published suite: its only function does nothing and answers 0.
int32_t TevrinSuiteStub(void) { return kQVNoErr; }
const TevrinSuite gTevrinTable = {TevrinSuiteStub};
// PublishSuite hands the host the address of this pointer, not the table itself.
const TevrinSuite* gTevrinLib = &gTevrinTable;
}

namespace {

// The suites fetched at selector 2, in the order they are fetched; the first refusal stops the
// fetch. Most are fetched and never called.
inline constexpr std::size_t kSuiteCount = 41;
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                       // 2
    {"gBlitLib", QVSuiteFetch<&gBlitLib, kQVBlitSuiteID>},                                   // 3
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 4
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 5
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 6
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 7
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                   // 8
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 9
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 10
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 11
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 12
    {"gTextLib", QVSuiteFetch<&gTextLib, kQVTextSuiteID>},                                   // 13
    {"gGeometryLib", QVSuiteFetch<&gGeometryLib, kQVGeometrySuiteID>},                       // 14
    {"gImageProcLib", QVSuiteFetch<&gImageProcLib, kQVImageProcSuiteID>},                    // 15
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                       // 16
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 17
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 18
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 19
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 20
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 21
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 22
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 23
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},           // 24
    {"gPlayerViewLib", QVSuiteFetch<&gPlayerViewLib, kQVPlayerViewSuiteID>},                 // 25
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},                             // 26
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 27
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 28
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 29
    {"gCaptureLib", QVSuiteFetch<&gCaptureLib, kQVCaptureSuiteID>},                          // 30
    {"gPreferencesLib", QVSuiteFetch<&gPreferencesLib, kQVPreferencesSuiteID>},              // 31
    {"gDeckLib", QVSuiteFetch<&gDeckLib, kQVDeckSuiteID>},                                   // 32
    {"gPlaybackLib", QVSuiteFetch<&gPlaybackLib, kQVPlaybackSuiteID>},                       // 33
    {"gClipAttributesLib", QVSuiteFetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},     // 34
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},              // 35
    {"gDVCodecUtilsLib", QVSuiteFetch<&gDVCodecUtilsLib, kQVDVCodecUtilsSuiteID>},           // 36
    {"gClipAdjustLib", QVSuiteFetch<&gClipAdjustLib, kQVClipAdjustSuiteID>},                 // 37
    {"gClipIteratorLib", QVSuiteFetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},           // 38
    {"gTimecodeLib", QVSuiteFetch<&gTimecodeLib, kQVTimecodeSuiteID>},                       // 39
    {"gMulticlipLib", QVSuiteFetch<&gMulticlipLib, kQVMulticlipSuiteID>},                    // 40
    {"gClipViewersLib", QVSuiteFetch<&gClipViewersLib, kQVClipViewersSuiteID>},              // 41
}};

// One key to intern: the global that receives the id and the text it is made from.
struct KeyRow {
  int32_t* global;
  const char* text;
};
inline constexpr std::size_t kKeyCount = 13;
// Interned in this order at start-up.
constexpr std::array<KeyRow, kKeyCount> kKeys = {{
    {&gChildrenKey, "children"},
    {&gClipKey, "clip"},
    {&gTypeKey, "type"},
    {&gFileKey, "file"},
    {&gClipArrayKey, "clipArray"},
    {&gItemArrayKey, "itemArray"},
    {&gSpecArrayKey, "specArray"},              // interned, read by nothing
    {&gPrimarySpecKey, "primarySpec"},          // interned, read by nothing
    {&gRootBrowserClipKey, "rootBrowserClip"},  // interned, read by nothing
    {&gSubTypeKey, "subtype"},
    {&gRemovalMethodKey, "removalMethod"},
    {&gClipOptionsKey, "clipOptions"},
    {&gSequencesPresentInSelectionKey, "sequencesPresentInSelection"},
}};

// The message number sent to the front window for both its "total" and its "selection" requests.
constexpr int32_t kFrontWindowRequests = 49;

// Adapts DebugInsertPulldown to the run signature; the parameters are not read.
int32_t RunDebugInsertPulldown(QVDictInt*) { return DebugInsertPulldown(); }
bool AlwaysEnabled() { return true; }

// One row per command. RunCommand and EnableTest both find the row by the "command" id of the
// message's parameters.
struct CommandRow {
  int32_t id;
  int32_t (*run)(QVDictInt* parameters);
  bool (*enabled)();
  bool undoGroup;  // the command changes host data: it runs inside one undo group
};
inline constexpr std::size_t kCommandCount = 3;
constexpr std::array<CommandRow, kCommandCount> kCommands = {{
    {kCommandRemovePulldown, RemovePulldownFromClips, EnablePulldownMenuCommand, true},
    {kCommandConform, ConformClips25To24, EnableConformMenuCommand, true},
    // Defined by no menu item, yet answered and run when asked for.
    {kCommandDebugInsertPulldown, RunDebugInsertPulldown, AlwaysEnabled, false},
}};

// Linear search of the three rows; null for an id no row holds.
const CommandRow* FindCommandRow(int32_t id) {
  for (const CommandRow& row : kCommands) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The int32 "command" of the parameters; 0 when absent.
int32_t CommandOf(QVDictInt* parameters) {
  // A missing dictionary or a failed read gives 0, an id no row holds, so the message is answered
  // without running anything.
  int32_t command = 0;
  if (parameters == nullptr ||
      QVDictGetValue(parameters, &command, kQVTypeInt32, "command") != kQVNoErr) {
    return 0;
  }
  return command;
}

// An unknown command answers 0 rather than kQVNotHandled. When QVUndoBegin fails, its code is
// answered and the command never runs.
int32_t RunCommand(QVDictInt* parameters) {
  const CommandRow* row = FindCommandRow(CommandOf(parameters));
  if (row == nullptr) return kQVNoErr;
  if (!row->undoGroup) return row->run(parameters);
  if (const int32_t err = QVUndoBegin(nullptr, 1, 0)) return err;
  const int32_t result = row->run(parameters);
  // Reached whatever the command answered, so an opened group is always closed. The second
  // argument is 1 only when the command answered 0.
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  return result;
}

// Unknown ids answer 0, as if enabled; a known row whose test says no answers kQVNotHandled.
int32_t EnableTest(QVDictInt* parameters) {
  const CommandRow* row = FindCommandRow(CommandOf(parameters));
  if (row == nullptr) return kQVNoErr;
  return row->enabled() ? kQVNoErr : kQVNotHandled;
}

// Selector 1: the plug-in file, then the suite of this bundle (its publication may fail
// without keeping the bundle from starting).
int32_t PublishSuite(void* object) {
  QVRegisterPluginFile(object);
  QVDictPublishSuite(&kTevrinSuiteID, &gTevrinLib);
  return kQVNoErr;
}

// Selector 3. The host hands over the plug-in file with (4,12), after this selector: until
// then the menu commands are defined with the selector's own object, which is that file, so
// that their titles resolve and their reference comes back to the callback.
int32_t Register(void* object) {
  // The display name string is released once the plug-in is registered with it.
  char* name = QVResourceGetString(kStringDisplayName, object);
  QVRegisterPlugin("Tevrin", name, kTevrinCategory, PluginMainEntry, object);
  QVMemoryPtrRelease(name);
  void* file = gFile != nullptr ? gFile : object;
  QVMenuAddCommand(kCommandRemovePulldown, kStringRemovePulldownTitle, 0, file, 1, "tools",
                   PluginMainEntry, file);
  QVMenuInsertCommand(kToolsMenu, kCommandRemovePulldown);
  // The removal command is always added, the conform command only while QVServicesGetFlag is
  // false. The debug command gets no menu item at all.
  if (!QVServicesGetFlag()) {
    QVMenuAddCommand(kCommandConform, kStringConformTitle, 0, file, 1, "tools", PluginMainEntry,
                     file);
    QVMenuInsertCommand(kToolsMenu, kCommandConform);
  }
  return kQVNoErr;
}

}  // namespace

// Each start-up message reinterns all thirteen keys in table order, overwriting the earlier ids.
void InternKeys() {
  for (const KeyRow& row : kKeys) *row.global = QVDictMakeKey(row.text);
}

// Only the plug-in-file selector at this plug-in's own version is handled here. Every other pair,
// a version mismatch included, goes to the host's selector handling, which fetches kSuites and
// calls Register.
extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    if (version == kQVPluginVersion && selector == kQVSelectorPluginFile) {
      return PublishSuite(object);
    }
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// The keys are interned at start-up, before any run or enable message needs them; the conform test
// reads gChildrenKey. A run-class message of another kind answers 0, and any other message answers
// kQVNotHandled.
int32_t PluginMainEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference) {
  return QVEntryGuard("PluginMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass && kind == kQVMsgStartup) {
      gFile = reference;
      InternKeys();
      return kQVNoErr;
    }
    if (message == kQVMsgRunClass) return kind == kQVMsgRun ? RunCommand(parameters) : kQVNoErr;
    if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable) return EnableTest(parameters);
    return kQVNotHandled;
  });
}

// A clip viewer in front with an item wins. Otherwise the front window is asked first for its
// total and then for its selection, both through one request dictionary that QVRef releases on
// every return.
QVDictInt* GetMenuCommandSelection() {
  if (void* window = QVWindowGetFront()) {
    QVView* view = QVWindowGetContent(window);
    if (view != nullptr && QVViewGetKind(view) == kQVViewKindClipViewer) {
      if (QVDictInt* item = QVViewGetItem(view)) return item;
    }
  }
  QVRef<QVDictInt> request(QVDictCreate(4));
  if (!request) return nullptr;
  if (QVFrontWindowSendMessage(kFrontWindowRequests, kQVFrontRequestTotal, request.get()) !=
      kQVNoErr) {
    return nullptr;
  }
  int32_t total = 0;
  if (QVDictGetValueAtPath(request.get(), &total, kQVTypeInt32, "returns", "total", 0) !=
          kQVNoErr ||
      total <= 0) {
    // A total of 0 or less means nothing is selected, so the selection is never asked for.
    return nullptr;
  }
  // The answer is not checked: a failed request shows up as a missing "selection" path and gives
  // none.
  QVFrontWindowSendMessage(kFrontWindowRequests, kQVFrontRequestSelection, request.get());
  QVDictInt* selection = nullptr;
  if (QVDictGetValueAtPath(request.get(), &selection, kQVTypeDict, "returns", "selection", 0) !=
      kQVNoErr) {
    return nullptr;
  }
  return selection;
}

// Enabled whenever a selection exists; the reference is released as the test returns.
bool EnablePulldownMenuCommand() {
  QVRef<QVDictInt> selection(GetMenuCommandSelection());
  return static_cast<bool>(selection);
}

// With no children, the selection itself is judged and enabled unless it is a multiclip. Children
// are read by 1-based index. For children [clip, multiclip], i=1 passes and i=2 answers false.
bool EnableConformMenuCommand() {
  QVRef<QVDictInt> selection(GetMenuCommandSelection());
  if (!selection) return false;
  int32_t count = 0;
  // An unreadable count counts as 0, so the selection is then judged as a single clip.
  if (QVDictCountAtPath(selection.get(), 0, &count, gChildrenKey, 0) != kQVNoErr) count = 0;
  if (count == 0) return !QVClipIsMulticlip(selection.get(), 0);
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> child;
    if (QVDictGetValueAtPath(selection.get(), child.out(), kQVTypeDict, gChildrenKey, i, 0) !=
            kQVNoErr ||
        !child) {
      // A child that cannot be read enables the command without checking the children after it.
      return true;
    }
    if (QVClipIsMulticlip(child.get(), 0)) return false;
  }
  return true;
}

int32_t DebugInsertPulldown() {
  QVFileSpec spec{};
  // A dialog answer of 0 is a cancel.
  if (QVFileDialogOpen(&spec, nullptr, 0, 0, 0) == 0) return kQVErrCancelled;
  QVFileRec* record = nullptr;
  int32_t err = QVFileRecFromFileSpec(&spec, "VZMRead", 0, &record);
  if (err == kQVNoErr) err = QVMovieDump(&record);
  // Reached on every path after the dialog, also when no record was made, because record starts
  // null.
  QVMemoryPtrRelease(record);
  return err;
}
