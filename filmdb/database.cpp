// The database chooser controllers and the helpers the database flows share.
#include "filmdb/database.h"

#include <filesystem>

#include "host/QVCore.h"
#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"

namespace filmdb {

namespace {

// A stack with one vector per live ScopedAutoreleasePool; the innermost pool is at the back.
std::vector<std::vector<std::shared_ptr<void>>>& Pools() {
  static std::vector<std::vector<std::shared_ptr<void>>> pools;
  return pools;
}

// Objects autoreleased outside any pool stay until the program ends.
std::vector<std::shared_ptr<void>>& Unpooled() {
  static std::vector<std::shared_ptr<void>> kept;
  return kept;
}

// Loads the layout and answers the window of its first object. It answers null when loading fails
// or yields no objects, and that first window may itself be null.
std::shared_ptr<kv::panels::Window> FirstWindow(const std::string& nib) {
  const std::optional<std::vector<kv::panels::NibObject>> objects = kv::panels::LoadNib(nib);
  if (!objects || objects->empty()) return nullptr;
  return objects->front().window;
}

// A checkbox preference: on unless stored as a 32-bit number 0.
int32_t CheckboxPreference(const char* key) {
  // For example, a stored 5 gives 1, a stored 0 gives 0, and a missing key gives 1.
  const std::optional<int32_t> value = kv::bundles::defaults::ReadInteger(kPreferencesDomain, key);
  return value ? (*value != 0 ? 1 : 0) : 1;
}

// A missing preference uses the fallback, which the callers pass as the table's first entry. For
// example, a stored "25_FPS" selects index 2 of kTimecodeStandards.
template <std::size_t N>
void SelectPreference(kv::panels::View* popup, const char* key,
                      const std::array<std::string_view, N>& table, std::string_view fallback) {
  if (popup == nullptr) return;
  const std::string stored =
      kv::bundles::defaults::ReadString(kPreferencesDomain, key).value_or(std::string(fallback));
  // A value outside the table leaves the popup as the layout has it.
  if (const std::optional<int32_t> index = PresetIndex(table, stored)) popup->selected = *index;
}

// Copies the popup's selection into the index, then stores its string back as the preference. A
// selection outside the table keeps its raw index but stores the first entry: selection 5 of four
// timecodes stores "30_NDF".
template <std::size_t N>
void ReadPreset(const kv::panels::View* popup, int32_t* index, const char* key,
                const std::array<std::string_view, N>& table) {
  if (popup == nullptr) return;
  *index = popup->selected;
  kv::bundles::defaults::WriteString(kPreferencesDomain, key, PresetValue(table, *index));
}

}  // namespace

// Pools nest in construction order, so each scoped pool must be destroyed in reverse order, as
// stack objects are.
ScopedAutoreleasePool::ScopedAutoreleasePool() { Pools().emplace_back(); }

ScopedAutoreleasePool::~ScopedAutoreleasePool() {
  // Drained after it leaves the stack: a destructor may autorelease again.
  std::vector<std::shared_ptr<void>> drained = std::move(Pools().back());
  // The references held in drained are released when the destructor ends, after the pool has left
  // the stack.
  Pools().pop_back();
}

// An object goes into the innermost pool, or into Unpooled when no pool is open.
void ScopedAutoreleasePool::Autorelease(std::shared_ptr<void> object) {
  (Pools().empty() ? Unpooled() : Pools().back()).push_back(std::move(object));
}

std::string LayoutFor(const std::string& plain) {
  // No answer from the panels query counts as false. For example, "DatabasePresets" becomes
  // "DatabasePresetsZK" when it answers true.
  return kv::panels::PanelsAnswerIsZarWindow().value_or(false) ? plain + "ZK" : plain;
}

std::optional<CorvanURL> FileURLOfPath(const std::string& path) {
  // Empty paths, relative paths and paths with an embedded NUL make no URL.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return CorvanURL{kv::panels::FileUrlFromPath(path)};
}

bool FileExists(const std::string& path) { return kv::files::Exists(path); }

// Passes the key as its own default text.
std::string LocalizedNoDefault(const std::string& bundle_path, const std::string& key) {
  return kv::panels::LocalizedString(bundle_path, key, key);
}

void ShowAlert(kv::panels::AlertStyle style, const std::string& message,
               const std::string& informative) {
  // The alert always has a single OK button.
  kv::panels::RunAlert(kv::panels::Alert{
      .style = style, .message = message, .informative = informative, .buttons = {"OK"}});
}

// Copies text through and replaces each recognised placeholder with an argument, as a string. For
// example, "%2$@ of %1$@" with {"a","b"} gives "b of a".
std::string FormatText(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // "%%" writes one percent sign and skips the second.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t position = 0;
    std::size_t digits = j;
    while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9') ++digits;
    if (digits > j && digits < format.size() && format[digits] == '$') {
      // At most six digits are parsed, so stoul cannot overflow. A position of 0 counts as
      // unnumbered and takes the next argument in turn.
      position = std::stoul(std::string(format.substr(j, std::min<std::size_t>(digits - j, 6))));
      j = digits + 1;
    }
    while (j < format.size() && format[j] == 'l') ++j;
    // Any number of 'l' modifiers is skipped. An unknown conversion writes the '%' and leaves i
    // where it was, so the rest is copied as ordinary text.
    if (j >= format.size() || std::string_view("diu@s").find(format[j]) == std::string_view::npos) {
      out += '%';  // not a placeholder: kept as written
      continue;
    }
    // Position n takes args[n-1], and numbered placeholders do not advance the running index. An
    // index past the end writes nothing.
    const std::size_t arg = position > 0 ? position - 1 : next++;
    if (arg < args.size()) out += args[arg];
    // Moves i to the conversion letter; the loop's increment then steps past it.
    i = j;
  }
  return out;
}

