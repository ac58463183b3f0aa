// The user interface of the simulated host, played by the scripted user:
// alerts, error alerts, progress windows, dialogs with their controls and
// bindings, and the log of everything shown.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/panels/corvan.h"
#include "platform/panels/kvpanels.h"
#include "platform/panels/navdialog.h"
#include "platform/peers/kvpeertable.h"

namespace kvh {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Scripted user and log.

UiState& Ui() { return TheUser().ui; }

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
    // Beyond 32 bits no button is meant, whatever the low bits say.
    if (*next >= INT32_MIN && *next <= INT32_MAX) answer = next->get<int32_t>();
  } else if (next->is_object() && next->contains("button") &&
             (*next)["button"].is_number_integer()) {
    const json& button = (*next)["button"];
    if (button >= INT32_MIN && button <= INT32_MAX) answer = button.get<int32_t>();
  } else if (next->is_string()) {
    for (std::size_t i = 0; i < s.buttons.size(); ++i) {
      if (s.buttons[i] != 0 && next->get<std::string>() == s.names[i]) answer = s.buttons[i];
    }
  }
  for (int32_t b : s.buttons) {
    if (b != 0 && b == answer) return answer;
  }
  std::string offered;
  int32_t refusal = 0;  // the button that goes back without going on, when the alert has one
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    if (s.buttons[i] == 0) continue;
    offered += std::string(offered.empty() ? "" : ", ") + s.names[i];
    if (std::strcmp(s.names[i], "Cancel") == 0 || std::strcmp(s.names[i], "Stop") == 0) {
      refusal = s.buttons[i];
    }
  }
  ScriptActionFailed(std::string("alert [") + s.kind + "]", next->dump(),
                     "not offered (the alert offers " + offered + ")");
  return refusal != 0 ? refusal : s.default_button;
}

int32_t ShowAlert(int32_t style, const std::string& title, const std::string& text) {
  const AlertStyle& s = StyleOf(style);
  if (s.style == kQVAlertError) ++Ui().error_alerts;
  const int32_t answer = AnswerFor(s);
  Ui().alerts.push_back({style, title, text, answer});
  std::string line = std::string("alert [") + s.kind + "] ";
  if (!title.empty()) line += title + ": ";
  line += text + " -> " + ButtonName(s, answer);
  LogUi(line);
  return answer;
}

constexpr int32_t kHostErrorList = 2003;

