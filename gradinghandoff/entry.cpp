// Bundle entry of HuvelaExport: the suites, the registration, and the command callback with its
// start-up messages, the enable test of the hand-off command and its run.
#include <array>
#include <cstdint>

#include "gradinghandoff/huvelaexport_private.h"
#include "host/QVPlugin.h"

QV_DEFINE_SUITE_GLOBALS()

extern "C" {
// The reference handed over at start-up; resource strings and the menu command are looked up
// through it.
void* gFile = nullptr;
// 1 when the grading application was found at late start-up; checked only at that moment.
uint8_t gHVIsInstalled = 0;
const char* HVLA_BUNDLE_ID = "com.tamrik.huvela";
// Four characters, packed by CodeOf into the signature that the open-document event is addressed
// to.
const char* HVLA_TAG = "Hvla";
const char* APPL_HEADER = "APPL";
}

namespace {

// The XML suite under the identifier the plug-in was built against; the host serves the same
// table under both.
int32_t FetchXMLSupport() { return QVFetchSuite(&gXMLSupportLib, &kQVXMLSupportSuiteAltID); }

// The suites fetched at selector 2, in this order; the first refusal stops the fetch.
inline constexpr std::size_t kSuiteCount = 29;
// Handed to QVPluginStartSelector with Register; the order of the rows is the order of the fetch.
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 2
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 3
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 4
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 5
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                       // 6
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 7
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 8
    {"gClipAttributesLib", QVSuiteFetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},     // 9
    {"gRenderLib", QVSuiteFetch<&gRenderLib, kQVRenderSuiteID>},                             // 10
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 11
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 12
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},           // 13
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 14
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 15
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 16
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 17
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 18
    {"gEditLib", QVSuiteFetch<&gEditLib, kQVEditSuiteID>},                                   // 19
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 20
    {"gClipSelectionLib", QVSuiteFetch<&gClipSelectionLib, kQVClipSelectionSuiteID>},        // 21
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 22
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 23
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                   // 24
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 25
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 26
    {"gClipIteratorLib", QVSuiteFetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},           // 27
    {"gXMLSupportLib", FetchXMLSupport},                                                     // 28
    {"gClipLinkingLib", QVSuiteFetch<&gClipLinkingLib, kQVClipLinkingSuiteID>},              // 29
}};

// The selection's first item is a sequence; 5 for anything else, a failed read included.
int32_t FirstItemIsSequence(QVDictInt* selection) {
  // Both a failed read and any subtype other than kSubtypeSequence answer kQVNotHandled.
  int32_t subtype = 0;
  if (QVDictGetValueAtPath(selection, &subtype, kQVTypeInt32, "children", 1, "subtype", 0) !=
      kQVNoErr) {
    return kQVNotHandled;
  }
  return subtype == kSubtypeSequence ? kQVNoErr : kQVNotHandled;
}

// Enabled only when the application is installed, the front window is a browser, sequence viewer
// or timeline, and the first selected item is a sequence.
int32_t EnableTest() {
  if (gHVIsInstalled != 1 || IsExportAvailable(nullptr) != 1) return kQVNotHandled;
  QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
  return selection ? FirstItemIsSequence(selection.get()) : kQVNotHandled;
}

// Does nothing, answering no error, when there is no selection, when the first item is not a
// sequence, or when the command is some other one; a subtype that cannot be read does not stop it.
int32_t Run(QVDictInt* parameters) {
  int32_t flag = 0;
  if (IsExportAvailable(&flag) == 0) return kQVNotHandled;
  int32_t command = 0;
  QVDictGetValue(parameters, &command, kQVTypeInt32, "command");
  QVRef<QVDictInt> selection(QVSelectionGet(1, 0, 1));
  if (!selection) return kQVNoErr;
  int32_t subtype = 0;
  if (QVDictGetValueAtPath(selection.get(), &subtype, kQVTypeInt32, "children", 1, "subtype", 0) ==
          kQVNoErr &&
      subtype != kSubtypeSequence) {
    return kQVNoErr;
  }
  if (command != kCommandExportToHuvela) return kQVNoErr;
  QVRef<QVDictInt> options(QVDictCreate(0));
  if (!options) return kQVErrMemory;
  // A cancelled or failed dialog ends the run with its answer, before anything is exported.
  if (const int32_t answer = DisplayGradingOptionsDialog(selection.get(), options.get())) {
    return answer;
  }
  return ExportSequenceToHuvela(selection.get(), options.get());
}

// Start-up messages keep the reference and add the menu command; menu-enable and run messages go
// to EnableTest and Run. Everything else is kQVNotHandled.
int32_t Dispatch(int32_t message, int32_t kind, QVDictInt* parameters, void* reference) {
  if (message == kQVMsgStartupClass) {
    switch (kind) {
      case kQVMsgStartup:
        gFile = reference;
        return kQVNoErr;
      case kQVMsgLateStartup:
        // Checked once per start-up, so an install made later is not noticed until the next start.
        gHVIsInstalled = IsApplicationInstalled(HVLA_BUNDLE_ID) ? 1 : 0;
        // Defined also when the application is missing: the enable test then disables it.
        QVMenuAddCommand(kCommandExportToHuvela, kStringCommandTitle, 0, gFile, 1, "tools",
                         HuvelaExportEntry,
                         reinterpret_cast<void*>(static_cast<intptr_t>(kCommandExportToHuvela)));
        return kQVNoErr;
      case kQVMsgShutdown:
        return kQVNoErr;
      default:
        return kQVNotHandled;
    }
  }
  if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable) return EnableTest();
  if (message == kQVMsgRunClass && kind == kQVMsgRun) return Run(parameters);
  return kQVNotHandled;
}

// Registers under the display name from the resources; the registration's result is discarded, and
// the answer is always no error.
int32_t Register(void* object) {
  QVRef<char> name(QVResourceGetString(kStringDisplayName, object));
  static_cast<void>(QVRegisterPlugin("HuvelaExport", name.get(), kHuvelaExportCategory,
                                     HuvelaExportEntry, object));
  return kQVNoErr;
}

}  // namespace

// Runs the selector through the host's start-up helper inside the entry guard, so an exception
// becomes the guard's answer.
extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// The callback passed both to registration and to the menu command, so every message reaches
// Dispatch inside the guard.
extern "C" int32_t HuvelaExportEntry(int32_t message, int32_t kind, QVDictInt* parameters,
                                     void* reference) {
  return QVEntryGuard("HuvelaExportEntry",
                      [&]() -> int32_t { return Dispatch(message, kind, parameters, reference); });
}
