// The view record of the simulated host, shared by the files that make and
// play views: dialogs (kvviews.cpp), windows, panels and their controls
// (kvwindows.cpp), text views (kvtextview.cpp) and timers (kvtimers.cpp).
#ifndef KAVANTA_PLATFORM_KAVANTA_USER_KVVIEWS_PRIVATE_H
#define KAVANTA_PLATFORM_KAVANTA_USER_KVVIEWS_PRIVATE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/kavanta/user/kvuser.h"

namespace kvh {

enum class Kind {
  kDialog,
  kStatic,
  kCheckbox,
  kRadio,
  kPopup,
  kText,
  kNumber,
  kButton,
  kBox,
  kTimecode,
  kView
};

enum class Role { kNone, kOk, kCancel };

struct ViewBlock {
  // The public QVViewRecord: the handler first (this is a handler object),
  // then the plug-in's data area of a container.
  QVHandlerProc handler;
  void* plugin_data = nullptr;
  uint32_t plugin_data_size = 0;
  uint32_t magic;
  Kind kind;
  std::string name;
  std::string title;
  std::string text;
  int32_t value = 0;
  double number = 0.0;
  bool enabled = true;
  bool hidden = false;
  std::vector<std::string> items;
  std::vector<bool> item_enabled;
  int32_t value_type = -1;
  // Popups and radio groups: the value of the first item (1 unless the
  // resource says "valueBase"); the value is item - 1 + value_base.
  int32_t value_base = 1;
  Role role = Role::kNone;
  int32_t command = 0;
  ViewBlock* owner = nullptr;        // the dialog (not retained); null for a dialog
  ViewBlock* parent = nullptr;       // not retained; null for a dialog
  std::vector<ViewBlock*> children;  // retained
  QVDictInt* bound = nullptr;        // retained
  QVRect rect{};
  int32_t refcon = 0;
  uint32_t flags = 0;
  QVSize content{};
  // Time fields: the value and the format it is shown in.
  QVTimeValue time{};
  int32_t tc_base = 30;
  int32_t tc_drop = 0;
  int32_t tc_format = kQVTimecodeNonDrop;
  int32_t tc_ntsc = 0;   // duration fields: the rate is a 1000/1001 rate
  int32_t tc_flags = 0;  // time fields: 512 enters a duration
  uint32_t tc_word = 0;  // kept for the plug-in that set the field's sequence
  // Time and number fields: the range their value may take.
  double range_low = 0.0;
  double range_high = 1.0e9;
  // Dialogs only.
  int32_t resource_id = 0;
  bool running = false;
  // Windows (a dialog record that is not modal): named by "name", on screen
  // once shown, until closed.
  bool window = false;
  bool shown = false;
  // Containers: the storage behind plugin_data.
  std::vector<unsigned char> plugin_storage;
  // Text views: UTF-8 text in `text`, a selection of byte offsets and the
  // modified mark.
  bool text_view = false;
  int32_t sel_start = 0;
  int32_t sel_end = 0;
  bool modified = false;
  int32_t text_style = 0;
  // Player views show the image under their name in the window dictionary.
  bool player = false;
  // A view bound with QVViewSetKey: the key it hears changes of, and the
  // value it last heard.
  int32_t watch_key = 0;
  std::string watch_seen;
  // Document windows: the view that takes the window's commands first (not
  // retained, looked up in the window's tree before use) and the window's
  // recorded attributes; any view: the view commands pass to after it.
  bool document = false;
  ViewBlock* focus = nullptr;
  ViewBlock* link = nullptr;
  std::vector<int32_t> attributes;
  // List views of a browser dictionary (bound to it): the rows are its children and theirs.
  bool list_view = false;
  int32_t list_state = 0;
};
inline constexpr uint32_t kViewMagic = 0x4B565657u;  // "KVVW"

// Dialog views (kvviews.cpp).
ViewBlock* AsViewBlock(const void* p);
ViewBlock* NewViewBlock(Kind kind);
// A new child of parent (which keeps the one reference it has); null when
// there is no parent or no memory.
ViewBlock* AddChildView(ViewBlock* parent, Kind kind, int32_t value_type);
// Binds the view's tree to the dictionary and fills its named controls.
void BindView(ViewBlock* v, QVDictInt* values);
QVDictInt* BoundDictOf(ViewBlock* v);
// A control of a dialog or window by the script's designator ("name",
// "name#n", "ok", "cancel").
ViewBlock* FindViewControl(ViewBlock* root, const std::string& designator);
// Plays one scripted action of a dialog or window ("set", "type", "choose",
// "press"): 0 or 54 when it ended a dialog's run, else -1.
int32_t PlayViewAction(ViewBlock* d, const nlohmann::json& action);
// "dialog <id>" or "window <name>", as the log names it.
std::string DescribeView(const ViewBlock& v);
// Why a script's control is not found, naming the controls the dialog or window has.
std::string NoSuchControl(ViewBlock* d);
// The views in the tree under v, v first, depth first.
void CollectViews(ViewBlock* v, std::vector<ViewBlock*>* out);

// Windows (kvwindows.cpp).
// A window was shown: it is logged and takes the next "windows" entry of
// the user script.
void WindowShown(ViewBlock* w);
// Closes a window: (7,3) to each of its views, then the host lets it go.
void CloseWindow(ViewBlock* w);
// Sends (11, key id) to the views bound with QVViewSetKey whose value
// changed since they last heard it.
void NotifyKeyWatchers();

// The entries of the window, view, control and container suites made in
// kvwindows.cpp, for the suite tables of kvviews.cpp.
QVView* WindowCreateFloating(int32_t a, QVHandlerProc handler, const char* name, const QVRect* rect,
                             int32_t b, const char* title);
int32_t WindowSelect(QVView* window);
int32_t ViewShow(QVView* view, int32_t show);
int32_t ViewSetKey(QVView* view, const char* name);
int32_t ViewSetAttribute(QVView* view, int32_t attribute, QVPoint value);
int32_t ViewGetFrame(QVView* view, QVRect* rect);
QVView* SliderCreate(QVView* container, const char* name, const QVRect* rect, double low,
                     double high, double a, double b, int32_t c);
int32_t SliderDefaultHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
QVView* BarViewCreate(QVView* container, const char* style, const QVRect* rect, uint32_t flags);
QVView* ButtonCreate(QVView* container, const QVRect* rect, const char* name, int32_t command,
                     int32_t a);
QVView* BuildEffectParams(QVView* holder, const QVRect* frame, const char* name, QVDictInt* effect,
                          int32_t a);
QVView* ViewCreateContainer(QVView* parent, int32_t data_size, QVHandlerProc handler,
                            const char* name, const QVRect* rect);
// Timers (kvtimers.cpp): a view being disposed of hears no more ticks.
void ForgetTimersOfView(const void* view);

// Document windows and drags (kvdocwindows.cpp).
// Plays an action of a window's script entry that only document windows
// and drags know ("command", "drag", "close", "activate"); false for any
// other action.
bool PlayDocumentAction(ViewBlock* w, const nlohmann::json& action);
QVView* WindowCreate(int32_t kind, const char* title, int32_t a, int32_t b, int32_t c);
int32_t WindowSetAttribute(QVView* window, int32_t attribute);
QVView* ViewGetOwner(QVView* view);
int32_t ViewSetFocus(QVView* view);
int32_t ViewLink(QVView* from, QVView* to);
int32_t PlayerViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view);

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_USER_KVVIEWS_PRIVATE_H
