// The sort index: leaves in key order beside the event chain. The index is
// built by a stable sort of the leaves, made in event-chain order, so that
// events with equal keys keep the order of the chain; no walk sees more of the
// index than its leaf chain.
#include "edl/engine/sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/nav.h"

namespace {

struct SortMode {
  std::array<char, 3> codes;
  uint8_t sorted;  // sorted_edl after indexing
  bool relink;     // transitions moved behind the other events
};

constexpr std::array<SortMode, SORT_MODE_COUNT> kSortModes = {{
    {{SORT_KEY_ORDINAL, SORT_KEY_REC_IN, SORT_KEY_TRACKS}, 0, false},  // 0 reading order
    {{SORT_KEY_REC_IN, SORT_KEY_TRACKS, SORT_KEY_ORDINAL}, 1, false},  // 1 record order
    {{SORT_KEY_EVENT, SORT_KEY_REC_IN, SORT_KEY_TRACKS}, 1, false},    // 2 event-number order
    {{SORT_KEY_REEL, SORT_KEY_SRC_IN, SORT_KEY_REC_IN}, 1, false},     // 3 reel order by source in
    {{SORT_KEY_REEL, SORT_KEY_REC_IN, SORT_KEY_TRACKS}, 1, false},     // 4 reel order by record in
    {{SORT_KEY_REEL, SORT_KEY_SRC_IN, SORT_KEY_REC_IN}, 1, false},     // 5 as 3
    {{SORT_KEY_REEL, SORT_KEY_REC_IN, SORT_KEY_TRACKS}, 1, true},      // 6 as 4, transitions last
    {{SORT_KEY_REEL, SORT_KEY_SRC_IN, SORT_KEY_REC_IN}, 1, true},      // 7 as 3, transitions last
}};

bool IsKey(int16_t t) { return t >= EDL_KEY_BG && t <= EDL_KEY_OUT_FADE; }

// Track number: V 1, A1 2, A2 4, A3 8, A4 16; an event on a numbered channel
// the list holds no bits for sorts after them, by its channel (32 + channel).
int32_t TrackNumber(const Edl* e) {
  if (const int32_t channel = UTIL_Noted_channel(e)) return 32 + channel;
  int32_t n = 0;
  if ((e->flags & EDL_TRACK_V) != 0) n += 1;
  if ((e->flags & EDL_TRACK_A1) != 0) n += 2;
  if ((e->flags & EDL_TRACK_A2) != 0) n += 4;
  if ((e->flags & EDL_TRACK_A3) != 0) n += 8;
  if ((e->flags & EDL_TRACK_A4) != 0) n += 16;
  return n;
}

// Key arithmetic wraps rather than overflows on extreme caller-made times.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

void LoadPart(EngineState& st, const Edl* e, char code, Keybuff* part) {
  std::memset(part, 0, sizeof *part);
  switch (code) {
    case SORT_KEY_EVENT:
      part->number = e->event_num;
      return;
    case SORT_KEY_REEL:
      // The reel field holds at most 8 characters; never read past it.
      QUIL_Copy(part->text, sizeof e->reel_a, e->reel_a);
      return;
    case SORT_KEY_TRANS:
      part->number = e->trans_type;
      return;
    case SORT_KEY_SRC_IN:
      part->number = IsKey(e->trans_type) ? Wrap(int64_t{e->src_in_a} - e->delay) : e->src_in_a;
      return;
    case SORT_KEY_REC_IN:
      part->number = IsKey(e->trans_type) ? Wrap(int64_t{e->rec_in_a} - e->delay) : e->rec_in_a;
      return;
    case SORT_KEY_REC_OUT:
      part->number = UTIL_Edit_out(e);
      return;
    case SORT_KEY_SIDE_B:
      part->number = (e->flags & EDL_SIDE_B) != 0 ? 1 : 0;
      return;
    case SORT_KEY_TRACKS:
      part->number = TrackNumber(e);
      if (st.sort.key[0] == SORT_KEY_REEL) {
        part->number = Wrap(int64_t{part->number} * SORT_TRACK_SCALE + e->rec_in_a);
      }
      return;
    case SORT_KEY_ORDINAL:
      part->number = e->ordinal;
      return;
    default:
      part->number = -1;
      return;
  }
}

void LoadKeyOf(EngineState& st, const Edl* e, Keybuff* parts[3]) {
  for (int i = 0; i < 3; ++i) {
    if (e != nullptr) {
      LoadPart(st, e, st.sort.key[i], parts[i]);
    } else {
      std::memset(parts[i], 0, sizeof *parts[i]);
      parts[i]->number = -1;
    }
  }
}

int Sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int CompareNumbers(int32_t a, int32_t b) { return Sign(int64_t{a} - b); }

int CompareText(const Keybuff& a, const Keybuff& b) {
  return Sign(std::strncmp(a.text, b.text, sizeof a.text));
}

// The whole-key comparison of every index operation: -1, 0 or 1.
int CompareKeys(EngineState& st, const Keybuff* const a[3], const Keybuff* const b[3]) {
  const bool reel_first = st.sort.key[0] == SORT_KEY_REEL;
  for (int i = 0; i < 3; ++i) {
    int c = 0;
    if (st.sort.key[i] == SORT_KEY_REEL) {
      c = CompareText(*a[i], *b[i]);
    } else if (i == 2 && reel_first) {
      // Under a reel key the track part holds tracks x 10,000,000 + record
      // in: order by the remainder (record in) before the quotient (tracks).
      c = CompareNumbers(a[i]->number % SORT_TRACK_SCALE, b[i]->number % SORT_TRACK_SCALE);
      if (c == 0) {
        c = CompareNumbers(a[i]->number / SORT_TRACK_SCALE, b[i]->number / SORT_TRACK_SCALE);
      }
    } else {
      c = CompareNumbers(a[i]->number, b[i]->number);
    }
    if (c != 0) return c;
  }
  return 0;
}

int CompareLeafKeys(EngineState& st, const Keybuff* a, const Keybuff* b) {
  const Keybuff* const pa[3] = {&a[0], &a[1], &a[2]};
  const Keybuff* const pb[3] = {&b[0], &b[1], &b[2]};
  return CompareKeys(st, pa, pb);
}

// Words of a leaf's record in SortNumberKeys: its three key parts and its place.
constexpr std::size_t kRecordWords = 4;

// The room SortNumberKeys sorts in, beside the leaves of a build: two
// records of kRecordWords words and a leaf pointer per leaf.
constexpr std::size_t kSortRoomPerLeaf = 2 * kRecordWords * sizeof(uint32_t) + sizeof(Leafnode*);

// Puts leaves whose key parts are all numbers in key order, those of equal
// keys in the order they come: each leaf's parts, made unsigned in the same
// order, and its place make one record. `room` holds kSortRoomPerLeaf bytes
// per leaf, suitably aligned for pointers.
void SortNumberKeys(Leafnode** leaves, std::size_t count, void* room) {
  auto* const placed = static_cast<Leafnode**>(room);
  auto* const records = reinterpret_cast<uint32_t*>(placed + count);
  uint32_t* const spare = records + count * kRecordWords;
  std::copy(leaves, leaves + count, placed);
  for (std::size_t i = 0; i < count; ++i) {
    const Keybuff* const k = leaves[i]->key;
    uint32_t* const r = &records[i * kRecordWords];
    for (std::size_t p = 0; p < 3; ++p) r[p] = static_cast<uint32_t>(k[p].number) ^ 0x80000000u;
    r[3] = static_cast<uint32_t>(i);
  }
  SORT_Order_records(records, spare, count, kRecordWords, 3);
  for (std::size_t i = 0; i < count; ++i) leaves[i] = placed[records[i * kRecordWords + 3]];
}

// Links the leaves in key order into one chain. The sort is stable: leaves
// with equal keys keep the order they were made in (event-chain order).
Leafnode* SortLeaves(EngineState& st, Leafnode** leaves, std::size_t count, void* sort_room) {
  const bool numbers = std::none_of(std::begin(st.sort.key), std::end(st.sort.key),
                                    [](char code) { return code == SORT_KEY_REEL; });
  if (numbers && count <= UINT32_MAX) {
    SortNumberKeys(leaves, count, sort_room);
  } else {
    std::stable_sort(leaves, leaves + count, [&st](const Leafnode* a, const Leafnode* b) {
      return CompareLeafKeys(st, a->key, b->key) < 0;
    });
  }
  Leafnode* prev = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    leaves[i]->prev = prev;
    leaves[i]->next = nullptr;
    if (prev != nullptr) prev->next = leaves[i];
    prev = leaves[i];
  }
  return count > 0 ? leaves[0] : nullptr;
}

