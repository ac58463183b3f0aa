// The sort index of the current list: one leaf per undeleted event, chained in
// the order of a three-part key, beside the event chain that it never
// reorders. While sorted_edl is 1 every walk over the current list follows the
// leaf chain (see nav.h). Only one index exists at a time.
#ifndef KAVANTA_EDL_ENGINE_SORT_H
#define KAVANTA_EDL_ENGINE_SORT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Key-field codes: what one part of the key holds for an event.
inline constexpr char SORT_KEY_EVENT = 0;    // event_num
inline constexpr char SORT_KEY_REEL = 1;     // reel_a (text)
inline constexpr char SORT_KEY_TRANS = 2;    // trans_type
inline constexpr char SORT_KEY_SRC_IN = 3;   // src_in_a, keys less their delay
inline constexpr char SORT_KEY_REC_IN = 4;   // rec_in_a, keys less their delay
inline constexpr char SORT_KEY_REC_OUT = 5;  // edit out
inline constexpr char SORT_KEY_SIDE_B = 6;   // 1 with a side B
inline constexpr char SORT_KEY_TRACKS = 7;   // track number (Bits_to_track)
inline constexpr char SORT_KEY_ORDINAL = 8;  // ordinal

// Sort modes of LM_Sort.
inline constexpr int SORT_MODE_COUNT = 8;

// The track part of a reel-first key holds tracks x this + rec_in_a.
inline constexpr int32_t SORT_TRACK_SCALE = 10000000;

// One key part: a signed number, or for the reel code a NUL-terminated name.
union Keybuff {
  int32_t number;
  char text[12];
};

struct Limbnode;

// One indexed event. The leaves of a build share one block; `alloc_next`
// chains every leaf made alone afterwards, linked or not, so that releasing
// the index never depends on the leaf chain being whole.
struct Leafnode {
  Keybuff key[3];
  Limbnode* parent;
  Leafnode* prev;
  Leafnode* next;
  Edl* event;
  Leafnode* alloc_next;
};

// Inner node. The index keeps the leaves in one sorted chain under a single
// root limb; the root records the chain's first leaf and its key.
struct Limbnode {
  int8_t count;
  int8_t leaf_children;
  Keybuff low_key1[3];
  Keybuff low_key2[3];
  Limbnode* parent;
  void* child0;
  void* child1;
  void* child2;
};

// Builds the index of the current list by sort mode 0-7 and sets sorted_edl
// (0 for mode 0, 1 otherwise). Answers 0, or -1 for an unknown mode, a list
// without undeleted events or a failed build (errnum 8); in the first two
// cases errnum is left as it was.
int LM_Sort(EngineState& st, char mode);
// LM_Sort for a public call: a failure that left no error number sets 135, so
// that the call's -1 can never be read as success.
int SORT_Sort_or_fail(EngineState& st, char mode);

// Builds the index of the current list (from head_rec) by the three codes in
// `codes`; frees any old index first. Answers the root, or none for no list,
// no undeleted event, or an allocation failure (then errnum 8 and no index).
Limbnode* DB_Index(EngineState& st, const char* codes);
// Releases every limb and leaf of the index and clears its globals.
void DB_Free(EngineState& st);

// The working keys of the event at hand in st, in key order (Load_key's parts).
std::array<Keybuff*, 3> SORT_Working_keys(EngineState& st);
void Load_key(EngineState& st, Keybuff** parts);
int Newkeys_compare(EngineState& st, const Keybuff* node_key);
int32_t Bits_to_track(EngineState& st);

// Leaf-chain edits that leave the limbs alone and free nothing. `after` may be
// SORT_FRONT_LEAF to link at the front.
void DB_Insert_leaf(EngineState& st, Leafnode* after, Leafnode* leaf);
void DB_Delete_leaf(EngineState& st, Leafnode* leaf);
Leafnode* SORT_Front_leaf();  // the all-ones marker for DB_Insert_leaf

// Puts `count` records of `width` (2 or 4) 32-bit words in the order of their
// first `key_width` words (the first word the most significant), records with
// equal keys in the order they came. `spare` has room for the records.
void SORT_Order_records(uint32_t* records, uint32_t* spare, std::size_t count, std::size_t width,
                        std::size_t key_width);

// The leaf of an event in the current index, or none.
Leafnode* DB_Find_leaf(EngineState& st, const Edl* event);
// A leaf for cur_rec appended behind tailleaf (an index is started when there
// is none); none with errnum 8 when it cannot be made.
Leafnode* DB_Add_tail_leaf(EngineState& st);
// The key of the lowest leaf under `limb` into the working key.
void Fetch_lowkeys(EngineState& st, Limbnode* limb);
void Skip(EngineState& st, int16_t n);
int Bof(EngineState& st);
int Eof(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_SORT_H
