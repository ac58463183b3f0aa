// The simulated host: start and quit, the root dictionary and its suites,
// bundle loading, menu commands, the scripted user, projects and preferences,
// the selection, fault injection. Used by the kavanta program and the tests.
#ifndef KAVANTA_PLATFORM_KVHOST_H
#define KAVANTA_PLATFORM_KVHOST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/QVTypes.h"

namespace kv::host {

struct Settings {
  // Every absolute location resolves under this folder (created when missing).
  // Empty: $KV_ROOT when set, else $HOME/.kavanta.
  std::string root;
  // The localization whose resources bundles answer first.
  std::string language = "English";
  // Seconds answered by QVCurrentTime; none: the real clock ($KV_FIXED_TIME
  // fixes it too).
  std::optional<double> fixed_time;
  // The shared object whose exported functions bundles bind to in PluginInit;
  // empty: the running program itself.
  std::string host_image;
  // What QVServicesGetFlag answers.
  bool services_flag = false;
};

// Makes the root's folders (among them the temporary-items folder tmp and in
// it the per-user folder tmp/<user id>, mode 0700, where bundles put their
// temporary files), builds the root dictionary with its suites and loads the
// preferences file. Answers 0, or a host code (the host stays stopped; also
// when something other than this user's own folder stands at tmp/<user id>).
// What a start that failed could not make, open or use: its path and the system's reason.
struct StartFailure {
  std::string path;
  std::string reason;
};
// On a failure *failure (when given) names the folder or file at fault.
int32_t Start(const Settings& settings, StartFailure* failure = nullptr);
// Sends (4,13) to every registered callback, releases what registrations,
// menus and the selection keep, writes the preferences file, drops the root
// and unloads the bundles. Answers the preferences write's code, with why it failed in *why
// when given.
int32_t Quit(std::string* why = nullptr);
bool Running();

QVDictInt* Root();
const std::string& RootPath();
// <root>/<relative>
std::string PathUnderRoot(std::string_view relative);
// <root>/output: where file dialogs save by default and where relative
// paths of the user script lie.
std::string OutputFolder();
double CurrentTime();

// The dictionary suite, as selector 0 hands it to a bundle.
const void* DictionarySuite();

// Fault injection: the nth call (1 = the next) of the named host call from
// now answers `code` (pointer answers: none), for `times` calls in a row
// (0: from then on). Names are the interface names ("QVStringCreate").
void InjectFailure(std::string call, int32_t code, uint32_t nth = 1, uint32_t times = 1);
void ClearInjections();
// The Nth progress update from now (1 = the next), in whichever progress
// window, is cancelled as if the user pressed Cancel; 0 disarms. Independent
// of the user script's "cancelAt" plans.
void CancelAtProgressUpdate(uint32_t nth);

// ---------------------------------------------------------------------------
// Bundles. A bundle's resources are JSON files in
// Contents/Resources/<language>.lproj/ (the host's language, then "English",
// "en", then any other in name order):
//   strings.json  {"<id>": "text", ...}
//   dialogs.json  {"<id>": {"title": "...", "controls": [control, ...]}}
// A control: {"kind": "static" | "checkbox" | "radio" | "popup" | "text" |
// "number" | "button", "name", "title", "value", "items": [...] (popups),
// "role": "ok" | "cancel" (buttons), "command": id (buttons), "enabled",
// "valueType"}. A named control is bound to the key of its name with the
// kind's value type (checkbox 5, radio and popup 1, text 31, number 4) unless
// "valueType" says otherwise.
struct BundleReport {
  std::string path;
  std::string identifier;
  // "" when started; else the stage that failed ("open", "load", "entry",
  // "selector 0" ... "selector 3").
  std::string failed_stage;
  int32_t code = 0;
  // Why the bundle is passed over ("is passed over: ..."), with the record to remove to load
  // it again; "" when it is not.
  std::string passed_over;
};
// Loads every "*.bundle" in the folder, sorted by name, and starts each
// (PluginStart with selectors 0, 1, 2, 3). Answers one report per bundle.
std::vector<BundleReport> LoadBundles(const std::string& folder);
// A bundle whose code crashed the host while it loaded (its constructors, its start: a fault
// signal the process raised) is named on standard error as it does; every later start passes it
// over (the "load" stage fails, `passed_over` says why and how to load it again) until its code
// changes.
BundleReport LoadBundle(const std::string& path);
// The plug-in file object the host handed a loaded bundle (borrowed), by the
// bundle's identifier; none when no such bundle is loaded. For tests that
// open a bundle's resources as its own code does.
void* PluginFileOf(std::string_view identifier);
// The exported function of a loaded bundle by linker name; none when no
// bundle of that identifier is loaded or it exports no such name.
void* BundleExport(std::string_view identifier, const char* linker_name);
// The calls bundles made of the host's exported functions (ImportTelecineLogXML,
// ReconnectAFile, SynchFromTL), one line each with their arguments.
const std::vector<std::string>& HostFunctionCalls();
void ClearHostFunctionCalls();
// The XML the latest ImportTelecineLogXML call read from its file.
const std::string& LastTelecineLogXML();
// (4,12), (4,74), (4,77) to every registered callback in registration order.
void SendStartupMessages();
// Registered plug-ins as "internal name: display name".
std::vector<std::string> Registrations();
// The category of the first callback registered under that internal name; none when no
// callback has that name.
std::optional<int32_t> RegistrationCategory(std::string_view internal_name);

// ---------------------------------------------------------------------------
// Menu commands.
struct CommandInfo {
  int32_t id = 0;
  std::string title;
  std::string group;
  bool hidden = false;
  std::vector<int32_t> menus;
  bool checked = false;  // the last check mark set (QVMenuCheckCommand, QVMenuCheckInRange)
};
std::vector<CommandInfo> Commands();
// The items of the submenu a plug-in made with that id (QVMenuCreate), in order; none for an
// unknown submenu.
struct SubmenuItem {
  std::string title;
  int32_t command = 0;
};
std::vector<SubmenuItem> SubmenuItems(int32_t submenu_id);
// A command by decimal id or by title (exact, then ignoring case).
std::optional<int32_t> FindCommand(std::string_view id_or_title);
// For a command not found: ": the bundle P (identifier) is passed over: ..." for each bundle
// passed over at this start whose strings hold that title (the bundle that would have added
// it), "" when none does.
std::string PassedOverHolding(std::string_view command);
// What became of a command that ran.
enum class CommandOutcome {
  kNotRun,  // disabled or unknown
  kDone,
  // Made its result and showed an error alert for a part of it (the import's events it could
  // not place, marked in the sequence).
  kDoneWithWarnings,
  kCancelled,  // the user cancelled (54)
  // Answered a failure, or showed an error alert and made nothing (no undo step of it changed
  // host data), whatever it answered.
  kFailed,
};
struct CommandResult {
  bool enabled = false;
  int32_t answer = 0;  // the (5,1) answer; 5 when disabled or unknown
  CommandOutcome outcome = CommandOutcome::kNotRun;
  // The text of the first error alert shown while the command ran (its own, or the host's for
  // its answer); empty when none was.
  std::string error_alert;
  bool own_alert = false;  // the command showed an error alert itself
  // Whether the command changed host data: an undo step of it recorded a change.
  bool changed = false;
};
// (1,21) then, when enabled, (5,1), both with {"command": id}. A failure
// other than 54 is shown as an error alert, as the host does.
CommandResult RunCommand(int32_t id);
// What a host command printed and became: why it failed (the first error alert's text, else
// the text of the last alert it showed when it answered a failure, else its last line) when it
// did.
struct HostCommandResult {
  std::vector<std::string> lines;
  CommandOutcome outcome = CommandOutcome::kNotRun;
  // The first error alert it showed (for one done with warnings after a caution alone, the
  // caution's text); empty when none was.
  std::string error_alert;
  std::string why;
};
// Host commands: the host's own menu commands that call a bundle's export
// and print its answer ("Locate Telvira" calls GetTelviraTarget). Runs one by
// title; none for an unknown title, else the lines it prints: the events
// exchanged (those Telvira posted back included: the host's event loop runs
// after the export returns), what the panels and the simulated peers saw,
// the host functions called, and the answer. "Import Telecine Log", "Synch
// with Telvira" (the sequence in front as interchange XML), "Open Clips in
// Telvira" and "Reverse in Telvira" (the selection's media files) call the
// exports of the same names; "Export Telvira Film List", "Export Telvira
// Change List", "Export Telvira XML Film List" and "Export Telvira Audio EDL"
// call the list entries with the sequence in front as interchange XML.
// A host command is judged by the rule of the menu commands (RunCommand): it has failed when its
// export answered a failure (the film-database exports' -1 after a failure they told of, a
// platform error; for "Locate Telvira", no target together with an error alert) or it could
// not call its export, and when it showed an error alert (a critical platform alert counts as
// one) and changed no host data, whatever it answered.
std::vector<std::string> HostCommandTitles();
std::optional<HostCommandResult> RunHostCommand(std::string_view title);

// ---------------------------------------------------------------------------
// The scripted user. The script is a JSON object whose keys answer what the host shows while
// the commands run: dialogs, panels, alerts, file dialogs, progress windows, modifier keys,
// the simulated peers, windows that are not modal and the effect runner. docs/user-script.md
// documents every key, its actions and answers, with an example each.
// Platform alerts take their answers from "alerts" too (a button number), and
// platform open and save panels theirs from "files".
// An action that cannot be played (a control, item or button the dialog lacks, an alert
// answer the alert does not offer, a file answer that does not fit the dialog) is logged
// with "E" and ends the script: the dialog it was meant for is cancelled, and so is every
// dialog after it (ScriptFailure tells what failed).
// Without a script: OK, the default button, no cancel.
// A script is read whole before any of it is taken over: 47 and why in *error for one that
// cannot be read (the script in force stays). The peers its "peers" names are installed under
// the root when the host runs.
int32_t LoadUserScript(std::string_view json_text, std::string* error);
void ClearUserScript();
// The keys a user script may hold, in the loader's order: the shape of each one's value and
// what it answers.
struct UserScriptKeyInfo {
  std::string_view key;
  std::string_view shape;
  std::string_view description;
};
std::vector<UserScriptKeyInfo> UserScriptKeys();
// The first action of the script that could not be played: where (the dialog, alert or
// window), the action as the script gives it, and why.
struct ScriptFailure {
  std::string where;
  std::string action;
  std::string why;
};
const std::optional<ScriptFailure>& FirstScriptFailure();
// The answers and actions of the script nothing asked for, one line each.
std::vector<std::string> UnusedScriptAnswers();

// Windows that are not modal: the user script's "windows" is a list with one
// list of actions per window, taken by the windows in the order they are
// shown: {"type": view, "text": t} types into a text view (replacing its
// selection) or a text field, {"select": text view, "start": s, "end": e}
// selects bytes s to e, {"press": button}, {"set": slider, "value": v}, and
// {"ticks": n} advances the timers n ticks. "runner" answers the effect
// runner's calls in turn: "ok" (render), {"cancel": true} (54),
// {"answer": code} (a failure without an error range), or {"error": text,
// "start": s, "end": e} (a failure with its range in the script).
// Plays the entries of the windows shown so far, and of those shown while
// they play; the host does this when it is idle.
int32_t PlayWindowScripts();
// Each tick, every running timer sends its (1,18) once, in the order the
// timers were made.
void AdvanceTicks(int32_t ticks);
std::size_t RunningTimerCount();
// The names of the windows on screen, in the order they were made.
std::vector<std::string> ShownWindows();
struct TextViewState {
  std::string text;
  int32_t start = 0;
  int32_t end = 0;
  bool modified = false;
};
std::optional<TextViewState> TextViewOf(const void* view);
// A pixel (0xAARRGGBB) of a host image; none outside it or for no image.
std::optional<uint32_t> ImagePixel(const void* image, int32_t x, int32_t y);

struct AlertRecord {
  int32_t style = 0;
  std::string title;
  std::string text;
  int32_t answer = 0;
};
const std::vector<AlertRecord>& Alerts();
// Everything shown to the user, one line each.
const std::vector<std::string>& UiLog();
void ClearUiLog();
// The text the host shows for one of its error codes (the error alerts' list and the
// program's messages read this one table); null for a code it has no text for.
const char* ErrorText(int32_t code);

// The program's console. Each line of the log above is written to lines as it is logged and
// flushed at once, so that a pipe shows a long command as it goes (nullptr, the default: kept
// in the log only). Progress windows are drawn on progress_fd when it is a terminal (-1:
// nowhere).
void AttachConsole(std::FILE* lines, int progress_fd);
// Start-up detail and the host's traces of internal calls reach the console only when verbose;
// the log keeps them either way.
void SetVerbose(bool on);
bool Verbose();
// What a progress window draws on a terminal line width columns wide: its title, value of
// total and a bar, kept short of the last column so the terminal never wraps it; it starts
// with a carriage return and erases what an earlier, longer frame left.
std::string ProgressFrame(std::string_view title, int32_t value, int32_t total, int width);
// Whether a progress window last drawn at last (seconds; negative: not on the line) is drawn
// again at now: at most ten frames a second, however often the plug-in updates it.
bool ProgressRedrawDue(double last, double now);

// ---------------------------------------------------------------------------
// Projects and preferences: JSON files mirroring the dictionary tree with
// its value types, without run-time values ("RUNTIME", "_rt_...") unless kept.
int32_t WriteTreeJson(QVDictInt* node, std::string* out);
// A new node (new reference) from JSON text; 47 for text that is no tree.
int32_t ReadTreeJson(std::string_view text, QVDictInt** out);
// Opens a project file and appends it to the root's "media"; *project is a
// new reference. 12 when the file is missing, 47 when it is malformed.
// Besides "project" the file may hold host data for the session it opens in:
//   "frontWindow": {"select": name}   the item brought to the front
//   "presets": [{"name", "description", "framebase", "ntscrate", "width",
//                "height", "sampleRate", "audioDepth", "default"}, ...]
//   "effects", "transitions": trees merged into the root's nodes
// Media files are values of type 12: {"path" (relative to the project
// file's folder) or "offline": true, "name" and "id" (the same number at
// every mention of one offline media, which all share one record), "reel",
// "startTimecode":
// {"frames", "timeBase", "ntsc", "frameBase", "format", "filmStandard"},
// "props": a dictionary tree}.
int32_t OpenProject(const std::string& path, QVDictInt** project);
// A failure of kv::bundles::inputs::ReadRegularFile (an errno) in words: no such file, not a
// regular file, too large for the limit, not readable.
std::string InputFileReason(int error, std::size_t limit);
// The same, with the reason of a failure in words in *why: no such file, not a regular file,
// not readable, not a project file (with the JSON parser's line and column), damaged.
int32_t OpenProject(const std::string& path, QVDictInt** project, std::string* why);
// Writes through a temporary file and a rename (the old file stays whole on
// failure); 184 when the disk is full, 1 on other write failures. Offline media keep the
// path they were read with, and the host data the file was opened with ("frontWindow",
// "presets", "transitions") is written back as it was read; "effects" is the host's effects
// library as it stands (what the file brought and what the host stored since), and
// "importBin" the host's import bin. The project's own file (the one it was read from, named
// through links too) is replaced where the links lead, and they stay.
int32_t SaveProject(QVDictInt* project, const std::string& path);
// The same, with the system's reason of a failed write in *why ("Permission denied" for a folder
// that cannot be written); left as it was when the failure has none.
int32_t SaveProject(QVDictInt* project, const std::string& path, std::string* why);
// The same; *refused tells a save that refused to write from one that failed to: the project's own
// file holds what another run saved since this run read it, or another run kept its turn at the
// file for the whole wait. *why then gives the whole cause in the host's words.
int32_t SaveProject(QVDictInt* project, const std::string& path, std::string* why, bool* refused);
// Removes the files made for the project in this run that only its unsaved changes name (a
// recorder import's copies), for a run that ends without saving the project it was to save, so
// that no file is left that no project names; answers their paths.
std::vector<std::string> RemoveUnsavedFiles(QVDictInt* project);
std::string PreferencesPath();
int32_t LoadPreferences();
int32_t SavePreferences();
// The same, with why it was not written in *why: the system's reason of a failed write, or that
// a file that could not be read at the start is kept as it is, and why it could not.
int32_t SavePreferences(std::string* why);

// ---------------------------------------------------------------------------
// Selection and front window.
// The first item named `name` in the tree under `node` (depth first through
// "children"), as a new reference, or none. No node: the default import bin's.
QVDictInt* FindItemByName(QVDictInt* node, std::string_view name);
// The project's item of that name, else the default import bin's: an import saved with the
// project is there when the project is opened again. A new reference, or none.
QVDictInt* FindProjectItem(QVDictInt* project, std::string_view name);
// Brings a timeline of a sequence (subtype 20) to the front, or a browser of
// the item's project with the item selected (no item: a browser of the
// project with nothing selected). Answers 0 or 47.
int32_t SelectItem(QVDictInt* project, QVDictInt* item);
// Lines describing what lies under node: each sequence with its tracks,
// items, transitions, markers and link groups, and each bin and clip by name
// (the kavanta program's listing). No node: the default import bin, the
// root's "logging"/"bin".
std::vector<std::string> DescribeItems(QVDictInt* node);
void ClearSelection();
// Brings a viewer of the item to the front: a clip viewer (view kind 2) for a clip, a sequence
// viewer (3) for a sequence. The viewer is entered in the item's "RUNTIME"/"viewers" and closes
// on (3,8). 47 for an item that is neither.
int32_t ShowInViewer(QVDictInt* item);

// ---------------------------------------------------------------------------
// Sequence presets (host data; the host starts with its own four).
struct SequencePreset {
  std::string name;
  std::string description;
  int32_t framebase = 30;  // 24, 25, 30 or 60
  bool ntsc = false;       // the 1000/1001 rate of framebase
  int32_t width = 720;
  int32_t height = 480;
  double sample_rate = 48000.0;
  int32_t audio_depth = 16;
};
std::vector<SequencePreset> SequencePresets();
// Adds a preset, or replaces the one of the same name; `make_default` makes
// it the default preset. 47 for a preset without a name.
int32_t SetSequencePreset(const SequencePreset& preset, bool make_default);
// Leaves the host with no presets at all.
void ClearSequencePresets();

// ---------------------------------------------------------------------------
// Sound and space settings (back to these defaults at every Start).
struct SoundSettings {
  // Bytes QVCaptureGetFreeSpace answers; none: the free space of the file
  // system holding the root.
  std::optional<int64_t> free_space;
  // What QVFileSpecGetMaxFileSize answers (2^63 bytes by default).
  double max_file_size = 9223372036854775808.0;
  // QVReaderGetDefaultFrameBase and QVReaderGetDefaultNTSC.
  int32_t default_frame_base = 30;
  bool default_ntsc = true;
};
void SetSoundSettings(const SoundSettings& settings);
SoundSettings CurrentSoundSettings();

// ---------------------------------------------------------------------------
// Undo state, for tests and the program's report.
std::size_t UndoStepCount();
// The steps among them that changed host data (a step that recorded no change made nothing).
std::size_t ChangingUndoStepCount();
std::size_t OpenUndoGroups();
// Groups closed with and without commit since start-up, silent groups (which make no step)
// included.
std::size_t CommittedUndoGroups();
std::size_t DiscardedUndoGroups();

// ---------------------------------------------------------------------------
// Document windows, drags, plug-in menus and opening items. The user script's
// "windows" entries also take {"command": id} (a window command),
// {"activate": true|false}, {"close": true} (a close request) and
// {"drag": clip name, "to": view} (a clip of the open projects dropped on a
// view).
// Menu set-up (7,86), then (7,84) {"command": id}, along the window's
// command chain: the first answer of a view that handles it, or 5.
int32_t SendWindowCommand(void* window, int32_t id);
// The window commands of the user script's "windows" that failed, in turn since the host
// started. Each is judged by the rule of the menu commands (RunCommand): an answer other than
// 0, 5 (no view takes it) and 54, or an error alert over nothing made; why holds the alert's
// text, else the answer in words.
struct FailedWindowCommand {
  int32_t command = 0;
  std::string why;
};
const std::vector<FailedWindowCommand>& FailedWindowCommands();
// (1,7) or (1,8) to every view of the window.
void ActivateWindow(void* window, bool active);
// (7,2) to every view of the window; closes it when none refused: 0, or
// the refusing answer (the window stays open).
int32_t RequestClose(void* window);
// The window shown last that is still open (lent), or none.
void* LastShownWindow();
// The view's parent (lent), or none for a window.
void* ParentView(void* view);
// (7,28) to the view with {"port": port}: the view's answer.
int32_t DrawView(void* view, void* port);
// Drags the clip onto the view and drops it there: the view's answer to
// (38,5), or 0 when it takes no drops.
int32_t DragClip(QVDictInt* clip, void* view);
// True while the plug-in's menu is shown in the menu bar.
bool MenuShown(const void* file, int32_t menu);
// The user opens an item the host does not open itself (an effect item):
// each callback is asked (4,17) {"clipID": item, "options": 3}; the first
// that answers 0 receives (3,5) with the same parameters. Answers that
// answer, or 5 when no plug-in opens the item. An open that answered 0 but showed an error
// alert, changed nothing and showed no window opened nothing: failure (when given) receives that
// alert's text; else it is emptied.
int32_t OpenItem(QVDictInt* item, std::string* failure = nullptr);
// Several items selected at once, and the host's busy state.

// A browser of the project with each item selected, in the order given (a
// browser of the bin or project holding the first item). One item alone is
// SelectItem's. 47 for no items or an item that is no node.
int32_t SelectItems(QVDictInt* project, const std::vector<QVDictInt*>& items);
// While busy (a modal state or a long operation) QVEventsIsBusy answers true.
// Every Start begins idle.
void SetBusy(bool busy);

}  // namespace kv::host

#endif  // KAVANTA_PLATFORM_KVHOST_H
