// Probe: a plug-in that exercises the host protocol end to end. It fetches
// every suite, registers one command callback, adds a menu command whose run
// shows an options dialog bound to a dictionary, counts steps in a progress
// window, notes the result on the selected item and in its preferences inside
// one undo group, and shows an alert. A second command is always disabled.
#include "host/QVHost.h"

// PluginStart answers the host's selectors and, when the register and resources suites were
// fetched, registers ProbeMainEntry as the plug-in's entry. ProbeMainEntry keeps the plug-in file
// in gFile at start-up and adds both tools commands, then enables only the options command and
// runs RunOptions for it. RunOptions reads the stored preferences, runs the options dialog, writes
// the dialog's values back, steps a progress window and notes the result, all inside one undo
// group. ProbeDialogProc keeps the step count's enabled state in step with the "enabled" box, and
// a Run holds what a run acquires so every early return closes the progress window, discards the
// undo group and frees memory.
QV_DEFINE_SUITE_GLOBALS()

namespace {

constexpr int32_t kCommandOptions = 9500;
constexpr int32_t kCommandDisabled = 9501;
constexpr int32_t kStringName = 8000;
constexpr int32_t kStringOptionsTitle = 8001;
constexpr int32_t kStringDisabledTitle = 8002;
constexpr int32_t kStringReport = 8003;
constexpr int32_t kDialogOptions = 8100;
constexpr int32_t kToolsMenu = 13;

// Null until the start-up message; every resource lookup and the dialog resource go through it.
void* gFile = nullptr;

int32_t ProbeMainEntry(int32_t message, int32_t kind, QVDictInt* params, void* reference);

// Everything a run holds, released on every way out.
struct Run {
  QVDictInt* selection = nullptr;
  QVDictInt* values = nullptr;
  QVDictInt* item = nullptr;
  char* name = nullptr;
  char* templ = nullptr;
  char* note = nullptr;
  // Zero means no progress window is open, so the destructor closes only a real one.
  int32_t progress = 0;
  // True only between a successful QVUndoBegin and the committing QVUndoEnd, so any early return
  // ends the group with 0, which discards it.
  bool undo_open = false;

  ~Run() {
    if (progress != 0) QVProgressClose(progress);
    if (undo_open) QVUndoEnd(0, 0);
    QVMemoryPtrRelease(note);
    QVMemoryPtrRelease(templ);
    QVMemoryPtrRelease(name);
    QVMemoryPtrRelease(item);
    QVMemoryPtrRelease(values);
    QVMemoryPtrRelease(selection);
  }
};

// Logs and hands back err unchanged, so a caller can return Fail(...) as its own result.
int32_t Fail(const char* what, int32_t err) {
  QVCoreDebugText(1, "Probe: %s failed with err=%d", what, err);
  return err;
}

// Enables the step count only while "enabled" is ticked.
void SyncCount(void* dialog) {
  QVView* enabled = QVViewFind(static_cast<QVView*>(dialog), "enabled");
  QVView* count = QVViewFind(static_cast<QVView*>(dialog), "count");
  // The "enabled" box's value is the enable flag, so an unticked box disables the count.
  if (enabled != nullptr && count != nullptr) QVViewEnable(count, QVViewGetValue(enabled), 1);
}

int32_t ProbeDialogProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return QVEntryGuard("ProbeDialogProc", [&] {
    // The default handling runs first and its answer is returned as is; the sync only adjusts
    // views afterwards, on show and when "enabled" itself changes.
    const int32_t answer = QVDialogDefaultProc(message, kind, data, dialog);
    if (message == kQVMsgViewClass && kind == kQVMsgViewShow) SyncCount(dialog);
    if (message == kQVMsgViewClass && kind == kQVMsgViewChanged) {
      QVView* view = nullptr;
      if (QVDictGetValue(data, &view, kQVTypeHandler, "view") == 0) {
        if (QVViewIsNamed(view, "enabled")) SyncCount(dialog);
        QVMemoryPtrRelease(view);
      }
    }
    return answer;
  });
}

