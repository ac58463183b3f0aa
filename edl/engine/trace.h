// Combining the files of a multi-part list and tracing the parts back to
// their source reels: a part recorded onto a reel becomes a source of later
// parts, and tracing replaces every event of a later part that uses such a
// reel by the earlier part's events recorded at those times.
#ifndef KAVANTA_EDL_ENGINE_TRACE_H
#define KAVANTA_EDL_ENGINE_TRACE_H

#include <cstdint>
#include <cstdio>

#include "edl/engine/quil.h"

struct EngineState;

// Parts are numbered 1 to this.
inline constexpr int TRC_MAX_PART = 127;

// The whole operation on the engine's own chain; the result is in errnum.
void Prep_multi(EngineState& st, char* out_path);
// The same on any chain (the public call passes the caller's). 0, or -1 with
// errnum; every bin and list it made is released on every exit.
int32_t TRC_Prep_multi(EngineState& st, TraceIndex* chain, const char* out_path);

TraceIndex* CTO_Add_index(EngineState& st);
void CTO_Free_index_list(EngineState& st);
int CTO_Load_trace_cfg(EngineState& st, FILE* f);

int CTO_Combine_edl_parts(EngineState& st, char part);
int Add_another_edl(EngineState& st, short format);

int TRC_Trace(EngineState& st);
// Traces e, an event of the part being traced, through the earlier parts.
int Trace_reel(EngineState& st, Edl* e);
int32_t Get_offset(EngineState& st, Edl* e);
// Imports the earlier part's event being traced (bin_cur_rec) for e.
int Import_edit(EngineState& st, Edl* e);
// Inserts the copy being made (dupe_rec) behind e.
void Insert_dupe(EngineState& st, Edl* e);
// Makes the copy being made (dupe_rec) the trace back of e's side B.
void Save_trace_back(EngineState& st, const Edl* e);

// 1 when reel names the bin's reel: equal names, or both numeric with one
// value of 1 or more (leading zeros and blanks aside).
int TRC_Reel_matches_bin(const char* reel, const char* bin_name);

#endif  // KAVANTA_EDL_ENGINE_TRACE_H
