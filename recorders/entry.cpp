// Bundle entry of Pemberly: the suites, the registration, the command callback that handles
// nothing, and the release of what the plug-in keeps when the host quits.
#include <array>

#include "recorders/pemberly_private.h"

// Fetches the host's suites into globals and registers the plug-in, so the host sends its messages
// to PemberlyEntry. PluginStart hands the suite table and Register to QVPluginStartSelector, which
// acts on the selector it is given. PemberlyEntry keeps the start-up reference in gFile and calls
// ReleaseRecorderState at shut-down. Both exported entries run their work inside QVEntryGuard,
// labelled with the entry's name.
QV_DEFINE_SUITE_GLOBALS()

namespace {

// The suites fetched at selector 2, in the order they are fetched; the first refusal stops the
// fetch. Most are fetched and never called.
inline constexpr std::size_t kSuiteCount = 35;
// The array's length is fixed by kSuiteCount. With fewer rows than the count, the extra elements
// are value-initialised, so they have a null name and a null fetch. With more rows, the code does
// not compile. Each row pairs a label with a fetch instantiated for one global and its suite ID.
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                          // 1
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                    // 2
    {"gBlitLib", QVSuiteFetch<&gBlitLib, kQVBlitSuiteID>},                                // 3
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                             // 4
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                             // 5
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                    // 6
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                          // 7
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                // 8
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                          // 9
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                             // 10
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                          // 11
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                       // 12
    {"gTextLib", QVSuiteFetch<&gTextLib, kQVTextSuiteID>},                                // 13
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                    // 14
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                             // 15
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                 // 16
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                // 17
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                // 18
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                    // 19
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                          // 20
    {"gPlayerViewLib", QVSuiteFetch<&gPlayerViewLib, kQVPlayerViewSuiteID>},              // 21
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},        // 22
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                // 23
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                       // 24
    {"gPreferencesLib", QVSuiteFetch<&gPreferencesLib, kQVPreferencesSuiteID>},           // 25
    {"gPlaybackLib", QVSuiteFetch<&gPlaybackLib, kQVPlaybackSuiteID>},                    // 26
    {"gClipAttributesLib", QVSuiteFetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},  // 27
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},           // 28
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},                          // 29
    {"gDVCodecUtilsLib", QVSuiteFetch<&gDVCodecUtilsLib, kQVDVCodecUtilsSuiteID>},        // 30
    {"gTimecodeLib", QVSuiteFetch<&gTimecodeLib, kQVTimecodeSuiteID>},                    // 31
    {"gBrowserLib", QVSuiteFetch<&gBrowserLib, kQVBrowserSuiteID>},                       // 32
    {"gClipMediaLib", QVSuiteFetch<&gClipMediaLib, kQVClipMediaSuiteID>},                 // 33
    {"gClipCreateLib", QVSuiteFetch<&gClipCreateLib, kQVClipCreateSuiteID>},              // 34
    {"gClipTimingLib", QVSuiteFetch<&gClipTimingLib, kQVClipTimingSuiteID>},              // 35
}};

// Registers under the identifier "PemberlyID", with the display name read from the plug-in's
// string resources. PemberlyEntry is the message procedure and object is the reference.
int32_t Register(void* object) {
  char* name = QVResourceGetString(kStringDisplayName, object);
  const int32_t err = QVRegisterPlugin("PemberlyID", name, 0, PemberlyEntry, object);
  // The name is released once QVRegisterPlugin returns, whether or not it succeeded. The
  // registration's error code is then returned unchanged.
  QVMemoryPtrRelease(name);
  return err;
}

}  // namespace

extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  // The lambda captures by reference and holds all the work, so QVEntryGuard wraps the whole start
  // step.
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// Handles no message: the plug-in's work is reached through its exports. Start-up keeps the
// plug-in file for the resources, and shut-down lets go of the descriptions and subscriptions,
// both still answering "not handled".
int32_t PemberlyEntry(int32_t message, int32_t kind, QVDictInt*, void* reference) {
  // Only messages of the start-up class with kind start-up or shut-down cause any action. Every
  // other message, and every other kind, passes through untouched.
  return QVEntryGuard("PemberlyEntry", [&]() -> int32_t {
    // gFile holds the reference exactly as the host passed it. A second start-up message
    // overwrites it.
    if (message == kQVMsgStartupClass && kind == kQVMsgStartup) gFile = reference;
    if (message == kQVMsgStartupClass && kind == kQVMsgShutdown) ReleaseRecorderState();
    // Every message gets this answer, including the two that were acted on above.
    return kQVNotHandled;
  });
}
