// Applying an event's notes to its import items: the clip name each side
// takes, level keyframes meant for the item (in the item's own timecode
// numbering), the source kind, and the item joining the item list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using merrowby_test::AddLevelLine;
using merrowby_test::At;
using merrowby_test::Count;
using merrowby_test::Event;
using ImportTest = merrowby_test::ImportNotesTest;
using merrowby_test::TextOrNone;

class ApplyTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    if (HasFatalFailure()) return;
    items_ = QVPtrListCreateSorted(4, ImportItemTrackCompareProc, nullptr);
    ASSERT_NE(items_, nullptr);
  }

  // A new item of the event: its notes parsed (or aimed at it) and applied.
  // The answer of AssignNotesToItem; the item is in items_ when it was 0.
  int32_t Apply(Event& ev, int32_t kind, int32_t track, uint8_t keySide, uint8_t incoming,
                uint8_t aBlack, ImportItemInfo** out, uint8_t dropFrame = 1) {
    ImportItemInfo* item = NewImportItemInfo();
    if (item == nullptr) return kQVErrMemory;
    item->track_kind = kind;
    item->track = track;
    item->drop_frame = dropFrame;
    if (const int32_t err = ParseEventNotes(&context_, &ev.e, item, &notes_)) {
      QVMemoryPtrRelease(item);
      return err;
    }
    const int32_t result =
        AssignNotesToItem(&context_, items_, item, notes_, keySide, incoming, aBlack);
    *out = item;
    if (result != kQVNoErr) {
      held_.push_back(item);  // not taken by the list
    }
    return result;
  }

  void TearDown() override {
    for (ImportItemInfo* item : held_) QVMemoryPtrRelease(item);
    ImportTest::TearDown();
  }

  // Times of the item's keyframes in list order after sorting.
  static std::vector<double> Times(ImportItemInfo* item) {
    std::vector<double> times;
    if (item->keyframes == nullptr) return times;
    QVPtrListSort(item->keyframes);
    for (int32_t i = 0; i < Count(item->keyframes); ++i) {
      times.push_back(At<LevelKeyframe>(item->keyframes, i)->time);
    }
    return times;
  }

  std::vector<ImportItemInfo*> held_;
};

// ---------------------------------------------------------------------------
// Clip names.

TEST_F(ApplyTest, IncomingItemWithOnlyAnOutgoingNameCannotBeNamed) {
  Event ev(1, "001", "BL", EDL_DISSOLVE, 30);
  ev.Label(1075, "OUT");
  ImportItemInfo* a = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &a), kQVNoErr);
  EXPECT_EQ(TextOrNone(a->clip_name), "OUT");
  ImportItemInfo* b = nullptr;
  EXPECT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 1, 0, &b), kQVErrBadArgument);
  EXPECT_EQ(b->clip_name, nullptr);
  EXPECT_EQ(QVPtrListGetCount(items_), 1);
}

TEST_F(ApplyTest, DissolveSidesTakeTheirOwnNames) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  ev.Label(1075, "OUTGOING");
  ev.Label(1076, "INCOMING");
  ImportItemInfo* aV = nullptr;
  ImportItemInfo* aA = nullptr;
  ImportItemInfo* bV = nullptr;
  ImportItemInfo* bA = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &aV), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 1, 0, 0, 0, &aA), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 1, 0, &bV), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 1, 0, 1, 0, &bA), kQVNoErr);
  EXPECT_EQ(TextOrNone(aV->clip_name), "OUTGOING");
  EXPECT_EQ(TextOrNone(aA->clip_name), "OUTGOING");
  EXPECT_EQ(TextOrNone(bV->clip_name), "INCOMING");
  EXPECT_EQ(TextOrNone(bA->clip_name), "INCOMING");
}

