// Pools of the records a list holds by the thousand (events and notes):
// slots of blocks of a few hundred records each, so that reading, cleaning
// and writing a list pays an allocation per block rather than per record.
//
// A block in use holds a host block of its own, its ticket: the host's count
// of live blocks still falls to nothing once every list is released, a
// record kept by mistake still shows as a live block, and an allocation the
// host fails fails the block. The block's memory itself is the C library's,
// and when the block's last record goes it is kept for the next list (up to
// a bound) rather than given back: handed back, the library returns the
// pages to the system, and the next list, often the next step of the same
// call, pays a page fault for every page again. The engine's end (Quil_Exit)
// frees what is kept: a bundle's copy of the engine ends before the bundle
// is unloaded with the pools.
//
// Under the address sanitizer a slot that is not in use is poisoned, so a
// record used after its release is caught as it would be in a block of its
// own.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "platform/core/kvasan.h"
#include "platform/core/kvcore.h"

#ifdef KV_ASAN
#include <sanitizer/asan_interface.h>
#define KV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Records per host block: a pool's first block holds one, each further one
// twice as many as the one before, up to 1,024 (9,999 events take some twenty
// blocks), so that a list of a few events takes blocks of its own size.
constexpr std::size_t kSlotsPerBlock = 1024;
constexpr std::size_t kMaxDoublings = 10;
// But a block stays below the size from which the C library maps a block of
// its own (128 KB): a mapped block is unmapped when it is freed, and its
// pages are new ones each time, where a block of the heap reuses its pages.
constexpr std::size_t kMaxBlockBytes = 120 * 1024;
// A block at least this large has its pages mapped in one call: the page
// faults of touching them one at a time are most of what a fresh process
// spends on its first list.
constexpr std::size_t kPrefaultBytes = 64 * 1024;
// The memory of released blocks kept for the next list, both pools
// together: what the events and notes of a list of some 10,000 events take.
constexpr std::size_t kKeptBytes = 16 * 1024 * 1024;

// Maps the whole pages of a new block's memory at once (where the system
// can; else they fault in as they are touched).
void Prefault(void* mem, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(mem);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + bytes) / page * page;
  if (last > first) {
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  }
#else
  (void)mem;
  (void)bytes;
#endif
}
constexpr std::size_t kAlign = alignof(std::max_align_t);

constexpr std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct Block;

// What precedes each record: its block, and the next free slot while free.
struct SlotHead {
  Block* block;
  SlotHead* next_free;
};

struct Block {
  Block* prev;  // among the blocks of its pool that have a free slot
  Block* next;
  void* ticket;       // the host block that stands for this one while it is in use
  std::size_t bytes;  // of the block's memory, its head included
  SlotHead* free;     // slots given back
  std::size_t slots;  // slots the block holds
  std::size_t made;   // slots handed out at least once
  std::size_t live;   // slots in use
  bool listed;        // on the list of blocks with room
};

constexpr std::size_t kHead = RoundUp(sizeof(SlotHead));
constexpr std::size_t kBlockHead = RoundUp(sizeof(Block));

// The memory of a released block, kept: its first bytes say how large it is
// and link it to the next one kept.
struct alignas(kAlign) Kept {
  Kept* next;
  std::size_t bytes;
};

struct Pool {
  std::size_t record = 0;  // bytes of a record, rounded up
  Block* room = nullptr;   // blocks with a free slot
  std::size_t blocks = 0;  // blocks held
  Kept* kept = nullptr;    // memory of released blocks
};

Pool pools[2];
std::size_t kept_bytes = 0;  // of both pools

// Kept memory of exactly `bytes` (blocks come in the same few sizes list
// after list, so the count of blocks a list takes does not change), or none.
void* TakeKept(Pool& p, std::size_t bytes) {
  for (Kept** k = &p.kept; *k != nullptr; k = &(*k)->next) {
    if ((*k)->bytes != bytes) continue;
    Kept* found = *k;
    *k = found->next;
    kept_bytes -= bytes;
    KV_POOL_UNPOISON(found, bytes);
    return found;
  }
  return nullptr;
}

// A released block's memory: kept while the bound allows, else freed.
void Keep(Pool& p, void* mem, std::size_t bytes) {
  if (kept_bytes + bytes > kKeptBytes) {
    std::free(mem);
    return;
  }
  auto* k = static_cast<Kept*>(mem);
  k->next = p.kept;
  k->bytes = bytes;
  p.kept = k;
  kept_bytes += bytes;
  // Nothing but the walk of the kept memory may touch it until it is taken.
  KV_POOL_POISON(static_cast<char*>(mem) + sizeof(Kept), bytes - sizeof(Kept));
}

