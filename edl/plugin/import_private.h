// Private interface of the import half of the bundle Merrowby: the records one
// import run keeps (the run's context, the import items, level keyframes,
// problem records, the parsed note attributes of an event) and every function
// the import road's steps call across files. The import reaches the engine
// only through quil.h and the host only through host/.
//
// The file that defines each group is noted above it, so that every function
// has exactly one home.
#ifndef KAVANTA_EDL_PLUGIN_IMPORT_PRIVATE_H
#define KAVANTA_EDL_PLUGIN_IMPORT_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edl/plugin/merrowby_private.h"

// ---------------------------------------------------------------------------
// Records of one import run (import_records.cpp).
// ---------------------------------------------------------------------------

// Highest audio channel a list's track code names (A99).
inline constexpr int32_t kMaxListAudioChannel = 99;

struct ListReels;

// The state of one import run: zero-filled by the driver and handed by address
// to every step.
struct ImportContext {
  QVDictInt* sequence;      // the new sequence; one reference, released by the driver
  QVDictInt* clip_list;     // list node with room for one entry per event; released at the end
  QVDictInt* preset;        // the sequence preset "defaultPresetName"; released at the end
  int32_t first_record_in;  // smallest record in (frames) over the list's events
  QVTimeValue start_time;   // frames = first_record_in; the preset's time base; drop flag
                            //   from the title record's frame-code mode
  double handle_size;       // frames of the option "importHandleSize"
  QVPtrList* transitions;   // NoteAttribute records of role 4 (insertion order); made on first use
  QVPtrList* problems;      // ImportProblem records, ordered by ProblemCompareProc
  // What the problems were, for the alert that announces them.
  int32_t refused_lines;             // event lines the list reader passed over (each marked)
  int32_t untracked_events;          // events on audio channels no track of the sequence takes
  int32_t items_without_media;       // items placed as empty nested sequences (each marked)
  int32_t generated_as_stills;       // generated items placed as offline still clips (each marked)
  int32_t fades_left_out;            // fades left out where another fade stands at their edit
  int32_t breel_sides_kept;          // B-reel sides no B-reel list placed (on their B reel)
  int32_t breel_events_marked;       // events marked for such sides
  int32_t breel_first_marked_event;  // the number of the first of them
  const ListReels* list_reels;       // the list's reel labels and its B-reel list's dubs; none
  uint8_t untracked_channel[kMaxListAudioChannel + 1];  // 1 for each such channel
  // The import's progress window (0 none) and its text; of its total, the
  // first media_units go with giving the items their master clips, the rest
  // with placing them.
  int32_t progress;
  const char* progress_text;
  int32_t progress_total;
  int32_t progress_media_units;
};

// Moves the import's progress window (when it has one) to value of its total:
// 0, or the window's answer (54 when the user cancelled) (import_driver.cpp).
int32_t AdvanceImportProgress(const ImportContext* context, int64_t value);

// One imported item: one side of one event on one track. A zero-filled host
// block (destructor ReleaseImportItemInfo). src_in, timebase and drop_frame lie
// together in the layout of a QVTimeValue (ImportItemSourceStart hands them on
// as one: the start timecode of the item's offline media).
struct ImportItemInfo {
  char* reel_name;          // host string: reel of the item's side (tape name of the media)
  char* clip_name;          // host string: clip name from the notes, else the reel
  int32_t track;            // track number within its kind, from 1 (key fill: video 2)
  int32_t track_kind;       // 1 video, 2 audio
  int32_t fps;              // frames per second of the side's source timecode
  double src_in;            // first frame of the media the item uses (after speed, handles)
  int32_t timebase;         // 2997, 24, 25 or 5994
  uint8_t drop_frame;       // 1 when the side's timecode is drop frame
  uint8_t ntsc;             // 1 when timebase is 2997
  uint8_t preread;          // 1 when the side's reel was a preread reel
  uint8_t effect_noted;     // 1 once a noted transition effect was recorded for the item
  double rec_in;            // record in, frames
  double rec_out;           // record out, frames
  double media_length;      // length of the media range starting at src_in, frames
  double clip_in;           // in point inside the media, frames; -1.0 not set
  double clip_out;          // out point inside the media; -1.0 not set
  int32_t key_delay;        // lead-in of a key background (fill of a key only)
  float speed;              // 1.0 normal, negative reverse, 0 freeze
  int32_t key_fades;        // fill of a key: bit 0 fade in, bit 1 fade out
  int32_t key_fade_frames;  // fill of a key: length of each fade
  QVPtrList* keyframes;     // LevelKeyframe records, ordered by LevelKeyframeCompareProc
  int32_t source_kind;      // 0 media; 1 nested sequence; 2, 3, 4 still kinds
  QVFileRec* file_rec;      // offline media file of the item (owned reference)
  QVDictInt* source_clip;   // nested sequence or clip made for the item (owned reference)
  int32_t list_order;       // items made before this one: ties of place keep list order
  int32_t event_num;        // number of the item's event, for its marker
};

