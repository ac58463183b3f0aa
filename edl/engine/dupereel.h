// Duplicate-reel resolution: a wipe, dissolve or key whose two sides come from
// one reel is rewritten by preread editing, by B-reel lists (optionally with
// the main list's B sources conformed to B-reel times) or by a comment note.
#ifndef KAVANTA_EDL_ENGINE_DUPEREEL_H
#define KAVANTA_EDL_ENGINE_DUPEREEL_H

#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Methods of ResCfg.
inline constexpr uint8_t RES_PREREAD = 0;
inline constexpr uint8_t RES_BREEL = 1;
inline constexpr uint8_t RES_BREEL_CONFORM = 2;
inline constexpr uint8_t RES_COMMENT = 3;

// Kinds of preread notes (LM_AddMfgCompatibleNote).
inline constexpr int LM_NOTE_SETUP = 1;   // an edit added to set up a preread edit
inline constexpr int LM_NOTE_EDIT = 2;    // the preread edit itself
inline constexpr int LM_NOTE_EXTEND = 3;  // an edit extended for the following preread edit

extern const char lm_szAvidPrereadSetup[];
extern const char lm_szAvidPrereadEdit[];
extern const char lm_szAvidPrereadExtend[];
extern const char lm_szLongPrereadSetup[];
extern const char lm_szLongPrereadEdit[];
extern const char lm_szLongPrereadExtend[];

// Resolves every duplicate-reel transition of `list`, which becomes the
// current list. 0, or -1 with errnum (3 for no list).
int LM_DupeReelResolve(EngineState& st, Edl* list, ResCfg* cfg);

int LM_AddMfgCompatibleNote(EngineState& st, int style, int kind, const char* text,
                            const char* text2);
void ProcessPrereadEdit(EngineState& st, ResCfg* cfg, char* names);
int AppropriatePriorMediaCoverage(EngineState& st);
int CheckTrackCoverage(EngineState& st, const Edl* prior);
Edl* CloneEdit(EngineState& st, Edl* event, int mode);
int AddReplaceMessageToEdl(EngineState& st, const char* old_reel, ResCfg* cfg);
int AddEditToBreelEdl(EngineState& st, int bin_number, ResCfg* cfg, char* name_out, int side);
int32_t CalculateSourceDuration(int side, const Edl* event);
int HardSort(EngineState& st, Edl_bin* bin, char mode);
void JoinBreelSource(EngineState& st);
int RecordTCReset(EngineState& st, Edl_bin* bin, ResCfg* cfg);
// The B-reel record time of a source time of `reel`, from the current bin's
// list; -1 when no B-reel event holds it (0 is a valid time).
long GetBreelEquivalentTimecode(EngineState& st, long source_tc, const char* reel);
int ConformBreelSource(EngineState& st, Edl_bin* bin);
BreelListNode* AddLinkedEdlNode(EngineState& st, ResCfg* cfg);
int LoadBin(EngineState& st, Edl_bin* bin);
void RestoreMainEdl(EngineState& st);
// True while a B-reel list, not the main list, is the current list.
bool LM_BinListIsCurrent(EngineState& st);

// Moves every preread event of `title`'s list (its side A on the preread reel
// of cfg, or a name or number a list gives the preread source) behind the
// last event of the list that records what it plays back, whatever order the
// list was sorted in: played in list order, that event would otherwise
// record over the transition the preread made.
void LM_PrereadsFollowTheirRecording(EngineState& st, Edl* title, const ResCfg* cfg);

// Ends a resolution's bins: the bin records are released, and so are the
// lists of B-reel bins not yet handed to the caller through a BreelListNode.
// The main list is left alone and made current again.
void LM_EndResolution(EngineState& st);

// Releases a chain of B-reel list nodes and their lists (callers and tests).
void LM_ReleaseBreelLists(BreelListNode* head);

#endif  // KAVANTA_EDL_ENGINE_DUPEREEL_H
