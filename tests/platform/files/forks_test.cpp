// Files with a second fork: each fork is written without touching the
// other, the file's bytes carry both (a plain copy keeps them), and a file
// without a trailer, or with a damaged one, is all data fork.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/QVTypes.h"
#include "platform/files/kvfiles.h"
#include "platform/files/kvforks.h"
#include "tests/support/hostile_plists.h"

namespace {

namespace fs = std::filesystem;
using kv::files::Forks;

// Fixture: each test gets its own new folder from mkdtemp, which fills in the X's of the buffer in
// place, and path_ names a file in it that is not yet created.
class ForksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvforks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/effect.wndfx";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in TearDown.
    fs::remove_all(dir_, ec);
  }
  // Returns the file's raw bytes, both forks and any trailer included.
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Replaces the whole file with exactly these bytes, bypassing the fork writers.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Uses EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
  // value; on failure the forks come back as they were default-made.
  static Forks Read(const std::string& path) {
    Forks forks;
    EXPECT_EQ(kv::files::ReadForks(path, &forks), 0);
    return forks;
  }
  std::string dir_;
  std::string path_;
};

TEST_F(ForksTest, EmptyingTheDataForkAfterTheSecondIsWrittenKeepsTheSecond) {
  // The order an effect save writes in: the stream's data, then the flag
  // byte as the whole data fork.
  ASSERT_EQ(kv::files::WriteSecondFork(path_, "{\"name\": \"Blend\"}\n"), 0);
  // Emptying the data fork in between must not drop the second fork written just before.
  ASSERT_EQ(kv::files::WriteDataFork(path_, ""), 0);
  ASSERT_EQ(kv::files::WriteDataFork(path_, std::string(1, '\1')), 0);
  const Forks forks = Read(path_);
  EXPECT_EQ(forks.data, std::string(1, '\1'));
  EXPECT_EQ(forks.second, "{\"name\": \"Blend\"}\n");
  // The file holds the 1 data byte, then the 18 bytes of the second fork's text, then the trailer.
  EXPECT_EQ(fs::file_size(path_), 1 + 18 + kv::files::kForkTrailerSize);
  int64_t size = -1;
  EXPECT_EQ(kv::files::DataForkSize(path_, &size), 0);
  // DataForkSize reports only the data fork's size, 1, not the file's size.
  EXPECT_EQ(size, 1);
}

TEST_F(ForksTest, WritingTheSecondForkKeepsTheDataForkTypeAndCreator) {
  ASSERT_EQ(kv::files::CreateFile(path_, 0x54455854u, 0x6B766176u, false), 0);  // TEXT, kvav
  ASSERT_EQ(kv::files::WriteDataFork(path_, "data"), 0);
  ASSERT_EQ(kv::files::WriteSecondFork(path_, "second"), 0);
  // Writing the second fork again replaces it rather than appending, and the type and creator set
  // at creation survive both writes.
  ASSERT_EQ(kv::files::WriteSecondFork(path_, "again"), 0);
  const Forks forks = Read(path_);
  EXPECT_EQ(forks.data, "data");
  EXPECT_EQ(forks.second, "again");
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_TRUE(kv::files::GetTypeCreator(path_, &type, &creator));
  EXPECT_EQ(type, 0x54455854u);
  EXPECT_EQ(creator, 0x6B766176u);
}

TEST_F(ForksTest, ACopyOfTheFileBytesCarriesBothForks) {
  ASSERT_EQ(kv::files::WriteForks(path_, {"flag", std::string("\0\1\2", 3)}), 0);
  const std::string copy = dir_ + "/copy.wndfx";
  // copy_file copies the file's bytes only, so both forks arriving intact shows the second fork
  // lives in those bytes.
  fs::copy_file(path_, copy);
  const Forks forks = Read(copy);
  EXPECT_EQ(forks.data, "flag");
  EXPECT_EQ(forks.second, std::string("\0\1\2", 3));
}

TEST_F(ForksTest, AnEmptySecondForkLeavesAPlainFile) {
  ASSERT_EQ(kv::files::WriteForks(path_, {"data", "second"}), 0);
  // Writing an empty second fork leaves a file that is exactly the data fork's bytes, with no
  // trailer.
  ASSERT_EQ(kv::files::WriteSecondFork(path_, ""), 0);
  EXPECT_EQ(Bytes(path_), "data");
  EXPECT_EQ(Read(path_).second, "");
}

