// Sort index: every sort mode with ties, failures, freeing and leaf edits.
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/edl/engine/sort_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

// A list of cuts, a dissolve, a wipe and a key, with ties on record in,
// event number, reel and whole keys, reel names that share their first four
// characters, a key whose delay moves its record in, and a deleted event.
const std::vector<EventSpec> kMixedList = {
    // name  num reel     type   src  rec  dur tracks delay deleted
    {"e1", 3, "B", EDL_CUT, 100, 500, 30, V, 0, false},
    {"e2", 1, "A0015", EDL_DISSOLVE, 300, 100, 30, V, 0, false},
    {"e3", 2, "A0012", EDL_CUT, 300, 100, 30, A1, 0, false},
    {"e4", 2, "B", EDL_CUT, 100, 200, 30, V, 0, false},
    {"e5", 5, "A0012", EDL_KEY_BG, 320, 320, 30, V, 20, false},  // keyed from 300
    {"e6", 4, "A0015", EDL_CUT, 50, 0, 30, V, 0, false},         // record in 00:00:00:00
    {"e7", 6, "0", EDL_CUT, 0, -5, 30, V, 0, true},              // deleted: never indexed
    {"e8", 7, "A0012", EDL_CUT, 300, 100, 30, A1, 0, false},     // same keys as e3
    {"e9", 8, "B", 5, 10, 600, 30, V, 0, false},                 // wipe 5
    {"e10", 9, "A0015", EDL_DISSOLVE, 10, 900, 30, V, 0, false},
};

struct ModeCase {
  int mode;
  uint8_t sorted;
  std::vector<std::string> leaves;  // index order
  std::vector<std::string> walk;    // what a walk of the current list visits
};

const std::vector<std::string> kListOrder = {"e1", "e2", "e3", "e4", "e5", "e6", "e8", "e9", "e10"};

const ModeCase kModeCases[] = {
    // 0: index by ordinal, but the list keeps being walked in its own order
    {0, 0, kListOrder, kListOrder},
    // 1: record in (a key counts from its background), tracks, ordinal
    {1,
     1,
     {"e6", "e2", "e3", "e8", "e4", "e5", "e1", "e9", "e10"},
     {"e6", "e2", "e3", "e8", "e4", "e5", "e1", "e9", "e10"}},
    // 2: event number, then record in
    {2,
     1,
     {"e2", "e3", "e4", "e1", "e6", "e5", "e8", "e9", "e10"},
     {"e2", "e3", "e4", "e1", "e6", "e5", "e8", "e9", "e10"}},
    // 3: whole reel name, source in, record in; e3 and e8 tie on every part
    {3,
     1,
     {"e3", "e8", "e5", "e10", "e6", "e2", "e9", "e4", "e1"},
     {"e3", "e8", "e5", "e10", "e6", "e2", "e9", "e4", "e1"}},
    // 4: reel, record in, then record in before tracks
    {4,
     1,
     {"e3", "e8", "e5", "e6", "e2", "e10", "e4", "e1", "e9"},
     {"e3", "e8", "e5", "e6", "e2", "e10", "e4", "e1", "e9"}},
    // 5: as 3
    {5,
     1,
     {"e3", "e8", "e5", "e10", "e6", "e2", "e9", "e4", "e1"},
     {"e3", "e8", "e5", "e10", "e6", "e2", "e9", "e4", "e1"}},
    // 6: as 4, then wipes, dissolves and keys last in their order; the last
    // event (a wipe) stays last
    {6,
     1,
     {"e3", "e8", "e6", "e4", "e1", "e5", "e2", "e10", "e9"},
     {"e3", "e8", "e6", "e4", "e1", "e5", "e2", "e10", "e9"}},
    // 7: as 3, then transitions last
    {7,
     1,
     {"e3", "e8", "e6", "e4", "e1", "e5", "e10", "e2", "e9"},
     {"e3", "e8", "e6", "e4", "e1", "e5", "e10", "e2", "e9"}},
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class EdlSortModes : public SortFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EdlSortModes, OrdersLeavesAndWalks) {
  EngineState& st = QUIL_State();
  const ModeCase& c = GetParam();
  Edl* title = Build(kMixedList);
  const std::vector<std::string> chain_before = Chain(title);

  ASSERT_EQ(0, LM_Sort(st, static_cast<char>(c.mode)));
  EXPECT_EQ(c.sorted, st.list.sorted_edl);
  EXPECT_EQ(0, st.err.errnum);
  EXPECT_EQ(c.leaves, Leaves());
  EXPECT_EQ(c.walk, Walk());
  // Sorting never reorders the event chain.
  EXPECT_EQ(chain_before, Chain(title));

  // A second sort of the same list gives the same order, and freeing the
  // index leaves no block of it behind.
  const std::size_t with_index = kv::core::LiveBlocks();
  ASSERT_EQ(0, LM_Sort(st, static_cast<char>(c.mode)));
  EXPECT_EQ(with_index, kv::core::LiveBlocks());
  EXPECT_EQ(c.leaves, Leaves());
  DB_Free(st);
  EXPECT_EQ(nullptr, st.sort.rootnode);
  EXPECT_EQ(nullptr, st.sort.headleaf);
  EXPECT_EQ(nullptr, st.sort.tailleaf);
  EXPECT_EQ(nullptr, st.sort.curleaf);
  EXPECT_EQ(with_index - 2, kv::core::LiveBlocks());  // the leaves' block and the root
}

