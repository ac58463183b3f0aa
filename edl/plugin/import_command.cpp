// The import half's command callback. The half registers with the bundle and
// shares the list options with the export, so its start-up keeps the plug-in
// file, adds its menu command and repairs the options, and its shut-down ends
// the engine. Reading a list into a sequence is not part of this bundle yet:
// the command stays disabled and a run does nothing.
#include "edl/plugin/merrowby_private.h"

namespace {

constexpr int32_t kStringImportTitle = 1007;
constexpr int32_t kStringCommandSecondTitle = 1001;
constexpr int32_t kFileMenu = 5;

int32_t StartImportHalf(void* refcon) {
  gFile = refcon;
  QVMenuAddCommand(kMenuImportCommand, kStringImportTitle, 0, refcon, 1, "import",
                   ImportPluginMainEntry, refcon);
  QVMenuSetCommandString(kMenuImportCommand, kStringCommandSecondTitle, gFile);
  QVMenuInsertCommand(kFileMenu, kMenuImportCommand);
  QVUndoBegin(nullptr, kQVUndoSilent, 0);
  const int32_t result = InitEDLOptions();
  QVUndoEnd(nullptr, result == 0 ? 1 : 0);
  return result;
}

}  // namespace

int32_t ImportPluginMainEntry(int32_t message, int32_t kind, QVDictInt*, void* refcon) {
  return QVEntryGuard("ImportPluginMainEntry", [&]() -> int32_t {
    if (message == kQVMsgStartupClass && kind == kQVMsgStartup) return StartImportHalf(refcon);
    if (message == kQVMsgStartupClass && kind == kQVMsgShutdown) {
      Quil_Exit();
      return kQVNoErr;
    }
    if (message == kQVMsgRunClass) return kQVNoErr;
    return kQVNotHandled;
  });
}
