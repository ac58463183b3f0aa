// Navigation: cursors in list and index order, moves inside a walk, moving
// transitions to the end, bins and their indexes, and the event bitmap.
#include <ostream>
#include <string>
#include <vector>

#include "tests/edl/engine/sort_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

using EdlSortNav = SortFixture;
using Names = std::vector<std::string>;

const std::vector<EventSpec> kThree = {
    // name num reel type src rec dur tracks delay deleted
    {"a", 1, "R1", EDL_CUT, 0, 30, 10, V, 0, false},
    {"b", 2, "R2", EDL_CUT, 0, 10, 10, V, 0, false},
    {"c", 3, "R3", EDL_CUT, 0, 20, 10, V, 0, false},
};

// Both orders of the current list: list order, and record order by index.
struct OrderCase {
  const char* name;
  bool indexed;
  Names walk;
};
const OrderCase kOrders[] = {
    {"ListOrder", false, {"a", "b", "c"}},
    {"IndexOrder", true, {"b", "c", "a"}},
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class EdlSortNavOrders : public SortFixture, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void BuildThree() {
    EngineState& st = QUIL_State();
    Build(kThree);
    if (GetParam().indexed) {
      ASSERT_EQ(0, LM_Sort(st, 1));
    }
  }
  // The cursor's event, whichever order is walked.
  static const Edl* Cursor() {
    EngineState& st = QUIL_State();
    return st.list.sorted_edl == 1 ? (st.sort.curleaf ? st.sort.curleaf->event : nullptr)
                                   : st.list.cur_rec;
  }
  // One step of a walk, storing the record in list order as callers do.
  static Edl* Next() {
    EngineState& st = QUIL_State();
    Edl* e = LM_Get_nextrec(st, nullptr);
    if (st.list.sorted_edl != 1 && e != nullptr) st.list.cur_rec = e;
    return e;
  }
};

TEST_P(EdlSortNavOrders, WalksBothWays) {
  EngineState& st = QUIL_State();
  BuildThree();
  const Names& order = GetParam().walk;
  EXPECT_EQ(order, Walk());

  // Forward, testing the look-ahead on every event.
  Edl* e = LM_Get_headrec(st, nullptr);
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(order[i], Name(e));
    EXPECT_EQ(i + 1 == order.size() ? 1 : 0, LM_Is_nextrec_null(st, nullptr)) << order[i];
    if (i + 1 < order.size()) e = Next();
  }
  // Back from the last event.
  EXPECT_EQ(order.back(), Name(LM_Get_tailrec(st, nullptr)));
  Edl* p = LM_Get_prevrec(st, nullptr);
  EXPECT_EQ(order[1], Name(p));
  if (st.list.sorted_edl != 1) st.list.cur_rec = p;
  EXPECT_EQ(order[0], Name(LM_Get_prevrec(st, nullptr)));
}

TEST_P(EdlSortNavOrders, SaveAndRecallTheCursor) {
  EngineState& st = QUIL_State();
  BuildThree();
  const Names& order = GetParam().walk;
  LM_Get_headrec(st, nullptr);
  Next();
  LM_Save_currec(st, nullptr);
  Next();
  EXPECT_EQ(order[2], Name(Cursor()));
  LM_Recall_currec(st, nullptr);
  EXPECT_EQ(order[1], Name(Cursor()));
  // A save overwrites the previous one.
  Next();
  LM_Save_currec(st, nullptr);
  LM_Get_headrec(st, nullptr);
  LM_Recall_currec(st, nullptr);
  EXPECT_EQ(order[2], Name(Cursor()));
  // Saving without a cursor saves the start: the title record in list order,
  // the first leaf in index order.
  if (st.list.sorted_edl == 1) {
    st.sort.curleaf = nullptr;
    LM_Save_currec(st, nullptr);
    EXPECT_EQ(st.sort.headleaf, st.sort.curleaf);
  } else {
    st.list.cur_rec = nullptr;
    LM_Save_currec(st, nullptr);
    EXPECT_EQ(st.list.head_rec, st.list.cur_rec);
  }
}

