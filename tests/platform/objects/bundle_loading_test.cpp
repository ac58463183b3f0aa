// Bundles: opening, Info dictionaries, the trust rule, and the class entry
// through which a bundle's code registers its classes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "platform/objects/kvobjects.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace plist = kv::objects::plist;
using kv::objects::Bundle;
using kv::objects::LoadResult;
using kv_test::AddMode;
using kv_test::CaseName;
using Scratch = kv_test::ScratchFolder;

const std::string kRoot = KV_OBJECTS_TEST_ROOT;

// Collects the names of the classes that Classes() answers, in that order.
std::vector<std::string> ClassNames(const Bundle& bundle) {
  std::vector<std::string> names;
  for (const kv::objects::Class* cls : bundle.Classes()) names.push_back(cls->Name());
  return names;
}

TEST(BundleClasses, BelongToTheBundleThatRegisteredThem) {
  Bundle* bundle = Bundle::Open(kRoot + "/Classes.bundle");
  ASSERT_NE(bundle, nullptr);
  // Opening reads the bundle without loading its code.
  EXPECT_FALSE(bundle->IsLoaded());
  ASSERT_EQ(bundle->Load(), LoadResult::kLoaded);
  // After loading, the bundle answers exactly the classes its entry registered, Alpha then Beta.
  EXPECT_EQ(ClassNames(*bundle), (std::vector<std::string>{"Alpha", "Beta"}));
  // "KvPrincipalClass" names the principal class.
  ASSERT_NE(bundle->PrincipalClass(), nullptr);
  EXPECT_EQ(bundle->PrincipalClass()->Name(), "Beta");

  const kv::objects::Class* alpha = bundle->ClassNamed("Alpha");
  ASSERT_NE(alpha, nullptr);
  // A class points back at its bundle and can make instances of itself.
  EXPECT_EQ(alpha->OwningBundle(), bundle);
  EXPECT_TRUE(alpha->ConformsTo(kv::objects::ProtocolNamed("TestProtocol")));
  EXPECT_EQ(bundle->ClassNamed("Gamma"), nullptr);
  auto instance = kv::objects::Ref<kv::objects::Object>::Adopt(alpha->CreateInstance());
  EXPECT_EQ(instance->ObjectClass(), alpha);

  // Another bundle's class of the same name is its own.
  Bundle* other = Bundle::Open(kRoot + "/FirstClass.bundle");
  ASSERT_NE(other, nullptr);
  const kv::objects::Class* other_alpha = other->ClassNamed("Alpha");
  ASSERT_NE(other_alpha, nullptr);
  EXPECT_NE(other_alpha, alpha);
  EXPECT_EQ(other_alpha->OwningBundle(), other);
  // Without "KvPrincipalClass" the first class registered is principal.
  EXPECT_EQ(other->PrincipalClass(), other_alpha);
  // The process-wide lookup answers the first loaded.
  EXPECT_EQ(kv::objects::LookUpClass("Alpha"), alpha);
}

TEST(BundleInfo, HoldsEveryValueKindOfTheInfoFile) {
  Bundle* bundle = Bundle::Open(kRoot + "/Classes.bundle");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(*plist::StringAt(bundle->Info(), "CFBundleIdentifier"), "com.kavanta.test.Classes");
  const auto* numbers = bundle->Info().at("Numbers").As<plist::Array>();
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(*numbers,
            (plist::Array{plist::Value(int64_t{-3}), plist::Value(2.5), plist::Value(true)}));
}

TEST(BundleOpen, AnswersOneBundlePerCanonicalPath) {
  Scratch scratch;
  const std::string link = scratch.path() + "/Link.bundle";
  fs::create_directory_symlink(kRoot + "/Classes.bundle", link);
  Bundle* direct = Bundle::Open(kRoot + "/Classes.bundle");
  // A symlink, a "./" segment and a trailing slash all resolve to the same Bundle object, whose
  // path is the canonical one.
  EXPECT_EQ(Bundle::Open(link), direct);
  EXPECT_EQ(Bundle::Open(kRoot + "/./Classes.bundle/"), direct);
  EXPECT_EQ(direct->Path(), fs::canonical(kRoot + "/Classes.bundle").string());

  std::ofstream(scratch.path() + "/file.bundle") << "not a folder";
  fs::create_directory(scratch.path() + "/Bare.bundle");
  // A plain file, a missing path, an empty string and a path with an embedded NUL all answer null.
  EXPECT_EQ(Bundle::Open(scratch.path() + "/file.bundle"), nullptr);
  EXPECT_EQ(Bundle::Open(scratch.path() + "/Missing.bundle"), nullptr);
  EXPECT_EQ(Bundle::Open(""), nullptr);
  EXPECT_EQ(Bundle::Open(std::string("a\0b", 3)), nullptr);
  // A folder without an Info file opens, with nothing to load.
  Bundle* bare = Bundle::Open(scratch.path() + "/Bare.bundle");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->Info().empty());
  EXPECT_EQ(bare->Load(), LoadResult::kNoExecutable);
  EXPECT_EQ(bare->PrincipalClass(), nullptr);
}

// Removing first means a new file is created rather than the old one being rewritten in place.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

