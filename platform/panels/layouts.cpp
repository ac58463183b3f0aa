// The database dialogs' layouts.
#include "platform/panels/layouts.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"

namespace kv::panels {

namespace {

using ViewPtr = std::shared_ptr<View>;

// A view of that kind and name with every other field at its default: enabled, no action, no
// subviews.
ViewPtr Control(View::Kind kind, const std::string& name) {
  auto v = std::make_shared<View>();
  v->kind = kind;
  v->name = name;
  return v;
}

// Selects the first item, as a loaded popup shows it.
ViewPtr Popup(const std::string& name, std::vector<std::string> items) {
  ViewPtr p = Control(View::Kind::kPopup, name);
  p->items = std::move(items);
  p->selected = 0;
  return p;
}

// The class name is what LoadNib's preparation looks up, so a bundle that registered the class
// changes this view once the layout is loaded.
ViewPtr OfClass(ViewPtr v, const std::string& class_name) {
  v->class_name = class_name;
  return v;
}

// Subview order is the order FindControl searches, so with duplicate names the earlier control
// wins.
ViewPtr Group(const std::string& name, std::vector<ViewPtr> subviews) {
  ViewPtr v = Control(View::Kind::kView, name);
  v->subviews = std::move(subviews);
  return v;
}

// One window object and no plain view; with an empty default button a modal run nobody stops
// presses nothing and answers kModalAborted.
std::vector<NibObject> InWindow(const std::string& title, ViewPtr content,
                                const std::string& default_button = "") {
  auto window = std::make_shared<Window>();
  window->title = title;
  window->content_view = std::move(content);
  window->default_button = default_button;
  return {NibObject{.window = window, .view = nullptr}};
}

// The database choice every dialog shares.
std::vector<ViewPtr> DatabaseControls() {
  // Built anew on each call, so each dialog holds its own three controls.
  return {Control(View::Kind::kButton, "chooseDatabase"),
          Control(View::Kind::kText, "databaseName"), Control(View::Kind::kButton, "newDatabase")};
}

// Its ok button is the default, but the layout itself gives it no action, and pressing a control
// without one stops nothing.
std::vector<NibObject> SynchOptions() {
  std::vector<ViewPtr> controls = DatabaseControls();
  controls.push_back(Control(View::Kind::kCheckbox, "addNewRecords"));
  controls.push_back(Control(View::Kind::kCheckbox, "autoConnect"));
  controls.push_back(Control(View::Kind::kButton, "ok"));
  controls.push_back(Control(View::Kind::kButton, "cancel"));
  return InWindow("Synchronize with Telvira", Group("content", std::move(controls)), "ok");
}

// These controls sit one group deeper, under customView, which FindControl still reaches; the
// popup lists the 26 one-letter names from "A" to "Z" with "A" selected.
std::vector<NibObject> CustomView(const std::string& title) {
  std::vector<ViewPtr> controls = DatabaseControls();
  controls.push_back(Control(View::Kind::kCheckbox, "cameraLetter"));
  std::vector<std::string> letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters.emplace_back(1, c);
  controls.push_back(Popup("cameraLetterPopup", std::move(letters)));
  return InWindow(title, Group("content", {Group("customView", std::move(controls))}));
}

// The two timecode popups each get their own copy of the same four items; with no default button,
// a modal run ends only by the user's actions or as kModalAborted.
std::vector<NibObject> DatabasePresets(const std::string& title) {
  const std::vector<std::string> timecode = {"30 NDF", "30 DF", "25 FPS", "24 FPS"};
  return InWindow(
      title,
      Group("content",
            {Group("presetsView", {
                                      Popup("audTcStd", timecode),
                                      Popup("filmStd", {"35mm 4-perf", "16mm 20", "35mm 3-perf"}),
                                      Popup("tkSpeed", {"24", "25", "30"}),
                                      Popup("vidTcStd", timecode),
                                  })}));
}

}  // namespace

// The accessory views of the hand-off plug-in's save panels, each a top-level view named after
// the controller outlet that holds it.
std::vector<NibObject> ExportPanels() {
  using K = View::Kind;
  // Wraps a view as a top-level object with no window.
  const auto view = [](ViewPtr v) { return NibObject{.window = nullptr, .view = std::move(v)}; };
  // Three windowless top-level views in a fixed order; the two handle fields name
  // ZAITimecodeField, so that class's preparation applies to them when loaded.
  return {
      view(Group("_newAudioWFEProjectOptionsView",
                 {Control(K::kCheckbox, "_onlyUseReferencedMedia"),
                  OfClass(Control(K::kText, "_inHandle"), "ZAITimecodeField"),
                  OfClass(Control(K::kText, "_outHandle"), "ZAITimecodeField"),
                  Control(K::kCheckbox, "_newAudioWFESaveProject")})),
      view(Group(
          "_newPELLProjectOptionsView",
          {Control(K::kCheckbox, "_newOpenInMultiTrack"), Control(K::kCheckbox, "_newEditInToOut"),
           Control(K::kText, "_newDuration"), Control(K::kText, "_newTrackCount")})),
      view(Group(
          "_finalMixOptions",
          {Control(K::kCheckbox, "_finalOpenInEditor"),
           Control(K::kCheckbox, "_finalIncludeBaseMovie"), Control(K::kButton, "_finalRenderBase"),
           Control(K::kCheckbox, "_finalRenderFull"), Popup("_finalRenderChoice", {"Base", "Full"}),
           Control(K::kCheckbox, "_finalSaveProject")})),
  };
}

// Registering the function itself means each load of ZAIExportPanels builds new views.
void RegisterExportPanelsLayout() { RegisterNib("ZAIExportPanels", ExportPanels); }

void RegisterZephronExportLayout() {
  RegisterNib("QVZephronExport", [] {
    using K = View::Kind;
    // Unlike the other layouts, its text fields start with placeholder texts and the launch
    // checkbox starts on; all are rebuilt on each load.
    ViewPtr fileOut = Control(K::kText, "fileOutPath");
    fileOut->text = "No base movie";
    ViewPtr script = Control(K::kText, "scriptPath");
    script->text = "Choose where to save the script";
    ViewPtr launch = Control(K::kCheckbox, "_launchZephron");
    launch->state = 1;
    // Cancel is the default button, but with no action in the layout pressing it does not stop a
    // run, which then answers kModalAborted.
    return InWindow(
        "Send to Zephron",
        Group("content",
              {fileOut, Control(K::kButton, "chooseFileOut"), Control(K::kButton, "clearFileOut"),
               script, Control(K::kButton, "chooseTargetScript"),
               Control(K::kButton, "clearTargetScript"), Control(K::kText, "_defaultName"), launch,
               Control(K::kButton, "cancel"), Control(K::kButton, "exportButton")}),
        "cancel");
  });
}

// Each ZK variant differs from its plain one only in the window title.
void RegisterDatabaseLayouts() {
  RegisterNib("SynchOptionsZK", SynchOptions);
  RegisterNib("CustomView", [] { return CustomView("Telvira Database"); });
  RegisterNib("CustomViewZK", [] { return CustomView("Telvira Database (ZK)"); });
  RegisterNib("DatabasePresets", [] { return DatabasePresets("New Database Presets"); });
  RegisterNib("DatabasePresetsZK", [] { return DatabasePresets("New Database Presets (ZK)"); });
}

}  // namespace kv::panels

