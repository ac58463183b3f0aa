// The media suite (gMediaLib): media file records, media references and
// audio level conversions.
//
// The host keeps one QVFileRec per media file, shared by every clip, item and
// call naming that file. A record carries a property dictionary ("flags" 1
// audio, 2 video, 3 both; "duration", "framebase", "ntscrate", "offline",
// "width", "height", "audio" [{"sampleRate", "channels", "depth"}] ...), a
// start timecode and a reel name.
#ifndef KAVANTA_HOST_QVMEDIA_H
#define KAVANTA_HOST_QVMEDIA_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// A media reference object (a host block).
typedef struct QVMediaRef QVMediaRef;

// Kinds of QVMediaRefGetKind.
enum { kQVMediaMovie = 0, kQVMediaStill = 1, kQVMediaOther = 2 };
// Bits of a record's "flags".
enum { kQVMediaHasAudio = 1, kQVMediaHasVideo = 2 };
// Kinds of QVFileRecIsKind (note the other order).
enum { kQVFileKindVideo = 1, kQVFileKindAudio = 2, kQVFileKindBoth = 3 };

// One sound stream of a media file (QVFileRecGetSampleInfo).
typedef struct QVSampleInfo {
  int32_t channels;
  int32_t bits;
  double sampleRate;  // samples per second
} QVSampleInfo;

typedef struct QVMediaSuite {
  uint32_t structSize;
  QVMediaRef* (*RefFromDict)(QVDictInt* item, const char* key, int32_t flags);
  int32_t (*RefGetKind)(QVMediaRef* reference, int32_t* kind);
  double (*AudioLevelToDB)(double gain);
  double (*AudioLevelFromDB)(double decibels);
  int32_t (*FileRecFromFileSpec)(const QVFileSpec* spec, const char* reader, int32_t reserved,
                                 QVFileRec** file);
  int32_t (*FileRecGetFileSpec)(QVFileRec* file, QVFileSpec* spec);
  QVDictInt* (*FileRecGetDict)(QVFileRec* file);
  int32_t (*FileRecGetDisplayName)(QVFileRec* file, int32_t form, char** text);
  char* (*FileRecGetName)(QVFileRec* file);
  int32_t (*FileRecIsKind)(QVFileRec* file, int32_t kind);
  int32_t (*FileRecOpen)(QVFileRec* file, int32_t mode);
  int32_t (*FileRecClose)(QVFileRec* file, int32_t mode);
  int32_t (*FileRecCloseReaders)(QVFileRec* file, int32_t reserved1, int32_t reserved2);
  int32_t (*MovieNewTrackLike)(void* movie, void* track, uint32_t mediaType, int32_t reserved1,
                               int32_t reserved2, void** newTrack, void** newMedia);
  int64_t (*FileRecGetSize)(QVFileRec* file);
  int32_t (*FileRecRead)(QVFileRec* file, void* buffer, int32_t* size);
  int32_t (*FileRecPrepareForWrite)(QVFileRec* file, int32_t reserved1, int32_t reserved2);
  int32_t (*FileRecWrite)(QVFileRec* file, const void* buffer, int32_t* size);
  int32_t (*FileRecSetEOF)(QVFileRec* file, int64_t size);
  int32_t (*FileRecHasChanged)(QVFileRec* file, int32_t reserved);
  int32_t (*FileRecGetChannelInfo)(QVDictInt* media, int32_t channelIndex, int32_t* stream,
                                   int32_t* channel);
  int32_t (*FileRecGetSampleInfo)(QVDictInt* media, int32_t stream, QVSampleInfo* info);
  int32_t (*FileGetRate)(QVFileRec* file, int32_t reserved, double* rate, uint8_t* ntsc,
                         int32_t flags);
  int32_t (*FileRecMakeReady)(QVFileRec* file);
  int32_t (*MediaSuspend)(int32_t resume);
} QVMediaSuite;

// The movie framework's debugging and query calls (gVistraLib).
typedef struct QVVistraSuite {
  uint32_t structSize;
  double (*MovieGetTrackFrameRate)(void* track);
  int32_t (*MovieDump)(QVFileRec* const* file);
} QVVistraSuite;

