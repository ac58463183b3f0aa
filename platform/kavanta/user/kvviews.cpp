// Dialogs and their views, played by the scripted user: controls read from
// a bundle's dialog resources or made at run time (containers, static
// texts, popups), bindings of views to dictionaries, time fields, and the
// messages a click sends.
//
// A view tree: a dialog holds its controls; boxes and containers hold the
// views made in them. (7,129) binds a view to a dictionary: every named
// control under it (down to the next bound view) shows the key of its name,
// and a change writes that key. A control reads and writes the dictionary
// of its nearest bound ancestor (itself included).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/user/kvviews_private.h"

namespace kvh {
namespace {

using nlohmann::json;

struct KindRow {
  Kind kind;
  const char* name;
  int32_t value_type;  // type of the bound key; -1: not bound
};
constexpr std::size_t kKindCount = 9;
// Control kinds of dialog resources.
constexpr std::array<KindRow, kKindCount> kKinds = {{
    {Kind::kStatic, "static", -1},               // static text
    {Kind::kCheckbox, "checkbox", kQVTypeBool},  // 0 or 1
    {Kind::kRadio, "radio", kQVTypeInt32},       // 1-based button
    {Kind::kPopup, "popup", kQVTypeInt32},       // 1-based item
    {Kind::kText, "text", kQVTypeString},        // text field
    {Kind::kNumber, "number", kQVTypeFloat64},   // number field
    {Kind::kButton, "button", -1},               // push button
    {Kind::kBox, "box", -1},                     // area holding views made at run time
    {Kind::kTimecode, "timecode", kQVTypeTime},  // time field
}};

constexpr int32_t kMaxTreeDepth = 64;

int32_t DialogDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog);
int32_t ViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view);

void DestroyView(void* block) {
  auto* v = static_cast<ViewBlock*>(block);
  for (ViewBlock* c : v->children) {
    c->owner = nullptr;
    c->parent = nullptr;
    QVMemoryPtrRelease(c);
  }
  QVMemoryPtrRelease(v->bound);
  ForgetTimersOfView(v);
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

ViewBlock* WindowOf(ViewBlock* v) { return v->kind == Kind::kDialog ? v : v->owner; }

ViewBlock* NewView(Kind kind) {
  void* block = QVMemoryPtrCreate(sizeof(ViewBlock), DestroyView, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* v = new (block) ViewBlock{};
  v->magic = kViewMagic;
  v->kind = kind;
  v->handler = kind == Kind::kDialog ? DialogDefaultProc : ViewDefaultProc;
  return v;
}

// Makes a view a child of parent (which keeps the one reference it has).
ViewBlock* AddChild(ViewBlock* parent, Kind kind, int32_t value_type) {
  if (parent == nullptr) return nullptr;
  ViewBlock* c = NewView(kind);
  if (c == nullptr) return nullptr;
  c->parent = parent;
  c->owner = WindowOf(parent);
  c->value_type = value_type;
  parent->children.push_back(c);
  return c;
}

std::string Describe(const ViewBlock& v) {
  const ViewBlock* d = v.kind == Kind::kDialog ? &v : v.owner;
  if (d != nullptr && d->window) return "window " + d->name;
  return d == nullptr ? std::string("dialog ?") : "dialog " + std::to_string(d->resource_id);
}

bool DropsFrames(const ViewBlock& c) {
  return c.tc_format == kQVTimecodeDrop || c.tc_format == kQVTimecodeDrop60;
}

int32_t FieldRate(const ViewBlock& c) {
  const int32_t r = CountingRate(c.tc_base);
  return r > 0 ? r : 30;
}

bool IsChoice(const ViewBlock& c) { return c.kind == Kind::kPopup || c.kind == Kind::kRadio; }

// The control's value as its bound key and QVViewGetValue give it.
int32_t OuterValue(const ViewBlock& c) {
  return IsChoice(c) ? c.value - 1 + c.value_base : c.value;
}

void SetOuterValue(ViewBlock* c, int32_t v) { c->value = IsChoice(*c) ? v - c->value_base + 1 : v; }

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
    case Kind::kTimecode:
      return LabelText(WholeFrames(c.time.frames), FieldRate(c), DropsFrames(c));
    case Kind::kDialog:
    case Kind::kStatic:
    case Kind::kCheckbox:
    case Kind::kRadio:
    case Kind::kButton:
    case Kind::kBox:
    case Kind::kView:
      return std::to_string(c.value);
  }
  return "";
}

QVDictInt* BoundDict(ViewBlock* c) {
  for (ViewBlock* v = c; v != nullptr; v = v->parent) {
    if (v->bound != nullptr) return v->bound;
  }
  return nullptr;
}

// A time field bound to a key of a number holds that many frames at the field's rate (the
// handles of an export, a count of frames): what it shows is the key, and what is typed or set in
// it goes back to the key, whatever the key's type. The whole frames of its time, held within
// the key's range; 0 for a time that is no number.
int64_t WholeFramesFor(const ViewBlock& c) {
  const double frames = c.time.frames;
  if (!std::isfinite(frames)) return 0;
  const double low = c.value_type == kQVTypeInt64 ? -9.2e18 : INT32_MIN;
  const double high = c.value_type == kQVTypeInt64 ? 9.2e18 : INT32_MAX;
  return std::llround(std::clamp(frames, low, high));
}

// The frames a number key gives a time field; false for a key of another type.
bool FramesOfKey(const Value& v, double* frames) {
  switch (v.type) {
    case kQVTypeInt32: {
      int32_t i;
      std::memcpy(&i, v.bytes, sizeof i);
      *frames = i;
      return true;
    }
    case kQVTypeInt64: {
      int64_t i;
      std::memcpy(&i, v.bytes, sizeof i);
      *frames = static_cast<double>(i);
      return true;
    }
    case kQVTypeFloat32: {
      float f;
      std::memcpy(&f, v.bytes, sizeof f);
      *frames = f;
      return true;
    }
    case kQVTypeFloat64:
      std::memcpy(frames, v.bytes, sizeof *frames);
      return true;
    default:
      return false;
  }
}

