// The resources suite (gResourcesLib): a bundle's strings and other resources
// by number, through its plug-in file object (0: the host's own resources).
#ifndef KAVANTA_HOST_QVRESOURCES_H
#define KAVANTA_HOST_QVRESOURCES_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVResourcesSuite {
  uint32_t structSize;
  char* (*GetString)(int32_t id, void* file);
  void* (*Get)(uint32_t type, int32_t id, void* file);
} QVResourcesSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVResourcesSuite* gResourcesLib __attribute__((visibility("hidden")));

// A new host string, or none when the bundle has no such string.
inline char* QVResourceGetString(int32_t id, void* file) {
  return gResourcesLib->GetString(id, file);
}
inline void* QVResourceGet(uint32_t type, int32_t id, void* file) {
  return gResourcesLib->Get(type, id, file);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVRESOURCES_H
