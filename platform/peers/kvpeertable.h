// The simulated sibling applications as the kavanta program and the user script install them:
// one row per peer, so that neither names a peer. A peer is installed under the host's root by
// a kavanta option before the bundles start, by its section of the user script's "peers", or
// both.
#ifndef KAVANTA_PLATFORM_PEERS_KVPEERTABLE_H
#define KAVANTA_PLATFORM_PEERS_KVPEERTABLE_H

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::peers {

// What installing a peer did: a line of start-up detail ("" for none) and why it failed ("" when
// it did not).
struct PeerInstallResult {
  std::string detail;
  std::string failure;
};

// A peer's setup as an option or a section gave it, ready to be installed under a root.
using PeerInstall = std::function<PeerInstallResult(const std::string& root)>;

struct PeerRow {
  // The peer's name: its section in the user script's "peers".
  const char* name;
  // The kavanta option that installs the peer ("huvela" for --huvela; null: none), the forms of
  // its value as the usage shows them (null: it takes no value), its line of help, and what
  // the usage error says the value needs.
  const char* option;
  const char* option_value;
  const char* option_help;
  const char* option_needs;
  // Reads the option's value ("" for an option without one); none for a value of no form.
  std::optional<PeerInstall> (*parse_option)(std::string_view value);
  // Reads the peer's section of the user script (its JSON text); none, with why in *why, for a
  // section it cannot read. Null: the peer has no section.
  std::optional<PeerInstall> (*parse_section)(std::string_view json_text, std::string* why);
  // The lines the peer logs that kavanta prints as they come; null when the commands that talk
  // to the peer print them themselves.
  const std::vector<std::string>& (*printed_log)();
  // Forgets what the peer received, at the host's start; null when it keeps nothing.
  void (*reset)();
};

inline constexpr std::size_t kPeerCount = 4;

// Every peer, in the order they are installed.
const std::array<PeerRow, kPeerCount>& Peers();
// The row of the peer of that name, or none.
const PeerRow* FindPeer(std::string_view name);

}  // namespace kv::peers

#endif  // KAVANTA_PLATFORM_PEERS_KVPEERTABLE_H
