// JSON text from outside as the host reads it: nesting bounded before anything is built, a
// number out of range refused rather than thrown past every handler, and every refusal placed
// by line and column.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/kavanta/store/kvstore.h"

namespace {

using Kind = kvh::JsonRefusal::Kind;

// Arrays `depth` deep around nothing.
std::string NestedArrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

struct JsonTextCase {
  const char* name;
  std::string text;
  Kind kind;
  const char* why;  // the start of the reason ("" when read)
};

class JsonText : public ::testing::TestWithParam<JsonTextCase> {};

TEST_P(JsonText, IsReadOrRefusedWithItsPlace) {
  const JsonTextCase& c = GetParam();
  nlohmann::json doc;
  nlohmann::ordered_json ordered;
  for (const kvh::JsonRefusal& read :
       {kvh::ParseJsonText(c.text, &doc), kvh::ParseJsonText(c.text, &ordered)}) {
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.why.rfind(c.why, 0), 0u) << read.why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(
        JsonTextCase{"Object", R"({"a": [1, 2.5, "x"]})", Kind::kNone, ""},
        JsonTextCase{"CutShort", "{\n  \"a\": [1,\n", Kind::kSyntax,
                     "parse error at line 3, column 1: syntax error"},
        JsonTextCase{"NotJson", "press OK", Kind::kSyntax,
                     "parse error at line 1, column 1: syntax error"},
        // A number past a double's range: the parser throws another kind of error for it.
        JsonTextCase{"NumberOutOfRange", "{\n  \"a\": [1, 1e999]\n}", Kind::kValue,
                     "a number out of range at line 2, column 12: 1e999"},
        JsonTextCase{"NegativeNumberOutOfRange", "[-1e999]", Kind::kValue,
                     "a number out of range at line 1, column 2: -1e999"},
        JsonTextCase{"DeepestRead", NestedArrays(kvh::kMaxJsonDepth), Kind::kNone, ""},
        JsonTextCase{"OneLevelDeeper", NestedArrays(kvh::kMaxJsonDepth + 1), Kind::kValue,
                     "nested too deep at line 1, column 2049 (more than 2048 levels)"},
        JsonTextCase{"NestedTooDeepInAnObject", "{\"a\": " + NestedArrays(100000) + "}",
                     Kind::kValue, "nested too deep at line 1, column 2054"},
        // Brackets inside strings, an escaped quote among them, nest nothing.
        JsonTextCase{"BracketsInStrings",
                     "[\"" + std::string(3000, '[') + "\\\"" + std::string(3000, '{') + "\"]",
                     Kind::kNone, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
