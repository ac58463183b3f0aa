// Engine events to import items: every kind of event (cut, dissolve, wipe,
// key, speed, audio channels, splits, preread and black reels, events of no
// length) read by the engine from small list texts, or built by hand where
// the list formats cannot say it, and the items checked field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

using ImportTest = merrowby_test::ImportListTest;
using merrowby_test::ListText;

// 10:00:00:00 at 30 frames a second.
constexpr double kTenHours = 1080000.0;

struct ItemExpect {
  int32_t kind;
  int32_t track;
  const char* reel;
  double src_in;
  double media_length;
  double clip_in;
  double clip_out;
  double rec_in;
  double rec_out;
};

void ExpectItem(const ImportItemInfo* item, const ItemExpect& x) {
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->track_kind, x.kind);
  EXPECT_EQ(item->track, x.track);
  ASSERT_NE(item->reel_name, nullptr);
  EXPECT_STREQ(item->reel_name, x.reel);
  EXPECT_EQ(item->src_in, x.src_in);
  EXPECT_EQ(item->media_length, x.media_length);
  EXPECT_EQ(item->clip_in, x.clip_in);
  EXPECT_EQ(item->clip_out, x.clip_out);
  EXPECT_EQ(item->rec_in, x.rec_in);
  EXPECT_EQ(item->rec_out, x.rec_out);
}

// A hand-built event for what list texts cannot say; side A only unless a
// side B is given.
struct HandEvent {
  Edl e{};
  std::vector<Edl_note> notes;
  HandEvent(const char* reelA, uint32_t tracks, int32_t srcIn, int32_t recIn, int32_t dur,
            int32_t fcm = FCM_NONDROP) {
    e.event_num = 1;
    CopyToField(e.reel_a, reelA);
    e.flags = tracks;
    e.src_in_a = srcIn;
    e.rec_in_a = recIn;
    e.dur_a = dur;
    e.record_fcm = FCM_NONDROP;
    EDL_SetFcmA(&e, fcm);
    EDL_SetFcmB(&e, fcm);
  }
  void SideB(const char* reelB, int16_t type, int16_t rate, int32_t srcIn, int32_t dur) {
    CopyToField(e.reel_b, reelB);
    e.trans_type = type;
    e.trans_rate = rate;
    e.src_in_b = srcIn;
    e.rec_in_b = e.rec_in_a + e.dur_a;
    e.dur_b = dur;
    e.flags |= EDL_SIDE_B | EDL_HAS_RATE;
  }
  void Note(const char* text) {
    Edl_note n{};
    CopyToField(n.text, text);
    notes.push_back(n);
    for (std::size_t i = 0; i < notes.size(); ++i) {
      notes[i].next = i + 1 < notes.size() ? &notes[i + 1] : nullptr;
    }
    e.first_note = &notes.front();
    e.last_note = &notes.back();
  }
};

// ---------------------------------------------------------------------------
// Frame-code modes and handles.
// ---------------------------------------------------------------------------

struct FcmCase {
  int32_t fcm;
  int32_t fps;
  int32_t timebase;
  uint8_t drop;
};

class FcmTest : public ::testing::TestWithParam<FcmCase> {};

TEST_P(FcmTest, GivesRateAndClearsDrop) {
  const FcmCase& c = GetParam();
  // The caller seeds the preset's rate: a mode without a rate keeps it.
  int32_t fps = 77;
  int32_t timebase = 7777;
  uint8_t drop = 1;
  FcmCodeToTimebase(c.fcm, &fps, &timebase, &drop);
  EXPECT_EQ(fps, c.fps);
  EXPECT_EQ(timebase, c.timebase);
  EXPECT_EQ(drop, c.drop);
}

constexpr FcmCase kFcmCases[] = {
    {0, 30, 2997, 1},   // drop frame
    {1, 30, 2997, 0},   // non-drop frame
    {2, 24, 24, 0},     // film, old code
    {3, 25, 25, 0},     // PAL
    {4, 25, 25, 0},     // 25 fps code some format handlers keep: never a rate of 0
    {8, 25, 25, 0},     // the other such 25 fps code
    {9, 24, 24, 0},     // film
    {10, 60, 5994, 0},  // 60 progressive
    {11, 60, 5994, 0},  // 60 interlaced
    {5, 77, 7777, 0},   // unknown: the seeded (preset) rate stays
    {15, 77, 7777, 0},  // unknown, top of the 4-bit field
    {-1, 77, 7777, 0},  // out of range
};
INSTANTIATE_TEST_SUITE_P(Codes, FcmTest, ::testing::ValuesIn(kFcmCases), [](const auto& info) {
  return kv_test::FieldsName(info.param.fcm, info.param.fps);
});

