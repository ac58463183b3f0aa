// Event option records: speed and dynamic tracking, variable speed,
// master/slave, learned data, GPI triggers and switcher memory. The cursors
// below point at the record last appended or walked; the CMX and GVG option
// lines are read here, the Sony ones by the Sony option handlers.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H
#define KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H

#include <cstdint>

#include "edl/engine/engine_private.h"

extern dtdata* cur_dtdata;
extern dtdata* head_dtdata;
extern dtdata* tail_dtdata;
extern vdtdata* cur_vdtdata;
extern vdtdata* tail_vdtdata;
extern slave* cur_slave;
extern slave* head_slave;
extern slave* tail_slave;
extern ldata* cur_ldata;
extern ldata* tail_ldata;
extern lldata* cur_lldata;
extern lldata* tail_lldata;
extern gpi* cur_gpi;
extern gpi* tail_gpi;
extern smem* cur_smem;
extern smem* tail_smem;

dtdata* Add_Cmx_dtdata();
dtdata* Add_Gvg_dtdata();
vdtdata* Add_CMX_variable_dt();
slave* Add_Cmx_slave();
slave* Add_Gvg_slave();
ldata* Add_Cmx_learndata();
lldata* Add_Gvg_learndata();
gpi* Add_Cmx_gpi();
gpi* Add_Gvg_gpi();
smem* Add_Cmx_smem();
smem* Add_Gvg_smem();
void Cmx_Command_option();
void Gvg_Command_option();
// The free_options handlers: every option record of cur_rec, and the
// "SPLIT-" text of a long-form extension, whatever family made them (records
// are told apart by their block size), so that a list read before another
// keeps nothing once released.
void CMX_freemem();
void GVG_freemem();
void SONY_freemem();

// Speed records for a Sony target: SONY_IsValidDtData is 1 when the Sony
// event line can carry cur_dtdata (it triggers at the event's in point, or
// at side B's in on side B's reel); SONY_MakeDmAdvisoryMsg is the note line
// that tells a speed it cannot carry, in a static buffer overwritten by the
// next call.
int SONY_IsValidDtData();
char* SONY_MakeDmAdvisoryMsg();

// The cursors back at their load-time values; each family's reset calls it.
void OPT_ResetState();

#endif  // KAVANTA_EDL_ENGINE_FORMATS_OPTIONS_H
