// Walking a list: one set of cursor operations that serves the current list
// or a list held in a bin, in list order (the event chain) or in index order
// (the leaf chain of the sort index, sort.h). Also the moves of single events
// inside a walk, the mounting of a bin's index and the event-number bitmap.
//
// A null bin means the current list. Index order applies to the current list
// while sorted_edl is 1, and to a bin whose index_kind is not 0.
#ifndef KAVANTA_EDL_ENGINE_NAV_H
#define KAVANTA_EDL_ENGINE_NAV_H

#include <cstdint>

#include "edl/engine/quil.h"
#include "edl/engine/sort.h"

struct EngineState;

// One bit per event number 1-10000: number n is bit 0x80 >> ((n - 1) % 8) of
// byte (n - 1) / 8; a set bit means the number is in use.
inline constexpr int LM_EVENT_BITMAP_BYTES = 1250;
inline constexpr int LM_MAX_EVENT_NUMBER = 10000;

// Cursor operations. A walk of the current list is LM_Get_headrec(0) and then
// LM_Get_nextrec(0) until none; in list order the caller stores every record
// it gets in cur_rec itself (LM_Get_nextrec(0) does not move cur_rec).
Edl* LM_Get_headrec(EngineState& st, Edl_bin* bin);
Edl* LM_Get_nextrec(EngineState& st, Edl_bin* bin);
Edl* LM_Get_prevrec(EngineState& st, Edl_bin* bin);
Edl* LM_Get_tailrec(EngineState& st, Edl_bin* bin);
int LM_Is_nextrec_null(EngineState& st, Edl_bin* bin);
void LM_Save_currec(EngineState& st, Edl_bin* bin);
void LM_Recall_currec(EngineState& st, Edl_bin* bin);
Leafnode* LM_Get_tailleaf(EngineState& st);

void SaveCurStat(EngineState& st);
void RecallCurStat(EngineState& st);

// Places `event` directly after `after` (taking it out of where it stands
// first). Index order: -1 when either event has no leaf. The title record
// never moves: -1.
int LM_Insert_event(EngineState& st, Edl_bin* bin, Edl* event, Edl* after);
int LM_Move_edit(EngineState& st, Edl_bin* bin, Edl* event, Edl* after);
// Unlinks the event (list order) or its leaf (index order); frees nothing.
int LM_Delete_event(EngineState& st, Edl_bin* bin, Edl* event);
// Moves every wipe, dissolve and key of the current walk behind its last
// event, keeping their order and the order of the others.
void LMG_Relink_fx_edits(EngineState& st);

// Builds the bin's index (the engine's single index) by its index_kind.
// Answers 0 (also when nothing needs building), or -1 for a bad index_kind or
// a failed build (errnum 8). A bin whose list holds no undeleted event mounts
// as an empty index, which every walk ends at once.
int LM_Mount_bin(EngineState& st, Edl_bin* bin);
void LM_Dismount_bin(EngineState& st, Edl_bin* bin);

// Event-number bitmap.
int InitEventBitmap(EngineState& st);
void LM_Clear_event_bitmap(EngineState& st);
int LM_Check_for_free_event(EngineState& st, int16_t n);
// Marks number n (1-10000) as in use; 0, or -1 for a number out of range or
// no bitmap.
int LM_Mark_event_used(EngineState& st, int16_t n);
// Lowest free number from 1 up to the format's limit (999 for the public
// formats 0-3, 6, 7; 9,999 for the others), or -1.
int LM_GetUnusedEventNumber(EngineState& st, int format);
void LM_Free_event_bitmap(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_NAV_H
