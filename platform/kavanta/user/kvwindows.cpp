// Windows that are not modal, played by the scripted user: floating panels,
// the containers, sliders, bars, buttons and player views made in them, the
// parameter controls of a parsed effect, and the user script's "windows"
// and "runner" sections.
//
// A window is a dialog record that does not run: it is on screen once
// shown, and the host keeps it (one reference) until it is closed with
// (3,8) or the host quits. Each window shown takes the next entry of the
// script's "windows" list, in the order the windows appear; the entries are
// played when the host is idle (kv::host::PlayWindowScripts), never inside
// the plug-in call that showed the window.
#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>

#include "host/QVImages.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/kavanta/user/kvviews_private.h"

namespace kvh {
namespace {

using nlohmann::json;

// Both accessors reach into the one user record, so every function here shares the same window
// list, pending scripts and staged script.
WindowState& Windows() { return TheUser().windows; }
WindowScript& Script() { return TheUser().window_script; }

// Only a block that AsViewBlock recognises and that is flagged as a window passes. A view inside a
// window gives null, so WindowSelect answers it with a bad-argument code.
ViewBlock* AsWindow(const void* p) {
  ViewBlock* v = AsViewBlock(p);
  return (v != nullptr && v->window) ? v : nullptr;
}

// Copies a rectangle, or the empty one.
QVRect RectOr(const QVRect* r) { return r != nullptr ? *r : QVRect{}; }

// The bytes of a value as a text, to tell whether it changed.
std::string ValueSnapshot(const Value* v) {
  // An absent entry gives the empty snapshot. A present value always starts with its type bytes,
  // so the key appearing or vanishing counts as a change.
  if (v == nullptr) return std::string();
  // The type goes first, so two values of different types with equal payload bytes still differ.
  std::string s(reinterpret_cast<const char*>(&v->type), sizeof v->type);
  // A string by its text; anything else by its bytes, which hold a reference's pointer.
  if (v->type == kQVTypeString && v->ref != nullptr)
    s += static_cast<const char*>(v->ref);
  else
    s.append(reinterpret_cast<const char*>(v->bytes), sizeof v->bytes);
  return s;
}

// For a selection from 2 to 5 this gives "2..5"; it is used only in log lines.
std::string SelectionText(const ViewBlock& t) {
  return std::to_string(t.sel_start) + ".." + std::to_string(t.sel_end);
}

// Plays one action of a window's script entry.
void PlayWindowAction(ViewBlock* w, const json& a) {
  // Every refusal below returns through this lambda, so nothing after a failed check runs. The log
  // gets the window, the action's JSON text and the reason.
  auto fail = [&](const std::string& why) { ScriptActionFailed(DescribeView(*w), a.dump(), why); };
  if (!a.is_object()) return fail("not an object");
  // A "ticks" key is looked at before any other key, so an object that also names a control only
  // advances time. For example, {"ticks": 30} advances the host by 30 ticks.
  if (a.contains("ticks")) {
    const json& n = a["ticks"];
    if (!n.is_number_integer() || n < 0 || n > 100000) return fail("needs a number of ticks");
    LogUi(DescribeView(*w) + ": ticks " + std::to_string(n.get<int32_t>()));
    kv::host::AdvanceTicks(n.get<int32_t>());
    return;
  }
  // When both "select" and "type" are present, "select" wins, and `verb` picks the key that names
  // the control.
  const bool select = a.contains("select");
  const char* verb = select ? "select" : "type";
  if (select || a.contains("type")) {
    if (!a[verb].is_string()) return fail("no control named");
    ViewBlock* t = FindViewControl(w, a[verb].get<std::string>());
    if (t == nullptr) return fail(NoSuchControl(w));
    // A control that is not a text view refuses "select", but "type" on it is handed whole to the
    // generic view action.
    if (!t->text_view) {
      if (select) return fail("not a text view");
      PlayViewAction(w, a);
      return;
    }
    // The length is widened to 64 bits so that adding the typed text's length on the check further
    // down cannot overflow.
    const auto length = static_cast<int64_t>(t->text.size());
    if (select) {
      const json& s = a.contains("start") ? a["start"] : json();
      const json& e = a.contains("end") ? a["end"] : json();
      // The selection must keep 0 <= start <= end <= length. With the text "hello", start 1 and
      // end 5 are accepted, but end 6 is refused.
      if (!s.is_number_integer() || !e.is_number_integer() || s < 0 || s > e || e > length) {
        return fail("needs a start and an end within the text");
      }
      t->sel_start = s.get<int32_t>();
      t->sel_end = e.get<int32_t>();
      LogUi(DescribeView(*w) + ": select " + t->name + " " + SelectionText(*t));
      return;
    }
    if (!a.contains("text") || !a["text"].is_string()) return fail("needs a text");
    const std::string text = a["text"].get<std::string>();
    if (length + static_cast<int64_t>(text.size()) > INT32_MAX) return fail("the text is too long");
    // Typing replaces the selection. With "hello" and a selection of 1..3, typing "XY" gives
    // "hXYlo", and the caret lands at 3..3.
    t->text.replace(static_cast<std::size_t>(t->sel_start),
                    static_cast<std::size_t>(t->sel_end - t->sel_start), text);
    t->sel_start += static_cast<int32_t>(text.size());
    t->sel_end = t->sel_start;
    // This flag is what TextViewOf reports back to the host.
    t->modified = true;
    LogUi(DescribeView(*w) + ": type " + t->name + " \"" + text + "\"");
    return;
  }
  // Anything that is not ticks, select or type goes first to the document actions. Only when those
  // decline it does it go to the generic view actions.
  if (PlayDocumentAction(w, a)) return;
  PlayViewAction(w, a);
}

// This drops the reference that WindowShown took for each unplayed entry, without playing any of
// its actions.
void ReleasePending() {
  WindowState& ws = Windows();
  for (PendingScript& p : ws.pending) QVMemoryPtrRelease(p.window);
  ws.pending.clear();
}

// Reads one section of the script into the staged state; "" or why not.
std::string StageList(const json& v, const char* what, bool lists, std::deque<json>* out) {
  // The check stops at the first bad element, and elements before it have already been pushed into
  // `out`. Nothing reaches the live script until CommitWindowScript.
  if (!v.is_array()) return std::string("\"") + what + "\" must be a list";
  for (const json& e : v) {
    // For "windows" each element must be a list of objects. What each action means is checked only
    // when PlayWindowAction plays it.
    if (lists) {
      if (!e.is_array()) return std::string("\"") + what + "\": each window's actions are a list";
      for (const json& a : e) {
        if (!a.is_object()) return std::string("\"") + what + "\": an action is not an object";
      }
    } else {
      // Every key an answer has is read as its type: one of another type
      // refuses the script here, not the render that meets it.
      bool ok = e.is_string() && e == "ok";
      if (e.is_object()) {
        ok = e.contains("cancel") || e.contains("answer") || e.contains("error");
        ok = ok && (!e.contains("cancel") || e["cancel"].is_boolean());
        ok = ok && (!e.contains("answer") || e["answer"].is_number_integer());
        ok = ok && (!e.contains("error") || e["error"].is_string());
        for (const char* k : {"start", "end"}) {
          ok = ok && (!e.contains(k) || e[k].is_number_integer());
        }
      }
      if (!ok) {
        return std::string("\"") + what +
               "\": an answer is \"ok\", {\"cancel\": true}, {\"answer\": code} or "
               "{\"error\": text, \"start\": n, \"end\": n}, each key of its type";
      }
    }
    out->push_back(e);
  }
  return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// What kvviews.cpp and the host's life call.

void WindowShown(ViewBlock* w) {
  // A second show of an already shown window takes no script entry. After CloseWindow clears
  // `shown`, showing the window again takes the next entry.
  if (w->shown) return;
  w->shown = true;
  Windows().last_shown = w;
  LogUi(DescribeView(*w) + " shown: " + w->title);
  WindowScript& script = Script();
  // Once the "windows" list runs out, windows still show, but they have no script.
  if (script.entries.empty()) return;
  PendingScript p;
  // This extra reference keeps the block alive if the window closes before the idle pass.
  // PlayWindowScripts or ReleasePending gives it back.
  p.window = static_cast<ViewBlock*>(QVMemoryPtrUse(w));
  // Entries are consumed from the front, so the n-th window shown gets the n-th entry.
  for (const json& a : script.entries.front()) p.actions.push_back(a);
  script.entries.pop_front();
  Windows().pending.push_back(std::move(p));
}

void CloseWindow(ViewBlock* w) {
  WindowState& ws = Windows();
  auto it = std::find(ws.windows.begin(), ws.windows.end(), w);
  // Being in the open list is the only test of being open, so a second close of the same window
  // does nothing.
  if (it == ws.windows.end()) return;  // closed already
  ws.windows.erase(it);
  // This reference keeps the window alive across the handler calls below. It is balanced by the
  // last release in this function.
  QVMemoryPtrUse(w);
  std::vector<ViewBlock*> views;
  CollectViews(w, &views);
  // Every collected view is pinned while the handlers run, so a handler that releases another view
  // cannot free it in the middle of the loop.
  for (ViewBlock* v : views) QVMemoryPtrUse(v);
  // Children first, the window last: each hears the disposal while its
  // window still holds it.
  for (auto v = views.rbegin(); v != views.rend(); ++v) {
    SendToHandler(*v, kQVMsgViewClass, 3, nullptr);
  }
  for (ViewBlock* v : views) QVMemoryPtrRelease(v);
  LogUi(DescribeView(*w) + " closed");
  // Clearing `shown` is what stops a pending script for this window in PlayWindowScripts.
  w->shown = false;
  // The child list is swapped out before any release, so a release cannot touch `w->children`
  // while the loop walks it. Each child loses its owner and parent links and the window's
  // reference.
  std::vector<ViewBlock*> children;
  children.swap(w->children);
  for (ViewBlock* c : children) {
    c->owner = nullptr;
    c->parent = nullptr;
    QVMemoryPtrRelease(c);
  }
  BindView(w, nullptr);
  QVMemoryPtrRelease(w);  // the host's own reference
  QVMemoryPtrRelease(w);
}

// The views of every open window are gathered and pinned, and each view's watched value is
// compared with its last snapshot. On a change, the new snapshot is stored and message 11 is sent
// with the key.
void NotifyKeyWatchers() {
  std::vector<ViewBlock*> views;
  for (ViewBlock* w : Windows().windows) CollectViews(w, &views);
  for (ViewBlock* v : views) QVMemoryPtrUse(v);
  for (ViewBlock* v : views) {
    QVDictInt* dict = v->watch_key != 0 ? BoundDictOf(v) : nullptr;
    // The magic value is checked again for each view because handlers called earlier in this loop
    // run in between. The pin only keeps the memory readable.
    if (dict != nullptr && v->magic == kViewMagic) {
      std::string now = ValueSnapshot(FindEntry(dict, v->watch_key));
      // Only a change fires. ViewSetKey takes the baseline snapshot, so setting a key never fires
      // by itself.
      if (now != v->watch_seen) {
        v->watch_seen = std::move(now);
        SendToHandler(v, 11, v->watch_key, nullptr);
      }
    }
  }
  for (ViewBlock* v : views) QVMemoryPtrRelease(v);
}

// Answers come off the "runner" list in script order. Once it is empty every caller gets nullopt.
std::optional<json> NextRunnerAnswer() {
  WindowScript& ws = Script();
  if (ws.runner.empty()) return std::nullopt;
  json next = ws.runner.front();
  ws.runner.pop_front();
  return next;
}

// The two flags record which sections the script named since the last reset.
void StageWindowScriptReset() {
  WindowScript& ws = Script();
  ws.staged_entries.clear();
  ws.staged_runner.clear();
  ws.staged_windows = false;
  ws.staged_runner_set = false;
}

// Any key other than "windows" is staged as the runner list.
std::string StageWindowScript(const std::string& key, const json& value) {
  WindowScript& ws = Script();
  if (key == "windows") {
    ws.staged_windows = true;
    return StageList(value, "windows", true, &ws.staged_entries);
  }
  ws.staged_runner_set = true;
  return StageList(value, "runner", false, &ws.staged_runner);
}

// Both live lists are replaced by what was staged since the last reset, so a section not staged
// leaves its live list empty.
void CommitWindowScript() {
  WindowScript& ws = Script();
  ws.entries = std::move(ws.staged_entries);
  ws.runner = std::move(ws.staged_runner);
  StageWindowScriptReset();
}

// Windows already shown stay open; only the remaining entries, the runner answers and the unplayed
// pending scripts go.
void ClearWindowScript() {
  WindowScript& ws = Script();
  ws.entries.clear();
  ws.runner.clear();
  ReleasePending();
}

// Pending scripts are released first, so none plays for a window that is about to close. Each
// CloseWindow removes the last entry, which is what lets the loop end.
void CloseAllWindows() {
  ReleasePending();
  while (!Windows().windows.empty()) CloseWindow(Windows().windows.back());
}

// ---------------------------------------------------------------------------
// Suite entries.

QVView* WindowCreateFloating(int32_t, QVHandlerProc handler, const char* name, const QVRect* rect,
                             int32_t, const char* title) {
  // A floating window starts hidden and not shown. Its entry in the window list stands for the
  // host's reference, which CloseWindow releases.
  return Guarded("QVWindowCreateFloating", [&]() -> QVView* {
    ViewBlock* w = NewViewBlock(Kind::kDialog);
    if (w == nullptr) return nullptr;
    w->window = true;
    w->hidden = true;
    if (handler != nullptr) w->handler = handler;
    if (name != nullptr) w->name = name;
    if (title != nullptr) w->title = title;
    w->rect = RectOr(rect);
    Windows().windows.push_back(w);
    return reinterpret_cast<QVView*>(w);
  });
}

// This only reports state: no error once the window is shown, and a general error before the first
// show or after a close.
int32_t WindowSelect(QVView* window) {
  return Guarded("QVWindowSelect", [&] {
    ViewBlock* w = AsWindow(window);
    if (w == nullptr) return int32_t{kQVErrBadArgument};
    return w->shown ? int32_t{kQVNoErr} : int32_t{kQVErrGeneral};
  });
}

// Hiding sets `hidden` but leaves `shown` alone, so a hidden window still counts as open and
// shown.
int32_t ViewShow(QVView* view, int32_t show) {
  return Guarded("QVViewShow", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->hidden = show == 0;
    if (v->window && show != 0) WindowShown(v);
    // Showing a view of a document window shows the window.
    ViewBlock* w = v->owner;
    // Showing any view owned by a document window also unhides that window and shows it.
    if (!v->window && show != 0 && w != nullptr && w->document) {
      w->hidden = false;
      WindowShown(w);
    }
    return int32_t{kQVNoErr};
  });
}

// The snapshot taken here is the baseline, so NotifyKeyWatchers reports only changes made after
// the key was set.
int32_t ViewSetKey(QVView* view, const char* name) {
  return Guarded("QVViewSetKey", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr || name == nullptr || *name == '\0') return int32_t{kQVErrBadArgument};
    v->watch_key = InternKey(name);
    QVDictInt* dict = BoundDictOf(v);
    v->watch_seen = dict == nullptr ? std::string() : ValueSnapshot(FindEntry(dict, v->watch_key));
    return int32_t{kQVNoErr};
  });
}

