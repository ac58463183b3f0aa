// The scripted user: alerts, progress, dialogs, views and windows, file dialogs, the front
// window and its viewers, broadcasts and menus, and the console.
#ifndef KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_H
#define KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

extern const QVUtilitySuite kUtilitySuite;
extern const QVWindowsSuite kWindowsSuite;
extern const QVViewsSuite kViewsSuite;
extern const QVControlsSuite kControlsSuite;
extern const QVViewsContainersSuite kViewsContainersSuite;
extern const QVGeometrySuite kGeometrySuite;
extern const QVStreamSuite kStreamSuite;
extern const QVBrowserSuite kBrowserSuite;
extern const QVFileDialogsSuite kFileDialogsSuite;
extern const QVTextSuite kTextSuite;
extern const QVEventsSuite kEventsSuite;
extern const QVPlayerViewSuite kPlayerViewSuite;
extern const QVMessagesSuite kMessagesSuite;
extern const QVDragSuite kDragSuite;
// An action of the user script that cannot be played: logged with "E" and kept as the run's
// failure when it is the first; whoever plays the script stops (a dialog is cancelled).
void ScriptActionFailed(const std::string& where, const std::string& action,
                        const std::string& why);
bool ScriptFailed();
// Names as a script writes them, quoted and separated by commas: what a failed action could
// have named instead.
std::string QuotedNames(const std::vector<std::string>& names);
// A new session starts with none (a script loaded or cleared forgets it too).
void ResetScriptFailure();
// The console (kvconsole.cpp): a logged line written out, and the progress window in front
// drawn on the terminal (opened: drawn now, whatever the last frame's time) or taken off it.
void EchoUiLine(const std::string& line, bool trace);
void DrawProgress(std::string_view title, int32_t value, int32_t total, bool opened);
void EraseProgress();
// Error alerts shown since the host started (QVErrorAlert, alerts of the error style and
// critical platform alerts): a command that told the user of its failure itself is not told
// again by the host.
uint64_t ErrorAlertsShown();
// What the user was shown and what changed while a command ran, from the watch's making on:
// every command the host runs (a menu command, a host command, a command a window script sends)
// is judged by it with JudgeCommand.
class CommandWatch {
 public:
  CommandWatch();
  // Whether an error alert was shown since.
  bool ErrorAlertShown() const;
  // The text of the first error alert shown since; empty when none was.
  std::string FirstErrorAlert() const;
  // The text of the last alert of any style shown since; empty when none was. A command that
  // answered a failure after a caution told the user why with it.
  std::string LastAlert() const;
  // The text of the first information alert (a caution that offers OK alone) shown since;
  // empty when none was.
  std::string FirstCaution() const;
  // Whether the command made something since: an undo step recorded a change of host data, or
  // the host put a file in its place for it (an export's result).
  bool Changed() const;

 private:
  std::string FirstAlertOfStyle(int32_t style) const;
  uint64_t error_alerts_;
  std::size_t alerts_;
  std::size_t changes_;
  std::size_t placed_;
};
// The run rule: a command that answered a failure has failed; so has one that showed an error
// alert and made nothing (changed no host data), whatever it answered. One that the user
// cancelled is cancelled; one that made its result and showed an error alert for a part of it
// is done with warnings.
kv::host::CommandOutcome JudgeCommand(bool answered_failure, bool answered_cancel,
                                      const std::string& error_alert, bool changed);
// Cancel-at entry for the next progress window (0: never).
int32_t NextProgressCancelAt();
// The next scripted action for a dialog resource, if any (a JSON object).
std::optional<nlohmann::json> NextDialogAction(int32_t dialog_id);
void ResetProgress();
// The next scripted answer of a save (true) or open file dialog: a path, or
// none for cancel; no entry: the default answer.
struct FileDialogAnswer {
  bool scripted = false;
  bool cancel = false;
  std::string path;
  int32_t options_clicks = 0;  // save: clicks on the options button first
};
FileDialogAnswer NextFileDialogAnswer(bool save);
// Every save dialog of the host and the platform takes a file only in a folder that exists,
// under a legal name: else the action fails with "cannot save as <path>; cancelled" and the
// dialog is cancelled (true). `answer` is the path as the script gave it, `path` as resolved;
// `chosen` receives the file's specification.
bool RefusedSaveAnswer(const std::string& shown, const std::string& answer, const std::string& path,
                       QVFileSpec* chosen);
