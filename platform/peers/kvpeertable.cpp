// The table of simulated sibling applications (kvpeertable.h).
#include "platform/peers/kvpeertable.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/peers/kvhuvela.h"
#include "platform/peers/kvpeers.h"
#include "platform/peers/kvsonavel.h"
#include "platform/peers/kvzephron.h"

namespace kv::peers {
namespace {

using nlohmann::json;

// Telvira comes only from a user script: it is installed, and started when the section says it
// runs, under the root of the host the script is read in.
std::optional<PeerInstall> TelviraSection(std::string_view json_text, std::string* why) {
  std::optional<TelviraScript> script = ParseTelviraScript(json_text, why);
  if (!script) return std::nullopt;
  return PeerInstall([script = std::move(*script)](const std::string& root) {
    if (!InstallTelvira(root, script).empty()) return PeerInstallResult{};
    return PeerInstallResult{"", "the simulated Telvira could not be installed under the root"};
  });
}

std::optional<PeerInstall> SonavelOption(std::string_view value) {
  const std::optional<SonavelSetup> setup = ParseSonavelSetup(value);
  if (!setup) return std::nullopt;
  return PeerInstall([setup = *setup](const std::string& root) {
    const std::string bundle = InstallSonavel(root, setup);
    return PeerInstallResult{"Sonavel integration: " + (bundle.empty() ? "none" : bundle), ""};
  });
}

// {"statuses": {"<entry point>": status}}: what the integration bundle the option installed
// answers from now on.
std::optional<PeerInstall> SonavelSection(std::string_view json_text, std::string* why) {
  const json section = json::parse(json_text, nullptr, false);
  const json statuses = section.is_object() ? section.value("statuses", json()) : json();
  if (!statuses.is_object()) {
    *why = "\"Sonavel\" needs \"statuses\": {entry: status}";
    return std::nullopt;
  }
  std::map<std::string, int32_t> answers;
  for (auto e = statuses.begin(); e != statuses.end(); ++e) {
    if (!e.value().is_number_integer()) {
      *why = "a Sonavel status must be a number";
      return std::nullopt;
    }
    answers[e.key()] = e.value().get<int32_t>();
  }
  return PeerInstall([answers = std::move(answers)](const std::string& root) {
    if (answers.empty() || SetSonavelStatuses(root, answers)) return PeerInstallResult{};
    return PeerInstallResult{"", "no Sonavel integration bundle is installed under the root"};
  });
}

std::optional<PeerInstall> HuvelaOption(std::string_view value) {
  const std::optional<HuvelaScript> script = ParseHuvelaSetup(value);
  if (!script) return std::nullopt;
  return PeerInstall([script = *script](const std::string& root) {
    const std::string app = InstallHuvela(root, script);
    return PeerInstallResult{"Huvela: " + (app.empty() ? "none" : app), ""};
  });
}

std::optional<PeerInstall> ZephronOption(std::string_view /*value*/) {
  return PeerInstall([](const std::string& root) {
    if (InstallZephron(root)) return PeerInstallResult{};
    return PeerInstallResult{"", "cannot install Zephron under this root"};
  });
}

constexpr std::array<PeerRow, kPeerCount> kPeers = {{
    // The film-database application, scripted to be busy, late or failing.
    {
        .name = "Telvira",
        .option = nullptr,
        .option_value = nullptr,
        .option_help = nullptr,
        .option_needs = nullptr,
        .parse_option = nullptr,
        .parse_section = TelviraSection,
        .printed_log = nullptr,  // the film-database commands print what it got
        .reset = ResetTelvira,
    },
    // The audio application and its integration bundle; its section sets the bundle's answers.
    {
        .name = "Sonavel",
        .option = "sonavel",
        .option_value = "none|whole|lacking-media[,frameworks|,no-application]",
        .option_help = "installs the audio application's integration under the root",
        .option_needs = "none, whole or lacking-media",
        .parse_option = SonavelOption,
        .parse_section = SonavelSection,
        .printed_log = nullptr,
        .reset = nullptr,
    },
    // The colour-grading application, which reads the files it is asked to open.
    {
        .name = "Huvela",
        .option = "huvela",
        .option_value = "installed|running|launch-fails",
        .option_help = "installs the grading application under the root",
        .option_needs = "installed, running or launch-fails",
        .parse_option = HuvelaOption,
        .parse_section = nullptr,
        .printed_log = HuvelaLog,
        .reset = ResetHuvela,
    },
    // The compositor: its program and its application.
    {
        .name = "Zephron",
        .option = "zephron",
        .option_value = nullptr,
        .option_help = "installs the compositor under the root",
        .option_needs = nullptr,
        .parse_option = ZephronOption,
        .parse_section = nullptr,
        .printed_log = nullptr,
        .reset = nullptr,
    },
}};

}  // namespace

const std::array<PeerRow, kPeerCount>& Peers() { return kPeers; }

const PeerRow* FindPeer(std::string_view name) {
  for (const PeerRow& row : kPeers) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace kv::peers
