// Clips, sequences, tracks and track items: the clip suite (gClipLib), the
// clip iterator (gClipIteratorLib), timing (gClipTimingLib), attributes
// (gClipAttributesLib), properties (gClipPropertiesLib), media
// (gClipMediaLib) and speed (gClipSpeedLib).
//
// Times are whole frames at the sequence's rate. A transition is an item of
// its track standing between the two clips it joins (item index i joins
// i - 1 and i + 1); gaps are not items. An item's in and out are item time
// before speed: at speed s the media frame shown at item time t is s x t.
#ifndef KAVANTA_HOST_QVCLIP_H
#define KAVANTA_HOST_QVCLIP_H

#include "host/QVTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Track kinds of an item spec and of a walk.
enum { kQVTrackVideo = 1, kQVTrackAudio = 2 };
// Media kinds the iterator hands its callback: a video item (media or
// generated), an audio item, an item of another media kind (stills, graphics).
enum { kQVItemKindVideo = 1, kQVItemKindAudio = 2, kQVItemKindOther = 4 };
// Item "type" values in a track's "clip" list.
enum { kQVItemTypeClip = 1, kQVItemTypeTransition = 3 };
// Iterator flags: only selected items.
enum { kQVIterateSelectedOnly = 0x02 };
// Property bits of QVClipItemGetPropertyBits.
enum { kQVItemPropertyStill = 0x02, kQVItemPropertyFreeze = 0x40 };
// A flag of QVClipHasUnexportableMedia with a spec: media cut short counts too.
enum { kQVUnexportableCutShort = 0x01 };

// What the iterator tells its callback about one item.
typedef struct ItemIterateInfoRec {
  int32_t kind;  // kQVItemKind...
  double start;
  double end;
  double start_wt;
  double end_wt;
  double in;
  double out;
  double in_wt;
  double out_wt;
  struct {
    QVDictInt* container;  // the sequence or clip being walked (borrowed)
    QVItemSpec spec;       // the item's place in it
  } position;
} ItemIterateInfoRec;

// Called once per item in walk order; a non-zero answer ends the walk and is
// the walk's answer.
typedef int32_t (*QVClipIterateProc)(QVDictInt* item, void* context, ItemIterateInfoRec* info);
// Called once per clip, sequence, bin and effect item of the open projects with the item's
// subtype; a non-zero answer ends the walk and is the walk's answer.
typedef int32_t (*QVProjectIterateProc)(QVDictInt* item, void* context, int32_t subtype);

typedef struct QVClipSuite {
  uint32_t structSize;
  int32_t (*ItemSpecMake)(QVItemSpec* spec, int32_t kind, int32_t track, int32_t index);
  QVDictInt* (*GetItemAtSpec)(QVDictInt* clip, const QVItemSpec* spec);
  int32_t (*GetTrackCount)(QVDictInt* clip, int32_t kind);
  QVDictInt* (*GetTrack)(QVDictInt* clip, int32_t kind, int32_t index);
  int32_t (*TrackGetItemCount)(QVDictInt* track);
  QVDictInt* (*TrackGetItem)(QVDictInt* track, int32_t index);
  int32_t (*TrackGetItemAtTime)(QVDictInt* sequence, const QVItemSpec* track, double time);
  int32_t (*GetTargetTrack)(QVDictInt* sequence, int32_t kind, int32_t flags);
  int32_t (*IsSequence)(QVDictInt* item);
  int32_t (*GetChannelCount)(QVDictInt* clip, int32_t kind);
  QVDictInt* (*GetProject)(QVDictInt* item);
} QVClipSuite;

typedef struct QVClipIteratorSuite {
  uint32_t structSize;
  int32_t (*IterateItems)(QVDictInt* clip, QVClipIterateProc callback, void* context, int32_t kind,
                          int32_t track, int32_t flags);
  int32_t (*IterateProjects)(int32_t reserved, QVProjectIterateProc callback, void* context,
                             int32_t flags);
} QVClipIteratorSuite;

