// Bundle entry of Ostrel, the external plug-in host: the suites, the
// registration and its command callback, the lifecycle exports, the folders
// searched for external plug-ins, and the one initialiser that registers the
// handler families in their fixed order.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "extplugins/ostrel/ostrel_private.h"
#include "host/QVPlugin.h"
#include "platform/devices/kvdevices.h"
#include "platform/objects/ui/kelpo_ui.h"
#include "platform/panels/corvan.h"

QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

extern "C" {
__attribute__((visibility("default"))) const char* gExternalPluginsDictPath =
    "KVAExternalPluginSupport";
}

namespace {

constexpr int32_t kStringDisplayName = 8002;
constexpr int32_t kStringPluginFolderName = 8156;
constexpr int32_t kOstrelCategory = 0;

// Set once the user-interface library's loader entry has run: only then are
// plug-ins activated, and only then does shut-down deactivate them.
uint8_t gActivated = 0;

// The suites fetched at selector 2, in this order; the first refusal stops the fetch.
inline constexpr std::size_t kSuiteCount = 28;
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 2
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 3
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 4
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 5
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 6
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 7
    {"gClipAttributesLib", QVSuiteFetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},     // 8
    {"gRenderLib", QVSuiteFetch<&gRenderLib, kQVRenderSuiteID>},                             // 9
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                       // 10
    {"gEventsLib", QVSuiteFetch<&gEventsLib, kQVEventsSuiteID>},                             // 11
    {"gBrowserLib", QVSuiteFetch<&gBrowserLib, kQVBrowserSuiteID>},                          // 12
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 13
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 14
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 15
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 16
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 17
    {"gImageProcLib", QVSuiteFetch<&gImageProcLib, kQVImageProcSuiteID>},                    // 18
    {"gClipSelectionLib", QVSuiteFetch<&gClipSelectionLib, kQVClipSelectionSuiteID>},        // 19
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 20
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 21
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 22
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 23
    {"gPreferencesLib", QVSuiteFetch<&gPreferencesLib, kQVPreferencesSuiteID>},              // 24
    // The XML suite under the identifier the bundle was built against.
    {"gXMLSupportLib", QVSuiteFetch<&gXMLSupportLib, kQVXMLSupportSuiteID>},        // 25
    {"gClipIteratorLib", QVSuiteFetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},  // 26
    {"gClipCreateLib", QVSuiteFetch<&gClipCreateLib, kQVClipCreateSuiteID>},        // 27
    // The host serves the folder-domain look-ups and file specifications of
    // start-up, and the files of exports, in its stream suite.
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},  // 28
}};

int32_t Register(void* object) {
  QVRef<char> name(QVResourceGetString(kStringDisplayName, object));
  static_cast<void>(
      QVRegisterPlugin("Ostrel", name.get(), kOstrelCategory, ExternalPluginSupportEntry, object));
  return kQVNoErr;
}

// The folder of external plug-ins in the host's folder domains 1 to 3, in
// that order, each added as a search folder; the first domain without it (or
// whose folder has no path) ends the list.
void AddDomainFolders(KVAZARPluginManager& manager, const char* folderName) {
  using FindInDomain = int32_t (*)(const char*, QVFileSpec*);
  constexpr std::array<FindInDomain, 3> kDomains = {QVFolderFindInDomain1, QVFolderFindInDomain2,
                                                    QVFolderFindInDomain3};
  for (FindInDomain find : kDomains) {
    QVFileSpec spec{};
    if (find(folderName, &spec) != kQVNoErr) {
      return;
    }
    const std::optional<std::string> path = CopyPathFromFSSpec(spec);
    if (!path) {
      return;
    }
    manager.addPluginSearchDirectory(path->c_str());
  }
}

// Loads the user-interface library from its one configured place under the
// host's root and runs its loader entry; false when any step fails. Nothing
// is created on the way: code is never loaded from a folder made for it.
bool LoadUserInterfaceLibrary() {
  CorvanBundle* library = CorvanBundleWithPath(KELPO_UI_FRAMEWORK_PATH);
  if (library == nullptr || !CorvanBundleLoadExecutable(library)) {
    return false;
  }
  auto entry = reinterpret_cast<KelpoUILoaderEntry>(
      CorvanBundleGetFunctionPointerForName(library, KELPO_UI_LOADER_ENTRY));
  if (entry == nullptr) {
    return false;
  }
  entry();
  return true;
}

