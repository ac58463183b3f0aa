// Bundle entry of Merrowby: the host protocol version, the suites both halves
// use, the registration of the export and import halves, and the small
// helpers the two roads share.
#include <array>

#include "edl/plugin/merrowby_private.h"

QV_DEFINE_SUITE_GLOBALS()

void* gFile = nullptr;

namespace {

// The suites fetched at selector 2, in the order they are fetched. The register
// suite (fetched at selector 0) and the dictionary suite (handed over at
// selector 0) are not in it.
inline constexpr std::size_t kSuiteCount = 38;
// Each row pairs a global's name with a fetch instantiated for that global and its suite ID. The
// table and RegisterHalves are both handed to QVPluginStartSelector. kSuiteCount must match the
// rows: a 39th row without raising the count will not compile, and a count above the rows leaves
// value-initialized rows at the end.
constexpr std::array<QVSuiteRow, kSuiteCount> kSuites = {{
    {"gMemoryLib", QVSuiteFetch<&gMemoryLib, kQVMemorySuiteID>},                             // 1
    {"gGraphicsLib", QVSuiteFetch<&gGraphicsLib, kQVGraphicsSuiteID>},                       // 2
    {"gMessagesLib", QVSuiteFetch<&gMessagesLib, kQVMessagesSuiteID>},                       // 3
    {"gStreamLib", QVSuiteFetch<&gStreamLib, kQVStreamSuiteID>},                             // 4
    {"gStringLib", QVSuiteFetch<&gStringLib, kQVStringSuiteID>},                             // 5
    {"gReaderLib", QVSuiteFetch<&gReaderLib, kQVReaderSuiteID>},                             // 6
    {"gMediaLib", QVSuiteFetch<&gMediaLib, kQVMediaSuiteID>},                                // 7
    {"gDebugLib", QVSuiteFetch<&gDebugLib, kQVDebugSuiteID>},                                // 8
    {"gResourcesLib", QVSuiteFetch<&gResourcesLib, kQVResourcesSuiteID>},                    // 9
    {"gViewsLib", QVSuiteFetch<&gViewsLib, kQVViewsSuiteID>},                                // 10
    {"gViewsContainersLib", QVSuiteFetch<&gViewsContainersLib, kQVViewsContainersSuiteID>},  // 11
    {"gMenusLib", QVSuiteFetch<&gMenusLib, kQVMenusSuiteID>},                                // 12
    {"gUtilityLib", QVSuiteFetch<&gUtilityLib, kQVUtilitySuiteID>},                          // 13
    {"gListLib", QVSuiteFetch<&gListLib, kQVListSuiteID>},                                   // 14
    {"gControlsLib", QVSuiteFetch<&gControlsLib, kQVControlsSuiteID>},                       // 15
    {"gUndoLib", QVSuiteFetch<&gUndoLib, kQVUndoSuiteID>},                                   // 16
    {"gWindowsLib", QVSuiteFetch<&gWindowsLib, kQVWindowsSuiteID>},                          // 17
    {"gClipLib", QVSuiteFetch<&gClipLib, kQVClipSuiteID>},                                   // 18
    {"gClipAttributesLib", QVSuiteFetch<&gClipAttributesLib, kQVClipAttributesSuiteID>},     // 19
    {"gClipSelectionLib", QVSuiteFetch<&gClipSelectionLib, kQVClipSelectionSuiteID>},        // 20
    {"gClipCommandsLib", QVSuiteFetch<&gClipCommandsLib, kQVClipCommandsSuiteID>},           // 21
    {"gClipMasterClipLib", QVSuiteFetch<&gClipMasterClipLib, kQVClipMasterClipSuiteID>},     // 22
    {"gGeometryLib", QVSuiteFetch<&gGeometryLib, kQVGeometrySuiteID>},                       // 23
    {"gServicesLib", QVSuiteFetch<&gServicesLib, kQVServicesSuiteID>},                       // 24
    {"gPreferencesLib", QVSuiteFetch<&gPreferencesLib, kQVPreferencesSuiteID>},              // 25
    {"gEditLib", QVSuiteFetch<&gEditLib, kQVEditSuiteID>},                                   // 26
    {"gFileDialogsLib", QVSuiteFetch<&gFileDialogsLib, kQVFileDialogsSuiteID>},              // 27
    {"gTimecodeLib", QVSuiteFetch<&gTimecodeLib, kQVTimecodeSuiteID>},                       // 28
    {"gClipAdjustLib", QVSuiteFetch<&gClipAdjustLib, kQVClipAdjustSuiteID>},                 // 29
    {"gClipIteratorLib", QVSuiteFetch<&gClipIteratorLib, kQVClipIteratorSuiteID>},           // 30
    {"gClipMediaLib", QVSuiteFetch<&gClipMediaLib, kQVClipMediaSuiteID>},                    // 31
    {"gClipCreateLib", QVSuiteFetch<&gClipCreateLib, kQVClipCreateSuiteID>},                 // 32
    {"gClipLinkingLib", QVSuiteFetch<&gClipLinkingLib, kQVClipLinkingSuiteID>},              // 33
    {"gClipTimingLib", QVSuiteFetch<&gClipTimingLib, kQVClipTimingSuiteID>},                 // 34
    {"gClipPropertiesLib", QVSuiteFetch<&gClipPropertiesLib, kQVClipPropertiesSuiteID>},     // 35
    {"gClipMarkersLib", QVSuiteFetch<&gClipMarkersLib, kQVClipMarkersSuiteID>},              // 36
    {"gClipSpeedLib", QVSuiteFetch<&gClipSpeedLib, kQVClipSpeedSuiteID>},                    // 37
    {"gEditAddLib", QVSuiteFetch<&gEditAddLib, kQVEditAddSuiteID>},                          // 38
}};

// Selector 3: both halves under one display name. Registration failures are
// the host's to report; the bundle starts either way.
int32_t RegisterHalves(void* object) {
  // The display name is fetched once and shared by both registrations. It is released only after
  // the second call, so any further registration belongs before the release.
  char* name = QVResourceGetString(kStringDisplayName, object);
  // The export half is registered first and the import half second, each with its own main entry
  // and the same object. Their results are not checked.
  QVRegisterPlugin("Merrowby", name, 0, ExportPluginMainEntry, object);
  QVRegisterPlugin("EDLImport", name, 1, ImportPluginMainEntry, object);
  QVMemoryPtrRelease(name);
  return kQVNoErr;
}

}  // namespace

