// Option line translation: the option records of CMX- and GVG-read events
// written as option lines of the target format, and the trigger arithmetic
// every option writer shares.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_XLAT_H
#define KAVANTA_EDL_ENGINE_FORMATS_XLAT_H

#include <cstdint>

#include "edl/engine/engine_private.h"

struct EngineState;

int CMXxlatoptions(EngineState& st, Edl* e);
int GVGxlatoptions(EngineState& st, Edl* e);
// The option line of cur_dtdata, a speed record of e.
void CMXbuildDtdataLine(EngineState& st, const Edl* e, char* line);
void GVGbuildDtdataLine(EngineState& st, const Edl* e, char* line);
// The trigger of cur_dtdata, a speed record of e, in frames against e
// (without e: against the current record).
int32_t INT_MakeTrigRelativeToMaster(EngineState& st, const Edl* e, int_Edltype format);
int32_t INT_MakeTrigRelativeToMaster(EngineState& st, int_Edltype format);
// The trigger of cur_dtdata in frames from e's in point, for the
// formats whose speed times count from there (GVG PEG lines, Sony speed
// fields): an absolute source time (a CMX M2 time, or a speed the caller
// built at its side's source in) is taken against that side's source in;
// every other record as INT_MakeTrigRelativeToMaster gives it.
int32_t INT_TriggerFromEventIn(EngineState& st, const Edl* e);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_XLAT_H
