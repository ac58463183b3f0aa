// Property lists: every value kind survives a write and a read, an outside
// reader takes what we write, malformed input is refused, and a write that
// fails leaves the old file whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/objects/kvobjects.h"
#include "tests/support/folder_rights.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

namespace fs = std::filesystem;
namespace plist = kv::objects::plist;
using Scratch = kv_test::ScratchFolder;

// Reads a file's raw bytes, so files can be compared byte for byte.
std::string Bytes(const std::string& path) { return kv_test::FileBytes(path); }

// One value of each kind, with the edges of each.
plist::Dictionary EveryKind() {
  // Covers an array inside a dictionary whose elements mix a string and an integer.
  plist::Dictionary nested{{"inner", plist::Array{plist::Value("x"), plist::Value(int64_t{1})}}};
  // Edges include the int64 extremes, 0.1 (not exact in binary, so the real must round-trip
  // exactly), data with zero bytes, empty text, data and containers, and text that needs XML
  // escaping.
  return {
      {"text", "plain"},
      {"empty text", ""},
      {"unicode",
       "\xC3\x9C"
       "ber sch\xC3\xB6n \xE2\x9C\x93"},
      {"markup characters", "<a & b>"},
      {"zero", int64_t{0}},
      {"negative", int64_t{-1}},
      {"smallest", std::numeric_limits<int64_t>::min()},
      {"largest", std::numeric_limits<int64_t>::max()},
      {"real", 0.1},
      {"true", true},
      {"false", false},
      {"data", plist::Data{{0x00, 0xFF, 0x10, 0x00}}},
      {"empty data", plist::Data{}},
      {"date", plist::Date{86400.0}},
      {"empty array", plist::Array{}},
      {"empty dictionary", plist::Dictionary{}},
      {"nested", nested},
  };
}

// Writing and reading back must give a value equal to what was written.
TEST(PropertyLists, KeepEveryValueKindThroughAWriteAndARead) {
  Scratch scratch;
  const std::string path = scratch.path() + "/every.plist";
  ASSERT_TRUE(plist::WriteFileAtomically(path, EveryKind()));
  std::optional<plist::Value> read = plist::ReadFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, plist::Value(EveryKind()));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits, which must be exactly 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(PropertyLists, AreReadByPlistutilAndItsBinaryFormIsReadBack) {
  Scratch scratch;
  const std::string xml = scratch.path() + "/every.plist";
  const std::string binary = scratch.path() + "/every.bin";
  ASSERT_TRUE(plist::WriteFileAtomically(xml, EveryKind()));
  // plistutil converts our XML output to the binary form, so an outside reader must accept what we
  // write. Paths are wrapped in single quotes for the shell.
  const kv_test::ShellRun run = kv_test::RunShell("plistutil -i '" + xml + "' -o '" + binary + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  // The "bplist" prefix confirms plistutil wrote the binary form, so reading it back exercises our
  // binary reader.
  ASSERT_EQ(Bytes(binary).substr(0, 6), "bplist");
  std::optional<plist::Value> read = plist::ReadFile(binary);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, plist::Value(EveryKind()));
}

// Builds depth empty arrays nested inside one another. For example, Nested(2) gives <plist
// version="1.0"><array><array></array></array></plist>.
std::string Nested(int depth) {
  std::string text = "<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) text += "<array>";
  for (int i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>";
}

// Every case must parse to nullopt. Nested(100) is refused while Nested(20) parses, so the nesting
// limit lies between 20 and 100.
TEST(PropertyLists, RefuseMalformedInput) {
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than any header", "bplist0"},
      {"plain text", "this is no property list"},
      {"truncated XML", "<plist version=\"1.0\"><dict><key>a</key><string>b"},
      {"binary header with nothing after it", "bplist00\x01\x02\x03"},
      {"nesting deeper than followed", Nested(100)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plist::Parse(c.bytes), std::nullopt) << c.why;
  }
  EXPECT_TRUE(plist::Parse(Nested(20)));
}

