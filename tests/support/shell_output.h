// Shell commands run from tests: outside programs (plistutil, ffprobe, the
// built kavanta) asked to read or do what the code under test cannot check
// by itself.
#ifndef KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
#define KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kv_test {

struct ShellRun {
  int status = -1;  // the exit status; -1 when the command did not exit by itself
  std::string output;
};

// The command run by the shell as given (its own redirections included): its exit status and
// what it printed on standard output.
inline ShellRun RunShell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

inline std::string ShellOutput(const std::string& command) {
  return RunShell(command + " 2>&1").output;
}

// The XML form of a property-list file, as plistutil prints it.
inline std::string PlistUtilXml(const std::string& path) {
  return ShellOutput("plistutil -i '" + path + "' -f xml");
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
