// Internals shared by the framework's own files.
#ifndef KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H
#define KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H

#include <string>

#include "platform/objects/kvobjects.h"

namespace kv::objects::internal {

// The process-wide class table: every class registered, in order, whatever
// bundle (or the program) it belongs to.
std::vector<const Class*>& ClassTable();

}  // namespace kv::objects::internal

#endif  // KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_PRIVATE_H
