// Track items to engine events: speed records, numbering, the sync test and
// the record comparison that replaces byte comparisons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::MerrowbyTest;

// Holds a zeroed Edl whose destructor releases what was attached to it, such as e.ext, even when
// an ASSERT ends the test early.
struct Event {
  Edl e{};
  ~Event() { ReleaseEdlTemplate(&e); }
};

// Releases a list built on a context (title record first).
struct List {
  ExportContext ctx{};
  // Quil_ReleaseEDLMemory takes a pointer to the head, so a local copy is passed; an empty context
  // is skipped.
  ~List() {
    Edl* head = ctx.head;
    if (head != nullptr) Quil_ReleaseEDLMemory(&head);
  }
};

// Speed multiplier and time base in, expected whole frames per second and tenths out.
struct SpeedCase {
  float speed;
  int32_t base;
  int16_t fps;
  int8_t tenths;
};

class SpeedRecordTest : public MerrowbyTest, public ::testing::WithParamInterface<SpeedCase> {};

// The record takes its reel from reel_a, its trigger from src_in_a, and its trigger FCM bits from
// side A's FCM; it is absolute, comes from the in point, is not the master, has an empty line and
// is the only record.
TEST_P(SpeedRecordTest, CountsFramesPerSecondAtTheListRate) {
  const SpeedCase& c = GetParam();
  Event ev;
  CopyToField(ev.e.reel_a, "001");
  ev.e.src_in_a = 1234;
  EDL_SetFcmA(&ev.e, FCM_DROP);
  const QVTimeValue tc = {0.0, c.base, 0};
  ASSERT_EQ(MakeM2SpeedRecord(c.speed, &tc, &ev.e, kSideA), kQVNoErr);
  ASSERT_NE(ev.e.ext, nullptr);
  const dtdata* d = ev.e.ext->dtdata_head;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->speed_fps, c.fps);
  EXPECT_EQ(d->speed_tenths, c.tenths);
  EXPECT_STREQ(d->reel, "001");
  EXPECT_EQ(d->trigger, 1234);
  EXPECT_EQ(d->absolute, 1);
  EXPECT_EQ(d->flags & DT_MASTER, 0u);
  EXPECT_NE(d->flags & DT_FROM_IN, 0u);
  EXPECT_EQ((d->flags & DT_TRIG_FCM_MASK) >> DT_TRIG_FCM_SHIFT, static_cast<uint32_t>(FCM_DROP));
  EXPECT_EQ(d->line[0], '\0');
  EXPECT_EQ(d->next, nullptr);
  // The extension block must be exactly sizeof(Edl_ext), the short extension that the engine frees
  // by its own size.
  EXPECT_EQ(QVMemoryPtrGetSize(ev.e.ext), sizeof(Edl_ext));
}

// Frames per second is speed times the whole frame count, rounded to tenths and split, with both
// parts keeping the sign: 2997 counts 30, so 0.35f times 30 gives 10.4999998, which becomes 10 and
// 5; -0.5166667 times 30 gives -15 and -5; 0.5 times 25 gives 12 and 5.
constexpr SpeedCase kSpeedCases[] = {
    {0.5f, 2997, 15, 0},                              // NTSC counts 30 frames a second
    {0.35f, 2997, 10, 5},                             // float 0.35 x 30 is not quite 10.5
    {1.1f, 24, 26, 4},          {-1.0f, 25, -25, 0},  // reverse
    {-0.5166667f, 30, -15, -5}, {0.0f, 30, 0, 0},     // still
    {0.5f, 5994, 30, 0},                              // 59.94 counts 60, not 5994
    {2.0f, 60, 120, 0},         {0.5f, 2398, 12, 0},  // 23.976 counts 24
    {1.0f, 24, 24, 0},          {0.5f, 25, 12, 5},   {1.0f, 30, 30, 0},
};
INSTANTIATE_TEST_SUITE_P(Speeds, SpeedRecordTest, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.speed, info.param.base);
                         });