Leafnode* NewLeaf(EngineState& st) {
  Leafnode* leaf = QUIL_NewRecord<Leafnode>();
  if (leaf == nullptr) return nullptr;
  leaf->alloc_next = st.sort.leaf_allocs;
  st.sort.leaf_allocs = leaf;
  return leaf;
}

void SetRootFirst(EngineState& st, Leafnode* first) {
  if (st.sort.rootnode == nullptr) return;
  st.sort.rootnode->child0 = first;
  st.sort.rootnode->count = first != nullptr ? 1 : 0;
  if (first != nullptr) {
    std::memcpy(st.sort.rootnode->low_key1, first->key, sizeof st.sort.rootnode->low_key1);
  } else {
    std::memset(st.sort.rootnode->low_key1, 0, sizeof st.sort.rootnode->low_key1);
  }
}

Limbnode* NewRoot() {
  Limbnode* root = QUIL_NewRecord<Limbnode>();
  if (root == nullptr) return nullptr;
  root->leaf_children = 1;
  return root;
}

bool BinIsLive(EngineState& st, const Edl_bin* bin) {
  for (const Edl_bin* b = st.list.head_bin; b != nullptr; b = b->next) {
    if (b == bin) return true;
  }
  return false;
}

// A mounted bin mirrors the head of the leaf chain.
void SyncMountedBin(EngineState& st) {
  if (st.sort.sort_index_bin != nullptr && BinIsLive(st, st.sort.sort_index_bin) &&
      st.sort.sort_index_bin->index_ready == 1) {
    st.sort.sort_index_bin->head_leaf = st.sort.headleaf;
  }
}

