// The import browser: a modal dialog listing the online recorders with their clips (named
// after their clip folders and start timecodes, marked from the in/out files), and the
// transfer of the ticked clips into the project's scratch folder as movie files made into
// clips with their timecode and marks.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "recorders/pemberly_private.h"

extern "C" {
QVDictInt* gCurrentProject = nullptr;
QVFileSpec gCurrentProjectScratchFolder = {};
int32_t gSelectedKey = 0;
VDUMovieProgressProc gMovieProgressUPP = nullptr;
void* gIncomingDevicesUPP = nullptr;
int32_t gScratchReady = 0;
}

namespace {

using kv::devices::CatalogEntry;

constexpr int32_t kNodeSubtype = 3;
constexpr int32_t kListFailed = -8585;
constexpr int32_t kNoImporterName = -8586;
constexpr int32_t kNameNotString = -1002;
constexpr int32_t kNameCapacity = 100;
constexpr int32_t kNameWidth = 250;
constexpr int32_t kColumnWidth = 80;
constexpr int32_t kListViewState = 5;
constexpr int32_t kMsgEnableDefault = 151;
constexpr int32_t kScanProgressMode = 0x6001;
constexpr int16_t kMovieCancelled = -128;
constexpr uint32_t kMovieFileType = QVFourCharCode("MooV");
// Every twelfth progress update gives background media work its turn.
constexpr int32_t kMediaTaskEvery = 10;

// The record whose address the host gets with a recorder's node: the clip folder first.
struct DeviceBrowserSource {
  QVFileSpec folder;
  char volumeName[256];
  int32_t subtype;
  QVDictInt* node;
  VDURecord* record;
  char* name;
};

// The records the running dialog shows (a copy of gSupportedVDUs taken when it opened): the
// browser's nodes point into it, so it stays put while the dialog runs.
struct DialogRecords {
  VDURecord* records = nullptr;
  int32_t count = 0;
};
DialogRecords gDialog;

// The progress record of the transfer running now, for a progress call without its own.
QVProgressInfoRec* gTransferProgress = nullptr;
int32_t gProgressCalls = 0;
// The clips the transfers added to the project, so far: an import tells how many it made.
int32_t gClipsAdded = 0;

int32_t MakeEmptyChildren(QVDictInt* node) {
  QVDictInt* list = nullptr;
  const int32_t err = QVDictCreateListAtPath(node, &list, kQVTypeDict, 0, "children", 0);
  QVMemoryPtrRelease(list);
  return err;
}

// The browser dictionary of the data model, its "children" still empty.
int32_t FillBrowser(QVDictInt* browser, const char* title) {
  const int32_t subtype = kNodeSubtype;
  const int32_t name_width = kNameWidth;
  if (const int32_t err = QVDictSetValue(browser, nullptr, kQVTypeFlag, "dialog")) return err;
  if (const int32_t err =
          QVDictSetValues(browser, 0, "browser_namewidth", &name_width, kQVTypeInt32, "name",
                          &title, kQVTypeString, "subtype", &subtype, kQVTypeInt32, 0)) {
    return err;
  }
  QVDictInt* columns = nullptr;
  if (const int32_t err =
          QVDictCreateListAtPath(browser, &columns, kQVTypeDict, 3, "dialogcolumns", 0)) {
    return err;
  }
  QVRef<QVDictInt> owned(columns);
  for (const char* key : {"vduFile", "in", "out"}) {
    QVRef<QVDictInt> column(QVDictCreate(3));
    if (!column) return kQVErrMemory;
    const uint8_t visible = 1;
    const int32_t width = kColumnWidth;
    if (const int32_t err =
            QVDictSetValues(column.get(), 0, "key", &key, kQVTypeString, "visible", &visible,
                            kQVTypeBool, "width", &width, kQVTypeInt32, 0)) {
      return err;
    }
    QVDictInt* c = column.get();
    if (const int32_t err = QVDictSetValueAtPath(columns, &c, kQVTypeDict, -1, 0)) return err;
  }
  return MakeEmptyChildren(browser);
}

bool NodeShowsRecord(QVDictInt* browser, const VDURecord* record) {
  int32_t count = 0;
  QVDictCountAtPath(browser, 0, &count, "children", 0);
  for (int32_t i = 1; i <= count; ++i) {
    VDURecord* shown = nullptr;
    if (QVDictGetValueAtPath(browser, &shown, kQVTypePointer, "children", i, "deviceData", 0) ==
            kQVNoErr &&
        shown == record) {
      return true;
    }
  }
  return false;
}

std::string PathOf(const kv::devices::FileRef& ref) {
  std::string path;
  return kv::devices::PathFromRef(ref, &path) == kv::devices::kNoErr ? path : std::string();
}

int32_t AddVDUToBrowser(QVDictInt* browser, VDURecord* record) {
  QVRef<void> source(QVBrowserSourceCreate(0, PopulateVDUContents));
  if (!source) return kQVErrMemory;
  DeviceBrowserSource device{};
  device.folder.kind = kQVFileSpecFolder;
  device.folder.platform = record->clipFolder;
  char* volume = nullptr;
  if (QVFileSpecGetName(&record->volume, 0, &volume) == kQVNoErr && volume != nullptr) {
    std::strncpy(device.volumeName, volume, sizeof device.volumeName - 1);
  }
  QVMemoryPtrRelease(volume);
  device.subtype = kNodeSubtype;
  device.record = record;
  QVRef<char> name(QVStringCreate(256, device.volumeName));
  QVRef<QVDictInt> node(QVDictCreate(2));
  if (!name || !node) return kQVErrMemory;
  device.name = name.get();
  device.node = node.get();
  const char* text = name.get();
  const int32_t subtype = kNodeSubtype;
  if (const int32_t err = QVDictSetValues(node.get(), 0, "name", &text, kQVTypeString, "subtype",
                                          &subtype, kQVTypeInt32, 0)) {
    return err;
  }
  if (const int32_t err = MakeEmptyChildren(node.get())) return err;
  if (const int32_t err = QVDictSetValue(node.get(), &record, kQVTypePointer, "deviceData")) {
    return err;
  }
  if (const int32_t err = QVBrowserSourceAddNode(&device, node.get(), source.get())) return err;
  LockVolume(record);
  QVDictInt* made = node.get();
  const int32_t result = QVDictSetValueAtPath(browser, &made, kQVTypeDict, "children", -1, 0);
  kv::devices::FileRef in_out{};
  if (DescriptionFlag(record->description, "inOutDataAvailable") &&
      kv::devices::RefFromPlatformSpec(record->inOutFile, &in_out) == kv::devices::kNoErr) {
    // A recorder whose in/out file cannot be read is still browsed, without marks; the log
    // says which file gave none.
    if (const int32_t err = Import_In_Out_Data(&in_out, record, &made)) {
      QVCoreDebugText(1, "AddVDUToBrowser: the in/out file \"%s\" gave no marks (error %d)",
                      ShownText(PathOf(in_out)).c_str(), err);
    }
  }
  return result;
}

// The frame base code of a timecode label: 23, 29 and 59 for the 1000/1001 rates.
int32_t LabelBase(int32_t base, bool ntsc) {
  if (!ntsc) return base;
  switch (base) {
    case 24:
    case 2398:
      return 23;
    case 30:
    case 2997:
      return 29;
    case 60:
    case 5994:
      return 59;
    default:
      return base;
  }
}

// Makes the clip of the clip folder's media file and appends it to the node.
int32_t AddClipOfEntry(const CatalogEntry& entry, const std::string& folder_name, QVDictInt* node) {
  QVFileSpec spec{};
  if (kv::files::SpecFromPath(PathOf(entry.ref), &spec) != kQVNoErr) return kOutOfMemory;
  spec.kind = kQVFileSpecFile;
  QVRef<void> holder(QVMemoryPtrCreate(sizeof(QVFileSpec), nullptr, 0, 0, -1));
  if (!holder) return kOutOfMemory;
  std::memcpy(holder.get(), &spec, sizeof spec);
  QVRef<QVFileRec> file;
  QVRef<QVDictInt> clip;
  if (const int32_t err = QVFileRecFromFileSpec(&spec, nullptr, 0, file.out())) return err;
  QVFileRec* media = file.get();
  if (const int32_t err = QVClipCreateFromMedia(&media, 1, clip.out())) return err;
  QVRef<char> name(QVStringCreate(kNameCapacity, folder_name.c_str()));
  if (!name) return kOutOfMemory;
  const char* text = name.get();
  void* block = holder.get();
  QVFileRec* record = file.get();
  if (const int32_t err =
          QVDictSetValues(clip.get(), 0, "name", &text, kQVTypeString, "qvFileSpec", &block,
                          kQVTypeBlock, "file", &record, kQVTypeFileRec, 0)) {
    return err;
  }
  QVTimecodeRec timecode{};
  timecode.frames = -1.0;
  int32_t result = QVClipGetMediaTimecode(clip.get(), 0, 0, &timecode, 0, 0);
  int32_t base = 0;
  uint8_t ntsc = 0;
  if (result == kQVNoErr) {
    QVRef<char> media_name;
    result = QVClipGetMediaValues(clip.get(), "framebase", &base, kQVTypeInt32, "ntscrate", &ntsc,
                                  kQVTypeBool, "name", media_name.out(), kQVTypeString, 0);
  }
  if (result != kQVNoErr) return result;
  char label[12] = {};
  QVStringFromTimecode(timecode.frames, LabelBase(base, ntsc != 0), label, 0);
  QVStringConcat(name.get(), kNameCapacity, " ( ", static_cast<const char*>(label), " )", 0);
  text = name.get();
  if (const int32_t err = QVDictSetValue(clip.get(), &text, kQVTypeString, "name")) return err;
  QVDictInt* made = clip.get();
  return QVDictSetValueAtPath(node, &made, kQVTypeDict, "children", -1, 0);
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The real path of a file or folder, links resolved; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// True when the folder, links resolved, lies on the recorder's volume: a clip is only ever made
// of media the recorder holds.
bool OnTheVolume(const std::string& folder, const VDURecord& record) {
  std::string volume;
  if (kv::files::PathFromSpec(record.volume, &volume) != kQVNoErr) return false;
  const std::string real_folder = RealPath(folder);
  const std::string real_volume = RealPath(volume);
  if (real_folder.empty() || real_volume.empty()) return false;
  return real_folder == real_volume || real_folder.rfind(real_volume + "/", 0) == 0;
}

int32_t PopulateFolder(const kv::devices::FileRef& ref, const std::string& folder_path,
                       QVDictInt* node) {
  std::vector<CatalogEntry> entries;
  int32_t count = 0;
  if (GetAllFilesInThisDirectory(&ref, 0, &count, &entries) != kQVNoErr) return kListFailed;
  VDURecord* record = nullptr;
  if (const int32_t err = QVDictGetValue(node, &record, kQVTypePointer, "deviceData")) return err;
  const std::string* importer =
      record != nullptr ? DescriptionString(record->description, "ImporterFileName") : nullptr;
  if (importer == nullptr) return kNoImporterName;
  if (!OnTheVolume(folder_path, *record)) return kQVErrBadArgument;
  // The folder's name becomes the clip's: a name that is no text makes no clip.
  const std::string folder_name = LastComponent(folder_path);
  if (!kv::bundles::text::IsValidUtf8(folder_name)) return kNameNotString;
  for (const CatalogEntry& entry : entries) {
    // A link is never media of the recorder, whatever it points to.
    if ((entry.file_flags & kv::devices::kFlagIsLink) != 0) continue;
    // An entry whose name is no text (a clip folder among them) is said and left out; the
    // folder's other entries are still looked at.
    if (!kv::bundles::text::IsValidUtf8(entry.name)) {
      QVCoreDebugText(1, "PopulateVDUContents: \"%s\" is left out: its name is no text (error %d)",
                      ShownText(folder_path + "/" + entry.name).c_str(), kNameNotString);
      continue;
    }
    if (kv::devices::CompareNonLiteral(entry.name, *importer) != 0) continue;
    return AddClipOfEntry(entry, folder_name, node);
  }
  return kQVNoErr;
}

// One clip folder that yields no clip is logged and left out; the host lists the other folders
// and the browser still shows the recorder. Only a lack of memory ends the listing.
int32_t Populate(const QVFileSpec* folder, QVDictInt* node) {
  kv::devices::FileRef ref{};
  if (folder == nullptr || kv::devices::RefFromFileSpec(*folder, &ref) != kv::devices::kNoErr) {
    return kQVNoErr;
  }
  const std::string path = PathOf(ref);
  const int32_t result = PopulateFolder(ref, path, node);
  if (result == kQVNoErr || result == kOutOfMemory || result == kQVErrMemory) return result;
  QVCoreDebugText(1, "PopulateVDUContents: no clip is made of the folder \"%s\" (error %d)",
                  ShownText(path).c_str(), result);
  return kQVNoErr;
}

// The name the copy takes in the scratch folder: the clip's name before its timecode label,
// made a legal file name. Empty when no legal name remains.
std::string DestinationBase(const char* name) {
  std::string base(NameBeforeTimecode(name));
  QVRef<char> legal(QVStringCreate(0, base.c_str()));
  if (!legal || QVFileNameMakeLegal(legal.get()) != kQVNoErr) return "";
  base = legal.get();
  if (base.empty() || base == "." || base == "..") return "";
  return base;
}

// A file in the scratch folder that no file has yet: the name, else "name 2", "name 3", ...,
// created empty. An existing movie (of another recorder's clip of that name) is never written
// over.
int32_t CreateFreeDestination(const std::string& base, QVFileSpec* destination) {
  for (int32_t n = 1; n < 10000; ++n) {
    QVRef<char> name(n == 1 ? QVStringCreate(0, base.c_str())
                            : QVStringFormat(0, "%00s %01id", base.c_str(), &n, 0));
    if (!name) return kQVErrMemory;
    if (const int32_t err =
            QVFileSpecMake(&gCurrentProjectScratchFolder, name.get(), destination)) {
      return err;
    }
    if (QVFileSpecExists(destination)) continue;
    destination->value = kMovieFileType;
    const int32_t err = QVCreateFileOtherCreator(destination, kQVHostCreator, 0);
    destination->value = 1;
    if (err == kQVErrFileExists) continue;
    return err;
  }
  return kQVErrFileExists;
}

bool DestinationReady() {
  return gScratchReady != 0 && gCurrentProject != nullptr && gSelectedKey != 0 &&
         gCurrentProjectScratchFolder.kind == kQVFileSpecFolder;
}

int32_t AddClipToProject(QVDictInt* item, QVDictInt* clip) {
  double in = -1.0;
  double out = -1.0;
  QVRef<QVFileRec> file;
  QVDictGetValues(item, 0, "in", &in, kQVTypeFloat64, "out", &out, kQVTypeFloat64, "file",
                  file.out(), kQVTypeFileRec, 0);
  if (file) {
    QVTimecodeRec timecode{};
    int32_t extra = 0;
    if (QVTimecodeGetForFile(file.get(), 2, &timecode, &extra, 0) == kQVNoErr) {
      QVTimecodeSetForClip(clip, 0, 2, &timecode, extra, 0);
    }
  }
  if (const int32_t err = QVUndoBegin(nullptr, 1, 0)) return err;
  QVClipBeginChange(clip, 0);
  const int32_t marked = QVClipSetInOut(clip, in, out);
  QVClipEndChange(clip, 0.0, marked, 0);
  QVDictInt* made = clip;
  const int32_t result =
      QVDictSetValueAtPath(gCurrentProject, &made, kQVTypeDict, "children", -1, 0);
  QVUndoEnd(nullptr, result == kQVNoErr ? 1 : 0);
  if (result == kQVNoErr) ++gClipsAdded;
  return result;
}

int32_t Transfer(QVDictInt* item) {
  // The driver sets the destination; without it nothing is copied anywhere.
  if (!DestinationReady()) return kQVErrBadArgument;
  QVRef<void> holder;
  if (const int32_t err = QVDictGetValue(item, holder.out(), kQVTypeBlock, "qvFileSpec")) {
    return err;
  }
  if (QVMemoryPtrGetSize(holder.get()) < sizeof(QVFileSpec)) return kQVErrBadArgument;
  QVFileSpec source;
  std::memcpy(&source, holder.get(), sizeof source);
  if (!QVFileSpecExists(&source)) {
    QVRef<char> shown;
    QVFileSpecGetDisplayName(&source, shown.out());
    QVCoreDebugText(1, "This file ( %s ) does not exist.  It will fail to be transfered.",
                    shown ? shown.get() : "?");
    return kQVNoErr;
  }
  QVRef<char> name;
  if (const int32_t err = QVDictGetValue(item, name.out(), kQVTypeString, "name")) return err;
  if (!name) return kQVNoErr;
  const std::string base = DestinationBase(name.get());
  if (base.empty()) {
    QVCoreDebugText(1, "TransferVDUData: \"%s\" gives no file name", name.get());
    return kQVErrBadArgument;
  }
  QVFileSpec destination{};
  if (const int32_t err = CreateFreeDestination(base, &destination)) return err;
  if (const int32_t err = QVMovieFlattenToFile(&source, 1, &destination, 1, 1, 0, 0, 0)) {
    QVDeleteFile(&destination, 0);
    return err;
  }
  // A copy whose clip the project did not take is nobody's: it is not left in the scratch
  // folder, where it would only push the next import of the clip to another name.
  QVRef<QVDictInt> clip;
  QVClipCreateFromFile(&destination, clip.out(), 0, 0);
  if (!clip) {
    QVCoreDebugText(1, "TransferVDUData: no clip is made of the copy \"%s\"",
                    ShownText(base).c_str());
    QVDeleteFile(&destination, 0);
    return kQVNoErr;
  }
  const int32_t result = AddClipToProject(item, clip.get());
  if (result != kQVNoErr) QVDeleteFile(&destination, 0);
  return result;
}

// A clip whose copy failed: its name, the recorder file it came from and why.
struct FailedCopy {
  std::string clip;
  std::string source;
  int32_t err;
};

FailedCopy FailedCopyOf(QVDictInt* item, int32_t err) {
  QVRef<char> name;
  QVRef<void> holder;
  QVRef<char> shown;
  QVDictGetValue(item, name.out(), kQVTypeString, "name");
  if (QVDictGetValue(item, holder.out(), kQVTypeBlock, "qvFileSpec") == kQVNoErr &&
      QVMemoryPtrGetSize(holder.get()) >= sizeof(QVFileSpec)) {
    QVFileSpec source;
    std::memcpy(&source, holder.get(), sizeof source);
    QVFileSpecGetDisplayName(&source, shown.out());
  }
  FailedCopy failed{std::string(name ? NameBeforeTimecode(name.get()) : std::string_view("?")),
                    shown ? shown.get() : "?", err};
  QVCoreDebugText(1, "TransferVDUData: the clip \"%s\" could not be copied (error %d)",
                  failed.clip.c_str(), err);
  return failed;
}

// Tells the user, once the ticked clips were tried, which clips were not imported, from which
// files and why, and how many of the ticked clips the project got: a full scratch disk may leave
// none of them imported.
void AlertCopiesFailed(const std::vector<FailedCopy>& failed, int32_t ticked, int32_t imported) {
  const std::string counted = std::to_string(imported);
  const std::string of = std::to_string(ticked);
  const std::string outcome =
      imported == 0
          ? PemberlyText(kStringNoneImported, "None of the ticked clips is imported.", nullptr,
                         nullptr)
          : PemberlyText(kStringSomeImported, "%00s of the %01s ticked clips are imported.",
                         counted.c_str(), of.c_str());
  std::string text;
  if (failed.size() == 1) {
    const std::string code = std::to_string(failed[0].err);
    text = PemberlyText(kStringCopyFailed,
                        "The clip \"%00s\" could not be copied from the recorder file \"%01s\" "
                        "(error %02s). %03s",
                        failed[0].clip.c_str(), failed[0].source.c_str(), code.c_str(),
                        outcome.c_str());
  } else {
    std::string lines;
    for (const FailedCopy& f : failed) {
      const std::string code = std::to_string(f.err);
      lines += (lines.empty() ? "" : "\n") +
               PemberlyText(kStringFailedCopyLine,
                            "\"%00s\" from the recorder file \"%01s\" (error %02s)", f.clip.c_str(),
                            f.source.c_str(), code.c_str());
    }
    text = PemberlyText(kStringCopiesFailed,
                        "These clips could not be copied from the recorder:\n%00s\n%01s",
                        lines.c_str(), outcome.c_str());
  }
  if (!text.empty()) QVAlertShow(0, kQVAlertError, nullptr, text.c_str());
}

// Walks the recorder nodes; counts (transfer 0) or transfers (1) their ticked items.
int32_t WalkSelection(QVDictInt* browser, bool transfer, int32_t* count) {
  int32_t nodes = 0;
  QVDictCountAtPath(browser, 0, &nodes, "children", 0);
  *count = 0;
  int32_t result = kQVNoErr;
  std::vector<FailedCopy> failed;
  // Every ticked clip counts, those of recorders a failure leaves unwalked among them.
  int32_t ticked = 0;
  if (transfer) WalkSelection(browser, false, &ticked);
  const int32_t added_before = gClipsAdded;
  for (int32_t i = 1; i <= nodes && result == kQVNoErr; ++i) {
    QVRef<QVDictInt> items;
    if (const int32_t err =
            QVDictGetValueAtPath(browser, items.out(), kQVTypeDict, "children", i, "children", 0)) {
      return err;
    }
    VDURecord* record = nullptr;
    QVDictGetValueAtPath(browser, &record, kQVTypePointer, "children", i, "deviceData", 0);
    QVRef<QVListRecord> list;
    if (const int32_t err = QVDictGetList(items.get(), 0, list.out())) {
      if (transfer) UnLockVolume(record);
      return err;
    }
    const int32_t item_count = QVListGetCount(list.get());
    QVRef<char> title(QVResourceGetString(kStringTransferTitle, gFile));
    QVProgressInfoRec progress{0, 0, 100, nullptr, title.get(), 0};
    gMovieProgressUPP = VDUMovieExportProgress;
    for (int32_t k = 1; k <= item_count; ++k) {
      QVDictInt* item = nullptr;
      uint8_t selected = 0;
      if (QVListGetElement(list.get(), k, &item) != kQVNoErr || gSelectedKey == 0 ||
          QVDictGetValue(item, &selected, kQVTypeBool, gSelectedKey) != kQVNoErr || !selected) {
        continue;
      }
      if (!transfer) {
        ++*count;
        continue;
      }
      // Every ticked clip is tried; the first failure is the answer (a cancelled copy is not).
      const int32_t err = TransferVDUData(item, &progress);
      if (err == kQVNoErr || err == kQVErrCancelled) continue;
      failed.push_back(FailedCopyOf(item, err));
      if (result == kQVNoErr) result = err;
    }
    // Counting while the dialog runs keeps the recorders held; a transfer lets each go.
    if (transfer) UnLockVolume(record);
  }
  if (!failed.empty()) AlertCopiesFailed(failed, ticked, gClipsAdded - added_before);
  return result;
}

void UnlockDialogRecords() {
  for (int32_t i = 0; i < gDialog.count; ++i) UnLockVolume(&gDialog.records[i]);
}

int32_t DialogSetUp(QVView* dialog) {
  QVView* message = QVViewFind(dialog, "generalMsg");
  if (message != nullptr) {
    if (AllVDUVolumesOnline()) {
      QVViewSendMessage(kQVMsgViewClass, kQVMsgViewHide, nullptr, message, 0);
    } else {
      QVViewSetTextResource(message, kHostTextVolumesOffline);
      QVViewSendMessage(kQVMsgViewClass, kQVMsgViewShow, nullptr, message, 0);
    }
  }
  QVDialogBounds bounds{};
  QVRect message_rect{};
  QVDialogGetBounds(dialog, &bounds);
  if (message != nullptr) QVViewGetBounds(message, &message_rect);
  const QVRect rect{0, 0, message_rect.top - 10, bounds.width};
  QVView* file_view = QVViewCreate(dialog, QVViewDefaultProc, "generalFileView", &rect, 0, 1, 0, 0);
  if (file_view == nullptr) return kQVErrMemory;
  QVRef<QVDictInt> values(QVViewGetDict(dialog));
  QVRef<QVDictInt> browser;
  if (values) QVDictGetValue(values.get(), browser.out(), kQVTypeDict, "browserData");
  QVView* list = QVBrowserCreateListView(file_view, "vduListView", &rect, browser.get(), 1, 0, 8);
  if (list != nullptr) QVViewSetState(list, kListViewState);
  return kQVNoErr;
}

int32_t CheckAgain(QVView* dialog) {
  if (AllVDUVolumesOnline()) return kQVNoErr;
  QVRef<QVListRecord> volumes;
  if (const int32_t err = QVVolumeListGet(volumes.out(), 0)) return err;
  int32_t index = -1;
  if (const int32_t err = MountApplicableDevices(volumes.get(), &index)) return err;
  if (index < 0 || index >= gDialog.count) return kQVNoErr;
  VDURecord matched;
  if (QVListGetElement(gSupportedVDUs, index + 1, &matched) != kQVNoErr) return kQVNoErr;
  VDURecord* shown = &gDialog.records[index];
  QVRef<QVDictInt> values(QVViewGetDict(dialog));
  QVRef<QVDictInt> browser;
  if (values) QVDictGetValue(values.get(), browser.out(), kQVTypeDict, "browserData");
  // A recorder the browser shows already is not added again.
  if (!browser || NodeShowsRecord(browser.get(), shown)) return kQVNoErr;
  shown->volume = matched.volume;
  shown->clipFolderIndex = matched.clipFolderIndex;
  shown->clipFolder = matched.clipFolder;
  shown->inOutIndex = matched.inOutIndex;
  shown->inOutFile = matched.inOutFile;
  if (shown->clipFolderIndex == -1) return kQVNoErr;
  if (const int32_t err = AddVDUToBrowser(browser.get(), shown)) return err;
  if (QVView* message = QVViewFind(dialog, "generalMsg")) {
    QVViewSendMessage(kQVMsgViewClass, kQVMsgViewHide, nullptr, message, 0);
  }
  return kQVNoErr;
}

int32_t ImportDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* self) {
  auto* dialog = static_cast<QVView*>(self);
  if (message == kQVMsgMenuClass && kind == kQVMsgModalIdle) {
    QVRef<QVDictInt> values(QVViewGetDict(dialog));
    QVRef<QVDictInt> browser;
    int32_t count = 0;
    if (values && QVDictGetValue(values.get(), browser.out(), kQVTypeDict, "browserData") == 0 &&
        HandleUserSelection(browser.get(), 0, &count) == kQVNoErr && count > 0) {
      QVViewSendMessage(kQVMsgViewClass, kMsgEnableDefault, nullptr, dialog, 0);
    }
    return kQVNoErr;
  }
  if (message == kQVMsgMenuClass && (kind == 3 || kind == 4 || kind == 11)) return kQVNoErr;
  if (message == kQVMsgViewClass && kind == kQVMsgViewShow) {
    const int32_t answer = QVDialogDefaultProc(message, kind, data, self);
    if (const int32_t err = DialogSetUp(dialog)) return err;
    return answer;
  }
  if (message == kQVMsgViewClass && kind == kQVMsgViewChanged && data != nullptr) {
    QVRef<void> view;
    if (QVDictGetValue(data, view.out(), kQVTypeHandler, "view") == kQVNoErr &&
        QVViewIsNamed(static_cast<QVView*>(view.get()), "checkAgain")) {
      if (const int32_t err = CheckAgain(dialog)) return err;
    }
  }
  return QVDialogDefaultProc(message, kind, data, self);
}

int32_t ImportDialog() {
  QVRef<QVDictInt> values(QVDictCreate(2));
  QVRef<char> title(QVResourceGetString(kStringBrowserName, gFile));
  QVRef<QVDictInt> browser(QVDictCreate(2));
  if (!values || !title || !browser) return kOutOfMemory;
  if (const int32_t err = FillBrowser(browser.get(), title.get())) return err;
  title.reset();
  const int32_t count = gSupportedVDUs != nullptr ? QVListGetCount(gSupportedVDUs) : 0;
  QVRef<void> array(gSupportedVDUs != nullptr ? QVListGetElementArray(gSupportedVDUs) : nullptr);
  gDialog = {static_cast<VDURecord*>(array.get()), array ? count : 0};
  QVRef<char> scan_title(QVResourceGetString(kStringScanTitle, gFile));
  const int32_t progress =
      QVProgressOpen(scan_title ? scan_title.get() : "", 2, 0, kScanProgressMode, 1, 0);
  QVRef<char> step(QVResourceGetString(kStringScanStep, gFile));
  int32_t result = kQVNoErr;
  for (int32_t i = 0; i < gDialog.count && result == kQVNoErr; ++i) {
    VDURecord* record = &gDialog.records[i];
    if (!QVFileSpecExists(&record->volume)) continue;
    result = QVProgressUpdate(progress, i + 1, step.get());
    if (result == kQVNoErr && record->clipFolderIndex != -1) {
      result = AddVDUToBrowser(browser.get(), record);
    }
  }
  if (result == kQVNoErr) {
    QVDictInt* b = browser.get();
    result = QVDictSetValue(values.get(), &b, kQVTypeDict, "browserData");
  }
  QVProgressClose(progress);
  if (result == kQVNoErr) {
    const int32_t answer =
        QVDialogRunResource(gFile, kDialogImport, ImportDialogProc, 0, 1, values.get());
    if (answer == kQVNoErr) {
      result = HandleUserSelection(browser.get(), 1, nullptr);
    } else {
      result = answer;
    }
  }
  // Whatever ended the dialog, no recorder stays held (a transfer let go of its own already).
  UnlockDialogRecords();
  gDialog = {};
  return result;
}

}  // namespace

