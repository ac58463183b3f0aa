// Relocatable handles: a master pointer with its block's size behind it, so that a handle stays
// valid while its block moves on resizing.
#include <cstdlib>
#include <cstring>

#include "platform/movies/kvmovies.h"
#include "platform/movies/kvmovies_private.h"

namespace {

struct MasterBlock {
  Ptr data;  // first: a Handle is the address of this field
  int64_t size;
  int32_t locks;
};

thread_local OSErr tMemError = kMovNoErr;

MasterBlock* BlockOf(Handle h) { return reinterpret_cast<MasterBlock*>(h); }

Handle Allocate(int64_t size, bool clear) {
  if (size < 0 || size > kMovMaxHandleSize) {
    tMemError = kMovMemFullErr;
    return nullptr;
  }
  auto* block = static_cast<MasterBlock*>(std::calloc(1, sizeof(MasterBlock)));
  // One byte at least, so that an empty handle still has a master pointer to a block.
  Ptr data = static_cast<Ptr>(clear ? std::calloc(1, static_cast<size_t>(size) + 1)
                                    : std::malloc(static_cast<size_t>(size) + 1));
  if (block == nullptr || data == nullptr) {
    std::free(block);
    std::free(data);
    tMemError = kMovMemFullErr;
    return nullptr;
  }
  block->data = data;
  block->size = size;
  tMemError = kMovNoErr;
  return &block->data;
}

}  // namespace

namespace kv::movies {
void SetMemError(OSErr err) { tMemError = err; }
}  // namespace kv::movies

extern "C" {

Handle NewHandle(int64_t size) { return Allocate(size, false); }
Handle NewHandleClear(int64_t size) { return Allocate(size, true); }

void DisposeHandle(Handle h) {
  tMemError = kMovNoErr;
  if (h == nullptr) return;
  MasterBlock* block = BlockOf(h);
  std::free(block->data);
  std::free(block);
}

int64_t GetHandleSize(Handle h) {
  if (h == nullptr) {
    tMemError = kMovParamErr;
    return 0;
  }
  tMemError = kMovNoErr;
  return BlockOf(h)->size;
}

OSErr SetHandleSize(Handle h, int64_t size) {
  if (h == nullptr || size < 0) return tMemError = kMovParamErr;
  if (size > kMovMaxHandleSize) return tMemError = kMovMemFullErr;
  MasterBlock* block = BlockOf(h);
  if (block->locks > 0 && size != block->size)
    return tMemError = kMovMemFullErr;  // locked blocks stay put
  Ptr data = static_cast<Ptr>(std::realloc(block->data, static_cast<size_t>(size) + 1));
  if (data == nullptr) return tMemError = kMovMemFullErr;
  if (size > block->size)
    std::memset(data + block->size, 0, static_cast<size_t>(size - block->size));
  block->data = data;
  block->size = size;
  return tMemError = kMovNoErr;
}

void HLock(Handle h) {
  if (h != nullptr) ++BlockOf(h)->locks;
}
void HUnlock(Handle h) {
  if (h != nullptr && BlockOf(h)->locks > 0) --BlockOf(h)->locks;
}

OSErr MemError(void) { return tMemError; }

}  // extern "C"
