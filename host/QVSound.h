// Sound: time to sample conversion, mixers and audio rendering (gSoundLib),
// the reader's defaults and item rendering (gReaderLib), and the free space
// of a volume (gCaptureLib).
//
// Audio buffers hold signed big-endian integer PCM of the format's bits (24
// bits packed in 3 bytes), channels interleaved: the byte order of AIFF and
// AIFC sample data. Missing, offline or unreadable media render as silence,
// and so does every sample before the media's first or past its last.
#ifndef KAVANTA_HOST_QVSOUND_H
#define KAVANTA_HOST_QVSOUND_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// A render context (a host block; released with QVMemoryPtrRelease).
typedef struct QVSoundMixer QVSoundMixer;
// One output of a sequence's output groups, or that output and the next
// when they are grouped (a host block; released with QVMemoryPtrRelease).
typedef struct QVSoundOutputGroup QVSoundOutputGroup;
// An AIFF file being written (a host block; released with QVMemoryPtrRelease,
// which settles its header from the frames actually written).
typedef struct QVSoundFile QVSoundFile;

// The most sample data bytes an AIFF file holds: its 32-bit signed size
// fields count the data and 46 bytes of header, and an odd count its pad byte.
#define kQVSoundFileMaxDataBytes 2147483600

// The sample layout a mixer range renders: packed signed big-endian integers.
typedef struct LinearPCMDescription {
  double sampleRate;
  uint32_t formatID;  // 'lpcm'
  uint32_t formatFlags;
  uint32_t bytesPerPacket;
  uint32_t framesPerPacket;
  uint32_t bytesPerFrame;
  uint32_t channelsPerFrame;
  uint32_t bitsPerChannel;
  uint32_t reserved;
} LinearPCMDescription;
enum {
  kLinearPCMFormatFlagIsBigEndian = 0x2,
  kLinearPCMFormatFlagIsSignedInteger = 0x4,
  kLinearPCMFormatFlagIsPacked = 0x8
};

// Flags of QVReaderRenderAudio: mix every channel down to one, and apply the
// item's volume (its level keyframes, or its constant level). The items of a
// nested sequence are always mixed with their own volumes; the flag decides
// the nesting item's.
enum { kQVRenderMono = 0x02, kQVRenderLevels = 0x10 };

// Receives the bytes of a movie exported without a target, in order; 0 goes on.
typedef int32_t (*QVMediaStreamExportProc)(const void* bytes, int32_t length, void* refCon);

typedef struct QVReaderSuite {
  uint32_t structSize;
  int32_t (*GetDefaultFrameBase)(void);
  int32_t (*GetDefaultNTSC)(void);
  int32_t (*RenderAudio)(QVDictInt* item, double position, int32_t count, double first, double end,
                         float rate, int32_t ntsc, int32_t frameBase, void* buffer, int32_t flags,
                         QVSoundMixer* mixer, int32_t reserved);
  int32_t (*DetachFile)(QVDictInt* clip, QVFileRec* const* file, int32_t reserved1,
                        int32_t reserved2);
  int32_t (*ExportMovie)(QVDictInt* sequence, int32_t exporter, QVDictInt* settings,
                         int32_t reserved);
  QVFileRec* (*GetFileRec)(QVDictInt* clip, const QVItemSpec* spec, int32_t reserved);
  int32_t (*RenderMix)(QVDictInt* sequence, double first, int32_t count, float rate, int32_t ntsc,
                       void* buffer, int32_t reserved, QVSoundMixer* mixer);
  int32_t (*RenderGroup)(QVDictInt* sequence, double first, int32_t count, float rate, int32_t ntsc,
                         QVSoundOutputGroup* group, void* buffer, int32_t reserved,
                         QVSoundMixer* mixer);
  int32_t (*ExportItem)(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                        int32_t exporter);
} QVReaderSuite;

typedef struct QVSoundSuite {
  uint32_t structSize;
  double (*TimeToSamples)(double frames, int32_t frameBase, int32_t ntsc, float rate, double offset,
                          int32_t flags);
  int32_t (*MixerCreate)(QVDictInt* sequence, QVSoundMixer** mixer, const QVSoundFormatRec* format,
                         int32_t reserved1, int32_t reserved2, int32_t reserved3);
  int32_t (*MixerEndRange)(QVSoundMixer* mixer);
  int32_t (*RenderPrepare)(QVSoundMixer* mixer, double first, double end,
                           const QVSoundFormatRec* format, int32_t flags);
  int32_t (*MixerSetGain)(QVSoundMixer* mixer, float gain);
  int32_t (*MixerSetMode)(QVSoundMixer* mixer, int32_t mode);
  int32_t (*MixerSetRange)(QVSoundMixer* mixer, double first, double end,
                           const LinearPCMDescription* description, int32_t output);
  int32_t (*MixerSetOutputGroup)(QVSoundMixer* mixer, int32_t output, QVSoundOutputGroup** group);
  int32_t (*FileCreate)(const QVFileSpec* spec, int32_t frames, int32_t channels, int32_t reserved,
                        int32_t bits, double rate, QVSoundFile** file);
  int32_t (*FileWrite)(QVSoundFile* file, const void* buffer, int32_t bytes);
  int32_t (*FileFinish)(QVSoundFile* file);
  int32_t (*MixerGetMissing)(QVSoundMixer* mixer, QVDictInt* item, double* samples);
} QVSoundSuite;

