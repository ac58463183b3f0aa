// Command 9059 on a started host under injected failures: a pack call, an insertion of new
// media into a track, a full disk, a failing write or flush at the update of the movie.
// Wherever one strikes, the file stays byte-identical (or, past the retiring of its old movie,
// is said to be rewritten), the user is shown its name, and no host block is left live. Files
// the command must not rewrite (a link, a damaged movie) are named with their cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/pulldown/dv_movies.h"
#include "tests/pulldown/tevrin_fixture.h"
#include "tests/support/fault_harness.h"
#include "tests/support/host_faults.h"

namespace {

constexpr char kFailedLine[] = "Reel.mov: the pulldown could not be removed.";

class CommandFaults : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(movie_test::HaveTool("ffmpeg")) << "ffmpeg is required (scripts/setup installs it)";
    tevrin_test::LoadTevrinBundle();
    if (HasFatalFailure()) return;
    InternKeys();
    const std::string folder = root_ + "/project";
    std::filesystem::create_directories(folder + "/media");
    path_ = folder + "/media/Reel.mov";
    // Phase 1: the rewrite also rebuilds the sound.
    ASSERT_TRUE(tevrin_test::MakeDv(path_, "1", 2997, true));
    ASSERT_TRUE(tevrin_test::PatchFrames(path_, 0, movie_test::VideoFrames(path_).size(), 1,
                                         tevrin_test::kPulldown));
    original_ = movie_test::ReadFile(path_);
    std::ofstream(folder + "/bin.kvproj") << tevrin_test::BinProject({"Reel.mov"});
    ASSERT_EQ(kv::host::OpenProject(folder + "/bin.kvproj", &project_), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    gFile = nullptr;
    HostTest::TearDown();
  }

  // The file as it was made, the bin selected and the host's log cleared.
  void Prepare() {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(original_.data(), static_cast<std::streamsize>(original_.size()));
    QVDictInt* bin = kv::host::FindItemByName(project_, "Footage");
    ASSERT_NE(bin, nullptr);
    kv::host::SelectItem(project_, bin);
    QVMemoryPtrRelease(bin);
    kv::host::ClearUiLog();
  }
  bool RunRemoval() { return kv::host::RunCommand(kCommandRemovePulldown).answer == kQVNoErr; }

