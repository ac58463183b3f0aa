// Reel names of list events and the cut-out list procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "edl/plugin/merrowby_private.h"
#include "tests/support/case_names.h"

namespace {

struct ReelCase {
  const char* name;
  const char* reel;
};

class MakeReelNameTest : public ::testing::TestWithParam<ReelCase> {};

TEST_P(MakeReelNameTest, KeepsAtMostEightAsciiLettersAndDigits) {
  const ReelCase& c = GetParam();
  char reel[9];
  std::memset(reel, 'Z', sizeof reel);
  MakeReelName(c.name, reel);
  EXPECT_STREQ(reel, c.reel);
}

const std::string kLong(70000, 'A');  // longer than a 16-bit count

const ReelCase kReelCases[] = {
    {"A-12 B", "A12B"},              // a letter, a dash, two digits, a blank, a letter
    {"REEL0001", "REEL0001"},        // exactly eight
    {"TAPE 123456789", "TAPE1234"},  // longer: the first eight kept
    {"", ""},                        // empty
    {"---", ""},                     // nothing usable
    {"Caf\xC3\xA9 07", "Caf07"},     // UTF-8 bytes are no letters
    {"\xE2\x80\x93\xFF\x80"
     "9",
     "9"},  // high bytes of any value
    {"r\xC3\xBC"
     "ck1",
     "rck1"},
    {"tab\there", "tabhere"},
    {kLong.c_str(), "AAAAAAAA"},
};
INSTANTIATE_TEST_SUITE_P(Names, MakeReelNameTest, ::testing::ValuesIn(kReelCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.name);
                         });

TEST(MakeReelName, NoNameGivesAnEmptyReel) {
  char reel[9] = "XXXXXXXX";
  MakeReelName(nullptr, reel);
  EXPECT_STREQ(reel, "");
}

TEST(CutOutProcs, OrderByFromAndSameRecordIsEqual) {
  const CutOut a = {10.0, 20.0};
  const CutOut b = {15.0, 18.0};
  const CutOut c = {10.0, 12.0};
  EXPECT_EQ(CutOutCompareProc(&a, &a, nullptr), 0);
  EXPECT_EQ(CutOutCompareProc(&a, &b, nullptr), -1);
  EXPECT_EQ(CutOutCompareProc(&b, &a, nullptr), 1);
  EXPECT_EQ(CutOutCompareProc(&a, &c, nullptr), 0);
}

}  // namespace
