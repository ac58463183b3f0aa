// Fuzz target of a bundle's crash record, as a start reads it before loading the bundle: any
// bytes are read as a record or dropped, and a record that does not name the bundle's code as
// it stands never passes the bundle over.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/QVHost.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/loader/kvloader.h"
#include "tests/support/fuzz_host.h"

QV_DEFINE_SUITE_GLOBALS()

namespace {

void Put(const std::string& path, const uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started = fuzz_support::StartFuzzHost();
  if (!started) return 0;
  const std::string bundle = kv::host::PathUnderRoot("bundles/Fuzz.bundle");
  const std::string code = bundle + "/Contents/Linux/Fuzz";
  std::filesystem::create_directories(bundle + "/Contents/Linux");
  std::filesystem::create_directories(kv::host::PathUnderRoot("starts"));
  static const bool coded = [&code] {
    Put(code, reinterpret_cast<const uint8_t*>("code"), 4);
    return true;
  }();
  static_cast<void>(coded);
  Put(kvh::CrashRecordPath(bundle), data, size);
  // Only a whole record that names this bundle passes it over.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kvh::PassOverCrashingBundle(bundle, code) &&
      (text.empty() || text.front() < '0' || text.front() > '9' ||
       !text.ends_with(" " + bundle + "\n"))) {
    __builtin_trap();
  }
  return 0;
}
