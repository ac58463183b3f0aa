// Inside the simulated host, what every room shares: the dictionary node and its values, and
// the call guard with fault injection. Each room's own calls are in its face (store/kvstore.h,
// items/kvitems.h, user/kvuser.h, sound/kvsound.h, loader/kvloader.h).
#ifndef KAVANTA_PLATFORM_KVHOST_PRIVATE_H
#define KAVANTA_PLATFORM_KVHOST_PRIVATE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/QVSuites.h"
#include "platform/core/kvcore.h"

// ---------------------------------------------------------------------------
// Values and nodes.

namespace kvh {

// A typed value as a dictionary keeps it. Reference types (FindType's `reference`) hold one
// reference in `ref`; the others keep their bytes. The two share their room: a value is read
// by its type, never by the other member, and an import keeps some hundred values per event.
// The type comes last, so that an entry's key takes the room the value leaves after it.
struct Value {
  union {
    alignas(8) unsigned char bytes[16] = {};
    void* ref;
  };
  int32_t type = -1;
};
static_assert(sizeof(Value) == 24, "a value's bytes and its reference share their room");

struct TypeInfo {
  int32_t type;
  uint8_t size;    // bytes copied in and out (pointer width for references)
  bool reference;  // retained when stored, a new reference when read
  bool saved;      // written to project and preference files
};

// A value may overlap what follows it: a value is assigned as a whole value, never copied over
// by its size in bytes.
struct Entry {
  [[no_unique_address]] Value value;
  int32_t key = 0;  // interned key id; 0 for list entries
};
static_assert(sizeof(Entry) == sizeof(Value), "the key fills the value's padding");

// Room for the store's entries from the core's pool (platform/core/kvcore.h), whose pieces
// carry no header of their own.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = kv::core::PoolAllocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { kv::core::PoolFree(p, n * sizeof(T)); }
  friend bool operator==(const PoolAllocator&, const PoolAllocator&) { return true; }
};

// Entries held in a node's order, as a node and an undo record keep them.
using Entries = std::vector<Entry, PoolAllocator<Entry>>;

// The entries of a node in their order. A keyed node that grows past a few
// entries gets an index from key to place, built at its first lookup and
// kept by appends, so that finding a key costs the same in a node of a
// hundred thousand entries as in a node of ten (a parsed effect holds one
// entry per parameter). Any other change drops the index, to be built again
// at the next lookup. Keys are never changed in place.
class EntryList {
 public:
  using Items = Entries;
  using iterator = Items::iterator;
  using const_iterator = Items::const_iterator;

  EntryList() = default;
  EntryList(const EntryList& other) : items_(other.items_) {}
  EntryList(EntryList&& other) noexcept : items_(std::move(other.items_)) { other.DropIndex(); }
  EntryList& operator=(const EntryList& other) {
    if (this != &other) Replace(Items(other.items_));
    return *this;
  }
  EntryList& operator=(EntryList&& other) noexcept {
    if (this != &other) {
      Replace(std::move(other.items_));
      other.items_.clear();
      other.DropIndex();
    }
    return *this;
  }
  EntryList& operator=(Items&& items) {
    Replace(std::move(items));
    return *this;
  }
  ~EntryList() = default;