typedef struct QVClipTimingSuite {
  uint32_t structSize;
  int32_t (*GetStartEnd)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved1,
                         double* start, double* end, void* reserved2, void* reserved3,
                         int32_t withTransitions);
  int32_t (*GetEditPoints)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved1,
                           int32_t reserved2, double* editStart, double* editEnd);
  int32_t (*GetTransitionPoint)(QVDictInt* sequence, const QVItemSpec* transition, double* point);
  int32_t (*GetSourceTime)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved, double t,
                           double* source, int32_t flags);
  int32_t (*GetSourceTimecode)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved,
                               double* frames, int32_t flags);
  int32_t (*GetInOut)(QVDictInt* item, int32_t reserved1, double* in, double* out, void* reserved2,
                      void* reserved3, double* duration, int32_t flags);
  int32_t (*GetMediaInOut)(QVDictInt* item, const QVItemSpec* spec, int32_t reserved1, double* in,
                           double* out, void* reserved2, void* reserved3, double* end,
                           int32_t flags);
  int32_t (*GetRate)(QVDictInt* clip, const QVItemSpec* spec, int32_t base, double* rate,
                     uint8_t* ntsc, int32_t kind);
  int32_t (*ItemGetRate)(QVDictInt* item, int32_t base, double* rate, uint8_t* ntsc, int32_t kind);
} QVClipTimingSuite;

// Rate kinds of QVClipGetRate and QVClipItemGetRate.
enum { kQVRateAudio = 2, kQVRateVideo = 4 };

typedef struct QVClipAttributesSuite {
  uint32_t structSize;
  int32_t (*GetAttributeState)(QVDictInt* sequence, const QVItemSpec* spec, int32_t head);
  int32_t (*KeyframeInterpolate)(QVDictInt* keyframes, double t, double span, float* value,
                                 void* scratch);
  int32_t (*HasAttribute)(QVDictInt* sequence, int32_t attribute, uint8_t* present);
} QVClipAttributesSuite;

typedef struct QVClipPropertiesSuite {
  uint32_t structSize;
  int32_t (*GetPropertyBits)(QVDictInt* item, uint32_t mask, uint32_t* bits);
  int32_t (*IsActive)(QVDictInt* item);
  int32_t (*IsGenerated)(QVDictInt* item);
  char* (*GetName)(QVDictInt* item);
  char* (*GetSourceName)(QVDictInt* item);
  int32_t (*KeyframeInterpolate)(QVDictInt* keyframes, double t, double span, float* value,
                                 void* scratch);
} QVClipPropertiesSuite;

typedef struct QVClipItemHistorySuite {
  uint32_t structSize;
  int32_t (*ItemHistoryRecord)(QVDictInt* item, int32_t flags);
} QVClipItemHistorySuite;

typedef struct QVClipMediaSuite {
  uint32_t structSize;
  int32_t (*GetMedia)(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved1,
                      QVTimeValue* startTimecode, int32_t reserved2);
  int32_t (*GetMediaTime)(QVDictInt* item, int32_t reserved1, double offset, double* mediaTime,
                          int32_t reserved2);
  int32_t (*HasUnexportableMedia)(QVDictInt* sequence, const QVItemSpec* spec, int32_t flags);
  // The media files of a clip's items, or of the one item at spec: a new list
  // whose entries (type 7) are the file records, each file once.
  int32_t (*GetMediaFiles)(QVDictInt* clip, const QVItemSpec* spec, QVDictInt** files,
                           int32_t flags);
  QVListRecord* (*GetSelectedItems)(QVDictInt* sequence, int32_t reserved1, uint32_t kinds,
                                    int32_t reserved2, int32_t reserved3, int32_t reserved4);
} QVClipMediaSuite;

typedef struct QVClipSpeedSuite {
  uint32_t structSize;
  int32_t (*GetSpeed)(QVDictInt* item, uint8_t* reversed, float* speed, int32_t* blending,
                      int32_t* variable, int32_t flags);
} QVClipSpeedSuite;

typedef struct QVMulticlipSuite {
  uint32_t structSize;
  int32_t (*IsMulticlip)(QVDictInt* item, int32_t flags);
} QVMulticlipSuite;

typedef struct QVClipViewersSuite {
  uint32_t structSize;
  int32_t (*CloseViewers)(QVDictInt* clip);
  int32_t (*ReleaseFileRefs)(QVDictInt* clip);
  int32_t (*ReleaseFileRefs2)(QVDictInt* clip);
} QVClipViewersSuite;

