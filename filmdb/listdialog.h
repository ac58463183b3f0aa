// The list dialog: the options of a film list, change list or XML film list
// before Telvira makes it, its start position, its column chooser, its
// settings files, and the request its OK button sends.
#ifndef KAVANTA_FILMDB_LISTDIALOG_H
#define KAVANTA_FILMDB_LISTDIALOG_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

inline constexpr OSType kFilmListEvent = FourCC("ExCL");
inline constexpr OSType kChangeListEvent = FourCC("ExCH");
inline constexpr OSType kXMLFilmListEvent = FourCC("Exml");
inline constexpr OSType kAudioEDLEvent = FourCC("Dadl");
// The text editor the lists open in unless the user chose another.
inline constexpr OSType kNotellaCreator = FourCC("ntla");

class ExportCutListController : public kv::panels::TableDataSource {
 public:
  // initWithWindowNibName:withWindowTitle:
  ExportCutListController(std::string nib, const std::string& title);
  ~ExportCutListController() override;
  ExportCutListController(const ExportCutListController&) = delete;
  ExportCutListController& operator=(const ExportCutListController&) = delete;

  void setWindowTitle(const std::string& title) { _wTitle = title; }
  const std::string& wTitle() const { return _wTitle; }
  // The window, loaded with its outlets connected on the first call; none
  // when the layout holds no window.
  kv::panels::Window* window();

  void awakeFromNib();
  void prepare(std::shared_ptr<SequenceSummary> summary, std::optional<CorvanURL> dataSource,
               std::shared_ptr<const CorvanData> xmlData);

  void OKAction();
  void CancelAction();
  void windowWillClose();
  void TextEdCheckboxAction(const kv::panels::View& sender);
  void TextEdPopupAction(kv::panels::View& sender);
  void SaveSettingsAction();
  void LoadSettingsAction();

  // Start positions.
  void FilmStandardAction(const kv::panels::View& sender);
  void ShowFtFrameAction();
  void startTextDidEndEditing(kv::panels::View& sender);
  void controlTextDidEndEditing(kv::panels::View& object);
  // The string as NUL-terminated UTF-8 in the buffer, dropping whole
  // characters from its end until it fits; nothing with size 0, an empty
  // text with no string.
  static void cStringWithTruncateUTF8(const std::string* string, char* buffer,
                                      std::size_t bufferSize);

  // The column chooser.
  int32_t numberOfRowsInTableView(kv::panels::View& table) override;
  std::optional<std::string> objectValueForTableColumn(kv::panels::View& table, int32_t column,
                                                       int32_t row) override;
  void setObjectValue(kv::panels::View& table, const std::string& value, int32_t column,
                      int32_t row) override;
  bool writeRows(kv::panels::View& table, const std::vector<int32_t>& rows,
                 kv::panels::Pasteboard& pasteboard) override;
  bool writeRowsWithIndexes(kv::panels::View& table, const std::vector<int32_t>& rows,
                            kv::panels::Pasteboard& pasteboard) override;
  uint32_t validateDrop(kv::panels::View& table, const kv::panels::DraggingInfo& info, int32_t* row,
                        kv::panels::DropOperation* operation) override;
  bool acceptDrop(kv::panels::View& table, const kv::panels::DraggingInfo& info, int32_t row,
                  kv::panels::DropOperation operation) override;
  bool shouldSelectRow(kv::panels::View& table, int32_t row) override;
  void deleteSelectedRows(kv::panels::View& sender);
  // The identifiers of the chosen columns, in order.
  std::vector<std::string> ChosenColumnIdentifiers() const;

  // State the tests read.
  const std::vector<std::string>& rightRows() const { return _rightRows; }
  int32_t showFeetFrames() const { return _showFeetFrames; }
  int32_t filmStd() const { return _filmStd; }
  int32_t startFrame() const { return _startFrame; }
  int32_t startFootageFrame() const { return _startFootageFrame; }
  int32_t startTimeFrame() const { return _startTimeFrame; }
  int32_t startCountFrame() const { return _startCountFrame; }
  const std::string& startFootage() const { return _startFootage; }
  const std::string& startTime() const { return _startTime; }
  const std::string& startCount() const { return _startCount; }
  int32_t cutListTimeBase() const { return _cutListTimeBase; }
  OSType appSig() const { return _appSig; }
  bool columnChooserFilled() const { return _leftTable != nullptr && _rightTable != nullptr; }
  // Whether the user cancelled once the dialog closed: the dialog, a panel of its OK action or
  // the choice of Telvira. The entries answer the cancel then, and 0 for every other end (a
  // request sent, or a failure an error alert told of), as their callers expect.
  bool requestCancelled() const { return _requestCancelled; }

