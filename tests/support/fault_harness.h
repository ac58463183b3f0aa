// One way to reach the error paths: a sweep runs the same steps with a fault
// armed at N = 1, 2, ... and stops at the first run in which the fault no
// longer struck (the host core's faults-hit counter), so a sweep covers every
// place the operation can fail, however many there are. Each run checks
// what every failure must leave behind: no live host block, the inputs
// byte-identical and, when the operation reports failure, no new or partial
// file in the watched places.
#ifndef KAVANTA_TESTS_SUPPORT_FAULT_HARNESS_H
#define KAVANTA_TESTS_SUPPORT_FAULT_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv_test {

// A kind of fault: `arm(n)` makes the Nth occasion from now fail, `disarm`
// takes it back. Arming and disarming never count as a hit.
struct Fault {
  std::string name;
  std::function<void(std::uint64_t n)> arm;
  std::function<void()> disarm;
};

// The Nth host allocation fails; the others succeed.
Fault AllocationFailsOnce();
// The Nth host allocation and every one after it fail (memory stays short).
Fault AllocationFailsFrom();
// No file can grow past (N - 1) x `step` bytes: the write that would is
// refused as on a full disk (ENOSPC). Refused writes of any writer in the
// process count, whether it writes through stdio or the host.
Fault DiskFullAfter(std::size_t step);
// The same place refused by the process's file-size limit (EFBIG), which is
// not a full disk and is told apart from one.
Fault FileSizeLimitAfter(std::size_t step);

struct FaultRun {
  const Fault* fault = nullptr;
  std::uint64_t n = 0;
  std::uint64_t hits = 0;  // faults that struck in this run
  bool ok = false;         // what the body answered
  bool Faulted() const { return hits != 0; }
};

struct FaultSweep {
  // Each run: prep, then the body under the armed fault (answers whether
  // the operation reported success), then check, then cleanup. Blocks live
  // before prep must be the blocks live after cleanup.
  std::function<void()> prep;
  std::function<bool()> body;
  std::function<void(const FaultRun&)> check;
  std::function<void()> cleanup;
  // Files that must stay byte-identical through every run (read after prep).
  std::vector<std::string> untouched;
  // Folders whose entries must be the same after a run whose body failed
  // as after prep: no partial output, no temporary left behind.
  std::vector<std::string> no_new_files;
  // A run that hits no fault must succeed; off for bodies that may refuse
  // for reasons of their own.
  bool clean_run_succeeds = true;
  bool check_leaks = true;
  // N = 1, 1 + step, 1 + 2 x step, ...: a sample of the places, for
  // operations too long to fail at every one in a test run.
  std::uint64_t step = 1;
  // A sweep still hitting faults after this many runs is taken for one that
  // never ends.
  std::uint64_t ceiling = 20000;
};

// Runs the sweep for one fault kind; answers the number of runs made
// (including the last, clean one). Failures are reported through gtest.
std::uint64_t RunFaultSweep(const Fault& fault, const FaultSweep& sweep);

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_FAULT_HARNESS_H
