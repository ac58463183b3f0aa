/* Conversions between timecode text, frame counts and packed BCD timecode
 * words (the SMPTE 12M time-address layout). Plain C linkage: this unit is
 * linked on its own by plug-ins that need nothing else of the engine.
 *
 * Texts are "HH:MM:SS:FF": 11 characters and a NUL, so text buffers handed
 * to BinToStr and BcdToStr must hold at least 12 bytes. None of these
 * functions fails: fields out of range become 00, and null pointers are
 * ignored. */
#ifndef KAVANTA_EDL_ENGINE_TIMECODE_TIMECODE_BCD_H
#define KAVANTA_EDL_ENGINE_TIMECODE_TIMECODE_BCD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rates of TimecodeBin.rate and of the rate arguments. */
enum {
  kTimecodeRate30 = 1, /* 30 fps, drop or non-drop frame */
  kTimecodeRate25 = 2, /* 25 fps, never drop frame */
  kTimecodeRate24 = 3  /* 24 fps */
};

/* Length of a timecode text, without its NUL. */
enum { kTimecodeTextLength = 11 };

/* A frame count with its counting rule. */
typedef struct TimecodeBin {
  int32_t frames;
  uint8_t drop; /* 1 = drop-frame count (30 fps only) */
  uint8_t rate; /* kTimecodeRate30, kTimecodeRate25 or kTimecodeRate24 */
} TimecodeBin;

/* Packed BCD word, bit fields from the low end. */
enum {
  kBcdFrameUnitsShift = 0,  /* 4 bits */
  kBcdFrameTensShift = 4,   /* 2 bits */
  kBcdDropFlag = 0x40,      /* bit 6 */
  kBcdSecondUnitsShift = 8, /* 4 bits */
  kBcdSecondTensShift = 12, /* 3 bits */
  kBcdMinuteUnitsShift = 16,
  kBcdMinuteTensShift = 20,
  kBcdHourUnitsShift = 24,
  kBcdHourTensShift = 28 /* 2 bits */
};

/* text -> BCD -> count; the word's drop flag is taken from drop. */
void StrToBin(const char* text, TimecodeBin* out, int drop, int rate);
/* count -> BCD -> text (12 bytes). */
void BinToStr(TimecodeBin* in, char* text);
/* Reads up to four two-digit groups from the end of text. */
void StrToBcd(const char* text, uint32_t* word, int rate);
/* A drop-frame count forces in->rate to kTimecodeRate30. With
 * no_drop_adjust 0, the first two counts of a dropped minute are shown as
 * the end of the previous minute, as drop-frame timecode is labelled. */
void BinToBcd(TimecodeBin* in, uint32_t* word, int no_drop_adjust);
/* Writes 12 bytes. */
void BcdToStr(char* text, const uint32_t* word);
/* Rate 2 (25 fps) never drops, whatever the word's flag says. */
void BcdToBin(const uint32_t* word, TimecodeBin* out, int rate);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KAVANTA_EDL_ENGINE_TIMECODE_TIMECODE_BCD_H */
