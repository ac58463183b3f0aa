// Fuzz target of the container library as a reader: any bytes, opened as a container file on
// the standard handler set, are refused with an error or read completely through the public
// calls: every object, every property of it and every value of each property, each value's
// data read to its last byte and its references followed, and every type and property with its
// global name. Nothing of it may crash, leak or hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/CMAPI.h"
#include "tests/support/fuzz_scratch.h"

namespace {

// The handlers record errors in the session's and the file's records; the walk goes on
// after each, as a reader that checks them only at the end does.
void ReadValue(CMValue value) {
  unsigned char chunk[4096];
  const CMSize size = CMGetValueSize(value);
  for (CMSize at = 0; at < size;) {
    const auto want = static_cast<CMSize32>(std::min<CMSize>(sizeof chunk, size - at));
    const CMSize32 got = CMReadValueData(value, chunk, at, want);
    if (got == 0) break;
    at += got;
  }
  std::int16_t error = 0;
  CMGetValueDataOffset(value, 0, &error);
  CMType type = nullptr;
  CMGeneration generation = 0;
  CMGetValueInfo(value, nullptr, nullptr, nullptr, &type, &generation);
  if (type != nullptr) CMGetGlobalName(type);
  CMCountReferences(value);
  CMReference key{};
  for (CMReference* k = CMGetNextReference(value, &key); k != nullptr;
       k = CMGetNextReference(value, &key)) {
    if (CMObject referenced = CMGetReferencedObject(value, &key)) CMReleaseObject(referenced);
  }
}

void WalkObject(CMObject object) {
  for (CMProperty property = CMGetNextObjectProperty(object, nullptr); property != nullptr;
       property = CMGetNextObjectProperty(object, property)) {
    CMGetGlobalName(property);
    CMCountValues(object, property, nullptr);
    CMValue value = CMGetNextValue(object, property, nullptr);
    while (value != nullptr) {
      ReadValue(value);
      CMValue next = CMGetNextValue(object, property, value);
      CMReleaseValue(value);
      value = next;
    }
  }
}

void Walk(CMContainer container) {
  CMGeneration generation = 0;
  CMSize32 buffer_kb = 0;
  CMContainerFlags flags = 0;
  CMContainerModeFlags mode = 0;
  CMGetContainerInfo(container, &generation, &buffer_kb, &flags, nullptr, &mode);
  for (CMType type = CMGetNextType(container, nullptr); type != nullptr;
       type = CMGetNextType(container, type)) {
    CMGetGlobalName(type);
  }
  for (CMProperty property = CMGetNextProperty(container, nullptr); property != nullptr;
       property = CMGetNextProperty(container, property)) {
    CMGetGlobalName(property);
  }
  CMObject object = CMGetNextObject(container, nullptr);
  while (object != nullptr) {
    WalkObject(object);
    CMObject next = CMGetNextObject(container, object);
    CMReleaseObject(object);
    object = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz_support::ScratchPath("in.omf");
  if (!fuzz_support::WriteBytes(path, data, size)) return 0;

  CMHandlerSessionRecord record{};
  CMHandlerFileRecord file{};
  file.revisionCode = 1;
  record.files = &file;
  CMSession session = CMStartSession(sessionRoutinesMetahandler, &record);
  if (session == nullptr) return 0;
  CMSetMetaHandler(session, "OMFI", containerMetahandler);
  CMRefCon state = createRefConForMyHandlers(session, path.c_str(), nullptr, &file);
  CMContainer container =
      state != nullptr ? CMOpenContainer(session, state, "OMFI", kCMReading) : nullptr;
  if (container != nullptr) {
    file.container = container;
    Walk(container);
    CMCloseContainer(container);
  } else if (file.handlerState != nullptr) {
    // An open that failed before its stream was opened leaves the state to its caller.
    CMFree(nullptr, file.handlerState, session);
  }
  CMEndSession(session, 1);
  return 0;
}
