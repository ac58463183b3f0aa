// Bundle entry of Merrowby: the host protocol version, the suites both halves
// use, the registration of the export and import halves, and the small
// helpers the two roads share.
#include "edl/plugin/merrowby_private.h"

#include <array>

QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

namespace {

// Fetches one suite into its global; suites travel as raw pointers (type 23).
template <auto Global, const QVSuiteID& Identifier>
int32_t Fetch() {
  return QVFetchSuite(Global, &Identifier);
}

struct SuiteRow {
  const char* name;
  int32_t (*fetch)();
};

// The suites fetched at selector 2, in the order they are fetched. The register
// suite (fetched at selector 0) and the dictionary suite (handed over at
// selector 0) are not in it.
inline constexpr std::size_t kSuiteCount = 38;
constexpr std::array<SuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", Fetch<&gMemoryLib, kQVMemorySuiteID>},                          // 1
    {"gGraphicsLib", Fetch<&gGraphicsLib, kQVGraphicsSuiteID>},                    // 2
    {"gMessagesLib", Fetch<&gMessagesLib, kQVMessagesSuiteID>},                    // 3
    {"gStreamLib", Fetch<&gStreamLib, kQVStreamSuiteID>},                          // 4
    {"gStringLib", Fetch<&gStringLib, kQVStringSuiteID>},                          // 5
    {"gReaderLib", Fetch<&gReaderLib, kQVReaderSuiteID>},                          // 6
    {"gMediaLib", Fetch<&gMediaLib, kQVMediaSuiteID>},                             // 7
    {"gDebugLib", Fetch<&gDebugLib, kQVDebugSuiteID>},                             // 8
    {"gResourcesLib", Fetch<&gResourcesLib, kQVResourcesSuiteID>},                 // 9
    {"gViewsLib", Fetch<&gViewsLib, kQVViewsSuiteID>},                             // 10
    {"gViewsContainersLib", Fetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 11
    {"gMenusLib", Fetch<&gMenusLib, kQVMenusSuiteID>},                             // 12
    {"gUtilityLib", Fetch<&gUtilityLib, kQVUtilitySuiteID>},                       // 13
    {"gListLib", Fetch<&gListLib, kQVListSuiteID>},                                // 14
    {"gControlsLib", Fetch<&gControlsLib, kQVControlsSuiteID>},                    // 15
    {"gUndoLib", Fetch<&gUndoLib, kQVUndoSuiteID>},                                // 16
    {"gWindowsLib", Fetch<&gWindowsLib, kQVWindowsSuiteID>},                       // 17
    {"gClipLib", Fetch<&gClipLib, kQVClipSuiteID>},                                // 18
    {"gClipAttributesLib", Fetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},  // 19
    {"gClipSelectionLib", Fetch<&gClipSelectionLib, kQVClipSelectionSuiteID>},     // 20
    {"gClipCommandsLib", Fetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},        // 21
    {"gClipMasterClipLib", Fetch<&gClipMasterClipLib, kQVClipMasterClipSuiteID>},  // 22
    {"gGeometryLib", Fetch<&gGeometryLib, kQVGeometrySuiteID>},                    // 23
    {"gServicesLib", Fetch<&gServicesLib, kQVServicesSuiteID>},                    // 24
    {"gPreferencesLib", Fetch<&gPreferencesLib, kQVPreferencesSuiteID>},           // 25
    {"gEditLib", Fetch<&gEditLib, kQVEditSuiteID>},                                // 26
    {"gFileDialogsLib", Fetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},           // 27
    {"gTimecodeLib", Fetch<&gTimecodeLib, kQVTimecodeSuiteID>},                    // 28
    {"gClipAdjustLib", Fetch<&gClipAdjustLib, kQVClipAdjustSuiteID>},              // 29
    {"gClipIteratorLib", Fetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},        // 30
    {"gClipMediaLib", Fetch<&gClipMediaLib, kQVClipMediaSuiteID>},                 // 31
    {"gClipCreateLib", Fetch<&gClipCreateLib, kQVClipCreateSuiteID>},              // 32
    {"gClipLinkingLib", Fetch<&gClipLinkingLib, kQVClipLinkingSuiteID>},           // 33
    {"gClipTimingLib", Fetch<&gClipTimingLib, kQVClipTimingSuiteID>},              // 34
    {"gClipPropertiesLib", Fetch<&gClipPropertiesLib, kQVClipPropertiesSuiteID>},  // 35
    {"gClipMarkersLib", Fetch<&gClipMarkersLib, kQVClipMarkersSuiteID>},           // 36
    {"gClipSpeedLib", Fetch<&gClipSpeedLib, kQVClipSpeedSuiteID>},                 // 37
    {"gEditAddLib", Fetch<&gEditAddLib, kQVEditAddSuiteID>},                       // 38
}};

// Selector 2: the first suite the host refuses ends the fetch with its code.
int32_t FetchSuites() {
  for (const SuiteRow& row : kSuites) {
    if (const int32_t err = row.fetch()) {
      QVCoreDebugText(1, "PluginStart: fetching %s failed with err=%d", row.name, err);
      return err;
    }
  }
  return kQVNoErr;
}

// Selector 3: both halves under one display name. Registration failures are
// the host's to report; the bundle starts either way.
int32_t RegisterHalves(void* object) {
  char* name = QVResourceGetString(kStringDisplayName, object);
  QVRegisterPlugin("Merrowby", name, 0, ExportPluginMainEntry, object);
  QVRegisterPlugin("EDLImport", name, 1, ImportPluginMainEntry, object);
  QVMemoryPtrRelease(name);
  return kQVNoErr;
}

}  // namespace

extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    if (version != kQVPluginVersion) return kQVNotHandled;
    switch (selector) {
      case kQVSelectorDictionary:
        gDictionaryLib = static_cast<const QVDictionarySuite*>(lib);
        QVFetchSuite(&gRegisterLib, &kQVRegisterSuiteID);
        return kQVNoErr;
      case kQVSelectorPluginFile:
        QVRegisterPluginFile(object);
        return kQVNoErr;
      case kQVSelectorSuites:
        return FetchSuites();
      case kQVSelectorRegister:
        return RegisterHalves(object);
    }
    return kQVNotHandled;
  });
}

bool RemoveIllegalCharacters(char* text, char replacement) {
  const int32_t length = QVStringGetLength(text);
  if (length < 0) return false;
  bool replaced = false;
  for (int32_t i = length; i >= 0; --i) {
    if (text[i] == '\r' || text[i] == '\n') {
      text[i] = replacement;
      replaced = true;
    }
  }
  return replaced;
}

int32_t FormatAudioChannels(int32_t publicFormat) {
  switch (publicFormat) {
    case QUIL_SONY9000:
    case QUIL_SONY9000PLUS:
    case QUIL_SONY9100:
    case QUIL_CMX3600:
    case QUIL_GVG2:
      return 4;
  }
  return 2;
}

void* NewZeroBlock(std::size_t size) { return QVMemoryPtrCreate(size, nullptr, 1, 0, -1); }

void ReleaseDtdataChain(dtdata* first) {
  while (first != nullptr) {
    dtdata* next = first->next;
    QVMemoryPtrRelease(first);
    first = next;
  }
}

void CopyToField(char* field, std::size_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  std::size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < size && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  field[n] = '\0';
}
