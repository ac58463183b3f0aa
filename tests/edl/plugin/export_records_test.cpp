// The export road's small rules, each a table: overlapping ranges, the order
// of collected items, dropping transitions as cuts at their points, the FCM of
// a time base, name comparison, file-name cutting and finding a record by
// identity in a list whose records compare equal.
#include <cstring>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

// ---------------------------------------------------------------------------
struct OverlapCase {
  double a0, a1, b0, b1;
  bool overlap;
};

class RangesOverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(RangesOverlapTest, OneRangeStartsInsideTheOther) {
  const OverlapCase& c = GetParam();
  EXPECT_EQ(RangesOverlap(c.a0, c.a1, c.b0, c.b1), c.overlap);
  EXPECT_EQ(RangesOverlap(c.b0, c.b1, c.a0, c.a1), c.overlap) << "the test is symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangesOverlapTest,
    ::testing::ValuesIn(std::vector<OverlapCase>{
        {0, 10, 5, 15, true},    // b starts inside a
        {0, 10, 10, 20, false},  // touching: ranges are half-open
        {0, 10, 0, 10, true},    // the same range
        {0, 10, 2, 3, true},     // b inside a
        {0, 10, 11, 20, false},  // apart
        {5, 5, 0, 10, true},     // an empty range inside the other still starts there
        {0, 10, -5, 0, false},   // b ends where a starts
    }),
    [](const auto& info) {
      return kv_test::FieldsName(info.param.a0, info.param.a1, info.param.b0, info.param.b1);
    });

// ---------------------------------------------------------------------------
class RecordsTest : public merrowby_test::HostTest {
 protected:
  TrackItemInfo* Record(double start_wt, int32_t bits, double start, double end) {
    auto* t = static_cast<TrackItemInfo*>(NewZeroBlock(sizeof(TrackItemInfo)));
    t->start_wt = start_wt;
    t->track_bits = bits;
    t->start = start;
    t->end = end;
    t->end_wt = end;
    return t;
  }
};