  // Outlets; none where the layout has no such control.
  kv::panels::View* _cutHandles = nullptr;
  kv::panels::View* _duplicates = nullptr;
  kv::panels::View* _filmStandard = nullptr;
  kv::panels::View* _vidTrackPopup = nullptr;
  kv::panels::View* _includeCutList = nullptr;
  kv::panels::View* _includeDupeList = nullptr;
  kv::panels::View* _includeMissingElementsList = nullptr;
  kv::panels::View* _includeOpticalList = nullptr;
  kv::panels::View* _includePullList = nullptr;
  kv::panels::View* _includeSceneList = nullptr;
  kv::panels::View* _listTitle = nullptr;
  kv::panels::View* _openInTextEditor = nullptr;
  kv::panels::View* _saveAProgramFile = nullptr;
  kv::panels::View* _showCamLab = nullptr;
  kv::panels::View* _showFtFr = nullptr;
  kv::panels::View* _showKeyInk = nullptr;
  kv::panels::View* _showScTk = nullptr;
  kv::panels::View* _startingAt = nullptr;
  kv::panels::View* _startWithLeader = nullptr;
  kv::panels::View* _telecineSpeed = nullptr;
  kv::panels::View* _textEditorPopup = nullptr;
  kv::panels::View* _transitionHandles = nullptr;
  kv::panels::View* _transitions = nullptr;
  kv::panels::View* _includeChangePullList = nullptr;
  kv::panels::View* _includeChangeDiscardList = nullptr;
  kv::panels::View* _showOnlyChanges = nullptr;
  kv::panels::View* _combineDeletions = nullptr;
  kv::panels::View* _leftTable = nullptr;
  kv::panels::View* _rightTable = nullptr;
  kv::panels::View* _startFootageText = nullptr;
  kv::panels::View* _startTimeText = nullptr;
  kv::panels::View* _startCountText = nullptr;
  kv::panels::View* _layoutPopup = nullptr;
  kv::panels::View* _fontSizePopup = nullptr;

 private:
  void ConnectOutlets();
  void ReadPreferences(const kv::bundles::defaults::Dictionary& prefs);
  void FillColumnChooser(const kv::bundles::defaults::Dictionary& prefs);
  void SetChosenColumns(const kv::bundles::defaults::Array& identifiers);
  std::optional<std::string> BundlePath() const;
  // The time and feet-and-frames texts of the start position.
  int32_t TimeFrames(const std::string& text, std::string* normalised) const;
  int32_t FootageFrames(const std::string& text, std::string* normalised) const;
  void BuildRequest(Event* e, const CorvanURL& list, const CorvanURL& database,
                    const std::optional<CorvanURL>& program);

  std::string _nib;
  std::optional<std::vector<kv::panels::NibObject>> _objects;
  std::shared_ptr<kv::panels::Window> _window;
  bool _loaded = false;

  std::string _wTitle;
  std::shared_ptr<SequenceSummary> _options;
  std::optional<CorvanURL> _dataSource;
  std::shared_ptr<const CorvanData> _xmlData;
  OSType _appSig = kNotellaCreator;
  bool _requestCancelled = true;
  int32_t _cutListTimeBase = 24;
  int32_t _showFeetFrames = 1;
  int32_t _filmStd = 1;
  int32_t _startFrame = 0;
  int32_t _startFootageFrame = 0;
  int32_t _startTimeFrame = 0;
  int32_t _startCountFrame = 0;
  int32_t _showSceneTake = 1;
  int32_t _showCamLabRoll = 1;
  int32_t _showKeyInkNumbers = 1;
  int32_t _openInTextEd = 0;
  std::string _startFootage;
  std::string _startCount;
  std::string _startTime;
  std::vector<std::string> _leftRows;
  std::vector<std::string> _rightRows;
  std::map<std::string, std::string> _mapToIDs;
  std::map<std::string, std::string> _mapFromIDs;
};

// The right table's class: Delete (with no modifier) removes its selected
// column; any other key is the table's own.
struct ChooseColumnTableView {
  static void keyDown(kv::panels::View& table, const kv::panels::KeyEvent& event);
  // Registers the class with the framework, so the layouts' tables of that
  // class are made as this one.
  static void Register();
};

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_LISTDIALOG_H
