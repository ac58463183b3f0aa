// Popups with tags and enabling, text fields' integer values, and table views
// with their data sources, selection, drag and drop and keys.
#include <algorithm>
#include <climits>
#include <map>

#include "platform/panels/kvpanels.h"
#include "platform/panels/kvpanels_private.h"

namespace kv::panels {

namespace {

// Maps a view class name to the function that prepares views of that class. Registering a name
// again replaces its function.
std::map<std::string, std::function<void(View&)>>& ViewClasses() {
  static std::map<std::string, std::function<void(View&)>> classes;
  return classes;
}

bool InRange(const View& popup, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < popup.items.size();
}

// Keeps the tags and enabling as long as the items.
void Align(View& popup) {
  popup.item_tags.resize(popup.items.size(), 0);
  popup.item_enabled.resize(popup.items.size(), true);
}

// Table state is created on first use and shared through the view's pointer. Only SelectedRow
// reads it without creating it.
TableState& StateOf(View& table) {
  if (!table.table) table.table = std::make_shared<TableState>();
  return *table.table;
}

// The one pasteboard drags go through.
Pasteboard& DragPasteboard() {
  static Pasteboard pasteboard;
  return pasteboard;
}

}  // namespace

void internal::PrepareRegisteredClasses(const std::shared_ptr<View>& root) {
  if (!root) return;
  // Walks the tree with an explicit stack: the root first, then each subtree, with the last
  // subview visited first. Null subviews are skipped. A view with an empty class name is never
  // prepared, even if an empty name is registered.
  std::vector<View*> pending{root.get()};
  while (!pending.empty()) {
    View* v = pending.back();
    pending.pop_back();
    const auto it = ViewClasses().find(v->class_name);
    if (!v->class_name.empty() && it != ViewClasses().end()) it->second(*v);
    for (const std::shared_ptr<View>& sub : v->subviews) {
      if (sub) pending.push_back(sub.get());
    }
  }
}

void internal::ResetViewClasses() {
  ViewClasses().clear();
  DragPasteboard() = Pasteboard{};
}

void RegisterViewClass(const std::string& class_name, std::function<void(View&)> prepare) {
  ViewClasses()[class_name] = std::move(prepare);
}

// ---------------------------------------------------------------------------

void RemoveAllItems(View& popup) {
  popup.items.clear();
  popup.item_tags.clear();
  popup.item_enabled.clear();
  popup.selected = -1;
}

void InsertItem(View& popup, const std::string& title, int32_t index, int32_t tag) {
  // Aligning first keeps the three parallel vectors the same length, so inserting at the same
  // position in each keeps them in step.
  Align(popup);
  // Out-of-range indexes are clamped: -5 inserts at the front, and any index past the end appends.
  const auto at = static_cast<std::ptrdiff_t>(
      std::clamp<int64_t>(index, 0, static_cast<int64_t>(popup.items.size())));
  popup.items.insert(popup.items.begin() + at, title);
  popup.item_tags.insert(popup.item_tags.begin() + at, tag);
  popup.item_enabled.insert(popup.item_enabled.begin() + at, true);
  // Keeps the same item selected: with item 2 selected, inserting at 1 moves the selection to 3,
  // and inserting at 3 leaves it at 2. A selection of -1 stays -1.
  if (popup.selected >= at) ++popup.selected;
}

int32_t TagOfItem(const View& popup, int32_t index) {
  // Returns 0 for an index out of range, which cannot be told apart from a real tag 0.
  if (!InRange(popup, index) || static_cast<std::size_t>(index) >= popup.item_tags.size()) return 0;
  return popup.item_tags[static_cast<std::size_t>(index)];
}

// Returns the first matching item, or -1. Searching for tag 0 also finds items that never got a
// tag.
int32_t IndexOfItemWithTag(const View& popup, int32_t tag) {
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    if (TagOfItem(popup, static_cast<int32_t>(i)) == tag) return static_cast<int32_t>(i);
  }
  return -1;
}

bool IsItemEnabled(const View& popup, int32_t index) {
  if (!InRange(popup, index)) return false;
  const auto i = static_cast<std::size_t>(index);
  // Items beyond the enabling list count as enabled.
  return i >= popup.item_enabled.size() || popup.item_enabled[i];
}

void SetItemEnabled(View& popup, int32_t index, bool enabled) {
  if (!InRange(popup, index)) return;
  Align(popup);
  popup.item_enabled[static_cast<std::size_t>(index)] = enabled;
}

int32_t IntegerValue(const View& field) { return IntegerValueOfText(field.text); }

