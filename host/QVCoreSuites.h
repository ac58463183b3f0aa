// The memory (gMemoryLib) and debug (gDebugLib) suites. Plug-ins fetch them
// but reach memory and debug text through the QVCore functions
// (host/QVCore.h); the suites carry the same functions for completeness.
#ifndef KAVANTA_HOST_QVCORESUITES_H
#define KAVANTA_HOST_QVCORESUITES_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVMemorySuite {
  uint32_t structSize;
  void* (*PtrCreate)(size_t size, QVMemoryDestructor destructor, int32_t flags, int32_t reserved1,
                     int32_t reserved2);
  void* (*PtrUse)(void* block);
  void (*PtrRelease)(void* block);
  size_t (*PtrGetSize)(const void* block);
  int32_t (*PtrSetSize)(void* block, size_t size);
  void* (*PlainPtrCreate)(size_t size, int32_t reserved1, int32_t reserved2);
  void (*PlainPtrDeallocate)(void* block);
  void (*Copy)(void* destination, const void* source, size_t bytes);
  int32_t (*Compare)(const void* left, const void* right, size_t bytes);
} QVMemorySuite;

typedef struct QVDebugSuite {
  uint32_t structSize;
  void (*TextLine)(int32_t level, const char* text);
  // A begin (phase 1) or end (phase 3) trace mark; written only while tracing is on.
  void (*TraceEvent)(const char* label, int32_t phase, int32_t mask, int32_t code);
} QVDebugSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVMemorySuite* gMemoryLib __attribute__((visibility("hidden")));
extern const QVDebugSuite* gDebugLib __attribute__((visibility("hidden")));

template <typename... Rest>
inline void QVTraceEvent(const char* label, int32_t phase, int32_t mask, int32_t code, Rest...) {
  gDebugLib->TraceEvent(label, phase, mask, code);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVCORESUITES_H
