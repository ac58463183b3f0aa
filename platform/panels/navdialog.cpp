// The headless put-file dialog: its own items (the file name field and the two buttons), the
// items a plug-in adds from an item list, and the run that plays the user's answer through the
// plug-in's callback in the platform's order.
#include "platform/panels/navdialog.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"

// One item of a dialog's list: its type code, its rectangle, its title and the value that
// GetControl32BitValue and SetControl32BitValue read and write.
struct ControlRec {
  int16_t type = 0;
  Rect box{};
  std::string title;
  int32_t value = 0;
};

struct NavEventRec {
  NavEventProcPtr proc = nullptr;
};

// A put-file dialog. `ran` makes sure it runs at most once. `confirmed` and `path` keep the user's
// answer until NavDialogGetReply reads it.
struct NavDialogRec {
  NavEventUPP callback = nullptr;
  void* context = nullptr;
  std::string default_name;
  std::string message;
  WindowRec window{};
  std::vector<std::unique_ptr<ControlRec>> items;
  bool ran = false;
  bool confirmed = false;
  std::string path;
};

namespace kv::panels {
namespace {

// The dialog's own items: the name field, Save and Cancel.
constexpr int16_t kOwnItems = 3;
constexpr int16_t kDialogWindowKind = 2;
constexpr int16_t kStaticText = 8;
constexpr int16_t kEditText = 16;
constexpr int16_t kButton = 4;

// Process-wide state that every dialog shares. `live` counts callbacks, dialogs and reply names
// that have not been disposed yet. `dialogs` is the registry GetDialogFromWindow searches. `shown`
// records each request a run put to the responder.
struct NavState {
  std::function<PutFileAnswer(const PutFileRequest&)> responder;
  std::function<std::vector<WindowRef>()> windows_behind;
  std::vector<PutFileRequest> shown;
  std::size_t live = 0;
  std::vector<NavDialogRef> dialogs;
  int16_t current_res_file = 0;
};

// A function-local static, so the host and every bundle reach the same state, built on first use.
NavState& State() {
  static NavState state;
  return state;
}

// Reads a big-endian int16: the bytes 0xFF 0xFF give -1 and 0x00 0x03 give 3.
int16_t ReadInt16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

// The items of a platform item list; false for a list that is cut short or malformed.
bool ParseItemList(const PlatformHandleRec& h, std::vector<std::unique_ptr<ControlRec>>* out) {
  // The count field is the number of items minus one, so a stored -1 means zero items. Anything
  // that gives more than 255 items, or fewer than zero, is rejected.
  if (h.bytes == nullptr || h.size < 2) return false;
  const int32_t count = ReadInt16(h.bytes) + 1;
  if (count < 0 || count > 255) return false;
  std::size_t at = 2;
  for (int32_t i = 0; i < count; ++i) {
    // Each item header is 14 bytes: 4 skipped bytes, an 8-byte rectangle, a type byte and a length
    // byte.
    if (at + 14 > h.size) return false;
    auto item = std::make_unique<ControlRec>();
    const uint8_t* p = h.bytes + at + 4;
    item->box = {ReadInt16(p), ReadInt16(p + 2), ReadInt16(p + 4), ReadInt16(p + 6)};
    // The high bit of the type byte is masked off, so 0x84 and 0x04 both give type 4.
    item->type = h.bytes[at + 12] & 0x7F;
    const std::size_t length = h.bytes[at + 13];
    at += 14;
    if (at + length > h.size) return false;
    item->title.assign(reinterpret_cast<const char*>(h.bytes + at), length);
    // Titles are padded to an even length: a 5-byte title moves `at` on by 6, a 4-byte title by 4.
    at += length + (length % 2);
    out->push_back(std::move(item));
  }
  return true;
}

// Does nothing when the dialog has no callback or the callback has no procedure, so a run still
// completes without one.
void Send(NavDialogRef d, int32_t selector, NavCBRec* params) {
  if (d->callback != nullptr && d->callback->proc != nullptr) {
    d->callback->proc(selector, params, d->context);
  }
}

// Titles match when they have the same length and the same letters ignoring case, so "save"
// matches "Save".
bool SameTitle(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void SetPutFileResponder(std::function<PutFileAnswer(const PutFileRequest&)> responder) {
  State().responder = std::move(responder);
}

void SetWindowsBehindDialogs(std::function<std::vector<WindowRef>()> windows) {
  State().windows_behind = std::move(windows);
}

const std::vector<PutFileRequest>& PutFileRequests() { return State().shown; }

std::size_t LiveNavObjects() { return State().live; }

// Clears the recorded requests and the current resource file only. Live dialogs, callbacks and the
// live count are left as they are.
void ResetNavDialogs() {
  State().shown.clear();
  State().current_res_file = 0;
}

}  // namespace kv::panels

using kv::panels::State;

int16_t GetWindowKind(WindowRef window) { return window == nullptr ? 0 : window->kind; }
void* GetWRefCon(WindowRef window) { return window == nullptr ? nullptr : window->refcon; }

int32_t GetControl32BitValue(ControlRef control) { return control == nullptr ? 0 : control->value; }
void SetControl32BitValue(ControlRef control, int32_t value) {
  if (control != nullptr) control->value = value;
}

// A dialog's window is embedded in its record, so the window is found by its address among the
// registered dialogs. Any other window gives null.
DialogRef GetDialogFromWindow(WindowRef window) {
  for (NavDialogRef d : State().dialogs) {
    if (&d->window == window) return d;
  }
  return nullptr;
}

void GetDialogItem(DialogRef dialog, int16_t item, int16_t* type, ControlRef* control, Rect* box) {
  ControlRec* c = nullptr;
  // Item numbers are 1-based over the own items followed by the added ones. Item 4 is the first
  // added item. Out-of-range numbers yield type 0, an empty rectangle and a null control.
  if (dialog != nullptr && item >= 1 && static_cast<std::size_t>(item) <= dialog->items.size()) {
    c = dialog->items[static_cast<std::size_t>(item - 1)].get();
  }
  if (type != nullptr) *type = c == nullptr ? 0 : c->type;
  if (box != nullptr) *box = c == nullptr ? Rect{} : c->box;
  if (control != nullptr) *control = c;
}

NavEventUPP NewNavEventUPP(NavEventProcPtr proc) {
  if (proc == nullptr) return nullptr;
  auto* upp = new NavEventRec{proc};
  ++State().live;
  return upp;
}

void DisposeNavEventUPP(NavEventUPP upp) {
  if (upp == nullptr) return;
  delete upp;
  --State().live;
}

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* options) {
  if (options == nullptr) return paramErr;
  *options = NavDialogCreationOptions{};
  return noErr;
}

OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, uint32_t, uint32_t,
                                NavEventUPP callback, void* context, NavDialogRef* dialog) {
  if (options == nullptr || dialog == nullptr) return paramErr;
  // The dialog is registered as soon as it is created, so GetDialogFromWindow finds it from any
  // callback. The file type and creator arguments are not used.
  auto* d = new NavDialogRec{};
  ++State().live;
  State().dialogs.push_back(d);
  d->callback = callback;
  d->context = context;
  // The borrowed strings are copied into the dialog, so the caller may release them right after
  // creation.
  d->default_name = options->saveFileName != nullptr ? options->saveFileName->text : "";
  d->message = options->message != nullptr ? options->message->text : "";
  d->window.kind = kv::panels::kDialogWindowKind;
  const int16_t own_types[kv::panels::kOwnItems] = {kv::panels::kEditText, kv::panels::kButton,
                                                    kv::panels::kButton};
  // The own items take item numbers 1 to 3 in this order: the name field, Save, Cancel.
  const char* own_titles[kv::panels::kOwnItems] = {"Save As", "Save", "Cancel"};
  for (int16_t i = 0; i < kv::panels::kOwnItems; ++i) {
    auto item = std::make_unique<ControlRec>();
    item->type = own_types[i];
    item->title = own_titles[i];
    d->items.push_back(std::move(item));
  }
  *dialog = d;
  return noErr;
}

