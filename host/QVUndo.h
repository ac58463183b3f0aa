// The undo suite (gUndoLib). A group closed with commit 0 rolls back every
// change to host data made since it opened (inner committed groups included);
// only an outermost committed group of kind 1 becomes a user-visible step.
// Values under a key "NOUNDO" are neither recorded nor rolled back.
#ifndef KAVANTA_HOST_QVUNDO_H
#define KAVANTA_HOST_QVUNDO_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kQVUndoStep = 1, kQVUndoSilent = 3 };

typedef struct QVUndoSuite {
  uint32_t structSize;
  int32_t (*Begin)(void* context, int32_t kind, int32_t flags);
  int32_t (*End)(void* context, int32_t commit);
  void* (*GetContext)(void);
  void* (*SetContext)(void* context);
} QVUndoSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVUndoSuite* gUndoLib __attribute__((visibility("hidden")));

inline int32_t QVUndoBegin(void* context, int32_t kind, int32_t flags) {
  return gUndoLib->Begin(context, kind, flags);
}
inline int32_t QVUndoEnd(void* context, int32_t commit) { return gUndoLib->End(context, commit); }
inline void* QVUndoGetContext() { return gUndoLib->GetContext(); }
inline void* QVUndoSetContext(void* context) { return gUndoLib->SetContext(context); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVUNDO_H