typedef struct QVClipCommandsSuite {
  uint32_t structSize;
  int32_t (*ClipOpenInViewer)(QVDictInt* clip, int32_t reserved1, int32_t reserved2);
  int32_t (*CommandRun)(const char* name, int32_t command, QVDictInt* sequence, QVDictInt* results,
                        int32_t reserved);
} QVClipCommandsSuite;

typedef struct QVProjectItemTableSuite {
  uint32_t structSize;
  int32_t (*ProjectItemIsValid)(QVDictInt* item);
} QVProjectItemTableSuite;

#ifdef __cplusplus
}  // extern "C"

#include <type_traits>

extern const QVClipSuite* gClipLib __attribute__((visibility("hidden")));
extern const QVClipIteratorSuite* gClipIteratorLib __attribute__((visibility("hidden")));
extern const QVClipTimingSuite* gClipTimingLib __attribute__((visibility("hidden")));
extern const QVClipAttributesSuite* gClipAttributesLib __attribute__((visibility("hidden")));
extern const QVClipPropertiesSuite* gClipPropertiesLib __attribute__((visibility("hidden")));
extern const QVClipMediaSuite* gClipMediaLib __attribute__((visibility("hidden")));
extern const QVClipItemHistorySuite* gClipItemHistoryLib __attribute__((visibility("hidden")));
extern const QVClipSpeedSuite* gClipSpeedLib __attribute__((visibility("hidden")));
extern const QVMulticlipSuite* gMulticlipLib __attribute__((visibility("hidden")));
extern const QVClipViewersSuite* gClipViewersLib __attribute__((visibility("hidden")));
extern const QVClipCommandsSuite* gClipCommandsLib __attribute__((visibility("hidden")));
extern const QVProjectItemTableSuite* gProjectItemTableLib __attribute__((visibility("hidden")));

// --- gClipLib -------------------------------------------------------------
inline int32_t QVItemSpecMake(QVItemSpec* spec, int32_t kind, int32_t track, int32_t index,
                              int32_t = 0) {
  return gClipLib->ItemSpecMake(spec, kind, track, index);
}
// The track item at the spec, transitions included: a new reference or none.
inline QVDictInt* QVClipGetItemAtSpec(QVDictInt* clip, const QVItemSpec* spec) {
  return gClipLib->GetItemAtSpec(clip, spec);
}
inline int32_t QVClipGetTrackCount(QVDictInt* clip, int32_t kind) {
  return gClipLib->GetTrackCount(clip, kind);
}
inline QVDictInt* QVClipGetTrack(QVDictInt* clip, int32_t kind, int32_t index) {
  return gClipLib->GetTrack(clip, kind, index);
}
inline int32_t QVTrackGetItemCount(QVDictInt* track) { return gClipLib->TrackGetItemCount(track); }
inline QVDictInt* QVTrackGetItem(QVDictInt* track, int32_t index) {
  return gClipLib->TrackGetItem(track, index);
}
// The 1-based index of the clip item whose [start_wt, end_wt) holds time on
// the track that `track` names by kind and number; 0 or less when none.
inline int32_t QVTrackGetItemAtTime(QVDictInt* sequence, const QVItemSpec* track, double time) {
  return gClipLib->TrackGetItemAtTime(sequence, track, time);
}
// The sequence's target track of that kind, 0 when none.
inline int32_t QVClipGetTargetTrack(QVDictInt* sequence, int32_t kind, int32_t flags) {
  return gClipLib->GetTargetTrack(sequence, kind, flags);
}
inline bool QVClipIsSequence(QVDictInt* item) { return gClipLib->IsSequence(item) != 0; }
inline int32_t QVClipGetChannelCount(QVDictInt* clip, int32_t kind) {
  return gClipLib->GetChannelCount(clip, kind);
}
// The project holding the item (found through the open projects) -> new ref; none when the item
// lies in no open project.
inline QVDictInt* QVClipGetProject(QVDictInt* item) { return gClipLib->GetProject(item); }

