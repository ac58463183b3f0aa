// The simulated audio application Sonavel: its application in the workspace
// (identifier "com.tamrik.sonavel", under the root at
// "Applications/Sonavel.app") and its integration bundle, a library of ours
// installed under the root at the place the hand-off plug-in loads it from:
//   Library/Application Support/ZarApps/Bundles/Sonavel Integration.bundle
// or, the older place, Library/Application Support/ZarApps/Frameworks/ProjectCreation.bundle.
// The library logs every call it gets and can be told to answer a status
// (see platform/peers/sonavel_integration.cpp).
#ifndef KAVANTA_PLATFORM_PEERS_KVSONAVEL_H
#define KAVANTA_PLATFORM_PEERS_KVSONAVEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::peers {

inline constexpr const char* kSonavelIdentifier = "com.tamrik.sonavel";

enum class SonavelIntegration {
  kNone,          // no integration bundle at either place
  kWhole,         // all four entry points
  kLackingMedia,  // an older bundle without SVCreateProjectFromMedia
};

struct SonavelSetup {
  bool application = true;  // the workspace knows the application
  SonavelIntegration integration = SonavelIntegration::kWhole;
  bool older_place = false;  // the bundle under Frameworks/ProjectCreation.bundle
};

// Parses "none", "whole", "lacking-media", optionally followed by
// ",frameworks" (the older place) or ",no-application"; none for other text.
std::optional<SonavelSetup> ParseSonavelSetup(std::string_view text);

// Installs the application in the workspace and writes the integration bundle
// under `root`; answers the bundle's path ("" when none was asked for or it
// could not be written).
std::string InstallSonavel(const std::string& root, const SonavelSetup& setup);

// The status each named entry point answers from now on (none: its own);
// answers false when no integration bundle is installed under the root.
bool SetSonavelStatuses(const std::string& root, const std::map<std::string, int32_t>& statuses);

// The calls the integration bundle got, one JSON object per line, oldest first.
std::vector<std::string> SonavelCalls(const std::string& root);

// The script runner of ours at <root>/usr/bin/scriptrun: each run appends its arguments to
// <root>/usr/bin/scriptrun.calls and ends at once. Answers false when it cannot be installed.
bool InstallScriptRunner(const std::string& root);
// The argument lists the runner received, oldest first.
std::vector<std::vector<std::string>> ScriptRunnerCalls(const std::string& root);

// Sonavel asks the host to rebuild its scripts menu: posts 'PELL'/'SDdC' to the host, taken by
// the host's event loop after `after_ticks`.
void PostScriptsChanged(uint64_t after_ticks);

}  // namespace kv::peers

#endif  // KAVANTA_PLATFORM_PEERS_KVSONAVEL_H
