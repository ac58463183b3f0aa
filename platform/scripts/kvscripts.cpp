// The platform's script runner and script folders (kvscripts.h).
#include "platform/scripts/kvscripts.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/bundles/kvbundle.h"

// Passed to posix_spawn, so the child inherits this process's environment unchanged.
extern char** environ;

namespace kv::scripts {

std::string ScriptRunnerPath() { return kv::bundles::defaults::Root() + "/usr/bin/scriptrun"; }

std::string HomeFolder() { return kv::bundles::defaults::Root() + "/home"; }

std::vector<std::string> SonavelScriptFolders() {
  const std::string root = kv::bundles::defaults::Root();
  const std::string scripts = "/Library/Scripts/Sonavel Scripts";
  // The first three share one suffix under the home folder, the root and root/Network; the
  // application's own scripts folder comes last in the search order.
  return {HomeFolder() + scripts, root + scripts, root + "/Network" + scripts,
          root + "/Applications/PELL.app/Contents/Resources/Scripts"};
}

std::optional<pid_t> StartTask(const std::string& path, const std::vector<std::string>& args,
                               std::string* error) {
  std::vector<char*> argv;
  // Room for the program name, every argument and the terminating null.
  argv.reserve(args.size() + 2);
  // argv[0] is the path itself; the pointers stay valid while the caller's path and args do.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The program itself is executed: its arguments reach it as they are, whatever they hold.
  const int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno, so strerror is given err.
  if (err != 0) {
    if (error != nullptr) *error = std::strerror(err);
    return std::nullopt;
  }
  return pid;
}

bool ReapTask(pid_t pid) {
  int status = 0;
  pid_t done = 0;
  do {
    // With WNOHANG, waitpid answers 0 while the child still runs; the loop retries only when a
    // signal interrupts it.
    done = waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // A reaped pid and any other failure, such as ECHILD, both count as gone; only 0 means still
  // running.
  return done != 0;
}

}  // namespace kv::scripts
