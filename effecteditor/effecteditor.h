// The effect-script editor: parsing the script through the host's script
// parser and the editor's alerts, the commands that work on the script text
// (find, snippets, opening text, line endings), and the preview: rendering
// the parsed effect on two test clips and the floating output panel.
//
// An editor window is a set of host views sharing one dictionary (its
// "textView", "controlHolder", "timer", images "parserOut", "src1", "src2",
// test-clip sources "msg1", "msg2", "percent", "direction", "running",
// "input", "exposedbackground", "outputView", "outputPanel"); every call
// taking a view finds that dictionary through it. Text positions are byte
// offsets into the script's UTF-8 text.
#ifndef KAVANTA_EFFECTEDITOR_EFFECTEDITOR_H
#define KAVANTA_EFFECTEDITOR_EFFECTEDITOR_H

#include <cstdint>

#include "host/QVSuites.h"

// The plug-in file whose string and dialog resources the editor uses; none
// until the plug-in is started. Hidden: the host hands every bundle its own
// file, and another bundle's gFile must never bind to this one.
extern void* gFile __attribute__((visibility("hidden")));
// The current find string, shared by every editor window; empty at load.
// Exported: the host and outside tools find it in the bundle by name.
extern char gFindString[256] __attribute__((visibility("default")));

// The role a container of an editor window keeps in its data area.
enum EditorViewRole : int32_t {
  kEditorScriptArea = 1,
  kEditorInputArea = 2,
  kEditorOutputPanel = 3
};
// The data area of the editor's containers (QVViewGetPluginData).
struct EditorViewData {
  int32_t role;
  uint8_t active;
  // Set by the host while the view may not take drags.
  uint8_t busy;
  // The interned key of "percent", once the view has made it; 0 before.
  int32_t percentKey;
  // The drag of the parsed effect started from the view, or none.
  void* drag;
};
// Bytes of the data area the editor's containers are made with.
inline constexpr int32_t kEditorViewDataSize = 240;

// String and dialog resources.
enum : int32_t {
  kStrNoScript = 8022,
  kStrWindowTitle = 8024,
  kStrOutputTitle = 8026,
  kStrRunning = 8027,
  kStrAlertTitle = 8029,
  kStrParseError = 8033,
  kStrEncodedNotOpened = 8034,
  kStrOpenCommand = 8023,
  kStrDisplayName = 8030,
  kStrNotInProject = 8056,
  kStrNoEffectName = 8035,
  kStrEffectFiles = 8040,
  kStrEncodedEffectFiles = 8041,
  kStrTextFiles = 8042,
  kStrSavePrompt = 8043,
  kStrDefaultName = 8044,
  kStrEffectNorvoExt = 8045,
  kStrEffectWinExt = 8046,
  kStrTextNorvoExt = 8047,
  kStrTextWinExt = 8048,
  kDialogFind = 8006
};

// Window commands of the editor.
enum : int32_t {
  kCmdFind = 320,
  kCmdFindNext = 321,
  kCmdFindPrevious = 322,
  kCmdStepBack = 344,
  kCmdStepForward = 345,
  kCmdStopPreview = 365,
  kCmdOpenText = 501,
  kCmdRun = 1503,
  kCmdStore = 614,
  kCmdRunMenu = 1520,
  kCmdFirstBackground = 490,
  kCmdLastBackground = 496,
  kCmdFirstKeyType = 650,
  kCmdLastKeyType = 660,
  kCmdAlphaReverse = 664,
  kCmdFirstAlphaType = 665,
  kCmdLastAlphaType = 668,
  kCmdSaveEffect = 8003,
  kCmdSaveEncodedEffect = 8004,
  kCmdSaveText = 8005,
  kCmdFirstSnippet = 8100,
  kCmdLastSnippet = 9000
};

// The editor's answer when there is no parsed effect to use, or a parse
// error was shown instead.
inline constexpr int32_t kEditorNoEffect = 6;

// ---------------------------------------------------------------------------
// Parsing and alerts.

