// User defaults: the root, domain files, the standard search order and the writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kv::testing::ReadFile;
using kv::testing::ScopedEnv;
using kv::testing::WriteFile;
using kv_test::ScratchFolder;
using Strings = std::vector<std::string>;

// Fixture that gives each test its own scratch folder as the defaults root. root_ is declared
// before env_, so env_ can read its path when built. Members are destroyed in reverse order, so
// KV_ROOT is restored before the folder goes away.
class UserDefaults : public ::testing::Test {
 protected:
  ScratchFolder root_;
  // KV_ROOT points at the scratch folder for the whole test, so every defaults call made without a
  // host root lands inside it.
  ScopedEnv env_{"KV_ROOT", root_.path()};

  // Builds the path the tests expect DomainPath to return, with no name checks of its own. For
  // example, domain "d" under root /tmp/x gives "/tmp/x/defaults/d.plist".
  std::string DomainFile(const std::string& domain) {
    return root_.path() + "/defaults/" + domain + ".plist";
  }
};

// Root() is resolved in this order: a non-empty KV_ROOT, else HOME followed by "/.kavanta", else
// the relative ".kavanta".
TEST(UserDefaultsRoot, FromEnvironment) {
  struct Case {
    std::optional<std::string> kvRoot;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/scratch/root", "/home/u", "/scratch/root"},  // KV_ROOT wins
      {"", "/home/u", "/home/u/.kavanta"},            // empty KV_ROOT counts as unset
      {std::nullopt, "/home/u", "/home/u/.kavanta"},
      {std::nullopt, std::nullopt, ".kavanta"},  // no HOME either
  };
  for (const Case& c : cases) {
    // Both ScopedEnv objects last one iteration, so each case restores the environment before the
    // next. A nullopt field unsets the variable instead of leaving the previous value in place.
    ScopedEnv root("KV_ROOT", c.kvRoot);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(kv::bundles::defaults::Root(), c.expected);
  }
}

// A root set by the host overrides KV_ROOT, and DomainPath follows that root as well.
TEST(UserDefaultsRoot, TheHostsRootComesBeforeTheEnvironment) {
  ScopedEnv root("KV_ROOT", "/scratch/env");
  kv::bundles::defaults::SetRoot("/scratch/host");
  EXPECT_EQ(kv::bundles::defaults::Root(), "/scratch/host");
  EXPECT_EQ(kv::bundles::defaults::DomainPath("d"), "/scratch/host/defaults/d.plist");
  // An empty root clears the host override. Left set, it would make every later test in the
  // process resolve under /scratch/host.
  kv::bundles::defaults::SetRoot("");
  EXPECT_EQ(kv::bundles::defaults::Root(), "/scratch/env");
}

