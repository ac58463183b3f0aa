// A temporary folder removed with everything in it when the test ends, and a
// scoped setting of one environment variable.
#ifndef KAVANTA_TESTS_PLATFORM_BUNDLES_SCRATCH_DIR_H
#define KAVANTA_TESTS_PLATFORM_BUNDLES_SCRATCH_DIR_H

#include <optional>
#include <string>

namespace kv::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is none.
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes `text` to `path`, creating its folders.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace kv::testing

#endif  // KAVANTA_TESTS_PLATFORM_BUNDLES_SCRATCH_DIR_H