bool IsLinked(EngineState& st, const Leafnode* leaf) {
  if (leaf->prev != nullptr) return leaf->prev->next == leaf;
  return st.sort.headleaf == leaf;
}

// The build failed on memory: nothing of it stays.
Limbnode* FailBuild(EngineState& st, Edl* saved_cur) {
  st.list.cur_rec = saved_cur;
  DB_Free(st);
  st.err.errnum = QERR_NOBLOCK;
  return nullptr;
}

}  // namespace

int32_t Bits_to_track(EngineState& st) {
  return st.list.cur_rec != nullptr ? TrackNumber(st.list.cur_rec) : 0;
}

std::array<Keybuff*, 3> SORT_Working_keys(EngineState& st) {
  return {&st.sort.keybuff1, &st.sort.keybuff2, &st.sort.keybuff3};
}

void Load_key(EngineState& st, Keybuff** parts) {
  if (parts == nullptr) return;
  LoadKeyOf(st, st.list.cur_rec, parts);
}

int Newkeys_compare(EngineState& st, const Keybuff* node_key) {
  const Keybuff* const work[3] = {&st.sort.keybuff1, &st.sort.keybuff2, &st.sort.keybuff3};
  const Keybuff* const node[3] = {&node_key[0], &node_key[1], &node_key[2]};
  return CompareKeys(st, work, node);
}