struct HandleCase {
  double handle;
  double src_in;
  double media_length;
  double clip_in;
  double clip_out;
  double want_src_in;
  double want_media_length;
  double want_clip_in;
  double want_clip_out;
};

class HandleTest : public ImportTest, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleTest, WidensTheSourceRange) {
  const HandleCase& c = GetParam();
  context_.handle_size = c.handle;
  ImportItemInfo item{};
  item.src_in = c.src_in;
  item.media_length = c.media_length;
  item.clip_in = c.clip_in;
  item.clip_out = c.clip_out;
  AddImportHandles(&context_, &item);
  EXPECT_EQ(item.src_in, c.want_src_in);
  EXPECT_EQ(item.media_length, c.want_media_length);
  EXPECT_EQ(item.clip_in, c.want_clip_in);
  EXPECT_EQ(item.clip_out, c.want_clip_out);
}

constexpr HandleCase kHandleCases[] = {
    {30, 1000, 60, -1, -1, 970, 120, 30, 90},  // full head and tail
    {30, 10, 60, -1, -1, 0, 100, 10, 70},      // head cut to the source start
    {30, 30, 60, -1, -1, 0, 120, 30, 90},      // head exactly the source in
    {30, 0, 60, -1, -1, 0, 90, 0, 60},         // no head at frame 0
    {30, -20, 60, -1, -1, 0, 90, 0, 60},       // key lead-in before frame 0: never a negative head
    {30, 1000, 60, 15, 45, 970, 120, 45, 75},  // in and out already set move with the head
    {30, 1000, 60, 0, 0, 970, 120, 30, 90},    // out 0 counts as unset
    {0, 1000, 60, -1, -1, 1000, 60, 0, 60},    // no handles
};
INSTANTIATE_TEST_SUITE_P(Sizes, HandleTest, ::testing::ValuesIn(kHandleCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.handle, info.param.src_in,
                                                      info.param.media_length, info.param.clip_in,
                                                      info.param.clip_out);
                         });

// ---------------------------------------------------------------------------
// Events read from lists.
// ---------------------------------------------------------------------------

