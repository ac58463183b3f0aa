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
  CMCloseContainer(c);
  c = CMOpenContainer(session, createRefConForMyHandlers(session, path, nullptr, nullptr), "OMFI",
                      kCMReading);
  if (c == nullptr) return 3;
  CMType t = CMRegisterType(c, "Consumer:Type");
  const bool ok = t != nullptr && std::strcmp(CMGetGlobalName(t), "Consumer:Type") == 0;
  CMCloseContainer(c);
  CMEndSession(session, 1);
  std::puts(ok ? "consumer: ok" : "consumer: wrong");
  return ok ? 0 : 4;
}