// Only the origin attribute changes anything; any other attribute is accepted and ignored.
int32_t ViewSetAttribute(QVView* view, int32_t attribute, QVPoint value) {
  return Guarded("QVViewSetAttribute", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (attribute == kQVViewAttributeOrigin) {
      const int32_t height = v->rect.bottom - v->rect.top;
      const int32_t width = v->rect.right - v->rect.left;
      // Moving keeps the size. A rect of {10,20,40,120} moved to v 5, h 7 becomes {5,7,35,107}.
      v->rect = {value.v, value.h, value.v + height, value.h + width};
    }
    return int32_t{kQVNoErr};
  });
}

// A window reports its own frame at the origin. A view is offset by every non-window ancestor up
// to its window, so {2,3,12,13} inside a container at top 20, left 30 gives {22,33,32,43}.
int32_t ViewGetFrame(QVView* view, QVRect* rect) {
  return Guarded("QVViewGetFrame", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr || rect == nullptr) return int32_t{kQVErrBadArgument};
    QVRect r = v->rect;
    if (v->window) r = {0, 0, r.bottom - r.top, r.right - r.left};
    for (ViewBlock* up = v->parent; up != nullptr && !up->window; up = up->parent) {
      r.top += up->rect.top;
      r.bottom += up->rect.top;
      r.left += up->rect.left;
      r.right += up->rect.left;
    }
    *rect = r;
    return int32_t{kQVNoErr};
  });
}

