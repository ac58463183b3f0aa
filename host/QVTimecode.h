// The timecode suite (gTimecodeLib): start timecodes of clips, items and
// media files, conversions between timecode records, time values, frame
// counts and timecode text.
//
// A timecode record counts frames from 00:00:00:00 at its time base (24, 25,
// 30 or 60; an NTSC 30 sequence says 30 with the NTSC flag, while its time
// values say 2997). Drop-frame numbering (30 and 60 only) skips the labels 00
// and 01 (00 to 03 at 60) at the start of every minute not divisible by ten,
// so an hour holds 107892 frames at 30 and 215784 at 60.
#ifndef KAVANTA_HOST_QVTIMECODE_H
#define KAVANTA_HOST_QVTIMECODE_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Display formats of a timecode record.
enum {
  kQVTimecodeNonDrop = 0,
  kQVTimecodeDrop = 1,
  kQVTimecodeFrameCount = 2,
  kQVTimecodeFeetFrames = 3,
  kQVTimecodeDrop60 = 7
};

// The timecode record. Its leading frames, time base and NTSC flag sit where
// a QVTimeValue keeps frames, base and drop.
typedef struct QVTimecodeRec {
  double frames;          // at 0
  int32_t timeBase;       // at 8: the counting rate 24, 25, 30 or 60
  uint8_t ntsc;           // at 12: 1 for the 1000/1001 rates
  int32_t frameBase;      // at 16: the material's own rate
  int32_t displayFormat;  // at 20: kQVTimecode...
  int32_t filmStandard;   // at 24: -1 none
} QVTimecodeRec;

// Where QVTimecodeGetForClip takes the timecode from.
enum { kQVTimecodeOfClip = 0, kQVTimecodeOfMedia = 2 };
// QVTimecodeGetForFile: hand out the reel name (a host string) in `out`.
enum { kQVTimecodeWantReel = 0x10 };
// QVTimecodeSetForClip: no record resets the clip's timecode to its media's.
enum { kQVTimecodeResetToMedia = 0x200 };

// The rate and display format of an item's timecode.
typedef struct QVTimecodeFormatRec {
  double rate;            // frames per second: 29.97 for NTSC 30
  int32_t displayFormat;  // kQVTimecode...
} QVTimecodeFormatRec;

typedef struct QVTimecodeSuite {
  uint32_t structSize;
  int32_t (*GetForClip)(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                        QVTimecodeRec* record, int32_t reserved, int32_t flags);
  int32_t (*SetForClip)(QVDictInt* clip, int32_t reserved, int32_t base,
                        const QVTimecodeRec* record, int32_t extra, int32_t flags);
  int32_t (*GetForFile)(QVFileRec* file, int32_t base, QVTimecodeRec* record, void* out,
                        int32_t flags);
  int32_t (*SetForFile)(QVFileRec* file, int32_t base, const QVTimecodeRec* record,
                        const char* reel, int32_t flags);
  int32_t (*ToTime)(const QVTimecodeRec* record, QVTimeValue* value, int32_t flags);
  int32_t (*FromFrames)(const QVTimeValue* value, QVTimecodeRec* record, int32_t flags);
  double (*ConvertToNTSC)(double frames, int32_t rate, int32_t drop);
  double (*ConvertFromNTSC)(double frames, int32_t rate, int32_t drop);
  int32_t (*TextToFrames)(const char* text, double* frames, int32_t fps, int32_t drop,
                          int32_t reserved1, int32_t reserved2, int32_t* semicolon);
  int32_t (*GetTimebase)(int32_t timeBase, int32_t* rate, uint8_t* ntsc);
  int32_t (*TimebaseIsNTSC)(int32_t rate, int32_t ntsc);
  int32_t (*ToText)(QVDictInt* sequence, int32_t reserved1, int32_t reserved2, double t,
                    char** text, int32_t flags);
  int32_t (*ConvertRate)(const QVTimeValue* from, QVTimeValue* to);
  int32_t (*GetFormatForClipItem)(QVDictInt* item, int32_t base, QVTimecodeFormatRec* record,
                                  int32_t flags);
  int32_t (*GetForClipAtSpec)(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                              int32_t* displayFormat, int32_t* filmStandard, int32_t flags);
  int32_t (*GetForClipItem)(QVDictInt* item, int32_t base, QVTimecodeRec* record, int32_t reserved,
                            int32_t flags);
  double (*ConvertBetweenRates)(double value, double fromRate, double toRate, int32_t rounding);
  int32_t (*BaseGetFlags)(int32_t kind);
  int32_t (*FilmStandardGetAttributes)(int32_t standard, uint8_t* framesPerFoot,
                                       uint8_t* perforationsPerFrame, uint8_t* reserved1,
                                       uint8_t* reserved2, uint8_t* reserved3, uint8_t* reserved4,
                                       char** name);
} QVTimecodeSuite;

// The time base of a rate (24, 25, 30, 60, or 2398, 2997, 5994).
typedef int32_t QVTimecodeBase;

// Rounding types of QVTimeConvertBetweenRates.
enum { kQVRoundNone = 0, kQVRoundNearest = 1, kQVRoundDown = 2, kQVRoundUp = 6 };

// Film standards of a timecode record.
enum { kQVFilm35mm4Perf = 1, kQVFilm35mm3Perf = 2, kQVFilm16mm = 3 };

#ifdef __cplusplus
}  // extern "C"

extern const QVTimecodeSuite* gTimecodeLib __attribute__((visibility("hidden")));

