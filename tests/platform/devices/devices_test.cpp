// The device facilities of recorder import: pieces kept by splitting, the non-literal
// comparison, bulk catalog reads in name order to the folder's end, change notifications
// (held back and let go), URL loading with its limit and the description reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/kvdevices.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"
#include "tests/support/case_names.h"
#include "tests/support/hostile_plists.h"

namespace {

namespace dev = kv::devices;
namespace fs = std::filesystem;

// One row of the split table: a label for messages, the text, the delimiter and every piece
// expected, empty ones included.
struct SplitCase {
  const char* label;
  std::string text;
  std::string delimiter;
  std::vector<std::string> pieces;
};

class SplitKeepingEmpty : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitKeepingEmpty, KeepsEveryPiece) {
  const SplitCase& c = GetParam();
  // The label is streamed into the failure message so a failing row can be identified.
  EXPECT_EQ(dev::SplitKeepingEmpty(c.text, c.delimiter), c.pieces) << c.label;
}

// The rows keep empty pieces between delimiters and at either end. Empty text yields one empty
// piece, an empty delimiter leaves the text whole, and splitting CR LF text at LF keeps each CR on
// its piece.
INSTANTIATE_TEST_SUITE_P(Table, SplitKeepingEmpty,
                         ::testing::ValuesIn(std::vector<SplitCase>{
                             {"plain", "a,b", ",", {"a", "b"}},
                             {"empty between", "a,,b", ",", {"a", "", "b"}},
                             {"delimiter at both ends", ",a,", ",", {"", "a", ""}},
                             {"empty text", "", ",", {""}},
                             {"no delimiter", "abc", ",", {"abc"}},
                             {"CR LF lines", "a\r\nb\r\n", "\r\n", {"a", "b", ""}},
                             {"CR LF split at LF keeps CR", "a\r\nb", "\n", {"a\r", "b"}},
                             {"empty delimiter", "a,b", "", {"a,b"}},
                         }),
                         [](const auto& info) { return kv_test::FieldName(info.param.label); });

// One row of the comparison table: the two strings and whether they must compare equal.
struct CompareCase {
  const char* label;
  std::string a;
  std::string b;
  bool equal;
};

class CompareNonLiteral : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareNonLiteral, EqualOnlyForCanonicalEquivalents) {
  const CompareCase& c = GetParam();
  // Only a zero result counts as equal; the sign of a nonzero result is not checked.
  EXPECT_EQ(dev::CompareNonLiteral(c.a, c.b) == 0, c.equal) << c.label;
}