// The value of a record's "_rt_movieContainer" (type 7): a host block holding the open movie
// of the movie framework (a Movie) and the reference number of its file. It is there while a
// reader of the host holds the movie: from QVFileRecOpen(file, 1), or QVFileRecFromFileSpec
// with a reader name, until QVFileRecCloseReaders or the record's end.
typedef struct QVMovieContainer {
  void* movie;
  int16_t refNum;
} QVMovieContainer;

#ifdef __cplusplus
}  // extern "C"

extern const QVMediaSuite* gMediaLib __attribute__((visibility("hidden")));
extern const QVVistraSuite* gVistraLib __attribute__((visibility("hidden")));

// The media reference of the item's file value under key: a new reference or
// none (no file).
inline QVMediaRef* QVMediaRefFromDict(QVDictInt* item, const char* key, int32_t flags) {
  return gMediaLib->RefFromDict(item, key, flags);
}
// True and the kind: 0 a movie or sound file, 1 a still image, 2 another kind.
inline bool QVMediaRefGetKind(QVMediaRef* reference, int32_t* kind) {
  return gMediaLib->RefGetKind(reference, kind) != 0;
}
// 20 x log10(gain); a gain of 0 or less gives -96.0.
inline double QVAudioLevelToDB(double gain) { return gMediaLib->AudioLevelToDB(gain); }
inline double QVAudioLevelFromDB(double decibels) { return gMediaLib->AudioLevelFromDB(decibels); }
// The shared record of the file (re-read when the file changed); kind 4
// makes a new offline record. kQVErrFileNotFound when the file does not exist.
inline int32_t QVFileRecFromFileSpec(const QVFileSpec* spec, const char* reader, int32_t reserved,
                                     QVFileRec** file) {
  return gMediaLib->FileRecFromFileSpec(spec, reader, reserved, file);
}
inline int32_t QVFileRecGetFileSpec(QVFileRec* file, QVFileSpec* spec) {
  return gMediaLib->FileRecGetFileSpec(file, spec);
}
// The record's property dictionary: a new reference or none.
inline QVDictInt* QVFileRecGetDict(QVFileRec* file) { return gMediaLib->FileRecGetDict(file); }
// The file's name (form 1 with its extension) as a new host string.
inline int32_t QVFileRecGetDisplayName(QVFileRec* file, int32_t form, char** text) {
  return gMediaLib->FileRecGetDisplayName(file, form, text);
}
inline char* QVFileRecGetName(QVFileRec* file) { return gMediaLib->FileRecGetName(file); }
inline bool QVFileRecIsKind(QVFileRec* file, int32_t kind) {
  return gMediaLib->FileRecIsKind(file, kind) != 0;
}

// Opens the file's data for reading (1; a movie file also gets its movie reader) or writing
// (2) → 0.
inline int32_t QVFileRecOpen(QVFileRec* file, int32_t mode) {
  return gMediaLib->FileRecOpen(file, mode);
}
// Ends that access; the host's readers stay open → 0.
inline int32_t QVFileRecClose(QVFileRec* file, int32_t mode) {
  return gMediaLib->FileRecClose(file, mode);
}
// Closes the readers the host holds on the file (its movie) → 0.
inline int32_t QVFileRecCloseReaders(QVFileRec* file, int32_t reserved1, int32_t reserved2) {
  return gMediaLib->FileRecCloseReaders(file, reserved1, reserved2);
}
// A new empty track and media in the movie with the settings of the given track (its size,
// volume, media kind, time scale and data references) → 0.
inline int32_t QVMovieNewTrackLike(void* movie, void* track, uint32_t mediaType, int32_t reserved1,
                                   int32_t reserved2, void** newTrack, void** newMedia) {
  return gMediaLib->MovieNewTrackLike(movie, track, mediaType, reserved1, reserved2, newTrack,
                                      newMedia);
}