// Each typed writer keeps its plist type. The string "12" does not read back as the integer 12,
// and true does not read back as an integer.
TEST_F(UserDefaults, IntegerAndBooleanRoundTripAndKeepTheirTypes) {
  ASSERT_TRUE(kv::bundles::defaults::WriteInteger("d", "count", -7));
  ASSERT_TRUE(kv::bundles::defaults::WriteBoolean("d", "flag", true));
  ASSERT_TRUE(kv::bundles::defaults::WriteString("d", "text", "12"));
  EXPECT_EQ(kv::bundles::defaults::ReadInteger("d", "count"), -7);
  EXPECT_EQ(kv::bundles::defaults::ReadBoolean("d", "flag"), true);
  // A value of another type reads as absent.
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger("d", "text"));
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger("d", "flag"));
  EXPECT_FALSE(kv::bundles::defaults::ReadBoolean("d", "count"));
  EXPECT_FALSE(kv::bundles::defaults::ReadString("d", "count"));
  // The file is read as raw text, so the on-disk XML form is checked, not only what the readers
  // report.
  const std::string xml = ReadFile(DomainFile("d"));
  EXPECT_NE(xml.find("<integer>-7</integer>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
}

// Every kind of value through its own writer and reader, the whole domain at
// once, and the same file after the outside tool rewrote it as binary.
TEST_F(UserDefaults, EveryKindRoundTripsAndTheOutsideToolReadsTheFile) {
  using kv::bundles::defaults::Array;
  using kv::bundles::defaults::Dictionary;
  using kv::bundles::defaults::Value;
  struct Case {
    const char* key;
    Value value;
    const char* xml;  // a fragment the written file holds
  };
  const Case cases[] = {
      {"text", Value("a & <b>"), "<string>a &amp; &lt;b&gt;</string>"},
      {"count", Value(int32_t{-7}), "<integer>-7</integer>"},
      {"flag", Value(true), "<true/>"},
      {"list", Value(Array{"x", int32_t{2}, false}), "<string>x</string>"},
      {"empty list", Value(Array{}), "<array/>"},
      {"preset",
       Value(Dictionary{{"name", "35mm 4-perf"},
                        {"rate", int32_t{24}},
                        {"flags", Array{true, Dictionary{{"deep", "yes"}}}}}),
       "<key>deep</key>"},
      {"empty dict", Value(Dictionary{}), "<dict/>"},
  };
  // Collects every written key and value. insert_or_assign keeps the last value for each key, so
  // after the loop `all` should equal the whole domain as ReadDomain returns it.
  Dictionary all;
  for (const Case& c : cases) {
    bool written = false;
    // The writer and reader are chosen by the alternative that Value's data holds. A kind with no
    // branch here leaves written false, and the ASSERT below fails and names the key.
    if (const auto* text = std::get_if<std::string>(&c.value.data)) {
      written = kv::bundles::defaults::WriteString("d", c.key, *text);
      EXPECT_EQ(kv::bundles::defaults::ReadString("d", c.key), *text);
    } else if (const auto* number = std::get_if<int32_t>(&c.value.data)) {
      written = kv::bundles::defaults::WriteInteger("d", c.key, *number);
      EXPECT_EQ(kv::bundles::defaults::ReadInteger("d", c.key), *number);
    } else if (const auto* flag = std::get_if<bool>(&c.value.data)) {
      written = kv::bundles::defaults::WriteBoolean("d", c.key, *flag);
      EXPECT_EQ(kv::bundles::defaults::ReadBoolean("d", c.key), *flag);
    } else if (const auto* items = std::get_if<Array>(&c.value.data)) {
      written = kv::bundles::defaults::WriteArray("d", c.key, *items);
      EXPECT_EQ(kv::bundles::defaults::ReadArray("d", c.key), *items);
      // An array must not also read as a dictionary, and the dictionary branch checks the reverse.
      EXPECT_FALSE(kv::bundles::defaults::ReadDictionary("d", c.key));
    } else if (const auto* entries = std::get_if<Dictionary>(&c.value.data)) {
      written = kv::bundles::defaults::WriteDictionary("d", c.key, *entries);
      EXPECT_EQ(kv::bundles::defaults::ReadDictionary("d", c.key), *entries);
      EXPECT_FALSE(kv::bundles::defaults::ReadArray("d", c.key));
    }
    ASSERT_TRUE(written) << c.key;
    // The fragment shows how the written file is encoded. For example, "a & <b>" must appear as "a
    // &amp; &lt;b&gt;", and an empty array as "<array/>".
    EXPECT_NE(ReadFile(DomainFile("d")).find(c.xml), std::string::npos) << c.key;
    all.insert_or_assign(c.key, c.value);
  }
  EXPECT_EQ(kv::bundles::defaults::ReadDomain("d"), all);
  // The outside tool converts the XML domain into bin.plist in the same folder. ReadDomain("bin")
  // must then give the same dictionary from the binary form.
  const std::string command =
      "plistutil -i '" + DomainFile("d") + "' -o '" + DomainFile("bin") + "' -f bin";
  ASSERT_EQ(std::system(command.c_str()), 0) << "plistutil (libplist-utils) is needed";
  // The "bplist" header proves the tool produced the binary form rather than copying the XML.
  ASSERT_EQ(ReadFile(DomainFile("bin")).substr(0, 6), "bplist");
  EXPECT_EQ(kv::bundles::defaults::ReadDomain("bin"), all);
}

// D holds a real, an integer of 2^32, data, and a date inside an array. The readers drop each of
// these and keep only s and the array with its integer 3.
TEST_F(UserDefaults, NestedValuesOfOtherKindsAreLeftOut) {
  WriteFile(DomainFile("d"),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>D</key><dict>"
            "<key>r</key><real>1.5</real><key>big</key><integer>4294967296</integer>"
            "<key>b</key><data>AAE=</data><key>s</key><string>kept</string>"
            "<key>a</key><array><date>2020-01-01T00:00:00Z</date><integer>3</integer></array>"
            "</dict></dict></plist>");
  using kv::bundles::defaults::Array;
  using kv::bundles::defaults::Dictionary;
  EXPECT_EQ(kv::bundles::defaults::ReadDictionary("d", "D"),
            (Dictionary{{"s", "kept"}, {"a", Array{int32_t{3}}}}));
  // A domain with no file reads as nullopt, not as an empty dictionary.
  EXPECT_EQ(kv::bundles::defaults::ReadDomain("missing"), std::nullopt);
}

// A NUL byte at any depth makes the whole write fail: in a nested array's string, in a dictionary
// key, or in a dictionary value. The byte comparison at the end shows not even the valid parts
// reached the file.
TEST_F(UserDefaults, ANulByteDeepInsideRefusesTheWholeWrite) {
  using kv::bundles::defaults::Array;
  using kv::bundles::defaults::Dictionary;
  ASSERT_TRUE(kv::bundles::defaults::WriteString("d", "K", "v"));
  const std::string before = ReadFile(DomainFile("d"));
  EXPECT_FALSE(
      kv::bundles::defaults::WriteArray("d", "A", Array{"ok", Array{std::string("a\0b", 3)}}));
  EXPECT_FALSE(
      kv::bundles::defaults::WriteDictionary("d", "D", Dictionary{{std::string("k\0", 2), "v"}}));
  EXPECT_FALSE(
      kv::bundles::defaults::WriteDictionary("d", "D", Dictionary{{"k", std::string("v\0", 2)}}));
  EXPECT_EQ(ReadFile(DomainFile("d")), before);
}

// 4294967296 is 2^32, beyond the 32-bit range, so ReadInteger gives nullopt rather than a cut-down
// value.
TEST_F(UserDefaults, AnIntegerBeyond32BitsReadsAsAbsent) {
  WriteFile(DomainFile("d"),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>big</key><integer>4294967296</integer></dict></plist>");
  EXPECT_FALSE(kv::bundles::defaults::ReadInteger("d", "big"));
}

// DomainPath returns "" for an empty name, "." or "..", a name with a slash, or one with a NUL.
// Writers and readers given such a name fail instead of touching a path outside the defaults
// folder.
TEST_F(UserDefaults, DomainPathRefusesNamesThatAreNotPlainFileNames) {
  EXPECT_EQ(kv::bundles::defaults::DomainPath("parcelo"), DomainFile("parcelo"));
  // kGlobalDomain maps to global.plist.
  EXPECT_EQ(kv::bundles::defaults::DomainPath(kv::bundles::defaults::kGlobalDomain),
            DomainFile("global"));
  // The explicit length 3 keeps the embedded NUL, which a plain literal would end at.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("../x"), std::string_view("a\0b", 3)}) {
    EXPECT_EQ(kv::bundles::defaults::DomainPath(bad), "") << bad;
    EXPECT_FALSE(kv::bundles::defaults::WriteString(bad, "Key", "v"));
    EXPECT_EQ(kv::bundles::defaults::ReadString(bad, "Key"), std::nullopt);
  }
}

// Markup, quotes and non-ASCII bytes survive a round trip. An empty array reads back as an empty
// vector, which is distinct from the nullopt given for a missing key.
TEST_F(UserDefaults, StringAndArrayRoundTrip) {
  const Strings languages = {"French", "English", "de", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                             "with <markup> & \"quotes\""};
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("parcelo", "TamrikLanguages", languages));
  ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "Name", "a & b"));
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("parcelo", "Empty", {}));
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray("parcelo", "TamrikLanguages"), languages);
  EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "Name"), "a & b");
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray("parcelo", "Empty"), Strings{});
  // Each reader sees only its own type.
  EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "TamrikLanguages"), std::nullopt);
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray("parcelo", "Name"), std::nullopt);
  EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "Missing"), std::nullopt);
  // "other" has no file, so a key in one domain is never seen through another.
  EXPECT_EQ(kv::bundles::defaults::ReadString("other", "Name"), std::nullopt);
}