TEST_P(EdlSortNavOrders, MovesAndDeletesKeepTheWalkConsistent) {
  EngineState& st = QUIL_State();
  BuildThree();
  const Names& order = GetParam().walk;
  Edl* first = Find(order[0].c_str());
  Edl* last = Find(order[2].c_str());
  const Names chain_before = Chain(st.list.head_rec);

  // Moving an event after itself changes nothing.
  EXPECT_EQ(0, LM_Move_edit(st, nullptr, first, first));
  EXPECT_EQ(order, Walk());
  // The first event to the end.
  EXPECT_EQ(0, LM_Move_edit(st, nullptr, first, last));
  EXPECT_EQ((Names{order[1], order[2], order[0]}), Walk());
  // And back to the front.
  Edl* new_first = Find(order[1].c_str());
  EXPECT_EQ(0, LM_Move_edit(st, nullptr, new_first, first));
  EXPECT_EQ((Names{order[2], order[0], order[1]}), Walk());
  // The title record neither moves nor has a leaf.
  EXPECT_EQ(-1, LM_Move_edit(st, nullptr, st.list.head_rec, last));
  EXPECT_EQ(-1, LM_Move_edit(st, nullptr, nullptr, last));

  // Deleting takes the event out of the walk without freeing it.
  Edl* gone = Find(order[0].c_str());
  EXPECT_EQ(0, LM_Delete_event(st, nullptr, gone));
  EXPECT_EQ(0, LM_Delete_event(st, nullptr, gone));  // twice is harmless
  EXPECT_EQ((Names{order[2], order[1]}), Walk());
  if (st.list.sorted_edl == 1) {
    // The index moves leaves only: the event chain is as it was.
    EXPECT_EQ(chain_before, Chain(st.list.head_rec));
    EXPECT_EQ(2u, Leaves().size());
  } else {
    Chain(st.list.head_rec);  // back links and tail_rec checked
    UTIL_Release_OneEdit(st, gone);
  }
}

TEST_P(EdlSortNavOrders, InsertPlacesANewEventAfterAnother) {
  EngineState& st = QUIL_State();
  BuildThree();
  const Names& order = GetParam().walk;
  Edl* clone = Add(EventSpec{"new", 9, "R9", EDL_CUT, 0, 0, 10, V, 0, false});
  Edl* after = Find(order[0].c_str());
  if (st.list.sorted_edl == 1) {
    // Appended after indexing, the new event has no leaf.
    EXPECT_EQ(-1, LM_Insert_event(st, nullptr, clone, after));
    EXPECT_EQ(order, Walk());
    st.list.cur_rec = clone;
    ASSERT_NE(nullptr, DB_Add_tail_leaf(st));
  }
  EXPECT_EQ(0, LM_Insert_event(st, nullptr, clone, after));
  EXPECT_EQ((Names{order[0], "new", order[1], order[2]}), Walk());
  Chain(st.list.head_rec);
  if (st.list.sorted_edl != 1) {
    EXPECT_EQ(Find("c"), st.list.tail_rec);
  }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, EdlSortNavOrders, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdlSortNav, TitleOnlyList) {
  EngineState& st = QUIL_State();
  Edl* title = NewList();
  EXPECT_EQ(nullptr, LM_Get_headrec(st, nullptr));
  EXPECT_EQ(title, LM_Get_tailrec(st, nullptr));
  EXPECT_EQ(1, LM_Is_nextrec_null(st, nullptr));
  st.list.sorted_edl = 1;  // no index: an index walk ends at once
  EXPECT_EQ(nullptr, LM_Get_headrec(st, nullptr));
  EXPECT_EQ(nullptr, LM_Get_tailrec(st, nullptr));
  EXPECT_EQ(nullptr, LM_Get_tailleaf(st));
  EXPECT_EQ(1, LM_Is_nextrec_null(st, nullptr));
  st.list.sorted_edl = 0;
  // No list at all.
  const edl_test::OwnEngineState empty;
  EXPECT_EQ(nullptr, LM_Get_headrec(*empty, nullptr));
  EXPECT_EQ(nullptr, LM_Get_tailrec(*empty, nullptr));
  EXPECT_EQ(nullptr, LM_Get_nextrec(*empty, nullptr));
}

TEST_F(EdlSortNav, ListOrderNextLeavesTheCursorToTheCaller) {
  EngineState& st = QUIL_State();
  Build(kThree);
  Edl* first = LM_Get_headrec(st, nullptr);
  EXPECT_EQ(first, st.list.cur_rec);
  Edl* n1 = LM_Get_nextrec(st, nullptr);
  Edl* n2 = LM_Get_nextrec(st, nullptr);
  EXPECT_EQ("b", Name(n1));
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(first, st.list.cur_rec);
}

