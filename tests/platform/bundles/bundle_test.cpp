// Bundle directories: opening, Info values, executable and localized resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kv::testing::WriteFile;
using kv_test::ScratchFolder;

// Every fixture path starts from the KV_TEST_DATA macro, so the bundle fixtures can move by
// changing this one prefix.
const std::string kData = std::string(KV_TEST_DATA) + "/bundleinfo";
// Several tests share this bundle: the XML identifier case, the executable check, the path
// spellings and every localized resource lookup.
const std::string kLocalized = kData + "/Localized.bundle";

// The body goes unchanged between the opening and closing dict tags, so callers must pass complete
// key/value elements; the result is an XML list whose top level is a dictionary.
std::string InfoPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "</dict>\n</plist>\n";
}

// Each path must give nullptr. The last case is built with an explicit length of 2 because a plain
// literal would end at the NUL, so it names a real bundle followed by hidden bytes.
TEST(KvBundleOpen, RefusesWhatIsNotADirectory) {
  const std::string cases[] = {
      "",                                  // empty path
      kData + "/Missing.bundle",           // nothing there
      kData + "/NotABundle.txt",           // a regular file
      kLocalized + std::string("\0x", 2),  // embedded NUL
  };
  for (const std::string& path : cases) {
    // Streaming the path into the expectation shows which case failed; the empty case prints as
    // nothing.
    EXPECT_EQ(kv::bundles::OpenBundle(path), nullptr) << path;
  }
}

// One parameter holds a folder name under kData and the identifier expected from it, or nullopt
// when Identifier must find none.
struct IdentifierCase {
  const char* bundle;
  std::optional<std::string> identifier;
};

// gtest uses this overload to print a parameter in failure messages; printing only the bundle name
// keeps them short.
void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << c.bundle; }

class BundleIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

// OpenBundle must succeed even for Malformed.bundle: a bad Info still gives a bundle, just one
// without values.
TEST_P(BundleIdentifier, ReadsInfoPlist) {
  const auto bundle = kv::bundles::OpenBundle(kData + "/" + GetParam().bundle);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::Identifier(*bundle), GetParam().identifier);
}

// The naming lambda builds each instance's name from its index and bundle folder through
// FieldsName.
INSTANTIATE_TEST_SUITE_P(
    KvBundles, BundleIdentifier,
    ::testing::ValuesIn(std::vector<IdentifierCase>{
        {"Localized.bundle", "org.kavanta.parcelo.localized"},  // XML property list
        {"Binary.bundle", "org.kavanta.parcelo.binary"},        // binary property list
        {"NoIdentifier.bundle", std::nullopt},                  // key absent
        {"Malformed.bundle", std::nullopt},                     // truncated XML: opens, no values
    }),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.bundle); });

// An empty CFBundleIdentifier reads back as "" from InfoString but as nullopt from Identifier, so
// Identifier also rejects empty strings. Integer and array values count as absent, and non-ASCII
// bytes in a string come back unchanged.
TEST(KvBundle, InfoValuesOfOtherTypesAndEmptyIdentifierAreAbsent) {
  ScratchFolder dir;
  const std::string path = dir.path() + "/Odd.bundle";
  WriteFile(path + "/Contents/Info.plist",
            InfoPlist("<key>CFBundleIdentifier</key><string></string>\n"
                      "<key>Count</key><integer>3</integer>\n"
                      "<key>List</key><array><string>a</string></array>\n"
                      "<key>Name</key><string>Odd \xC3\xA9</string>\n"));
  const auto bundle = kv::bundles::OpenBundle(path);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::Identifier(*bundle), std::nullopt);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundleIdentifier"), "");
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "Count"), std::nullopt);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "List"), std::nullopt);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "Name"), "Odd \xC3\xA9");
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "Missing"), std::nullopt);
}

