// The command tokenizer and command parser, called directly.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/case_names.h"
#include "tools/bundleinfo/parcelo.h"

namespace {

struct TokenCase {
  std::string text;
  bool blankEndsToken;
  std::optional<std::string> token;
  std::size_t stop;     // where the scan stopped
  std::string printed;  // what the tokenizer printed
};

void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text) << (c.blankEndsToken ? " (blank ends)" : "");
}

constexpr const char* kUnclosed = "Parse Error: Unclosed Quotes\n";

class CopyToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CopyToken, Scans) {
  const TokenCase& c = GetParam();
  std::size_t stop = 999;
  ::testing::internal::CaptureStdout();
  const std::optional<std::string> token = kv::parcelo::copyToken(c.text, stop, c.blankEndsToken);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(token, c.token);
  EXPECT_EQ(stop, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    ParceloTokenizer, CopyToken,
    ::testing::ValuesIn(std::vector<TokenCase>{
        {"Info.plist", true, "Info.plist", 10, ""},
        {"  \tname rest", true, "name", 7, ""},          // leading blanks and tabs skipped
        {"name\trest", true, "name", 4, ""},             // a tab ends it too
        {"a b", false, "a b", 3, ""},                    // blanks kept when they do not end tokens
        {"'a b'", true, "a b", 5, ""},                   // single quotes
        {"\"a\tb\" c", true, "a\tb", 5, ""},             // double quotes keep a tab
        {"a'b c'd e", true, "ab cd", 7, ""},             // quotes inside a word
        {"'say \"hi\"'", true, "say hi", 10, ""},        // double quotes toggle inside single ones
        {"a\\ b", true, "a b", 4, ""},                   // escaped blank
        {"a\\:b", true, "a\\:b", 4, ""},                 // backslash-colon stays two characters
        {"a\\nb", true, "a\nb", 4, ""},                  // newline
        {"a\\tb", true, "a\tb", 4, ""},                  // tab
        {"a\\\\b", true, "a\\b", 4, ""},                 // escaped backslash
        {"a\\'b", true, "a'b", 4, ""},                   // escaped quote is copied
        {"a\\xb", true, "axb", 4, ""},                   // any other character is itself
        {"'a\\'b'", true, "a'b", 6, ""},                 // escapes work inside quotes
        {"ab\\", true, "ab", 3, ""},                     // trailing backslash adds nothing
        {"\\", true, std::nullopt, 1, ""},               // ... so a lone one is no token
        {"", true, std::nullopt, 0, ""},                 // empty text
        {"   ", true, std::nullopt, 3, ""},              // blank ending only
        {"''", true, std::nullopt, 2, ""},               // empty quotes: no token, no error
        {"'abc", true, std::nullopt, 4, kUnclosed},      // unclosed single quote
        {"\"it's\"", true, std::nullopt, 6, kUnclosed},  // apostrophe inside doubles
        {"ab\"", true, std::nullopt, 3, kUnclosed},      // quote at the end
        {"'a\\'", true, std::nullopt, 4, kUnclosed},     // escaped closing quote
    }),
    [](const auto& info) {
      return kv_test::FieldsName(info.index, info.param.text, info.param.blankEndsToken);
    });

struct CommandCase {
  std::string text;
  bool ok;
  std::int32_t kind;
  std::string argument;
  std::string printed;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ParseCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ParseCommand, Parses) {
  const CommandCase& c = GetParam();
  kv::parcelo::Command command;
  ::testing::internal::CaptureStdout();
  const bool ok = kv::parcelo::parseCommand(c.text, command);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(ok, c.ok);
  if (ok) {
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.argument, c.argument);
  }
}

constexpr const char* kUnrecognized = "Unrecognized Command\n";
constexpr const char* kNameRequired = "Resource name required for command\n";

INSTANTIATE_TEST_SUITE_P(
    ParceloTokenizer, ParseCommand,
    ::testing::ValuesIn(std::vector<CommandCase>{
        {"Identifier", true, kv::parcelo::kCommandIdentifier, "", ""},
        {"identifiers", true, kv::parcelo::kCommandIdentifier, "", ""},  // rest ignored
        {"IDENTIFIER of it", true, kv::parcelo::kCommandIdentifier, "", ""},
        {"Resource Greeting.txt", true, kv::parcelo::kCommandResource, "Greeting.txt", ""},
        {"ResourceInfo.plist", true, kv::parcelo::kCommandResource, "Info.plist", ""},  // no blank
        {"rEsOuRcE a b c", true, kv::parcelo::kCommandResource, "a", ""},  // text behind ignored
        {"Resource 'Only French.txt'", true, kv::parcelo::kCommandResource, "Only French.txt", ""},
        {"Resources", true, kv::parcelo::kCommandResource, "s", ""},  // the keyword is a prefix
        {"Resource", false, 0, "", kNameRequired},
        {"Resource \t ", false, 0, "", kNameRequired},
        {"Resource ''", false, 0, "", kNameRequired},
        {"Resource 'open", false, 0, "", std::string(kUnclosed) + kNameRequired},
        {"Ident", false, 0, "", kUnrecognized},  // shorter than the keyword
        {"Resourc", false, 0, "", kUnrecognized},
        {" Identifier", false, 0, "", kUnrecognized},  // no blanks before the keyword
        {"", false, 0, "", kUnrecognized},
        {"-c", false, 0, "", kUnrecognized},
    }),
    [](const auto& info) { return kv_test::FieldsName(info.index, info.param.text); });

TEST(ParceloMatchKeyword, WholeKeywordCaseInsensitive) {
  EXPECT_EQ(kv::parcelo::matchKeyword("resourceX", "Resource"), "X");
  EXPECT_EQ(kv::parcelo::matchKeyword("Resource", "Resource"), "");
  EXPECT_EQ(kv::parcelo::matchKeyword("Resourc", "Resource"), std::nullopt);
  EXPECT_EQ(kv::parcelo::matchKeyword("Resourxe", "Resource"), std::nullopt);
  // Only ASCII letters fold: a byte above 0x7F never matches a letter.
  EXPECT_EQ(kv::parcelo::matchKeyword("\xC3\x89", "e"), std::nullopt);
}

}  // namespace
