// The front window as plug-ins see it (the window, its content view, the view's kind and the
// item it shows) and the viewers of clips and sequences, which live in their item's
// "RUNTIME"/"viewers" and close on (3,8).
#include <string>

#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"

namespace kvh {
namespace {

FrontState& Front() { return TheUser().front; }

// Reads the item's "subtype" entry as an int32 and gives 0 when the entry is missing or holds any
// other type, so an untyped item is neither a sequence nor a clip.
int32_t SubtypeOf(QVDictInt* item) {
  const Value* v = FindEntry(item, LookupKey("subtype"));
  if (v == nullptr || v->type != kQVTypeInt32) return 0;
  int32_t s;
  // Copies the stored bytes out rather than casting the pointer, so the read does not depend on
  // how the value bytes are aligned.
  std::memcpy(&s, v->bytes, sizeof s);
  return s;
}

bool IsSequence(QVDictInt* item) { return SubtypeOf(item) == kSubtypeSequence; }
// Master clips count as clips, so every clip test in this file (selection filtering, ShowInViewer)
// accepts both subtypes.
bool IsClip(QVDictInt* item) {
  return SubtypeOf(item) == kSubtypeClip || SubtypeOf(item) == kSubtypeMasterClip;
}

// {"children": [items ...]} as a new reference.
QVDictInt* SelectionRecord(const std::vector<QVDictInt*>& items) {
  // The record is a dictionary and "children" a list; on any failure the partly built record is
  // released and null returned, so the caller never sees a half-filled record.
  QVDictInt* record = NewNode(false, 0);
  QVDictInt* children = NewNode(true, 0);
  if (record == nullptr || children == nullptr) {
    QVMemoryPtrRelease(record);
    QVMemoryPtrRelease(children);
    return nullptr;
  }
  Value cv = MakeNodeValue(children);
  if (PutValue(record, InternKey("children"), false, cv) != 0) {
    ReleaseValue(cv);
    QVMemoryPtrRelease(record);
    return nullptr;
  }
  for (QVDictInt* item : items) {
    // Each item is retained before being stored, so the record holds its own references and the
    // front state's references stay untouched.
    Value v = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
    if (PutValue(children, -1, true, v) != 0) {
      ReleaseValue(v);
      QVMemoryPtrRelease(record);
      return nullptr;
    }
  }
  return record;
}

}  // namespace

// Gives a new record with only the items that match the requested kinds, or null when none match.
// Example: a browser selecting [clip, sequence] with sequences=1, clips=0 gives a record whose
// "children" is [sequence].
QVDictInt* SelectionGet(int32_t sequences, int32_t clips, int32_t) {
  return Guarded("QVSelectionGet", [&]() -> QVDictInt* {
    FrontState& h = Front();
    std::vector<QVDictInt*> items;
    // A browser filters its selection by subtype; the other fronts offer only the item they show,
    // and only when its kind was asked for.
    if (h.front == FrontKind::kBrowser) {
      for (QVDictInt* item : h.selected) {
        if ((sequences != 0 && IsSequence(item)) || (clips != 0 && IsClip(item))) {
          items.push_back(item);
        }
      }
    } else if ((h.front == FrontKind::kTimeline || h.front == FrontKind::kSequenceViewer) &&
               sequences != 0) {
      items.push_back(h.shown);
    } else if (h.front == FrontKind::kClipViewer && clips != 0) {
      items.push_back(h.shown);
    }
    if (items.empty()) return nullptr;
    return SelectionRecord(items);
  });
}

namespace {

// Looks in the "track" lists under "media"/"vidm" and "media"/"audm" and matches an entry of a
// track's "clip" list to the item by pointer identity, not by name or content.
bool SequenceHolds(QVDictInt* sequence, QVDictInt* item) {
  for (const char* kind : {"vidm", "audm"}) {
    QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), kind), "track");
    if (tracks == nullptr || !tracks->is_list) continue;
    for (const Entry& t : tracks->entries) {
      if (t.value.type != kQVTypeDict) continue;
      QVDictInt* items = NodeAt(static_cast<QVDictInt*>(t.value.ref), "clip");
      if (items == nullptr || !items->is_list) continue;
      for (const Entry& e : items->entries) {
        if (e.value.ref == item) return true;
      }
    }
  }
  return false;
}

