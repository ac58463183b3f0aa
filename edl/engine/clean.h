// List cleaning: multi-track events are split into one event per track, every
// overlap on a track is removed by trimming the earlier event, events that
// continue each other are joined again, preread edits stay next to the edits
// they replay, and the result is ordered as the caller asks.
#ifndef KAVANTA_EDL_ENGINE_CLEAN_H
#define KAVANTA_EDL_ENGINE_CLEAN_H

#include <cstdint>
#include <string>

#include "edl/engine/quil.h"

struct EngineState;

// Record-time ranges covered by later events lying wholly inside O.
struct InsertNode {
  int32_t start;
  int32_t end;
  InsertNode* next;
};

// A recorded edit and the preread edit that replays it.
struct PrereadNode {
  Edl* a;
  int16_t ordinal_a;
  Edl* b;
  int16_t ordinal_b;  // made negative once the pair has been placed
  PrereadNode* next;
};

// Orders of the cleaned list (final_order) and of the trimming walk
// (clean_order).
inline constexpr uint8_t CLN_FINAL_LIST = 0;
inline constexpr uint8_t CLN_FINAL_RECORD = 1;
inline constexpr uint8_t CLN_FINAL_EVENT = 2;
inline constexpr uint8_t CLN_FINAL_REEL = 3;

// Cleans the current list: 0, or -1 for a list without events, a failed
// index build or an error number left by a step.
int CLN_Clean_edl(EngineState& st);

int UCT_Separate_tracks(EngineState& st);
// Splits ev, on the tracks of the track number, into one event per track:
// ev keeps its lowest track, copies behind the last event take the others.
int Split_off_tracks(EngineState& st, Edl* ev, char tracks);
int Track_check(const Edl* a, const Edl* b);
int32_t Cut_determination_value(EngineState& st, const Edl* e);
void Clean_tails(EngineState& st);
void Clean_heads(EngineState& st);
void Calculate_tail_trim(EngineState& st, long cut, long out);
void Calculate_head_trim(EngineState& st, long in, long out);
// The insert list of the tail walk. Add_to_insert(1) records N's range as
// the tail walk of CLN_Clean_edl reaches N (the list is indexed by that
// walk); head ranges (tails 0) are not kept, as nothing reads them.
InsertNode* Add_insert(EngineState& st);
void Add_to_insert(EngineState& st, char tails);
void Recheck_inserts(EngineState& st, char tails);
void Free_insert_list(EngineState& st);
void CLN_Rejoin_edits(EngineState& st);
int CT_Link_preread_edits(EngineState& st, Edl* a, Edl* b);
PrereadNode* Add_preread_node(EngineState& st);
Edl* CT_Preread_list_check(EngineState& st, Edl* e);
void Prep_for_preread(EngineState& st);
void CLN_Free_preread_list(EngineState& st);

// The single-list driver behind the public clean call: the input list file
// (in_path) is open in `infile` with its format detected in inedltype. Reads,
// cleans and writes the list in its own format to out_path with the tag
// character put into its name; the path really written is stored through
// `written` (may be none). The output appears only complete: it is written
// beside its final place and renamed over it. A list to be written over its
// input whose read passed over event lines is not written (ERR_Refuse_rewrite).
// Answers 0, or -1 with errnum.
int32_t Clean_single(EngineState& st, const char* in_path, const char* out_path,
                     std::string* written);

// The path with the tag character put into its file name: an eight-character
// base name (six with tag_six_char_names) has its last character replaced,
// any other gets the tag appended before its extension. The caller's path is
// never written to.
std::string CTO_Replace_tag_char(EngineState& st, const char* path, char tag);

// An event that shares its notes and extension with another one gets copies
// of its own, so that notes added to it never reach the other event. Out of
// memory takes the engine's exit.
void CLN_Own_notes_and_extension(EngineState& st, Edl* e);

// Releases the insert and preread lists and the walk of the last clean.
void CLN_Release_lists(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_CLEAN_H
