// The OMF Interchange Toolkit substitute: the calls the OMF wrapper layer makes to build an
// OMF 2.x interchange file (sessions, files, mobs, mob slots and tracks, sequences, source
// clips, fillers, transitions, effects with constant and varying controls, nested scopes and
// scope references, timecode, data kinds, master and file mobs with AIFC media).
//
// Every object is stored through the container library's public calls in a container of type
// "OMFI", in the OMF 2.x object model: each object carries "OMFI:OOBJ:ObjClass" (a four-letter
// class code) and properties named "OMFI:<class>:<name>" with "omfi:" types. Property data is
// written big-endian and the header says so ("MM"). Object references are container reference
// keys; an object reference array is a 16-bit count followed by the keys.
//
// Handles are owned by their file and stay valid until the file is closed. Each call answers an
// omfErr_t (0 for success) unless its comment says otherwise.
#ifndef KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_H
#define KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_H

#include <cstddef>
#include <cstdint>

#include "platform/files/kvfilespec.h"

// ---------------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------------

using omfErr_t = std::int32_t;
using omfBool = std::uint8_t;
using omfInt16 = std::int16_t;
using omfUInt16 = std::uint16_t;
using omfInt32 = std::int32_t;
using omfUInt32 = std::uint32_t;
using omfInt64 = std::int64_t;
using omfLength_t = std::int64_t;
using omfPosition_t = std::int64_t;
using omfTrackID_t = std::uint32_t;
using omfArgIDType_t = std::int32_t;
using omfUniqueNamePtr_t = const char*;
using omfCodecID_t = const char*;
using omfDataValue_t = const void*;
// The platform file specification a file is created from (the files substitute resolves it).
using fileHandleType = const QVPlatformFileSpec*;

struct omfSession_;
struct omfFile_;
struct omfObject_;
struct omfMedia_;
struct omfSimpleTrack_;
using omfSessionHdl_t = omfSession_*;
using omfHdl_t = omfFile_*;
using omfObject_t = omfObject_*;
using omfMobObj_t = omfObject_*;
using omfSegObj_t = omfObject_*;
using omfCpntObj_t = omfObject_*;
using omfMSlotObj_t = omfObject_*;
using omfDDefObj_t = omfObject_*;
using omfEDefObj_t = omfObject_*;
using omfESlotObj_t = omfObject_*;
using omfMediaHdl_t = omfMedia_*;
using omfSimpleTrackHdl_t = omfSimpleTrack_*;

struct omfRational_t {
  std::int32_t numerator;
  std::int32_t denominator;
};

// A mob identifier: the maker's prefix and two words that make it unique.
struct omfUID_t {
  std::int32_t prefix;
  std::uint32_t major;
  std::uint32_t minor;
};
inline constexpr std::size_t kOmfUIDBytes = 12;

struct omfSourceRef_t {
  omfUID_t sourceID;
  omfTrackID_t sourceTrackID;
  omfPosition_t startTime;
};

struct omfTimecode_t {
  std::uint32_t startFrame;
  omfBool drop;
  std::uint16_t fps;
};

// Release types of a product version.
enum omfProductReleaseType_t : std::uint16_t {
  kVersionUnknown = 0,
  kVersionReleased = 1,
  kVersionDebug = 2,
  kVersionPatched = 3,
  kVersionBeta = 4,
  kVersionPrivateBuild = 5
};

struct omfProductVersion_t {
  std::uint16_t major;
  std::uint16_t minor;
  std::uint16_t tertiary;
  std::uint16_t patchLevel;
  omfProductReleaseType_t type;
};

// What the session writes into every file's identification. Texts may be none.
struct omfProductIdentification_t {
  const char* companyName;
  const char* productName;
  const char* productVersionString;
  std::int32_t productID;
  const char* platform;
  omfProductVersion_t productVersion;
};

// File revisions: only 2.x files are written.
enum omfFileRev_t : std::int32_t { kOmfRev1x = 0, kOmfRevIMA = 1, kOmfRev2x = 2 };

enum omfFadeType_t : std::int16_t { kFadeNone = 0, kFadeLinearAmp = 1, kFadeLinearPower = 2 };
enum omfInterpKind_t : std::int16_t { kConstInterp = 1, kLinearInterp = 2 };
enum omfEditHint_t : std::int16_t {
  kNoEditHint = 0,
  kProportional = 1,
  kRelativeLeft = 2,
  kRelativeRight = 3,
  kRelativeFixed = 4
};
// Compression argument of omfmAudioMediaCreate: 1 asks for uncompressed samples.
enum omfCompressEnable_t : std::int32_t {
  kToolkitCompressionDisable = 0,
  kToolkitCompressionEnable = 1
};

