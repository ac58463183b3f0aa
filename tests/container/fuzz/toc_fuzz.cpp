// libFuzzer target: any byte string, opened as a container file, is either refused with an
// error or read completely; it never crashes the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container/CMAPI.h"
#include "container/CMPrivate.h"

namespace {

// Swallows every error report, so the reader carries on or refuses silently.
void Ignore(CMSession, CMContainer, CMErrorNbr, CMInserts) {}

// Only ReportError is replaced; every other operation name goes to the standard session routines.
CMHandlerAddr Handlers(CMType target, const char* operation) {
  if (std::string(operation) == "Tamrik:ReportError")
    return reinterpret_cast<CMHandlerAddr>(Ignore);
  return sessionRoutinesMetahandler(target, operation);
}

// Walks the index's master list directly, loading each stub object first and skipping any that
// fails to load. It reads at most the first 64 bytes of each value.
void TouchEverything(CMContainer c) {
  for (CMObject_* o = c->index->masterHead; o != nullptr; o = o->masterNext) {
    if (cmLoadUpStubObject(o) == nullptr) continue;
    for (auto* p = static_cast<PropertyEntry*>(o->properties.head); p != nullptr;
         p = static_cast<PropertyEntry*>(cmNext(p))) {
      for (auto* v = static_cast<ValueHeader*>(p->values.head); v != nullptr;
           v = static_cast<ValueHeader*>(cmNext(v))) {
        unsigned char buffer[64];
        cmReadValueBytes(v, buffer, 0, sizeof buffer);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The path is computed once per process from its pid, and the atexit hook deletes the file at
  // exit.
  static const std::string path = [] {
    std::atexit(
        [] { std::remove(("/tmp/caskel_fuzz_" + std::to_string(getpid()) + ".omf").c_str()); });
    return "/tmp/caskel_fuzz_" + std::to_string(getpid()) + ".omf";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  CMSession session = CMStartSession(Handlers, nullptr);
  CMSetMetaHandler(session, "OMFI", containerMetahandler);
  // No file record is passed here, so errors have no record to land in.
  CMRefCon state = createRefConForMyHandlers(session, path.c_str(), nullptr, nullptr);
  CMContainer c = CMOpenContainer(session, state, "OMFI", kCMReading);
  // A refused file is simply left; only an opened container is walked and closed.
  if (c != nullptr) {
    TouchEverything(c);
    CMCloseContainer(c);
  }
  CMEndSession(session, 1);
  return 0;
}
