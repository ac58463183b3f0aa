// Fuzz target of a preference domain's file (the domain another application shares with the
// host, read whole by the Telvira bundle, and any program's own): any bytes, as the domain's
// file, are read whole and key by key, and a value written into the domain reads back. Nothing
// may crash, leak or hang, whatever the file holds.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/bundles/kvbundle.h"
#include "tests/support/fuzz_scratch.h"

namespace {

constexpr const char* kDomain = "shared";

bool MakeRoot() {
  const std::string root = fuzz_support::ScratchPath("root");
  std::error_code ec;
  std::filesystem::create_directories(root + "/defaults", ec);
  return !ec && ::setenv("KV_ROOT", root.c_str(), 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool made = MakeRoot();
  if (!made) __builtin_trap();
  if (!fuzz_support::WriteBytes(kv::bundles::defaults::DomainPath(kDomain), data, size)) return 0;

  if (const std::optional<kv::bundles::defaults::Dictionary> domain =
          kv::bundles::defaults::ReadDomain(kDomain)) {
    for (const auto& [key, value] : *domain) {
      kv::bundles::defaults::ReadString(kDomain, key);
      kv::bundles::defaults::ReadStringArray(kDomain, key);
      kv::bundles::defaults::ReadInteger(kDomain, key);
      kv::bundles::defaults::ReadBoolean(kDomain, key);
      kv::bundles::defaults::ReadArray(kDomain, key);
      kv::bundles::defaults::ReadDictionary(kDomain, key);
    }
  }
  kv::bundles::defaults::StandardString(kDomain, "DatabasePath");
  // A write replaces what cannot be read; either way the value reads back.
  if (!kv::bundles::defaults::WriteString(kDomain, "FuzzWritten", "yes") ||
      kv::bundles::defaults::ReadString(kDomain, "FuzzWritten") != "yes") {
    std::fprintf(stderr, "preference_domain_fuzz: a written value did not read back\n");
    std::abort();
  }
  return 0;
}
