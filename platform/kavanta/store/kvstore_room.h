// What the store owns: the one record of its state, a member of the host's state (the top's
// kvhost_state.h), which the top makes afresh for every run of the host.
#ifndef KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_ROOM_H
#define KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_ROOM_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Keys (kvdict.cpp).

// Interned keys: id = kQVKeyBit | (index + 1). The host looks a key text up for nearly every
// value it reads or writes, so the texts are found through an open table of their places,
// asked with the caller's text as it stands: a short hash of the bytes, then one comparison.
class KeyTable {
 public:
  // The place of the text in names (0-based), or -1.
  int32_t Find(std::string_view text) const {
    if (slots_.empty()) return -1;
    const uint64_t h = Hash(text);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t slot = slots_[i];
      if (slot == 0) return -1;
      if ((slot >> 32) == (h >> 32)) {
        const auto index = static_cast<int32_t>(slot & 0xFFFFFFFFu) - 1;
        if (names[static_cast<std::size_t>(index)] == text) return index;
      }
    }
  }

  // Adds a text not in the table; answers its place.
  int32_t Add(std::string_view text) {
    if ((names.size() + 1) * 2 > slots_.size()) Grow();
    names.emplace_back(text);
    const auto index = static_cast<int32_t>(names.size() - 1);
    Place(Hash(text), index);
    return index;
  }

  std::vector<std::string> names;

 private:
  // FNV-1a: keys are a few letters, for which it is as good as any and cheaper than most.
  static uint64_t Hash(std::string_view text) {
    return FoldBytes(kFnvBasis, text.data(), text.size());
  }

  void Place(uint64_t h, int32_t index) {
    std::size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = ((h >> 32) << 32) | static_cast<uint64_t>(index + 1);
  }

  void Grow() {
    std::vector<uint64_t> grown(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    slots_.swap(grown);
    mask_ = slots_.size() - 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Place(Hash(names[i]), static_cast<int32_t>(i));
    }
  }

  // (the hash's top half << 32) | (place + 1); 0 for a free slot. At most half full.
  std::vector<uint64_t> slots_;
  std::size_t mask_ = 0;
};

// ---------------------------------------------------------------------------
// Undo groups and node views (kvundo.cpp).

// A stretch of a list replaced by others (TouchListStretch): the `added`
// entries from `first` on stand where `removed` (values retained) stood.
struct Splice {
  std::size_t first = 0;
  std::size_t added = 0;
  Entries removed;
};

// A node as it was before its first change in a group: its entries, or, for a
// list changed only by splices, those splices in the order made, so that an
// edit of a long list records what it replaced rather than the whole list.
struct Snapshot {
  QVDictInt* node = nullptr;  // retained
  Entries entries;            // values retained (none while `splices` are kept)
  uint32_t flags = 0;
  std::vector<Splice> splices;
  bool spliced = false;
  // Where the node's mark pointed before this record took it: an outer group's record of the
  // same node, which this one joins when its group is committed.
  uint64_t outer_group = 0;
  std::size_t outer_slot = 0;
};

// A ring's head goes with its group, however the group ends: the nodes still in the ring keep
// what they hold and leave it first, so that none is left pointing at the head.
struct RingHeadDelete {
  void operator()(UndoLink* head) const;
};

struct Group {
  int32_t kind;
  uint64_t serial;  // never used twice, so a node's stale mark finds no open group
  std::vector<Snapshot> snapshots;
  // The head of the ring of the nodes recorded as empty (kEmptyRecord); on the heap, so that
  // the ring stays whole when the group moves.
  std::unique_ptr<UndoLink, RingHeadDelete> empties;
};

struct UndoState {
  std::vector<Group> groups;
  uint64_t next_serial = 1;
  std::size_t steps = 0;
  // Steps among them that changed host data: a command that made something.
  std::size_t changing_steps = 0;
  // Groups closed since start-up, at any depth, silent ones included.
  std::size_t committed = 0;
  std::size_t discarded = 0;
  void* context = nullptr;  // the host's undo context (a host block)
};

struct ViewState {
  std::unordered_map<uint64_t, std::unique_ptr<NodeView>> views;
  std::vector<int32_t> keys;  // the few keys views read
  uint64_t next = 1;          // ids are never used twice, so a stale id finds nothing
};

// ---------------------------------------------------------------------------
// The log (kvlog.cpp), the rooms' tables (kvhooks.cpp) and failure injection (kvguard.cpp).

struct LogState {
  std::vector<std::string> lines;
  LogEcho echo = nullptr;
};

struct KnownKey {
  int32_t id;
  VirtualKey row;
};

struct Injection {
  std::string call;
  int32_t code;
  uint32_t skip;   // calls to let through first
  uint32_t times;  // failures left (0: unlimited)
};

// ---------------------------------------------------------------------------

// Each run starts it afresh, but for the fields marked as going on from run to run.
struct StoreRoom {
  KeyTable keys;  // goes on: callers keep key ids beyond a run
  HostRoot root;
  UndoState undo;   // its next_serial goes on
  ViewState views;  // its keys and next go on
  LogState log;     // goes on: read and echoed whether the host runs or not
  std::vector<KnownKey> virtual_keys;
  std::optional<StoreLends> lends;    // none until the host starts
  std::vector<Injection> injections;  // goes on: armed while stopped for the start to meet
};

// The running host's (the top's) store record.
StoreRoom& TheStore();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_STORE_KVSTORE_ROOM_H