TEST_F(EdlSortNav, TailLeafOnlyInIndexOrder) {
  EngineState& st = QUIL_State();
  Build(kThree);
  EXPECT_EQ(nullptr, LM_Get_tailleaf(st));
  ASSERT_EQ(0, LM_Sort(st, 0));  // indexed, but walked in list order
  EXPECT_EQ(nullptr, LM_Get_tailleaf(st));
  ASSERT_EQ(0, LM_Sort(st, 1));
  ASSERT_NE(nullptr, LM_Get_tailleaf(st));
  EXPECT_EQ("a", Name(LM_Get_tailleaf(st)->event));
}

TEST_F(EdlSortNav, SaveAndRecallTheCurrentListGlobals) {
  EngineState& st = QUIL_State();
  Edl* title = Build(kThree);
  st.list.cur_rec = Find("b");
  SaveCurStat(st);
  st.list.head_rec = st.list.cur_rec = st.list.tail_rec = nullptr;
  st.list.cur_bin = nullptr;
  RecallCurStat(st);
  EXPECT_EQ(title, st.list.head_rec);
  EXPECT_EQ(Find("b"), st.list.cur_rec);
  EXPECT_EQ(Find("c"), st.list.tail_rec);
}

// Relinking transitions behind the last event: cuts keep their order and come
// first, then the transitions in their order.
struct RelinkCase {
  const char* name;
  std::vector<EventSpec> events;
  Names expected;
};
const RelinkCase kRelinkCases[] = {
    {"CutsThenDissolves",
     {{"c1", 1, "A", EDL_CUT, 0, 0, 10, V, 0, false},
      {"d1", 2, "A", EDL_DISSOLVE, 0, 10, 10, V, 0, false},
      {"c2", 3, "A", EDL_CUT, 0, 20, 10, V, 0, false},
      {"d2", 4, "A", EDL_DISSOLVE, 0, 30, 10, V, 0, false},
      {"c3", 5, "A", EDL_CUT, 0, 40, 10, V, 0, false}},
     {"c1", "c2", "c3", "d1", "d2"}},
    {"KeyAtTheEndStaysLast",
     {{"d1", 1, "A", EDL_DISSOLVE, 0, 0, 10, V, 0, false},
      {"c1", 2, "A", EDL_CUT, 0, 10, 10, V, 0, false},
      {"k1", 3, "A", EDL_KEY_BG, 0, 20, 10, V, 0, false}},
     {"c1", "d1", "k1"}},
    {"OnlyTransitionLastMovesNothing",
     {{"c1", 1, "A", EDL_CUT, 0, 0, 10, V, 0, false},
      {"c2", 2, "A", EDL_CUT, 0, 10, 10, V, 0, false},
      {"w1", 3, "A", 12, 0, 20, 10, V, 0, false}},
     {"c1", "c2", "w1"}},
    {"SplitsAreNotTransitions",
     {{"s1", 1, "A", EDL_AUDIO_SPLIT, 0, 0, 10, V, 0, false},
      {"w1", 2, "A", 9999, 0, 10, 10, V, 0, false},
      {"s2", 3, "A", EDL_VIDEO_SPLIT, 0, 20, 10, V, 0, false},
      {"k4", 4, "A", EDL_KEY_OUT_FADE, 0, 30, 10, V, 0, false},
      {"c1", 5, "A", EDL_CUT, 0, 40, 10, V, 0, false}},
     {"s1", "s2", "c1", "w1", "k4"}},
};

void PrintTo(const RelinkCase& c, std::ostream* os) { *os << c.name; }

class EdlSortNavRelink : public SortFixture, public ::testing::WithParamInterface<RelinkCase> {};

TEST_P(EdlSortNavRelink, InIndexOrder) {
  EngineState& st = QUIL_State();
  Edl* title = Build(GetParam().events);
  const Names chain = Chain(title);
  ASSERT_EQ(0, LM_Sort(st, 1));
  LMG_Relink_fx_edits(st);
  EXPECT_EQ(GetParam().expected, Leaves());
  EXPECT_EQ(GetParam().expected, Walk());
  EXPECT_EQ(chain, Chain(title));
}

TEST_P(EdlSortNavRelink, InListOrder) {
  EngineState& st = QUIL_State();
  Edl* title = Build(GetParam().events);
  LMG_Relink_fx_edits(st);
  EXPECT_EQ(GetParam().expected, Chain(title));
}

