// The host's script-parser service "QVScriptParser" (category 3). The
// effect-script language is the host's; ours is small and line-based:
//
//   # a comment, to the end of the line (outside quotes)
//   effect "Cross Blend"               exactly one, naming the effect
//   param mix 0.5 0 1                  a public parameter: name, value, and
//                                      optionally its minimum and maximum
//                                      (0 and 1 when left out)
//
// Lines end with LF, CR or CR LF; words are separated by spaces or tabs; a
// name is a letter or "_" followed by letters, digits or "_"; numbers are
// decimal. The text must be UTF-8.
//
// parser(39, 0, request, refcon) reads request "script" and answers 0 with
// "returns"/"inputData": {"name", "parms": {"public": {name: {"value",
// "min", "max"}}, "private": {"script": the whole text}}}, or 47 with
// "returns"/"errorStart", "errorEnd" (byte offsets into the text) and
// "errorString". An error at a missing closing quote points at the place
// of that quote, which lies one past the text when the last line lacks it.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/QVRegister.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

constexpr int32_t kParseMessage = 39;

struct ScriptError {
  int64_t start;
  int64_t end;
  std::string text;
};

struct Param {
  std::string name;
  double value = 0.0;
  double low = 0.0;
  double high = 1.0;
};

struct Parsed {
  std::string name;
  std::vector<Param> params;
  // The parameters' names, so that a name given twice is found without
  // going through every parameter before it.
  std::unordered_set<std::string> names;
};

struct Word {
  std::size_t start;
  std::size_t end;
  bool quoted;
  std::string text;  // without the quotes
};

// The length of the UTF-8 sequence at p, or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t p) {
  const auto c = static_cast<unsigned char>(s[p]);
  std::size_t n = 0;
  uint32_t min = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0)
    n = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    n = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0)
    n = 4, min = 0x10000;
  else
    return 0;
  if (p + n > s.size()) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[p + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::optional<ScriptError> CheckUtf8(std::string_view s) {
  for (std::size_t p = 0; p < s.size();) {
    const std::size_t n = Utf8Length(s, p);
    if (n == 0) {
      const auto at = static_cast<int64_t>(p);
      return ScriptError{at, at + 1, "the script is not UTF-8 text"};
    }
    p += n;
  }
  return std::nullopt;
}

bool IsName(std::string_view w) {
  if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (char c : w) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

std::optional<double> Number(std::string_view w) {
  if (w.empty() || w.size() > 64) return std::nullopt;
  const std::string text(w);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(d)) return std::nullopt;
  // Decimal only: no hexadecimal, infinities or exponents without digits.
  for (char c : text) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  return d;
}

// Splits one line (from `start` to `end`, its break excluded) into words.
std::optional<ScriptError> SplitLine(std::string_view s, std::size_t start, std::size_t end,
                                     bool last_line, std::vector<Word>* words) {
  std::size_t p = start;
  while (p < end) {
    const char c = s[p];
    if (c == ' ' || c == '\t') {
      ++p;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      const std::size_t close = s.find('"', p + 1);
      if (close == std::string_view::npos || close >= end) {
        // The missing quote belongs where the line ends; past the text when
        // no line break follows.
        const auto at = static_cast<int64_t>(p);
        const auto stop = static_cast<int64_t>(end) + (last_line ? 1 : 0);
        return ScriptError{at, stop, "a quoted name is not closed"};
      }
      words->push_back({p, close + 1, true, std::string(s.substr(p + 1, close - p - 1))});
      p = close + 1;
    } else {
      std::size_t q = p;
      while (q < end && s[q] != ' ' && s[q] != '\t' && s[q] != '#' && s[q] != '"') ++q;
      words->push_back({p, q, false, std::string(s.substr(p, q - p))});
      p = q;
    }
  }
  return std::nullopt;
}

ScriptError ErrorAt(const Word& w, std::string text) {
  return {static_cast<int64_t>(w.start), static_cast<int64_t>(w.end), std::move(text)};
}

std::optional<ScriptError> ParseLine(const std::vector<Word>& words, Parsed* out,
                                     std::optional<Word>* effect_word) {
  if (words.empty()) return std::nullopt;
  const Word& head = words[0];
  if (!head.quoted && head.text == "effect") {
    if (*effect_word) return ErrorAt(head, "the effect is named twice");
    if (words.size() < 2 || !words[1].quoted || words[1].text.empty()) {
      return ErrorAt(words.size() < 2 ? head : words[1], "\"effect\" needs a quoted name");
    }
    if (words.size() > 2) return ErrorAt(words[2], "unexpected text after the effect's name");
    out->name = words[1].text;
    *effect_word = head;
    return std::nullopt;
  }
  if (!head.quoted && head.text == "param") {
    if (words.size() < 3) return ErrorAt(head, "\"param\" needs a name and a value");
    if (words[1].quoted || !IsName(words[1].text)) {
      return ErrorAt(words[1], "a parameter name is a letter or _ then letters, digits or _");
    }
    if (out->names.count(words[1].text) != 0) {
      return ErrorAt(words[1], "the parameter is named twice");
    }
    if (words.size() != 3 && words.size() != 5) {
      return ErrorAt(words[words.size() > 5 ? 5 : 3],
                     "\"param\" takes a value, then a minimum and a maximum");
    }
    Param p;
    p.name = words[1].text;
    double* targets[] = {&p.value, &p.low, &p.high};
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::optional<double> d = words[i].quoted ? std::nullopt : Number(words[i].text);
      if (!d) return ErrorAt(words[i], "not a number");
      *targets[i - 2] = *d;
    }
    if (p.low > p.high) return ErrorAt(words[3], "the minimum is above the maximum");
    if (p.value < p.low || p.value > p.high) {
      return ErrorAt(words[2], "the value lies outside its range");
    }
    out->names.insert(p.name);
    out->params.push_back(std::move(p));
    return std::nullopt;
  }
  return ErrorAt(head, "unknown statement \"" + head.text + "\"");
}