void DB_Free(EngineState& st) {
  if (st.sort.rootnode != nullptr) QUIL_FreeRecord(st.sort.rootnode);
  if (st.sort.leaf_block != nullptr) QUIL_FreeRecord(st.sort.leaf_block);
  st.sort.leaf_block = nullptr;
  QUIL_GiveScratch(st.sort.leaf_memory, st.sort.leaf_memory_bytes);
  st.sort.leaf_memory = nullptr;
  st.sort.leaf_memory_bytes = 0;
  Leafnode* leaf = st.sort.leaf_allocs;
  while (leaf != nullptr) {
    Leafnode* next = leaf->alloc_next;
    QUIL_FreeRecord(leaf);
    leaf = next;
  }
  st.sort.leaf_allocs = nullptr;
  st.sort.rootnode = nullptr;
  st.sort.curlimb = nullptr;
  st.sort.headleaf = nullptr;
  st.sort.tailleaf = nullptr;
  st.sort.curleaf = nullptr;
  st.nav.save_leaf = nullptr;
  // A bin that had this index keeps no cursor into it; mounting it again
  // builds a new one.
  if (st.sort.sort_index_bin != nullptr && BinIsLive(st, st.sort.sort_index_bin)) {
    st.sort.sort_index_bin->head_leaf = nullptr;
    st.sort.sort_index_bin->cur_leaf = nullptr;
    st.sort.sort_index_bin->index_ready = 0;
    if (st.sort.sort_index_bin->index_kind != 0) st.sort.sort_index_bin->saved_cur = nullptr;
  }
  st.sort.sort_index_bin = nullptr;
}

Limbnode* DB_Index(EngineState& st, const char* codes) {
  DB_Free(st);
  if (st.list.head_rec == nullptr || codes == nullptr) return nullptr;
  std::memcpy(st.sort.key, codes, sizeof st.sort.key);

  std::size_t count = 0;
  for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) == 0) ++count;
  }
  if (count == 0) return nullptr;

  // One piece of memory for the leaves of the build, beside them the order
  // they are sorted in and the room the sort takes: the engine's scratch
  // memory, kept from one build to the next (a clean builds several), so
  // that an index pays neither an allocation per event nor fresh pages each
  // time. A host block stands for it while the index holds it. The piece is
  // not cleared: each leaf is made whole below, each place of the order
  // set, and the sort writes its room before it reads it.
  Edl* const saved_cur = st.list.cur_rec;
  st.sort.leaf_block = QVMemoryPtrCreate(1, nullptr, 0, 0, -1);
  if (st.sort.leaf_block == nullptr) return FailBuild(st, saved_cur);
  static_assert(sizeof(Leafnode) % alignof(Leafnode*) == 0, "the order follows the leaves");
  st.sort.leaf_memory =
      QUIL_TakeScratch(count * (sizeof(Leafnode) + sizeof(Leafnode*) + kSortRoomPerLeaf),
                       &st.sort.leaf_memory_bytes);
  if (st.sort.leaf_memory == nullptr) return FailBuild(st, saved_cur);
  auto* const leaves = static_cast<Leafnode*>(st.sort.leaf_memory);
  auto* const order = reinterpret_cast<Leafnode**>(leaves + count);
  void* const sort_room = order + count;
  std::size_t n = 0;
  for (Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) {
    if ((e->flags & EDL_DELETED) != 0) continue;
    Leafnode* const leaf = new (&leaves[n]) Leafnode{};
    Keybuff* parts[3] = {&leaf->key[0], &leaf->key[1], &leaf->key[2]};
    LoadKeyOf(st, e, parts);
    leaf->event = e;
    order[n++] = leaf;
  }
  // The working key is left as the last event's, as loading each one leaves it.
  st.sort.keybuff1 = leaves[count - 1].key[0];
  st.sort.keybuff2 = leaves[count - 1].key[1];
  st.sort.keybuff3 = leaves[count - 1].key[2];

  st.sort.rootnode = NewRoot();
  if (st.sort.rootnode == nullptr) return FailBuild(st, saved_cur);
  st.sort.headleaf = SortLeaves(st, order, count, sort_room);
  st.sort.tailleaf = order[count - 1];
  for (std::size_t i = 0; i < count; ++i) order[i]->parent = st.sort.rootnode;
  SetRootFirst(st, st.sort.headleaf);
  return st.sort.rootnode;
}

