// The fault sweep ends where the faults stop striking and holds every run to
// what a failure must leave behind.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/QVCore.h"
#include "platform/core/kvcore.h"
#include "tests/support/fault_harness.h"

namespace {

// Makes `count` blocks, giving all back when one cannot be made.
bool MakeBlocks(int count) {
  // Blocks are gathered here so that every one made can be released at the end, whether the loop
  // ran to `count` or stopped at the first refusal.
  std::vector<void*> blocks;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    // Under an armed fault this returns nullptr. The loop's `ok` condition then stops further
    // requests, so a failing run makes no more allocations after the refusal.
    void* b = QVMemoryPtrCreate(16, nullptr, 0, 0, -1);
    if (b == nullptr)
      ok = false;
    else
      blocks.push_back(b);
  }
  // Releases on success and on failure alike, so no run leaves live host blocks for the sweep to
  // report.
  for (void* b : blocks) QVMemoryPtrRelease(b);
  return ok;
}

// Five allocations and a fault that strikes once: runs 1 to 5 each fail one allocation (hits 1).
// Run 6 aims past the fifth allocation and strikes nothing (hits 0), which ends the sweep after 6
// runs.
TEST(FaultSweep, OnceStopsAtTheFirstRunWithoutAFault) {
  const kv_test::Fault fault = kv_test::AllocationFailsOnce();
  std::vector<std::uint64_t> hits;
  kv_test::FaultSweep sweep;
  sweep.body = [] { return MakeBlocks(5); };
  sweep.check = [&](const kv_test::FaultRun& run) {
    hits.push_back(run.hits);
    // A run succeeds exactly when no fault struck it.
    EXPECT_EQ(run.ok, !run.Faulted());
  };
  EXPECT_EQ(kv_test::RunFaultSweep(fault, sweep), 6u);
  EXPECT_EQ(hits, (std::vector<std::uint64_t>{1, 1, 1, 1, 1, 0}));
}

// The fault fails every allocation from the Nth on, and the body always asks three times. Run 1 is
// refused 3 times, run 2 twice, run 3 once, and run 4 aims past the third request and is never
// refused, so the hits are 3, 2, 1, 0.
TEST(FaultSweep, PersistentFailureCountsEveryRefusal) {
  const kv_test::Fault fault = kv_test::AllocationFailsFrom();
  kv_test::FaultSweep sweep;
  // Keeps asking after a refusal, as a caller that degrades would.
  sweep.body = [] {
    int made = 0;
    for (int i = 0; i < 3; ++i) {
      void* b = QVMemoryPlainPtrCreate(8, 0, -1);
      if (b != nullptr) ++made;
      QVMemoryPlainPtrDeallocate(b);
    }
    // Only a run in which all three requests were granted counts as a success.
    return made == 3;
  };
  std::vector<std::uint64_t> hits;
  sweep.check = [&](const kv_test::FaultRun& run) { hits.push_back(run.hits); };
  kv_test::RunFaultSweep(fault, sweep);
  EXPECT_EQ(hits, (std::vector<std::uint64_t>{3, 2, 1, 0}));
}

// The body keeps its block past the run, so the sweep's check for live host blocks must report a
// nonfatal failure with that text.
TEST(FaultSweep, ALeakedBlockFailsTheRun) {
  void* kept = nullptr;
  EXPECT_NONFATAL_FAILURE(
      {
        kv_test::FaultSweep sweep;
        sweep.body = [&] {
          kept = QVMemoryPtrCreate(4, nullptr, 0, 0, -1);
          return kept != nullptr;
        };
        kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
      },
      "live host blocks");
  // Releases the block the last run kept.
  QVMemoryPtrRelease(kept);
}

// MakeBlocks(100) would need 101 runs before a fault stopped striking. The ceiling of 10 cuts the
// sweep short and reports it.
TEST(FaultSweep, TheCeilingFailsASweepThatNeverEnds) {
  EXPECT_NONFATAL_FAILURE(
      {
        kv_test::FaultSweep sweep;
        sweep.body = [] { return MakeBlocks(100); };
        sweep.ceiling = 10;
        kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
      },
      "still hitting faults after 10 runs");
}

// A writer that leaves its partial output behind is caught; one that
// removes it passes.
bool WriteText(const std::string& path, bool tidy) {
  // Opening "wb" creates or truncates the output, so each run starts from an empty file.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string text(3000, 'x');
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is evaluated before `ok`, so the file is closed even when the write was already short.
  ok = std::fclose(f) == 0 && ok;
  // Only the tidy writer removes the partial file on failure; the other leaves it for the sweep to
  // catch.
  if (!ok && tidy) std::remove(path.c_str());
  return ok;
}

TEST(FaultSweep, DiskFullRefusesWritesPastTheLimit) {
  // Starts from an empty folder so files from an earlier test cannot count as new.
  const std::string folder = std::filesystem::temp_directory_path() / "kv_fault_sweep_disk";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string input = folder + "/input.txt";
  {
    // The input exists before the sweep so the sweep can check that no run altered it.
    std::FILE* f = std::fopen(input.c_str(), "wb");
    std::fputs("keep", f);
    std::fclose(f);
  }
  kv_test::FaultSweep sweep;
  sweep.body = [&] { return WriteText(folder + "/out.txt", true); };
  // Removes the output between runs so one run's file does not carry into the next.
  sweep.cleanup = [&] { std::filesystem::remove(folder + "/out.txt"); };
  // The sweep holds each run to leaving the input as it was and adding no file to the folder after
  // a failure.
  sweep.untouched = {input};
  sweep.no_new_files = {folder};
  // Writes of 1024-byte steps: 0, 1024 and 2048 bytes are too few for 3000.
  EXPECT_EQ(kv_test::RunFaultSweep(kv_test::DiskFullAfter(1024), sweep), 4u);

  // The untidy writer leaves out.txt behind after each of the three refused runs.
  sweep.body = [&] { return WriteText(folder + "/out.txt", false); };
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Failures go to `failures` rather than to this test, so they can be counted and checked.
    kv_test::RunFaultSweep(kv_test::DiskFullAfter(1024), sweep);
  }
  ASSERT_EQ(failures.size(), 3);  // one for each refused run
  // Each intercepted failure must name files left behind by a failed run.
  for (int i = 0; i < failures.size(); ++i) {
    EXPECT_NE(
        std::string(failures.GetTestPartResult(i).message()).find("a failed run left files in"),
        std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