INSTANTIATE_TEST_SUITE_P(AllModes, EdlSortModes, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

using EdlSort = SortFixture;

TEST_F(EdlSort, NothingToIndexFailsWithoutAnError) {
  struct Case {
    const char* what;
    std::vector<EventSpec> events;
    bool list;
  };
  const Case kCases[] = {
      {"no list", {}, false},
      {"title record only", {}, true},
      {"only deleted events",
       {{"d1", 1, "A", EDL_CUT, 0, 0, 10, V, 0, true},
        {"d2", 2, "B", EDL_CUT, 0, 10, 10, V, 0, true}},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* title = c.list ? Build(c.events) : nullptr;
    std::vector<std::string> before = title != nullptr ? Chain(title) : std::vector<std::string>{};
    for (int mode = 0; mode < 8; ++mode) {
      st.err.errnum = 0;
      EXPECT_EQ(-1, LM_Sort(st, static_cast<char>(mode)));
      EXPECT_EQ(0, st.list.sorted_edl);
      EXPECT_EQ(0, st.err.errnum);
      EXPECT_EQ(nullptr, st.sort.rootnode);
    }
    if (title != nullptr) {
      EXPECT_EQ(before, Chain(title));
    }
    // A public call that sorts must not answer -1 with no error number.
    EXPECT_EQ(-1, SORT_Sort_or_fail(st, 1));
    EXPECT_EQ(QERR_READLIST, st.err.errnum);
  }
}

TEST_F(EdlSort, UnknownModeFailsAndDropsTheOldIndex) {
  EngineState& st = QUIL_State();
  Build(kMixedList);
  ASSERT_EQ(0, LM_Sort(st, 1));
  for (int mode : {8, 9, 127, -1}) {
    st.err.errnum = 0;
    EXPECT_EQ(-1, LM_Sort(st, static_cast<char>(mode))) << mode;
    EXPECT_EQ(0, st.list.sorted_edl);
    EXPECT_EQ(0, st.err.errnum);
    EXPECT_EQ(nullptr, st.sort.headleaf);
  }
  EXPECT_EQ(-1, SORT_Sort_or_fail(st, 8));
  EXPECT_EQ(QERR_READLIST, st.err.errnum);
  // An error number already set by a deeper step stays.
  st.err.errnum = QERR_NOBLOCK;
  EXPECT_EQ(-1, SORT_Sort_or_fail(st, 8));
  EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
}

TEST_F(EdlSort, EveryFailedAllocationFreesThePartialIndex) {
  EngineState& st = QUIL_State();
  // The build allocates one block for all its leaves, then the root.
  Build(kMixedList);
  Edl* const cur_before = st.list.cur_rec;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] { st.err.errnum = 0; };
  sweep.body = [&] { return LM_Sort(st, 1) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) {
      EXPECT_EQ(9u, Leaves().size());
      return;
    }
    EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
    EXPECT_EQ(0, st.list.sorted_edl);
    EXPECT_EQ(nullptr, st.sort.rootnode);
    EXPECT_EQ(nullptr, st.sort.headleaf);
    EXPECT_EQ(cur_before, st.list.cur_rec);
  };
  // The clean run keeps its index until the fixture's reset.
  sweep.check_leaks = false;
  const std::size_t before = kv::core::LiveBlocks();
  sweep.cleanup = [&] {
    if (st.list.sorted_edl == 0) {
      EXPECT_EQ(before, kv::core::LiveBlocks());
    }
  };
  EXPECT_EQ(3u, kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep));
}

