// The simulated colour-grading application Huvela: an application bundle
// under the host's root (identifier "com.tamrik.huvela", creator 'Hvla') that
// the workspace can launch and that records every event it receives, reading
// the files an open-documents event names.
#ifndef KAVANTA_PLATFORM_PEERS_KVHUVELA_H
#define KAVANTA_PLATFORM_PEERS_KVHUVELA_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events/kvevents.h"

namespace kv::peers {

inline constexpr const char* kHuvelaIdentifier = "com.tamrik.huvela";
inline constexpr kv::events::OSType kHuvelaCreator = kv::events::FourCC("Hvla");

// How Huvela stands when the host starts: "installed" (not running), "running", or
// "launch-fails" (installed, but every launch fails).
struct HuvelaScript {
  std::string path = "Applications/Huvela.app";
  bool running = false;
  int32_t launch_result = 0;
};

// Parses "installed", "running" or "launch-fails"; none for other text.
std::optional<HuvelaScript> ParseHuvelaSetup(std::string_view text);

// Writes the application bundle under `root`, installs it in the workspace
// with its identifier and creator and starts it when the script says it runs.
// Answers the bundle's path, or "" when it cannot be written.
std::string InstallHuvela(const std::string& root, const HuvelaScript& script);

// One open-documents event as Huvela read it: the paths of the file
// specifications its direct object lists ("(bad item)" for an item that is no
// file specification).
struct HuvelaOpenRequest {
  std::vector<std::string> paths;
};
// Every event Huvela received, and the open-documents requests among them.
const std::vector<kv::events::Event>& HuvelaEvents();
const std::vector<HuvelaOpenRequest>& HuvelaOpenRequests();
// One line per event: "Huvela got tevt/odoc <path>..." (other events with
// their class and identifier only).
const std::vector<std::string>& HuvelaLog();
void ResetHuvela();

}  // namespace kv::peers

#endif  // KAVANTA_PLATFORM_PEERS_KVHUVELA_H
