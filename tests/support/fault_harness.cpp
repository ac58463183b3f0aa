/*
 * Runs a test body again and again with one fault armed at a growing point n, until a run in which
 * the fault never strikes. Allocation faults go through kv::core's counters, and disk faults
 * through the file-size limit and a SIGXFSZ handler that counts each refused write. Each run goes
 * through prep, snapshots of untouched files and watched folders, arm, body, disarm, check,
 * cleanup and a leak count, in that order. A Fault pairs a name with its arm and disarm calls.
 */
#include "tests/support/fault_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "platform/core/kvcore.h"

namespace kv_test {
namespace {

// nullopt tells a missing file from an empty one, so a run that creates or removes an untouched
// file is caught.
std::optional<std::string> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder that cannot be listed gives an empty set instead of throwing.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The kernel refuses the write that would pass the file-size limit (EFBIG)
// and raises SIGXFSZ, which is counted instead of ending the process. Where
// the limit stands in for a full disk, the refused call's answer, saved in
// the signal's frame, is made the one a full disk gives (ENOSPC).
struct FileSizeLimit {
  bool armed = false;
  bool as_disk_full = false;
  rlimit saved{};
  struct sigaction saved_action {};
};
FileSizeLimit g_limit;

void NoteRefusedWrite(int, siginfo_t*, void* context) {
  // The hit is counted for both kinds of fault, so the sweep sees that a plain file-size limit
  // struck too.
  kv::core::NoteFaultHit();
  if (!g_limit.as_disk_full || context == nullptr) return;
  auto* frame = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  greg_t& answer = frame->uc_mcontext.gregs[REG_RAX];
#elif defined(__aarch64__)
  auto& answer = frame->uc_mcontext.regs[0];
#else
#error "the refused call's answer: no register known for this machine"
#endif
  if (static_cast<long>(answer) == -EFBIG) answer = -ENOSPC;
}

// The first arming saves the original limit and handler. Later ones reset only the soft limit from
// that saved value, capped at the hard limit, which setrlimit will not let the soft limit pass.
void LimitFileSize(rlim_t bytes, bool as_disk_full) {
  g_limit.as_disk_full = as_disk_full;
  if (!g_limit.armed) {
    getrlimit(RLIMIT_FSIZE, &g_limit.saved);
    struct sigaction sa {};
    sa.sa_sigaction = NoteRefusedWrite;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, &g_limit.saved_action);
    g_limit.armed = true;
  }
  rlimit r = g_limit.saved;
  r.rlim_cur = std::min(bytes, g_limit.saved.rlim_max);
  setrlimit(RLIMIT_FSIZE, &r);
}

void LiftFileSizeLimit() {
  // Nothing is restored when nothing is armed, so a second disarm changes nothing.
  if (!g_limit.armed) return;
  setrlimit(RLIMIT_FSIZE, &g_limit.saved);
  sigaction(SIGXFSZ, &g_limit.saved_action, nullptr);
  g_limit.armed = false;
}

}  // namespace

Fault AllocationFailsOnce() {
  return {"allocation fails once", [](std::uint64_t n) { kv::core::FailAllocationAt(n); },
          [] { kv::core::FailAllocationAt(0); }};
}

Fault AllocationFailsFrom() {
  return {"allocation fails from then on",
          [](std::uint64_t n) { kv::core::FailAllocationsFrom(n); },
          [] { kv::core::FailAllocationsFrom(0); }};
}

Fault DiskFullAfter(std::size_t step) {
  // At n = 1 the limit is 0 bytes, so the first write is refused; with a step of 512, n = 3 allows
  // 1024 bytes.
  return {"disk full", [step](std::uint64_t n) { LimitFileSize((n - 1) * step, true); },
          [] { LiftFileSizeLimit(); }};
}

Fault FileSizeLimitAfter(std::size_t step) {
  return {"file-size limit", [step](std::uint64_t n) { LimitFileSize((n - 1) * step, false); },
          [] { LiftFileSizeLimit(); }};
}

std::uint64_t RunFaultSweep(const Fault& fault, const FaultSweep& sweep) {
  std::uint64_t runs = 0;
  // The ceiling bounds the number of runs, not n: with a step of 4, n goes 1, 5, 9, and so on.
  for (std::uint64_t n = 1; runs < sweep.ceiling; n += sweep.step) {
    ++runs;
    SCOPED_TRACE(fault.name + " at " + std::to_string(n));
    // Counted before prep, so blocks that prep makes and cleanup frees cancel out.
    const std::size_t live = kv::core::LiveBlocks();
    if (sweep.prep) sweep.prep();
    std::vector<std::optional<std::string>> inputs;
    for (const auto& path : sweep.untouched) inputs.push_back(FileBytes(path));
    std::vector<std::set<std::string>> folders;
    for (const auto& folder : sweep.no_new_files) folders.push_back(FolderEntries(folder));

    kv::core::ResetFaultsHit();
    fault.arm(n);
    const bool ok = sweep.body();
    fault.disarm();
    // The hit count is read right after disarm, before check and cleanup can allocate.
    const FaultRun run{&fault, n, kv::core::FaultsHit(), ok};

    // A run the fault never struck must behave like an ordinary run.
    if (!run.Faulted() && sweep.clean_run_succeeds) {
      EXPECT_TRUE(ok) << "no fault struck";
    }
    if (sweep.check) sweep.check(run);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(FileBytes(sweep.untouched[i]) == inputs[i]) << sweep.untouched[i] << " changed";
    }
    // Only a failed run must leave the folders as they were; a successful one may write its output
    // there.
    if (!ok) {
      for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(FolderEntries(sweep.no_new_files[i]), folders[i])
            << "a failed run left files in " << sweep.no_new_files[i];
      }
    }
    if (sweep.cleanup) sweep.cleanup();
    if (sweep.check_leaks) {
      EXPECT_EQ(kv::core::LiveBlocks(), live) << "live host blocks";
    }
    // The first run with no hit means n passed every fault point in the body, which ends the
    // sweep; a fatal failure also stops it instead of repeating.
    if (!run.Faulted() || ::testing::Test::HasFatalFailure()) return runs;
  }
  ADD_FAILURE() << fault.name << ": still hitting faults after " << sweep.ceiling << " runs";
  return sweep.ceiling;
}

}  // namespace kv_test
