// Bundle entry of Quenlow: the suites, the registration, the command callback with its start-up,
// shut-down and menu messages, the binding of the audio application's integration bundle, the
// menu commands and the dispatch of a run to the command that carries it out.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "appsintegration/quenlow_private.h"
#include "appsintegration/savecontroller.h"
#include "appsintegration/zephron.h"

QV_DEFINE_SUITE_GLOBALS()

extern "C" {
void* gFile = nullptr;
CorvanBundle* gPELLBundle = nullptr;
SVCreateAudioFileProjectProc gSVCreateAudioFileProject = nullptr;
SVCreateProjectFromXMLProc gSVCreateProjectFromXML = nullptr;
SVCreateProjectFromMediaProc gSVCreateProjectFromMedia = nullptr;
SVIsRenderFileProc gSVIsRenderFile = nullptr;
void* gPELLScriptsMenu = nullptr;
QVSVExportController* gSVExportController = nullptr;
ZAISaveController* gSaveController = nullptr;
int32_t gChannelIndexKey = 0;
int32_t gFileKey = 0;
int32_t gNoUndoKey = 0;
int32_t gFrameBaseKey = 0;
int32_t gNtscRateKey = 0;
}

std::vector<std::string> gPELLScripts;

namespace {

// The suites fetched at selector 2, in this order; the first refusal stops the fetch. Thirteen
// of them are fetched and never called.
inline constexpr std::size_t kSuiteCount = 42;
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
    {"gClipMediaLib", QVSuiteFetch<&gClipMediaLib, kQVClipMediaSuiteID>},                    // 10
    {"gClipSpeedLib", QVSuiteFetch<&gClipSpeedLib, kQVClipSpeedSuiteID>},                    // 11
    {"gClipTimingLib", QVSuiteFetch<&gClipTimingLib, kQVClipTimingSuiteID>},                 // 12
    {"gClipItemHistoryLib", QVSuiteFetch<&gClipItemHistoryLib, kQVClipItemHistorySuiteID>},  // 13
    {"gRenderLib", QVSuiteFetch<&gRenderLib, kQVRenderSuiteID>},                             // 14
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 15
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 16
    {"gVideoControlLib", QVSuiteFetch<&gVideoControlLib, kQVVideoControlSuiteID>},           // 17
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 18
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 19
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 20
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 21
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 22
    {"gEditLib", QVSuiteFetch<&gEditLib, kQVEditSuiteID>},                                   // 23
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 24
    {"gClipSelectionLib", QVSuiteFetch<&gClipSelectionLib, kQVClipSelectionSuiteID>},        // 25
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 26
    {"gClipLinkingLib", QVSuiteFetch<&gClipLinkingLib, kQVClipLinkingSuiteID>},              // 27
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 28
    {"gDragLib", QVSuiteFetch<&gDragLib, kQVDragSuiteID>},                                   // 29
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 30
    {"gXMLSupportLib", QVSuiteFetch<&gXMLSupportLib, kQVXMLSupportSuiteID>},                 // 31
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 32
    {"gClipIteratorLib", QVSuiteFetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},           // 33
    {"gClipCreateLib", QVSuiteFetch<&gClipCreateLib, kQVClipCreateSuiteID>},                 // 34
    {"gEditAddLib", QVSuiteFetch<&gEditAddLib, kQVEditAddSuiteID>},                          // 35
    {"gPreferencesLib", QVSuiteFetch<&gPreferencesLib, kQVPreferencesSuiteID>},              // 36
    {"gVistraLib", QVSuiteFetch<&gVistraLib, kQVVistraSuiteID>},                             // 37
    {"gSoundLib", QVSuiteFetch<&gSoundLib, kQVSoundSuiteID>},                                // 38
    {"gTimecodeLib", QVSuiteFetch<&gTimecodeLib, kQVTimecodeSuiteID>},                       // 39
    {"gClipPropertiesLib", QVSuiteFetch<&gClipPropertiesLib, kQVClipPropertiesSuiteID>},     // 40
    {"gClipAdjustLib", QVSuiteFetch<&gClipAdjustLib, kQVClipAdjustSuiteID>},                 // 41
    {"gClipMasterClipLib", QVSuiteFetch<&gClipMasterClipLib, kQVClipMasterClipSuiteID>},     // 42
}};

struct KeyRow {
  int32_t* global;
  const char* text;
};
// Of the host's key vocabulary, only the keys the plug-in reads are interned.
inline constexpr std::size_t kKeyCount = 5;
constexpr std::array<KeyRow, kKeyCount> kKeys = {{
    {&gChannelIndexKey, "channelIndex"},  // the stream of an item's media file
    {&gFileKey, "file"},                  // a time source's media file
    {&gNoUndoKey, "NOUNDO"},              // a time source's cache
    {&gFrameBaseKey, "framebase"},        // a clip's frame base
    {&gNtscRateKey, "ntscrate"},          // a clip's 1000/1001 rate flag
}};

