// A host image exporting only SynchFromTL, under the linker name the bundle
// looks up.
#include <cstdint>

#include "platform/panels/corvan.h"

__attribute__((visibility("default"))) int32_t SynchFromTL(const CorvanData*) { return 0; }