TEST_F(EdlSort, ReelKeyTrackPartOrdersByRecordInBeforeTracks) {
  EngineState& st = QUIL_State();
  st.sort.key[0] = SORT_KEY_REEL;
  st.sort.key[1] = SORT_KEY_REC_IN;
  st.sort.key[2] = SORT_KEY_TRACKS;
  auto set = [](Keybuff* k, const char* reel, int32_t rec, int32_t tracks, int32_t rec_raw) {
    std::memset(k, 0, 3 * sizeof *k);
    QUIL_Copy(k[0].text, sizeof k[0].text, reel);
    k[1].number = rec;
    k[2].number = tracks * SORT_TRACK_SCALE + rec_raw;
  };
  Keybuff node[3];
  // Working key: V (1) at record in 500; node: A1 (2) at 100. As plain
  // numbers the working key would be lower; record in decides first.
  Keybuff work[3];
  set(work, "A", 0, 1, 500);
  st.sort.keybuff1 = work[0];
  st.sort.keybuff2 = work[1];
  st.sort.keybuff3 = work[2];
  set(node, "A", 0, 2, 100);
  EXPECT_EQ(1, Newkeys_compare(st, node));
  set(node, "A", 0, 2, 500);
  EXPECT_EQ(-1, Newkeys_compare(st, node));
  set(node, "A", 0, 1, 500);
  EXPECT_EQ(0, Newkeys_compare(st, node));
  // The whole reel name decides, not its first characters.
  set(node, "A0", 0, 1, 500);
  EXPECT_EQ(-1, Newkeys_compare(st, node));

  // Without a reel first, every part compares as a plain signed number.
  st.sort.key[0] = SORT_KEY_REC_IN;
  st.sort.key[1] = SORT_KEY_TRACKS;
  st.sort.key[2] = SORT_KEY_ORDINAL;
  st.sort.keybuff1.number = -1;
  st.sort.keybuff2.number = 3;
  st.sort.keybuff3.number = 7;
  node[0].number = 0;
  node[1].number = 0;
  node[2].number = 0;
  EXPECT_EQ(-1, Newkeys_compare(st, node));
}

TEST_F(EdlSort, KeysCountFromTheirBackgroundOnBothTimes) {
  EngineState& st = QUIL_State();
  // A key at record 320 with a 20-frame background starts at 300: before a
  // cut at 310 in record order, and before a source-310 cut in reel order.
  Build({
      {"cut", 1, "R1", EDL_CUT, 310, 310, 10, V, 0, false},
      {"key", 2, "R1", EDL_KEY_BG, 320, 320, 10, V, 20, false},
  });
  ASSERT_EQ(0, LM_Sort(st, 1));
  EXPECT_EQ((std::vector<std::string>{"key", "cut"}), Leaves());
  ASSERT_EQ(0, LM_Sort(st, 3));
  EXPECT_EQ((std::vector<std::string>{"key", "cut"}), Leaves());
}

