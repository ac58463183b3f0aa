// The column chooser of the list dialog: the available columns on the left,
// the chosen ones in list order on the right, dragged across, reordered and
// deleted.
#include <array>
#include <string_view>

#include "filmdb/filmdb.h"
#include "filmdb/listdialog.h"
#include "filmdb/listdialog_private.h"
#include "host/QVCore.h"

namespace filmdb {

namespace {

using kv::panels::View;

// One entry of the fixed column table. The chooser's rows hold the localised title, while the
// identifier is what ChosenColumnIdentifiers answers and SetChosenColumns reads back.
struct Column {
  std::string_view title;  // also its localisation key
  std::string_view identifier;
};

// Also the most entries a stored column list may have: FillColumnChooser refuses a longer one and
// uses the defaults instead.
inline constexpr std::size_t kColumnCount = 15;
// This order is the left table's row order, since FillColumnChooser walks it front to back.
constexpr std::array<Column, kColumnCount> kColumns = {{
    {"Feet & frames", "column-feet-frames"},
    {"Time", "column-time"},
    {"Count", "column-count"},
    {"Footage length", "column-footage-length"},
    {"Time length", "column-time-length"},
    {"Count length", "column-count-length"},
    {"Key numbers", "column-key-numbers"},
    {"Ink numbers", "column-ink-numbers"},
    {"Source reel", "column-source-reel"},
    {"Source time", "column-source-time"},
    {"Camera roll", "column-camera-roll"},
    {"Lab roll", "column-lab-roll"},
    {"Daily roll", "column-daily-roll"},
    {"Clip name", "column-clip-name"},
    {"Scene & take", "column-scene-take"},
}};

// keyDown acts only on this character, and only when the low byte of the modifier flags is zero.
inline constexpr char32_t kDeleteCharacter = 0x7F;

// Looks the title up in the plugin bundle, with the title itself as the default. Without a bundle
// path the English title is returned as it is.
std::string Localized(std::string_view title) {
  const std::string key(title);
  const std::optional<std::string> bundle = PluginBundlePath();
  return bundle ? kv::panels::LocalizedString(*bundle, key, key) : key;
}

// Formats one integer into a 64-byte buffer; snprintf cuts any longer text short. Used only with
// the "%d" debug formats below.
std::string DebugFormat(const char* format, int32_t row) {
  char text[64];
  std::snprintf(text, sizeof text, format, row);
  return text;
}

}  // namespace

// Rebuilds all four containers from scratch. The left side always gets all fifteen titles, and
// both title-to-identifier maps are filled before the right side is chosen. The right side comes
// from the stored "listcolumns" array if there is one, and otherwise from the _show* settings.
void ExportCutListController::FillColumnChooser(const kv::bundles::defaults::Dictionary& prefs) {
  _leftRows.clear();
  _rightRows.clear();
  _mapToIDs.clear();
  _mapFromIDs.clear();
  for (const Column& c : kColumns) {
    const std::string title = Localized(c.title);
    _leftRows.push_back(title);
    _mapToIDs[title] = std::string(c.identifier);
    // Built whatever was stored: a settings file loaded later maps through it.
    _mapFromIDs[std::string(c.identifier)] = title;
  }
  // The entry must hold an array; a missing entry or one of any other type gives nullptr and the
  // defaults.
  const auto stored = prefs.find("listcolumns");
  const auto* ids = stored != prefs.end()
                        ? std::get_if<kv::bundles::defaults::Array>(&stored->second.data)
                        : nullptr;
  // An empty stored array is accepted and leaves no chosen columns. Sixteen or more entries are
  // refused as a whole.
  if (ids != nullptr && ids->size() <= kColumnCount) {
    SetChosenColumns(*ids);
  } else {
    // For example, _showFeetFrames 2 picks "Time" and "Time length", and 3 picks the Count pair.
    // Any other value, 0 and 1 included, picks feet and frames. The roll choice works the same
    // way.
    const char* position = _showFeetFrames == 2   ? "Time"
                           : _showFeetFrames == 3 ? "Count"
                                                  : "Feet & frames";
    const char* length = _showFeetFrames == 2   ? "Time length"
                         : _showFeetFrames == 3 ? "Count length"
                                                : "Footage length";
    const char* roll = _showCamLabRoll == 2   ? "Lab roll"
                       : _showCamLabRoll == 3 ? "Daily roll"
                                              : "Camera roll";
    // The defaults are five columns in this order: position, length, key or ink numbers, roll,
    // then scene and take or clip name.
    for (const char* title :
         {position, length, _showKeyInkNumbers == 2 ? "Ink numbers" : "Key numbers", roll,
          _showSceneTake == 2 ? "Clip name" : "Scene & take"}) {
      _rightRows.push_back(Localized(title));
    }
  }
  // Registering privateDataType on both tables is what lets rows be dragged from one to the other.
  // Reloading shows the rebuilt rows.
  for (View* table : {_leftTable, _rightTable}) {
    kv::panels::ReloadData(*table);
    kv::panels::RegisterForDraggedTypes(*table, {privateDataType});
    kv::panels::DeselectAll(*table);
  }
}

// Identifiers not in the table are skipped; the others keep their order.
void ExportCutListController::SetChosenColumns(const kv::bundles::defaults::Array& identifiers) {
  // Needs _mapFromIDs filled by FillColumnChooser first; otherwise every identifier is skipped. A
  // repeated identifier gives a repeated row.
  _rightRows.clear();
  for (const kv::bundles::defaults::Value& v : identifiers) {
    const auto* id = std::get_if<std::string>(&v.data);
    const auto title = id != nullptr ? _mapFromIDs.find(*id) : _mapFromIDs.end();
    if (title != _mapFromIDs.end()) _rightRows.push_back(title->second);
  }
  // The rows are set even when the table is not loaded yet; only the reload is skipped.
  if (_rightTable != nullptr) kv::panels::ReloadData(*_rightTable);
}

// Maps each chosen title back to its identifier, in list order. The map is keyed by localised
// title, so a title it lacks is logged and left out.
std::vector<std::string> ExportCutListController::ChosenColumnIdentifiers() const {
  std::vector<std::string> ids;
  for (const std::string& title : _rightRows) {
    const auto it = _mapToIDs.find(title);
    if (it == _mapToIDs.end()) {
      QVCoreDebugTextLine(1, "unmatched column");
      continue;
    }
    ids.push_back(it->second);
  }
  return ids;
}

// Row count for whichever table asks. An unknown table beeps and gets no rows.
int32_t ExportCutListController::numberOfRowsInTableView(View& table) {
  if (&table == _leftTable) return static_cast<int32_t>(_leftRows.size());
  if (&table == _rightTable) return static_cast<int32_t>(_rightRows.size());
  kv::panels::Beep();
  return 0;
}

// The column index is ignored, since each table shows one column. A row out of range, -1 included,
// answers none; WriteFirstRow relies on that for an empty drag.
std::optional<std::string> ExportCutListController::objectValueForTableColumn(View& table, int32_t,
                                                                              int32_t row) {
  const std::vector<std::string>* rows = &table == _leftTable    ? &_leftRows
                                         : &table == _rightTable ? &_rightRows
                                                                 : nullptr;
  if (rows == nullptr) {
    kv::panels::Beep();
    return std::nullopt;
  }
  if (row < 0 || static_cast<std::size_t>(row) >= rows->size()) return std::nullopt;
  return (*rows)[static_cast<std::size_t>(row)];
}

// Edits are discarded. The chosen list changes only by drag and delete.
void ExportCutListController::setObjectValue(View&, const std::string&, int32_t, int32_t) {}

namespace {

// Both forms of the drag's write take the first dragged row; the index-set
// form logs the title too.
bool WriteFirstRow(ExportCutListController* dialog, View& table, const std::vector<int32_t>& rows,
                   kv::panels::Pasteboard& pasteboard, bool log_title) {
  // With no dragged rows the row is -1, which objectValueForTableColumn refuses, so the write
  // fails and is logged.
  const int32_t row = rows.empty() ? -1 : rows.front();
  const std::optional<std::string> title = dialog->objectValueForTableColumn(table, 0, row);
  if (!title) {
    QVCoreDebugTextLine(1, DebugFormat("failure pasting row %d", row).c_str());
    return false;
  }
  // Only the title goes on the pasteboard, under the private type that validateDrop and acceptDrop
  // read back.
  pasteboard.DeclareTypes({privateDataType}, dialog);
  pasteboard.SetString(*title, privateDataType);
  // For example, row 3 titled "Time" logs "pasted row 3, Time" in the index-set form, and just
  // "pasted row 3" in the other.
  const std::string line =
      log_title ? DebugFormat("pasted row %d, ", row) + *title : DebugFormat("pasted row %d", row);
  QVCoreDebugTextLine(1, line.c_str());
  return true;
}

}  // namespace

// The plain form of the drag write; it does not log the title.
bool ExportCutListController::writeRows(View& table, const std::vector<int32_t>& rows,
                                        kv::panels::Pasteboard& pasteboard) {
  return WriteFirstRow(this, table, rows, pasteboard, false);
}

// The index-set form of the drag write; it also logs the title.
bool ExportCutListController::writeRowsWithIndexes(View& table, const std::vector<int32_t>& rows,
                                                   kv::panels::Pasteboard& pasteboard) {
  return WriteFirstRow(this, table, rows, pasteboard, true);
}

uint32_t ExportCutListController::validateDrop(View& table, const kv::panels::DraggingInfo& info,
                                               int32_t* row, kv::panels::DropOperation* operation) {
  // Only the right table takes drops, so a chosen column leaves the list only through the delete
  // key.
  if (&table == _leftTable || &table != _rightTable) return kv::panels::kDragOperationNone;
  const bool from_left = info.source == _leftTable;
  // A title dragged from the left that is already chosen is refused, so adding from the left never
  // duplicates a column. Moves within the right table are not checked.
  if (from_left && info.pasteboard != nullptr) {
    const std::optional<std::string> title = info.pasteboard->StringForType(privateDataType);
    for (const std::string& chosen : _rightRows) {
      if (title && chosen == *title) return kv::panels::kDragOperationNone;
    }
  }
  // A drop past the end (-1) becomes the row count, an append. A drop on a row becomes a drop
  // above the next one, so dropping on row 2 of 5 inserts at 3. Either way the operation is then
  // "above".
  if (*row == -1) {
    *row = numberOfRowsInTableView(table);
  } else if (*operation == kv::panels::DropOperation::kOn) {
    *row += 1;
  }
  *operation = kv::panels::DropOperation::kAbove;
  // From the left the title is copied and stays there. Any other source is a move.
  return from_left ? kv::panels::kDragOperationCopy : kv::panels::kDragOperationMove;
}

bool ExportCutListController::acceptDrop(View& table, const kv::panels::DraggingInfo& info,
                                         int32_t row, kv::panels::DropOperation operation) {
  // The row may equal the size, which appends.
  if (&table != _rightTable || operation != kv::panels::DropOperation::kAbove || row < 0 ||
      row > static_cast<int32_t>(_rightRows.size()) || info.pasteboard == nullptr) {
    return false;
  }
  const std::optional<std::string> title = info.pasteboard->StringForType(privateDataType);
  if (!title) return false;
  QVCoreDebugTextLine(1, ("accepting drop: " + *title).c_str());
  // Inserting first means the scan below must skip the new index. Moving A to row 3 of [A,B,C]
  // gives [A,B,C,A]; the A at 0 is then erased, leaving [B,C,A].
  _rightRows.insert(_rightRows.begin() + row, *title);
  if (info.source == _rightTable) {
    // A move within the table: the entry it came from goes.
    for (std::size_t i = 0; i < _rightRows.size(); ++i) {
      // Only the first match outside the new index is erased.
      if (static_cast<int32_t>(i) != row && _rightRows[i] == *title) {
        _rightRows.erase(_rightRows.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  kv::panels::ReloadData(table);
  kv::panels::DeselectAll(table);
  return true;
}

// Only chosen columns can be selected, so the delete key only ever acts on the right table.
bool ExportCutListController::shouldSelectRow(View& table, int32_t) {
  return &table == _rightTable;
}

// Deletes the one selected row. With no selection (-1) nothing is removed, but the table is still
// reloaded and deselected.
void ExportCutListController::deleteSelectedRows(View& sender) {
  if (&sender != _rightTable) return;
  const int32_t row = kv::panels::SelectedRow(sender);
  if (row >= 0 && static_cast<std::size_t>(row) < _rightRows.size()) {
    _rightRows.erase(_rightRows.begin() + row);
  }
  kv::panels::ReloadData(sender);
  kv::panels::DeselectAll(sender);
}

void ChooseColumnTableView::keyDown(View& table, const kv::panels::KeyEvent& event) {
  // Any other character, or any bit set in the low modifier byte, is refused with a beep.
  if (event.character != kDeleteCharacter || (event.modifier_flags & 0xFF) != 0) {
    kv::panels::Beep();  // the framework table's own answer to a key it does not take
    return;
  }
  // Delete with nothing selected also beeps.
  if (kv::panels::SelectedRow(table) < 0) {
    kv::panels::Beep();
    return;
  }
  // A table whose data source is not this controller ignores the key without a beep.
  if (auto* dialog = dynamic_cast<ExportCutListController*>(table.table->data_source)) {
    dialog->deleteSelectedRows(table);
  }
}

// Every view created under this class name gets a table state if it lacks one, keeping any it
// already has, and then has its key handler replaced.
void ChooseColumnTableView::Register() {
  kv::panels::RegisterViewClass("ChooseColumnTableView", [](View& table) {
    if (!table.table) table.table = std::make_shared<kv::panels::TableState>();
    table.table->key_down = keyDown;
  });
}

}  // namespace filmdb
