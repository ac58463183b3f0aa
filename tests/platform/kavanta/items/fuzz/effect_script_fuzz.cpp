// Fuzz target of the host's script-parser service: any bytes, as an effect script, give either
// the parsed effect, which keeps the whole text, or an error whose byte range starts inside the
// text and ends at most one past it (the place of a missing closing quote), start not after
// end, with a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/QVHost.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fuzz_host.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

QVCommandProc StartHost(void** refcon) {
  if (!fuzz_support::StartFuzzHost()) return nullptr;
  return QVRegisterFindService(kQVCategoryService, "QVScriptParser", refcon);
}

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "effect_script_fuzz: %s\n", why);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static void* refcon = nullptr;
  static const QVCommandProc parser = StartHost(&refcon);
  if (parser == nullptr) Fail("the host with its script parser did not start");
  // A host string ends at its first zero byte.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  QVDictInt* request = QVDictCreate(0);
  const char* script = text.c_str();
  if (request == nullptr || QVDictSetValue(request, &script, kQVTypeString, "script") != 0) {
    Fail("no request");
  }
  if (parser(39, 0, request, refcon) == 0) {
    char* kept = nullptr;
    if (QVDictGetValueAtPath(request, &kept, kQVTypeString, "returns", "inputData", "parms",
                             "private", "script", 0) != 0 ||
        text != kept) {
      Fail("a parsed effect does not keep the whole text");
    }
    QVMemoryPtrRelease(kept);
  } else {
    int32_t start = -1;
    int32_t end = -1;
    char* message = nullptr;
    if (QVDictGetValues(request, "returns", 0, "errorStart", &start, kQVTypeInt32, "errorEnd", &end,
                        kQVTypeInt32, "errorString", &message, kQVTypeString, 0) != 0) {
      Fail("an error without its range or message");
    }
    const auto length = static_cast<int64_t>(text.size());
    if (start < 0 || start > end || start > length || end > length + 1 || *message == '\0') {
      Fail("an error range outside the text");
    }
    QVMemoryPtrRelease(message);
  }
  QVMemoryPtrRelease(request);
  return 0;
}
