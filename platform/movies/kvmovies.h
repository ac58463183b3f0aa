// The movie framework substitute: relocatable handles, sound descriptions, and movie files of
// the public ".mov" layout (atoms, sample tables, 32- and 64-bit chunk offsets) with their
// movies, tracks, media, edit lists, data references and 64-bit sample references.
//
// Movie files are outside input. Every atom and table is checked against the file size before
// use, allocations are capped, and sample descriptions shorter than the fields read from them
// are refused (kMovInvalidSampleDescription). A damaged file fails to open with an error; it is
// never read past its end and never written.
//
// Handles and the descriptions inside them are in the processor's byte order: the fixed fields
// of video, sound and timecode descriptions are converted when a file is read and written;
// every byte past the fixed fields (extension atoms) is kept exactly as the file holds it.
#ifndef KAVANTA_PLATFORM_MOVIES_KVMOVIES_H
#define KAVANTA_PLATFORM_MOVIES_KVMOVIES_H

#include <stddef.h>
#include <stdint.h>

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef uint32_t OSType;
typedef int32_t TimeValue;
typedef int32_t TimeScale;
typedef int64_t TimeValue64;
typedef int32_t Fixed;
typedef char* Ptr;
typedef Ptr* Handle;
typedef Handle SoundDescriptionHandle;
typedef Handle SampleDescriptionHandle;

enum {
  kMovNoErr = 0,
  kMovDiskFullErr = -34,
  kMovIOErr = -36,
  kMovEOFErr = -39,
  kMovFileNotFoundErr = -43,
  kMovParamErr = -50,
  kMovMemFullErr = -108,
  kMovInvalidMedia = -2008,
  kMovInvalidTrack = -2009,
  kMovInvalidMovie = -2010,
  kMovInvalidTime = -2015,
  kMovInvalidSampleDescription = -2041,  // too short for its kind and version
  kMovBadFileFormat = -2048,             // a damaged or foreign file
  kMovBadDataRefIndex = -2050,
  kMovPropertyNotFound = -2095,
  kMovComponentNotFound = -2096
};

// Media kinds and data-reference kinds.
enum : uint32_t {
  kMovVideoMediaType = 0x76696465u,     // 'vide'
  kMovSoundMediaType = 0x736f756eu,     // 'soun'
  kMovTimeCodeMediaType = 0x746d6364u,  // 'tmcd'
  kMovAliasDataRefType = 0x616c6973u    // 'alis'
};

// Fixed sizes of the descriptions whose fields are read.
enum {
  kMovImageDescriptionSize = 86,
  kMovSoundDescriptionV0Size = 36,
  kMovSoundDescriptionV1Size = 52,
  kMovSoundDescriptionV2Size = 72,
  kMovTimeCodeDescriptionSize = 34
};

// ---- Relocatable handles ------------------------------------------------------------------
// A handle points at the master pointer of a block. Sizes above kMovMaxHandleSize are refused.
enum : int64_t { kMovMaxHandleSize = int64_t{1} << 30 };
Handle NewHandle(int64_t size);
Handle NewHandleClear(int64_t size);
void DisposeHandle(Handle h);     // null is allowed
int64_t GetHandleSize(Handle h);  // 0 for null
// The block may move; contents up to the smaller size are kept, growth is zero-filled.
OSErr SetHandleSize(Handle h, int64_t size);
void HLock(Handle h);
void HUnlock(Handle h);
// The result of the last handle call of this thread.
OSErr MemError(void);

// ---- Sound descriptions -------------------------------------------------------------------
// A stream's format: rate, format code and the linear-PCM flags of version-2 descriptions
// (bit 0 float, bit 1 big-endian, bit 2 signed integer, bit 3 packed).
typedef struct VZAudioStreamDescription {
  double sampleRate;
  OSType formatID;
  uint32_t formatFlags;
  uint32_t bytesPerPacket;
  uint32_t framesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t channelsPerFrame;
  uint32_t bitsPerChannel;
  uint32_t reserved;
} VZAudioStreamDescription;

enum : uint32_t {
  kVZSoundDescriptionAnyVersion = 0x6d766e79u,     // 'mvny': the source's own version
  kVZSoundDescriptionVersion2 = 0x6d767632u,       // 'mvv2'
  kVZSoundDescriptionLowestVersion = 0x6d766c6fu,  // 'mvlo': the lowest that holds it
  kVZSoundDescriptionPropertyClass = 0x73646573u,  // 'sdes'
  kVZSoundDescriptionChannelLayout = 0x636c6179u   // 'clay'
};

// A new description of the stream in the flavour asked ('mvv2' or 'mvlo'), with the channel
// layout when one is given. Magic cookies are not kept (none of our callers has one).
OSErr VZSoundDescriptionCreate(const VZAudioStreamDescription* stream, const void* layout,
                               uint32_t layoutSize, const void* cookie, uint32_t cookieSize,
                               OSType flavor, SoundDescriptionHandle* out);
// A new handle holding source converted to the version asked; the source is left as it is.
// kMovInvalidSampleDescription when the source is shorter than its version's layout or has a
// version above 2.
OSErr VZSoundDescriptionConvert(OSType fromVersion, SoundDescriptionHandle source, OSType toVersion,
                                SoundDescriptionHandle* out);
// The channel layout ('sdes', 'clay') kept in a "chan" extension atom of the description.
OSErr VZSoundDescriptionGetPropertyInfo(SoundDescriptionHandle desc, OSType propClass,
                                        OSType propId, uint32_t* size, uint32_t* flags);
OSErr VZSoundDescriptionGetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propId,
                                    uint32_t size, void* value, uint32_t* sizeUsed);
OSErr VZSoundDescriptionSetProperty(SoundDescriptionHandle desc, OSType propClass, OSType propId,
                                    uint32_t size, const void* value);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KAVANTA_PLATFORM_MOVIES_KVMOVIES_H