TEST_F(ImportTest, CutWithHandlesGivesEqualItemsOnEachTrack) {
  context_.handle_size = 30;
  ASSERT_NE(ReadList(ListText({
                "TITLE: CUTS",
                "FCM: NON-DROP FRAME",
                "",
                "001  001      AA/V  C        01:00:10:00 01:00:12:00 10:00:00:00 10:00:02:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 3);
  const double src = 108300;
  ExpectItem(Item(0), {1, 1, "001", src - 30, 120, 30, 90, kTenHours, kTenHours + 60});
  ExpectItem(Item(1), {2, 1, "001", src - 30, 120, 30, 90, kTenHours, kTenHours + 60});
  ExpectItem(Item(2), {2, 2, "001", src - 30, 120, 30, 90, kTenHours, kTenHours + 60});
  for (int32_t i = 0; i < 3; ++i) {
    const ImportItemInfo* it = Item(i);
    EXPECT_EQ(it->fps, 30);
    EXPECT_EQ(it->timebase, 2997);
    EXPECT_EQ(it->drop_frame, 0);
    EXPECT_EQ(it->ntsc, 1);
    EXPECT_EQ(it->speed, 1.0f);
    EXPECT_EQ(it->preread, 0);
    EXPECT_EQ(it->key_fades, 0);
    ASSERT_NE(it->clip_name, nullptr);
    EXPECT_STREQ(it->clip_name, "001");
  }
  EXPECT_EQ(TransitionCount(), 0);
  EXPECT_EQ(ProblemCount(), 0);
}

TEST_F(ImportTest, DropFrameListGivesDropFrameItems) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: DROP",
                "FCM: DROP FRAME",
                "",
                "001  001      V     C        01:00:10;00 01:00:12;00 10:00:00;00 10:00:02;00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 1);
  EXPECT_EQ(Item(0)->timebase, 2997);
  EXPECT_EQ(Item(0)->drop_frame, 1);
  EXPECT_EQ(Item(0)->ntsc, 1);
}

struct DissolveCase {
  const char* rate;   // the list's rate field
  double out_end;     // outgoing item's record out (from the dissolve start)
  double out_beyond;  // media the outgoing item keeps beyond its out point
  double in_start;    // incoming item's record in
  double in_before;   // media the incoming item keeps before its in point
};

class DissolveTest : public ImportTest, public ::testing::WithParamInterface<DissolveCase> {};

TEST_P(DissolveTest, ItemsMeetAtTheCentreOfTheTransition) {
  const DissolveCase& c = GetParam();
  ASSERT_NE(ReadList(ListText({
                "TITLE: DISSOLVE",
                "FCM: NON-DROP FRAME",
                "",
                "001  001      V     C        01:00:10:00 01:00:10:00 10:00:00:00 10:00:00:00",
                std::string("001  002      V     D    ") + c.rate +
                    " 02:00:00:00 02:00:03:00 10:00:00:00 10:00:03:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 2);
  const ImportItemInfo* out = ItemOn(1, 1, 0);
  const ImportItemInfo* in = ItemOn(1, 1, 1);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(out->reel_name, "001");
  EXPECT_STREQ(in->reel_name, "002");
  EXPECT_EQ(out->rec_in, kTenHours);
  EXPECT_EQ(out->rec_out, kTenHours + c.out_end);
  EXPECT_EQ(out->src_in, 108300);
  EXPECT_EQ(out->clip_in, 0);
  EXPECT_EQ(out->media_length - out->clip_out, c.out_beyond);
  EXPECT_EQ(in->rec_in, kTenHours + c.in_start);
  EXPECT_EQ(in->rec_out, kTenHours + 90);
  EXPECT_EQ(in->src_in, 216000);
  EXPECT_EQ(in->clip_in, c.in_before);
  EXPECT_EQ(in->clip_out, in->media_length);
  EXPECT_EQ(in->media_length, 90);
}

constexpr DissolveCase kDissolveCases[] = {
    {"030", 15, 15, 15, 15},  // even rate: both halves equal
    {"031", 15, 16, 15, 15},  // odd rate: the outgoing side keeps the extra frame
    {"002", 1, 1, 1, 1},      // shortest centred transition
};
INSTANTIATE_TEST_SUITE_P(Rates, DissolveTest, ::testing::ValuesIn(kDissolveCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.rate);
                         });

TEST_F(ImportTest, DissolveWithoutEffectNoteRecordsAnUnnamedTransition) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: DISSOLVE",
                "FCM: NON-DROP FRAME",
                "",
                "001  001      AA/V  C        01:00:10:00 01:00:10:00 10:00:00:00 10:00:00:00",
                "001  002      AA/V  D    030 02:00:00:00 02:00:03:00 10:00:00:00 10:00:03:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 6);
  // One transition per track: V1, A1 and A2, each with no effect name.
  ASSERT_EQ(TransitionCount(), 3);
  int32_t video = 0;
  int32_t audio = 0;
  for (int32_t i = 0; i < TransitionCount(); ++i) {
    const NoteAttribute* r = Transition(i);
    EXPECT_EQ(r->role, kRoleTransition);
    (r->who_kind == 1 ? video : audio) += 1;
    const auto* t = static_cast<const NotedTransition*>(r->value);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trans_type, EDL_DISSOLVE);
    EXPECT_EQ(t->alignment, kAlignCentred);
    EXPECT_EQ(t->edit_time, 15.0);
    EXPECT_EQ(t->start, kTenHours);
    EXPECT_EQ(t->end, kTenHours + 30);
    EXPECT_EQ(t->duration_seconds, 1.0);
    EXPECT_TRUE(t->effect_name == nullptr || t->effect_name[0] == '\0');
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 2);
}

TEST_F(ImportTest, NotedEffectIsNotRecordedTwice) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: DISSOLVE",
                "FCM: NON-DROP FRAME",
                "",
                "001  001      V     C        01:00:10:00 01:00:10:00 10:00:00:00 10:00:00:00",
                "001  002      V     D    030 02:00:00:00 02:00:03:00 10:00:00:00 10:00:03:00",
                "* EFFECT NAME: CROSS DISSOLVE",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_GE(TransitionCount(), 1);
  for (int32_t i = 0; i < TransitionCount(); ++i) {
    const auto* t = static_cast<const NotedTransition*>(Transition(i)->value);
    ASSERT_NE(t->effect_name, nullptr);
    EXPECT_STREQ(t->effect_name, "CROSS DISSOLVE");
  }
}

TEST_F(ImportTest, WipeFromBlackMakesOnlyTheIncomingSideUntrimmed) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: WIPE",
                "FCM: NON-DROP FRAME",
                "",
                "001  BL       V     C        00:00:00:00 00:00:01:00 10:00:00:00 10:00:01:00",
                "001  006      V     W001 020 06:00:00:00 06:00:02:00 10:00:01:00 10:00:03:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 1);
  // The outgoing black makes no item; the incoming side keeps its full range.
  ExpectItem(Item(0), {1, 1, "006", 648000, 60, 0, 60, kTenHours + 30, kTenHours + 90});
  ASSERT_EQ(TransitionCount(), 1);
  const auto* t = static_cast<const NotedTransition*>(Transition(0)->value);
  EXPECT_EQ(t->trans_type, 1);
  EXPECT_EQ(t->alignment, kAlignStartOfIncoming);
  EXPECT_EQ(t->edit_time, 30.0);
}

TEST_F(ImportTest, KeyGivesBackgroundAndFillOnTheUpperTrack) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: KEY",
                "FCM: NON-DROP FRAME",
                "",
                "001  003      V     K B      03:00:00:00 03:00:02:00 10:00:00:00 10:00:02:00",
                "001  004      V     K    010 04:00:00:00 04:00:01:00 10:00:00:00 10:00:01:00",
            })),
            nullptr);
  Edl* e = list_->next;
  ASSERT_EQ(e->trans_type, EDL_KEY_BG);
  ASSERT_EQ(e->trans_rate, 10);
  ASSERT_EQ(e->dur_a, 60);
  ASSERT_EQ(e->dur_b, 30);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 2);
  // Background: the key's rate is taken off its length; its out point is its end.
  ExpectItem(ItemOn(1, 1), {1, 1, "003", 324000, 60, 0, 60, kTenHours, kTenHours + 60});
  const ImportItemInfo* fill = ItemOn(1, 2);
  ExpectItem(fill, {1, 2, "004", 432000, 40, 0, 40, kTenHours, kTenHours + 60});
  EXPECT_EQ(fill->key_fades, 3);
  EXPECT_EQ(fill->key_fade_frames, 10);
  EXPECT_EQ(fill->key_delay, 0);
  EXPECT_EQ(ItemOn(1, 1)->key_fades, 0);
  // A key's fades belong to the fill: no transition is recorded.
  EXPECT_EQ(TransitionCount(), 0);
}

