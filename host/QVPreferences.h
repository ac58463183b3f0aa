// The preferences suite (gPreferencesLib). Options themselves live in the
// root's "prefs" dictionary (read and written with the dictionary suite); this
// suite serves the host's sequence presets.
#ifndef KAVANTA_HOST_QVPREFERENCES_H
#define KAVANTA_HOST_QVPREFERENCES_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kQVPresetSequence = 1 };

typedef struct QVPreferencesSuite {
  uint32_t structSize;
  int32_t (*PresetGetNames)(int32_t presetClass, QVDictInt** names, int32_t flags);
  QVDictInt* (*PresetGetByName)(int32_t presetClass, const char* name);
  int32_t (*PresetGetDefaultName)(int32_t presetClass, char** name);
} QVPreferencesSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVPreferencesSuite* gPreferencesLib __attribute__((visibility("hidden")));

inline int32_t QVPresetGetNames(int32_t presetClass, QVDictInt** names, int32_t flags) {
  return gPreferencesLib->PresetGetNames(presetClass, names, flags);
}
inline QVDictInt* QVPresetGetByName(int32_t presetClass, const char* name) {
  return gPreferencesLib->PresetGetByName(presetClass, name);
}
inline int32_t QVPresetGetDefaultName(int32_t presetClass, char** name) {
  return gPreferencesLib->PresetGetDefaultName(presetClass, name);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVPREFERENCES_H
