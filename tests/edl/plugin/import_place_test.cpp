// Placing single import items and transitions into a new sequence: the
// speed the host gets, the channel an audio item places, the matcher of
// transition effects, and the problems the transition step records.
#include <cmath>
#include <string>

#include "edl/plugin/import_private.h"
#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"

namespace {

class PlaceTest : public merrowby_test::MerrowbyTest {
 protected:
  void SetUp() override {
    merrowby_test::MerrowbyTest::SetUp();
    if (HasFatalFailure()) return;
    context_.preset = QVPresetGetByName(kQVPresetSequence, "DV NTSC 48 kHz");
    ASSERT_NE(context_.preset, nullptr);
    ASSERT_EQ(CreateImportSequence("Placed", context_.preset, &context_.sequence), 0);
    context_.problems = QVPtrListCreateSorted(0, ProblemCompareProc, nullptr);
    ASSERT_NE(context_.problems, nullptr);
  }
  void TearDown() override {
    QVMemoryPtrRelease(item_);
    QVMemoryPtrRelease(context_.transitions);
    QVMemoryPtrRelease(context_.problems);
    QVMemoryPtrRelease(context_.sequence);
    QVMemoryPtrRelease(context_.preset);
    merrowby_test::MerrowbyTest::TearDown();
  }

  // An item of offline media with the track bits' channels, record 0 to
  // recOut, media from frame 0.
  void MakeItem(int32_t kind, int32_t track, uint32_t bits, double recOut, double mediaLength,
                float speed) {
    item_ = NewImportItemInfo();
    ASSERT_NE(item_, nullptr);
    item_->track_kind = kind;
    item_->track = track;
    item_->clip_name = QVStringCreate(0, "Clip");
    item_->reel_name = QVStringCreate(0, "R1");
    item_->rec_in = 0.0;
    item_->rec_out = recOut;
    item_->src_in = 0.0;
    item_->clip_in = 0.0;
    item_->clip_out = mediaLength;
    item_->media_length = mediaLength;
    item_->speed = speed;
    item_->timebase = 2997;
    ASSERT_EQ(MakeOfflineFileRec("Clip", &item_->file_rec), 0);
    const QVTimeValue start{0.0, 2997, 0};
    ASSERT_EQ(CreateOfflineMedia(item_->file_rec, context_.preset, "R1", bits, mediaLength + 100,
                                 30, 1, &start, 0),
              0);
  }

  // A transition the list notes at edit 15 of video track 1.
  void NoteTransition() {
    NoteAttribute* record = NewNoteAttribute();
    ASSERT_NE(record, nullptr);
    auto* t = static_cast<NotedTransition*>(
        QVMemoryPtrCreate(sizeof(NotedTransition), NotedTransitionDispose, 1, 0, -1));
    ASSERT_NE(t, nullptr);
    t->trans_type = EDL_DISSOLVE;
    t->start = 0;
    t->end = 30;
    t->edit_time = 15.0;
    t->duration_seconds = 1.0;
    t->alignment = kAlignCentred;
    record->who = 1;
    record->who_kind = kQVTrackVideo;
    record->role = kRoleTransition;
    record->value = t;
    ASSERT_EQ(AddItemAttribute(&context_, nullptr, record, kAttrTransition), 0);
  }

