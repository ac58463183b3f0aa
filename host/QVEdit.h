// Making and editing sequences: sequences and tracks, effects and edits
// (gEditLib), edits onto tracks and transitions (gEditAddLib), clips made
// from media (gClipCreateLib), item changes (gClipAdjustLib), link groups
// (gClipLinkingLib), markers (gClipMarkersLib) and master clips in bins
// (gClipMasterClipLib).
//
// Times are whole frames at the sequence's rate; -2.0 in an edit marks a
// point that is not given. Every clip or sequence handed out is a new
// reference the caller releases.
#ifndef KAVANTA_HOST_QVEDIT_H
#define KAVANTA_HOST_QVEDIT_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// An edit point that the caller does not give.
#define kQVEditTimeUnset (-2.0)

// QVEditAddFull modes: overwrite the mapped tracks, or a new track above the
// mapped one.
enum { kQVEditOverwrite = 2, kQVEditNewTrack = 4 };

// Transition alignments: centred on the edit, starting at the incoming clip,
// ending at the outgoing clip.
enum { kQVAlignCentre = 1, kQVAlignStart = 4, kQVAlignEnd = 5 };

// One entry of an edit's track map: which sequence track takes a channel of
// the clip. Track 0 leaves the channel out.
typedef struct QVEditTrackMapEntry {
  uint8_t kind;  // 1 video, 2 audio
  uint8_t reserved1;
  int16_t track;  // from 1; 0: the channel is not placed
  int32_t reserved4;
} QVEditTrackMapEntry;

// The map has 25 entries: trackMap[n - 1] places channel n of the clip (a
// video clip has one channel, an audio clip one per audio channel).
enum { kQVEditTrackMapEntries = 25 };

// The speed record of QVClipItemSetSpeed (36 bytes, passed by value).
#pragma pack(push, 4)
typedef struct QVClipSpeedRecord {
  uint8_t reserved0;
  uint8_t reverse;  // 1 when the speed is negative
  uint8_t reserved2;
  uint8_t changed;  // 1 when the absolute speed is not 1.0
  uint8_t reserved4[4];
  float speed;    // absolute speed
  double length;  // the item's new length in frames
  uint8_t reserved20;
  uint8_t reverse2;  // 1 when the speed is negative
  uint8_t reserved22[6];
  int32_t reserved28;  // -1
  int32_t reserved32;
} QVClipSpeedRecord;
#pragma pack(pop)

// Called for every effect an effect search visits; a non-zero answer ends
// the search and is its answer.
typedef int32_t (*QVEffectMatchProc)(QVDictInt* effect, void* context);

typedef struct QVEditSuite {
  uint32_t structSize;
  QVDictInt* (*SequenceCreate)(const char* name, const char* presetName, int32_t reserved1,
                               int32_t reserved2, int32_t reserved3);
  int32_t (*SequenceAddTrack)(QVDictInt* sequence, int32_t kind, int32_t reserved1,
                              int32_t reserved2);
  int32_t (*EffectFind)(const char* root, const char* kind, int32_t reserved,
                        QVEffectMatchProc matcher, void* context);
} QVEditSuite;

typedef struct QVEditAddSuite {
  uint32_t structSize;
  int32_t (*AddFull)(QVDictInt* clip, QVDictInt* sequence, int32_t mode,
                     const QVEditTrackMapEntry* trackMap, double sourceIn, double sourceOut,
                     double sourceDuration, double recordIn, double recordOut,
                     double recordDuration, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                     int32_t reserved4);
  int32_t (*CanAddTransition)(QVDictInt* sequence, const QVItemSpec* track, double time,
                              int32_t reserved1, int32_t reserved2, int32_t reserved3);
  int32_t (*AddTransition)(QVDictInt* effect, QVDictInt* sequence, int32_t track, double time,
                           int32_t reserved1, int32_t alignment, int32_t reserved2,
                           int32_t reserved3, int32_t reserved4, int32_t reserved5);
  int32_t (*AddClip)(QVDictInt* clip, QVDictInt* sequence, int32_t mode, int32_t reserved);
} QVEditAddSuite;