int32_t RunOptions() {
  Run run;
  // May be null; the note is then only shown in the alert, not stored on an item.
  run.selection = QVSelectionGet(1, 1, 1);
  if (int32_t err = QVUndoBegin(0, kQVUndoStep, 0)) return Fail("QVUndoBegin", err);
  run.undo_open = true;

  // The dialog starts from the stored preferences.
  if (int32_t err = QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "probe", 0)) {
    // The preference read below ignores its result, so any value it cannot read keeps its default:
    // count 1, enabled, mode 1, no name.
    return Fail("QVDictCreateNodeAtPath", err);
  }
  double count = 1.0;
  uint8_t enabled = 1;
  int32_t mode = 1;
  QVDictGetValues(-1, "prefs", "probe", 0, "name", &run.name, kQVTypeString, "count", &count,
                  kQVTypeFloat64, "enabled", &enabled, kQVTypeBool, "mode", &mode, kQVTypeInt32, 0);
  run.values = QVDictCreate(0);
  if (run.values == nullptr) return Fail("QVDictCreate", kQVErrMemory);
  // A missing stored name enters the dialog as "untitled", which is how a run with no script
  // reports "untitled: 1 step (mode 1)".
  if (int32_t err = QVDictBuild(run.values, "name", run.name != nullptr ? run.name : "untitled",
                                -31, "count", &count, kQVTypeFloat64, "enabled", &enabled,
                                kQVTypeBool, "mode", mode, -19, 0)) {
    return Fail("QVDictBuild", err);
  }
  const int32_t shown =
      QVDialogRunResource(gFile, kDialogOptions, ProbeDialogProc, 0, 1, run.values);
  if (shown == kQVErrCancelled) return kQVErrCancelled;  // the undo group discards
  if (shown != 0) return Fail("QVDialogRunResource", shown);

  // The string read before the dialog is freed and nulled so the read below can fill run.name
  // again and the destructor never frees it twice.
  QVMemoryPtrRelease(run.name);
  run.name = nullptr;
  if (int32_t err = QVDictGetValues(run.values, 0, "name", &run.name, kQVTypeString, "count",
                                    &count, kQVTypeFloat64, "enabled", &enabled, kQVTypeBool,
                                    "mode", &mode, kQVTypeInt32, 0)) {
    return Fail("QVDictGetValues", err);
  }
  if (int32_t err = QVDictSetValues(-1, "prefs", "probe", 0, "name", &run.name, kQVTypeString,
                                    "count", &count, kQVTypeFloat64, "enabled", &enabled,
                                    kQVTypeBool, "mode", &mode, kQVTypeInt32, 0)) {
    return Fail("QVDictSetValues", err);
  }

  // The count is truncated toward zero, e.g. 3.7 gives 3 updates; an unticked "enabled" gives 0
  // steps, so the loop is skipped and only the window opens.
  const int32_t steps = enabled != 0 ? static_cast<int32_t>(count) : 0;
  run.progress = QVProgressOpen("Probing", steps, 1, kQVProgressCancelButton, 0, 0);
  for (int32_t i = 1; i <= steps; ++i) {
    if (int32_t err = QVProgressUpdate(run.progress, i, nullptr)) {
      // A cancel from the progress window returns without a log line; the destructor then closes
      // the window and discards the undo group.
      return err == kQVErrCancelled ? err : Fail("QVProgressUpdate", err);
    }
  }

  run.templ = QVResourceGetString(kStringReport, gFile);
  if (run.templ == nullptr) return Fail("QVResourceGetString", kQVErrAbsent);
  run.note = QVStringFormat(0, run.templ, run.name, &steps, &mode, 0);
  if (run.note == nullptr) return Fail("QVStringFormat", kQVErrMemory);
  if (run.selection != nullptr &&
      QVDictGetValueAtPath(run.selection, &run.item, kQVTypeDict, "children", 1, 0) == 0) {
    if (int32_t err = QVDictSetValue(run.item, &run.note, kQVTypeString, "probeNote")) {
      return Fail("QVDictSetValue", err);
    }
  }
  QVAlertShow(0, kQVAlertNote, "Probe", run.note);
  // Cleared before the committing end so the destructor does not end the group a second time; the
  // end's status is the command's result.
  run.undo_open = false;
  return QVUndoEnd(0, 1);
}