TEST_F(EdlSort, LoadKeyFillsEveryCode) {
  EngineState& st = QUIL_State();
  Build({{"k", 42, "REEL0001", EDL_KEY_OUT, 1000, 2000, 50, V | A2, 10, false}});
  Edl* e = Find("k");
  e->flags |= EDL_SIDE_B;
  st.list.cur_rec = e;
  struct Case {
    char code;
    int32_t expected;
  };
  const Case kCases[] = {
      {SORT_KEY_EVENT, 42},    {SORT_KEY_TRANS, EDL_KEY_OUT},
      {SORT_KEY_SRC_IN, 990},                             // a key counts from its background
      {SORT_KEY_REC_IN, 1990}, {SORT_KEY_REC_OUT, 2050},  // edit out of a key: record in + duration
      {SORT_KEY_SIDE_B, 1},    {SORT_KEY_TRACKS, 5},      // V 1 + A2 4
      {SORT_KEY_ORDINAL, 1},   {9, -1},                   // unknown code
  };
  for (const Case& c : kCases) {
    st.sort.key[0] = c.code;
    st.sort.key[1] = c.code;
    st.sort.key[2] = c.code;
    Load_key(st, SORT_Working_keys(st).data());
    EXPECT_EQ(c.expected, st.sort.keybuff1.number) << static_cast<int>(c.code);
  }
  EXPECT_EQ(5, Bits_to_track(st));
  st.sort.key[0] = SORT_KEY_REEL;
  st.sort.key[1] = SORT_KEY_REC_IN;
  st.sort.key[2] = SORT_KEY_TRACKS;
  Load_key(st, SORT_Working_keys(st).data());
  EXPECT_STREQ("REEL0001", st.sort.keybuff1.text);
  EXPECT_EQ(5 * SORT_TRACK_SCALE + 2000, st.sort.keybuff3.number);
}

TEST_F(EdlSort, ExtremeTimesSortWithoutOverflow) {
  EngineState& st = QUIL_State();
  Build({
      {"max", 1, "R", EDL_KEY_BG, INT_MAX, INT_MAX, 1, V | A1 | A2, INT_MIN + 1, false},
      {"min", 2, "R", EDL_CUT, INT_MIN, INT_MIN, 1, V, 0, false},
      {"zero", 3, "R", EDL_CUT, 0, 0, 1, V, 0, false},
  });
  for (int mode = 0; mode < 8; ++mode) {
    ASSERT_EQ(0, LM_Sort(st, static_cast<char>(mode))) << mode;
    EXPECT_EQ(3u, Leaves().size());
  }
}

// Reference orders built independently of the index: the key of each mode
// as a tuple, sorted by std::stable_sort over the event chain.
using RefKey = std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>;

RefKey ReferenceKey(int mode, const Edl* e) {
  const bool keyed = e->trans_type >= EDL_KEY_BG && e->trans_type <= EDL_KEY_OUT_FADE;
  const int64_t src = keyed ? int64_t{e->src_in_a} - e->delay : e->src_in_a;
  const int64_t rec = keyed ? int64_t{e->rec_in_a} - e->delay : e->rec_in_a;
  int64_t tracks = 0;
  if (e->flags & EDL_TRACK_V) tracks += 1;
  if (e->flags & EDL_TRACK_A1) tracks += 2;
  if (e->flags & EDL_TRACK_A2) tracks += 4;
  switch (mode) {
    case 1:
      return {"", rec, tracks, e->ordinal, 0};
    case 2:
      return {"", e->event_num, rec, tracks, 0};
    case 3:
      return {e->reel_a, src, rec, 0, 0};
    case 4:
      return {e->reel_a, rec, e->rec_in_a, tracks, 0};
    default:
      return {"", e->ordinal, 0, 0, 0};
  }
}

TEST_F(EdlSort, LargeListsMatchAStableReferenceSort) {
  EngineState& st = QUIL_State();
  std::mt19937 rng(20240611);
  std::vector<EventSpec> specs;
  std::vector<std::string> names;
  const char* reels[] = {"A0012", "A0015", "B", "001", "AX"};
  constexpr int kEvents = 2000;
  names.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) names.push_back("n" + std::to_string(i));
  for (int i = 0; i < kEvents; ++i) {
    // Few distinct values, so that most keys tie on some or all parts.
    const int16_t type = std::array<int16_t, 4>{EDL_CUT, EDL_DISSOLVE, EDL_KEY_BG, 7}[rng() % 4];
    specs.push_back({names[i].c_str(), static_cast<int16_t>(rng() % 20), reels[rng() % 5], type,
                     static_cast<int32_t>(rng() % 8) * 10, static_cast<int32_t>(rng() % 8) * 10, 5,
                     std::array<uint32_t, 3>{V, A1, V | A2}[rng() % 3],
                     static_cast<int32_t>(rng() % 3) * 10, rng() % 10 == 0});
  }
  Edl* title = Build(specs);
  for (int mode = 1; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<const Edl*> events;
    for (const Edl* e = title->next; e != nullptr; e = e->next) {
      if ((e->flags & EDL_DELETED) == 0) events.push_back(e);
    }
    std::stable_sort(events.begin(), events.end(), [mode](const Edl* a, const Edl* b) {
      return ReferenceKey(mode, a) < ReferenceKey(mode, b);
    });
    std::vector<std::string> expected;
    for (const Edl* e : events) expected.push_back(Name(e));
    ASSERT_EQ(0, LM_Sort(st, static_cast<char>(mode)));
    EXPECT_EQ(expected, Leaves());
    EXPECT_EQ(expected, Walk());
  }
}

