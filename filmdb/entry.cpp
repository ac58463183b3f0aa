// Binding with the host: PluginStart, PluginInit and the Tamrik-event
// handlers that call the host's functions.
#include <array>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "filmdb/locator.h"
#include "host/QVCore.h"
#include "platform/panels/kvpanels.h"

ImportTelecineLogXMLProc ImportTelecineLogXML = nullptr;
ReconnectAFileProc ReconnectAFile = nullptr;
SynchFromTLProc SynchFromTL = nullptr;
const char* const privateDataType = "ChooseColumnPrivateDataType";

namespace {

using filmdb::Event;

// The linker names of the host functions (the platform compiler's mangling
// of the declarations in filmdb.h).
constexpr const char* kImportTelecineLogXMLName = "_Z20ImportTelecineLogXMLPK9CorvanURL";
constexpr const char* kReconnectAFileName = "_Z14ReconnectAFilePK9CorvanURLS1_PK12CorvanString";
constexpr const char* kSynchFromTLName = "_Z11SynchFromTLPK10CorvanData";

// The platform's "not handled" answer when the event is not the handler's.
bool IsEvent(const Event* event, filmdb::OSType id) {
  return event != nullptr && event->event_class == filmdb::kEventClass && event->event_id == id;
}

// No exception reaches the event dispatcher: a failure inside is the
// plug-in's own failure.
template <typename Body>
int32_t HandlerGuard(const char* name, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    QVCoreDebugText(1, "%s: unexpected failure", name);
    return filmdb::kOwnFailure;
  }
}

}  // namespace

int32_t PluginStart(int32_t, int32_t, void*, void*) { return 0; }

int32_t PluginInit(CorvanBundle* hostBundle) {
  if (!kv::panels::PrepareFrameworkForHost()) return filmdb::kFrameworkUnavailable;
  filmdb::RegisterWaitForTelviraNib();
  int32_t status = 0;
  ImportTelecineLogXML = reinterpret_cast<ImportTelecineLogXMLProc>(
      kv::corvan::FunctionPointerForName(hostBundle, kImportTelecineLogXMLName));
  if (ImportTelecineLogXML != nullptr) {
    status = kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kImportEvent,
                                             HandleImportTamrikEvent, 0, false);
  }
  ReconnectAFile = reinterpret_cast<ReconnectAFileProc>(
      kv::corvan::FunctionPointerForName(hostBundle, kReconnectAFileName));
  if (status == 0 && ReconnectAFile != nullptr) {
    status = kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kReconnectEvent,
                                             HandleReconnectTamrikEvent, 0, false);
  }
  SynchFromTL = reinterpret_cast<SynchFromTLProc>(
      kv::corvan::FunctionPointerForName(hostBundle, kSynchFromTLName));
  if (status == 0 && SynchFromTL != nullptr) {
    kv::events::InstallEventHandler(filmdb::kEventClass, filmdb::kSynchronizeEvent,
                                    HandleSynchronizeTamrikEvent, 0, false);
  }
  // The install results are not the caller's concern: a host that cannot
  // take an event still runs the plug-in's other commands.
  return 0;
}

int32_t HandleImportTamrikEvent(const Event* event, Event*, intptr_t) {
  return HandlerGuard("HandleImportTamrikEvent", [&]() -> int32_t {
    if (!filmdb::RequirePluginBundle()) return filmdb::kOwnFailure;
    if (!IsEvent(event, filmdb::kImportEvent)) return kv::events::kErrAEEventNotHandled;
    // What an import answer leads to (the converted log, the repeat, the
    // alerts) is the import command's; the channel only accepts it here.
    return 0;
  });
}

int32_t HandleReconnectTamrikEvent(const Event* event, Event*, intptr_t) {
  return HandlerGuard("HandleReconnectTamrikEvent", [&]() -> int32_t {
    if (ReconnectAFile == nullptr) return kv::events::kErrAEEventNotHandled;
    if (!filmdb::RequirePluginBundle()) return filmdb::kOwnFailure;
    if (!IsEvent(event, filmdb::kReconnectEvent)) return kv::events::kErrAEEventNotHandled;
    const std::optional<CorvanURL> original = filmdb::ReadFileURL(*event, filmdb::FourCC("orgF"));
    const std::optional<CorvanURL> replacement =
        filmdb::ReadFileURL(*event, filmdb::FourCC("newT"));
    if (!original || !replacement) {
      QVCoreDebugTextLine(1, "HandleReconnectTamrikEvent: a file parameter is missing");
      return filmdb::kOwnFailure;
    }
    std::optional<CorvanString> log;
    if (const filmdb::Descriptor* d = event->Get(filmdb::FourCC("logS"))) {
      log = CorvanString{filmdb::ReadUnicode(*d).value_or(filmdb::ReadText(*d))};
    }
    ReconnectAFile(&*original, &*replacement, log ? &*log : nullptr);
    return 0;
  });
}

int32_t HandleSynchronizeTamrikEvent(const Event* event, Event*, intptr_t) {
  return HandlerGuard("HandleSynchronizeTamrikEvent", [&]() -> int32_t {
    if (SynchFromTL == nullptr) return kv::events::kErrAEEventNotHandled;
    if (!filmdb::RequirePluginBundle()) return filmdb::kOwnFailure;
    if (!IsEvent(event, filmdb::kSynchronizeEvent)) return kv::events::kErrAEEventNotHandled;
    const filmdb::Descriptor* xml = event->Get(filmdb::FourCC("xmlD"));
    if (xml == nullptr) return kv::events::kErrAEDescNotFound;
    if (xml->data.empty()) return kv::events::kErrAECorruptData;
    const CorvanData data{xml->data};
    SynchFromTL(&data);
    return 0;
  });
}
