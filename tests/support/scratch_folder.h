// A folder of the test's own under the temporary folder, removed with
// everything in it when the test ends; and the mode changes that spoil what a
// test copied into it. (Test names from a table row: case_names.h.)
#ifndef KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/case_names.h"

namespace kv_test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvscratch-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // <folder>/<name>
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Adds mode bits (S_IWGRP, S_IWOTH) to a file or folder.
inline void AddMode(const std::string& path, mode_t bits) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | bits), 0) << path;
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H