typedef struct QVClipCreateSuite {
  uint32_t structSize;
  int32_t (*CreateFromMedia)(QVFileRec* const* file, int32_t flags, QVDictInt** clip);
  int32_t (*CreateStill)(QVDictInt* clip, QVDictInt** still, double at, double reserved,
                         const char* const* name);
  int32_t (*SetInOut)(QVDictInt* clip, double in, double out);
  int32_t (*BeginChange)(QVDictInt* clip, int32_t reserved);
  int32_t (*EndChange)(QVDictInt* clip, double reserved, int32_t error, int32_t commit);
  int32_t (*CreateFromSource)(QVDictInt* source, QVDictInt** clip);
  // The host's order of item specs (kind, then track, then index): -1, 0 or 1. A list
  // procedure (QVCompareProc), so that item spec lists sort and search as the host's do.
  int32_t (*ItemSpecCompare)(const void* left, const void* right, void* refcon);
  int32_t (*CreateFromItem)(QVDictInt* sequence, QVDictInt** clip, int32_t reserved1,
                            QVListRecord* specs, int32_t reserved2);
  // The browser suite's QVClipCreateFromFile, for bundles that do not fetch that suite.
  int32_t (*CreateFromFile)(const QVFileSpec* spec, QVDictInt** clip, int32_t reserved1,
                            int32_t reserved2);
} QVClipCreateSuite;

typedef struct QVClipAdjustSuite {
  uint32_t structSize;
  int32_t (*ItemReplaceSource)(QVDictInt* sequence, const QVItemSpec* spec, QVFileRec* file,
                               int32_t reserved);
  int32_t (*ItemSetSpeed)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved,
                          QVClipSpeedRecord record);
  int32_t (*ItemAddVideoAttribute)(QVDictInt* node, int32_t group, int32_t attribute,
                                   int32_t reserved);
  int32_t (*ItemAddAudioAttribute)(QVDictInt* node, int32_t attribute, int32_t reserved);
  int32_t (*AdjustBegin)(int32_t reserved1, int32_t reserved2, int32_t reserved3);
  int32_t (*AdjustEnd)(int32_t result);
  int32_t (*ReplaceItemSources)(QVDictInt* clip, QVFileRec* const* sources, const QVItemSpec* specs,
                                int32_t count, int32_t reserved);
} QVClipAdjustSuite;

typedef struct QVClipLinkingSuite {
  uint32_t structSize;
  int32_t (*LinkItems)(QVDictInt* sequence, const QVItemSpec* specs, int32_t count);
  int32_t (*GetLinkedItems)(QVDictInt* sequence, const QVItemSpec* spec, QVItemSpec** linked,
                            int32_t* count, int32_t kinds);
} QVClipLinkingSuite;

typedef struct QVClipMarkersSuite {
  uint32_t structSize;
  int32_t (*AddMarker)(QVDictInt* sequence, int32_t reserved1, const char* name, int32_t reserved2,
                       const char* comment, double start, double end, int32_t reserved3,
                       int32_t reserved4);
} QVClipMarkersSuite;

typedef struct QVClipMasterClipSuite {
  uint32_t structSize;
  int32_t (*AddToBin)(QVDictInt* bin, QVDictInt* container, int32_t reserved1, int32_t reserved2,
                      int32_t reserved3, int32_t reserved4);
  int32_t (*UnlinkItem)(QVDictInt* sequence, int32_t reserved, const QVItemSpec* spec);
  int32_t (*RelinkItem)(QVDictInt* masterClip, QVDictInt* item, QVDictInt* sequence,
                        int32_t reserved1, int32_t reserved2);
} QVClipMasterClipSuite;

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
#include <type_traits>

static_assert(sizeof(QVEditTrackMapEntry) == 8);
static_assert(offsetof(QVEditTrackMapEntry, track) == 2);
static_assert(sizeof(QVClipSpeedRecord) == 36);
static_assert(offsetof(QVClipSpeedRecord, reverse) == 1);
static_assert(offsetof(QVClipSpeedRecord, changed) == 3);
static_assert(offsetof(QVClipSpeedRecord, speed) == 8);
static_assert(offsetof(QVClipSpeedRecord, length) == 12);
static_assert(offsetof(QVClipSpeedRecord, reverse2) == 21);
static_assert(offsetof(QVClipSpeedRecord, reserved28) == 28);