// Without notes the names come from the reels; every item of the event, audio
// as well as video, takes its own side's reel.
TEST_F(ApplyTest, NamesFromTheReelsFollowEveryItem) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  ImportItemInfo* items[4] = {};
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &items[0]), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 1, 0, 0, 0, &items[1]), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 1, 0, &items[2]), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 2, 0, 1, 0, &items[3]), kQVNoErr);
  EXPECT_EQ(TextOrNone(items[0]->clip_name), "001");
  EXPECT_EQ(TextOrNone(items[1]->clip_name), "001");
  EXPECT_EQ(TextOrNone(items[2]->clip_name), "002");
  EXPECT_EQ(TextOrNone(items[3]->clip_name), "002");
}

TEST_F(ApplyTest, VideoSplitGivesVideoTheSecondNameAndAudioTheFirst) {
  Event ev(1, "001", "002", EDL_VIDEO_SPLIT, 0);
  ev.Label(1080, "FIRST");
  ev.Label(1080, "SECOND");
  ImportItemInfo* video = nullptr;
  ImportItemInfo* audio = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &video), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 1, 0, 0, 0, &audio), kQVNoErr);
  EXPECT_EQ(TextOrNone(video->clip_name), "SECOND");
  EXPECT_EQ(TextOrNone(audio->clip_name), "FIRST");
}

struct LastRoleCase {
  int32_t secondLabel;
  const char* expected;
};

class LastRoleTest : public ApplyTest, public ::testing::WithParamInterface<LastRoleCase> {};

// An outgoing item with no name of its role takes the last name, unless that
// one belongs to the key: then the first.
TEST_P(LastRoleTest, OutgoingItemFallsBackByTheLastRecord) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  ev.Label(1080, "ANY SIDE");
  ev.Label(GetParam().secondLabel, "OTHER");
  ImportItemInfo* item = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &item), kQVNoErr);
  EXPECT_EQ(TextOrNone(item->clip_name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Roles, LastRoleTest,
                         ::testing::Values(LastRoleCase{1077, "ANY SIDE"},
                                           LastRoleCase{1076, "OTHER"}),
                         [](const auto& info) {
                           return kv_test::FieldName(info.param.secondLabel);
                         });

// ---------------------------------------------------------------------------
// Level keyframes.

TrackItemInfo LevelItem(int8_t kind, int16_t track, uint8_t drop) {
  TrackItemInfo item{};
  item.spec.kind = kind;
  item.spec.track = track;
  item.src_timecode.base = 2997;
  item.src_timecode.drop = drop;
  item.reel = const_cast<char*>("001");
  return item;
}

TEST_F(ApplyTest, KeyFillTakesKeyLevelsAndBackgroundItsOwn) {
  Event ev(1, "001", "002", EDL_KEY_BG, 0);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 1, 1), 300.0, 40.0f, false, 1013);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 1, 1), 310.0, 60.0f, false, 1013);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 2, 1), 500.0, 80.0f, false, 1014);
  ImportItemInfo* background = nullptr;
  ImportItemInfo* fill = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &background), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 2, 1, 1, 0, &fill), kQVNoErr);
  EXPECT_EQ(Times(background), (std::vector<double>{300.0, 310.0}));
  EXPECT_EQ(Times(fill), (std::vector<double>{500.0}));
  EXPECT_EQ(At<LevelKeyframe>(fill->keyframes, 0)->level, 80.0f);
}

TEST_F(ApplyTest, AudioLevelOfOneTrackGoesToThatTrackOnly) {
  Event ev(1, "001", "", EDL_CUT, 0);
  AddLevelLine(ev, LevelItem(kQVTrackAudio, 3, 1), 700.0, -3.0f, true, 1015);
  ImportItemInfo* a1 = nullptr;
  ImportItemInfo* a3 = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 1, 0, 0, 0, &a1), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackAudio, 3, 0, 0, 0, &a3), kQVNoErr);
  EXPECT_TRUE(Times(a1).empty());
  EXPECT_EQ(Times(a3), (std::vector<double>{700.0}));
}

struct NumberingCase {
  const char* name;
  uint8_t startDrop;  // the import's start timecode numbering
  uint8_t itemDrop;   // the item's source numbering (also the note's)
  double frames;      // the source frame the export noted
};

class LevelNumberingTest : public ApplyTest, public ::testing::WithParamInterface<NumberingCase> {};

