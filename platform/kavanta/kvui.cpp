// The user interface of the simulated host, played by the scripted user:
// alerts, error alerts, progress windows, dialogs with their controls and
// bindings, and the log of everything shown.
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "platform/kavanta/kvcore.h"
#include "platform/kavanta/kvhost_private.h"

namespace kvh {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Scripted user and log.

struct ProgressWindow {
  int32_t id = 0;
  std::string text;
  int32_t total = 0;
  int32_t value = 0;
  int32_t updates = 0;
  int32_t cancel_at = 0;
  bool cancelled = false;
};

struct UiState {
  std::map<int32_t, std::deque<json>> dialog_actions;
  std::deque<json> alert_answers;
  std::deque<json> progress_plans;
  std::vector<std::string> log;
  std::vector<kv::host::AlertRecord> alerts;
  std::map<int32_t, ProgressWindow> progress;
  int32_t next_progress = 1;
};

UiState& Ui() {
  static UiState state;
  return state;
}

// ---------------------------------------------------------------------------
// Alerts.

struct AlertStyle {
  int32_t style;
  const char* kind;
  std::array<int32_t, 3> buttons;  // answers offered (0: none)
  std::array<const char*, 3> names;
  int32_t default_button;
};
constexpr std::size_t kAlertStyleCount = 6;
constexpr std::array<AlertStyle, kAlertStyleCount> kAlertStyles = {{
    {kQVAlertNote, "note", {1, 0, 0}, {"OK", "", ""}, 1},
    {kQVAlertThreeButton, "question", {1, 2, 3}, {"OK", "Cancel", "Other"}, 1},
    {kQVAlertError, "error", {1, 0, 0}, {"OK", "", ""}, 1},
    {kQVAlertInfo, "information", {1, 0, 0}, {"OK", "", ""}, 1},
    {kQVAlertWarning, "warning", {1, 2, 0}, {"Continue", "Stop", ""}, 1},
    {kQVAlertQuestion, "question", {1, 3, 0}, {"No", "Yes", ""}, 3},
}};

const AlertStyle& StyleOf(int32_t style) {
  for (const AlertStyle& s : kAlertStyles) {
    if (s.style == style) return s;
  }
  return kAlertStyles[0];  // an unknown style shows as a note
}

const char* ButtonName(const AlertStyle& s, int32_t answer) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    if (s.buttons[i] == answer && answer != 0) return s.names[i];
  }
  return "?";
}

// The scripted answer: a number, {"button": n} or a button's name.
int32_t AnswerFor(const AlertStyle& s) {
  std::optional<json> next;
  UiState& ui = Ui();
  if (!ui.alert_answers.empty()) {
    next = ui.alert_answers.front();
    ui.alert_answers.pop_front();
  }
  if (!next) return s.default_button;
  int32_t answer = 0;
  if (next->is_number_integer()) {
    answer = next->get<int32_t>();
  } else if (next->is_object() && next->contains("button") &&
             (*next)["button"].is_number_integer()) {
    answer = (*next)["button"].get<int32_t>();
  } else if (next->is_string()) {
    for (std::size_t i = 0; i < s.buttons.size(); ++i) {
      if (s.buttons[i] != 0 && next->get<std::string>() == s.names[i]) answer = s.buttons[i];
    }
  }
  for (int32_t b : s.buttons) {
    if (b != 0 && b == answer) return answer;
  }
  LogUi("script: alert answer " + next->dump() + " is not offered; default button");
  return s.default_button;
}

int32_t ShowAlert(int32_t style, const std::string& title, const std::string& text) {
  const AlertStyle& s = StyleOf(style);
  const int32_t answer = AnswerFor(s);
  Ui().alerts.push_back({style, title, text, answer});
  std::string line = std::string("alert [") + s.kind + "] ";
  if (!title.empty()) line += title + ": ";
  line += text + " -> " + ButtonName(s, answer);
  LogUi(line);
  return answer;
}

struct ErrorRow {
  int32_t code;
  const char* text;
};
constexpr std::size_t kErrorRowCount = 13;
// The host's error list 2003, by host code.
constexpr std::array<ErrorRow, kErrorRowCount> kErrorList = {{
    {1, "The operation could not be completed."},
    {2, "There is not enough memory to complete the operation."},
    {6, "There is no item at that place."},
    {12, "The file or folder could not be found."},
    {14, "The file already exists."},
    {34, "A required value is missing."},
    {35, "A value has the wrong type."},
    {47, "A required argument is missing or not valid."},
    {173, "There is nothing to export."},
    {178, "The media cannot be exported."},
    {184, "The disk is full."},
    {189, "The result is larger than 2147483647 bytes."},
    {225, "The text is too long."},
}};
constexpr int32_t kHostErrorList = 2003;

