// The CMX 340 and CMX 3600 formats (internal formats 0 and 1; the reserved
// format 2 writes with the CMX writers): the handlers and descriptions the
// format table holds for them. GVG lists read their timecodes, event
// numbers, reels and transitions with the CMX reading handlers as well.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_CMX_H
#define KAVANTA_EDL_ENGINE_FORMATS_CMX_H

#include <cstdint>

#include "edl/engine/engine_private.h"
#include "edl/engine/formats/formats.h"

struct EngineState;

// Line layouts and reel fields.
extern const LineForm CMX340_line;
extern const LineForm CMX3600_line;
extern const ReelField CMX340_reel;
extern const ReelField CMX3600_reel;
extern const ReelField CMXreserved_reel;

// Reading.
int CMXsavemarks(EngineState& st, char* tc_out);
int CMXgeteventnum(EngineState& st);
int CMXis_newedit(EngineState& st, char* line);
void CMXgetreelid(EngineState& st, Edl* e);
void CMXgettracks(EngineState& st, Edl* e);
int CMXcheckfcm(EngineState& st, Edl* e);
void CMXgettrans(EngineState& st, Edl* e);
int CMXnotes(EngineState& st, char* line);
// An effect rate read in a 30-frame mode for a 60-frame record side is doubled.
void AdjustEffectRate(EngineState& st, Edl* e);
// End of a read: an open title mode becomes the default.
void CMX_Settle_title_mode(EngineState& st);
// The end_read handler: a title mode still open takes the mode the record
// times were read in.
void CMX_End_read(EngineState& st);

// Writing.
void CMXout_title(EngineState& st, Edl* title);
void CMXout_split(EngineState& st, Edl* e);
void CMXout_key(EngineState& st, Edl* e, int16_t side);
void CMXputtracks(EngineState& st, Edl* e, int16_t side);
void CMXputoptions(EngineState& st, Edl* e, char* line);
int CMXoptionnotes(EngineState& st, Edl* e);
// The "AUD" line of a CMX 3600 target for an event on audio 3 or 4; answers
// the lines added (0 or 1).
int CMXaudio34ck(EngineState& st, Edl* e);

// State of the CMX reading handlers between the lines of one list (GVG lists
// read through them too). It hangs off the CMX rows of the format table; a
// fresh state is a value-initialised one.
struct CmxState {
  // The transition part of the line being read, cut before a lower-case "x".
  char trans_buff[257] = "";
  // The reel word of the line being read, whole up to the width a note can
  // show (the reel field keeps its first 8 characters).
  char reel_word[49] = "";
  // The list is read at 30 frames: its title's mode stays open for an FCM
  // line or the first event to settle.
  bool thirty_frame_list = false;
};
// The state hanging off the CMX rows.
CmxState& CMX_State(EngineState& st);
// A fresh CMX state and fresh option cursors (the CMX rows' reset).
void CMX_ResetState(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_CMX_H
