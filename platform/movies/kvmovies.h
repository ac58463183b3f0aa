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
  kMovPermissionErr = -54,  // a locked file opened for writing
  kMovMemFullErr = -108,
  kMovInvalidMedia = -2008,
  kMovInvalidTrack = -2009,
  kMovInvalidMovie = -2010,
  kMovInvalidTime = -2015,
  kMovInvalidSampleDescription = -2041,  // too short for its kind and version
  kMovBadFileFormat = -2048,             // a damaged or foreign file
  kMovUnconfirmedWriteErr = -2049,       // written, but the disk did not confirm the flush
  kMovBadDataRefIndex = -2050,
  kMovFileTooLargeErr = -2051,  // past the file-size limit: no full disk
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

// ---- Movie files, movies, tracks and media ------------------------------------------------
typedef struct MovieRecord* Movie;
typedef struct TrackRecord* Track;
typedef struct MediaRecord* Media;

// The resource id NewMovieFromFile answers for a movie kept in the data fork.
enum { kMovDataForkResID = 1 };
// Open permissions.
enum { kMovReadPermission = 1, kMovWritePermission = 2, kMovReadWritePermission = 3 };
// GetMovieIndTrackType flags: the type is a media kind.
enum { kMovTrackMediaType = 1 };
// Sample flags of a reference record: the sample is not a sync sample.
enum { kMovSampleNotSync = 1 };

// A run of samples in one chunk: data offset, bytes of all its samples, duration of each,
// sample count and flags. 22 bytes, as callers lay out blocks of them.
#pragma pack(push, 2)
typedef struct SampleReference64Record {
  int64_t dataOffset;
  uint32_t dataSize;
  TimeValue durationPerSample;
  uint32_t numberOfSamples;
  int16_t sampleFlags;
} SampleReference64Record;
#pragma pack(pop)
typedef SampleReference64Record* SampleReference64Ptr;

// The result of the last movie call of this thread that sets one.
OSErr GetMoviesError(void);

// A movie file opened by its platform specification; the reference number names it until
// CloseMovieFile.
// A locked file (platform/files), and a name that is a symbolic link, are refused for writing
// with kMovPermissionErr.
OSErr OpenMovieFile(const QVPlatformFileSpec* spec, int16_t* refNum, int8_t permission);
OSErr CloseMovieFile(int16_t refNum);
// A new, empty movie file for the specification, opened for reading and writing, and an empty
// movie with time scale 600 for it. The file is made beside its target under a temporary name
// and takes the target's place only when a whole movie atom has been written into it and
// flushed (AddMovieResource or UpdateMovieResource): an existing file of that name keeps every
// byte until then, and for good when the file is closed before, after a failed or cancelled
// write. A link at the name is replaced, never written through. Until it is in place, the
// file's self reference and MovieFilePath name the temporary file, so that sample data reach
// it through the data handler or the descriptor of the file.
OSErr CreateMovieFile(const QVPlatformFileSpec* spec, OSType creator, int16_t scriptTag,
                      int32_t flags, int16_t* refNum, Movie* movie);
// The first movie atom of the file. *resId receives kMovDataForkResID.
OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* resId, uint8_t* resName,
                       int16_t flags, uint8_t* dataRefWasChanged);
Movie NewMovie(int32_t flags);
void DisposeMovie(Movie movie);
// Appends the movie atom to the file (a movie not yet in it).
OSErr AddMovieResource(Movie movie, int16_t refNum, int16_t* resId, const uint8_t* name);
// Writes the changed movie without ever leaving the file without a whole movie atom: the new
// atom is appended after everything else and flushed, and only then is the old atom turned
// into free space with one 4-byte write of its type, flushed again. Sample data never move.
// A failure before or at the flip leaves the file as it was: the appended atom is cut off
// again, any bytes it overwrote put back, and a last atom that ran to the end of the file
// (size 0), given its size so that it would not swallow the new one, made so again. A failure of
// the last flush answers kMovUnconfirmedWriteErr: the file then holds the new movie, but the disk
// did not confirm it.
OSErr UpdateMovieResource(Movie movie, int16_t refNum, int16_t resId, const uint8_t* name);

