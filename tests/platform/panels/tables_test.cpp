// Popups with tags and enabling, integer text fields, and table views: the
// data source they ask, selection, drags through the pasteboard and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"

namespace {

namespace pn = kv::panels;

// Inserting "top" at index 0 moves the selection from 1 to 2, so it still names "b". The disabled
// flag set on "a" moves with it to index 1. The new item carries tag 7, and the items already
// there report tag 0.
TEST(Popups, ItemsKeepTheirTagsAndEnablingAsItemsAreInserted) {
  pn::View popup;
  popup.kind = pn::View::Kind::kPopup;
  popup.items = {"a", "b"};
  popup.selected = 1;
  pn::SetItemEnabled(popup, 0, false);
  pn::InsertItem(popup, "top", 0, 7);
  EXPECT_EQ(popup.items, (std::vector<std::string>{"top", "a", "b"}));
  EXPECT_EQ(popup.selected, 2);  // still "b"
  EXPECT_EQ(pn::TagOfItem(popup, 0), 7);
  EXPECT_EQ(pn::TagOfItem(popup, 1), 0);
  EXPECT_FALSE(pn::IsItemEnabled(popup, 1));
  EXPECT_TRUE(pn::IsItemEnabled(popup, 2));
  // Index 3 is past the last of the three items, and the test expects an index out of range to
  // read as disabled.
  EXPECT_FALSE(pn::IsItemEnabled(popup, 3));
  EXPECT_EQ(pn::IndexOfItemWithTag(popup, 7), 0);
  EXPECT_EQ(pn::IndexOfItemWithTag(popup, 9), -1);
  // An index past the end (99 with three items) appends the item instead of failing.
  pn::InsertItem(popup, "end", 99, 9);
  EXPECT_EQ(popup.items.back(), "end");
  // Clearing the items also sets the selection to -1, the same value IndexOfItemWithTag gives when
  // no tag matches.
  pn::RemoveAllItems(popup);
  EXPECT_TRUE(popup.items.empty());
  EXPECT_EQ(popup.selected, -1);
}

// The cases expect leading spaces and one sign to be accepted and trailing text to be ignored.
// Text that starts with no digit, or is empty, gives 0, and values beyond the 32-bit range clamp
// to INT32_MAX or INT32_MIN.
TEST(TextFields, TheIntegerValueIsTheNumberTheTextStartsWith) {
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"12", 12},
      {" -3 frames", -3},
      {"+7", 7},
      {"x1", 0},
      {"", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(pn::IntegerValueOfText(text), value) << text;
  pn::View field;
  // EnterText runs the typed text through the field's formatter before storing it, so typing "5"
  // leaves "<5>".
  field.formatter = [](const std::string& typed) { return "<" + typed + ">"; };
  pn::EnterText(field, "5");
  EXPECT_EQ(field.text, "<5>");
}

// Two lists; rows move from "from" to "to" above the proposed row.
class Lists : public pn::TableDataSource {
 public:
  int32_t numberOfRowsInTableView(pn::View& t) override {
    return static_cast<int32_t>(RowsOf(t).size());
  }
  // The column is ignored because each list is a single column of strings. A row outside the list
  // yields nullopt, which is how writeRowsWithIndexes refuses a drag such as row 2 of the two-row
  // "from" list.
  std::optional<std::string> objectValueForTableColumn(pn::View& t, int32_t, int32_t row) override {
    const auto& rows = RowsOf(t);
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return std::nullopt;
    return rows[static_cast<std::size_t>(row)];
  }
  // Only the first dragged row is written, under the one type "row" that the "to" table registers.
  // The source list is left unchanged, so a drag copies rather than moves.
  bool writeRowsWithIndexes(pn::View& t, const std::vector<int32_t>& rows,
                            pn::Pasteboard& pb) override {
    const std::optional<std::string> v = objectValueForTableColumn(t, 0, rows.front());
    if (!v) return false;
    pb.DeclareTypes({"row"}, this);
    return pb.SetString(*v, "row");
  }
  // Only the "to" table takes drops. A proposed row of -1 is rewritten to the row count, so the
  // item is appended; for example "y" lands after "z" as row 1.
  uint32_t validateDrop(pn::View& t, const pn::DraggingInfo&, int32_t* row,
                        pn::DropOperation*) override {
    if (&t != to) return pn::kDragOperationNone;
    if (*row == -1) *row = numberOfRowsInTableView(t);
    return pn::kDragOperationCopy;
  }
  // Inserts the pasteboard string at the row validateDrop settled on.
  bool acceptDrop(pn::View& t, const pn::DraggingInfo& info, int32_t row,
                  pn::DropOperation) override {
    RowsOf(t).insert(RowsOf(t).begin() + row, *info.pasteboard->StringForType("row"));
    return true;
  }
  // Selection is allowed only in the "to" table, whatever the row.
  bool shouldSelectRow(pn::View& t, int32_t) override { return &t == to; }
  // Any view other than the one stored in `to` reads and writes from_rows.
  std::vector<std::string>& RowsOf(pn::View& t) { return &t == to ? to_rows : from_rows; }