// This is declared extern "C" so that the host finds the entry under its plain name. The lambda
// captures every argument by reference and runs inside QVEntryGuard.
extern "C" int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    // The selector is dispatched by the shared start routine. It is given the suite table for the
    // fetch and RegisterHalves for registration.
    return QVPluginStartSelector(version, selector, lib, object, kSuites, RegisterHalves);
  });
}

// This turns every CR and LF in text into replacement and reports whether any was found. A
// negative length is refused with false and leaves the text untouched.
bool RemoveIllegalCharacters(char* text, char replacement) {
  const int32_t length = QVStringGetLength(text);
  if (length < 0) return false;
  bool replaced = false;
  // The loop starts at index length, the terminator, which is neither CR nor LF and so stays as it
  // is. For example, "A\r\nB" has length 4: indices 2 and 1 are replaced, giving "A··B" with
  // replacement '·', and the result is true.
  for (int32_t i = length; i >= 0; --i) {
    if (text[i] == '\r' || text[i] == '\n') {
      text[i] = replacement;
      replaced = true;
    }
  }
  return replaced;
}

// Five formats carry four audio channels, and every other value carries two, including values
// outside the format range. For example, QUIL_SONY900 gives 2 and QUIL_CMX3600 gives 4.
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

// Only three Sony formats answer false. Any other value answers true, including one outside the
// format range.
bool FormatMarksNonDrop(int32_t publicFormat) {
  return publicFormat != QUIL_SONY900 && publicFormat != QUIL_SONY910 &&
         publicFormat != QUIL_SONY5000;
}

void* NewZeroBlock(std::size_t size) { return QVMemoryPtrCreate(size, nullptr, 1, 0, -1); }

// Each node's next pointer is read before the node is released, because the node cannot be read
// afterwards. A null chain does nothing, and the caller's pointer is left as it was.
void ReleaseDtdataChain(dtdata* first) {
  while (first != nullptr) {
    dtdata* next = first->next;
    QVMemoryPtrRelease(first);
    first = next;
  }
}
