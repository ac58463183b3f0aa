// The register suite (gRegisterLib): command callbacks, the plug-in file of
// the bundle being started, and host services by name.
#ifndef KAVANTA_HOST_QVREGISTER_H
#define KAVANTA_HOST_QVREGISTER_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registration categories: they only sort the host's plug-in list.
enum {
  kQVCategoryGeneral = 0,
  kQVCategoryImport = 1,
  kQVCategoryService = 3,
  kQVCategoryHandoff = 4,
  kQVCategoryExport = 9
};

typedef struct QVRegisterSuite {
  uint32_t structSize;
  int32_t (*RegisterPlugin)(const char* internalName, const char* displayName, int32_t category,
                            QVCommandProc callback, void* reference);
  int32_t (*RegisterPluginFile)(void* object);
  QVCommandProc (*FindService)(int32_t category, const char* name, void** refcon);
} QVRegisterSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVRegisterSuite* gRegisterLib __attribute__((visibility("hidden")));

inline int32_t QVRegisterPlugin(const char* internalName, const char* displayName, int32_t category,
                                QVCommandProc callback, void* reference) {
  return gRegisterLib->RegisterPlugin(internalName, displayName, category, callback, reference);
}
inline int32_t QVRegisterPluginFile(void* object) {
  return gRegisterLib->RegisterPluginFile(object);
}
inline QVCommandProc QVRegisterFindService(int32_t category, const char* name, void** refcon) {
  return gRegisterLib->FindService(category, name, refcon);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVREGISTER_H