  const Items& items() const { return items_; }
  void swap(Items& other) {
    items_.swap(other);
    DropIndex();
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Entry& operator[](std::size_t i) { return items_[i]; }
  const Entry& operator[](std::size_t i) const { return items_[i]; }
  Entry& front() { return items_.front(); }
  Entry& back() { return items_.back(); }
  void reserve(std::size_t n) { items_.reserve(n); }

  void push_back(const Entry& e) {
    // Most nodes hold a few entries and an item ten or so: room grows by two up to sixteen
    // and then by half, so that a node keeps little more room than it fills.
    if (items_.size() == items_.capacity()) {
      const std::size_t room = items_.capacity();
      items_.reserve(room < kSteppedUpTo ? room + kStep : room + room / 2);
    }
    items_.push_back(e);
    if (index_ != nullptr && e.key != 0) index_->emplace(e.key, items_.size() - 1);
  }
  iterator insert(const_iterator at, const Entry& e) {
    DropIndex();
    return items_.insert(at, e);
  }
  iterator erase(const_iterator at) {
    DropIndex();
    return items_.erase(at);
  }
  void clear() {
    items_.clear();
    DropIndex();
  }
  // Puts `with` in place of the `count` entries from `first` on, moving only what follows.
  void Splice(std::size_t first, std::size_t count, const Items& with) {
    const auto at = items_.begin() + static_cast<std::ptrdiff_t>(first);
    items_.insert(items_.erase(at, at + static_cast<std::ptrdiff_t>(count)), with.begin(),
                  with.end());
    DropIndex();
  }

  // The first entry of the key; null when there is none.
  Entry* Find(int32_t key);

 private:
  void Replace(Items&& items) {
    items_ = std::move(items);
    DropIndex();
  }
  void DropIndex() { index_.reset(); }

  static constexpr std::size_t kStep = 2;
  static constexpr std::size_t kSteppedUpTo = 16;

  Items items_;
  // Only the few long nodes have one; the many short ones keep a pointer's room.
  std::unique_ptr<std::unordered_map<int32_t, std::size_t>> index_;
};

// A node's place in the ring of an open undo group's nodes that had nothing in them when the
// group first changed them (store/kvundo.cpp). Such a record needs no copy and holds no
// reference: rolling back empties the node, and a node destroyed first leaves the ring.
struct UndoLink {
  UndoLink* prev = nullptr;
  UndoLink* next = nullptr;
  QVDictInt* node = nullptr;  // null for a ring's own head

  bool Linked() const { return next != nullptr; }
  void Unlink() {
    if (next == nullptr) return;
    prev->next = next;
    next->prev = prev;
    prev = nullptr;
    next = nullptr;
  }
};

}  // namespace kvh

// The dictionary and list node; lives in a host memory block.
struct QVDictInt {
  uint32_t magic;
  bool is_list = false;
  bool noundo = false;  // under a "NOUNDO" key: never recorded nor rolled back
  int32_t element_type = 0;
  uint32_t flags = 0;
  kvh::EntryList entries;
  // A list node's compare procedure, set through its host list (QVDictGetList).
  QVCompareProc list_compare = nullptr;
  void* list_refcon = nullptr;
  // The view read from this node (0: none); see NodeView.
  uint64_t view = 0;
  // The innermost open undo group holding a record of this node, and the record's place there,
  // so that a change finds its record without a search.
  uint64_t undo_group = 0;
  std::size_t undo_slot = 0;
  kvh::UndoLink undo_link;
};

namespace kvh {

inline constexpr uint32_t kNodeMagic = 0x4B56444Eu;  // "KVDN"

// ---------------------------------------------------------------------------
// Call guard: every host entry runs through Guarded, which answers an
// injected failure, and turns exceptions into codes (out of memory 2, else 1)
// so that nothing unwinds into a plug-in.

// The code to answer when a failure is injected into this call now.
std::optional<int32_t> InjectedFailure(const char* call);
// Whether any failure is armed: every host call asks, so the answer is one flag.
extern bool gFailuresArmed;

template <typename R>
R FailureValue(int32_t code) {
  if constexpr (std::is_pointer_v<R>) {
    (void)code;
    return nullptr;
  } else if constexpr (std::is_same_v<R, void>) {
    (void)code;
  } else if constexpr (std::is_floating_point_v<R>) {
    (void)code;
    return R{};
  } else {
    return static_cast<R>(code);
  }
}

void LogHostException(const char* call, const char* what) noexcept;

template <typename F>
auto Guarded(const char* call, F&& f) noexcept -> decltype(f()) {
  using R = decltype(f());
  if (gFailuresArmed) {
    if (auto code = InjectedFailure(call)) return FailureValue<R>(*code);
  }
  try {
    return f();
  } catch (const std::bad_alloc&) {
    LogHostException(call, "out of memory");
    return FailureValue<R>(kQVErrMemory);
  } catch (const std::exception& e) {
    LogHostException(call, e.what());
    return FailureValue<R>(kQVErrGeneral);
  } catch (...) {
    LogHostException(call, "unknown exception");
    return FailureValue<R>(kQVErrGeneral);
  }
}

// ---------------------------------------------------------------------------
}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KVHOST_PRIVATE_H
