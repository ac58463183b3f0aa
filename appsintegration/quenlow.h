// The hand-off plug-in Quenlow from outside: its entry points, the globals it exports, and the
// window, selection and file helpers it shares between its commands and exports for the host.
#ifndef KAVANTA_APPSINTEGRATION_QUENLOW_H
#define KAVANTA_APPSINTEGRATION_QUENLOW_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/QVTypes.h"
#include "host/QVWindows.h"
#include "platform/panels/corvan.h"

#define QUENLOW_EXPORT __attribute__((visibility("default")))

namespace kv::panels {
struct View;
struct PlatformWindow;
}  // namespace kv::panels

class QVSVExportController;
class ZAISaveController;

// The integration bundle's entry points, bound by name.
using SVCreateAudioFileProjectProc = int32_t (*)(CorvanDictionary* parameters,
                                                 CorvanDictionary* result);
using SVCreateProjectFromXMLProc = int32_t (*)(const CorvanData* xml, const CorvanURL* baseMovie,
                                               const CorvanURL* target, CorvanError** error);
using SVCreateProjectFromMediaProc = int32_t (*)(void);
using SVIsRenderFileProc = uint8_t (*)(const CorvanURL* url);

extern "C" {

QUENLOW_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object);
QUENLOW_EXPORT int32_t QuenlowEntry(int32_t message, int32_t kind, QVDictInt* parameters,
                                    void* reference);

// The plug-in's globals. Kept inside the bundle: a global the host process also defines would
// otherwise bind the bundle to that other copy.
// The plug-in file (the reference of (4,12)); null until then.
extern void* gFile;
// The integration bundle, or null: null switches every audio-application feature off.
extern CorvanBundle* gPELLBundle;
extern SVCreateAudioFileProjectProc gSVCreateAudioFileProject;
extern SVCreateProjectFromXMLProc gSVCreateProjectFromXML;
extern SVCreateProjectFromMediaProc gSVCreateProjectFromMedia;
extern SVIsRenderFileProc gSVIsRenderFile;
// The scripts submenu (command 11604).
extern void* gPELLScriptsMenu;
extern QVSVExportController* gSVExportController;
extern ZAISaveController* gSaveController;

// The interned keys the plug-in reads; the rest of the host's vocabulary is passed as text.
extern int32_t gChannelIndexKey;
extern int32_t gFileKey;
extern int32_t gNoUndoKey;
extern int32_t gFrameBaseKey;
extern int32_t gNtscRateKey;

// ---------------------------------------------------------------------------
// Front window and selection. Sequences and lists handed out are new references.

// A timeline in front showing a sequence; with requireSelection, only when its selection kind
// is 0 or 2 (callers that need media refuse 2 themselves).
QUENLOW_EXPORT bool IsTimelineFront(QVDictInt** sequenceOut, bool requireSelection);
QUENLOW_EXPORT bool IsBrowserFront(void);
// A browser in front with at least one clip selected; childrenOut gets the "children" list.
QUENLOW_EXPORT bool IsClipsInBrowser(QVDictInt** childrenOut);
// A browser in front with exactly one selected item, a sequence.
QUENLOW_EXPORT bool IsSequenceInBrowser(QVDictInt** sequenceOut);
QUENLOW_EXPORT void ForceFrontRedraw(void);

// ---------------------------------------------------------------------------
// Sibling applications, panels and files.
QUENLOW_EXPORT bool IsSonavelInstalled(void);
QUENLOW_EXPORT bool IsSonavelIntegrationLoaded(void);
// Asks the workspace to open the file with the application of that identifier; does nothing
// and answers false unless the audio application is installed, whatever the identifier.
QUENLOW_EXPORT bool OpenWithApplication(const CorvanURL* fileURL, const char* bundleIdentifier);
// 0 and the spec filled, 106 when the URL names no existing file (the spec left as it was).
QUENLOW_EXPORT int32_t QVFileSpecFromCorvanURL(const CorvanURL* fileURL, QVFileSpec* spec);
// Dispose procedure of host lists whose elements are host blocks.
QUENLOW_EXPORT void FreeArrayProc(void* element, void* refcon);

// ---------------------------------------------------------------------------
// Exported for the host without a caller in the plug-in.
QUENLOW_EXPORT void* GetPlatformWindow(const QVHostWindowRecord* record);
QUENLOW_EXPORT uint8_t WindowHasZoomed(const QVHostWindowRecord* record);
QUENLOW_EXPORT void SetWindowHasZoomed(QVHostWindowRecord* record, uint8_t flag);
// The host's record of a platform window of the host's kind; null for any other window.
QUENLOW_EXPORT QVHostWindowRecord* PlatformToWin(const kv::panels::PlatformWindow* window);
// The platform's part code of what lies under the point (a screen point); when that is a host
// window, hostWindowOut (when given) receives its record, else it keeps its value.
QUENLOW_EXPORT int16_t QVFindWindow(QVPoint point, QVHostWindowRecord** hostWindowOut);
// The frontmost window that is not floating is modal.
QUENLOW_EXPORT bool FrontWindowIsModal(void);
// The sample number of a frame of the clip in a stream of the media record.
QUENLOW_EXPORT double GetSampleForClipFrame(QVDictInt* clip, QVFileRec* mediaRecord, int32_t stream,
                                            double frame);

// ---------------------------------------------------------------------------
// Audio file projects.

// May the item (a clip, or the item at spec in a sequence) go to an audio file project?
QUENLOW_EXPORT bool IsAudioFileProjectCandidate(QVDictInt* item, const QVItemSpec* spec);
}

// The POSIX path the spec names; "" when it names nothing.
QUENLOW_EXPORT std::string PathFromFileSpec(const QVFileSpec* spec);

// Runs a modal save panel with the accessory view (null: none); with a type, that ending is
// required. The chosen file's URL, or none when the user cancelled.
QUENLOW_EXPORT std::optional<CorvanURL> RunSavePanel(std::shared_ptr<kv::panels::View> accessory,
                                                     const char* defaultName,
                                                     const char* requiredType);

#endif  // KAVANTA_APPSINTEGRATION_QUENLOW_H