struct LoadCase {
  const char* why;
  const char* source;  // bundle under the objects test folder
  // Runs on the scratch copy's path before the bundle is opened.
  std::function<void(const std::string& bundle)> change;
  LoadResult expected;
  // Marks cases that are skipped unless the test runs as root.
  bool needs_root = false;
};

// Makes gtest print a case by its reason rather than by its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.why; }

// Names that escape the executable folder answer kNoExecutable, while links, foreign ownership and
// group- or other-writable folders or code answer kNotTrusted.
const LoadCase kLoadCases[] = {
    {"sound bundle", "Classes", [](const std::string&) {}, LoadResult::kLoaded},
    {"entry refuses the interface version", "OtherVersion", [](const std::string&) {},
     LoadResult::kRegistrationFailed},
    {"entry adds one name twice", "DuplicateNames", [](const std::string&) {},
     LoadResult::kRegistrationFailed},
    {"no class entry", "NoEntry", [](const std::string&) {}, LoadResult::kNoEntry},
    {"code that is no shared object", "Classes",
     [](const std::string& b) { ReplaceFile(b + "/Contents/Linux/Classes", "text, not code"); },
     LoadResult::kOpenFailed},
    {"code file missing", "Classes",
     [](const std::string& b) { fs::remove(b + "/Contents/Linux/Classes"); },
     LoadResult::kNoExecutable},
    {"code is a link", "Classes",
     [](const std::string& b) {
       fs::rename(b + "/Contents/Linux/Classes", b + "/Contents/Linux/Real");
       fs::create_symlink(b + "/Contents/Linux/Real", b + "/Contents/Linux/Classes");
     },
     LoadResult::kNotTrusted},
    {"executable name with a slash", "Classes",
     [](const std::string& b) {
       plist::Value info = *plist::ReadFile(b + "/Contents/Info.plist");
       info.As<plist::Dictionary>()->insert_or_assign("CFBundleExecutable", "../Linux/Classes");
       ASSERT_TRUE(plist::WriteFileAtomically(b + "/Contents/Info.plist", info));
     },
     LoadResult::kNoExecutable},
    {"executable name dot dot", "Classes",
     [](const std::string& b) {
       plist::Value info = *plist::ReadFile(b + "/Contents/Info.plist");
       info.As<plist::Dictionary>()->insert_or_assign("CFBundleExecutable", "..");
       ASSERT_TRUE(plist::WriteFileAtomically(b + "/Contents/Info.plist", info));
     },
     LoadResult::kNoExecutable},
    {"bundle folder writable by its group", "Classes",
     [](const std::string& b) { AddMode(b, S_IWGRP); }, LoadResult::kNotTrusted},
    {"contents folder writable by others", "Classes",
     [](const std::string& b) { AddMode(b + "/Contents", S_IWOTH); }, LoadResult::kNotTrusted},
    {"code writable by its group", "Classes",
     [](const std::string& b) { AddMode(b + "/Contents/Linux/Classes", S_IWGRP); },
     LoadResult::kNotTrusted},
    {"code of another user", "Classes",
     [](const std::string& b) {
       // 4242 is used only as an owner and group id other than the test's own.
       ASSERT_EQ(::chown((b + "/Contents/Linux/Classes").c_str(), 4242, 4242), 0);
     },
     LoadResult::kNotTrusted, true},
};

class BundleLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BundleLoad, AnswersWhyCodeDidNotLoadAndRegistersNothingThen) {
  const LoadCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  Scratch scratch;
  const std::string bundle_path = scratch.path() + "/" + c.source + ".bundle";
  // Each case changes a fresh copy, so the shared test bundles are never altered.
  fs::copy(kRoot + "/" + c.source + ".bundle", bundle_path, fs::copy_options::recursive);
  c.change(bundle_path);
  // Records whether "Refused" was already registered before this case, so the later check tests
  // only what this load adds.
  const std::size_t known_refused = kv::objects::LookUpClass("Refused") == nullptr ? 0 : 1;

  Bundle* bundle = Bundle::Open(bundle_path);
  ASSERT_NE(bundle, nullptr);
  // Trust passes in every case except a missing or escaping executable and an untrusted one, since
  // the other failures come after the trust check.
  EXPECT_EQ(bundle->CheckTrust() == LoadResult::kLoaded,
            c.expected != LoadResult::kNoExecutable && c.expected != LoadResult::kNotTrusted);
  EXPECT_EQ(bundle->Load(), c.expected);
  EXPECT_EQ(bundle->Load(), c.expected) << "a second load answers the same";
  // Only a successful load leaves the bundle loaded.
  EXPECT_EQ(bundle->IsLoaded(), c.expected == LoadResult::kLoaded);
  if (c.expected != LoadResult::kLoaded) {
    EXPECT_TRUE(bundle->Classes().empty());
    EXPECT_EQ(bundle->PrincipalClass(), nullptr);
    // Classes added before the entry refused never reach the class table.
    EXPECT_EQ(kv::objects::LookUpClass("Refused") == nullptr ? 0u : 1u, known_refused);
    // No case may leave a class named "Twice" in the class table.
    EXPECT_EQ(kv::objects::LookUpClass("Twice"), nullptr);
  }
}

// Test names are made from each case's reason.
INSTANTIATE_TEST_SUITE_P(Copies, BundleLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return CaseName(info.param.why); });

}  // namespace
