// Merging import items that continue each other on one track and media:
// which pairs merge (source and record advancing together, within the
// tolerance of the speed), and what the merged item covers, including an
// item that lies inside the one before it.
#include <vector>

#include "edl/plugin/import_private.h"
#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

// One item as a test describes it: record range, source in, in and out
// points inside the media, media length, speed.
struct Shape {
  int32_t track;
  double rec_in;
  double rec_out;
  double src_in;
  double clip_in;
  double clip_out;
  double media_length;
  float speed;
  int32_t file;  // which media file (0 or 1)
};

class MergeTest : public merrowby_test::HostTest {
 protected:
  void SetUp() override {
    merrowby_test::HostTest::SetUp();
    if (HasFatalFailure()) return;
    for (QVFileRec*& f : files_) {
      f = static_cast<QVFileRec*>(QVMemoryPtrCreate(8, nullptr, 1, 0, -1));
      ASSERT_NE(f, nullptr);
    }
    items_ = QVPtrListCreateSorted(4, ImportItemTrackCompareProc, nullptr);
    ASSERT_NE(items_, nullptr);
  }
  void TearDown() override {
    QVMemoryPtrRelease(items_);
    for (QVFileRec* f : files_) QVMemoryPtrRelease(f);
    merrowby_test::HostTest::TearDown();
  }

  ImportItemInfo* Add(const Shape& s) {
    ImportItemInfo* item = NewImportItemInfo();
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return nullptr;
    item->track_kind = 1;
    item->track = s.track;
    item->rec_in = s.rec_in;
    item->rec_out = s.rec_out;
    item->src_in = s.src_in;
    item->clip_in = s.clip_in;
    item->clip_out = s.clip_out;
    item->media_length = s.media_length;
    item->speed = s.speed;
    item->file_rec = static_cast<QVFileRec*>(QVMemoryPtrUse(files_[s.file]));
    EXPECT_EQ(QVPtrListInsertSorted(items_, item), 0);
    return item;
  }

  ImportItemInfo* At(int32_t i) { return static_cast<ImportItemInfo*>(QVPtrListGetAt(items_, i)); }

  QVFileRec* files_[2] = {};
  QVPtrList* items_ = nullptr;
};

// Items with 30-frame handles: a cut of 60 frames from source 1000, and the
// cut at record 60 that continues it on the same track and media.
constexpr Shape kCut{1, 0, 60, 970, 30, 90, 120, 1.0F, 0};
constexpr Shape kContinuation{1, 60, 100, 1030, 30, 70, 100, 1.0F, 0};

struct PairCase {
  const char* what;
  Shape a;
  Shape b;
  bool merges;
};

// kCut and what follows it at record 60.
const PairCase kPairs[] = {
    {"source and record advance together", kCut, kContinuation, true},
    {"a one-frame source jump at speed 1", kCut, {1, 60, 100, 1031, 30, 70, 100, 1.0F, 0}, false},
    {"another media file", kCut, {1, 60, 100, 1030, 30, 70, 100, 1.0F, 1}, false},
    {"another track", kCut, {2, 60, 100, 1030, 30, 70, 100, 1.0F, 0}, false},
    {"a gap in record", kCut, {1, 61, 100, 1031, 30, 69, 99, 1.0F, 0}, false},
    {"another speed",
     {1, 0, 60, 970, 30, 90, 120, 2.0F, 0},
     {1, 60, 100, 1090, 30, 70, 100, 1.0F, 0},
     false},
    // At speed 2 the record gap of 60 frames is 120 source frames; a jump
    // of less than 2 frames still merges, one of 2 does not.
    {"speed 2, source jump of 1",
     {1, 0, 60, 970, 30, 150, 180, 2.0F, 0},
     {1, 60, 100, 1091, 30, 110, 140, 2.0F, 0},
     true},
    {"speed 2, source jump of 2",
     {1, 0, 60, 970, 30, 150, 180, 2.0F, 0},
     {1, 60, 100, 1092, 30, 110, 140, 2.0F, 0},
     false},
    // At speed 0.5 the tolerance is one frame.
    {"speed 0.5, source jump of 0.5",
     {1, 0, 60, 970, 30, 60, 90, 0.5F, 0},
     {1, 60, 100, 1000.5, 30, 50, 80, 0.5F, 0},
     true},
};