  ImportContext context_{};
  ImportItemInfo* item_ = nullptr;
};

// Half speed over 120 record frames is 60 source frames: the speed stays
// exactly 0.5 whatever the media length with its handles is.
TEST_F(PlaceTest, HalfSpeedStaysHalf) {
  MakeItem(kQVTrackVideo, 1, 1, 120.0, 105.0, 0.5F);
  ASSERT_EQ(ImportEDLClips(context_.sequence, item_, &context_), 0);
  EXPECT_EQ(item_->speed, 0.5F);
  const QVItemSpec spec{1, 1, 1};
  QVDictInt* placed = QVClipGetItemAtSpec(context_.sequence, &spec);
  ASSERT_NE(placed, nullptr);
  float speed = 0.0F;
  uint8_t reversed = 1;
  EXPECT_EQ(QVClipItemGetSpeed(placed, &reversed, &speed, nullptr, nullptr, 0), 0);
  EXPECT_EQ(speed, 0.5F);
  EXPECT_EQ(reversed, 0);
  double start = 0.0;
  double end = 0.0;
  QVClipItemGetStartEnd(context_.sequence, &spec, 0, &start, &end, nullptr, nullptr, 0);
  EXPECT_EQ(end - start, 120.0);
  QVMemoryPtrRelease(placed);
}

// A speed is placed as the list gave it (M2 over the frame rate), even where
// the record length holds no whole number of source frames at it: 30.0 at 24
// frames over 7 frames stays 1.25, not 9/7 (which a list writes 030.8).
TEST_F(PlaceTest, AFractionalSpeedIsPlacedAsItStands) {
  const float kSpeeds[] = {1.25F, 2.5F, -0.7875F, 0.3041667F};
  int16_t track = 0;
  for (const float speed : kSpeeds) {
    // Each on a video track of its own.
    ++track;
    MakeItem(kQVTrackVideo, track, 1, 7.0, 9.0, speed);
    ASSERT_EQ(ImportEDLClips(context_.sequence, item_, &context_), 0) << speed;
    EXPECT_EQ(item_->speed, speed);
    const QVItemSpec spec{1, track, 1};
    QVDictInt* placed = QVClipGetItemAtSpec(context_.sequence, &spec);
    ASSERT_NE(placed, nullptr);
    float placedSpeed = 0.0F;
    uint8_t reversed = 0;
    QVClipItemGetSpeed(placed, &reversed, &placedSpeed, nullptr, nullptr, 0);
    EXPECT_EQ(placedSpeed, std::fabs(speed));
    EXPECT_EQ(reversed, speed < 0.0F ? 1 : 0);
    QVMemoryPtrRelease(placed);
    QVMemoryPtrRelease(item_);
    item_ = nullptr;
  }
}

// An item without record length cannot scale its speed by it: the speed is
// left as the list gave it, and nothing divides by zero.
TEST_F(PlaceTest, ASpeedOverNoLengthIsLeftAlone) {
  MakeItem(kQVTrackVideo, 1, 1, 0.0, 30.0, 0.5F);
  ImportEDLClips(context_.sequence, item_, &context_);
  EXPECT_EQ(item_->speed, 0.5F);
}

TEST_F(PlaceTest, AReverseSpeedIsPlacedReversed) {
  MakeItem(kQVTrackVideo, 1, 1, 60.0, 60.0, -1.0F);
  ASSERT_EQ(ImportEDLClips(context_.sequence, item_, &context_), 0);
  const QVItemSpec spec{1, 1, 1};
  QVDictInt* placed = QVClipGetItemAtSpec(context_.sequence, &spec);
  ASSERT_NE(placed, nullptr);
  float speed = 0.0F;
  uint8_t reversed = 0;
  QVClipItemGetSpeed(placed, &reversed, &speed, nullptr, nullptr, 0);
  EXPECT_EQ(reversed, 1);
  EXPECT_EQ(speed, 1.0F);
  QVMemoryPtrRelease(placed);
}

// An item on A2 of a clip with two channels places the clip's second
// channel there, and nothing on A1.
TEST_F(PlaceTest, AnAudioItemPlacesTheChannelOfItsTrack) {
  MakeItem(kQVTrackAudio, 2, 4 | 8, 60.0, 60.0, 1.0F);
  ASSERT_EQ(ImportEDLClips(context_.sequence, item_, &context_), 0);
  QVDictInt* a1 = QVClipGetTrack(context_.sequence, kQVTrackAudio, 1);
  QVDictInt* a2 = QVClipGetTrack(context_.sequence, kQVTrackAudio, 2);
  EXPECT_EQ(QVTrackGetItemCount(a1), 0);
  ASSERT_EQ(QVTrackGetItemCount(a2), 1);
  QVDictInt* placed = QVTrackGetItem(a2, 1);
  int32_t channel = 0;
  EXPECT_EQ(QVDictGetValue(placed, &channel, kQVTypeInt32, "channelIndex"), 0);
  EXPECT_EQ(channel, 2);
  for (QVDictInt* d : {a1, a2, placed}) QVMemoryPtrRelease(d);
}

// A speed of 0 is a freeze frame: a still of the clip at its in point,
// placed at speed 1.
TEST_F(PlaceTest, SpeedZeroIsAFreezeFrame) {
  MakeItem(kQVTrackVideo, 1, 1, 45.0, 45.0, 0.0F);
  ASSERT_EQ(ImportEDLClips(context_.sequence, item_, &context_), 0);
  EXPECT_EQ(item_->speed, 1.0F);
  EXPECT_EQ(item_->source_kind, kSourceKindFreeze);
}

struct MatchCase {
  int32_t mode;
  const char* text;
  bool matches;
};
class MatcherTest : public PlaceTest, public ::testing::WithParamInterface<MatchCase> {};

// Lists carry effect names in capitals: names and script ids compare
// ignoring case.
TEST_P(MatcherTest, MatchesByWipeCodeNameOrScriptId) {
  QVDictInt* effect = QVDictCreate(4);
  ASSERT_NE(effect, nullptr);
  const int32_t wipe = 7;
  const int32_t accuracy = 80;
  char* name = QVStringCreate(0, "Band Wipe");
  char* script = QVStringCreate(0, "BandWipe");
  ASSERT_EQ(QVDictSetValues(effect, 0, "wipecode", &wipe, kQVTypeInt32, "wipeaccuracy", &accuracy,
                            kQVTypeInt32, "name", &name, kQVTypeString, "scriptid", &script,
                            kQVTypeString, 0),
            0);
  QVMemoryPtrRelease(name);
  QVMemoryPtrRelease(script);
  TransitionMatch match{};
  match.mode = GetParam().mode;
  match.wipe_code = 7;
  match.text = GetParam().text;
  EXPECT_EQ(MatchTransitionEffect(effect, &match), 0);
  EXPECT_EQ(match.effect == effect, GetParam().matches);
  if (GetParam().matches) {
    EXPECT_EQ(match.accuracy, 80);
  }
  QVMemoryPtrRelease(match.effect);
  QVMemoryPtrRelease(effect);
}

INSTANTIATE_TEST_SUITE_P(Modes, MatcherTest,
                         ::testing::Values(MatchCase{0, nullptr, true},      // wipe code 7
                                           MatchCase{1, "BAND WIPE", true},  // name, any case
                                           MatchCase{1, "Band", false},      // whole name only
                                           MatchCase{2, "bandwipe", true},   // script id
                                           MatchCase{1, nullptr, false}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.mode, info.param.text);
                         });  // no name noted

