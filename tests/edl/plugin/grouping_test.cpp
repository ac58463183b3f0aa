// Collection, flattening and grouping together, as the driver runs them on a
// sequence of the host: which items share an event, split edits, transitions
// with their audio on both sides (ten members and more), wipes, and upper
// items cut into the main track as keys.
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"

namespace {

using merrowby_test::Clip;
using merrowby_test::ExportTest;
using merrowby_test::json;
using merrowby_test::Media;
using merrowby_test::Track;
using merrowby_test::Transition;

// The reel names A001, B002 and K006 are the values the events' reel_a and reel_b fields are
// checked against.
const Media kA{"media/A001.mov", "A001", 1080000, 3};
const Media kB{"media/B002.mov", "B002", 1188000, 3};
const Media kK{"media/K006.mov", "K006", 1620000, 2};

// Adds the channel index to a clip's extra properties and keeps any others, such as a volume
// level; for example, Audio(2) gives {"channelIndex": I32(2)}.
json Audio(int32_t channel, json extra = json::object()) {
  extra["channelIndex"] = merrowby_test::I32(channel);
  return extra;
}

// With no effect given, the transition is named "Cross Dissolve". A given effect, such as a wipe
// with its wipecode, passes through unchanged.
json Dissolve(double t0, double t1, json effect = json::object()) {
  if (effect.empty()) effect = json{{"name", merrowby_test::Text("Cross Dissolve")}};
  return Transition(t0, t1, std::move(effect));
}

// One event as the tests read it.
struct Event {
  int16_t type;
  int16_t rate;
  int32_t rec_in;  // from the list start
  int32_t dur_a;
  // In a split edit this is dur_a minus the delay.
  int32_t dur_b;
  uint32_t tracks;  // EDL_TRACK_* bits
  std::string reel_a, reel_b;
  // The number of the event's notes that begin with the plugin's string 1015.
  int32_t audioLevelNotes;
};

class GroupingTest : public ExportTest {
 protected:
  // Releases what Events built: both item lists, the event chain starting at head, and the
  // progress, if it was opened.
  void TearDown() override {
    QVMemoryPtrRelease(ctx_.items);
    QVMemoryPtrRelease(ctx_.upper_items);
    if (ctx_.head != nullptr) Quil_ReleaseEDLMemory(&ctx_.head);
    if (progress_ != 0) QVProgressClose(progress_);
    ExportTest::TearDown();
  }

  // Collects the target track 1, audio tracks 1 to 4 on channels 1 to 4
  // and, unless mainVideoOnly, video track 2; flattens and groups them.
  std::vector<Event> Events(bool combine = true, bool mainVideoOnly = false) {
    // The export runs at 30 non-drop frames from 108000 frames, which is one hour at 30, with
    // target track 1 and audio tracks 1 to 4 mapped to channels 1 to 4.
    ctx_.sequence = sequence_;
    ctx_.plugin_file = gFile;
    ctx_.fcm = FCM_NONDROP;
    ctx_.frame_base = 30.0;
    ctx_.start_frames = 108000.0;
    ctx_.target_track = 1;
    ctx_.combine = combine ? 1 : 0;
    ctx_.standard_effect_names = 1;
    ctx_.audio_level_comments = 1;
    ctx_.alerts_allowed = 1;
    for (int8_t t = 0; t < 4; ++t) ctx_.audio_map[t] = static_cast<int8_t>(t + 1);
    // head is a zeroed block ahead of the real events, so the events are read from head->next
    // onward.
    ctx_.head = ctx_.tail = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
    ctx_.items = QVPtrListCreate(200, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
    // Video track 1 is collected first, then audio tracks 1 to 4, into the same item list.
    EXPECT_EQ(QVClipIterateItems(sequence_, ExportItemIterator, &ctx_, 1, 1, 0xc10), 0);
    for (int32_t t = 1; t <= 4; ++t)
      EXPECT_EQ(QVClipIterateItems(sequence_, ExportItemIterator, &ctx_, 2, t, 0xc10), 0);
    if (!mainVideoOnly) {
      // The upper list exists only when video track 2 is collected, so FlattenUpperItems has upper
      // items to cut the main track with only in that case.
      ctx_.upper_items =
          QVPtrListCreate(50, ItemCompareProc, nullptr, TrackItemInfoFreeProc, nullptr);
      EXPECT_EQ(QVClipIterateItems(sequence_, ExportItemIterator, &ctx_, 1, 2, 0xc10), 0);
    }
    // The items are sorted before flattening and grouping, so they are met in ItemCompareProc's
    // order.
    QVPtrListSort(ctx_.items);
    progress_ = QVProgressOpen("grouping", 100, 1, 4, 0, 0);
    int32_t counter = 0;
    EXPECT_EQ(FlattenUpperItems(&ctx_, &counter, progress_), 0);
    EXPECT_EQ(AddAudioEvents(&ctx_, &counter, progress_), 0);
    // Grouping must consume every collected item; any item left over would be missing from the
    // list.
    EXPECT_EQ(QVPtrListGetCount(ctx_.items), 0) << "every item went into an event";
    std::vector<Event> events;
    for (const Edl* e = ctx_.head->next; e != nullptr; e = e->next) {
      int32_t levels = 0;
      for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
        if (std::string(n->text).find(String(1015)) == 0) ++levels;
      }
      // rec_in is made relative to the list start by subtracting 108000, and tracks is masked to
      // the five track bits so that other flags do not affect the comparisons.
      events.push_back(
          {e->trans_type, e->trans_rate, e->rec_in_a - 108000, e->dur_a, e->dur_b,
           e->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4),
           e->reel_a, e->reel_b, levels});
    }
    return events;
  }