  // Whether an alert shown to the user names the file as not rewritten, and whether any names
  // it at all (a file dropped before the rewrite is named with its cause).
  static bool Shown(const std::string& text) {
    for (const std::string& line : kv::host::UiLog()) {
      if (line.rfind("alert", 0) == 0 && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // A sweep of the fault over the command: every struck run leaves the file as it was and names
  // it; the clean run rewrites it. Answers how many runs named it as not rewritten.
  int Sweep(const kv_test::Fault& fault, std::uint64_t step = 1) {
    int failedRuns = 0;
    kv_test::FaultSweep sweep;
    sweep.step = step;
    sweep.prep = [&] { Prepare(); };
    sweep.body = [&] { return RunRemoval(); };
    sweep.check = [&](const kv_test::FaultRun& run) {
      const bool untouched = movie_test::ReadFile(path_) == original_;
      EXPECT_EQ(untouched, run.Faulted());
      if (!run.Faulted()) return;
      EXPECT_TRUE(Shown("Reel.mov")) << "the user is not told of the file";
      if (Shown(kFailedLine)) ++failedRuns;
      EXPECT_EQ(kv::host::OpenUndoGroups(), 0u);
    };
    // The host's reader of a file left as it was stays open; it is not the command's.
    sweep.cleanup = [&] {
      QVFileSpec spec{};
      QVRef<QVFileRec> file;
      if (kv::files::SpecFromPath(path_, &spec) == 0 &&
          QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()) == 0)
        QVFileRecCloseReaders(file.get(), 0, 0);
    };
    kv_test::RunFaultSweep(fault, sweep);
    return failedRuns;
  }

  std::string path_;
  std::vector<char> original_;
  QVDictInt* project_ = nullptr;
};

// The pack calls of the eligibility step and of the cadence check drop the file with its line;
// the one of the rewrite, which gives the phase the frames are dropped by, fails it.
TEST_F(CommandFaults, FailingPackCallLeavesTheFileAsItWas) {
  EXPECT_EQ(Sweep(kv_test::HostCallFails("QVDVCodecGetPackInfo", kQVErrGeneral)), 1);
}

// The new sound track's media, then the new video track's, cannot be inserted.
TEST_F(CommandFaults, FailingTrackInsertionLeavesTheFileAsItWas) {
  EXPECT_EQ(Sweep(kv_test::MediaInsertionFails()), 2);
}

// The file cannot grow past 0, 1, 2 ... MB: the new movie cannot be written.
TEST_F(CommandFaults, FullDiskAtTheUpdateLeavesTheFileAsItWas) {
  EXPECT_GE(Sweep(kv_test::DiskFullAfter(1 << 20)), 1);
}

// The append of the new movie, then the write that retires the old one, fails: either way the
// appended movie goes again and the file is what it was.
TEST_F(CommandFaults, FailingWriteOfTheUpdateLeavesTheFileAsItWas) {
  EXPECT_EQ(Sweep(kv_test::MovieFileWriteFails()), 2);
}

// The last flush, after the old movie was retired, fails: the file was rewritten all the same,
// and the user is told so (and that the disk did not confirm it), never that it was left as it
// was; its clips follow it.
TEST_F(CommandFaults, FailingLastFlushSaysTheFileWasRewritten) {
  Prepare();
  const kv_test::Fault fault = kv_test::MovieFileSyncFails();
  fault.arm(2);
  const int32_t answer = kv::host::RunCommand(kCommandRemovePulldown).answer;
  const bool struck = kv::movies::MovieCallFailed();
  fault.disarm();
  EXPECT_TRUE(struck);
  EXPECT_EQ(answer, kQVNoErr);
  EXPECT_FALSE(movie_test::ReadFile(path_) == original_);
  EXPECT_TRUE(Shown("Reel.mov: rewritten, but not confirmed on the disk."));
  EXPECT_FALSE(Shown(kFailedLine));
  bool reconnected = false;
  for (const std::string& line : kv::host::UiLog())
    reconnected = reconnected || line.rfind("QVClipReplaceItemSources", 0) == 0;
  EXPECT_TRUE(reconnected);
}

// A media file whose name is a link to a file elsewhere is left out and named with its cause;
// the file the link leads to keeps every byte.
TEST_F(CommandFaults, LinkedMediaFileIsLeftOutAndNamed) {
  const std::string target = root_ + "/elsewhere/Reel.mov";
  std::filesystem::create_directories(root_ + "/elsewhere");
  std::filesystem::rename(path_, target);
  std::filesystem::create_symlink(target, path_);
  Prepare();
  // The only file was left out: nothing was rewritten, and the command failed.
  EXPECT_EQ(kv::host::RunCommand(kCommandRemovePulldown).answer, kQVErrGeneral);
  EXPECT_TRUE(movie_test::ReadFile(target) == original_) << "the link's target was rewritten";
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_TRUE(
      Shown("Reel.mov: a link to a file elsewhere; only the file itself is rewritten in place."));
}

// A movie the host's reader cannot read is named as damaged, not as a file of another kind.
TEST_F(CommandFaults, DamagedMovieIsNamedAsDamaged) {
  Prepare();
  std::filesystem::resize_file(path_, original_.size() / 2);
  const std::vector<char> damaged = movie_test::ReadFile(path_);
  // The only file could not be read: nothing was rewritten, and the command failed.
  EXPECT_EQ(kv::host::RunCommand(kCommandRemovePulldown).answer, kQVErrGeneral);
  EXPECT_TRUE(Shown("Reel.mov: the movie is damaged or cannot be read."));
  EXPECT_FALSE(Shown("not 29.97 fps NTSC DV"));
  EXPECT_TRUE(movie_test::ReadFile(path_) == damaged);
}

// What a failed rewrite's record is reconnected by: whether the file on disk is still the one
// its record read.
TEST_F(CommandFaults, RecordTellsWhetherItsFileChangedOnDisk) {
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path_, &spec), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  EXPECT_EQ(QVFileRecHasChanged(file.get(), 0), 0);
  std::ofstream(path_, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(QVFileRecHasChanged(file.get(), 0), 1);
  QVRef<QVFileRec> again;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, again.out()), 0);
  EXPECT_EQ(QVFileRecHasChanged(again.get(), 0), 0) << "the record read the file again";
  std::filesystem::remove(path_);
  EXPECT_EQ(QVFileRecHasChanged(again.get(), 0), 1);
  EXPECT_EQ(QVFileRecHasChanged(nullptr, 0), 0);
}

struct MethodCase {
  int32_t method;
  int32_t answer;
};

// "removalMethod" 2 declines the removal; a method it does not know passes over every file.
TEST_F(CommandFaults, RemovalMethodOtherThanInPlaceTouchesNoFile) {
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(path_, &spec), 0);
  QVRef<QVFileRec> file;
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, file.out()), 0);
  QVRef<QVDictInt> files(QVDictCreateList(kQVTypeFileRec, 10, 0));
  QVFileRec* record = file.get();
  ASSERT_EQ(QVDictSetValue(files.get(), &record, kQVTypeFileRec, -1), 0);
  for (const MethodCase c : {MethodCase{2, kQVErrCancelled}, MethodCase{3, kQVNoErr}}) {
    QVRef<QVDictInt> options(QVDictCreate(0));
    ASSERT_EQ(QVDictSetValue(options.get(), &c.method, kQVTypeInt32, gRemovalMethodKey), 0);
    EXPECT_EQ(PFPRemovePulldownFromFiles(files.get(), nullptr, options.get()), c.answer);
    EXPECT_TRUE(movie_test::ReadFile(path_) == original_) << c.method;
    EXPECT_EQ(PFPRemovePulldownFromFiles(nullptr, nullptr, options.get()), kQVErrBadArgument);
  }
  QVFileRecCloseReaders(file.get(), 0, 0);
}

// However many files are dropped, and however long their names, every line reaches the user
// whole.
TEST_F(CommandFaults, ReportKeepsEveryLineWhole) {
  char* report = nullptr;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    const std::string line = std::string(300, static_cast<char>('a' + i % 26)) + ".mov: line";
    ASSERT_EQ(PUAppendReportLine(&report, line.c_str()), 0);
    expected += (i == 0 ? "" : "\n") + line;
  }
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(std::string(report), expected);
  QVMemoryPtrRelease(report);
}

}  // namespace
