// A folder of the test's own under the temporary folder, removed with
// everything in it when the test ends; the mode changes that spoil what a
// test copied into it; and test names made from a table row's description.
#ifndef KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv_test {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvscratch-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Adds mode bits (S_IWGRP, S_IWOTH) to a file or folder.
inline void AddMode(const std::string& path, mode_t bits) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | bits), 0) << path;
}

// "bundle folder writable by others" -> "BundleFolderWritableByOthers".
inline std::string CaseName(const char* text) {
  std::string name;
  bool upper = true;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (std::isalnum(byte)) {
      name += upper ? static_cast<char>(std::toupper(byte)) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SCRATCH_FOLDER_H
