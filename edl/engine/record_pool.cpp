// Pools of the records a list holds by the thousand (events and notes):
// slots of blocks of a few hundred records each, so that reading, cleaning
// and writing a list pays an allocation per block rather than per record.
//
// A block in use holds a host block of its own, its ticket: the host's count
// of live blocks still falls to nothing once every list is released, a
// record kept by mistake still shows as a live block, and an allocation the
// host fails fails the block. The block's memory itself is the engine's,
// and when the block's last record goes it is kept for the next list (up to
// a bound) rather than given back: handed back, the pages go back to the
// system, and the next list, often the next step of the same call, pays a
// page fault for every page again. The engine's end (Quil_Exit) frees what
// is kept: a bundle's copy of the engine ends before the bundle is unloaded
// with the pools.
//
// The large blocks are cut from chunks of 2 MB, each asked for as one huge
// page: a fresh process pays a page fault for every 4 KB page it touches
// first, and under a hypervisor each costs tens of microseconds, so a list's
// first read paid more for its pages than for its reading. A chunk is one
// fault. The sort index takes its memory the same way (QUIL_TakeScratch).
//
// Under the address sanitizer a slot that is not in use is poisoned, so a
// record used after its release is caught as it would be in a block of its
// own.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "platform/core/kvasan.h"
#include "platform/core/kvcore.h"

#ifdef KV_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
// The leak checker searches the chunks for pointers as it does the heap: the blocks kept and
// in use there link to blocks of the C library and to the host blocks of their tickets.
#define KV_POOL_ROOT(p, n) __lsan_register_root_region((p), (n))
#define KV_POOL_UNROOT(p, n) __lsan_unregister_root_region((p), (n))
#else
#define KV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#define KV_POOL_ROOT(p, n) ((void)(p), (void)(n))
#define KV_POOL_UNROOT(p, n) ((void)(p), (void)(n))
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
// A block at least this large is cut from the chunks while they have room;
// smaller ones, the first few of a pool, come from the C library.
constexpr std::size_t kChunkedBlockBytes = 64 * 1024;
// The memory of released blocks kept for the next list, both pools
// together: what the events and notes of a list of some 10,000 events take.
// The chunks hold no more than that: their blocks are always kept.
constexpr std::size_t kKeptBytes = 16 * 1024 * 1024;

constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
constexpr std::size_t kMaxChunks = kKeptBytes / kChunkBytes;

// Whole chunks at a chunk boundary (where a huge page can back a chunk),
// readable and writable; none when the system has no room.
void* MapChunks(std::size_t bytes) {
  const std::size_t length = bytes + kChunkBytes;
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (start + kChunkBytes - 1) & ~(kChunkBytes - 1);
  // The unaligned ends are given back at once.
  if (begin > start) munmap(raw, begin - start);
  if (start + length > begin + bytes) {
    munmap(reinterpret_cast<void*>(begin + bytes), start + length - (begin + bytes));
  }
  void* const mem = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
  (void)madvise(mem, bytes, MADV_HUGEPAGE);
#endif
  KV_POOL_ROOT(mem, bytes);
  return mem;
}

