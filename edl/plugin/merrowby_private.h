// Private interface of the bundle Merrowby: the records one export run keeps,
// the globals both halves share, and every function the export road's steps
// call across files. The plug-in reaches the engine only through quil.h and
// the host only through host/.
//
// Where each group is defined is noted above it, so that every function has
// exactly one home.
#ifndef KAVANTA_EDL_PLUGIN_MERROWBY_PRIVATE_H
#define KAVANTA_EDL_PLUGIN_MERROWBY_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "edl/engine/quil.h"
#include "host/QVHost.h"
#include "platform/core/kvcore.h"

// The clip iterator's record handed to ExportItemIterator (the host's type).
struct ItemIterateInfoRec;

// ---------------------------------------------------------------------------
// Globals (entry.cpp, except where noted).
// ---------------------------------------------------------------------------
// The plug-in file object: kept by either half at start-up (4,12); every
// string, dialog and menu resource of the bundle is read through it.
extern void* gFile;
// Texts of the list file type for the save dialog (export_command.cpp).
extern const char* gNorvoExt;   // "TEXT"
extern const char* gWinEDLExt;  // "edl"

// ---------------------------------------------------------------------------
// Records of one export run.
// ---------------------------------------------------------------------------

// A stretch of a main-track item covered by an upper-track item; its list
// keeps the records ordered by `from` (CutOutCompareProc, CutOutFreeProc).
struct CutOut {
  double from;
  double to;
};

// Audio tracks whose list channel an export keeps (ExportContext::audio_map).
inline constexpr int32_t kMaxAudioTracks = 99;
// Video tracks an export names when it leaves them out.
inline constexpr int32_t kMaxVideoTracks = 99;

// Track bits of a collected item.
inline constexpr int32_t kTrackBitsMainVideo = 1;
inline constexpr int32_t kTrackBitsUpperVideo = 2;
inline constexpr int32_t kTrackBitsA1 = 4;
inline constexpr int32_t kTrackBitsA2 = 8;
inline constexpr int32_t kTrackBitsA3 = 16;
inline constexpr int32_t kTrackBitsA4 = 32;

// Media problems of an item (TrackItemInfo::problem_flags).
inline constexpr uint16_t kProblemEmptyReel = 1;  // the media file's reel name is empty
inline constexpr uint16_t kProblemNoReel = 2;     // the media file gives no reel name

// One track item as collected for the export. A zero-filled host block owned
// by the pointer list holding it (TrackItemInfoFreeProc releases what it
// holds). The record starts with the item's spec, so a pointer to it serves
// wherever the host wants a QVItemSpec. Records are compared by identity or
// by named fields (SameTrackItem), never byte for byte: the layout has padding.
struct TrackItemInfo {
  QVItemSpec spec;   // track kind 1 video / 2 audio, track number, item index
  double start;      // sequence time where the item's own part starts
  double end;        // sequence time where the item's own part ends
  double start_wt;   // start including the head transition (<= start)
  double end_wt;     // end including the tail transition (>= end)
  double in;         // source time at start
  double out;        // source time at end
  double in_wt;      // source time at start_wt
  double out_wt;     // source time at end_wt
  double ref_start;  // start, end, in and out as collected: the reference
  double ref_end;    //   for later re-timing
  double ref_in;
  double ref_out;
  double head_point;         // where a cut replaces the head transition; -1.0 once dropped
  double tail_point;         // the same for the tail transition
  QVTimeValue src_timecode;  // start timecode of the item's source
  int32_t track_bits;        // kTrackBits*: 1 main video, 2 upper video, 4..32 A1..A4, 0 other
  float speed;               // 1.0 unless the host says otherwise; negative reversed; 0 stills
  int32_t speed_extra;       // last output of QVClipItemGetSpeed; non-zero gets a note
  uint8_t reversed;          // reverse flag of QVClipItemGetSpeed
  QVFileRec* file;           // the item's media file (owned reference)
  QVDictInt* item;           // the track item (owned reference)
  char* name;                // clip or file name (owned host string)
  char* reel;                // full reel name (owned host string)
  uint8_t b_side;            // 1: incoming side of a transition, or a key
  QVPtrList* cut_outs;       // CutOut records, ordered by from (owned)
  uint8_t pair_side;         // 0 goes with side A, 1 with side B (grouping)
  int16_t problem_count;     // media problems met while collecting
  uint16_t problem_flags;    // kProblem* bits
  int32_t item_kind;         // the iterator's kind: 1 video, 2 audio, 4 other media
};

