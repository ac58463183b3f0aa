// Fuzz target of the events Telvira sends the Telvira bundle: the bytes make one event (the
// telecine-log import, the reconnection of a file, the synchronisation, or another
// identifier) whose parameters are typed descriptors, lists nested in lists among them, with
// data of any length, and it is delivered to the bundle's handlers as the event loop delivers
// it. The handlers read what they need (counts, file URLs, the log's XML, texts, keyed
// archives of strings) and show or hand on the rest; nothing may crash, leak or hang.
//
// Input: the event identifier's choice (the last choice reads four more bytes), then per
// parameter: the keyword's choice (the last reads four bytes), the type's choice (the last
// reads four bytes), the data length (u16), the data; a list takes the count of its items
// (up to 8) instead, each item read the same way, three levels deep at most.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filmdb/filmdb_private.h"
#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/kavanta/kvhost.h"
#include "platform/panels/kvpanels.h"
#include "tests/support/fuzz_bytes.h"
#include "tests/support/fuzz_scratch.h"

namespace {

namespace ev = kv::events;
using ev::FourCC;

using Bytes = fuzz_support::FuzzBytes;

constexpr ev::OSType kEvents[] = {FourCC("ImTl"), FourCC("RecF"), FourCC("Sync")};
constexpr ev::OSType kKeywords[] = {FourCC("imPR"), FourCC("xmlD"), FourCC("ttlI"), FourCC("ttlE"),
                                    FourCC("ttlR"), FourCC("logN"), FourCC("dbNa"), FourCC("rtnA"),
                                    FourCC("cmlb"), FourCC("caml"), FourCC("orgF"), FourCC("newT"),
                                    FourCC("logS"), FourCC("last")};
constexpr ev::OSType kTypes[] = {FourCC("long"), FourCC("type"), FourCC("bool"), FourCC("utf8"),
                                 FourCC("TEXT"), FourCC("furl"), FourCC("psn "), FourCC("null"),
                                 FourCC("sign"), ev::kTypeList};
constexpr std::size_t kMaxItems = 8;
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxParams = 24;

template <std::size_t N>
ev::OSType Choose(Bytes& in, const ev::OSType (&table)[N]) {
  const std::size_t pick = in.U8() % (N + 1);
  return pick < N ? table[pick] : in.U32();
}

ev::Descriptor ReadDescriptor(Bytes& in, int depth) {
  ev::Descriptor d;
  d.type = Choose(in, kTypes);
  if (d.type == ev::kTypeList && depth < kMaxDepth) {
    const std::size_t items = in.U8() % (kMaxItems + 1);
    for (std::size_t i = 0; i < items && !in.Done(); ++i)
      d.items.push_back(ReadDescriptor(in, depth + 1));
    return d;
  }
  const std::size_t length = in.U16();
  d.data = in.Take(length);
  return d;
}

bool StartHost() {
  kv::host::Settings settings;
  settings.root = fuzz_support::ScratchPath("root");
  settings.fixed_time = 1000.0;
  if (kv::host::Start(settings) != 0) return false;
  const bool loaded = kv::host::LoadBundle(KV_BUNDLE_DIR "/Telvira.bundle").failed_stage.empty();
  // The host lets go of the bundle and what it holds when the process ends, before what the
  // start and the load made is destroyed.
  std::atexit([] { kv::host::Quit(); });
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartHost();
  if (!started) __builtin_trap();
  Bytes in(data, size);
  ev::Event event;
  event.event_class = filmdb::kEventClass;
  event.event_id = Choose(in, kEvents);
  for (std::size_t i = 0; i < kMaxParams && !in.Done(); ++i) {
    const ev::OSType keyword = Choose(in, kKeywords);
    event.Put(keyword, ReadDescriptor(in, 0));
  }
  ev::Event reply;
  (void)ev::DispatchToHost(event, &reply);
  kv::host::ClearUiLog();
  kv::host::ClearHostFunctionCalls();
  kv::core::ClearDebugLog();
  kv::panels::ClearLog();
  ev::ClearLog();
  return 0;
}