// Writes a control's value to its key in its bound dictionary.
int32_t WriteBoundKey(ViewBlock* c) {
  QVDictInt* dict = BoundDict(c);
  if (dict == nullptr || c->name.empty() || c->value_type < 0) return kQVNoErr;
  Value v;
  // A time field writes its frames to a key of a number.
  const bool time_field = c->kind == Kind::kTimecode;
  switch (c->value_type) {
    case kQVTypeString:
      v = MakeStringValue(c->text.c_str());
      if (v.ref == nullptr) return kQVErrMemory;
      break;
    case kQVTypeFloat64:
    case kQVTypeFloat32:
      v = MakeDoubleValue(c->value_type, time_field                 ? c->time.frames
                                         : c->kind == Kind::kNumber ? c->number
                                                                    : c->value);
      break;
    case kQVTypeBool:
    case kQVTypeInt32:
    case kQVTypeInt64:
      v = MakeIntValue(c->value_type, time_field                 ? WholeFramesFor(*c)
                                      : c->kind == Kind::kNumber ? std::llround(c->number)
                                                                 : OuterValue(*c));
      break;
    case kQVTypeTime:
      if (const int32_t err = ValueFromAddress(kQVTypeTime, &c->time, &v)) return err;
      break;
    default:
      return kQVNoErr;
  }
  const int32_t err = PutValue(dict, InternKey(c->name), false, v);
  if (err != kQVNoErr) ReleaseValue(v);
  return err;
}

// Fills a control from the key of its name in a dictionary.
void FillFromDict(ViewBlock* c, QVDictInt* dict) {
  if (c->name.empty() || c->value_type < 0) return;
  const Value* v = FindEntry(dict, LookupKey(c->name));
  if (v == nullptr) return;
  if (v->type != c->value_type) {
    LogUi("E " + Describe(*c) + ": key \"" + c->name + "\" has another type");
    return;
  }
  if (double frames = 0.0; c->kind == Kind::kTimecode && FramesOfKey(*v, &frames)) {
    c->time.frames = frames;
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
        SetOuterValue(c, i);
      break;
    }
    case kQVTypeTime:
      std::memcpy(&c->time, v->bytes, sizeof c->time);
      break;
    default:
      break;
  }
}

void FillTree(ViewBlock* v, QVDictInt* dict, int32_t depth) {
  if (depth > kMaxTreeDepth) return;
  FillFromDict(v, dict);
  for (ViewBlock* c : v->children) {
    if (c->bound == nullptr) FillTree(c, dict, depth + 1);
  }
}

void Bind(ViewBlock* v, QVDictInt* values) {
  if (values != v->bound) {
    QVDictInt* old = v->bound;
    v->bound = values == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(values));
    QVMemoryPtrRelease(old);
  }
  if (v->bound != nullptr) FillTree(v, v->bound, 0);
}

void RemoveChildren(ViewBlock* v) {
  std::vector<ViewBlock*> children;
  children.swap(v->children);
  for (ViewBlock* c : children) {
    c->owner = nullptr;
    c->parent = nullptr;
    QVMemoryPtrRelease(c);
  }
}

// Depth first, in order; `seen` counts the views of that name passed.
ViewBlock* FindNamed(ViewBlock* v, const std::string& name, int32_t nth, int32_t* seen,
                     int32_t depth) {
  if (depth > kMaxTreeDepth) return nullptr;
  for (ViewBlock* c : v->children) {
    if (c->name == name && ++*seen == nth) return c;
    if (ViewBlock* hit = FindNamed(c, name, nth, seen, depth + 1)) return hit;
  }
  return nullptr;
}

ViewBlock* FindButton(ViewBlock* v, Role role, int32_t depth) {
  if (depth > kMaxTreeDepth) return nullptr;
  for (ViewBlock* c : v->children) {
    if (c->kind == Kind::kButton && c->role == role) return c;
    if (ViewBlock* hit = FindButton(c, role, depth + 1)) return hit;
  }
  return nullptr;
}

// A control of the script: its name, "name#n" for the n-th control of that
// name (views made at run time often share one), "ok" or "cancel".
ViewBlock* FindControl(ViewBlock* d, const std::string& designator) {
  std::string name = designator;
  int32_t nth = 1;
  const auto hash = designator.rfind('#');
  if (hash != std::string::npos && hash + 1 < designator.size()) {
    char* end = nullptr;
    const long n = std::strtol(designator.c_str() + hash + 1, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 100000) {
      name = designator.substr(0, hash);
      nth = static_cast<int32_t>(n);
    }
  }
  int32_t seen = 0;
  if (ViewBlock* c = FindNamed(d, name, nth, &seen, 0)) return c;
  if (designator == "ok") return FindButton(d, Role::kOk, 0);
  if (designator == "cancel") return FindButton(d, Role::kCancel, 0);
  return nullptr;
}

// A new message dictionary holding the value (which it takes over), or
// null (the value released) with the failure in *err.
QVDictInt* ParamsWith(const char* key, Value v, int32_t* err) {
  QVDictInt* params = NewNode(false, 0);
  *err = params == nullptr ? kQVErrMemory : PutValue(params, InternKey(key), false, v);
  if (*err != kQVNoErr) {
    ReleaseValue(v);
    QVMemoryPtrRelease(params);
    return nullptr;
  }
  return params;
}

int32_t SendWithParam(void* target, int32_t message, int32_t kind, const char* key, Value v) {
  int32_t err = kQVNoErr;
  QVDictInt* params = ParamsWith(key, v, &err);
  if (params == nullptr) return err;
  const int32_t answer = SendToHandler(target, message, kind, params);
  QVMemoryPtrRelease(params);
  return answer;
}

