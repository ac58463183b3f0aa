// The window, selection and file helpers the commands share, and the window and media queries
// exported for the host. None keeps state.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "appsintegration/quenlow_private.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"

namespace {

// The platform's default launch options.
constexpr uint32_t kLaunchDefaults = 0x30000;
// The platform's "file not found" of a file reference.
constexpr int32_t kFileReferenceNotFound = 106;
// View kinds that QVViewGetKind results are compared with: this one for the timeline test in
// IsTimelineFront, the next for the browser tests.
constexpr int32_t kSelectionTimeline = 4;
constexpr int32_t kSelectionBrowser = 1;

// The content view of the front window; none without a window or a content view.
QVView* FrontContent() {
  void* window = QVWindowGetFront();
  return window == nullptr ? nullptr : QVWindowGetContent(window);
}

// True only when a front window has a content view whose kind equals the one asked; false without
// either.
bool FrontKindIs(int32_t kind) {
  QVView* view = FrontContent();
  return view != nullptr && QVViewGetKind(view) == kind;
}

// The "children" list of a selection of that sort with a count the test accepts.
template <typename Accept>
QVDictInt* SelectedChildren(int32_t sequences, int32_t clips, Accept accept) {
  // The browser must be in front before the selection is read; the two flags go to QVSelectionGet
  // as given, 0 and 1 from IsClipsInBrowser, 1 and 0 from IsSequenceInBrowser.
  if (!FrontKindIs(kSelectionBrowser)) return nullptr;
  QVRef<QVDictInt> selection(QVSelectionGet(sequences, clips, 1));
  if (!selection) return nullptr;
  QVRef<QVDictInt> children;
  if (QVDictGetValueAtPath(selection.get(), children.out(), kQVTypeDict, "children", 0) !=
      kQVNoErr) {
    return nullptr;
  }
  int32_t count = 0;
  // Any failing lookup or a count the test rejects gives null, and the QVRefs drop what was read;
  // IsClipsInBrowser accepts one or more, IsSequenceInBrowser exactly one.
  if (QVDictCountAtPath(children.get(), 0, &count, 0) != kQVNoErr || !accept(count)) {
    return nullptr;
  }
  // release hands the list to the caller; both callers wrap it in a QVRef at once.
  return children.release();
}

}  // namespace

extern "C" {

// The item comes from the timeline's view; with requireSelection its selection kind must be media
// or no-media. Ownership moves to the caller only on success and with sequenceOut set, otherwise
// the QVRef keeps the item until return.
bool IsTimelineFront(QVDictInt** sequenceOut, bool requireSelection) {
  QVView* view = FrontContent();
  if (view == nullptr || QVViewGetKind(view) != kSelectionTimeline) return false;
  QVRef<QVDictInt> item(QVViewGetItem(view));
  if (!item) return false;
  if (requireSelection) {
    const int32_t kind = QVSelectionGetKind(item.get());
    if (kind != kQVSelectionKindMedia && kind != kQVSelectionKindNoMedia) return false;
  }
  if (sequenceOut != nullptr) *sequenceOut = item.release();
  return true;
}

bool IsBrowserFront(void) { return FrontKindIs(kSelectionBrowser); }

bool IsClipsInBrowser(QVDictInt** childrenOut) {
  QVRef<QVDictInt> children(SelectedChildren(0, 1, [](int32_t n) { return n >= 1; }));
  if (!children) return false;
  if (childrenOut != nullptr) *childrenOut = children.release();
  return true;
}

// Needs exactly one selected child, read at index 1, whose subtype is 20; the entry, not the
// children list, is what sequenceOut receives.
bool IsSequenceInBrowser(QVDictInt** sequenceOut) {
  QVRef<QVDictInt> children(SelectedChildren(1, 0, [](int32_t n) { return n == 1; }));
  if (!children) return false;
  QVRef<QVDictInt> entry;
  int32_t subtype = 0;
  if (QVDictGetValueAtPath(children.get(), entry.out(), kQVTypeDict, 1, 0) != kQVNoErr ||
      QVDictGetValueAtPath(entry.get(), &subtype, kQVTypeInt32, "subtype", 0) != kQVNoErr ||
      subtype != 20) {
    return false;
  }
  if (sequenceOut != nullptr) *sequenceOut = entry.release();
  return true;
}

// Sends the invalidate message to the front content view; with no front window or view it does
// nothing.
void ForceFrontRedraw(void) {
  if (QVView* view = FrontContent()) {
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewInvalidate, nullptr, view, 0);
  }
}

// Installed means the platform resolves the identifier to a non-empty application path; a missing
// result and an empty path both mean not installed.
bool IsSonavelInstalled(void) {
  const std::optional<std::string> path =
      kv::events::ApplicationPathForIdentifier(kSonavelIdentifier);
  return path && !path->empty();
}