TimeScale GetMovieTimeScale(Movie movie);
// Rescales every edit of every track to the new scale, each duration rounded down.
void SetMovieTimeScale(Movie movie, TimeScale scale);
TimeValue GetMovieDuration(Movie movie);
int32_t GetMovieTrackCount(Movie movie);
Track GetMovieIndTrack(Movie movie, int32_t index);  // 1-based
// The index-th track (1-based) whose media is of the kind given (flags kMovTrackMediaType).
Track GetMovieIndTrackType(Movie movie, int32_t index, OSType type, int32_t flags);
void GetMovieBox(Movie movie, QVRect* box);

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, int16_t volume);
void DisposeMovieTrack(Track track);
// A new media of the kind for the track; a null data reference means the movie's own file.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale scale, Handle dataRef,
                    OSType dataRefType);
Media GetTrackMedia(Track track);
Track GetMediaTrack(Media media);
TimeValue GetTrackDuration(Track track);
void GetTrackDimensions(Track track, Fixed* width, Fixed* height);
int16_t GetTrackVolume(Track track);
// The media time that plays at the track time; -1 in an empty edit or past the end.
TimeValue TrackTimeToMediaTime(TimeValue value, Track track);
// Places media time [mediaTime, +mediaDuration) at trackStart (-1: the end) with a rate.
OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime,
                           TimeValue mediaDuration, Fixed mediaRate);
OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration);
// Interesting-time flags: the track's edits, and one that begins at the time asked counts.
enum { kMovNextTimeTrackEdit = 4, kMovNextTimeEdgeOK = 0x4000 };
// The start and duration of the first edit (empty or of media) that begins after time, or at it
// with kMovNextTimeEdgeOK, walking forward (a positive rate); -1 and 0 when none does. Edits are
// the only times of interest here.
void GetTrackNextInterestingTime(Track track, int16_t interestingTimeFlags, TimeValue time,
                                 Fixed rate, TimeValue* interestingTime,
                                 TimeValue* interestingDuration);
// The rate of the edit of media playing at the track time; 0 in an empty edit or past the end.
Fixed GetTrackEditRate(Track track, TimeValue atTime);
// Stretches [startTime, +oldDuration) to newDuration. Each edit inside ends at its old end
// times newDuration / oldDuration, rounded down, so the edits add up to newDuration exactly and
// no rounding accumulates; a media edit's rate follows its new length, rounded down.
OSErr ScaleTrackSegment(Track track, TimeValue startTime, TimeValue oldDuration,
                        TimeValue newDuration);

TimeScale GetMediaTimeScale(Media media);
// Sets the units of the media's sample times; the track's edits keep their movie times, so a
// caller retimes a media by emptying its track first and inserting the media again.
void SetMediaTimeScale(Media media, TimeScale scale);
TimeValue GetMediaDuration(Media media);
int32_t GetMediaSampleCount(Media media);
int32_t GetMediaSampleDescriptionCount(Media media);
OSErr BeginMediaEdits(Media media);
OSErr EndMediaEdits(Media media);
void SetMediaPreferredChunkSize(Media media, int32_t maxChunkSize);
void GetMediaHandlerDescription(Media media, OSType* mediaType, uint8_t* creatorName,
                                OSType* creatorManufacturer);
// The sample (1-based) playing at the media time, its start and its duration; 0 past the end.
void MediaTimeToSampleNum(Media media, TimeValue time, int32_t* sampleNum, TimeValue* sampleTime,
                          TimeValue* sampleDuration);
// Copies description `index` (1-based) into the caller's handle.
void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH);
// Replaces description `index`, or adds one at the index after the last (so that a media
// without samples can carry the description of the samples to come);
// kMovInvalidSampleDescription when shorter than its kind needs.
OSErr SetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH);

// From the sample playing at `time`, up to maxNumberOfEntries records, each a maximal run of
// consecutive samples of one chunk with equal size, duration and flags; never a record of 0
// samples. Records stop at a change of sample description. *sampleTime receives the start of
// the first sample; descH (when given) its description. Past the end: kMovInvalidTime and no
// record.
OSErr GetMediaSampleReferences64(Media media, TimeValue time, TimeValue* sampleTime,
                                 SampleDescriptionHandle descH, int32_t* sampleDescriptionIndex,
                                 int32_t maxNumberOfEntries, int32_t* actualNumberofEntries,
                                 SampleReference64Ptr sampleRefs);