TEST_F(ForksTest, ADataForkEndingInTrailerBytesReadsBackWhole) {
  // The data fork is a file of another kind's forks: alone it would read as
  // data "ab" and second "cd".
  std::string inner = "abcd" + std::string("KVFORK2\0", 8);
  // Appends two 8-byte little-endian lengths of 2 each after the magic, so inner is 4 + 8 + 16 =
  // 28 bytes.
  for (uint64_t v : {uint64_t{2}, uint64_t{2}})
    for (int i = 0; i < 8; ++i) inner.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  ASSERT_EQ(kv::files::WriteDataFork(path_, inner), 0);
  const Forks forks = Read(path_);
  EXPECT_EQ(forks.data, inner);
  EXPECT_EQ(forks.second, "");
  int64_t size = -1;
  EXPECT_EQ(kv::files::DataForkSize(path_, &size), 0);
  // The reported size is the whole 28 bytes, not the 2 that the inner trailer would give.
  EXPECT_EQ(size, static_cast<int64_t>(inner.size()));
}

struct PlainCase {
  const char* name;
  std::string bytes;
};

TEST_F(ForksTest, FilesWithoutAWholeTrailerAreAllDataFork) {
  std::string trailer("KVFORK2\0", 8);
  // Encodes v as 8 bytes, least significant first.
  auto length = [](uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  // The wrap case: ~0 + 3 is 2 modulo 2^64, which equals the 2 bytes before the magic, so the
  // lengths fit only if their sum is allowed to overflow.
  const PlainCase cases[] = {
      {"empty", ""},
      {"short text", "plain text\n"},
      {"a trailer alone, too short", trailer + length(0)},
      {"lengths that do not add up", "ab" + trailer + length(1) + length(2)},
      {"lengths that would wrap", "ab" + trailer + length(~uint64_t{0}) + length(3)},
      {"another magic", "ab" + std::string("KVFORK3\0", 8) + length(1) + length(1)},
  };
  for (const PlainCase& c : cases) {
    // Labels any failure below with the case's name, since every case reuses the same file.
    SCOPED_TRACE(c.name);
    Put(path_, c.bytes);
    const Forks forks = Read(path_);
    EXPECT_EQ(forks.data, c.bytes);
    EXPECT_EQ(forks.second, "");
    int64_t size = -1;
    EXPECT_EQ(kv::files::DataForkSize(path_, &size), 0);
    EXPECT_EQ(size, static_cast<int64_t>(c.bytes.size()));
  }
}

TEST_F(ForksTest, MissingFilesAndFoldersAreRefusedAndAMissingFileIsMadeByAWrite) {
  Forks forks;
  // A missing file reads as kQVErrFileNotFound, a folder as kQVErrGeneral, and a null output
  // pointer as kQVErrBadArgument.
  EXPECT_EQ(kv::files::ReadForks(path_, &forks), kQVErrFileNotFound);
  EXPECT_EQ(kv::files::ReadForks(dir_, &forks), kQVErrGeneral);
  EXPECT_EQ(kv::files::ReadForks(path_, nullptr), kQVErrBadArgument);
  int64_t size = 0;
  EXPECT_EQ(kv::files::DataForkSize(path_, &size), kQVErrFileNotFound);
  // A write into a folder that does not exist fails with kQVErrFileNotFound, while a write to a
  // missing file in an existing folder creates it with an empty data fork.
  EXPECT_EQ(kv::files::WriteSecondFork(dir_ + "/no/such/folder/x", "s"), kQVErrFileNotFound);
  ASSERT_EQ(kv::files::WriteSecondFork(path_, "s"), 0);
  EXPECT_EQ(Read(path_).second, "s");
  EXPECT_EQ(Read(path_).data, "");
}

}  // namespace

namespace {

// Media read through the forks (a clip's file on a recorder volume): a FIFO in its place is
// refused at once, never waited on.
TEST(ForkReading, RefusesAFifoWithoutWaitingOnIt) {
  // This test has no fixture, so it makes its own temporary folder.
  std::string pattern = (fs::temp_directory_path() / "kvforks-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string fifo = pattern + "/clip.mov";
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  // The checks must report true within the limit given to ReturnsTrueWithin: both the forks read
  // and the size query of the FIFO must fail.
  EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] {
    Forks forks;
    int64_t size = 0;
    return kv::files::ReadForks(fifo, &forks) != kQVNoErr &&
           kv::files::DataForkSize(fifo, &size) != kQVNoErr;
  }));
  // Called without an error_code, so a failed removal throws.
  fs::remove_all(pattern);
}

}  // namespace