// The start timecode record of a clip or sequence (base 0) or of its media
// (base 2); with a spec, of the item at that spec. Every field is filled.
inline int32_t QVTimecodeGetForClip(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                                    QVTimecodeRec* record, int32_t reserved, int32_t flags) {
  return gTimecodeLib->GetForClip(clip, spec, base, record, reserved, flags);
}
inline int32_t QVTimecodeSetForClip(QVDictInt* clip, int32_t reserved, int32_t base,
                                    const QVTimecodeRec* record, int32_t extra, int32_t flags) {
  return gTimecodeLib->SetForClip(clip, reserved, base, record, extra, flags);
}
// With flag 0x10, out is a char** receiving the file's reel name as a new
// host string (kQVErrAbsent when the file has none); otherwise an int32_t* receiving a
// tag for QVTimecodeSetForClip.
inline int32_t QVTimecodeGetForFile(QVFileRec* file, int32_t base, QVTimecodeRec* record, void* out,
                                    int32_t flags) {
  return gTimecodeLib->GetForFile(file, base, record, out, flags);
}
inline int32_t QVTimecodeSetForFile(QVFileRec* file, int32_t base, const QVTimecodeRec* record,
                                    const char* reel, int32_t flags) {
  return gTimecodeLib->SetForFile(file, base, record, reel, flags);
}
inline int32_t QVTimecodeToTime(const QVTimecodeRec* record, QVTimeValue* value, int32_t flags) {
  return gTimecodeLib->ToTime(record, value, flags);
}
inline int32_t QVTimecodeFromFrames(const QVTimeValue* value, QVTimecodeRec* record,
                                    int32_t flags) {
  return gTimecodeLib->FromFrames(value, record, flags);
}
inline double QVTimeConvertToNTSC(double frames, int32_t rate, int32_t drop) {
  return gTimecodeLib->ConvertToNTSC(frames, rate, drop);
}
inline double QVTimeConvertFromNTSC(double frames, int32_t rate, int32_t drop) {
  return gTimecodeLib->ConvertFromNTSC(frames, rate, drop);
}
inline int32_t QVTimecodeTextToFrames(const char* text, double* frames, int32_t fps, int32_t drop,
                                      int32_t reserved1, int32_t reserved2, int32_t* semicolon) {
  return gTimecodeLib->TextToFrames(text, frames, fps, drop, reserved1, reserved2, semicolon);
}
inline int32_t QVTimecodeGetTimebase(int32_t timeBase, int32_t* rate, uint8_t* ntsc) {
  return gTimecodeLib->GetTimebase(timeBase, rate, ntsc);
}
inline bool QVTimebaseIsNTSC(int32_t rate, int32_t ntsc) {
  return gTimecodeLib->TimebaseIsNTSC(rate, ntsc) != 0;
}
inline int32_t QVTimecodeToText(QVDictInt* sequence, int32_t reserved1, int32_t reserved2, double t,
                                char** text, int32_t flags) {
  return gTimecodeLib->ToText(sequence, reserved1, reserved2, t, text, flags);
}
inline int32_t QVTimeConvertRate(const QVTimeValue* from, QVTimeValue* to) {
  return gTimecodeLib->ConvertRate(from, to);
}

// The rate and display format of the timecode (base 0 the item's, 2 its media's) of a clip,
// sequence or track item -> 0; kQVErrBadArgument for no item.
inline int32_t QVTimecodeGetFormatForClipItem(QVDictInt* item, int32_t base,
                                              QVTimecodeFormatRec* record, int32_t flags) {
  return gTimecodeLib->GetFormatForClipItem(item, base, record, flags);
}
// The display format and film standard (-1 none) of the timecode of a clip or sequence, or of
// the item at spec -> 0; either out may be none.
inline int32_t QVTimecodeGetForClipAtSpec(QVDictInt* clip, const QVItemSpec* spec, int32_t base,
                                          int32_t* displayFormat, int32_t* filmStandard,
                                          int32_t flags) {
  return gTimecodeLib->GetForClipAtSpec(clip, spec, base, displayFormat, filmStandard, flags);
}
// The start timecode record of the media a clip item (a track item) plays -> 0; kQVErrBadArgument
// for no item, kQVErrAbsent for an item without a media file.
inline int32_t QVTimecodeGetForClipItem(QVDictInt* item, int32_t base, QVTimecodeRec* record,
                                        int32_t reserved, int32_t flags) {
  return gTimecodeLib->GetForClipItem(item, base, record, reserved, flags);
}
// value x toRate / fromRate, rounded by type (kQVRound...); the value unchanged for a rate that
// is not above 0.
inline double QVTimeConvertBetweenRates(double value, double fromRate, double toRate,
                                        int32_t rounding) {
  return gTimecodeLib->ConvertBetweenRates(value, fromRate, toRate, rounding);
}
// The timecode flags of a rate kind: 0 for every kind.
inline int32_t QVTimecodeBaseGetFlags(int32_t kind) { return gTimecodeLib->BaseGetFlags(kind); }
// Frames per foot and perforations per frame of a film standard, four reserved bytes (0) and
// its name (a new host string) -> 0; kQVErrBadArgument for another standard. Every out may be none.
inline int32_t QVFilmStandardGetAttributes(int32_t standard, uint8_t* framesPerFoot,
                                           uint8_t* perforationsPerFrame, uint8_t* reserved1,
                                           uint8_t* reserved2, uint8_t* reserved3,
                                           uint8_t* reserved4, char** name) {
  return gTimecodeLib->FilmStandardGetAttributes(standard, framesPerFoot, perforationsPerFrame,
                                                 reserved1, reserved2, reserved3, reserved4, name);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVTIMECODE_H
