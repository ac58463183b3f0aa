// The platform's script runner and the places scripts are kept, all under the host's root
// (kv::bundles::defaults::Root()): the runner is the program <root>/usr/bin/scriptrun, started as a
// separate process straight from an argument list (no shell ever reads the arguments), and the
// home folder is <root>/home.
#ifndef KAVANTA_PLATFORM_SCRIPTS_KVSCRIPTS_H
#define KAVANTA_PLATFORM_SCRIPTS_KVSCRIPTS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::scripts {

// <root>/usr/bin/scriptrun.
std::string ScriptRunnerPath();
// <root>/home.
std::string HomeFolder();

// The folders the audio application's script bundles are looked for in, in search order: the
// user's, the machine's and the network's "Library/Scripts/Sonavel Scripts", then the scripts
// inside the application. Each path ends without "/"; a folder need not exist.
std::vector<std::string> SonavelScriptFolders();

// Starts the program at `path` with `args` as its arguments after the program name. Answers the
// child's process id; none (and the reason in *error when given) when it cannot be started.
// The caller reaps the child with ReapTask.
std::optional<pid_t> StartTask(const std::string& path, const std::vector<std::string>& args,
                               std::string* error);
// Reaps the task when it has ended, without waiting: true when it is gone (reaped now, or not
// a child of this process), false while it still runs.
bool ReapTask(pid_t pid);

}  // namespace kv::scripts

#endif  // KAVANTA_PLATFORM_SCRIPTS_KVSCRIPTS_H