extern const QVEditSuite* gEditLib __attribute__((visibility("hidden")));
extern const QVEditAddSuite* gEditAddLib __attribute__((visibility("hidden")));
extern const QVClipCreateSuite* gClipCreateLib __attribute__((visibility("hidden")));
extern const QVClipAdjustSuite* gClipAdjustLib __attribute__((visibility("hidden")));
extern const QVClipLinkingSuite* gClipLinkingLib __attribute__((visibility("hidden")));
extern const QVClipMarkersSuite* gClipMarkersLib __attribute__((visibility("hidden")));
extern const QVClipMasterClipSuite* gClipMasterClipLib __attribute__((visibility("hidden")));

// --- gEditLib ---------------------------------------------------------------
// A new sequence (one video and one audio track) with the rate and frame
// size of the sequence preset of that name, in no bin: a new reference, or
// none (no such preset, out of memory).
inline QVDictInt* QVSequenceCreate(const char* name, const char* presetName, int32_t reserved1,
                                   int32_t reserved2, int32_t reserved3) {
  return gEditLib->SequenceCreate(name, presetName, reserved1, reserved2, reserved3);
}
// Appends an empty track of the kind (1 video, 2 audio).
inline int32_t QVSequenceAddTrack(QVDictInt* sequence, int32_t kind, int32_t reserved1,
                                  int32_t reserved2) {
  return gEditLib->SequenceAddTrack(sequence, kind, reserved1, reserved2);
}
// Calls matcher(effect, context) for every effect under the root path
// root/kind (for instance "transitions"/"video") in tree order: 0 after all,
// or the first non-zero answer.
inline int32_t QVEffectFind(const char* root, const char* kind, int32_t reserved,
                            QVEffectMatchProc matcher, void* context) {
  return gEditLib->EffectFind(root, kind, reserved, matcher, context);
}
// The same with a matcher that takes its own context type.
template <typename C>
requires(!std::is_void_v<C>) inline int32_t
    QVEffectFind(const char* root, const char* kind, int32_t reserved,
                 int32_t (*matcher)(QVDictInt*, C*), C* context) {
  struct Thunk {
    int32_t (*matcher)(QVDictInt*, C*);
    C* context;
    static int32_t Call(QVDictInt* effect, void* self) {
      const Thunk* t = static_cast<const Thunk*>(self);
      return t->matcher(effect, t->context);
    }
  };
  Thunk thunk{matcher, context};
  return gEditLib->EffectFind(root, kind, reserved, &Thunk::Call, &thunk);
}

// --- gEditAddLib ------------------------------------------------------------
// Three-point edit of the clip into the sequence: channel n of the clip goes
// to the track of trackMap[n - 1] (kQVEditTrackMapEntries entries; a video
// entry places the clip's picture wherever it stands in the map). Mode 2
// overwrites what lies on the mapped tracks over the new item's range; mode
// 4 puts the item on a new track above the mapped one. The clip's range is
// its in and out (sourceIn when given); the item starts at recordIn.
inline int32_t QVEditAddFull(QVDictInt* clip, QVDictInt* sequence, int32_t mode,
                             const QVEditTrackMapEntry* trackMap, double sourceIn, double sourceOut,
                             double sourceDuration, double recordIn, double recordOut,
                             double recordDuration, int32_t reserved1, int32_t reserved2,
                             int32_t reserved3, int32_t reserved4) {
  return gEditAddLib->AddFull(clip, sequence, mode, trackMap, sourceIn, sourceOut, sourceDuration,
                              recordIn, recordOut, recordDuration, reserved1, reserved2, reserved3,
                              reserved4);
}
// 0 when an edit (or a clip edge next to a gap or a track end) lies at time
// on the track that `track` names by kind and number; kQVErrTransitionReplaced
// (kQVErrTransitionReplaced) when a transition already stands there (adding
// one replaces it); kQVErrAbsent when there is no clip edge at that time.
inline int32_t QVEditCanAddTransition(QVDictInt* sequence, const QVItemSpec* track, double time,
                                      int32_t reserved1, int32_t reserved2, int32_t reserved3) {
  return gEditAddLib->CanAddTransition(sequence, track, time, reserved1, reserved2, reserved3);
}
// Adds (or replaces) a transition of the effect at the edit at time on track
// number `track` (an audio track when the effect is an audio transition),
// as long as the effect's "duration" seconds at the sequence's rate, aligned
// 1, 4 or 5. 1 when the alignment needs a clip that is not there.
inline int32_t QVEditAddTransition(QVDictInt* effect, QVDictInt* sequence, int32_t track,
                                   double time, int32_t reserved1, int32_t alignment,
                                   int32_t reserved2, int32_t reserved3, int32_t reserved4,
                                   int32_t reserved5) {
  return gEditAddLib->AddTransition(effect, sequence, track, time, reserved1, alignment, reserved2,
                                    reserved3, reserved4, reserved5);
}
// Overwrites the clip between the sequence's In and Out (the clip's In-Out range at the In, 0
// when unset, where the sequence has no Out) onto new tracks
// above the existing ones, one per channel of the clip (mode kQVEditNewTrack only) -> 0;
// kQVErrBadArgument for a clip without video or audio channels, another mode or no sequence.
inline int32_t QVEditAddClip(QVDictInt* clip, QVDictInt* sequence, int32_t mode, int32_t reserved) {
  return gEditAddLib->AddClip(clip, sequence, mode, reserved);
}