TEST_F(EdlSort, LeafEditsKeepTheChainWhole) {
  EngineState& st = QUIL_State();
  Build({
      {"a", 1, "R", EDL_CUT, 0, 0, 10, V, 0, false},
      {"b", 2, "R", EDL_CUT, 0, 10, 10, V, 0, false},
      {"c", 3, "R", EDL_CUT, 0, 20, 10, V, 0, false},
  });
  ASSERT_EQ(0, LM_Sort(st, 1));
  Leafnode* a = DB_Find_leaf(st, Find("a"));
  Leafnode* c = DB_Find_leaf(st, Find("c"));
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(nullptr, DB_Find_leaf(st, st.list.head_rec));  // the title record has no leaf

  struct Step {
    const char* what;
    void (*edit)(EngineState& st, Leafnode* a, Leafnode* c);
    std::vector<std::string> leaves;
  };
  const Step kSteps[] = {
      {"delete the first leaf",
       [](EngineState& st, Leafnode* a, Leafnode*) { DB_Delete_leaf(st, a); },
       {"b", "c"}},
      {"delete it again",
       [](EngineState& st, Leafnode* a, Leafnode*) { DB_Delete_leaf(st, a); },
       {"b", "c"}},
      {"back at the front",
       [](EngineState& st, Leafnode* a, Leafnode*) { DB_Insert_leaf(st, SORT_Front_leaf(), a); },
       {"a", "b", "c"}},
      {"delete the last leaf",
       [](EngineState& st, Leafnode*, Leafnode* c) { DB_Delete_leaf(st, c); },
       {"a", "b"}},
      {"after the first",
       [](EngineState& st, Leafnode* a, Leafnode* c) { DB_Insert_leaf(st, a, c); },
       {"a", "c", "b"}},
      {"a linked leaf moves",
       [](EngineState& st, Leafnode* a, Leafnode* c) { DB_Insert_leaf(st, c, a); },
       {"c", "a", "b"}},
      {"after itself",
       [](EngineState& st, Leafnode* a, Leafnode*) { DB_Insert_leaf(st, a, a); },
       {"c", "a", "b"}},
  };
  for (const Step& s : kSteps) {
    s.edit(st, a, c);
    EXPECT_EQ(s.leaves, Leaves()) << s.what;
  }
  // Leaves taken out of the chain still belong to the index.
  DB_Delete_leaf(st, a);
  DB_Delete_leaf(st, c);
  EXPECT_EQ((std::vector<std::string>{"b"}), Leaves());
}

TEST_F(EdlSort, TailLeafAndLowKeys) {
  EngineState& st = QUIL_State();
  Build({
      {"a", 1, "R", EDL_CUT, 0, 50, 10, V, 0, false},
      {"b", 2, "R", EDL_CUT, 0, 40, 10, V, 0, false},
  });
  ASSERT_EQ(0, LM_Sort(st, 1));
  Fetch_lowkeys(st, st.sort.rootnode);
  EXPECT_EQ(40, st.sort.keybuff1.number);  // the lowest key: b's record in

  // A leaf added at the tail stays there whatever its key.
  st.list.cur_rec = Add(EventSpec{"late", 3, "R", EDL_CUT, 0, 0, 10, V, 0, false});
  ASSERT_NE(nullptr, DB_Add_tail_leaf(st));
  EXPECT_EQ((std::vector<std::string>{"b", "a", "late"}), Leaves());
  EXPECT_EQ(Find("late"), DB_Find_leaf(st, Find("late"))->event);

  // Without an index one is started; a failed leaf sets error number 8.
  DB_Free(st);
  st.list.cur_rec = Find("a");
  ASSERT_NE(nullptr, DB_Add_tail_leaf(st));
  EXPECT_EQ((std::vector<std::string>{"a"}), Leaves());
  kv::core::FailAllocationAt(1);
  st.err.errnum = 0;
  EXPECT_EQ(nullptr, DB_Add_tail_leaf(st));
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
  EXPECT_EQ((std::vector<std::string>{"a"}), Leaves());
}