  void OpenTracks(std::vector<json> video, std::vector<json> audio) {
    merrowby_test::SequenceShape s;
    s.name = "Grouping";
    s.video = std::move(video);
    s.audio = std::move(audio);
    Open({kA, kB, kK}, {merrowby_test::Sequence(s)}, "Grouping");
  }

  // Zero-initialised, so TearDown finds null pointers and a zero progress if Events never ran.
  ExportContext ctx_{};
  int32_t progress_ = 0;
};

constexpr uint32_t kV = EDL_TRACK_V;
constexpr uint32_t kA1 = EDL_TRACK_A1;
constexpr uint32_t kA2 = EDL_TRACK_A2;
constexpr uint32_t kAll = EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// Video and two audio channels from the same media at the same times become one event on V, A1 and
// A2, lasting 60 frames.
TEST_F(GroupingTest, VideoWithItsAudioIsOneEventOnlyWhenTheListCombinesThem) {
  OpenTracks({Track({Clip("A", 0, 60, 0, 60, kA)})},
             {Track({Clip("A", 0, 60, 0, 60, kA, Audio(1))}),
              Track({Clip("A", 0, 60, 0, 60, kA, Audio(2))})});
  std::vector<Event> combined = Events(true);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(combined[0].tracks, kV | kA1 | kA2);
  EXPECT_EQ(combined[0].dur_a, 60);
}

// Without combining, the same items give a video event followed by one audio event that carries
// both channels.
TEST_F(GroupingTest, WithoutCombiningVideoAndAudioAreEventsOfTheirOwn) {
  OpenTracks({Track({Clip("A", 0, 60, 0, 60, kA)})},
             {Track({Clip("A", 0, 60, 0, 60, kA, Audio(1))}),
              Track({Clip("A", 0, 60, 0, 60, kA, Audio(2))})});
  std::vector<Event> separate = Events(false);
  ASSERT_EQ(separate.size(), 2u);
  EXPECT_EQ(separate[0].tracks, kV);
  EXPECT_EQ(separate[1].tracks, kA1 | kA2);
}

struct SplitCase {
  const char* what;
  double videoStart, audioStart;
  int16_t type;
};

class SplitTest : public GroupingTest, public ::testing::WithParamInterface<SplitCase> {};

// Video and audio cut from the same media in sync, with one starting 10 frames later, form one
// split event. The delay is 10 frames, side B's record in is 10 frames after side A's, and dur_b
// is dur_a minus 10.
TEST_P(SplitTest, MediaInSyncStartingLaterIsASplitEdit) {
  const SplitCase& c = GetParam();
  const double v = c.videoStart;
  const double a = c.audioStart;
  OpenTracks({Track({Clip("A", v, 100, v, 100, kA)})},
             {Track({Clip("A", a, 100, a, 100, kA, Audio(1))})});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, c.type);
  EXPECT_EQ(events[0].tracks, kV | kA1);
  const Edl* e = ctx_.head->next;
  EXPECT_EQ(e->delay, 10);
  EXPECT_EQ(e->rec_in_b - e->rec_in_a, 10);
  EXPECT_EQ(e->dur_b, e->dur_a - 10);
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitTest,
                         ::testing::ValuesIn(std::vector<SplitCase>{
                             {"audio_follows_video", 0, 10, EDL_AUDIO_SPLIT},
                             {"video_follows_audio", 10, 0, EDL_VIDEO_SPLIT},
                         }),
                         [](const auto& info) { return std::string(info.param.what); });