// Effect argument slots used by the audio effects.
inline constexpr omfArgIDType_t kOmfArgInputSegment = -1;
inline constexpr omfArgIDType_t kOmfArgLevel = -3;
inline constexpr omfArgIDType_t kOmfArgGainOrPan = 1;

// ---------------------------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------------------------

inline constexpr omfErr_t OM_ERR_NONE = 0;
// no session, or a session already ended
inline constexpr omfErr_t OM_ERR_BAD_SESSION = 1;
// the container session could not be started
inline constexpr omfErr_t OM_ERR_BADSESSIONOPEN = 2;
// omfmInit was not called for the session
inline constexpr omfErr_t OM_ERR_MEDIA_NOT_INIT = 3;
// no file, or a file already closed
inline constexpr omfErr_t OM_ERR_BAD_FHDL = 4;
// the file could not be created or opened
inline constexpr omfErr_t OM_ERR_BADOPEN = 5;
// the container could not be written and closed
inline constexpr omfErr_t OM_ERR_BADCLOSE = 6;
inline constexpr omfErr_t OM_ERR_NOMEMORY = 7;
// an object argument is missing or belongs to another file
inline constexpr omfErr_t OM_ERR_NULLOBJECT = 8;
// an object of the wrong class for this call
inline constexpr omfErr_t OM_ERR_INVALID_OBJ = 9;
// a revision other than 2.x asked for
inline constexpr omfErr_t OM_ERR_FILEREV_NOT_SUPP = 10;
// writing to a file opened for reading
inline constexpr omfErr_t OM_ERR_WRONG_OPENMODE = 11;
// no such data kind
inline constexpr omfErr_t OM_ERR_INVALID_DATAKIND = 12;
// a codec other than "AIFC"
inline constexpr omfErr_t OM_ERR_CODEC_INVALID = 13;
// no media, or media already closed
inline constexpr omfErr_t OM_ERR_MEDIA_NOT_OPEN = 14;
// the buffer is smaller than the samples it should hold
inline constexpr omfErr_t OM_ERR_SMALLBUF = 15;
// the container library reported an error for the file
inline constexpr omfErr_t OM_ERR_CONTAINER = 16;
// an edit or sample rate that is not above 0
inline constexpr omfErr_t OM_ERR_BAD_RATE = 17;
// a negative length or position, or one too large
inline constexpr omfErr_t OM_ERR_BAD_LENGTH = 18;
// a required pointer argument is missing
inline constexpr omfErr_t OM_ERR_NULL_PARAM = 19;
// an object reference array is full
inline constexpr omfErr_t OM_ERR_MAXARRAY = 20;
// the container holds no OMF header
inline constexpr omfErr_t OM_ERR_NOTOMFIFILE = 21;
// a property is missing or of another type or size
inline constexpr omfErr_t OM_ERR_PROP_NOT_PRESENT = 22;
// a transition as the first component of a sequence
inline constexpr omfErr_t OM_ERR_LEADING_TRAN = 23;
// a transition right after another one
inline constexpr omfErr_t OM_ERR_ADJACENT_TRAN = 24;
// a transition longer than the component before it
inline constexpr omfErr_t OM_ERR_INSUFF_TRAN_MATERIAL = 25;
// sample size or channel count the media cannot store
inline constexpr omfErr_t OM_ERR_BAD_SAMPLESIZE = 26;
// a definition of that name exists already
inline constexpr omfErr_t OM_ERR_DUPLICATE_DEF = 27;
// a file value that cannot be right (wrong size, bad count)
inline constexpr omfErr_t OM_ERR_BAD_DATA = 28;
// the disk could not take the file's bytes
inline constexpr omfErr_t OM_ERR_DISK_FULL = 29;
// the file reached the largest size the system lets the process write
inline constexpr omfErr_t OM_ERR_FILE_TOO_LARGE = 30;
inline constexpr omfErr_t kOmfLastError = OM_ERR_FILE_TOO_LARGE;

// The text of an error code; an unknown code has a text of its own.
const char* omfsGetErrorString(omfErr_t code);

// ---------------------------------------------------------------------------------------------
// Sessions, files and memory
// ---------------------------------------------------------------------------------------------

omfErr_t omfsBeginSession(const omfProductIdentification_t* identification,
                          omfSessionHdl_t* session);
// Initialises the media layer (the "AIFC" codec) of a session.
omfErr_t omfmInit(omfSessionHdl_t session);
// Closes every file still open (as omfsCloseFile) and ends the session.
omfErr_t omfsEndSession(omfSessionHdl_t session);