// A well-formed list whose root is an array still opens, but no key can be found in it.
TEST(KvBundle, TopLevelThatIsNotADictionaryGivesNoValues) {
  ScratchFolder dir;
  const std::string path = dir.path() + "/Array.bundle";
  WriteFile(path + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><string>x</string>"
            "</array></plist>\n");
  const auto bundle = kv::bundles::OpenBundle(path);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundleIdentifier"), std::nullopt);
}

// Lengths 8, 20, half and one short are kept; the size check above 40 keeps them increasing. A
// 100-byte file, for example, gives cuts of 8, 20, 50 and 99.
TEST(KvBundle, TruncatedBinaryPlistGivesNoValues) {
  ScratchFolder dir;
  const std::string whole = kv::testing::ReadFile(kData + "/Binary.bundle/Contents/Info.plist");
  ASSERT_GT(whole.size(), 40u);
  for (std::size_t keep : {std::size_t{8}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
    // Each cut gets its own folder named by its length, so no cut reads another's Info.
    const std::string path = dir.path() + "/Cut" + std::to_string(keep) + ".bundle";
    WriteFile(path + "/Contents/Info.plist", whole.substr(0, keep));
    const auto bundle = kv::bundles::OpenBundle(path);
    ASSERT_NE(bundle, nullptr) << keep;
    EXPECT_EQ(kv::bundles::Identifier(*bundle), std::nullopt) << keep;
  }
}

// For each source, 0 to size-1 bytes are kept and every byte is set to each of four values. A
// 500-byte file gives 500 + 2000 = 2500 texts.
TEST(KvBundle, DamagedInfoOpensWithoutCrashing) {
  // Every truncation and a set of byte changes of both formats: the bundle
  // still opens, and whatever identifier survives is a string.
  ScratchFolder dir;
  const std::string path = dir.path() + "/Damaged.bundle";
  for (const char* source : {"Binary.bundle", "Localized.bundle"}) {
    const std::string whole = kv::testing::ReadFile(kData + "/" + source + "/Contents/Info.plist");
    std::vector<std::string> damaged;
    // keep starts at 0, so the empty file is tried, but the whole file never is.
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
      damaged.push_back(whole.substr(0, keep));
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
        std::string changed = whole;
        changed[at] = static_cast<char>(value);
        damaged.push_back(changed);
      }
    }
    for (const std::string& text : damaged) {
      // Every damaged text goes to the same path, and a fresh bundle is opened from it each time.
      WriteFile(path + "/Contents/Info.plist", text);
      const auto bundle = kv::bundles::OpenBundle(path);
      ASSERT_NE(bundle, nullptr);
      (void)kv::bundles::Identifier(*bundle);
      (void)kv::bundles::ExecutablePath(*bundle);
    }
  }
}

// A binary list can hold a key with a NUL in it (a UTF-16 key with a zero
// unit), on which libplist aborts the process when the key is read: such an
// Info is refused whole, and the bundle opens as one without Info values.
TEST(KvBundle, KeyHoldingANulRefusesTheWholeInfo) {
  ScratchFolder dir;
  const std::string path = dir.path() + "/NulKey.bundle";
  WriteFile(
      path + "/Contents/Info.plist",
      kv::testing::ReadFile(kData + "/fuzz-crashes/bundle_info_fuzz/binary-key-with-nul.plist"));
  const auto bundle = kv::bundles::OpenBundle(path);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::InfoString(*bundle, "CFBundleExecutable"), std::nullopt);
  EXPECT_EQ(kv::bundles::Identifier(*bundle), std::nullopt);
  // The explicit length keeps the NUL in the looked-up key; without it the key would shrink to
  // "CF" and test something else.
  EXPECT_EQ(kv::bundles::InfoString(*bundle, std::string("CF\0", 3)), std::nullopt);
}

