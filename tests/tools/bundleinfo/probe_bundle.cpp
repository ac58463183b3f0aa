// The smallest plug-in bundle: it exists for its layout (Info.plist, shared
// object, localized resources) and declines every start-up selector.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t PluginStart(std::int32_t,
                                                                           std::int32_t, void*,
                                                                           void*) {
  return 5;
}