// Creates the file named by the specification (replacing one that exists) as a new OMF file.
omfErr_t omfsCreateFile(fileHandleType spec, omfSessionHdl_t session, omfFileRev_t rev,
                        omfHdl_t* file);
// Opens an existing OMF file for reading.
omfErr_t omfsOpenFile(fileHandleType spec, omfSessionHdl_t session, omfHdl_t* file);
// Completes (closes open media, writes the header) and closes the file; the handle is gone
// whatever the answer.
omfErr_t omfsCloseFile(omfHdl_t file);

// The toolkit's allocator: plain blocks, none when out of memory.
void* omfsMalloc(std::size_t size);
void omfsFree(void* block);

// ---------------------------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------------------------

// Finds the data kind definition of that name: true and defObject when found (a file being
// written defines the standard kinds on first use); false with *error 0 when there is none.
omfBool omfiDatakindLookup(omfHdl_t file, omfUniqueNamePtr_t name, omfDDefObj_t* defObject,
                           omfErr_t* error);
// Finds an effect definition of the file: true when found.
omfBool omfiEffectDefLookup(omfHdl_t file, omfUniqueNamePtr_t effectID, omfEDefObj_t* effectDef,
                            omfErr_t* error);
omfErr_t omfiEffectDefNew(omfHdl_t file, omfUniqueNamePtr_t effectID, const char* name,
                          const char* description, omfArgIDType_t bypass, omfBool isTimeWarp,
                          omfEDefObj_t* effectDef);

// ---------------------------------------------------------------------------------------------
// Mobs and slots
// ---------------------------------------------------------------------------------------------

omfErr_t omfiCompMobNew(omfHdl_t file, const char* name, omfBool isPrimary, omfMobObj_t* mob);
omfErr_t omfiMobSetPrimary(omfHdl_t file, omfMobObj_t mob, omfBool isPrimary);
omfErr_t omfiMobGetMobID(omfHdl_t file, omfMobObj_t mob, omfUID_t* mobID);
// A slot without a track description (not visible outside the mob).
omfErr_t omfiMobAppendNewSlot(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate,
                              omfSegObj_t segment, omfMSlotObj_t* slot);
// A slot with a track description: origin, track id and name (none for no name).
omfErr_t omfiMobAppendNewTrack(omfHdl_t file, omfMobObj_t mob, omfRational_t editRate,
                               omfSegObj_t segment, omfPosition_t origin, omfTrackID_t trackID,
                               const char* trackName, omfMSlotObj_t* slot);

// ---------------------------------------------------------------------------------------------
// Segments
// ---------------------------------------------------------------------------------------------

omfErr_t omfiSequenceNew(omfHdl_t file, omfDDefObj_t datakind, omfSegObj_t* sequence);
// Appends a component; a transition overlaps the component before it, so the sequence's
// length grows by the component's length less that of a transition.
omfErr_t omfiSequenceAppendCpnt(omfHdl_t file, omfSegObj_t sequence, omfCpntObj_t component);
omfErr_t omfiSourceClipNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfSourceRef_t sourceRef, omfSegObj_t* clip);
omfErr_t omfiSourceClipSetFade(omfHdl_t file, omfSegObj_t clip, omfInt32 fadeInLength,
                               omfFadeType_t fadeInType, omfInt32 fadeOutLength,
                               omfFadeType_t fadeOutType);
omfErr_t omfiFillerNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                       omfSegObj_t* filler);
omfErr_t omfiTransitionNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfPosition_t cutPoint, omfSegObj_t effect, omfCpntObj_t* transition);
omfErr_t omfiNestedScopeNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                            omfSegObj_t* nest);
omfErr_t omfiNestedScopeAppendSlot(omfHdl_t file, omfSegObj_t nest, omfSegObj_t segment);
omfErr_t omfiScopeRefNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                         omfUInt32 relativeScope, omfUInt32 relativeSlot, omfSegObj_t* reference);
omfErr_t omfiTimecodeNew(omfHdl_t file, omfLength_t length, omfTimecode_t timecode,
                         omfSegObj_t* timecodeClip);

// ---------------------------------------------------------------------------------------------
// Effects and control values
// ---------------------------------------------------------------------------------------------

omfErr_t omfiEffectNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                       omfEDefObj_t effectDef, omfSegObj_t* effect);
omfErr_t omfiEffectAddNewSlot(omfHdl_t file, omfSegObj_t effect, omfArgIDType_t argID,
                              omfSegObj_t value, omfESlotObj_t* slot);