TEST(PropertyLists, RefuseFilesThatAreMissingOrTooLarge) {
  Scratch scratch;
  EXPECT_EQ(plist::ReadFile(scratch.path() + "/missing.plist"), std::nullopt);
  EXPECT_EQ(plist::ReadFile(""), std::nullopt);
  // A folder path is refused like a missing file.
  EXPECT_EQ(plist::ReadFile(scratch.path()), std::nullopt) << "a folder";
  const std::string large = scratch.path() + "/large.plist";
  ASSERT_TRUE(plist::WriteFileAtomically(large, plist::Dictionary{{"a", "b"}}));
  // Grows a valid file to one byte past kMaxFileBytes.
  fs::resize_file(large, plist::kMaxFileBytes + 1);
  EXPECT_EQ(plist::ReadFile(large), std::nullopt);
}

TEST(PropertyListWrites, ReplaceTheFileWholeOrLeaveItAsItWas) {
  Scratch scratch;
  const std::string path = scratch.path() + "/kept.plist";
  ASSERT_TRUE(plist::WriteFileAtomically(path, plist::Dictionary{{"version", int64_t{1}}}));
  // before is the baseline that every refused write below must leave untouched.
  const std::string before = Bytes(path);

  const struct {
    const char* why;
    plist::Value value;
  } refused[] = {
      {"NUL in a text", plist::Dictionary{{"k", std::string("a\0b", 3)}}},
      {"NUL in a key", plist::Dictionary{{std::string("k\0", 2), "v"}}},
      {"NUL deep inside", plist::Array{plist::Array{std::string("\0", 1)}}},
      {"date beyond 32-bit seconds", plist::Array{plist::Date{1e12}}},
      {"date that is no number", plist::Array{plist::Date{std::nan("")}}},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(plist::WriteFileAtomically(path, c.value)) << c.why;
    // A refused value must make the write return false and leave the existing bytes exactly as
    // they were.
    EXPECT_EQ(Bytes(path), before) << c.why;
  }
  // A missing parent folder and an empty path both make the write fail.
  EXPECT_FALSE(plist::WriteFileAtomically(scratch.path() + "/missing/x.plist", plist::Array{}));
  EXPECT_FALSE(plist::WriteFileAtomically("", plist::Array{}));
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);

  // After the refusals, a valid write still replaces the file.
  ASSERT_TRUE(plist::WriteFileAtomically(path, plist::Dictionary{{"version", int64_t{2}}}));
  EXPECT_EQ(*plist::ReadFile(path), plist::Value(plist::Dictionary{{"version", int64_t{2}}}));
}

// Writing to a symlink replaces the link itself with a regular file. The file it pointed at keeps
// its contents.
TEST(PropertyListWrites, ReplaceALinkRatherThanWriteThroughIt) {
  Scratch scratch;
  const std::string target = scratch.path() + "/elsewhere.plist";
  const std::string link = scratch.path() + "/link.plist";
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, link);
  ASSERT_TRUE(plist::WriteFileAtomically(link, plist::Array{}));
  EXPECT_EQ(Bytes(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(link));
}

}  // namespace

namespace {

// The object framework's reader (Info dictionaries of external plug-ins, the plug-in cache)
// goes through the platform's bounded reader: a hostile list is refused, never crashes it.
TEST(PropertyLists, RefuseEveryHostileListFromBytesAndFromAFile) {
  Scratch scratch;
  const std::string path = scratch.path() + "/Info.plist";
  // Each hostile list is checked both as bytes and as a file on disk.
  for (const kv_test::HostilePlist& hostile : kv_test::HostilePlists()) {
    EXPECT_EQ(plist::Parse(hostile.bytes), std::nullopt) << hostile.why;
    // Binary mode writes the bytes unchanged. trunc drops the previous list, so no tail of a
    // longer one remains.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << hostile.bytes;
    EXPECT_EQ(plist::ReadFile(path), std::nullopt) << hostile.why;
  }
}

TEST(PropertyLists, RefuseAFifoWithoutWaitingOnIt) {
  Scratch scratch;
  const std::string fifo = scratch.path() + "/Info.plist";
  ASSERT_TRUE(kv_test::MakeFifo(fifo));
  // Reading a FIFO that no one writes must come back with nullopt within the limit
  // ReturnsTrueWithin is given.
  EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] { return !plist::ReadFile(fifo).has_value(); }));
}

}  // namespace
