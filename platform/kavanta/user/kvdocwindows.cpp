// Document windows, the way commands, activation and close requests reach
// their views, mouse events and drags between views.
//
// A document window sends a command to its focus view first; a view that
// answers 5 (not handled) passes it to the view it is linked to, or else to
// its parent, up to the window. A close request (7,2) goes to every view of
// the window; the first answer other than 0 and 5 keeps the window open.
// A drag follows the view under the mouse: views with flag 0x40 hear
// (38,1) when it is over them, (38,3) when it leaves and (38,5) on the drop.
#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>

#include "host/QVGraphics.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/kavanta/user/kvviews_private.h"

namespace kvh {
namespace {

using nlohmann::json;

constexpr int32_t kMsgCloseRequest = 2;  // (7,2)
constexpr int32_t kMsgMenuSetup = 86;    // (7,86)
constexpr int32_t kMsgActivate = 7;      // (1,7)
constexpr int32_t kMsgDeactivate = 8;    // (1,8)
constexpr int32_t kMsgDraw = 28;         // (7,28)
constexpr QVRect kDocumentRect{0, 0, 480, 640};
constexpr int32_t kMaxChain = 256;

bool InTree(ViewBlock* root, const ViewBlock* v) {
  if (v == nullptr) return false;
  std::vector<ViewBlock*> views;
  CollectViews(root, &views);
  return std::find(views.begin(), views.end(), v) != views.end();
}

ViewBlock* WindowOfView(ViewBlock* v) {
  if (v == nullptr) return nullptr;
  return v->kind == Kind::kDialog ? v : v->owner;
}

// Sends the message along the command chain from the window's focus view:
// the answer of the first view that handles it, or 5.
int32_t SendAlongChain(ViewBlock* w, int32_t message, int32_t kind, QVDictInt* data) {
  ViewBlock* v = InTree(w, w->focus) ? w->focus : w;
  std::vector<ViewBlock*> seen;
  while (v != nullptr && static_cast<int32_t>(seen.size()) < kMaxChain &&
         std::find(seen.begin(), seen.end(), v) == seen.end()) {
    seen.push_back(v);
    QVMemoryPtrUse(v);
    const int32_t answer = SendToHandler(v, message, kind, data);
    ViewBlock* next = nullptr;
    if (v->magic == kViewMagic) next = InTree(w, v->link) ? v->link : v->parent;
    QVMemoryPtrRelease(v);
    if (answer != kQVNotHandled) return answer;
    v = next;
  }
  return kQVNotHandled;
}

// Sends the message to every view of the window, the window first.
void SendToAll(ViewBlock* w, int32_t message, int32_t kind) {
  std::vector<ViewBlock*> views;
  CollectViews(w, &views);
  for (ViewBlock* v : views) QVMemoryPtrUse(v);
  for (ViewBlock* v : views) {
    if (v->magic == kViewMagic) SendToHandler(v, message, kind, nullptr);
  }
  for (ViewBlock* v : views) QVMemoryPtrRelease(v);
}

// ---------------------------------------------------------------------------
// Drag items and drags.

struct DragItemBlock {
  uint32_t magic;
  QVDictInt* dict;  // retained
};
constexpr uint32_t kDragItemMagic = 0x4B564449u;  // "KVDI"

struct DragBlock {
  uint32_t magic;
  QVDictInt* payload;  // retained: a clip, or a dictionary copy
  bool clip;
  ViewBlock* from;  // retained
  ViewBlock* over;  // retained, or none
};
constexpr uint32_t kDragMagic = 0x4B564447u;  // "KVDG"

void DestroyDragItem(void* block) {
  auto* item = static_cast<DragItemBlock*>(block);
  QVMemoryPtrRelease(item->dict);
  item->magic = 0;
}

void DestroyDrag(void* block) {
  auto* drag = static_cast<DragBlock*>(block);
  QVMemoryPtrRelease(drag->payload);
  QVMemoryPtrRelease(drag->from);
  QVMemoryPtrRelease(drag->over);
  drag->magic = 0;
}

DragItemBlock* AsDragItem(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(DragItemBlock)) return nullptr;
  auto* item = static_cast<DragItemBlock*>(const_cast<void*>(p));
  return item->magic == kDragItemMagic ? item : nullptr;
}

DragBlock* AsDrag(const void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(DragBlock)) return nullptr;
  auto* drag = static_cast<DragBlock*>(const_cast<void*>(p));
  return drag->magic == kDragMagic ? drag : nullptr;
}