// Audio from 0 to 90 under video from 0 to 60 gives a shared event of 60 frames, then an
// audio-only event from frame 60 lasting the remaining 30 frames.
TEST_F(GroupingTest, AudioLongerThanItsVideoBecomesTheNextEvent) {
  OpenTracks({Track({Clip("A", 0, 60, 0, 60, kA)})},
             {Track({Clip("A", 0, 90, 0, 90, kA, Audio(1))})});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tracks, kV | kA1);
  EXPECT_EQ(events[0].dur_a, 60);
  EXPECT_EQ(events[1].tracks, kA1);
  EXPECT_EQ(events[1].rec_in, 60);
  EXPECT_EQ(events[1].dur_a, 30);
}

// A dissolve with audio cross-faded the same way on four channels on each
// side: ten members in one event (A and its four channels, B and its four),
// each member's audio level noted.
TEST_F(GroupingTest, ATransitionWithFourAudioChannelsOnEachSideKeepsAllTenMembers) {
  json level{{"volume", merrowby_test::Dict(json{{"value", merrowby_test::F32(0.5)}})}};
  std::vector<json> audio;
  for (int32_t ch = 1; ch <= 4; ++ch) {
    audio.push_back(Track({Clip("A", 0, -1, 0, 70, kA, Audio(ch, level)), Dissolve(50, 70),
                           Clip("B", -1, 120, 0, 70, kB, Audio(ch, level))}));
  }
  OpenTracks(
      {Track({Clip("A", 0, -1, 0, 70, kA), Dissolve(50, 70), Clip("B", -1, 120, 0, 70, kB)})},
      std::move(audio));
  // The rate of 20 is the dissolve's length, from 50 to 70. Eight level notes come from the four
  // channels on each of the two sides.
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EDL_DISSOLVE);
  EXPECT_EQ(events[0].rate, 20);
  EXPECT_EQ(events[0].tracks, kAll);
  EXPECT_EQ(events[0].reel_a, "A001");
  EXPECT_EQ(events[0].reel_b, "B002");
  EXPECT_EQ(events[0].audioLevelNotes, 8);
}

// A wipecode of 1 makes the event type 1 instead of a dissolve, and the rate is still the 20
// frames from 50 to 70.
TEST_F(GroupingTest, AWipeCodeGivesTheWipeNumber) {
  OpenTracks({Track({Clip("A", 0, -1, 0, 70, kA),
                     Dissolve(50, 70,
                              json{{"name", merrowby_test::Text("Band Wipe")},
                                   {"wipecode", merrowby_test::I32(1)}}),
                     Clip("B", -1, 120, 0, 70, kB)})},
             {});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 1);
  EXPECT_EQ(events[0].rate, 20);
}

// Clip A runs from 0 to 0, so it has no length and makes no event; only B's event remains.
TEST_F(GroupingTest, AnItemOfNoLengthMakesNoEvent) {
  OpenTracks({Track({Clip("A", 0, 0, 0, 0, kA), Clip("B", 0, 30, 0, 30, kB)})}, {});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reel_a, "B002");
}

// ---------------------------------------------------------------------------
// Flattening: where an upper item lies, the main track shows it as a key.
struct FlattenCase {
  const char* what;
  std::vector<json> main;
  std::vector<json> upper;
  // (reel A, reel B, record in, duration) of each event, in list order
  // (key events are made first, as the flattening meets them).
  std::vector<std::tuple<std::string, std::string, int32_t, int32_t>> events;
};

class FlattenTest : public GroupingTest, public ::testing::WithParamInterface<FlattenCase> {};

// The case's main items go on video track 1 and its upper items on track 2, with no audio.
TEST_P(FlattenTest, UpperItemsCutTheMainTrack) {
  const FlattenCase& c = GetParam();
  OpenTracks({Track(c.main), Track(c.upper)}, {});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), c.events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    EXPECT_EQ(events[i].reel_a, std::get<0>(c.events[i]));
    EXPECT_EQ(events[i].reel_b, std::get<1>(c.events[i]));
    EXPECT_EQ(events[i].rec_in, std::get<2>(c.events[i]));
    EXPECT_EQ(events[i].dur_a, std::get<3>(c.events[i]));
  }
}