struct OsErrRow {
  int32_t os;
  int32_t host;
};
constexpr std::size_t kOsErrCount = 7;
// Platform status codes and the host codes they become (anything else: 1).
constexpr std::array<OsErrRow, kOsErrCount> kOsErrors = {{
    {0, kQVNoErr},              // no error
    {-108, kQVErrMemory},       // out of memory
    {-34, kQVErrDiskFull},      // disk full
    {-43, kQVErrFileNotFound},  // file not found
    {-48, kQVErrFileExists},    // duplicate file name
    {-50, kQVErrBadArgument},   // parameter error
    {-128, kQVErrCancelled},    // user cancelled
}};

int32_t AlertShowEntry(int32_t, int32_t style, const char* title, const char* message) {
  return Guarded("QVAlertShow", [&] {
    return ShowAlert(style, title == nullptr ? "" : title, message == nullptr ? "" : message);
  });
}

int32_t AlertShowResource(int32_t, int32_t style, int32_t, int32_t string_id, void* file) {
  return Guarded("QVAlertShowResource", [&] {
    bool known = false;
    const int32_t bundle = BundleOfFile(file, &known);
    if (!known) return int32_t{kQVErrBadArgument};
    const std::optional<std::string> text = ResourceString(bundle, string_id);
    if (!text) LogUi("E string " + std::to_string(string_id) + " is missing");
    return ShowAlert(style, "", text.value_or(""));
  });
}

int32_t ErrorAlert(int32_t code, int32_t list, int32_t, int32_t) {
  return Guarded("QVErrorAlert", [&] {
    if (code == kQVNoErr || code == kQVErrCancelled) return int32_t{0};
    std::string text = "Error " + std::to_string(code);
    if (list == kHostErrorList) {
      for (const ErrorRow& r : kErrorList) {
        if (r.code == code) text = r.text;
      }
    }
    return ShowAlert(kQVAlertError, "", text);
  });
}

int32_t ErrorFromOSErr(int32_t status) {
  return Guarded("QVErrorFromOSErr", [&] {
    for (const OsErrRow& r : kOsErrors) {
      if (r.os == status) return r.host;
    }
    return int32_t{kQVErrGeneral};
  });
}

void Beep() {
  Guarded("QVBeep", [] { LogUi("beep"); });
}

double CurrentTimeEntry() {
  return Guarded("QVCurrentTime", [] { return kv::host::CurrentTime(); });
}

// ---------------------------------------------------------------------------
// Progress windows.

int32_t ProgressOpen(const char* text, int32_t total, int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVProgressOpen", [&] {
    UiState& ui = Ui();
    ProgressWindow w;
    w.id = ui.next_progress++;
    w.text = text == nullptr ? "" : text;
    w.total = total;
    w.cancel_at = NextProgressCancelAt();
    LogUi("progress " + std::to_string(w.id) + " opened: " + w.text);
    const int32_t id = w.id;
    ui.progress.emplace(id, std::move(w));
    return id;
  });
}

int32_t ProgressUpdate(int32_t progress, int32_t value, const char* text) {
  return Guarded("QVProgressUpdate", [&] {
    auto it = Ui().progress.find(progress);
    if (it == Ui().progress.end()) return int32_t{kQVErrBadArgument};
    ProgressWindow& w = it->second;
    if (w.cancelled) return int32_t{kQVErrCancelled};
    ++w.updates;
    w.value = value;
    if (text != nullptr) w.text = text;
    if (w.cancel_at > 0 && w.updates >= w.cancel_at) {
      w.cancelled = true;
      LogUi("progress " + std::to_string(w.id) + " cancelled at update " +
            std::to_string(w.updates));
      return int32_t{kQVErrCancelled};
    }
    return int32_t{kQVNoErr};
  });
}

int32_t ProgressSetSegment(int32_t progress, int32_t) {
  return Guarded("QVProgressSetSegment", [&] {
    return Ui().progress.count(progress) != 0 ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument};
  });
}

