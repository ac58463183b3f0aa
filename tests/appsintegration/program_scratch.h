// A scratch folder laid out for a run of the kavanta program with the hand-off plug-in: the
// bundle under "bundles", a copy of the hand-off project under "project", the host's root to be
// under "root"; removed with everything in it when the test ends.
#ifndef KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
#define KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_runner.h"

namespace kvtest {

class HandoffProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = MakeScratchDir();
    ASSERT_FALSE(scratch_.empty());
    kv_test::CopyInto(scratch_ + "/bundles", std::string(KV_BUNDLE_DIR) + "/Quenlow.bundle");
    std::filesystem::copy(std::string(KV_TEST_DATA) + "/appsintegration", scratch_ + "/project",
                          std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
  std::string scratch_;
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
