// The trust rule for code at its edges: where the path lies, links on and above the way, the
// sticky exception above the trusted folder only, and what stands where code is expected.
// Each loader's own refusals are tested with the loader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/bundles/kvbundle.h"
#include "tests/platform/bundles/scratch_dir.h"
#include "tests/support/damaged_images.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kv::bundles::Trust;
using kv::bundles::TrustedKind;

// <scratch>/above/trusted/B/code, and <scratch>/other/code beside the trusted folder.
void Lay(const std::string& s) {
  kv::testing::WriteFile(s + "/above/trusted/B/code", "code");
  kv::testing::WriteFile(s + "/other/code", "code");
}

struct TrustCase {
  const char* why;
  std::function<void(const std::string& scratch)> change;
  const char* folder;  // relative to the scratch folder
  const char* path;
  TrustedKind kind;
  Trust expected;
  const char* at;  // the failing component, relative to the scratch folder
  bool needs_root = false;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.why; }

void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

const TrustCase kCases[] = {
    {"sound code", [](const std::string&) {}, "above/trusted", "above/trusted/B/code",
     TrustedKind::kFile, Trust::kTrusted, ""},
    {"sound folder", [](const std::string&) {}, "above/trusted", "above/trusted/B",
     TrustedKind::kFolder, Trust::kTrusted, ""},
    {"path beside the folder", [](const std::string&) {}, "above/trusted", "other/code",
     TrustedKind::kFile, Trust::kOutside, "other/code"},
    {"path climbing out", [](const std::string&) {}, "above/trusted",
     "above/trusted/../../other/code", TrustedKind::kFile, Trust::kOutside,
     "above/trusted/../../other/code"},
    // A link on the way the caller names its trusted folder decides which folder the rest of
    // the rule is held to: followed only where whoever could point it elsewhere is trusted, and
    // the trusted folder itself is never one.
    {"folder named through a link",
     [](const std::string& s) { fs::create_directory_symlink(s + "/above/trusted", s + "/alias"); },
     "alias", "alias/B/code", TrustedKind::kFile, Trust::kLink, "alias"},
    {"folder named through a link above it",
     [](const std::string& s) { fs::create_directory_symlink(s + "/above", s + "/alias"); },
     "alias/trusted", "alias/trusted/B/code", TrustedKind::kFile, Trust::kTrusted, ""},
    {"folder named through a link in a folder others can write",
     [](const std::string& s) {
       fs::create_directory(s + "/open");
       fs::create_directory_symlink(s + "/above", s + "/open/alias");
       Chmod(s + "/open", 0777);
     },
     "open/alias/trusted", "open/alias/trusted/B/code", TrustedKind::kFile, Trust::kWritable,
     "open"},
    {"folder named through a link of another user",
     [](const std::string& s) {
       fs::create_directory_symlink(s + "/above", s + "/alias");
       ASSERT_EQ(::lchown((s + "/alias").c_str(), 4242, 4242), 0);
     },
     "alias/trusted", "alias/trusted/B/code", TrustedKind::kFile, Trust::kForeignOwner, "alias",
     true},
    // Every link on the way is held to the rule, those met inside a link's target too: whoever
    // can point one elsewhere chooses the folder code is loaded from.
    {"link inside a link's target in a folder others can write",
     [](const std::string& s) {
       fs::create_directory(s + "/shared");
       fs::create_directory_symlink(s + "/above", s + "/shared/Library");
       fs::create_directory(s + "/domain");
       fs::create_directory_symlink(s + "/shared/Library", s + "/domain/Library");
       Chmod(s + "/shared", 0777);
     },
     "domain/Library/trusted", "domain/Library/trusted/B/code", TrustedKind::kFile,
     Trust::kWritable, "shared"},
    {"link of another user inside a link's target",
     [](const std::string& s) {
       fs::create_directory(s + "/shared");
       fs::create_directory_symlink(s + "/above", s + "/shared/Library");
       ASSERT_EQ(::lchown((s + "/shared/Library").c_str(), 4242, 4242), 0);
       fs::create_directory(s + "/domain");
       fs::create_directory_symlink(s + "/shared/Library", s + "/domain/Library");
       Chmod(s + "/shared", 01777);
     },
     "domain/Library/trusted", "domain/Library/trusted/B/code", TrustedKind::kFile,
     Trust::kForeignOwner, "shared/Library", true},
    {"links of ours inside a link's target",
     [](const std::string& s) {
       fs::create_directory_symlink(s + "/above", s + "/hop");
       fs::create_directory_symlink(s + "/hop", s + "/alias");
     },
     "alias/trusted", "alias/trusted/B/code", TrustedKind::kFile, Trust::kTrusted, ""},
    {"link climbing out of its own folder",
     [](const std::string& s) {
       fs::create_directory(s + "/up");
       fs::create_directory_symlink("../above", s + "/up/alias");
     },
     "up/alias/trusted", "up/alias/trusted/B/code", TrustedKind::kFile, Trust::kTrusted, ""},
    {"links in a loop",
     [](const std::string& s) { fs::create_directory_symlink(s + "/loop", s + "/loop"); },
     "loop/trusted", "loop/trusted/B/code", TrustedKind::kFile, Trust::kUnreadable, "loop/trusted"},
    {"link below the folder",
     [](const std::string& s) {
       fs::create_directory_symlink(s + "/above/trusted/B", s + "/above/trusted/L");
     },
     "above/trusted", "above/trusted/L/code", TrustedKind::kFile, Trust::kLink, "above/trusted/L"},
    // Others may add names to a sticky folder but never take ours away: accepted above the
    // trusted folder (as /tmp is), never within it.
    {"sticky folder above writable by others",
     [](const std::string& s) { Chmod(s + "/above", 01777); }, "above/trusted",
     "above/trusted/B/code", TrustedKind::kFile, Trust::kTrusted, ""},
    {"sticky folder within writable by others",
     [](const std::string& s) { Chmod(s + "/above/trusted/B", 01777); }, "above/trusted",
     "above/trusted/B/code", TrustedKind::kFile, Trust::kWritable, "above/trusted/B"},
    {"folder above writable by its group", [](const std::string& s) { Chmod(s + "/above", 0775); },
     "above/trusted", "above/trusted/B/code", TrustedKind::kFile, Trust::kWritable, "above"},
    {"trusted folder writable by others",
     [](const std::string& s) { Chmod(s + "/above/trusted", 0757); }, "above/trusted",
     "above/trusted/B/code", TrustedKind::kFile, Trust::kWritable, "above/trusted"},
    // Opened without waiting: the check does not hang on it.
    {"FIFO where the code is expected",
     [](const std::string& s) {
       ASSERT_EQ(::mkfifo((s + "/above/trusted/B/fifo").c_str(), 0600), 0);
     },
     "above/trusted", "above/trusted/B/fifo", TrustedKind::kFile, Trust::kWrongKind,
     "above/trusted/B/fifo"},
    {"folder where the code is expected", [](const std::string&) {}, "above/trusted",
     "above/trusted/B", TrustedKind::kFile, Trust::kWrongKind, "above/trusted/B"},
    {"file where a folder is expected", [](const std::string&) {}, "above/trusted",
     "above/trusted/B/code/x", TrustedKind::kFile, Trust::kWrongKind, "above/trusted/B/code"},
    {"missing code", [](const std::string&) {}, "above/trusted", "above/trusted/B/none",
     TrustedKind::kFile, Trust::kMissing, "above/trusted/B/none"},
    {"folder of another user",
     [](const std::string& s) {
       ASSERT_EQ(::chown((s + "/above/trusted/B").c_str(), 4242, 4242), 0);
     },
     "above/trusted", "above/trusted/B/code", TrustedKind::kFile, Trust::kForeignOwner,
     "above/trusted/B", true},
};

class CodeTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(CodeTrust, AnswersTheVerdictAndTheComponentThatFailed) {
  const TrustCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  kv_test::ScratchFolder scratch;
  // The scratch folder's own path may pass through a link (the temporary folder's).
  const std::string s = fs::canonical(scratch.path()).string();
  Lay(s);
  c.change(s);
  const kv::bundles::TrustCheck check =
      kv::bundles::CheckTrusted(s + "/" + c.folder, s + "/" + c.path, c.kind);
  EXPECT_EQ(check.result, c.expected) << kv::bundles::DescribeTrust(check);
  EXPECT_EQ(check.at, c.expected == Trust::kTrusted ? "" : s + "/" + c.at);
}

INSTANTIATE_TEST_SUITE_P(Edges, CodeTrust, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return kv_test::CaseName(info.param.why); });

TEST(CodeTrustText, NamesTheComponentAndWhy) {
  EXPECT_EQ(kv::bundles::DescribeTrust({Trust::kLink, "/r/Library"}),
            "/r/Library is a symbolic link");
  EXPECT_EQ(kv::bundles::DescribeTrust({Trust::kWritable, "/r"}),
            "/r can be written by group or others");
  EXPECT_EQ(kv::bundles::DescribeTrust({Trust::kDamaged, "/r/B/code"}),
            "/r/B/code is damaged: a part of it that is loaded lies past its end");
}