void ProgressClose(int32_t progress) {
  Guarded("QVProgressClose", [&] {
    auto it = Ui().progress.find(progress);
    if (it == Ui().progress.end()) return;
    LogUi("progress " + std::to_string(progress) + " closed after " +
          std::to_string(it->second.updates) + " updates");
    Ui().progress.erase(it);
  });
}

// ---------------------------------------------------------------------------
// Views, controls and dialogs.

enum class Kind { kDialog, kStatic, kCheckbox, kRadio, kPopup, kText, kNumber, kButton };

struct KindRow {
  Kind kind;
  const char* name;
  int32_t value_type;  // type of the bound key; -1: not bound
};
constexpr std::size_t kKindCount = 7;
// Control kinds of dialog resources.
constexpr std::array<KindRow, kKindCount> kKinds = {{
    {Kind::kStatic, "static", -1},               // static text
    {Kind::kCheckbox, "checkbox", kQVTypeBool},  // 0 or 1
    {Kind::kRadio, "radio", kQVTypeInt32},       // 1-based button
    {Kind::kPopup, "popup", kQVTypeInt32},       // 1-based item
    {Kind::kText, "text", kQVTypeString},        // text field
    {Kind::kNumber, "number", kQVTypeFloat64},   // number field
    {Kind::kButton, "button", -1},               // push button
}};

enum class Role { kNone, kOk, kCancel };

struct ViewBlock {
  QVHandlerProc handler;  // first field: this is a handler object
  uint32_t magic;
  Kind kind;
  std::string name;
  std::string title;
  std::string text;
  int32_t value = 0;
  double number = 0.0;
  bool enabled = true;
  std::vector<std::string> items;
  int32_t value_type = -1;
  Role role = Role::kNone;
  int32_t command = 0;
  ViewBlock* owner = nullptr;  // the dialog (not retained)
  // Dialogs only.
  int32_t resource_id = 0;
  std::vector<ViewBlock*> children;  // retained
  QVDictInt* bound = nullptr;        // retained
  bool running = false;
};
constexpr uint32_t kViewMagic = 0x4B565657u;  // "KVVW"

int32_t DialogDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
int32_t ViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view);

void DestroyView(void* block) {
  auto* v = static_cast<ViewBlock*>(block);
  for (ViewBlock* c : v->children) {
    c->owner = nullptr;
    QVMemoryPtrRelease(c);
  }
  QVMemoryPtrRelease(v->bound);
  v->magic = 0;
  v->~ViewBlock();
}

ViewBlock* AsView(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(ViewBlock)) return nullptr;
  auto* v = static_cast<ViewBlock*>(const_cast<void*>(p));
  return v->magic == kViewMagic ? v : nullptr;
}

ViewBlock* AsDialog(const void* p) {
  ViewBlock* v = AsView(p);
  return (v != nullptr && v->kind == Kind::kDialog) ? v : nullptr;
}