TEST_F(UserDefaults, WrittenFileIsWellFormedXml) {
  ASSERT_TRUE(
      kv::bundles::defaults::WriteStringArray("parcelo", "TamrikLanguages", {"a<b", "c&d"}));
  // The external XML checker returns 0 only when the escaped file is well formed.
  const std::string command = "xmllint --noout '" + DomainFile("parcelo") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(DomainFile("parcelo")).find(".tmp"), std::string::npos);
  // No temporary file is left beside it.
  std::size_t files = 0;
  // Only parcelo.plist may remain in the folder, so any temporary file the writer used must be
  // gone after a successful write.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_.path() + "/defaults")) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// The Standard* lookups try the named domain first, then "global".
TEST_F(UserDefaults, StandardSearchesOwnDomainThenGlobal) {
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("global", "TamrikLanguages", {"English"}));
  ASSERT_TRUE(kv::bundles::defaults::WriteString("global", "Only", "global"));
  EXPECT_EQ(kv::bundles::defaults::StandardStringArray("parcelo", "TamrikLanguages"),
            Strings{"English"});
  ASSERT_TRUE(kv::bundles::defaults::WriteStringArray("parcelo", "TamrikLanguages", {"French"}));
  EXPECT_EQ(kv::bundles::defaults::StandardStringArray("parcelo", "TamrikLanguages"),
            Strings{"French"});
  EXPECT_EQ(kv::bundles::defaults::StandardString("parcelo", "Only"), "global");
  // A value of another type in the own domain is passed over.
  ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "TamrikLanguages", "French"));
  EXPECT_EQ(kv::bundles::defaults::StandardStringArray("parcelo", "TamrikLanguages"),
            Strings{"English"});
  // nullopt when neither domain holds the key.
  EXPECT_EQ(kv::bundles::defaults::StandardStringArray("parcelo", "Nowhere"), std::nullopt);
}

