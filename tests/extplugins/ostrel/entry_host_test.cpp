// The bundle Ostrel as the host loads it: its registration, the folders its
// start-up searches, activation gated by the user-interface library, and the
// quit events its event plug-ins hear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/QVRegister.h"
#include "tests/extplugins/ostrel/ostrel_fixture.h"
#include "tests/support/code_trust.h"
#include "tests/support/damaged_images.h"
#include "tests/support/fault_harness.h"
#include "tests/support/scratch_folder.h"

namespace {

using ostrel_test::OstrelHostTest;
using Lines = std::vector<std::string>;

// Compares whole lines, so "Recorder" alone never matches the line "Recorder created".
bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The plug-ins the log says were created, in order.
Lines Created(const Lines& log) {
  // Keeps a line only when " created" ends it. For "Recorder created" (16 characters), at is 8 and
  // 8 + 8 is 16, so "Recorder" is kept. "Recorder created twice" fails the length check and is
  // passed over.
  Lines names;
  for (const std::string& line : log) {
    const std::size_t at = line.find(" created");
    if (at != std::string::npos && at + 8 == line.size()) names.push_back(line.substr(0, at));
  }
  return names;
}

using OstrelEntry = OstrelHostTest;

// Loading alone is enough: the registration list holds "name: display name" entries, and the
// bundle's own entry sits in the general category.
TEST_F(OstrelEntry, RegistersUnderItsNameWithTheDisplayNameOfItsResources) {
  LoadOstrel();
  EXPECT_TRUE(Has(kv::host::Registrations(), "Ostrel: External Plug-in Support"));
  EXPECT_EQ(kv::host::RegistrationCategory("Ostrel"), kQVCategoryGeneral);
}

// Activation needs the user-interface library placed before start-up. The plug-in's creation and
// then its subscription are logged, and its subscription leads to the event callback being
// registered under category 9.
TEST_F(OstrelEntry, ActivationWithTheLoaderCreatesThePluginWhichSubscribes) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();

  EXPECT_EQ(PluginLog(), (Lines{"Recorder created", "Recorder subscribed"}));
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), 9);
  EXPECT_TRUE(Has(kv::host::Registrations(), std::string(ostrel_test::kEventCallbackName) +
                                                 ": ZarApps Event Notification External Plugins"));
}

// The log is cleared after start-up so only what quitting writes is compared: the will-quit event
// 3, then event 2, then the release.
TEST_F(OstrelEntry, QuitDeliversWillQuitThenQuitAndReleasesThePlugin) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  kv::core::ClearDebugLog();
  Quit();
  // The callback is registered during activation, after the host sent (4,12)
  // and (4,74), so only the quit events reach the plug-in.
  EXPECT_EQ(PluginLog(), (Lines{"Recorder event 3", "Recorder event 2", "Recorder released"}));
}

// Checking the creation order first pins which subscriber hears event 3 first. EarlyRefuser's
// nonzero answer stops event 3 before Recorder, and event 2 never goes out, yet both plug-ins are
// still released.
TEST_F(OstrelEntry, AWillQuitSubscriberThatAnswersNonzeroCancelsTheQuitEvent) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("EarlyRefuser", ostrel_test::kUserFolder);
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), (Lines{"EarlyRefuser", "Recorder"}));
  kv::core::ClearDebugLog();
  Quit();
  EXPECT_EQ(PluginLog(),
            (Lines{"EarlyRefuser event 3", "EarlyRefuser released", "Recorder released"}));
}

// With no user-interface library placed, activation creates nothing and no callback is registered,
// so quitting also logs nothing.
TEST_F(OstrelEntry, WithoutTheLoaderNoPluginObjectExistsAndNothingIsDeactivated) {
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(PluginLog(), Lines{});
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), std::nullopt);
  Quit();
  EXPECT_EQ(PluginLog(), Lines{});
  // The frameworks folder is looked in, never made.
  EXPECT_FALSE(std::filesystem::exists(UnderRoot(ostrel_test::kFrameworksFolder)));
}