// Trailing slashes, a "." segment and a ".." through the parent must all give the same normal
// path, and Resources must always be Contents/Resources beneath it.
TEST(KvBundle, PathIsAbsoluteAndNormal) {
  const std::string spellings[] = {kLocalized, kLocalized + "/", kLocalized + "//",
                                   kData + "/./Localized.bundle",
                                   kData + "/../bundleinfo/Localized.bundle"};
  // The expected path is normalized too, so the comparison holds whatever form the KV_TEST_DATA
  // prefix takes.
  const std::string expected = fs::path(kLocalized).lexically_normal().string();
  for (const std::string& spelling : spellings) {
    const auto bundle = kv::bundles::OpenBundle(spelling);
    ASSERT_NE(bundle, nullptr) << spelling;
    EXPECT_EQ(kv::bundles::BundlePath(*bundle), expected) << spelling;
    EXPECT_EQ(kv::bundles::ResourcesPath(*bundle), expected + "/Contents/Resources");
  }
}

// The working directory is process-wide, so it is restored before any assertion can end the test
// early and leave later tests in kData.
TEST(KvBundle, RelativePathBecomesAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(kData);
  const auto bundle = kv::bundles::OpenBundle("Localized.bundle");
  fs::current_path(before);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::BundlePath(*bundle), fs::path(kLocalized).lexically_normal().string());
}

// A folder with no Contents/Info.plist still opens. A missing executable comes back as the empty
// string, not nullopt.
TEST(KvBundle, DirectoryWithoutInfoOpensEmpty) {
  ScratchFolder dir;
  const auto bundle = kv::bundles::OpenBundle(dir.path());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::Identifier(*bundle), std::nullopt);
  EXPECT_EQ(kv::bundles::ExecutablePath(*bundle), "");
}

// createFile puts an empty regular file in place; expectPath says whether ExecutablePath must name
// it.
struct ExecutableCase {
  const char* executable;  // CFBundleExecutable
  bool createFile;         // a regular file at Contents/Linux/<executable>
  bool expectPath;
};

// A path comes back only for a file that exists directly in Contents/Linux. "../Info.plist" is
// refused even though it would land on the Contents/Info.plist written just below.
TEST(KvBundle, ExecutablePath) {
  const ExecutableCase cases[] = {
      {"Tool", true, true},             // the usual layout
      {"Tool", false, false},           // named but missing
      {"", false, false},               // empty name
      {"../Info.plist", false, false},  // leaves the Linux folder
      {"..", false, false},             // the folder's parent
  };
  for (const ExecutableCase& c : cases) {
    // A fresh folder for each case keeps a file made for one case from satisfying another.
    ScratchFolder dir;
    WriteFile(dir.path() + "/Contents/Info.plist",
              InfoPlist(std::string("<key>CFBundleExecutable</key><string>") + c.executable +
                        "</string>\n"));
    if (c.createFile) {
      WriteFile(dir.path() + "/Contents/Linux/" + c.executable, "");
    }
    const auto bundle = kv::bundles::OpenBundle(dir.path());
    ASSERT_NE(bundle, nullptr);
    // The expected path is built from BundlePath, so the scratch folder's absolute spelling never
    // has to be known here.
    const std::string expected =
        c.expectPath ? kv::bundles::BundlePath(*bundle) + "/Contents/Linux/" + c.executable : "";
    EXPECT_EQ(kv::bundles::ExecutablePath(*bundle), expected) << c.executable;
  }
}

// The fixture's CFBundleExecutable must name a file Localized in Contents/Linux.
TEST(KvBundle, ExecutableOfTheDataBundle) {
  const auto bundle = kv::bundles::OpenBundle(kLocalized);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(kv::bundles::ExecutablePath(*bundle),
            kv::bundles::BundlePath(*bundle) + "/Contents/Linux/Localized");
}

// name takes type as its extension, subdir is looked up inside the .lproj folder, and localization
// names that folder. A nullopt in expected means the lookup must fail.
struct ResourceCase {
  std::string name;
  std::string type;
  std::string subdir;
  std::string localization;
  std::optional<std::string> expected;  // relative to Resources
};