struct SpeedCase {
  const char* speed;  // M2 speed field
  double handle;
  float want_speed;
  double want_src_in;
  double want_media_length;
  double want_clip_in;
  double want_clip_out;
};

class SpeedTest : public ImportTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTest, ScalesTheMediaRange) {
  const SpeedCase& c = GetParam();
  context_.handle_size = c.handle;
  ASSERT_NE(ReadList(ListText({
                "TITLE: SPEED",
                "FCM: NON-DROP FRAME",
                "",
                "001  005      V     C        05:00:00:00 05:00:02:00 10:00:00:00 10:00:02:00",
                std::string("M2   005       ") + c.speed + "    05:00:00:00",
            })),
            nullptr);
  ASSERT_NE(list_->next->ext, nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 1);
  const ImportItemInfo* it = Item(0);
  EXPECT_FLOAT_EQ(it->speed, c.want_speed);
  EXPECT_EQ(it->src_in, c.want_src_in);
  EXPECT_EQ(it->media_length, c.want_media_length);
  EXPECT_EQ(it->clip_in, c.want_clip_in);
  EXPECT_EQ(it->clip_out, c.want_clip_out);
  EXPECT_EQ(it->rec_in, kTenHours);
  EXPECT_EQ(it->rec_out, kTenHours + 60);
}

constexpr SpeedCase kSpeedCases[] = {
    {"-15.0", 0, -0.5f, 540000 - 30, 30, 0, 30},    // reverse half speed: media ends at its start
    {"-15.0", 30, -0.5f, 540000 - 60, 90, 30, 60},  // with handles
    {"060.0", 0, 2.0f, 540000, 120, 0, 120},        // double speed
    {"015.0", 0, 0.5f, 540000, 30, 0, 30},          // half speed
    {"030.0", 0, 1.0f, 540000, 60, 0, 60},          // play speed: nothing changes
    {"000.0", 0, 0.0f, 540000, 60, 0, 60},          // still: placed as a freeze frame later
};
INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTest, ::testing::ValuesIn(kSpeedCases), [](const auto& info) {
  return kv_test::FieldsName(info.index, info.param.speed, info.param.handle);
});

struct TakeCase {
  int32_t take_last;
  const char* item_reel;
  float want_speed;
};

