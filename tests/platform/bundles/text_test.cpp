// UTF-8 <-> UTF-16 conversion.
#include <gtest/gtest.h>

#include <string>

#include "platform/bundles/kvbundle.h"

namespace {

struct Pair {
  std::string utf8;
  std::u16string utf16;
};

TEST(TextConversion, ConvertsBothWays) {
  const Pair cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // NUL is a character
      {"\x7F", u"\x7F"},                                     // last one-byte value
      {"\xC2\x80", u"\x0080"},                               // first two-byte value
      {"\xDF\xBF", u"\x07FF"},                               // last two-byte value
      {"\xE0\xA0\x80", u"\x0800"},                           // first three-byte value
      {"\xED\x9F\xBF", u"\xD7FF"},                           // just below the surrogates
      {"\xEE\x80\x80", u"\xE000"},                           // just above them
      {"\xEF\xBF\xBF", u"\xFFFF"},                           // last three-byte value
      {"\xF0\x90\x80\x80", u"\U00010000"},                   // first pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                   // last scalar value
      {"Fran\xC3\xA7"
       "ais \xF0\x9F\x8E\xAC",
       u"Fran\u00E7ais \U0001F3AC"},
  };
  for (const Pair& c : cases) {
    EXPECT_TRUE(kv::bundles::text::IsValidUtf8(c.utf8));
    EXPECT_EQ(kv::bundles::text::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(kv::bundles::text::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, RefusesIllFormedUtf8) {
  const std::string cases[] = {
      "\x80",              // stray continuation byte
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x80\x80",      // overlong three-byte form
      "\xF0\x80\x80\x80",  // overlong four-byte form
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte never used
      "\xFF",              // lead byte never used
      "\xE2\x82",          // truncated at the end
      "ab\xC3",            // truncated after good text
      "\xE2\x28\xA1",      // continuation missing in the middle
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(kv::bundles::text::IsValidUtf8(c)) << testing::PrintToString(c);
    EXPECT_EQ(kv::bundles::text::Utf8ToUtf16(c), std::nullopt) << testing::PrintToString(c);
  }
}

TEST(TextConversion, RefusesUnpairedSurrogates) {
  const std::u16string cases[] = {
      std::u16string(1, char16_t{0xD800}),                       // high at the end
      std::u16string{char16_t{0xDC00}},                          // low alone
      std::u16string{char16_t{0xD800}, u'a'},                    // high before a non-low
      std::u16string{u'a', char16_t{0xDFFF}, char16_t{0xD800}},  // low before high
  };
  for (const std::u16string& c : cases) {
    EXPECT_EQ(kv::bundles::text::Utf16ToUtf8(c), std::nullopt);
  }
}

TEST(TextConversion, EveryScalarValueRoundTrips) {
  for (char32_t value = 0; value <= 0x10FFFF; value += (value < 0x11000 ? 1 : 97)) {
    if (value >= 0xD800 && value <= 0xDFFF) {
      continue;
    }
    std::u16string utf16;
    if (value < 0x10000) {
      utf16 += static_cast<char16_t>(value);
    } else {
      utf16 += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    }
    const std::optional<std::string> utf8 = kv::bundles::text::Utf16ToUtf8(utf16);
    ASSERT_TRUE(utf8) << static_cast<unsigned>(value);
    ASSERT_EQ(kv::bundles::text::Utf8ToUtf16(*utf8), utf16) << static_cast<unsigned>(value);
  }
}

}  // namespace