TEST_F(EdlSort, SkipStopsAtTheEnds) {
  EngineState& st = QUIL_State();
  Build({
      {"a", 1, "R", EDL_CUT, 0, 0, 10, V, 0, false},
      {"b", 2, "R", EDL_CUT, 0, 10, 10, V, 0, false},
      {"c", 3, "R", EDL_CUT, 0, 20, 10, V, 0, false},
  });
  st.list.cur_rec = Find("a");
  Skip(st, 2);
  EXPECT_EQ("c", Name(st.list.cur_rec));
  Skip(st, -1);
  EXPECT_EQ("b", Name(st.list.cur_rec));
  Skip(st, 100);
  EXPECT_EQ("c", Name(st.list.cur_rec));
  EXPECT_EQ(1, st.sort.eof_flag);
  EXPECT_EQ(-1, Eof(st));
  Skip(st, 1);
  EXPECT_EQ("c", Name(st.list.cur_rec));
  st.list.cur_rec = Find("a");
  EXPECT_EQ(0, Eof(st));
  EXPECT_EQ(0, st.sort.eof_flag);
  EXPECT_EQ(0, Bof(st));
  st.list.cur_rec = nullptr;
  EXPECT_EQ(-1, Bof(st));
  EXPECT_EQ("c", Name(st.list.cur_rec));
}

TEST_F(EdlSort, ReleasingTheListWithItsIndexLeavesNothing) {
  EngineState& st = QUIL_State();
  Build(kMixedList);
  ASSERT_EQ(0, LM_Sort(st, 4));
  // The engine's reset releases the current list and its index.
  QUIL_ResetState(st);
  EXPECT_EQ(nullptr, st.sort.rootnode);
  EXPECT_EQ(0, st.list.sorted_edl);
}

// Records go in the order of their key words, compared whole and unsigned,
// the first word the most significant; records with equal keys keep the
// order they came in, also where every record shares some of the key's bytes.
TEST(SortOrderRecords, OrdersByTheKeyWordsAndKeepsTiesInOrder) {
  std::mt19937 rng(20261216);
  const std::array<uint32_t, 7> values = {0u,          1u,          0xFFu,      0x100u,
                                          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  constexpr std::size_t kCount = 3000;
  for (const std::size_t width : {std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(width);
    const std::size_t key_width = width - 1;
    std::vector<std::vector<uint32_t>> expected;
    for (std::size_t i = 0; i < kCount; ++i) {
      std::vector<uint32_t> record(width);
      // The second key word holds one byte that every record shares.
      for (std::size_t w = 0; w < key_width; ++w) {
        record[w] = w == 1 ? (values[rng() % values.size()] & 0xFFFF00FFu) | 0x4200u
                           : values[rng() % values.size()];
      }
      record[width - 1] = static_cast<uint32_t>(i);
      expected.push_back(record);
    }
    std::vector<uint32_t> records;
    for (const std::vector<uint32_t>& r : expected)
      records.insert(records.end(), r.begin(), r.end());
    std::vector<uint32_t> spare(records.size());
    std::stable_sort(expected.begin(), expected.end(), [key_width](const auto& a, const auto& b) {
      return std::lexicographical_compare(a.begin(), a.begin() + key_width, b.begin(),
                                          b.begin() + key_width);
    });
    SORT_Order_records(records.data(), spare.data(), kCount, width, key_width);
    std::vector<std::vector<uint32_t>> got;
    for (std::size_t i = 0; i < kCount; ++i) {
      got.emplace_back(records.begin() + static_cast<std::ptrdiff_t>(i * width),
                       records.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    }
    EXPECT_EQ(expected, got);
  }
}

}  // namespace