QVView* ViewCreateContainer(QVView* parent, int32_t data_size, QVHandlerProc handler,
                            const char* name, const QVRect* rect) {
  return Guarded("QVViewCreateContainer", [&]() -> QVView* {
    // The private data size must be from 0 to 65536. The storage is zero-filled, and plugin_data
    // stays null when the size is 0.
    if (data_size < 0 || data_size > 65536) return nullptr;
    ViewBlock* v = AddChildView(AsViewBlock(parent), Kind::kView, -1);
    if (v == nullptr) return nullptr;
    v->plugin_storage.assign(static_cast<std::size_t>(data_size), 0);
    v->plugin_data = data_size > 0 ? v->plugin_storage.data() : nullptr;
    v->plugin_data_size = static_cast<uint32_t>(data_size);
    if (handler != nullptr) v->handler = handler;
    if (name != nullptr) v->name = name;
    v->rect = RectOr(rect);
    return reinterpret_cast<QVView*>(v);
  });
}

QVView* SliderCreate(QVView* container, const char* name, const QVRect* rect, double low,
                     double high, double, double, int32_t) {
  return Guarded("QVSliderCreate", [&]() -> QVView* {
    // Written as a negation so that a NaN bound is refused as well as low > high. The value starts
    // at low.
    if (!(low <= high)) return nullptr;
    ViewBlock* v = AddChildView(AsViewBlock(container), Kind::kNumber, kQVTypeFloat64);
    if (v == nullptr) return nullptr;
    v->handler = SliderDefaultHandler;
    if (name != nullptr) v->name = name;
    v->rect = RectOr(rect);
    v->range_low = low;
    v->range_high = high;
    v->number = low;
    return reinterpret_cast<QVView*>(v);
  });
}