// The side B record is made first and the side A record is appended after it, so the list keeps
// call order. Side A's reel "001B" starts with side B's "001", which sets DT_SAME_REEL_B; the side
// B trigger comes from src_in_b.
TEST_F(MerrowbyTest, SideBSpeedRecordNamesTheSameReelWhenSideAStartsWithIt) {
  Event ev;
  CopyToField(ev.e.reel_a, "001B");
  CopyToField(ev.e.reel_b, "001");
  ev.e.src_in_b = 77;
  EDL_SetFcmB(&ev.e, FCM_NONDROP);
  const QVTimeValue tc = {0.0, 2997, 0};
  ASSERT_EQ(MakeM2SpeedRecord(1.0f, &tc, &ev.e, kSideB), kQVNoErr);
  ASSERT_EQ(MakeM2SpeedRecord(0.5f, &tc, &ev.e, kSideA), kQVNoErr);
  const dtdata* b = ev.e.ext->dtdata_head;
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->reel, "001");
  EXPECT_EQ(b->trigger, 77);
  EXPECT_NE(b->flags & DT_SAME_REEL_B, 0u);
  EXPECT_EQ(b->speed_fps, 30);
  ASSERT_NE(b->next, nullptr);  // appended at the end
  EXPECT_STREQ(b->next->reel, "001B");
  EXPECT_EQ(b->next->speed_fps, 15);
}

TEST_F(MerrowbyTest, SameReelIsNotSetWhenSideBOnlyOccursLaterInSideA) {
  Event ev;
  CopyToField(ev.e.reel_a, "X001");
  CopyToField(ev.e.reel_b, "001");
  const QVTimeValue tc = {0.0, 30, 0};
  // "X001" contains "001" but does not start with it, so the flag stays clear.
  ASSERT_EQ(MakeM2SpeedRecord(1.0f, &tc, &ev.e, kSideB), kQVNoErr);
  EXPECT_EQ(ev.e.ext->dtdata_head->flags & DT_SAME_REEL_B, 0u);
}

TEST_F(MerrowbyTest, NoMemoryForTheExtensionReleasesTheRecord) {
  Event ev;
  const QVTimeValue tc = {0.0, 30, 0};
  // Allocation 1 is the record and 2 is the extension. On failure the call returns kQVErrMemory
  // and e.ext stays null; passing 0 turns the failure off before the checks.
  kv::core::FailAllocationAt(2);  // the record is made, the extension is not
  EXPECT_EQ(MakeM2SpeedRecord(0.5f, &tc, &ev.e, kSideA), kQVErrMemory);
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(ev.e.ext, nullptr);
}

TEST_F(MerrowbyTest, AppendedEventsAreNumberedBehindTheTitle) {
  List list;
  list.ctx.fcm = FCM_DROP;
  // A zeroed title record is both head and tail, and appended events are numbered from 1 behind
  // it, so the title is not counted.
  auto* title = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
  ASSERT_NE(title, nullptr);
  list.ctx.head = title;
  list.ctx.tail = title;

  Edl templ{};
  templ.dur_a = 10;
  ASSERT_EQ(AddEdlNote(&templ, "FIRST", 0), kQVNoErr);
  // Append moves the template's notes and extension into the new event and clears them on the
  // template. That is why the same template can be filled again and appended; each note's text
  // gains a CR LF ending.
  ASSERT_EQ(AppendEdlEvent(&list.ctx, &templ), kQVNoErr);
  // The template keeps no notes and can be filled again.
  EXPECT_EQ(templ.first_note, nullptr);
  EXPECT_EQ(templ.last_note, nullptr);
  EXPECT_EQ(templ.ext, nullptr);
  ASSERT_EQ(AddEdlNote(&templ, "SECOND", 0), kQVNoErr);
  ASSERT_EQ(AppendEdlEvent(&list.ctx, &templ), kQVNoErr);

  const Edl* first = title->next;
  ASSERT_NE(first, nullptr);
  const Edl* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->event_num, 1);
  EXPECT_EQ(first->ordinal, 1);
  EXPECT_EQ(first->prev, title);
  // record_fcm comes from the context's fcm, not from the template.
  EXPECT_EQ(first->record_fcm, FCM_DROP);
  EXPECT_STREQ(first->first_note->text, "FIRST\r\n");
  EXPECT_EQ(second->event_num, 2);
  EXPECT_EQ(second->prev, first);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_STREQ(second->first_note->text, "SECOND\r\n");
  EXPECT_EQ(list.ctx.tail, second);
}

TEST_F(MerrowbyTest, AFirstEventWithoutTitleBecomesTheHead) {
  List list;
  Edl templ{};
  // On an empty context the first event becomes both head and tail, with number 1 and no prev.
  ASSERT_EQ(AppendEdlEvent(&list.ctx, &templ), kQVNoErr);
  ASSERT_NE(list.ctx.head, nullptr);
  EXPECT_EQ(list.ctx.head, list.ctx.tail);
  EXPECT_EQ(list.ctx.head->event_num, 1);
  EXPECT_EQ(list.ctx.head->prev, nullptr);
}