// --- gClipCreateLib ---------------------------------------------------------
// A new master clip of the media file *file: a video track when its "flags"
// has 2, one audio track per "audio"[1]/"channels" when it has 1.
inline int32_t QVClipCreateFromMedia(QVFileRec* const* file, int32_t flags, QVDictInt** clip) {
  return gClipCreateLib->CreateFromMedia(file, flags, clip);
}
// A new still clip showing frame `at` of the clip, named *name (a still
// lasts until it is trimmed).
inline int32_t QVClipCreateStill(QVDictInt* clip, QVDictInt** still, double at, double reserved,
                                 const char* const* name) {
  return gClipCreateLib->CreateStill(clip, still, at, reserved, name);
}
// Sets a clip's or sequence's "in" and "out" (-1.0 clears).
inline int32_t QVClipSetInOut(QVDictInt* clip, double in, double out) {
  return gClipCreateLib->SetInOut(clip, in, out);
}
// Bracket a batch of edits of a clip or sequence; the end recomputes its
// "duration" and answers error when it is non-zero.
inline int32_t QVClipBeginChange(QVDictInt* clip, int32_t reserved) {
  return gClipCreateLib->BeginChange(clip, reserved);
}
inline int32_t QVClipEndChange(QVDictInt* clip, double reserved, int32_t error, int32_t commit) {
  return gClipCreateLib->EndChange(clip, reserved, error, commit);
}

// --- gClipAdjustLib ---------------------------------------------------------
// The item at spec plays file from now on (its in and out kept; its master
// clip is the file's).
inline int32_t QVClipItemReplaceSource(QVDictInt* sequence, const QVItemSpec* spec, QVFileRec* file,
                                       int32_t reserved) {
  return gClipAdjustLib->ItemReplaceSource(sequence, spec, file, reserved);
}
// Sets the item's speed; its end moves to its start + record.length.
inline int32_t QVClipItemSetSpeed(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved,
                                  QVClipSpeedRecord record) {
  return gClipAdjustLib->ItemSetSpeed(sequence, spec, reserved, record);
}
// Makes group/attribute {"value" 100.0, "keyframe" []} in the node (keys
// interned with QVDictMakeKey), unless one is there.
inline int32_t QVClipItemAddVideoAttribute(QVDictInt* node, int32_t group, int32_t attribute,
                                           int32_t reserved) {
  return gClipAdjustLib->ItemAddVideoAttribute(node, group, attribute, reserved);
}
// Makes the audio level attribute {"value" 1.0, "keyframe" []}: node is the
// item's attribute node itself ("volume" of a track item), which receives
// "value" and "keyframe" unless they are there; given a track item instead,
// the attribute is made under the key in it.
inline int32_t QVClipItemAddAudioAttribute(QVDictInt* node, int32_t attribute, int32_t reserved) {
  return gClipAdjustLib->ItemAddAudioAttribute(node, attribute, reserved);
}