// The two places the integration bundle is looked for, in this order (under the host's root).
constexpr std::array<const char*, 2> kIntegrationPlaces = {
    "/Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle",
    "/Library/Application Support/ZarApps/Frameworks/ProjectCreation.bundle",
};

template <typename Proc>
bool Bind(CorvanBundle* bundle, const char* name, Proc* global) {
  void* found = CorvanBundleGetFunctionPointerForName(bundle, name);
  *global = reinterpret_cast<Proc>(found);
  return found != nullptr;
}

// Its code runs inside the host, so the bundle is loaded only by the platform's trust rule (no
// link on the way, every folder from the code up to the root kept from other users, loaded
// through what was checked). A bundle that is refused, or lacks any of the four entry points,
// leaves the audio-application features off, with a debug line saying why; a refused bundle's
// Info file is never read.
void BindIntegrationBundle() {
  for (const char* place : kIntegrationPlaces) {
    CorvanBundle* bundle = CorvanBundleWithPath(place);
    if (bundle == nullptr) continue;
    CorvanError* error = nullptr;
    if (!CorvanBundleLoadExecutableAndReturnError(bundle, &error)) {
      QVCoreDebugText(1, "Quenlow: %s not loaded: %s", place,
                      error != nullptr ? error->description.c_str() : "no reason given");
      delete error;
      return;
    }
    // Every lookup runs, in this order, so that the pointers found are set.
    bool whole = Bind(bundle, "SVCreateAudioFileProject", &gSVCreateAudioFileProject);
    whole = Bind(bundle, "SVCreateProjectFromXML", &gSVCreateProjectFromXML) && whole;
    whole = Bind(bundle, "SVCreateProjectFromMedia", &gSVCreateProjectFromMedia) && whole;
    whole = Bind(bundle, "SVIsRenderFile", &gSVIsRenderFile) && whole;
    if (!whole) {
      QVCoreDebugText(1, "Quenlow: %s lacks an entry point", place);
      return;
    }
    static_cast<void>(CorvanBundleGetVersionNumber(bundle));
    gPELLBundle = bundle;
    return;
  }
}

// The bundle's code stays loaded, as the platform keeps every bundle it loaded: the entry
// point that keeps its value past shut-down still points into it.
void UnbindIntegrationBundle() {
  gPELLBundle = nullptr;
  gSVCreateProjectFromXML = nullptr;
  gSVCreateProjectFromMedia = nullptr;
  gSVIsRenderFile = nullptr;
}

int32_t Startup(void* reference) {
  InternKeys();
  gFile = reference;
  gSVExportController = new QVSVExportController();
  BindIntegrationBundle();
  InitZephron();
  // The host keeps its own reference to the block; this one goes after the call.
  void* block = QVMemoryPtrCreate(sizeof(QVCommandProc), nullptr, 0, 0, 0);
  if (block != nullptr) {
    const QVCommandProc entry = QuenlowEntry;
    std::memcpy(block, &entry, sizeof entry);
    QVBroadcastSubscribe("menuStartEndBroadcast", block, 5.0);
    QVMemoryPtrRelease(block);
  }
  return kQVNoErr;
}

