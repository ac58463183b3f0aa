// The import half's command callback: its menu command, start-up and
// shut-down, the enable test, and one import run from the options dialog and
// the open-file dialog to the import driver, inside the undo history of the
// project in front. The user sees at most one alert for a failed import.
#include "edl/plugin/import_private.h"

int32_t gChildrenKey = 0;

namespace {

using HostText = QVRef<char>;

constexpr int32_t kFileMenu = 5;
constexpr int32_t kFrontWindowClass = 49;
constexpr int32_t kStringCommandSecondTitle = 1001;

int32_t StartImportHalf(void* refcon) {
  gChildrenKey = QVDictMakeKey("children");
  gFile = refcon;
  QVMenuAddCommand(kMenuImportCommand, kStringImportCommandTitle, 0, refcon, 1, "import",
                   ImportPluginMainEntry, refcon);
  QVMenuSetCommandString(kMenuImportCommand, kStringCommandSecondTitle, gFile);
  QVMenuInsertCommand(kFileMenu, kMenuImportCommand);
  QVUndoBegin(nullptr, kQVUndoSilent, 0);
  const int32_t result = InitEDLOptions();
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  return result;
}

// Enabled when the sequence can be put somewhere: the browser in front, unless
// it shows the effects library, or else the host's default import bin.
int32_t EnableTest() {
  QVRef<QVDictInt> request(QVDictCreate(1));
  if (!request) return kQVNotHandled;
  QVFrontWindowSendMessage(kFrontWindowClass, kQVFrontRequestOwner, request.get());
  QVRef<QVDictInt> owner;
  QVDictGetValueAtPath(request.get(), owner.out(), kQVTypeDict, "returns", "dict", 0);
  if (!owner) {
    QVRef<QVDictInt> bin;
    const int32_t err = QVDictGetValueAtPath(-1, bin.out(), kQVTypeDict, "logging", "bin", 0);
    return err == 0 && bin ? kQVNoErr : kQVNotHandled;
  }
  QVRef<QVDictInt> effects;
  if (QVDictGetValueAtPath(-1, effects.out(), kQVTypeDict, "effects", 0) != 0 || !effects)
    return kQVNotHandled;
  return IsDescendantOf(owner.get(), effects.get()) ? kQVNotHandled : kQVNoErr;
}

// The open-file dialog's filter: edit decision lists and all files.
int32_t MakeFileFilter(QVRef<QVDictInt>* filter) {
  filter->reset(QVDictCreate(2));
  if (!*filter) return kQVErrMemory;
  if (QVDictBuild(filter->get(), "all", 0, -23, "name", kStringAllFiles, -14, gFile, 0, "EDL", 0,
                  -23, "name", kStringImportFileType, -14, gFile, "WinExt", 0, -23, "edl", 0,
                  kQVTypeFlag, 0, 0, 0) != 0)
    return kQVErrMemory;
  return kQVNoErr;
}

void ShowImportFailed() {
  HostText title(QVResourceGetString(kStringImportAlertTitle, gFile));
  HostText message(QVResourceGetString(kStringImportFailed, gFile));
  QVAlertShow(0, kQVAlertError, title.get(), message.get());
}

// The options dialog, the file and the import; 54 when the user stopped, the import's failure
// when it made nothing (the user was told why: the host adds no alert of its own).
int32_t ChooseAndImport(QVDictInt* filter) {
  QVRef<QVDictInt> options;
  if (QVDictGetValueAtPath(-1, options.out(), kQVTypeDict, "prefs", "export", "EDL", 0) != 0 ||
      !options)
    return kQVErrCancelled;
  if (RunImportOptionsDialog(options.get()) != 0) return kQVErrCancelled;
  QVFileSpec file{};
  if (QVFileDialogOpen(&file, filter, 0, 0, 0) == 0) return kQVErrCancelled;
  uint8_t showAlert = 1;
  const int32_t result = ImportEDLFile(&file, &showAlert);
  if (result != 0 && result != kQVErrCancelled && showAlert != 0) ShowImportFailed();
  return result;
}

int32_t ImportRun() {
  QVRef<QVDictInt> filter;
  if (MakeFileFilter(&filter) != 0) return kQVErrMemory;
  void* context = QVUndoGetContext();
  if (context == nullptr) {
    // Nothing is open that could take the sequence: the run does nothing,
    // but says why.
    QVCoreDebugText(1, "ImportPluginMainEntry: no undo context, nothing imported");
    return kQVNoErr;
  }
  void* previous = QVUndoSetContext(context);
  QVMemoryPtrRelease(context);
  QVUndoBegin(nullptr, kQVUndoStep, 0);
  const int32_t result = ChooseAndImport(filter.get());
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  QVMemoryPtrRelease(QVUndoSetContext(previous));
  QVMemoryPtrRelease(previous);
  return result;
}

}  // namespace

bool IsDescendantOf(QVDictInt* node, QVDictInt* root) {
  if (node == nullptr || root == nullptr) return false;
  if (node == root) return true;
  QVRef<QVDictInt> children;
  // Before start-up has interned the key, the key text serves.
  const int32_t err = gChildrenKey != 0
                          ? QVDictGetValue(root, children.out(), kQVTypeDict, gChildrenKey)
                          : QVDictGetValue(root, children.out(), kQVTypeDict, "children");
  if (err != 0 || !children) return false;
  const int32_t count = QVDictGetItemCount(children.get());
  for (int32_t i = 1; i <= count; ++i) {
    QVRef<QVDictInt> child;
    if (QVDictGetValueAtPath(children.get(), child.out(), kQVTypeDict, i, 0) != 0 || !child)
      continue;
    if (IsDescendantOf(node, child.get())) return true;
  }
  return false;
}

int32_t ImportPluginMainEntry(int32_t message, int32_t kind, QVDictInt*, void* refcon) {
  return QVEntryGuard("ImportPluginMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass) {
      if (kind == kQVMsgStartup) return StartImportHalf(refcon);
      if (kind == kQVMsgShutdown) {
        Quil_Exit();
        return kQVNoErr;
      }
      return kQVNotHandled;
    }
    if (message == kQVMsgMenuClass) return kind == kQVMsgMenuEnable ? EnableTest() : kQVNotHandled;
    if (message == kQVMsgRunClass) return kind == kQVMsgRun ? ImportRun() : kQVNoErr;
    return kQVNotHandled;
  });
}