// The start timecode of an item's media as one QVTimeValue (src_in, timebase,
// drop_frame).
inline QVTimeValue ImportItemSourceStart(const ImportItemInfo* item) {
  QVTimeValue value{};
  value.frames = item->src_in;
  value.base = item->timebase;
  value.drop = item->drop_frame;
  return value;
}

// One level point of an item (a 16-byte host block).
struct LevelKeyframe {
  double time;  // frames
  float level;  // 0 to 100 (video), or the host's audio level
};

// One problem that becomes a marker. A host block whose destructor releases
// both strings.
struct ImportProblem {
  char* name;       // marker name (host string)
  char* comment;    // host string or none
  double start;     // sequence time of the marker, frames
  double duration;  // marker length, frames
};

// Item source kinds.
inline constexpr int32_t kSourceKindMedia = 0;
inline constexpr int32_t kSourceKindSequence = 1;
inline constexpr int32_t kSourceKindStill2 = 2;
inline constexpr int32_t kSourceKindFreeze = 3;
inline constexpr int32_t kSourceKindStill4 = 4;

// Makes the item's keyframe list on first use and inserts a zero-filled
// keyframe, handed out through keyframe: 0, or 2 when out of memory.
int32_t NewLevelKeyframe(ImportItemInfo* item, LevelKeyframe** keyframe);
// Adds a problem record to the list in start order: 0, or 2 when out of memory.
// A negative number names the record by string 1101, otherwise string 1221
// formatted with the number; commentId > 0 gives the comment string.
int32_t AddImportProblem(int32_t number, double start, double duration, int32_t commentId,
                         QVPtrList* list);
// The same with the comment's text (copied; none for no comment).
int32_t AddImportProblemSaying(int32_t number, double start, double duration, const char* comment,
                               QVPtrList* list);
int32_t LevelKeyframeCompareProc(const void* a, const void* b, void* refcon);
int32_t ProblemCompareProc(const void* a, const void* b, void* refcon);
// Destructor of an ImportItemInfo block: releases what the item holds.
void ReleaseImportItemInfo(void* item);
// Destructor of an ImportProblem block.
void ReleaseImportProblem(void* problem);
// A zero-filled ImportItemInfo with one reference, clip_in and clip_out unset
// (-1.0) and speed 1.0; none when out of memory.
ImportItemInfo* NewImportItemInfo();

// ---------------------------------------------------------------------------
// Note attributes and text helpers (import_notes.cpp).
// ---------------------------------------------------------------------------

// A named transition effect noted for an item (value of a kind-4 attribute).
// A zero-filled host block whose destructor (NotedTransitionDispose) releases
// effect_name.
struct NotedTransition {
  int16_t trans_type;
  int32_t start;            // frames: rec_in_a + dur_a
  int32_t end;              // start + trans_rate
  double edit_time;         // frames from the import's first record in
  double duration_seconds;  // trans_rate / the sequence's "framebase"
  int32_t alignment;        // 1 centred, 4 start of incoming, 5 end of outgoing
  char* effect_name;        // host string; none for a transition the notes did not name
                            //   (placed by wipe code, else as the default transition)
};

// Alignments of a noted transition.
inline constexpr int32_t kAlignCentred = 1;
inline constexpr int32_t kAlignStartOfIncoming = 4;
inline constexpr int32_t kAlignEndOfOutgoing = 5;