void DefineCommand(int32_t id, int32_t title, int32_t flags) {
  QVMenuAddCommand(id, title, flags, gFile, 1, "tools", QuenlowEntry,
                   reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

int32_t LateStartup() {
  DefineCommand(kCommandAudioFileProjects, kStringAudioFileProjectsTitle, 0);
  DefineCommand(kCommandMultitrack, kStringMultitrackTitle, 0);
  gPELLScriptsMenu = QVMenuCreate(0, kCommandScriptsMenu);
  DefineCommand(kCommandPreviousScript, kStringPreviousScriptTitle, 0);
  for (int32_t id = kCommandFirstScript; id <= kCommandLastScript; ++id) {
    DefineCommand(id, kStringScriptTitle, kQVMenuCommandHidden);
  }
  const int32_t built = BuildScriptsMenu();
  const int32_t on = gPELLBundle != nullptr ? 1 : 0;
  for (const int32_t id : {kCommandAudioFileProjects, kCommandScriptsMenu, kCommandNewMultitrack,
                           kCommandFirstScript}) {
    QVMenuEnableCommand(id, on);
  }
  DefineCommand(kCommandCompositor, kStringCompositorTitle, 0);
  QVMenuEnableCommand(kCommandCompositor, 1);
  return built;
}

int32_t Shutdown() {
  UnbindIntegrationBundle();
  gPELLScripts.clear();
  delete gSVExportController;
  gSVExportController = nullptr;
  ShutdownZephron();
  delete gSaveController;
  gSaveController = nullptr;
  return kQVNoErr;
}

int32_t RunCompositorCommand() {
  QVDictInt* sequence = nullptr;
  if (!IsTimelineFront(&sequence, true) && !IsSequenceInBrowser(&sequence)) {
    QVCoreDebugTextLine(0,
                        "Quenlow: the selection holds no sequence; the compositor command "
                        "should not have been enabled");
  }
  QVRef<QVDictInt> held(sequence);
  const int32_t result = SendToZephron(held.get());
  if (result != kQVNoErr && !ZephronShowedOwnAlert()) QVErrorAlert(result, kErrorList, 0, 0);
  return result;
}

int32_t Run(int32_t command) {
  if (gSaveController == nullptr) {
    gSaveController = new ZAISaveController();
    gSaveController->LoadPanels();
  }
  if (command >= kCommandFirstScript && command <= kCommandLastScriptValidated) {
    // Only a command the submenu lists has a script; it is stored as the previous one.
    const auto index = static_cast<std::size_t>(command - kCommandFirstScript);
    if (index >= std::min(gPELLScripts.size(), static_cast<std::size_t>(kScriptCommandCount))) {
      return kQVNotHandled;
    }
    const std::string& path = gPELLScripts[index];
    QVRef<char> text(QVStringCreate(0, path.c_str()));
    char* value = text.get();
    QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "general", 0);
    QVDictSetValueAtPath(-1, &value, kQVTypeString, "prefs", "general", "_rt_PreviousPELLScript",
                         0);
    return RunScriptOnSelection(command);
  }
  int32_t result = kQVNoErr;
  switch (command) {
    case kCommandAudioFileProjects:
      result = SendSelectionToAudioFileProjects(true, true);
      break;
    case kCommandMultitrack:
    case kCommandNewMultitrack:
      result = SendSelectionToMultitrack(command);
      break;
    case kCommandCompositor:
      result = RunCompositorCommand();
      break;
    case kCommandPreviousScript:
      result = RunScriptOnSelection(command);
      break;
    default:  // the scripts submenu and unknown ids
      break;
  }
  delete gSaveController;
  gSaveController = nullptr;
  return result;
}

int32_t Dispatch(int32_t message, int32_t kind, void* reference) {
  const auto command = static_cast<int32_t>(reinterpret_cast<intptr_t>(reference));
  switch (message) {
    case kQVMsgStartupClass:
      if (kind == kQVMsgStartup) return Startup(reference);
      if (kind == kQVMsgLateStartup) return LateStartup();
      if (kind == kQVMsgShutdown) return Shutdown();
      return kQVNotHandled;
    case kQVMsgMenuClass:
      if (kind == kQVMsgMenuEnable) {
        QVTraceEvent("QuenlowEntry(): Validate Menu", 1, 0x800000,
                     static_cast<int32_t>(0x88CA6C00));
        const int32_t answer = ValidateMenuCommand(nullptr, command);
        QVTraceEvent("QuenlowEntry(): Validate Menu", 3, 0x800000,
                     static_cast<int32_t>(0x88CA6C00));
        return answer;
      }
      if (gSVExportController != nullptr && kind == kQVMsgMenuSetupBegin) {
        gSVExportController->duringSelection = true;
      } else if (gSVExportController != nullptr && kind == kQVMsgMenuSetupEnd) {
        gSVExportController->duringSelection = false;
      }
      return kQVNoErr;
    case kQVMsgRunClass:
      return kind == kQVMsgRun ? Run(command) : kQVNotHandled;
    default:
      return kQVNotHandled;
  }
}

int32_t Register(void* object) {
  QVRef<char> name(QVResourceGetString(kStringDisplayName, object));
  return QVRegisterPlugin("Quenlow", name.get(), kQuenlowCategory, QuenlowEntry, object);
}

}  // namespace

void InternKeys() {
  for (const KeyRow& row : kKeys) *row.global = QVDictMakeKey(row.text);
}

extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

// Every message runs inside one trap: an exception that escapes is logged and answered with 1
// (out of memory included), and never reaches the host.
extern "C" int32_t QuenlowEntry(int32_t message, int32_t kind, QVDictInt* parameters,
                                void* reference) {
  static_cast<void>(parameters);
  try {
    return Dispatch(message, kind, reference);
  } catch (const std::exception& e) {
    QVCoreDebugText(0, "Uncaught Exception in Quenlow: %s", e.what());
  } catch (...) {
    QVCoreDebugTextLine(0, "Uncaught Exception in Quenlow: unknown exception");
  }
  return kQVErrGeneral;
}
