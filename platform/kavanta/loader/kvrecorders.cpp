// The host's driver of the recorder-import bundle, which does nothing on its own: it watches
// the description folder <root>/Recorders (its changes reach the bundle's ScanForSupportedVDUs),
// gives the bundle the destination (the first open project, its scratch folder under
// <root>/scratch, the key of a row's tick) and runs the import dialog, holding folder changes
// back while the dialog shows recorders whose records a scan could replace.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/QVBrowser.h"
#include "platform/devices/kvdevices.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"

namespace kvh {
namespace {

constexpr const char* kRecorderBundleID = "com.kavanta.pemberly";
constexpr const char* kDescriptionFolder = "Recorders";

// The bundle's record of a watched folder, as it reads gMonitoredDirectories.
struct MonitoredDirectory {
  int32_t entryCount;
  kv::devices::FileRef folder;
  void* subscription;
};

template <typename T>
T* Export(const char* name) {
  return static_cast<T*>(kv::host::BundleExport(kRecorderBundleID, name));
}

struct RecorderExports {
  QVListRecord** monitored = Export<QVListRecord*>("gMonitoredDirectories");
  QVDictInt** project = Export<QVDictInt*>("gCurrentProject");
  QVFileSpec* scratch = Export<QVFileSpec>("gCurrentProjectScratchFolder");
  int32_t* selected_key = Export<int32_t>("gSelectedKey");
  int32_t* scratch_ready = Export<int32_t>("gScratchReady");
  kv::devices::ChangeProc scan = reinterpret_cast<kv::devices::ChangeProc>(
      kv::host::BundleExport(kRecorderBundleID, "ScanForSupportedVDUs"));
  int32_t (*dialog)() = reinterpret_cast<int32_t (*)()>(
      kv::host::BundleExport(kRecorderBundleID, "DoVDUImportDialog"));

  bool Complete() const {
    return monitored != nullptr && project != nullptr && scratch != nullptr &&
           selected_key != nullptr && scratch_ready != nullptr && scan != nullptr &&
           dialog != nullptr;
  }
};

// Makes gMonitoredDirectories with the description folder, subscribed to its changes, and
// reads it once. "" or what went wrong.
std::string WatchDescriptions(const RecorderExports& x, const std::string& folder) {
  if (*x.monitored != nullptr) return "";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  MonitoredDirectory watched{};
  if (kv::devices::RefFromPath(folder, &watched.folder) != kv::devices::kNoErr) {
    return "the description folder " + folder + " cannot be made";
  }
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    (void)e;
    ++watched.entryCount;
  }
  QVListRecord* list =
      kListSuite.ListCreate(sizeof(MonitoredDirectory), 1, nullptr, 0, nullptr, nullptr, 0);
  if (list == nullptr) return "out of memory";
  if (kv::devices::SubscribeToChanges(watched.folder, x.scan, nullptr, &watched.subscription) !=
          kv::devices::kNoErr ||
      kListSuite.ListAppend(list, &watched) != kQVNoErr) {
    kv::devices::Unsubscribe(watched.subscription);
    QVMemoryPtrRelease(list);
    return "the description folder cannot be watched";
  }
  *x.monitored = list;
  x.scan(0, 0, nullptr, watched.subscription);
  return "";
}

// The first open project (borrowed), or none.
QVDictInt* FirstProject() {
  QVDictInt* media = NodeAt(kv::host::Root(), "media");
  const Value* first = media != nullptr ? ListEntry(media, 1) : nullptr;
  return first != nullptr && first->type == kQVTypeDict && IsNode(first->ref)
             ? static_cast<QVDictInt*>(first->ref)
             : nullptr;
}

// The copies in the scratch folder that the clips the import added play: only the project's
// unsaved change names them until it is saved.
void NoteCopies(QVDictInt* project, int32_t items_before, const std::string& scratch) {
  QVDictInt* children = NodeAt(project, "children");
  for (int32_t i = items_before + 1; i <= ListCount(children); ++i) {
    const Value* clip = ListEntry(children, i);
    if (clip == nullptr || clip->type != kQVTypeDict || !IsNode(clip->ref)) continue;
    QVFileRec* file = ItemMediaFile(static_cast<QVDictInt*>(clip->ref));
    const std::string path = file != nullptr ? FileRecordPath(file) : "";
    if (path.size() > scratch.size() && path.compare(0, scratch.size() + 1, scratch + "/") == 0) {
      NoteUnsavedFile(project, path);
    }
  }
}

HostRun ImportFromRecorders() {
  const RecorderExports x;
  if (!x.Complete()) {
    return NotRun("the recorder bundle is not loaded" + PassedOverNote(kRecorderBundleID));
  }
  if (const std::string failed = WatchDescriptions(x, kv::host::PathUnderRoot(kDescriptionFolder));
      !failed.empty()) {
    return NotRun(failed);
  }
  QVDictInt* project = FirstProject();
  if (project == nullptr) return NotRun("no project is open");
  const char* name = ReadText(project, "name");
  std::string folder_name = name != nullptr && *name != '\0' ? name : "Untitled";
  for (char& c : folder_name) {
    if (c == '/') c = '-';
  }
  if (folder_name == "." || folder_name == "..") folder_name = "Untitled";
  const std::string scratch = kv::host::PathUnderRoot("scratch/" + folder_name);
  std::error_code ec;
  std::filesystem::create_directories(scratch, ec);
  QVFileSpec scratch_spec{};
  if (ec || kv::files::SpecFromPath(scratch, &scratch_spec) != kQVNoErr) {
    return NotRun("the scratch folder " + scratch + " cannot be made");
  }
  *x.project = project;
  *x.scratch = scratch_spec;
  *x.selected_key = InternKey("selected");
  *x.scratch_ready = 1;
  const int32_t items_before = ListCount(NodeAt(project, "children"));
  const CommandWatch watch;
  // The browser's nodes point into the recorders' records: no scan may change them meanwhile.
  kv::devices::HoldChanges();
  const int32_t answer = x.dialog();
  kv::devices::ReleaseChanges();
  *x.scratch_ready = 0;
  *x.project = nullptr;
  *x.scratch = QVFileSpec{};
  HostRun run = Answered({"DoVDUImportDialog answered " + std::to_string(answer)}, answer);
  // The bundle answers the first clip it could not copy even when it imported others, and names
  // every clip not copied in an error alert. The project holds the clips it did import: the
  // import made its result, so the run is done with warnings and the project can be saved with
  // them. With no clip imported, or a failure it told nobody of, the import failed.
  const bool imported = ListCount(NodeAt(project, "children")) > items_before;
  if (run.failed && imported && watch.ErrorAlertShown()) run.failed = false;
  NoteCopies(project, items_before, scratch);
  return run;
}

}  // namespace

HostRun ImportFromRecordersCommand() { return ImportFromRecorders(); }

}  // namespace kvh