int LM_Sort(EngineState& st, char mode) {
  DB_Free(st);
  const auto index = static_cast<unsigned char>(mode);
  if (index >= kSortModes.size()) {
    st.list.sorted_edl = 0;
    return -1;
  }
  const SortMode& m = kSortModes[index];
  st.list.sorted_edl = 1;
  DB_Index(st, m.codes.data());
  if (st.sort.rootnode == nullptr) {
    st.list.sorted_edl = 0;
    return -1;
  }
  st.list.sorted_edl = m.sorted;
  if (m.relink) LMG_Relink_fx_edits(st);
  return 0;
}

int SORT_Sort_or_fail(EngineState& st, char mode) {
  const int r = LM_Sort(st, mode);
  if (r == -1 && st.err.errnum == 0) st.err.errnum = QERR_READLIST;
  return r;
}

namespace {

// SORT_Order_records for records of W words. The count of every byte of the
// keys is taken in one reading; then a byte at a time from the lowest of the
// last key word, each pass keeping the order of the one before; a byte that
// every record shares costs no pass.
template <std::size_t W>
void OrderRecords(uint32_t* records, uint32_t* spare, std::size_t count, std::size_t key_width) {
  constexpr std::size_t kMaxKeyBytes = 4 * W;
  std::array<std::array<std::size_t, 256>, kMaxKeyBytes> starts{};
  const std::size_t key_bytes = 4 * std::min(key_width, W);
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t* const r = records + i * W;
    for (std::size_t b = 0; b < key_bytes; ++b) ++starts[b][(r[b / 4] >> (8 * (b % 4))) & 0xFF];
  }
  uint32_t* from = records;
  uint32_t* to = spare;
  for (std::size_t b = key_bytes; b-- > 0;) {
    // Byte b of the key, counted from its first word's highest byte.
    const std::size_t word = b / 4;
    const std::size_t low_byte = 3 - b % 4;
    std::array<std::size_t, 256>& at = starts[word * 4 + low_byte];
    if (std::find(at.begin(), at.end(), count) != at.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& c : at) sum += std::exchange(c, sum);
    const int shift = static_cast<int>(8 * low_byte);
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t* const r = from + i * W;
      uint32_t* const place = to + W * at[(r[word] >> shift) & 0xFF]++;
      for (std::size_t w = 0; w < W; ++w) place[w] = r[w];
    }
    std::swap(from, to);
  }
  if (from != records) std::copy(from, from + count * W, records);
}

}  // namespace

void SORT_Order_records(uint32_t* records, uint32_t* spare, std::size_t count, std::size_t width,
                        std::size_t key_width) {
  if (width == 2) {
    OrderRecords<2>(records, spare, count, key_width);
  } else {
    OrderRecords<4>(records, spare, count, key_width);
  }
}

Leafnode* SORT_Front_leaf() { return reinterpret_cast<Leafnode*>(~static_cast<uintptr_t>(0)); }

void DB_Insert_leaf(EngineState& st, Leafnode* after, Leafnode* leaf) {
  if (leaf == nullptr || after == nullptr || after == leaf) return;
  // A leaf still in the chain is taken out first, so the chain never loops.
  if (IsLinked(st, leaf)) DB_Delete_leaf(st, leaf);
  if (after == SORT_Front_leaf()) {
    leaf->prev = nullptr;
    leaf->next = st.sort.headleaf;
    if (st.sort.headleaf != nullptr) st.sort.headleaf->prev = leaf;
    st.sort.headleaf = leaf;
    if (st.sort.tailleaf == nullptr) st.sort.tailleaf = leaf;
  } else {
    leaf->prev = after;
    leaf->next = after->next;
    if (after->next != nullptr) {
      after->next->prev = leaf;
    } else {
      st.sort.tailleaf = leaf;
    }
    after->next = leaf;
  }
  SetRootFirst(st, st.sort.headleaf);
  SyncMountedBin(st);
}