class TakeSpeedTest : public ImportTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(TakeSpeedTest, ChoosesTheFirstOrLastRecordOfTheReel) {
  const TakeCase& c = GetParam();
  // Records in list order: 001 at 15 fps, 002 at 60, 001B at -30.5.
  dtdata first{};
  CopyToField(first.reel, "001");
  first.speed_fps = 15;
  dtdata second{};
  CopyToField(second.reel, "002");
  second.speed_fps = 60;
  dtdata third{};
  CopyToField(third.reel, "001B");
  third.speed_fps = -30;
  third.speed_tenths = -5;
  first.next = &second;
  second.next = &third;
  Edl_ext ext{};
  ext.dtdata_head = &first;
  char reel[16];
  std::snprintf(reel, sizeof reel, "%s", c.item_reel);
  ImportItemInfo item{};
  item.reel_name = reel;
  item.fps = 30;
  item.speed = 1.0f;
  EXPECT_EQ(GetM2SpeedRatio(&item, &ext, c.take_last), 0);
  EXPECT_FLOAT_EQ(item.speed, c.want_speed);
}

const TakeCase kTakeCases[] = {
    {0, "001", 0.5f},            // the first record whose reel begins with the item's
    {1, "001", -30.5f / 30.0f},  // the last such record (001B begins with 001)
    {0, "002", 2.0f},
    {1, "002", 2.0f},
    {0, "003", 1.0f},  // no record of the reel
    {1, "", 1.0f},     // an item without a reel matches none
};
INSTANTIATE_TEST_SUITE_P(Records, TakeSpeedTest, ::testing::ValuesIn(kTakeCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.take_last,
                                                      info.param.item_reel);
                         });

TEST_F(ImportTest, SpeedRecordOfAnotherReelIsNotTaken) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: SPEED",
                "FCM: NON-DROP FRAME",
                "",
                "001  005      V     C        05:00:00:00 05:00:02:00 10:00:00:00 10:00:02:00",
                "M2   009       -15.0    05:00:00:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 1);
  EXPECT_EQ(Item(0)->speed, 1.0f);
  EXPECT_EQ(Item(0)->media_length, 60);
}

TEST_F(ImportTest, FourAudioChannelsGiveFourAudioTracks) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: AUDIO",
                "FCM: NON-DROP FRAME",
                "",
                "001  007      AA    C        07:00:00:00 07:00:01:00 10:00:00:00 10:00:01:00",
                "AUD  3    4",
                "002  008      A2    C        08:00:00:00 08:00:01:00 10:00:01:00 10:00:02:00",
            })),
            nullptr);
  ASSERT_EQ(ImportAll(), 0);
  ASSERT_EQ(ItemCount(), 5);
  for (int32_t track = 1; track <= 4; ++track) {
    ExpectItem(ItemOn(2, track), {2, track, "007", 756000, 30, 0, 30, kTenHours, kTenHours + 30});
  }
  ExpectItem(ItemOn(2, 2, 1), {2, 2, "008", 864000, 30, 0, 30, kTenHours + 30, kTenHours + 60});
  // Item order: track, then record in.
  EXPECT_EQ(Item(1)->track, 2);
  EXPECT_EQ(Item(2)->track, 2);
  EXPECT_EQ(Item(2)->rec_in, kTenHours + 30);
}

TEST_F(ImportTest, AudioSplitDelaysOnlyTheAudio) {
  ASSERT_NE(ReadList(ListText({
                "TITLE: SPLIT",
                "FCM: NON-DROP FRAME",
                "",
                "SPLIT: AUDIO DELAY= 00:00:00:10",
                "001  004      V     C        13:00:00:00 13:00:02:00 10:00:00:00 10:00:02:00",
                "001  004      AA    C        13:00:00:10 13:00:02:00 10:00:00:10 10:00:02:00",
            })),
            nullptr);
  Edl* e = list_->next;
  ASSERT_EQ(e->trans_type, EDL_AUDIO_SPLIT);
  ASSERT_EQ(e->delay, 10);
  ASSERT_EQ(ImportAll(), 0);
  const double src = 13 * 108000;
  const double length = e->dur_a + e->trans_rate;
  ExpectItem(ItemOn(1, 1), {1, 1, "004", src, length, 0, length, kTenHours, kTenHours + length});
  for (int32_t track = 1; track <= 2; ++track) {
    ExpectItem(ItemOn(2, track), {2, track, "004", src + 10, length - 10, 0, length - 10,
                                  kTenHours + 10, kTenHours + length});
  }
  EXPECT_EQ(ItemCount(), 3);
  EXPECT_EQ(ProblemCount(), 0);
}

// ---------------------------------------------------------------------------
// Hand-built events.
// ---------------------------------------------------------------------------

struct BlackCase {
  const char* reel;
  int32_t items;  // items side A makes
};

class BlackReelTest : public ImportTest, public ::testing::WithParamInterface<BlackCase> {};

