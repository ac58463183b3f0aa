// The fixture of the engine's tests: every test starts and ends with the
// engine in its load-time state (the resets given, in their order), no
// allocation failure armed, and, where the test asks for one, a scratch
// folder of its own.
#ifndef KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H
#define KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/core/kvcore.h"
#include "tests/support/edl_test_files.h"

namespace edl_test {

template <void (*... kResets)()>
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngine(); }
  void TearDown() override {
    kv::core::FailAllocationAt(0);
    ResetEngine();
    if (remove_scratch_) {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir_, ec);
    }
  }

  static void ResetEngine() { (kResets(), ...); }

  // From SetUp: the test's folder under the build folder (kept afterwards).
  void UseBuildScratch(const std::string& group) {
    scratch_dir_ = NewBuildScratch(group);
    remove_scratch_ = false;
  }
  // From SetUp: a new folder from a mkdtemp pattern, removed after the
  // test; false when it cannot be made.
  bool UseTempScratch(const std::string& pattern) {
    scratch_dir_ = NewTempFolder(pattern);
    remove_scratch_ = !scratch_dir_.empty();
    return remove_scratch_;
  }

  std::string Scratch(const std::string& name) const { return scratch_dir_ + "/" + name; }

  std::string scratch_dir_;
  bool remove_scratch_ = false;
};

}  // namespace edl_test

#endif  // KAVANTA_TESTS_SUPPORT_EDL_ENGINE_FIXTURE_H