// For example, in inside_one_main_item, K from 30 to 60 over A from 0 to 90 gives the key event
// A001/K006 at 30 for 30 frames, then A's uncut pieces at 0 and at 60, each 30 frames long. Where
// the upper item lies over a gap, reel A is empty.
INSTANTIATE_TEST_SUITE_P(
    Flattening, FlattenTest,
    ::testing::ValuesIn(std::vector<FlattenCase>{
        {"inside_one_main_item",
         {Clip("A", 0, 90, 0, 90, kA)},
         {Clip("K", 30, 60, 0, 30, kK)},
         {{"A001", "K006", 30, 30}, {"A001", "", 0, 30}, {"A001", "", 60, 30}}},
        {"starting_before_the_main_item",
         {Clip("A", 20, 90, 0, 70, kA)},
         {Clip("K", 0, 40, 0, 40, kK)},
         {{"", "K006", 0, 20}, {"A001", "K006", 20, 20}, {"A001", "", 40, 50}}},
        {"in_a_gap",
         {Clip("A", 0, 30, 0, 30, kA), Clip("B", 60, 90, 0, 30, kB)},
         {Clip("K", 35, 55, 0, 20, kK)},
         {{"", "K006", 35, 20}, {"A001", "", 0, 30}, {"B002", "", 60, 30}}},
        {"covering_the_whole_main_item",
         {Clip("A", 0, 30, 0, 30, kA), Clip("B", 30, 60, 0, 30, kB)},
         {Clip("K", 30, 60, 0, 30, kK)},
         {{"B002", "K006", 30, 30}, {"A001", "", 0, 30}}},
        {"two_side_by_side",
         {Clip("A", 0, 90, 0, 90, kA)},
         {Clip("K", 20, 40, 0, 20, kK), Clip("K", 40, 50, 30, 40, kK)},
         {{"A001", "K006", 20, 20},
          {"A001", "K006", 40, 10},
          {"A001", "", 0, 20},
          {"A001", "", 50, 40}}},
        // The dissolve the upper item touches becomes a cut at its edit.
        {"over_a_dissolve",
         {Clip("A", 0, -1, 0, 70, kA), Dissolve(50, 70), Clip("B", -1, 120, 0, 70, kB)},
         {Clip("K", 55, 65, 0, 10, kK)},
         {{"A001", "K006", 55, 5},
          {"B002", "K006", 60, 5},
          {"A001", "", 0, 55},
          {"B002", "", 65, 55}}},
    }),
    [](const auto& info) { return std::string(info.param.what); });

// A freeze frame plays at speed 0: its event carries a speed record of 0.
TEST_F(GroupingTest, AFreezeFrameGetsSpeedZero) {
  // A clip marked freeze gives its event a speed record of 0 frames and 0 tenths on A001's reel.
  OpenTracks({Track({Clip("A", 0, 30, 0, 30, kA, json{{"freeze", merrowby_test::Bool(true)}})})},
             {});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  const Edl* e = ctx_.head->next;
  ASSERT_NE(e->ext, nullptr);
  ASSERT_NE(e->ext->dtdata_head, nullptr);
  EXPECT_EQ(e->ext->dtdata_head->speed_fps, 0);
  EXPECT_EQ(e->ext->dtdata_head->speed_tenths, 0);
  EXPECT_EQ(std::string(e->ext->dtdata_head->reel), "A001");
}

// A merged clip contributes its own media item, placed at the merged clip
// item's times in the sequence.
TEST_F(GroupingTest, AMergedClipContributesItsMediaItem) {
  // The merged clip's inner item has subtype 4 and holds one video track with A from 0 to 30.
  json inner = merrowby_test::Dict(json{
      {"subtype", merrowby_test::I32(4)},
      {"media",
       merrowby_test::Dict(
           json{{"vidm", merrowby_test::Dict(json{{"track", merrowby_test::List({Track({Clip(
                                                                "A", 0, 30, 0, 30, kA)})})}})}})}});
  json merged{{"mergedclip", json{{"t", kQVTypeFlag}}}, {"clip", inner}};
  // M lies from 40 to 70 under reel B002, yet its event takes A001 from the inner clip, at M's
  // record in of 40 for 30 frames.
  OpenTracks({Track({Clip("B", 0, 40, 0, 40, kB), Clip("M", 40, 70, 0, 30, kB, merged)})}, {});
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].reel_a, "A001");
  EXPECT_EQ(events[1].rec_in, 40);
  EXPECT_EQ(events[1].dur_a, 30);
}

// With mainVideoOnly set, track 2 is never collected, so K is ignored and A stays one 90-frame
// event.
TEST_F(GroupingTest, WithMainVideoOnlyNothingIsFlattened) {
  OpenTracks({Track({Clip("A", 0, 90, 0, 90, kA)}), Track({Clip("K", 30, 60, 0, 30, kK)})}, {});
  std::vector<Event> events = Events(true, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reel_a, "A001");
  EXPECT_EQ(events[0].dur_a, 90);
}

}  // namespace