// --- gClipIteratorLib -------------------------------------------------------
// Walks the items: kind 0 every track (video tracks first, then audio), kind
// 1 or 2 with track 0 every track of that kind, with a track number that
// track only; items by index, never transitions.
inline int32_t QVClipIterateItems(QVDictInt* clip, QVClipIterateProc callback, void* context,
                                  int32_t kind, int32_t track, int32_t flags) {
  return gClipIteratorLib->IterateItems(clip, callback, context, kind, track, flags);
}
// The same with a callback that takes its own context type.
template <typename C>
requires(!std::is_void_v<C>) inline int32_t
    QVClipIterateItems(QVDictInt* clip, int32_t (*callback)(QVDictInt*, C*, ItemIterateInfoRec*),
                       C* context, int32_t kind, int32_t track, int32_t flags) {
  struct Thunk {
    int32_t (*callback)(QVDictInt*, C*, ItemIterateInfoRec*);
    C* context;
    static int32_t Call(QVDictInt* item, void* self, ItemIterateInfoRec* info) {
      const Thunk* t = static_cast<const Thunk*>(self);
      return t->callback(item, t->context, info);
    }
  };
  Thunk thunk{callback, context};
  return gClipIteratorLib->IterateItems(clip, &Thunk::Call, &thunk, kind, track, flags);
}

// --- gClipTimingLib ---------------------------------------------------------
// The item's start and end without (0) or with (1) its transitions; for a
// transition its edges T0 and T1. 6 when there is no item at the spec.
inline int32_t QVClipItemGetStartEnd(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved1,
                                     double* start, double* end, void* reserved2, void* reserved3,
                                     int32_t withTransitions) {
  return gClipTimingLib->GetStartEnd(sequence, spec, reserved1, start, end, reserved2, reserved3,
                                     withTransitions);
}
inline int32_t QVClipItemGetEditPoints(QVDictInt* sequence, const QVItemSpec* spec,
                                       int32_t reserved1, int32_t reserved2, double* editStart,
                                       double* editEnd) {
  return gClipTimingLib->GetEditPoints(sequence, spec, reserved1, reserved2, editStart, editEnd);
}
// The edit E a transition stands on; kQVErrNoItem when the spec is no transition.
inline int32_t QVClipItemGetTransitionPoint(QVDictInt* sequence, const QVItemSpec* transition,
                                            double* point) {
  return gClipTimingLib->GetTransitionPoint(sequence, transition, point);
}
// source = speed x t, the media frame shown at item time t.
inline int32_t QVClipItemGetSourceTime(QVDictInt* sequence, const QVItemSpec* spec,
                                       int32_t reserved, double t, double* source, int32_t flags) {
  return gClipTimingLib->GetSourceTime(sequence, spec, reserved, t, source, flags);
}
// The frame count of the start timecode of the item's media; with flag 0x80
// counted at the material's frame base when it differs from the timecode's.
inline int32_t QVClipItemGetSourceTimecode(QVDictInt* sequence, const QVItemSpec* spec,
                                           int32_t reserved, double* frames, int32_t flags) {
  return gClipTimingLib->GetSourceTimecode(sequence, spec, reserved, frames, flags);
}
inline int32_t QVClipItemGetInOut(QVDictInt* item, int32_t reserved1, double* in, double* out,
                                  void* reserved2, void* reserved3, double* duration,
                                  int32_t flags) {
  return gClipTimingLib->GetInOut(item, reserved1, in, out, reserved2, reserved3, duration, flags);
}

// --- gClipAttributesLib -----------------------------------------------------
// True when a transition stands at the item's head (1) or tail (0).
inline bool QVClipItemGetAttributeState(QVDictInt* sequence, const QVItemSpec* spec, int32_t head) {
  return gClipAttributesLib->GetAttributeState(sequence, spec, head) != 0;
}
// Attribute 0, clip metadata: a marker or a comment on the sequence or on any of its items ->
// 0 and *present 1 or 0; kQVErrBadArgument for no sequence or another attribute.
inline int32_t QVClipHasAttribute(QVDictInt* sequence, int32_t attribute, uint8_t* present) {
  return gClipAttributesLib->HasAttribute(sequence, attribute, present);
}
// The level at t of a keyframe list ({"when" float64, "value" float32}):
// linear between keyframes, held before the first and after the last; kQVErrAbsent
// for an empty list. Served through the properties suite, which every
// plug-in reading levels fetches (the attributes suite keeps its old slot).
inline int32_t QVKeyframeInterpolate(QVDictInt* keyframes, double t, double span, float* value,
                                     void* scratch) {
  return gClipPropertiesLib->KeyframeInterpolate(keyframes, t, span, value, scratch);
}

