// Choosing a Telvira database: an existing database file, or a new one that
// Telvira is to create with film and timecode presets. Three window
// controllers share the choice: the synchronise dialog, the accessory view of
// the log-import and list-export panels (with a camera-letter choice), and
// the presets accessory of the new-database save panel.
#ifndef KAVANTA_FILMDB_DATABASE_H
#define KAVANTA_FILMDB_DATABASE_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filmdb/filmdb_private.h"
#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

// Preferences of the shared domain.
inline constexpr const char* kMRUDatabaseKey = "MRUDatabase";
inline constexpr const char* kFilmStdKey = "filmStd";
inline constexpr const char* kVidTcStdKey = "vidTcStd";
inline constexpr const char* kAudTcStdKey = "audTcStd";
inline constexpr const char* kTkSpeedKey = "tkSpeed";
inline constexpr const char* kAddNewRecordsKey = "addNewRecords";
inline constexpr const char* kAutoConnectKey = "autoConnect";
inline constexpr const char* kAddCameraLetterKey = "addCameraLetter";

// The popup orders, shared by every popup and by the event values; an index
// outside a table stands for its first value.
inline constexpr std::array<std::string_view, 3> kFilmStandards = {"35mm4p", "16mm20", "35mm3p"};
inline constexpr std::array<std::string_view, 4> kTimecodeStandards = {"30_NDF", "30_DF", "25_FPS",
                                                                       "24_FPS"};
inline constexpr std::array<std::string_view, 3> kTelecineSpeeds = {"24", "25", "30"};

template <std::size_t N>
std::string_view PresetValue(const std::array<std::string_view, N>& table, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? table[static_cast<std::size_t>(index)]
                                                           : table[0];
}
template <std::size_t N>
std::optional<int32_t> PresetIndex(const std::array<std::string_view, N>& table,
                                   std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == value) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// Objects kept alive until the innermost pool of the current call drains
// (when the exported function that opened it returns, also by an exception).
class ScopedAutoreleasePool {
 public:
  ScopedAutoreleasePool();
  ~ScopedAutoreleasePool();
  ScopedAutoreleasePool(const ScopedAutoreleasePool&) = delete;
  ScopedAutoreleasePool& operator=(const ScopedAutoreleasePool&) = delete;
  static void Autorelease(std::shared_ptr<void> object);
};

// The accessory of the new-database save panel: four popups of presets.
class DatabasePresets {
 public:
  explicit DatabasePresets(std::string nib) : nib_(std::move(nib)) {}
  // Loads the layout and selects each popup's stored preference.
  void loadWindow();
  void windowDidLoad();

  kv::panels::View* fAudStd = nullptr;
  kv::panels::View* fFilmStd = nullptr;
  kv::panels::View* fTkSpeed = nullptr;
  kv::panels::View* fVidStd = nullptr;
  std::shared_ptr<kv::panels::View> fView;
  const std::string& nib() const { return nib_; }

 private:
  std::string nib_;
  std::shared_ptr<kv::panels::Window> window_;
};

// What the synchronise dialog and the panel accessory share: the database
// path, whether it is still to be created, and its presets.
class DatabaseChoiceController {
 public:
  virtual ~DatabaseChoiceController() = default;

  // Loads the layout, connects the outlets and actions, then windowDidLoad.
  void loadWindow();
  void setPath(const std::string* path);
  void chooseDatabase();
  void newDatabase();

  kv::panels::View* newDatabaseButton() const { return fNewDatabase; }
  const std::string& dbPath() const { return fDbPath; }
  bool newDatabaseBoolean() const { return bNewDatabase != 0; }
  int32_t filmStd() const { return fFilmStd; }
  int32_t vidStd() const { return fVidStd; }
  int32_t audStd() const { return fAudStd; }
  int32_t tkSpeed() const { return fTkSpeed; }
  const std::shared_ptr<kv::panels::Window>& window() const { return window_; }

 protected:
  DatabaseChoiceController(std::string nib, const std::string* path);
  void windowDidLoad();
  // The title of the window that holds the controls.
  virtual std::string ControlsTitle() const;
  virtual void ConnectOwnOutlets() = 0;
  virtual void LoadOwnPreferences() = 0;

