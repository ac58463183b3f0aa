// A bundle that carries the effect-script editor's resources and nothing
// else, so that the editor's code linked into a test finds its strings and
// dialogs through a plug-in file object as it does in its own bundle.
#include "host/QVTypes.h"

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version, int32_t,
                                                                      void*, void*) {
  return version == kQVPluginVersion ? kQVNoErr : kQVNotHandled;
}
