// The public export replaces a list file only once the new list is whole:
// a write that fails anywhere (a full disk at any write, a folder without
// rights, memory running out) leaves the file it was to replace byte for
// byte as it was and no temporary file beside it; and the errors say what
// happened (a folder that does not exist, a folder given as a list).
#include <sys/stat.h>

#include <filesystem>

#include "edl/engine/engine_state.h"
#include "edl/engine/volume.h"
#include "io_test_util.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "tests/support/fault_harness.h"
#include "tests/support/folder_rights.h"

namespace {

using namespace edl_io_test;

// Event lines of a written CMX list (the lines that begin with a digit).
int EventLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : edl_test::Lines(text)) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++n;
  }
  return n;
}

constexpr const char* kOldList =
    "TITLE: THE LIST THAT WAS THERE\r\n001  OLD      V     C        "
    "01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\r\n";

struct WriterCase;

class ReplaceOnWrite : public IoTest {
 protected:
  // Each writer of the engine under the fault, struck at every write in turn: the write fails
  // with the answer expected of it (0: any failure) and the old list stays.
  void SweepEachWriter(const std::string& source, const std::string& old,
                       const kv_test::Fault& fault,
                       const std::function<int32_t(const WriterCase&)>& expected);
  void SetUp() override {
    edl_test::EngineFixture<>::SetUp();
    // A folder of its own under the system's temporary folder, which a
    // user without rights can reach.
    ASSERT_TRUE(UseTempScratch("/tmp/kv_replace_XXXXXX"));
    folder_ = Scratch("lists");
    std::filesystem::create_directories(folder_);
    target_ = folder_ + "/cut.edl";
    WriteFile(target_, kOldList);
    list_ = BuildList(kEvents);
    before_ = kv_test::FolderContents(folder_);
  }
  void TearDown() override {
    Quil_ReleaseEDLMemory(&list_);
    IoTest::TearDown();
  }

  // The caller's list of n cuts.
  static Edl* BuildList(int n) {
    QUIL_LeaveCurrentList();
    Edl* t = NewList("TITLE: REPLACED");
    for (int i = 1; i <= n; ++i) {
      edl_test::AddEvent(static_cast<int16_t>(i), "R001", EDL_TRACK_V, 0, 216000 + 60 * i,
                         108000 + 30 * i, 30);
    }
    QUIL_SetCurrentList(t, true);
    return t;
  }

  int32_t Export() {
    const int32_t r = Quil_ExportEDL(target_.c_str(), list_, QUIL_CMX3600, 0);
    return r == 0 ? 0 : Quil_GetErrorNumber();
  }

  void ExpectUnchanged(const std::string& what) {
    EXPECT_EQ(kv_test::FolderContents(folder_), before_) << what;
  }

  // Enough events for a list of several write buffers.
  static constexpr int kEvents = 150;
  std::string folder_;
  std::string target_;
  Edl* list_ = nullptr;
  std::map<std::string, std::string> before_;
};

TEST_F(ReplaceOnWrite, AWholeListReplacesTheFileKeepingItsPermissions) {
  ::chmod(target_.c_str(), 0640);
  ASSERT_EQ(Export(), 0);
  const auto after = kv_test::FolderContents(folder_);
  ASSERT_EQ(after.size(), 1u) << "no temporary file is left";
  EXPECT_EQ(EventLines(after.at("cut.edl")), kEvents);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_EQ(VOL_GetFileTypeCreator(target_.c_str(), &type, &creator), 0);
  EXPECT_EQ(type, 0x54455854u);     // 'TEXT'
  EXPECT_EQ(creator, 0x6E746C61u);  // 'ntla'
}

// Each of the engine's writers that replace a list file, with the disk full
// from every write in turn until one gets through: the exporter, the
// cleaning (into the file) and the sorting with a permanent order (of the
// file itself). Every failed run leaves the old list and nothing beside it.
struct WriterCase {
  const char* what;
  int32_t (*run)(const std::string& source, const std::string& target, Edl* list);
  int16_t full_disk;  // the error number of a full disk; 0: any failure
};

int32_t Answer(int32_t r) { return r == 0 ? 0 : Quil_GetErrorNumber(); }

