// A scoped setting of one environment variable, and whole-file reads and writes.
// (The scratch folder is tests/support/scratch_folder.h.)
#ifndef KAVANTA_TESTS_PLATFORM_BUNDLES_SCRATCH_DIR_H
#define KAVANTA_TESTS_PLATFORM_BUNDLES_SCRATCH_DIR_H

#include <optional>
#include <string>

namespace kv::testing {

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
