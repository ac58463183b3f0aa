// Parcelo: command-line parsing, the command tokenizer and the two commands.
#include "tools/bundleinfo/parcelo.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kv::parcelo {

namespace {

// Both keywords are matched as case-insensitive prefixes of the command text. parseCommand tries
// Resource before Identifier.
constexpr std::string_view kResourceKeyword = "Resource";
constexpr std::string_view kIdentifierKeyword = "Identifier";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only A to Z are folded. Any other byte, including those above 0x7F, is compared unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// puts() of a std::string: the whole text, however long, then a newline.
void PutLine(const std::string& text) {
  // fwrite writes size() bytes, so a text with an embedded NUL is printed whole, where puts of
  // c_str() would stop at the NUL.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Counts the filled slots before the first empty one. parseArguments keeps the slot after each new
// command empty, so this count is where the next command goes.
std::size_t UsedSlots(const CommandList& commands) {
  std::size_t used = 0;
  while (used < commands.size() && commands[used]) {
    ++used;
  }
  return used;
}

}  // namespace

// Scans one token from position, toggling quote state and applying escapes. It advances position
// past what it consumed and returns the number of characters produced, or 0 on unclosed quotes. A
// null output only counts. For example, "a'b c'd e" gives "ab cd", a length of 5, with position 7
// at the unquoted blank.
std::size_t scanToken(std::string_view text, std::string* output, std::size_t& position,
                      bool blankEndsToken) {
  bool inSingleQuotes = false;
  bool inDoubleQuotes = false;
  std::size_t written = 0;
  // Characters are counted even when nothing is stored, so the counting pass and the copying pass
  // return the same length.
  const auto put = [&](char c) {
    if (output != nullptr) {
      output->push_back(c);
    }
    ++written;
  };
  for (;;) {
    if (position >= text.size()) {
      if (inSingleQuotes || inDoubleQuotes) {
        std::puts("Parse Error: Unclosed Quotes");
        return 0;
      }
      return written;
    }
    const char c = text[position];
    // Escapes are handled before quotes and blanks, so an escaped quote or blank is copied
    // literally, both inside and outside quotes.
    if (c == '\\') {
      ++position;
      if (position >= text.size()) {
        // Looping back reaches the end-of-text check, so "'a\\" still reports unclosed quotes.
        continue;  // a trailing backslash adds nothing
      }
      const char escaped = text[position++];
      if (escaped == 'n') {
        put('\n');
      } else if (escaped == 't') {
        put('\t');
      } else if (escaped == ':') {
        put('\\');
        put(':');
      } else {
        put(escaped);
      }
      continue;
    }
    // The blank is not consumed, so position stops on it. For example, "name\trest" stops at 4.
    if (!inSingleQuotes && !inDoubleQuotes && blankEndsToken && IsBlank(c)) {
      return written;
    }
    ++position;
    if (c == '\'') {
      inSingleQuotes = !inSingleQuotes;
    } else if (c == '"') {
      inDoubleQuotes = !inDoubleQuotes;
    } else {
      put(c);
    }
  }
}

// Skips leading blanks, then scans twice: once to count and once to copy into a string reserved to
// that length. Empty or unclosed input yields nullopt, with stop where the scan ended. For
// example, "''" stops at 2 and "   " stops at 3.
std::optional<std::string> copyToken(std::string_view text, std::size_t& stop,
                                     bool blankEndsToken) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) {
    ++start;
  }
  std::size_t position = start;
  const std::size_t length = scanToken(text, nullptr, position, blankEndsToken);
  if (length == 0) {
    stop = position;
    return std::nullopt;
  }
  std::string token;
  token.reserve(length);
  position = start;
  scanToken(text, &token, position, blankEndsToken);
  stop = position;
  return token;
}

// Returns the text after the keyword. "resourceX" matched against "Resource" gives "X". An exact
// match gives an empty view, which is still an engaged optional.
std::optional<std::string_view> matchKeyword(std::string_view text, std::string_view keyword) {
  if (text.size() < keyword.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(keyword[i])) {
      return std::nullopt;
    }
  }
  return text.substr(keyword.size());
}

bool parseCommand(std::string_view text, Command& command) {
  // Because only a prefix is matched, "ResourceInfo.plist" yields the name "Info.plist" and
  // "Resources" yields "s".
  if (const std::optional<std::string_view> rest = matchKeyword(text, kResourceKeyword)) {
    command.kind = kCommandResource;
    std::size_t stop = 0;
    // Only the first blank-delimited token of the rest becomes the name. Anything after it is
    // ignored.
    std::optional<std::string> name = copyToken(*rest, stop, true);
    if (!name) {
      std::puts("Resource name required for command");
      return false;
    }
    command.argument = std::move(*name);
    return true;
  }
  // An engaged optional counts as a match even with an empty rest, and any text after the keyword
  // is discarded.
  if (matchKeyword(text, kIdentifierKeyword)) {
    command.kind = kCommandIdentifier;
    command.argument.clear();
    return true;
  }
  std::puts("Unrecognized Command");
  return false;
}