void UnmapChunks(void* mem, std::size_t bytes) {
  // Memory mapped at this place later must not find the old poison.
  KV_POOL_UNPOISON(mem, bytes);
  KV_POOL_UNROOT(mem, bytes);
  munmap(mem, bytes);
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

// The chunks the large blocks are cut from, one after the other: a block
// that does not fit the rest of the last chunk starts a new one. Their
// blocks are never freed, only kept, until the engine's end.
struct Chunks {
  void* chunk[kMaxChunks] = {};
  std::size_t count = 0;
  char* bump = nullptr;
  char* end = nullptr;
  std::size_t in_use = 0;  // blocks of the chunks that hold records
};
Chunks chunks;

bool InChunks(const void* mem) {
  const auto at = reinterpret_cast<std::uintptr_t>(mem);
  for (std::size_t i = 0; i < chunks.count; ++i) {
    const auto begin = reinterpret_cast<std::uintptr_t>(chunks.chunk[i]);
    if (at >= begin && at - begin < kChunkBytes) return true;
  }
  return false;
}

// Fresh memory of `bytes` from the chunks, or none when they are all used.
void* CutFromChunks(std::size_t bytes) {
  if (static_cast<std::size_t>(chunks.end - chunks.bump) < bytes) {
    if (chunks.count == kMaxChunks || bytes > kChunkBytes) return nullptr;
    void* const chunk = MapChunks(kChunkBytes);
    if (chunk == nullptr) return nullptr;
    chunks.chunk[chunks.count++] = chunk;
    chunks.bump = static_cast<char*>(chunk);
    chunks.end = chunks.bump + kChunkBytes;
  }
  void* const mem = chunks.bump;
  chunks.bump += bytes;
  ++chunks.in_use;
  return mem;
}

// Kept memory of exactly `bytes` (blocks come in the same few sizes list
// after list, so the count of blocks a list takes does not change), or none.
void* TakeKept(Pool& p, std::size_t bytes) {
  for (Kept** k = &p.kept; *k != nullptr; k = &(*k)->next) {
    if ((*k)->bytes != bytes) continue;
    Kept* found = *k;
    *k = found->next;
    kept_bytes -= bytes;
    KV_POOL_UNPOISON(found, bytes);
    if (InChunks(found)) ++chunks.in_use;
    return found;
  }
  return nullptr;
}

// A released block's memory: kept while the bound allows (always when it
// lies in the chunks), else freed.
void Keep(Pool& p, void* mem, std::size_t bytes) {
  if (InChunks(mem)) {
    --chunks.in_use;
  } else if (kept_bytes + bytes > kKeptBytes) {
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
  if (mem == nullptr && bytes >= kChunkedBlockBytes) mem = CutFromChunks(bytes);
  if (mem == nullptr) mem = std::malloc(bytes);
  if (mem == nullptr) {
    QVMemoryPtrRelease(ticket);
    return nullptr;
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

// The one piece of scratch memory kept between its uses (QUIL_TakeScratch):
// the sort index of a list, built several times in one clean, and again for
// the next list. A piece of at least kChunkedScratchBytes is whole chunks.
constexpr std::size_t kChunkedScratchBytes = 256 * 1024;
constexpr std::size_t kKeptScratchBytes = 8 * 1024 * 1024;
struct Scratch {
  void* mem = nullptr;
  std::size_t bytes = 0;
};
Scratch scratch;

void FreeScratch(const Scratch& s) {
  if (s.bytes >= kChunkedScratchBytes) {
    UnmapChunks(s.mem, s.bytes);
  } else {
    KV_POOL_UNPOISON(s.mem, s.bytes);
    std::free(s.mem);
  }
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
  // The chunks go back to the system only once none of their blocks holds
  // records (a list its caller still holds); till then what they keep stays.
  const bool unmap = chunks.in_use == 0;
  for (Pool& p : pools) {
    Kept* kept = p.kept;
    p.kept = nullptr;
    while (kept != nullptr) {
      Kept* const k = kept;
      kept = k->next;
      if (InChunks(k) && !unmap) {
        k->next = p.kept;
        p.kept = k;
        continue;
      }
      kept_bytes -= k->bytes;
      if (!InChunks(k)) {
        KV_POOL_UNPOISON(k, k->bytes);
        std::free(k);
      }
    }
  }
  if (unmap) {
    for (std::size_t i = 0; i < chunks.count; ++i) UnmapChunks(chunks.chunk[i], kChunkBytes);
    chunks = Chunks{};
  }
  if (scratch.mem != nullptr) {
    FreeScratch(scratch);
    scratch = Scratch{};
  }
}

void* QUIL_TakeScratch(std::size_t bytes, std::size_t* held) {
  if (scratch.mem != nullptr && scratch.bytes >= bytes) {
    const Scratch s = std::exchange(scratch, Scratch{});
    KV_POOL_UNPOISON(s.mem, s.bytes);
    *held = s.bytes;
    return s.mem;
  }
  Scratch s;
  if (bytes >= kChunkedScratchBytes) {
    s.bytes = (bytes + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    s.mem = MapChunks(s.bytes);
  } else {
    s.bytes = bytes == 0 ? 1 : bytes;
    s.mem = std::malloc(s.bytes);
  }
  if (s.mem == nullptr) return nullptr;
  // The one kept is too small: it makes room for the new one.
  if (scratch.mem != nullptr) {
    FreeScratch(scratch);
    scratch = Scratch{};
  }
  *held = s.bytes;
  return s.mem;
}

void QUIL_GiveScratch(void* mem, std::size_t held) {
  if (mem == nullptr) return;
  const Scratch s{mem, held};
  if (held > kKeptScratchBytes || (scratch.mem != nullptr && scratch.bytes >= held)) {
    FreeScratch(s);
    return;
  }
  if (scratch.mem != nullptr) FreeScratch(scratch);
  scratch = s;
  KV_POOL_POISON(s.mem, s.bytes);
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