  // Set by the fixture. While it is null, every table maps to from_rows.
  pn::View* to = nullptr;
  std::vector<std::string> from_rows = {"x", "y"};
  std::vector<std::string> to_rows = {"z"};
};

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset runs both before and after each test, so no test sees what another left in the panels
    // library.
    pn::Reset();
    for (pn::View* t : {&from, &to}) {
      t->kind = pn::View::Kind::kTable;
      // Both tables share one data source, which tells them apart only by address through RowsOf.
      pn::SetDataSource(*t, &lists);
    }
    from.name = "from";
    to.name = "to";
    // Must be the fixture's own `to`, since Lists compares addresses.
    lists.to = &to;
    // Only "to" registers "row", so "from" does not take the type its own drags put on the
    // pasteboard.
    pn::RegisterForDraggedTypes(to, {"row"});
  }
  void TearDown() override { pn::Reset(); }
  pn::View from, to;
  Lists lists;
};

TEST_F(Tables, ADragGoesThroughThePasteboardToATableThatTakesItsType) {
  // Row 1 ("y") dropped at -1 is appended after "z". Then row 0 ("x") dropped above row 0 goes
  // first, giving x, z, y. Nothing removes rows from "from".
  EXPECT_TRUE(pn::DragRow(from, 1, to, -1, pn::DropOperation::kAbove));
  EXPECT_TRUE(pn::DragRow(from, 0, to, 0, pn::DropOperation::kAbove));
  EXPECT_EQ(pn::RowValues(to), (std::vector<std::string>{"x", "z", "y"}));
  // A row past the end starts no drag; a table refuses what it does not register.
  EXPECT_FALSE(pn::DragRow(from, 2, to, 0, pn::DropOperation::kAbove));
  EXPECT_FALSE(pn::DragRow(to, 0, from, 0, pn::DropOperation::kAbove));
  // The refused start is logged with both table names and both row numbers.
  EXPECT_NE(
      std::find(pn::Log().begin(), pn::Log().end(), "drag row 2 of from to to row 0: not started"),
      pn::Log().end());
}

TEST_F(Tables, SelectionAsksTheDelegateAndKeysGoToTheClassOrBeep) {
  // shouldSelectRow refuses every row of "from". Row 5 is past the single row of "to", so the
  // earlier selection of row 0 stays.
  EXPECT_FALSE(pn::SelectRow(from, 0));
  EXPECT_TRUE(pn::SelectRow(to, 0));
  EXPECT_FALSE(pn::SelectRow(to, 5));
  EXPECT_EQ(pn::SelectedRow(to), 0);
  // A key on "to", whose class name is never set, is expected to end the log with a beep.
  pn::KeyDown(to, {'a', 0});
  EXPECT_EQ(pn::Log().back(), "beep");
  std::vector<char32_t> keys;
  // The class hook runs on a view of that class and writes key_down through v.table, so such a
  // view needs its table state before the hook runs.
  pn::RegisterViewClass("Keyed", [&](pn::View& v) {
    v.table->key_down = [&](pn::View&, const pn::KeyEvent& e) { keys.push_back(e.character); };
  });
  pn::RegisterNib("WithTable", [] {
    auto table = std::make_shared<pn::View>();
    table->kind = pn::View::Kind::kTable;
    table->name = "t";
    table->class_name = "Keyed";
    // Made here because the Keyed hook dereferences the table state.
    table->table = std::make_shared<pn::TableState>();
    return std::vector<pn::NibObject>{{.window = nullptr, .view = table}};
  });
  const auto objects = pn::LoadNib("WithTable");
  // DEL on the loaded table is expected to reach the handler the class hook installed.
  pn::KeyDown(*objects->front().view, {0x7F, 0});
  EXPECT_EQ(keys, std::vector<char32_t>{0x7F});
  pn::DeselectAll(to);
  EXPECT_EQ(pn::SelectedRow(to), -1);
}

}  // namespace
