// Headless panels, alerts, layouts and the bundle registry.
#include "platform/panels/kvpanels.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels_private.h"

namespace kv::panels {

namespace {

// The one shared record; Reset assigns a fresh State, so each initializer here is also what a
// reset restores, such as the language going back to "English".
struct State {
  // The transparent comparator lets BundlePathWithIdentifier look up a string_view directly,
  // without building a std::string.
  std::map<std::string, std::string, std::less<>> bundles;
  std::string main_identifier;
  std::string main_path;
  std::string language = "English";
  std::map<std::string, NibFactory> nibs;
  Responders responders;
  std::vector<std::string> log;
  bool framework_available = true;
  std::optional<bool> zar_answer;
  // Stop codes of the modal runs in progress, innermost last.
  std::vector<std::optional<int32_t>> modal_stops;
};

State& S() {
  static State state;
  return state;
}

// The last return only catches a value outside the enum, such as one cast from an integer.
constexpr const char* StyleName(AlertStyle style) {
  switch (style) {
    case AlertStyle::kWarning:
      return "warning";
    case AlertStyle::kInformational:
      return "informational";
    case AlertStyle::kCritical:
      return "critical";
  }
  return "warning";
}

// The strings table of one localization; empty when missing or malformed.
nlohmann::json ReadTable(const std::string& bundle_path, const std::string& language) {
  // Read afresh on each call, with nothing cached: bundle "/B" with language "French" reads
  // "/B/Contents/Resources/French.lproj/Localizable.json".
  std::ifstream in(bundle_path + "/Contents/Resources/" + language + ".lproj/Localizable.json",
                   std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value instead of throwing; the
  // is_object test turns that, or an array root, into an empty table.
  nlohmann::json table = nlohmann::json::parse(text.str(), nullptr, false);
  return table.is_object() ? table : nlohmann::json::object();
}

}  // namespace

void RegisterBundle(const std::string& identifier, const std::string& path) {
  S().bundles[identifier] = path;
}
void UnregisterBundle(const std::string& identifier) { S().bundles.erase(identifier); }

std::optional<std::string> BundlePathWithIdentifier(std::string_view identifier) {
  const auto it = S().bundles.find(identifier);
  if (it == S().bundles.end()) return std::nullopt;
  return it->second;
}

void SetMainBundle(const std::string& identifier, const std::string& path) {
  S().main_identifier = identifier;
  S().main_path = path;
}
const std::string& MainBundleIdentifier() { return S().main_identifier; }
const std::string& MainBundlePath() { return S().main_path; }
void SetLanguage(const std::string& language) { S().language = language; }

std::string LocalizedString(const std::string& bundle_path, const std::string& key,
                            const std::string& fallback) {
  // Tries the chosen language, then "English", and with English chosen reads the same table twice.
  // Example: "Open" missing from French but "Open File" in English answers "Open File"; a key
  // holding a number in both answers the fallback.
  for (const std::string& language : {S().language, std::string("English")}) {
    const nlohmann::json table = ReadTable(bundle_path, language);
    const auto it = table.find(key);
    if (it != table.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool PrepareFrameworkForHost() { return S().framework_available; }
void SetFrameworkAvailable(bool available) { S().framework_available = available; }

namespace {

// The user acts on the accessory before answering the panel it sits in.
void ShowAccessory(const std::shared_ptr<View>& accessory, const std::string& nib) {
  // A null accessory is neither logged nor handed to the responder.
  if (!accessory) return;
  S().log.push_back("accessory " + (nib.empty() ? accessory->name : nib) + " shown");
  // Copied so that a responder which replaces the responders does not destroy the function while
  // it runs.
  const auto user = S().responders.accessory_shown;
  if (user) user(nib, *accessory);
}

}  // namespace

int32_t RunAlert(const Alert& alert) {
  // Without a responder the answer is 1, the default button.
  const int32_t answer = S().responders.alert ? S().responders.alert(alert) : 1;
  S().log.push_back(std::string("alert ") + StyleName(alert.style) + " \"" + alert.message +
                    "\" \"" + alert.informative + "\" -> " + std::to_string(answer));
  return answer;
}

std::optional<std::string> RunOpenPanel(const OpenPanel& panel) {
  ShowAccessory(panel.accessory, panel.accessory_nib);
  std::optional<std::string> chosen;
  if (S().responders.open_panel) chosen = S().responders.open_panel(panel);
  // An empty path passes unchecked, since it stands for a panel ended with neither OK nor cancel;
  // only non-empty paths must exist.
  if (chosen && !chosen->empty() && !kv::files::Exists(*chosen)) {
    // The platform's panel lists what is there: a missing file cannot be chosen.
    S().log.push_back("open panel \"" + panel.title + "\" refused " + *chosen +
                      ": it does not exist");
    if (S().responders.open_panel_refused) S().responders.open_panel_refused(panel, *chosen);
    chosen.reset();
  }
  std::string types;
  for (const std::string& t : panel.file_types) types += (types.empty() ? "" : ",") + t;
  S().log.push_back("open panel \"" + panel.title + "\" \"" + panel.message + "\" [" + types +
                    "] -> " + (chosen ? *chosen : std::string("cancel")));
  return chosen;
}

std::optional<std::string> RunSavePanel(const SavePanel& panel) {
  ShowAccessory(panel.accessory, panel.accessory_nib);
  std::optional<std::string> chosen;
  if (S().responders.save_panel) chosen = S().responders.save_panel(panel);
  // The ending is appended when the answer lacks it, compared case-sensitively: with type "aif",
  // "/tmp/mix" becomes "/tmp/mix.aif", "/tmp/mix.aif" stays, "/tmp/mix.AIF" becomes
  // "/tmp/mix.AIF.aif". The size test keeps compare from starting before the string, so "" becomes
  // ".aif".
  if (chosen && !panel.required_type.empty()) {
    const std::string ending = "." + panel.required_type;
    if (chosen->size() < ending.size() ||
        chosen->compare(chosen->size() - ending.size(), ending.size(), ending) != 0) {
      *chosen += ending;
    }
  }
  S().log.push_back("save panel \"" + panel.title + "\" \"" + panel.message + "\" [" +
                    panel.required_type + "] -> " + (chosen ? *chosen : std::string("cancel")));
  return chosen;
}

std::optional<bool> PanelsAnswerIsZarWindow() { return S().zar_answer; }
void SetPanelsAnswerIsZarWindow(std::optional<bool> answer) { S().zar_answer = answer; }

void SetResponders(Responders responders) { S().responders = std::move(responders); }

void RegisterNib(const std::string& name, NibFactory factory) {
  S().nibs[name] = std::move(factory);
}
bool HasNib(const std::string& name) { return S().nibs.count(name) != 0; }
void UnregisterNib(const std::string& name) { S().nibs.erase(name); }

std::optional<std::vector<NibObject>> LoadNib(const std::string& name) {
  const auto it = S().nibs.find(name);
  // A name registered with an empty factory counts as missing here, even though HasNib answers
  // true for it.
  if (it == S().nibs.end() || !it->second) {
    S().log.push_back("nib " + name + " missing");
    return std::nullopt;
  }
  S().log.push_back("nib " + name + " loaded");
  // Each window is stamped with the layout name, and its content view, like each plain view, gets
  // the registered classes prepared, so a loaded view behaves as the class its class_name names.
  std::vector<NibObject> objects = it->second();
  for (NibObject& o : objects) {
    if (o.window) o.window->nib = name;
    if (o.window) internal::PrepareRegisteredClasses(o.window->content_view);
    internal::PrepareRegisteredClasses(o.view);
  }
  return objects;
}

void ShowWindow(Window& window) {
  window.visible = true;
  S().log.push_back("window \"" + window.title + "\" shown");
  // A copy: the user's actions may replace the responders.
  const std::function<void(Window&)> user = S().responders.window_shown;
  if (user) user(window);
}

void CloseWindow(Window& window) {
  window.visible = false;
  S().log.push_back("window \"" + window.title + "\" closed");
}

void StartAnimation(View& indicator) {
  indicator.animating = true;
  S().log.push_back("progress " + indicator.name + " animating");
}

namespace {

// Pre-order depth-first: the root matches first, then each subview's whole subtree in order, so
// with duplicate names the earliest in that order wins; a null view ends its branch.
View* FindIn(const std::shared_ptr<View>& view, std::string_view name) {
  if (!view) return nullptr;
  if (view->name == name) return view.get();
  for (const std::shared_ptr<View>& sub : view->subviews) {
    if (View* found = FindIn(sub, name)) return found;
  }
  return nullptr;
}

}  // namespace

View* FindControl(Window& window, std::string_view name) {
  return FindIn(window.content_view, name);
}

View* FindControlIn(const std::shared_ptr<View>& root, std::string_view name) {
  return FindIn(root, name);
}

int32_t RunModalForWindow(Window& window) {
  // Each run pushes its own stop slot and keeps its 1-based depth; nested runs started by the
  // user's actions push and pop above it, and the slot is indexed afresh because those pushes may
  // reallocate the vector.
  S().modal_stops.emplace_back();
  const std::size_t depth = S().modal_stops.size();
  S().log.push_back("modal window \"" + window.title + "\" runs");
  ShowWindow(window);
  // Only when the user's actions left the run going is the default button pressed, as Return
  // would; its action may then stop the run.
  if (!S().modal_stops[depth - 1] && !window.default_button.empty()) {
    if (View* button = FindControl(window, window.default_button)) Press(*button);
  }
  // Example: a window_shown responder pressing "ok", whose action stops with 1, answers 1; if
  // nothing stops the run, not even the default button, it answers kModalAborted (-1001).
  const int32_t code = S().modal_stops[depth - 1].value_or(kModalAborted);
  // Pops this run's slot, together with any a nested run left above it.
  S().modal_stops.resize(depth - 1);
  S().log.push_back("modal window \"" + window.title + "\" stopped with " + std::to_string(code));
  return code;
}

void StopModalWithCode(int32_t code) {
  // The first stop of a run wins; later stops in the same run, and stops with no run going, are
  // ignored.
  if (S().modal_stops.empty() || S().modal_stops.back()) return;
  S().modal_stops.back() = code;
}

void Press(View& control) {
  S().log.push_back("button " + control.name + " pressed");
  // Unlike Click, a press is not refused for a disabled control, and it is logged even with no
  // action.
  if (control.action) control.action(control);
}

void EnterText(View& field, const std::string& text) {
  // The formatter shapes the text first, so the log, binding and action all see the shaped text:
  // an integer field typed " 12ab" holds "12".
  field.text = field.formatter ? field.formatter(text) : text;
  S().log.push_back("text " + field.name + " = \"" + field.text + "\"");
  if (field.binding) {
    const std::string entered = field.text;  // the binding may set the field's text itself
    field.binding(field, entered);
  }
  if (field.action) field.action(field);
}

void SetState(View& checkbox, int32_t state) {
  checkbox.state = state;
  S().log.push_back("checkbox " + checkbox.name + " = " + std::to_string(state));
  if (checkbox.action) checkbox.action(checkbox);
}

void ChooseItem(View& popup, int32_t index) {
  popup.selected = index;
  // The index is stored even when out of range; only a valid one adds the item to the log: items
  // {"A", "B"} with index 1 log = 1 "B", index 5 logs = 5.
  const bool known = index >= 0 && static_cast<std::size_t>(index) < popup.items.size();
  S().log.push_back("popup " + popup.name + " = " + std::to_string(index) +
                    (known ? " \"" + popup.items[static_cast<std::size_t>(index)] + "\"" : ""));
  if (popup.action) popup.action(popup);
}

void Click(const std::shared_ptr<View>& window, View& view, int32_t at) {
  if (!view.enabled) return;
  S().log.push_back("click " + view.name + " at " + std::to_string(at));
  if (view.mouse_down) {
    // A copy: the handler may replace the view's handler.
    const auto handler = view.mouse_down;
    handler(window, view, at);
  } else if (view.kind == View::Kind::kText) {
    TextFieldMouseDown(window, view, at);
  }
}

void TextFieldMouseDown(const std::shared_ptr<View>& window, View& field, int32_t at) {
  // Its false answer, for a field not under window, is ignored: the insertion point still moves.
  MakeFirstResponder(window, field);
  // The length is capped at INT32_MAX so the cast cannot wrap; with text "abc", a click at 7 puts
  // the insertion point at 3, and one at -2 at 0.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(field.text.size(), INT32_MAX));
  field.selection = TextRange{.location = std::clamp(at, 0, length), .length = 0};
}

bool MakeFirstResponder(const std::shared_ptr<View>& window, View& view) {
  std::vector<View*> under;
  // Gathers every view under window on an explicit stack, skipping null subviews, before changing
  // anything, so a view outside the window leaves all flags as they were.
  for (std::vector<View*> pending{window.get()}; !pending.empty();) {
    View* v = pending.back();
    pending.pop_back();
    if (v == nullptr) continue;
    under.push_back(v);
    for (const std::shared_ptr<View>& sub : v->subviews) pending.push_back(sub.get());
  }
  if (std::find(under.begin(), under.end(), &view) == under.end()) return false;
  // The flag is set true only for the target and false for every other gathered view, so at most
  // one of them holds it afterwards.
  for (View* v : under) v->first_responder = v == &view;
  return true;
}

View* FirstResponder(const std::shared_ptr<View>& window) {
  // Searches in the same stack order, later subviews before earlier ones, and answers the first
  // flagged view; nullptr when none is flagged or window is null.
  for (std::vector<View*> pending{window.get()}; !pending.empty();) {
    View* v = pending.back();
    pending.pop_back();
    if (v == nullptr) continue;
    if (v->first_responder) return v;
    for (const std::shared_ptr<View>& sub : v->subviews) pending.push_back(sub.get());
  }
  return nullptr;
}

void SelectText(View& field) {
  field.selection = TextRange{
      .location = 0,
      .length = static_cast<int32_t>(std::min<std::size_t>(field.text.size(), INT32_MAX))};
}

// A reference to the live log: later lines appear in it, and it stays valid across Reset, which
// assigns to the State rather than destroying it.
const std::vector<std::string>& Log() { return S().log; }
void ClearLog() { S().log.clear(); }

void Reset() {
  // View classes and platform windows are kept outside State, so each needs its own reset after
  // the assignment.
  S() = State{};
  internal::ResetViewClasses();
  internal::ClosePlatformWindows();
}

void internal::LogLine(std::string line) { S().log.push_back(std::move(line)); }

}  // namespace kv::panels