DragBlock* NewDrag(QVDictInt* payload, bool clip, ViewBlock* from) {
  void* block = QVMemoryPtrCreate(sizeof(DragBlock), DestroyDrag, 0, 0, -1);
  if (block == nullptr) return nullptr;
  auto* drag = new (block) DragBlock{kDragMagic, nullptr, clip, nullptr, nullptr};
  drag->payload = static_cast<QVDictInt*>(QVMemoryPtrUse(payload));
  drag->from = static_cast<ViewBlock*>(QVMemoryPtrUse(from));
  return drag;
}

bool TakesDrops(const ViewBlock* v) {
  return v != nullptr && v->magic == kViewMagic && (v->flags & kQVViewAcceptsDrops) != 0;
}

// Sends (38, kind) {"drag": drag} to a view that takes drops: its answer, or
// 0 for any other view.
int32_t SendDrag(ViewBlock* v, int32_t kind, DragBlock* drag) {
  if (!TakesDrops(v)) return kQVNoErr;
  QVDictInt* data = NewNode(false, 0);
  if (data == nullptr) return kQVErrMemory;
  Value d;
  d.type = kQVTypeBlock;
  d.ref = QVMemoryPtrUse(drag);
  int32_t answer = PutValue(data, InternKey("drag"), false, d);
  if (answer != kQVNoErr) {
    ReleaseValue(d);
  } else {
    QVMemoryPtrUse(v);
    answer = SendToHandler(v, kQVMsgDragClass, kind, data);
    QVMemoryPtrRelease(v);
  }
  QVMemoryPtrRelease(data);
  return answer;
}

// Moves the drag over the view: (38,3) to the view it leaves, then (38,1)
// to the one it is over.
void MoveDrag(DragBlock* drag, ViewBlock* over) {
  if (over != drag->over) {
    ViewBlock* left = drag->over;
    drag->over = static_cast<ViewBlock*>(QVMemoryPtrUse(over));
    SendDrag(left, kQVMsgDragLeave, drag);
    QVMemoryPtrRelease(left);
  }
  SendDrag(drag->over, kQVMsgDragOver, drag);
}

int32_t DropDrag(DragBlock* drag, ViewBlock* over) {
  MoveDrag(drag, over);
  const int32_t answer = SendDrag(drag->over, kQVMsgDragDrop, drag);
  ViewBlock* target = drag->over;
  drag->over = nullptr;
  QVMemoryPtrRelease(target);
  return answer;
}

// The clip of the open projects named so, a new reference, or none.
QVDictInt* ProjectClipNamed(const std::string& name) {
  QVDictInt* media = NodeAt(RootNode(), "media");
  if (media == nullptr) return nullptr;
  for (const Entry& e : media->entries) {
    if (e.value.type != kQVTypeDict) continue;
    QVDictInt* hit = kv::host::FindItemByName(static_cast<QVDictInt*>(e.value.ref), name);
    if (hit != nullptr) return hit;
  }
  return nullptr;
}

ViewBlock* ControlOf(ViewBlock* w, const json& a, const char* key) {
  if (!a.contains(key) || !a[key].is_string()) return nullptr;
  return FindViewControl(w, a[key].get<std::string>());
}

// ---------------------------------------------------------------------------
// Suite entries of the messages and drag suites.

int32_t MessageDecode(QVDictInt* data, QVEvent* event) {
  return Guarded("QVMessageDecode", [&] {
    if (!IsNode(data) || event == nullptr) return int32_t{kQVErrBadArgument};
    *event = QVEvent{};
    ReadInt32(data, "what", &event->what);
    ReadInt32(data, "v", &event->where.v);
    ReadInt32(data, "h", &event->where.h);
    const Value* over = ValueAt(data, "over");
    if (over != nullptr && over->type == kQVTypeHandler && AsViewBlock(over->ref) != nullptr) {
      event->over = static_cast<QVView*>(over->ref);
    }
    return int32_t{kQVNoErr};
  });
}

