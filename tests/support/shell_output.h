// Shell commands run from tests: outside programs (plistutil, ffprobe, the
// built kavanta) asked to read or do what the code under test cannot check
// by itself.
#ifndef KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
#define KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A level sox's stats tell of a sound ("RMS lev dB", "Pk lev dB"): the figure of its first
// column, the whole sound's; NaN when sox does not tell it. `input` is what sox reads (a quoted
// file with its options, or several with -m to mix them) and `effects` what it does first.
inline double SoxStatsLevel(const std::string& input, const std::string& label,
                            const std::string& effects = "") {
  const std::string text = ShellOutput("sox " + input + " -n " + effects + " stats");
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The XML form of a property-list file, as plistutil prints it.
inline std::string PlistUtilXml(const std::string& path) {
  return ShellOutput("plistutil -i '" + path + "' -f xml");
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_SHELL_OUTPUT_H
