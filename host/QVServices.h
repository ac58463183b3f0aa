// The services suite (gServicesLib): the current selection and requests to
// the front window.
#ifndef KAVANTA_HOST_QVSERVICES_H
#define KAVANTA_HOST_QVSERVICES_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Front-window requests of message class 49.
enum { kQVFrontRequestOwner = 3, kQVFrontRequestTotal = 8, kQVFrontRequestSelection = 9 };

typedef struct QVServicesSuite {
  uint32_t structSize;
  // {"children": [items ...]} or none.
  QVDictInt* (*SelectionGet)(int32_t sequences, int32_t clips, int32_t flags);
  QVDictInt* (*SelectionGetSequence)(QVDictInt* item);
  int32_t (*ServicesGetFlag)(void);
  int32_t (*FrontWindowSendMessage)(int32_t messageClass, int32_t request, QVDictInt* params);
} QVServicesSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVServicesSuite* gServicesLib __attribute__((visibility("hidden")));

inline QVDictInt* QVSelectionGet(int32_t sequences, int32_t clips, int32_t flags) {
  return gServicesLib->SelectionGet(sequences, clips, flags);
}
inline QVDictInt* QVSelectionGetSequence(QVDictInt* item) {
  return gServicesLib->SelectionGetSequence(item);
}
inline bool QVServicesGetFlag() { return gServicesLib->ServicesGetFlag() != 0; }
inline int32_t QVFrontWindowSendMessage(int32_t messageClass, int32_t request, QVDictInt* params) {
  return gServicesLib->FrontWindowSendMessage(messageClass, request, params);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSERVICES_H