OSStatus NavCustomControl(NavDialogRef dialog, int32_t request, void* param) {
  if (dialog == nullptr || param == nullptr) return paramErr;
  if (request == kNavCtlGetFirstControlID) {
    *static_cast<int16_t*>(param) = kv::panels::kOwnItems;
    return noErr;
  }
  if (request != kNavCtlAddControlList) return paramErr;
  std::vector<std::unique_ptr<ControlRec>> added;
  // The list is parsed into a separate vector first, so a malformed list leaves the dialog's items
  // unchanged.
  if (!kv::panels::ParseItemList(*static_cast<const PlatformHandleRec*>(param), &added)) {
    return paramErr;
  }
  for (auto& item : added) dialog->items.push_back(std::move(item));
  return noErr;
}

OSStatus NavDialogRun(NavDialogRef d) {
  // A second run of the same dialog fails with paramErr and sends nothing.
  if (d == nullptr || d->ran) return paramErr;
  d->ran = true;
  NavCBRec params;
  params.context = d;
  params.window = &d->window;
  kv::panels::Send(d, kNavCBCustomize, &params);
  kv::panels::Send(d, kNavCBStart, &params);
  // Without a windows provider, no update events are sent between start and the responder.
  if (State().windows_behind) {
    for (WindowRef w : State().windows_behind()) {
      EventRecord event{updateEvt, w};
      params.event = &event;
      kv::panels::Send(d, kNavCBEvent, &params);
      params.event = nullptr;
    }
  }
  kv::panels::PutFileRequest request;
  request.default_name = d->default_name;
  request.message = d->message;
  std::vector<ControlRec*> custom;
  // Only added items that are not static text become custom controls the responder sees and can
  // set. Their titles go out in item order.
  for (std::size_t i = kv::panels::kOwnItems; i < d->items.size(); ++i) {
    if (d->items[i]->type == kv::panels::kStaticText) continue;
    custom.push_back(d->items[i].get());
    request.control_titles.push_back(d->items[i]->title);
  }
  State().shown.push_back(request);
  kv::panels::PutFileAnswer answer;
  // Without a responder the answer stays default-built, so the dialog counts as cancelled.
  if (State().responder) answer = State().responder(request);
  // A confirmation with an empty path is treated as a cancel.
  d->confirmed = answer.confirmed && !answer.path.empty();
  if (d->confirmed) {
    for (const auto& [title, value] : answer.controls) {
      for (ControlRec* c : custom) {
        // Every custom control whose title matches gets the value, so two controls with the same
        // title both change. Titles that match no control are ignored.
        if (kv::panels::SameTitle(c->title, title)) c->value = value;
      }
    }
    d->path = answer.path;
    kv::panels::Send(d, kNavCBAccept, &params);
  }
  // Terminate is sent on both the confirm and the cancel path, always after accept.
  kv::panels::Send(d, kNavCBTerminate, &params);
  return noErr;
}

