// Controls of the simulated host's core that tests and the kavanta program use:
// live-block accounting, allocation fault injection and the debug log; and the
// bounded copy into a fixed text field that the bundles share.
#ifndef KAVANTA_PLATFORM_CORE_KVCORE_H
#define KAVANTA_PLATFORM_CORE_KVCORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/QVCore.h"

namespace kv::core {

// Reference-counted and plain blocks not yet freed.
std::size_t LiveBlocks();

// Make the Nth allocation from now fail (1 = the next one); 0 disarms.
void FailAllocationAt(std::uint64_t nth);
// Make every allocation from the Nth from now on fail, until disarmed (0)
// or FailAllocationAt is called.
void FailAllocationsFrom(std::uint64_t nth);
// Allocations made since start (or since the last ResetCounters).
std::uint64_t AllocationCount();
void ResetCounters();

// Injected faults that actually struck since the last ResetFaultsHit: failed
// allocations, named host calls answering an injected code, cancelled
// progress updates and refused file writes. A fault sweep stops at the first
// run in which none struck. Safe to note from a signal handler.
void NoteFaultHit();
std::uint64_t FaultsHit();
void ResetFaultsHit();

// Debug text lines written since the last ClearDebugLog, each prefixed
// with "E " for level 1 and "  " for level 0.
const std::vector<std::string>& DebugLog();
void ClearDebugLog();
// Echo debug lines to stderr as they are written (off by default).
void SetDebugEcho(bool on);

// A reference-counted block of `size` bytes that can grow in place up to
// `reserve` bytes (QVMemoryPtrSetSize); strings reserve twice their text.
void* CreateReservedBlock(std::size_t size, std::size_t reserve, QVMemoryDestructor destructor);
// True for a live reference-counted block (the payload pointer).
bool IsHostBlock(const void* p);
// Bytes a block can grow to; 0 for anything that is no live block.
std::size_t BlockReserve(const void* block);

// The pool that host blocks and the store's entry lists are taken from: an import keeps some
// hundred thousand small records, and most of what it spends on them goes to the system filling
// fresh pages one at a time. The pool takes its memory in chunks of 2 MB from one reserved
// range, each asked for as a huge page, carves them by size class (16-byte steps up to
// kPoolLargest; larger requests go to the C library), and keeps freed pieces for requests of
// their class. Every chunk goes back to the system when the last piece is freed, that is when
// the host's tree and whatever else was made from the pool are gone.
//
// Under the address sanitizer the pool is off unless a test turns it on, so that every block
// keeps its own allocation and its checks; when the range cannot be reserved it stays off.
inline constexpr std::size_t kPoolLargest = 2048;
// `bytes` from the pool (or the C library); null when out of memory. 0 counts as 1.
void* PoolAllocate(std::size_t bytes);
// Gives back what PoolAllocate answered, with the same `bytes`; null is ignored.
void PoolFree(void* p, std::size_t bytes);
// Whether requests are served by the pool from now on (what is live stays where it is and
// is freed there); answers the previous setting.
bool SetPoolEnabled(bool on);
struct PoolUsage {
  std::size_t chunks = 0;      // chunks taken from the system and not given back
  std::size_t live_bytes = 0;  // bytes handed out and not freed, by their size class
};
PoolUsage PoolUse();

// What CopyToField does with text that does not fit its field: cut it (the
// records of a list, where a long name is shortened as the formats allow) or
// leave the field as it was (descriptions, where a cut name would be a wrong one).
enum class FieldOverflow { kCut, kRefuse };

// Copies the C string `text` (none: empty) into a field of `size` bytes, always
// ended by a NUL when anything is written; source and field may overlap. True
// when the whole text fit. Reads no further into `text` than the field holds.
inline bool CopyToField(char* field, std::size_t size, const char* text,
                        FieldOverflow overflow = FieldOverflow::kCut) {
  if (field == nullptr || size == 0) return false;
  if (text == nullptr) text = "";
  // Lists pass every line through here several times: the length is found and
  // the characters moved by the library's word-wide loops.
  const std::size_t n = strnlen(text, size - 1);
  const bool fits = text[n] == '\0';
  if (!fits && overflow == FieldOverflow::kRefuse) return false;
  std::memmove(field, text, n);
  field[n] = '\0';
  return fits;
}
template <std::size_t N>
inline bool CopyToField(char (&field)[N], const char* text,
                        FieldOverflow overflow = FieldOverflow::kCut) {
  return CopyToField(field, N, text, overflow);
}

}  // namespace kv::core

#endif  // KAVANTA_PLATFORM_CORE_KVCORE_H
