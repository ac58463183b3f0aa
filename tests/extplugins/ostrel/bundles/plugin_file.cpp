// A bundle with no code of its own beyond its start: it gives the Ostrel code
// linked into a test a plug-in file object, which menu definitions need.
#include "host/QVTypes.h"

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version, int32_t,
                                                                      void*, void*) {
  return version == kQVPluginVersion ? kQVNoErr : kQVNotHandled;
}
