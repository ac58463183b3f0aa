// Quenlow binds the audio application's integration bundle by the trust rule for code only: a
// link on the way, a folder from the code up to the root that another user owns or can write,
// or code exchanged after its check leaves the audio-application commands off with a debug line
// saying why, and code that was not checked never runs. Every test ends with no live host
// block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "appsintegration/quenlow_private.h"
#include "platform/core/kvcore.h"
#include "platform/peers/kvsonavel.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/code_trust.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlace =
    "/Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle";
constexpr const char* kCode = "/Contents/Linux/SonavelIntegration";

class IntegrationBundleTrust : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    InternKeys();
    bundle_ =
        kv::peers::InstallSonavel(root_, {true, kv::peers::SonavelIntegration::kWhole, false});
    ASSERT_EQ(bundle_, root_ + kPlace);
    kv_test::ForgetForeignCode();
    kv::core::ClearDebugLog();
  }
  void TearDown() override {
    if (started_) QuenlowEntry(kQVMsgStartupClass, kQVMsgShutdown, nullptr, nullptr);
    kv_test::ForgetExchange();
    kv_test::ForgetForeignCode();
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  void Start() {
    ASSERT_EQ(QuenlowEntry(kQVMsgStartupClass, kQVMsgStartup, nullptr, nullptr), 0);
    started_ = true;
  }
  // The debug line that says why the bundle was not loaded; "" when there is none.
  static std::string RefusalLine() {
    for (const std::string& line : kv::core::DebugLog()) {
      if (line.find("Quenlow: ") != std::string::npos &&
          line.find(" not loaded: ") != std::string::npos) {
        return line;
      }
    }
    return "";
  }
  // The bundle is off: not bound, and the command that needs nothing else is disabled.
  static void ExpectAudioCommandsOff() {
    EXPECT_EQ(gPELLBundle, nullptr);
    EXPECT_EQ(ValidateMenuCommand(nullptr, kCommandNewMultitrack), kQVNotHandled);
  }
  std::string bundle_;
  bool started_ = false;
};

// Spoils the installed bundle or a folder on its way; the refusal names `at` (under the root).
struct RefusedBundle {
  const char* why;
  std::function<void(const std::string& root, const std::string& bundle)> spoil;
  const char* at;
  const char* reason;
  bool info_read;  // refused only at the code, whose name the Info file gives
  bool needs_root;
};

void PrintTo(const RefusedBundle& c, std::ostream* os) { *os << c.why; }

constexpr const char* kWritable = "can be written by group or others";
constexpr const char* kLink = "is a symbolic link";
constexpr const char* kForeign = "belongs to another user";

void Chown(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0) << path; }

const RefusedBundle kRefusedBundles[] = {
    {"bundle folder writable by others",
     [](const std::string&, const std::string& b) { kv_test::AddMode(b, S_IWOTH); }, kPlace,
     kWritable, false, false},
    {"bundles folder writable by its group",
     [](const std::string&, const std::string& b) {
       kv_test::AddMode(fs::path(b).parent_path(), S_IWGRP);
     },
     "/Library/Application Support/ZarApps/Bundles", kWritable, false, false},
    {"host root writable by others",
     [](const std::string& root, const std::string&) { kv_test::AddMode(root, S_IWOTH); }, "",
     kWritable, false, false},
    {"code folder writable by its group",
     [](const std::string&, const std::string& b) {
       kv_test::AddMode(b + "/Contents/Linux", S_IWGRP);
     },
     "/Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle/Contents/Linux",
     kWritable, true, false},
    {"code a link to a copy beside it",
     [](const std::string&, const std::string& b) {
       fs::rename(b + kCode, b + kCode + ".real");
       fs::create_symlink(b + kCode + ".real", b + kCode);
     },
     "/Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle/Contents/Linux/"
     "SonavelIntegration",
     kLink, true, false},
    {"application support folder a link inside the root",
     [](const std::string& root, const std::string&) {
       fs::rename(root + "/Library/Application Support", root + "/Library/Elsewhere");
       fs::create_directory_symlink(root + "/Library/Elsewhere",
                                    root + "/Library/Application Support");
     },
     "/Library/Application Support", kLink, false, false},
    {"code of another user", [](const std::string&, const std::string& b) { Chown(b + kCode); },
     "/Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle/Contents/Linux/"
     "SonavelIntegration",
     kForeign, true, true},
    {"maker's folder of another user",
     [](const std::string& root, const std::string&) {
       Chown(root + "/Library/Application Support/ZarApps");
     },
     "/Library/Application Support/ZarApps", kForeign, false, true},
};

