// The simulated compositor Zephron: its program at R/usr/bin/zephron, which tells the hand-off
// plug-in that the compositor is installed, and its application "Zephron.app" in the workspace,
// which opens the scripts handed to it by name.
#ifndef KAVANTA_PLATFORM_PEERS_KVZEPHRON_H
#define KAVANTA_PLATFORM_PEERS_KVZEPHRON_H

#include <string>

namespace kv::peers {

// Installs both under `root`; false when the program could not be written.
bool InstallZephron(const std::string& root);

}  // namespace kv::peers

#endif  // KAVANTA_PLATFORM_PEERS_KVZEPHRON_H
