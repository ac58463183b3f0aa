// The bundle Ostrel on a started host in a scratch root: the places Ostrel
// searches for external plug-ins and loads the user-interface library from,
// copies of built test bundles put there, the bundle loaded as the host loads
// it, and the host's start-up and quit messages sent as the host sends them.
// Which bundles are placed, and whether the user-interface library is, is
// each test's choice. Every test ends with no live host block.
//
// A binary using this fixture with Ostrel.bundle should not also link
// ostrel_core: the bundle keeps its own state, and tests observe it through
// the host (registrations, commands, the debug log).
#ifndef KAVANTA_TESTS_EXTPLUGINS_OSTREL_OSTREL_FIXTURE_H
#define KAVANTA_TESTS_EXTPLUGINS_OSTREL_OSTREL_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace ostrel_test {

// Ostrel's places, relative to the host root. The folder name in the domains
// is the host's string 8156.
inline constexpr const char* kPluginFolderName = "External Plug-ins";
inline constexpr const char* kBuiltInFolder = "Applications/Kavanta.app/Contents/PlugIns";
inline constexpr const char* kUserFolder = "domains/user/External Plug-ins";
inline constexpr const char* kLocalFolder = "domains/local/External Plug-ins";
inline constexpr const char* kSystemFolder = "domains/system/External Plug-ins";
inline constexpr const char* kFrameworksFolder = "Library/Frameworks";
inline constexpr const char* kEventCallbackName = "com.tamrik.Kavanta.KVAZarEventNotification";

class OstrelHostTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    kv::core::ClearDebugLog();
  }
  void TearDown() override {
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  std::string UnderRoot(const std::string& relative) const { return root_ + "/" + relative; }

  // Copies a built bundle (or any folder) into a folder under the root,
  // making that folder as needed; answers the copy's path.
  std::string Place(const std::string& built, const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string target = UnderRoot(folder);
    fs::create_directories(target);
    const std::string copy = target + "/" + fs::path(built).filename().string();
    fs::copy(built, copy, fs::copy_options::recursive);
    return copy;
  }
  // An event plug-in test bundle by name ("Recorder"), placed in `folder`.
  std::string PlaceEventPlugin(const std::string& name, const std::string& folder) {
    return Place(std::string(KV_OSTREL_EVENT_BUNDLES) + "/" + name + ".bundle", folder);
  }
  // The user-interface library, in the frameworks folder, which only this
  // makes.
  void PlaceUserInterfaceLibrary() { Place(KV_OBJECTS_UI_FRAMEWORK, kFrameworksFolder); }

  // Loads Ostrel.bundle and runs PluginStart with selectors 0 to 3.
  void LoadOstrel() {
    const kv::host::BundleReport report =
        kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Ostrel.bundle");
    ASSERT_EQ(report.failed_stage, "") << report.code;
  }
  // (4,12), (4,74) and (4,77) to every registered callback, in order.
  void SendStartup() { kv::host::SendStartupMessages(); }
  // (4,13) to every registered callback, then the host releases what
  // registrations and menus held and unloads the bundles.
  void Quit() {
    if (kv::host::Running()) kv::host::Quit();
  }

  // What the event plug-ins logged, without the "event-plugin " mark, in order.
  static std::vector<std::string> PluginLog() {
    static const std::string kMark = "event-plugin ";
    std::vector<std::string> lines;
    for (const std::string& line : kv::core::DebugLog()) {
      const std::size_t at = line.find(kMark);
      if (at != std::string::npos) lines.push_back(line.substr(at + kMark.size()));
    }
    return lines;
  }
};

}  // namespace ostrel_test

#endif  // KAVANTA_TESTS_EXTPLUGINS_OSTREL_OSTREL_FIXTURE_H
