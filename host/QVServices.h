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

// Selection kinds of a timeline's sequence: media items selected, nothing
// selected, or something without media selected (transitions, gaps, a range).
enum { kQVSelectionKindMedia = 0, kQVSelectionKindNone = 1, kQVSelectionKindNoMedia = 2 };

// The statistics of QVSelectionGetInfo: word n is present when bit n - 1 of
// the mask is set (kQVSelectionInfoAll: every word).
enum { kQVSelectionInfoAll = 2047 };
typedef struct QVSelectionInfo {
  int32_t selectedItems;  // items of any kind
  int32_t mediaItems;     // items with a media file
  int32_t videoItems;
  int32_t transitions;
  int32_t generatedItems;  // colour, slug, title
  int32_t stills;
  int32_t nestedSequences;
  int32_t videoTracks;  // video tracks holding a selected item
  int32_t audioItems;
  int32_t audioTracks;  // audio tracks holding a selected item
  int32_t markers;
} QVSelectionInfo;

typedef struct QVServicesSuite {
  uint32_t structSize;
  // {"children": [items ...]} or none.
  QVDictInt* (*SelectionGet)(int32_t sequences, int32_t clips, int32_t flags);
  QVDictInt* (*SelectionGetSequence)(QVDictInt* item);
  int32_t (*ServicesGetFlag)(void);
  int32_t (*FrontWindowSendMessage)(int32_t messageClass, int32_t request, QVDictInt* params);
  // What a timeline's selection holds (kQVSelectionKind...).
  int32_t (*SelectionGetKind)(QVDictInt* sequence);
  // The counts of a sequence's selection, words whose mask bit is clear left 0.
  int32_t (*SelectionGetInfo)(QVDictInt* sequence, QVSelectionInfo* info, int32_t mask);
  // block: a host block holding a QVCommandProc; the host retains it.
  int32_t (*BroadcastSubscribe)(const char* name, void* block, double version);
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

inline int32_t QVSelectionGetKind(QVDictInt* sequence) {
  return gServicesLib->SelectionGetKind(sequence);
}
inline int32_t QVSelectionGetInfo(QVDictInt* sequence, QVSelectionInfo* info, int32_t mask) {
  return gServicesLib->SelectionGetInfo(sequence, info, mask);
}
inline int32_t QVBroadcastSubscribe(const char* name, void* block, double version) {
  return gServicesLib->BroadcastSubscribe(name, block, version);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSERVICES_H
