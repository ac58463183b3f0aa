// Headless platform windows, panels and alerts of the object framework, and
// the bundle registry it finds interface files and strings through.
//
// Alerts and open panels are answered by a responder that the host sets from
// its user script; without one an alert answers its default button (1) and
// an open panel is cancelled. Everything shown goes to Log().
//
// A layout ("nib") is a factory registered by name that builds the layout's
// top-level objects; a factory may leave out any object or control, and the
// code that loads it copes with what is missing.
//
// Shared, like QVCore: the host and every bundle see one registry and log.
#ifndef KAVANTA_PLATFORM_PANELS_KVPANELS_H
#define KAVANTA_PLATFORM_PANELS_KVPANELS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::panels {

// ---------------------------------------------------------------------------
// Bundles by identifier.
void RegisterBundle(const std::string& identifier, const std::string& path);
void UnregisterBundle(const std::string& identifier);
// The path of the bundle registered under `identifier`; none when absent.
std::optional<std::string> BundlePathWithIdentifier(std::string_view identifier);
// The running program's main bundle (identifier "" and no path for the host).
void SetMainBundle(const std::string& identifier, const std::string& path);
const std::string& MainBundleIdentifier();
const std::string& MainBundlePath();
// The localization whose strings answer first (then "English").
void SetLanguage(const std::string& language);

// The text of `key` in the bundle's strings table
// (Resources/<language>.lproj/Localizable.json, {"key": "text"}); `fallback`
// when the table or the key is missing or not a string.
std::string LocalizedString(const std::string& bundle_path, const std::string& key,
                            const std::string& fallback);

// Prepares the framework for use inside a procedural host application;
// false when a test made it unavailable.
bool PrepareFrameworkForHost();
void SetFrameworkAvailable(bool available);

// ---------------------------------------------------------------------------
// Alerts.
enum class AlertStyle { kWarning, kInformational, kCritical };
struct Alert {
  AlertStyle style = AlertStyle::kWarning;
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;  // the first is the default
};
// Runs modally; answers the 1-based button pressed.
int32_t RunAlert(const Alert& alert);

struct View;

// Open panels.
struct OpenPanel {
  std::string title;
  std::string message;
  std::vector<std::string> file_types;
  std::string directory;  // "" : the panel's own choice
  std::string file_name;  // preselected; "" for none
  // A view shown under the panel's file list, and the layout it came from
  // (where the user's actions on it are found).
  std::shared_ptr<View> accessory;
  std::string accessory_nib;
};
// The chosen path; none when the user cancelled; an empty path when the panel ended with
// neither OK nor cancel. An open panel never answers a path where nothing exists: such an
// answer is refused (the responders' open_panel_refused hears of it) and the panel cancelled.
std::optional<std::string> RunOpenPanel(const OpenPanel& panel);

// Save panels: the path to write; none when the user cancelled.
struct SavePanel {
  std::string title;
  std::string message;
  std::string required_type;  // the ending the chosen name gets; "" for any
  std::string directory;
  std::string file_name;
  std::shared_ptr<View> accessory;
  std::string accessory_nib;
};
std::optional<std::string> RunSavePanel(const SavePanel& panel);

// Whether the platform's panels respond to the query isZarWindow (they are
// windows of the host's professional style) and what they answer: none when
// they do not respond.
std::optional<bool> PanelsAnswerIsZarWindow();
void SetPanelsAnswerIsZarWindow(std::optional<bool> answer);

struct Window;
struct Responders {
  std::function<int32_t(const Alert&)> alert;
  std::function<std::optional<std::string>(const OpenPanel&)> open_panel;
  // The open panel refused what open_panel chose, a path where nothing exists, and was
  // cancelled: the user's answer could not be played.
  std::function<void(const OpenPanel&, const std::string& path)> open_panel_refused;
  std::function<std::optional<std::string>(const SavePanel&)> save_panel;
  // The user acting on a window's controls once it is shown.
  std::function<void(Window&)> window_shown;
  // The user acting on a panel's accessory view before answering the panel.
  std::function<void(const std::string& nib, View& accessory)> accessory_shown;
};
void SetResponders(Responders responders);