// ---------------------------------------------------------------------------
// The list dialogs.

namespace kv::panels {

namespace {

ViewPtr Checkbox(const std::string& name, int32_t state) {
  ViewPtr c = Control(View::Kind::kCheckbox, name);
  c->state = state;
  return c;
}

ViewPtr Text(const std::string& name) { return Control(View::Kind::kText, name); }

// A text field that shows what is typed as the integer it starts with.
ViewPtr IntegerText(const std::string& name) {
  ViewPtr field = Text(name);
  // Each typed text is replaced by its leading integer: "  42 frames" shows "42", "abc" shows "0",
  // and "99999999999" shows "2147483647", saturated at the 32-bit limit.
  field->formatter = [](const std::string& typed) {
    return std::to_string(IntegerValueOfText(typed));
  };
  return field;
}

// Every table gets its own TableState, with no data source and no selected row (-1); an empty
// class name keeps the framework's own table.
ViewPtr Table(const std::string& name, const std::string& class_name) {
  ViewPtr t = Control(View::Kind::kTable, name);
  t->class_name = class_name;
  t->table = std::make_shared<TableState>();
  return t;
}

// One list dialog's name and title, and the optional control groups it adds to the shared set.
struct ListLayout {
  const char* name;
  const char* title;
  bool display_popups;  // with "startingAt"
  bool column_tables;   // with the three start texts, page layout and font size
  bool start_texts;
  bool change_list;
};

std::vector<NibObject> ListDialog(const ListLayout& l) {
  std::vector<ViewPtr> c = {
      Popup("cutHandles", {"1/2", "1 1/2", "2 1/2", "3 1/2", "4 1/2", "5 1/2"}),
      Popup("duplicates", {"Fail", "Warn", "Ignore"}),
      Popup("filmStandard", {"35mm 4-perf", "16mm 20", "35mm 3-perf"}),
      Popup("vidTrackPopup", {"1"}),
      Checkbox("includeCutList", 1),
      Checkbox("includeDupeList", 1),
      Checkbox("includeMissingElementsList", 1),
      Checkbox("includeOpticalList", 1),
      Checkbox("includePullList", 1),
      Checkbox("includeSceneList", 1),
      Text("listTitle"),
      Checkbox("openInTextEditor", 1),
      Checkbox("saveAProgramFile", 0),
      Checkbox("startWithLeader", 0),
      Popup("telecineSpeed", {"24", "25", "30"}),
      Popup("textEditorPopup", {"Notella", "Choose..."}),
      IntegerText("transitionHandles"),
      Popup("transitions", {"All are cuts", "Standard are cuts", "All are opticals"}),
  };
  // Index 3 is vidTrackPopup in the list above, giving its single item tag 1; reordering that list
  // must move this index with it.
  c[3]->item_tags = {1};
  if (l.display_popups) {
    c.push_back(Popup("showCamLab", {"Camera roll", "Lab roll", "Daily roll"}));
    c.push_back(Popup("showFtFr", {"Feet & frames", "Time", "Count"}));
    c.push_back(Popup("showKeyInk", {"Key numbers", "Ink numbers"}));
    c.push_back(Popup("showScTk", {"Scene & take", "Clip name"}));
  }
  // startingAt comes with the display popups only when there are no start texts: ExportCutListZK
  // gets it, while ExportXMLCutList, with both flags, gets the three start texts instead.
  if (l.display_popups && !l.start_texts) c.push_back(Text("startingAt"));
  if (l.start_texts) {
    for (const char* name : {"startFootageText", "startTimeText", "startCountText"}) {
      c.push_back(Text(name));
    }
  }
  if (l.change_list) {
    for (const char* name : {"includeChangePullList", "includeChangeDiscardList", "showOnlyChanges",
                             "combineDeletions"}) {
      c.push_back(Checkbox(name, 0));
    }
  }
  // Only the right table names a class, ChooseColumnTableView; the left keeps the framework's own.
  if (l.column_tables) {
    c.push_back(Table("leftTable", ""));
    c.push_back(Table("rightTable", "ChooseColumnTableView"));
    c.push_back(Popup("layoutPopup", {"Portrait", "Landscape"}));
    c.push_back(Popup("fontSizePopup", {"6", "7", "8", "9", "10", "11", "12"}));
    // Index 3 selects the "9" font size.
    c.back()->selected = 3;
  }
  // "ok" is the default button, which RunModalForWindow presses when nothing else stopped the run.
  for (const char* name : {"ok", "cancel", "saveSettings", "loadSettings"}) {
    c.push_back(Control(View::Kind::kButton, name));
  }
  return InWindow(l.title, Group("content", std::move(c)), "ok");
}

// The count must equal the entries listed: a larger one would leave trailing layouts with a null
// name and title, which RegisterListLayouts would pass on.
inline constexpr std::size_t kListLayoutCount = 5;
// The PDF layouts take the column tables and start texts, the ZK ones the display popups only, and
// the change lists add the change checkboxes.
constexpr std::array<ListLayout, kListLayoutCount> kListLayouts = {{
    {.name = "ExportPDFCutList",
     .title = "Film List",
     .display_popups = false,
     .column_tables = true,
     .start_texts = true,
     .change_list = false},
    {.name = "ExportCutListZK",
     .title = "Film List (ZK)",
     .display_popups = true,
     .column_tables = false,
     .start_texts = false,
     .change_list = false},
    {.name = "ExportPDFChangeList",
     .title = "Change List",
     .display_popups = false,
     .column_tables = true,
     .start_texts = true,
     .change_list = true},
    {.name = "ExportChangeListZK",
     .title = "Change List (ZK)",
     .display_popups = true,
     .column_tables = false,
     .start_texts = false,
     .change_list = true},
    {.name = "ExportXMLCutList",
     .title = "XML Film List",
     .display_popups = true,
     .column_tables = false,
     .start_texts = true,
     .change_list = false},
}};

}  // namespace

void RegisterListLayouts() {
  for (const ListLayout& l : kListLayouts) {
    // Each factory captures its ListLayout by value, so it keeps its own flags and builds a new
    // dialog on every load.
    RegisterNib(l.name, [l] { return ListDialog(l); });
  }
}

}  // namespace kv::panels