// The sequence of the open projects whose tracks hold the item.
QVDictInt* SequenceHolding(QVDictInt* node, QVDictInt* item, int depth) {
  // The depth limit ends the search on nesting past 256 levels; the search is depth-first, so the
  // first sequence found in entry order wins.
  if (depth > 256) return nullptr;
  if (IsSequence(node) && SequenceHolds(node, item)) return node;
  QVDictInt* children = NodeAt(node, "children");
  if (children == nullptr || !children->is_list) return nullptr;
  for (const Entry& e : children->entries) {
    if (e.value.type != kQVTypeDict) continue;
    if (QVDictInt* hit = SequenceHolding(static_cast<QVDictInt*>(e.value.ref), item, depth + 1)) {
      return hit;
    }
  }
  return nullptr;
}

}  // namespace

// Gives a new reference in both cases, the item itself when it is a sequence, so the caller
// releases the result either way.
QVDictInt* SelectionGetSequence(QVDictInt* item) {
  return Guarded("QVSelectionGetSequence", [&]() -> QVDictInt* {
    if (!IsNode(item)) return nullptr;
    if (IsSequence(item)) return static_cast<QVDictInt*>(QVMemoryPtrUse(item));
    // Only projects listed under the root's "media" are searched; an item in no sequence of those
    // gives null.
    QVDictInt* media = NodeAt(RootNode(), "media");
    if (media == nullptr || !media->is_list) return nullptr;
    for (const Entry& e : media->entries) {
      if (e.value.type != kQVTypeDict) continue;
      if (QVDictInt* s = SequenceHolding(static_cast<QVDictInt*>(e.value.ref), item, 0)) {
        return static_cast<QVDictInt*>(QVMemoryPtrUse(s));
      }
    }
    return nullptr;
  });
}

// Answers only while a browser is in front; each answer is written into params under "dict",
// "total" or "selection".
int32_t FrontWindowSendMessage(int32_t message_class, int32_t request, QVDictInt* params) {
  return Guarded("QVFrontWindowSendMessage", [&] {
    FrontState& h = Front();
    // Any class other than 49, or params that is not a node, is refused before the front is
    // checked.
    if (message_class != 49 || !IsNode(params)) return int32_t{kQVErrBadArgument};
    if (h.front != FrontKind::kBrowser) return int32_t{kQVErrAbsent};
    switch (request) {
      case kQVFrontRequestOwner:
        return PutReturn(params, "dict",
                         MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(h.owner))));
      case kQVFrontRequestTotal:
        return PutReturn(params, "total",
                         MakeIntValue(kQVTypeInt32, static_cast<int64_t>(h.selected.size())));
      case kQVFrontRequestSelection: {
        QVDictInt* record = SelectionRecord(h.selected);
        if (record == nullptr) return int32_t{kQVErrMemory};
        // The browser's selection reads like a bin: its items under "children".
        if (PutValue(record, InternKey("subtype"), false,
                     MakeIntValue(kQVTypeInt32, kSubtypeBin)) != 0) {
          QVMemoryPtrRelease(record);
          return int32_t{kQVErrMemory};
        }
        return PutReturn(params, "selection", MakeNodeValue(record));
      }
      default:
        return int32_t{kQVErrBadArgument};
    }
  });
}

