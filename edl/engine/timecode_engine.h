// The engine's timecode conversions: frame counts to list text and back at the
// engine's video standards, and the 24-hour range check. The BCD arithmetic
// itself lives in the separate conversion unit (timecode/timecode_bcd.h).
#ifndef KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H
#define KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H

#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Size of the text buffer Frames_to_timecode answers: "HH:MM:SS:FF", a field
// mark and a NUL, with room to spare.
inline constexpr int TC_TEXT_SIZE = 16;

// Timecode text of a frame count in a mode for a list format (internal
// number), built at the video standard of st and into st's text buffer, which
// the next call on st overwrites. Inside the engine every caller holds its
// state and passes it: the public Frames_to_timecode (quil.h) answers for the
// selected state only, which need not be the one being worked on.
char* TC_Frames_to_timecode(EngineState& st, int32_t frames, int16_t fcm, int16_t format);

// The timecode mode the video standard gives a timecode: the standard's own,
// or at 30 frames list_mode (the list's drop or non-drop frame mode).
int16_t TC_Standard_mode(EngineState& st, int32_t list_mode);
// The mode of a source timecode of an event line: TC_Standard_mode, except
// that at 25 frames the 25-frame codes 4 and 8 some lists keep stand as well.
int16_t TC_Source_mode(EngineState& st, int32_t mode);
// The mode a timecode's separator before the frames names: '.' non-drop
// frame, ',' or ';' drop frame, ':' the standard's own mode (the list's
// default mode, user_set_fcm, at 30 frames; none at 24); -1 for any other
// separator, or a text too short to hold one. With strip_parity the
// separator's bit 7 is cleared first.
int16_t TC_Separator_mode(EngineState& st, const char* tc, bool strip_parity = false);
// Frames a second of a standard 0-4 (60 for both 60-frame standards).
int16_t TC_Standard_fps(int32_t standard);

// Frame count of a timecode text in a mode (by the video standard), or -1.
// Meeting a field mark ('*') switches the engine to 60 fields.
int32_t Timecode_to_frames(EngineState& st, const char* text, int16_t fcm);
// Copies the text of TC_Frames_to_timecode into out without its NUL.
void GetFramesAsTimecodeString(EngineState& st, int32_t frames, int16_t fcm, int16_t format,
                               int16_t width, char* out);
// Frames in one day of timecodes of a mode (by the video standard, as
// Timecode_to_frames counts them).
int32_t TC_Day_frames(EngineState& st, int16_t fcm);
// 0 when frames is a count within one day of the mode, else -1.
int32_t UTIL_Check_timecode_limits(int32_t frames, uint32_t fcm);
// Moves one kind of time of the current event: "RECORD", "DURATION" or the
// source times of the reel named by what.
void UTIL_Amend_timecode(EngineState& st, const char* what, int32_t offset);

#endif  // KAVANTA_EDL_ENGINE_TIMECODE_ENGINE_H
