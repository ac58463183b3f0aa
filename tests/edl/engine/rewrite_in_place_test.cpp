// The calls that write a list read from a file back over that file (sorting a
// list file, cleaning, resolving duplicate reels and tracing into one of the
// files read) never drop an event line the read passed over: they refuse with
// the cause, name the first such line, and leave the file byte for byte as it
// was. Written elsewhere, the list read leaves its input as it was and the
// lines passed over stay the call's to tell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "tests/edl/engine/ops_fixture.h"

namespace {

// Six black events that end before they start between two cuts: the reader
// passes over each of them, the first at line 5.
std::string PassedOverList() {
  return std::string(KV_TEST_DATA) + "/edl_plugin/black_events_ending_before_they_start.edl";
}
constexpr int32_t kLinesPassedOver = 6;
constexpr int32_t kFirstLinePassedOver = 5;

// Record order, renumbered.
std::array<uint8_t, 22> CleanConfig() {
  std::array<uint8_t, 22> cfg{};
  cfg[2] = CLN_FINAL_RECORD;
  cfg[20] = 1;
  return cfg;
}

ResCfg PrereadConfig(const char* out_path) {
  ResCfg cfg = ResolveConfig(RES_PREREAD);
  cfg.out_path = const_cast<char*>(out_path);
  return cfg;
}

int32_t TraceInto(const std::string& part, const std::string& out) {
  TraceIndex r{};
  r.part = 1;
  r.seq = 1;
  QUIL_Copy(r.path, part.c_str());
  QUIL_Copy(r.reel, "101");
  const auto cfg = CleanConfig();
  return Quil_Trace(&r, cfg.data(), out.c_str());
}

// A call given the list file's path and the path it writes to.
struct RewriteCase {
  const char* what;
  std::function<int32_t(const std::string& list, const std::string& out)> call;
};

const RewriteCase kCalls[] = {
    {"sort", [](const std::string& list,
                const std::string&) { return Quil_SortEdl(list.c_str(), nullptr, 1); }},
    {"clean",
     [](const std::string& list, const std::string& out) {
       const auto cfg = CleanConfig();
       return Quil_Clean(list.c_str(), out.c_str(), cfg.data());
     }},
    {"resolve",
     [](const std::string& list, const std::string& out) {
       ResCfg cfg = PrereadConfig(out.c_str());
       return Quil_ResolveDupeReelConflict(list.c_str(), nullptr, &cfg);
     }},
    {"resolve_to_its_own_path",
     [](const std::string& list, const std::string&) {
       ResCfg cfg = PrereadConfig(nullptr);
       return Quil_ResolveDupeReelConflict(list.c_str(), nullptr, &cfg);
     }},
    {"trace", [](const std::string& list, const std::string& out) { return TraceInto(list, out); }},
};

// The list files stand in a folder of a short path: a trace names its files in 82 characters.
class ShortFolderTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    char pattern[] = "/tmp/rewrite-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    OpsTest::TearDown();
  }
  std::string InDir(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

class RewriteInPlace : public ShortFolderTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteInPlace, RefusesAndLeavesTheFileAsItWas) {
  const std::string list = InDir("list.edl");
  fs::copy_file(PassedOverList(), list);
  const std::string before = ReadFile(list);

  EXPECT_EQ(-1, GetParam().call(list, list));
  EXPECT_EQ(QERR_LINESPASSEDOVER, Quil_GetErrorNumber());
  ErrorPlace place{};
  ASSERT_EQ(0, Quil_GetErrorPlace(&place));
  EXPECT_EQ(kFirstLinePassedOver, place.line);
  EXPECT_EQ(before, ReadFile(list));
  EXPECT_EQ(1u, FilesIn(dir_));
  EXPECT_EQ(0u, TempFilesLeft());
}

// The same file under a second name is the same file.
TEST_P(RewriteInPlace, RefusesThroughASecondNameOfTheFile) {
  const std::string list = InDir("list.edl");
  const std::string other = InDir("other name.edl");
  fs::copy_file(PassedOverList(), list);
  fs::create_hard_link(list, other);
  const std::string before = ReadFile(list);

  EXPECT_EQ(-1, GetParam().call(list, other));
  EXPECT_EQ(QERR_LINESPASSEDOVER, Quil_GetErrorNumber());
  EXPECT_EQ(before, ReadFile(list));
  EXPECT_TRUE(fs::equivalent(list, other));
}

INSTANTIATE_TEST_SUITE_P(Calls, RewriteInPlace, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.what); });

// Written to another file, the list is written without the lines its read passed over, the
// input stays as it was, and the call tells those lines.
using RewriteElsewhere = ShortFolderTest;

TEST_F(RewriteElsewhere, WritesTheListAndTellsTheLinesPassedOver) {
  for (const RewriteCase& c : kCalls) {
    if (std::string(c.what) != "clean" && std::string(c.what) != "resolve") continue;
    SCOPED_TRACE(c.what);
    const std::string list = InDir("list.edl");
    const std::string out = InDir(std::string(c.what) + ".edl");
    fs::remove(list);
    fs::copy_file(PassedOverList(), list);
    ASSERT_EQ(0, c.call(list, out)) << Quil_GetErrorNumber();
    EXPECT_EQ(ReadFile(PassedOverList()), ReadFile(list));
    EXPECT_NE(std::string::npos, ReadFile(out).find("A002"));
    const RefusedLine* lines = nullptr;
    ASSERT_EQ(kLinesPassedOver, Quil_GetRefusedLines(&lines));
    EXPECT_EQ(kFirstLinePassedOver, lines[0].place.line);
    EXPECT_EQ(QERR_ENDSBEFORESTART, lines[0].errnum);
  }
}

}  // namespace