namespace {

void ReleaseFront() {
  FrontState& h = Front();
  // The viewer leaves its item's "RUNTIME" while the item is surely alive.
  void* viewer = std::exchange(h.viewer, nullptr);
  // The viewer is closed before the owner, shown item and selection are released, and h.viewer is
  // cleared first so a FrontViewerClosed call for the same viewer no longer matches and does not
  // release the front a second time.
  CloseViewerQuietly(viewer);
  QVMemoryPtrRelease(viewer);
  QVMemoryPtrRelease(h.owner);
  QVMemoryPtrRelease(h.shown);
  for (QVDictInt* item : h.selected) QVMemoryPtrRelease(item);
  h.owner = nullptr;
  h.shown = nullptr;
  h.selected.clear();
  // After this every field is empty and the kind is none, which WindowGetFront and the view calls
  // report as no front window.
  h.front = FrontKind::kNone;
}

// A linear search by pointer; any front other than a browser selects nothing.
bool BrowserSelects(QVDictInt* item) {
  const FrontState& h = Front();
  return h.front == FrontKind::kBrowser &&
         std::find(h.selected.begin(), h.selected.end(), item) != h.selected.end();
}

int32_t SetBrowserSelection(QVDictInt* item, bool selected) {
  FrontState& h = Front();
  const auto at = std::find(h.selected.begin(), h.selected.end(), item);
  // Deselecting works whatever is in front and is a no-op for an item not selected; it releases
  // the reference taken when the item was selected.
  if (!selected) {
    if (at != h.selected.end()) {
      QVMemoryPtrRelease(*at);
      h.selected.erase(at);
      LogUi("browser: \"" + ItemName(item) + "\" deselected");
    }
    return kQVNoErr;
  }
  // A second select of the same item changes nothing, so the selection never holds duplicates.
  if (at != h.selected.end()) return kQVNoErr;
  // Only a browser in front can select, and only items its owner holds.
  if (h.front != FrontKind::kBrowser || !HoldsItem(h.owner, item)) return kQVErrAbsent;
  // Shown after the items selected before it, as a click with the extending key adds it.
  h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
  LogUi("browser: \"" + ItemName(item) + "\" selected");
  return kQVNoErr;
}

// The front window and its content view. They belong to the host and are lent, never handed
// out as references; a plug-in only gives them back to the host.
struct FrontObject {
  QVHandlerProc handler;
  uint32_t magic;
};
constexpr uint32_t kFrontWindowMagic = 0x4B564657u;   // "KVFW"
constexpr uint32_t kFrontContentMagic = 0x4B564643u;  // "KVFC"

// Both front objects answer no message themselves; they exist to be compared by address.
int32_t FrontHandler(int32_t, int32_t, QVDictInt*, void*) { return kQVNotHandled; }

FrontObject gFrontWindow = {FrontHandler, kFrontWindowMagic};
FrontObject gFrontContent = {FrontHandler, kFrontContentMagic};

// A viewer: a handler object (value type 6) in its item's "RUNTIME"/"viewers" under `key`.
// It does not retain its item: the front window does for as long as the viewer is open.
struct Viewer {
  QVHandlerProc handler;
  uint32_t magic;
  // Used to find the "RUNTIME"/"viewers" entry again on close; valid only while the front window
  // keeps the item retained.
  QVDictInt* item;
  int32_t key;
  // Set false on the first close, which makes later closes do nothing.
  bool open;
};
constexpr uint32_t kViewerMagic = 0x4B565657u;  // "KVVW"

// Checks that the block is a host block, large enough and carries the viewer magic before treating
// it as a Viewer; anything else gives null.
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
    // Both key and pointer must match, so another value under the same key is left in place.
    if (it->key != v->key || it->value.ref != v) continue;
    TouchNode(viewers);
    // The value is copied before erasing and released afterwards, so the entry is gone from the
    // dictionary before its reference drops.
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
  // A viewer closed already answers success without logging or notifying again.
  if (!v->open) return kQVNoErr;
  v->open = false;
  LogMediaCall("viewer of \"" + ItemName(v->item) + "\" closed");
  LeaveItem(v);
  // Clears the front window when this viewer is the one in front, which releases the item the
  // viewer relies on.
  FrontViewerClosed(v);
  return kQVNoErr;
}

// Zeroing the magic makes AsViewer refuse the block from then on.
void DestroyViewer(void* block) { static_cast<Viewer*>(block)->magic = 0; }

// The node at key of node, made as an empty dictionary when absent; none when it holds
// something else or cannot be made.
QVDictInt* EnsureDict(QVDictInt* node, const char* key) {
  // An existing list under the key gives null rather than a dictionary.
  if (QVDictInt* at = NodeAt(node, key)) return at->is_list ? nullptr : at;
  // Any other stored value under the key also gives null, so nothing is overwritten.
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
  // Every viewer is stored under the interned key "viewer" and starts open.
  auto* v = new (block) Viewer{ViewerHandler, kViewerMagic, item, InternKey("viewer"), true};
  QVDictInt* viewers = EnsureDict(EnsureDict(item, "RUNTIME"), "viewers");
  Value value;
  value.type = kQVTypeHandler;
  value.ref = v;
  // The retain is the dictionary's own reference; the block's creation reference is what the
  // caller gets back and later releases.
  RetainValue(value);
  if (viewers == nullptr || PutValue(viewers, v->key, false, value) != kQVNoErr) {
    ReleaseValue(value);
    QVMemoryPtrRelease(block);
    return nullptr;
  }
  return v;
}

// Unlike a close through the handler, this leaves the front window alone.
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
    // Only the one shared front window object is accepted, and only while some front kind other
    // than -1 is set.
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
    // The shown item is returned as a new reference that the caller releases.
    return item == nullptr ? nullptr : static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  });
}

// "select" and "selected" of an item a browser lists are not stored values but say whether the
// browser in front selects the item, read and written as a Boolean whichever key names it.
int32_t BrowserSelectionGet(QVDictInt* item, void* value, QVValueType type) {
  if (type != kQVTypeBool) return kQVErrWrongType;
  // A null value pointer still succeeds, so a caller can check the type without reading.
  if (value != nullptr) *static_cast<uint8_t*>(value) = BrowserSelects(item) ? 1 : 0;
  return kQVNoErr;
}