TEST_F(UserDefaults, ArrayKeepsOnlyStringElements) {
  WriteFile(DomainFile("global"),
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>L</key><array>"
            "<string>a</string><integer>7</integer><dict/><string>b</string>"
            "</array></dict></plist>\n");
  // Non-string elements are dropped, and the strings keep their order.
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray("global", "L"), (Strings{"a", "b"}));
}

// Each case is a file that cannot be read as a dictionary. Reading it gives nullopt.
TEST_F(UserDefaults, UnreadableFileReadsAsEmptyAndIsReplacedByAWrite) {
  const std::string cases[] = {
      "",                                            // empty file
      "garbage",                                     // not a property list
      "<?xml version=\"1.0\"?><plist><dict><key>L",  // truncated
      "bplist00\x01\x02\x03",                        // binary header, nothing behind it
      "<?xml version=\"1.0\"?><plist><string>x</string></plist>",  // not a dictionary
  };
  for (const std::string& text : cases) {
    WriteFile(DomainFile("parcelo"), text);
    EXPECT_EQ(kv::bundles::defaults::ReadStringArray("parcelo", "L"), std::nullopt) << text;
    // The write does not fail on the bad contents: it replaces them with a fresh dictionary that
    // reads back.
    ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "K", "v")) << text;
    EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "K"), "v") << text;
  }
}

// Writes are refused for keys or values with an embedded NUL and for an empty key. The exact byte
// comparison shows the file was not rewritten.
TEST_F(UserDefaults, RefusedWriteLeavesTheFileAsItWas) {
  ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "K", "v"));
  const std::string before = ReadFile(DomainFile("parcelo"));
  EXPECT_FALSE(kv::bundles::defaults::WriteString("parcelo", std::string_view("K\0x", 3), "w"));
  EXPECT_FALSE(kv::bundles::defaults::WriteString("parcelo", "K", std::string_view("w\0x", 3)));
  EXPECT_FALSE(kv::bundles::defaults::WriteStringArray("parcelo", "K", {std::string("a\0b", 3)}));
  EXPECT_FALSE(kv::bundles::defaults::WriteString("parcelo", "", "w"));
  EXPECT_EQ(ReadFile(DomainFile("parcelo")), before);
}