// Loaded depends only on gPELLBundle being set, not on whether the application is installed.
bool IsSonavelIntegrationLoaded(void) { return gPELLBundle != nullptr; }

// False for a null URL or identifier or when the application is not installed; otherwise the
// answer of the platform open call, with the URL's text as the one item and the default launch
// options.
bool OpenWithApplication(const CorvanURL* fileURL, const char* bundleIdentifier) {
  if (fileURL == nullptr || bundleIdentifier == nullptr || !IsSonavelInstalled()) return false;
  return kv::events::OpenURLsWithApplication({fileURL->text}, bundleIdentifier, kLaunchDefaults);
}

// Fails with a bad argument for null inputs, the not-found status when the URL has no file
// reference or its path gives no spec, and the mapped catalog status otherwise. The spec is built
// in a local and copied out last, so *spec is untouched on every failure.
int32_t QVFileSpecFromCorvanURL(const CorvanURL* fileURL, QVFileSpec* spec) {
  if (fileURL == nullptr || spec == nullptr) return kQVErrBadArgument;
  CorvanFileRef ref;
  if (!CorvanURLGetFileRef(fileURL, &ref)) return kFileReferenceNotFound;
  CorvanCatalogInfo info;
  if (const int32_t status = CorvanGetCatalogInfo(&ref, &info)) return QVErrorFromOSErr(status);
  QVFileSpec made{};
  if (kv::files::SpecFromPath(ref.path, &made) != kQVNoErr) return kFileReferenceNotFound;
  // The folder or file kind comes from the catalog's directory flag, not from the path.
  made.kind = (info.nodeFlags & kCorvanNodeIsDirectory) != 0 ? kQVFileSpecFolder : kQVFileSpecFile;
  *spec = made;
  return kQVNoErr;
}

// A C++ string comes back: the one function here outside the C linkage of its neighbours.
extern "C++" std::string PathFromFileSpec(const QVFileSpec* spec) {
  std::string path;
  // An empty string stands for failure; ScratchFolder reads an empty result that way.
  if (spec == nullptr || kv::files::PathFromSpec(*spec, &path) != kQVNoErr) return "";
  // The URL is the host's: made with the allocator it hands the core library.
  CorvanURL url;
  // The path goes out as a file URL and back through PathFromFileUrl, so the caller gets that
  // function's reading of the URL rather than the first path.
  if (!CorvanURLCreateWithFileSystemPath(QVCorvanAllocatorRef(), path.c_str(), &url)) return "";
  return kv::panels::PathFromFileUrl(url.text);
}

// element is the address of a slot holding a block pointer; memcpy reads that pointer without
// assuming the slot is aligned, then the block is released. The second argument is unused and a
// null element is ignored.
void FreeArrayProc(void* element, void*) {
  if (element == nullptr) return;
  void* block = nullptr;
  std::memcpy(&block, element, sizeof block);
  QVMemoryPtrRelease(block);
}

// Each of these record accessors treats a null record as absent: no port, not zoomed, and no
// write.
void* GetPlatformWindow(const QVHostWindowRecord* record) {
  return record == nullptr ? nullptr : record->port;
}

uint8_t WindowHasZoomed(const QVHostWindowRecord* record) {
  return record == nullptr ? 0 : record->hasZoomed;
}

void SetWindowHasZoomed(QVHostWindowRecord* record, uint8_t flag) {
  if (record != nullptr) record->hasZoomed = flag;
}

// Only windows of the host's kind carry a host record in ref_con; any other window, or none, maps
// to null.
QVHostWindowRecord* PlatformToWin(const kv::panels::PlatformWindow* window) {
  if (window == nullptr || window->kind != kQVHostWindowKind) return nullptr;
  return static_cast<QVHostWindowRecord*>(window->ref_con);
}

// The part code is returned for every hit, host window or not; hostWindowOut is written only for a
// host window and otherwise keeps whatever it held.
int16_t QVFindWindow(QVPoint point, QVHostWindowRecord** hostWindowOut) {
  kv::panels::PlatformWindow* hit = nullptr;
  const kv::panels::WindowPart part =
      kv::panels::FindWindow(kv::panels::ScreenPoint{.v = point.v, .h = point.h}, &hit);
  if (QVHostWindowRecord* record = PlatformToWin(hit); record != nullptr && hostWindowOut) {
    *hostWindowOut = record;
  }
  return static_cast<int16_t>(part);
}

// False without a front non-floating window; any modality other than kNone counts as modal.
bool FrontWindowIsModal(void) {
  const kv::panels::PlatformWindow* front = kv::panels::FrontNonFloatingWindow();
  return front != nullptr && front->modality != kv::panels::WindowModality::kNone;
}

