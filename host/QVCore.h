// The host's core framework: reference-counted memory blocks and debug text.
// These are plain exported functions of the host (not reached through a suite),
// so every subsystem, including the engine and its tests, can call them directly.
#ifndef KAVANTA_HOST_QVCORE_H
#define KAVANTA_HOST_QVCORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called once, at the last release, before the block is freed.
typedef void (*QVMemoryDestructor)(void* block);

// A block with one reference; flag 1 zero-fills. The last two arguments are
// accepted for compatibility and change nothing. Answers null on failure.
void* QVMemoryPtrCreate(size_t size, QVMemoryDestructor destructor, int32_t flags,
                        int32_t reserved1, int32_t reserved2);
void* QVMemoryPtrUse(void* block);
// Releasing null is allowed.
void QVMemoryPtrRelease(void* block);
size_t QVMemoryPtrGetSize(const void* block);
// Resizes within the block's reserve; blocks never move. Answers 0 or 2.
int32_t QVMemoryPtrSetSize(void* block, size_t size);

// Plain blocks: no reference count, but counted as live until freed.
void* QVMemoryPlainPtrCreate(size_t size, int32_t reserved1, int32_t reserved2);
void QVMemoryPlainPtrDeallocate(void* block);

void QVMemoryCopy(void* destination, const void* source, size_t bytes);
int32_t QVMemoryCompare(const void* left, const void* right, size_t bytes);

// One line of finished text to the host's debug log; level 1 marks an error.
void QVCoreDebugTextLine(int32_t level, const char* text);

#ifdef __cplusplus
}  // extern "C"

#include <cstdio>
#include <string>

// printf-style debug text. Formatting happens on the caller's side so that no
// C variable argument list crosses the host boundary.
template <typename... Args>
inline void QVCoreDebugText(int32_t level, const char* format, Args... args) {
  if (format == nullptr) return;
  if constexpr (sizeof...(Args) == 0) {
    QVCoreDebugTextLine(level, format);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Most lines fit the local buffer; a longer one is formatted again whole.
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, args...);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
      QVCoreDebugTextLine(level, line);
      return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
#pragma GCC diagnostic pop
    text.resize(static_cast<size_t>(n));
    QVCoreDebugTextLine(level, text.c_str());
  }
}
#endif

#endif  // KAVANTA_HOST_QVCORE_H
