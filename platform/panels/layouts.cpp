// The database dialogs' layouts.
#include "platform/panels/layouts.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/panels/kvpanels.h"

namespace kv::panels {

namespace {

using ViewPtr = std::shared_ptr<View>;

ViewPtr Control(View::Kind kind, const std::string& name) {
  auto v = std::make_shared<View>();
  v->kind = kind;
  v->name = name;
  return v;
}

ViewPtr Popup(const std::string& name, std::vector<std::string> items) {
  ViewPtr p = Control(View::Kind::kPopup, name);
  p->items = std::move(items);
  p->selected = 0;
  return p;
}

ViewPtr Group(const std::string& name, std::vector<ViewPtr> subviews) {
  ViewPtr v = Control(View::Kind::kView, name);
  v->subviews = std::move(subviews);
  return v;
}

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
  return {Control(View::Kind::kButton, "chooseDatabase"),
          Control(View::Kind::kText, "databaseName"), Control(View::Kind::kButton, "newDatabase")};
}

std::vector<NibObject> SynchOptions() {
  std::vector<ViewPtr> controls = DatabaseControls();
  controls.push_back(Control(View::Kind::kCheckbox, "addNewRecords"));
  controls.push_back(Control(View::Kind::kCheckbox, "autoConnect"));
  controls.push_back(Control(View::Kind::kButton, "ok"));
  controls.push_back(Control(View::Kind::kButton, "cancel"));
  return InWindow("Synchronize with Telvira", Group("content", std::move(controls)), "ok");
}

std::vector<NibObject> CustomView(const std::string& title) {
  std::vector<ViewPtr> controls = DatabaseControls();
  controls.push_back(Control(View::Kind::kCheckbox, "cameraLetter"));
  std::vector<std::string> letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters.emplace_back(1, c);
  controls.push_back(Popup("cameraLetterPopup", std::move(letters)));
  return InWindow(title, Group("content", {Group("customView", std::move(controls))}));
}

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
  const auto view = [](ViewPtr v) { return NibObject{.window = nullptr, .view = std::move(v)}; };
  return {
      view(Group(
          "_newAudioWFEProjectOptionsView",
          {Control(K::kCheckbox, "_onlyUseReferencedMedia"), Control(K::kText, "_inHandle"),
           Control(K::kText, "_outHandle"), Control(K::kCheckbox, "_newAudioWFESaveProject")})),
      view(Group(
          "_newPELLProjectOptionsView",
          {Control(K::kCheckbox, "_newOpenInMultiTrack"), Control(K::kCheckbox, "_newEditInToOut"),
           Control(K::kText, "_newDuration"), Control(K::kText, "_newTrackCount")})),
      view(Group(
          "_finalMixOptions",
          {Control(K::kCheckbox, "_finalOpenInEditor"),
           Control(K::kCheckbox, "_finalIncludeBaseMovie"), Control(K::kButton, "_finalRenderBase"),
           Control(K::kButton, "_finalRenderFull"), Popup("_finalRenderChoice", {"Base", "Full"}),
           Control(K::kCheckbox, "_finalSaveProject")})),
  };
}

void RegisterExportPanelsLayout() { RegisterNib("ZAIExportPanels", ExportPanels); }

void RegisterDatabaseLayouts() {
  RegisterNib("SynchOptionsZK", SynchOptions);
  RegisterNib("CustomView", [] { return CustomView("Telvira Database"); });
  RegisterNib("CustomViewZK", [] { return CustomView("Telvira Database (ZK)"); });
  RegisterNib("DatabasePresets", [] { return DatabasePresets("New Database Presets"); });
  RegisterNib("DatabasePresetsZK", [] { return DatabasePresets("New Database Presets (ZK)"); });
}

}  // namespace kv::panels