int32_t ValueAsInt(const Value& v) {
  int32_t i = 0;
  std::memcpy(&i, v.bytes, sizeof i);
  return i;
}

// A dialog's controls speak to the dialog's handler. In a window, a
// control's message goes up through the views holding it, from its parent
// to the window: views without a handler of their own pass it on, and it
// stops at the first handler that answers other than 5 (not handled).
int32_t SendToWindow(ViewBlock* d, ViewBlock* c, int32_t kind, const char* key, Value v) {
  if (!d->window) return SendWithParam(d, kQVMsgViewClass, kind, key, v);
  LogUi(Describe(*d) + ": (7," + std::to_string(kind) + ") {\"" + key + "\": " +
        (v.type == kQVTypeInt32 ? std::to_string(ValueAsInt(v)) : "\"" + c->name + "\"") + "}");
  int32_t err = kQVNoErr;
  QVDictInt* params = ParamsWith(key, v, &err);
  if (params == nullptr) return err;
  int32_t answer = kQVNotHandled;
  std::vector<ViewBlock*> chain;
  for (ViewBlock* up = c->parent; up != nullptr; up = up->parent) {
    chain.push_back(static_cast<ViewBlock*>(QVMemoryPtrUse(up)));
  }
  for (ViewBlock* up : chain) {
    const bool own = up->handler != ViewDefaultProc || up->window;
    if (answer == kQVNotHandled && own) {
      answer = SendToHandler(up, kQVMsgViewClass, kind, params);
    }
    QVMemoryPtrRelease(up);
  }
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
  QVMemoryPtrUse(c);  // the handler may remove the control from its container
  // A button with a command sends the command alone: a handler that starts
  // something on the control message and toggles it on the command would
  // otherwise start and stop at once.
  const bool command = c->kind == Kind::kButton && c->role == Role::kNone && c->command != 0;
  if (command) {
    SendToWindow(d, c, kQVMsgViewCommand, "command", MakeIntValue(kQVTypeInt32, c->command));
  } else {
    Value view;
    view.type = kQVTypeHandler;
    view.ref = QVMemoryPtrUse(c);
    SendToWindow(d, c, kQVMsgViewChanged, "view", view);
  }
  int32_t result = -1;
  if (c->kind == Kind::kButton) {
    if (c->role == Role::kOk) {
      result = kQVNoErr;
    } else if (c->role == Role::kCancel) {
      result = kQVErrCancelled;
    }
  }
  QVMemoryPtrRelease(c);
  return result;
}

// The names a script may give the dialog's controls, in the dialog's order, each once; "ok" and
// "cancel" when it has such buttons.
std::vector<std::string> ControlNames(ViewBlock* d) {
  std::vector<std::string> names;
  std::vector<ViewBlock*> views;
  CollectViews(d, &views);
  for (const ViewBlock* v : views) {
    if (v == d || v->name.empty()) continue;
    if (std::find(names.begin(), names.end(), v->name) == names.end()) names.push_back(v->name);
  }
  if (FindButton(d, Role::kOk, 0) != nullptr) names.emplace_back("ok");
  if (FindButton(d, Role::kCancel, 0) != nullptr) names.emplace_back("cancel");
  return names;
}

int32_t ChooseItem(ViewBlock* c, const json& item, std::string* why) {
  int32_t n = 0;
  if (item.is_number_integer() && item >= 1 && item <= INT32_MAX) n = item.get<int32_t>();
  for (std::size_t i = 0; item.is_string() && i < c->items.size(); ++i) {
    if (c->items[i] == item.get<std::string>()) n = static_cast<int32_t>(i + 1);
  }
  if (n < 1 || (c->kind == Kind::kPopup && static_cast<std::size_t>(n) > c->items.size())) {
    *why = "no such item";
    if (!c->items.empty()) {
      *why += " (\"" + c->name + "\" offers " + QuotedNames(c->items) + ")";
    }
    return -1;
  }
  if (c->kind == Kind::kPopup && !c->item_enabled[static_cast<std::size_t>(n) - 1]) {
    *why = "the item is disabled";
    return -1;
  }
  return n;
}

// The row of a list view: "node/item" names an item of a top-level node (an item's name is
// matched whole or before its " ( " label), "node" the node itself; null when none.
QVDictInt* ListRow(ViewBlock* list, const std::string& designator) {
  const auto slash = designator.find('/');
  const std::string top = designator.substr(0, slash);
  const std::string item = slash == std::string::npos ? "" : designator.substr(slash + 1);
  auto named = [](QVDictInt* node, const std::string& name) {
    const char* text = ReadText(node, "name");
    if (text == nullptr) return false;
    const std::string t = text;
    return t == name || t.substr(0, t.find(" ( ")) == name;
  };
  QVDictInt* nodes = NodeAt(list->bound, "children");
  for (int32_t i = 1; nodes != nullptr && ListEntry(nodes, i) != nullptr; ++i) {
    const Value* n = ListEntry(nodes, i);
    if (n->type != kQVTypeDict || !IsNode(n->ref)) continue;
    auto* node = static_cast<QVDictInt*>(n->ref);
    if (!named(node, top)) continue;
    if (slash == std::string::npos) return node;
    QVDictInt* items = NodeAt(node, "children");
    for (int32_t k = 1; items != nullptr && ListEntry(items, k) != nullptr; ++k) {
      const Value* v = ListEntry(items, k);
      if (v->type == kQVTypeDict && IsNode(v->ref) &&
          named(static_cast<QVDictInt*>(v->ref), item)) {
        return static_cast<QVDictInt*>(v->ref);
      }
    }
  }
  return nullptr;
}