// One parsed note line. A zero-filled host block whose destructor
// (NoteAttributeDispose) releases value.
struct NoteAttribute {
  int32_t who;         // track number, side, video level target (1, 2) or audio track (0 any)
  int32_t who_kind;    // track kind of the item it is aimed at (1 video, 2 audio)
  int32_t split_flag;  // 1 when the event is a video split
  int32_t role;        // -1 any side, 0 A, 1 B, 2 key, 4 transition effect
  void* value;         // host string, LevelKeyframe, int32 block or NotedTransition
};

// Roles of a note attribute.
inline constexpr int32_t kRoleAny = -1;
inline constexpr int32_t kRoleA = 0;
inline constexpr int32_t kRoleB = 1;
inline constexpr int32_t kRoleKey = 2;
inline constexpr int32_t kRoleTransition = 4;

// Attribute kinds (AddItemAttribute).
inline constexpr int32_t kAttrNames = 0;
inline constexpr int32_t kAttrComments = 1;
inline constexpr int32_t kAttrVideoLevels = 2;
inline constexpr int32_t kAttrAudioLevels = 3;
inline constexpr int32_t kAttrTransition = 4;
inline constexpr int32_t kAttrSourceKinds = 5;
inline constexpr int32_t kAttrExtra = 6;

// The parsed notes of one event. A zero-filled host block whose destructor
// (ReleaseEventNoteAttributes) releases its lists.
struct EventNoteAttributes {
  QVPtrList* names;         // kind 0
  QVPtrList* comments;      // kind 1
  QVPtrList* video_levels;  // kind 2
  QVPtrList* audio_levels;  // kind 3
  QVPtrList* source_kinds;  // kind 5
  QVPtrList* extra;         // kind 6
};

// Inserts the record into the list of its kind (made on first use); kind 4
// goes to the context's transitions list. 0, 2 when the list cannot be made,
// 47 for an unknown kind or a missing list owner.
int32_t AddItemAttribute(ImportContext* context, EventNoteAttributes* attributes,
                         NoteAttribute* record, int32_t kind);
// A zero-filled NoteAttribute with one reference, or none.
NoteAttribute* NewNoteAttribute();
void NoteAttributeDispose(void* record);
void NotedTransitionDispose(void* transition);
void ReleaseEventNoteAttributes(void* attributes);
int32_t NoteAttributeCompareProc(const void* a, const void* b, void* refcon);
int32_t NoteLevelCompareProc(const void* a, const void* b, void* refcon);
int32_t NoteSourceKindCompareProc(const void* a, const void* b, void* refcon);
int32_t CollateCompareProc(const void* a, const void* b, void* refcon);
// The text without the blanks around it (and without a trailing line end).
std::string TrimmedReel(std::string_view text);
// Marks every event whose long-reel note names a list reel that stands for
// more than one full reel name in the list (the reel field keeps only the
// first 8 characters), and lists those reels in *shared ("REEL (NAME1,
// NAME2); ...", empty when none) for the one alert: 0, or the first failure.
int32_t MarkSharedReelFields(ImportContext* c, const Edl* list, std::string* shared);
// The names of the list (its title, its clip-name notes and its reels) read from lines that held
// characters beyond 7-bit text, which the list reader reduced to 7 bits.
int32_t CountEightBitNames(const Edl* list);
// Where a note keyword (one of the bundle's keyword strings, "* FROM CLIP
// NAME: ") stands in a note line, ignoring case, as the lists of other systems
// write it too: a leading "* " matches the asterisk with or without blanks
// after it, and trailing blanks any run of blanks (after a ":" none as well).
// The 1-based position, or 0; *length gets the characters it spans.
int32_t FindNoteKeyword(const char* line, const char* keyword, int32_t* length);
// Moves the text after its leading spaces to the front.
void TrimLeadingSpaces(char* text);
// Removes leading spaces and trailing spaces, CR and LF, keeping one CR and/or
// one LF when they were among the trailing characters.
void TrimNoteText(char* text);
// Reads a timecode text at the rate of the time value (host reader): 0 and
// the frames, or the host's result.
int32_t ParseTimecodeText(const char* text, const QVTimeValue* rate, double* frames);