int32_t ProbeMainEntry(int32_t message, int32_t kind, QVDictInt* params, void* reference) {
  return QVEntryGuard("ProbeMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass) {
      QVCoreDebugText(0, "Probe: message (4,%d)", kind);
      // Other start-up kinds only get the debug line.
      if (kind != kQVMsgStartup) return kQVNoErr;
      gFile = reference;
      QVMenuAddCommand(kCommandOptions, kStringOptionsTitle, 0, gFile, 1, "tools", ProbeMainEntry,
                       gFile);
      QVMenuInsertCommand(kToolsMenu, kCommandOptions);
      QVMenuAddCommand(kCommandDisabled, kStringDisabledTitle, 0, gFile, 1, "tools", ProbeMainEntry,
                       gFile);
      QVMenuInsertCommand(kToolsMenu, kCommandDisabled);
      return kQVNoErr;
    }
    int32_t command = 0;
    if (QVDictGetValue(params, &command, kQVTypeInt32, "command") != 0) return kQVNotHandled;
    if (message == kQVMsgMenuClass && kind == kQVMsgMenuEnable) {
      // Enabling answers success only for the options command, so the second command is never
      // enabled.
      return command == kCommandOptions ? kQVNoErr : kQVNotHandled;
    }
    if (message == kQVMsgRunClass && kind == kQVMsgRun && command == kCommandOptions) {
      return RunOptions();
    }
    return kQVNotHandled;
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object) {
  return QVEntryGuard("PluginStart", [&]() -> int32_t {
    if (version != kQVPluginVersion) return kQVNotHandled;
    switch (selector) {
      case kQVSelectorDictionary: {
        if (lib == nullptr) return kQVErrBadArgument;
        // The register suite is fetched with the dictionary suite, and the plug-in file and
        // register selectors do nothing while it is null.
        gDictionaryLib = static_cast<const QVDictionarySuite*>(lib);
        // A refused register suite is answered here, so no later selector
        // calls through a missing suite.
        const int32_t err = QVFetchSuite(&gRegisterLib, &kQVRegisterSuiteID);
        if (err != 0) gRegisterLib = nullptr;
        return err;
      }
      case kQVSelectorPluginFile:
        if (gRegisterLib == nullptr) return kQVNoErr;
        return QVRegisterPluginFile(object);
      case kQVSelectorSuites: {
// Expands once per suite in QV_SUITE_LIST; the first failed fetch returns its error, and suites
// fetched before it stay set.
#define PROBE_FETCH(global, type, ...) \
  if (const int32_t err = QVFetchSuite(&global, &k##type##ID)) return err;
        QV_SUITE_LIST(PROBE_FETCH)
#undef PROBE_FETCH
        return kQVNoErr;
      }
      case kQVSelectorRegister: {
        if (gRegisterLib == nullptr || gResourcesLib == nullptr) return kQVNoErr;
        // The registered display name falls back to "Probe" when the string resource is absent.
        char* name = QVResourceGetString(kStringName, object);
        QVRegisterPlugin("Probe", name != nullptr ? name : "Probe", kQVCategoryGeneral,
                         ProbeMainEntry, object);
        QVMemoryPtrRelease(name);
        return kQVNoErr;
      }
      default:
        return kQVNotHandled;
    }
  });
}