void DB_Delete_leaf(EngineState& st, Leafnode* leaf) {
  if (leaf == nullptr || !IsLinked(st, leaf)) return;
  if (leaf->prev != nullptr) {
    leaf->prev->next = leaf->next;
  } else {
    st.sort.headleaf = leaf->next;
  }
  if (leaf->next != nullptr) {
    leaf->next->prev = leaf->prev;
  } else {
    st.sort.tailleaf = leaf->prev;
  }
  // The leaf keeps its own links, so that a walk standing on it goes on with
  // its old successor.
  SetRootFirst(st, st.sort.headleaf);
  SyncMountedBin(st);
}

Leafnode* DB_Find_leaf(EngineState& st, const Edl* event) {
  if (event == nullptr) return nullptr;
  for (Leafnode* l = st.sort.headleaf; l != nullptr; l = l->next) {
    if (l->event == event) return l;
  }
  return nullptr;
}

Leafnode* DB_Add_tail_leaf(EngineState& st) {
  if (st.list.cur_rec == nullptr) return nullptr;
  if (st.sort.rootnode == nullptr) {
    st.sort.rootnode = NewRoot();
    if (st.sort.rootnode == nullptr) {
      st.err.errnum = QERR_NOBLOCK;
      return nullptr;
    }
  }
  Leafnode* leaf = NewLeaf(st);
  if (leaf == nullptr) {
    st.err.errnum = QERR_NOBLOCK;
    return nullptr;
  }
  Load_key(st, SORT_Working_keys(st).data());
  leaf->key[0] = st.sort.keybuff1;
  leaf->key[1] = st.sort.keybuff2;
  leaf->key[2] = st.sort.keybuff3;
  leaf->event = st.list.cur_rec;
  leaf->parent = st.sort.rootnode;
  if (st.sort.tailleaf != nullptr) {
    DB_Insert_leaf(st, st.sort.tailleaf, leaf);
  } else {
    DB_Insert_leaf(st, SORT_Front_leaf(), leaf);
  }
  return leaf;
}

void Fetch_lowkeys(EngineState& st, Limbnode* limb) {
  while (limb != nullptr && limb->leaf_children == 0) {
    limb = static_cast<Limbnode*>(limb->child0 != nullptr ? limb->child0 : limb->child1);
  }
  if (limb == nullptr) return;
  auto* leaf = static_cast<Leafnode*>(limb->child0 != nullptr ? limb->child0 : limb->child1);
  if (leaf == nullptr) return;
  st.sort.keybuff1 = leaf->key[0];
  st.sort.keybuff2 = leaf->key[1];
  st.sort.keybuff3 = leaf->key[2];
}

int Bof(EngineState& st) {
  if (st.list.cur_rec == nullptr) {
    st.list.cur_rec = st.list.tail_rec;
    st.sort.eof_flag = 1;
    return -1;
  }
  st.sort.eof_flag = 0;
  return 0;
}

int Eof(EngineState& st) {
  if (st.list.cur_rec == nullptr) {
    st.list.cur_rec = st.list.tail_rec;
    st.sort.eof_flag = 1;
    return -1;
  }
  if (st.sort.eof_flag == 1 && st.list.cur_rec == st.list.tail_rec) return -1;
  st.sort.eof_flag = 0;
  return 0;
}

void Skip(EngineState& st, int16_t n) {
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      if (Eof(st) == -1) return;
      st.list.cur_rec = st.list.cur_rec->next;
    }
    // Stepping off the end settles on the last record with the end flag set.
    if (st.list.cur_rec == nullptr) Eof(st);
  } else if (n < 0) {
    for (int i = 0; i > n; --i) {
      if (Bof(st) == -1) return;
      st.list.cur_rec = st.list.cur_rec->prev;
    }
    if (st.list.cur_rec == nullptr) Bof(st);
  }
}
