// Files and folders of the engine's tests: whole files read and written as
// bytes, the test data folders, golden files, and a scratch folder per test.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_TEST_FILES_H
#define KAVANTA_TESTS_SUPPORT_EDL_TEST_FILES_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace edl_test {

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of a test folder's data: KV_TEST_DATA/<folder>/<name>.
inline std::string TestDataPath(const std::string& folder, const std::string& name) {
  return std::string(KV_TEST_DATA) + "/" + folder + "/" + name;
}

// Compares with a golden file; KV_UPDATE_GOLDEN=1 rewrites it instead.
inline void ExpectGoldenFile(const std::string& path, const std::string& actual) {
  if (std::getenv("KV_UPDATE_GOLDEN") != nullptr) WriteFile(path, actual);
  const std::string expected = ReadFile(path);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_EQ(expected, actual) << "differs from " << path;
}

// The running test's own folder under the build folder, made empty:
// KV_BINARY_DIR/<group>/<suite>_<test>, the '/' of parameterised names as
// '_'. It stays after the test, for a look at what the test wrote.
inline std::string NewBuildScratch(const std::string& group) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string dir = std::string(KV_BINARY_DIR) + "/" + group + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A new folder from a mkdtemp pattern ending in XXXXXX (a short one where the
// code under test limits path lengths); empty when it cannot be made.
inline std::string NewTempFolder(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

// A Sony list's text: bit 7 (the parity of every character) cleared and the
// control bytes dropped, so that its lines end in a line feed alone.
inline std::string SonyText(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const char plain = static_cast<char>(c & 0x7F);
    if (plain == '\n' || (plain >= ' ' && plain < 0x7F)) text += plain;
  }
  return text;
}

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_TEST_FILES_H