// --- gClipPropertiesLib -----------------------------------------------------
inline int32_t QVClipItemGetPropertyBits(QVDictInt* item, uint32_t mask, uint32_t* bits) {
  return gClipPropertiesLib->GetPropertyBits(item, mask, bits);
}
// True for a freeze-frame item (it shows one frame of its source).
inline bool QVClipItemIsActive(QVDictInt* item) { return gClipPropertiesLib->IsActive(item) != 0; }
// True for an item without a media file (colour, slug, title).
inline bool QVClipItemIsGenerated(QVDictInt* item) {
  return gClipPropertiesLib->IsGenerated(item) != 0;
}
inline char* QVClipItemGetName(QVDictInt* item) { return gClipPropertiesLib->GetName(item); }
// The item's source name (its clip's name, else its media's): a new host
// string or none.
inline char* QVClipItemGetSourceName(QVDictInt* item) {
  return gClipPropertiesLib->GetSourceName(item);
}

// --- gClipMediaLib ----------------------------------------------------------
inline int32_t QVClipItemGetMedia(QVDictInt* sequence, const QVItemSpec* spec, int32_t reserved1,
                                  QVTimeValue* startTimecode, int32_t reserved2) {
  return gClipMediaLib->GetMedia(sequence, spec, reserved1, startTimecode, reserved2);
}
inline int32_t QVClipItemGetMediaTime(QVDictInt* item, int32_t reserved1, double offset,
                                      double* mediaTime, int32_t reserved2) {
  return gClipMediaLib->GetMediaTime(item, reserved1, offset, mediaTime, reserved2);
}
// Without a spec: nonzero when an enabled item of the sequence plays media
// whose file property "noexport" is true (protected media). With a spec:
// nonzero when the item's media is offline, missing, unreadable or of no
// sound or movie kind (an export writes silence for it). With the flag
// kQVUnexportableCutShort, also when its file holds less sound than its header
// gives (cut short): that media is read as far as it goes, silence after.
inline int32_t QVClipHasUnexportableMedia(QVDictInt* sequence, const QVItemSpec* spec,
                                          int32_t flags) {
  return gClipMediaLib->HasUnexportableMedia(sequence, spec, flags);
}
// kQVErrBadArgument for no clip or out argument, kQVErrNoItem when spec names no item; flags change
// nothing.
inline int32_t QVClipGetMediaFiles(QVDictInt* clip, const QVItemSpec* spec, QVDictInt** files,
                                   int32_t flags) {
  return gClipMediaLib->GetMediaFiles(clip, spec, files, flags);
}
// The selected clip items of the sequence (transitions left out) as a new host list of
// QVItemSpec records, video tracks before audio tracks, each track in item order; an empty list
// when nothing is selected, none for a bad sequence or when the list cannot be made. The
// caller releases the list with QVMemoryPtrRelease. kinds 0xC0000000 takes every kind of item.
inline QVListRecord* QVClipGetSelectedItems(QVDictInt* sequence, int32_t reserved1, uint32_t kinds,
                                            int32_t reserved2, int32_t reserved3,
                                            int32_t reserved4) {
  return gClipMediaLib->GetSelectedItems(sequence, reserved1, kinds, reserved2, reserved3,
                                         reserved4);
}

// --- gClipItemHistoryLib -----------------------------------------------------
// Records the item's state for the history of changes -> 0; kQVErrBadArgument for no item.
inline int32_t QVClipItemHistoryRecord(QVDictInt* item, int32_t flags) {
  return gClipItemHistoryLib->ItemHistoryRecord(item, flags);
}