// The slider default handler forwards to the generic view default procedure, with the same guard.
int32_t SliderDefaultHandler(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return Guarded("QVSliderDefaultHandler",
                 [&] { return kViewsSuite.ViewDefaultProc(message, kind, data, view); });
}

QVView* BarViewCreate(QVView* container, const char* style, const QVRect* rect, uint32_t flags) {
  return Guarded("QVBarViewCreate", [&]() -> QVView* {
    ViewBlock* v = AddChildView(AsViewBlock(container), Kind::kView, -1);
    if (v == nullptr) return nullptr;
    // The style string is kept as the view's title.
    if (style != nullptr) v->title = style;
    v->rect = RectOr(rect);
    v->flags = flags;
    return reinterpret_cast<QVView*>(v);
  });
}

QVView* ButtonCreate(QVView* container, const QVRect* rect, const char* name, int32_t command,
                     int32_t) {
  return Guarded("QVButtonCreate", [&]() -> QVView* {
    ViewBlock* v = AddChildView(AsViewBlock(container), Kind::kButton, -1);
    if (v == nullptr) return nullptr;
    v->rect = RectOr(rect);
    if (name != nullptr) v->name = name;
    v->command = command;
    return reinterpret_cast<QVView*>(v);
  });
}

// Each public parameter {"value", "min", "max"} gets a container named after
// it, bound to the parameter's dictionary, holding its label and a slider
// "value" over its range.
QVView* BuildEffectParams(QVView* holder, const QVRect* frame, const char* name, QVDictInt* effect,
                          int32_t) {
  // Null comes back when the effect has no "parms" or "public" node, or that node has no entries.
  return Guarded("QVControlsBuildEffectParams", [&]() -> QVView* {
    ViewBlock* h = AsViewBlock(holder);
    if (h == nullptr || !IsNode(effect)) return nullptr;
    QVDictInt* parms = NodeAt(effect, "parms");
    QVDictInt* pub = parms == nullptr ? nullptr : NodeAt(parms, "public");
    if (pub == nullptr || pub->entries.empty()) return nullptr;
    ViewBlock* controls = AddChildView(h, Kind::kView, -1);
    if (controls == nullptr) return nullptr;
    if (name != nullptr) controls->name = name;
    const QVRect f = RectOr(frame);
    controls->rect = {0, 0, f.bottom - f.top, f.right - f.left};
    constexpr int32_t kRow = 24;
    int32_t row = 0;
    for (const Entry& e : pub->entries) {
      const std::string* key = KeyName(e.key);
      // An entry with no key name or a value that is not a dictionary is skipped, and it takes no
      // row.
      if (key == nullptr || e.value.type != kQVTypeDict) continue;
      auto* param = static_cast<QVDictInt*>(e.value.ref);
      ViewBlock* box = AddChildView(controls, Kind::kView, -1);
      ViewBlock* label = AddChildView(box, Kind::kStatic, -1);
      ViewBlock* slider = AddChildView(box, Kind::kNumber, kQVTypeFloat64);
      if (box == nullptr || label == nullptr || slider == nullptr) return nullptr;
      box->name = *key;
      // Rows are 24 apart and 20 high. The third parameter (row 2) spans 48 to 68; its label is
      // 100 wide and its slider runs from 104 to the right edge.
      box->rect = {row * kRow, 0, row * kRow + kRow - 4, controls->rect.right};
      label->title = *key;
      label->rect = {0, 0, kRow - 4, 100};
      slider->name = "value";
      slider->handler = SliderDefaultHandler;
      slider->rect = {0, 104, kRow - 4, controls->rect.right};
      ReadDouble(param, "min", &slider->range_low);
      ReadDouble(param, "max", &slider->range_high);
      BindView(box, param);
      ++row;
    }
    return reinterpret_cast<QVView*>(controls);
  });
}

