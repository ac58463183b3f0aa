// The call guard's failure injection, and the calls into plug-in code that keep a plug-in's
// exception from unwinding into the host.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {
namespace {

// The failure injections sit in the store record, so InjectFailure, ClearInjections and
// InjectedFailure all work on that one list.
std::vector<Injection>& Injections() { return TheStore().injections; }

// One host error code paired with its message; ErrorText returns the text of the first row whose
// code matches.
struct ErrorRow {
  int32_t code;
  const char* text;
};
// The count fixes the array's size: more initializers than this fail to compile, and fewer would
// leave trailing rows with code 0 and a null text.
constexpr std::size_t kErrorRowCount = 15;
// The host's error list 2003, by host code: the error alerts and the kavanta program's
// messages both read it (kv::host::ErrorText).
constexpr std::array<ErrorRow, kErrorRowCount> kErrorList = {{
    {kQVErrGeneral, "The operation could not be completed."},
    {kQVErrMemory, "There is not enough memory to complete the operation."},
    {kQVErrNoItem, "There is no item at that place."},
    {kQVErrFileNotFound, "The file or folder could not be found."},
    {kQVErrFileExists, "The file already exists."},
    {kQVErrFileAccess, "The file could not be written. The disk or its folder may be locked."},
    {kQVErrAbsent, "A required value is missing."},
    {kQVErrWrongType, "A value has the wrong type."},
    {kQVErrBadArgument, "A required argument is missing or not valid."},
    {kQVErrNothingToExport, "There is nothing to export."},
    {kQVErrUnexportableMedia, "The media cannot be exported."},
    {kQVErrDiskFull, "The disk is full."},
    {kQVErrFileTooLarge,
     "The file could not be written whole: it reached the largest size the "
     "system allows."},
    {kQVErrTooLarge, "The result is larger than 2147483647 bytes."},
    {kQVErrTextTooLong, "The text is too long."},
}};

}  // namespace

// Whether the store record holds any injection, as one flag beside it: every host call asks.
bool gFailuresArmed = false;

// The first injection whose call name matches decides, in the order they were added. Its skip
// counts down on each match, and the call passes until skip reaches 0; from then on the call
// answers the code. A times of 0 keeps the injection forever. Otherwise it is removed when times
// reaches 0. Example: nth 3 and times 2 give skip 2, so calls 1 and 2 pass, calls 3 and 4 fail,
// and call 5 passes.
std::optional<int32_t> InjectedFailure(const char* call) {
  std::vector<Injection>& injections = Injections();
  for (auto it = injections.begin(); it != injections.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    const int32_t code = it->code;
    if (it->times > 0 && --it->times == 0) {
      // The erase invalidates the iterator, so only the code saved above is used afterwards.
      injections.erase(it);
      gFailuresArmed = !injections.empty();
    }
    kv::core::NoteFaultHit();
    QVCoreDebugText(0, "injected failure: %s answers %d", call, code);
    return code;
  }
  return std::nullopt;
}

// Catches everything because it is called from catch handlers, where a throw from logging would
// escape into the host.
void LogHostException(const char* call, const char* what) noexcept {
  try {
    QVCoreDebugText(1, "%s: %s", call, what);
  } catch (...) {
  }
}

int32_t SendToCallback(QVCommandProc callback, int32_t message, int32_t kind, QVDictInt* params,
                       void* reference) {
  // A missing callback counts as not handled, not as an error.
  if (callback == nullptr) return kQVNotHandled;
  try {
    return callback(message, kind, params, reference);
  } catch (...) {
    LogHostException("command callback", "a plug-in let an exception escape");
    return kQVErrGeneral;
  }
}

int32_t SendToHandler(void* handler_object, int32_t message, int32_t kind, QVDictInt* data) {
  // The block must be a host block large enough to hold a handler pointer at its start before that
  // pointer is read.
  if (!kv::core::IsHostBlock(handler_object) ||
      QVMemoryPtrGetSize(handler_object) < sizeof(QVHandlerProc)) {
    return kQVErrBadArgument;
  }
  QVHandlerProc handler = *static_cast<QVHandlerProc*>(handler_object);
  if (handler == nullptr) return kQVNotHandled;
  try {
    // The handler gets its own block back as its last argument.
    return handler(message, kind, data, handler_object);
  } catch (...) {
    LogHostException("handler", "a handler let an exception escape");
    return kQVErrGeneral;
  }
}

}  // namespace kvh

namespace kv::host {

const char* ErrorText(int32_t code) {
  for (const kvh::ErrorRow& r : kvh::kErrorList) {
    if (r.code == code) return r.text;
  }
  // Codes that are not in the table give nullptr, not an empty text.
  return nullptr;
}

void InjectFailure(std::string call, int32_t code, uint32_t nth, uint32_t times) {
  // A zero nth is treated as 1: both give skip 0, so the first matching call fails.
  kvh::Injections().push_back({std::move(call), code, nth == 0 ? 0 : nth - 1, times});
  kvh::gFailuresArmed = true;
}

void ClearInjections() {
  kvh::Injections().clear();
  kvh::gFailuresArmed = false;
}

}  // namespace kv::host