int32_t BrowserSelectionSet(QVDictInt* item, const void* value, QVValueType type) {
  if (type != kQVTypeBool) return kQVErrWrongType;
  if (value == nullptr) return kQVErrBadArgument;
  // Any nonzero byte selects and zero deselects.
  return SetBrowserSelection(item, *static_cast<const uint8_t*>(value) != 0);
}

int32_t FrontViewKind() { return static_cast<int32_t>(Front().front); }
QVDictInt* FrontItem() { return Front().shown; }

void FrontViewerClosed(void* viewer) {
  FrontState& h = Front();
  // Closing a viewer that is not the one in front leaves the front window unchanged.
  if (viewer == nullptr || h.viewer != viewer) return;
  LogUi("front window: none");
  ReleaseFront();
}

void ReleaseSelection() { ReleaseFront(); }

}  // namespace kvh

namespace kv::host {

int32_t SelectItem(QVDictInt* project, QVDictInt* item) {
  if (!kvh::IsNode(project) || (item != nullptr && !kvh::IsNode(item))) return kQVErrBadArgument;
  // Whatever was in front is released first, including an open viewer.
  kvh::ReleaseFront();
  kvh::FrontState& h = kvh::Front();
  // A null item opens the project's browser with nothing selected.
  if (item == nullptr) {
    h.front = kvh::FrontKind::kBrowser;
    h.owner = static_cast<QVDictInt*>(QVMemoryPtrUse(project));
    kvh::LogUi("front window: browser");
    return kQVNoErr;
  }
  if (kvh::IsSequence(item)) {
    h.front = kvh::FrontKind::kTimeline;
    h.shown = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
    kvh::LogUi("front window: timeline");
    return kQVNoErr;
  }
  // A browser of the bin or project holding the item.
  QVDictInt* parent = project;
  const kvh::Value* n = kvh::FindEntry(item, kvh::LookupKey("name"));
  if (n != nullptr && n->type == kQVTypeString) {
    QVDictInt* holder = nullptr;
    // The item's holder becomes the owner only when the name lookup finds this very item. Example:
    // clip "A" inside bin B gives owner B; when another item named "A" is found first, the owner
    // stays the project.
    if (kvh::FindByName(project, static_cast<const char*>(n->ref), &holder, 0) == item) {
      parent = holder;
    }
  }
  h.front = kvh::FrontKind::kBrowser;
  h.owner = static_cast<QVDictInt*>(QVMemoryPtrUse(parent));
  h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
  kvh::LogUi("front window: browser");
  return kQVNoErr;
}

int32_t SelectItems(QVDictInt* project, const std::vector<QVDictInt*>& items) {
  if (items.empty()) return kQVErrBadArgument;
  for (QVDictInt* item : items) {
    if (!kvh::IsNode(item)) return kQVErrBadArgument;
  }
  // The project is checked only inside SelectItem, not here.
  if (items.size() == 1) return SelectItem(project, items.front());
  // The browser of the first item, which SelectItem opens for a clip or bin.
  if (kvh::IsSequence(items.front())) {
    if (const int32_t err = SelectItem(project, nullptr)) return err;
  } else if (const int32_t err = SelectItem(project, items.front())) {
    return err;
  }
  kvh::FrontState& h = kvh::Front();
  // After a sequence the browser starts empty, so every item is added from the first; otherwise
  // SelectItem already selected the first item and the loop starts at the second. Example:
  // [sequence, clip] and [clip, sequence] both end with two items selected.
  for (std::size_t i = h.selected.empty() ? 0 : 1; i < items.size(); ++i) {
    h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(items[i])));
  }
  kvh::LogUi("browser selection: " + std::to_string(h.selected.size()) + " items");
  return kQVNoErr;
}

void ClearSelection() { kvh::ReleaseFront(); }

int32_t ShowInViewer(QVDictInt* item) {
  if (!kvh::IsNode(item)) return kQVErrBadArgument;
  const bool sequence = kvh::IsSequence(item);
  if (!sequence && !kvh::IsClip(item)) return kQVErrBadArgument;
  // The front is cleared before the viewer opens, so when opening fails the front stays at none.
  kvh::ReleaseFront();
  void* viewer = kvh::OpenViewer(item);
  if (viewer == nullptr) return kQVErrMemory;
  kvh::FrontState& h = kvh::Front();
  h.front = sequence ? kvh::FrontKind::kSequenceViewer : kvh::FrontKind::kClipViewer;
  h.shown = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  h.viewer = viewer;
  kvh::LogUi(sequence ? "front window: sequence viewer" : "front window: clip viewer");
  return kQVNoErr;
}

}  // namespace kv::host