// Adds the records' samples (data already in the media's data reference) at the end of the
// media, under the description given (added when new). *sampleTime receives the media time
// of the first. A record of 0 samples or of a size not a multiple of its count is refused.
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle descH,
                                 int32_t numberOfRecords, SampleReference64Ptr sampleRefs,
                                 TimeValue* sampleTime);
// Reads the bytes of the one sample at `time` into dataOut (resized).
OSErr GetMediaSample(Media media, Handle dataOut, int32_t maxSizeToGrow, int32_t* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle descH, int32_t* sampleDescriptionIndex,
                     int32_t maxNumberOfSamples, int32_t* numberOfSamples, int16_t* sampleFlags);

// Data references. An 'alis' reference handle holds the UTF-8 path of the file; the
// reference to the movie's own file is kept in the file as a self reference.
OSErr GetMediaDataRef(Media media, int16_t index, Handle* dataRef, OSType* dataRefType,
                      int32_t* dataRefAttributes);
OSErr AddMediaDataRef(Media media, int16_t* index, Handle dataRef, OSType dataRefType);
OSErr GetMediaDataRefCount(Media media, int16_t* count);

// ---- Track references, settings and selections ---------------------------------------------
// Makes track refer to refTrack (of the same movie) under the kind; *addedIndex (when given)
// receives the 1-based index of the reference, an existing one when it is already there. The
// references are written in the track's 'tref' atom.
OSErr AddTrackReference(Track track, Track refTrack, OSType refType, int32_t* addedIndex);
// The track referred to under the kind at the 1-based index; null when none or disposed.
Track GetTrackReference(Track track, OSType refType, int32_t index);
// Copies layer, alternate group, volume and matrix; the destination keeps its dimensions.
OSErr CopyTrackSettings(Track srcTrack, Track dstTrack);
// The movie time before the first edit that plays media.
TimeValue GetTrackOffset(Track track);
void SetMovieSelection(Movie movie, TimeValue selectionTime, TimeValue selectionDuration);
// Adds every track of src, cut to src's selection, as a new track of dst that starts at dst's
// selection start; the new tracks carry copies of their media. Nothing is added when src's
// selection is empty.
OSErr AddMovieSelection(Movie dst, Movie src);

// ---- User data -----------------------------------------------------------------------------
// Items of a kind, each a block of bytes as the file holds it.
typedef struct UserDataRecord* UserData;
OSErr NewUserData(UserData* out);
OSErr DisposeUserData(UserData userData);  // null is allowed
// Appends a copy of the handle's bytes as an item of the kind.
OSErr AddUserData(UserData userData, Handle data, OSType type);
// Copies the index-th (1-based) item of the kind into data (resized); kMovPropertyNotFound
// when there is none.
OSErr GetUserDataItem(UserData userData, Handle data, OSType type, int32_t index);

// ---- Timecode media ------------------------------------------------------------------------
// A timecode sample description ('tmcd', kMovTimeCodeDescriptionSize bytes) holds at 20 the
// flags, at 24 the time scale, at 28 the frame duration and at 32 the frames per second of
// the count; extension atoms may follow, among them the source reference as a 'name' atom.
// A timecode sample is the big-endian 32-bit number of its first frame.
typedef struct MediaHandlerRecord* MediaHandler;
typedef SampleDescriptionHandle TimeCodeDescriptionHandle;

enum { tcDropFrame = 1, tc24HourMax = 2, tcNegTimesOK = 4, tcCounter = 8 };

typedef struct TimeCodeDef {
  int32_t flags;
  TimeScale fTimeScale;
  TimeValue frameDuration;
  uint8_t numFrames;
  uint8_t padding;
} TimeCodeDef;

typedef struct TimeCodeTime {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;  // bit 7 of minutes is the sign of a negative time (not produced here)
  uint8_t frames;
} TimeCodeTime;

typedef union TimeCodeRecord {
  TimeCodeTime t;
  int32_t counter;
} TimeCodeRecord;

