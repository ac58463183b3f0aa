// What a shell command prints (standard error folded in), for tests that ask
// an outside program (plistutil) to read what the code wrote.
#ifndef KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
#define KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H

#include <cstdio>
#include <string>

namespace kv_test {

inline std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The XML form of a property-list file, as plistutil prints it.
inline std::string PlistUtilXml(const std::string& path) {
  return ShellOutput("plistutil -i '" + path + "' -f xml");
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
