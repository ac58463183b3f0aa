// Ownership of the current list, shared by the public list calls, the reader
// and the writer.
//
// The engine keeps one current list, but that list is not always the engine's:
// a list handed out by Quil_ImportEDL, or handed in to Quil_ExportEDL, belongs
// to the caller, who releases it through Quil_ReleaseEDLMemory. The engine
// must never release such a list on its own (when it moves on to another list,
// or on an exit), or the caller's release would free it a second time. Lists
// the engine read for itself (Quil_MaxEventTest or IO_ImportEDL from a path)
// are the engine's, and an implicit release frees them.
#ifndef KAVANTA_EDL_ENGINE_PUBLICCALLS_H
#define KAVANTA_EDL_ENGINE_PUBLICCALLS_H

#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Each works on the state it is given, which need not be the selected one;
// the forms without a state work on the selected state.

// True when the current list is a list a caller holds.
bool QUIL_CurrentListIsCallers(EngineState& st);
bool QUIL_CurrentListIsCallers();

// Makes title the current list (head_rec, cur_rec and tail_rec), held by a
// caller or by the engine.
void QUIL_SetCurrentList(EngineState& st, Edl* title, bool callers);
void QUIL_SetCurrentList(Edl* title, bool callers);

// Moves the engine off its current list: a list of the engine's is released,
// a caller's list is only forgotten. Either way the current-list pointers and
// the sort index (which belongs to the current list) end none.
void QUIL_LeaveCurrentList(EngineState& st);
void QUIL_LeaveCurrentList();

// Answers r, making sure that a failure never leaves errnum 0 (which callers
// read as success): -1 with errnum 0 sets 135.
int32_t QUIL_FailureNumber(int32_t r);

#endif  // KAVANTA_EDL_ENGINE_PUBLICCALLS_H