// Arguments are read in order. Each -c consumes the next argument as a command, and the first
// other argument opens the bundle. A second path, a bad command or more than kMaxCommands commands
// fails. Commands already stored are left for the caller to free.
bool parseArguments(int argc, const char* const* argv, std::unique_ptr<kv::bundles::Bundle>& bundle,
                    CommandList& commands) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument == nullptr) {
      break;
    }
    if (std::strcmp(argument, "-c") == 0) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        std::puts("Command text required after -c");
        return false;
      }
      const std::size_t slot = UsedSlots(commands);
      if (slot >= kMaxCommands) {
        std::printf("Too many commands: at most %zu may be given\n", kMaxCommands);
        return false;
      }
      commands[slot] = std::make_unique<Command>();
      const char* text = argv[++i];
      if (!parseCommand(text, *commands[slot])) {
        // The failed command's slot is emptied, so it ends the list and never runs.
        freeCommand(commands[slot]);
        std::printf("Malformed Command, \"%s\"\n\n", text);
        return false;
      }
      commands[slot + 1].reset();
      continue;
    }
    if (bundle) {
      std::puts("Only one Bundle Path may be specified\n");
      return false;
    }
    bundle = openBundle(argument);
    if (!bundle) {
      std::printf("Could not open a bundle at \"%s\"\n", argument);
      return false;
    }
  }
  if (!bundle) {
    printUsage(argc > 0 ? argv[0] : nullptr);
    return false;
  }
  return true;
}

void runCommand(const Command& command, const kv::bundles::Bundle& bundle) {
  switch (command.kind) {
    case kCommandResource:
      printLocalizedResourcePath(bundle, command.argument);
      return;
    case kCommandIdentifier:
      printBundleIdentifier(bundle);
      return;
    default:  // kind 0: a command that was never parsed does nothing
      return;
  }
}

void printBundleIdentifier(const kv::bundles::Bundle& bundle) {
  const std::optional<std::string> identifier = kv::bundles::Identifier(bundle);
  if (!identifier) {
    std::puts("Bundle does not contain an identifier");
    return;
  }
  PutLine(*identifier);
}

void printLocalizedResourcePath(const kv::bundles::Bundle& bundle, const std::string& name) {
  // Languages are tried in the order of the stored preference, and the first found path wins. With
  // no preference stored, the list is empty and the resource is reported as not found.
  const std::vector<std::string> languages =
      kv::bundles::defaults::StandardStringArray(kDefaultsDomain, kLanguagesKey)
          .value_or(std::vector<std::string>{});
  // A name that is not UTF-8 makes no platform string, so nothing is found.
  std::optional<std::string> path;
  if (kv::bundles::text::IsValidUtf8(name)) {
    for (const std::string& language : languages) {
      path = kv::bundles::LocalizedResourcePath(bundle, name, "", "", language);
      if (path) {
        break;
      }
    }
  }
  if (path) {
    PutLine(*path);
    return;
  }
  std::printf("Resource %s not found\n", name.c_str());
}

std::unique_ptr<kv::bundles::Bundle> openBundle(const std::string& path) {
  // A path that is not UTF-8 yields no bundle, and parseArguments reports it as "Could not open a
  // bundle".
  if (!kv::bundles::text::IsValidUtf8(path)) {
    return nullptr;
  }
  return kv::bundles::OpenBundle(path);
}

void printUsage(const char* programName) {
  // A null program name prints as empty. Otherwise, only the part after the last slash is shown.
  const char* name = programName != nullptr ? programName : "";
  if (const char* slash = std::strrchr(name, '/')) {
    name = slash + 1;
  }
  std::printf("Usage: %s [-c <Command>] <BundlePath>\n", name);
  std::puts("    Commands:");
  std::puts("    \tResource <ResourceName> - prints the path to the localized resource");
  std::puts("    \tIdentifier - Prints the bundle's identifier");
  std::puts("");
}

void freeCommand(std::unique_ptr<Command>& slot) { slot.reset(); }

// Commands run only when parsing succeeded, which guarantees that bundle is set. Every filled slot
// is freed either way, up to the first empty one. The exit status is 0 on success and 1 otherwise.
int parceloMain(int argc, const char* const* argv) {
  std::unique_ptr<kv::bundles::Bundle> bundle;
  CommandList commands;
  const bool parsed = parseArguments(argc, argv, bundle, commands);
  for (std::unique_ptr<Command>& slot : commands) {
    if (!slot) {
      break;
    }
    if (parsed) {
      runCommand(*slot, *bundle);
    }
    freeCommand(slot);
  }
  bundle.reset();
  std::fflush(stdout);
  return parsed ? 0 : 1;
}

}  // namespace kv::parcelo
