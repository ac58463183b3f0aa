// The request the list dialog's OK button sends: where the list and the
// program file go, which database, and every option of the dialog, as one
// event to Telvira; the choices are remembered in the shared preferences.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "filmdb/database.h"
#include "filmdb/listdialog.h"
#include "filmdb/listdialog_private.h"
#include "host/QVCore.h"

namespace filmdb {

namespace {

using kv::panels::View;

constexpr int32_t kEventVersion = 2;
constexpr int32_t kApplicationVersion = 256;
constexpr std::string_view kExportName = "ExportProgramCutList";

struct Kind {
  OSType event;
  const char* recent_key;
  const char* message;
  const char* required_type;  // "" : by the layout
};

// Any event other than the change or XML list, including an absent or unknown id, falls back to
// the film list kind, so the request always carries one of the three list events.
Kind KindOf(OSType event) {
  if (event == kChangeListEvent) {
    return {event, "MRUChangeList", "kSave the change list as...", ""};
  }
  if (event == kXMLFilmListEvent) {
    return {event, "MRUXMLList", "kSave the XML film list as...", "xml"};
  }
  return {kFilmListEvent, "MRUCutList", "kSave the film list as...", ""};
}

// Both path helpers split on the last separator: "/a/b/list.pdf" gives the directory "/a/b" and
// the name "list.pdf", which seed a save panel.
std::string Directory(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}
std::string LastComponent(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// If std::filesystem::absolute fails, the path comes back unchanged; otherwise it is made absolute
// and then normalised, so "x/../list.pdf" under "/work" becomes "/work/list.pdf".
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// A checkbox sent as 0 or 1 and stored under its preference key.
struct FlagParameter {
  // Four characters plus the terminating NUL, so the literal fits FourCC's parameter.
  char keyword[5];
  View* ExportCutListController::*box;
  const char* key;
};

// A missing popup reads as its first item, index 0.
int32_t Index(const View* popup) { return popup != nullptr ? popup->selected : 0; }

// A missing checkbox or a zero state gives 0; any other state gives 1.
int32_t State(const View* box) { return box != nullptr && box->state != 0 ? 1 : 0; }

// A URL that yields no file descriptor is left out of the event, and nothing is reported.
void PutURL(Event* e, const char (&keyword)[5], const CorvanURL& url) {
  if (std::optional<Descriptor> d = FileURLDescriptor(url)) e->Put(FourCC(keyword), *d);
}

// The display choice of the first of its columns in the chosen order; none
// when none of them is chosen.
std::optional<int32_t> DerivedChoice(const std::vector<std::string>& ids,
                                     const std::vector<std::string_view>& columns) {
  // The outer loop walks the chosen ids, so the earliest chosen id that matches decides, not the
  // order of `columns`. For example, ids {"column-count", "column-time"} against {feet-frames,
  // time, count} returns 3.
  for (const std::string& id : ids) {
    int32_t choice = 1;
    for (std::string_view c : columns) {
      if (id == c) return choice;
      ++choice;
    }
  }
  return std::nullopt;
}

// True only when the sequence has a name and it equals the name stored by the last BuildRequest.
// Remembered paths are offered only in that case.
bool SameSequence(const SequenceSummary& summary) {
  const std::string* name = summary.String("name");
  const std::optional<std::string> last =
      kv::bundles::defaults::ReadString(kPreferencesDomain, "MRUSequenceName");
  return name != nullptr && last && *last == *name;
}

}  // namespace

// Closes the dialog, then asks for the list path, checks the accessory's database and optionally
// asks for a program file. It then stores the paths, finds Telvira and sends the request built by
// BuildRequest.
void ExportCutListController::OKAction() {
  const std::optional<std::string> bundle = RequirePluginBundle();
  if (!bundle) return;
  if (_window) kv::panels::CloseWindow(*_window);
  windowWillClose();

  // Reads the summary that prepare stored; OK therefore needs prepare to have run first.
  const SequenceSummary& summary = *_options;
  const bool same = SameSequence(summary);
  const Kind kind = KindOf(static_cast<OSType>(
      summary.Number("eventid").value_or(static_cast<int32_t>(kFilmListEvent))));
  const std::string* name = summary.String("name");

  kv::panels::SavePanel panel;
  panel.title = wTitle();
  panel.message = LocalizedText(*bundle, kind.message);
  // XML lists require "xml". Layouts with a filled column chooser require "pdf". Any other layout
  // leaves the type empty.
  panel.required_type = *kind.required_type != '\0' ? kind.required_type
                        : columnChooserFilled()     ? "pdf"
                                                    : "";
  if (same) {
    if (const std::optional<std::string> recent =
            kv::bundles::defaults::ReadString(kPreferencesDomain, kind.recent_key)) {
      panel.directory = Directory(*recent);
      panel.file_name = LastComponent(*recent);
    }
  }
  // With no remembered path (or a different sequence), the sequence name is offered as the file
  // name.
  if (panel.file_name.empty() && name != nullptr) panel.file_name = *name;

  const std::string mru = kv::bundles::defaults::ReadString(kPreferencesDomain, kMRUDatabaseKey)
                              .value_or(std::string());
  const std::string accessory_nib = LayoutFor("CustomView");
  // The accessory is given a pointer to `mru`. `mru` is declared first, so it is destroyed after
  // the accessory.
  CustomViewController accessory(accessory_nib, &mru);
  accessory.setHostPanelTitle(wTitle());
  accessory.loadWindow();
  if (const std::shared_ptr<View>& view = accessory.customView()) {
    // Only an existing database can be chosen for a list.
    std::erase_if(view->subviews, [&](const std::shared_ptr<View>& v) {
      return v.get() == accessory.cameraLetterCheckbox() ||
             v.get() == accessory.cameraLetterPopup() || v.get() == accessory.newDatabaseButton();
    });
    panel.accessory = view;
    panel.accessory_nib = accessory_nib;
  }
  const std::optional<std::string> list = kv::panels::RunSavePanel(panel);
  // Cancelling here leaves _requestCancelled at its initial true, so the entry answers a cancel.
  if (!list) return;
  // From here on nothing is cancelled but by the second panel or the choice of Telvira: every
  // other way on that sends nothing tells the user why in an error alert, which fails the
  // command whose entry answers 0.
  _requestCancelled = false;
  const std::optional<CorvanURL> list_url = FileURLOfPath(Absolute(*list));
  if (!list_url) return;

  const std::string& db = accessory.dbPath();
  // An empty path means no database was chosen in the accessory.
  if (db.empty()) {
    ShowAlert(kv::panels::AlertStyle::kCritical, wTitle(),
              LocalizedText(*bundle, "kChooseADatabaseFile"));
    return;
  }
  const std::optional<CorvanURL> db_url = FileURLOfPath(db);
  if (!db_url) QVCoreDebugTextLine(1, "Failed to convert path to URL");
  // A database not named by a full path (a stored preference) is no file the request can name.
  if (!db_url || !FileExists(db)) {
    ShowAlert(kv::panels::AlertStyle::kCritical, wTitle(),
              LocalizedText(*bundle, "kDatabaseDoesntExist"));
    return;
  }

  std::optional<std::string> program;
  std::optional<CorvanURL> program_url;
  // The program-file panel appears only when its checkbox is on. Cancelling it turns the answer
  // back into a cancel.
  if (State(_saveAProgramFile) != 0) {
    kv::panels::SavePanel second;
    second.title = wTitle();
    second.message = LocalizedText(*bundle, "kSave the Telvira program file as...");
    if (same) {
      if (const std::optional<std::string> recent =
              kv::bundles::defaults::ReadString(kPreferencesDomain, "MRUProgDB")) {
        second.directory = Directory(*recent);
        second.file_name = LastComponent(*recent);
      }
    }
    program = kv::panels::RunSavePanel(second);
    if (!program) {
      _requestCancelled = true;
      return;
    }
    program = Absolute(*program);
    program_url = FileURLOfPath(*program);
    if (!program_url) return;
  }

  // The paths are stored before Telvira is looked up, so they are remembered even when no target
  // is found.
  kv::bundles::defaults::WriteString(kPreferencesDomain, kind.recent_key, Absolute(*list));
  if (program) kv::bundles::defaults::WriteString(kPreferencesDomain, "MRUProgDB", *program);
  kv::bundles::defaults::WriteString(kPreferencesDomain, kMRUDatabaseKey, db);

  Descriptor* target = GetTelviraTarget();
  if (target == nullptr) {
    // The locator told of a failure in a critical alert, unless the user cancelled the choice.
    _requestCancelled = NoTargetAnswer(kOwnFailure) == kUserCancelled;
    return;
  }
  Event e = kv::events::MakeEvent(kEventClass, kind.event, *target);
  BuildRequest(&e, *list_url, *db_url, program_url);
  // Sends the request. ShowRequestRefused stays silent on kNoErr and otherwise shows the error
  // number.
  ShowRequestRefused(*bundle, wTitle(), SendWithResend(e));
}

// Puts every option on the event and writes each one to the preferences as it goes. Order matters:
// start positions and derived display choices are recomputed here before being sent.
void ExportCutListController::BuildRequest(Event* e, const CorvanURL& list,
                                           const CorvanURL& database,
                                           const std::optional<CorvanURL>& program) {
  const SequenceSummary& summary = *_options;
  const char* domain = kPreferencesDomain;
  auto put_long = [e](OSType keyword, int32_t value) { e->Put(keyword, LongDescriptor(value)); };

  // The XML starts as the prepared data, or empty. A readable data-source file replaces it; an
  // unreadable one leaves it as it was.
  std::string xml = _xmlData ? std::string(_xmlData->bytes.begin(), _xmlData->bytes.end()) : "";
  if (_dataSource) {
    std::ifstream in(kv::panels::PathFromFileUrl(_dataSource->text), std::ios::binary);
    if (in) xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  e->Put(FourCC("ExpD"), TextDescriptor(xml));
  // A length-prefixed text: one byte holding the size (20 for "ExportProgramCutList"), followed by
  // the characters.
  std::string export_name(1, static_cast<char>(kExportName.size()));
  export_name += kExportName;
  e->Put(FourCC("ExNm"), TextDescriptor(export_name));
  put_long(FourCC("EVsn"), kEventVersion);
  put_long(FourCC("ApVs"), kApplicationVersion);
  e->Put(FourCC("apSg"), TypeDescriptor(kTelviraCreator));
  // The stored name is what SameSequence compares next time. Removing it when there is no name
  // makes the next comparison false.
  if (const std::string* name = summary.String("name")) {
    if (std::optional<Descriptor> d = ArchiveDescriptor(*name)) e->Put(FourCC("prjN"), *d);
    kv::bundles::defaults::WriteString(domain, "MRUSequenceName", *name);
  } else {
    kv::bundles::defaults::RemoveKey(domain, "MRUSequenceName");
  }
  // Without a title field, an empty title is archived.
  if (std::optional<Descriptor> d =
          ArchiveDescriptor(_listTitle != nullptr ? _listTitle->text : "")) {
    e->Put(FourCC("TiTL"), *d);
  }
  put_long(FourCC("tmBs"), _cutListTimeBase);
  const std::string* format = summary.String("tc_displayformat");
  put_long(FourCC("DrFr"), format != nullptr && *format == "DF" ? 1 : 0);
  if (const std::string* base = summary.String("tc_timebase")) {
    // Checked against the three rates first, so std::stoi only ever sees "24", "25" or "30".
    if (*base == "24" || *base == "25" || *base == "30") put_long(FourCC("sTCr"), std::stoi(*base));
  }
  PutURL(e, "cutL", list);
  PutURL(e, "dbNa", database);
  if (program) PutURL(e, "PgmF", *program);
  // MRUProgDB is set on the summary by the change-list entry; it names the original program file.
  if (const std::string* original = summary.String("MRUProgDB")) {
    if (const std::optional<CorvanURL> url = FileURLOfPath(*original)) PutURL(e, "OrgF", *url);
  }

  // These are sent on every request; a checkbox missing from the layout is sent and stored as 0.
  const FlagParameter kLists[] = {
      {"iNcC", &ExportCutListController::_includeCutList, "includeCutList"},
      {"iNcD", &ExportCutListController::_includeDupeList, "includeDupeList"},
      {"iNcO", &ExportCutListController::_includeOpticalList, "includeOpticalList"},
      {"iNcS", &ExportCutListController::_includeSceneList, "includeSceneList"},
      {"iNpL", &ExportCutListController::_includePullList, "includePullList"},
      {"InMl", &ExportCutListController::_includeMissingElementsList, "includeMissingList"},
      {"inAl", &ExportCutListController::_startWithLeader, "startWith8SecLeader"},
      {"sVpG", &ExportCutListController::_saveAProgramFile, "saveAPgmFile"},
  };
  for (const auto& l : kLists) {
    const int32_t on = State(this->*l.box);
    put_long(FourCC(l.keyword), on);
    kv::bundles::defaults::WriteInteger(domain, l.key, on);
  }
  if (_openInTextEditor != nullptr) {
    _openInTextEd = State(_openInTextEditor);
    put_long(FourCC("oPNe"), _openInTextEd);
    kv::bundles::defaults::WriteInteger(domain, "openInTextEd", _openInTextEd);
  }
  put_long(FourCC("wMMe"), 0);
  put_long(FourCC("pRwa"), 1);

  // The popups kept as texts, each by its table row.
  auto popup = [&](View* ExportCutListController::*outlet, int32_t value_index,
                   std::optional<int32_t> parameter) {
    for (const PopupPreference& p : PopupPreferences()) {
      if (p.popup != outlet) continue;
      put_long(p.parameter, parameter.value_or(value_index + 1));
      kv::bundles::defaults::WriteString(domain, p.key, PreferenceValue(p, value_index));
    }
  };
  const int32_t film = Index(_filmStandard);
  // Index 0 sends 1, index 1 sends 2, index 2 sends 5, and any other index sends 1; the text is
  // still stored by index.
  popup(&ExportCutListController::_filmStandard, film, film == 1 ? 2 : film == 2 ? 5 : 1);
  popup(&ExportCutListController::_transitions, Index(_transitions), std::nullopt);
  popup(&ExportCutListController::_duplicates, Index(_duplicates), std::nullopt);
  if (_showFtFr != nullptr) {
    // Kept 1-based (1 feet-frames, 2 time, 3 count) for the start-frame choice below.
    _showFeetFrames = Index(_showFtFr) + 1;
    popup(&ExportCutListController::_showFtFr, Index(_showFtFr), std::nullopt);
  }
  if (_showScTk != nullptr)
    popup(&ExportCutListController::_showScTk, Index(_showScTk), std::nullopt);
  if (_showCamLab != nullptr) {
    _showCamLabRoll = Index(_showCamLab) + 1;
    popup(&ExportCutListController::_showCamLab, Index(_showCamLab), std::nullopt);
  }
  if (_showKeyInk != nullptr) {
    popup(&ExportCutListController::_showKeyInk, Index(_showKeyInk), std::nullopt);
  }
  if (_layoutPopup != nullptr) {
    popup(&ExportCutListController::_layoutPopup, Index(_layoutPopup), std::nullopt);
  }
  if (_fontSizePopup != nullptr) {
    // Sizes start at kMinFontSize, so index 3 sends and stores 9.
    const int32_t size = Index(_fontSizePopup) + kMinFontSize;
    put_long(FourCC("fntS"), size);
    kv::bundles::defaults::WriteInteger(domain, "FontSize", size);
  }
  const int32_t speed = Index(_telecineSpeed);
  // Index 1 sends 25, index 2 sends 30, and anything else sends 24; the stored text matches the
  // number sent.
  put_long(FourCC("tKsp"), speed == 1 ? 25 : speed == 2 ? 30 : 24);
  kv::bundles::defaults::WriteString(domain, "tkSpeed",
                                     speed == 1   ? "25"
                                     : speed == 2 ? "30"
                                                  : "24");
  e->Put(FourCC("tEAp"), TypeDescriptor(_appSig));
  kv::bundles::defaults::WriteInteger(domain, "notellaAppSig", static_cast<int32_t>(_appSig));
  // Only the popup's first item is stored as the editor's name.
  if (_textEditorPopup != nullptr && !_textEditorPopup->items.empty()) {
    kv::bundles::defaults::WriteString(domain, "notellaAppName", _textEditorPopup->items[0]);
  }
  if (_showFtFr != nullptr && _startingAt != nullptr) {
    // Recomputes _startFrame from the starting-at field before it is sent.
    ShowFtFrameAction();
    put_long(FourCC("stFt"), _startFrame);
  }
  const int32_t handles =
      _transitionHandles != nullptr ? kv::panels::IntegerValue(*_transitionHandles) : 0;
  put_long(FourCC("tHnd"), handles);
  kv::bundles::defaults::WriteInteger(domain, "transitionHandles", handles);
  popup(&ExportCutListController::_cutHandles, Index(_cutHandles), std::nullopt);

  // Only layouts with both tables send and store the chosen column ids.
  if (columnChooserFilled()) {
    const std::vector<std::string> ids = ChosenColumnIdentifiers();
    if (std::optional<std::vector<uint8_t>> archive = kv::panels::ArchiveStrings(ids)) {
      e->Put(FourCC("colL"), TextDescriptor(std::string(archive->begin(), archive->end())));
    }
    kv::bundles::defaults::WriteStringArray(domain, "listcolumns", ids);
    const struct {
      View* ExportCutListController::*outlet;
      std::vector<std::string_view> columns;
    } kDerived[] = {
        {&ExportCutListController::_showFtFr,
         {"column-feet-frames", "column-time", "column-count"}},
        {&ExportCutListController::_showScTk, {"column-scene-take", "column-clip-name"}},
        {&ExportCutListController::_showCamLab,
         {"column-camera-roll", "column-lab-roll", "column-daily-roll"}},
        {&ExportCutListController::_showKeyInk, {"column-key-numbers", "column-ink-numbers"}},
    };
    // Only popups missing from this layout are derived from the chosen columns. For example, with
    // _showScTk absent and "column-clip-name" chosen before any scene-take column, the choice
    // becomes 2 and index 1 is stored. With no matching column, the previous choice stays.
    for (const auto& d : kDerived) {
      if (this->*d.outlet != nullptr) continue;
      int32_t* choice = d.outlet == &ExportCutListController::_showFtFr     ? &_showFeetFrames
                        : d.outlet == &ExportCutListController::_showScTk   ? &_showSceneTake
                        : d.outlet == &ExportCutListController::_showCamLab ? &_showCamLabRoll
                                                                            : &_showKeyInkNumbers;
      if (const std::optional<int32_t> derived = DerivedChoice(ids, d.columns)) *choice = *derived;
      popup(d.outlet, *choice - 1, std::nullopt);
    }
  }
  if (_startFootageText != nullptr) {
    // Each start text is parsed again so its frame count matches what is shown before it is sent.
    startTextDidEndEditing(*_startFootageText);
    put_long(FourCC("STft"), _startFootageFrame);
  }
  if (_startTimeText != nullptr) {
    startTextDidEndEditing(*_startTimeText);
    put_long(FourCC("STti"), _startTimeFrame);
  }
  if (_startCountText != nullptr) {
    startTextDidEndEditing(*_startCountText);
    put_long(FourCC("STcn"), _startCountFrame);
  }
  // Without a starting-at popup, the start frame follows _showFeetFrames, which may just have been
  // derived: 2 uses time, 3 uses count, and anything else uses footage.
  if (_startingAt == nullptr) {
    _startFrame = _showFeetFrames == 2   ? _startTimeFrame
                  : _showFeetFrames == 3 ? _startCountFrame
                                         : _startFootageFrame;
    put_long(FourCC("stFt"), _startFrame);
  }
  const FlagParameter kChanges[] = {
      {"iNcP", &ExportCutListController::_includeChangePullList, "includeChangePullList"},
      {"iNCD", &ExportCutListController::_includeChangeDiscardList, "includeChangeDiscardList"},
      {"sHoC", &ExportCutListController::_showOnlyChanges, "showOnlyChanges"},
      {"CoDe", &ExportCutListController::_combineDeletions, "combineDeletions"},
  };
  for (const auto& c : kChanges) {
    // Unlike the list checkboxes, change-list options missing from the layout are neither sent nor
    // stored.
    if (this->*c.box == nullptr) continue;
    const int32_t on = State(this->*c.box);
    put_long(FourCC(c.keyword), on);
    kv::bundles::defaults::WriteInteger(domain, c.key, on);
  }
  // Sends the tag of the selected video track item, or 1 when the layout has no track popup.
  put_long(FourCC("vTrk"), _vidTrackPopup != nullptr
                               ? kv::panels::TagOfItem(*_vidTrackPopup, _vidTrackPopup->selected)
                               : 1);
}

}  // namespace filmdb
