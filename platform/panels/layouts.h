// The layouts ("nibs") of the film-database bundle's database dialogs, as its
// interface files hold them: the synchronise dialog, the accessory of the
// log-import and list-export panels, and the new-database presets accessory,
// each in the platform's plain style and in the host's professional ("ZK")
// style. The bundle registers them when the host binds it.
//
// Control names (each a control the bundle's controllers connect by name):
//   "SynchOptionsZK"   window; "chooseDatabase", "newDatabase", "ok", "cancel"
//                      buttons, "databaseName" text, "addNewRecords" and
//                      "autoConnect" checkboxes; Return presses "ok"
//   "CustomView", "CustomViewZK"
//                      window whose content holds the view "customView" with
//                      "chooseDatabase", "newDatabase", "databaseName", the
//                      checkbox "cameraLetter" and the popup "cameraLetterPopup"
//                      (items "A" to "Z")
//   "DatabasePresets", "DatabasePresetsZK"
//                      window whose content holds the view "presetsView" with
//                      the popups "audTcStd", "filmStd", "tkSpeed", "vidTcStd"
//                      in the orders the presets table gives, first item selected
#ifndef KAVANTA_PLATFORM_PANELS_LAYOUTS_H
#define KAVANTA_PLATFORM_PANELS_LAYOUTS_H

namespace kv::panels {

void RegisterDatabaseLayouts();

// The list dialogs' layouts, each a window whose content holds a choice of
// these controls (named as the list dialog's outlets without their "_"):
//   popups      "cutHandles", "duplicates", "filmStandard", "vidTrackPopup",
//               "showCamLab", "showFtFr", "showKeyInk", "showScTk",
//               "telecineSpeed", "textEditorPopup", "transitions",
//               "layoutPopup", "fontSizePopup"
//   checkboxes  "includeCutList", "includeDupeList", "includeMissingElementsList",
//               "includeOpticalList", "includePullList", "includeSceneList",
//               "openInTextEditor", "saveAProgramFile", "startWithLeader",
//               "includeChangePullList", "includeChangeDiscardList",
//               "showOnlyChanges", "combineDeletions"
//   texts       "listTitle", "startingAt", "transitionHandles" (shown as an
//               integer), "startFootageText", "startTimeText", "startCountText"
//   tables      "leftTable", "rightTable" (of class "ChooseColumnTableView")
//   buttons     "ok", "cancel", "saveSettings", "loadSettings"; Return presses "ok"
// "ExportCutListZK" and "ExportChangeListZK": the display popups and
// "startingAt", no tables; "ExportPDFCutList" and "ExportPDFChangeList": the
// tables, the three start texts, page layout and font size, no display
// popups; "ExportXMLCutList": the display popups and the three start texts.
// The change lists add the four change-list checkboxes.
void RegisterListLayouts();
// "ZAIExportPanels": the hand-off plug-in's accessory views, top-level views named
//   "_newAudioWFEProjectOptionsView" with the checkboxes "_onlyUseReferencedMedia" and
//   "_newAudioWFESaveProject" and the text fields "_inHandle" and "_outHandle" (of class
//   "ZAITimecodeField"); "_newPELLProjectOptionsView" and "_finalMixOptions" with the multitrack
//   panels' controls ("_finalRenderFull" a checkbox).
void RegisterExportPanelsLayout();
// "QVZephronExport": the compositor hand-off's dialog, a window with the path fields
//   "fileOutPath" and "scriptPath" (showing their prompts), the buttons "chooseFileOut",
//   "clearFileOut", "chooseTargetScript", "clearTargetScript", "cancel" and "exportButton", the
//   text field "_defaultName" and the checkbox "_launchZephron" (on); Return presses "cancel".
void RegisterZephronExportLayout();

}  // namespace kv::panels

#endif  // KAVANTA_PLATFORM_PANELS_LAYOUTS_H
