// The DV codec utility suite (gDVCodecUtilsLib): the host's DV codec, opened per codec type,
// and the pulldown pack that each DV frame carries in its video auxiliary data.
#ifndef KAVANTA_HOST_QVDVCODEC_H
#define KAVANTA_HOST_QVDVCODEC_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVDVCodecInstance QVDVCodecInstance;

// What a frame's pack says: kind (5), frame rate (24 for 24p material, else 30 or 25),
// pulldown phase 0 to 4, flags (bit 0 24p material, bit 3 advanced 2:3:3:2 cadence).
typedef struct DVPackInfo {
  uint8_t kind;
  uint8_t reserved[7];
  int32_t frameRate;
  int32_t phase;
  uint32_t flags;
} DVPackInfo;

typedef struct QVDVCodecUtilsSuite {
  uint32_t structSize;
  int32_t (*Open)(uint32_t codecType, uint32_t vendor, int32_t reserved1,
                  QVDVCodecInstance** instance, int32_t reserved2, int32_t* supported);
  int32_t (*GetPackInfo)(QVDVCodecInstance* instance, int32_t reserved1, const void* frame,
                         int32_t packKind, DVPackInfo** info, int32_t reserved2);
} QVDVCodecUtilsSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVDVCodecUtilsSuite* gDVCodecUtilsLib __attribute__((visibility("hidden")));

// The codec of a DV type ('dvc ', 'dvcp', 'dvpp', 'dv5n', 'dv5p'); one instance per type, kept
// by the host. With supported given it only asks: supported 1 for those types, 0 for any
// other, and 0. Without it, another type answers 1 (general failure).
inline int32_t QVDVCodecOpen(uint32_t codecType, uint32_t vendor, int32_t reserved1,
                             QVDVCodecInstance** instance, int32_t reserved2, int32_t* supported) {
  return gDVCodecUtilsLib->Open(codecType, vendor, reserved1, instance, reserved2, supported);
}
// Fills the record *info addresses from the frame's pack (a whole DV frame of the instance's
// type) → 0, or 1 for a frame without the pack.
inline int32_t QVDVCodecGetPackInfo(QVDVCodecInstance* instance, int32_t reserved1,
                                    const void* frame, int32_t packKind, DVPackInfo** info,
                                    int32_t reserved2) {
  return gDVCodecUtilsLib->GetPackInfo(instance, reserved1, frame, packKind, info, reserved2);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVDVCODEC_H