std::optional<ScriptError> ParseText(std::string_view s, Parsed* out) {
  if (auto bad = CheckUtf8(s)) return bad;
  std::optional<Word> effect_word;
  std::size_t p = 0;
  while (p <= s.size()) {
    std::size_t end = p;
    while (end < s.size() && s[end] != '\n' && s[end] != '\r') ++end;
    std::vector<Word> words;
    if (auto e = SplitLine(s, p, end, end == s.size(), &words)) return e;
    if (auto e = ParseLine(words, out, &effect_word)) return e;
    if (end == s.size()) break;
    p = end + ((s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? 2 : 1);
  }
  if (!effect_word) {
    return ScriptError{0, static_cast<int64_t>(s.size()), "the script names no effect"};
  }
  return std::nullopt;
}

// The parsed effect as the host keeps effects: a new node, or null.
QVDictInt* EffectNode(const Parsed& parsed, std::string_view script) {
  QVDictInt* effect = NewNode(false, 0);
  QVDictInt* parms = NewNode(false, 0);
  QVDictInt* pub = NewNode(false, 0);
  QVDictInt* priv = NewNode(false, 0);
  bool ok = effect != nullptr && parms != nullptr && pub != nullptr && priv != nullptr;
  auto put = [&](QVDictInt* node, const char* key, Value v) {
    if (!ok) return ReleaseValue(v);
    if (PutValue(node, InternKey(key), false, v) != kQVNoErr) {
      ReleaseValue(v);
      ok = false;
    }
  };
  auto put_node = [&](QVDictInt* node, const std::string& key, QVDictInt* child) {
    QVMemoryPtrUse(child);
    put(node, key.c_str(), MakeNodeValue(child));
  };
  if (ok) {
    put(effect, "name", MakeStringValue(parsed.name.c_str()));
    put(priv, "script", MakeStringValue(std::string(script).c_str()));
    for (const Param& p : parsed.params) {
      QVDictInt* param = NewNode(false, 0);
      if (param == nullptr) {
        ok = false;
        break;
      }
      put(param, "value", MakeDoubleValue(kQVTypeFloat64, p.value));
      put(param, "min", MakeDoubleValue(kQVTypeFloat64, p.low));
      put(param, "max", MakeDoubleValue(kQVTypeFloat64, p.high));
      put_node(pub, p.name, param);
      QVMemoryPtrRelease(param);
    }
    put_node(parms, "public", pub);
    put_node(parms, "private", priv);
    put_node(effect, "parms", parms);
  }
  QVMemoryPtrRelease(pub);
  QVMemoryPtrRelease(priv);
  QVMemoryPtrRelease(parms);
  if (!ok) {
    QVMemoryPtrRelease(effect);
    return nullptr;
  }
  return effect;
}

int32_t ScriptParser(int32_t message, int32_t kind, QVDictInt* request, void*) {
  return Guarded("QVScriptParser", [&] {
    if (message != kParseMessage || kind != 0) return int32_t{kQVNotHandled};
    if (!IsNode(request)) return int32_t{kQVErrBadArgument};
    const char* script = ReadText(request, "script");
    QVDictInt* returns = ReturnsNode(request);
    if (returns == nullptr) return int32_t{kQVErrMemory};
    const std::string_view text = script == nullptr ? std::string_view() : script;
    Parsed parsed;
    std::optional<ScriptError> error = script == nullptr
                                           ? ScriptError{0, 0, "the request holds no script"}
                                           : ParseText(text, &parsed);
    if (!error) {
      QVDictInt* effect = EffectNode(parsed, text);
      if (effect == nullptr) return int32_t{kQVErrMemory};
      const int32_t err = PutValue(returns, InternKey("inputData"), false, MakeNodeValue(effect));
      if (err != kQVNoErr) QVMemoryPtrRelease(effect);
      return err;
    }
    return SetScriptError(returns, error->start, error->end, error->text.c_str());
  });
}

struct ServiceRow {
  int32_t category;
  const char* name;
  QVCommandProc proc;
};
constexpr std::size_t kServiceCount = 1;
// The host's services, there before any bundle starts.
constexpr std::array<ServiceRow, kServiceCount> kServices = {{
    {kQVCategoryService, "QVScriptParser", ScriptParser},  // effect scripts
}};

}  // namespace