// Code whose file shows it damaged is refused by name before the loader maps it: cut short (an
// interrupted copy or install), a segment is mapped past the end of its file; zeroed or edited
// in place, its size kept (a copy into a preallocated file that stopped, blocks lost in a crash,
// a hand with a hex editor), its dynamic section leads the loader outside what it mapped. Either
// kills the process. A copy of a library this program has loaded stands in for code.
struct DamageCase {
  const char* why;
  std::uintmax_t size;  // 0: whole
  kv_test::ImageDamage damage;
  const char* named;  // what the refusal says is damaged; "" when the code loads
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.why; }

constexpr const char* kCutShort = "a part of it that is loaded lies past its end";

const DamageCase kDamages[] = {
    {"whole", 0, kv_test::ImageDamage::kNone, ""},
    {"cut within its header", 40, kv_test::ImageDamage::kNone, kCutShort},
    {"cut within its program headers", 100, kv_test::ImageDamage::kNone, kCutShort},
    {"cut within its segments", 1000, kv_test::ImageDamage::kNone, kCutShort},
    {"zeroed from 16 KiB to its end", 0, kv_test::ImageDamage::kZeroedFrom16KiB,
     "its dynamic section is empty"},
    {"dynamic section zeroed", 0, kv_test::ImageDamage::kZeroedDynamicSection,
     "its dynamic section is empty"},
    {"file part larger than its memory part", 0, kv_test::ImageDamage::kFileLargerThanMemory,
     "a loaded part holds more of the file than of memory"},
    {"dynamic section outside the loaded parts", 0, kv_test::ImageDamage::kDynamicSectionOutside,
     "its dynamic section lies outside the parts that are loaded"},
    {"dynamic section without an end", 0, kv_test::ImageDamage::kDynamicSectionUnended,
     "its dynamic section has no end"},
    {"string table outside the loaded parts", 0, kv_test::ImageDamage::kTableOutside,
     "its dynamic section names a table outside the parts that are loaded"},
};

class DamagedCode : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCode, IsRefusedByNameBeforeItIsMapped) {
  const DamageCase& c = GetParam();
  Dl_info library{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&plist_new_dict), &library), 0);
  kv_test::ScratchFolder scratch;
  const std::string s = fs::canonical(scratch.path()).string();
  fs::create_directories(s + "/trusted");
  // Loaded by both calls under two names of their own, so neither finds the other's image.
  for (const char* name : {"code-a", "code-b"}) {
    const std::string code = s + "/trusted/" + name;
    fs::copy_file(library.dli_fname, code);
    if (c.size != 0) fs::resize_file(code, c.size);
    if (c.damage == kv_test::ImageDamage::kNone) continue;
    const std::uintmax_t size = fs::file_size(code);
    ASSERT_TRUE(kv_test::DamageImage(code, c.damage)) << c.why;
    ASSERT_EQ(fs::file_size(code), size);
  }
  const Trust expected = *c.named == '\0' ? Trust::kTrusted : Trust::kDamaged;
  kv::bundles::TrustCheck check;
  void* rule = kv::bundles::LoadTrustedCode(s + "/trusted", s + "/trusted/code-a",
                                            RTLD_NOW | RTLD_LOCAL, &check);
  EXPECT_EQ(check.result, expected) << kv::bundles::DescribeTrust(check);
  EXPECT_EQ(rule != nullptr, expected == Trust::kTrusted);
  if (expected != Trust::kTrusted) {
    EXPECT_EQ(kv::bundles::DescribeTrust(check), s + "/trusted/code-a is damaged: " + c.named);
  }
  void* plain = kv::bundles::LoadCodeFile(s + "/trusted/code-b", RTLD_NOW | RTLD_LOCAL, &check);
  EXPECT_EQ(check.result, expected) << kv::bundles::DescribeTrust(check);
  EXPECT_EQ(plain != nullptr, expected == Trust::kTrusted);
  if (expected != Trust::kTrusted) {
    EXPECT_EQ(kv::bundles::DescribeTrust(check), s + "/trusted/code-b is damaged: " + c.named);
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedCode, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return kv_test::CaseName(info.param.why); });

TEST(PlainCodeFile, OnlyARegularFileIsLoaded) {
  kv_test::ScratchFolder scratch;
  const std::string s = fs::canonical(scratch.path()).string();
  ASSERT_EQ(::mkfifo((s + "/fifo").c_str(), 0600), 0);
  kv::bundles::TrustCheck check;
  EXPECT_EQ(kv::bundles::LoadCodeFile(s + "/fifo", RTLD_NOW, &check), nullptr);
  EXPECT_EQ(check.result, Trust::kWrongKind);
  EXPECT_EQ(kv::bundles::LoadCodeFile(s + "/none", RTLD_NOW, &check), nullptr);
  EXPECT_EQ(check.result, Trust::kMissing);
}

}  // namespace