// Parses the window's script: 0 (also when nothing was parsed), or 6 when an
// error was shown (its range selected, alert 8033). A success keeps the
// effect as "input" and, with makeControls, builds one control per public
// parameter; a failure removes "input".
int32_t ParseScript(QVView* view, int32_t makeControls, int32_t showErrors);
// True when the window's parsed effect has a "name" (of any type but flag).
bool InputHasName(QVDictInt* windowDict);
// The window's whole script as a new host string, or none.
char* CopyScriptText(QVView* view);
// The parameter area, emptied of its controls, and shown when asked; lent.
QVView* GetControlHolder(QVDictInt* windowDict, int32_t show);
// A view kept under key in the window's dictionary; lent (the window holds
// it), none when absent.
QVView* WindowView(QVDictInt* windowDict, const char* key);
// The window's text view; lent (the window holds it).
QVView* GetTextView(QVView* view);
void ShowAlert(int32_t stringId);
void ShowErrorAlert(const char* errorText);
// Selects an error's range in the text view, both ends clamped to the text
// and the start never after the end, and scrolls it into view.
void SelectErrorRange(QVView* textView, int32_t start, int32_t end);

// ---------------------------------------------------------------------------
// Preview.

// A test-clip source: a handler object (its first field is its handler)
// that draws frames of the clip dropped on a source well.
struct TestClipSource {
  QVHandlerProc handler;
  QVDictInt* clip;  // retained, or none
  double inPoint;
};
// A new source (a new reference), or none.
void* NewTestClip(QVDictInt* clip, double inPoint);
int32_t TestClipHandler(int32_t message, int32_t kind, QVDictInt* request, void* source);

// parseMode 0 renders, 1 parses first, 2 parses when there is no "input".
// Answers 0, 2 (the request could not be made), 6 (no parsed effect), 47
// (a render error shown), 54 (cancelled, or a render error not shown), or
// the failure of reading the window's images and sources or of the runner.
int32_t RenderPreview(QVView* view, int32_t parseMode, int32_t openPanel, int32_t showErrors);
void StartPreview(QVView* view);
void StopPreview(QVView* view);
void StepPreview(QVView* view, int32_t steps);
int32_t PercentSliderHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
int32_t RunningIndicatorDrawHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
// The output view's handler: the drag of the parsed effect, then drawing
// and the position change.
int32_t OutputViewCallback(int32_t message, int32_t kind, QVDictInt* data, void* view);

// ---------------------------------------------------------------------------
// Display preferences and the images' alpha.

// The preview's display preferences, with their defaults when absent.
struct DisplayPreferences {
  int32_t background = 0x6000000;
  int32_t keyType = 0;
  int32_t alphaType = 1;
  bool alphaReverse = false;
};
DisplayPreferences ReadDisplayPreferences();
// Makes the empty preference node "prefs"/"wendle" of the host root
// dictionary when it is missing; writing a preference needs it.
void EnsureDisplayPreferenceNode();
// True for the commands that set a display preference.
bool IsDisplayCommand(int32_t command);
// Sets the preference the command names, writes all four back and
// re-renders the preview; nothing for other commands.
void RunDisplayCommand(int32_t command, QVView* view);
// Enables the display commands and checks those of the stored values; a
// value no command sets checks none of its range.
void UpdateDisplayMenus();
// Inverts the alpha of every pixel of the map's bounds that lies inside
// its rows and row bytes.
void InvertAlphaPixels(const QVPixelMap& map);
void InvertAlpha(void* image);

// ---------------------------------------------------------------------------
// Drawing the images, the source wells and dragging the effect out.

// Draws the image stored under the view's own name: over the chosen
// background when the last render exposed it, then blitted into the port
// of the draw message's data.
int32_t OutputViewHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
// Takes a clip dropped on a source well into its test-clip source and
// shows its first frame in the well's image.
int32_t SourceWellHandler(int32_t message, int32_t kind, QVDictInt* data, void* well);
int32_t WellFrameDrawHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
// A frame with the well named name inside it; answers the well, or none.
QVView* AddSourceWell(QVView* parent, const char* name, const QVRect* rect);
// The drag of a copy of the parsed effect out of the view: 5 for messages
// it does not take.
int32_t EffectDragHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);

