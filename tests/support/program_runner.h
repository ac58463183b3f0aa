// Runs the built kavanta program the way a person does from a shell, with
// its standard error folded into the output, and gives back the exit status
// and everything it printed. Tests that include this name the program through
// the KV_KAVANTA_PROGRAM compile definition.
#ifndef KAVANTA_TESTS_SUPPORT_PROGRAM_RUNNER_H
#define KAVANTA_TESTS_SUPPORT_PROGRAM_RUNNER_H

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/shell_output.h"

#ifndef KV_KAVANTA_PROGRAM
#error "program_runner.h needs KV_KAVANTA_PROGRAM, the path of the built kavanta program"
#endif

namespace kv_test {

using Outcome = ShellRun;

// The program run with args (already quoted for the shell).
inline Outcome RunProgram(const std::string& args) {
  return RunShell(std::string(KV_KAVANTA_PROGRAM) + " " + args + " 2>&1");
}

// The program run with args, its standard output and standard error kept apart (standard
// error through the file err_path, which the run replaces); `env` ("NAME=value ...") is put in
// its environment.
struct SplitOutcome {
  int status = -1;
  std::string out;
  std::string err;
};
inline SplitOutcome RunProgramApart(const std::string& args, const std::string& err_path,
                                    const std::string& env = "") {
  const ShellRun run =
      RunShell((env.empty() ? "" : "env " + env + " ") + std::string(KV_KAVANTA_PROGRAM) + " " +
               args + " 2>'" + err_path + "'");
  SplitOutcome o;
  o.status = run.status;
  o.out = run.output;
  o.err = RunShell("cat '" + err_path + "'").output;
  return o;
}

// The program run with its standard input, output and error on a terminal of the columns given:
// everything the terminal showed, and the exit status.
inline Outcome RunProgramOnTerminal(const std::string& args, int columns = 72) {
  Outcome o;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) return o;
  if (child == 0) {
    const std::string command = std::string(KV_KAVANTA_PROGRAM) + " " + args;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      o.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // the program closed its side (EIO)
    }
  }
  close(terminal);
  int raw = 0;
  if (waitpid(child, &raw, 0) == child && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
  return o;
}

// Copies the file or folder at path (a bundle, an example file) into folder,
// made first when missing: how a test lays out the bundles and the root a
// run reads.
inline void CopyInto(const std::string& folder, const std::string& path) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  fs::copy(path, folder + "/" + fs::path(path).filename().string(), fs::copy_options::recursive);
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_PROGRAM_RUNNER_H
