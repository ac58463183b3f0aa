// Names for the cases of a parameterised suite, so that a failing case says which one it is
// ("Cases/FcmTest.Reads/DropFrame29_97" in place of the bytes of its row): from a row's
// description, or from its fields. Names hold letters, digits and underscores only.
#ifndef KAVANTA_TESTS_SUPPORT_CASE_NAMES_H
#define KAVANTA_TESTS_SUPPORT_CASE_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace kv_test {

// "bundle folder writable by others" -> "BundleFolderWritableByOthers". A text with no letter
// or digit is named by its bytes ("\r\n" -> "Bytes0D0A"), an empty one "Empty", none "None".
inline std::string CaseName(std::string_view text) {
  std::string name;
  bool upper = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      name += upper ? static_cast<char>(std::toupper(byte)) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  if (!name.empty()) return name;
  if (text.empty()) return "Empty";
  name = "Bytes";
  for (const char c : text) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
    name += hex;
  }
  return name;
}
inline std::string CaseName(const char* text) {
  return text == nullptr ? std::string("None") : CaseName(std::string_view(text));
}
inline std::string CaseName(const std::string& text) { return CaseName(std::string_view(text)); }

// One field of a case as part of its name: text as CaseName makes it, numbers as written with
// "m" for a minus and "p" for the point (-2.5 -> "m2p5"), enumerators by their number.
template <class T>
std::string FieldName(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "Yes" : "No";
  } else if constexpr (std::is_enum_v<T>) {
    return FieldName(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    std::string text;
    if constexpr (std::is_floating_point_v<T>) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.10g", static_cast<double>(value));
      text = buffer;
    } else {
      text = std::to_string(value);
    }
    std::string name;
    for (const char c : text) {
      if (c == '-') {
        name += 'm';
      } else if (c == '.') {
        name += 'p';
      } else if (std::isalnum(static_cast<unsigned char>(c))) {
        name += c;
      }
    }
    return name;
  } else {
    return CaseName(value);
  }
}

// A case's fields joined by underscores: FieldsName(2997, true, "drop") -> "2997_Yes_Drop".
template <class First, class... Rest>
std::string FieldsName(const First& first, const Rest&... rest) {
  std::string name = FieldName(first);
  ((name += "_" + FieldName(rest)), ...);
  return name;
}

// The name generator of a table whose rows carry a description in `name`.
struct NameField {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.name);
  }
};

// The name generator of a suite over plain values (numbers, texts, enumerators).
struct ValueName {
  template <class Value>
  std::string operator()(const testing::TestParamInfo<Value>& info) const {
    return FieldName(info.param);
  }
};

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_CASE_NAMES_H