void PrintTo(const ResourceCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.name) << " type " << ::testing::PrintToString(c.type) << " in "
      << ::testing::PrintToString(c.subdir) << " of " << ::testing::PrintToString(c.localization);
}

class LocalizedResource : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(LocalizedResource, Lookup) {
  const ResourceCase& c = GetParam();
  const auto bundle = kv::bundles::OpenBundle(kLocalized);
  ASSERT_NE(bundle, nullptr);
  std::optional<std::string> expected;
  if (c.expected) {
    // Relative answers are joined to ResourcesPath at run time because the fixture's absolute
    // location is not fixed.
    expected = kv::bundles::ResourcesPath(*bundle) + "/" + *c.expected;
  }
  EXPECT_EQ(kv::bundles::LocalizedResourcePath(*bundle, c.name, c.type, c.subdir, c.localization),
            expected);
}

// These cases show that type is joined with one dot whether or not it starts with one.
// Localization must match a .lproj folder name exactly, with no case folding and no mapping
// between language names and codes. Files outside .lproj are never found, and no name, type,
// subdir or localization may lead outside the localized folder.
INSTANTIATE_TEST_SUITE_P(
    KvBundles, LocalizedResource,
    ::testing::ValuesIn(std::vector<ResourceCase>{
        {"Greeting.txt", "", "", "English", "English.lproj/Greeting.txt"},
        {"Greeting", "txt", "", "English", "English.lproj/Greeting.txt"},
        {"Greeting", ".txt", "", "French", "French.lproj/Greeting.txt"},  // leading dot
        {"Greeting.txt", "", "", "de", "de.lproj/Greeting.txt"},
        {"Only French.txt", "", "", "French", "French.lproj/Only French.txt"},  // blank in name
        {"Only French.txt", "", "", "English", std::nullopt},  // not in that language
        {"Greeting.txt", "", "", "english", std::nullopt},     // names match exactly
        {"Greeting.txt", "", "", "en", std::nullopt},          // no name/code pairing
        {"Global.txt", "", "", "English", std::nullopt},       // not localized
        {"Note.txt", "", "Sub", "English", "English.lproj/Sub/Note.txt"},
        {"Note", "txt", "Sub/", "English", "English.lproj/Sub/Note.txt"},  // trailing slash
        {"Greeting.txt", "", ".", "English",
         "English.lproj/Greeting.txt"},                   // "." is the folder itself
        {"Sub", "", "", "English", "English.lproj/Sub"},  // a folder is a resource
        // Nothing may lead out of the localized folder.
        {"../English.lproj/Greeting.txt", "", "", "French", std::nullopt},
        {"Greeting.txt", "", "", "../Resources/English", std::nullopt},
        {"Greeting.txt", "", "", "..", std::nullopt},
        {"Info.plist", "", "../../..", "English", std::nullopt},
        {"Info.plist", "", "Sub/../..", "English", std::nullopt},
        {"Info.plist", "", "/etc", "English", std::nullopt},
        {"Greeting", "txt/x", "", "English", std::nullopt},
        {"..", "", "", "English", std::nullopt},
        {".", "", "", "English", std::nullopt},
        // Empty and NUL-bearing names.
        {"", "", "", "English", std::nullopt},
        {"Greeting.txt", "", "", "", std::nullopt},
        {std::string("Greeting.txt\0x", 14), "", "", "English", std::nullopt},
        {"Greeting.txt", "", "", std::string("English\0", 8), std::nullopt},
    }),
    [](const auto& info) {
      // The name draws on all four fields plus the index, so cases that differ only in subdir or
      // localization still get distinct names.
      return kv_test::FieldsName(info.index, info.param.name, info.param.type, info.param.subdir,
                                 info.param.localization);
    });

}  // namespace