std::size_t SlotSize(const Pool& p) { return kHead + p.record; }

SlotHead* SlotAt(Block* b, const Pool& p, std::size_t i) {
  return reinterpret_cast<SlotHead*>(reinterpret_cast<char*>(b) + kBlockHead + i * SlotSize(p));
}

void* RecordOf(SlotHead* s) { return reinterpret_cast<char*>(s) + kHead; }

SlotHead* HeadOf(void* record) {
  return reinterpret_cast<SlotHead*>(static_cast<char*>(record) - kHead);
}

void List(Pool& p, Block* b) {
  b->prev = nullptr;
  b->next = p.room;
  if (p.room != nullptr) p.room->prev = b;
  p.room = b;
  b->listed = true;
}

void Unlist(Pool& p, Block* b) {
  if (b->prev != nullptr) b->prev->next = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  if (p.room == b) p.room = b->next;
  b->prev = b->next = nullptr;
  b->listed = false;
}

Block* NewBlock(Pool& p) {
  std::size_t slots = p.blocks < kMaxDoublings ? std::size_t{1} << p.blocks : kSlotsPerBlock;
  slots = std::max<std::size_t>(1, std::min(slots, (kMaxBlockBytes - kBlockHead) / SlotSize(p)));
  const std::size_t bytes = kBlockHead + slots * SlotSize(p);
  void* ticket = QVMemoryPtrCreate(1, nullptr, 0, 0, -1);
  if (ticket == nullptr) return nullptr;
  void* mem = TakeKept(p, bytes);
  if (mem == nullptr) {
    mem = std::malloc(bytes);
    if (mem == nullptr) {
      QVMemoryPtrRelease(ticket);
      return nullptr;
    }
    if (bytes >= kPrefaultBytes) Prefault(mem, bytes);
  }
  auto* b = new (mem) Block{};
  b->ticket = ticket;
  b->bytes = bytes;
  b->slots = slots;
  for (std::size_t i = 0; i < slots; ++i) KV_POOL_POISON(RecordOf(SlotAt(b, p, i)), p.record);
  ++p.blocks;
  List(p, b);
  return b;
}

}  // namespace

void* QUIL_PoolTake(int pool, std::size_t size) {
  Pool& p = pools[pool];
  if (p.record == 0) p.record = RoundUp(size);
  Block* b = p.room != nullptr ? p.room : NewBlock(p);
  if (b == nullptr) return nullptr;
  SlotHead* s = nullptr;
  if (b->free != nullptr) {
    s = b->free;
    b->free = s->next_free;
  } else {
    s = SlotAt(b, p, b->made++);
  }
  s->block = b;
  s->next_free = nullptr;
  ++b->live;
  if (b->free == nullptr && b->made == b->slots) Unlist(p, b);
  void* record = RecordOf(s);
  KV_POOL_UNPOISON(record, p.record);
  std::memset(record, 0, p.record);
  return record;
}

void QUIL_PoolFreeKept() {
  for (Pool& p : pools) {
    while (p.kept != nullptr) {
      Kept* const k = p.kept;
      p.kept = k->next;
      kept_bytes -= k->bytes;
      KV_POOL_UNPOISON(k, k->bytes);
      std::free(k);
    }
  }
}

void QUIL_PoolRelease(int pool, void* record) {
  if (record == nullptr) return;
  // Lists a caller built itself hold host blocks of their own, as the
  // engine's interface lets them: such a record goes back to the host.
  if (kv::core::IsHostBlock(record)) {
    QVMemoryPtrRelease(record);
    return;
  }
  Pool& p = pools[pool];
  SlotHead* s = HeadOf(record);
  Block* b = s->block;
  KV_POOL_POISON(record, p.record);
  if (--b->live == 0) {
    // The block's last record: its ticket goes back to the host, its
    // memory is kept for the next list.
    if (b->listed) Unlist(p, b);
    --p.blocks;
    void* const ticket = b->ticket;
    KV_POOL_UNPOISON(reinterpret_cast<char*>(b) + kBlockHead, b->slots * SlotSize(p));
    Keep(p, b, b->bytes);
    QVMemoryPtrRelease(ticket);
    return;
  }
  s->next_free = b->free;
  b->free = s;
  if (!b->listed) List(p, b);
}