// Activates the current process.
void BringHostForward() { kv::events::ActivateApplication(kv::events::CurrentProcess()); }

// ---------------------------------------------------------------------------

void DatabasePresets::loadWindow() {
  // Without a window every outlet stays null and windowDidLoad is not run.
  window_ = FirstWindow(nib_);
  if (!window_) return;
  fAudStd = kv::panels::FindControl(*window_, "audTcStd");
  fFilmStd = kv::panels::FindControl(*window_, "filmStd");
  fTkSpeed = kv::panels::FindControl(*window_, "tkSpeed");
  fVidStd = kv::panels::FindControl(*window_, "vidTcStd");
  if (window_->content_view) {
    for (const std::shared_ptr<kv::panels::View>& v : window_->content_view->subviews) {
      // Only direct subviews are searched; without a break the last one named "presetsView" is
      // kept.
      if (v && v->name == "presetsView") fView = v;
    }
  }
  windowDidLoad();
}

void DatabasePresets::windowDidLoad() {
  // Audio and video timecode popups share one table but keep separate keys.
  SelectPreference(fAudStd, kAudTcStdKey, kTimecodeStandards, kTimecodeStandards[0]);
  SelectPreference(fFilmStd, kFilmStdKey, kFilmStandards, kFilmStandards[0]);
  SelectPreference(fTkSpeed, kTkSpeedKey, kTelecineSpeeds, kTelecineSpeeds[0]);
  SelectPreference(fVidStd, kVidTcStdKey, kTimecodeStandards, kTimecodeStandards[0]);
}

// ---------------------------------------------------------------------------

DatabaseChoiceController::DatabaseChoiceController(std::string nib, const std::string* path)
    : nib_(std::move(nib)) {
  // A null path leaves fDbPath empty.
  setPath(path);
}

void DatabaseChoiceController::setPath(const std::string* path) {
  fDbPath = path != nullptr ? *path : std::string();
}

std::string DatabaseChoiceController::ControlsTitle() const {
  // Empty until a window is loaded. CustomViewController answers its host panel's title instead.
  return window_ ? window_->title : std::string();
}

// ConnectOwnOutlets runs after the null-window return because the subclasses dereference window_.
// The actions capture this, so the controller must outlive the window's buttons.
void DatabaseChoiceController::loadWindow() {
  window_ = FirstWindow(nib_);
  if (!window_) return;
  fChooseDatabase = kv::panels::FindControl(*window_, "chooseDatabase");
  fDatabaseName = kv::panels::FindControl(*window_, "databaseName");
  fNewDatabase = kv::panels::FindControl(*window_, "newDatabase");
  if (fChooseDatabase != nullptr)
    fChooseDatabase->action = [this](kv::panels::View&) { chooseDatabase(); };
  if (fNewDatabase != nullptr) fNewDatabase->action = [this](kv::panels::View&) { newDatabase(); };
  ConnectOwnOutlets();
  windowDidLoad();
}

void DatabaseChoiceController::windowDidLoad() {
  // Resets the presets to -1 and drops any DatabasePresets pointer; bNewDatabase is left as it
  // was.
  if (fDatabaseName != nullptr) fDatabaseName->text = fDbPath;
  fDatabasePresets = nullptr;
  // -1 means no preset chosen.
  fFilmStd = fVidStd = fAudStd = fTkSpeed = -1;
  LoadOwnPreferences();
}

// The open panel starts at the current path's folder and file name. Cancelling changes nothing,
// while a chosen file clears the new-database flag.
void DatabaseChoiceController::chooseDatabase() {
  const std::optional<std::string> bundle = RequirePluginBundle();
  if (!bundle) return;
  const std::filesystem::path current(fDbPath);
  kv::panels::OpenPanel panel;
  panel.title = ControlsTitle();
  panel.message = LocalizedText(*bundle, "kWhere is the Telvira database?");
  panel.file_types = {"FlDb"};
  // An empty fDbPath gives an empty folder and file name.
  panel.directory = current.parent_path().string();
  panel.file_name = current.filename().string();
  const std::optional<std::string> chosen = kv::panels::RunOpenPanel(panel);
  if (!chosen) return;
  setPath(&*chosen);
  if (fDatabaseName != nullptr) fDatabaseName->text = fDbPath;
  bNewDatabase = 0;
}