// The library is built from an event plug-in's code under the loader's name. Its executable is
// renamed and the Info file names it, so the bundle resolves and loads but lacks the loader's
// entry.
TEST_F(OstrelEntry, ALoaderWithoutItsEntryActivatesNothing) {
  // The frameworks folder holds a library of the right name that is not the
  // user-interface library: an event plug-in's code.
  std::filesystem::create_directories(UnderRoot(ostrel_test::kFrameworksFolder));
  const std::string framework = UnderRoot(ostrel_test::kFrameworksFolder) + "/KelpoUI.framework";
  std::filesystem::copy(std::string(KV_OSTREL_EVENT_BUNDLES) + "/Silent.bundle", framework,
                        std::filesystem::copy_options::recursive);
  std::filesystem::rename(framework + "/Contents/Linux/Silent",
                          framework + "/Contents/Linux/KelpoUI");
  kvtest::WriteFile(framework + "/Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleExecutable</key><string>KelpoUI</string>"
                    "<key>CFBundleIdentifier</key><string>com.kavanta.kelpo.ui</string>"
                    "</dict></plist>");
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(PluginLog(), Lines{});
}

// Adding group write to the folder holding the library's code is enough for it to be refused, so
// no plug-in is created even though one is placed.
TEST_F(OstrelEntry, AGroupWritableLoaderIsNotLoaded) {
  PlaceUserInterfaceLibrary();
  kv_test::AddMode(UnderRoot(ostrel_test::kFrameworksFolder) + "/KelpoUI.framework/Contents/Linux",
                   S_IWGRP);
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(PluginLog(), Lines{});
}

// Only the group-writable bundle is refused; Silent in the same folder is still created. Recorder
// is the one that subscribes, so refusing it leaves the callback unregistered.
TEST_F(OstrelEntry, AGroupWritablePluginBundleIsNeverActivated) {
  PlaceUserInterfaceLibrary();
  const std::string bundle = PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  kv_test::AddMode(bundle, S_IWGRP);
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{"Silent"});
  // Nothing subscribed, so no callback of the event plug-ins is registered.
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), std::nullopt);
}

// A domain's plug-ins folder that is a link leads the rule to a folder the domain does not hold:
// whoever can write the domain could point it at any code. Refused whatever the domain's mode.
class LinkedPluginsFolder : public OstrelHostTest, public ::testing::WithParamInterface<mode_t> {};

// The real plug-in folder is filled first. The user folder's parent must exist before the link can
// be made in its place. The chmod on the domain is asserted so that a failed mode change cannot
// pass silently.
TEST_P(LinkedPluginsFolder, IsRefusedAndTheOtherDomainsStillLoad) {
  namespace fs = std::filesystem;
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("UserRecorder", "elsewhere/plug-ins");
  PlaceEventPlugin("LocalRecorder", ostrel_test::kLocalFolder);
  const fs::path user_folder = UnderRoot(ostrel_test::kUserFolder);
  fs::create_directories(user_folder.parent_path());
  fs::create_directory_symlink(UnderRoot("elsewhere/plug-ins"), user_folder);
  ASSERT_EQ(::chmod(user_folder.parent_path().c_str(), GetParam()), 0);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{"LocalRecorder"});
}

// Two runs, one with the domain at 0755 and one at 0777. The name tells which mode a failure came
// from.
INSTANTIATE_TEST_SUITE_P(DomainModes, LinkedPluginsFolder, ::testing::Values(0755, 0777),
                         [](const auto& info) {
                           return info.param == 0777 ? "InAWorldWritableDomain"
                                                     : "InAPrivateDomain";
                         });

// Silent in the same folder shows that refusing one plug-in does not stop the scan.
TEST_F(OstrelEntry, APluginWhoseCodeIsCutShortIsRefusedAndTheOthersRun) {
  PlaceUserInterfaceLibrary();
  const std::string cut = PlaceEventPlugin("UserRecorder", ostrel_test::kUserFolder);
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  // An interrupted copy: the header and program headers are there, the segments they name not.
  std::filesystem::resize_file(cut + "/Contents/Linux/UserRecorder", 1000);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{"Silent"});
}

// A plug-in whose code is zeroed or edited in place, its size kept, is refused as one cut short
// is: its file shows the damage before the loader maps it.
class OstrelDamagedPlugin : public OstrelEntry,
                            public ::testing::WithParamInterface<kv_test::ImageDamage> {};

TEST_P(OstrelDamagedPlugin, IsRefusedAndTheOthersRun) {
  PlaceUserInterfaceLibrary();
  const std::string damaged = PlaceEventPlugin("UserRecorder", ostrel_test::kUserFolder);
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  // The damage is asserted so that a failed edit cannot pass as a refusal.
  ASSERT_TRUE(kv_test::DamageImage(damaged + "/Contents/Linux/UserRecorder", GetParam()));
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{"Silent"});
}