class RefusedIntegrationBundle : public IntegrationBundleTrust,
                                 public ::testing::WithParamInterface<RefusedBundle> {};

TEST_P(RefusedIntegrationBundle, LeavesTheCommandsOffWithALineSayingWhy) {
  const RefusedBundle& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  c.spoil(root_, bundle_);
  kv_test::OpenWatch info(fs::canonical(bundle_ + "/Contents/Info.plist"));
  ASSERT_TRUE(info.Watching());
  Start();
  ExpectAudioCommandsOff();
  EXPECT_NE(RefusalLine().find(std::string("Quenlow: ") + kPlace + " not loaded: " + root_ + c.at +
                               " " + c.reason),
            std::string::npos)
      << RefusalLine();
  EXPECT_EQ(info.Opened(), c.info_read) << "the Info file is read only once the folders passed";
}

INSTANTIATE_TEST_SUITE_P(Spoiled, RefusedIntegrationBundle, ::testing::ValuesIn(kRefusedBundles),
                         [](const auto& info) { return kv_test::CaseName(info.param.why); });

TEST_F(IntegrationBundleTrust, ASoundBundleIsBoundWithoutALine) {
  Start();
  EXPECT_NE(gPELLBundle, nullptr);
  EXPECT_EQ(ValidateMenuCommand(nullptr, kCommandNewMultitrack), kQVNoErr);
  EXPECT_EQ(RefusalLine(), "");
}

// The place is a link to a bundle outside the root that everyone may change, owned by another
// account, holding that account's code.
TEST_F(IntegrationBundleTrust, ALinkToAForeignBundleOutsideTheRootNeverRunsItsCode) {
  kv_test::ScratchFolder outside;
  const std::string foreign = outside.path() + "/Sonavel Integration.bundle";
  fs::rename(bundle_, foreign);
  fs::copy_file(kv_test::kForeignCode, foreign + kCode, fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
  if (::geteuid() == 0) Chown(foreign);
  fs::create_directory_symlink(foreign, bundle_);

  Start();
  EXPECT_FALSE(kv_test::ForeignCodeRan());
  ExpectAudioCommandsOff();
  EXPECT_NE(RefusalLine().find(root_ + kPlace + " " + kLink), std::string::npos) << RefusalLine();
}

// The bundle is exchanged for a copy holding foreign code between its check and its load, as
// a writer of its folder could race to do.
TEST_F(IntegrationBundleTrust, AnExchangeAfterTheCheckLoadsTheCodeThatWasChecked) {
  const std::string foreign = root_ + "/foreign.bundle";
  fs::copy(bundle_, foreign, fs::copy_options::recursive);
  fs::copy_file(kv_test::kForeignCode, foreign + kCode, fs::copy_options::overwrite_existing);
  kv_test::ExchangeBeforeLoading(bundle_ + kCode, [&] {
    fs::rename(bundle_, root_ + "/checked.bundle");
    fs::rename(foreign, bundle_);
  });

  Start();
  EXPECT_TRUE(kv_test::ExchangeRan());
  EXPECT_FALSE(kv_test::ForeignCodeRan());
  // What runs is the checked bundle's code, with its four entry points.
  EXPECT_NE(gPELLBundle, nullptr);
  EXPECT_EQ(RefusalLine(), "");
}

}  // namespace