// ---------------------------------------------------------------------------
// Saving.

// What a save writes: the parsed effect as a plain or an encoded effect
// file, or the script as text.
enum EffectSaveKind : int32_t { kSaveEffect = 1, kSaveEncodedEffect = 2, kSaveText = 3 };
// Saves after the save dialog: 0 saved (also when there is no text to
// save, then no file is made), 2 out of memory (the text could not be
// converted), 6 no named effect, 54 the dialog was cancelled (nothing
// written), or the host's failure. The file is written beside the chosen
// one and renamed over it when whole, so a failure leaves the chosen file
// as it was; every failure after the dialog is alerted.
int32_t SaveEffect(QVView* view, int32_t kind);

// The one fixed byte encoded effect files are combined with; it must stay
// the same wherever they are written and read.
inline constexpr uint8_t kEncodeByte = 0xA7;
// Combines each of the count bytes with kEncodeByte; twice restores them.
void EncodeBuffer(uint8_t* bytes, int32_t count);
// The stream handler of encoded effect files: encodes what is written
// (leaving the caller's bytes as they were) and decodes what is read,
// through QVStreamDefaultHandler.
int32_t EncodedStreamHandler(int32_t command, int32_t subcommand, QVStreamBlock* block,
                             void* argument);

// ---------------------------------------------------------------------------
// Script text commands.

// Files larger than this are not opened as script text.
inline constexpr int64_t kMaxScriptFileBytes = 16 * 1024 * 1024;

// A new host string with every line break (CR LF, LF CR, CR, LF) replaced
// by the platform's line ending; none when it cannot be made.
char* ConvertLineEndings(const char* text);
// Replaces the text view's selection with the text (line endings
// converted) and puts the caret at the start.
void SetScriptText(const char* text, QVView* view);
void FindInScript(QVView* view, bool forward);
// The find dialog, then a find forwards when it was answered with OK.
void RunFindDialog(QVView* view);
// first: index of the first a; second: of the first b that is not the a
// found (for a equal to b the second occurrence). True only when both exist
// and the closing mark comes after the opening one.
bool FindDelimiterPair(const char* text, char a, char b, int32_t* first, int32_t* second);
void InsertSnippet(QVView* view, int32_t stringId);
void OpenScriptText(QVView* view);

// ---------------------------------------------------------------------------
// The editor's view handler and window commands.

int32_t EditorWindowHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);
// False when the command was handled, true when it is not the window's.
bool HandleEditorCommand(int32_t command, QVView* view);

// The host's menu set-up message (7,86).
inline constexpr int32_t kMsgMenuSetup = 86;
// Builds a new editor window: its script area (the handle the editor
// passes around), or none when the title or the window cannot be made. A
// window whose dictionary cannot be made is still answered.
QVView* OpenEditorWindow();
// Counts the view in or out of the active editor views: the editor's menu
// 8000 is shown while at least one is active.
void SetEditorMenusActive(QVView* view, int32_t active);
int32_t ActiveEditorViews();
// Clears the script text's modified mark.
void MarkScriptClean(QVView* view);
// The close request of the script area: 0 closes, 54 keeps the window
// open, or the failure of saving the text.
int32_t ClosePrompt(QVView* view);
// Commits a copy of the named parsed effect to the host inside an undo
// group (command 614).
void StoreEffect(QVView* view);
// Enables the window's commands for a view of the role (0: the parameter
// area) during menu set-up.
void EnableEditorCommands(int32_t role);
int32_t ParmsViewHandler(int32_t message, int32_t kind, QVDictInt* data, void* view);

// ---------------------------------------------------------------------------
// The plug-in's entry.

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object);
// The command callback registered as "WendleUI".
int32_t PluginMainEntry(int32_t message, int32_t kind, QVDictInt* parameters, void* reference);

#endif  // KAVANTA_EFFECTEDITOR_EFFECTEDITOR_H
