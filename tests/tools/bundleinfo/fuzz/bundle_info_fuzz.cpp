// Fuzz target of a bundle's Info.plist as parcelo reads it: any bytes, as the Info.plist of a
// bundle, make parcelo print the bundle's identifier and a localized resource's path, or say
// that it has none; and the host's loader asks the same file for the bundle's executable.
// Neither may crash, leak or hang, whatever the file holds (XML, binary or neither).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/bundles/kvbundle.h"
#include "tests/support/fuzz_scratch.h"
#include "tools/bundleinfo/parcelo.h"

namespace {

// A bundle folder with one localized resource, and user defaults under a root of the scratch
// folder's own that name its localization (so that the lookup goes to the disk).
bool MakeBundle(const std::string& bundle) {
  if (::setenv("KV_ROOT", fuzz_support::ScratchPath("root").c_str(), 1) != 0) return false;
  if (!kv::bundles::defaults::WriteStringArray(kv::parcelo::kDefaultsDomain,
                                               kv::parcelo::kLanguagesKey, {"English"})) {
    return false;
  }
  const std::string lproj = bundle + "/Contents/Resources/English.lproj";
  std::error_code ec;
  std::filesystem::create_directories(lproj, ec);
  std::filesystem::create_directories(bundle + "/Contents/Linux", ec);
  static const std::uint8_t kGreeting[] = {'H', 'i', '\n'};
  return !ec && fuzz_support::WriteBytes(lproj + "/Greeting.txt", kGreeting, sizeof kGreeting) &&
         fuzz_support::WriteBytes(bundle + "/Contents/Linux/Fuzz", kGreeting, sizeof kGreeting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string bundle = fuzz_support::ScratchPath("Fuzz.bundle");
  static const bool made = MakeBundle(bundle);
  if (!made) __builtin_trap();
  if (!fuzz_support::WriteBytes(bundle + "/Contents/Info.plist", data, size)) return 0;

  const char* const argv[] = {
      "parcelo", "-c", "Identifier", "-c", "Resource Greeting.txt", bundle.c_str(),
  };
  kv::parcelo::parceloMain(6, argv);
  if (const std::unique_ptr<kv::bundles::Bundle> opened = kv::bundles::OpenBundle(bundle)) {
    kv::bundles::ExecutablePath(*opened);
    kv::bundles::InfoString(*opened, "CFBundleName");
  }
  return 0;
}