typedef struct QVCaptureSuite {
  uint32_t structSize;
  int64_t (*GetFreeSpace)(int16_t volume);
  int32_t (*CaptureEnable)(int32_t enable);
} QVCaptureSuite;

// Deck control (gDeckLib): suspended while a modal dialog of a plug-in is up.
typedef struct QVDeckSuite {
  uint32_t structSize;
  int32_t (*Suspend)(int32_t* state);
  int32_t (*Resume)(int32_t token, int32_t state);
} QVDeckSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVReaderSuite* gReaderLib __attribute__((visibility("hidden")));
extern const QVSoundSuite* gSoundLib __attribute__((visibility("hidden")));
extern const QVCaptureSuite* gCaptureLib __attribute__((visibility("hidden")));
extern const QVDeckSuite* gDeckLib __attribute__((visibility("hidden")));

// --- gReaderLib -------------------------------------------------------------
// The host's default frame base (30 unless a test sets another).
inline int32_t QVReaderGetDefaultFrameBase() { return gReaderLib->GetDefaultFrameBase(); }
// The host's default NTSC flag (1 unless a test sets another).
inline int32_t QVReaderGetDefaultNTSC() { return gReaderLib->GetDefaultNTSC(); }
// count samples of the item's media into buffer, from the source sample
// position (samples at rate counted from the media's first frame; the item's
// "in" and "out" lie on the same time line at frameBase and ntsc). The
// samples have the bits of the mixer's format (16 or 24), one channel with
// kQVRenderMono, else the format's channels. The media is resampled to rate
// when its own rate differs (linearly). buffer holds count x channels x
// bits / 8 bytes and is cleared first. The arithmetic, on samples at 32-bit
// scale: the mono mix is the channels' mean (truncated), the level multiplies
// and rounds to nearest, and the output keeps the high bits (the floor), so a
// 16-bit source at level 1 comes back unchanged. 0 (silence for media that
// cannot be read), kQVErrBadArgument for a bad argument, 1 when the media fails mid-read.
inline int32_t QVReaderRenderAudio(QVDictInt* item, double position, int32_t count, double first,
                                   double end, float rate, int32_t ntsc, int32_t frameBase,
                                   void* buffer, int32_t flags, QVSoundMixer* mixer,
                                   int32_t reserved) {
  return gReaderLib->RenderAudio(item, position, count, first, end, rate, ntsc, frameBase, buffer,
                                 flags, mixer, reserved);
}

// --- gSoundLib --------------------------------------------------------------
// The WHOLE number of samples at rate that (frames + offset) frames at
// frameBase (x 1000/1001 when ntsc) last: the floor of the exact value
// (frames + offset) x rate x (ntsc ? 1001 : 1000) / (frameBase x 1000),
// computed in integers for whole frame counts and rates, so that lengths made
// as differences of these answers always add up. 0 for a frame base of 0 or
// less, or a rate that is not positive.
inline double QVSoundTimeToSamples(double frames, int32_t frameBase, int32_t ntsc, float rate,
                                   double offset, int32_t flags = 0) {
  return gSoundLib->TimeToSamples(frames, frameBase, ntsc, rate, offset, flags);
}
// A render context for the sequence (or 0: single items) whose output has
// the format's channels (1 or 2) and bits (16 or 24). 0 and a new reference,
// kQVErrBadArgument for a format it cannot make, kQVErrMemory when out of memory.
inline int32_t QVSoundMixerCreate(QVDictInt* sequence, QVSoundMixer** mixer,
                                  const QVSoundFormatRec* format, int32_t reserved1,
                                  int32_t reserved2, int32_t reserved3) {
  return gSoundLib->MixerCreate(sequence, mixer, format, reserved1, reserved2, reserved3);
}
// Ends the range set by QVSoundRenderPrepare and closes the media it read.
inline int32_t QVSoundMixerEndRange(QVSoundMixer* mixer) { return gSoundLib->MixerEndRange(mixer); }
// The source range [first, end) in samples that the next QVReaderRenderAudio
// calls read, and their format (none: the mixer's). 0, or kQVErrBadArgument.
inline int32_t QVSoundRenderPrepare(QVSoundMixer* mixer, double first, double end,
                                    const QVSoundFormatRec* format, int32_t flags) {
  return gSoundLib->RenderPrepare(mixer, first, end, format, flags);
}

