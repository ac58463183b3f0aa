// A scratch folder laid out for a run of the kavanta program with the hand-off plug-in: the
// bundle under "bundles", a copy of the hand-off project under "project", the host's root to be
// under "root"; removed with everything in it when the test ends.
#ifndef KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
#define KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/program_scratch.h"

namespace kvtest {

class HandoffProgramTest : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    CopyBundleAndProject(KV_BUNDLE_DIR "/Quenlow.bundle", KV_TEST_DATA "/appsintegration");
  }
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
