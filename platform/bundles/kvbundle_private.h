// Internals shared by the bundle, defaults and text parts of the substitute:
// property-list files read and written through libplist.
#ifndef KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H
#define KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H

#include <plist/plist.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::bundles::internal {

// Property-list files larger than this are refused before parsing: no Info
// or defaults file comes near it, and libplist takes a 32-bit length.
inline constexpr std::size_t kMaxPlistFileBytes = 16u * 1024u * 1024u;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Reads an XML or binary property list whose top level is a dictionary; null
// when the file is missing, unreadable, too large, malformed or not a dictionary.
PlistPtr ReadPlistDict(const std::string& path);

// Writes `root` as an XML property list to a temporary file beside `path` and
// renames it into place; false (and `path` untouched) on failure.
bool WritePlistXml(const std::string& path, plist_t root);

// The string value of a node; none when it is not a string node.
std::optional<std::string> StringOf(plist_t node);

// True when `text` holds a NUL byte, which no file name may carry.
inline bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace kv::bundles::internal

#endif  // KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H
