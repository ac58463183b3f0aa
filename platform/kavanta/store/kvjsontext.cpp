// JSON text from outside, parsed with its nesting bounded first and every failure placed by line
// and column.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/kavanta/store/kvstore.h"

namespace kvh {

std::string PlaceOf(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return "at line " + std::to_string(lines + 1) + ", column " + std::to_string(at - line_start + 1);
}

namespace {

// Where the first array or object deeper than kMaxJsonDepth opens; npos when none does. Strings
// are stepped over as the parser reads them, so the count is the parser's for any text it takes.
std::size_t TooDeepAt(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Reads nothing and keeps where the parser stopped: the parser's out-of-range error carries no
// place, its handler's call does.
class StopPlace final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception&) override {
    // The position is just past the token the parser stopped on.
    start = position >= last_token.size() ? position - last_token.size() : 0;
    token = last_token;
    return false;
  }
  std::size_t start = 0;
  std::string token;
};

template <typename Json>
JsonRefusal Parse(std::string_view text, Json* doc) {
  if (const std::size_t deep = TooDeepAt(text); deep != std::string_view::npos) {
    return {JsonRefusal::Kind::kValue, "nested too deep " + PlaceOf(text, deep) + " (more than " +
                                           std::to_string(kMaxJsonDepth) + " levels)"};
  }
  try {
    *doc = Json::parse(text);
    return {};
  } catch (const typename Json::parse_error& e) {
    // The parser's message without its own prefix: "parse error at line L, column C: ...".
    std::string message = e.what();
    if (const auto at = message.find("] "); message.rfind("[json.", 0) == 0 && at != message.npos) {
      message = message.substr(at + 2);
    }
    return {JsonRefusal::Kind::kSyntax, message};
  } catch (const typename Json::out_of_range&) {
    StopPlace stop;
    nlohmann::json::sax_parse(text, &stop);
    return {JsonRefusal::Kind::kValue,
            "a number out of range " + PlaceOf(text, stop.start) + ": " + stop.token};
  }
}

}  // namespace

JsonRefusal ParseJsonText(std::string_view text, nlohmann::json* doc) { return Parse(text, doc); }

JsonRefusal ParseJsonText(std::string_view text, nlohmann::ordered_json* doc) {
  return Parse(text, doc);
}

}  // namespace kvh
