// The host's suite table: every suite any plug-in fetches, under its 16-byte
// identifier, so that selector 2 never fails for a missing suite. Adding a
// suite is one row here (and its record in host/).
#include <array>
#include <cstring>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost_top.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/sound/kvsound.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"

namespace kvh {
namespace {

// Suites served without slots yet.
struct EmptySuite {
  uint32_t structSize;
};
constexpr EmptySuite kEmptySuite = {sizeof(EmptySuite)};

void DebugTextLine(int32_t level, const char* text) {
  Guarded("QVCoreDebugText", [&] { QVCoreDebugTextLine(level, text == nullptr ? "" : text); });
}

void TraceEvent(const char*, int32_t, int32_t, int32_t) {
  // Tracing is off in this host: marks are accepted and dropped.
}

const QVMemorySuite kMemorySuite = {
    .structSize = sizeof(QVMemorySuite),
    // One reference; flag 1 zero-fills.
    .PtrCreate = QVMemoryPtrCreate,
    // One more reference; the block lives until the last is released.
    .PtrUse = QVMemoryPtrUse,
    // The last release runs the destructor; null allowed.
    .PtrRelease = QVMemoryPtrRelease,
    // The size asked for, not the reserve.
    .PtrGetSize = QVMemoryPtrGetSize,
    // Within the block's reserve, never moving it; 2 beyond.
    .PtrSetSize = QVMemoryPtrSetSize,
    // No reference count, but counted as live until freed.
    .PlainPtrCreate = QVMemoryPlainPtrCreate,
    // Frees a plain block at once; it is no longer counted as live.
    .PlainPtrDeallocate = QVMemoryPlainPtrDeallocate,
    // Overlapping ranges allowed.
    .Copy = QVMemoryCopy,
    // -1, 0 or 1 by the first differing byte.
    .Compare = QVMemoryCompare,
};

const QVDebugSuite kDebugSuite = {
    .structSize = sizeof(QVDebugSuite),
    // One finished line to the debug log.
    .TextLine = DebugTextLine,
    // Tracing is off: marks are accepted and dropped.
    .TraceEvent = TraceEvent,
};

struct SuiteRow {
  const char* global;
  const QVSuiteID* identifier;
  const void* suite;
};
constexpr std::size_t kSuiteCount = 63;
constexpr std::array<SuiteRow, kSuiteCount> kSuites = {{
    {"gRegisterLib", &kQVRegisterSuiteID, &kRegisterSuite},
    {"gMemoryLib", &kQVMemorySuiteID, &kMemorySuite},
    {"gGraphicsLib", &kQVGraphicsSuiteID, &kGraphicsSuite},
    {"gMessagesLib", &kQVMessagesSuiteID, &kMessagesSuite},
    {"gStreamLib", &kQVStreamSuiteID, &kStreamSuite},
    {"gStringLib", &kQVStringSuiteID, &kStringSuite},
    {"gReaderLib", &kQVReaderSuiteID, &kReaderSuite},
    {"gMediaLib", &kQVMediaSuiteID, &kMediaSuite},
    {"gDebugLib", &kQVDebugSuiteID, &kDebugSuite},
    {"gResourcesLib", &kQVResourcesSuiteID, &kResourcesSuite},
    {"gViewsLib", &kQVViewsSuiteID, &kViewsSuite},
    {"gViewsContainersLib", &kQVViewsContainersSuiteID, &kViewsContainersSuite},
    {"gMenusLib", &kQVMenusSuiteID, &kMenusSuite},
    {"gUtilityLib", &kQVUtilitySuiteID, &kUtilitySuite},
    {"gListLib", &kQVListSuiteID, &kListSuite},
    {"gControlsLib", &kQVControlsSuiteID, &kControlsSuite},
    {"gUndoLib", &kQVUndoSuiteID, &kUndoSuite},
    {"gWindowsLib", &kQVWindowsSuiteID, &kWindowsSuite},
    {"gClipLib", &kQVClipSuiteID, &kClipSuite},
    {"gClipAttributesLib", &kQVClipAttributesSuiteID, &kClipAttributesSuite},
    {"gClipSelectionLib", &kQVClipSelectionSuiteID, &kEmptySuite},
    {"gClipCommandsLib", &kQVClipCommandsSuiteID, &kClipCommandsSuite},
    {"gClipMasterClipLib", &kQVClipMasterClipSuiteID, &kClipMasterClipSuite},
    {"gGeometryLib", &kQVGeometrySuiteID, &kGeometrySuite},
    {"gServicesLib", &kQVServicesSuiteID, &kServicesSuite},
    {"gPreferencesLib", &kQVPreferencesSuiteID, &kPreferencesSuite},
    {"gEditLib", &kQVEditSuiteID, &kEditSuite},
    {"gFileDialogsLib", &kQVFileDialogsSuiteID, &kFileDialogsSuite},
    {"gTimecodeLib", &kQVTimecodeSuiteID, &kTimecodeSuite},
    {"gClipAdjustLib", &kQVClipAdjustSuiteID, &kClipAdjustSuite},
    {"gClipIteratorLib", &kQVClipIteratorSuiteID, &kClipIteratorSuite},
    {"gClipMediaLib", &kQVClipMediaSuiteID, &kClipMediaSuite},
    {"gClipCreateLib", &kQVClipCreateSuiteID, &kClipCreateSuite},
    {"gClipLinkingLib", &kQVClipLinkingSuiteID, &kClipLinkingSuite},
    {"gClipTimingLib", &kQVClipTimingSuiteID, &kClipTimingSuite},
    {"gClipPropertiesLib", &kQVClipPropertiesSuiteID, &kClipPropertiesSuite},
    {"gClipMarkersLib", &kQVClipMarkersSuiteID, &kClipMarkersSuite},
    {"gClipSpeedLib", &kQVClipSpeedSuiteID, &kClipSpeedSuite},
    {"gEditAddLib", &kQVEditAddSuiteID, &kEditAddSuite},
    {"gXMLSupportLib", &kQVXMLSupportSuiteID, &kXMLSupportSuite},
    {"gDictionaryLib", &kQVDictionarySuiteID, &kDictionarySuite},
    {"gBlitLib", &kQVBlitSuiteID, &kBlitSuite},
    {"gTextLib", &kQVTextSuiteID, &kTextSuite},
    {"gPlayerViewLib", &kQVPlayerViewSuiteID, &kPlayerViewSuite},
    {"gImageProcLib", &kQVImageProcSuiteID, &kImageProcSuite},
    {"gVistraLib", &kQVVistraSuiteID, &kVistraSuite},
    {"gVideoControlLib", &kQVVideoControlSuiteID, &kEmptySuite},
    {"gEventsLib", &kQVEventsSuiteID, &kEventsSuite},
    {"gDragLib", &kQVDragSuiteID, &kDragSuite},
    {"gCaptureLib", &kQVCaptureSuiteID, &kCaptureSuite},
    {"gDeckLib", &kQVDeckSuiteID, &kDeckSuite},
    {"gPlaybackLib", &kQVPlaybackSuiteID, &kEmptySuite},
    {"gSoundLib", &kQVSoundSuiteID, &kSoundSuite},
    {"gRenderLib", &kQVRenderSuiteID, &kRenderSuite},
    {"gBrowserLib", &kQVBrowserSuiteID, &kBrowserSuite},
    {"gDVCodecUtilsLib", &kQVDVCodecUtilsSuiteID, &kDVCodecUtilsSuite},
    {"gMulticlipLib", &kQVMulticlipSuiteID, &kMulticlipSuite},
    {"gClipViewersLib", &kQVClipViewersSuiteID, &kClipViewersSuite},
    {"gClipItemHistoryLib", &kQVClipItemHistorySuiteID, &kClipItemHistorySuite},
    {"gCompositingLib", &kQVCompositingSuiteID, &kCompositingSuite},
    {"gProjectItemTableLib", &kQVProjectItemTableSuiteID, &kProjectItemTableSuite},
    {"gVuskLib", &kQVVuskSuiteID, &kEmptySuite},
    {"gXMLSupportLib", &kQVXMLSupportSuiteAltID,
     &kXMLSupportSuite},  // second identifier, same table
}};

}  // namespace

int32_t InstallSuites(QVDictInt* root) {
  QVDictInt* lib = NewNode(false, 0);
  if (lib == nullptr) return kQVErrMemory;
  Value lv = MakeNodeValue(lib);
  if (const int32_t err = PutValue(root, InternKey("lib"), false, lv)) {
    ReleaseValue(lv);
    return err;
  }
  for (const SuiteRow& row : kSuites) {
    Value v;
    v.type = kQVTypePointer;
    const void* suite = row.suite;
    static_assert(sizeof suite <= sizeof v.bytes);
    std::memcpy(v.bytes, &suite, sizeof suite);
    if (const int32_t err = PutValue(lib, InternKey(SuiteKeyText(*row.identifier)), false, v)) {
      return err;
    }
  }
  return kQVNoErr;
}

}  // namespace kvh
