// The pulldown plug-in's internals on a started host: the selection fixture project (a bin of
// master clips and stills with nested bins, a multiclip and a sequence playing one file through
// three items) copied into a scratch root and opened, this binary's copy of the plug-in given
// its keys, and readers of what the host logged and what the items play. Every test ends with
// no live host block.
#ifndef KAVANTA_TESTS_PULLDOWN_TEVRIN_FIXTURE_H
#define KAVANTA_TESTS_PULLDOWN_TEVRIN_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "pulldown/tevrin_private.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace tevrin_test {

inline std::string HostText(char* s) {
  std::string t = s != nullptr ? s : "";
  QVMemoryPtrRelease(s);
  return t;
}

// The file name of a media file record ("a.mov").
inline std::string FileName(QVFileRec* file) {
  char* name = nullptr;
  if (file == nullptr || QVFileRecGetDisplayName(file, 1, &name) != 0) return "";
  return HostText(name);
}

// Loads the Tevrin bundle into the started host and gives this binary's own copy of the plug-in
// the bundle's file, so that it answers with the bundle's resources.
inline void LoadTevrinBundle() {
  const kv::host::BundleReport report =
      kv::host::LoadBundle(std::string(KV_BUNDLE_DIR) + "/Tevrin.bundle");
  ASSERT_EQ(report.failed_stage, "") << report.code;
  kv::host::SendStartupMessages();
  gFile = kv::host::PluginFileOf("com.kavanta.tevrin");
  ASSERT_NE(gFile, nullptr);
}

class TevrinTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    kvtest::HostTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = root_ + "/project";
    std::filesystem::copy(std::string(KV_TEST_DATA) + "/pulldown", folder_,
                          std::filesystem::copy_options::recursive);
    ASSERT_EQ(kv::host::OpenProject(folder_ + "/selection.kvproj", &project_), 0);
    InternKeys();
  }
  void TearDown() override {
    for (void* p : held_) QVMemoryPtrRelease(p);
    held_.clear();
    QVMemoryPtrRelease(project_);
    project_ = nullptr;
    kvtest::HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }

  // The named item (kept until the test ends).
  QVDictInt* Item(const std::string& name) {
    QVDictInt* item = kv::host::FindItemByName(project_, name);
    EXPECT_NE(item, nullptr) << name;
    if (item != nullptr) held_.push_back(item);
    return item;
  }
  // A reference the test made, released when it ends.
  template <typename T>
  T* Hold(T* p) {
    if (p != nullptr) held_.push_back(p);
    return p;
  }

  // The file the first item of a track of the clip plays, or none (borrowed).
  QVFileRec* FileOfItem(QVDictInt* clip, int32_t kind, int32_t track, int32_t index) {
    const QVItemSpec spec{static_cast<int8_t>(kind), static_cast<int16_t>(track), index};
    QVRef<QVDictInt> item(QVClipGetItemAtSpec(clip, &spec));
    QVFileRec* file = nullptr;
    if (!item || QVDictGetValue(item.get(), &file, kQVTypeFileRec, "file") != 0) return nullptr;
    QVMemoryPtrRelease(file);
    return file;
  }

  // The names of the files of a file list node, in its order.
  static std::vector<std::string> FileNames(QVDictInt* files) {
    std::vector<std::string> names;
    const int32_t count = files != nullptr ? QVDictGetItemCount(files) : 0;
    for (int32_t i = 1; i <= count; ++i) {
      QVFileRec* file = nullptr;
      if (QVDictGetValue(files, &file, kQVTypeFileRec, i) == 0) names.push_back(FileName(file));
      QVMemoryPtrRelease(file);
    }
    return names;
  }

  // The lines of the host's log about clips and media files since it was last cleared.
  static std::vector<std::string> MediaLog() {
    std::vector<std::string> lines;
    for (const std::string& l : kv::host::UiLog()) {
      if (l.rfind("QV", 0) == 0 || l.rfind("viewer", 0) == 0) lines.push_back(l);
    }
    return lines;
  }
  // Error lines of the debug log that name the reconnection.
  static std::vector<std::string> ReconnectFailures() {
    std::vector<std::string> lines;
    for (const std::string& l : kv::core::DebugLog()) {
      if (l.rfind("E PUReconnectClips", 0) == 0) lines.push_back(l);
    }
    return lines;
  }

  std::string folder_;
  QVDictInt* project_ = nullptr;
  std::vector<void*> held_;
};

}  // namespace tevrin_test

#endif  // KAVANTA_TESTS_PULLDOWN_TEVRIN_FIXTURE_H