ViewBlock* NewView(Kind kind) {
  void* block = QVMemoryPtrCreate(sizeof(ViewBlock), DestroyView, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* v = new (block) ViewBlock{};
  v->magic = kViewMagic;
  v->kind = kind;
  v->handler = kind == Kind::kDialog ? DialogDefaultProc : ViewDefaultProc;
  return v;
}

std::string Describe(const ViewBlock& d) { return "dialog " + std::to_string(d.resource_id); }

std::string ValueText(const ViewBlock& c) {
  switch (c.kind) {
    case Kind::kText:
      return "\"" + c.text + "\"";
    case Kind::kNumber: {
      char b[40];
      std::snprintf(b, sizeof b, "%.17g", c.number);
      return b;
    }
    case Kind::kPopup:
      if (c.value >= 1 && static_cast<std::size_t>(c.value) <= c.items.size()) {
        return std::to_string(c.value) + " (" + c.items[static_cast<std::size_t>(c.value) - 1] +
               ")";
      }
      return std::to_string(c.value);
    case Kind::kDialog:
    case Kind::kStatic:
    case Kind::kCheckbox:
    case Kind::kRadio:
    case Kind::kButton:
      return std::to_string(c.value);
  }
  return "";
}

// Writes a control's value to its key in the dialog's bound dictionary.
int32_t WriteBoundKey(ViewBlock* c) {
  ViewBlock* d = c->owner;
  if (d == nullptr || d->bound == nullptr || c->name.empty() || c->value_type < 0) {
    return kQVNoErr;
  }
  Value v;
  switch (c->value_type) {
    case kQVTypeString:
      v = MakeStringValue(c->text.c_str());
      if (v.ref == nullptr) return kQVErrMemory;
      break;
    case kQVTypeFloat64:
    case kQVTypeFloat32:
      v = MakeDoubleValue(c->value_type, c->kind == Kind::kNumber ? c->number : c->value);
      break;
    case kQVTypeBool:
    case kQVTypeInt32:
    case kQVTypeInt64:
      v = MakeIntValue(c->value_type,
                       c->kind == Kind::kNumber ? std::llround(c->number) : c->value);
      break;
    default:
      return kQVNoErr;
  }
  const int32_t key = InternKey(c->name);
  const int32_t err = PutValue(d->bound, key, false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// Fills a control from the bound dictionary's key of the same name.
void FillFromBound(ViewBlock* c, QVDictInt* bound) {
  if (c->name.empty() || c->value_type < 0) return;
  const Value* v = FindEntry(bound, LookupKey(c->name));
  if (v == nullptr) return;
  if (v->type != c->value_type) {
    LogUi("E " + Describe(*c->owner) + ": key \"" + c->name + "\" has another type");
    return;
  }
  switch (v->type) {
    case kQVTypeString:
      c->text = static_cast<const char*>(v->ref);
      break;
    case kQVTypeFloat64: {
      double d;
      std::memcpy(&d, v->bytes, sizeof d);
      if (c->kind == Kind::kNumber)
        c->number = d;
      else
        c->value = static_cast<int32_t>(d);
      break;
    }
    case kQVTypeFloat32: {
      float f;
      std::memcpy(&f, v->bytes, sizeof f);
      if (c->kind == Kind::kNumber)
        c->number = f;
      else
        c->value = static_cast<int32_t>(f);
      break;
    }
    case kQVTypeBool:
      c->value = v->bytes[0] != 0 ? 1 : 0;
      break;
    case kQVTypeInt32: {
      int32_t i;
      std::memcpy(&i, v->bytes, sizeof i);
      if (c->kind == Kind::kNumber)
        c->number = i;
      else
        c->value = i;
      break;
    }
    default:
      break;
  }
}

void Bind(ViewBlock* d, QVDictInt* values) {
  if (values == d->bound) return;
  QVDictInt* old = d->bound;
  d->bound = values == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(values));
  QVMemoryPtrRelease(old);
  if (d->bound == nullptr) return;
  for (ViewBlock* c : d->children) FillFromBound(c, d->bound);
}

ViewBlock* FindChild(ViewBlock* d, const std::string& name) {
  for (ViewBlock* c : d->children) {
    if (c->name == name) return c;
  }
  for (ViewBlock* c : d->children) {
    if (c->kind == Kind::kButton && ((name == "ok" && c->role == Role::kOk) ||
                                     (name == "cancel" && c->role == Role::kCancel))) {
      return c;
    }
  }
  return nullptr;
}

int32_t SendWithParam(void* target, int32_t message, int32_t kind, const char* key, Value v) {
  QVDictInt* params = NewNode(false, 0);
  if (params == nullptr) {
    ReleaseValue(v);
    return kQVErrMemory;
  }
  if (const int32_t err = PutValue(params, InternKey(key), false, v)) {
    ReleaseValue(v);
    QVMemoryPtrRelease(params);
    return err;
  }
  const int32_t answer = SendToHandler(target, message, kind, params);
  QVMemoryPtrRelease(params);
  return answer;
}

// A click or change, as a user makes it: the control changes, the bound key
// is written, the dialog's handler hears (7,133) {"view": control}. Answers
// 0 or 54 when the click ended the run, -1 when the run goes on.
int32_t Click(ViewBlock* d, ViewBlock* c) {
  if (const int32_t err = WriteBoundKey(c)) {
    LogUi("E " + Describe(*d) + ": writing \"" + c->name + "\" failed with " + std::to_string(err));
  }
  Value view;
  view.type = kQVTypeHandler;
  view.ref = QVMemoryPtrUse(c);
  SendWithParam(d, kQVMsgViewClass, kQVMsgViewChanged, "view", view);
  if (c->kind != Kind::kButton) return -1;
  if (c->role == Role::kOk) return kQVNoErr;
  if (c->role == Role::kCancel) return kQVErrCancelled;
  if (c->command != 0) {
    SendWithParam(d, kQVMsgViewClass, kQVMsgViewCommand, "command",
                  MakeIntValue(kQVTypeInt32, c->command));
  }
  return -1;
}

// Plays one scripted action; answers 0 or 54 when it ended the run, else -1.
int32_t PlayAction(ViewBlock* d, const json& a) {
  auto fail = [&](const std::string& why) {
    LogUi("E " + Describe(*d) + ": script action " + a.dump() + ": " + why);
    return -1;
  };
  if (!a.is_object()) return fail("not an object");
  std::string verb;
  for (const char* v : {"set", "type", "choose", "press"}) {
    if (a.contains(v)) verb = v;
  }
  if (verb.empty() || !a[verb].is_string()) return fail("no control named");
  ViewBlock* c = FindChild(d, a[verb].get<std::string>());
  if (c == nullptr) return fail("no such control");
  if (!c->enabled) return fail("the control is disabled");
  if (verb == "press") {
    if (c->kind == Kind::kCheckbox) c->value = c->value != 0 ? 0 : 1;
    LogUi(Describe(*d) + ": press " + (c->name.empty() ? c->title : c->name));
    return Click(d, c);
  }
  if (verb == "type") {
    if (c->kind != Kind::kText || !a.contains("text") || !a["text"].is_string()) {
      return fail("needs a text field and a text");
    }
    c->text = a["text"].get<std::string>();
  } else if (verb == "choose") {
    if (c->kind != Kind::kPopup && c->kind != Kind::kRadio) return fail("not a popup");
    const json& item = a.contains("item") ? a["item"] : json();
    int32_t n = 0;
    if (item.is_number_integer()) n = item.get<int32_t>();
    for (std::size_t i = 0; item.is_string() && i < c->items.size(); ++i) {
      if (c->items[i] == item.get<std::string>()) n = static_cast<int32_t>(i + 1);
    }
    if (n < 1 || (c->kind == Kind::kPopup && static_cast<std::size_t>(n) > c->items.size())) {
      return fail("no such item");
    }
    c->value = n;
  } else {
    const json& v = a.contains("value") ? a["value"] : json();
    switch (c->kind) {
      case Kind::kCheckbox:
        if (v.is_boolean())
          c->value = v.get<bool>() ? 1 : 0;
        else if (v.is_number_integer())
          c->value = v.get<int32_t>() != 0 ? 1 : 0;
        else
          return fail("needs true, false, 0 or 1");
        break;
      case Kind::kRadio:
      case Kind::kPopup:
        if (!v.is_number_integer() || v.get<int64_t>() < 1) return fail("needs an item number");
        if (c->kind == Kind::kPopup && v.get<std::size_t>() > c->items.size()) {
          return fail("no such item");
        }
        c->value = v.get<int32_t>();
        break;
      case Kind::kText:
        if (!v.is_string()) return fail("needs a text");
        c->text = v.get<std::string>();
        break;
      case Kind::kNumber:
        if (!v.is_number()) return fail("needs a number");
        c->number = v.get<double>();
        break;
      case Kind::kDialog:
      case Kind::kStatic:
      case Kind::kButton:
        return fail("has no value");
    }
  }
  LogUi(Describe(*d) + ": " + verb + " " + c->name + " = " + ValueText(*c));
  return Click(d, c);
}

int32_t RunDialog(ViewBlock* d, QVDictInt* values) {
  if (d->running) return kQVErrBadArgument;
  d->running = true;
  LogUi(Describe(*d) + " opened: " + d->title);
  QVMemoryPtrUse(d);
  if (values != nullptr) SendToHandler(d, kQVMsgViewClass, kQVMsgViewBind, values);
  SendToHandler(d, kQVMsgViewClass, kQVMsgViewShow, nullptr);
  int32_t result = -1;
  while (result < 0) {
    std::optional<json> action = NextDialogAction(d->resource_id);
    if (!action) {
      ViewBlock* ok = FindChild(d, "ok");
      LogUi(Describe(*d) + ": default button");
      result = ok != nullptr ? Click(d, ok) : kQVNoErr;
      if (result < 0) result = kQVNoErr;
      break;
    }
    SendToHandler(d, kQVMsgMenuClass, kQVMsgModalIdle, nullptr);
    result = PlayAction(d, *action);
  }
  LogUi(Describe(*d) + " closed: " + (result == kQVNoErr ? "OK" : "Cancel"));
  d->running = false;
  QVMemoryPtrRelease(d);
  return result;
}

const KindRow* FindKind(const std::string& name) {
  for (const KindRow& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Builds a dialog from its resource; answers 0, 34 (no such dialog) or 47
// (a resource that cannot be read).
int32_t LoadDialog(void* file, int32_t id, ViewBlock** out) {
  bool known = false;
  const int32_t bundle = BundleOfFile(file, &known);
  if (!known) return kQVErrBadArgument;
  const json* dialogs = BundleResourceJson(bundle, "dialogs");
  const std::string key = std::to_string(id);
  if (dialogs == nullptr || !dialogs->is_object() || !dialogs->contains(key)) return kQVErrAbsent;
  const json& r = (*dialogs)[key];
  if (!r.is_object() || !r.contains("controls") || !r["controls"].is_array()) {
    return kQVErrBadArgument;
  }
  ViewBlock* d = NewView(Kind::kDialog);
  if (d == nullptr) return kQVErrMemory;
  d->resource_id = id;
  d->title = r.value("title", std::string());
  for (const json& cj : r["controls"]) {
    const KindRow* k = cj.is_object() && cj.contains("kind") && cj["kind"].is_string()
                           ? FindKind(cj["kind"].get<std::string>())
                           : nullptr;
    if (k == nullptr) {
      QVMemoryPtrRelease(d);
      return kQVErrBadArgument;
    }
    ViewBlock* c = NewView(k->kind);
    if (c == nullptr) {
      QVMemoryPtrRelease(d);
      return kQVErrMemory;
    }
    d->children.push_back(c);
    c->owner = d;
    c->value_type = k->value_type;
    c->name = cj.value("name", std::string());
    c->title = cj.value("title", std::string());
    if (cj.contains("valueType") && cj["valueType"].is_number_integer()) {
      c->value_type = cj["valueType"].get<int32_t>();
    }
    if (cj.contains("items") && cj["items"].is_array()) {
      for (const json& it : cj["items"]) {
        if (it.is_string()) c->items.push_back(it.get<std::string>());
      }
    }
    if (cj.contains("value")) {
      const json& v = cj["value"];
      if (v.is_string()) c->text = v.get<std::string>();
      if (v.is_boolean()) c->value = v.get<bool>() ? 1 : 0;
      if (v.is_number_integer()) c->value = v.get<int32_t>();
      if (v.is_number()) c->number = v.get<double>();
    }
    const std::string role = cj.value("role", std::string());
    c->role = role == "ok" ? Role::kOk : (role == "cancel" ? Role::kCancel : Role::kNone);
    if (cj.contains("command") && cj["command"].is_number_integer()) {
      c->command = cj["command"].get<int32_t>();
    }
    c->enabled = cj.value("enabled", true);
  }
  *out = d;
  return kQVNoErr;
}

int32_t DialogLoad(void* file, int32_t id, QVView** dialog) {
  return Guarded("QVDialogLoad", [&] {
    if (dialog == nullptr) return int32_t{kQVErrBadArgument};
    ViewBlock* d = nullptr;
    const int32_t err = LoadDialog(file, id, &d);
    *dialog = reinterpret_cast<QVView*>(d);
    return err;
  });
}

int32_t DialogRun(QVView* dialog, int32_t, int32_t, QVDictInt* values) {
  return Guarded("QVDialogRun", [&] {
    ViewBlock* d = AsDialog(dialog);
    if (d == nullptr || (values != nullptr && !IsNode(values))) return int32_t{kQVErrBadArgument};
    return RunDialog(d, values);
  });
}

int32_t DialogRunResource(void* file, int32_t id, QVHandlerProc handler, int32_t, int32_t,
                          QVDictInt* values) {
  return Guarded("QVDialogRunResource", [&] {
    if (values != nullptr && !IsNode(values)) return int32_t{kQVErrBadArgument};
    ViewBlock* d = nullptr;
    if (const int32_t err = LoadDialog(file, id, &d)) return err;
    if (handler != nullptr) d->handler = handler;
    const int32_t result = RunDialog(d, values);
    QVMemoryPtrRelease(d);
    return result;
  });
}

int32_t DialogDefault(int32_t message, int32_t kind, QVDictInt* data, ViewBlock* d) {
  if (message == kQVMsgViewClass && kind == kQVMsgViewBind) {
    if (data != nullptr && !IsNode(data)) return kQVErrBadArgument;
    Bind(d, data);
    return kQVNoErr;
  }
  if (message == kQVMsgViewClass &&
      (kind == kQVMsgViewShow || kind == kQVMsgViewHide || kind == kQVMsgViewChanged)) {
    return kQVNoErr;
  }
  if (message == kQVMsgMenuClass && kind == kQVMsgModalIdle) return kQVNoErr;
  return kQVNotHandled;
}

int32_t DialogDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return Guarded("QVDialogDefaultProc", [&] {
    ViewBlock* d = AsDialog(dialog);
    if (d == nullptr) return int32_t{kQVErrBadArgument};
    return DialogDefault(message, kind, data, d);
  });
}

int32_t ViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return Guarded("QVViewDefaultProc", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (v->kind == Kind::kDialog) return DialogDefault(message, kind, data, v);
    if (message == kQVMsgViewClass && kind == kQVMsgViewBind && v->owner != nullptr) {
      return DialogDefault(message, kind, data, v->owner);
    }
    return int32_t{kQVNotHandled};
  });
}

QVView* ViewFind(QVView* root, const char* name) {
  return Guarded("QVViewFind", [&]() -> QVView* {
    ViewBlock* r = AsView(root);
    if (r == nullptr || name == nullptr) return nullptr;
    if (r->name == name) return root;
    for (ViewBlock* c : r->children) {
      if (c->name == name) return reinterpret_cast<QVView*>(c);
    }
    return nullptr;
  });
}

int32_t ViewIsNamed(QVView* view, const char* name) {
  return Guarded("QVViewIsNamed", [&] {
    ViewBlock* v = AsView(view);
    return int32_t{v != nullptr && name != nullptr && v->name == name};
  });
}

int32_t ViewGetValue(QVView* control) {
  return Guarded("QVViewGetValue", [&] {
    ViewBlock* v = AsView(control);
    if (v == nullptr) return int32_t{0};
    return v->kind == Kind::kNumber ? static_cast<int32_t>(v->number) : v->value;
  });
}

int32_t ViewSetValue(QVView* control, int32_t value, int32_t) {
  return Guarded("QVViewSetValue", [&] {
    ViewBlock* v = AsView(control);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (v->kind == Kind::kNumber)
      v->number = value;
    else
      v->value = value;
    return WriteBoundKey(v);
  });
}

QVDictInt* ViewGetDict(QVView* view) {
  return Guarded("QVViewGetDict", [&]() -> QVDictInt* {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return nullptr;
    ViewBlock* d = v->kind == Kind::kDialog ? v : v->owner;
    if (d == nullptr || d->bound == nullptr) return nullptr;
    return static_cast<QVDictInt*>(QVMemoryPtrUse(d->bound));
  });
}

int32_t ViewSetHandler(QVView* view, QVHandlerProc handler) {
  return Guarded("QVViewSetHandler", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr || handler == nullptr) return int32_t{kQVErrBadArgument};
    v->handler = handler;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewEnable(QVView* view, int32_t on, int32_t) {
  return Guarded("QVViewEnable", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->enabled = on != 0;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetText(QVView* view, const char* text, int32_t) {
  return Guarded("QVViewSetText", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr || text == nullptr) return int32_t{kQVErrBadArgument};
    if (v->kind == Kind::kText) {
      v->text = text;
    } else {
      v->title = text;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSendMessage(int32_t message, int32_t code, QVDictInt* data, QVView* view, int32_t) {
  return Guarded("QVViewSendMessage", [&] {
    if (AsView(view) == nullptr) return int32_t{kQVErrBadArgument};
    return SendToHandler(view, message, code, data);
  });
}

}  // namespace

void LogUi(std::string line) { Ui().log.push_back(std::move(line)); }

int32_t NextProgressCancelAt() {
  UiState& ui = Ui();
  if (ui.progress_plans.empty()) return 0;
  json plan = ui.progress_plans.front();
  ui.progress_plans.pop_front();
  if (plan.is_object() && plan.contains("cancelAt") && plan["cancelAt"].is_number_integer()) {
    return std::max<int32_t>(0, plan["cancelAt"].get<int32_t>());
  }
  return 0;
}

std::optional<json> NextDialogAction(int32_t dialog_id) {
  auto it = Ui().dialog_actions.find(dialog_id);
  if (it == Ui().dialog_actions.end() || it->second.empty()) return std::nullopt;
  json a = it->second.front();
  it->second.pop_front();
  return a;
}

void ResetProgress() {
  Ui().progress.clear();
  Ui().next_progress = 1;
}

int32_t SendToHandler(void* handler_object, int32_t message, int32_t kind, QVDictInt* data) {
  if (!kv::core::IsHostBlock(handler_object) ||
      QVMemoryPtrGetSize(handler_object) < sizeof(QVHandlerProc)) {
    return kQVErrBadArgument;
  }
  QVHandlerProc handler = *static_cast<QVHandlerProc*>(handler_object);
  if (handler == nullptr) return kQVNotHandled;
  try {
    return handler(message, kind, data, handler_object);
  } catch (...) {
    LogHostException("handler", "a handler let an exception escape");
    return kQVErrGeneral;
  }
}

const QVUtilitySuite kUtilitySuite = {
    sizeof(QVUtilitySuite), AlertShowEntry,
    AlertShowResource,      ErrorAlert,
    ErrorFromOSErr,         Beep,
    CurrentTimeEntry,       ProgressOpen,
    ProgressUpdate,         ProgressSetSegment,
    ProgressClose,
};

const QVWindowsSuite kWindowsSuite = {
    sizeof(QVWindowsSuite), DialogLoad, DialogRun, DialogRunResource, DialogDefaultProc,
};

const QVViewsSuite kViewsSuite = {
    sizeof(QVViewsSuite), ViewFind,   ViewIsNamed, ViewGetValue,    ViewSetValue,    ViewGetDict,
    ViewSetHandler,       ViewEnable, ViewSetText, ViewSendMessage, ViewDefaultProc,
};

}  // namespace kvh

namespace kv::host {

using nlohmann::json;

// Parses without exceptions and builds the whole script into a fresh UiState first, so a script
// rejected at any key leaves the current script untouched. Only the three queues are then
// replaced; the log, the alert records and any open progress windows stay as they were.
int32_t LoadUserScript(std::string_view json_text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return int32_t{kQVErrBadArgument};
  };
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the user script is not a JSON object");
  kvh::UiState fresh;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    if (key == "dialogs") {
      if (!v.is_object()) return fail("\"dialogs\" must map dialog numbers to action lists");
      for (auto d = v.begin(); d != v.end(); ++d) {
        char* end = nullptr;
        const long id = std::strtol(d.key().c_str(), &end, 10);
        if (d.key().empty() || *end != '\0' || id < INT32_MIN || id > INT32_MAX) {
          return fail("dialog number \"" + d.key() + "\" is not a number");
        }
        if (!d.value().is_array()) return fail("dialog " + d.key() + ": actions must be a list");
        for (const json& a : d.value()) {
          if (!a.is_object()) return fail("dialog " + d.key() + ": an action is not an object");
          fresh.dialog_actions[static_cast<int32_t>(id)].push_back(a);
        }
      }
    } else if (key == "alerts") {
      if (!v.is_array()) return fail("\"alerts\" must be a list of answers");
      for (const json& a : v) fresh.alert_answers.push_back(a);
    } else if (key == "progress") {
      if (!v.is_array()) return fail("\"progress\" must be a list");
      for (const json& p : v) fresh.progress_plans.push_back(p);
    } else {
      return fail("unknown user script key \"" + key + "\"");
    }
  }
  kvh::UiState& ui = kvh::Ui();
  ui.dialog_actions = std::move(fresh.dialog_actions);
  ui.alert_answers = std::move(fresh.alert_answers);
  ui.progress_plans = std::move(fresh.progress_plans);
  return kQVNoErr;
}

void ClearUserScript() {
  kvh::UiState& ui = kvh::Ui();
  ui.dialog_actions.clear();
  ui.alert_answers.clear();
  ui.progress_plans.clear();
}

const std::vector<AlertRecord>& Alerts() { return kvh::Ui().alerts; }
const std::vector<std::string>& UiLog() { return kvh::Ui().log; }
void ClearUiLog() {
  kvh::Ui().log.clear();
  kvh::Ui().alerts.clear();
}

}  // namespace kv::host