int32_t DragItemFromDict(QVDictInt* dictionary, void** item) {
  return Guarded("QVDragItemFromDict", [&] {
    if (!IsNode(dictionary) || item == nullptr) return int32_t{kQVErrBadArgument};
    *item = nullptr;
    QVDictInt* copy = nullptr;
    if (const int32_t err = kDictionarySuite.Duplicate(dictionary, &copy, 0)) return err;
    void* block = QVMemoryPtrCreate(sizeof(DragItemBlock), DestroyDragItem, 0, 0, -1);
    if (block == nullptr) {
      QVMemoryPtrRelease(copy);
      return int32_t{kQVErrMemory};
    }
    new (block) DragItemBlock{kDragItemMagic, copy};
    *item = block;
    return int32_t{kQVNoErr};
  });
}

void* DragStart(const QVEvent* event, QVView* view, void* item) {
  return Guarded("QVDragStart", [&]() -> void* {
    ViewBlock* from = AsViewBlock(view);
    DragItemBlock* it = AsDragItem(item);
    if (event == nullptr || from == nullptr || it == nullptr) return nullptr;
    DragBlock* drag = NewDrag(it->dict, false, from);
    if (drag != nullptr) LogUi("drag started from " + from->name);
    return drag;
  });
}

int32_t DragTrack(const QVEvent* event, void* drag) {
  return Guarded("QVDragTrack", [&] {
    DragBlock* d = AsDrag(drag);
    if (event == nullptr || d == nullptr) return int32_t{kQVErrBadArgument};
    MoveDrag(d, AsViewBlock(event->over));
    return int32_t{kQVNoErr};
  });
}

int32_t DragFinish(const QVEvent* event, void* drag) {
  return Guarded("QVDragFinish", [&] {
    DragBlock* d = AsDrag(drag);
    if (event == nullptr || d == nullptr) return int32_t{kQVErrBadArgument};
    ViewBlock* over = AsViewBlock(event->over);
    LogUi(std::string("drag dropped on ") + (TakesDrops(over) ? over->name : "nothing"));
    return DropDrag(d, over);
  });
}

int32_t DragGetItemCount(void* drag) {
  return Guarded("QVDragGetItemCount", [&] {
    DragBlock* d = AsDrag(drag);
    return int32_t{d != nullptr && d->payload != nullptr ? 1 : 0};
  });
}