// ---------------------------------------------------------------------------
// Import sequence and event notes (import_sequence.cpp).
// ---------------------------------------------------------------------------
// A black reel is "BL", "BLK" or "BLACK", an auxiliary source "AX" or "AUX":
// exactly, ignoring case and the blanks around the name. A reel that merely
// contains those letters (TABLE1, BLUE, MAXI) is an ordinary reel.
bool IsBlackReel(const char* reel);
bool IsAuxReel(const char* reel);
// Makes the sequence the import fills (and the nested sequences of the media
// step) with at least 2 video and 4 audio tracks: 0, 47, 8, or a host result.
int32_t CreateImportSequence(const char* name, QVDictInt* preset, QVDictInt** sequence);
// The string id of the keyword the note line holds, or -1.
int32_t ClassifyNoteLine(const char* line);
// Parses the event's notes for its first item, or aims them at a later item.
int32_t ParseEventNotes(ImportContext* context, Edl* event, ImportItemInfo* item,
                        EventNoteAttributes** notes);
// The value of a note line after its ":" (in place), or none.
char* NoteValueAfterColon(char* text);
// Records the event's transition for the item: 0, 1 without a name, or a
// failure. An empty name records a transition the notes did not name.
int32_t RecordNamedTransition(ImportContext* context, Edl* event, EventNoteAttributes* notes,
                              const char* effectName, ImportItemInfo* item);

// ---------------------------------------------------------------------------
// Applying event notes to an item (import_apply.cpp).
// ---------------------------------------------------------------------------
// Gives the item its clip name, level keyframes and source kind and inserts
// it into the item list: 0, 47 when no name can be given, or the keyframe
// failure.
int32_t AssignNotesToItem(ImportContext* context, QVPtrList* items, ImportItemInfo* item,
                          EventNoteAttributes* notes, uint8_t keySide, uint8_t incoming,
                          uint8_t aBlack);

// ---------------------------------------------------------------------------
// Engine events to import items (import_items.cpp).
// ---------------------------------------------------------------------------
int32_t EdlEventToItemInfos(ImportContext* context, QVPtrList* items, Edl* event);
int32_t EdlTrackToItemInfo(ImportContext* context, const char* reel, const char* otherReel,
                           int32_t trackKind, int32_t trackBit, double rate, double duration,
                           double sourceIn, double recordIn, int32_t fcm, Edl* event,
                           Edl_note* firstNote, uint8_t incoming, uint8_t otherSideBlack,
                           Edl_ext* extension, int16_t transType, double delay,
                           ImportItemInfo* item);
int32_t EdlSideToItemInfo(ImportContext* context, Edl* event, ImportItemInfo* item);
// The speed of the item's reel in the event's speed records (their reels
// read through the list's replacement notes, reels).
int32_t GetM2SpeedRatio(ImportItemInfo* item, Edl_ext* extension, int32_t takeLast,
                        const ListReels* reels = nullptr);
void FcmCodeToTimebase(int32_t fcm, int32_t* fps, int32_t* timebase, uint8_t* dropFrame);
void AddImportHandles(ImportContext* context, ImportItemInfo* item);
int32_t ImportItemTrackCompareProc(const void* a, const void* b, void* refcon);

// ---------------------------------------------------------------------------
// Master clips and offline media (import_media.cpp).
// ---------------------------------------------------------------------------
// Items that share one master clip. A zero-filled host block whose destructor
// (ReleaseMasterClipGroup) releases the names and the item list.
struct MasterClipGroup {
  char* reel_name;
  char* clip_name;
  int32_t timebase;
  uint8_t drop_frame;
  int32_t source_kind;
  QVPtrList* items;  // ImportItemInfo, one reference each, ordered by CompareBySourceIn
};

int32_t CreateMasterClips(QVPtrList* items, ImportContext* context);
int32_t CreateOfflineMedia(QVFileRec* file, QVDictInt* preset, const char* reelName,
                           uint32_t trackBits, double length, int32_t fps, uint8_t ntsc,
                           const QVTimeValue* start, uint8_t still);
int32_t MakeOfflineFileRec(const char* name, QVFileRec** file);
int32_t CompareMasterClipGroups(const void* a, const void* b, void* refcon);
int32_t CompareBySourceIn(const void* a, const void* b, void* refcon);
int32_t ImportItemSourceCompareProc(const void* a, const void* b, void* refcon);
uint32_t TrackBitOf(int32_t trackKind, int32_t track);
void ReleaseMasterClipGroup(void* group);

