// The string suite: templates with numbered placeholders, capacities and cuts
// on character boundaries, comparison and search.
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/panels/corvan.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/case_names.h"

namespace {

using kvtest::HostTest;

std::string Take(char* s) {
  std::string out = s == nullptr ? "<none>" : s;
  QVMemoryPtrRelease(s);
  return out;
}

TEST_F(HostTest, TemplatesOfThePlugIns) {
  const int32_t one = 1;
  const int32_t two = 2;
  const int32_t seven = 7;
  const double half = 0.5;
  const double whole = 3.0;
  // The expected "0.33333334" is the shortest decimal that reproduces this float, not the double
  // one third, so the placeholder keeps the argument's float precision.
  const float third = 1.0f / 3.0f;
  // 108000 frames at rate code 30 is 108000 / 30 = 3600 seconds, which prints as 01:00:00:00.
  const double frames = 108000;
  const int32_t rate30 = 30;
  struct Row {
    std::string got;
    const char* want;
  };
  // Each template names its arguments as two-digit indexes followed by a kind; numbers are passed
  // by address, strings directly, and every argument list ends with 0.
  const Row rows[] = {
      {Take(QVStringFormat(0, "%00s", "name", 0)), "name"},
      {Take(QVStringFormat(0, "%00s %01id", "Seq", &seven, 0)), "Seq 7"},
      {Take(QVStringFormat(0, "%00s.edl", "List", 0)), "List.edl"},
      {Take(QVStringFormat(0, "%00s%01s%02id%03s", "a", "b", &two, "c", 0)), "ab2c"},
      // Arguments in any order, named more than once.
      {Take(QVStringFormat(0, "%01s-%00s-%01s", "x", "y", 0)), "y-x-y"},
      // Plural suffixes.
      {Take(QVStringFormat(0, "%00id file%00is, %01id file%01is", &one, &two, 0)),
       "1 file, 2 files"},
      // Shortest decimals; integral values without a point.
      {Take(QVStringFormat(0, "HVKVAXML%00dd.xml", &whole, 0)), "HVKVAXML3.xml"},
      {Take(QVStringFormat(0, "%00dd", &half, 0)), "0.5"},
      {Take(QVStringFormat(0, "%00dd", &third, 0)), "0.33333334"},
      // A time as one placeholder over (frames, rate code).
      {Take(QVStringFormat(0, "at %00tc", &frames, &rate30, 0)), "at 01:00:00:00"},
      {Take(QVStringFormat(0, "100%% %00s", "done", 0)), "100% done"},
      // A missing argument prints nothing; an unknown kind is kept as text.
      {Take(QVStringFormat(0, "[%03s]", "a", 0)), "[]"},
      {Take(QVStringFormat(0, "%00x", "a", 0)), "%00x"},
      {Take(QVStringFormat(0, "%00s", nullptr, 0)), ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
}

// Rate codes 29 and 59 print drop-frame time with ";" before the frames; code 0 prints the raw
// frame count.
struct TimecodeCase {
  double frames;
  int32_t rate;
  const char* text;
};

class Timecodes : public HostTest, public ::testing::WithParamInterface<TimecodeCase> {};

TEST_P(Timecodes, PrintByRateCode) {
  const TimecodeCase& c = GetParam();
  EXPECT_EQ(Take(QVStringFormat(0, "%00tc", &c.frames, &c.rate, 0)), c.text);
  // Twelve bytes hold the eleven characters of hh:mm:ss:ff plus the terminator, so only the first
  // eleven characters of the expected text are compared; for "1234" that is the whole text.
  char buffer[12];
  ASSERT_EQ(QVStringFromTimecode(c.frames, c.rate, buffer, 0), 0);
  EXPECT_EQ(std::string(buffer), std::string(c.text).substr(0, 11));
}

INSTANTIATE_TEST_SUITE_P(
    RateCodes, Timecodes,
    ::testing::Values(TimecodeCase{0, 30, "00:00:00:00"}, TimecodeCase{108000, 30, "01:00:00:00"},
                      TimecodeCase{107892, 29, "01:00:00;00"},  // an hour of drop-frame
                      TimecodeCase{1800, 29, "00:01:00;02"},    // labels 00 and 01 skipped
                      TimecodeCase{1799, 29, "00:00:59;29"},
                      TimecodeCase{17982, 29, "00:10:00;00"},  // every tenth minute keeps them
                      TimecodeCase{3600, 59, "00:01:00;04"}, TimecodeCase{90000, 25, "01:00:00:00"},
                      TimecodeCase{86400, 24, "01:00:00:00"},
                      TimecodeCase{86400, 23, "01:00:00:00"},
                      TimecodeCase{216000, 61, "01:00:00:00"}, TimecodeCase{1234, 0, "1234"}),
    [](const auto& info) { return kv_test::FieldsName(info.param.frames, info.param.rate); });

// Capacity 3 leaves two bytes for text: "a" takes one, and the two-byte "é" would need a fourth,
// so the cut falls before it rather than inside it. Capacity 0 applies no limit.
TEST_F(HostTest, CapacitiesCountBytesWithTheTerminatorAndCutOnCharacters) {
  EXPECT_EQ(Take(QVStringCreate(5, "abcdefgh")), "abcd");
  EXPECT_EQ(Take(QVStringCreate(0, "abcdefgh")), "abcdefgh");
  EXPECT_EQ(Take(QVStringCreate(3, "a\xC3\xA9z")), "a");  // "é" does not fit whole
  EXPECT_EQ(Take(QVStringCreate(4, "a\xC3\xA9z")), "a\xC3\xA9");
  EXPECT_EQ(Take(QVStringCreate(0, nullptr)), "");
  const int32_t n = 12345;
  // Capacity 4 leaves three characters, so 12345 prints as "123".
  EXPECT_EQ(Take(QVStringFormat(4, "%00id", &n, 0)), "123");
}

// "abcd" takes 5 bytes with its terminator, and the reserve is at least 2 * 4 + 1 = 9, so growing
// to 9 bytes happens in place.
TEST_F(HostTest, StringsReserveTwiceTheirTextAndGrowInPlace) {
  char* s = QVStringCreate(0, "abcd");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(QVMemoryPtrGetSize(s), 5u);
  EXPECT_GE(kv::core::BlockReserve(s), 9u);
  EXPECT_EQ(QVMemoryPtrSetSize(s, 9), 0);
  ASSERT_EQ(QVStringAppend(s, 0, "efgh"), 0);
  EXPECT_STREQ(s, "abcdefgh");
  // Past the reserve the block cannot move: the append fails, s unchanged.
  EXPECT_EQ(QVStringAppend(s, 0, "0123456789"), kQVErrMemory);
  EXPECT_STREQ(s, "abcdefgh");
  QVMemoryPtrRelease(s);
  // An append with size 6 caps the whole string at 6 bytes including the terminator, so only "cde"
  // of "cdefgh" fits.
  char* c = QVStringCreate(16, "ab");
  ASSERT_EQ(QVStringAppend(c, 6, "cdefgh"), 0);
  EXPECT_STREQ(c, "abcde");
  ASSERT_EQ(QVStringConcat(c, 16, "12", "34", 0), 0);
  EXPECT_STREQ(c, "abcde1234");
  ASSERT_EQ(QVStringInsert("XY", c, 2, 0), 0);
  EXPECT_STREQ(c, "abXYcde1234");
  // Deleting 3 characters from offset 4 removes "cde"; a count of -1 then deletes to the end.
  ASSERT_EQ(QVStringDelete(c, 4, 3), 0);
  EXPECT_STREQ(c, "abXY1234");
  ASSERT_EQ(QVStringDelete(c, 4, -1), 0);
  EXPECT_STREQ(c, "abXY");
  // Offset 9 is past the four-character text, so the insert is refused.
  EXPECT_EQ(QVStringInsert("Z", c, 9, 0), kQVErrBadArgument);
  QVMemoryPtrRelease(c);
  // A stack array was never allocated by the host, so appending to it is refused rather than
  // grown.
  char not_host[] = "x";
  EXPECT_EQ(QVStringAppend(not_host, 0, "y"), kQVErrBadArgument);
}

TEST_F(HostTest, BufferSizesCountCharactersPlusTheTerminator) {
  char buffer[32];
  std::memset(buffer, 'Q', sizeof buffer);
  const std::string long_text(40, 'x');
  // Size 31 admits 31 characters plus a terminator in the 32-byte buffer; the 40-character text is
  // cut to 31 and the call returns 1 to report the cut.
  EXPECT_EQ(QVStringFormatInto(buffer, 31, "%00s", long_text.c_str(), 0), 1);
  EXPECT_EQ(std::strlen(buffer), 31u);
  EXPECT_EQ(QVStringFormatInto(buffer, 31, "%00s", "short", 0), 0);
  EXPECT_STREQ(buffer, "short");
  char small[4];
  ASSERT_EQ(QVStringCopyToBuffer("abcdef", small, 3), 0);
  EXPECT_STREQ(small, "abc");
  ASSERT_EQ(QVStringCopyToBuffer(nullptr, small, 3), 0);
  EXPECT_STREQ(small, "");
  unsigned char field[64];
  // A 64-byte Pascal field holds a length byte and at most 63 characters; 64 are refused, and the
  // length byte is left at zero.
  EXPECT_EQ(QVStringCopyToPascal(std::string(64, 'p').c_str(), 64, field), kQVErrTextTooLong);
  EXPECT_EQ(field[0], 0);
  ASSERT_EQ(QVStringCopyToPascal(std::string(63, 'p').c_str(), 64, field), 0);
  EXPECT_EQ(field[0], 63);
}

TEST_F(HostTest, CompareCollateAndSearch) {
  struct Row {
    int32_t got;
    int32_t want;
  };
  int32_t length = 0;
  // Flag 1 ignores case. Collation puts "apple" before "Banana" where plain byte order would not.
  // Search returns the 1-based position of the match, or 0 for no match or an empty pattern, and
  // stores the match length through the last argument. Length counts bytes (3) where CharCount
  // counts characters (2).
  const Row rows[] = {
      {QVStringCompare("abc", "abc", 0), 0},
      {QVStringCompare("abc", "ABC", 1), 0},
      {QVStringCompare("abc", "abd", 0) < 0, 1},
      {QVStringCompare("b", "a", 0) > 0, 1},
      {QVStringCollate("apple", "Banana", 1), -1},
      {QVStringCollate("B", "a", 1), 1},
      {QVStringCollate("same", "SAME", 1), 0},
      {QVStringSearch("clip.aif", "clip", 0, &length), 1},  // begins with the pattern
      {length, 4},
      {QVStringSearch("a clip", "CLIP", 1, nullptr), 3},
      {QVStringSearch("a clip", "CLIP", 0, nullptr), 0},
      {QVStringSearch("abc", "", 0, nullptr), 0},
      {QVStringGetLength(nullptr), -1},
      {QVStringGetLength("a\xC3\xA9"), 3},
      {QVStringGetCharCount("a\xC3\xA9"), 2},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << i;
  const char* text = "find the needle";
  // FindText returns a pointer into the searched text itself, here nine bytes in.
  EXPECT_EQ(QVStringFindText(text, "needle"), text + 9);
  EXPECT_EQ(QVStringFindText(text, "pin"), nullptr);
  EXPECT_STREQ(QVStringGetLineEnding(), "\n");
}

TEST_F(HostTest, ShortenPrepareAndLegalNames) {
  char* s = QVStringCreate(0, "abcdefghij");
  // Removes 3 characters from the end, leaving 10 - 3 = 7.
  ASSERT_EQ(QVStringShorten(s, 3, 0, 0), 0);
  EXPECT_STREQ(s, "abcdefg");
  ASSERT_EQ(QVStringShorten(s, 2, 1, 1), 0);  // 7 - 2 = 5 characters, "…" in the middle
  EXPECT_EQ(QVStringGetCharCount(s), 5);
  EXPECT_STREQ(s,
               "ab\xE2\x80\xA6"
               "fg");
  QVMemoryPtrRelease(s);
  char* note = QVStringCreate(0, "line\r\nnext\tcaf\xC3\xA9");
  ASSERT_EQ(QVStringPrepareText(note), 0);
  // CR, LF and tab each become a space, and the non-ASCII "é" becomes "?".
  EXPECT_STREQ(note, "line  next caf?");
  QVMemoryPtrRelease(note);
  char* name = QVStringCreate(0, ".a/b:c\x01");
  ASSERT_EQ(QVFileNameMakeLegal(name), 0);
  // The leading dot becomes "_", while "/", ":" and the control byte each become "-".
  EXPECT_STREQ(name, "_a-b-c-");
  QVMemoryPtrRelease(name);
}

struct CorvanCase {
  const char* name;
  const char* text;  // null: no string
  bool made;
};
// Well-formed UTF-8 of one to four bytes converts; stray continuation bytes, cut sequences,
// overlong forms, surrogates and code points above U+10FFFF yield no string.
const CorvanCase kCorvanCases[] = {
    {"Ascii", "com.tamrik.huvela", true},
    {"Empty", "", true},
    {"TwoThreeAndFourByteCharacters", "M\xC3\xA4rchen \xE2\x80\x94 \xF0\x9F\x8E\xAC", true},
    {"NoString", nullptr, false},
    {"StrayContinuationByte", "a\x80", false},
    {"CutSequence", "a\xE2\x80", false},
    {"OverlongSlash", "\xC0\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"BeyondUnicode", "\xF4\x90\x80\x80", false},
};

class CorvanStrings : public HostTest, public ::testing::WithParamInterface<CorvanCase> {};

TEST_P(CorvanStrings, CarryTheSameUtf8Text) {
  const CorvanCase& c = GetParam();
  // A null case passes a null host string, which must produce no platform string.
  char* host = c.text == nullptr ? nullptr : QVStringCreate(0, c.text);
  CorvanString* platform = QVStringToCorvanString(host);
  ASSERT_EQ(platform != nullptr, c.made);
  if (platform != nullptr) {
    EXPECT_EQ(platform->text, c.text);
  }
  CorvanRelease(platform);
  QVMemoryPtrRelease(host);
}

INSTANTIATE_TEST_SUITE_P(QVStringToCorvanString, CorvanStrings, ::testing::ValuesIn(kCorvanCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