TEST_P(BlackReelTest, OnlyExactBlackNamesMakeNoItem) {
  const BlackCase& c = GetParam();
  HandEvent ev(c.reel, EDL_TRACK_V | EDL_TRACK_A1, 1000, 5000, 60);
  context_.start_time.frames = 5000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  EXPECT_EQ(ItemCount(), c.items);
  EXPECT_EQ(ProblemCount(), 0);
}

constexpr BlackCase kBlackCases[] = {
    {"BL", 0},      // black
    {"BLK", 0},     // black, short form
    {"BLACK", 0},   // black, long form
    {"black", 0},   // any letter case
    {" BL ", 0},    // blanks around the name
    {"TABLE1", 2},  // merely contains BL: a real reel
    {"BLUE", 2},    // begins with BL: a real reel
    {"CABLE", 2},   // ends in BLE: a real reel
    {"BLACK2", 2},  // more than the name
    {"001", 2},     // ordinary reel
};
INSTANTIATE_TEST_SUITE_P(Reels, BlackReelTest, ::testing::ValuesIn(kBlackCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.reel);
                         });

TEST_F(ImportTest, OtherSideBlackGivesNoTransitionTrim) {
  HandEvent ev("001", EDL_TRACK_V, 1000, 5000, 60);
  ev.SideB("BL", EDL_DISSOLVE, 30, 0, 30);
  context_.start_time.frames = 5000;
  context_.first_record_in = 5000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  ASSERT_EQ(ItemCount(), 1);
  // Fade to black: the outgoing item runs through the transition.
  ExpectItem(Item(0), {1, 1, "001", 1000, 90, 0, 90, 5000, 5090});
  ASSERT_EQ(TransitionCount(), 1);
  EXPECT_EQ(static_cast<const NotedTransition*>(Transition(0)->value)->alignment,
            kAlignEndOfOutgoing);
}

struct AuxCase {
  const char* reel;
  const char* note;
  const char* want_reel;
};

class AuxReelTest : public ImportTest, public ::testing::WithParamInterface<AuxCase> {};

TEST_P(AuxReelTest, AuxiliarySourceTakesItsReelFromTheNote) {
  const AuxCase& c = GetParam();
  HandEvent ev(c.reel, EDL_TRACK_V, 1000, 5000, 60);
  ev.Note(c.note);
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  ASSERT_EQ(ItemCount(), 1);
  EXPECT_STREQ(Item(0)->reel_name, c.want_reel);
}

const AuxCase kAuxCases[] = {
    {"AX", "* AUX SOURCE TAPE7\r\n", "TAPE7"},     // the note names the tape
    {"aux", "* AUX SOURCE   CAM 2\r\n", "CAM"},    // blanks skipped; the name ends at a blank
    {"AX", "* AUX SOURCE \r\n", "AX"},             // nothing after the keyword: unchanged
    {"AX", "* FROM CLIP NAME: X\r\n", "AX"},       // no keyword: unchanged
    {"MAXI", "* AUX SOURCE TAPE7\r\n", "MAXI"},    // merely contains AX: an ordinary reel
    {"TAXES", "* AUX SOURCE TAPE7\r\n", "TAXES"},  // the same
};
INSTANTIATE_TEST_SUITE_P(Reels, AuxReelTest, ::testing::ValuesIn(kAuxCases), [](const auto& info) {
  return kv_test::FieldsName(info.index, info.param.reel, info.param.note);
});

TEST_F(ImportTest, PrereadSideTakesTheOtherReelAndThePreviousSource) {
  // The event before recorded reel 002 at source 7000 from record 1000.
  HandEvent prev("002", EDL_TRACK_V, 7000, 1000, 4000);
  prev.e.event_num = 1;
  Edl title{};
  prev.e.prev = &title;
  // A preread dissolve from the recording itself (source in = record in) to 002.
  HandEvent ev("PRERD", EDL_TRACK_V, 5000, 5000, 0);
  ev.e.event_num = 2;
  ev.SideB("002", EDL_DISSOLVE, 20, 9000, 60);
  ev.e.prev = &prev.e;
  context_.start_time.frames = 1000;
  context_.first_record_in = 1000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  ASSERT_EQ(ItemCount(), 2);
  const ImportItemInfo* a = ItemOn(1, 1, 0);
  EXPECT_EQ(a->preread, 1);
  EXPECT_STREQ(a->reel_name, "002");
  // Record 5000 of the recording shows source 5000 + (7000 - 1000).
  EXPECT_EQ(a->src_in, 11000);
  EXPECT_EQ(a->timebase, 2997);
  EXPECT_EQ(ItemOn(1, 1, 1)->preread, 0);
}

