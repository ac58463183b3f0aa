// A scratch folder laid out for a run of the kavanta program with the hand-off plug-in: the
// bundle under "bundles", a copy of the hand-off project under "project", the host's root to be
// under "root"; removed with everything in it when the test ends.
#ifndef KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
#define KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The program, its standard error with its output, run by a user who may read the project's
  // folder but not write it: the superuser runs it as the user nobody, with the host's root
  // (scratch/root) its own and the project's folder the superuser's; anyone else has the
  // project's folder made read-only for the run.
  kv_test::Outcome RunWhereTheProjectCannotBeSaved(const std::string& args) {
    namespace fs = std::filesystem;
    const std::string root = scratch_ + "/root";
    const std::string project = scratch_ + "/project";
    fs::create_directories(root);
    std::string prefix;
    if (::geteuid() == 0) {
      ::chmod(scratch_.c_str(), 0755);
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      EXPECT_EQ(::chown(root.c_str(), 65534, 65534), 0);
      prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    } else {
      ::chmod(project.c_str(), 0555);
    }
    const kv_test::Outcome o =
        kv_test::RunShell(prefix + KV_KAVANTA_PROGRAM + " " + args + " 2>&1");
    ::chmod(project.c_str(), 0755);
    return o;
  }
};

}  // namespace kvtest

#endif  // KAVANTA_TESTS_APPSINTEGRATION_PROGRAM_SCRATCH_H
