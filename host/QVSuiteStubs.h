// Suites the host serves without slots yet. Each keeps its size field so that
// a plug-in can tell how many slots the host has; a suite moves to a group
// header of its own when it gets its first slots (slots are append-only).
#ifndef KAVANTA_HOST_QVSUITESTUBS_H
#define KAVANTA_HOST_QVSUITESTUBS_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVClipSelectionSuite {
  uint32_t structSize;
} QVClipSelectionSuite;
typedef struct QVVideoControlSuite {
  uint32_t structSize;
} QVVideoControlSuite;
typedef struct QVPlaybackSuite {
  uint32_t structSize;
} QVPlaybackSuite;
typedef struct QVVuskSuite {
  uint32_t structSize;
} QVVuskSuite;

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KAVANTA_HOST_QVSUITESTUBS_H
