// Shared helpers of the movie framework substitute: byte access by offset, in the processor's
// order (handle contents) and big-endian (file contents).
#ifndef KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H
#define KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H

#include <cstdint>
#include <cstring>

#include "platform/movies/kvmovies.h"

namespace kv::movies {

template <typename T>
inline T LoadNative(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}
template <typename T>
inline void StoreNative(void* base, size_t offset, T v) {
  std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

inline uint64_t LoadBE(const void* base, size_t offset, size_t width) {
  const auto* p = static_cast<const unsigned char*>(base) + offset;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint16_t BE16(const void* b, size_t o) { return static_cast<uint16_t>(LoadBE(b, o, 2)); }
inline uint32_t BE32(const void* b, size_t o) { return static_cast<uint32_t>(LoadBE(b, o, 4)); }
inline uint64_t BE64(const void* b, size_t o) { return LoadBE(b, o, 8); }
inline void StoreBE(void* base, size_t offset, uint64_t v, size_t width) {
  auto* p = static_cast<unsigned char*>(base) + offset;
  for (size_t i = width; i-- > 0;) {
    p[i] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
}

// Sets the calling thread's MemError.
void SetMemError(OSErr err);

// The fixed size of a sound description of that version (versions above 2 have none: 0).
size_t SoundDescriptionFixedSize(int16_t version);

// Swaps the fixed fields of a sample description of the media kind between the file's byte
// order and the processor's. The caller has checked the size (DescriptionMinimumSize).
void DescriptionToNative(uint32_t media_type, char* desc, size_t size);
void DescriptionToFile(uint32_t media_type, char* desc, size_t size);
// The bytes a description of that kind needs, read from its file bytes (0 for other kinds);
// for sound, by its version. SIZE_MAX for a sound version above 2.
size_t DescriptionMinimumSize(uint32_t media_type, const char* file_bytes, size_t size);

}  // namespace kv::movies

#endif  // KAVANTA_PLATFORM_MOVIES_KVMOVIES_PRIVATE_H
