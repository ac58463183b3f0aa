// The export under every fault the shared harness arms: allocations failing, a disk that
// fills up, a failing sound-file write and a cancel at each progress update, and a run killed
// midway. Whatever strikes, no host block is left, a failed whole-mix run leaves no file, every
// file a run leaves is complete, and a file the run was to replace keeps every byte until a
// new one is complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// The files there before a run: each chosen name holds old bytes of its own.
std::map<std::string, std::string> SeedOldFiles(const std::vector<std::string>& names) {
  std::map<std::string, std::string> old;
  for (const std::string& name : names) {
    old[name] = "the old " + name + ", which no failed run may touch\n";
    kvtest::WriteFile(kv::host::OutputFolder() + "/" + name, old[name]);
  }
  return old;
}

// What soxi reads of a file's frames ("" when it cannot read the file).
std::string SoxiFrames(const std::string& path) { return RunTool("soxi -s '" + path + "' 2>&1"); }

struct ExistingFiles {
  const char* what;
  int32_t mode;
  std::vector<std::string> names;
};

const ExistingFiles kExisting[] = {
    {"the whole mix", kAudioGroupsModeMix, {"Mix.aif"}},
    {"the group files", 1, {"Mix_A1-A2.aif", "Mix_A3.aif"}},
};

// The disk fills at each write in turn while files of the same names exist (the user agrees
// to replace them): every file keeps its old bytes unless the run completed it, in which case
// it holds the whole render, as soxi reads it; no temporary file is left.
TEST_F(FaultSweepTest, ExistingFilesKeepEveryByteWhenTheDiskFillsAtAnyWrite) {
  for (const ExistingFiles& e : kExisting) {
    SCOPED_TRACE(e.what);
    std::map<std::string, std::string> old;
    kv_test::FaultSweep sweep = Sweep(e.mode);
    const auto clear = sweep.prep;
    sweep.prep = [&] {
      clear();
      old = SeedOldFiles(e.names);
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      EXPECT_EQ(OutputFiles(), e.names) << "no temporary file stays";
      for (const std::string& name : e.names) {
        const std::string path = kv::host::OutputFolder() + "/" + name;
        if (!run.ok && kvtest::ReadFile(path) == old[name]) continue;
        EXPECT_FALSE(run.ok && kvtest::ReadFile(path) == old[name]) << name << " not replaced";
        EXPECT_EQ(SoxiFrames(path), "48000\n") << name;
      }
      if (e.mode == kAudioGroupsModeMix && !run.ok) {
        EXPECT_EQ(kvtest::ReadFile(kv::host::OutputFolder() + "/Mix.aif"), old["Mix.aif"]);
      }
    };
    sweep.no_new_files = {kv::host::OutputFolder()};
    // Every place 16 KB apart: each write of the header and of the sound data fails in turn.
    EXPECT_GT(kv_test::RunFaultSweep(kv_test::DiskFullAfter(16384), sweep), 10u);
  }
}

// A run killed midway (here by the file-size limit's signal, whose default ends the process at
// the write it refuses) leaves the file that was there as it was, never a truncated one.
TEST_F(FaultSweepTest, AnExistingFileSurvivesARunKilledMidWrite) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}, rlim_t{100000}}) {
    SCOPED_TRACE(limit);
    const auto old = SeedOldFiles({"Mix.aif"});
    const std::string script =
        R"({"files": [{"path": "Mix.aif", "controls": {"Rate": 3, "Mode": 2}}]})";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      Run(script);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was to be killed";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(kvtest::ReadFile(Output("Mix.aif")), old.at("Mix.aif"));
    for (const std::string& name : OutputFiles()) {
      // Only the killed run's hidden temporary may be left beside it.
      EXPECT_TRUE(name == "Mix.aif" || name.front() == '.') << name;
      if (name.front() == '.') std::filesystem::remove(Output(name));
    }
  }
}

// A write the system refuses, at every place of a run in either mode: the run answers the
// code of its cause, a full disk or the process's file-size limit, and its one alert says that
// cause, never another, and names the file it was writing.
struct RefusalCause {
  const char* what;
  kv_test::Fault (*fault)(std::size_t step);
  int32_t code;
  int error;  // the system's error, whose words follow the file's path
};

TEST_F(FaultSweepTest, EveryRefusedWriteIsToldByItsCause) {
  for (const RefusalCause& cause :
       {RefusalCause{"disk full", kv_test::DiskFullAfter, kQVErrDiskFull, ENOSPC},
        RefusalCause{"file-size limit", kv_test::FileSizeLimitAfter, kQVErrFileTooLarge, EFBIG}}) {
    // The cause, then the file being written (the chosen one or a group file beside it) and
    // the system's words.
    const std::string expected =
        std::string(kv::host::ErrorText(cause.code)) + "\n\"" + Output("Mix");
    const std::string reason = std::string("\": ") + std::strerror(cause.error);
    for (const int32_t mode : {kAudioGroupsModeMix, 1}) {
      SCOPED_TRACE(std::string(cause.what) + ", mode " + std::to_string(mode));
      kv_test::FaultSweep sweep = Sweep(mode);
      const std::string script =
          R"({"files": [{"path": "Mix.aif", "controls": {"Rate": 3, "Mode": )" +
          std::to_string(mode) + "}}]}";
      int32_t answer = 0;
      sweep.body = [&] {
        answer = Run(script).answer;
        return answer == 0;
      };
      const auto checkFiles = sweep.check;
      sweep.check = [&](const kv_test::FaultRun& run) {
        checkFiles(run);
        if (run.ok) return;
        EXPECT_EQ(answer, cause.code) << "at " << run.n;
        const auto& alerts = kv::host::Alerts();
        ASSERT_FALSE(alerts.empty()) << "at " << run.n;
        const std::string& text = alerts.back().text;
        EXPECT_EQ(text.rfind(expected, 0), 0u) << text << " at " << run.n;
        EXPECT_TRUE(text.size() > reason.size() &&
                    text.compare(text.size() - reason.size(), reason.size(), reason) == 0)
            << text << " at " << run.n;
      };
      // Every place 4 KB apart: the header, the sound data and the header settled at the end.
      EXPECT_GT(kv_test::RunFaultSweep(cause.fault(4096), sweep), 10u);
    }
  }
}

TEST_F(FaultSweepTest, WholeMixSurvivesAllocationFailures) {
  kv_test::FaultSweep sweep = Sweep(kAudioGroupsModeMix);
  sweep.step = 5;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
}

}  // namespace
}  // namespace fennix_test
