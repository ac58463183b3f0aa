// Fuzz target of Telvira's list-dialog settings files (documents users pass around): any bytes,
// as a settings file the dialog loads, are read as its dictionary, and what was read is saved
// and reads back the same. Nothing may crash, leak or hang, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bundles/kvbundle.h"
#include "tests/support/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string loaded = fuzz_support::ScratchPath("loaded.plist");
  static const std::string saved = fuzz_support::ScratchPath("saved.plist");
  if (!fuzz_support::WriteBytes(loaded, data, size)) return 0;

  const std::optional<kv::bundles::defaults::Dictionary> settings =
      kv::bundles::defaults::ReadDictionaryFile(loaded);
  if (!settings) return 0;
  if (kv::bundles::defaults::WriteDictionaryFile(saved, *settings) &&
      kv::bundles::defaults::ReadDictionaryFile(saved) != settings) {
    std::fprintf(stderr, "list_settings_fuzz: saved settings read back changed\n");
    std::abort();
  }
  return 0;
}
