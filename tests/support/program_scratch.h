// A scratch root laid out for a run of the kavanta program: the bundle a test runs copied under
// "bundles", the project it opens (a file copied into the root, a folder copied as "project"),
// the host's root to be under "root"; removed with everything in it when the test ends.
#ifndef KAVANTA_TESTS_SUPPORT_PROGRAM_SCRATCH_H
#define KAVANTA_TESTS_SUPPORT_PROGRAM_SCRATCH_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_runner.h"
#include "tests/support/scratch_folder.h"

namespace kv_test {

class ProgramScratchTest : public ::testing::Test {
 protected:
  // Copies the bundle into "bundles" and the project, if any ("" none), beside it.
  void CopyBundleAndProject(const std::string& bundle, const std::string& project = "") {
    ASSERT_FALSE(scratch_.empty());
    CopyInto(scratch_ + "/bundles", bundle);
    if (project.empty()) return;
    if (std::filesystem::is_directory(project)) {
      std::filesystem::copy(project, scratch_ + "/project",
                            std::filesystem::copy_options::recursive);
    } else {
      CopyInto(scratch_, project);
    }
  }

  ScratchFolder folder_;
  const std::string scratch_ = folder_.path();
};

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_PROGRAM_SCRATCH_H