// The handler of a timecode media; null (kMovInvalidMedia) for a media of another kind.
MediaHandler GetMediaHandler(Media media);
// The handler's display flags: those of the mask are set from flags. They affect no value
// that is read or written.
OSErr TCSetTimeCodeFlags(MediaHandler mh, int32_t flags, int32_t flagsMask);
// The frame number, definition, and time (hours, minutes, seconds, frames; the frame count
// under tcCounter; drop-frame counting under tcDropFrame) at the media time, read from the
// sample there; srcRefH (when given) receives its description's source reference.
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mediaTime, int32_t* frameNum,
                          TimeCodeDef* tcdef, TimeCodeRecord* tcrec, UserData* srcRefH);
// The source reference of the description: user data with one 'name' item, or null when the
// description has none. A damaged extension is kMovInvalidSampleDescription.
OSErr TCGetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData* srefH);
// Replaces the description's 'name' atom with the 'name' item of the user data (none: the
// atom is removed); the description's size field follows.
OSErr TCSetSourceRef(MediaHandler mh, TimeCodeDescriptionHandle tcdH, UserData srefH);

// ---- Components: data handlers and decompressors ---------------------------------------------
typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;

// What a component search asks: type, subtype and manufacturer (0: any); flags are not used.
typedef struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
} ComponentDescription;

// The decompressors ('imdc') and compressors ('imco') are those of the DV types 'dvc ', 'dvcp',
// 'dvpp', 'dv5n', 'dv5p', all of maker 'tmrk'; a search names the maker exactly or asks for any
// (0).
Component FindNextComponent(Component previous, const ComponentDescription* looking);
int32_t CountComponents(const ComponentDescription* looking);
// Nonzero when the instance answers the selector: decompressors answer 54, the preferred chunk
// size and alignment.
int32_t CallComponentCanDo(ComponentInstance instance, int16_t selector);
// A DV decompressor prefers chunks of one frame, with no alignment.
OSErr ImageCodecGetPreferredChunkSizeAndAlignment(ComponentInstance ci,
                                                  SampleDescriptionHandle desc, Fixed frameRate,
                                                  uint32_t frameSizeLimit, int32_t dataRateLimit,
                                                  int32_t* bytesPerChunk, int32_t* alignment);

// The data handler for 'alis' references (the only kind), or null.
Component GetDataHandler(Handle dataRef, OSType dataRefType, int32_t flags);
OSErr OpenAComponent(Component component, ComponentInstance* instance);
ComponentInstance OpenComponent(Component component);
OSErr CloseComponent(ComponentInstance instance);
OSErr DataHSetDataRef(ComponentInstance dh, Handle dataRef);
OSErr DataHOpenForRead(ComponentInstance dh);
OSErr DataHCloseForRead(ComponentInstance dh);
// Opens the referenced file for writing: a regular file, not through a link, never truncated;
// kMovPermissionErr when it may not be written.
OSErr DataHOpenForWrite(ComponentInstance dh);
OSErr DataHCloseForWrite(ComponentInstance dh);
// The component's description and its name, a length byte and the characters, in
// componentName (resized); the info and icon handles are not filled.
OSErr GetComponentInfo(Component component, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);
// Reads synchronously (the schedule record must be null): dataSize bytes at *offset.
// kMovEOFErr when they are not all in the file.
OSErr DataHScheduleData64(ComponentInstance dh, Ptr placeToPutDataPtr, const int64_t* fileOffset,
                          int32_t dataSize, int32_t refCon, void* scheduleRec, void* completionRtn);
// Reads size bytes at offset into h at hOffset (h grows as needed).
OSErr DataHGetData(ComponentInstance dh, Handle h, int32_t hOffset, int32_t offset, int32_t size);

#ifdef __cplusplus
}  // extern "C"

namespace kv::movies {
// The 32-bit value of a four-character code ("dvc "), first character in the high byte.
constexpr uint32_t FourCC(const char* c) {
  return (uint32_t{static_cast<unsigned char>(c[0])} << 24) |
         (uint32_t{static_cast<unsigned char>(c[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(c[2])} << 8) |
         uint32_t{static_cast<unsigned char>(c[3])};
}
// The descriptor of an open movie file, for the host writing its media beside the movie; -1
// for a reference that names no open file.
int MovieFileDescriptor(int16_t ref_num);
}  // namespace kv::movies
#endif

#endif  // KAVANTA_PLATFORM_MOVIES_KVMOVIES_H