// ---------------------------------------------------------------------------
// Windows, views and window controllers.
struct TableState;

// A range of a text field's text: the part selected while it is edited (length 0: the
// insertion point).
struct TextRange {
  int32_t location = 0;
  int32_t length = 0;
};

struct View {
  enum class Kind { kView, kProgressIndicator, kButton, kText, kCheckbox, kPopup, kTable };
  Kind kind = Kind::kView;
  std::string name;
  std::vector<std::shared_ptr<View>> subviews;
  bool animating = false;  // progress indicators
  std::string text;        // text fields
  bool enabled = true;
  int32_t state = 0;               // checkboxes: 1 on, 0 off
  std::vector<std::string> items;  // popups
  int32_t selected = -1;           // popups: the selected index, -1 for none
  // The target's action, sent when a button is pressed or a text field's
  // text is entered.
  std::function<void(View&)> action;
  // Popups: each item's tag and whether it is enabled, kept beside `items` by
  // the popup calls below (an item without an entry: tag 0, enabled), and
  // whether the popup enables its items by itself.
  std::vector<int32_t> item_tags;
  std::vector<bool> item_enabled;
  bool autoenables_items = true;
  // Text fields: what an entered text is shown as; none shows it as typed.
  std::function<std::string(const std::string&)> formatter;
  // The class the layout names for the view; "" for the framework's own.
  std::string class_name;
  // Table views: their data source, selection and drag types.
  std::shared_ptr<TableState> table;
  // A text field's value bound to a property of its owner ("value" bound with validation):
  // once entered text is in the field, the binding validates it and sets the property, before
  // the action. Unbinding is setting it empty.
  std::function<void(View&, const std::string& text)> binding;
  // Text fields: what is selected, and whether the field takes the keys typed in its window.
  TextRange selection;
  bool first_responder = false;
  // A subclass's answer to a click at a character position of its text; none: the
  // framework's own (TextFieldMouseDown for text fields). `window` holds the views of the
  // window or panel the view is in (a headless view does not know its window).
  std::function<void(const std::shared_ptr<View>& window, View& view, int32_t at)> mouse_down;
};

struct Window {
  std::string nib;  // the layout it was loaded from; "" for one built in code
  std::string title;
  std::shared_ptr<View> content_view;  // may be none
  bool visible = false;
  // The button Return presses; "" for none.
  std::string default_button;
};

// A top-level object of a layout: a window or a plain view.
struct NibObject {
  std::shared_ptr<Window> window;
  std::shared_ptr<View> view;
};

using NibFactory = std::function<std::vector<NibObject>()>;
// Registers (or replaces) the layout `name`.
void RegisterNib(const std::string& name, NibFactory factory);
bool HasNib(const std::string& name);
void UnregisterNib(const std::string& name);
// The layout's top-level objects; none when no layout of that name exists.
std::optional<std::vector<NibObject>> LoadNib(const std::string& name);

// Showing and closing windows, as the framework logs them.
void ShowWindow(Window& window);
void CloseWindow(Window& window);
void StartAnimation(View& indicator);

// Runs the window as the application's modal window: shows it, lets the
// user act, and answers the code the window's actions stopped the run with.
// A run the user's actions leave going ends by the default button; one that
// even that does not stop answers kModalAborted.
inline constexpr int32_t kModalAborted = -1001;
int32_t RunModalForWindow(Window& window);
// Ends the innermost modal run with `code`; nothing when none runs.
void StopModalWithCode(int32_t code);