QVDictInt* ReturnsNode(QVDictInt* request) {
  if (QVDictInt* r = NodeAt(request, "returns")) return r;
  QVDictInt* r = NewNode(false, 0);
  if (r == nullptr) return nullptr;
  if (PutValue(request, InternKey("returns"), false, MakeNodeValue(r)) != kQVNoErr) {
    QVMemoryPtrRelease(r);
    return nullptr;
  }
  return r;
}

int32_t SetScriptError(QVDictInt* returns, int64_t start, int64_t end, const char* text) {
  const auto clip = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  Value s = MakeIntValue(kQVTypeInt32, clip(start));
  Value e = MakeIntValue(kQVTypeInt32, clip(end));
  Value t = MakeStringValue(text);
  if (t.ref == nullptr) return kQVErrMemory;
  int32_t err = PutValue(returns, InternKey("errorStart"), false, s);
  if (err == kQVNoErr) err = PutValue(returns, InternKey("errorEnd"), false, e);
  if (err == kQVNoErr) err = PutValue(returns, InternKey("errorString"), false, t);
  if (err != kQVNoErr) {
    ReleaseValue(t);
    return err;
  }
  return kQVErrBadArgument;
}

QVCommandProc FindHostService(int32_t category, const char* name, void** refcon) {
  if (refcon != nullptr) *refcon = nullptr;
  if (name == nullptr) return nullptr;
  for (const ServiceRow& row : kServices) {
    if (row.category == category && std::strcmp(row.name, name) == 0) return row.proc;
  }
  return nullptr;
}

}  // namespace kvh
