// Reference-counted host memory blocks and the debug log.
#include "platform/core/kvcore.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/QVCore.h"
#include "platform/core/kvasan.h"

namespace {

constexpr std::uint32_t kCountedMagic = 0x4B56424Bu;  // "KVBK"
constexpr std::uint32_t kPlainMagic = 0x4B56504Cu;    // "KVPL"
constexpr std::uint32_t kFreedMagic = 0xDEADB10Cu;

// Header in front of every block; max_align_t keeps the payload aligned for
// any record a caller stores in it.
struct alignas(std::max_align_t) BlockHeader {
  std::uint32_t magic;
  std::int32_t refs;
  std::size_t size;
  std::size_t reserve;
  QVMemoryDestructor destructor;
};

std::size_t g_live = 0;
std::uint64_t g_allocations = 0;
std::uint64_t g_fail_at = 0;
bool g_fail_from = false;  // g_fail_at and every allocation after it
std::atomic<std::uint64_t> g_faults_hit{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "noted from signal handlers");
std::vector<std::string> g_debug_log;
bool g_debug_echo = false;

// Payloads of the live reference-counted blocks, so the host can tell a block
// it may retain from a pointer it must only keep as given, and stops at a
// released or foreign pointer before reading its would-be header. Every host
// call asks, and an import makes hundreds of thousands of blocks: an open
// table of pointers (linear probing, at most half full, a removal shifting
// the run after it back) answers without an allocation per block.
//
// Never destroyed: a block released while the program's statics are torn down
// still finds the table.
class BlockSet {
 public:
  bool Contains(const void* p) const {
    if (slots_ == nullptr || p == nullptr) return false;
    for (std::size_t i = Home(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return true;
      if (slots_[i] == nullptr) return false;
    }
  }

  // False when the table cannot grow (out of memory).
  bool Insert(const void* p) {
    if ((count_ + 1) * 2 > capacity() && !Grow()) return false;
    Place(p);
    ++count_;
    return true;
  }

  void Erase(const void* p) {
    if (slots_ == nullptr) return;
    std::size_t i = Home(p);
    while (slots_[i] != p) {
      if (slots_[i] == nullptr) return;
      i = (i + 1) & mask_;
    }
    // Entries after the hole whose home does not lie between the hole and them move into it,
    // so that a search never stops early at it.
    for (std::size_t j = (i + 1) & mask_; slots_[j] != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = Home(slots_[j]);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --count_;
  }

 private:
  std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }

  // Payloads are aligned, so their low bits say nothing; a multiplicative hash spreads the rest
  // into its top bits, which pick the slot.
  std::size_t Home(const void* p) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return static_cast<std::size_t>(((bits >> 4) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void Place(const void* p) {
    std::size_t i = Home(p);
    while (slots_[i] != nullptr) i = (i + 1) & mask_;
    slots_[i] = p;
  }

  bool Grow() {
    const std::size_t size = capacity() == 0 ? 1024 : capacity() * 2;
    auto* grown = static_cast<const void**>(std::calloc(size, sizeof(const void*)));
    if (grown == nullptr) return false;
    const void** old = slots_;
    const std::size_t old_size = capacity();
    slots_ = grown;
    mask_ = size - 1;
    shift_ = 64;
    for (std::size_t n = size; n > 1; n >>= 1) --shift_;
    for (std::size_t i = 0; i < old_size; ++i) {
      if (old[i] != nullptr) Place(old[i]);
    }
    std::free(old);
    return true;
  }

  const void** slots_ = nullptr;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

// The pool behind PoolAllocate (see kvcore.h). Its chunks lie in one range of address space
// reserved at the first request, so that telling the pool's pieces from the C library's takes
// one comparison; a chunk is made usable as it is first needed, and every chunk is given back
// (its pages dropped, the range closed again) when the last piece is freed. Freed pieces wait
// in a list per size class, linked through their first bytes.
//
// Never destroyed (nothing to run at exit): a piece freed while the program's statics are torn
// down still finds it.
class Pool {
 public:
  static constexpr std::size_t kChunk = std::size_t{2} << 20;
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kClasses = kv::core::kPoolLargest / kStep;
  // 8 GB of address space, no memory until used.
  static constexpr std::size_t kRangeChunks = 4096;
  // A chunk begins with one bit per 16 bytes of it: the marks of the live blocks' payloads.
  static constexpr std::size_t kMarkBytes = kChunk / kStep / 8;

  // Null when the pool cannot serve the request (too large, or no more room).
  void* Allocate(std::size_t bytes) {
    if (bytes > kv::core::kPoolLargest) return nullptr;
    const std::size_t c = ClassOf(bytes);
    const std::size_t size = (c + 1) * kStep;
    void* p = free_[c];
    if (p != nullptr) {
      free_[c] = free_[c]->next;
    } else {
      if (static_cast<std::size_t>(bump_end_ - bump_) < size && !Commit()) return nullptr;
      p = bump_;
      bump_ += size;
    }
    live_ += size;
    return p;
  }

  void Free(void* p, std::size_t bytes) {
    const std::size_t c = ClassOf(bytes);
    auto* piece = static_cast<FreePiece*>(p);
    piece->next = free_[c];
    free_[c] = piece;
    live_ -= (c + 1) * kStep;
    if (live_ == 0) ReleaseAll();
  }

  bool Owns(const void* p) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return base_ != 0 && at >= base_ && at - base_ < kRangeChunks * kChunk;
  }

  // Marks of the pieces' payloads (the registry of live blocks, for those in the pool): p must
  // be owned, and for Mark and Unmark be what a piece was handed out for.
  void Mark(const void* p, bool on) {
    const std::size_t bit = Bit(p);
    unsigned char& byte = MarkByte(p, bit);
    const auto mask = static_cast<unsigned char>(1u << (bit % 8));
    byte = static_cast<unsigned char>(on ? (byte | mask) : (byte & ~mask));
  }
  bool Marked(const void* p) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // A pointer into a chunk not in use, or between two marks, was never handed out.
    if (at - base_ >= committed_ * kChunk || at % kStep != 0) return false;
    const std::size_t bit = Bit(p);
    return ((MarkByte(p, bit) >> (bit % 8)) & 1u) != 0;
  }

  std::size_t chunks() const { return committed_; }
  std::size_t live_bytes() const { return live_; }

 private:
  struct FreePiece {
    FreePiece* next;
  };

  static std::size_t ClassOf(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kStep; }

  // The bit of p within its chunk, and the byte of the chunk's marks holding it.
  static std::size_t Bit(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & (kChunk - 1)) / kStep;
  }
  static unsigned char& MarkByte(const void* p, std::size_t bit) {
    auto* chunk = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(p) &
                                                   ~static_cast<std::uintptr_t>(kChunk - 1));
    return chunk[bit / 8];
  }

