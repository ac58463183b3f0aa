// Binding with the host: PluginStart, and PluginInit binding the host's
// functions and installing the Tamrik-event handlers that call them.
#include <array>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "filmdb/listdialog.h"
#include "filmdb/locator.h"
#include "host/QVCore.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/layouts.h"

ImportTelecineLogXMLProc ImportTelecineLogXML = nullptr;
ReconnectAFileProc ReconnectAFile = nullptr;
SynchFromTLProc SynchFromTL = nullptr;
const char* const privateDataType = "ChooseColumnPrivateDataType";

namespace {

// The linker names of the host functions (the platform compiler's mangling
// of the declarations in filmdb.h).
constexpr const char* kImportTelecineLogXMLName = "_Z20ImportTelecineLogXMLPK9CorvanURL";
constexpr const char* kReconnectAFileName = "_Z14ReconnectAFilePK9CorvanURLS1_PK12CorvanString";
constexpr const char* kSynchFromTLName = "_Z11SynchFromTLPK10CorvanData";

}  // namespace

int32_t PluginStart(int32_t, int32_t, void*, void*) { return 0; }

int32_t PluginInit(CorvanBundle* hostBundle) {
  if (!kv::panels::PrepareFrameworkForHost()) return filmdb::kFrameworkUnavailable;
  filmdb::RegisterWaitForTelviraNib();
  kv::panels::RegisterDatabaseLayouts();
  kv::panels::RegisterListLayouts();
  filmdb::ChooseColumnTableView::Register();
  int32_t status = 0;
  ImportTelecineLogXML = reinterpret_cast<ImportTelecineLogXMLProc>(
      kv::panels::FunctionPointerForName(hostBundle, kImportTelecineLogXMLName));
  if (ImportTelecineLogXML != nullptr) {
    status = kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kImportEvent,
                                             HandleImportTamrikEvent, 0, false);
  }
  ReconnectAFile = reinterpret_cast<ReconnectAFileProc>(
      kv::panels::FunctionPointerForName(hostBundle, kReconnectAFileName));
  if (status == 0 && ReconnectAFile != nullptr) {
    status = kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kReconnectEvent,
                                             HandleReconnectTamrikEvent, 0, false);
  }
  SynchFromTL = reinterpret_cast<SynchFromTLProc>(
      kv::panels::FunctionPointerForName(hostBundle, kSynchFromTLName));
  if (status == 0 && SynchFromTL != nullptr) {
    kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kSynchronizeEvent,
                                    HandleSynchronizeTamrikEvent, 0, false);
  }
  // The install results are not the caller's concern: a host that cannot
  // take an event still runs the plug-in's other commands.
  return 0;
}
