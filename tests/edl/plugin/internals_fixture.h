// A started host with the bundle Merrowby loaded, and this test binary's own
// copy of the plug-in (merrowby_core) wired to it: its suite globals fetched
// from the root as the bundle fetches them, and its plug-in file object
// naming the loaded bundle, so that resource lookups find Merrowby's strings.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_MERROWBY_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_MERROWBY_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "edl/plugin/merrowby_private.h"
#include "kavanta/host_fixture.h"
#include "platform/kavanta/kvhost_private.h"

namespace hbtest {

inline std::string MerrowbyBundlePath() { return std::string(KV_BUNDLE_DIR) + "/Merrowby.bundle"; }

class MerrowbyTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    const kv::host::BundleReport report = kv::host::LoadBundle(MerrowbyBundlePath());
    ASSERT_EQ(report.failed_stage, "") << report.code;
    // The host's plug-in file object of the first bundle it loaded.
    file_ = QVMemoryPtrCreate(sizeof(kvh::PluginFile), nullptr, 1, 0, -1);
    ASSERT_NE(file_, nullptr);
    *static_cast<kvh::PluginFile*>(file_) = {kvh::kPluginFileMagic, 0};
    gFile = file_;
  }
  void TearDown() override {
    gFile = nullptr;
    QVMemoryPtrRelease(file_);
    file_ = nullptr;
    kvtest::HostTest::TearDown();
  }

  // A string resource of the bundle as text ("" when missing).
  std::string String(int32_t id) {
    char* s = QVResourceGetString(id, gFile);
    std::string text = s != nullptr ? s : "";
    QVMemoryPtrRelease(s);
    return text;
  }

  void* file_ = nullptr;
};

// The note lines of an event, each with its line end.
inline std::vector<std::string> NoteLines(const Edl* event) {
  std::vector<std::string> lines;
  for (const Edl_note* n = event->first_note; n != nullptr; n = n->next) lines.emplace_back(n->text);
  return lines;
}

}  // namespace hbtest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_MERROWBY_FIXTURE_H