// The mixer's output level (1.0 leaves the samples as the sources give them) -> 0,
// kQVErrBadArgument.
inline int32_t QVSoundMixerSetGain(QVSoundMixer* mixer, float gain) {
  return gSoundLib->MixerSetGain(mixer, gain);
}
// Mode 2 mixes every audio track into the range's channels; mode 1 keeps the
// outputs apart (the group calls) -> 0, kQVErrBadArgument for another mode.
inline int32_t QVSoundMixerSetMode(QVSoundMixer* mixer, int32_t mode) {
  return gSoundLib->MixerSetMode(mixer, mode);
}
// The range [first, end) in samples that the next renders read, in the
// description's layout (packed signed big-endian integers of 16 or 24 bits,
// 1 or 2 channels), for the output of that 0-based index (0 for the mix)
// -> 0, kQVErrBadArgument for a description or range it cannot render.
inline int32_t QVSoundMixerSetRange(QVSoundMixer* mixer, double first, double end,
                                    const LinearPCMDescription* description, int32_t output) {
  return gSoundLib->MixerSetRange(mixer, first, end, description, output);
}
// The group of the 1-based output as a new reference: that output alone, or
// with the next one when the range's description has two channels -> 0, kQVErrBadArgument
// for an output the sequence lacks.
//
// Routing: the sequence's outputs are "seqProps"/"audioGroup"/"outputs"; the
// audio track t (1-based) plays into output ((t - 1) mod N) + 1. An output's
// signal is the sum of its tracks' enabled items, each mixed down to one
// channel (the mean of its channels, truncated) with its levels applied. The
// mix (mode 2) sums every track's items with their levels, channel c of the
// output taking channel c of the media (its last channel when it has fewer).
inline int32_t QVSoundMixerSetOutputGroup(QVSoundMixer* mixer, int32_t output,
                                          QVSoundOutputGroup** group) {
  return gSoundLib->MixerSetOutputGroup(mixer, output, group);
}
// An AIFF file for spec for channels (1 or 2) of bits (16 or 24) at rate,
// ready for sample data; frames is the count announced -> 0 and a new
// reference; kQVErrBadArgument for a bad argument or a spec naming a folder (nothing is
// touched), kQVErrFileNotFound when the folder does not exist, kQVErrFileAccess when the file
// cannot be made, kQVErrTooLarge when the frames cannot fit an AIFF file. The file is written
// beside the spec's place and takes it only at QVSoundFileFinish: a handle
// released unfinished leaves an existing file at spec as it was, and no new
// one.
inline int32_t QVSoundFileCreate(const QVFileSpec* spec, int32_t frames, int32_t channels,
                                 int32_t reserved, int32_t bits, double rate, QVSoundFile** file) {
  return gSoundLib->FileCreate(spec, frames, channels, reserved, bits, rate, file);
}
// Appends bytes of sample data in the file's layout (big-endian, channels
// interleaved; whole frames) -> 0, kQVErrBadArgument, kQVErrDiskFull when the disk is full,
// kQVErrTooLarge past the AIFF size limit.
inline int32_t QVSoundFileWrite(QVSoundFile* file, const void* buffer, int32_t bytes) {
  return gSoundLib->FileWrite(file, buffer, bytes);
}
// Settles the header from the frames written, flushes the file and puts it
// in the spec's place (replacing a file there) -> 0, kQVErrDiskFull when the disk is
// full, kQVErrFileTooLarge past the system's file-size limit, kQVErrFileAccess, 1. The handle is
// released by the caller either way; after a failure nothing took the place.
inline int32_t QVSoundFileFinish(QVSoundFile* file) { return gSoundLib->FileFinish(file); }
// The samples the renders of item through mixer (QVReaderRenderAudio, and the item's part in
// QVReaderRenderMix and QVReaderRenderGroup) played where its media hold no sound, counted since
// the mixer was made: a file shorter than what its item plays. Those samples are silence; which
// ones they are follows from the item's direction, as they lie past its media's end. -> 0, or
// kQVErrBadArgument for a bad mixer or no place for the answer.
inline int32_t QVSoundMixerGetMissing(QVSoundMixer* mixer, QVDictInt* item, double* samples) {
  return gSoundLib->MixerGetMissing(mixer, item, samples);
}

