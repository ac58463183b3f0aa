// Combining the files of a multi-part list and tracing the parts back to
// their source reels: a part recorded onto a reel becomes a source of later
// parts, and tracing replaces every event of a later part that uses such a
// reel by the earlier part's events recorded at those times.
#ifndef KAVANTA_EDL_ENGINE_TRACE_H
#define KAVANTA_EDL_ENGINE_TRACE_H

#include <cstdint>
#include <cstdio>

#include "edl/engine/quil.h"

// The engine's own index chain (CTO_Load_trace_cfg builds it; Prep_multi
// traces it). The public trace call works on the caller's chain instead and
// never changes it.
extern TraceIndex* head_index;
extern TraceIndex* tail_index;
extern TraceIndex* cur_index;
extern TraceIndex* last_index;

// Working state of one trace.
extern Edl_bin* final_bin;  // the part being traced (F)
extern int32_t offset;      // record time minus source time of the event replaced
extern int32_t cur_src_in;  // source range of the side that uses the part's reel
extern int32_t cur_src_out;
extern Edl* bin_cur_rec;  // the earlier part's event being imported (R)
extern int32_t bin_cur_rec_in;
extern int32_t bin_cur_rec_out;
extern int32_t cur_rec_out;
extern int16_t source_used;     // 1 side A, 2 side B
extern Edl* dupe_rec;           // the copy being inserted (D)
extern int32_t source_offset;   // D's record time minus source time
extern int32_t trace_imported;  // events imported (or rewired) for the event at hand

// Parts are numbered 1 to this.
inline constexpr int TRC_MAX_PART = 127;

// The whole operation on the engine's own chain; the result is in errnum.
void Prep_multi(char* out_path);
// The same on any chain (the public call passes the caller's). 0, or -1 with
// errnum; every bin and list it made is released on every exit.
int32_t TRC_Prep_multi(TraceIndex* chain, const char* out_path);

TraceIndex* CTO_Add_index();
void CTO_Free_index_list();
int CTO_Load_trace_cfg(FILE* f);

int CTO_Combine_edl_parts(char part);
int Add_another_edl(short format);

int TRC_Trace();
int Trace_reel();
int32_t Get_offset(Edl* e);
int Import_edit();
void Insert_dupe();
void Save_trace_back();

// 1 when reel names the bin's reel: equal names, or both numeric with one
// value of 1 or more (leading zeros and blanks aside).
int TRC_Reel_matches_bin(const char* reel, const char* bin_name);

// Releases the engine's chain and restores load-time values.
void TRC_ResetState();

#endif  // KAVANTA_EDL_ENGINE_TRACE_H
