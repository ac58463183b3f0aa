// Undo groups. Before the first change to a node inside the innermost open
// group, the node's entries are kept; closing a group with commit 0 puts
// every kept node back as it was when the group opened, so a discarded
// command leaves no trace in host data. Committed inner groups hand their
// records to the enclosing group, so discarding the outer group also undoes
// them. Nodes under "NOUNDO" are never recorded, and a node's own "NOUNDO"
// entry keeps its current value through a rollback.
//
// A command that builds (an import adds tens of nodes an event) first changes
// mostly nodes it has just made, which hold nothing then. Such a node's record
// is only its place in the group's ring (UndoLink): no copy, no reference, so
// the node may go before the group ends; rolling back empties it, exactly as a
// copy of its empty state would.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "platform/core/kvcore.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/store/kvstore_room.h"

namespace kvh {
namespace {

// The undo_slot of a node whose record in the group is its place in the group's ring of
// nodes that were empty.
constexpr std::size_t kEmptyRecord = static_cast<std::size_t>(-1);

// Takes a node out of its ring: it is no longer any group's record.
QVDictInt* TakeOut(UndoLink* link) {
  QVDictInt* node = link->node;
  link->Unlink();
  node->undo_group = 0;
  return node;
}

}  // namespace

void RingHeadDelete::operator()(UndoLink* head) const {
  while (head->next != head) TakeOut(head->next);
  delete head;
}

namespace {

Group NewGroup(int32_t kind, uint64_t serial) {
  Group g{kind, serial, {}, std::unique_ptr<UndoLink, RingHeadDelete>(new UndoLink)};
  g.empties->prev = g.empties.get();
  g.empties->next = g.empties.get();
  return g;
}

UndoState& State() { return TheStore().undo; }

ViewState& Views() { return TheStore().views; }

bool Watched(int32_t key) {
  const std::vector<int32_t>& keys = Views().keys;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Takes the splices back out of entries (the list as it is after them),
// latest first; what they put in is released.
void UndoSplices(std::vector<Splice>& splices, Entries* entries) {
  for (auto it = splices.rbegin(); it != splices.rend(); ++it) {
    const auto at = entries->begin() + static_cast<std::ptrdiff_t>(it->first);
    for (auto e = at; e != at + static_cast<std::ptrdiff_t>(it->added); ++e) ReleaseValue(e->value);
    entries->insert(entries->erase(at, at + static_cast<std::ptrdiff_t>(it->added)),
                    it->removed.begin(), it->removed.end());
    it->removed.clear();
  }
  splices.clear();
}

// Turns a record of splices into the entries before them, given the entries
// as they are after them (values not retained by the caller).
void Flatten(Snapshot& s, const Entries& after) {
  if (!s.spliced) return;
  Entries entries = after;
  for (const Entry& e : entries) RetainValue(e.value);
  UndoSplices(s.splices, &entries);
  s.entries = std::move(entries);
  s.spliced = false;
}

void ReleaseSnapshot(Snapshot& s) {
  for (Entry& e : s.entries) ReleaseValue(e.value);
  s.entries.clear();
  for (Splice& sp : s.splices) {
    for (Entry& e : sp.removed) ReleaseValue(e.value);
  }
  s.splices.clear();
  QVMemoryPtrRelease(s.node);
  s.node = nullptr;
}

void Restore(Snapshot& s) {
  // Interned once: a key keeps its id for the life of the process, from run to run.
  static const int32_t kNoUndoKey = InternKey("NOUNDO");
  QVDictInt* node = s.node;
  DropViewOf(node);
  if (s.spliced) {
    Entries entries = node->entries.items();
    node->entries.clear();
    UndoSplices(s.splices, &entries);
    node->entries = std::move(entries);
    node->flags = s.flags;
    QVMemoryPtrRelease(node);
    s.node = nullptr;
    return;
  }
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

// The node of a new record of group g points at it; the record keeps where it pointed before.
void Mark(const Group& g, Snapshot* s) {
  s->outer_group = s->node->undo_group;
  s->outer_slot = s->node->undo_slot;
  s->node->undo_group = g.serial;
  s->node->undo_slot = g.snapshots.size();
}

// The record's group is ending: the node points again where it did before.
void Unmark(const Snapshot& s) {
  s.node->undo_group = s.outer_group;
  s.node->undo_slot = s.outer_slot;
}

// Whether the node's first change in g can be recorded as its place in g's ring: it holds
// nothing, and no open group holds a record of it (whose mark the ring could not keep).
bool RecordAsEmpty(Group& g, QVDictInt* node) {
  const UndoState& st = State();
  if (!node->entries.empty() || node->flags != 0 || node->undo_group >= st.groups.front().serial) {
    return false;
  }
  UndoLink* head = g.empties.get();
  UndoLink& link = node->undo_link;
  link.node = node;
  link.prev = head->prev;
  link.next = head;
  head->prev->next = &link;
  head->prev = &link;
  node->undo_group = g.serial;
  node->undo_slot = kEmptyRecord;
  return true;
}

// A committed inner group hands its ring to the enclosing group. None of its nodes has a record
// there: they had none when they joined the ring, and only the innermost group records.
void HandEmpties(Group& g, Group& outer) {
  UndoLink* head = g.empties.get();
  if (head->next == head) return;
  for (UndoLink* l = head->next; l != head; l = l->next) l->node->undo_group = outer.serial;
  UndoLink* into = outer.empties.get();
  head->next->prev = into->prev;
  into->prev->next = head->next;
  head->prev->next = into;
  into->prev = head->prev;
  head->next = head;
  head->prev = head;
}

// A discarded group empties its ring's nodes, latest first. Emptying one may destroy others,
// which leave the ring by themselves, so the next is taken from the ring each time; the node
// being emptied is held until it is done.
void EmptyEmpties(Group& g) {
  UndoLink* head = g.empties.get();
  while (head->prev != head) {
    Snapshot s;
    s.node = static_cast<QVDictInt*>(QVMemoryPtrUse(TakeOut(head->prev)));
    Restore(s);
  }
}

void DestroyContext(void*) {}

int32_t UndoBegin(void*, int32_t kind, int32_t) {
  return Guarded("QVUndoBegin", [&] {
    if (kind != kQVUndoStep && kind != kQVUndoSilent) return int32_t{kQVErrBadArgument};
    UndoState& st = State();
    st.groups.push_back(NewGroup(kind, st.next_serial++));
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
      EmptyEmpties(g);
      for (auto it = g.snapshots.rbegin(); it != g.snapshots.rend(); ++it) {
        Unmark(*it);
        Restore(*it);
      }
      return int32_t{kQVNoErr};
    }
    if (!st.groups.empty()) {
      Group& outer = st.groups.back();
      HandEmpties(g, outer);
      for (Snapshot& s : g.snapshots) {
        QVDictInt* node = s.node;
        if (s.outer_group != outer.serial) {
          node->undo_group = outer.serial;
          node->undo_slot = outer.snapshots.size();
          outer.snapshots.push_back(std::move(s));
          continue;
        }
        node->undo_group = outer.serial;
        node->undo_slot = s.outer_slot;
        // An outer record of the node as empty stands whatever the inner group did.
        Snapshot* o = s.outer_slot == kEmptyRecord ? nullptr : &outer.snapshots[s.outer_slot];
        if (o != nullptr && o->spliced && s.spliced) {
          // The inner splices came after the outer ones.
          for (Splice& sp : s.splices) o->splices.push_back(std::move(sp));
          s.splices.clear();
        } else if (o != nullptr && o->spliced) {
          // The list as the inner group found it is as the outer splices left it.
          Flatten(*o, s.entries);
        }
        ReleaseSnapshot(s);
      }
      return int32_t{kQVNoErr};
    }
    if (g.kind == kQVUndoStep) {
      ++st.steps;
      if (!g.snapshots.empty() || g.empties->next != g.empties.get()) ++st.changing_steps;
    }
    for (Snapshot& s : g.snapshots) {
      Unmark(s);
      ReleaseSnapshot(s);
    }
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
  if (node->undo_group == g.serial) {
    // A change other than a splice: the record needs the whole list.
    if (node->undo_slot != kEmptyRecord)
      Flatten(g.snapshots[node->undo_slot], node->entries.items());
    return;
  }
  if (RecordAsEmpty(g, node)) return;
  Snapshot s;
  s.node = static_cast<QVDictInt*>(QVMemoryPtrUse(node));
  s.entries = node->entries.items();
  s.flags = node->flags;
  for (const Entry& e : s.entries) RetainValue(e.value);
  Mark(g, &s);
  g.snapshots.push_back(std::move(s));
}

void TouchListStretch(QVDictInt* list, std::size_t first, std::size_t count, std::size_t added) {
  DropViewOf(list);
  UndoState& st = State();
  if (st.groups.empty() || list->noundo) return;
  Group& g = st.groups.back();
  const bool fresh = list->undo_group != g.serial;
  if (fresh ? RecordAsEmpty(g, list) : list->undo_slot == kEmptyRecord) return;
  const std::size_t slot = fresh ? g.snapshots.size() : list->undo_slot;
  if (!fresh && !g.snapshots[slot].spliced) return;
  if (!fresh && count == 0 && !g.snapshots[slot].splices.empty()) {
    // Entries added right after the last splice's own extend it: a run of appends is one record.
    Splice& last = g.snapshots[slot].splices.back();
    if (last.first + last.added == first) {
      last.added += added;
      return;
    }
  }
  Splice sp;
  sp.first = first;
  sp.added = added;
  sp.removed.assign(list->entries.begin() + static_cast<std::ptrdiff_t>(first),
                    list->entries.begin() + static_cast<std::ptrdiff_t>(first + count));
  for (const Entry& e : sp.removed) RetainValue(e.value);
  if (fresh) {
    Snapshot s;
    s.node = static_cast<QVDictInt*>(QVMemoryPtrUse(list));
    s.flags = list->flags;
    s.spliced = true;
    Mark(g, &s);
    g.snapshots.push_back(std::move(s));
  }
  g.snapshots[slot].splices.push_back(std::move(sp));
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
  st.changing_steps = 0;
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
std::size_t ChangingUndoStepCount() { return kvh::State().changing_steps; }
std::size_t OpenUndoGroups() { return kvh::State().groups.size(); }
std::size_t CommittedUndoGroups() { return kvh::State().committed; }
std::size_t DiscardedUndoGroups() { return kvh::State().discarded; }
}  // namespace kv::host
