// A bundle that kills the host while it is loaded: its constructor faults before any entry is
// called, as code zeroed or overwritten in place does.
#include <csignal>
#include <cstdint>

namespace {

__attribute__((constructor)) void StopTheHost() { std::raise(SIGSEGV); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t, int32_t, void*,
                                                                      void*) {
  return 0;
}
