// Writes a container through the installed library and reads it back.
#include <cstdio>
#include <cstring>

#include "container/CMAPI.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "consumer.omf";
  CMSession session = CMStartSession(sessionRoutinesMetahandler, nullptr);
  if (session == nullptr) return 1;
  CMSetMetaHandler(session, "OMFI", containerMetahandler);
  CMContainer c =
      CMOpenNewContainer(session, createRefConForMyHandlers(session, path, nullptr, nullptr),
                         "OMFI", kCMWriting, 1, 0);
  if (c == nullptr || CMRegisterType(c, "Consumer:Type") == nullptr) return 2;
  CMValue value = CMNewValue(CMNewObject(c), CMRegisterProperty(c, "Consumer:Property"),
                             CMRegisterType(c, "Consumer:Type"));
  if (value == nullptr) return 2;
  CMWriteValueData(value, "hello, container", 0, 16);
  CMReleaseValue(value);
  CMCloseContainer(c);
  c = CMOpenContainer(session, createRefConForMyHandlers(session, path, nullptr, nullptr), "OMFI",
                      kCMReading);
  if (c == nullptr) return 3;
  CMType t = CMRegisterType(c, "Consumer:Type");
  CMProperty p = CMRegisterProperty(c, "Consumer:Property");
  CMObject o = CMGetNextObjectWithProperty(c, nullptr, p);
  CMValue v = o != nullptr ? CMUseValue(o, p, t) : nullptr;
  char text[32] = {};
  const bool read = v != nullptr && CMReadValueData(v, text, 0, sizeof text) == 16 &&
                    std::strcmp(text, "hello, container") == 0;
  const bool ok =
      read && t != nullptr && std::strcmp(CMGetGlobalName(t), "Consumer:Type") == 0;
  CMCloseContainer(c);
  CMEndSession(session, 1);
  std::puts(ok ? "consumer: ok" : "consumer: wrong");
  return ok ? 0 : 4;
}