// "tick" (a row's Boolean "selected", true unless "value" says false) and "rename" (its "name"
// to "text") of a list view's row; then the dialog hears that the list changed.
int32_t PlayListAction(ViewBlock* d, const json& a, const std::string& verb,
                       const std::function<int32_t(const std::string&)>& fail) {
  if (!a[verb].is_string()) return fail("no control named");
  ViewBlock* c = FindControl(d, a[verb].get<std::string>());
  if (c == nullptr || !c->list_view) return fail("no such list view");
  if (!a.contains("row") || !a["row"].is_string()) return fail("needs a row");
  QVDictInt* row = ListRow(c, a["row"].get<std::string>());
  if (row == nullptr) return fail("no such row");
  int32_t err = kQVNoErr;
  std::string shown;
  if (verb == "tick") {
    const bool on = !a.contains("value") || (a["value"].is_boolean() && a["value"].get<bool>());
    err = PutValue(row, InternKey("selected"), false, MakeIntValue(kQVTypeBool, on ? 1 : 0));
    shown = on ? "true" : "false";
  } else {
    if (!a.contains("text") || !a["text"].is_string()) return fail("needs a text");
    Value text = MakeStringValue(a["text"].get<std::string>().c_str());
    if (text.ref == nullptr) return fail("out of memory");
    err = PutValue(row, InternKey("name"), false, text);
    if (err != kQVNoErr) ReleaseValue(text);
    shown = "\"" + a["text"].get<std::string>() + "\"";
  }
  if (err != kQVNoErr) return fail("the row cannot be changed");
  LogUi(Describe(*d) + ": " + verb + " " + c->name + " " + a["row"].get<std::string>() + " = " +
        shown);
  return Click(d, c);
}

