// Pools of the records a list holds by the thousand (events and notes):
// slots of host blocks of a few hundred records each, so that reading,
// cleaning and writing a list pays a host allocation per block rather than
// per record. A block goes back to the host with the last of its records:
// the host's count of live blocks still falls to nothing once every list is
// released, and a record kept by mistake still shows as a live block.
//
// Under the address sanitizer a slot that is not in use is poisoned, so a
// record used after its release is caught as it would be in a block of its
// own.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  SlotHead* free;     // slots given back
  std::size_t slots;  // slots the block holds
  std::size_t made;   // slots handed out at least once
  std::size_t live;   // slots in use
  bool listed;        // on the list of blocks with room
};

constexpr std::size_t kHead = RoundUp(sizeof(SlotHead));
constexpr std::size_t kBlockHead = RoundUp(sizeof(Block));

struct Pool {
  std::size_t record = 0;  // bytes of a record, rounded up
  Block* room = nullptr;   // blocks with a free slot
  std::size_t blocks = 0;  // blocks held
};

Pool pools[2];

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
  void* mem = QVMemoryPtrCreate(bytes, nullptr, 0, 0, -1);
  if (mem == nullptr) return nullptr;
  if (bytes >= kPrefaultBytes) Prefault(mem, bytes);
  auto* b = new (mem) Block{};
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
    // The block's last record: the block goes back to the host.
    if (b->listed) Unlist(p, b);
    --p.blocks;
    KV_POOL_UNPOISON(reinterpret_cast<char*>(b) + kBlockHead, b->slots * SlotSize(p));
    QVMemoryPtrRelease(b);
    return;
  }
  s->next_free = b->free;
  b->free = s;
  if (!b->listed) List(p, b);
}
