// The engine's timecode conversions: frame counts to list text and back at the
// engine's video standards, and the 24-hour range check. The BCD arithmetic
// itself lives in the separate conversion unit (timecode/timecode_bcd.h).
#ifndef KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H
#define KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H

#include <cstdint>

#include "edl/engine/quil.h"

// Size of the text buffer Frames_to_timecode answers: "HH:MM:SS:FF", a field
// mark and a NUL, with room to spare.
inline constexpr int TC_TEXT_SIZE = 16;

// The static text of the last Frames_to_timecode call.
extern char timecode[TC_TEXT_SIZE];
// Record start text of the caller; a leading blank makes UTIL_Amend_timecode
// set durations instead of moving them.
extern char record_start[12];

// char* Frames_to_timecode(int32_t frames, int16_t fcm, int16_t format) is
// declared in quil.h: callers outside the engine use it too.

// Frame count of a timecode text in a mode (by the video standard), or -1.
// Meeting a field mark ('*') switches the engine to 60 fields.
int32_t Timecode_to_frames(const char* text, int16_t fcm);
// Copies the text of Frames_to_timecode into out without its NUL.
void GetFramesAsTimecodeString(int32_t frames, int16_t fcm, int16_t format, int16_t width,
                               char* out);
// 0 when frames is a count within one day of the mode, else -1.
int32_t UTIL_Check_timecode_limits(int32_t frames, uint32_t fcm);
// Moves one kind of time of the current event: "RECORD", "DURATION" or the
// source times of the reel named by what.
void UTIL_Amend_timecode(const char* what, int32_t offset);

// Load-time values of this module's globals.
void TC_ResetState();

#endif  // KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H
