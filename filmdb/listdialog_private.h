// The list dialog's preference tables, shared by its preparation, its
// settings files and the request its OK button sends.
#ifndef KAVANTA_FILMDB_LISTDIALOG_PRIVATE_H
#define KAVANTA_FILMDB_LISTDIALOG_PRIVATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "filmdb/listdialog.h"

namespace filmdb {

inline constexpr int32_t kMinFontSize = 6;
inline constexpr int32_t kMaxFontSize = 12;
inline constexpr int32_t kDefaultFontSize = 9;

// A popup kept in the preferences as the text of its choice.
struct PopupPreference {
  const char* key;
  std::array<std::string_view, 6> values;  // by index; unused slots empty
  int32_t absent;    // the index an absent or unknown value selects; -1: the layout's own
  int32_t fallback;  // the value stored for an index outside `values`
  kv::panels::View* ExportCutListController::*popup;
  OSType parameter;
};
inline constexpr std::size_t kPopupPreferenceCount = 9;
const std::array<PopupPreference, kPopupPreferenceCount>& PopupPreferences();

// A checkbox kept in the preferences as 0 or 1.
struct CheckboxPreference {
  const char* key;
  int32_t absent;
  kv::panels::View* ExportCutListController::*box;
};
inline constexpr std::size_t kCheckboxPreferenceCount = 13;
const std::array<CheckboxPreference, kCheckboxPreferenceCount>& CheckboxPreferences();

std::optional<int32_t> PreferenceIndex(const PopupPreference& p, std::string_view value);
std::string_view PreferenceValue(const PopupPreference& p, int32_t index);
const std::string* StringIn(const kv::bundles::defaults::Dictionary& d, std::string_view key);
std::optional<int32_t> NumberIn(const kv::bundles::defaults::Dictionary& d, std::string_view key);

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_LISTDIALOG_PRIVATE_H