TEST_F(UserDefaults, WriteFailsWhenTheFolderCannotBeMade) {
  // A regular file stands where the root folder should be, so creating its defaults folder fails
  // and the write returns false.
  WriteFile(root_.path() + "/blocked", "a file where a folder should be");
  // Overrides the fixture's KV_ROOT until the test ends, then puts the fixture's value back.
  ScopedEnv env("KV_ROOT", root_.path() + "/blocked");
  EXPECT_FALSE(kv::bundles::defaults::WriteString("parcelo", "K", "v"));
}

TEST_F(UserDefaults, RemoveKey) {
  // RemoveKey returns true when there is no file or no such key, so repeating it is harmless.
  EXPECT_TRUE(kv::bundles::defaults::RemoveKey("parcelo", "K"));  // no file: nothing to remove
  ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "K", "v"));
  ASSERT_TRUE(kv::bundles::defaults::WriteString("parcelo", "J", "w"));
  EXPECT_TRUE(kv::bundles::defaults::RemoveKey("parcelo", "K"));
  EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "K"), std::nullopt);
  // Only the named key is removed; J stays.
  EXPECT_EQ(kv::bundles::defaults::ReadString("parcelo", "J"), "w");
  EXPECT_TRUE(kv::bundles::defaults::RemoveKey("parcelo", "K"));
}

TEST_F(UserDefaults, ReadsBinaryDomainFile) {
  // A binary property list (written by the outside tool) reads like an XML one.
  WriteFile(DomainFile("global") + ".xml",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>TamrikLanguages</key>"
            "<array><string>de</string><string>English</string></array></dict></plist>\n");
  const std::string command =
      "plistutil -i '" + DomainFile("global") + ".xml' -o '" + DomainFile("global") + "' -f bin";
  ASSERT_EQ(std::system(command.c_str()), 0) << "plistutil (libplist-utils) is needed";
  ASSERT_EQ(ReadFile(DomainFile("global")).substr(0, 6), "bplist");
  EXPECT_EQ(kv::bundles::defaults::ReadStringArray("global", "TamrikLanguages"),
            (Strings{"de", "English"}));
}

}  // namespace

namespace {

// Property-list files of one dictionary, written as the defaults are.
TEST(DictionaryFiles, RoundTripAndNeverWriteThroughANameLeftBesideThem) {
  kv_test::ScratchFolder dir;
  const std::string path = dir.path() + "/settings.plist";
  kv::bundles::defaults::Dictionary d;
  d.emplace("FontSize", int32_t{9});
  d.emplace("includeCutList", true);
  d.emplace("listcolumns", kv::bundles::defaults::Array{"column-time"});
  // A link someone left under the first temporary name is not followed.
  const std::string victim = dir.path() + "/victim";
  kv::testing::WriteFile(victim, "kept");
  // Places a symlink to victim under the first temporary name the writer tries, built from the
  // process id and a trailing ".0".
  std::filesystem::create_symlink(victim, path + ".tmp." + std::to_string(::getpid()) + ".0");
  ASSERT_TRUE(kv::bundles::defaults::WriteDictionaryFile(path, d));
  // victim still says "kept", so the write did not follow the link.
  EXPECT_EQ(kv::testing::ReadFile(victim), "kept");
  EXPECT_EQ(kv::bundles::defaults::ReadDictionaryFile(path), d);
  EXPECT_FALSE(kv::bundles::defaults::ReadDictionaryFile(dir.path() + "/missing.plist"));
  kv::testing::WriteFile(dir.path() + "/list.plist",
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  // A list whose top value is an array is refused, because only a dictionary is read.
  EXPECT_FALSE(kv::bundles::defaults::ReadDictionaryFile(dir.path() + "/list.plist"));
  // A NUL byte cannot be written, and the file stays as it was.
  kv::bundles::defaults::Dictionary bad;
  bad.emplace("k", std::string("a\0b", 3));
  // A NUL in a value refuses the write. The dictionary read next is still the earlier d,
  // unchanged.
  EXPECT_FALSE(kv::bundles::defaults::WriteDictionaryFile(path, bad));
  EXPECT_EQ(kv::bundles::defaults::ReadDictionaryFile(path), d);
}

}  // namespace
