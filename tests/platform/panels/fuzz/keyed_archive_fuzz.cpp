// Fuzz target of the keyed-archive readers: any bytes decode to a string, an array of strings
// or none; what decodes archives again to bytes that decode the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"

namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  if (const std::optional<std::string> text = kv::panels::UnarchiveString(bytes)) {
    const auto archived = kv::panels::ArchiveString(*text);
    if (archived.has_value() == HasNul(*text)) __builtin_trap();
    if (archived && kv::panels::UnarchiveString(*archived) != text) __builtin_trap();
  }
  if (const auto texts = kv::panels::UnarchiveStrings(bytes)) {
    bool nul = false;
    for (const std::string& t : *texts) nul = nul || HasNul(t);
    const auto archived = kv::panels::ArchiveStrings(*texts);
    if (archived.has_value() == nul) __builtin_trap();
    if (archived && kv::panels::UnarchiveStrings(*archived) != texts) __builtin_trap();
  }
  return 0;
}