const WriterCase kWriters[] = {
    {"the export",
     [](const std::string&, const std::string& target, Edl* list) {
       return Answer(Quil_ExportEDL(target.c_str(), list, QUIL_CMX3600, 0));
     },
     QERR_CLOSE},
    {"the cleaning",
     [](const std::string& source, const std::string& target, Edl*) {
       return Answer(Quil_Clean(source.c_str(), target.c_str(), kPluginClean));
     },
     0},
    {"the sorting of the file itself",
     [](const std::string&, const std::string& target, Edl*) {
       Edl* none = nullptr;
       return Answer(Quil_SortEdl(target.c_str(), &none, 3));
     },
     0},
};

void ReplaceOnWrite::SweepEachWriter(const std::string& source, const std::string& old,
                                     const kv_test::Fault& fault,
                                     const std::function<int32_t(const WriterCase&)>& expected) {
  for (const WriterCase& w : kWriters) {
    SCOPED_TRACE(w.what);
    int32_t answer = 0;
    kv_test::FaultSweep sweep;
    sweep.prep = [&] { WriteFile(target_, old); };
    sweep.body = [&] {
      answer = w.run(source, target_, list_);
      return answer == 0;
    };
    sweep.check = [&](const kv_test::FaultRun& run) {
      if (!run.Faulted()) return;
      EXPECT_FALSE(run.ok);
      if (const int32_t want = expected(w); want != 0) {
        EXPECT_EQ(answer, want);
      }
      EXPECT_EQ(ReadFile(target_), old);
    };
    sweep.no_new_files = {folder_};
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 2u);
  }
}

TEST_F(ReplaceOnWrite, EveryWriterKeepsTheOldListWhenAnyWriteFails) {
  const std::string source = Scratch("source.edl");
  ASSERT_EQ(Quil_ExportEDL(source.c_str(), list_, QUIL_CMX3600, 0), 0);
  const std::string old = ReadFile(source);
  ASSERT_GT(old.size(), 4096u) << "the list spans several of the sweep's steps";
  // The sorting works on a list: the file holds one.
  SweepEachWriter(source, old, kv_test::DiskFullAfter(512),
                  [](const WriterCase& w) { return w.full_disk; });
}

// The process's file-size limit struck at every write in turn is no full
// disk: each writer says the list passed the size the system allows, and
// the old list stays.
TEST_F(ReplaceOnWrite, AFileSizeLimitIsToldApartFromAFullDisk) {
  const std::string source = Scratch("source.edl");
  ASSERT_EQ(Quil_ExportEDL(source.c_str(), list_, QUIL_CMX3600, 0), 0);
  const std::string old = ReadFile(source);
  SweepEachWriter(source, old, kv_test::FileSizeLimitAfter(512),
                  [](const WriterCase&) { return int32_t{QERR_FILETOOLARGE}; });
}

// Another account that may write the folder puts a link to a file of ours
// at the temporary name once the new list is complete. No writer of the
// engine follows it: the linked file keeps its bytes and its mode, the
// target stays the old list (a file, not the link), and the writer answers
// a failure rather than success.
std::string g_victim;
int g_swaps = 0;
void SwapInALink(const std::string& temporary) {
  ++g_swaps;
  ::unlink(temporary.c_str());
  EXPECT_EQ(::symlink(g_victim.c_str(), temporary.c_str()), 0);
}

