// A started host with a copy of the hand-off project open; every test ends with no live host
// block.
#ifndef KAVANTA_TESTS_APPSINTEGRATION_HANDOFF_FIXTURE_H
#define KAVANTA_TESTS_APPSINTEGRATION_HANDOFF_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/QVPlugin.h"
#include "platform/core/kvcore.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace kvtest {

// Sets up the same project copy as the entry tests, but does not start the plug-in or intern keys.
// Item hands back a QVRef, so callers do not wrap it themselves.
class HandoffProjectTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = root_ + "/project";
    std::filesystem::copy(std::string(KV_TEST_DATA) + "/appsintegration", folder_,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/handoff.kvproj", &project_), 0);
  }
  void TearDown() override {
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    if (kv::host::Running()) kv::host::Quit();
    HostTest::TearDown();
    // The live-block check runs last, after the project is released, the host has quit and the
    // base fixture has torn down, so any block still counted was left by the test.
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  // The QVRef takes the found item, and the copy the caller receives owns it from then on.
  QVRef<QVDictInt> Item(const char* name) {
    QVRef<QVDictInt> item(kv::host::FindItemByName(project_, name));
    EXPECT_NE(item.get(), nullptr) << name;
    return item;
  }
  std::string folder_;
  QVDictInt* project_ = nullptr;
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_APPSINTEGRATION_HANDOFF_FIXTURE_H
