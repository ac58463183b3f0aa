// The export under every fault the shared harness arms: allocations failing, a disk that
// fills up, a failing sound-file write and a cancel at each progress update. Whatever strikes,
// no host block is left, a failed whole-mix run leaves no file, and every file a run leaves is
// complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/audiogroups/fennix_fixture.h"
#include "tests/support/host_faults.h"

namespace fennix_test {
namespace {

class FaultSweepTest : public FennixTest {
 protected:
  void SetUp() override {
    FennixTest::SetUp();
    if (HasFatalFailure()) return;
    Shape s;
    s.frames = 30;
    s.seeds = {1, 2, 3};
    s.outputs = {{"A1", true}, {"A2", false}, {"A3", false}};
    Open(s);
  }

  kv_test::FaultSweep Sweep(int32_t mode) {
    kv_test::FaultSweep sweep;
    const std::string script =
        R"({"files": [{"path": "Mix.aif", "controls": {"Rate": 3, "Mode": )" +
        std::to_string(mode) + "}}]}";
    sweep.prep = [] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(kv::host::OutputFolder(), ec)) {
        std::filesystem::remove(e.path(), ec);
      }
    };
    sweep.body = [this, script] { return Run(script).answer == 0; };
    sweep.check = [](const kv_test::FaultRun&) {
      for (const std::string& name : OutputFiles()) {
        const Aiff a = ReadAiff(kv::host::OutputFolder() + "/" + name);
        EXPECT_TRUE(a.ok) << name;
        EXPECT_EQ(a.frames, 48000u) << name;
        EXPECT_EQ(a.samples.size(), 48000u * a.channels * 2) << name;
      }
    };
    if (mode == kAudioGroupsModeMix) sweep.no_new_files = {kv::host::OutputFolder()};
    return sweep;
  }
};

TEST_F(FaultSweepTest, WholeMixLeavesNoFileWhenASoundFileWriteFails) {
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::HostCallFails("QVSoundFileWrite", kQVErrDiskFull),
                                   Sweep(kAudioGroupsModeMix)),
            1u);
}

TEST_F(FaultSweepTest, WholeMixLeavesNoFileWhenTheDiskFills) {
  kv_test::FaultSweep sweep = Sweep(kAudioGroupsModeMix);
  sweep.step = 7;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(16384), sweep), 1u);
}

TEST_F(FaultSweepTest, GroupsLeaveOnlyCompleteFilesWhateverCallFails) {
  for (const char* call : {"QVSoundFileWrite", "QVSoundFileCreate", "QVReaderRenderGroup",
                           "QVSoundMixerSetRange", "QVSoundMixerSetOutputGroup"}) {
    SCOPED_TRACE(call);
    kv_test::RunFaultSweep(kv_test::HostCallFails(call, kQVErrGeneral), Sweep(1));
  }
}

TEST_F(FaultSweepTest, GroupsLeaveOnlyCompleteFilesWhenCancelledAtAnyUpdate) {
  // Two files (A1 with A2, then A3) of two half-second updates each, then the clean run.
  EXPECT_EQ(kv_test::RunFaultSweep(kv_test::CancelAtProgressUpdate(), Sweep(1)), 5u);
}

TEST_F(FaultSweepTest, WholeMixSurvivesAllocationFailures) {
  kv_test::FaultSweep sweep = Sweep(kAudioGroupsModeMix);
  sweep.step = 5;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
}

}  // namespace
}  // namespace fennix_test