// Each damage kind gives its own case, named by the support library.
INSTANTIATE_TEST_SUITE_P(Damages, OstrelDamagedPlugin,
                         ::testing::Values(kv_test::ImageDamage::kZeroedDynamicSection,
                                           kv_test::ImageDamage::kFileLargerThanMemory,
                                           kv_test::ImageDamage::kDynamicSectionOutside),
                         [](const auto& info) { return kv_test::ImageDamageName(info.param); });

// The user-interface library is loaded by the trust rule with the host's root as the trusted
// folder; a library whose folders fail is refused before its Info file is read.
struct RefusedLoader {
  // Printed for the case and turned into its name.
  const char* why;
  // Spoils the placed library, given the host's root and the framework folder's path.
  std::function<void(const std::string& root, const std::string& framework)> spoil;
  // Cases needing root are skipped when the test does not run as root.
  bool needs_root;
};

// Lets gtest print the reason instead of the struct's bytes.
void PrintTo(const RefusedLoader& c, std::ostream* os) { *os << c.why; }

const RefusedLoader kRefusedLoaders[] = {
    {"frameworks folder writable by its group",
     [](const std::string&, const std::string& f) {
       // The framework's parent is the frameworks folder, so that folder gains group write.
       kv_test::AddMode(std::filesystem::path(f).parent_path(), S_IWGRP);
     },
     false},
    {"framework folder a link inside the root",
     [](const std::string& root, const std::string& f) {
       // The link's target still lies inside the root, yet the framework folder being a link is
       // enough to refuse it.
       std::filesystem::rename(f, root + "/Library/Real.framework");
       std::filesystem::create_directory_symlink(root + "/Library/Real.framework", f);
     },
     false},
    {"library folder of another user",
     [](const std::string& root, const std::string&) {
       // The uid and gid only need to differ from the test's user; chown to them requires root.
       ASSERT_EQ(::chown((root + "/Library").c_str(), 4242, 4242), 0);
     },
     true},
};

class RefusedUserInterfaceLibrary : public OstrelHostTest,
                                    public ::testing::WithParamInterface<RefusedLoader> {};

// Spoiling happens after placement and before loading. The watch uses the canonical path so that
// in the link case it follows the real Info file. An unopened Info file shows the refusal came
// before any read.
TEST_P(RefusedUserInterfaceLibrary, ActivatesNothingAndIsNeverRead) {
  const RefusedLoader& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
  PlaceUserInterfaceLibrary();
  const std::string framework = UnderRoot(ostrel_test::kFrameworksFolder) + "/KelpoUI.framework";
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  c.spoil(root_, framework);
  kv_test::OpenWatch info(std::filesystem::canonical(framework + "/Contents/Info.plist"));
  ASSERT_TRUE(info.Watching());
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{});
  EXPECT_FALSE(info.Opened());
}

INSTANTIATE_TEST_SUITE_P(Spoiled, RefusedUserInterfaceLibrary, ::testing::ValuesIn(kRefusedLoaders),
                         [](const auto& info) { return kv_test::CaseName(info.param.why); });

// A copy of the framework with foreign code is prepared. The exchange hook swaps it in after the
// check and before loading. The foreign-code and exchange flags are cleared before and after so
// that no other test inherits them.
TEST_F(OstrelEntry, ALoaderExchangedAfterItsCheckLoadsTheCheckedCode) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("Silent", ostrel_test::kUserFolder);
  const std::string framework = UnderRoot(ostrel_test::kFrameworksFolder) + "/KelpoUI.framework";
  const std::string foreign = UnderRoot("foreign.framework");
  std::filesystem::copy(framework, foreign, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(kv_test::kForeignCode, foreign + "/Contents/Linux/KelpoUI",
                             std::filesystem::copy_options::overwrite_existing);
  kv_test::ForgetForeignCode();
  kv_test::ExchangeBeforeLoading(framework + "/Contents/Linux/KelpoUI", [&] {
    std::filesystem::rename(framework, UnderRoot("checked.framework"));
    std::filesystem::rename(foreign, framework);
  });
  LoadOstrel();
  SendStartup();
  EXPECT_TRUE(kv_test::ExchangeRan());
  kv_test::ForgetExchange();
  // Only Silent being created and the foreign code never running show that the checked code was
  // the code loaded.
  EXPECT_FALSE(kv_test::ForeignCodeRan());
  kv_test::ForgetForeignCode();
  EXPECT_EQ(Created(PluginLog()), Lines{"Silent"});
}

// The search folders of start-up: the built-in folder, then the folder named
// by string 8156 in domains 1 to 3, the first domain that fails ending the list.
struct SearchCase {
  // Used as the case's name.
  const char* name;
  const char* failing_call;  // injected after the bundle started; "" for none
  uint32_t nth;              // which call of it fails
  // Names of the created plug-ins, sorted.
  Lines created;
};

