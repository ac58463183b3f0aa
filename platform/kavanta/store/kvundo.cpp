// Undo groups. Before the first change to a node inside the innermost open
// group, the node's entries are kept; closing a group with commit 0 puts
// every kept node back as it was when the group opened, so a discarded
// command leaves no trace in host data. Committed inner groups hand their
// records to the enclosing group, so discarding the outer group also undoes
// them. Nodes under "NOUNDO" are never recorded, and a node's own "NOUNDO"
// entry keeps its current value through a rollback.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "platform/core/kvcore.h"
#include "platform/kavanta/kvhost_private.h"

namespace kvh {
namespace {

struct Snapshot {
  QVDictInt* node;             // retained
  std::vector<Entry> entries;  // values retained
  uint32_t flags;
};

struct Group {
  int32_t kind;
  std::vector<Snapshot> snapshots;
  std::unordered_set<QVDictInt*> recorded;
};

struct UndoState {
  std::vector<Group> groups;
  std::size_t steps = 0;
  // Groups closed since start-up, at any depth, silent ones included.
  std::size_t committed = 0;
  std::size_t discarded = 0;
  void* context = nullptr;  // the host's undo context (a host block)
};

UndoState& State() {
  static UndoState state;
  return state;
}

struct ViewState {
  std::unordered_map<uint64_t, std::unique_ptr<NodeView>> views;
  std::vector<int32_t> keys;  // the few keys views read
  uint64_t next = 1;          // ids are never used twice, so a stale id finds nothing
};

ViewState& Views() {
  static ViewState state;
  return state;
}

bool Watched(int32_t key) {
  const std::vector<int32_t>& keys = Views().keys;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void ReleaseSnapshot(Snapshot& s) {
  for (Entry& e : s.entries) ReleaseValue(e.value);
  s.entries.clear();
  QVMemoryPtrRelease(s.node);
  s.node = nullptr;
}

void Restore(Snapshot& s) {
  static const int32_t kNoUndoKey = InternKey("NOUNDO");
  QVDictInt* node = s.node;
  DropViewOf(node);
  // The node's current "NOUNDO" entry survives the rollback unchanged.
  Entry keep;
  bool has_keep = false;
  for (Entry& e : node->entries) {
    if (!node->is_list && e.key == kNoUndoKey) {
      keep = e;
      RetainValue(keep.value);
      has_keep = true;
    }
  }
  EntryList old = std::move(node->entries);
  node->entries = std::move(s.entries);
  s.entries.clear();
  node->flags = s.flags;
  if (!node->is_list) {
    for (auto it = node->entries.begin(); it != node->entries.end(); ++it) {
      if (it->key == kNoUndoKey) {
        ReleaseValue(it->value);
        node->entries.erase(it);
        break;
      }
    }
    if (has_keep) node->entries.push_back(keep);
  }
  for (Entry& e : old) ReleaseValue(e.value);
  QVMemoryPtrRelease(node);
  s.node = nullptr;
}

void DestroyContext(void*) {}

int32_t UndoBegin(void*, int32_t kind, int32_t) {
  return Guarded("QVUndoBegin", [&] {
    if (kind != kQVUndoStep && kind != kQVUndoSilent) return int32_t{kQVErrBadArgument};
    State().groups.push_back(Group{kind, {}, {}});
    return int32_t{kQVNoErr};
  });
}

int32_t UndoEnd(void*, int32_t commit) {
  return Guarded("QVUndoEnd", [&] {
    UndoState& st = State();
    if (st.groups.empty()) return int32_t{kQVErrBadArgument};
    Group g = std::move(st.groups.back());
    st.groups.pop_back();
    ++(commit == 0 ? st.discarded : st.committed);
    if (commit == 0) {
      for (auto it = g.snapshots.rbegin(); it != g.snapshots.rend(); ++it) Restore(*it);
      return int32_t{kQVNoErr};
    }
    if (!st.groups.empty()) {
      Group& outer = st.groups.back();
      for (Snapshot& s : g.snapshots) {
        if (outer.recorded.insert(s.node).second) {
          outer.snapshots.push_back(std::move(s));
        } else {
          ReleaseSnapshot(s);
        }
      }
      return int32_t{kQVNoErr};
    }
    if (g.kind == kQVUndoStep) ++st.steps;
    for (Snapshot& s : g.snapshots) ReleaseSnapshot(s);
    return int32_t{kQVNoErr};
  });
}

void* EnsureContext() {
  UndoState& st = State();
  if (st.context == nullptr) st.context = QVMemoryPtrCreate(16, DestroyContext, 1, 0, -1);
  return st.context;
}

void* UndoGetContext() {
  return Guarded("QVUndoGetContext", [&]() -> void* {
    void* c = EnsureContext();
    return c == nullptr ? nullptr : QVMemoryPtrUse(c);
  });
}

void* UndoSetContext(void* context) {
  return Guarded("QVUndoSetContext", [&]() -> void* {
    UndoState& st = State();
    void* previous = EnsureContext();
    if (context != nullptr && kv::core::IsHostBlock(context)) {
      QVMemoryPtrUse(context);
      st.context = context;
      return previous;  // the host's reference becomes the caller's
    }
    return previous == nullptr ? nullptr : QVMemoryPtrUse(previous);
  });
}

}  // namespace

void TouchNode(QVDictInt* node, int32_t key) {
  if (node != nullptr && node->view != 0 && (key == 0 || node->is_list || Watched(key))) {
    DropViewOf(node);
  }
  UndoState& st = State();
  if (st.groups.empty() || node == nullptr || node->noundo) return;
  Group& g = st.groups.back();
  if (!g.recorded.insert(node).second) return;
  Snapshot s{static_cast<QVDictInt*>(QVMemoryPtrUse(node)), node->entries.items(), node->flags};
  for (const Entry& e : s.entries) RetainValue(e.value);
  g.snapshots.push_back(std::move(s));
}

uint64_t KeepView(std::unique_ptr<NodeView> view, uint64_t id) {
  ViewState& vs = Views();
  if (id == 0) id = vs.next++;
  vs.views[id] = std::move(view);
  return id;
}

NodeView* FindView(uint64_t id) {
  if (id == 0) return nullptr;
  const auto it = Views().views.find(id);
  return it == Views().views.end() ? nullptr : it->second.get();
}

std::unique_ptr<NodeView> TakeView(uint64_t id) {
  const auto it = Views().views.find(id);
  if (it == Views().views.end()) return nullptr;
  std::unique_ptr<NodeView> view = std::move(it->second);
  Views().views.erase(it);
  return view;
}

void NoteViewNode(QVDictInt* node, uint64_t id) {
  if (node->view != id) DropViewOf(node);
  node->view = id;
}

void DropViewOf(QVDictInt* node) {
  if (node->view == 0) return;
  Views().views.erase(node->view);
  node->view = 0;
}

void WatchViewKey(int32_t key) {
  if (key != 0 && !Watched(key)) Views().keys.push_back(key);
}

void DropAllViews() { Views().views.clear(); }

void MarkNoUndo(QVDictInt* node) {
  if (node == nullptr || node->noundo) return;
  node->noundo = true;
  for (Entry& e : node->entries) {
    if (e.value.type == kQVTypeDict) MarkNoUndo(static_cast<QVDictInt*>(e.value.ref));
  }
}

void ResetUndo() {
  UndoState& st = State();
  while (!st.groups.empty()) {
    for (Snapshot& s : st.groups.back().snapshots) ReleaseSnapshot(s);
    st.groups.pop_back();
  }
  st.steps = 0;
  st.committed = 0;
  st.discarded = 0;
  QVMemoryPtrRelease(st.context);
  st.context = nullptr;
}

const QVUndoSuite kUndoSuite = {
    .structSize = sizeof(QVUndoSuite),
    // Opens a group; groups nest.
    .Begin = UndoBegin,
    // Commit 0 puts every node the group changed back as it was.
    .End = UndoEnd,
    // The current undo context as a new reference.
    .GetContext = UndoGetContext,
    // The previous context, whose reference becomes the caller's.
    .SetContext = UndoSetContext,
};

}  // namespace kvh

namespace kv::host {
std::size_t UndoStepCount() { return kvh::State().steps; }
std::size_t OpenUndoGroups() { return kvh::State().groups.size(); }
std::size_t CommittedUndoGroups() { return kvh::State().committed; }
std::size_t DiscardedUndoGroups() { return kvh::State().discarded; }
}  // namespace kv::host
