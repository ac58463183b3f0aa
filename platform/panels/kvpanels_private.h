// What the parts of the panels substitute share beyond the public header.
#ifndef KAVANTA_PLATFORM_PANELS_KVPANELS_PRIVATE_H
#define KAVANTA_PLATFORM_PANELS_KVPANELS_PRIVATE_H
// Private to platform/panels: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_PANELS
#error "private to platform/panels: outside the folder, use its face"
#endif

#include <string>

#include "platform/panels/kvpanels.h"

namespace kv::panels::internal {

// One line of the framework's log.
void LogLine(std::string line);
// Prepares every view of a loaded layout whose class a bundle registered.
void PrepareRegisteredClasses(const std::shared_ptr<View>& root);
// Forgets the registered classes.
void ResetViewClasses();
// Closes every platform window.
void ClosePlatformWindows();

}  // namespace kv::panels::internal

#endif  // KAVANTA_PLATFORM_PANELS_KVPANELS_PRIVATE_H
