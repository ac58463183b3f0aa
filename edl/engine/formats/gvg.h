// The GVG I and GVG II formats (internal formats 3 and 4): the handlers and
// descriptions the format table holds for Grass Valley lists. GVG lists read their timecodes, event
// numbers, reels and transitions with the CMX handlers; the new-event test (with its split
// detection), the track field, the frame-code modes and the non-event lines
// are GVG's own, as are the title block, split lines, track field and
// recorded mark on writing.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_GVG_H
#define KAVANTA_EDL_ENGINE_FORMATS_GVG_H

#include <cstdint>

#include "edl/engine/formats/formats.h"
#include "edl/engine/quil.h"

struct EngineState;

// Frame-code state of the title while a GVG list is read: GVG_TITLE_MODE_OPEN
// (65535 as an unsigned word) while the title's mode is still to be taken from
// the first event; set again when the file's title block has been read.
inline constexpr int16_t GVG_TITLE_MODE_OPEN = -1;
// State of the GVG handlers between the lines of one list. It hangs off the
// GVG rows of the format table; a fresh state is a value-initialised one.
struct GvgState {
  int16_t gvg_title_fcm = GVG_TITLE_MODE_OPEN;
};
// The state hanging off the GVG rows.
GvgState& GVG_State(EngineState& st);

// Line layouts and the reel field.
extern const LineForm GVG1_line;
extern const LineForm GVG2_line;
extern const ReelField GVG_reel;

// ---------------------------------------------------------------------------
// Reading (inedltype 3 or 4).
// ---------------------------------------------------------------------------
// Called for a line with the previous line's event number: 0 when the line is
// side B of the current event, else non-zero. A cut followed by a line on
// the other kind of track with the same record out becomes an audio split
// (10005) or a video split (10006).
int GVGis_newedit(EngineState& st, char* line);
// Track bits of the current event from the track field ("V", "1"-"4" found
// anywhere in it); side B of a non-split event keeps side A's tracks.
void GVGgettracks(EngineState& st, Edl* e);
// Settles the frame-code modes of the current event and the title from the
// timecode part; -1 when the line holds fewer than two timecodes, else 0.
int GVGcheckfcm(EngineState& st, Edl* e);
// The mode a timecode's separator before the frames gives ('.' 1, ',' or ';'
// 0, ':' by the video standard), or -1 for any other separator.
int16_t GVGgetfcm(EngineState& st, const char* tc);
// Every line that is not an event line: the title block (read on through the
// engine's line reader up to "SMPTE FRAME CODE" or an event line), FCM lines,
// PEG/SLV/EMEM/AMEM option lines, and notes of the current event. 0, or -1
// when a note cannot be allocated (errnum 8).
int GVGnotes(EngineState& st, char* line);

// ---------------------------------------------------------------------------
// Writing (outedltype 3 or 4).
// ---------------------------------------------------------------------------
// The title block: an empty line, the title line and every further title
// note, then "SMPTE FRAME CODE ".
void GVGout_title(EngineState& st, Edl* title);
// Both lines of a split event, each with code "C" (GVG has no lead-in line).
void GVGout_split(EngineState& st, Edl* e);
// GVG key lines need no extra line.
void GVGout_key(EngineState& st, Edl* e, int16_t side);
// The track field of a side ("A12V", "A1", "V", ...) at the track column.
void GVGputtracks(EngineState& st, Edl* e, int16_t side);
// Appends the audio part of the track field to field_buff.
void Set_audio(EngineState& st, Edl* e);
// Appends "V" to field_buff when the event has video.
void Set_video(EngineState& st, Edl* e);
// "R" 12 columns after the record out for a recorded edit.
void GVGputoptions(EngineState& st, Edl* e, char* line);
// Note lines for options of a GVG-read event that the target cannot carry;
// answers the number of lines added.
int GVGoptionnotes(EngineState& st, Edl* e);

// A fresh GVG state and fresh option cursors (the GVG rows' reset).
void GVG_ResetState(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_GVG_H