TEST_F(MerrowbyTest, NoMemoryForTheEventKeepsTheTemplatesNotes) {
  List list;
  Edl templ{};
  ASSERT_EQ(AddEdlNote(&templ, "KEPT", 0), kQVNoErr);
  // Failing the first allocation refuses the event itself: the list stays empty and the notes stay
  // on the template. templ is not wrapped in Event, so it is released by hand.
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(AppendEdlEvent(&list.ctx, &templ), kQVErrMemory);
  kv::core::FailAllocationAt(0);
  EXPECT_EQ(list.ctx.head, nullptr);
  ASSERT_NE(templ.first_note, nullptr);
  ReleaseEdlTemplate(&templ);
}

// Each plain field and its _wt twin get the same value, and out is in plus the duration: Item(100,
// 200, 10, ...) gives out 110.
TrackItemInfo Item(double start, double end, double in, int32_t bits, QVFileRec* file) {
  TrackItemInfo t{};
  t.start = t.start_wt = start;
  t.end = t.end_wt = end;
  t.in = t.in_wt = in;
  t.out = t.out_wt = in + (end - start);
  t.track_bits = bits;
  t.file = file;
  return t;
}

// Items are in sync when start minus in matches: v gives 100 - 10 = 90. The ds and de outputs are
// v's start and end minus the other item's, so an item at 110 to 180 with in 20 also gives 90,
// with ds = -10 and de = 20. With in 25 it gives 85, and ds keeps its old value.
TEST(ItemsInSync, SameMediaSameOffsetOtherTrack) {
  auto* file = reinterpret_cast<QVFileRec*>(0x1000);
  auto* other = reinterpret_cast<QVFileRec*>(0x2000);
  const TrackItemInfo v = Item(100, 200, 10, kTrackBitsMainVideo, file);
  double ds = 1, dsw = 1, de = 1, dew = 1;

  TrackItemInfo a = Item(100, 200, 10, kTrackBitsA1, file);
  EXPECT_TRUE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  EXPECT_EQ(ds, 0);
  EXPECT_EQ(de, 0);

  a = Item(110, 180, 20, kTrackBitsA1, file);  // starts 10 later, in sync
  EXPECT_TRUE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  EXPECT_EQ(ds, -10);
  EXPECT_EQ(de, 20);

  a = Item(110, 180, 25, kTrackBitsA1, file);  // out of sync
  ds = 99;
  EXPECT_FALSE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  EXPECT_EQ(ds, 99);  // nothing stored

  a = Item(100, 200, 10, kTrackBitsA1, other);  // other media
  EXPECT_FALSE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  a = Item(100, 200, 10, kTrackBitsMainVideo, file);  // same track bits
  EXPECT_FALSE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  a = Item(201, 300, 111, kTrackBitsA1, file);  // starts after the end
  EXPECT_FALSE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  EXPECT_FALSE(ItemsInSync(&v, nullptr, &ds, &dsw, &de, &dew));

  a = Item(100, 200, 10, kTrackBitsA1, file);
  a.end_wt = 210;  // a tail transition of its own
  // An end_wt that differs from end makes the pair fail, yet dew is still written: 200 - 210 =
  // -10.
  EXPECT_FALSE(ItemsInSync(&v, &a, &ds, &dsw, &de, &dew));
  EXPECT_EQ(dew, -10);  // the differences are stored all the same
}

TEST(SameTrackItem, IdentityOrEqualNamedFields) {
  auto* file = reinterpret_cast<QVFileRec*>(0x1000);
  TrackItemInfo a = Item(100, 200, 10, kTrackBitsMainVideo, file);
  a.spec = {1, 1, 3};
  TrackItemInfo copy = a;
  // True for the same pointer or equal fields. With the third argument true, a different end no
  // longer matters, but a different spec.index still does; a null item gives false.
  EXPECT_TRUE(SameTrackItem(&a, &a, false));
  EXPECT_TRUE(SameTrackItem(&a, &copy, false));
  copy.end = 150;
  EXPECT_FALSE(SameTrackItem(&a, &copy, false));
  EXPECT_TRUE(SameTrackItem(&a, &copy, true));
  copy.spec.index = 5;
  EXPECT_FALSE(SameTrackItem(&a, &copy, true));
  EXPECT_FALSE(SameTrackItem(&a, nullptr, false));
}

}  // namespace