// Skips leading whitespace, reads an optional sign, then reads digits up to the first non-digit: "
// -42px" gives -42, and "px" or "" give 0. A whitespace after the sign ends the number, so "- 4"
// gives 0.
int32_t IntegerValueOfText(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Overflow clamps the result: "3000000000" gives INT32_MAX and "-3000000000" gives INT32_MIN.
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// ---------------------------------------------------------------------------

void Pasteboard::DeclareTypes(std::vector<std::string> declared, const void* new_owner) {
  // Declaring types also drops every string set under the previous declaration.
  types = std::move(declared);
  owner = new_owner;
  strings.clear();
}

bool Pasteboard::SetString(const std::string& text, const std::string& type) {
  // Only declared types accept a string. Setting the same type again replaces its text rather than
  // adding a second entry.
  if (std::find(types.begin(), types.end(), type) == types.end()) return false;
  for (auto& [t, s] : strings) {
    if (t == type) {
      s = text;
      return true;
    }
  }
  strings.emplace_back(type, text);
  return true;
}

std::optional<std::string> Pasteboard::StringForType(const std::string& type) const {
  for (const auto& [t, s] : strings) {
    if (t == type) return s;
  }
  return std::nullopt;
}

// The default data source takes no edits, starts no drags, refuses drops and allows every row to
// be selected.
void TableDataSource::setObjectValue(View&, const std::string&, int32_t, int32_t) {}
bool TableDataSource::writeRows(View&, const std::vector<int32_t>&, Pasteboard&) { return false; }
bool TableDataSource::writeRowsWithIndexes(View&, const std::vector<int32_t>&, Pasteboard&) {
  return false;
}
uint32_t TableDataSource::validateDrop(View&, const DraggingInfo&, int32_t*, DropOperation*) {
  return kDragOperationNone;
}
bool TableDataSource::acceptDrop(View&, const DraggingInfo&, int32_t, DropOperation) {
  return false;
}
bool TableDataSource::shouldSelectRow(View&, int32_t) { return true; }

void SetDataSource(View& table, TableDataSource* source) { StateOf(table).data_source = source; }

void RegisterForDraggedTypes(View& table, std::vector<std::string> types) {
  StateOf(table).drag_types = std::move(types);
}

int32_t NumberOfRows(View& table) {
  TableDataSource* source = StateOf(table).data_source;
  // A table without a data source has no rows, and a negative count from the source is taken as 0.
  return source != nullptr ? std::max(0, source->numberOfRowsInTableView(table)) : 0;
}

std::vector<std::string> RowValues(View& table) {
  std::vector<std::string> out;
  TableDataSource* source = StateOf(table).data_source;
  const int32_t rows = NumberOfRows(table);
  for (int32_t r = 0; r < rows; ++r) {
    // Reads column 0 of each row. A row without a value gives "".
    out.push_back(source->objectValueForTableColumn(table, 0, r).value_or(""));
  }
  return out;
}

void ReloadData(View& table) {
  TableState& t = StateOf(table);
  const int32_t rows = NumberOfRows(table);
  // A selection that falls past the new row count is dropped. A smaller selected row is kept even
  // if its contents changed.
  if (t.selected_row >= rows) t.selected_row = -1;
  internal::LogLine("table " + table.name + " reloaded with " + std::to_string(rows) + " rows");
}

void DeselectAll(View& table) { StateOf(table).selected_row = -1; }

int32_t SelectedRow(const View& table) { return table.table ? table.table->selected_row : -1; }

void Beep() { internal::LogLine("beep"); }

bool SelectRow(View& table, int32_t row) {
  TableState& t = StateOf(table);
  // The data source is asked only after the row passes the range check.
  const bool allowed = row >= 0 && row < NumberOfRows(table) &&
                       (t.data_source == nullptr || t.data_source->shouldSelectRow(table, row));
  internal::LogLine("table " + table.name + " select row " + std::to_string(row) +
                    (allowed ? "" : " refused"));
  if (allowed) t.selected_row = row;
  return allowed;
}

bool DragRow(View& source, int32_t row, View& destination, int32_t to_row,
             DropOperation operation) {
  const std::string what = "drag row " + std::to_string(row) + " of " + source.name + " to " +
                           destination.name + " row " + std::to_string(to_row);
  TableState& from = StateOf(source);
  TableState& to = StateOf(destination);
  Pasteboard& pasteboard = DragPasteboard();
  // The drag starts only when the source table's data source writes the row to the shared
  // pasteboard.
  if (from.data_source == nullptr ||
      !from.data_source->writeRowsWithIndexes(source, {row}, pasteboard)) {
    internal::LogLine(what + ": not started");
    return false;
  }
  // A table takes only the types it registered for.
  bool registered = false;
  // Registered when any declared pasteboard type equals any type the destination registered for.
  // Otherwise validateDrop is never called.
  for (const std::string& type : pasteboard.types) {
    for (const std::string& wanted : to.drag_types) registered = registered || type == wanted;
  }
  const DraggingInfo info{.source = &source, .pasteboard = &pasteboard};
  int32_t at = to_row;
  DropOperation how = operation;
  // validateDrop may retarget the row and the operation through `at` and `how`. acceptDrop then
  // gets the retargeted values.
  const uint32_t answer = registered && to.data_source != nullptr
                              ? to.data_source->validateDrop(destination, info, &at, &how)
                              : kDragOperationNone;
  if (answer == kDragOperationNone) {
    internal::LogLine(what + ": refused");
    return false;
  }
  const bool accepted = to.data_source->acceptDrop(destination, info, at, how);
  internal::LogLine(what + (accepted ? ": dropped" : ": not accepted"));
  return accepted;
}

void KeyDown(View& table, const KeyEvent& event) {
  internal::LogLine("key " + std::to_string(static_cast<uint32_t>(event.character)) + " in " +
                    table.name);
  TableState& t = StateOf(table);
  // A table's own key handler takes every key. Without one, each key only beeps.
  if (t.key_down) {
    t.key_down(table, event);
    return;
  }
  Beep();
}

}  // namespace kv::panels