// A control with one value of valueSize bytes (a rational of the rational kind is stored as two
// big-endian 32-bit words).
omfErr_t omfiConstValueNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                           omfInt32 valueSize, omfDataValue_t value, omfSegObj_t* constValue);
omfErr_t omfiVaryValueNew(omfHdl_t file, omfDDefObj_t datakind, omfLength_t length,
                          omfInterpKind_t interpolation, omfSegObj_t* varyValue);
omfErr_t omfiVaryValueAddPoint(omfHdl_t file, omfSegObj_t varyValue, omfRational_t time,
                               omfEditHint_t editHint, omfDDefObj_t datakind, omfInt32 valueSize,
                               omfDataValue_t value);
// "omfi:effect:MonoAudioGain" and "omfi:effect:MonoAudioPan" on a mono sound input, with the
// control in argument slot 1 (defined in the file on first use).
omfErr_t omfeMonoAudioGainNew(omfHdl_t file, omfLength_t length, omfSegObj_t input,
                              omfSegObj_t control, omfSegObj_t* effect);
omfErr_t omfeMonoAudioPanNew(omfHdl_t file, omfLength_t length, omfSegObj_t input,
                             omfSegObj_t control, omfSegObj_t* effect);

// ---------------------------------------------------------------------------------------------
// Media: master and file mobs with AIFC media written into the file
// ---------------------------------------------------------------------------------------------

omfErr_t omfmMasterMobNew(omfHdl_t file, const char* name, omfBool isPrimary, omfMobObj_t* mob);
omfErr_t omfmFileMobNew(omfHdl_t file, const char* name, omfRational_t sampleRate,
                        omfCodecID_t codec, omfMobObj_t* fileMob);
// Creates the media data of fileMob (uncompressed AIFC, sampleSize bits, numChannels) and the
// track trackID of masterMob that refers to it, and opens the media for writing.
omfErr_t omfmAudioMediaCreate(omfHdl_t file, omfMobObj_t masterMob, omfTrackID_t trackID,
                              omfMobObj_t fileMob, omfRational_t sampleRate,
                              omfInt32 compressEnable, omfInt16 sampleSize, omfInt16 numChannels,
                              omfMediaHdl_t* media);
// Appends nSamples sample frames from buffer (big-endian PCM, bufferSize bytes at least
// nSamples × channels × sampleSize / 8).
omfErr_t omfmWriteDataSamples(omfMediaHdl_t media, omfUInt32 nSamples, const void* buffer,
                              omfUInt32 bufferSize);
// Completes the media's header and lengths; the handle is gone whatever the answer.
omfErr_t omfmMediaClose(omfMediaHdl_t media);

// ---------------------------------------------------------------------------------------------
// Simple composition tracks: one sequence per track, components appended in order
// ---------------------------------------------------------------------------------------------

omfErr_t omfcSimpleTrackNew(omfHdl_t file, omfMobObj_t mob, omfTrackID_t trackID, const char* name,
                            omfRational_t editRate, omfUniqueNamePtr_t datakindName,
                            omfSimpleTrackHdl_t* track);
omfErr_t omfcSimpleAppendFiller(omfSimpleTrackHdl_t track, omfLength_t length);
omfErr_t omfcSimpleAppendMonoAudioDissolve(omfSimpleTrackHdl_t track, omfLength_t length);
omfErr_t omfcSimpleAppendSourceClip(omfSimpleTrackHdl_t track, omfLength_t length,
                                    omfSourceRef_t sourceRef);
// Ends the track's appends; the handle is gone afterwards.
omfErr_t omfcSimpleTrackClose(omfSimpleTrackHdl_t track);

// ---------------------------------------------------------------------------------------------
// Names the toolkit writes
// ---------------------------------------------------------------------------------------------

inline constexpr const char* kOmfContainerType = "OMFI";
inline constexpr const char* kOmfSoundKind = "omfi:data:Sound";
inline constexpr const char* kOmfRationalKind = "omfi:data:Rational";
inline constexpr const char* kOmfTimecodeKind = "omfi:data:Timecode";
inline constexpr const char* kOmfDissolveEffect = "omfi:effect:MonoAudioDissolve";
inline constexpr const char* kOmfGainEffect = "omfi:effect:MonoAudioGain";
inline constexpr const char* kOmfPanEffect = "omfi:effect:MonoAudioPan";
inline constexpr const char* kOmfAIFCCodec = "AIFC";

#endif  // KAVANTA_PLATFORM_OMFTOOLKIT_OMFTOOLKIT_H