// Plays one scripted action; answers 0 or 54 when it ended the run, else -1.
int32_t PlayAction(ViewBlock* d, const json& a) {
  auto fail = [&](const std::string& why) {
    ScriptActionFailed(Describe(*d), a.dump(), why);
    return -1;
  };
  if (!a.is_object()) return fail("not an object");
  for (const char* v : {"tick", "rename"}) {
    if (a.contains(v)) return PlayListAction(d, a, v, fail);
  }
  std::string verb;
  for (const char* v : {"set", "type", "choose", "press"}) {
    if (a.contains(v)) verb = v;
  }
  if (verb.empty()) {
    return fail(
        "no action verb (a dialog action is one of \"set\", \"type\", \"choose\", "
        "\"press\", \"tick\", \"rename\")");
  }
  if (!a[verb].is_string()) return fail("no control named");
  ViewBlock* c = FindControl(d, a[verb].get<std::string>());
  if (c == nullptr) return fail(NoSuchControl(d));
  if (!c->enabled) return fail("the control is disabled");
  if (verb == "press") {
    if (c->kind == Kind::kCheckbox) c->value = c->value != 0 ? 0 : 1;
    LogUi(Describe(*d) + ": press " + (c->name.empty() ? c->title : c->name));
    return Click(d, c);
  }
  if (verb == "type") {
    if (!a.contains("text") || !a["text"].is_string()) return fail("needs a text");
    const std::string text = a["text"].get<std::string>();
    if (c->kind == Kind::kText) {
      c->text = text;
    } else if (c->kind == Kind::kTimecode) {
      double frames = 0.0;
      if (kTimecodeSuite.TextToFrames(text.c_str(), &frames, FieldRate(*c), DropsFrames(*c) ? 1 : 0,
                                      -1, 0, nullptr) != kQVNoErr) {
        return fail("not a timecode");
      }
      c->time.frames = frames;
    } else {
      return fail("needs a text or time field");
    }
  } else if (verb == "choose") {
    if (c->kind != Kind::kPopup && c->kind != Kind::kRadio) return fail("not a popup");
    std::string why;
    const int32_t n = ChooseItem(c, a.contains("item") ? a["item"] : json(), &why);
    if (n < 0) return fail(why);
    c->value = n;
  } else {
    const json& v = a.contains("value") ? a["value"] : json();
    switch (c->kind) {
      case Kind::kCheckbox:
        if (v.is_boolean())
          c->value = v.get<bool>() ? 1 : 0;
        else if (v.is_number_integer())
          c->value = v != 0 ? 1 : 0;
        else
          return fail("needs true, false, 0 or 1");
        break;
      case Kind::kRadio:
      case Kind::kPopup: {
        if (!v.is_number_integer()) return fail("needs a value");
        // A value beyond 32 bits names no item (and would overflow the sum).
        if (v < INT32_MIN || v > INT32_MAX) return fail("needs a value of an item");
        const int64_t item = int64_t{v.get<int32_t>()} - c->value_base + 1;
        if (item < 1 || item > INT32_MAX) return fail("needs a value of an item");
        std::string why;
        const int32_t n =
            c->kind == Kind::kPopup ? ChooseItem(c, json(item), &why) : static_cast<int32_t>(item);
        if (n < 0) return fail(why);
        c->value = n;
        break;
      }
      case Kind::kText:
        if (!v.is_string()) return fail("needs a text");
        c->text = v.get<std::string>();
        break;
      case Kind::kNumber:
        if (!v.is_number()) return fail("needs a number");
        c->number = v.get<double>();
        break;
      case Kind::kTimecode:
        if (!v.is_number() || v.get<double>() < 0) return fail("needs a frame count");
        c->time.frames = v.get<double>();
        break;
      case Kind::kDialog:
      case Kind::kStatic:
      case Kind::kButton:
      case Kind::kBox:
      case Kind::kView:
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
    // After an action that could not be played the user goes no further: the dialog is
    // cancelled, never confirmed with what was played before.
    if (ScriptFailed()) {
      ViewBlock* cancel = FindControl(d, "cancel");
      LogUi(Describe(*d) + ": cancelled (the user script stopped)");
      result = cancel != nullptr ? Click(d, cancel) : kQVErrCancelled;
      if (result != kQVErrCancelled) result = kQVErrCancelled;
      break;
    }
    std::optional<json> action = NextDialogAction(d->resource_id);
    if (!action) {
      ViewBlock* ok = FindControl(d, "ok");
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

bool ReadRect(const json& j, QVRect* r) {
  if (!j.is_array() || j.size() != 4) return false;
  for (const json& n : j) {
    if (!n.is_number_integer()) return false;
  }
  *r = {j[0].get<int32_t>(), j[1].get<int32_t>(), j[2].get<int32_t>(), j[3].get<int32_t>()};
  return true;
}

constexpr QVRect kDefaultDialogRect = {0, 0, 400, 600};
constexpr int32_t kDefaultRowHeight = 24;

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
  d->rect = kDefaultDialogRect;
  if (r.contains("rect") && !ReadRect(r["rect"], &d->rect)) {
    QVMemoryPtrRelease(d);
    return kQVErrBadArgument;
  }
  int32_t row = 0;
  for (const json& cj : r["controls"]) {
    const KindRow* k = cj.is_object() && cj.contains("kind") && cj["kind"].is_string()
                           ? FindKind(cj["kind"].get<std::string>())
                           : nullptr;
    ViewBlock* c = k == nullptr ? nullptr : AddChild(d, k->kind, k->value_type);
    if (c == nullptr) {
      QVMemoryPtrRelease(d);
      return k == nullptr ? kQVErrBadArgument : kQVErrMemory;
    }
    c->name = cj.value("name", std::string());
    c->title = cj.value("title", std::string());
    // Without a rectangle, controls stand one under the other.
    c->rect = {row * kDefaultRowHeight, 0, row * kDefaultRowHeight + kDefaultRowHeight - 4,
               d->rect.right - d->rect.left};
    ++row;
    if (cj.contains("rect") && !ReadRect(cj["rect"], &c->rect)) {
      QVMemoryPtrRelease(d);
      return kQVErrBadArgument;
    }
    if (cj.contains("valueType") && cj["valueType"].is_number_integer()) {
      c->value_type = cj["valueType"].get<int32_t>();
    }
    // A text field holding a time value is a time field.
    if (c->kind == Kind::kText && c->value_type == kQVTypeTime) c->kind = Kind::kTimecode;
    if (cj.contains("valueBase") && cj["valueBase"].is_number_integer()) {
      c->value_base = cj["valueBase"].get<int32_t>();
    }
    if (cj.contains("items") && cj["items"].is_array()) {
      for (const json& it : cj["items"]) {
        if (it.is_string()) c->items.push_back(it.get<std::string>());
      }
    }
    c->item_enabled.assign(c->items.size(), true);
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

// ---------------------------------------------------------------------------
// Windows suite.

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

// The handling every view shares: binding, showing and hiding, removing
// the children, redrawing, closing.
int32_t DefaultHandling(int32_t message, int32_t kind, QVDictInt* data, ViewBlock* v) {
  if (message == kQVMsgViewClass) {
    switch (kind) {
      case kQVMsgViewBind:
        if (data != nullptr && !IsNode(data)) return kQVErrBadArgument;
        Bind(v, data);
        return kQVNoErr;
      case kQVMsgViewShow:
        v->hidden = false;
        if (v->window) WindowShown(v);
        return kQVNoErr;
      case kQVMsgViewHide:
        v->hidden = true;
        return kQVNoErr;
      case kQVMsgViewRemoveChildren:
        RemoveChildren(v);
        return kQVNoErr;
      case kQVMsgViewInvalidate:
      case kQVMsgViewChanged:
        return kQVNoErr;
      default:
        return kQVNotHandled;
    }
  }
  if (message == kQVMsgMenuClass && (kind == kQVMsgModalIdle || kind == 6)) return kQVNoErr;
  if (message == kQVMsgOpenClass && kind == kQVMsgClose) {
    if (v->window) CloseWindow(v);
    return kQVNoErr;  // a view closes with its owner
  }
  return kQVNotHandled;
}

int32_t DialogDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* dialog) {
  return Guarded("QVDialogDefaultProc", [&] {
    ViewBlock* d = AsDialog(dialog);
    if (d == nullptr) return int32_t{kQVErrBadArgument};
    return DefaultHandling(message, kind, data, d);
  });
}

int32_t ViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return Guarded("QVViewDefaultProc", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    return DefaultHandling(message, kind, data, v);
  });
}

int32_t WindowGetContentRect(void* window_or_view, QVRect* rect) {
  return Guarded("QVWindowGetContentRect", [&] {
    ViewBlock* v = AsView(window_or_view);
    if (v == nullptr || rect == nullptr) return int32_t{kQVErrBadArgument};
    *rect = v->rect;
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Views suite.

QVView* ViewFind(QVView* root, const char* name) {
  return Guarded("QVViewFind", [&]() -> QVView* {
    ViewBlock* r = AsView(root);
    if (r == nullptr || name == nullptr) return nullptr;
    if (r->name == name) return root;
    int32_t seen = 0;
    return reinterpret_cast<QVView*>(FindNamed(r, name, 1, &seen, 0));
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
    // A time field's value is its whole frames, as the key it is bound to holds them.
    if (v->kind == Kind::kTimecode && v->value_type != kQVTypeTime) {
      return static_cast<int32_t>(std::clamp<int64_t>(WholeFramesFor(*v), INT32_MIN, INT32_MAX));
    }
    return v->kind == Kind::kNumber ? static_cast<int32_t>(v->number) : OuterValue(*v);
  });
}

int32_t ViewSetValue(QVView* control, int32_t value, int32_t) {
  return Guarded("QVViewSetValue", [&] {
    ViewBlock* v = AsView(control);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (v->kind == Kind::kNumber)
      v->number = value;
    else if (v->kind == Kind::kTimecode && v->value_type != kQVTypeTime)
      v->time.frames = value;
    else
      SetOuterValue(v, value);
    return WriteBoundKey(v);
  });
}

QVDictInt* ViewGetDict(QVView* view) {
  return Guarded("QVViewGetDict", [&]() -> QVDictInt* {
    ViewBlock* v = AsView(view);
    QVDictInt* dict = v == nullptr ? nullptr : BoundDict(v);
    return dict == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(dict));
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

int32_t ViewGetKey(QVView* view, int32_t* key) {
  return Guarded("QVViewGetKey", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr || key == nullptr) return int32_t{kQVErrBadArgument};
    *key = InternKey(v->name);
    return *key != 0 ? int32_t{kQVNoErr} : int32_t{kQVErrAbsent};
  });
}

int32_t ViewSendMessage(int32_t message, int32_t code, QVDictInt* data, QVView* view, int32_t) {
  return Guarded("QVViewSendMessage", [&] {
    if (AsView(view) == nullptr) return int32_t{kQVErrBadArgument};
    return SendToHandler(view, message, code, data);
  });
}

int32_t ViewGetRefCon(QVView* view) {
  return Guarded("QVViewGetRefCon", [&] {
    ViewBlock* v = AsView(view);
    return v == nullptr ? int32_t{0} : v->refcon;
  });
}

int32_t ViewSetRefCon(QVView* view, int32_t value) {
  return Guarded("QVViewSetRefCon", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->refcon = value;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetFlags(QVView* view, uint32_t flags, int32_t set, int32_t, int32_t) {
  return Guarded("QVViewSetFlags", [&] {
    ViewBlock* v = AsView(view);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->flags = set != 0 ? (v->flags | flags) : (v->flags & ~flags);
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetContentSize(QVView* container, QVSize size) {
  return Guarded("QVViewSetContentSize", [&] {
    ViewBlock* v = AsView(container);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->content = size;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewGetTimeValue(QVView* field, QVTimeValue* value) {
  return Guarded("QVViewGetTimeValue", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr || value == nullptr) return int32_t{kQVErrBadArgument};
    *value = v->time;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetTimeValue(QVView* field, const QVTimeValue* value, int32_t write_key) {
  return Guarded("QVViewSetTimeValue", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr || value == nullptr) return int32_t{kQVErrBadArgument};
    v->time = *value;
    return write_key != 0 ? WriteBoundKey(v) : int32_t{kQVNoErr};
  });
}

QVView* ViewCreate(QVView* parent, QVHandlerProc handler, const char* name, const QVRect* rect,
                   int32_t, int32_t, int32_t, int32_t) {
  return Guarded("QVViewCreate", [&]() -> QVView* {
    ViewBlock* p = AsView(parent);
    ViewBlock* v = AddChild(p, Kind::kView, -1);
    if (v == nullptr) return nullptr;
    if (handler != nullptr) v->handler = handler;
    if (name != nullptr) v->name = name;
    if (rect != nullptr) v->rect = *rect;
    return reinterpret_cast<QVView*>(v);
  });
}

// ---------------------------------------------------------------------------
// Controls, containers and rectangles.

QVView* CreateStaticText(QVView* container, int32_t, const QVRect* rect, void*, int32_t,
                         const char* text) {
  return Guarded("QVControlCreateStaticText", [&]() -> QVView* {
    ViewBlock* v = AddChild(AsView(container), Kind::kStatic, -1);
    if (v == nullptr) return nullptr;
    if (rect != nullptr) v->rect = *rect;
    if (text != nullptr) v->title = text;
    return reinterpret_cast<QVView*>(v);
  });
}

QVView* PopupCreate(QVView* container, const char* name, const QVRect* rect, void*, int32_t,
                    int32_t) {
  return Guarded("QVPopupCreate", [&]() -> QVView* {
    ViewBlock* v = AddChild(AsView(container), Kind::kPopup, kQVTypeInt32);
    if (v == nullptr) return nullptr;
    if (name != nullptr) v->name = name;
    if (rect != nullptr) v->rect = *rect;
    v->value = 1;
    return reinterpret_cast<QVView*>(v);
  });
}

ViewBlock* AsPopup(QVView* popup) {
  ViewBlock* v = AsView(popup);
  return (v != nullptr && v->kind == Kind::kPopup) ? v : nullptr;
}

int32_t PopupAddItemText(QVView* popup, const char* text) {
  return Guarded("QVPopupAddItemText", [&] {
    ViewBlock* v = AsPopup(popup);
    if (v == nullptr || text == nullptr) return int32_t{kQVErrBadArgument};
    v->items.emplace_back(text);
    v->item_enabled.push_back(true);
    return int32_t{kQVNoErr};
  });
}

int32_t PopupEnableItem(QVView* popup, int32_t item, int32_t on) {
  return Guarded("QVPopupEnableItem", [&] {
    ViewBlock* v = AsPopup(popup);
    if (v == nullptr || item < 1 || static_cast<std::size_t>(item) > v->items.size()) {
      return int32_t{kQVErrBadArgument};
    }
    v->item_enabled[static_cast<std::size_t>(item) - 1] = on != 0;
    return int32_t{kQVNoErr};
  });
}

int32_t PopupSetItemText(QVView* popup, int32_t item, const char* text) {
  return Guarded("QVPopupSetItemText", [&] {
    ViewBlock* v = AsPopup(popup);
    if (v == nullptr || text == nullptr || item < 1 ||
        static_cast<std::size_t>(item) > v->items.size()) {
      return int32_t{kQVErrBadArgument};
    }
    v->items[static_cast<std::size_t>(item) - 1] = text;
    return int32_t{kQVNoErr};
  });
}

int32_t PopupGetSelection(QVView* popup) {
  return Guarded("QVPopupGetSelection", [&] {
    ViewBlock* v = AsView(popup);
    return v == nullptr ? int32_t{0} : v->value;
  });
}

int32_t TimecodeFieldSetValue(QVView* field, int32_t time_base, int32_t drop, int32_t format,
                              int32_t, int32_t, int32_t) {
  return Guarded("QVTimecodeFieldSetValue", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->tc_base = time_base;
    v->tc_drop = drop;
    v->tc_format = format;
    return int32_t{kQVNoErr};
  });
}

int32_t TimecodeFieldGetValue(QVView* field, int32_t* time_base, uint8_t* drop, int32_t* format) {
  return Guarded("QVTimecodeFieldGetValue", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (time_base != nullptr) *time_base = v->tc_base;
    if (drop != nullptr) *drop = v->tc_drop != 0 ? 1 : 0;
    if (format != nullptr) *format = v->tc_format;
    return int32_t{kQVNoErr};
  });
}

// The current value of a range is the field's value: its frames for a time
// field, its number otherwise.
int32_t ViewGetRange(QVView* field, double* current, double* low, double* high) {
  return Guarded("QVViewGetRange", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    if (current != nullptr) *current = v->kind == Kind::kTimecode ? v->time.frames : v->number;
    if (low != nullptr) *low = v->range_low;
    if (high != nullptr) *high = v->range_high;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewSetRange(QVView* field, double current, double low, double high) {
  return Guarded("QVViewSetRange", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr || !(low <= high)) return int32_t{kQVErrBadArgument};
    v->range_low = low;
    v->range_high = high;
    const double clamped = current < low ? low : (current > high ? high : current);
    if (v->kind == Kind::kTimecode) {
      v->time.frames = clamped;
    } else {
      v->number = clamped;
    }
    return int32_t{kQVNoErr};
  });
}

// A duration field counts at rate (24, 25, 30, 60) and shows drop-frame
// labels when drop is set.
int32_t DurationFieldSetValue(QVView* field, int32_t rate, int32_t ntsc, double, int32_t drop,
                              int32_t, int32_t, int32_t) {
  return Guarded("QVDurationFieldSetValue", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr || rate <= 0) return int32_t{kQVErrBadArgument};
    v->tc_base = rate;
    v->tc_ntsc = ntsc != 0 ? 1 : 0;
    v->tc_drop = drop != 0 ? 1 : 0;
    v->tc_format =
        drop == 0 ? kQVTimecodeNonDrop : (rate == 60 ? kQVTimecodeDrop60 : kQVTimecodeDrop);
    return int32_t{kQVNoErr};
  });
}

int32_t TimecodeFieldSetFlags(QVView* field, int32_t flags) {
  return Guarded("QVTimecodeFieldSetFlags", [&] {
    ViewBlock* v = AsView(field);
    if (v == nullptr) return int32_t{kQVErrBadArgument};
    v->tc_flags = flags;
    return int32_t{kQVNoErr};
  });
}

// The field counts at the sequence's rate in the display format of its start
// timecode.
int32_t TimecodeFieldSetSequence(QVView* field, QVDictInt* sequence, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, uint32_t word) {
  return Guarded("QVTimecodeFieldSetSequence", [&] {
    ViewBlock* v = AsView(field);
    QVTimecodeRec tc{};
    if (v == nullptr || !IsNode(sequence) ||
        ClipTimecode(sequence, nullptr, kQVTimecodeOfClip, &tc) != kQVNoErr) {
      return int32_t{kQVErrBadArgument};
    }
    v->tc_base = tc.timeBase;
    v->tc_ntsc = tc.ntsc != 0 ? 1 : 0;
    v->tc_format = tc.displayFormat;
    v->tc_drop = tc.displayFormat == kQVTimecodeDrop || tc.displayFormat == kQVTimecodeDrop60;
    v->tc_word = word;
    return int32_t{kQVNoErr};
  });
}

QVView* ContainerCreate(QVView* parent, int32_t, const QVRect* rect, int32_t, int32_t, int32_t) {
  return Guarded("QVViewsContainerCreate", [&]() -> QVView* {
    ViewBlock* v = AddChild(AsView(parent), Kind::kView, -1);
    if (v == nullptr) return nullptr;
    if (rect != nullptr) v->rect = *rect;
    return reinterpret_cast<QVView*>(v);
  });
}

void RectSet(QVRect* rect, int32_t left, int32_t top, int32_t width, int32_t height) {
  Guarded("QVRectSet", [&] {
    if (rect == nullptr) return;
    *rect = {top, left, top + height, left + width};
  });
}

}  // namespace

ViewBlock* AsViewBlock(const void* p) { return AsView(p); }
ViewBlock* NewViewBlock(Kind kind) { return NewView(kind); }
ViewBlock* AddChildView(ViewBlock* parent, Kind kind, int32_t value_type) {
  return AddChild(parent, kind, value_type);
}
void BindView(ViewBlock* v, QVDictInt* values) { Bind(v, values); }
QVDictInt* BoundDictOf(ViewBlock* v) { return BoundDict(v); }
ViewBlock* FindViewControl(ViewBlock* root, const std::string& designator) {
  return FindControl(root, designator);
}
int32_t PlayViewAction(ViewBlock* d, const nlohmann::json& action) { return PlayAction(d, action); }
std::string DescribeView(const ViewBlock& v) { return Describe(v); }
std::string NoSuchControl(ViewBlock* d) {
  const std::vector<std::string> names = ControlNames(d);
  const std::string holder = d->window ? "the window" : "the dialog";
  return names.empty() ? "no such control (" + holder + " has none a script can name)"
                       : "no such control (" + holder + " has " + QuotedNames(names) + ")";
}
void CollectViews(ViewBlock* v, std::vector<ViewBlock*>* out) {
  out->push_back(v);
  for (ViewBlock* c : v->children) CollectViews(c, out);
}

const QVWindowsSuite kWindowsSuite = {
    .structSize = sizeof(QVWindowsSuite),
    // A dialog from the bundle's dialog resources.
    .DialogLoad = DialogLoad,
    // Played by the scripted user through the dialog's own procedure.
    .DialogRun = DialogRun,
    // Loads and runs in one call.
    .DialogRunResource = DialogRunResource,
    // What a dialog does with a message its procedure passes on.
    .DialogDefaultProc = DialogDefaultProc,
    // In window coordinates.
    .WindowGetContentRect = WindowGetContentRect,
    // Hidden until shown; the host keeps it until it is closed.
    .WindowCreateFloating = WindowCreateFloating,
    // Nonzero for a window not on screen.
    .WindowSelect = WindowSelect,
    // The browser, timeline or viewer in front, lent; none without one.
    .WindowGetFront = WindowGetFront,
    // The front window's content view, lent.
    .WindowGetContent = WindowGetContent,
    // A document window, hidden until shown.
    .WindowCreate = WindowCreate,
    // Recorded.
    .WindowSetAttribute = WindowSetAttribute,
    // Logged around a plug-in's platform dialog.
    .WindowsBeginModal = WindowsBeginModal,
    .WindowsEndModal = WindowsEndModal,
};

const QVViewsSuite kViewsSuite = {
    .structSize = sizeof(QVViewsSuite),
    // The root itself or the first view of that name under it; none when absent.
    .ViewFind = ViewFind,
    // True when the view has that name.
    .ViewIsNamed = ViewIsNamed,
    // A control's value.
    .ViewGetValue = ViewGetValue,
    // Writes the bound dictionary value too.
    .ViewSetValue = ViewSetValue,
    // The dictionary the view is bound to.
    .ViewGetDict = ViewGetDict,
    // The procedure that gets the view's messages.
    .ViewSetHandler = ViewSetHandler,
    // The scripted user cannot act on a disabled control.
    .ViewEnable = ViewEnable,
    // A view's text.
    .ViewSetText = ViewSetText,
    // To the view's own procedure.
    .ViewSendMessage = ViewSendMessage,
    // What a view does with a message its procedure passes on.
    .ViewDefaultProc = ViewDefaultProc,
    // The caller's value kept in the view.
    .ViewGetRefCon = ViewGetRefCon,
    // The caller's value kept in the view.
    .ViewSetRefCon = ViewSetRefCon,
    // Sets or clears flag bits.
    .ViewSetFlags = ViewSetFlags,
    // A container's scrolling size.
    .ViewSetContentSize = ViewSetContentSize,
    // The leading frames, base and flag, without conversion.
    .ViewGetTimeValue = ViewGetTimeValue,
    // Writes the bound dictionary value when asked.
    .ViewSetTimeValue = ViewSetTimeValue,
    // A child view owned by its window; lent.
    .ViewCreate = ViewCreate,
    // Any output may be none.
    .ViewGetRange = ViewGetRange,
    // A time or number field's value and range.
    .ViewSetRange = ViewSetRange,
    // The rate and drop mode a duration field counts in.
    .DurationFieldSetValue = DurationFieldSetValue,
    // A window shown takes the next "windows" entry of the user script.
    .ViewShow = ViewShow,
    // The view hears (11, key id) when that key of its window's dictionary changes.
    .ViewSetKey = ViewSetKey,
    // 3: the origin inside the parent; others recorded.
    .ViewSetAttribute = ViewSetAttribute,
    // In window coordinates.
    .ViewGetFrame = ViewGetFrame,
    // 1 browser, 2 clip viewer, 3 sequence viewer, 4 timeline; -1 for any other view.
    .ViewGetKind = ViewGetKind,
    // The item the front viewer or timeline shows, a new reference.
    .ViewGetItem = ViewGetItem,
    // The window holding the view, lent.
    .ViewGetOwner = ViewGetOwner,
    // The window's commands reach this view first.
    .ViewSetFocus = ViewSetFocus,
    // Commands this view does not handle pass to the other.
    .ViewLink = ViewLink,
    // The interned id of the control's name; 34 for a view without one.
    .ViewGetKey = ViewGetKey,
};

const QVControlsSuite kControlsSuite = {
    .structSize = sizeof(QVControlsSuite),
    // A text view inside a container.
    .CreateStaticText = CreateStaticText,
    // Its 1-based selection is bound under its name.
    .PopupCreate = PopupCreate,
    // Appends a menu item.
    .PopupAddItemText = PopupAddItemText,
    // The scripted user cannot choose a disabled item.
    .PopupEnableItem = PopupEnableItem,
    // 1-based.
    .PopupGetSelection = PopupGetSelection,
    // The time base, drop mode and display format of a time field.
    .TimecodeFieldSetValue = TimecodeFieldSetValue,
    // The same, read back.
    .TimecodeFieldGetValue = TimecodeFieldGetValue,
    // 512: the field enters a duration.
    .TimecodeFieldSetFlags = TimecodeFieldSetFlags,
    // The sequence's rate and timecode format; 47 without either.
    .TimecodeFieldSetSequence = TimecodeFieldSetSequence,
    // A number field bound by its name, with its range.
    .SliderCreate = SliderCreate,
    // What a slider does with a message its procedure passes on.
    .SliderDefaultHandler = SliderDefaultHandler,
    // A strip holding buttons.
    .BarViewCreate = BarViewCreate,
    // With a command id a click sends (7,84) alone.
    .ButtonCreate = ButtonCreate,
    // One control per public parameter; none when there is none.
    .BuildEffectParams = BuildEffectParams,
    // Relabels an item the popup has; 47 for another.
    .PopupSetItemText = PopupSetItemText,
};

const QVViewsContainersSuite kViewsContainersSuite = {
    .structSize = sizeof(QVViewsContainersSuite),
    // A scrolling container inside parent.
    .ContainerCreate = ContainerCreate,
    // With a zero-filled data area for the plug-in.
    .ViewCreateContainer = ViewCreateContainer,
};

const QVGeometrySuite kGeometrySuite = {
    .structSize = sizeof(QVGeometrySuite),
    // Bottom = top + height, right = left + width.
    .RectSet = RectSet,
};

}  // namespace kvh