// --- gCaptureLib ------------------------------------------------------------
// Turns capture off (0) or on (1) -> 0. The host logs it.
inline int32_t QVCaptureEnable(int32_t enable) { return gCaptureLib->CaptureEnable(enable); }
// --- gDeckLib ---------------------------------------------------------------
// Suspends deck control; *state receives what Resume needs, the answer is the
// token to give back. Logged.
inline int32_t QVDeckSuspend(int32_t* state) { return gDeckLib->Suspend(state); }
inline int32_t QVDeckResume(int32_t token, int32_t state) { return gDeckLib->Resume(token, state); }
// Free bytes on the volume of a platform file specification (a setting for
// tests; an injected failure answers 0 bytes).
inline int64_t QVCaptureGetFreeSpace(int16_t volume) { return gCaptureLib->GetFreeSpace(volume); }

// Detaches the reader the clip holds on *file, so that the file can be rewritten → 0.
inline int32_t QVReaderDetachFile(QVDictInt* clip, QVFileRec* const* file, int32_t reserved1,
                                  int32_t reserved2) {
  return gReaderLib->DetachFile(clip, file, reserved1, reserved2);
}

// Exporter 1250 writes the sequence's range as a small movie at the settings' "movieFile"
// path: "start" to "end" (frames at the sequence's rate; with "useStartEnd" 0 the whole
// sequence), a silent sound track when bit 0 of "flags" is set and a blank video track when
// bit 1 is. The other settings are the host's and change nothing in the file. 0, kQVErrBadArgument
// for a bad argument (not a sequence, another exporter, no path, an empty range or one longer than
// four hours at 60 fps), kQVErrFileAccess when the file cannot be written (nothing is left behind).
// The host shows no progress for it, so it is never cancelled (kQVErrCancelled).
inline int32_t QVReaderExportMovie(QVDictInt* sequence, int32_t exporter, QVDictInt* settings,
                                   int32_t reserved) {
  return gReaderLib->ExportMovie(sequence, exporter, settings, reserved);
}
// The media file record the item at spec of the clip plays (its own, else its clip's) as a new
// reference the caller releases; none when no item stands there or it plays no media file.
inline QVFileRec* QVReaderGetFileRec(QVDictInt* clip, const QVItemSpec* spec, int32_t reserved) {
  return gReaderLib->GetFileRec(clip, spec, reserved);
}
// count frames of the sequence's mix from sample first of the mixer's range
// into buffer, in the range's layout (mode 2) -> 0, kQVErrBadArgument for a bad argument or
// frames outside the range, 1 when media fail mid-read.
inline int32_t QVReaderRenderMix(QVDictInt* sequence, double first, int32_t count, float rate,
                                 int32_t ntsc, void* buffer, int32_t reserved,
                                 QVSoundMixer* mixer) {
  return gReaderLib->RenderMix(sequence, first, count, rate, ntsc, buffer, reserved, mixer);
}
// The same for the group's outputs, one channel each, in order.
inline int32_t QVReaderRenderGroup(QVDictInt* sequence, double first, int32_t count, float rate,
                                   int32_t ntsc, QVSoundOutputGroup* group, void* buffer,
                                   int32_t reserved, QVSoundMixer* mixer) {
  return gReaderLib->RenderGroup(sequence, first, count, rate, ntsc, group, buffer, reserved,
                                 mixer);
}
// Exporter 1250 writes a clip or sequence as a small movie like QVReaderExportMovie's: its
// whole length ("duration"), or its In to Out when "useInOut" is true and both marks are set.
// Settings: "outputFormat" 1 (required), "channels" (0 picture and sound, 1 sound only, 2 picture
// only), "selfContain", "recompress", "exportMarkerType" and "preset" (a preset the host has, or
// absent) change nothing in the file. With a target spec the movie is written there (through a
// temporary file renamed into place, so a failure leaves an existing file as it was); without
// one its bytes go in order, in pieces of at most 64 KiB, to the settings'
// "mediaStreamExportFunc" (type 23, a QVMediaStreamExportProc) with "mediaStreamExportRefCon"
// (type 23), and a nonzero answer of the function ends the export with that answer. 0;
// kQVErrBadArgument for a bad argument (another exporter, not a clip or sequence, no stream
// function without a target, an unknown preset, an empty range or one longer than four hours at 60
// fps), kQVErrFileNotFound when the target's folder does not exist, kQVErrFileAccess when the movie
// cannot be written. The host shows no progress for it: it answers kQVErrCancelled (cancelled) only
// when the stream function does.
inline int32_t QVReaderExportItem(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                                  int32_t exporter) {
  return gReaderLib->ExportItem(settings, item, target, exporter);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSOUND_H
