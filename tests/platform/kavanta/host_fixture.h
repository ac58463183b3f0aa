// A started host in a scratch root, with this test binary's suite globals
// fetched from the root's "lib" exactly as a bundle fetches them.
#ifndef KAVANTA_TESTS_PLATFORM_KAVANTA_HOST_FIXTURE_H
#define KAVANTA_TESTS_PLATFORM_KAVANTA_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/QVHost.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"
#include "tests/support/scratch_folder.h"

namespace kvtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The name of an item, "" when it has none.
inline std::string NameOf(QVDictInt* item) {
  char* name = nullptr;
  if (QVDictGetValue(item, &name, kQVTypeString, "name") != 0) return "";
  std::string text = name;
  QVMemoryPtrRelease(name);
  return text;
}

inline int32_t FetchAllSuites() {
  gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define KVTEST_FETCH(global, type, ...) \
  if (const int32_t err = QVFetchSuite(&global, &k##type##ID)) return err;
  QV_SUITE_LIST(KVTEST_FETCH)
#undef KVTEST_FETCH
  return 0;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    StartHost();
  }
  void TearDown() override {
    if (kv::host::Running()) kv::host::Quit();
    kv::host::ClearUserScript();
    kv::host::ClearUiLog();
    kv::host::ClearInjections();
  }
  void StartHost() {
    kv::host::Settings s;
    s.root = root_;
    s.fixed_time = 1000.0;
    ASSERT_EQ(kv::host::Start(s), 0);
    ASSERT_EQ(FetchAllSuites(), 0);
  }
  kv_test::ScratchFolder root_folder_;
  const std::string root_ = root_folder_.path();
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_PLATFORM_KAVANTA_HOST_FIXTURE_H
