// Event option records: speed and dynamic tracking, variable speed,
// master/slave, learned data, GPI triggers and switcher memory. The cursors
// below point at the record last appended or walked; the CMX and GVG option
// lines are read here, the Sony ones by the Sony option handlers.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H
#define KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H

#include <cstdint>

#include "edl/engine/engine_private.h"

struct EngineState;

// The option cursors. Every row of the format table shares them (formats.h);
// a format's reset makes them fresh with its own state.
struct OptionCursors {
  dtdata* cur_dtdata = nullptr;
  dtdata* head_dtdata = nullptr;
  dtdata* tail_dtdata = nullptr;
  vdtdata* cur_vdtdata = nullptr;
  vdtdata* tail_vdtdata = nullptr;
  slave* cur_slave = nullptr;
  slave* head_slave = nullptr;
  slave* tail_slave = nullptr;
  ldata* cur_ldata = nullptr;
  ldata* tail_ldata = nullptr;
  lldata* cur_lldata = nullptr;
  lldata* tail_lldata = nullptr;
  gpi* cur_gpi = nullptr;
  gpi* tail_gpi = nullptr;
  smem* cur_smem = nullptr;
  smem* tail_smem = nullptr;
};
// The cursors hanging off the format table.
OptionCursors& OPT_Cursors(EngineState& st);

// Appending an option record to e's extension (made when e has none); the
// record becomes the cursor of its kind. Without e, to the current record.
dtdata* Add_Cmx_dtdata(EngineState& st, Edl* e);
dtdata* Add_Gvg_dtdata(EngineState& st, Edl* e);
vdtdata* Add_CMX_variable_dt(EngineState& st, Edl* e);
slave* Add_Cmx_slave(EngineState& st, Edl* e);
slave* Add_Gvg_slave(EngineState& st, Edl* e);
ldata* Add_Cmx_learndata(EngineState& st, Edl* e);
lldata* Add_Gvg_learndata(EngineState& st, Edl* e);
gpi* Add_Cmx_gpi(EngineState& st, Edl* e);
gpi* Add_Gvg_gpi(EngineState& st, Edl* e);
smem* Add_Cmx_smem(EngineState& st, Edl* e);
smem* Add_Gvg_smem(EngineState& st, Edl* e);
dtdata* Add_Cmx_dtdata(EngineState& st);
dtdata* Add_Gvg_dtdata(EngineState& st);
vdtdata* Add_CMX_variable_dt(EngineState& st);
slave* Add_Cmx_slave(EngineState& st);
slave* Add_Gvg_slave(EngineState& st);
ldata* Add_Cmx_learndata(EngineState& st);
lldata* Add_Gvg_learndata(EngineState& st);
gpi* Add_Cmx_gpi(EngineState& st);
gpi* Add_Gvg_gpi(EngineState& st);
smem* Add_Cmx_smem(EngineState& st);
smem* Add_Gvg_smem(EngineState& st);
// The option line in editline, read into a record of e (without e: of the
// current record).
void Cmx_Command_option(EngineState& st, Edl* e);
void Gvg_Command_option(EngineState& st, Edl* e);
void Cmx_Command_option(EngineState& st);
void Gvg_Command_option(EngineState& st);
// The free_options handlers: every option record of e, and the
// "SPLIT-" text of a long-form extension, whatever family made them (records
// are told apart by their block size), so that a list read before another
// keeps nothing once released.
void CMX_freemem(EngineState& st, Edl* e);
void GVG_freemem(EngineState& st, Edl* e);
void SONY_freemem(EngineState& st, Edl* e);

// Speed records of e for a Sony target: SONY_IsValidDtData is 1 when the
// Sony event line can carry cur_dtdata (it triggers at e's in point, or at
// side B's in on side B's reel); SONY_MakeDmAdvisoryMsg is the note line
// that tells a speed it cannot carry, in a static buffer overwritten by the
// next call. Without e, of the current record.
int SONY_IsValidDtData(EngineState& st, const Edl* e);
char* SONY_MakeDmAdvisoryMsg(EngineState& st, const Edl* e);
int SONY_IsValidDtData(EngineState& st);
char* SONY_MakeDmAdvisoryMsg(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H