TEST_F(PlaceTest, DefaultTransitionsComeFromPrefsThenTheLibrary) {
  QVDictInt* effect = nullptr;
  ASSERT_EQ(GetDefaultTransition("vidDefault", "video", &effect), 0);
  ASSERT_NE(effect, nullptr);
  char* name = nullptr;
  QVDictGetValue(effect, &name, kQVTypeString, "name");
  EXPECT_STREQ(name, "Cross Dissolve");
  QVMemoryPtrRelease(name);
  // A preference names another one.
  QVDictCreateNodeAtPath(-1, 0, 0, "prefs", "transitionControl", 0);
  EXPECT_EQ(
      QVDictSetValueAtPath(-1, &effect, kQVTypeDict, "prefs", "transitionControl", "audDefault", 0),
      0);
  QVDictInt* audio = nullptr;
  EXPECT_EQ(GetDefaultTransition("audDefault", "audio", &audio), 0);
  EXPECT_EQ(audio, effect);
  QVMemoryPtrRelease(audio);
  QVMemoryPtrRelease(effect);
}

// Transitions where the sequence has no edit become problems at their edit
// time; a problem that cannot be recorded is reported even when a later
// one could be.
TEST_F(PlaceTest, EveryTransitionThatCannotBePlacedIsReported) {
  NoteTransition();
  NoteTransition();
  ASSERT_EQ(ImportEDLTransitions(context_.sequence, &context_), 0);
  ASSERT_EQ(QVPtrListGetCount(context_.problems), 2);
  std::string names;
  for (int32_t i = 0; i < 2; ++i) {
    const auto* p = static_cast<const ImportProblem*>(QVPtrListGetAt(context_.problems, i));
    EXPECT_EQ(p->start, 15.0);
    EXPECT_EQ(p->duration, 30.0);
    names += std::string(p->name) + ";";
  }
  EXPECT_TRUE(names == "Transition 0;Transition 1;" || names == "Transition 1;Transition 0;")
      << names;

  QVMemoryPtrRelease(context_.problems);
  context_.problems = QVPtrListCreateSorted(0, ProblemCompareProc, nullptr);
  kv::host::InjectFailure("QVStringFormat", 0, 1, 1);
  EXPECT_EQ(ImportEDLTransitions(context_.sequence, &context_), kQVErrMemory);
  kv::host::ClearInjections();
  EXPECT_EQ(QVPtrListGetCount(context_.problems), 1);
}

}  // namespace
