// Internals shared by the bundle, defaults and text parts of the substitute:
// property-list files read and written through libplist.
#ifndef KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H
#define KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H
// Private to platform/bundles: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_BUNDLES
#error "private to platform/bundles: outside the folder, use its face"
#endif

#include <optional>
#include <string>
#include <string_view>

#include "platform/bundles/kvbundle.h"

namespace kv::bundles::internal {

using PlistPtr = kv::bundles::plists::Ptr;

// Reads an XML or binary property list whose top level is a dictionary
// through the bounded reader; null when the file is missing, no regular file,
// unreadable, too large, refused by the reader or not a dictionary.
PlistPtr ReadPlistDict(const std::string& path);

// Writes `root` as an XML property list to a temporary file beside `path` and
// renames it into place; false (and `path` untouched) on failure.
bool WritePlistXml(const std::string& path, plist_t root);

// True when `text` holds a NUL byte, which no file name may carry.
inline bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace kv::bundles::internal

#endif  // KAVANTA_PLATFORM_BUNDLES_KVBUNDLE_PRIVATE_H