  kv::panels::View* fChooseDatabase = nullptr;
  kv::panels::View* fDatabaseName = nullptr;
  kv::panels::View* fNewDatabase = nullptr;
  std::string fDbPath;
  uint8_t bNewDatabase = 0;
  DatabasePresets* fDatabasePresets = nullptr;
  int32_t fFilmStd = -1;
  int32_t fVidStd = -1;
  int32_t fAudStd = -1;
  int32_t fTkSpeed = -1;
  std::string nib_;
  std::shared_ptr<kv::panels::Window> window_;
};

// The synchronise dialog.
class SynchOptionsController : public DatabaseChoiceController {
 public:
  SynchOptionsController(std::string nib, const std::string* path)
      : DatabaseChoiceController(std::move(nib), path) {}
  void OKAction();
  void CancelAction();
  kv::panels::View* addNewCheckbox() const { return fAddNewCheckbox; }
  kv::panels::View* autoConnectCheckbox() const { return fAutoConnectCheckbox; }

 private:
  void ConnectOwnOutlets() override;
  void LoadOwnPreferences() override;
  kv::panels::View* fAddNewCheckbox = nullptr;
  kv::panels::View* fAutoConnectCheckbox = nullptr;
};

// The accessory of the log-import and list-export panels.
class CustomViewController : public DatabaseChoiceController {
 public:
  CustomViewController(std::string nib, const std::string* path)
      : DatabaseChoiceController(std::move(nib), path) {}
  // The panel the accessory sits in, whose title the database panels take.
  void setHostPanelTitle(std::string title) { host_title_ = std::move(title); }
  void checkbox(const kv::panels::View& sender);
  const std::shared_ptr<kv::panels::View>& customView() const { return fCustomView; }
  kv::panels::View* cameraLetterCheckbox() const { return fCameraLetterCheckbox; }
  kv::panels::View* cameraLetterPopup() const { return fCameraLetterPopup; }

 private:
  std::string ControlsTitle() const override { return host_title_; }
  void ConnectOwnOutlets() override;
  void LoadOwnPreferences() override;
  std::shared_ptr<kv::panels::View> fCustomView;
  kv::panels::View* fCameraLetterCheckbox = nullptr;
  kv::panels::View* fCameraLetterPopup = nullptr;
  std::string host_title_;
};

// "ZK" layouts where the panel that will show them answers isZarWindow true.
std::string LayoutFor(const std::string& plain);

// The path's absolute file URL; none for a path that cannot make one.
std::optional<CorvanURL> FileURLOfPath(const std::string& path);
bool FileExists(const std::string& path);
// Texts looked up without their English default (the key shows itself when
// the table lacks it).
std::string LocalizedNoDefault(const std::string& bundle_path, const std::string& key);
// A one-button alert with a message and an informative text.
void ShowAlert(kv::panels::AlertStyle style, const std::string& message,
               const std::string& informative);
// A localized format with its placeholders (%d, %i, %u, %@, %s, each with an
// optional "l" and an optional position "n$") replaced by the arguments in
// turn; "%%" is a percent sign; anything else is kept as written. A format
// never reaches printf, so a strings table cannot make it read memory.
std::string FormatText(std::string_view format, const std::vector<std::string>& args);

// Brings the host application to the front.
void BringHostForward();

// The chosen database checked before a request: a path that names a file
// URL and an existing file or one still to be created. Stores it as the most
// recent database and answers its URL; none when the user was told (alert
// with `message`) or the path makes no URL (debug log).
std::optional<CorvanURL> CheckDatabase(const std::string& bundle, const std::string& message,
                                       const DatabaseChoiceController& choice);
// 'cNDb' and, for a new database, the presets 'pflm', 'ptks', 'pvtc', 'patc'.
void PutNewDatabase(Event* e, const DatabaseChoiceController& choice);

// The name of a converted log's temporary file, "%u.%u.xml": the clock's
// whole seconds and a 16-bit signed pseudo-random number widened to 32 bits.
std::string TemporaryName();
// A new file of our own holding the bytes in the per-user temporary folder:
// created exclusively with mode 0600 (never through an existing name or a
// link), named by next_name, and tried again under the next name while a name
// is taken. None when no file could be made.
std::optional<std::string> WriteTemporaryXML(const std::vector<uint8_t>& bytes,
                                             const std::function<std::string()>& next_name);

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_DATABASE_H