TEST_F(ImportTest, PrereadOfAnotherReelStartsAtTheRecordTime) {
  HandEvent prev("003", EDL_TRACK_V, 7000, 1000, 4000, FCM_NONDROP);
  Edl title{};
  prev.e.prev = &title;
  HandEvent ev("PREREAD", EDL_TRACK_V, 5000, 5000, 0, FCM_NONDROP);
  ev.e.event_num = 2;
  ev.SideB("002", EDL_DISSOLVE, 20, 9000, 60);
  ev.e.prev = &prev.e;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  const ImportItemInfo* a = ItemOn(1, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->preread, 1);
  EXPECT_EQ(a->src_in, 5000);
  // The record tape counts as the list records: non-drop frame here.
  EXPECT_EQ(a->drop_frame, 0);
}

// The fill of a key on the B reel plays the reel its B-reel list dubbed there (not the reel of
// the key's other side), from where the dub holds it; without such a dub it stays on the B reel
// at the list's times and its event is marked.
TEST_F(ImportTest, BReelFillPlaysWhatItsBReelListDubbed) {
  const struct {
    bool dubbed;
    const char* reel;
    double src_in;
    int32_t problems;
  } cases[] = {
      {true, "R009", 9010, 0},
      {false, "BREEL1", 2000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reel);
    ListReels reels;
    // The B reel holds R009 from 9000 on at its frames 1990 to 2100.
    if (c.dubbed) reels.dubs.push_back(BReelDub{"R009", 9000, 1990, 110, FCM_NONDROP, true});
    context_.list_reels = &reels;
    HandEvent ev("003", EDL_TRACK_V, 1000, 5000, 60);
    ev.SideB("BREEL1", EDL_KEY_OUT, 10, 2000, 30);
    ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
    const ImportItemInfo* fill = ItemOn(1, 2);
    ASSERT_NE(fill, nullptr);
    EXPECT_STREQ(fill->reel_name, c.reel);
    EXPECT_EQ(fill->src_in, c.src_in);
    EXPECT_EQ(fill->key_fades, 2);
    // Key out: the fill starts after the delay and ends with side A.
    EXPECT_EQ(fill->rec_in, 5000);
    EXPECT_EQ(fill->rec_out, 5060);
    EXPECT_EQ(ProblemCount(), c.problems);
    context_.list_reels = nullptr;
    while (QVPtrListGetCount(items_) > 0) QVPtrListRemoveAt(items_, 0);
  }
}

struct RateCase {
  int32_t fcm;
  int32_t preset_base;
  int32_t fps;
  int32_t timebase;
};

class ItemRateTest : public ImportTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ItemRateTest, EveryItemHasARate) {
  const RateCase& c = GetParam();
  SetRate(c.preset_base, 0);
  HandEvent ev("001", EDL_TRACK_V, 1000, 5000, 60, c.fcm);
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  ASSERT_EQ(ItemCount(), 1);
  EXPECT_EQ(Item(0)->fps, c.fps);
  EXPECT_EQ(Item(0)->timebase, c.timebase);
}

constexpr RateCase kRateCases[] = {
    {4, 2997, 25, 25},    // 25 fps code of a format handler
    {8, 25, 25, 25},      // the other one
    {3, 2997, 25, 25},    // the list's own mode wins over the preset
    {5, 25, 25, 25},      // unknown: the preset's rate
    {7, 2997, 30, 2997},  // unknown at NTSC
    {12, 24, 24, 24},     // unknown at film
};
INSTANTIATE_TEST_SUITE_P(Modes, ItemRateTest, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.fcm, info.param.preset_base,
                                                      info.param.fps);
                         });

// ---------------------------------------------------------------------------
// Events of no length.
// ---------------------------------------------------------------------------

TEST_F(ImportTest, EmptyEventAfterTheStartBecomesAProblem) {
  HandEvent ev("001", EDL_TRACK_V, 1000, 5030, 0);
  ev.e.event_num = 7;
  context_.start_time.frames = 5000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  EXPECT_EQ(ItemCount(), 0);
  ASSERT_EQ(ProblemCount(), 1);
  EXPECT_EQ(Problem(0)->start, 30.0);
  EXPECT_EQ(Problem(0)->duration, 0.0);
  ASSERT_NE(Problem(0)->comment, nullptr);
  EXPECT_EQ(std::string(Problem(0)->comment), String(kStringZeroLengthEvent));
  EXPECT_TRUE(kv::host::Alerts().empty());
}