int32_t PopulateVDUContents(const QVFileSpec* folder, QVDictInt* node) {
  return QVEntryGuard("PopulateVDUContents", [&] { return Populate(folder, node); });
}

int32_t VDUImportDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return QVEntryGuard("VDUImportDialogProc",
                      [&] { return ImportDialogProc(message, kind, data, dialog); });
}

extern "C" {

int32_t DoVDUImportDialog(void) {
  return QVEntryGuard("DoVDUImportDialog", [&] { return ImportDialog(); });
}

int32_t HandleUserSelection(QVDictInt* browser, int32_t transfer, int32_t* count) {
  return QVEntryGuard("HandleUserSelection", [&] {
    int32_t local = 0;
    return WalkSelection(browser, transfer != 0, count != nullptr ? count : &local);
  });
}

int32_t TransferVDUData(QVDictInt* item, QVProgressInfoRec* progress) {
  return QVEntryGuard("TransferVDUData", [&] {
    QVProgressInfoRec* previous = gTransferProgress;
    gTransferProgress = progress;
    const int32_t result = Transfer(item);
    gTransferProgress = previous;
    return result;
  });
}

int16_t VDUMovieExportProgress(void*, int16_t message, int16_t, int32_t percentDone, void* refcon) {
  auto* info = static_cast<QVProgressInfoRec*>(refcon != nullptr ? refcon : gTransferProgress);
  if (info == nullptr) return 0;
  switch (message) {
    case 0:
      if (!info->callerOwnsWindow) info->id = QVProgressOpen(info->title, 100, 0, 4, 0, 1);
      return 0;
    case 1: {
      const auto whole = static_cast<uint32_t>(percentDone) >> 16;
      const float fraction =
          static_cast<float>(whole) + static_cast<float>(percentDone & 0xFFFF) / 65535.0f;
      const auto value = static_cast<int32_t>(
          static_cast<float>(info->low) + fraction * static_cast<float>(info->high - info->low));
      const int32_t answer = QVProgressUpdate(info->id, value, info->text);
      if (gProgressCalls > kMediaTaskEvery) {
        gProgressCalls = 0;
        QVMediaTask(0, 0);
      }
      ++gProgressCalls;
      return answer == kQVErrCancelled ? kMovieCancelled : 0;
    }
    case 2:
      if (!info->callerOwnsWindow) QVProgressClose(info->id);
      return 0;
    default:
      return 0;
  }
}

}  // extern "C"