// The state of one export run: zero-filled by the driver at the start and
// handed to every step that collects items and builds events.
struct ExportContext {
  QVDictInt* sequence;          // the exported sequence (borrowed)
  Edl* head;                    // title record of the list being built
  Edl* tail;                    // last event appended
  void* plugin_file;            // resource texts of the notes are read through it
  QVPtrList* items;             // TrackItemInfo of the main video track and mapped audio tracks
  QVPtrList* upper_items;       // TrackItemInfo of the upper video track; none with mainVideoOnly
  int32_t fcm;                  // FCM of the list's start timecode (record FCM)
  double frame_base;            // the sequence's "framebase"
  double start_frames;          // frames of the list start timecode, added to record times
  int32_t time_base;            // the list start's time base: the sequence's rate (2997 NTSC)
  double merged_clip_frame[8];  // times of the merged clip being expanded
  uint8_t omit_transitions;     // option "omitTransitions"
  uint8_t merged_clip_pending;  // 1 while the first item of an expanded merged clip is awaited
  uint8_t combine;              // 1 when "sorting" is 1 or 2
  int8_t target_track;          // video track exported as the main track
  int8_t audio_map[kMaxAudioTracks];  // audio track t at [t - 1]: list channel 1..4, 0 none
  uint8_t effect_comments;
  uint8_t standard_effect_names;  // "_rt_StdrdEffectNames" (true when absent)
  uint8_t clip_name_comments;
  int32_t clip_or_file_name;  // 0: media file's display name, else the clip's name
  uint8_t video_level_comments;
  uint8_t audio_level_comments;
  uint8_t filter_comments;
  uint8_t item_comments;
  int32_t item_comments_type;  // "comment1".."comment6" for 0..5
  uint8_t alerts_allowed;      // 1 at the start; cleared once any alert was shown
  uint8_t had_audio;           // set when an audio item was collected
  int32_t format;              // the public format being written
  // Audio tracks with items that go to no channel the format carries (none
  // chosen, or one above the format's count), at [t - 1], and the audio items
  // of those tracks that the list leaves out.
  uint8_t left_out_track[kMaxAudioTracks];
  int32_t left_out_events;
  // Video tracks above the one flattened onto the main track, which a list
  // cannot carry, at [t - 1], and the items of those tracks.
  uint8_t left_out_video_track[kMaxVideoTracks];
  int32_t left_out_video_items;
  // Items of the exported video tracks that play a nested sequence: a list
  // names tapes only, so each is written as black.
  int32_t nested_as_black;

  // Speeds the list's speed field cannot hold, each noted on its event: how
  // many, the record in (frames) of the first and its speed as it stands.
  int32_t standard;  // the engine's video standard of the list

  int32_t clamped_speeds;
  int32_t first_clamped_at;
  char first_clamped_speed[16];
};

// What an export run that succeeded tells the user afterwards.
struct ExportOutcome {
  uint8_t had_audio = 0;      // audio items went into the list
  uint8_t reads_as_drop = 0;  // non-drop times in a list whose timecodes read as drop frame
  int32_t channels = 0;       // audio channels the format carries
  int32_t left_out_events = 0;
  uint8_t left_out_track[kMaxAudioTracks] = {};
  int32_t left_out_video_items = 0;
  uint8_t left_out_video_track[kMaxVideoTracks] = {};
  int32_t nested_as_black = 0;
  // Tapes whose names the list writes otherwise, with no note that gives
  // them back ("777, 12"); empty for none.
  std::string renamed_tapes;
};