// This only marks the view as a player view.
int32_t PlayerViewInit(QVView* view) {
  return Guarded("QVPlayerViewInit", [&] {
    ViewBlock* v = AsViewBlock(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->player = true;
    return int32_t{kQVNoErr};
  });
}

extern const QVPlayerViewSuite kPlayerViewSuite = {
    .structSize = sizeof(QVPlayerViewSuite),
    // The view shows the image under its name in its window's dictionary.
    .Init = PlayerViewInit,
    // A draw is done; everything else as any view.
    .DefaultProc = PlayerViewDefaultProc,
};

}  // namespace kvh

namespace kv::host {

// Pending scripts play in show order. After each action the key watchers are checked, so they see
// every step. A failed script or a closed window stops an entry early, but its reference is
// released either way.
int32_t PlayWindowScripts() {
  kvh::WindowState& ws = kvh::Windows();
  while (!ws.pending.empty()) {
    // The entry is taken off the queue before it plays, so windows shown by its actions append new
    // entries that this same loop plays.
    kvh::PendingScript p = std::move(ws.pending.front());
    ws.pending.pop_front();
    for (const nlohmann::json& a : p.actions) {
      if (kvh::ScriptFailed()) break;  // the user went no further
      if (!p.window->shown) {
        kvh::LogUi("E " + kvh::DescribeView(*p.window) + ": closed before its script ended");
        break;
      }
      kvh::PlayWindowAction(p.window, a);
      kvh::NotifyKeyWatchers();
    }
    QVMemoryPtrRelease(p.window);
  }
  return kQVNoErr;
}

std::optional<TextViewState> TextViewOf(const void* view) {
  const kvh::ViewBlock* v = kvh::AsViewBlock(view);
  if (v == nullptr || !v->text_view) return std::nullopt;
  return TextViewState{v->text, v->sel_start, v->sel_end, v->modified};
}

// `last_shown` can point at a closed window, so its pointer is matched against the open list
// before it is dereferenced.
void* LastShownWindow() {
  const auto& windows = kvh::Windows().windows;
  const auto last = kvh::Windows().last_shown;
  return std::find(windows.begin(), windows.end(), last) != windows.end() && last->shown ? last
                                                                                         : nullptr;
}

// The names come back in creation order, and only for windows that are shown now.
std::vector<std::string> ShownWindows() {
  std::vector<std::string> names;
  for (const kvh::ViewBlock* w : kvh::Windows().windows) {
    if (w->shown) names.push_back(w->name);
  }
  return names;
}

}  // namespace kv::host