struct OsErrRow {
  int32_t os;
  int32_t host;
};
constexpr std::size_t kOsErrCount = 8;
// Platform status codes and the host codes they become (anything else: 1).
constexpr std::array<OsErrRow, kOsErrCount> kOsErrors = {{
    {0, kQVNoErr},                // no error
    {-108, kQVErrMemory},         // out of memory
    {-34, kQVErrDiskFull},        // disk full
    {-43, kQVErrFileNotFound},    // file not found
    {-48, kQVErrFileExists},      // duplicate file name
    {-50, kQVErrBadArgument},     // parameter error
    {-128, kQVErrCancelled},      // user cancelled
    {-2051, kQVErrFileTooLarge},  // past the file-size limit of the process: no full disk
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

std::string ErrorAlertText(int32_t code, int32_t list) {
  if (list == kHostErrorList) {
    if (const char* known = kv::host::ErrorText(code)) return known;
  }
  return "Error " + std::to_string(code);
}

int32_t ErrorAlert(int32_t code, int32_t list, int32_t, int32_t) {
  return Guarded("QVErrorAlert", [&] {
    if (code == kQVNoErr || code == kQVErrCancelled) return int32_t{0};
    return ShowAlert(kQVAlertError, "", ErrorAlertText(code, list));
  });
}

struct FileReasonRow {
  int32_t host;
  int error;  // the system's error the file calls answer this code for
};
constexpr std::size_t kFileReasonCount = 4;
// The host codes of a file call the system refused and the system's errors they stand for, whose
// words the system gives after the file's path: the user learns which file could not be written,
// also when its disk is full.
constexpr std::array<FileReasonRow, kFileReasonCount> kFileReasons = {{
    {kQVErrFileAccess, EACCES},    // its folder cannot be written
    {kQVErrFileNotFound, ENOENT},  // its folder is not there
    {kQVErrDiskFull, ENOSPC},      // its disk is full
    {kQVErrFileTooLarge, EFBIG},   // larger than the system lets this process write
}};

int32_t FileErrorAlert(int32_t code, int32_t list, const QVFileSpec* file) {
  return Guarded("QVFileErrorAlert", [&] {
    if (code == kQVNoErr || code == kQVErrCancelled) return int32_t{0};
    std::string text = ErrorAlertText(code, list);
    std::string path;
    if (file != nullptr && kv::files::PathFromSpec(*file, &path) == kQVNoErr && !path.empty()) {
      for (const FileReasonRow& r : kFileReasons) {
        if (r.host == code) text += "\n\"" + path + "\": " + std::strerror(r.error);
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

CorvanAllocator* CorvanAllocatorRef() {
  return Guarded("QVCorvanAllocatorRef", [] { return CorvanAllocatorGetDefault(); });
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
    DrawProgress(w.text, 0, w.total, true);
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
    DrawProgress(w.text, w.value, w.total, false);
    bool injected = false;
    if (Ui().cancel_countdown > 0 && --Ui().cancel_countdown == 0) {
      injected = true;
      kv::core::NoteFaultHit();
    }
    if (injected || (w.cancel_at > 0 && w.updates >= w.cancel_at)) {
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
    EraseProgress();
    LogUi("progress " + std::to_string(progress) + " closed after " +
          std::to_string(it->second.updates) + " updates");
    Ui().progress.erase(it);
  });
}

}  // namespace

std::string QuotedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + json(name).dump();
  return text;
}

void ScriptActionFailed(const std::string& where, const std::string& action,
                        const std::string& why) {
  LogUi("E " + where + ": script action " + action + ": " + why);
  if (!Ui().failure) Ui().failure = kv::host::ScriptFailure{where, action, why};
}

bool ScriptFailed() { return Ui().failure.has_value(); }

void ResetScriptFailure() { Ui().failure.reset(); }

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

FileDialogAnswer NextFileDialogAnswer(bool) {
  UiState& ui = Ui();
  FileDialogAnswer a;
  if (ui.file_answers.empty()) return a;
  const json f = ui.file_answers.front();
  ui.file_answers.pop_front();
  a.scripted = true;
  if (f.is_string()) {
    a.path = f.get<std::string>();
  } else if (f.is_object() && f.contains("path")) {
    a.path = f["path"].get<std::string>();
  } else {
    a.cancel = true;  // null or {"cancel": true}
  }
  if (f.is_object() && f.contains("cancel") && !f["cancel"].get<bool>()) a.cancel = false;
  if (f.is_object() && f.contains("options") && f["options"].is_number_integer()) {
    a.options_clicks = f["options"].get<int32_t>();
  }
  return a;
}

// One scripted action on a shown window's control. As in dialogs, an action
// the window cannot take (a control the layout left out, a verb the control
// has no use for) is logged as an error and skipped.
// A popup's item by index or by its text; none when it has no such item.
std::optional<int32_t> PopupIndex(const kv::panels::View& popup, const json& item) {
  const auto count = static_cast<int64_t>(popup.items.size());
  if (item.is_number_integer()) {
    const auto n = item.get<int64_t>();
    if (n >= 0 && n < count) return static_cast<int32_t>(n);
    return std::nullopt;
  }
  if (!item.is_string()) return std::nullopt;
  for (int64_t i = 0; i < count; ++i) {
    if (popup.items[static_cast<std::size_t>(i)] == item.get<std::string>()) {
      return static_cast<int32_t>(i);
    }
  }
  return std::nullopt;
}

// A checkbox's scripted value: true, false, 1 or 0.
std::optional<int32_t> CheckboxState(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() && (value == 0 || value == 1)) return value.get<int32_t>();
  return std::nullopt;
}

// A row number of the action, or -1 when it has none.
std::optional<int32_t> RowOf(const json& a, const char* key, int32_t absent) {
  if (!a.contains(key)) return absent;
  if (!a[key].is_number_integer() || a[key] < -1 || a[key] > INT32_MAX) return std::nullopt;
  return a[key].get<int32_t>();
}

// The acts on a table: selecting a row, dragging one row onto a table (of
// the same layout) through the pasteboard, pressing a key ("Delete" or one
// character, with "modifiers" as a number of flags).
void PlayTableAction(const std::shared_ptr<kv::panels::View>& root, const std::string& where,
                     const std::string& verb, kv::panels::View& table, const json& a,
                     const std::function<void(const std::string&)>& fail) {
  if (verb == "select") {
    const std::optional<int32_t> row = RowOf(a, "row", -2);
    if (!row || *row < 0) return fail("needs a row");
    LogUi(where + ": select row " + std::to_string(*row) + " of " + table.name);
    kv::panels::SelectRow(table, *row);
    return;
  }
  if (verb == "key") {
    const std::string key =
        a.contains("char") && a["char"].is_string() ? a["char"].get<std::string>() : "";
    const uint32_t modifiers = a.contains("modifiers") && a["modifiers"].is_number_unsigned()
                                   ? a["modifiers"].get<uint32_t>()
                                   : 0;
    if (key != "Delete" && key.size() != 1) return fail("needs \"Delete\" or one character");
    LogUi(where + ": key " + key + " in " + table.name);
    const char32_t character = key == "Delete" ? 0x7F : static_cast<unsigned char>(key[0]);
    kv::panels::KeyDown(table, kv::panels::KeyEvent{character, modifiers});
    return;
  }
  const std::optional<int32_t> row = RowOf(a, "row", -2);
  const std::optional<int32_t> at = RowOf(a, "at", -1);
  if (!row || *row < 0 || !at) return fail("needs a row and an optional row \"at\"");
  if (!a.contains("to") || !a["to"].is_string()) return fail("needs the table it goes \"to\"");
  kv::panels::View* to = kv::panels::FindControlIn(root, a["to"].get<std::string>());
  if (to == nullptr || to->kind != kv::panels::View::Kind::kTable) return fail("no such table");
  const bool on = a.contains("on") && a["on"].is_boolean() && a["on"].get<bool>();
  LogUi(where + ": drag row " + std::to_string(*row) + " of " + table.name + " to " + to->name +
        " row " + std::to_string(*at) + (on ? " (on)" : ""));
  kv::panels::DragRow(table, *row, *to, *at,
                      on ? kv::panels::DropOperation::kOn : kv::panels::DropOperation::kAbove);
}

// The named views of a panel, depth first, each name once.
void PanelControlNames(const kv::panels::View& view, int32_t depth,
                       std::vector<std::string>* names) {
  constexpr int32_t kMaxPanelDepth = 64;
  if (depth > kMaxPanelDepth) return;
  for (const std::shared_ptr<kv::panels::View>& sub : view.subviews) {
    if (sub == nullptr) continue;
    if (!sub->name.empty() && std::find(names->begin(), names->end(), sub->name) == names->end()) {
      names->push_back(sub->name);
    }
    PanelControlNames(*sub, depth + 1, names);
  }
}

void PlayPanelAction(const std::shared_ptr<kv::panels::View>& root, const std::string& where,
                     const json& a) {
  auto fail = [&](const std::string& why) { ScriptActionFailed(where, a.dump(), why); };
  std::string verb;
  for (const char* v : {"set", "type", "choose", "press", "drag", "key", "select", "click"}) {
    if (a.contains(v)) verb = v;
  }
  if (verb.empty()) {
    return fail(
        "no action verb (a panel action is one of \"set\", \"type\", \"choose\", \"press\", "
        "\"drag\", \"key\", \"select\", \"click\")");
  }
  if (!a[verb].is_string()) return fail("no control named");
  kv::panels::View* c = kv::panels::FindControlIn(root, a[verb].get<std::string>());
  if (c == nullptr) {
    std::vector<std::string> names;
    if (root != nullptr) PanelControlNames(*root, 0, &names);
    return fail(names.empty() ? "no such control"
                              : "no such control (the panel has " + QuotedNames(names) + ")");
  }
  // A user cannot act on a control that is disabled.
  if (!c->enabled) return fail("the control is disabled");
  using Kind = kv::panels::View::Kind;
  if (verb == "drag" || verb == "key" || verb == "select") {
    if (c->kind != Kind::kTable) return fail("not a table");
    return PlayTableAction(root, where, verb, *c, a, fail);
  }
  if (verb == "press") {
    if (c->kind != Kind::kButton) return fail("cannot be pressed");
    LogUi(where + ": press " + c->name);
    return kv::panels::Press(*c);
  }
  if (verb == "click") {
    if (c->kind != Kind::kText) return fail("has no text");
    const std::optional<int32_t> at = RowOf(a, "at", 0);
    if (!at || *at < 0) return fail("needs a character position \"at\"");
    kv::panels::Click(root, *c, *at);
    const kv::panels::TextRange& r = c->selection;
    LogUi(where + ": click " + c->name + " at " + std::to_string(*at) + " -> " +
          (c->first_responder ? "editing, " : "") + "selected " + std::to_string(r.location) + "+" +
          std::to_string(r.length) + " of \"" + c->text + "\"");
    return;
  }
  if (verb == "choose") {
    if (c->kind != Kind::kPopup) return fail("not a popup");
    const std::optional<int32_t> index =
        a.contains("item") ? PopupIndex(*c, a["item"]) : std::nullopt;
    if (!index) {
      return fail("no such item (\"" + c->name + "\" offers " + QuotedNames(c->items) + ")");
    }
    if (!kv::panels::IsItemEnabled(*c, *index)) return fail("the item is disabled");
    LogUi(where + ": choose " + c->name + " = " + a["item"].dump());
    return kv::panels::ChooseItem(*c, *index);
  }
  if (verb == "set" && c->kind == Kind::kCheckbox) {
    const std::optional<int32_t> state =
        a.contains("value") ? CheckboxState(a["value"]) : std::nullopt;
    if (!state) return fail("needs true or false");
    LogUi(where + ": set " + c->name + " = " + a["value"].dump());
    return kv::panels::SetState(*c, *state);
  }
  const char* key = verb == "type" ? "text" : "value";
  if (c->kind != Kind::kText) return fail("has no text");
  if (!a.contains(key) || !a[key].is_string()) return fail("needs a text");
  LogUi(where + ": " + verb + " " + c->name + " = " + a[key].dump());
  kv::panels::EnterText(*c, a[key].get<std::string>());
}

// The scripted actions for a layout, taken off the script first: an action
// may show another window or panel.
std::deque<json> TakePanelActions(const std::string& nib) {
  auto it = Ui().panel_actions.find(nib);
  if (nib.empty() || it == Ui().panel_actions.end()) return {};
  std::deque<json> actions = std::move(it->second);
  Ui().panel_actions.erase(it);
  return actions;
}

std::optional<std::string> ScriptedPath(bool save) {
  if (ScriptFailed()) return std::nullopt;  // the user went no further: cancelled
  const FileDialogAnswer a = NextFileDialogAnswer(save);
  if (!a.scripted || a.cancel || a.path.empty()) return std::nullopt;
  return a.path[0] == '/' ? a.path : kv::host::OutputFolder() + "/" + a.path;
}

// The put-file dialog takes the next "files" answer; its "controls" give the custom controls
// their values by title. Without a script the user saves under the default name in the
// output folder.
kv::panels::PutFileAnswer AnswerPutFile(const kv::panels::PutFileRequest& request) {
  kv::panels::PutFileAnswer answer;
  UiState& ui = Ui();
  json controls;
  if (!ui.file_answers.empty() && ui.file_answers.front().is_object() &&
      ui.file_answers.front().contains("controls")) {
    controls = ui.file_answers.front()["controls"];
  }
  if (ScriptFailed()) {
    LogUi("put-file dialog \"" + request.default_name + "\" " + request.message +
          " -> cancel (the user script stopped)");
    return answer;
  }
  const FileDialogAnswer a = NextFileDialogAnswer(true);
  if (!a.scripted) {
    answer.confirmed = !request.default_name.empty();
    answer.path = kv::host::OutputFolder() + "/" + request.default_name;
  } else if (!a.cancel && !a.path.empty()) {
    answer.confirmed = true;
    answer.path = a.path[0] == '/' ? a.path : kv::host::OutputFolder() + "/" + a.path;
  }
  // As the host's save dialog: the platform's takes no file in a folder that does not exist.
  QVFileSpec chosen{};
  if (answer.confirmed && RefusedSaveAnswer("put-file dialog \"" + request.default_name + "\"",
                                            a.path, answer.path, &chosen)) {
    return kv::panels::PutFileAnswer{};
  }
  std::string shown;
  if (answer.confirmed && controls.is_object()) {
    for (auto c = controls.begin(); c != controls.end(); ++c) {
      answer.controls[c.key()] = c.value().get<int32_t>();
      shown += " " + c.key() + "=" + std::to_string(c.value().get<int32_t>());
    }
  }
  LogUi("put-file dialog \"" + request.default_name + "\" " + request.message + " -> " +
        (answer.confirmed ? answer.path + shown : std::string("cancel")));
  return answer;
}

void InstallPanelResponders() {
  kv::panels::Responders r;
  r.alert = [](const kv::panels::Alert& alert) {
    const auto buttons = static_cast<int32_t>(alert.buttons.size());
    const char* kinds[] = {"warning", "information", "critical"};
    int32_t answer = 1;
    UiState& ui = Ui();
    if (!ui.alert_answers.empty()) {
      const json next = ui.alert_answers.front();
      ui.alert_answers.pop_front();
      if (next.is_number_integer() && next >= 1 && next <= buttons) {
        answer = next.get<int32_t>();
      } else {
        // Never the first button, which goes on: the one named Cancel when there is one.
        for (int32_t b = 1; b <= buttons; ++b) {
          if (alert.buttons[static_cast<std::size_t>(b - 1)] == "Cancel") answer = b;
        }
        ScriptActionFailed(
            std::string("alert [") + kinds[static_cast<int>(alert.style)] + "] " + alert.message,
            next.dump(),
            "not offered (the alert has buttons 1 to " + std::to_string(buttons) + ")");
      }
    }
    // A critical alert tells of a failure, as an error alert does: the run rule counts it so.
    const bool critical = alert.style == kv::panels::AlertStyle::kCritical;
    if (critical) ++Ui().error_alerts;
    Ui().alerts.push_back({critical ? kQVAlertError : 0, alert.message, alert.informative, answer});
    LogUi(std::string("alert [") + kinds[static_cast<int>(alert.style)] + "] " + alert.message +
          ": " + alert.informative + " -> " +
          (answer <= buttons ? alert.buttons[static_cast<std::size_t>(answer - 1)] : "?"));
    return answer;
  };
  r.open_panel = [](const kv::panels::OpenPanel& panel) -> std::optional<std::string> {
    if (ScriptFailed()) {
      LogUi("open panel \"" + panel.title + "\" " + panel.message +
            " -> cancel (the user script stopped)");
      return std::nullopt;
    }
    const FileDialogAnswer a = NextFileDialogAnswer(false);
    if (a.scripted && !a.cancel && a.path.empty()) {
      LogUi("open panel \"" + panel.title + "\" " + panel.message + " -> no choice");
      return std::string();
    }
    std::optional<std::string> chosen;
    if (a.scripted && !a.cancel) {
      chosen = a.path[0] == '/' ? a.path : kv::host::OutputFolder() + "/" + a.path;
    }
    LogUi("open panel \"" + panel.title + "\" " + panel.message + " -> " +
          (chosen ? *chosen : std::string("cancel")));
    return chosen;
  };
  // As the host's own open dialog: a file to open that does not exist stops the script.
  r.open_panel_refused = [](const kv::panels::OpenPanel& panel, const std::string& path) {
    ScriptActionFailed("open panel \"" + panel.title + "\"", json(path).dump(),
                       path + " does not exist; cancelled");
  };
  r.save_panel = [](const kv::panels::SavePanel& panel) -> std::optional<std::string> {
    const std::optional<std::string> chosen = ScriptedPath(true);
    LogUi("save panel \"" + panel.title + "\" " + panel.message + " -> " +
          (chosen ? *chosen : std::string("cancel")));
    return chosen;
  };
  r.window_shown = [](kv::panels::Window& window) {
    const std::string where = "window \"" + window.title + "\" (" + window.nib + ")";
    for (const json& a : TakePanelActions(window.nib)) {
      if (ScriptFailed()) break;
      PlayPanelAction(window.content_view, where, a);
    }
  };
  r.accessory_shown = [](const std::string& nib, kv::panels::View& accessory) {
    // The accessory stays owned by its controller; the actions only borrow it.
    const std::shared_ptr<kv::panels::View> root(&accessory, [](kv::panels::View*) {});
    for (const json& a : TakePanelActions(nib)) {
      if (ScriptFailed()) break;
      PlayPanelAction(root, "accessory (" + nib + ")", a);
    }
  };
  kv::panels::SetResponders(std::move(r));
  kv::panels::SetPutFileResponder(AnswerPutFile);
  // The host's panels are windows of its professional style.
  kv::panels::SetPanelsAnswerIsZarWindow(true);
}

void ResetProgress() {
  EraseProgress();
  Ui().progress.clear();
  Ui().next_progress = 1;
}

const QVUtilitySuite kUtilitySuite = {
    .structSize = sizeof(QVUtilitySuite),
    // Answered by the scripted user, by default with the default button.
    .AlertShow = AlertShowEntry,
    // The message from the bundle's strings.
    .AlertShowResource = AlertShowResource,
    // A host code as an alert from the host's error list; none for 0 and 54.
    .ErrorAlert = ErrorAlert,
    // A platform status as a host code; 1 for any unknown status.
    .ErrorFromOSErr = ErrorFromOSErr,
    // Logged, not heard.
    .Beep = Beep,
    // Fixed by a setting when outputs must be reproducible.
    .CurrentTime = CurrentTimeEntry,
    // A progress window; its id is the answer.
    .ProgressOpen = ProgressOpen,
    // 54 once the scripted user cancels.
    .ProgressUpdate = ProgressUpdate,
    // 47 for a window that is not open.
    .ProgressSetSegment = ProgressSetSegment,
    // Logged with its update count.
    .ProgressClose = ProgressClose,
    // The platform's default allocator.
    .CorvanAllocatorRef = CorvanAllocatorRef,
    // QVErrorAlert's alert with the refused file's path and the system's reason for the code.
    .FileErrorAlert = FileErrorAlert,
};

uint64_t ErrorAlertsShown() { return Ui().error_alerts; }

CommandWatch::CommandWatch()
    : error_alerts_(Ui().error_alerts),
      alerts_(Ui().alerts.size()),
      changes_(kv::host::ChangingUndoStepCount()),
      placed_(FilesPlaced()) {}

bool CommandWatch::ErrorAlertShown() const { return Ui().error_alerts != error_alerts_; }

std::string CommandWatch::FirstAlertOfStyle(int32_t style) const {
  const std::vector<kv::host::AlertRecord>& alerts = Ui().alerts;
  for (std::size_t i = alerts_; i < alerts.size(); ++i) {
    if (alerts[i].style == style) return alerts[i].text;
  }
  return std::string();
}

std::string CommandWatch::LastAlert() const {
  const std::vector<kv::host::AlertRecord>& alerts = Ui().alerts;
  return alerts.size() > alerts_ ? alerts.back().text : std::string();
}

std::string CommandWatch::FirstErrorAlert() const { return FirstAlertOfStyle(kQVAlertError); }

std::string CommandWatch::FirstCaution() const { return FirstAlertOfStyle(kQVAlertInfo); }

bool CommandWatch::Changed() const {
  return kv::host::ChangingUndoStepCount() != changes_ || FilesPlaced() != placed_;
}

kv::host::CommandOutcome JudgeCommand(bool answered_failure, bool answered_cancel,
                                      const std::string& error_alert, bool changed) {
  using kv::host::CommandOutcome;
  // An error alert over nothing made is a failure, whatever the command answered (a bundle
  // may answer "cancelled" after its own alert so that no second one follows).
  const bool told_of_nothing = !error_alert.empty() && !changed;
  if (answered_cancel && !told_of_nothing) return CommandOutcome::kCancelled;
  if (answered_failure || answered_cancel || told_of_nothing) return CommandOutcome::kFailed;
  return error_alert.empty() ? CommandOutcome::kDone : CommandOutcome::kDoneWithWarnings;
}

}  // namespace kvh

namespace kv::host {

using nlohmann::json;

namespace {

// A user script as it is read: nothing of it is taken over before every key has read.
struct StagedScript {
  kvh::UiState ui;
  uint32_t modifiers = 0;
  std::array<std::optional<kv::peers::PeerInstall>, kv::peers::kPeerCount> peers;
};

// Reads one key's value into the staged script: "" or why the script is refused.
using KeyReader = std::string (*)(const json& value, StagedScript* staged);

std::string ReadDialogs(const json& v, StagedScript* staged) {
  if (!v.is_object()) return "\"dialogs\" must map dialog numbers to action lists";
  for (auto d = v.begin(); d != v.end(); ++d) {
    char* end = nullptr;
    const long id = std::strtol(d.key().c_str(), &end, 10);
    if (d.key().empty() || *end != '\0' || id < INT32_MIN || id > INT32_MAX) {
      return "dialog number \"" + d.key() + "\" is not a number";
    }
    if (!d.value().is_array()) return "dialog " + d.key() + ": actions must be a list";
    for (const json& a : d.value()) {
      if (!a.is_object()) return "dialog " + d.key() + ": an action is not an object";
      staged->ui.dialog_actions[static_cast<int32_t>(id)].push_back(a);
    }
  }
  return "";
}

std::string ReadPanels(const json& v, StagedScript* staged) {
  if (!v.is_object()) return "\"panels\" must map layout names to action lists";
  for (auto d = v.begin(); d != v.end(); ++d) {
    if (d.key().empty()) return "a layout name is empty";
    if (!d.value().is_array()) return "layout " + d.key() + ": actions must be a list";
    for (const json& a : d.value()) {
      if (!a.is_object()) return "layout " + d.key() + ": an action is not an object";
      staged->ui.panel_actions[d.key()].push_back(a);
    }
  }
  return "";
}

std::string ReadAlerts(const json& v, StagedScript* staged) {
  if (!v.is_array()) return "\"alerts\" must be a list of answers";
  for (const json& a : v) staged->ui.alert_answers.push_back(a);
  return "";
}

std::string ReadProgress(const json& v, StagedScript* staged) {
  if (!v.is_array()) return "\"progress\" must be a list";
  for (const json& p : v) staged->ui.progress_plans.push_back(p);
  return "";
}

std::string ReadFiles(const json& v, StagedScript* staged) {
  if (!v.is_array()) return "\"files\" must be a list of paths or cancels";
  for (const json& f : v) {
    // Each key an answer object has must be of its type: the dialog reads every one.
    const bool path = f.is_object() && f.contains("path");
    const bool cancel = f.is_object() && f.contains("cancel");
    const bool ok = f.is_string() || f.is_null() ||
                    ((path || cancel) && (!path || f["path"].is_string()) &&
                     (!cancel || f["cancel"].is_boolean()));
    if (!ok) {
      return "a file dialog answer must be a path, null, {\"path\": text} or "
             "{\"cancel\": true or false}";
    }
    if (f.is_object() && f.contains("controls")) {
      const json& c = f["controls"];
      bool numbers = c.is_object();
      for (auto it = c.begin(); numbers && it != c.end(); ++it) {
        numbers = it.value().is_number_integer() &&
                  it.value().get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                  it.value().get<int64_t>() <= std::numeric_limits<int32_t>::max();
      }
      if (!numbers) return "\"controls\" must map control titles to whole numbers";
    }
    staged->ui.file_answers.push_back(f);
  }
  return "";
}

// The modifier keys a script may hold down while its commands run.
std::optional<uint32_t> ModifierBit(const std::string& name) {
  if (name == "option") return kv::events::kOptionKey;
  if (name == "shift") return kv::events::kShiftKey;
  if (name == "control") return kv::events::kControlKey;
  if (name == "command") return kv::events::kCommandKey;
  return std::nullopt;
}

std::string ReadModifiers(const json& v, StagedScript* staged) {
  if (!v.is_array()) return "\"modifiers\" must be a list of key names";
  for (const json& m : v) {
    const std::optional<uint32_t> bit =
        m.is_string() ? ModifierBit(m.get<std::string>()) : std::nullopt;
    if (!bit) return "a modifier must be \"option\", \"shift\", \"control\" or \"command\"";
    staged->modifiers |= *bit;
  }
  return "";
}

// Each peer reads its own section (platform/peers/kvpeertable.h).
std::string ReadPeers(const json& v, StagedScript* staged) {
  if (!v.is_object()) return "\"peers\" must map peer names to their scripts";
  for (auto p = v.begin(); p != v.end(); ++p) {
    const kv::peers::PeerRow* peer = kv::peers::FindPeer(p.key());
    if (peer == nullptr || peer->parse_section == nullptr) {
      return "unknown peer \"" + p.key() + "\"";
    }
    std::string why;
    std::optional<kv::peers::PeerInstall> install = peer->parse_section(p.value().dump(), &why);
    if (!install) return why;
    staged->peers[static_cast<std::size_t>(peer - kv::peers::Peers().data())] = std::move(install);
  }
  return "";
}

// The windows' script is staged beside the windows it plays on (user/kvwindows.cpp).
std::string ReadWindows(const json& v, StagedScript* /*staged*/) {
  return kvh::StageWindowScript("windows", v);
}

std::string ReadRunner(const json& v, StagedScript* /*staged*/) {
  return kvh::StageWindowScript("runner", v);
}

struct UserScriptKey {
  const char* key;
  const char* shape;
  const char* description;
  KeyReader read;
};

// Every key a user script may hold; docs/user-script.md documents each of them, and a test
// holds the two together.
constexpr std::size_t kUserScriptKeyCount = 9;
constexpr std::array<UserScriptKey, kUserScriptKeyCount> kUserScriptKeys = {{
    {
        .key = "dialogs",
        .shape = "{\"<resource id>\": [action, ...]}",
        .description = "the host's dialogs by resource number, action after action",
        .read = ReadDialogs,
    },
    {
        .key = "panels",
        .shape = "{\"<layout name>\": [action, ...]}",
        .description = "a window or a panel's accessory view of that layout when it is shown",
        .read = ReadPanels,
    },
    {
        .key = "alerts",
        .shape = "[answer, ...]",
        .description = "alerts in turn: a button's name or number",
        .read = ReadAlerts,
    },
    {
        .key = "files",
        .shape = "[answer, ...]",
        .description = "save and open dialogs and panels in turn: a path or a cancel",
        .read = ReadFiles,
    },
    {
        .key = "progress",
        .shape = "[{\"cancelAt\": n}, ...]",
        .description = "progress windows in turn: the update at which the user cancels",
        .read = ReadProgress,
    },
    {
        .key = "modifiers",
        .shape = "[\"option\" | \"shift\" | \"control\" | \"command\", ...]",
        .description = "the modifier keys held while the commands run",
        .read = ReadModifiers,
    },
    {
        .key = "peers",
        .shape = "{\"<peer name>\": section}",
        .description = "the simulated sibling applications, each read by its own row",
        .read = ReadPeers,
    },
    {
        .key = "windows",
        .shape = "[[action, ...], ...]",
        .description = "windows that are not modal, one action list each in the order shown",
        .read = ReadWindows,
    },
    {
        .key = "runner",
        .shape = "[answer, ...]",
        .description = "the effect runner's calls in turn: render, cancel or fail",
        .read = ReadRunner,
    },
}};

const UserScriptKey* FindUserScriptKey(const std::string& key) {
  for (const UserScriptKey& k : kUserScriptKeys) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

}  // namespace

std::vector<UserScriptKeyInfo> UserScriptKeys() {
  std::vector<UserScriptKeyInfo> keys;
  for (const UserScriptKey& k : kUserScriptKeys) keys.push_back({k.key, k.shape, k.description});
  return keys;
}

int32_t LoadUserScript(std::string_view json_text, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return int32_t{kQVErrBadArgument};
  };
  json doc;
  // Bounded in depth here: its actions, peers' sections and unused answers are printed whole.
  if (const kvh::JsonRefusal refused = kvh::ParseJsonText(json_text, &doc);
      refused.kind != kvh::JsonRefusal::Kind::kNone) {
    return fail(refused.why);
  }
  if (!doc.is_object()) return fail("the user script is not a JSON object");
  StagedScript staged;
  kvh::StageWindowScriptReset();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const UserScriptKey* key = FindUserScriptKey(it.key());
    if (key == nullptr) return fail("unknown user script key \"" + it.key() + "\"");
    if (const std::string why = key->read(it.value(), &staged); !why.empty()) return fail(why);
  }
  kvh::UiState& ui = kvh::Ui();
  ui.dialog_actions = std::move(staged.ui.dialog_actions);
  ui.panel_actions = std::move(staged.ui.panel_actions);
  ui.alert_answers = std::move(staged.ui.alert_answers);
  ui.progress_plans = std::move(staged.ui.progress_plans);
  ui.file_answers = std::move(staged.ui.file_answers);
  ui.failure.reset();
  kvh::CommitWindowScript();
  kv::events::SetCurrentKeyModifiers(staged.modifiers);
  // The peers are installed under the root of a running host only.
  if (!Running()) return kQVNoErr;
  for (const std::optional<kv::peers::PeerInstall>& install : staged.peers) {
    if (!install) continue;
    if (const kv::peers::PeerInstallResult r = (*install)(RootPath()); !r.failure.empty()) {
      return fail(r.failure);
    }
  }
  return kQVNoErr;
}

void ClearUserScript() {
  kvh::UiState& ui = kvh::Ui();
  ui.dialog_actions.clear();
  ui.panel_actions.clear();
  ui.alert_answers.clear();
  ui.progress_plans.clear();
  ui.file_answers.clear();
  ui.failure.reset();
  kvh::ClearWindowScript();
  kv::events::SetCurrentKeyModifiers(0);
}

const std::optional<ScriptFailure>& FirstScriptFailure() { return kvh::Ui().failure; }

std::vector<std::string> UnusedScriptAnswers() {
  const kvh::UiState& ui = kvh::Ui();
  std::vector<std::string> unused;
  auto each = [&](const std::string& what, const std::deque<json>& answers) {
    for (const json& a : answers) unused.push_back(what + ": " + a.dump());
  };
  for (const auto& [id, actions] : ui.dialog_actions) each("dialog " + std::to_string(id), actions);
  for (const auto& [nib, actions] : ui.panel_actions) each("layout " + nib, actions);
  each("alert answer", ui.alert_answers);
  each("file dialog answer", ui.file_answers);
  each("progress plan", ui.progress_plans);
  return unused;
}

const std::vector<AlertRecord>& Alerts() { return kvh::Ui().alerts; }
void CancelAtProgressUpdate(uint32_t nth) { kvh::Ui().cancel_countdown = nth; }

void ClearUiLog() {
  kvh::ClearLog();
  kvh::Ui().alerts.clear();
}

}  // namespace kv::host