// Comment kinds of AddItemComments.
enum CommentKind : int32_t {
  ClipNameA,
  ClipNameB,
  KeyClipName,
  ItemComment,
  EffectName,
  VideoLevel,
  AudioLevel,
  FilterNames,
  ReelNameA,
  ReelNameB,
  ItemKindNote,
  MediaProblems
};

// Sides of an event.
inline constexpr int32_t kSideA = 0;
inline constexpr int32_t kSideB = 1;
inline constexpr int32_t kSideNone = -1;

// ---------------------------------------------------------------------------
// String, dialog and menu resources of the bundle.
// ---------------------------------------------------------------------------
inline constexpr int32_t kMenuImportCommand = 9050;
inline constexpr int32_t kMenuExportCommand = 9051;
inline constexpr int32_t kDialogExportOptions = 1000;
inline constexpr int32_t kDialogImportOptions = 1001;
inline constexpr int32_t kStringDisplayName = 1215;

// ---------------------------------------------------------------------------
// Plug-in entry and shared helpers (entry.cpp).
// ---------------------------------------------------------------------------
extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t version,
                                                                      int32_t selector, void* lib,
                                                                      void* object);
// Command callbacks of the two halves.
int32_t ExportPluginMainEntry(int32_t message, int32_t kind, QVDictInt* params,
                              void* refcon);  // export_command.cpp
int32_t ImportPluginMainEntry(int32_t message, int32_t kind, QVDictInt* params,
                              void* refcon);  // import_command.cpp

// Replaces every CR and LF of text by replacement; true when one was replaced.
bool RemoveIllegalCharacters(char* text, char replacement);
// Audio channels a public list format carries: 4 or 2.
int32_t FormatAudioChannels(int32_t publicFormat);
// Whether a public list format's timecodes can say non-drop frame; those of
// Sony 900, 910 and 5000 cannot, and their lists read as drop frame.
bool FormatMarksNonDrop(int32_t publicFormat);
// A zero-filled host block of size bytes with one reference, or none.
void* NewZeroBlock(std::size_t size);
// Releases a chain of dtdata option records from the first.
void ReleaseDtdataChain(dtdata* first);
// Text goes into a record's fixed field cut to fit and always ended by a NUL;
// none gives an empty field.
using kv::core::CopyToField;

// ---------------------------------------------------------------------------
// List options and per-sequence settings (options.cpp).
// ---------------------------------------------------------------------------
// Creates or repairs "prefs"/"export"/"EDL": 0 or the first host error.
int32_t InitEDLOptions();
// Prepares the sequence's "RUNTIME"/"_rt_EDL_props" at the start of an export
// run inside its own silent undo group: 0, 34 when the node cannot be made,
// or the first host error.
int32_t PrepareSequenceSettings(QVDictInt* sequence);
// The list title as a new host string (caller releases), or none.
int32_t GetEdlTitleName(QVDictInt* sequence, char** title);

// ---------------------------------------------------------------------------
// Export driver (export_driver.cpp, except MakeReelName: export_names.cpp).
// ---------------------------------------------------------------------------
int32_t ExportEDLFile(void* pluginFile, QVDictInt* sequence, QVFileSpec* spec, int32_t frameBase,
                      uint8_t* alertsAllowed, ExportOutcome* outcome);
int32_t GetSelectedSequence(QVDictInt** sequence);
int32_t AskExportFileSpec(const char* defaultName, int32_t promptId, QVFileSpec* spec);
char* NewFullPathFromFileSpec(QVFileSpec* spec);
void ShowEventTimecodeAlert(double frames, int8_t trackKind, int32_t fcm);
// Keeps at most 8 ASCII letters and digits of name, in order; reel holds at
// least 9 bytes and is always ended by a NUL.
void MakeReelName(const char* name, char* reel);
int32_t TimebaseToFcmCode(int32_t timebase, uint8_t dropFrame, const ExportContext* context);