// The window's control of that name, searched depth first from its content
// view; none when the layout left it out.
View* FindControl(Window& window, std::string_view name);
// The same under any view.
View* FindControlIn(const std::shared_ptr<View>& root, std::string_view name);
// A button pressed, a text field's text entered, a checkbox set or a popup
// item chosen by the user: logged, then the action sent.
void Press(View& control);
void EnterText(View& field, const std::string& text);
void SetState(View& checkbox, int32_t state);
void ChooseItem(View& popup, int32_t index);
// A click by the user on a view, at a character position of its text, in the window whose
// views are under `window`: logged, then handed to the view's class. A disabled view takes no
// click.
void Click(const std::shared_ptr<View>& window, View& view, int32_t at);
// The text field class's answer to a click: the field becomes its window's first responder
// and the insertion point goes to `at` (held inside the text).
void TextFieldMouseDown(const std::shared_ptr<View>& window, View& field, int32_t at);
// The view takes the keys typed in the window whose views are under `window`, in place of the
// one that took them; false (nothing changes) when the view is not under `window`.
bool MakeFirstResponder(const std::shared_ptr<View>& window, View& view);
// The view under `window` that takes the keys typed; none.
View* FirstResponder(const std::shared_ptr<View>& window);
// Selects the whole text of a field.
void SelectText(View& field);

// ---------------------------------------------------------------------------
// Platform windows, as the platform's window calls see them: every window on the screen, front
// to back, floating windows above the others. A window has a kind (the host's own windows are
// of the host's kind, their reference constant the host's record of the window), a modality
// and its content's frame on the screen, under a title bar.
enum class WindowModality { kNone, kSystem, kApplication, kWindow };
struct ScreenPoint {
  int32_t v = 0;
  int32_t h = 0;
};
// Bottom and right are outside.
struct ScreenFrame {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
};
struct PlatformWindow {
  int16_t kind = 0;
  void* ref_con = nullptr;
  WindowModality modality = WindowModality::kNone;
  bool floating = false;
  ScreenFrame content;
};
// The menu bar across the top of the screen, and the title bar above every window's content.
inline constexpr int32_t kMenuBarHeight = 22;
inline constexpr int32_t kTitleBarHeight = 22;
// What lies under a point of the screen.
enum class WindowPart : int16_t { kDesk = 0, kMenuBar = 1, kContent = 3, kTitleBar = 4 };
// Opens a window in front of the others of its layer; it stays until closed or Reset.
PlatformWindow* OpenPlatformWindow(const PlatformWindow& window);
void ClosePlatformWindow(PlatformWindow* window);
// The frontmost window that is not floating; none.
PlatformWindow* FrontNonFloatingWindow();
// The part under the point, and the window hit (none for the desk and the menu bar).
WindowPart FindWindow(ScreenPoint point, PlatformWindow** window);

// ---------------------------------------------------------------------------
// Keyed archives: one string, or one array of strings, as the root of a binary
// property list. Encoding answers none for a text holding a NUL, which the
// list's string node cannot carry; decoding answers none for bytes that are
// no such archive or hold a string that is no valid text.
std::optional<std::vector<uint8_t>> ArchiveString(const std::string& text);
std::optional<std::vector<uint8_t>> ArchiveStrings(const std::vector<std::string>& texts);
std::optional<std::string> UnarchiveString(const std::vector<uint8_t>& bytes);
std::optional<std::vector<std::string>> UnarchiveStrings(const std::vector<uint8_t>& bytes);

// ---------------------------------------------------------------------------
// Popups with tags and enabling.
void RemoveAllItems(View& popup);
// Inserts at `index` (clamped to the item count), enabled.
void InsertItem(View& popup, const std::string& title, int32_t index, int32_t tag);
int32_t TagOfItem(const View& popup, int32_t index);
// The index of the first item with that tag; -1 when none.
int32_t IndexOfItemWithTag(const View& popup, int32_t tag);
bool IsItemEnabled(const View& popup, int32_t index);
void SetItemEnabled(View& popup, int32_t index, bool enabled);
// Text fields: the integer at the start of the text (after white space, with
// a sign), saturated at the 32-bit limits; 0 when it starts with no number.
int32_t IntegerValue(const View& field);
int32_t IntegerValueOfText(std::string_view text);

