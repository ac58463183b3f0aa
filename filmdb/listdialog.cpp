// The list dialog: loading its layout, preparing its controls from the
// preferences, its smaller actions, settings files and start positions.
#include "filmdb/listdialog.h"

#include <cstdio>
#include <cstring>

#include "edl/engine/timecode/timecode_bcd.h"
#include "filmdb/feetframes.h"
#include "filmdb/listdialog_private.h"
#include "host/QVCore.h"

namespace filmdb {

namespace {

using kv::panels::View;

// Sizes both the truncation of typed start positions and the buffer that BinToStr fills in
// TimeFrames, so a normalised timecode can never exceed it.
constexpr std::size_t kStartTextBytes = 12;      // eleven bytes and the NUL
// Only FilmStandardAction truncates with this size, before reading the old footage under the
// previous film standard.
constexpr std::size_t kFootageChangeBytes = 10;  // nine bytes and the NUL
constexpr int32_t kSettingsCapacity = 30;

// Returns the title at index, or an empty string for any index outside the items (a negative one
// included), so a popup with no valid selection is saved as an empty tkSpeed.
std::string ItemTitle(const View& popup, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < popup.items.size()
             ? popup.items[static_cast<std::size_t>(index)]
             : std::string();
}

// A text of at most `bytes` - 1 bytes, cut at a whole character.
std::string Truncated(const std::string& text, std::size_t bytes) {
  // The vector starts zero-filled, so the buffer is a valid empty C string even if the copy writes
  // nothing; cStringWithTruncateUTF8 writes at most bytes - 1 bytes and a NUL, e.g. 11 bytes for a
  // size of 12.
  std::vector<char> buffer(bytes);
  ExportCutListController::cStringWithTruncateUTF8(&text, buffer.data(), buffer.size());
  return std::string(buffer.data());
}

// snprintf never writes past the 16 bytes; any int32_t under "%d" needs at most 11 characters and
// the NUL, and the callers' "%04d" and "%05d" only pad small values with zeros.
std::string Printed(const char* format, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

const std::array<PopupPreference, kPopupPreferenceCount>& PopupPreferences() {
  using C = ExportCutListController;
  // Each entry ties a defaults key to its popup: values lists the stored strings in item order,
  // absent is the item chosen when the key is missing or unmatched (-1 keeps the layout's
  // selection), and fallback is the string written for a selection outside values.
  static const std::array<PopupPreference, kPopupPreferenceCount> kTable = {{
      {.key = "showSceneTake",
       .values = {"ShowSceneTake", "ShowClipName"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_showScTk,
       .parameter = FourCC("sHst")},
      {.key = "Layout",
       .values = {"Portrait", "Landscape"},
       .absent = -1,
       .fallback = 0,
       .popup = &C::_layoutPopup,
       .parameter = FourCC("layO")},
      {.key = "showFeetFrames",
       .values = {"ShowFeetFrames", "ShowTime", "ShowCount"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_showFtFr,
       .parameter = FourCC("sHff")},
      {.key = "filmStd",
       .values = {"35mm4p", "16mm20", "35mm3p"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_filmStandard,
       .parameter = FourCC("fMst")},
      {.key = "duplicates",
       .values = {"DuplicatesFail", "DuplicatesWarn", "DuplicatesIgnore"},
       .absent = 1,
       .fallback = 1,
       .popup = &C::_duplicates,
       .parameter = FourCC("dupM")},
      {.key = "transitions",
       .values = {"AllAreCuts", "StdAreCuts", "AllAreOpticals"},
       .absent = 1,
       .fallback = 1,
       .popup = &C::_transitions,
       .parameter = FourCC("tSMd")},
      {.key = "showKeyInk",
       .values = {"ShowKeyCode", "ShowInkNum"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_showKeyInk,
       .parameter = FourCC("sK_I")},
      {.key = "showCamLabRoll",
       .values = {"ShowCamRoll", "ShowLabRoll", "ShowDailyRoll"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_showCamLab,
       .parameter = FourCC("sClr")},
      {.key = "cutHandles",
       .values = {"OneHalf", "OneAndOneHalf", "TwoAndOneHalf", "ThreeAndOneHalf", "FourAndOneHalf",
                  "FiveAndOneHalf"},
       .absent = 0,
       .fallback = 0,
       .popup = &C::_cutHandles,
       .parameter = FourCC("cHnd")},
  }};
  // The table is a function-local static, built once and returned by reference for the rest of the
  // program.
  return kTable;
}

const std::array<CheckboxPreference, kCheckboxPreferenceCount>& CheckboxPreferences() {
  using C = ExportCutListController;
  // absent is the checkbox state used when the preferences hold no number under the key; the same
  // keys are written by SaveSettingsAction and read by LoadSettingsAction.
  static const std::array<CheckboxPreference, kCheckboxPreferenceCount> kTable = {{
      {.key = "includeSceneList", .absent = 1, .box = &C::_includeSceneList},
      {.key = "includeCutList", .absent = 1, .box = &C::_includeCutList},
      {.key = "includeDupeList", .absent = 1, .box = &C::_includeDupeList},
      {.key = "includeOpticalList", .absent = 1, .box = &C::_includeOpticalList},
      {.key = "includePullList", .absent = 1, .box = &C::_includePullList},
      {.key = "includeMissingList", .absent = 1, .box = &C::_includeMissingElementsList},
      {.key = "openInTextEd", .absent = 1, .box = &C::_openInTextEditor},
      {.key = "saveAPgmFile", .absent = 0, .box = &C::_saveAProgramFile},
      {.key = "startWith8SecLeader", .absent = 0, .box = &C::_startWithLeader},
      {.key = "includeChangePullList", .absent = 0, .box = &C::_includeChangePullList},
      {.key = "includeChangeDiscardList", .absent = 0, .box = &C::_includeChangeDiscardList},
      {.key = "showOnlyChanges", .absent = 0, .box = &C::_showOnlyChanges},
      {.key = "combineDeletions", .absent = 0, .box = &C::_combineDeletions},
  }};
  return kTable;
}

// Linear scan that stops at the first empty entry, so values after an empty one never match; e.g.
// "ShowTime" under showFeetFrames gives 1, and an unknown string gives nullopt.
std::optional<int32_t> PreferenceIndex(const PopupPreference& p, std::string_view value) {
  for (std::size_t i = 0; i < p.values.size() && !p.values[i].empty(); ++i) {
    if (p.values[i] == value) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// An index in range and naming a non-empty value returns it; anything else returns the fallback
// entry, e.g. selection 5 on the duplicates popup gives "DuplicatesWarn".
std::string_view PreferenceValue(const PopupPreference& p, int32_t index) {
  if (index >= 0 && static_cast<std::size_t>(index) < p.values.size() &&
      !p.values[static_cast<std::size_t>(index)].empty()) {
    return p.values[static_cast<std::size_t>(index)];
  }
  return p.values[static_cast<std::size_t>(p.fallback)];
}

// The pointer points into d and stays valid only while d lives unchanged; a missing key and a
// non-string value both give null.
const std::string* StringIn(const kv::bundles::defaults::Dictionary& d, std::string_view key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : std::get_if<std::string>(&it->second.data);
}

// Only an int32_t value counts: a bool or string under the key reads as missing, exactly like an
// absent key.
std::optional<int32_t> NumberIn(const kv::bundles::defaults::Dictionary& d, std::string_view key) {
  const auto it = d.find(key);
  if (it == d.end()) return std::nullopt;
  if (const auto* n = std::get_if<int32_t>(&it->second.data)) return *n;
  return std::nullopt;
}

// ---------------------------------------------------------------------------

ExportCutListController::ExportCutListController(std::string nib, const std::string& title)
    : _nib(std::move(nib)) {
  setWindowTitle(title);
}

// Each table is checked on its own, since either outlet may be null when the layout lacks it or
// never loaded.
ExportCutListController::~ExportCutListController() {
  // The tables outlive their data source in the layout's objects.
  if (_leftTable != nullptr) kv::panels::SetDataSource(*_leftTable, nullptr);
  if (_rightTable != nullptr) kv::panels::SetDataSource(*_rightTable, nullptr);
}

// Loads the layout lazily on the first call; _loaded is set before loading, so a failed load is
// never retried and every later call returns null.
kv::panels::Window* ExportCutListController::window() {
  if (!_loaded) {
    _loaded = true;
    _objects = kv::panels::LoadNib(_nib);
    if (_objects) {
      for (const kv::panels::NibObject& o : *_objects) {
        // The first object carrying a window wins; later windows in the layout are ignored.
        if (o.window && !_window) _window = o.window;
      }
    }
    // Outlets are connected before awakeFromNib runs, and only when a window was found, so with no
    // window no control pointer is ever set.
    if (_window) {
      _window->title = _wTitle;
      ConnectOutlets();
      awakeFromNib();
    }
  }
  return _window.get();
}

// Looks up every outlet by its name in the window; the code that uses these pointers checks each
// for null, so a control absent from the layout only disables its feature.
void ExportCutListController::ConnectOutlets() {
  kv::panels::Window& w = *_window;
  const struct {
    View* ExportCutListController::*outlet;
    const char* name;
  } kOutlets[] = {
      {&ExportCutListController::_cutHandles, "cutHandles"},
      {&ExportCutListController::_duplicates, "duplicates"},
      {&ExportCutListController::_filmStandard, "filmStandard"},
      {&ExportCutListController::_vidTrackPopup, "vidTrackPopup"},
      {&ExportCutListController::_includeCutList, "includeCutList"},
      {&ExportCutListController::_includeDupeList, "includeDupeList"},
      {&ExportCutListController::_includeMissingElementsList, "includeMissingElementsList"},
      {&ExportCutListController::_includeOpticalList, "includeOpticalList"},
      {&ExportCutListController::_includePullList, "includePullList"},
      {&ExportCutListController::_includeSceneList, "includeSceneList"},
      {&ExportCutListController::_listTitle, "listTitle"},
      {&ExportCutListController::_openInTextEditor, "openInTextEditor"},
      {&ExportCutListController::_saveAProgramFile, "saveAProgramFile"},
      {&ExportCutListController::_showCamLab, "showCamLab"},
      {&ExportCutListController::_showFtFr, "showFtFr"},
      {&ExportCutListController::_showKeyInk, "showKeyInk"},
      {&ExportCutListController::_showScTk, "showScTk"},
      {&ExportCutListController::_startingAt, "startingAt"},
      {&ExportCutListController::_startWithLeader, "startWithLeader"},
      {&ExportCutListController::_telecineSpeed, "telecineSpeed"},
      {&ExportCutListController::_textEditorPopup, "textEditorPopup"},
      {&ExportCutListController::_transitionHandles, "transitionHandles"},
      {&ExportCutListController::_transitions, "transitions"},
      {&ExportCutListController::_includeChangePullList, "includeChangePullList"},
      {&ExportCutListController::_includeChangeDiscardList, "includeChangeDiscardList"},
      {&ExportCutListController::_showOnlyChanges, "showOnlyChanges"},
      {&ExportCutListController::_combineDeletions, "combineDeletions"},
      {&ExportCutListController::_leftTable, "leftTable"},
      {&ExportCutListController::_rightTable, "rightTable"},
      {&ExportCutListController::_startFootageText, "startFootageText"},
      {&ExportCutListController::_startTimeText, "startTimeText"},
      {&ExportCutListController::_startCountText, "startCountText"},
      {&ExportCutListController::_layoutPopup, "layoutPopup"},
      {&ExportCutListController::_fontSizePopup, "fontSizePopup"},
  };
  // Assigns through a pointer to member, so a single table serves all outlets; whatever
  // FindControl returns, null included, is stored.
  for (const auto& o : kOutlets) this->*o.outlet = kv::panels::FindControl(w, o.name);

  // Attaches an action only when the named control exists; the four buttons have no outlets and
  // are reached only through this lookup.
  auto on = [&](const char* name, std::function<void(View&)> action) {
    if (View* control = kv::panels::FindControl(w, name)) control->action = std::move(action);
  };
  on("ok", [this](View&) { OKAction(); });
  on("cancel", [this](View&) { CancelAction(); });
  on("saveSettings", [this](View&) { SaveSettingsAction(); });
  on("loadSettings", [this](View&) { LoadSettingsAction(); });
  // The checkbox passes itself as sender, so TextEdCheckboxAction reads its new state to enable or
  // disable the editor popup.
  if (_openInTextEditor != nullptr) {
    _openInTextEditor->action = [this](View& sender) { TextEdCheckboxAction(sender); };
  }
  if (_textEditorPopup != nullptr) {
    _textEditorPopup->action = [this](View& sender) { TextEdPopupAction(sender); };
  }
  if (_filmStandard != nullptr) {
    _filmStandard->action = [this](View& sender) { FilmStandardAction(sender); };
  }
  if (_showFtFr != nullptr) _showFtFr->action = [this](View&) { ShowFtFrameAction(); };
  // The dialog is the delegate of its text fields.
  for (View* field : {_transitionHandles, _startingAt, _startFootageText, _startTimeText,
                      _startCountText, _listTitle}) {
    // _listTitle is in the list but excluded here, so ending an edit of the title calls nothing;
    // the five other fields all go through controlTextDidEndEditing.
    if (field != nullptr && field != _listTitle) {
      field->action = [this](View& sender) { controlTextDidEndEditing(sender); };
    }
  }
  // The controller becomes the data source of both tables; the destructor undoes this.
  for (View* table : {_leftTable, _rightTable}) {
    if (table != nullptr) kv::panels::SetDataSource(*table, this);
  }
}

// Runs once, right after the first window() call; prepare must come after that call, because
// outlets are null before it and this reset would clear what prepare stored.
void ExportCutListController::awakeFromNib() {
  _options.reset();
  _dataSource.reset();
  _xmlData.reset();
  _startFootage.clear();
  _startCount.clear();
  _startTime.clear();
  _startFrame = 0;
  _rightRows.clear();
  _leftRows.clear();
  // _showFeetFrames and _filmStd are not reset here; ReadPreferences sets them from the
  // preferences table.
  _showSceneTake = _showCamLabRoll = _showKeyInkNumbers = _openInTextEd = 0;
}

std::optional<std::string> ExportCutListController::BundlePath() const {
  return PluginBundlePath();
}

// ---------------------------------------------------------------------------
// Preparing.

void ExportCutListController::prepare(std::shared_ptr<SequenceSummary> summary,
                                      std::optional<CorvanURL> dataSource,
                                      std::shared_ptr<const CorvanData> xmlData) {
  // An empty bundle path when none is found; it is only passed to LocalizedText.
  const std::string bundle = BundlePath().value_or(std::string());
  // A null summary is replaced by an empty one, so _options is non-null from here on.
  _options = summary ? std::move(summary) : std::make_shared<SequenceSummary>();
  _dataSource = std::move(dataSource);
  _xmlData = std::move(xmlData);

  // Default start texts; a "tc_string" in the summary overrides only the start time.
  _startFootage = "0000+00";
  _startCount = "0000";
  _startTime = "00:00:00:00";
  if (const std::string* tc = _options->String("tc_string")) _startTime = *tc;
  if (_startFootageText != nullptr) _startFootageText->text = _startFootage;
  if (_startCountText != nullptr) _startCountText->text = _startCount;
  if (_startTimeText != nullptr) _startTimeText->text = _startTime;
  if (const std::string* name = _options->String("name")) {
    if (_listTitle != nullptr) _listTitle->text = *name;
  }

  const int32_t base = _options->Number("timebase").value_or(0);
  // 30 and 2997 both give 30, 25 gives 25, and anything else, a missing timebase included, gives
  // 24; e.g. 2997 → 30, 60 → 24.
  _cutListTimeBase = base == 30 || base == 2997 ? 30 : base == 25 ? 25 : 24;

  if (_vidTrackPopup != nullptr) {
    // A missing track count leaves the popup as laid out; a count of zero or less empties it, and
    // then no item has tag 1 to select.
    if (const std::optional<int32_t> tracks = _options->Number("numVidTracks")) {
      kv::panels::RemoveAllItems(*_vidTrackPopup);
      for (int32_t i = 1; i <= *tracks; ++i) {
        // Each item is titled and tagged with its track number, so selection below goes by tag
        // rather than by position.
        kv::panels::InsertItem(*_vidTrackPopup, std::to_string(i), 0, i);
      }
      _vidTrackPopup->selected = kv::panels::IndexOfItemWithTag(*_vidTrackPopup, 1);
    }
  }

  // A missing domain reads as an empty dictionary, so every lookup below falls back to its
  // default.
  const kv::bundles::defaults::Dictionary prefs =
      kv::bundles::defaults::ReadDomain(kPreferencesDomain)
          .value_or(kv::bundles::defaults::Dictionary{});
  if (_telecineSpeed != nullptr) {
    View& speed = *_telecineSpeed;
    speed.autoenables_items = false;
    for (int32_t i = 0; i < static_cast<int32_t>(speed.items.size()); ++i) {
      // Items 1 and 2 are disabled at timebase 24, item 2 at 25 and item 1 at 30; other items stay
      // enabled.
      const bool off = (_cutListTimeBase == 24 && (i == 1 || i == 2)) ||
                       (_cutListTimeBase == 25 && i == 2) || (_cutListTimeBase == 30 && i == 1);
      kv::panels::SetItemEnabled(speed, i, !off);
    }
    const std::string* stored = StringIn(prefs, "tkSpeed");
    int32_t index = 0;
    // The stored speed is matched by item title, the last match winning; with no stored string the
    // first item is kept.
    for (int32_t i = 0; stored != nullptr && i < static_cast<int32_t>(speed.items.size()); ++i) {
      if (speed.items[static_cast<std::size_t>(i)] == *stored) index = i;
    }
    // A stored speed whose item is disabled at this timebase falls back to item 0, e.g. item 2 at
    // timebase 25.
    speed.selected = kv::panels::IsItemEnabled(speed, index) ? index : 0;
  }
  if (_textEditorPopup != nullptr && !_textEditorPopup->items.empty()) {
    const std::string* name = StringIn(prefs, "notellaAppName");
    // Item 0 of the editor popup names the chosen application: the stored name, else the localized
    // default.
    _textEditorPopup->items[0] = name != nullptr ? *name : LocalizedText(bundle, "kNotella");
  }
  ReadPreferences(prefs);
  if (columnChooserFilled()) FillColumnChooser(prefs);
}

void ExportCutListController::ReadPreferences(const kv::bundles::defaults::Dictionary& prefs) {
  for (const CheckboxPreference& c : CheckboxPreferences()) {
    View* box = this->*c.box;
    if (box == nullptr) continue;
    const std::optional<int32_t> stored = NumberIn(prefs, c.key);
    // Any nonzero number checks the box, so 5 reads as 1; a missing or non-number value uses the
    // table's absent state.
    box->state = stored ? (*stored != 0 ? 1 : 0) : c.absent;
  }
  if (_openInTextEditor != nullptr) {
    // Mirrors the checkbox into _openInTextEd, and enables the editor popup only while it is
    // checked.
    _openInTextEd = _openInTextEditor->state;
    if (_textEditorPopup != nullptr) {
      _textEditorPopup->enabled = _openInTextEditor->state != 0;
      // Item 0 is the named editor; item 1 opens the chooser in TextEdPopupAction and is never
      // left selected.
      _textEditorPopup->selected = 0;
    }
  }
  if (_duplicates != nullptr) {
    // The dialog never offers to fail on duplicates.
    _duplicates->autoenables_items = false;
    kv::panels::SetItemEnabled(*_duplicates, 0, false);
  }
  for (const PopupPreference& p : PopupPreferences()) {
    const std::string* stored = StringIn(prefs, p.key);
    std::optional<int32_t> index = stored != nullptr ? PreferenceIndex(p, *stored) : std::nullopt;
    // For duplicates, only Ignore (2) survives as stored; every other value, a missing or unknown
    // one included, becomes 1, so Fail is never chosen from preferences.
    if (p.popup == &ExportCutListController::_duplicates) {
      index = index == 2 ? 2 : 1;  // every value but Ignore reads as Warn
    }
    // Only Layout has absent -1, so only its missing or unknown value can leave the index unset.
    if (!index && p.absent >= 0) index = p.absent;
    if (!index) continue;  // the layout's own selection
    if (View* popup = this->*p.popup) popup->selected = *index;
    // Stored modes are one-based: e.g. "ShowCount" is index 2, so _showFeetFrames becomes 3; since
    // none of these entries has absent -1, each mirror is always set, even when its popup is null.
    if (p.popup == &ExportCutListController::_showScTk) _showSceneTake = *index + 1;
    if (p.popup == &ExportCutListController::_showFtFr) _showFeetFrames = *index + 1;
    if (p.popup == &ExportCutListController::_filmStandard) _filmStd = *index + 1;
    if (p.popup == &ExportCutListController::_showKeyInk) _showKeyInkNumbers = *index + 1;
    if (p.popup == &ExportCutListController::_showCamLab) _showCamLabRoll = *index + 1;
  }
  if (_startingAt != nullptr) {
    // Shows the start text of the current mode: 2 the time, 3 the count, any other value the
    // footage.
    _startingAt->text = _showFeetFrames == 2   ? _startTime
                        : _showFeetFrames == 3 ? _startCount
                                               : _startFootage;
  }
  if (_fontSizePopup != nullptr) {
    const int32_t size = NumberIn(prefs, "FontSize").value_or(kDefaultFontSize);
    // A size outside the allowed range becomes the default, and the item index is the size less
    // kMinFontSize, e.g. kMinFontSize + 2 selects item 2.
    _fontSizePopup->selected =
        (size >= kMinFontSize && size <= kMaxFontSize ? size : kDefaultFontSize) - kMinFontSize;
  }
  if (const std::optional<int32_t> sig = NumberIn(prefs, "notellaAppSig")) {
    _appSig = static_cast<OSType>(*sig);
  }
  if (_transitionHandles != nullptr) {
    // A missing value shows as "0"; the field always holds plain decimal text.
    _transitionHandles->text = Printed("%d", NumberIn(prefs, "transitionHandles").value_or(0));
  }
}

// ---------------------------------------------------------------------------
// Smaller actions.

void ExportCutListController::CancelAction() {
  // The flag lets callers tell a cancel apart; the modal session then ends with code 0.
  _requestCancelled = true;
  if (_window) kv::panels::CloseWindow(*_window);
  windowWillClose();
}

// Ends the modal session with code 0 whatever closed the window.
void ExportCutListController::windowWillClose() { kv::panels::StopModalWithCode(0); }

void ExportCutListController::TextEdCheckboxAction(const View& sender) {
  if (_textEditorPopup != nullptr) _textEditorPopup->enabled = sender.state != 0;
}

// Item 1 of the editor popup acts as a command: it lets the user pick an application, and item 0
// takes its name when the pick is accepted.
void ExportCutListController::TextEdPopupAction(View& sender) {
  const std::optional<std::string> bundle = RequirePluginBundle();
  // Without a bundle this returns before the selection is reset at the end.
  if (!bundle) return;
  if (sender.selected == 1) {
    kv::panels::OpenPanel panel;
    panel.title = wTitle();
    panel.message = LocalizedText(*bundle, "kChoose a text editing application.");
    panel.file_types = {"app"};
    if (const std::optional<std::string> chosen = kv::panels::RunOpenPanel(panel)) {
      const std::unique_ptr<kv::bundles::Bundle> app = kv::bundles::OpenBundle(*chosen);
      const std::string creator =
          app ? kv::bundles::InfoString(*app, "CFBundleSignature").value_or("") : "";
      const std::optional<std::string> name =
          app ? kv::bundles::InfoString(*app, "CFBundleName") : std::nullopt;
      OSType code = 0;
      // Packs a four-byte signature with its first byte highest; a signature of any other length
      // leaves the code at 0, which the check below rejects.
      for (std::size_t i = 0; creator.size() == 4 && i < 4; ++i) {
        code = (code << 8) | static_cast<unsigned char>(creator[i]);
      }
      // The pick is kept only for an application package with a nonzero signature and a non-empty
      // name; otherwise the earlier editor stays.
      if (app && kv::bundles::InfoString(*app, "CFBundlePackageType") == "APPL" && code != 0 &&
          name && !name->empty() && !sender.items.empty()) {
        _appSig = code;
        sender.items[0] = *name;
      }
    }
  }
  // Always back to item 0, so the popup never rests on the command item.
  sender.selected = 0;
}

// ---------------------------------------------------------------------------
// Settings files.

void ExportCutListController::SaveSettingsAction() {
  const std::string bundle = BundlePath().value_or(std::string());
  kv::panels::SavePanel panel;
  panel.title = LocalizedText(bundle, "kSave the dialog settings");
  panel.message = LocalizedText(bundle, "kSave the dialog settings as...");
  panel.required_type = "plist";
  panel.file_name = LocalizedText(bundle, "kUntitled");
  const std::optional<std::string> path = kv::panels::RunSavePanel(panel);
  if (!path) return;

  kv::bundles::defaults::Dictionary settings;
  static_cast<void>(kSettingsCapacity);
  for (const CheckboxPreference& c : CheckboxPreferences()) {
    // Checkbox states are written as bools; LoadSettingsAction reads them back through IntegerOf,
    // which accepts bools.
    if (const View* box = this->*c.box) settings.insert_or_assign(c.key, box->state != 0);
  }
  for (const PopupPreference& p : PopupPreferences()) {
    if (const View* popup = this->*p.popup) {
      // Popups are saved by value name, not index, via PreferenceValue, so a selection outside a
      // table is written as its fallback.
      settings.insert_or_assign(p.key, std::string(PreferenceValue(p, popup->selected)));
    }
  }
  if (_fontSizePopup != nullptr) {
    // Saves the point size, the inverse of the index mapping used when reading preferences.
    settings.insert_or_assign("FontSize", _fontSizePopup->selected + kMinFontSize);
  }
  if (_telecineSpeed != nullptr) {
    // Speed is saved by item title, matching how prepare and LoadSettingsAction look it up.
    settings.insert_or_assign("tkSpeed", ItemTitle(*_telecineSpeed, _telecineSpeed->selected));
  }
  // The signature is saved as a signed number and cast back to OSType when read.
  settings.insert_or_assign("notellaAppSig", static_cast<int32_t>(_appSig));
  if (_textEditorPopup != nullptr && !_textEditorPopup->items.empty()) {
    settings.insert_or_assign("notellaAppName", _textEditorPopup->items[0]);
  }
  if (_transitionHandles != nullptr) {
    settings.insert_or_assign("transitionHandles", kv::panels::IntegerValue(*_transitionHandles));
  }
  // Columns are saved only when the chooser was filled, as their identifiers in chosen order.
  if (columnChooserFilled()) {
    kv::bundles::defaults::Array columns;
    for (const std::string& id : ChosenColumnIdentifiers()) columns.emplace_back(id);
    settings.insert_or_assign("listcolumns", std::move(columns));
  }
  // A failed write is only logged; the dialog shows nothing.
  if (!kv::bundles::defaults::WriteDictionaryFile(*path, settings)) {
    QVCoreDebugTextLine(1, "failed to save settings");
  }
}

namespace {

// A settings value as a checkbox or integer field takes it.
std::optional<int32_t> IntegerOf(const kv::bundles::defaults::Value& v) {
  // An int is taken as is, a bool as 1 or 0, and a string is parsed as field text; any other type
  // gives nullopt, leaving the control untouched.
  if (const auto* n = std::get_if<int32_t>(&v.data)) return *n;
  if (const auto* b = std::get_if<bool>(&v.data)) return *b ? 1 : 0;
  if (const auto* s = std::get_if<std::string>(&v.data)) return kv::panels::IntegerValueOfText(*s);
  return std::nullopt;
}

}  // namespace

// Every setting is optional: a key missing from the file, or of an unreadable type, leaves its
// control as it was.
void ExportCutListController::LoadSettingsAction() {
  const std::string bundle = BundlePath().value_or(std::string());
  kv::panels::OpenPanel panel;
  panel.title = LocalizedText(bundle, "kLoad the dialog settings");
  panel.message = LocalizedText(bundle, "kChoose a file with saved dialog settings.");
  panel.file_types = {"plist"};
  const std::optional<std::string> path = kv::panels::RunOpenPanel(panel);
  if (!path) return;
  const std::optional<kv::bundles::defaults::Dictionary> settings =
      kv::bundles::defaults::ReadDictionaryFile(*path);
  if (!settings) return;
  const kv::bundles::defaults::Dictionary& s = *settings;

  for (const CheckboxPreference& c : CheckboxPreferences()) {
    View* box = this->*c.box;
    const auto it = s.find(c.key);
    if (box == nullptr || it == s.end()) continue;
    // Any nonzero value checks the box, as in ReadPreferences.
    if (const std::optional<int32_t> v = IntegerOf(it->second)) box->state = *v != 0 ? 1 : 0;
  }
  if (_transitionHandles != nullptr) {
    const auto it = s.find("transitionHandles");
    if (it != s.end()) {
      if (const std::optional<int32_t> v = IntegerOf(it->second)) {
        // The field is rewritten in plain decimal whatever form the file held.
        _transitionHandles->text = Printed("%d", *v);
      }
    }
  }
  // A file may name a choice the dialog does not offer (Fail on duplicates):
  // it is selected all the same.
  for (const PopupPreference& p : PopupPreferences()) {
    View* popup = this->*p.popup;
    const std::string* value = StringIn(s, p.key);
    if (popup == nullptr || value == nullptr) continue;
    // An unknown name leaves the popup unchanged; unlike ReadPreferences, duplicates is not
    // coerced here.
    if (const std::optional<int32_t> index = PreferenceIndex(p, *value)) popup->selected = *index;
  }
  if (_fontSizePopup != nullptr) {
    if (const std::optional<int32_t> size = NumberIn(s, "FontSize")) {
      // Computed in 64 bits so subtracting kMinFontSize cannot overflow; a size with no matching
      // item is ignored.
      const int64_t index = static_cast<int64_t>(*size) - kMinFontSize;
      if (index >= 0 && index < static_cast<int64_t>(_fontSizePopup->items.size())) {
        _fontSizePopup->selected = static_cast<int32_t>(index);
      }
    }
  }
  if (_telecineSpeed != nullptr) {
    if (const std::string* speed = StringIn(s, "tkSpeed")) {
      for (std::size_t i = 0; i < _telecineSpeed->items.size(); ++i) {
        // The last item with a matching title wins; unlike prepare, a disabled item is selected
        // all the same.
        if (_telecineSpeed->items[i] == *speed) _telecineSpeed->selected = static_cast<int32_t>(i);
      }
    }
  }
  if (const std::optional<int32_t> sig = NumberIn(s, "notellaAppSig")) {
    _appSig = static_cast<OSType>(*sig);
  }
  if (const std::string* name = StringIn(s, "notellaAppName")) {
    if (_textEditorPopup != nullptr && !_textEditorPopup->items.empty()) {
      _textEditorPopup->items[0] = *name;
    }
  }
  const auto columns = s.find("listcolumns");
  // Columns are applied only when the chooser is filled and the value is an array.
  if (columnChooserFilled() && columns != s.end()) {
    if (const auto* ids = std::get_if<kv::bundles::defaults::Array>(&columns->second.data)) {
      SetChosenColumns(*ids);
    }
  }
  static_cast<void>(bundle);
}

// ---------------------------------------------------------------------------
// Start positions.

void ExportCutListController::cStringWithTruncateUTF8(const std::string* string, char* buffer,
                                                      std::size_t bufferSize) {
  // A zero size or null buffer writes nothing, not even a NUL.
  if (bufferSize == 0 || buffer == nullptr) return;
  std::string text = string != nullptr ? *string : std::string();
  // Drops whole characters until the text plus its NUL fits; e.g. "ab" followed by a two-byte
  // character, in a 4-byte buffer: end steps back over the continuation byte to 2, leaving "ab".
  while (text.size() + 1 > bufferSize) {
    // Drop the last character: its continuation bytes and its lead byte.
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  // The loop guarantees text.size() < bufferSize, so the copy and the NUL fit.
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

int32_t ExportCutListController::TimeFrames(const std::string& text,
                                            std::string* normalised) const {
  // Rate comes from "tc_timebase": "24" and "25" pick their rates, anything else, missing
  // included, picks 30; drop frame only for "DF".
  const std::string* base = _options ? _options->String("tc_timebase") : nullptr;
  const int rate = base != nullptr && *base == "24"   ? kTimecodeRate24
                   : base != nullptr && *base == "25" ? kTimecodeRate25
                                                      : kTimecodeRate30;
  const std::string* format = _options ? _options->String("tc_displayformat") : nullptr;
  const int drop = format != nullptr && *format == "DF" ? 1 : 0;
  TimecodeBin bin{};
  // Parses then reformats, so normalised receives the canonical spelling of what was typed, and
  // the frame count is returned.
  StrToBin(text.c_str(), &bin, drop, rate);
  char shown[kStartTextBytes] = {};
  BinToStr(&bin, shown);
  *normalised = shown;
  return bin.frames;
}

int32_t ExportCutListController::FootageFrames(const std::string& text,
                                               std::string* normalised) const {
  // Footage is read under the current film standard's perforations, then rewritten in canonical
  // feet+frames form.
  const Perforations p = PerforationsOf(FilmStandardOfChoice(_filmStd));
  unsigned char in[kPascalTextBytes];
  unsigned char out[kPascalTextBytes];
  PascalOfText(text, in);
  int32_t frames = 0;
  ParseFeetFrames(&frames, in, p.per_foot, p.per_frame);
  FormatFeetFrames(out, frames, p.per_foot, p.per_frame);
  *normalised = TextOfPascal(out);
  return frames;
}

namespace {

// Only the frame count comes back; callers format the count text themselves, with four digits or
// five.
int32_t CountFrames(const std::string& text) {
  unsigned char in[kPascalTextBytes];
  PascalOfText(text, in);
  int32_t frames = 0;
  ParseFrameCount(&frames, in);
  return frames;
}

}  // namespace

void ExportCutListController::FilmStandardAction(const View& sender) {
  // Popup items are zero-based and _filmStd one-based, so item 0 is standard 1; choosing the
  // current one does nothing.
  const int32_t chosen = sender.selected + 1;
  if (chosen == _filmStd) return;
  View* field = _startingAt != nullptr ? _startingAt : _startFootageText;
  // The new standard is taken in every case, so that what is typed later is
  // read under the standard the popup shows.
  const int32_t old = _filmStd;
  _filmStd = chosen;
  // An empty or missing field has nothing to convert.
  if (field == nullptr || field->text.empty()) return;
  // When the start field shows time or count, no footage is shown, so nothing is converted.
  if (_startingAt != nullptr && _showFeetFrames != 1) return;
  const std::string text = Truncated(field->text, kFootageChangeBytes);
  const Perforations before = PerforationsOf(FilmStandardOfChoice(old));
  const Perforations after = PerforationsOf(FilmStandardOfChoice(chosen));
  unsigned char in[kPascalTextBytes];
  unsigned char out[kPascalTextBytes];
  PascalOfText(text, in);
  int32_t frames = 0;
  // Reading under the old standard and writing under the new keeps the frame count; only its
  // feet+frames spelling changes.
  ParseFeetFrames(&frames, in, before.per_foot, before.per_frame);
  FormatFeetFrames(out, frames, after.per_foot, after.per_frame);
  const std::string shown = TextOfPascal(out);
  // Only the mode-switching field keeps its footage in _startFootage; the separate footage field
  // holds its text alone.
  if (_startingAt != nullptr) _startFootage = shown;
  field->text = shown;
}

// Reads the text under the old mode, since _showFeetFrames still holds it, normalising that mode's
// stored text, then switches to the popup's mode and shows its stored text; e.g. footage to time
// stores the typed footage and shows _startTime.
void ExportCutListController::ShowFtFrameAction() {
  if (_startingAt == nullptr) return;
  const std::string text = Truncated(_startingAt->text, kStartTextBytes);
  int32_t frames = 0;
  if (_showFeetFrames == 2) {
    frames = TimeFrames(text, &_startTime);
  } else if (_showFeetFrames == 3) {
    frames = CountFrames(text);
    // Count text here is padded to four digits, unlike the separate count field's five.
    _startCount = Printed("%04d", frames);
  } else {
    frames = FootageFrames(text, &_startFootage);
  }
  // When called after an edit, the popup is unchanged, so this only normalises and redisplays the
  // same mode.
  if (_showFtFr != nullptr) {
    _showFeetFrames = _showFtFr->selected + 1;
    _startingAt->text = _showFtFr->selected == 1   ? _startTime
                        : _showFtFr->selected == 2 ? _startCount
                                                   : _startFootage;
  }
  // _startFrame is the frame count of the text read under the previous mode.
  _startFrame = frames;
}

void ExportCutListController::startTextDidEndEditing(View& sender) {
  // Only text views are handled; any other kind of sender is left as is.
  if (sender.kind != View::Kind::kText) return;
  const std::string text = Truncated(sender.text, kStartTextBytes);
  std::string shown = text;
  if (&sender == _startFootageText) {
    _startFootageFrame = FootageFrames(text, &shown);
  } else if (&sender == _startTimeText) {
    _startTimeFrame = TimeFrames(text, &shown);
  } else if (&sender == _startCountText) {
    _startCountFrame = CountFrames(text);
    shown = Printed("%05d", _startCountFrame);
  } else {
    // A text view other than the three start fields keeps its text unchanged.
    return;
  }
  sender.text = shown;
}

void ExportCutListController::controlTextDidEndEditing(View& object) {
  if (&object == _transitionHandles) {
    // The handles field is rewritten as the plain decimal value of its text.
    object.text = Printed("%d", kv::panels::IntegerValue(object));
  } else if (&object == _startingAt) {
    ShowFtFrameAction();
  } else if (&object == _startFootageText || &object == _startTimeText ||
             &object == _startCountText) {
    startTextDidEndEditing(object);
  } else {
    // Any other sender is only logged.
    QVCoreDebugTextLine(1, "end editing notification for unknown object");
  }
}

}  // namespace filmdb
