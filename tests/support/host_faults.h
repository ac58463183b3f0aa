// Fault kinds that need the simulated host (tests linking kavanta only).
#ifndef KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H
#define KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H

#include <cstddef>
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

// A disk refusing a write, as the fault harness makes it: the host code the refused write
// answers, and the system's words for it, which an alert naming the file gives after its path.
struct DiskRefusal {
  const char* name;
  Fault (*fault)(std::size_t step);
  int32_t code;
  const char* reason;

  // The host's text for the code, then the file in quotes and the system's reason.
  std::string AlertNaming(const std::string& path) const {
    return std::string(kv::host::ErrorText(code)) + "\n\"" + path + "\": " + reason;
  }
};
inline constexpr DiskRefusal kDiskRefusals[] = {
    {"DiskFull", DiskFullAfter, kQVErrDiskFull, "No space left on device"},
    {"FileSizeLimit", FileSizeLimitAfter, kQVErrFileTooLarge, "File too large"},
};

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_HOST_FAULTS_H
