// Internals shared by the framework's own files.
#ifndef KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H
#define KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H
// Private to platform/objects: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_OBJECTS
#error "private to platform/objects: outside the folder, use its face"
#endif

#include <string>

#include "platform/objects/kvobjects.h"

namespace kv::objects::internal {

// The process-wide class table: every class registered, in order, whatever
// bundle (or the program) it belongs to.
std::vector<const Class*>& ClassTable();

}  // namespace kv::objects::internal

#endif  // KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H
