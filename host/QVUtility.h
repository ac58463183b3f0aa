// The utility suite (gUtilityLib): alerts, error alerts, platform error
// mapping, progress windows and the host's clock.
#ifndef KAVANTA_HOST_QVUTILITY_H
#define KAVANTA_HOST_QVUTILITY_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Progress window modes.
enum { kQVProgressCancelButton = 4, kQVProgressSecondLine = 0x2000, kQVProgressPercent = 0x4000 };

// The platform core library's allocator (platform/panels/corvan.h).
struct CorvanAllocator;

typedef struct QVUtilitySuite {
  uint32_t structSize;
  int32_t (*AlertShow)(int32_t reserved, int32_t style, const char* title, const char* message);
  int32_t (*AlertShowResource)(int32_t reserved1, int32_t style, int32_t reserved2,
                               int32_t stringId, void* file);
  int32_t (*ErrorAlert)(int32_t code, int32_t listId, int32_t reserved1, int32_t reserved2);
  int32_t (*ErrorFromOSErr)(int32_t status);
  void (*Beep)(void);
  double (*CurrentTime)(void);
  int32_t (*ProgressOpen)(const char* text, int32_t total, int32_t steps, int32_t mode,
                          int32_t reserved1, int32_t reserved2);
  int32_t (*ProgressUpdate)(int32_t progress, int32_t value, const char* text);
  int32_t (*ProgressSetSegment)(int32_t progress, int32_t size);
  void (*ProgressClose)(int32_t progress);
  struct CorvanAllocator* (*CorvanAllocatorRef)(void);
  int32_t (*FileErrorAlert)(int32_t code, int32_t listId, const QVFileSpec* file);
} QVUtilitySuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVUtilitySuite* gUtilityLib __attribute__((visibility("hidden")));

inline int32_t QVAlertShow(int32_t reserved, int32_t style, const char* title,
                           const char* message) {
  return gUtilityLib->AlertShow(reserved, style, title, message);
}
inline int32_t QVAlertShowResource(int32_t reserved1, int32_t style, int32_t reserved2,
                                   int32_t stringId, void* file) {
  return gUtilityLib->AlertShowResource(reserved1, style, reserved2, stringId, file);
}
inline int32_t QVErrorAlert(int32_t code, int32_t listId, int32_t reserved1, int32_t reserved2) {
  return gUtilityLib->ErrorAlert(code, listId, reserved1, reserved2);
}
// The alert of QVErrorAlert(code, listId) for a file that could not be written. For a file
// call refused for the file's place (22: its folder cannot be written; 12: its folder does not
// exist; 184: its disk is full; 185: it reached the file-size limit) a line after the alert's
// text names the file's full path and the system's reason ("Permission denied"); any other code,
// or no file, shows QVErrorAlert's alert alone. None for 0 and 54.
inline int32_t QVFileErrorAlert(int32_t code, int32_t listId, const QVFileSpec* file) {
  return gUtilityLib->FileErrorAlert(code, listId, file);
}
inline int32_t QVErrorFromOSErr(int32_t status) { return gUtilityLib->ErrorFromOSErr(status); }
inline void QVBeep() { gUtilityLib->Beep(); }
inline double QVCurrentTime() { return gUtilityLib->CurrentTime(); }
inline int32_t QVProgressOpen(const char* text, int32_t total, int32_t steps, int32_t mode,
                              int32_t reserved1, int32_t reserved2) {
  return gUtilityLib->ProgressOpen(text, total, steps, mode, reserved1, reserved2);
}
inline int32_t QVProgressUpdate(int32_t progress, int32_t value, const char* text) {
  return gUtilityLib->ProgressUpdate(progress, value, text);
}
inline int32_t QVProgressSetSegment(int32_t progress, int32_t size) {
  return gUtilityLib->ProgressSetSegment(progress, size);
}
inline void QVProgressClose(int32_t progress) { gUtilityLib->ProgressClose(progress); }
// The allocator the host hands the platform's core library for the objects it makes on the
// host's behalf (file URLs of specs): the platform's default allocator. Never none.
inline CorvanAllocator* QVCorvanAllocatorRef() { return gUtilityLib->CorvanAllocatorRef(); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVUTILITY_H