// The lifecycle steps. The bundle's own calls reach these and never the
// exported names, which another image loaded in the same process (a test
// program holding the same code) could stand in for.
int32_t InitManager() {
  static_cast<void>(QVEntryGuard("InitExternalPluginManager", []() -> int32_t {
    kv::objects::AutoreleaseScope scope;
    KVAPluginTypeRegistrar* registrar = KVAPluginTypeRegistrar::sharedRegistrar();
    KVAZARPluginManager* manager = KVAPluginTypeRegistrar::pluginManager();
    if (manager == nullptr) {
      return kQVNoErr;
    }
    const std::string builtIn = CorvanMainBundleBuiltInPlugInsPath();
    if (!builtIn.empty()) {
      manager->addPluginSearchDirectory(builtIn.c_str());
    }
    QVRef<char> folderName(QVResourceGetString(kStringPluginFolderName, nullptr));
    if (folderName) {
      AddDomainFolders(*manager, folderName.get());
    }
    registrar->registerProtocols(manager);
    static_cast<void>(manager->scanForPlugins());
    return kQVNoErr;
  }));
  return kQVNoErr;
}

int32_t ActivatePlugins() {
  static_cast<void>(QVEntryGuard("ActivateExternalPlugins", []() -> int32_t {
    kv::objects::AutoreleaseScope scope;
    KVAZARPluginManager* manager = KVAPluginTypeRegistrar::pluginManager();
    if (LoadUserInterfaceLibrary()) {
      gActivated = 1;
    }
    if (gActivated == 1 && manager != nullptr) {
      KVAPluginTypeRegistrar::sharedRegistrar()->activatePlugins(manager);
    }
    return kQVNoErr;
  }));
  return kQVNoErr;
}

int32_t ShutdownManager() {
  static_cast<void>(QVEntryGuard("ShutdownExternalPluginManager", []() -> int32_t {
    kv::objects::AutoreleaseScope scope;
    if (gActivated == 1) {
      KVAPluginTypeRegistrar::sharedRegistrar()->deactivatePlugins(
          KVAPluginTypeRegistrar::pluginManager());
    }
    gActivated = 0;
    // The handlers' statics go before the objects they point at.
    ForgetEventNotificationHandler();
    ForgetDataInterchangeHandler();
    KVAPluginTypeRegistrar::releaseShared();
    return kQVNoErr;
  }));
  return kQVNoErr;
}

int32_t Dispatch(int32_t message, int32_t kind, void* reference) {
  if (message == kQVMsgMenuClass) {
    return kind == kQVMsgMenuEnable ? kQVNoErr : kQVNotHandled;
  }
  if (message != kQVMsgStartupClass) {
    return kQVNotHandled;
  }
  switch (kind) {
    case kQVMsgStartup:
      gFile = reference;
      return InitManager();
    case kQVMsgShutdown:
      return ShutdownManager();
    case kQVMsgLateStartup:
      return kQVNoErr;
    case kQVMsgActivated:
      return ActivatePlugins();
    default:
      return kQVNotHandled;
  }
}

// The handler families, registered once when the bundle is loaded: event
// notification first, then data interchange. One initialiser calls both, so
// their order (the order of every fan-out) never depends on the order in
// which files' static objects are initialised.
[[maybe_unused]] const bool gHandlersRegistered = [] {
  RegisterEventNotificationHandler();
  RegisterDataInterchangeHandler();
  return true;
}();

}  // namespace

std::optional<std::string> CopyPathFromFSSpec(const QVFileSpec& spec) {
  kv::devices::FileRef ref{};
  if (kv::devices::RefFromPlatformSpec(spec.platform, &ref) != kv::devices::kNoErr) {
    return std::nullopt;
  }
  std::string path;
  if (kv::devices::PathFromRef(ref, &path) != kv::devices::kNoErr) {
    return std::nullopt;
  }
  CorvanURL url;
  if (!CorvanURLCreateWithFileSystemPath(nullptr, path.c_str(), &url)) {
    return std::nullopt;
  }
  std::string posix = kv::panels::PathFromFileUrl(url.text);
  if (posix.empty()) {
    return std::nullopt;
  }
  return posix;
}

extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    return QVPluginStartSelector(version, selector, lib, object, kSuites, Register);
  });
}

int32_t ExternalPluginSupportEntry(int32_t message, int32_t kind, QVDictInt*, void* reference) {
  return QVEntryGuard("ExternalPluginSupportEntry",
                      [&]() -> int32_t { return Dispatch(message, kind, reference); });
}

extern "C" int32_t InitExternalPluginManager() { return InitManager(); }

extern "C" int32_t ActivateExternalPlugins() { return ActivatePlugins(); }

extern "C" int32_t ShutdownExternalPluginManager() { return ShutdownManager(); }

namespace {

void ReleaseWrappedObject(void* block) {
  auto** slot = static_cast<kv::objects::Object**>(block);
  kv::objects::Object* object = *slot;
  *slot = nullptr;
  if (object != nullptr) {
    object->Release();
  }
}

}  // namespace

void* WrapObject(kv::objects::Object* object) {
  void* block = QVMemoryPtrCreate(sizeof(kv::objects::Object*), ReleaseWrappedObject, 1, 0, -1);
  if (block == nullptr) {
    return nullptr;
  }
  if (object != nullptr) {
    object->Retain();
  }
  *static_cast<kv::objects::Object**>(block) = object;
  return block;
}

extern "C" void* QVWrapObject(kv::objects::Object* object) { return WrapObject(object); }