// The export writes a level time in the item's own numbering; whatever the
// import's start numbering, the keyframe comes back at the same source frame.
TEST_P(LevelNumberingTest, LevelTimeComesBackInTheItemsNumbering) {
  const NumberingCase& c = GetParam();
  context_.start_time.base = 2997;
  context_.start_time.drop = c.startDrop;
  Event ev(1, "001", "", EDL_CUT, 0);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 1, c.itemDrop), c.frames, 50.0f, false, 1013);
  ImportItemInfo* item = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &item, c.itemDrop), kQVNoErr);
  EXPECT_EQ(Times(item), (std::vector<double>{c.frames})) << ev.e.first_note->text;
}

const NumberingCase kNumberingCases[] = {
    {"both drop", 1, 1, 107892.0},
    {"both plain", 0, 0, 108000.0},
    {"plain item in a drop import", 1, 0, 108000.0},
    {"drop item in a plain import", 0, 1, 107892.0},
    {"plain item mid minute", 1, 0, 20000.0},
};
INSTANTIATE_TEST_SUITE_P(Numbering, LevelNumberingTest, ::testing::ValuesIn(kNumberingCases),
                         merrowby_test::CaseName());

TEST_F(ApplyTest, KeyframeOutOfMemoryKeepsTheItemOutOfTheList) {
  Event ev(1, "001", "", EDL_CUT, 0);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 1, 1), 300.0, 40.0f, false, 1013);
  AddLevelLine(ev, LevelItem(kQVTrackVideo, 1, 1), 310.0, 60.0f, false, 1013);
  ImportItemInfo* first = NewImportItemInfo();
  ASSERT_NE(first, nullptr);
  first->track_kind = kQVTrackVideo;
  first->track = 1;
  held_.push_back(first);
  ASSERT_EQ(ParseEventNotes(&context_, &ev.e, first, &notes_), kQVNoErr);
  ImportItemInfo* item = nullptr;
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    item = NewImportItemInfo();
    ASSERT_NE(item, nullptr);
    item->track_kind = kQVTrackVideo;
    item->track = 1;
  };
  sweep.body = [&] {
    return AssignNotesToItem(&context_, items_, item, notes_, 0, 0, 0) == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) held_.push_back(item);  // refused: still the caller's
  };
  // An item the list took stays with the list until the fixture releases it.
  sweep.check_leaks = false;
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 1u);
}

// ---------------------------------------------------------------------------
// Source kinds.

struct SourceCase {
  const char* name;
  int32_t label;
  uint8_t keySide, incoming, aBlack;
  int32_t expected;
};

class SourceKindTest : public ApplyTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceKindTest, TheItemsSideDecides) {
  const SourceCase& c = GetParam();
  Event ev(1, c.aBlack != 0 ? "BL" : "001", "002", EDL_DISSOLVE, 30);
  ev.Label(c.label, nullptr);
  ImportItemInfo* item = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, c.keySide, c.incoming, c.aBlack, &item), kQVNoErr);
  EXPECT_EQ(item->source_kind, c.expected);
}

const SourceCase kSourceCases[] = {
    {"A side note on side A", 1019, 0, 0, 0, kSourceKindStill2},
    {"A side note on side B", 1019, 0, 1, 0, kSourceKindMedia},
    {"B side note on side B", 1020, 0, 1, 0, kSourceKindStill2},
    {"B side note on side A", 1020, 0, 0, 0, kSourceKindMedia},
    {"B side note on the only side after black", 1022, 0, 0, 1, kSourceKindFreeze},
    {"B side note on an incoming key fill", 1024, 1, 1, 0, kSourceKindSequence},
};
INSTANTIATE_TEST_SUITE_P(Sides, SourceKindTest, ::testing::ValuesIn(kSourceCases),
                         merrowby_test::CaseName());

// A kind note describes the item it was written for, whichever item of its event is made
// first: the freeze-frame and audio-clip notes the export writes for sound describe the sound
// of an event that carries sound and the picture only of one without; the other notes
// describe the picture. The picture of an event is made before its sound.
struct DescribedItemCase {
  const char* name;
  int32_t label;
  uint32_t tracks;  // the event's channels
  int32_t picture;  // the source kind its picture takes
  int32_t sound;    // the one its sound on track 2 takes
};