// ---------------------------------------------------------------------------
// Table views, drag and drop, keys.

// The pasteboard a drag carries its data on: types declared by an owner, a
// string per type.
struct Pasteboard {
  std::vector<std::string> types;
  const void* owner = nullptr;
  std::vector<std::pair<std::string, std::string>> strings;
  void DeclareTypes(std::vector<std::string> declared, const void* new_owner);
  // False for a type that was not declared.
  bool SetString(const std::string& text, const std::string& type);
  std::optional<std::string> StringForType(const std::string& type) const;
};

enum class DropOperation { kOn, kAbove };
inline constexpr uint32_t kDragOperationNone = 0;
inline constexpr uint32_t kDragOperationCopy = 1;
inline constexpr uint32_t kDragOperationMove = 16;

struct DraggingInfo {
  View* source = nullptr;  // the table the rows come from
  Pasteboard* pasteboard = nullptr;
};

struct KeyEvent {
  char32_t character = 0;  // 0x7F: Delete
  uint32_t modifier_flags = 0;
};

// The data source and delegate of table views; a table asks the one it was
// given. Rows are 0-based; every table here has one column.
class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual int32_t numberOfRowsInTableView(View& table) = 0;
  virtual std::optional<std::string> objectValueForTableColumn(View& table, int32_t column,
                                                               int32_t row) = 0;
  virtual void setObjectValue(View& table, const std::string& value, int32_t column, int32_t row);
  virtual bool writeRows(View& table, const std::vector<int32_t>& rows, Pasteboard& pasteboard);
  virtual bool writeRowsWithIndexes(View& table, const std::vector<int32_t>& rows,
                                    Pasteboard& pasteboard);
  // The operation the drop would take; it may move the proposed row and
  // operation.
  virtual uint32_t validateDrop(View& table, const DraggingInfo& info, int32_t* row,
                                DropOperation* operation);
  virtual bool acceptDrop(View& table, const DraggingInfo& info, int32_t row,
                          DropOperation operation);
  virtual bool shouldSelectRow(View& table, int32_t row);
};

struct TableState {
  TableDataSource* data_source = nullptr;
  int32_t selected_row = -1;
  std::vector<std::string> drag_types;
  // A subclass's key handling; none: the framework's, which beeps.
  std::function<void(View& table, const KeyEvent& event)> key_down;
};

// A class a layout may name for its views: `prepare` makes a loaded view of
// that class behave as one (the bundle that defines the class registers it).
void RegisterViewClass(const std::string& class_name, std::function<void(View&)> prepare);

void SetDataSource(View& table, TableDataSource* source);
void RegisterForDraggedTypes(View& table, std::vector<std::string> types);
void ReloadData(View& table);
void DeselectAll(View& table);
int32_t SelectedRow(const View& table);
int32_t NumberOfRows(View& table);
// The object of each row, as the data source answers it.
std::vector<std::string> RowValues(View& table);
void Beep();

// The user's acts on tables: selecting a row (when the delegate allows it),
// dragging one row of `source` onto `destination` through the drag
// pasteboard (a `row` of -1: below the last row), and pressing a key in a
// table. Each is logged; false when the table refused.
bool SelectRow(View& table, int32_t row);
bool DragRow(View& source, int32_t row, View& destination, int32_t to_row, DropOperation operation);
void KeyDown(View& table, const KeyEvent& event);

const std::vector<std::string>& Log();
void ClearLog();

// Back to no bundles, no layouts, no responders and an empty log.
void Reset();

}  // namespace kv::panels

#endif  // KAVANTA_PLATFORM_PANELS_KVPANELS_H
