// Keyed archives of strings as binary property lists.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"

namespace kv::panels {

namespace {

using PlistPtr = kv::bundles::plists::Ptr;

std::optional<std::vector<uint8_t>> ToBinary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  std::vector<uint8_t> out(bytes, bytes + length);
  plist_to_bin_free(bytes);
  return out;
}

PlistPtr FromBinary(const std::vector<uint8_t>& bytes) {
  return kv::bundles::plists::Parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      kv::bundles::plists::Forms::kBinaryOnly);
}

std::optional<std::string> StringNode(plist_t node) {
  std::optional<std::string> out = kv::bundles::plists::Text(node);
  // A string of another application's list that is no text (an ASCII string
  // with high bytes, a lone UTF-16 surrogate) is refused here rather than
  // handed on to be mangled by the next conversion.
  if (!out || !kv::bundles::text::IsValidUtf8(*out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> ArchiveString(const std::string& text) {
  // The list's string node ends at the first NUL: a text holding one would
  // be archived cut short.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  PlistPtr root(plist_new_string(text.c_str()));
  return ToBinary(root.get());
}

std::optional<std::vector<uint8_t>> ArchiveStrings(const std::vector<std::string>& texts) {
  for (const std::string& t : texts)
    if (t.find('\0') != std::string::npos) return std::nullopt;
  PlistPtr root(plist_new_array());
  for (const std::string& t : texts)
    plist_array_append_item(root.get(), plist_new_string(t.c_str()));
  return ToBinary(root.get());
}

std::optional<std::string> UnarchiveString(const std::vector<uint8_t>& bytes) {
  const PlistPtr root = FromBinary(bytes);
  return StringNode(root.get());
}

std::optional<std::vector<std::string>> UnarchiveStrings(const std::vector<uint8_t>& bytes) {
  const PlistPtr root = FromBinary(bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return std::nullopt;
  std::vector<std::string> out;
  const uint32_t count = plist_array_get_size(root.get());
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> s = StringNode(plist_array_get_item(root.get(), i));
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace kv::panels