// The scripted user's answers to platform alerts and open panels.
void InstallPanelResponders();
// The host around a plug-in's platform dialog (user/kvmodal.cpp): activity suspended and
// resumed, each call logged; item lists; strings and specs of the dialog's answer.
extern const QVDeckSuite kDeckSuite;
int32_t DragEnable(int32_t enable);
int32_t EventsSuspend();
int32_t EventsResume();
int32_t WindowsBeginModal();
int32_t WindowsEndModal();
int32_t MessagePostUpdate(void* window, int32_t flags);
int32_t FileSpecComplete(QVFileSpec* spec);
int32_t FolderSpecGetDirID(const QVPlatformFileSpec* folder, int32_t* directory);
int32_t PluginOpenResFile(void* file, int16_t* reference);
void* ResourceGetPlatformHandle(void* resource);
bool IsItemListType(uint32_t type);
// The bundle's item list of that number as a new host block, or none.
void* ItemListResource(int32_t bundle, int32_t id);
// A viewer of the item (a handler object, new reference), entered in the item's
// "RUNTIME"/"viewers"; (3,8) closes it and takes it out again. None when out of memory.
void* OpenViewer(QVDictInt* item);
// Closes a viewer that is still open, without telling the front window.
void CloseViewerQuietly(void* viewer);
// Slots of the windows and views suites: the front window and its content view (lent), the
// content's kind and the item it shows (a new reference).
void* WindowGetFront();
QVView* WindowGetContent(void* window);
int32_t ViewGetKind(QVView* view);
QVDictInt* ViewGetItem(QVView* view);
// Windows, timers and the effect runner's script (user/kvwindows.cpp,
// user/kvtimers.cpp). A user script's "windows" and "runner" sections are
// staged while the script is read and taken over only when all of it reads.
void StageWindowScriptReset();
// "" or why the section cannot be read.
std::string StageWindowScript(const std::string& key, const nlohmann::json& value);
void CommitWindowScript();
void ClearWindowScript();
// Closes every window (at quit).
void CloseAllWindows();
// Closes the data forks the plug-ins left open (at quit).
void CloseDataForks();
int32_t BroadcastSubscribe(const char* name, void* block, double version);
// Sends (1, kind) to every subscriber of "menuStartEndBroadcast", in
// subscription order.
void SendMenuBroadcast(int32_t kind);
int32_t EventsIsBusy();
void* MenuCreate(int32_t a, int32_t id);
int32_t MenuAppendSubmenuItem(void* menu, int32_t submenu_id, const char* title,
                              int32_t command_id);
// Takes the items that run the command out of every created submenu.
void ForgetSubmenuItems(int32_t command_id);
// Drops the subscriptions and created menus and ends the busy state (after the
// shut-down message).
void ResetBroadcasts();

// The next scripted answer of the effect runner, if any.
std::optional<nlohmann::json> NextRunnerAnswer();

// The front window's slots of the services suite: the selected sequences and clips as
// {"children": [...]}, the sequence holding an item, and class 49 requests to the front browser.
QVDictInt* SelectionGet(int32_t sequences, int32_t clips, int32_t flags);
QVDictInt* SelectionGetSequence(QVDictInt* item);
int32_t FrontWindowSendMessage(int32_t message_class, int32_t request, QVDictInt* params);
// "select" and "selected" of an item a browser lists: whether the browser in front selects it
// (the virtual keys of such items).
int32_t BrowserSelectionGet(QVDictInt* item, void* value, QVValueType type);
int32_t BrowserSelectionSet(QVDictInt* item, const void* value, QVValueType type);
// Closes the front window (at quit).
void ReleaseSelection();
// The front window's view kind (kQVViewKind...) and the item it shows (borrowed, or none).
int32_t FrontViewKind();
QVDictInt* FrontItem();
// A viewer closed: the front window goes when it was that viewer.
void FrontViewerClosed(void* viewer);
}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_H