INSTANTIATE_TEST_SUITE_P(Cases, EdlSortNavRelink, ::testing::ValuesIn(kRelinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bins.
// ---------------------------------------------------------------------------
const std::vector<EventSpec> kBinList = {
    {"x1", 3, "R2", EDL_CUT, 500, 40, 10, V, 0, false},
    {"x2", 1, "R1", EDL_CUT, 100, 20, 10, V, 0, false},
    {"x3", 2, "R1", EDL_CUT, 50, 30, 10, V, 0, false},
    {"xd", 4, "R0", EDL_CUT, 0, 0, 10, V, 0, true},
};

struct BinKindCase {
  uint8_t kind;
  Names walk;
};
const BinKindCase kBinKinds[] = {
    {0, {"<title>", "x1", "x2", "x3", "xd"}},  // list order from the title record
    {1, {"x2", "x3", "x1"}},                   // record order
    {2, {"x2", "x3", "x1"}},                   // event order
    {3, {"x3", "x2", "x1"}},                   // reel order, source in
};

void PrintTo(const BinKindCase& c, std::ostream* os) { *os << "index kind " << int{c.kind}; }

class EdlSortBins : public SortFixture, public ::testing::WithParamInterface<BinKindCase> {};

TEST_P(EdlSortBins, MountWalkAndDismount) {
  EngineState& st = QUIL_State();
  Edl* main_title = Build(kThree);
  Edl* other = BuildAside(kBinList);
  Edl_bin* bin = INT_Add_bin(st);
  ASSERT_NE(nullptr, bin);
  bin->head = other;
  bin->index_kind = GetParam().kind;

  Edl* const cur_before = st.list.cur_rec;
  ASSERT_EQ(0, LM_Mount_bin(st, bin));
  EXPECT_EQ(main_title, st.list.head_rec);
  EXPECT_EQ(cur_before, st.list.cur_rec);
  EXPECT_EQ(GetParam().walk, WalkBin(bin));
  const bool indexed = GetParam().kind != 0;
  EXPECT_EQ(indexed ? 1 : 0, bin->index_ready);
  EXPECT_EQ(indexed ? 1 : 0, st.list.sorted_edl);

  if (indexed) {
    // Mounting again builds nothing.
    const std::size_t blocks = kv::core::LiveBlocks();
    Leafnode* const first = bin->head_leaf;
    ASSERT_EQ(0, LM_Mount_bin(st, bin));
    EXPECT_EQ(blocks, kv::core::LiveBlocks());
    EXPECT_EQ(first, bin->head_leaf);

    // Cursor save and recall of the bin.
    LM_Get_headrec(st, bin);
    LM_Get_nextrec(st, bin);
    LM_Save_currec(st, bin);
    LM_Get_nextrec(st, bin);
    LM_Recall_currec(st, bin);
    EXPECT_EQ(GetParam().walk[1], Name(bin->cur_leaf->event));
    EXPECT_EQ(GetParam().walk.back(), Name(LM_Get_tailrec(st, bin)));
    EXPECT_EQ(1, LM_Is_nextrec_null(st, bin));

    // Moving the first event of the bin's walk to its end.
    Edl* first_event = Find(GetParam().walk[0].c_str());
    Edl* last_event = Find(GetParam().walk.back().c_str());
    ASSERT_EQ(0, LM_Move_edit(st, bin, first_event, last_event));
    EXPECT_EQ((Names{GetParam().walk[1], GetParam().walk[2], GetParam().walk[0]}), WalkBin(bin));

    const std::size_t before_dismount = kv::core::LiveBlocks();
    LM_Dismount_bin(st, bin);
    EXPECT_EQ(0, st.list.sorted_edl);
    EXPECT_EQ(0, bin->index_ready);
    EXPECT_EQ(nullptr, bin->head_leaf);
    EXPECT_EQ(nullptr, st.sort.headleaf);
    EXPECT_EQ(before_dismount - 2, kv::core::LiveBlocks());  // the leaves' block and the root
    EXPECT_EQ(Names{}, WalkBin(bin));
  } else {
    // The list-order walk of a bin gives deleted records too.
    EXPECT_EQ("xd", Name(LM_Get_tailrec(st, bin)));
    EXPECT_EQ(1, LM_Is_nextrec_null(st, bin));
    EXPECT_EQ("x3", Name(LM_Get_prevrec(st, bin)));
    EXPECT_EQ(0, LM_Is_nextrec_null(st, bin));
    LM_Dismount_bin(st, bin);
  }
  EXPECT_EQ(main_title, st.list.head_rec);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EdlSortBins, ::testing::ValuesIn(kBinKinds),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

TEST_F(EdlSortNav, BinMountFailures) {
  EngineState& st = QUIL_State();
  Build(kThree);
  Edl* other = BuildAside(kBinList);
  Edl_bin* bin = INT_Add_bin(st);
  bin->head = other;

  bin->index_kind = 4;
  EXPECT_EQ(-1, LM_Mount_bin(st, bin));
  EXPECT_EQ(-1, LM_Mount_bin(st, nullptr));

  // Every allocation of the build failing in turn: the leaves' block, then
  // the root.
  bin->index_kind = 1;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    st.err.errnum = 0;
    st.list.sorted_edl = 1;
  };
  sweep.body = [&] { return LM_Mount_bin(st, bin) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
    EXPECT_EQ(0, st.list.sorted_edl);
    EXPECT_EQ(0, bin->index_ready);
  };
  // The mounted index stays with the bin until the fixture's reset.
  sweep.check_leaks = false;
  const std::size_t before = kv::core::LiveBlocks();
  sweep.cleanup = [&] {
    if (bin->index_ready == 0) {
      EXPECT_EQ(before, kv::core::LiveBlocks());
    }
  };
  EXPECT_EQ(3u, kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep));
}

TEST_F(EdlSortNav, EmptyBinMountsAsAnEmptyIndex) {
  EngineState& st = QUIL_State();
  Build(kThree);
  Edl* other = BuildAside({{"gone", 1, "R", EDL_CUT, 0, 0, 10, V, 0, true}});
  Edl_bin* bin = INT_Add_bin(st);
  bin->head = other;
  bin->index_kind = 3;
  EXPECT_EQ(0, LM_Mount_bin(st, bin));
  EXPECT_EQ(1, bin->index_ready);
  EXPECT_EQ(nullptr, LM_Get_headrec(st, bin));
  EXPECT_EQ(1, LM_Is_nextrec_null(st, bin));
  LM_Dismount_bin(st, bin);
  EXPECT_EQ(0, st.list.sorted_edl);
}

TEST_F(EdlSortNav, MountingAnotherBinRetiresTheFirstBinsIndex) {
  EngineState& st = QUIL_State();
  Build(kThree);
  Edl_bin* first = INT_Add_bin(st);
  first->head = BuildAside(kBinList);
  first->index_kind = 1;
  Edl_bin* second = INT_Add_bin(st);
  second->head = BuildAside({{"y1", 1, "Q", EDL_CUT, 0, 5, 10, V, 0, false}});
  second->index_kind = 2;

  ASSERT_EQ(0, LM_Mount_bin(st, first));
  LM_Get_headrec(st, first);
  LM_Save_currec(st, first);
  ASSERT_EQ(0, LM_Mount_bin(st, second));
  // The first bin holds no leaf of the released index: its walk ends, and
  // mounting it again builds a new index.
  EXPECT_EQ(0, first->index_ready);
  EXPECT_EQ(nullptr, first->head_leaf);
  EXPECT_EQ(nullptr, first->cur_leaf);
  EXPECT_EQ(nullptr, first->saved_cur);
  EXPECT_EQ(nullptr, LM_Get_headrec(st, first));
  EXPECT_EQ((Names{"y1"}), WalkBin(second));
  ASSERT_EQ(0, LM_Mount_bin(st, first));
  EXPECT_EQ((Names{"x2", "x3", "x1"}), WalkBin(first));
  EXPECT_EQ(nullptr, second->head_leaf);
  LM_Dismount_bin(st, first);
}

TEST_F(EdlSortNav, BinsReleasedWhileMountedLeaveNoDanglingCursor) {
  EngineState& st = QUIL_State();
  Build(kThree);
  Edl_bin* bin = INT_Add_bin(st);
  bin->head = BuildAside(kBinList);
  bin->index_kind = 1;
  ASSERT_EQ(0, LM_Mount_bin(st, bin));
  // The engine's release of bins frees the bin records; the index that is
  // freed afterwards must not write into them.
  UTIL_Release_bins(st);
  DB_Free(st);
  EXPECT_EQ(nullptr, st.sort.sort_index_bin);
  st.list.sorted_edl = 0;
}

TEST_F(EdlSortNav, BinInListOrderMovesAndDeletesInItsOwnChain) {
  EngineState& st = QUIL_State();
  Edl* main_title = Build(kThree);
  Edl* other = BuildAside(kBinList);
  Edl_bin* bin = INT_Add_bin(st);
  bin->head = other;
  Edl* const main_tail = st.list.tail_rec;

  EXPECT_EQ(0, LM_Move_edit(st, bin, Find("x1"), Find("xd")));
  EXPECT_EQ((Names{"x2", "x3", "xd", "x1"}), Chain(other));
  Edl* x3 = Find("x3");
  EXPECT_EQ(0, LM_Delete_event(st, bin, x3));
  EXPECT_EQ((Names{"x2", "xd", "x1"}), Chain(other));
  EXPECT_EQ(0, LM_Insert_event(st, bin, x3, other));
  EXPECT_EQ((Names{"x3", "x2", "xd", "x1"}), Chain(other));
  EXPECT_EQ(-1, LM_Move_edit(st, bin, other, x3));  // a title record never moves
  // The current list is left alone.
  EXPECT_EQ(main_tail, st.list.tail_rec);
  EXPECT_EQ((Names{"a", "b", "c"}), Chain(main_title));
}

// ---------------------------------------------------------------------------
// Event-number bitmap.
// ---------------------------------------------------------------------------
TEST_F(EdlSortNav, EventBitmapBits) {
  EngineState& st = QUIL_State();
  struct Case {
    int16_t number;
    int byte;
    uint8_t bit;
  };
  const Case kCases[] = {
      {1, 0, 0x80},         // first number
      {8, 0, 0x01},         // last of the first byte
      {9, 1, 0x80},         // first of the second byte
      {10000, 1249, 0x01},  // last number
  };
  for (const Case& c : kCases) {
    LM_Clear_event_bitmap(st);
    EXPECT_EQ(0, LM_Check_for_free_event(st, c.number));
    EXPECT_EQ(0, LM_Mark_event_used(st, c.number));
    EXPECT_EQ(-1, LM_Check_for_free_event(st, c.number));
    ASSERT_NE(nullptr, st.nav.lm_event_bitmap);
    EXPECT_EQ(c.bit, st.nav.lm_event_bitmap[c.byte]) << c.number;
  }
  for (int16_t n : {int16_t{0}, int16_t{-1}, int16_t{10001}}) {
    EXPECT_EQ(-1, LM_Check_for_free_event(st, n)) << n;
    EXPECT_EQ(-1, LM_Mark_event_used(st, n)) << n;
  }
}

TEST_F(EdlSortNav, UnusedEventNumbersUpToTheFormatsLimit) {
  EngineState& st = QUIL_State();
  EXPECT_EQ(1, LM_GetUnusedEventNumber(st, QUIL_CMX3600));
  for (int16_t n = 1; n <= 3; ++n) LM_Mark_event_used(st, n);
  EXPECT_EQ(4, LM_GetUnusedEventNumber(st, QUIL_CMX3600));

  for (int16_t n = 1; n <= 999; ++n) LM_Mark_event_used(st, n);
  struct Case {
    int format;
    int expected;
  };
  const Case kCases[] = {
      {QUIL_SONY900, -1}, {QUIL_SONY910, -1}, {QUIL_SONY5000, -1},       {QUIL_SONY9000, -1},
      {QUIL_CMX340, -1},  {QUIL_CMX3600, -1}, {QUIL_SONY9000PLUS, 1000}, {QUIL_SONY9100, 1000},
      {QUIL_GVG1, 1000},  {QUIL_GVG2, 1000},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, LM_GetUnusedEventNumber(st, c.format)) << c.format;

  // A search that passes the largest number stops.
  for (int16_t n = 1000; n <= 9999; ++n) LM_Mark_event_used(st, n);
  EXPECT_EQ(-1, LM_GetUnusedEventNumber(st, QUIL_GVG2));
  LM_Clear_event_bitmap(st);
  EXPECT_EQ(1, LM_GetUnusedEventNumber(st, QUIL_GVG2));
}

TEST_F(EdlSortNav, BitmapThatCannotBeMadeTakesTheMemoryExit) {
  EngineState& st = QUIL_State();
  const int32_t r = QUIL_PublicFrame<int32_t>(0, [&] {
    kv::core::FailAllocationAt(1);
    return static_cast<int32_t>(LM_GetUnusedEventNumber(st, QUIL_CMX3600));
  });
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(0, r);  // the frame's failure value: the exit was taken
  EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
  EXPECT_EQ(nullptr, st.nav.lm_event_bitmap);

  // While list parts are combined the exit returns, and the search fails.
  st.err.errnum = 0;
  st.err.clear_on_memerror = 0;
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(-1, LM_Check_for_free_event(st, 5));
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
  EXPECT_EQ(1, st.err.clear_on_memerror);
}

}  // namespace