TEST_F(ReplaceOnWrite, ALinkSwappedInAtTheTemporaryNameIsNeverFollowed) {
  const std::string source = Scratch("source.edl");
  ASSERT_EQ(Quil_ExportEDL(source.c_str(), list_, QUIL_CMX3600, 0), 0);
  const std::string old = ReadFile(source);
  g_victim = Scratch("secret.txt");
  for (const WriterCase& w : kWriters) {
    SCOPED_TRACE(w.what);
    WriteFile(target_, old);
    ::chmod(target_.c_str(), 0640);
    WriteFile(g_victim, "nobody else may read this\n");
    ASSERT_EQ(::chmod(g_victim.c_str(), 0600), 0);
    g_swaps = 0;
    kv::files::SetBeforeReplacingHook(SwapInALink);
    const int32_t answer = w.run(source, target_, list_);
    kv::files::SetBeforeReplacingHook(nullptr);
    EXPECT_EQ(g_swaps, 1) << "the list goes through the platform's replacement";
    EXPECT_NE(answer, 0);
    EXPECT_EQ(ReadFile(g_victim), "nobody else may read this\n");
    struct stat st {};
    ASSERT_EQ(::stat(g_victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the linked file's mode";
    ASSERT_EQ(::lstat(target_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the target must not become the link";
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(target_), old);
    // The link is the other account's: left where it was put, and only it.
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      if (e.path() == target_) continue;
      EXPECT_TRUE(e.is_symlink()) << e.path();
      std::filesystem::remove(e.path());
    }
  }
}

// Memory running out at any allocation of the export: the old list stays.
TEST_F(ReplaceOnWrite, MemoryRunningOutAnywhereLeavesTheOldListWhole) {
  Quil_ReleaseEDLMemory(&list_);
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    WriteFile(target_, kOldList);
    list_ = BuildList(kEvents);
  };
  sweep.body = [&] { return Export() == 0; };
  sweep.cleanup = [&] { Quil_ReleaseEDLMemory(&list_); };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_EQ(ReadFile(target_), kOldList);
    }
  };
  sweep.no_new_files = {folder_};
  edl_test::EachRunInItsOwnState(sweep);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
}

struct RefusalCase {
  const char* what;
  const char* folder;  // where the list goes, inside the scratch folder
  bool without_rights;
  int16_t errnum;
};
const RefusalCase kRefusals[] = {
    // The folder is there but nobody may write in it: the file cannot be
    // created, which says "locked", not "cancelled" nor "unknown format".
    {"a folder without rights", "lists", true, QERR_CREATE},
    // The path names no folder: it cannot be opened, not an unknown format.
    {"a folder that does not exist", "lists/none", false, QERR_OPENLIST},
};

TEST_F(ReplaceOnWrite, ExportsThatCannotStartSayWhy) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.what);
    const std::string target = Scratch(c.folder) + "/cut.edl";
    auto body = [&] {
      const int32_t r = Quil_ExportEDL(target.c_str(), list_, QUIL_CMX3600, 0);
      return r == 0 ? 0 : static_cast<int32_t>(Quil_GetErrorNumber());
    };
    const int32_t answer = c.without_rights
                               ? kv_test::RunWithoutWriteRights(folder_, scratch_dir_, body).value
                               : body();
    EXPECT_EQ(answer, c.errnum);
    ExpectUnchanged(c.what);
  }
}

// A folder named as the list to read: it cannot be opened as a list (24),
// whatever the detection would make of reading it.
TEST_F(ReplaceOnWrite, AFolderGivenAsAListCannotBeOpened) {
  Edl* read = nullptr;
  EXPECT_EQ(Quil_ImportEDL(folder_.c_str(), &read, FCM_NONDROP), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_OPENLIST);
  EXPECT_EQ(read, nullptr);
  int32_t format = -1;
  int32_t disk = -1;
  EXPECT_EQ(Quil_GetFileType(folder_.c_str(), &format, &disk), -1);
  EXPECT_EQ(Quil_GetErrorNumber(), QERR_OPENLIST);
}

// Engine temporary files never take a name that exists, and each is as long
// as the name it stands in for, so a path the engine takes for the target it
// takes for its temporary file too.
TEST_F(ReplaceOnWrite, TemporaryNamesAreNewAndNoLongerThanTheTarget) {
  {
    VolReplacement a;
    VolReplacement b;
    ASSERT_TRUE(a.Create(target_.c_str()));
    ASSERT_TRUE(b.Create(target_.c_str()));
    EXPECT_NE(std::string(a.path()), std::string(b.path()));
    const std::string long_target = folder_ + "/" + std::string(40, 'n') + ".edl";
    VolReplacement c;
    ASSERT_TRUE(c.Create(long_target.c_str()));
    EXPECT_EQ(std::string(c.path()).size(), long_target.size());
    EXPECT_EQ(std::filesystem::path(c.path()).parent_path(), std::filesystem::path(folder_));
  }
  ExpectUnchanged("dropped without a commit, none of them stays");
}

}  // namespace