TEST_F(ImportTest, NegativeLengthItemWithTotalLengthIsAProblemWithoutComment) {
  // A key background whose lead-in runs backwards: side A has no length.
  HandEvent ev("001", EDL_TRACK_V, 1000, 5030, 20);
  ev.SideB("002", EDL_KEY_BG, 30, 2000, 10);
  ev.e.delay = -30;
  ev.e.event_num = 3;
  context_.start_time.frames = 5000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  ASSERT_EQ(ProblemCount(), 1);
  EXPECT_EQ(Problem(0)->duration, 30.0);
  EXPECT_EQ(Problem(0)->comment, nullptr);
}

struct AskCase {
  int32_t answer;
  int32_t result;
};

class EmptyStartTest : public ImportTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(EmptyStartTest, EmptyEventAtTheStartAsksTheUser) {
  const AskCase& c = GetParam();
  std::string error;
  ASSERT_EQ(kv::host::LoadUserScript("{\"alerts\": [" + std::to_string(c.answer) + "]}", &error), 0)
      << error;
  HandEvent ev("001", EDL_TRACK_V, 1000, 5000, 0);
  ev.e.event_num = 4;
  context_.start_time.frames = 5000;
  EXPECT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), c.result);
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertQuestion);
  EXPECT_EQ(kv::host::Alerts()[0].title, String(kStringImportAlertTitle));
  EXPECT_NE(kv::host::Alerts()[0].text.find('4'), std::string::npos);
  EXPECT_EQ(ProblemCount(), 0);
  EXPECT_EQ(ItemCount(), 0);
}

constexpr AskCase kAskCases[] = {
    {3, 0},  // go on
    {1, 5},  // stop the import
};
INSTANTIATE_TEST_SUITE_P(Answers, EmptyStartTest, ::testing::ValuesIn(kAskCases),
                         [](const auto& info) { return kv_test::FieldName(info.param.answer); });

TEST_F(ImportTest, KeyWithoutFillLengthGivesItsAudioSideALength) {
  HandEvent ev("001", EDL_TRACK_V | EDL_TRACK_A1, 1000, 5000, 40);
  ev.SideB("002", EDL_KEY_BG, 10, 2000, 0);
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  // The event itself keeps the length its side B audio was given.
  EXPECT_EQ(ev.e.dur_b, 40);
  ASSERT_EQ(ItemCount(), 4);
  const ImportItemInfo* fill = ItemOn(1, 2);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->media_length, 40);  // side A's length: the fill has none of its own
  EXPECT_EQ(fill->key_fades, 1);
  const ImportItemInfo* audioB = ItemOn(2, 1, 1);
  ASSERT_NE(audioB, nullptr);
  EXPECT_STREQ(audioB->reel_name, "002");
  EXPECT_EQ(audioB->rec_in, 5045);
  EXPECT_EQ(audioB->clip_in, 5);
}

TEST_F(ImportTest, TransitionWithoutLengthOnSideBMakesSideAOnly) {
  HandEvent ev("001", EDL_TRACK_V | EDL_TRACK_A1, 1000, 5000, 40);
  ev.SideB("002", EDL_DISSOLVE, 10, 2000, 0);
  context_.first_record_in = 5000;
  ASSERT_EQ(EdlEventToItemInfos(&context_, items_, &ev.e), 0);
  EXPECT_EQ(ev.e.dur_b, 0);
  EXPECT_EQ(ItemCount(), 2);
}

TEST_F(ImportTest, TrackCompareOrdersKindTrackAndRecordIn) {
  ImportItemInfo v1{};
  v1.track_kind = 1;
  v1.track = 1;
  v1.rec_in = 500;
  ImportItemInfo v2 = v1;
  v2.track = 2;
  v2.rec_in = 0;
  ImportItemInfo a1 = v1;
  a1.track_kind = 2;
  a1.rec_in = 0;
  ImportItemInfo v1later = v1;
  v1later.rec_in = 600;
  EXPECT_EQ(ImportItemTrackCompareProc(&v1, &a1, nullptr), -1);
  EXPECT_EQ(ImportItemTrackCompareProc(&a1, &v2, nullptr), 1);
  EXPECT_EQ(ImportItemTrackCompareProc(&v1, &v2, nullptr), -1);
  EXPECT_EQ(ImportItemTrackCompareProc(&v1, &v1later, nullptr), -1);
  EXPECT_EQ(ImportItemTrackCompareProc(&v1later, &v1, nullptr), 1);
  EXPECT_EQ(ImportItemTrackCompareProc(&v1, &v1, nullptr), 0);
}

}  // namespace