QVDictInt* DragGetClip(void* drag) {
  return Guarded("QVDragGetClip", [&]() -> QVDictInt* {
    DragBlock* d = AsDrag(drag);
    if (d == nullptr || !d->clip) return nullptr;
    return static_cast<QVDictInt*>(QVMemoryPtrUse(d->payload));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows and views suite entries.

QVView* WindowCreate(int32_t, const char* title, int32_t, int32_t, int32_t) {
  return Guarded("QVWindowCreate", [&]() -> QVView* {
    QVView* made = WindowCreateFloating(0, nullptr, "document", &kDocumentRect, 1, title);
    if (ViewBlock* w = AsViewBlock(made)) w->document = true;
    return made;
  });
}

int32_t WindowSetAttribute(QVView* window, int32_t attribute) {
  return Guarded("QVWindowSetAttribute", [&] {
    ViewBlock* w = AsViewBlock(window);
    if (w == nullptr || !w->window) return int32_t{kQVErrBadArgument};
    w->attributes.push_back(attribute);
    return int32_t{kQVNoErr};
  });
}

QVView* ViewGetOwner(QVView* view) {
  return Guarded("QVViewGetOwner", [&]() -> QVView* {
    return reinterpret_cast<QVView*>(WindowOfView(AsViewBlock(view)));
  });
}

int32_t ViewSetFocus(QVView* view) {
  return Guarded("QVViewSetFocus", [&] {
    ViewBlock* v = AsViewBlock(view);
    ViewBlock* w = WindowOfView(v);
    if (w == nullptr) return int32_t{kQVErrBadArgument};
    w->focus = v;
    return int32_t{kQVNoErr};
  });
}

int32_t ViewLink(QVView* from, QVView* to) {
  return Guarded("QVViewLink", [&] {
    ViewBlock* a = AsViewBlock(from);
    ViewBlock* b = AsViewBlock(to);
    if (a == nullptr || b == nullptr || a == b || WindowOfView(a) != WindowOfView(b)) {
      return int32_t{kQVErrBadArgument};
    }
    a->link = b;
    return int32_t{kQVNoErr};
  });
}

int32_t PlayerViewDefaultProc(int32_t message, int32_t kind, QVDictInt* data, void* view) {
  return Guarded("QVPlayerViewDefaultProc", [&] {
    // A player view draws nothing of its own beyond what its procedure
    // blitted: a draw is done.
    if (message == kQVMsgViewClass && kind == kMsgDraw) return int32_t{kQVNoErr};
    return kViewsSuite.ViewDefaultProc(message, kind, data, view);
  });
}

bool PlayDocumentAction(ViewBlock* w, const json& a) {
  auto fail = [&](const std::string& why) {
    ScriptActionFailed(DescribeView(*w), a.dump(), why);
    return true;
  };
  if (a.contains("command")) {
    if (!a["command"].is_number_integer()) return fail("needs a command id");
    const int32_t id = a["command"].get<int32_t>();
    // Judged as a menu command is: a window command that showed an error alert and made
    // nothing (a save that could not be written) fails the run. A command no view takes (5)
    // did nothing, as a disabled menu item does nothing.
    const CommandWatch watch;
    const int32_t answer = kv::host::SendWindowCommand(w, id);
    LogUi(DescribeView(*w) + ": command " + std::to_string(id) + " answered " +
          std::to_string(answer));
    const std::string alert = watch.FirstErrorAlert();
    const bool failed_answer =
        answer != kQVNoErr && answer != kQVErrCancelled && answer != kQVNotHandled;
    if (JudgeCommand(failed_answer, answer == kQVErrCancelled, alert, watch.Changed()) ==
        kv::host::CommandOutcome::kFailed) {
      std::string why = alert;
      if (why.empty()) {
        const char* text = kv::host::ErrorText(answer);
        why = "answered " + std::to_string(answer) +
              (text != nullptr ? " (" + std::string(text) + ")" : std::string());
      }
      LogUi("E " + DescribeView(*w) + ": command " + std::to_string(id) + " failed: " + why);
      TheUser().windows.failed_commands.push_back({id, why});
    }
    return true;
  }
  if (a.contains("activate")) {
    if (!a["activate"].is_boolean()) return fail("needs true or false");
    kv::host::ActivateWindow(w, a["activate"].get<bool>());
    return true;
  }
  if (a.contains("close")) {
    const int32_t answer = kv::host::RequestClose(w);
    LogUi(DescribeView(*w) + ": close answered " + std::to_string(answer));
    return true;
  }
  if (a.contains("drag")) {
    if (!a["drag"].is_string()) return fail("needs the name of a clip");
    ViewBlock* to = ControlOf(w, a, "to");
    if (to == nullptr) return fail("no view to drop on");
    QVDictInt* clip = ProjectClipNamed(a["drag"].get<std::string>());
    if (clip == nullptr) return fail("no clip of that name in the open projects");
    const int32_t answer = kv::host::DragClip(clip, to);
    QVMemoryPtrRelease(clip);
    LogUi(DescribeView(*w) + ": drag \"" + a["drag"].get<std::string>() + "\" to " + to->name +
          " answered " + std::to_string(answer));
    return true;
  }
  return false;
}

extern const QVMessagesSuite kMessagesSuite = {
    .structSize = sizeof(QVMessagesSuite),
    // "what", "v", "h" and the view "over" of a mouse message.
    .MessageDecode = MessageDecode,
    // Logged; 47 for a reference that is no host window.
    .MessagePostUpdate = MessagePostUpdate,
};

extern const QVDragSuite kDragSuite = {
    .structSize = sizeof(QVDragSuite),
    // The item holds a deep copy.
    .ItemFromDict = DragItemFromDict,
    // The drag retains the item's dictionary and the view.
    .Start = DragStart,
    // (38,3) to the view left, (38,1) to the view under the mouse.
    .Track = DragTrack,
    // (38,5) to the view under the mouse: its answer.
    .Finish = DragFinish,
    // 1 while the drag holds its item.
    .GetItemCount = DragGetItemCount,
    // Only a drag of a clip has one.
    .GetClip = DragGetClip,
    // Logged around a plug-in's platform dialog.
    .DragEnable = DragEnable,
};

}  // namespace kvh

namespace kv::host {

const std::vector<FailedWindowCommand>& FailedWindowCommands() {
  return kvh::TheUser().windows.failed_commands;
}

int32_t SendWindowCommand(void* window, int32_t id) {
  kvh::ViewBlock* w = kvh::WindowOfView(kvh::AsViewBlock(window));
  if (w == nullptr) return kQVErrBadArgument;
  QVMemoryPtrUse(w);
  kvh::SendAlongChain(w, kQVMsgViewClass, kvh::kMsgMenuSetup, nullptr);
  QVDictInt* data = kvh::NewNode(false, 0);
  int32_t answer = kQVErrMemory;
  if (data != nullptr) {
    answer =
        kvh::PutValue(data, kvh::InternKey("command"), false, kvh::MakeIntValue(kQVTypeInt32, id));
    if (answer == kQVNoErr) answer = kvh::SendAlongChain(w, kQVMsgViewClass, 84, data);
    QVMemoryPtrRelease(data);
  }
  QVMemoryPtrRelease(w);
  return answer;
}

void ActivateWindow(void* window, bool active) {
  kvh::ViewBlock* w = kvh::WindowOfView(kvh::AsViewBlock(window));
  if (w == nullptr) return;
  QVMemoryPtrUse(w);
  kvh::LogUi(kvh::DescribeView(*w) + (active ? " activated" : " deactivated"));
  kvh::SendToAll(w, kQVMsgMenuClass, active ? kvh::kMsgActivate : kvh::kMsgDeactivate);
  QVMemoryPtrRelease(w);
}

int32_t RequestClose(void* window) {
  kvh::ViewBlock* w = kvh::WindowOfView(kvh::AsViewBlock(window));
  if (w == nullptr || !w->window) return kQVErrBadArgument;
  QVMemoryPtrUse(w);
  std::vector<kvh::ViewBlock*> views;
  kvh::CollectViews(w, &views);
  for (kvh::ViewBlock* v : views) QVMemoryPtrUse(v);
  int32_t answer = kQVNoErr;
  for (kvh::ViewBlock* v : views) {
    if (v->magic != kvh::kViewMagic) continue;
    const int32_t a = kvh::SendToHandler(v, kQVMsgViewClass, kvh::kMsgCloseRequest, nullptr);
    if (a != kQVNoErr && a != kQVNotHandled) {
      answer = a;
      break;
    }
  }
  for (kvh::ViewBlock* v : views) QVMemoryPtrRelease(v);
  if (answer == kQVNoErr) {
    kvh::CloseWindow(w);
  } else {
    kvh::LogUi(kvh::DescribeView(*w) + " stays open (" + std::to_string(answer) + ")");
  }
  QVMemoryPtrRelease(w);
  return answer;
}

void* ParentView(void* view) {
  kvh::ViewBlock* v = kvh::AsViewBlock(view);
  return v == nullptr ? nullptr : v->parent;
}

int32_t DrawView(void* view, void* port) {
  kvh::ViewBlock* v = kvh::AsViewBlock(view);
  if (v == nullptr || !kv::core::IsHostBlock(port)) return kQVErrBadArgument;
  QVDictInt* data = kvh::NewNode(false, 0);
  if (data == nullptr) return kQVErrMemory;
  kvh::Value p;
  p.type = kQVTypeBlock;
  p.ref = QVMemoryPtrUse(port);
  int32_t answer = kvh::PutValue(data, kvh::InternKey("port"), false, p);
  if (answer != kQVNoErr) {
    kvh::ReleaseValue(p);
  } else {
    QVMemoryPtrUse(v);
    answer = kvh::SendToHandler(v, kQVMsgViewClass, kvh::kMsgDraw, data);
    QVMemoryPtrRelease(v);
  }
  QVMemoryPtrRelease(data);
  return answer;
}

int32_t DragClip(QVDictInt* clip, void* view) {
  kvh::ViewBlock* to = kvh::AsViewBlock(view);
  if (!kvh::IsNode(clip) || to == nullptr) return kQVErrBadArgument;
  kvh::DragBlock* drag = kvh::NewDrag(clip, true, to);
  if (drag == nullptr) return kQVErrMemory;
  const int32_t answer = kvh::DropDrag(drag, to);
  QVMemoryPtrRelease(drag);
  return answer;
}

}  // namespace kv::host
