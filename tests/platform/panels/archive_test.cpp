// Keyed archives of strings, read back by plistutil as binary property lists
// whose root is the string or the array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shell_output.h"

namespace {

namespace pn = kv::panels;

std::string PlistUtilXml(const std::vector<uint8_t>& bytes) {
  kv_test::ScratchFolder dir;
  const std::string path = dir.path() + "/archive.bplist";
  kv::testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return kv_test::PlistUtilXml(path);
}

TEST(KeyedArchive, OfAStringIsABinaryPlistWhoseRootIsTheString) {
  const auto bytes = pn::ArchiveString("Reel 1 & 2");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "bplist");
  EXPECT_NE(PlistUtilXml(*bytes).find("<string>Reel 1 &amp; 2</string>"), std::string::npos);
  EXPECT_EQ(pn::UnarchiveString(*bytes), "Reel 1 & 2");
}

TEST(KeyedArchive, OfStringsKeepsTheirOrder) {
  const std::vector<std::string> texts = {"b", "a", "", "\xc3\xa9t\xc3\xa9"};
  const auto bytes = pn::ArchiveStrings(texts);
  ASSERT_TRUE(bytes);
  const std::string xml = PlistUtilXml(*bytes);
  EXPECT_NE(xml.find("<array>"), std::string::npos);
  EXPECT_LT(xml.find("<string>b</string>"), xml.find("<string>a</string>"));
  EXPECT_EQ(pn::UnarchiveStrings(*bytes), texts);
}

TEST(KeyedArchive, BytesThatAreNoSuchArchiveDecodeToNone) {
  EXPECT_FALSE(pn::UnarchiveString({}));
  EXPECT_FALSE(pn::UnarchiveString({'b', 'p', 'l', 'i', 's', 't'}));
  const auto array = pn::ArchiveStrings({"a"});
  EXPECT_FALSE(pn::UnarchiveString(*array));
  const auto text = pn::ArchiveString("a");
  EXPECT_FALSE(pn::UnarchiveStrings(*text));
}

TEST(KeyedArchive, AStringThatIsNoValidTextDecodesToNone) {
  auto bytes = *pn::ArchiveString("Reel 1");
  const auto at = std::string(bytes.begin(), bytes.end()).find("Reel 1");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 0xA4;  // a high byte in a string the list marks as ASCII
  EXPECT_FALSE(pn::UnarchiveString(bytes));
}

TEST(KeyedArchive, ATextHoldingANulIsRefusedNotCutShort) {
  EXPECT_FALSE(pn::ArchiveString(std::string("Reel\0 2", 7)));
  EXPECT_FALSE(pn::ArchiveStrings({"a", std::string("b\0c", 3)}));
}

std::vector<uint8_t> AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Archives as another application's events bring them: an archived string holding a NUL is
// refused rather than handed on with it, and a hostile list never reaches libplist.
TEST(KeyedArchive, HostileArchivesDecodeToNone) {
  const std::string nul_string = kv_test::BinaryPlist(
      {"\xA2" + kv_test::Ref(1) + kv_test::Ref(2), kv_test::Utf16Object("Reel 1"),
       kv_test::Utf16Object(std::string("Reel\0 2", 7))});
  EXPECT_FALSE(pn::UnarchiveStrings(AsBytes(nul_string)));
  for (const kv_test::HostilePlist& hostile : kv_test::HostilePlists()) {
    EXPECT_FALSE(pn::UnarchiveStrings(AsBytes(hostile.bytes))) << hostile.why;
    EXPECT_FALSE(pn::UnarchiveString(AsBytes(hostile.bytes))) << hostile.why;
  }
}

}  // namespace
