// Reference-counted host memory blocks and the debug log.
#include "platform/core/kvcore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/QVCore.h"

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

BlockSet& CountedBlocks() {
  static BlockSet blocks;
  return blocks;
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

void* Payload(BlockHeader* h) { return reinterpret_cast<char*>(h) + sizeof(BlockHeader); }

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
  void* raw = std::malloc(sizeof(BlockHeader) + (reserve == 0 ? 1 : reserve));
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
  std::free(h);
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

std::size_t BlockReserve(const void* block) {
  return IsHostBlock(block) ? HeaderOf(block)->reserve : 0;
}

}  // namespace kv::core