class DescribedItemTest : public ApplyTest,
                          public ::testing::WithParamInterface<DescribedItemCase> {};

TEST_P(DescribedItemTest, OnlyTheItemTheNoteWasWrittenForTakesIt) {
  const DescribedItemCase& c = GetParam();
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.e.flags = c.tracks;
  ev.Label(c.label, nullptr);
  ImportItemInfo* picture = nullptr;
  ImportItemInfo* sound = nullptr;
  if ((c.tracks & EDL_TRACK_V) != 0) {
    ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &picture), kQVNoErr);
    EXPECT_EQ(picture->source_kind, c.picture);
  }
  if ((c.tracks & EDL_TRACK_A2) != 0) {
    ASSERT_EQ(Apply(ev, kQVTrackAudio, 2, 0, 0, 0, &sound), kQVNoErr);
    EXPECT_EQ(sound->source_kind, c.sound);
  }
}

constexpr uint32_t kPictureAndSound = EDL_TRACK_V | EDL_TRACK_A2;
const DescribedItemCase kDescribedItemCases[] = {
    {"audio clip note beside sound", 1023, kPictureAndSound, kSourceKindMedia, kSourceKindSequence},
    {"freeze frame note beside sound", 1021, kPictureAndSound, kSourceKindMedia, kSourceKindFreeze},
    {"audio clip note of a picture alone", 1023, EDL_TRACK_V, kSourceKindSequence, 0},
    {"audio clip note of sound alone", 1023, EDL_TRACK_A2, 0, kSourceKindSequence},
    {"generated note beside sound", 1019, kPictureAndSound, kSourceKindStill2, kSourceKindMedia},
    {"graphic note of a picture alone", 1017, EDL_TRACK_V, kSourceKindStill4, 0},
};
INSTANTIATE_TEST_SUITE_P(Notes, DescribedItemTest, ::testing::ValuesIn(kDescribedItemCases),
                         merrowby_test::CaseName());

// The fill of a key is a picture of its own track: the note of its side follows it there, and
// the background, made first, keeps its own media.
TEST_F(ApplyTest, TheKindNoteOfAKeyFillFollowsItToItsTrack) {
  Event ev(1, "001", "002", EDL_KEY_BG, 0);
  ev.e.flags = EDL_TRACK_V | EDL_SIDE_B;
  ev.Label(1020, nullptr);
  ImportItemInfo* background = nullptr;
  ImportItemInfo* fill = nullptr;
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 1, 0, 0, 0, &background), kQVNoErr);
  ASSERT_EQ(Apply(ev, kQVTrackVideo, 2, 1, 1, 0, &fill), kQVNoErr);
  EXPECT_EQ(background->source_kind, kSourceKindMedia);
  EXPECT_EQ(fill->source_kind, kSourceKindStill2);
}

TEST_F(ApplyTest, ItemsJoinTheListInTrackOrder) {
  Event first(1, "001", "", EDL_CUT, 0);
  first.e.rec_in_a = 100;
  ImportItemInfo* audio = nullptr;
  ImportItemInfo* video = nullptr;
  ASSERT_EQ(Apply(first, kQVTrackAudio, 2, 0, 0, 0, &audio), kQVNoErr);
  ASSERT_EQ(Apply(first, kQVTrackVideo, 1, 0, 0, 0, &video), kQVNoErr);
  ASSERT_EQ(QVPtrListGetCount(items_), 2);
  EXPECT_EQ(QVPtrListGetAt(items_, 0), video);
  EXPECT_EQ(QVPtrListGetAt(items_, 1), audio);
}

TEST_F(ApplyTest, MissingArgumentsAreRefused) {
  ImportItemInfo* item = NewImportItemInfo();
  held_.push_back(item);
  EXPECT_EQ(AssignNotesToItem(&context_, items_, item, nullptr, 0, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(AssignNotesToItem(nullptr, items_, item, notes_, 0, 0, 0), kQVErrBadArgument);
}

}  // namespace
