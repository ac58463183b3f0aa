// The front window as plug-ins see it (the window, its content view, the view's kind and the
// item it shows) and the viewers of clips and sequences, which live in their item's
// "RUNTIME"/"viewers" and close on (3,8).
#include <string>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost_top.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"

namespace kvh {
namespace {

// The front window and its content view. They belong to the host and are lent, never handed
// out as references; a plug-in only gives them back to the host.
struct FrontObject {
  QVHandlerProc handler;
  uint32_t magic;
};
constexpr uint32_t kFrontWindowMagic = 0x4B564657u;   // "KVFW"
constexpr uint32_t kFrontContentMagic = 0x4B564643u;  // "KVFC"

int32_t FrontHandler(int32_t, int32_t, QVDictInt*, void*) { return kQVNotHandled; }

FrontObject gFrontWindow = {FrontHandler, kFrontWindowMagic};
FrontObject gFrontContent = {FrontHandler, kFrontContentMagic};

// A viewer: a handler object (value type 6) in its item's "RUNTIME"/"viewers" under `key`.
// It does not retain its item: the front window does for as long as the viewer is open.
struct Viewer {
  QVHandlerProc handler;
  uint32_t magic;
  QVDictInt* item;
  int32_t key;
  bool open;
};
constexpr uint32_t kViewerMagic = 0x4B565657u;  // "KVVW"

Viewer* AsViewer(void* p) {
  if (!kv::core::IsHostBlock(p) || QVMemoryPtrGetSize(p) < sizeof(Viewer)) return nullptr;
  auto* v = static_cast<Viewer*>(p);
  return v->magic == kViewerMagic ? v : nullptr;
}

// Takes the viewer out of its item's "RUNTIME"/"viewers" when it is still there.
void LeaveItem(Viewer* v) {
  QVDictInt* viewers = NodeAt(NodeAt(v->item, "RUNTIME"), "viewers");
  if (viewers == nullptr || viewers->is_list) return;
  for (auto it = viewers->entries.begin(); it != viewers->entries.end(); ++it) {
    if (it->key != v->key || it->value.ref != v) continue;
    TouchNode(viewers);
    Value old = it->value;
    viewers->entries.erase(it);
    ReleaseValue(old);
    return;
  }
}

int32_t ViewerHandler(int32_t message, int32_t kind, QVDictInt*, void* self) {
  Viewer* v = AsViewer(self);
  if (v == nullptr) return kQVErrBadArgument;
  if (message != kQVMsgOpenClass || kind != kQVMsgClose) return kQVNotHandled;
  if (!v->open) return kQVNoErr;
  v->open = false;
  LogMediaCall("viewer of \"" + ItemName(v->item) + "\" closed");
  LeaveItem(v);
  FrontViewerClosed(v);
  return kQVNoErr;
}

void DestroyViewer(void* block) { static_cast<Viewer*>(block)->magic = 0; }

// The node at key of node, made as an empty dictionary when absent; none when it holds
// something else or cannot be made.
QVDictInt* EnsureDict(QVDictInt* node, const char* key) {
  if (QVDictInt* at = NodeAt(node, key)) return at->is_list ? nullptr : at;
  if (ValueAt(node, key) != nullptr) return nullptr;
  QVDictInt* child = NewNode(false, 0);
  if (child == nullptr) return nullptr;
  Value v = MakeNodeValue(child);
  if (PutValue(node, InternKey(key), false, v) != kQVNoErr) {
    ReleaseValue(v);
    return nullptr;
  }
  return child;
}

}  // namespace

void* OpenViewer(QVDictInt* item) {
  void* block = QVMemoryPtrCreate(sizeof(Viewer), DestroyViewer, 1, 0, -1);
  if (block == nullptr) return nullptr;
  auto* v = new (block) Viewer{ViewerHandler, kViewerMagic, item, InternKey("viewer"), true};
  QVDictInt* viewers = EnsureDict(EnsureDict(item, "RUNTIME"), "viewers");
  Value value;
  value.type = kQVTypeHandler;
  value.ref = v;
  RetainValue(value);
  if (viewers == nullptr || PutValue(viewers, v->key, false, value) != kQVNoErr) {
    ReleaseValue(value);
    QVMemoryPtrRelease(block);
    return nullptr;
  }
  return v;
}

void CloseViewerQuietly(void* viewer) {
  Viewer* v = AsViewer(viewer);
  if (v == nullptr || !v->open) return;
  v->open = false;
  LeaveItem(v);
}

void* WindowGetFront() {
  return Guarded("QVWindowGetFront",
                 []() -> void* { return FrontViewKind() == -1 ? nullptr : &gFrontWindow; });
}

QVView* WindowGetContent(void* window) {
  return Guarded("QVWindowGetContent", [&]() -> QVView* {
    if (window != &gFrontWindow || FrontViewKind() == -1) return nullptr;
    return reinterpret_cast<QVView*>(&gFrontContent);
  });
}

int32_t ViewGetKind(QVView* view) {
  return Guarded("QVViewGetKind", [&]() -> int32_t {
    if (view != reinterpret_cast<QVView*>(&gFrontContent)) return kQVViewKindNone;
    return FrontViewKind();
  });
}

QVDictInt* ViewGetItem(QVView* view) {
  return Guarded("QVViewGetItem", [&]() -> QVDictInt* {
    if (view != reinterpret_cast<QVView*>(&gFrontContent)) return nullptr;
    QVDictInt* item = FrontItem();
    return item == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  });
}

}  // namespace kvh
