// Writes a container through the installed container library and reads it back; with the
// engine installed, also reads an edit decision list through the engine and converts a timecode
// through its timecode unit.
#include <cstdio>
#include <cstring>
#include <string>

#include "container/CMAPI.h"
#ifndef KV_CASKEL_ONLY
#include "edl/engine/quil.h"
#include "edl/engine/timecode/timecode_bcd.h"
#endif

namespace {

// Writes one object with a 16-byte value into a new container, closes it, then reopens the file
// for reading and checks that the same bytes and type name come back.
bool ContainerRoundTrip(const char* path) {
  CMSession session = CMStartSession(sessionRoutinesMetahandler, nullptr);
  if (session == nullptr) return false;
  CMSetMetaHandler(session, "OMFI", containerMetahandler);
  CMContainer c =
      CMOpenNewContainer(session, createRefConForMyHandlers(session, path, nullptr, nullptr),
                         "OMFI", kCMWriting, 1, 0);
  if (c == nullptr || CMRegisterType(c, "Consumer:Type") == nullptr) return false;
  CMValue value = CMNewValue(CMNewObject(c), CMRegisterProperty(c, "Consumer:Property"),
                             CMRegisterType(c, "Consumer:Type"));
  if (value == nullptr) return false;
  // The 16 bytes are the text without its terminator.
  CMWriteValueData(value, "hello, container", 0, 16);
  CMReleaseValue(value);
  CMCloseContainer(c);
  c = CMOpenContainer(session, createRefConForMyHandlers(session, path, nullptr, nullptr), "OMFI",
                      kCMReading);
  if (c == nullptr) return false;
  CMType t = CMRegisterType(c, "Consumer:Type");
  CMProperty p = CMRegisterProperty(c, "Consumer:Property");
  CMObject o = CMGetNextObjectWithProperty(c, nullptr, p);
  CMValue v = o != nullptr ? CMUseValue(o, p, t) : nullptr;
  // Zero-filled, so the 16 bytes read stay NUL-terminated for strcmp.
  char text[32] = {};
  // Asks for up to 32 bytes but requires exactly 16, so a value that grew or shrank fails.
  const bool read = v != nullptr && CMReadValueData(v, text, 0, sizeof text) == 16 &&
                    std::strcmp(text, "hello, container") == 0;
  const bool ok = read && t != nullptr && std::strcmp(CMGetGlobalName(t), "Consumer:Type") == 0;
  CMCloseContainer(c);
  CMEndSession(session, 1);
  return ok;
}

#ifndef KV_CASKEL_ONLY
bool ListReads(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fputs(
      "TITLE: CONSUMER\r\nFCM: NON-DROP FRAME\r\n\r\n"
      "001  AX       V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00  \r\n",
      f);
  std::fclose(f);
  Edl* list = nullptr;
  // A nonzero return or a null list counts as failure.
  if (Quil_ImportEDL(path, &list, 1) != 0 || list == nullptr) return false;
  // The title record comes first, then the one event with its record in at 01:00:00:00.
  const Edl* event = list->next;
  // Exactly one event must follow the title record, numbered 1, with reel "AX".
  const bool read = event != nullptr && event->event_num == 1 && event->next == nullptr &&
                    std::strcmp(event->reel_a, "AX") == 0;
  // The list is released even when the checks failed, and both must hold for success.
  return Quil_ReleaseEDLMemory(&list) == 0 && read;
}

bool TimecodeConverts() {
  TimecodeBin bin = {};
  StrToBin("00:00:02:00", &bin, 0, kTimecodeRate25);
  // 2 seconds at 25 frames per second gives 2 × 25 = 50 frames.
  return bin.frames == 50;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : ".";
  const std::string container = std::string(folder) + "/consumer.omf";
#ifndef KV_CASKEL_ONLY
  const std::string list = std::string(folder) + "/consumer.edl";
#endif
  bool ok = ContainerRoundTrip(container.c_str());
#ifndef KV_CASKEL_ONLY
  // Because of short-circuiting, the list and timecode checks run only after the container round
  // trip succeeds.
  ok = ok && ListReads(list.c_str()) && TimecodeConverts();
#endif
  std::puts(ok ? "consumer: ok" : "consumer: wrong");
  // Exit code 0 means success and 4 means failure.
  return ok ? 0 : 4;
}
