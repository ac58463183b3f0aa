// What the sequence-editing files share: the small setters of the item tree, the track lists
// of a clip or sequence, the flat model of one track that every edit works through, and the
// suite slots that one file fills for another's table. Sequences and clips are made in
// kvsequences.cpp, tracks read, written and edited in kvtracks.cpp, track items changed and
// linked in kvtrackitems.cpp, and transitions added in kvtransitions.cpp.
//
// An edit works on one track at a time through a flat model of the track
// (Seg): each clip with its times with transitions (start_wt, end_wt, in_wt,
// out_wt), each transition with its edges T0 and T1. The model is edited and
// written back as a whole, so that "start" and "end" (-1.0 beside a
// transition), "in" and "out" stay consistent whatever the edit did. Every
// change goes through the dictionary's journal, so an undo group rolls it
// back.
#ifndef KAVANTA_PLATFORM_KAVANTA_ITEMS_KVEDITS_PRIVATE_H
#define KAVANTA_PLATFORM_KAVANTA_ITEMS_KVEDITS_PRIVATE_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/QVCore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

inline constexpr double kUnset = -1.0;
// Item times are whole frames; comparisons of edges allow for float noise.
inline constexpr double kTimeTolerance = 1e-6;
inline constexpr int32_t kMaxWalkDepth = 64;

inline bool Same(double a, double b) { return std::fabs(a - b) <= kTimeTolerance; }

// ---------------------------------------------------------------------------
// Small tree helpers (kvtracks.cpp). Setters take the value's reference and
// release it on failure.

int32_t Put(QVDictInt* node, const char* key, Value v);
int32_t PutDouble(QVDictInt* node, const char* key, double d);
int32_t PutInt(QVDictInt* node, const char* key, int32_t i);
int32_t PutBool(QVDictInt* node, const char* key, bool b);
int32_t PutText(QVDictInt* node, const char* key, const char* text);
// Removes the value under key, releasing it; kQVErrAbsent when there is none.
int32_t RemoveKey(QVDictInt* node, const char* key);
// Stores another reference to a reference value (file record, dictionary).
int32_t PutShared(QVDictInt* node, const char* key, int32_t type, void* ref);
// Stores child under key, taking the caller's reference.
int32_t PutChild(QVDictInt* node, const char* key, QVDictInt* child);
// Appends child to a list, taking the caller's reference.
int32_t AppendChild(QVDictInt* list, QVDictInt* child);
// The dictionary (or list) under key, made when missing; borrowed. Null when
// it cannot be made or another kind of value is there.
QVDictInt* EnsureNode(QVDictInt* node, const char* key, bool list);
QVFileRec* FileOf(QVDictInt* node);
// A copy of a node whose dictionaries are copied too, except the source
// clip under "clip", which the copy shares (a split item plays the same
// clip).
QVDictInt* CopyItem(QVDictInt* from, int32_t depth = 0);

// ---------------------------------------------------------------------------
// Tracks (kvtracks.cpp).

const char* TrackKindKey(int32_t kind);
QVDictInt* TrackList(QVDictInt* clip, int32_t kind);
// The track list of a kind, made (with its parents) when missing.
QVDictInt* EnsureTrackList(QVDictInt* clip, int32_t kind);
QVDictInt* NewTrack();
bool IsTransitionNode(QVDictInt* item);

// ---------------------------------------------------------------------------
// The flat model of one track (kvtracks.cpp).

struct Seg {
  QVDictInt* node = nullptr;  // one reference
  bool transition = false;
  double s = 0.0;  // clip: start with transitions; transition: T0
  double e = 0.0;  // clip: end with transitions; transition: T1
  double in = 0.0;
  double out = 0.0;
  int32_t alignment = 1;
};

class Track {
 public:
  Track() = default;
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;
  ~Track() {
    for (Seg& g : segs) QVMemoryPtrRelease(g.node);
  }
  std::vector<Seg> segs;
  QVDictInt* items = nullptr;  // the track's "clip" list (borrowed)
  // A model of a stretch of the list stands for its entries [first, first + span); the
  // entries just outside it are `before` and `after` (node null: none, not retained), read
  // for whether the stretch's ends join them. A whole model has neither.
  bool whole = true;
  std::size_t first = 0;
  std::size_t span = 0;
  Seg before;
  Seg after;
};

// Whether the clip at k begins with the transition before it (its start
// with transitions is the transition's T0), or ends with the one after it
// (its end with transitions is T1). A one-sided transition at a neighbour's
// tail or head stands beside the clip in the list without joining it.
bool JoinedBefore(const Track& t, std::size_t k);
bool JoinedAfter(const Track& t, std::size_t k);
void ReadTrack(QVDictInt* items, Track* t);
// Reads the stretch of the list that an edit of [r0, r1) changes, with one
// item more on each side, when the kept times allow; else the whole list.
// Items outside the stretch end a frame or more before r0 or start a frame or
// more after r1, so the edit neither reaches them nor changes how they join.
void ReadStretch(QVDictInt* items, double r0, double r1, Track* t);
// Writes the model back: the list's entries it stands for in model order,
// every clip's times.
int32_t WriteTrack(Track* t);
// Empties [r0, r1) of the track as an overwrite does: transitions that reach
// into it become cuts, clips inside it go, clips across its edges are
// trimmed, a clip across the whole range is split. `keep` is never touched.
int32_t ClearRange(Track* t, double r0, double r1, QVDictInt* keep);
// The clip item at spec in a model of its track; the model's size when none.
// The model is the stretch from the item's start to `reach` frames past its
// end when the track's kept times allow, else the whole track.
std::size_t LocateClip(QVDictInt* sequence, const QVItemSpec* spec, Track* t, double reach = 0.0);
int32_t UpdateDuration(QVDictInt* sequence);

// Transitions in the model (kvtransitions.cpp).
// The edit a transition stands on.
double EditPoint(const Seg& g);
// Takes the transition at k out and leaves a cut at its edit point.
void RemoveTransition(Track* t, std::size_t k);

// ---------------------------------------------------------------------------
// Media of clips (kvsequences.cpp).

struct MediaFacts {
  int32_t flags = 0;
  double duration = 0.0;
  int32_t framebase = 30;
  bool ntsc = false;
  int32_t channels = 0;
  bool still = false;
};

MediaFacts FactsOf(QVFileRec* file);
// A new master clip of the media file, in no bin.
int32_t NewMasterClip(QVFileRec* file, QVDictInt** out);

// ---------------------------------------------------------------------------
// Slots that one file fills for another's suite table: gEditAddLib's three-point edit
// (kvtracks.cpp), gEditLib's effect search (kvtransitions.cpp), gClipCreateLib's order of item
// specs and clip of items (kvtrackitems.cpp), gClipMasterClipLib's master clips into a bin
// (kvsequences.cpp).

int32_t AddFull(QVDictInt* clip, QVDictInt* sequence, int32_t mode, const QVEditTrackMapEntry* map,
                double source_in, double source_out, double source_duration, double record_in,
                double record_out, double record_duration, int32_t, int32_t, int32_t, int32_t);
int32_t EffectFind(const char* root, const char* kind, int32_t, QVEffectMatchProc matcher,
                   void* context);
int32_t ItemSpecCompare(const void* a, const void* b, void*);
int32_t CreateFromItem(QVDictInt* sequence, QVDictInt** clip, int32_t, QVListRecord* specs,
                       int32_t);
int32_t AddToBin(QVDictInt* bin, QVDictInt* container, int32_t, int32_t, int32_t, int32_t);

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_ITEMS_KVEDITS_PRIVATE_H
