// What the fuzz targets share: a scratch folder of the process's own, where each input is
// written as the file a reader opens. Nothing is ever written beside the test data.
#ifndef KAVANTA_TESTS_SUPPORT_FUZZ_SCRATCH_H
#define KAVANTA_TESTS_SUPPORT_FUZZ_SCRATCH_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

// A new folder under the temporary folder, made on the first call and removed when the
// process ends normally (a crashing input leaves it behind, with the input in it).
inline const std::string& ScratchFolder() {
  // Never destroyed, so that the removal at exit still has the name.
  static const std::string* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz scratch folder");
      std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchFolder(), ec);
    });
    return made;
  }();
  return *folder;
}

// <scratch folder>/<name>
inline std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }

// Replaces the file at path with the bytes; false when they could not all be written.
inline bool WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

}  // namespace fuzz_support

#endif  // KAVANTA_TESTS_SUPPORT_FUZZ_SCRATCH_H