// --- Media In and Out ---------------------------------------------------------
// The media frames an item plays: for a sequence, of the item at spec; for a clip, its own
// In and Out marks (where set) over the item at spec. in: the first media frame; out: the last
// (inclusive); end: the media's length in frames. kQVErrBadArgument for no item, kQVErrNoItem when
// spec names none.
inline int32_t QVClipItemGetMediaInOut(QVDictInt* item, const QVItemSpec* spec, int32_t reserved1,
                                       double* in, double* out, void* reserved2, void* reserved3,
                                       double* end, int32_t flags) {
  return gClipTimingLib->GetMediaInOut(item, spec, reserved1, in, out, reserved2, reserved3, end,
                                       flags);
}
// The rate of a clip, or of the item at spec: kind 4 the video frame rate (24, 25, 30 or 60,
// with the 1000/1001 flag in ntsc), kind 2 the audio sample rate; taken from the media the clip
// plays, else (video) from the clip's own "framebase" and "ntscrate". Base 0 is read as 2
// (the media's) -> 0; kQVErrBadArgument for no clip, kQVErrNoItem for no item at spec, kQVErrAbsent
// for a sample rate of no sound.
inline int32_t QVClipGetRate(QVDictInt* clip, const QVItemSpec* spec, int32_t base, double* rate,
                             uint8_t* ntsc, int32_t kind) {
  return gClipTimingLib->GetRate(clip, spec, base, rate, ntsc, kind);
}
// As QVClipGetRate for a clip item (a track item): the rate of the media it plays.
inline int32_t QVClipItemGetRate(QVDictInt* item, int32_t base, double* rate, uint8_t* ntsc,
                                 int32_t kind) {
  return gClipTimingLib->ItemGetRate(item, base, rate, ntsc, kind);
}

// --- gClipSpeedLib ----------------------------------------------------------
// Speed (its absolute value), reverse flag, frame blending, variable speed;
// any output may be none.
inline int32_t QVClipItemGetSpeed(QVDictInt* item, uint8_t* reversed, float* speed,
                                  int32_t* blending, int32_t* variable, int32_t flags) {
  return gClipSpeedLib->GetSpeed(item, reversed, speed, blending, variable, flags);
}

// Calls callback(item, context, subtype) for every clip, sequence, bin and effect item of
// every open project, depth first in list order (a bin before what it holds).
inline int32_t QVClipIterateProjects(int32_t reserved, QVProjectIterateProc callback, void* context,
                                     int32_t flags) {
  return gClipIteratorLib->IterateProjects(reserved, callback, context, flags);
}

// --- gMulticlipLib ----------------------------------------------------------
// True for a clip carrying the flag "multiclip" (a multi-camera clip).
inline bool QVClipIsMulticlip(QVDictInt* item, int32_t flags) {
  return gMulticlipLib->IsMulticlip(item, flags) != 0;
}

// --- gClipViewersLib --------------------------------------------------------
// Closes every viewer showing the clip or sequence (each gets (3,8)).
inline int32_t QVClipCloseViewers(QVDictInt* clip) { return gClipViewersLib->CloseViewers(clip); }
// Drop the clip's open readers and cached renders of its media, so that its files can be
// rewritten.
inline int32_t QVClipReleaseFileRefs(QVDictInt* clip) {
  return gClipViewersLib->ReleaseFileRefs(clip);
}
inline int32_t QVClipReleaseFileRefs2(QVDictInt* clip) {
  return gClipViewersLib->ReleaseFileRefs2(clip);
}

// --- gClipCommandsLib, gProjectItemTableLib --------------------------------
// Opens the clip in the host's clip viewer, which comes to the front.
inline int32_t QVClipOpenInViewer(QVDictInt* clip, int32_t reserved1, int32_t reserved2) {
  return gClipCommandsLib->ClipOpenInViewer(clip, reserved1, reserved2);
}
// Clip commands that make a new sequence named `name` of the sequence's In-Out range (the whole
// sequence where a mark is unset): kQVClipCommandRangeSequence puts it beside the sequence in
// its project, kQVClipCommandExportRange keeps it in no project. Results: "sequence" (type 0),
// "itemspec" (30, cleared), "position" and "duration" (float64 frames of the source) -> 0;
// kQVErrBadArgument for no sequence, no results or another command; kQVErrAbsent for an empty
// range.
enum { kQVClipCommandExportRange = 8, kQVClipCommandRangeSequence = 26 };
inline int32_t QVClipCommandRun(const char* name, int32_t command, QVDictInt* sequence,
                                QVDictInt* results, int32_t reserved) {
  return gClipCommandsLib->CommandRun(name, command, sequence, results, reserved);
}
// True when the item lies in an open project.
inline bool QVProjectItemIsValid(QVDictInt* item) {
  return gProjectItemTableLib->ProjectItemIsValid(item) != 0;
}

#endif  // __cplusplus

#endif  // KAVANTA_HOST_QVCLIP_H