// ---------------------------------------------------------------------------
// Linking imported audio and video (import_link.cpp).
// ---------------------------------------------------------------------------
// Items of a link group at most.
inline constexpr int32_t kLinkGroupSize = 25;
// Links the track items of the sequence that show the same source frame at
// the same time (after placing and transitions): 0 or the first failure.
int32_t LinkImportedItems(QVDictInt* sequence, const ImportContext* context);
int32_t GetClipFileStartTime(QVDictInt* sequence, const QVItemSpec* item, QVDictInt** fileDict,
                             QVFileRec** file, QVTimecodeRec* timecode);

// ---------------------------------------------------------------------------
// Placing imported items (import_place.cpp).
// ---------------------------------------------------------------------------
// The context of an effect search for a noted transition.
struct TransitionMatch {
  QVDictInt* effect;  // the match so far (one reference) or none
  int32_t wipe_code;  // wanted "wipecode"
  int32_t accuracy;   // the match's "wipeaccuracy"
  int32_t mode;       // 0 wipe code, 1 name, 2 script id
  const char* text;   // wanted name or script id
};

// Track map entries of QVEditAddFull.
inline constexpr int32_t kTrackMapEntries = 25;

int32_t ImportEDLClips(QVDictInt* sequence, ImportItemInfo* item, ImportContext* context);
int32_t AddLevelKeyframe(QVDictInt* sequence, const QVItemSpec* item, double time, float level);
int32_t MatchTransitionEffect(QVDictInt* effect, void* match);
int32_t GetDefaultTransition(const char* prefKey, const char* libraryKey, QVDictInt** effect);
// Places the noted transition at position k of the context's list in an undo
// group of its own; one that cannot be placed, or that refusal (a comment
// string, 0 for none) says is not to be placed, becomes a problem record
// named after k. 0, or 2 when that record could not be made.
int32_t ImportEDLTransition(QVDictInt* sequence, ImportContext* context, int32_t k,
                            int32_t refusal);
// Places every noted transition of the context but those marked in added (by
// position): 0, or 2 when a problem could not be recorded.
int32_t ImportEDLTransitions(QVDictInt* sequence, ImportContext* context,
                             const std::vector<uint8_t>* added = nullptr);

// A fade to or from black whose black side meets a clip of its track at its
// edit. The host joins a transition to every clip that meets it there, which
// would make the fade a dissolve into that clip: such a fade is added once
// its own clip is placed and before the clips at its black side are.
struct FadeMeetingClip {
  int32_t record;              // position in the context's transitions
  int32_t own;                 // the item the fade lies on (position in the item list)
  std::vector<int32_t> black;  // the items meeting its black side
  bool settled;                // added, refused, or left to the transition step
};
// The fades of the context's transitions that meet a clip of the items (in
// ImportItemTrackCompareProc order) at their black side.
std::vector<FadeMeetingClip> FadesMeetingClips(QVPtrList* items, const ImportContext* context);

// ---------------------------------------------------------------------------
// Import options dialog (import_dialog.cpp).
// ---------------------------------------------------------------------------
// Runs the options dialog on the list options node: 0 on OK, 54 on cancel or
// any failure of the set-up.
int32_t RunImportOptionsDialog(QVDictInt* options);
int32_t ImportOptionsDialogProc(int32_t message, int32_t kind, QVDictInt* params, void* dialog);
void GetImportPresetRate(QVDictInt* values, QVTimeValue* timeValue);
void StoreSelectedPresetRate(QVView* dialog);
void ShowPresetDescription(QVView* dialog);
double DefaultImportHandleSize(const QVTimeValue* timeValue);

