// The platform's put-file dialog with custom controls, headless: a plug-in creates it with an
// event callback, adds its own controls from an item list, and reads back the chosen folder,
// the file name and its controls' values. The user's answer comes from a responder the host
// sets from its user script; without one the dialog is cancelled.
//
// The callback is called, in this order: customize (1), start (2), an update event (0) for
// each window behind the dialog, accept (9) only when the user confirmed, terminate (3).
//
// Item lists: big-endian int16 item count - 1, then per item 4 reserved bytes, a rectangle
// (top, left, bottom, right as int16), a type byte, a length byte and that many bytes of
// title, padded to an even length. Types: 4 button, 5 checkbox, 7 control, 8 static text.
//
// Shared, like the rest of the panels: the host and every bundle see one set of dialogs.
#ifndef KAVANTA_PLATFORM_PANELS_NAVDIALOG_H
#define KAVANTA_PLATFORM_PANELS_NAVDIALOG_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/files/kvfilespec.h"
#include "platform/panels/corvan.h"

using OSStatus = int32_t;
enum : OSStatus {
  noErr = 0,
  paramErr = -50,
  fnfErr = -43,
  memFullErr = -108,
  userCanceledErr = -128,
};

// A relocatable block as the platform hands them to its dialogs.
struct PlatformHandleRec {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

struct Rect {
  int16_t top, left, bottom, right;
};

// A platform window: its kind (10 for the host's document windows) and the reference the
// owner keeps in it.
struct WindowRec {
  int16_t kind = 0;
  void* refcon = nullptr;
};
using WindowRef = WindowRec*;
int16_t GetWindowKind(WindowRef window);
void* GetWRefCon(WindowRef window);

struct ControlRec;
using ControlRef = ControlRec*;
int32_t GetControl32BitValue(ControlRef control);
void SetControl32BitValue(ControlRef control, int32_t value);

struct NavDialogRec;
using NavDialogRef = NavDialogRec*;
using DialogRef = NavDialogRec*;
DialogRef GetDialogFromWindow(WindowRef window);
// The control of a 1-based item of the dialog's list (its own items first, then the added
// ones); *control is none for an item that is no control.
void GetDialogItem(DialogRef dialog, int16_t item, int16_t* type, ControlRef* control, Rect* box);

enum { updateEvt = 6 };
struct EventRecord {
  uint16_t what = 0;
  WindowRef window = nullptr;  // the window an update event is for
};

enum : int32_t {
  kNavCBEvent = 0,
  kNavCBCustomize = 1,
  kNavCBStart = 2,
  kNavCBTerminate = 3,
  kNavCBAccept = 9,
};
struct NavCBRec {
  NavDialogRef context = nullptr;
  WindowRef window = nullptr;  // the dialog's own window
  Rect customRect{};           // customize: the area asked for, answered in place
  EventRecord* event = nullptr;
};
using NavEventProcPtr = void (*)(int32_t selector, NavCBRec* params, void* context);
struct NavEventRec;
using NavEventUPP = NavEventRec*;
NavEventUPP NewNavEventUPP(NavEventProcPtr proc);
void DisposeNavEventUPP(NavEventUPP upp);

struct NavDialogCreationOptions {
  uint32_t optionFlags = 0;
  CorvanString* saveFileName = nullptr;  // borrowed
  CorvanString* message = nullptr;       // borrowed
};
OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* options);
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, uint32_t fileType,
                                uint32_t creator, NavEventUPP callback, void* context,
                                NavDialogRef* dialog);
OSStatus NavDialogRun(NavDialogRef dialog);
void NavDialogDispose(NavDialogRef dialog);

enum : int32_t { kNavCtlAddControlList = 19, kNavCtlGetFirstControlID = 20 };
// 19: param is the PlatformHandleRec of an item list added after the dialog's own items; 20: param
// is an int16 that receives the number of the dialog's last own item (the first added is + 1).
OSStatus NavCustomControl(NavDialogRef dialog, int32_t request, void* param);

struct NavReplyRecord {
  bool validRecord = false;  // false: the user cancelled
  bool replacing = false;
  std::string folderPath;                // the chosen folder (read through NavReplyGetFolderSpec)
  CorvanString* saveFileName = nullptr;  // owned; released by NavDisposeReply
};
OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* reply);
// The reply's selection coerced to a platform specification of the chosen folder.
OSStatus NavReplyGetFolderSpec(const NavReplyRecord* reply, QVPlatformFileSpec* folder);
OSStatus NavCompleteSave(const NavReplyRecord* reply, int32_t translation);
OSStatus NavDisposeReply(NavReplyRecord* reply);

// Resource files: the current one, and making another current.
int16_t CurResFile();
void UseResFile(int16_t reference);
void InitCursor();

// File references and catalog information of existing files.
struct FSRef {
  std::string path;
};
struct FSCatalogInfo {
  uint16_t nodeFlags = 0;  // 0x10: a folder
  uint32_t fileType = 0;
  uint32_t fileCreator = 0;
};
enum : uint32_t { kFSCatInfoNodeFlags = 0x2, kFSCatInfoFinderInfo = 0x800 };
enum : uint16_t { kFSNodeIsDirectoryMask = 0x10 };
OSStatus FSpMakeFSRef(const QVPlatformFileSpec* spec, FSRef* ref);
OSStatus FSGetCatalogInfo(const FSRef* ref, uint32_t which, FSCatalogInfo* info);

namespace kv::panels {

// What the put-file dialog shows, and what the user answers.
struct PutFileRequest {
  std::string default_name;
  std::string message;
  std::vector<std::string> control_titles;  // the custom controls, in item order
};
struct PutFileAnswer {
  bool confirmed = false;
  std::string path;  // the chosen file: its folder and its name
  // Values the user gives the custom controls, by title (others keep theirs).
  std::map<std::string, int32_t> controls;
};
void SetPutFileResponder(std::function<PutFileAnswer(const PutFileRequest&)> responder);
// The platform windows behind every dialog (the host's own, in front-to-back order).
void SetWindowsBehindDialogs(std::function<std::vector<WindowRef>()> windows);
// The put-file dialogs shown since the last Reset, for tests.
const std::vector<PutFileRequest>& PutFileRequests();
// Dialogs, callbacks and replies still alive (a test ends with none).
std::size_t LiveNavObjects();
void ResetNavDialogs();

}  // namespace kv::panels

#endif  // KAVANTA_PLATFORM_PANELS_NAVDIALOG_H
