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
  int32_t (*PluginOpenResFile)(void* file, int16_t* reference);
  void* (*GetPlatformHandle)(void* resource);
} QVResourcesSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVResourcesSuite* gResourcesLib __attribute__((visibility("hidden")));

// A new host string, or none when the bundle has no such string.
inline char* QVResourceGetString(int32_t id, void* file) {
  return gResourcesLib->GetString(id, file);
}
// A bundle's resource as a new host block, or none. 'DITL': the item list
// of that number from the bundle's itemlists.json, laid out as the platform's
// item lists are (see platform/panels/navdialog.h). The host's 'vers' 1.
inline void* QVResourceGet(uint32_t type, int32_t id, void* file) {
  return gResourcesLib->Get(type, id, file);
}
// The platform's resource-file number of the plug-in's resources -> 0, kQVErrBadArgument
// for an unknown plug-in file.
inline int32_t QVPluginOpenResFile(void* file, int16_t* reference) {
  return gResourcesLib->PluginOpenResFile(file, reference);
}
// The platform handle of a resource QVResourceGet made (valid while it
// lives); none for anything else.
inline void* QVResourceGetPlatformHandle(void* resource) {
  return gResourcesLib->GetPlatformHandle(resource);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVRESOURCES_H
