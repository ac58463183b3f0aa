// Fuzz target of the list of bundles passed over and of a mark a stopped start left: any bytes,
// as the list and as a mark no host holds, are read into records or dropped line by line, and
// every bundle read back is a folder named by an absolute path on one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/QVHost.h"
#include "platform/kavanta/kvhost.h"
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
  const std::string folder = kv::host::PathUnderRoot("starts");
  std::filesystem::create_directories(folder);
  Put(folder + "/passed-over", data, size);
  Put(folder + "/loading.fuzz", data, size);
  for (const std::string& bundle : kv::host::BundlesPassedOver()) {
    if (bundle.empty() || bundle.front() != '/' || bundle.find('\n') != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