void DatabaseChoiceController::newDatabase() {
  const std::optional<std::string> bundle = RequirePluginBundle();
  if (!bundle) return;
  kv::panels::SavePanel panel;
  panel.title = ControlsTitle();
  panel.message = LocalizedText(*bundle, "kCreate a new Telvira database file.");
  // The layout name passes through LayoutFor, so the "ZK" variant is loaded when the panels query
  // answers true.
  auto presets = std::make_shared<DatabasePresets>(LayoutFor("DatabasePresets"));
  // A raw pointer into the pooled presets: valid only until the innermost pool drains.
  fDatabasePresets = presets.get();
  presets->loadWindow();
  // The presets live as long as the call that showed them; the dialog only
  // reads them before its own call returns.
  ScopedAutoreleasePool::Autorelease(presets);
  // The accessory is attached only when the layout has a "presetsView".
  if (presets->fView) {
    panel.accessory = presets->fView;
    panel.accessory_nib = presets->nib();
  }
  const std::optional<std::string> chosen = kv::panels::RunSavePanel(panel);
  // Cancelling leaves the path, the flag and the preset indexes unchanged.
  if (!chosen) return;
  setPath(&*chosen);
  if (fDatabaseName != nullptr) fDatabaseName->text = fDbPath;
  bNewDatabase = 1;
  // Read after the panel closes, so these are the popups as the user left them. Each is kept as an
  // index and also stored as a preference, so the next presets panel starts with it.
  ReadPreset(presets->fFilmStd, &fFilmStd, kFilmStdKey, kFilmStandards);
  ReadPreset(presets->fVidStd, &fVidStd, kVidTcStdKey, kTimecodeStandards);
  ReadPreset(presets->fAudStd, &fAudStd, kAudTcStdKey, kTimecodeStandards);
  ReadPreset(presets->fTkSpeed, &fTkSpeed, kTkSpeedKey, kTelecineSpeeds);
}

// ---------------------------------------------------------------------------

void SynchOptionsController::ConnectOwnOutlets() {
  // window_ is non-null here because loadWindow returns early without one.
  fAddNewCheckbox = kv::panels::FindControl(*window_, "addNewRecords");
  fAutoConnectCheckbox = kv::panels::FindControl(*window_, "autoConnect");
  if (kv::panels::View* ok = kv::panels::FindControl(*window_, "ok")) {
    // OK ends the modal session with 1 and Cancel with 0.
    ok->action = [this](kv::panels::View&) { OKAction(); };
  }
  if (kv::panels::View* cancel = kv::panels::FindControl(*window_, "cancel")) {
    cancel->action = [this](kv::panels::View&) { CancelAction(); };
  }
}

void SynchOptionsController::LoadOwnPreferences() {
  // Missing preferences leave both checkboxes on.
  if (fAddNewCheckbox != nullptr) fAddNewCheckbox->state = CheckboxPreference(kAddNewRecordsKey);
  if (fAutoConnectCheckbox != nullptr) {
    fAutoConnectCheckbox->state = CheckboxPreference(kAutoConnectKey);
  }
}

void SynchOptionsController::OKAction() { kv::panels::StopModalWithCode(1); }
void SynchOptionsController::CancelAction() { kv::panels::StopModalWithCode(0); }

// ---------------------------------------------------------------------------

void CustomViewController::ConnectOwnOutlets() {
  fCameraLetterCheckbox = kv::panels::FindControl(*window_, "cameraLetter");
  fCameraLetterPopup = kv::panels::FindControl(*window_, "cameraLetterPopup");
  if (window_->content_view) {
    for (const std::shared_ptr<kv::panels::View>& v : window_->content_view->subviews) {
      // As in DatabasePresets, the last direct subview with this name wins.
      if (v && v->name == "customView") fCustomView = v;
    }
  }
  if (fCameraLetterCheckbox != nullptr) {
    fCameraLetterCheckbox->action = [this](kv::panels::View& sender) { checkbox(sender); };
  }
}

// Without the checkbox the popup stays as laid out. Otherwise the popup is enabled only when the
// checkbox is on (state 1).
void CustomViewController::LoadOwnPreferences() {
  if (fCameraLetterCheckbox == nullptr) return;
  fCameraLetterCheckbox->state = CheckboxPreference(kAddCameraLetterKey);
  if (fCameraLetterPopup != nullptr)
    fCameraLetterPopup->enabled = fCameraLetterCheckbox->state == 1;
}

// Any state other than 1 disables the popup.
void CustomViewController::checkbox(const kv::panels::View& sender) {
  if (fCameraLetterPopup != nullptr) fCameraLetterPopup->enabled = sender.state == 1;
}

}  // namespace filmdb
