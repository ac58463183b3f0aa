// Parcelo: opens one bundle directory and runs a list of commands against it
// (print its identifier, or the path of one of its localized resources in the
// first of the user's preferred languages that has it). Everything it prints,
// errors included, goes to standard output.
#ifndef KAVANTA_TOOLS_BUNDLEINFO_PARCELO_H
#define KAVANTA_TOOLS_BUNDLEINFO_PARCELO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundles/kvbundle.h"

namespace kv::parcelo {

// Command kinds, as stored in `Command::kind`.
inline constexpr std::int32_t kCommandNone = 0;
inline constexpr std::int32_t kCommandResource = 1;
inline constexpr std::int32_t kCommandIdentifier = 2;

// One parsed command; `argument` is the resource name (empty for Identifier).
struct Command {
  std::int32_t kind = kCommandNone;
  std::string argument;
};

// The command list always ends with an empty slot, so it holds one command
// fewer than it has slots; a command beyond that is refused, never stored.
inline constexpr std::size_t kCommandSlots = 15;
inline constexpr std::size_t kMaxCommands = kCommandSlots - 1;
using CommandList = std::array<std::unique_ptr<Command>, kCommandSlots>;

// The user-defaults domain searched (before the global one) for `TamrikLanguages`.
inline constexpr std::string_view kDefaultsDomain = "parcelo";
inline constexpr std::string_view kLanguagesKey = "TamrikLanguages";

// Scans one token of `text` from `position`: a backslash takes the next
// character literally ("n" newline, "t" tab, ":" kept as the two characters
// backslash and colon); single and double quotes each toggle their own flag and
// are not copied; with `blankEndsToken`, an unquoted blank or tab ends the token
// and `position` stays on it. Appends the token to `output` when one is given
// and answers the number of bytes it holds; answers 0 (printing
// "Parse Error: Unclosed Quotes") when the text ends inside quotes.
std::size_t scanToken(std::string_view text, std::string* output, std::size_t& position,
                      bool blankEndsToken);

// Skips leading blanks and tabs and copies the token that follows; none when
// it is empty or unclosed. `stop` receives where the scan stopped.
std::optional<std::string> copyToken(std::string_view text, std::size_t& stop, bool blankEndsToken);

// Case-insensitive test that `text` begins with the whole `keyword`; answers
// the text behind the keyword.
std::optional<std::string_view> matchKeyword(std::string_view text, std::string_view keyword);

// Parses one command text into `command`; false (after printing why) when the
// text is not a valid command.
bool parseCommand(std::string_view text, Command& command);

// Walks the arguments behind the program name, opening the bundle and filling
// the command list; false after any argument error or without a bundle path.
bool parseArguments(int argc, const char* const* argv, std::unique_ptr<kv::bundles::Bundle>& bundle,
                    CommandList& commands);

void runCommand(const Command& command, const kv::bundles::Bundle& bundle);
void printBundleIdentifier(const kv::bundles::Bundle& bundle);
void printLocalizedResourcePath(const kv::bundles::Bundle& bundle, const std::string& name);
std::unique_ptr<kv::bundles::Bundle> openBundle(const std::string& path);
void printUsage(const char* programName);
void freeCommand(std::unique_ptr<Command>& slot);

// The whole program: parse everything, then run the commands in order. Exit
// status 0 when every argument parsed, 1 otherwise.
int parceloMain(int argc, const char* const* argv);

}  // namespace kv::parcelo

#endif  // KAVANTA_TOOLS_BUNDLEINFO_PARCELO_H