class OstrelSearchFolders : public OstrelHostTest,
                            public ::testing::WithParamInterface<SearchCase> {};

TEST_P(OstrelSearchFolders, ActivateThePluginsOfTheFoldersSearched) {
  const SearchCase& c = GetParam();
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("BuiltInRecorder", ostrel_test::kBuiltInFolder);
  PlaceEventPlugin("UserRecorder", ostrel_test::kUserFolder);
  PlaceEventPlugin("LocalRecorder", ostrel_test::kLocalFolder);
  PlaceEventPlugin("SystemRecorder", ostrel_test::kSystemFolder);
  LoadOstrel();
  // The failure is injected after the bundle is loaded, so only start-up's calls see it; an empty
  // call name injects nothing.
  if (*c.failing_call != '\0') {
    kv::host::InjectFailure(c.failing_call, kQVErrFileNotFound, c.nth, 1);
  }
  SendStartup();
  Lines created = Created(PluginLog());
  // Sorted because these cases check which folders were searched, not the creation order.
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created, c.created);
}

// The cases show the domain order: with the second folder lookup failing, the user folder is still
// searched; with the third failing, the local folder is too. So the lookups go user, then local,
// then system, and a failed string lookup leaves only the built-in folder.
INSTANTIATE_TEST_SUITE_P(
    Domains, OstrelSearchFolders,
    ::testing::Values(
        SearchCase{"EveryDomain",
                   "",
                   0,
                   {"BuiltInRecorder", "LocalRecorder", "SystemRecorder", "UserRecorder"}},
        SearchCase{"NoFolderNameString", "QVResourceGetString", 1, {"BuiltInRecorder"}},
        SearchCase{"FirstDomainFails", "QVFolderFindInDomain", 1, {"BuiltInRecorder"}},
        SearchCase{"SecondDomainFailsAndTheThirdIsNotTried",
                   "QVFolderFindInDomain",
                   2,
                   {"BuiltInRecorder", "UserRecorder"}},
        SearchCase{"ThirdDomainFails",
                   "QVFolderFindInDomain",
                   3,
                   {"BuiltInRecorder", "LocalRecorder", "UserRecorder"}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

// No local folder is placed, so the list stops at the user folder and the system folder's plug-in
// is never found.
TEST_F(OstrelEntry, AMissingDomainFolderEndsTheListThere) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("UserRecorder", ostrel_test::kUserFolder);
  PlaceEventPlugin("SystemRecorder", ostrel_test::kSystemFolder);
  LoadOstrel();
  SendStartup();
  EXPECT_EQ(Created(PluginLog()), Lines{"UserRecorder"});
}

// A failed callback registration means no quit events reach the plug-in, but quitting still
// releases it.
TEST_F(OstrelEntry, ARefusedEventCallbackStillLetsGoOfThePluginsAtQuit) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("Recorder", ostrel_test::kUserFolder);
  LoadOstrel();
  kv::host::InjectFailure("QVRegisterPlugin", kQVErrGeneral, 1, 1);
  SendStartup();
  EXPECT_EQ(kv::host::RegistrationCategory(ostrel_test::kEventCallbackName), std::nullopt);
  kv::core::ClearDebugLog();
  Quit();
  EXPECT_EQ(PluginLog(), Lines{"Recorder released"});
}

// The fixture's host is quit first; each run's prep starts a host and loads the bundle anew. The
// check clears the log between runs.
TEST_F(OstrelEntry, StartupActivationAndQuitLeaveNothingBehindWhateverAllocationFails) {
  PlaceUserInterfaceLibrary();
  PlaceEventPlugin("EarlyRefuser", ostrel_test::kUserFolder);
  PlaceEventPlugin("Recorder", ostrel_test::kLocalFolder);
  Quit();
  kv_test::FaultSweep sweep;
  sweep.prep = [this] {
    StartHost();
    LoadOstrel();
  };
  sweep.body = [this] {
    SendStartup();
    Quit();
    return true;
  };
  sweep.check = [](const kv_test::FaultRun&) {
    // Every plug-in that was created is released by the time the host has quit.
    const Lines log = PluginLog();
    for (const std::string& name : Created(log)) {
      EXPECT_TRUE(Has(log, name + " released")) << name;
    }
    kv::core::ClearDebugLog();
  };
  // The sweep must report more than one run, not just the run with no allocation failing.
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
}

}  // namespace