void NavDialogDispose(NavDialogRef dialog) {
  if (dialog == nullptr) return;
  auto& all = State().dialogs;
  // The dialog leaves the registry before it is freed, so GetDialogFromWindow cannot return it
  // afterwards.
  all.erase(std::remove(all.begin(), all.end(), dialog), all.end());
  delete dialog;
  --State().live;
}

OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* reply) {
  if (dialog == nullptr || reply == nullptr || !dialog->ran) return paramErr;
  *reply = NavReplyRecord{};
  reply->validRecord = dialog->confirmed;
  // A cancelled reply allocates no name and leaves the live count unchanged.
  if (!dialog->confirmed) return noErr;
  // The path splits at its last slash: "/a/b.mov" gives folder "/a" and name "b.mov"; "/b.mov"
  // gives folder "/" and name "b.mov".
  const std::size_t slash = dialog->path.find_last_of('/');
  reply->folderPath = slash == 0 ? "/" : dialog->path.substr(0, slash);
  reply->saveFileName = new CorvanString{dialog->path.substr(slash + 1)};
  // `replacing` reports whether the chosen file already exists at the time of the reply.
  reply->replacing = kv::files::Exists(dialog->path);
  // Counts the allocated name. NavDisposeReply releases it and undoes the count.
  ++State().live;
  return noErr;
}

OSStatus NavReplyGetFolderSpec(const NavReplyRecord* reply, QVPlatformFileSpec* folder) {
  if (reply == nullptr || folder == nullptr || !reply->validRecord) return paramErr;
  // Any nonzero result of the path conversion is reported as paramErr.
  return kv::files::PlatformSpecFromPath(reply->folderPath, folder) == 0 ? noErr : paramErr;
}

OSStatus NavCompleteSave(const NavReplyRecord* reply, int32_t) {
  // Only checks that the reply is valid; nothing is written.
  return reply == nullptr || !reply->validRecord ? paramErr : noErr;
}

OSStatus NavDisposeReply(NavReplyRecord* reply) {
  if (reply == nullptr) return paramErr;
  if (reply->saveFileName != nullptr) {
    CorvanRelease(reply->saveFileName);
    // The name is nulled after release, so disposing the same reply again neither releases nor
    // uncounts it twice.
    reply->saveFileName = nullptr;
    --State().live;
  }
  reply->validRecord = false;
  return noErr;
}

// The resource file reference is only a stored number, 0 after ResetNavDialogs. No file is opened
// or switched.
int16_t CurResFile() { return State().current_res_file; }
void UseResFile(int16_t reference) { State().current_res_file = reference; }
void InitCursor() {}

OSStatus FSpMakeFSRef(const QVPlatformFileSpec* spec, FSRef* ref) {
  if (spec == nullptr || ref == nullptr) return paramErr;
  std::string path;
  if (kv::files::PathFromPlatformSpec(*spec, &path) != 0) return paramErr;
  // Only existing paths get a reference; others give fnfErr.
  if (!kv::files::Exists(path)) return fnfErr;
  ref->path = path;
  return noErr;
}

OSStatus FSGetCatalogInfo(const FSRef* ref, uint32_t which, FSCatalogInfo* info) {
  if (ref == nullptr || info == nullptr) return paramErr;
  if (!kv::files::Exists(ref->path)) return fnfErr;
  *info = FSCatalogInfo{};
  // The folder flag is set only when node flags are asked for and the path is a folder.
  if ((which & kFSCatInfoNodeFlags) != 0 && kv::files::IsFolder(ref->path)) {
    info->nodeFlags = kFSNodeIsDirectoryMask;
  }
  if ((which & kFSCatInfoFinderInfo) != 0) {
    kv::files::GetTypeCreator(ref->path, &info->fileType, &info->fileCreator);
  }
  return noErr;
}