class MergePairTest : public MergeTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(MergePairTest, MergesOnlyWhatContinues) {
  const PairCase& c = GetParam();
  Add(c.a);
  Add(c.b);
  MergeContinuingItems(items_);
  EXPECT_EQ(QVPtrListGetCount(items_), c.merges ? 1 : 2) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Pairs, MergePairTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

TEST_F(MergeTest, TheMergedItemCoversBothWithTheTailOfTheLater) {
  Add(kCut);
  Add(kContinuation);
  MergeContinuingItems(items_);
  ASSERT_EQ(QVPtrListGetCount(items_), 1);
  const ImportItemInfo* m = At(0);
  EXPECT_EQ(m->rec_in, 0.0);
  EXPECT_EQ(m->rec_out, 100.0);
  EXPECT_EQ(m->src_in, 970.0);
  EXPECT_EQ(m->clip_in, 30.0);
  // 100 frames of record, the 30-frame tail and the 30-frame head.
  EXPECT_EQ(m->media_length, 160.0);
  EXPECT_EQ(m->clip_out, 130.0);
}

TEST_F(MergeTest, ThreePiecesOfOneTakeBecomeOneItem) {
  Add(kCut);
  Add(kContinuation);
  Add({1, 100, 130, 1070, 30, 60, 90, 1.0F, 0});
  MergeContinuingItems(items_);
  ASSERT_EQ(QVPtrListGetCount(items_), 1);
  EXPECT_EQ(At(0)->rec_out, 130.0);
  EXPECT_EQ(At(0)->media_length, 190.0);
  EXPECT_EQ(At(0)->clip_out, 160.0);
}

// An item lying inside the one before it (an overlapping event) must not
// shorten it: the later end and its tail are kept.
TEST_F(MergeTest, AnItemInsideAnotherLeavesItWhole) {
  Add({1, 0, 100, 970, 30, 130, 160, 1.0F, 0});
  Add({1, 20, 50, 990, 30, 60, 90, 1.0F, 0});
  MergeContinuingItems(items_);
  ASSERT_EQ(QVPtrListGetCount(items_), 1);
  EXPECT_EQ(At(0)->rec_out, 100.0);
  EXPECT_EQ(At(0)->media_length, 160.0);
  EXPECT_EQ(At(0)->clip_out, 130.0);
}

TEST_F(MergeTest, LevelKeyframesOfTheMergedItemMoveOver) {
  Add(kCut);
  ImportItemInfo* b = Add(kContinuation);
  ASSERT_NE(b, nullptr);
  for (const double t : {1070.0, 1080.0}) {
    LevelKeyframe* k = nullptr;
    ASSERT_EQ(NewLevelKeyframe(b, &k), 0);
    k->time = t;
    k->level = 50.0F;
  }
  MergeContinuingItems(items_);
  ASSERT_EQ(QVPtrListGetCount(items_), 1);
  ASSERT_NE(At(0)->keyframes, nullptr);
  ASSERT_EQ(QVPtrListGetCount(At(0)->keyframes), 2);
  QVPtrListSort(At(0)->keyframes);
  const auto* first = static_cast<const LevelKeyframe*>(QVPtrListGetAt(At(0)->keyframes, 0));
  EXPECT_EQ(first->time, 1070.0);
  EXPECT_EQ(first->level, 50.0F);
}

// Items without a media file of their own (stills, nested sequences) merge
// only when they are cut from the same clip.
TEST_F(MergeTest, ItemsOfDifferentClipsWithoutMediaNeverMerge) {
  ImportItemInfo* a = Add(kCut);
  ImportItemInfo* b = Add(kContinuation);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  for (ImportItemInfo* i : {a, b}) {
    QVMemoryPtrRelease(i->file_rec);
    i->file_rec = nullptr;
    i->source_kind = kSourceKindStill2;
    i->source_clip = QVDictCreate(1);
  }
  MergeContinuingItems(items_);
  EXPECT_EQ(QVPtrListGetCount(items_), 2);
}

}  // namespace