// Bracket a batch of source replacements; the end refreshes what changed and answers result.
inline int32_t QVClipAdjustBegin(int32_t reserved1, int32_t reserved2, int32_t reserved3) {
  return gClipAdjustLib->AdjustBegin(reserved1, reserved2, reserved3);
}
inline int32_t QVClipAdjustEnd(int32_t result) { return gClipAdjustLib->AdjustEnd(result); }
// Each item at specs[k] of the clip plays sources[k] from now on (in and out kept): 0, or the
// first failure (the items before it are changed).
inline int32_t QVClipReplaceItemSources(QVDictInt* clip, QVFileRec* const* sources,
                                        const QVItemSpec* specs, int32_t count, int32_t reserved) {
  return gClipAdjustLib->ReplaceItemSources(clip, sources, specs, count, reserved);
}

// --- gClipLinkingLib --------------------------------------------------------
// Links the count items into one link group (the first leads it).
inline int32_t QVClipLinkItems(QVDictInt* sequence, const QVItemSpec* specs, int32_t count) {
  return gClipLinkingLib->LinkItems(sequence, specs, count);
}
// The items of the link group of the item at spec, itself included, video tracks before audio
// tracks, each track in item order: *linked is a new host block of *count specs (the caller
// releases it). An item outside any group answers 0 with no block and a count of 0. kinds 7
// takes every kind of item. kQVErrBadArgument for bad arguments, kQVErrNoItem when no clip item
// stands at spec.
inline int32_t QVClipGetLinkedItems(QVDictInt* sequence, const QVItemSpec* spec,
                                    QVItemSpec** linked, int32_t* count, int32_t kinds) {
  return gClipLinkingLib->GetLinkedItems(sequence, spec, linked, count, kinds);
}

// --- gClipMarkersLib --------------------------------------------------------
// Appends a marker {name, comment, start, end} to the sequence's "markers".
inline int32_t QVClipAddMarker(QVDictInt* sequence, int32_t reserved1, const char* name,
                               int32_t reserved2, const char* comment, double start, double end,
                               int32_t reserved3, int32_t reserved4) {
  return gClipMarkersLib->AddMarker(sequence, reserved1, name, reserved2, comment, start, end,
                                    reserved3, reserved4);
}

// --- gClipMasterClipLib -----------------------------------------------------
// Adds to the bin's "children" the master clips of the media that the
// container's items play (sequences in it walked), each once, skipping those
// already in the bin.
inline int32_t QVMasterClipAddToBin(QVDictInt* bin, QVDictInt* container, int32_t reserved1,
                                    int32_t reserved2, int32_t reserved3, int32_t reserved4) {
  return gClipMasterClipLib->AddToBin(bin, container, reserved1, reserved2, reserved3, reserved4);
}

// The item at spec of the sequence stops being a use of its master clip ("masterClip" is
// removed): 0, kQVErrBadArgument for bad arguments, kQVErrNoItem when no clip item stands at spec.
inline int32_t QVMasterClipUnlinkItem(QVDictInt* sequence, int32_t reserved,
                                      const QVItemSpec* spec) {
  return gClipMasterClipLib->UnlinkItem(sequence, reserved, spec);
}
// The item (a track item of the sequence) becomes a use of the master clip: its "masterClip"
// holds the clip. kQVErrBadArgument when the clip or the item is not a node.
inline int32_t QVMasterClipRelinkItem(QVDictInt* masterClip, QVDictInt* item, QVDictInt* sequence,
                                      int32_t reserved1, int32_t reserved2) {
  return gClipMasterClipLib->RelinkItem(masterClip, item, sequence, reserved1, reserved2);
}

// A new clip (subtype 4) of the items of the sequence listed in specs (a host list of
// QVItemSpec records): it plays the media of the first listed item from that item's "in" to
// its "out" and carries the item's name. 0 and a new reference; kQVErrBadArgument for bad arguments
// or an empty list, kQVErrNoItem when the first spec names no clip item playing a media file.
inline int32_t QVClipCreateFromItem(QVDictInt* sequence, QVDictInt** clip, int32_t reserved1,
                                    QVListRecord* specs, int32_t reserved2) {
  return gClipCreateLib->CreateFromItem(sequence, clip, reserved1, specs, reserved2);
}

// A new clip playing the source (an item's source: a media file record, a
// sequence or an effect definition) -> 0 and a new reference.
inline int32_t QVClipCreateFromSource(QVDictInt* source, QVDictInt** clip) {
  return gClipCreateLib->CreateFromSource(source, clip);
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVEDIT_H