  bool Reserve() {
    if (reserve_failed_) return false;
    // One chunk more than the range, so that the range can start on a chunk boundary (where a
    // huge page can back a whole chunk).
    const std::size_t length = (kRangeChunks + 1) * kChunk;
    void* raw =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
      reserve_failed_ = true;
      return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    base_ = (start + kChunk - 1) & ~(kChunk - 1);
    // The unaligned ends are never used.
    if (base_ > start) munmap(raw, base_ - start);
    const std::uintptr_t end = start + length;
    const std::uintptr_t used_end = base_ + kRangeChunks * kChunk;
    if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
    return true;
  }

  // Makes the next chunk usable; the rest of the current one is left unused.
  bool Commit() {
    if (base_ == 0 && !Reserve()) return false;
    if (committed_ == kRangeChunks) return false;
    auto* chunk = reinterpret_cast<char*>(base_ + committed_ * kChunk);
    if (mprotect(chunk, kChunk, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_HUGEPAGE
    (void)madvise(chunk, kChunk, MADV_HUGEPAGE);
#endif
    ++committed_;
    bump_ = chunk + kMarkBytes;
    bump_end_ = chunk + kChunk;
    return true;
  }

  void ReleaseAll() {
    if (committed_ == 0) return;
    void* first = reinterpret_cast<void*>(base_);
    (void)madvise(first, committed_ * kChunk, MADV_DONTNEED);
    (void)mprotect(first, committed_ * kChunk, PROT_NONE);
    committed_ = 0;
    bump_ = nullptr;
    bump_end_ = nullptr;
    for (FreePiece*& f : free_) f = nullptr;
  }

  FreePiece* free_[kClasses] = {};
  std::uintptr_t base_ = 0;
  bool reserve_failed_ = false;
  std::size_t committed_ = 0;
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  std::size_t live_ = 0;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

#ifdef KV_ASAN
bool g_pool_enabled = false;
#else
bool g_pool_enabled = true;
#endif

// The registry of live reference-counted blocks: a block in the pool is marked there (a bit
// beside it, no search), any other is kept in the table.
class CountedRegistry {
 public:
  bool Contains(const void* p) const {
    if (ThePool().Owns(p)) return ThePool().Marked(p);
    return others_.Contains(p);
  }
  bool Insert(const void* p) {
    if (!ThePool().Owns(p)) return others_.Insert(p);
    ThePool().Mark(p, true);
    return true;
  }
  void Erase(const void* p) {
    if (ThePool().Owns(p)) {
      ThePool().Mark(p, false);
    } else {
      others_.Erase(p);
    }
  }

 private:
  BlockSet others_;
};

CountedRegistry& CountedBlocks() {
  static CountedRegistry blocks;
  return blocks;
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

void* Payload(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

// What a block of `reserve` payload bytes takes; an empty one still has a byte of its own.
std::size_t BlockBytes(std::size_t reserve) {
  return sizeof(BlockHeader) + (reserve == 0 ? 1 : reserve);
}

bool InjectedFailure() {
  ++g_allocations;
  if (g_fail_at == 0 || g_allocations < g_fail_at) return false;
  if (g_allocations > g_fail_at && !g_fail_from) return false;
  if (!g_fail_from) g_fail_at = 0;
  kv::core::NoteFaultHit();
  return true;
}

BlockHeader* Allocate(std::size_t size, std::size_t reserve, std::uint32_t magic) {
  if (InjectedFailure()) return nullptr;
  if (reserve < size) reserve = size;
  if (reserve > (static_cast<std::size_t>(-1) - sizeof(BlockHeader))) return nullptr;
  void* raw = kv::core::PoolAllocate(BlockBytes(reserve));
  if (raw == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->magic = magic;
  h->refs = 1;
  h->size = size;
  h->reserve = reserve;
  h->destructor = nullptr;
  ++g_live;
  return h;
}

void Free(BlockHeader* h) {
  if (h->magic == kCountedMagic) CountedBlocks().Erase(Payload(h));
  h->magic = kFreedMagic;
  kv::core::PoolFree(h, BlockBytes(h->reserve));
  --g_live;
}

}  // namespace

extern "C" {

void* QVMemoryPtrCreate(size_t size, QVMemoryDestructor destructor, int32_t flags, int32_t,
                        int32_t) {
  void* p = kv::core::CreateReservedBlock(size, size, destructor);
  if (p != nullptr && (flags & 1) != 0) std::memset(p, 0, size);
  return p;
}

void* QVMemoryPtrUse(void* block) {
  if (block == nullptr) return nullptr;
  // A foreign pointer or a freed block is a caller's bug: stop at once,
  // before its would-be header is read.
  if (!CountedBlocks().Contains(block)) std::abort();
  BlockHeader* h = HeaderOf(block);
  ++h->refs;
  return block;
}

void QVMemoryPtrRelease(void* block) {
  if (block == nullptr) return;
  if (!CountedBlocks().Contains(block)) std::abort();  // double release or foreign pointer
  BlockHeader* h = HeaderOf(block);
  if (--h->refs > 0) return;
  if (h->destructor != nullptr) h->destructor(block);
  Free(h);
}

size_t QVMemoryPtrGetSize(const void* block) {
  if (block == nullptr) return 0;
  return HeaderOf(block)->size;
}

int32_t QVMemoryPtrSetSize(void* block, size_t size) {
  if (block == nullptr) return 47;
  BlockHeader* h = HeaderOf(block);
  if (size > h->reserve) return 2;
  h->size = size;
  return 0;
}

void* QVMemoryPlainPtrCreate(size_t size, int32_t, int32_t) {
  BlockHeader* h = Allocate(size, size, kPlainMagic);
  return h == nullptr ? nullptr : Payload(h);
}

void QVMemoryPlainPtrDeallocate(void* block) {
  if (block == nullptr) return;
  BlockHeader* h = HeaderOf(block);
  if (h->magic != kPlainMagic) std::abort();
  Free(h);
}

void QVMemoryCopy(void* destination, const void* source, size_t bytes) {
  if (bytes == 0) return;
  std::memmove(destination, source, bytes);
}

int32_t QVMemoryCompare(const void* a, const void* b, size_t bytes) {
  if (bytes == 0) return 0;
  const int c = std::memcmp(a, b, bytes);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void QVCoreDebugTextLine(int32_t level, const char* text) {
  // A plain exported function: nothing may unwind out of it, so a line that
  // cannot be kept (out of memory) is dropped.
  try {
    std::string line = level == 1 ? "E " : "  ";
    line += text == nullptr ? "" : text;
    if (g_debug_echo) std::fprintf(stderr, "%s\n", line.c_str());
    g_debug_log.push_back(std::move(line));
  } catch (...) {
  }
}

}  // extern "C"

namespace kv::core {

std::size_t LiveBlocks() { return g_live; }
void FailAllocationAt(std::uint64_t nth) {
  g_fail_at = nth == 0 ? 0 : g_allocations + nth;
  g_fail_from = false;
}
void FailAllocationsFrom(std::uint64_t nth) {
  g_fail_at = nth == 0 ? 0 : g_allocations + nth;
  g_fail_from = nth != 0;
}
std::uint64_t AllocationCount() { return g_allocations; }
void ResetCounters() {
  g_allocations = 0;
  g_fail_at = 0;
  g_fail_from = false;
}
void NoteFaultHit() { g_faults_hit.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t FaultsHit() { return g_faults_hit.load(std::memory_order_relaxed); }
void ResetFaultsHit() { g_faults_hit.store(0, std::memory_order_relaxed); }
const std::vector<std::string>& DebugLog() { return g_debug_log; }
void ClearDebugLog() { g_debug_log.clear(); }
void SetDebugEcho(bool on) { g_debug_echo = on; }

void* CreateReservedBlock(std::size_t size, std::size_t reserve, QVMemoryDestructor destructor) {
  BlockHeader* h = Allocate(size, reserve, kCountedMagic);
  if (h == nullptr) return nullptr;
  h->destructor = destructor;
  void* p = Payload(h);
  if (!CountedBlocks().Insert(p)) {
    Free(h);
    return nullptr;
  }
  return p;
}

bool IsHostBlock(const void* p) { return CountedBlocks().Contains(p); }

void* PoolAllocate(std::size_t bytes) {
  if (g_pool_enabled) {
    if (void* p = ThePool().Allocate(bytes)) return p;
  }
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void PoolFree(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (ThePool().Owns(p)) {
    ThePool().Free(p, bytes);
  } else {
    std::free(p);
  }
}

bool SetPoolEnabled(bool on) { return std::exchange(g_pool_enabled, on); }

PoolUsage PoolUse() { return {ThePool().chunks(), ThePool().live_bytes()}; }

std::size_t BlockReserve(const void* block) {
  return IsHostBlock(block) ? HeaderOf(block)->reserve : 0;
}

}  // namespace kv::core
