// A dictionary dumped to the host's log folder: every value on a line of its own, run-time
// values included, each dump in a new file that never writes over another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

// Fixture for the dump tests; its helper reads the n-th dump file from the logs folder under the
// test root, where the dumps are numbered from 1.
class DictDump : public kvtest::HostTest {
 protected:
  std::string Dump(int n) const {
    return kvtest::ReadFile(root_ + "/logs/dict-dump-" + std::to_string(n) + ".txt");
  }
};

// The expected text shows the format: one line per entry with its key, its type in parentheses and
// its value. Quotes are escaped and the tab is written as \x09, the double gets 17 significant
// digits, the flag appears as "(flag)", the "_rt_" key is kept, and a list's entries are indented
// under their one-based index.
TEST_F(DictDump, EveryValueIsWrittenWithItsType) {
  QVRef<QVDictInt> dict(QVDictCreate(4));
  const char* name = "Line \"one\"\ttwo";
  const int32_t count = 3;
  const double rate = 29.97;
  const uint8_t yes = 1;
  ASSERT_EQ(
      QVDictSetValues(dict.get(), 0, "name", &name, kQVTypeString, "count", &count, kQVTypeInt32,
                      "rate", &rate, kQVTypeFloat64, "_rt_busy", &yes, kQVTypeBool, 0),
      0);
  ASSERT_EQ(QVDictSetValueAtPath(dict.get(), nullptr, kQVTypeFlag, "flagged", 0), 0);
  QVRef<QVDictInt> list(QVDictCreateList(kQVTypeInt32, 2, 0));
  ASSERT_EQ(QVDictSetValue(list.get(), &count, kQVTypeInt32, -1), 0);
  QVDictInt* l = list.get();
  ASSERT_EQ(QVDictSetValue(dict.get(), &l, kQVTypeDict, "numbers"), 0);
  ASSERT_EQ(QVDictDumpToFile(dict.get(), 0), 0);
  EXPECT_EQ(Dump(1),
            "{\n"
            "  \"name\" (31): \"Line \\\"one\\\"\\x09two\"\n"
            "  \"count\" (1): 3\n"
            "  \"rate\" (4): 29.969999999999999\n"
            "  \"_rt_busy\" (5): true\n"
            "  \"flagged\" (8): (flag)\n"
            "  \"numbers\" (0): [\n"
            "    1 (1): 3\n"
            "  ]\n"
            "}\n");
}

// A dict-dump-1.txt that is already there is left alone, so the two dumps take the numbers 2 and
// 3.
TEST_F(DictDump, EachDumpGoesToANewFile) {
  std::filesystem::create_directories(root_ + "/logs");
  kvtest::WriteFile(root_ + "/logs/dict-dump-1.txt", "kept");
  QVRef<QVDictInt> dict(QVDictCreate(4));
  ASSERT_EQ(QVDictDumpToFile(dict.get(), 0), 0);
  ASSERT_EQ(QVDictDumpToFile(dict.get(), 0), 0);
  EXPECT_EQ(Dump(1), "kept");
  EXPECT_EQ(Dump(2), "{\n}\n");
  EXPECT_EQ(Dump(3), "{\n}\n");
}

TEST_F(DictDump, TheRootDumpsAndBadArgumentsAreRefused) {
  // -1 stands for the root, whose dump holds a "media" list and takes file 1; none of the refused
  // calls after it may write file 2.
  EXPECT_EQ(QVDictDumpToFile(reinterpret_cast<QVDictInt*>(-1), 0), 0);
  EXPECT_NE(Dump(1).find("\"media\" (0): ["), std::string::npos);
  QVRef<QVDictInt> dict(QVDictCreate(4));
  EXPECT_EQ(QVDictDumpToFile(nullptr, 0), kQVErrBadArgument);
  EXPECT_EQ(QVDictDumpToFile(dict.get(), 1), kQVErrBadArgument);
  int not_a_dictionary = 0;
  EXPECT_EQ(QVDictDumpToFile(reinterpret_cast<QVDictInt*>(&not_a_dictionary), 0),
            kQVErrBadArgument);
  EXPECT_TRUE(kvtest::ReadFile(root_ + "/logs/dict-dump-2.txt").empty());
}

// A file where the log folder should be: the dump fails and the file stays as it was.
TEST_F(DictDump, AFolderThatCannotBeMadeFailsTheDump) {
  // A plain file at the logs path keeps the folder from being made.
  kvtest::WriteFile(root_ + "/logs", "not a folder");
  QVRef<QVDictInt> dict(QVDictCreate(4));
  EXPECT_NE(QVDictDumpToFile(dict.get(), 0), 0);
  EXPECT_EQ(kvtest::ReadFile(root_ + "/logs"), "not a folder");
}

}  // namespace
