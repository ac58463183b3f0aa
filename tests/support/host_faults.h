// Fault kinds that need the simulated host (tests linking kavanta only).
#ifndef KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H
#define KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H

#include <cstdint>
#include <string>

#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/fault_harness.h"
#include "tests/support/movie_faults.h"

namespace kv_test {

// The Nth call of the named host call answers `code` (pointer answers: none).
inline Fault HostCallFails(const std::string& call, int32_t code) {
  return {call + " fails",
          [call, code](std::uint64_t n) {
            kv::host::InjectFailure(call, code, static_cast<uint32_t>(n), 1);
          },
          [] { kv::host::ClearInjections(); }};
}

// The user presses Cancel at the Nth progress update.
inline Fault CancelAtProgressUpdate() {
  return {"cancel",
          [](std::uint64_t n) { kv::host::CancelAtProgressUpdate(static_cast<uint32_t>(n)); },
          [] { kv::host::CancelAtProgressUpdate(0); }};
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H
