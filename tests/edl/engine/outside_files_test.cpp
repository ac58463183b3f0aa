// Files the engine is handed from outside: a FIFO, a link named like a list that leads to a device
// that never ends, or a folder is refused at once by every reader of lists ("could not be
// opened"), never waited on or read without end, and no copy of it is left in the temporary
// folder; each reader runs in a child process that an alarm ends should it hang. A list named
// by a bare file name is written into the current folder, with or without "./".
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "io_test_util.h"
#include "tests/support/hostile_plists.h"

namespace {

using namespace edl_io_test;

constexpr const char* kList =
    "TITLE: A LIST\r\nFCM: NON-DROP FRAME\r\n"
    "001  R001     V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\r\n";

class OutsideFiles : public IoTest {
 protected:
  void SetUp() override {
    edl_test::EngineFixture<>::SetUp();
    ASSERT_TRUE(UseTempScratch("/tmp/kv_outside_files_XXXXXX"));
    temporary_ = Scratch("tmp");
    std::filesystem::create_directories(temporary_);
    const char* old = std::getenv("TMPDIR");
    old_tmpdir_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", temporary_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    IoTest::TearDown();
  }
  std::string temporary_;
  std::optional<std::string> old_tmpdir_;
};

// Each reader of a list file, given its path and a scratch folder: true when it refused the
// file as one that could not be opened.
struct ListReader {
  const char* name;
  bool (*refuses)(const std::string& path, const std::string& scratch);
};

const ListReader kListReaders[] = {
    {"the public import",
     [](const std::string& path, const std::string&) {
       Edl* list = nullptr;
       const bool refused = Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP) != 0 &&
                            Quil_GetErrorNumber() == QERR_OPENLIST;
       Quil_ReleaseEDLMemory(&list);
       return refused && list == nullptr;
     }},
    {"the engine's own import, which reads a list without CR LF through a copy",
     [](const std::string& path, const std::string&) {
       EngineState& st = QUIL_State();
       st.err.errnum = 0;
       return IO_ImportEDL(st, path.c_str(), FCM_NONDROP) != 0 && st.err.errnum == QERR_OPENLIST;
     }},
    {"the listing",
     [](const std::string& path, const std::string& scratch) {
       const std::string out = scratch + "/listing.txt";
       return Quil_CreateAsciiEDL(path.c_str(), out.c_str(), 0, 60, 0, 0, 0) != 0 &&
              Quil_GetErrorNumber() == QERR_FILEOPEN && !std::filesystem::exists(out);
     }},
};

TEST_F(OutsideFiles, WhatIsNoRegularFileIsRefusedAtOnceByEveryReaderOfLists) {
  const std::string fifo = Scratch("fifo.edl");
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  const std::string zero = Scratch("zero.edl");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = Scratch("folder.edl");
  std::filesystem::create_directories(folder);
  for (const std::string& path : {fifo, zero, folder}) {
    for (const ListReader& reader : kListReaders) {
      EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] { return reader.refuses(path, scratch_dir_); }))
          << reader.name << " on " << path << ": waited, read without end or did not refuse";
      EXPECT_TRUE(std::filesystem::is_empty(temporary_)) << reader.name << " on " << path;
    }
  }
}

// The same readers still read a list: the refusals above are not of every file.
TEST_F(OutsideFiles, ARegularListIsStillRead) {
  const std::string path = Scratch("list.edl");
  WriteFile(path, kList);
  Edl* list = nullptr;
  ASSERT_EQ(Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP), 0);
  EXPECT_EQ(CountEvents(list), 1);
  Quil_ReleaseEDLMemory(&list);
  const std::string lf = Scratch("lf.edl");
  WriteFile(lf,
            "TITLE: LF\nFCM: NON-DROP FRAME\n"
            "001  R001     V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n");
  EXPECT_EQ(IO_ImportEDL(QUIL_State(), lf.c_str(), FCM_NONDROP), 0);
  EXPECT_EQ(CountEvents(QUIL_State().list.head_rec), 1);
  QUIL_LeaveCurrentList();
  EXPECT_TRUE(std::filesystem::is_empty(temporary_));
}

// A bare name lies in the current folder: the export and the listing write there, with or
// without "./" before the name.
TEST_F(OutsideFiles, AListIsWrittenIntoTheCurrentFolderByABareName) {
  const std::string source = Scratch("source.edl");
  WriteFile(source, kList);
  Edl* list = nullptr;
  ASSERT_EQ(Quil_ImportEDL(source.c_str(), &list, FCM_NONDROP), 0);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch_dir_);
  for (const char* name : {"out.edl", "./out2.edl"}) {
    EXPECT_EQ(Quil_ExportEDL(name, list, QUIL_CMX3600, 0), 0)
        << name << ": error " << Quil_GetErrorNumber();
    EXPECT_NE(ReadFile(Scratch(name)).find("R001"), std::string::npos) << name;
  }
  for (const char* name : {"listing.txt", "./listing2.txt"}) {
    EXPECT_EQ(Quil_CreateAsciiEDL("source.edl", name, 0, 60, 0, 0, 0), 0)
        << name << ": error " << Quil_GetErrorNumber();
    EXPECT_NE(ReadFile(Scratch(name)).find("A LIST"), std::string::npos) << name;
  }
  std::filesystem::current_path(before);
  Quil_ReleaseEDLMemory(&list);
}

}  // namespace
