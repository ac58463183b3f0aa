// The bounded copy into a fixed text field that the list engine, its bundle, the OMF exporter
// and the recorder descriptions share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/kvcore.h"

namespace {

using kv::core::CopyToField;
using kv::core::FieldOverflow;

struct CopyCase {
  const char* name;
  const char* text;
  FieldOverflow overflow;
  const char* field;  // what the 5-byte field holds after the copy
  bool fits;
};

class FieldCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(FieldCopy, LeavesTheFieldTerminatedAndSaysWhetherTheTextFit) {
  const CopyCase& c = GetParam();
  char field[6];
  std::memcpy(field, "old\0\0#", sizeof field);  // the last byte lies past the field
  EXPECT_EQ(CopyToField(field, 5, c.text, c.overflow), c.fits);
  EXPECT_STREQ(field, c.field);
  EXPECT_EQ(field[5], '#');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCopy,
    testing::Values(CopyCase{"Short", "AB", FieldOverflow::kCut, "AB", true},
                    CopyCase{"Exact", "ABCD", FieldOverflow::kCut, "ABCD", true},
                    CopyCase{"LongIsCut", "ABCDEFG", FieldOverflow::kCut, "ABCD", false},
                    CopyCase{"NoneIsEmpty", nullptr, FieldOverflow::kCut, "", true},
                    CopyCase{"RefusedKeepsTheField", "ABCDE", FieldOverflow::kRefuse, "old", false},
                    CopyCase{"RefuseTakesWhatFits", "ABCD", FieldOverflow::kRefuse, "ABCD", true}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(FieldCopyEdges, AnEmptyFieldIsLeftAlone) {
  char field = '#';
  EXPECT_FALSE(CopyToField(&field, 0, "A"));
  EXPECT_EQ(field, '#');
  EXPECT_FALSE(CopyToField(nullptr, 4, "A"));
}

TEST(FieldCopyEdges, TheTextMayLieInTheFieldItself) {
  char field[8] = "XYABCD";
  EXPECT_TRUE(CopyToField(field, sizeof field, field + 2));
  EXPECT_STREQ(field, "ABCD");
}

TEST(FieldCopyEdges, TheSizeComesFromTheArray) {
  char field[3];
  EXPECT_FALSE(CopyToField(field, "ABC"));
  EXPECT_STREQ(field, "AB");
}

}  // namespace