// Frame base and NTSC flag start at the reader defaults and are replaced by the clip's own values
// when present; the sample rate comes from the media record's stream. Example: clip base 30 and
// media at 48000 hand QVSoundTimeToSamples the frame with 30, the flag and 48000.0f.
double GetSampleForClipFrame(QVDictInt* clip, QVFileRec* mediaRecord, int32_t stream,
                             double frame) {
  uint8_t ntsc = QVReaderGetDefaultNTSC();
  int32_t frameBase = QVReaderGetDefaultFrameBase();
  int32_t base = 0;
  if (QVDictGetValueAtPath(clip, &base, kQVTypeInt32, gFrameBaseKey, 0) == kQVNoErr) {
    frameBase = base;
  }
  uint8_t rate = 0;
  if (QVDictGetValueAtPath(clip, &rate, kQVTypeBool, gNtscRateKey, 0) == kQVNoErr) ntsc = rate;
  QVSampleInfo info{};
  QVRef<QVDictInt> media(QVFileRecGetDict(mediaRecord));
  QVFileRecGetSampleInfo(media.get(), stream, &info);
  return QVSoundTimeToSamples(frame, frameBase, ntsc, static_cast<float>(info.sampleRate), 0, 0);
}

}  // extern "C"

// Null name or type become empty strings; the accessory layout is named only when an accessory is
// given. No path from the panel gives nullopt, else the path comes back as a file URL.
std::optional<CorvanURL> RunSavePanel(std::shared_ptr<kv::panels::View> accessory,
                                      const char* defaultName, const char* requiredType) {
  kv::panels::SavePanel panel;
  panel.required_type = requiredType == nullptr ? "" : requiredType;
  panel.file_name = defaultName == nullptr ? "" : defaultName;
  panel.accessory = std::move(accessory);
  if (panel.accessory) panel.accessory_nib = kPanelsLayout;
  const std::optional<std::string> path = kv::panels::RunSavePanel(panel);
  if (!path) return std::nullopt;
  return CorvanURL{kv::panels::FileUrlFromPath(*path)};
}

// On a saved project the result returns at once and told is left as it was; on failure the save
// status is returned and told is set after the alert.
int32_t SaveProjectOfItem(QVDictInt* item, bool* told) {
  constexpr int32_t kItemRequests = 49;
  const int32_t saved =
      QVDictSendMessage(item, kItemRequests, kQVItemRequestSaveProject, nullptr, 2, 0, 0);
  if (saved == kQVNoErr) return saved;
  // The file is named only when the host can say which it is; the alert is shown either way.
  QVRef<QVDictInt> request(QVDictCreate(2));
  QVRef<QVFileRec> file;
  QVFileSpec spec{};
  // Each step runs only when the one before succeeded, so the spec is passed only when the request
  // was made, answered and its returned file gave a spec.
  const bool named = request &&
                     QVDictSendMessage(item, kItemRequests, kQVItemRequestProjectFile,
                                       request.get(), 2, 0, 0) == kQVNoErr &&
                     QVDictGetValueAtPath(request.get(), file.out(), kQVTypeFileRec, "returns",
                                          "file", 0) == kQVNoErr &&
                     QVFileRecGetFileSpec(file.get(), &spec) == kQVNoErr;
  QVFileErrorAlert(saved, kErrorList, named ? &spec : nullptr);
  *told = true;
  return saved;
}

// No error and cancel come back without an alert and leave told alone. Any other status is shown
// as the string resource filled with the project's file name and the status, or the bare name when
// no text is made. Example: "/a/b/Mix.svmp" gives the name "Mix.svmp" and the folder "/a/b".
int32_t SonavelProjectAnswer(int32_t status, int32_t stringId, const std::string& project,
                             bool* told) {
  const int32_t code = QVErrorFromOSErr(status);
  // The user cancelling in Sonavel is no refusal.
  if (code == kQVNoErr || code == kQVErrCancelled) return code;
  const std::filesystem::path target(project);
  const std::string name = target.filename().string();
  QVRef<char> format(QVResourceGetString(stringId, gFile));
  QVRef<char> text(format ? QVStringFormat(0, format.get(), name.c_str(), &status, 0) : nullptr);
  std::string message = text ? text.get() : name;
  const std::string folder = target.parent_path().string();
  // When the folder cannot be written or searched, the message gains the folder and the reason
  // from the errno that access set.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    message += "\n\"" + folder + "\": " + std::strerror(errno);
  }
  QVAlertShow(0, kQVAlertError, nullptr, message.c_str());
  *told = true;
  return code;
}