// The size of the file's data (fork) in bytes; -1 for no record or a file
// that cannot be read.
inline int64_t QVFileRecGetSize(QVFileRec* file) { return gMediaLib->FileRecGetSize(file); }
// Reads up to *size bytes from the read position of a record opened for
// reading (QVFileRecOpen(file, 1) starts at 0) -> 0 and *size the count
// read; kQVErrBadArgument when the record is not open for reading.
inline int32_t QVFileRecRead(QVFileRec* file, void* buffer, int32_t* size) {
  return gMediaLib->FileRecRead(file, buffer, size);
}
// Writes *size bytes at the write position of a record opened for writing
// (QVFileRecOpen(file, 2) starts at 0) into the file's data fork; the
// second fork a host stream wrote is kept -> 0, kQVErrDiskFull (disk full), kQVErrBadArgument when
// the record is not open for writing.
inline int32_t QVFileRecWrite(QVFileRec* file, const void* buffer, int32_t* size) {
  return gMediaLib->FileRecWrite(file, buffer, size);
}
// Cuts or extends (with zero bytes) the data fork of a record opened for
// writing to size bytes; the second fork is kept -> 0, kQVErrBadArgument when not open.
inline int32_t QVFileRecSetEOF(QVFileRec* file, int64_t size) {
  return gMediaLib->FileRecSetEOF(file, size);
}
// 1 when the file on disk is no longer the one the record last read (its size or modification
// time differ, or it is gone), else 0; 0 for offline media and for no record.
inline int32_t QVFileRecHasChanged(QVFileRec* file, int32_t reserved) {
  return gMediaLib->FileRecHasChanged(file, reserved);
}
// Closes the host's readers and caches of the file so that it can be written in place → 0,
// kQVErrFileNotFound when the file is gone, kQVErrBadArgument for offline media.
inline int32_t QVFileRecPrepareForWrite(QVFileRec* file, int32_t reserved1, int32_t reserved2) {
  return gMediaLib->FileRecPrepareForWrite(file, reserved1, reserved2);
}
// The sound stream of a media file's properties (QVFileRecGetDict) that holds the item's
// "channelIndex" (channels counted from 1 over the file's "audio" streams in order), and the
// channel within it, both from 1 -> 0; kQVErrAbsent when the file has no such channel.
inline int32_t QVFileRecGetChannelInfo(QVDictInt* media, int32_t channelIndex, int32_t* stream,
                                       int32_t* channel) {
  return gMediaLib->FileRecGetChannelInfo(media, channelIndex, stream, channel);
}
// The format of sound stream `stream` (from 1) of a media file's properties -> 0; kQVErrAbsent when
// the file has no such stream.
inline int32_t QVFileRecGetSampleInfo(QVDictInt* media, int32_t stream, QVSampleInfo* info) {
  return gMediaLib->FileRecGetSampleInfo(media, stream, info);
}
// The time base of the media (24, 25, 30 or 60) and its 1000/1001 flag -> 0; kQVErrBadArgument for
// no record.
inline int32_t QVFileGetRate(QVFileRec* file, int32_t reserved, double* rate, uint8_t* ntsc,
                             int32_t flags) {
  return gMediaLib->FileGetRate(file, reserved, rate, ntsc, flags);
}
// Re-reads the file's description so that the record is ready to play -> 0; kQVErrFileNotFound when
// the file is gone.
inline int32_t QVFileRecMakeReady(QVFileRec* file) { return gMediaLib->FileRecMakeReady(file); }
// Suspends media activity (0) or resumes it (1) -> 0. The host logs it.
inline int32_t QVMediaSuspend(int32_t resume) { return gMediaLib->MediaSuspend(resume); }
// The frame rate of a movie track (a Track of the movie framework): samples per second of its
// media; 0.0 for no track or an empty one.
inline double QVMovieGetTrackFrameRate(void* track) {
  return gVistraLib->MovieGetTrackFrameRate(track);
}
// Writes a readable account of the record's movie (its tracks and media) to the debug log → 0;
// kQVErrBadArgument for no record, the opening failure when the movie cannot be read.
inline int32_t QVMovieDump(QVFileRec* const* file) { return gVistraLib->MovieDump(file); }

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVMEDIA_H
