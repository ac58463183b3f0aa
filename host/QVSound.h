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
                         QVSoundMixer* mixer, int32_t a);
  int32_t (*DetachFile)(QVDictInt* clip, QVFileRec* const* file, int32_t a, int32_t b);
  int32_t (*ExportMovie)(QVDictInt* sequence, int32_t exporter, QVDictInt* settings, int32_t a);
  QVFileRec* (*GetFileRec)(QVDictInt* clip, const QVItemSpec* spec, int32_t a);
  int32_t (*ExportItem)(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                        int32_t exporter);
} QVReaderSuite;

typedef struct QVSoundSuite {
  uint32_t structSize;
  double (*TimeToSamples)(double frames, int32_t frameBase, int32_t ntsc, float rate, double offset,
                          int32_t flags);
  int32_t (*MixerCreate)(QVDictInt* sequence, QVSoundMixer** mixer, const QVSoundFormatRec* format,
                         int32_t a, int32_t b, int32_t c);
  int32_t (*MixerEndRange)(QVSoundMixer* mixer);
  int32_t (*RenderPrepare)(QVSoundMixer* mixer, double first, double end,
                           const QVSoundFormatRec* format, int32_t flags);
} QVSoundSuite;

typedef struct QVCaptureSuite {
  uint32_t structSize;
  int64_t (*GetFreeSpace)(int16_t volume);
} QVCaptureSuite;

#ifdef __cplusplus
}  // extern "C"

extern const QVReaderSuite* gReaderLib __attribute__((visibility("hidden")));
extern const QVSoundSuite* gSoundLib __attribute__((visibility("hidden")));
extern const QVCaptureSuite* gCaptureLib __attribute__((visibility("hidden")));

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
// cannot be read), 47 for a bad argument, 1 when the media fails mid-read.
inline int32_t QVReaderRenderAudio(QVDictInt* item, double position, int32_t count, double first,
                                   double end, float rate, int32_t ntsc, int32_t frameBase,
                                   void* buffer, int32_t flags, QVSoundMixer* mixer, int32_t a) {
  return gReaderLib->RenderAudio(item, position, count, first, end, rate, ntsc, frameBase, buffer,
                                 flags, mixer, a);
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
// 47 for a format it cannot make, 2 when out of memory.
inline int32_t QVSoundMixerCreate(QVDictInt* sequence, QVSoundMixer** mixer,
                                  const QVSoundFormatRec* format, int32_t a, int32_t b, int32_t c) {
  return gSoundLib->MixerCreate(sequence, mixer, format, a, b, c);
}
// Ends the range set by QVSoundRenderPrepare and closes the media it read.
inline int32_t QVSoundMixerEndRange(QVSoundMixer* mixer) { return gSoundLib->MixerEndRange(mixer); }
// The source range [first, end) in samples that the next QVReaderRenderAudio
// calls read, and their format (none: the mixer's). 0, or 47.
inline int32_t QVSoundRenderPrepare(QVSoundMixer* mixer, double first, double end,
                                    const QVSoundFormatRec* format, int32_t flags) {
  return gSoundLib->RenderPrepare(mixer, first, end, format, flags);
}

// --- gCaptureLib ------------------------------------------------------------
// Free bytes on the volume of a platform file specification (a setting for
// tests; an injected failure answers 0 bytes).
inline int64_t QVCaptureGetFreeSpace(int16_t volume) { return gCaptureLib->GetFreeSpace(volume); }

// Detaches the reader the clip holds on *file, so that the file can be rewritten → 0.
inline int32_t QVReaderDetachFile(QVDictInt* clip, QVFileRec* const* file, int32_t a, int32_t b) {
  return gReaderLib->DetachFile(clip, file, a, b);
}

// Exporter 1250 writes the sequence's range as a small movie at the settings' "movieFile"
// path: "start" to "end" (frames at the sequence's rate; with "useStartEnd" 0 the whole
// sequence), a silent sound track when bit 0 of "flags" is set and a blank video track when
// bit 1 is. The other settings are the host's and change nothing in the file. 0, 47 for a
// bad argument (not a sequence, another exporter, no path, an empty range or one longer than
// four hours at 60 fps), 22 when the file cannot be written (nothing is left behind). The host
// shows no progress for it, so it is never cancelled (54).
inline int32_t QVReaderExportMovie(QVDictInt* sequence, int32_t exporter, QVDictInt* settings,
                                   int32_t a) {
  return gReaderLib->ExportMovie(sequence, exporter, settings, a);
}
// The media file record the item at spec of the clip plays (its own, else its clip's) as a new
// reference the caller releases; none when no item stands there or it plays no media file.
inline QVFileRec* QVReaderGetFileRec(QVDictInt* clip, const QVItemSpec* spec, int32_t a) {
  return gReaderLib->GetFileRec(clip, spec, a);
}
// Exporter 1250 writes a clip or sequence as a small movie like QVReaderExportMovie's: its
// whole length ("duration"), or its In to Out when "useInOut" is true and both marks are set.
// Settings: "outputFormat" 1 (required), "channels" (0 picture and sound, 1 sound only, 2 picture
// only), "selfContain", "recompress", "exportMarkerType" and "preset" (a preset the host has, or
// absent) change nothing in the file. With a target spec the movie is written there (through a
// temporary file renamed into place, so a failure leaves an existing file as it was); without
// one its bytes go in order, in pieces of at most 64 KiB, to the settings'
// "mediaStreamExportFunc" (type 23, a QVMediaStreamExportProc) with "mediaStreamExportRefCon"
// (type 23), and a nonzero answer of the function ends the export with that answer. 0; 47 for
// a bad argument (another exporter, not a clip or sequence, no stream function without a target,
// an unknown preset, an empty range or one longer than four hours at 60 fps), 12 when the
// target's folder does not exist, 22 when the movie cannot be written. The host shows no progress
// for it: it answers 54 (cancelled) only when the stream function does.
inline int32_t QVReaderExportItem(QVDictInt* settings, QVDictInt* item, const QVFileSpec* target,
                                  int32_t exporter) {
  return gReaderLib->ExportItem(settings, item, target, exporter);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVSOUND_H
