// A started simulated host in a scratch root for the export road's tests.
// Unit tests call the plug-in's internals (merrowby_core) with this binary's
// suite globals fetched from the host; end-to-end tests load the built
// Merrowby bundle and run its export command as the host does.
#ifndef KAVANTA_TESTS_EDL_PLUGIN_HC_HOST_FIXTURE_H
#define KAVANTA_TESTS_EDL_PLUGIN_HC_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edl/plugin/export_private.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost.h"

namespace hctest {

inline std::string MakeScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hctest.XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  return made == nullptr ? std::string() : std::string(made);
}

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

// The lines of a text, without their CR LF or LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline int32_t FetchAllSuites() {
  gDictionaryLib = static_cast<const QVDictionarySuite*>(kv::host::DictionarySuite());
#define HCTEST_FETCH(global, type, ...) \
  if (const int32_t err = QVFetchSuite(&global, &k##type##ID)) return err;
  QV_SUITE_LIST(HCTEST_FETCH)
#undef HCTEST_FETCH
  return 0;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeScratchDir();
    ASSERT_FALSE(root_.empty());
    kv::host::Settings s;
    s.root = root_;
    s.fixed_time = 1000.0;
    ASSERT_EQ(kv::host::Start(s), 0);
    ASSERT_EQ(FetchAllSuites(), 0);
  }
  void TearDown() override {
    gFile = nullptr;
    if (kv::host::Running()) kv::host::Quit();
    kv::host::ClearUserScript();
    kv::host::ClearUiLog();
    kv::host::ClearInjections();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

}  // namespace hctest

#endif  // KAVANTA_TESTS_EDL_PLUGIN_HC_HOST_FIXTURE_H