// Per the labels, precomposed and decomposed forms are equal, while case or compatibility-only
// differences are not. A prefix is not equal to the longer string, and bytes that are not UTF-8
// compare equal only when they are the same bytes.
INSTANTIATE_TEST_SUITE_P(Table, CompareNonLiteral,
                         ::testing::ValuesIn(std::vector<CompareCase>{
                             {"same", "CLIPS", "CLIPS", true},
                             {"case differs", "CLIPS", "Clips", false},
                             {"precomposed and decomposed", "Caf\xC3\xA9", "Cafe\xCC\x81", true},
                             {"compatibility only (ligature)", "\xEF\xAC\x81le", "file", false},
                             {"prefix", "CLIP", "CLIPS", false},
                             {"not UTF-8, same bytes", "\xFF\xFE", "\xFF\xFE", true},
                             {"not UTF-8, other bytes", "\xFF", "\xFE", false},
                         }),
                         [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Each test gets a fresh temporary folder as the files root and a cleared change state. Both are
// undone in TearDown, so no subscription or hold carries into the next test.
class DevicesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvdevices.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the writable `pattern.data()` buffer is
    // passed and then kept as the root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    kv::files::SetRoot(root_);
    dev::ResetChanges();
  }
  void TearDown() override {
    dev::ResetChanges();
    kv::files::SetRoot("");
    std::error_code ec;
    // The error_code form of remove_all keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  // Creates or truncates the file and writes `text`; an empty default gives an empty file.
  void Touch(const std::string& path, const std::string& text = "") {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string root_;
};

// Files are created in reverse name order, so the order checked below comes from the reader, not
// from creation. 450 files plus a hidden file and a subfolder make 452 entries.
TEST_F(DevicesFolder, BulkReadsGoOnInNameOrderToTheFoldersEnd) {
  const std::string folder = root_ + "/many";
  fs::create_directories(folder + "/sub");
  for (int i = 0; i < 450; ++i) {
    char name[16];
    // The zero padding of %03d makes name order match number order, from f000 to f449.
    std::snprintf(name, sizeof name, "f%03d", 449 - i);
    Touch(folder + "/" + name);
  }
  Touch(folder + "/.hidden");
  dev::FileRef ref{};
  ASSERT_EQ(dev::RefFromPath(folder, &ref), dev::kNoErr);
  dev::FolderIterator* it = nullptr;
  ASSERT_EQ(dev::OpenIterator(ref, &it), dev::kNoErr);
  std::vector<dev::CatalogEntry> entries;
  // Each bulk read appends to `entries` rather than replacing it, as the final count of 452 shows.
  EXPECT_EQ(dev::GetCatalogInfoBulk(it, 200, &entries), dev::kNoErr);
  EXPECT_EQ(entries.size(), 200u);
  EXPECT_EQ(dev::GetCatalogInfoBulk(it, 200, &entries), dev::kNoErr);
  // The third read delivers the remaining 52 together with kNoMoreItems. A fourth read at the end
  // adds nothing and still says kNoMoreItems.
  EXPECT_EQ(dev::GetCatalogInfoBulk(it, 200, &entries), dev::kNoMoreItems);
  EXPECT_EQ(dev::GetCatalogInfoBulk(it, 200, &entries), dev::kNoMoreItems);
  dev::CloseIterator(it);
  ASSERT_EQ(entries.size(), 452u);
  // By byte order, ".hidden" sorts before "f000" and "sub" after "f449".
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[0].file_flags & dev::kFlagInvisible, dev::kFlagInvisible);
  EXPECT_EQ(entries[1].name, "f000");
  EXPECT_EQ(entries[450].name, "f449");
  EXPECT_EQ(entries[451].name, "sub");
  EXPECT_EQ(entries[451].node_flags & dev::kNodeIsFolder, dev::kNodeIsFolder);
  EXPECT_EQ(entries[1].node_flags & dev::kNodeIsFolder, 0);
  std::string path;
  // An entry's reference maps back to the full path of the item.
  ASSERT_EQ(dev::PathFromRef(entries[451].ref, &path), dev::kNoErr);
  EXPECT_EQ(path, folder + "/sub");
  dev::FileRef again{};
  ASSERT_EQ(dev::RefFromPlatformSpec(entries[451].spec, &again), dev::kNoErr);
  // Converting the entry's platform spec gives a reference byte-for-byte equal to the entry's own.
  EXPECT_EQ(std::memcmp(again.opaque, entries[451].ref.opaque, sizeof again.opaque), 0);
}

TEST_F(DevicesFolder, MissingItemsHaveNoReference) {
  dev::FileRef ref{};
  // An absent item is kNotFound, but a relative path is refused as a bad parameter before any
  // lookup.
  EXPECT_EQ(dev::RefFromPath(root_ + "/absent", &ref), dev::kNotFound);
  EXPECT_EQ(dev::RefFromPath("relative", &ref), dev::kBadParameter);
  dev::FileRef forged{};
  std::string path;
  // A zeroed reference that was never handed out is refused.
  EXPECT_EQ(dev::PathFromRef(forged, &path), dev::kBadParameter);
}

struct Calls {
  std::vector<void*> subscriptions;
};

// Records the subscription for message 0 only and ignores other messages.
void Record(int32_t message, int32_t, void* refcon, void* subscription) {
  if (message == 0) static_cast<Calls*>(refcon)->subscriptions.push_back(subscription);
}

TEST_F(DevicesFolder, ChangesReachTheFoldersSubscribersAndWaitWhileHeld) {
  fs::create_directories(root_ + "/a");
  fs::create_directories(root_ + "/b");
  dev::FileRef a{};
  dev::FileRef b{};
  ASSERT_EQ(dev::RefFromPath(root_ + "/a", &a), dev::kNoErr);
  ASSERT_EQ(dev::RefFromPath(root_ + "/b", &b), dev::kNoErr);
  Calls calls;
  void* sub_a = nullptr;
  void* sub_b = nullptr;
  ASSERT_EQ(dev::SubscribeToChanges(a, Record, &calls, &sub_a), dev::kNoErr);
  ASSERT_EQ(dev::SubscribeToChanges(b, Record, &calls, &sub_b), dev::kNoErr);
  // A trailing slash on the posted path still reaches only the subscriber of folder a.
  dev::PostChange(root_ + "/a/");
  EXPECT_EQ(calls.subscriptions, std::vector<void*>{sub_a});
  calls.subscriptions.clear();
  dev::HoldChanges();
  dev::PostChange(root_ + "/b");
  dev::PostChange(root_ + "/a");
  // While held, nothing is delivered.
  dev::PostChange(root_ + "/b");
  EXPECT_TRUE(calls.subscriptions.empty());
  dev::ReleaseChanges();
  // On release, the two posts for b arrive as one, and b comes before a, in the order each was
  // first posted.
  EXPECT_EQ(calls.subscriptions, (std::vector<void*>{sub_b, sub_a}));
  EXPECT_EQ(dev::Unsubscribe(sub_a), dev::kNoErr);
  // A second unsubscribe of the same handle is refused.
  EXPECT_EQ(dev::Unsubscribe(sub_a), dev::kBadParameter);
  calls.subscriptions.clear();
  dev::PostChange(root_ + "/a");
  EXPECT_TRUE(calls.subscriptions.empty());
}

TEST_F(DevicesFolder, UrlDataKeepsToItsLimit) {
  Touch(root_ + "/f.xml", "12345");
  std::string bytes;
  const std::string url = kv::panels::FileUrlFromPath(root_ + "/f.xml");
  // A limit equal to the file's 5 bytes is accepted, but a limit of 4 refuses the load instead of
  // cutting it.
  EXPECT_EQ(dev::LoadUrlData(url, 5, &bytes), dev::kNoErr);
  EXPECT_EQ(bytes, "12345");
  EXPECT_EQ(dev::LoadUrlData(url, 4, &bytes), dev::kBadParameter);
  EXPECT_EQ(dev::LoadUrlData(kv::panels::FileUrlFromPath(root_ + "/none"), 5, &bytes),
            dev::kNotFound);
  // A folder URL and a non-file URL are both refused as bad parameters.
  EXPECT_EQ(dev::LoadUrlData(kv::panels::FileUrlFromPath(root_), 5, &bytes), dev::kBadParameter);
  EXPECT_EQ(dev::LoadUrlData("http://example.invalid/f.xml", 5, &bytes), dev::kBadParameter);
}

TEST_F(DevicesFolder, UrlDataOfAFifoIsRefusedWithoutWaitingOnIt) {
  ASSERT_TRUE(kv_test::MakeFifo(root_ + "/description.plist"));
  const std::string url = kv::panels::FileUrlFromPath(root_ + "/description.plist");
  // Opening a FIFO for reading could block. ReturnsTrueWithin(5, ...) fails the test instead of
  // hanging it if the load waits.
  EXPECT_TRUE(kv_test::ReturnsTrueWithin(5, [&] {
    std::string bytes;
    return dev::LoadUrlData(url, 1000, &bytes) == dev::kBadParameter;
  }));
}

// The DOCTYPE declares an entity pointing at the secret file. The reader may either parse without
// resolving the entity or refuse the whole list, and both outcomes are accepted below.
TEST_F(DevicesFolder, DescriptionsAreReadWithoutLoadingExternalEntities) {
  Touch(root_ + "/secret", "TOP SECRET");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + root_ +
      "/secret\">]>\n<plist version=\"1.0\"><dict><key>DeviceName</key><string>&x;</string>"
      "<key>n</key><integer>-5</integer><key>r</key><real>2.5</real>"
      "<key>a</key><array><true/><false/></array></dict></plist>";
  dev::PlistValue* value = nullptr;
  std::string error;
  const int32_t status = dev::ReadPropertyList(xml, &value, &error);
  // On success, DeviceName must not contain the file's text, and the other value types must still
  // come through.
  if (status == dev::kNoErr) {
    const dev::PlistValue* name = value->Find("DeviceName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text.find("SECRET"), std::string::npos);
    EXPECT_EQ(value->Find("n")->integer, -5);
    EXPECT_EQ(value->Find("r")->real, 2.5);
    ASSERT_EQ(value->Find("a")->items.size(), 2u);
    EXPECT_TRUE(value->Find("a")->items[0].boolean);
  } else {
    EXPECT_FALSE(error.empty());
  }
  // Called on both paths, whether or not a value was produced.
  dev::ReleasePropertyList(value);
}

struct BadPlistCase {
  const char* label;
  std::string bytes;
};

class BadDescriptions : public ::testing::TestWithParam<BadPlistCase> {};

TEST_P(BadDescriptions, AreRefusedWithAComplaint) {
  dev::PlistValue* value = nullptr;
  std::string error;
  EXPECT_EQ(dev::ReadPropertyList(GetParam().bytes, &value, &error), dev::kBadParameter)
      << GetParam().label;
  // A refused list leaves `value` null and gives a non-empty complaint.
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(error.empty());
}

// Builds `depth` nested arrays inside one plist, all opened and then all closed. A depth of 100 is
// refused.
std::string Nested(int depth) {
  std::string s = "<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) s += "<array>";
  for (int i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

INSTANTIATE_TEST_SUITE_P(Table, BadDescriptions,
                         ::testing::ValuesIn(std::vector<BadPlistCase>{
                             {"empty", ""},
                             {"text", "DeviceName = FireStore"},
                             {"unclosed", "<plist version=\"1.0\"><dict><key>a</key>"},
                             {"nested too deep", Nested(100)},
                         }),
                         [](const auto& info) { return kv_test::FieldName(info.param.label); });

// Lists on which libplist itself would crash or never finish: refused before it sees them.
TEST(HostileDescriptions, AreRefusedWithAComplaint) {
  // Each hostile case must be refused with no value and a complaint; `why` names the case in
  // failure messages.
  for (const kv_test::HostilePlist& hostile : kv_test::HostilePlists()) {
    dev::PlistValue* value = nullptr;
    std::string error;
    EXPECT_EQ(dev::ReadPropertyList(hostile.bytes, &value, &error), dev::kBadParameter)
        << hostile.why;
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(error.empty()) << hostile.why;
  }
}

TEST(SerabusRegistry, ListsTheDevicesSet) {
  // Setting the list replaces it and keeps the given order, so index 1 is the second device.
  dev::SetSerabusDevices({{"FS-4", "Acme"}, {"DR-1", "Other"}});
  ASSERT_EQ(dev::SerabusDevices().size(), 2u);
  EXPECT_EQ(dev::SerabusDevices()[1].vendor, "Other");
  // An empty list clears the registry.
  dev::SetSerabusDevices({});
  EXPECT_TRUE(dev::SerabusDevices().empty());
}

}  // namespace