// ---------------------------------------------------------------------------
// Import driver and command (import_driver.cpp, import_command.cpp).
// ---------------------------------------------------------------------------
// The interned key "children" (import_command.cpp).
extern int32_t gChildrenKey;
bool IsDescendantOf(QVDictInt* node, QVDictInt* root);
int32_t ImportEDLFile(QVFileSpec* file, uint8_t* showAlert);
// True when item b continues item a on the same track and media.
bool ImportItemContinues(const ImportItemInfo* a, const ImportItemInfo* b);
// Merges b into a (a's end, length, out point and keyframes).
void MergeImportItems(ImportItemInfo* a, const ImportItemInfo* b);
// Merges continuing items of the list (in ImportItemTrackCompareProc order)
// until a pass merges nothing.
void MergeContinuingItems(QVPtrList* items);
// Names in the debug log the first line of the list at path (the file of
// spec) that could not be read: the first one the engine refuses when
// engineRefused, else the first line with anything on it (import_refusal.cpp).
void LogUnreadableList(QVFileSpec* file, const char* path, bool engineRefused);

// ---------------------------------------------------------------------------
// The preread source and the B-reel list of an imported list (import_list_reels.cpp).
// ---------------------------------------------------------------------------

// One event of a B-reel list: a stretch of a reel dubbed onto the B reel.
struct BReelDub {
  std::string reel;  // the reel dubbed, by the name the B-reel list gives it
  int32_t src_in;    // where the dub starts on that reel, frames
  int32_t rec_in;    // where it lies on the B reel, frames
  int32_t dur;       // its length, frames
  int32_t fcm;       // frame-code mode of src_in
  // Whether the B-reel list's own replacement note named the reel; a reel
  // field it does not name is the list's (the B-reel list is cut from the
  // list as written, labels and all).
  bool named = false;
};

// Why the B-reel sides of a list stay on their B reel: the B-reel list beside
// the list is used only where it is the list's own.
enum class BReelListFault : uint8_t {
  kNone,        // the list plays no B reel, or its B-reel list is its own
  kMissing,     // no B-reel list lies beside the list
  kUnreadable,  // the file beside the list cannot be read as a list
  kForeign,     // its title is not the one the export gives the list's B-reel list
  kDisagrees,   // it holds no dub where a B-reel side of the list plays
};

// What the reels of an imported list stand for beyond their own fields.
struct ListReels {
  // Reel fields and the names their list's replacement notes give them.
  std::map<std::string, std::string> labels;
  std::vector<BReelDub> dubs;  // the B-reel list's events, by their place on the B reel
  BReelListFault fault = BReelListFault::kNone;
  std::string breel_list_name;    // the file name of the B-reel list looked for
  std::string breel_list_title;   // the title that list has (kForeign)
  int32_t disagreeing_event = 0;  // the first event it holds no dub for (kDisagrees)
  int32_t preread_number = 0;     // the number the list's format gives the preread source; 0 none
  // The events whose side A on that number is a preread: the record tape
  // played into their transition at its own record times, where another
  // event of the list records. Elsewhere the number is a tape's.
  std::set<const Edl*> preread_events;
};

// The title of a list (its title record), or none when it gives no usable
// title (import_driver.cpp).
std::string ListTitle(const Edl* list);

// Whether a reel field of an event of the list is the preread source: a
// label its replacement note names so, or, on side A (sideA) of an event
// that is a preread, the number the list's format gives it.
bool IsPrereadField(const ListReels* reels, const Edl* event, const std::string& reel, bool sideA);

// The tape a reel field of the list stands for: the name the list's
// replacement notes give the label, else the field as it is.
std::string ReelOfField(const ListReels* reels, const std::string& field);

// The tapes the list at path (read at the engine's video standard `standard`)
// gives back when imported: its reel fields, each by the name its
// replacement notes give it. False when it cannot be read.
bool TapesListGivesBack(const char* path, int32_t standard, std::set<std::string>* tapes);

// Whether a reel field of the list is the B reel of the export's B-reel list
// (by its name, or by the name its replacement note gives it).
bool IsBReel(const ListReels* reels, const std::string& reel);
// Gathers the list's reel labels and the preread number of its format (the
// list read from file at path) and, when a reel of it is a B reel, reads the
// B-reel list beside file (read at the engine's video standard `standard`):
// 0 always. The dubs are kept only when that list is the list's own (its
// title, and a dub where each B-reel side of the list starts); otherwise
// they stay empty and the fault says why.
int32_t ReadListReels(QVFileSpec* file, const char* path, const Edl* list, int32_t standard,
                      ListReels* reels);