TEST_F(RecordsTest, ItemsSortByStartWithTransitionThenTrackThenStartThenEnd) {
  QVPtrList* list = QVPtrListCreate(8, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
  ASSERT_NE(list, nullptr);
  TrackItemInfo* order[] = {
      Record(0, 1, 0, 50),    // earliest, video
      Record(0, 4, 0, 40),    // same start, A1 after video
      Record(0, 4, 0, 45),    // same track, longer
      Record(0, 8, 0, 10),    // A2
      Record(10, 1, 15, 30),  // later start with transition
      Record(10, 1, 20, 30),  // same start_wt, later own start
  };
  for (int i = 5; i >= 0; --i) ASSERT_EQ(QVPtrListInsertAt(list, order[i], -1) != 0, true);
  ASSERT_EQ(QVPtrListSort(list), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(QVPtrListGetAt(list, i), order[i]) << i;
  QVMemoryPtrRelease(list);
}

TEST_F(RecordsTest, RecordsAreFoundByIdentityNotByTheirTimes) {
  QVPtrList* list = QVPtrListCreate(4, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
  TrackItemInfo* a = Record(0, 1, 0, 10);
  TrackItemInfo* b = Record(0, 1, 0, 10);  // compares equal to a
  QVPtrListInsertAt(list, a, -1);
  QVPtrListInsertAt(list, b, -1);
  EXPECT_EQ(IndexOfRecord(list, a), 0);
  EXPECT_EQ(IndexOfRecord(list, b), 1);
  TrackItemInfo outside{};
  EXPECT_EQ(IndexOfRecord(list, &outside), -1);
  EXPECT_EQ(IndexOfRecord(nullptr, a), -1);
  QVMemoryPtrRelease(list);
}

struct DropCase {
  const char* what;
  bool head, tail;
  // Expected after dropping, from an item with a head transition [90, 100)
  // and a tail transition [200, 212), in 1000 / out 1100, points 95 and 206.
  double start, start_wt, in, head_point, end, end_wt, out, tail_point;
};

class DropTransitionsTest : public RecordsTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTransitionsTest, ATransitionBecomesACutAtItsPoint) {
  const DropCase& c = GetParam();
  QVPtrList* list = QVPtrListCreate(1, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
  TrackItemInfo* t = Record(90, 1, 100, 200);
  t->end_wt = 212;
  t->in = 1000;
  t->in_wt = 990;
  t->out = 1100;
  t->out_wt = 1112;
  t->head_point = 95;
  t->tail_point = 206;
  QVPtrListInsertAt(list, t, -1);
  DropItemTransitions(list, 0, c.head, c.tail);
  EXPECT_EQ(t->start, c.start);
  EXPECT_EQ(t->start_wt, c.start_wt);
  EXPECT_EQ(t->in, c.in);
  EXPECT_EQ(t->head_point, c.head_point);
  EXPECT_EQ(t->end, c.end);
  EXPECT_EQ(t->end_wt, c.end_wt);
  EXPECT_EQ(t->out, c.out);
  EXPECT_EQ(t->tail_point, c.tail_point);
  if (c.head) {
    EXPECT_EQ(t->in_wt, t->in);
    EXPECT_EQ(t->ref_in, t->in);
  }
  if (c.tail) {
    EXPECT_EQ(t->out_wt, t->out);
  }
  DropItemTransitions(list, 7, true, true);  // no such element: nothing happens
  QVMemoryPtrRelease(list);
}

INSTANTIATE_TEST_SUITE_P(Table, DropTransitionsTest,
                         ::testing::ValuesIn(std::vector<DropCase>{
                             {"head", true, false, 95, 95, 995, -1, 200, 212, 1100, 206},
                             {"tail", false, true, 100, 90, 1000, 95, 206, 206, 1106, -1},
                             {"both", true, true, 95, 95, 995, -1, 206, 206, 1106, -1},
                             {"neither", false, false, 100, 90, 1000, 95, 200, 212, 1100, 206},
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(RecordsTest, OnlyUpperItemsLoseTheirTransitionsUnlessAllAreOmitted) {
  QVPtrList* list = QVPtrListCreate(2, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
  TrackItemInfo* main = Record(90, kTrackBitsMainVideo, 100, 200);
  TrackItemInfo* upper = Record(90, kTrackBitsUpperVideo, 100, 200);
  main->head_point = upper->head_point = 95;
  QVPtrListInsertAt(list, main, -1);
  QVPtrListInsertAt(list, upper, -1);
  ExportContext ctx{};
  EXPECT_EQ(DropListTransitions(list, &ctx), 0);
  EXPECT_EQ(main->start_wt, 90);
  EXPECT_EQ(upper->start_wt, 95);
  ctx.omit_transitions = 1;
  DropListTransitions(list, &ctx);
  EXPECT_EQ(main->start_wt, 95);
  EXPECT_EQ(DropListTransitions(nullptr, &ctx), 0);
  QVMemoryPtrRelease(list);
}

// ---------------------------------------------------------------------------
struct FcmCase {
  int32_t timebase;
  uint8_t drop;
  double frameBase;
  int32_t fcm;
};

class FcmTest : public ::testing::TestWithParam<FcmCase> {};

TEST_P(FcmTest, TimeBaseGivesTheListFrameCodeMode) {
  const FcmCase& c = GetParam();
  ExportContext ctx{};
  ctx.frame_base = c.frameBase;
  EXPECT_EQ(TimebaseToFcmCode(c.timebase, c.drop, &ctx), c.fcm);
}

INSTANTIATE_TEST_SUITE_P(Table, FcmTest,
                         ::testing::ValuesIn(std::vector<FcmCase>{
                             {2997, 1, 30, FCM_DROP},     // drop frame
                             {2997, 0, 30, FCM_NONDROP},  // NTSC non-drop
                             {30, 1, 30, FCM_NONDROP},    // 30 counts plainly
                             {25, 0, 25, FCM_PAL},
                             {24, 0, 24, 2},
                             {2398, 0, 24, FCM_FILM},
                             {60, 0, 60, FCM_60P},
                             {5994, 1, 60, FCM_60P},
                             {31, 0, 31, FCM_60I},  // a 31 frame base marks interlaced 60
                             {15, 0, 30, FCM_NONDROP},
                         }),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.timebase, info.param.drop,
                                                      info.param.frameBase);
                         });

// ---------------------------------------------------------------------------
struct CompareCase {
  const char* a;
  const char* b;
  int32_t sign;
};

class NameCompareTest : public RecordsTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(NameCompareTest, MissingNamesSortFirstAndCaseIsIgnored) {
  const CompareCase& c = GetParam();
  const int32_t r = MyStringCompare(c.a, c.b);
  EXPECT_EQ((r > 0) - (r < 0), c.sign);
}

INSTANTIATE_TEST_SUITE_P(Table, NameCompareTest,
                         ::testing::ValuesIn(std::vector<CompareCase>{
                             {nullptr, nullptr, 0},
                             {nullptr, "x", -1},
                             {"x", nullptr, 1},
                             {"Scene One", "scene one", 0},  // differs only in case
                             {"a", "b", -1},
                         }),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.a, info.param.b);
                         });

// ---------------------------------------------------------------------------
struct CutCase {
  const char* text;
  std::size_t chars, bytes;
  const char* cut;
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, NamesAreCutOnCharacterBoundaries) {
  const CutCase& c = GetParam();
  EXPECT_EQ(CutUtf8(c.text, c.chars, c.bytes), c.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutTest,
    ::testing::ValuesIn(std::vector<CutCase>{
        {"abcdef", 4, 100, "abcd"},
        {"abc", 10, 100, "abc"},
        {"", 5, 5, ""},
        {"\xc3\xa9t\xc3\xa9", 2, 100, "\xc3\xa9t"},  // two characters, three bytes
        {"\xc3\xa9t\xc3\xa9", 10, 4, "\xc3\xa9t"},   // never half a character
        {"\xe2\x82\xac", 1, 2, ""},                  // a 3-byte character does not fit
    }),
    [](const auto& info) {
      return kv_test::FieldsName(info.index, info.param.text, info.param.chars, info.param.bytes);
    });

}  // namespace
