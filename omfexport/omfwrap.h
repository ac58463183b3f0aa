// The OMF wrapper layer: the exporter's only way to the OMF Interchange Toolkit. Each call fixes
// the toolkit arguments that never change for an audio export (data kinds, edit rates, track
// numbers, effect definitions), answers the toolkit's error code (0 for success) and hands its
// handles back through out-parameters.
#ifndef KAVANTA_OMFEXPORT_OMFWRAP_H
#define KAVANTA_OMFEXPORT_OMFWRAP_H

#include <cstdint>

#include "host/QVTypes.h"
#include "platform/omftoolkit/omftoolkit.h"

using OMFSessionHdl_t = omfSessionHdl_t;
using OMFFileHdl_t = omfHdl_t;
using OMFMobObj_t = omfMobObj_t;
using OMFSegObj_t = omfSegObj_t;
using OMFSlotObj_t = omfMSlotObj_t;
using OMFDefObj_t = omfDDefObj_t;
using OMFMediaHdl_t = omfMediaHdl_t;
using OMFSimpleTrack_t = omfSimpleTrackHdl_t;
// A mob identifier in a block of the toolkit's allocator (OMFNewUID, OMFFree).
using OMFUID_t = omfUID_t*;

// The identification written into the file. Text fields need not be NUL-terminated when full.
struct OMFProductInfo {
  char company[32];
  char platform[32];
  char product[32];
  char versionText[16];
  std::uint16_t major;
  std::uint16_t minor;
  std::uint16_t stage;
  std::uint16_t tertiary;
};

// A control point of a clip parameter: the time in the clip's source frames and the value.
struct OMFWhenValue {
  double when;
  float value;
};

// The value a rational control holds for a parameter value, and the toolkit call that makes
// the parameter's effect around an input and a control.
using OMFRationalConverter = omfRational_t (*)(float value);
using OMFEffectConstructor = omfErr_t (*)(omfHdl_t file, omfLength_t length, omfSegObj_t input,
                                          omfSegObj_t control, omfSegObj_t* effect);

inline constexpr std::int32_t kOMFRationalScale = 536870912;  // 2^29, the denominator of levels

// "***ERROR: <code>: <text>\n" in at most size bytes with its NUL; answers the text's length.
std::int32_t OMFGetErrorString(omfErr_t code, char* buffer, std::int32_t size);

omfErr_t OMFBeginSession(const OMFProductInfo* info, OMFSessionHdl_t* session);
omfErr_t OMFEndSession(OMFSessionHdl_t session);
omfErr_t OMFOpenFile(OMFSessionHdl_t session, QVPlatformFileSpec spec, OMFFileHdl_t* file);
omfErr_t OMFCloseFile(OMFFileHdl_t file);

omfErr_t OMFNewCompositionMob(OMFFileHdl_t file, const char* name, OMFMobObj_t* mob);
// -1 when out of memory, else 0 and a zeroed identifier.
omfErr_t OMFNewUID(OMFUID_t* uid);
void OMFFree(void* pointer);
omfErr_t OMFNewTimecodeTrack(OMFFileHdl_t file, OMFMobObj_t* mob, double start, std::int32_t fps,
                             std::uint8_t ntsc, std::uint8_t drop);

omfErr_t OMFOpenAudioMedia(OMFFileHdl_t file, const char* name, std::int32_t rate,
                           std::int16_t bits, OMFMediaHdl_t* media, OMFUID_t uid);
omfErr_t OMFCloseMedia(OMFMediaHdl_t media);
omfErr_t OMFWriteDataSamples(OMFMediaHdl_t media, std::uint32_t samples, const void* buffer,
                             std::uint32_t bufferSize);

omfErr_t OMFNewSequence(OMFFileHdl_t file, OMFDefObj_t datakind, OMFSegObj_t* sequence);
omfErr_t OMFSequenceAppendCpnt(OMFFileHdl_t file, OMFSegObj_t sequence, OMFSegObj_t component);
omfErr_t OMFNewSourceClip(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t start,
                          std::int32_t length, OMFUID_t uid, OMFSegObj_t* clip);
omfErr_t OMFNewFillerClip(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                          OMFSegObj_t* filler);
omfErr_t OMFMobAppendNewTrack(OMFFileHdl_t file, OMFMobObj_t* mob, std::uint32_t editRate,
                              OMFSegObj_t segment, std::uint32_t origin, std::uint32_t trackId,
                              const char* name, OMFSlotObj_t* slot);
omfErr_t OMFNestCreate(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                       OMFSegObj_t* nest);
omfErr_t OMFNestAppend(OMFFileHdl_t file, OMFSegObj_t nest, OMFSegObj_t segment);
omfErr_t OMFNestReferenceScopedItem(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                                    std::uint32_t relativeScope, std::uint32_t relativeSlot,
                                    OMFSegObj_t* reference);
// The sound data kind; a file without one answers OM_ERR_INVALID_DATAKIND.
omfErr_t OMFSoundDatakindLookup(OMFFileHdl_t file, OMFDefObj_t* datakind);
omfErr_t OMFNewMonoAudioDissolve(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t inputA,
                                 OMFSegObj_t inputB, OMFSegObj_t* effect);
omfErr_t OMFNewTransition(OMFFileHdl_t file, OMFDefObj_t datakind, std::int32_t length,
                          std::uint32_t cutPoint, OMFSegObj_t effect, OMFSegObj_t* transition);

// Level (gain) and pan effects of a clip: a constant control, or a varying one with a point per
// keyframe between start and end (the clip's source in and out, in frames).
omfErr_t OMFEffectCreateClipLevelEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                        float value, const OMFWhenValue* points, std::int32_t count,
                                        double start, double end, OMFSegObj_t* effect);
omfErr_t OMFEffectCreateClipPanEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                      float value, const OMFWhenValue* points, std::int32_t count,
                                      double start, double end, OMFSegObj_t* effect);
omfErr_t CreateClipParameterEffect(OMFFileHdl_t file, std::int32_t length, OMFSegObj_t input,
                                   float value, const OMFWhenValue* points, std::int32_t count,
                                   double start, double end, OMFRationalConverter converter,
                                   OMFEffectConstructor constructor, OMFSegObj_t* effect);
// v × 2^29 over 2^29, the numerator clamped to 32 bits (levels of 4.0 and more, NaN as 0).
omfRational_t LevelToRational(float value);
// (v × 0.5 + 0.5) × 2^29 over 2^29: -1 is left (0), 0 the centre, +1 right (1).
omfRational_t PanToRational(float value);

omfErr_t OMFSourceClipSetFade(OMFFileHdl_t file, OMFSegObj_t clip, std::int32_t fadeIn,
                              std::int32_t fadeOut);
omfErr_t OMFSimpleAudioTrackNew(OMFFileHdl_t file, OMFMobObj_t mob, std::uint32_t trackId,
                                const char* name, std::int32_t rate, OMFSimpleTrack_t* track);
omfErr_t OMFSimpleAppendFiller(OMFSimpleTrack_t track, std::int64_t length);
omfErr_t OMFSimpleAppendMonoAudioDissolve(OMFSimpleTrack_t track, std::int64_t length);
omfErr_t OMFSimpleAppendSourceClip(OMFSimpleTrack_t track, std::int64_t start, std::int64_t length,
                                   OMFUID_t uid);
omfErr_t OMFSimpleTrackClose(OMFSimpleTrack_t track);

#endif  // KAVANTA_OMFEXPORT_OMFWRAP_H