// ---------------------------------------------------------------------------
// Track item collection and flattening (export_collect.cpp).
// ---------------------------------------------------------------------------
int32_t ExportItemIterator(QVDictInt* item, ExportContext* context, ItemIterateInfoRec* info);
int32_t ItemCompareProc(const void* a, const void* b, void* refcon);
void TrackItemInfoFreeProc(void* record, void* refcon);
bool RangesOverlap(double a0, double a1, double b0, double b1);
void DropItemTransitions(QVPtrList* list, int32_t index, bool head, bool tail);
int32_t DropListTransitions(QVPtrList* list, ExportContext* context);

// ---------------------------------------------------------------------------
// Duplicate reels and long lists after export (export_after.cpp).
// ---------------------------------------------------------------------------
// The list lies in listFile when one is given (the replacement the export
// writes before it takes the chosen file's place), else in spec; B-reel
// lists are named after spec either way.
int32_t ResolveDuplicateReels(void* pluginFile, QVFileSpec* spec, int32_t publicFormat,
                              int32_t sortMode, uint8_t* alertsAllowed,
                              QVFileSpec* listFile = nullptr);
int32_t SplitLongEdl(QVFileSpec* spec, int32_t publicFormat);

// ---------------------------------------------------------------------------
// Error reporting (errors.cpp).
// ---------------------------------------------------------------------------
// One row of the engine error -> host code table.
struct QuilErrorRow {
  int16_t engine_error;
  int32_t host_code;
  int32_t message;  // string id; 0 none; kMessageByHalf: 1103 import, 1102 export
};
inline constexpr int32_t kMessageByHalf = -1;
// The host code and message string of an engine error number (a number
// without a row of its own falls under the last, general row).
QuilErrorRow QuilErrorLookup(int16_t engineError);
// The host code of the engine's last error; with show and a non-zero code the
// alert is shown first (export or import title).
int32_t QuilErrToQVErr(uint8_t show, uint8_t import);
void ShowEdlErrorMessage(int32_t titleId, int32_t messageId);

// ---------------------------------------------------------------------------
// Grouping items into events (export_grouping.cpp).
// ---------------------------------------------------------------------------
int32_t AddAudioEvents(ExportContext* context, int32_t* progressCounter, int32_t progress);

// ---------------------------------------------------------------------------
// Export options dialog (export_dialog.cpp).
// ---------------------------------------------------------------------------
int32_t BuildAudioMapControls(QVView* container, QVDictInt* audiomap, int32_t channels);
int32_t ExportOptionsDialogProc(int32_t messageClass, int32_t code, QVDictInt* data, void* dialog);
int32_t MyStringCompare(const char* a, const char* b);

// ---------------------------------------------------------------------------
// Notes and comments (export_notes.cpp).
// ---------------------------------------------------------------------------
// Lines of a note: at most this many characters, then CR LF.
inline constexpr std::size_t kNoteLineChars = 77;
int32_t AddEdlNote(Edl* event, const char* text, int32_t append);
int32_t AddResourceNote(Edl* event, const char* text, int32_t stringId, ExportContext* ctx);
int32_t AddItemComments(TrackItemInfo* item, CommentKind kind, int32_t side, ExportContext* ctx,
                        Edl* event);
int32_t FormatLevelNote(double time, float level, bool audio, ExportContext* ctx, char** textOut,
                        const TrackItemInfo* item);
double SideSourceStart(const TrackItemInfo* item, const Edl* event);
// A level (an audio level, a video opacity): "value" of node, or of the keyframe at index of a
// keyframe list node (index 0: of node itself), which the host keeps as a 32-bit or a 64-bit
// floating-point number (a project file stores either); 0 or the host's error.
int32_t GetLevelValue(QVDictInt* node, int32_t index, float* value);

// ---------------------------------------------------------------------------
// Track items to engine events (export_events.cpp).
// ---------------------------------------------------------------------------
// members: side A, its partners, side B, its partners, ended by a null pointer
// (any length).
int32_t ItemToEdlEvent(ExportContext* ctx, TrackItemInfo* a, TrackItemInfo* b,
                       TrackItemInfo* const* members, double length, int16_t type,
                       int32_t trackBits);
