// A bundle that kills the host while it is loaded: its constructor faults before any entry is
// called, as code zeroed or overwritten in place does. With KV_STOPPER_INTERRUPTS set in the
// environment it stands for a start the user stops (Ctrl-C) while the bundle loads instead.
#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace {

__attribute__((constructor)) void StopTheHost() {
  std::raise(std::getenv("KV_STOPPER_INTERRUPTS") != nullptr ? SIGINT : SIGSEGV);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t, int32_t, void*,
                                                                      void*) {
  return 0;
}
