#include "tests/support/fault_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "platform/core/kvcore.h"

namespace kv_test {
namespace {

std::optional<std::string> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

void NoteRefusedWrite(int) { kv::core::NoteFaultHit(); }

// The file-size limit stands in for a full disk: the kernel refuses the
// write that would pass it (EFBIG) and raises SIGXFSZ, which is counted
// instead of ending the process.
struct FileSizeLimit {
  bool armed = false;
  rlimit saved{};
  struct sigaction saved_action {};
};
FileSizeLimit g_limit;

void LimitFileSize(rlim_t bytes) {
  if (!g_limit.armed) {
    getrlimit(RLIMIT_FSIZE, &g_limit.saved);
    struct sigaction sa {};
    sa.sa_handler = NoteRefusedWrite;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGXFSZ, &sa, &g_limit.saved_action);
    g_limit.armed = true;
  }
  rlimit r = g_limit.saved;
  r.rlim_cur = std::min(bytes, g_limit.saved.rlim_max);
  setrlimit(RLIMIT_FSIZE, &r);
}

void LiftFileSizeLimit() {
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
  return {"disk full", [step](std::uint64_t n) { LimitFileSize((n - 1) * step); },
          [] { LiftFileSizeLimit(); }};
}

std::uint64_t RunFaultSweep(const Fault& fault, const FaultSweep& sweep) {
  std::uint64_t runs = 0;
  for (std::uint64_t n = 1; runs < sweep.ceiling; n += sweep.step) {
    ++runs;
    SCOPED_TRACE(fault.name + " at " + std::to_string(n));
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
    const FaultRun run{&fault, n, kv::core::FaultsHit(), ok};

    if (!run.Faulted() && sweep.clean_run_succeeds) {
      EXPECT_TRUE(ok) << "no fault struck";
    }
    if (sweep.check) sweep.check(run);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(FileBytes(sweep.untouched[i]) == inputs[i]) << sweep.untouched[i] << " changed";
    }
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
    if (!run.Faulted() || ::testing::Test::HasFatalFailure()) return runs;
  }
  ADD_FAILURE() << fault.name << ": still hitting faults after " << sweep.ceiling << " runs";
  return sweep.ceiling;
}

}  // namespace kv_test