// Appends a copy of the template to the context's list with the next event
// number; the notes and option records move to the new event, so the
// template can be filled again.
int32_t AppendEdlEvent(ExportContext* ctx, Edl* templ);
// Releases the notes and the (short) extension a local event template still
// holds, for a template given up without being appended.
void ReleaseEdlTemplate(Edl* templ);
// The source frame a list gives for a source time: the frame the time lies
// in, or the frame it lies on within the float error of a speed.
int32_t SourceFrame(double sourceTime);
// The source frame a reversed side's playback starts at, the top of its
// media: its low end (a source time) raised by what it plays over its record
// length at its speed. The import lays the media below that top to the
// fraction of a frame, so that the top a list gives comes back as it was.
int32_t ReversedSourceFrame(double lowEnd, float speed, double recordLength);
int32_t MakeM2SpeedRecord(float speed, const QVTimeValue* srcTimecode, Edl* event, int32_t side);
// Notes every event whose speed the format's speed field cannot hold (the
// writer puts the most it holds there) and counts them in the context for
// the export's alert. timeBase: the list's, as its start timecode counts.
int32_t NoteClampedSpeeds(ExportContext* ctx, int32_t format, int32_t timeBase);
bool ItemsInSync(const TrackItemInfo* p, const TrackItemInfo* q, double* dStart, double* dStartWt,
                 double* dEnd, double* dEndWt);
// The list frame (in the frame code the side's FCM names) of the source frame that item x shows
// where its item time has played source frames (speed x item time, counted as the sequence
// counts) past its in at speed 1, given its media's start timecode frames. Where the media, its
// timecode and the list count alike, that is start + source, to the fraction a speed puts it at.
// Otherwise it is the label the media's own timecode gives the frame shown at that moment, with
// its hours, minutes and seconds kept and its frames within the second converted to the list's
// (a drop-frame list takes a label it skips as the next it has), in whole frames.
double ListSourceFrame(const ExportContext* ctx, const TrackItemInfo* x, double source,
                       double start);
// The FCM code of the side that plays x: the source's own frame code where the list names it so,
// the list's where its labels are converted.
int32_t SourceFcm(const ExportContext* ctx, const TrackItemInfo* x);
// The frames that the side's out, named from the frame x shows at the side's out edge (its in
// plus length record frames at speed 1), lies beyond its in plus length: 0 wherever the list
// names x's source in its own count, and for a side at another speed (its source out runs at its
// speed).
int32_t SourceOutExtra(const ExportContext* ctx, const TrackItemInfo* x, double start,
                       int32_t sourceIn, int32_t length);
// True when x is the record r, or a record of the same item with the same
// named fields (end left out when ignoreEnd is set).
bool SameTrackItem(const TrackItemInfo* r, const TrackItemInfo* x, bool ignoreEnd);

// ---------------------------------------------------------------------------
// Key events for upper-track items (export_keys.cpp).
// ---------------------------------------------------------------------------
int32_t AddEdlEventForItem(ExportContext* ctx, TrackItemInfo* key, TrackItemInfo* background);
int32_t FinishKeyEvent(ExportContext* ctx, TrackItemInfo* key, TrackItemInfo* background,
                       Edl* templ);

// ---------------------------------------------------------------------------
// Item names, reels and transition points (export_names.cpp).
// ---------------------------------------------------------------------------
int32_t FillItemNamesAndReel(QVDictInt* item, QVDictInt* fileItem, TrackItemInfo* info,
                             ExportContext* ctx);
bool GetItemMediaKind(QVDictInt* item, bool* kindZero, bool* otherKind);
int32_t GetTransitionPoints(QVDictInt* sequence, const QVItemSpec* transition,
                            const QVItemSpec* item, double* headOut, double* tailOut);
int32_t CutOutCompareProc(const void* a, const void* b, void* refcon);
void CutOutFreeProc(void* element, void* refcon);

#endif  // KAVANTA_EDL_PLUGIN_MERROWBY_PRIVATE_H