// The dub that holds the B reel's frames [sourceIn, sourceIn + duration), or
// none.
const BReelDub* FindBReelDub(const ListReels* reels, double sourceIn, double duration);
// The marker comment (a string id) of an event whose B-reel side stays on
// its B reel.
int32_t BReelSideKeptComment(const ListReels* reels);

// ---------------------------------------------------------------------------
// String resources of the import half.
// ---------------------------------------------------------------------------
inline constexpr int32_t kStringImportFileType = 1000;
inline constexpr int32_t kStringDefaultSequenceName = 1002;
inline constexpr int32_t kStringImportCommandTitle = 1007;
inline constexpr int32_t kStringImportProgress = 1029;
inline constexpr int32_t kStringAuxSourceKeyword = 1032;
inline constexpr int32_t kStringImportAlertTitle = 1101;
inline constexpr int32_t kStringImportFailed = 1103;
inline constexpr int32_t kStringUnusableList = 1108;
inline constexpr int32_t kStringEmptyEventNoNumber = 1115;
inline constexpr int32_t kStringEmptyEvent = 1116;
inline constexpr int32_t kStringAllFiles = 1205;
inline constexpr int32_t kStringProblemName = 1221;
inline constexpr int32_t kStringEventsBecameMarkers = 1226;
inline constexpr int32_t kStringOneClipNameTwoReels = 1227;
inline constexpr int32_t kStringZeroLengthEvent = 1228;
inline constexpr int32_t kStringEventNotPlaced = 1232;
inline constexpr int32_t kStringCoveredByLaterEvent = 1233;
inline constexpr int32_t kStringReelFieldShared = 1234;
inline constexpr int32_t kStringReelFieldsSharedAlert = 1235;
// A fade to or from black left out where another fade stands at its edit.
inline constexpr int32_t kStringFadesMeetAtOneEdit = 1236;
inline constexpr int32_t kStringFadesLeftOutAlert = 1237;
inline constexpr int32_t kStringEightBitNamesAlert = 1281;
inline constexpr int32_t kStringLineNotRead = 1251;
inline constexpr int32_t kStringChannelHasNoTrack = 1252;
inline constexpr int32_t kStringChannelsHaveNoTrack = 1253;
inline constexpr int32_t kStringLinesNotReadAlert = 1254;
inline constexpr int32_t kStringUntrackedChannelsAlert = 1255;
inline constexpr int32_t kStringEventLimitAlert = 1256;
inline constexpr int32_t kStringRefusedLineAlert = 1257;
inline constexpr int32_t kStringRefusedEventAlert = 1258;
inline constexpr int32_t kStringReadingStoppedAt = 1259;
inline constexpr int32_t kStringEventEndsBeforeStart = 1291;
inline constexpr int32_t kStringEventsEndingEarlyAlert = 1292;
inline constexpr int32_t kStringSixthUnreadableLineAlert = 1293;
// An item the notes made an empty nested sequence: its marker, and the
// count in the alert.
inline constexpr int32_t kStringPlacedWithoutMedia = 1277;
inline constexpr int32_t kStringWithoutMediaAlert = 1278;
// An item the notes call generated (black, a title, a colour), placed as an
// offline still clip: its marker, and the count in the alert.
inline constexpr int32_t kStringGeneratedAsStill = 1342;
inline constexpr int32_t kStringGeneratedAsStillAlert = 1343;
// A B-reel side that no B-reel list beside the list placed: its marker, and
// the count in the alert.
inline constexpr int32_t kStringBReelListMissing = 1311;
inline constexpr int32_t kStringBReelListMissingAlert = 1312;
// The same where the list beside the list cannot be read, is another list's,
// or holds no dub where a side plays: markers, then the alerts.
inline constexpr int32_t kStringBReelListUnreadable = 1351;
inline constexpr int32_t kStringBReelListForeign = 1352;
inline constexpr int32_t kStringBReelListDisagrees = 1353;
inline constexpr int32_t kStringBReelListUnreadableAlert = 1354;
inline constexpr int32_t kStringBReelListForeignAlert = 1355;
inline constexpr int32_t kStringBReelListDisagreesAlert = 1356;

#endif  // KAVANTA_EDL_PLUGIN_IMPORT_PRIVATE_H
