// The simulated compositor (kvzephron.h).
#include "platform/peers/kvzephron.h"

#include <filesystem>
#include <fstream>

#include "platform/events/kvevents.h"

namespace kv::peers {

bool InstallZephron(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root + "/usr/bin", ec);
  std::ofstream program(root + "/usr/bin/zephron");
  // The script does nothing but exit with status 0; only its presence at this path matters.
  program << "#!/bin/sh\nexit 0\n";
  // Only the program write is checked: a failed create_directories shows up here as an unopened
  // stream, and the application's install never changes the answer.
  if (!program) return false;
  const std::string app = root + "/Applications/Zephron.app";
  std::filesystem::create_directories(app + "/Contents", ec);
  kv::events::InstallApplication(app, "", nullptr, {});
  return true;
}

}  // namespace kv::peers
