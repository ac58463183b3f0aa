// Cleaning of the current list: track separation, trimming of overlaps on a
// track, rejoining, preread links, ordering, and the tag character of the
// output name.
#include <gtest/gtest.h>

#include "tests/edl/engine/ops_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

constexpr int16_t CUT = EDL_CUT;
constexpr int16_t DIS = EDL_DISSOLVE;

struct CleanCase {
  const char* name;
  std::vector<Ev> list;
  std::vector<Want> want;  // undeleted events in chain order
  uint8_t rejoin = 0;
  uint8_t cut_rule = 3;
};

// Record times: every event is [rec, rec + dur) unless it is a transition.
const CleanCase kCleanCases[] = {
    {"LaterCutOverlapsTail",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", V, CUT, 2000, 190, 60}},
     {{"001", V, CUT, 1000, 100, 90}, {"002", V, CUT, 2000, 190, 60}}},
    {"LaterCutInsideStaysWhole",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", V, CUT, 2000, 150, 10}},
     {{"001", V, CUT, 1000, 100, 100}, {"002", V, CUT, 2000, 150, 10}}},
    {"LaterCutCoversHead",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", V, CUT, 2000, 95, 10}},
     {{"001", V, CUT, 1005, 105, 95}, {"002", V, CUT, 2000, 95, 10}}},
    {"LaterCutCoversWhole",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", V, CUT, 2000, 50, 200}},
     {{"002", V, CUT, 2000, 50, 200}}},
    // The earlier event gives way: an earlier cut never trims a later one.
    {"EarlierCutGivesWay",
     {{1, "001", V, CUT, 1000, 150, 100}, {2, "002", V, CUT, 2000, 100, 100}},
     {{"001", V, CUT, 1050, 200, 50}, {"002", V, CUT, 2000, 100, 100}}},
    {"OtherTrackUntouched",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", A1, CUT, 2000, 150, 100}},
     {{"001", V, CUT, 1000, 100, 100}, {"002", A1, CUT, 2000, 150, 100}}},
    // A 30-frame dissolve cut 3 frames into its transition becomes a cut.
    {"DissolveCut3FramesIn",
     {{1, "001", V, DIS, 1000, 100, 0, "002", 2000, 100, 30}, {2, "003", V, CUT, 3000, 103, 150}},
     {{"001", V, CUT, 1000, 100, 3, 30, 100}, {"003", V, CUT, 3000, 103, 150}}},
    {"DissolveCut20FramesIn",
     {{1, "001", V, DIS, 1000, 100, 0, "002", 2000, 100, 30}, {2, "003", V, CUT, 3000, 120, 150}},
     {{"001", V, DIS, 1000, 100, 0, 20, 20}, {"003", V, CUT, 3000, 120, 150}}},
    {"DissolveCutAfterTransition",
     {{1, "001", V, DIS, 1000, 100, 0, "002", 2000, 100, 30}, {2, "003", V, CUT, 3000, 160, 150}},
     {{"001", V, DIS, 1000, 100, 0, 30, 60}, {"003", V, CUT, 3000, 160, 150}}},
    // Key with background: below its rate it becomes a cut of its background
    // unless the cut rule keeps shortened keys.
    {"KeyBelowRateBecomesCut",
     {{1, "001", V, EDL_KEY_BG, 1000, 100, 100, "002", 2000, 40, 30},
      {2, "003", V, CUT, 3000, 120, 100}},
     {{"001", V, CUT, 1000, 100, 20}, {"003", V, CUT, 3000, 120, 100}}},
    {"KeyBelowRateKeptWithCutRule6",
     {{1, "001", V, EDL_KEY_BG, 1000, 100, 100, "002", 2000, 40, 30},
      {2, "003", V, CUT, 3000, 120, 100}},
     {{"001", V, EDL_KEY_BG, 1000, 100, 20, 20}, {"003", V, CUT, 3000, 120, 100}},
     0,
     6},
    {"KeyAboveRateLosesSideB",
     {{1, "001", V, EDL_KEY_BG, 1000, 100, 100, "002", 2000, 40, 30},
      {2, "003", V, CUT, 3000, 140, 100}},
     {{"001", V, EDL_KEY_BG, 1000, 100, 40, 30}, {"003", V, CUT, 3000, 140, 100}}},
    // A key out keeps its start; what is left of it holds its rate.
    {"KeyOutTailTrim",
     {{1, "001", V, EDL_KEY_OUT, 1000, 100, 100, "002", 2000, 0, 30},
      {2, "003", V, CUT, 3000, 120, 100}},
     {{"001", V, EDL_KEY_OUT, 1000, 100, 20, 20}, {"003", V, CUT, 3000, 120, 100}}},
    // A dissolve whose head is covered keeps its transition while only side A
    // is covered, and plays side B alone once the cover reaches into it.
    {"DissolveHeadCoveredOnSideA",
     {{1, "001", V, DIS, 1000, 100, 20, "002", 2000, 80, 30}, {2, "003", V, CUT, 3000, 90, 20}},
     {{"001", V, DIS, 1010, 110, 10, 30, 80}, {"003", V, CUT, 3000, 90, 20}}},
    {"DissolveHeadCoveredIntoSideB",
     {{1, "001", V, DIS, 1000, 100, 20, "002", 2000, 80, 30}, {2, "003", V, CUT, 3000, 90, 50}},
     {{"002", V, CUT, 2020, 140, 60}, {"003", V, CUT, 3000, 90, 50}}},
    // Track separation.
    {"ThreeTracksSeparate",
     {{1, "001", V | A1 | A2, CUT, 1000, 100, 100}},
     {{"001", V, CUT, 1000, 100, 100},
      {"001", A1, CUT, 1000, 100, 100},
      {"001", A2, CUT, 1000, 100, 100}}},
    {"ThreeTracksRejoin",
     {{1, "001", V | A1 | A2, CUT, 1000, 100, 100}},
     {{"001", V | A1 | A2, CUT, 1000, 100, 100}},
     1},
    // A video split delays its video: the video side moves in, audio keeps.
    {"VideoSplitSeparates",
     {{1, "001", V | A1, EDL_VIDEO_SPLIT, 1000, 100, 100, nullptr, 0, 0, 0, 10}},
     {{"001", V, CUT, 1010, 110, 90}, {"001", A1, CUT, 1000, 100, 100}}},
    {"AudioSplitSeparates",
     {{1, "001", V | A1, EDL_AUDIO_SPLIT, 1000, 100, 100, nullptr, 0, 0, 0, 10}},
     {{"001", V, CUT, 1000, 100, 100}, {"001", A1, CUT, 1010, 110, 90}}},
    // Rejoining into split edits.
    {"RejoinAudioStartsLater",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "001", A1, CUT, 1010, 110, 90}},
     {{"001", V | A1, EDL_AUDIO_SPLIT, 1000, 100, 100, 0, 90, 10}},
     1},
    {"RejoinVideoStartsLater",
     {{1, "001", V, CUT, 1010, 110, 90}, {2, "001", A1, CUT, 1000, 100, 100}},
     {{"001", V | A1, EDL_VIDEO_SPLIT, 1000, 100, 100, 0, 90, 10}},
     1},
    {"RejoinNeedsSameSync",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "001", A1, CUT, 1015, 110, 90}},
     {{"001", V, CUT, 1000, 100, 100}, {"001", A1, CUT, 1015, 110, 90}},
     1},
    {"RejoinNeedsSameReel",
     {{1, "001", V, CUT, 1000, 100, 100}, {2, "002", A1, CUT, 1000, 100, 100}},
     {{"001", V, CUT, 1000, 100, 100}, {"002", A1, CUT, 1000, 100, 100}},
     1},
};

class CleanTable : public OpsTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(CleanTable, CleansAsExpected) {
  EngineState& st = QUIL_State();
  const CleanCase& c = GetParam();
  Edl* title = Build(c.list);
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.rejoin = c.rejoin;
  st.clean.ct_config.cut_rule = c.cut_rule;
  ASSERT_EQ(0, CLN_Clean_edl(st));
  EXPECT_EQ(0, st.err.errnum);
  EXPECT_EQ(0, st.list.sorted_edl);  // final order 0 keeps list order
  ExpectEvents(Events(title), c.want);
}

INSTANTIATE_TEST_SUITE_P(EdlOpsClean, CleanTable, ::testing::ValuesIn(kCleanCases),
                         [](const ::testing::TestParamInfo<CleanCase>& i) { return i.param.name; });

using EdlOpsClean = OpsTest;

TEST_F(EdlOpsClean, ListWithoutEventsFails) {
  EngineState& st = QUIL_State();
  NewList();
  st.clean.ct_config = ctconfig{};
  EXPECT_EQ(-1, CLN_Clean_edl(st));
}

// Separating tracks past the engine's 32,767 events fails with the list
// limit's number, not as a shortage of memory.
TEST_F(EdlOpsClean, SeparationPastTheListLimitIsTooManyEvents) {
  EngineState& st = QUIL_State();
  NewList();
  for (int i = 1; i <= QUIL_MAX_LIST_EVENTS - 5; ++i) {
    const uint32_t tracks = i % 1000 == 0 ? kAllTracks : V;
    ASSERT_NE(nullptr, Add({static_cast<int16_t>(i), "001", tracks, CUT, 30 * i, 30 * i, 30}));
  }
  st.clean.ct_config = ctconfig{};
  EXPECT_EQ(-1, CLN_Clean_edl(st));
  EXPECT_EQ(QERR_TOOMANYEVENTS, st.err.errnum);
}

TEST_F(EdlOpsClean, FinalOrderByRecordAndByReel) {
  struct Order {
    uint8_t final_order;
    const char* reels[3];
  };
  const Order orders[] = {
      {CLN_FINAL_RECORD, {"003", "002", "001"}},  // record in
      {CLN_FINAL_REEL, {"001", "002", "003"}},    // reel, source in
      {CLN_FINAL_EVENT, {"002", "003", "001"}},   // event number
  };
  for (const Order& o : orders) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* title = Build({{3, "003", V, CUT, 3000, 100, 50},
                        {1, "001", V, CUT, 1000, 300, 50},
                        {2, "002", A1, CUT, 2000, 200, 50}});
    // Event numbers 3, 1, 2 so that event order differs from the others.
    title->next->event_num = 3;
    title->next->next->event_num = 7;
    title->next->next->next->event_num = 1;
    st.clean.ct_config = ctconfig{};
    st.clean.ct_config.final_order = o.final_order;
    ASSERT_EQ(0, CLN_Clean_edl(st));
    ASSERT_EQ(1, st.list.sorted_edl);
    std::vector<Edl*> walk = Walk();
    ASSERT_EQ(3u, walk.size());
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(o.reels[i], walk[i]->reel_a) << int(o.final_order);
    // The event chain itself keeps reading order.
    EXPECT_STREQ("003", title->next->reel_a);
  }
}

TEST_F(EdlOpsClean, EventsCoveringEachOtherInTurnOnlyTheLastStays) {
  EngineState& st = QUIL_State();
  // Three passes over the same stretch: each later pass wins.
  Edl* title = Build({{1, "001", V, CUT, 1000, 100, 100},
                      {2, "002", V, CUT, 2000, 100, 100},
                      {3, "003", V, CUT, 3000, 100, 100}});
  st.clean.ct_config = ctconfig{};
  ASSERT_EQ(0, CLN_Clean_edl(st));
  ExpectEvents(Events(title), {{"003", V, CUT, 3000, 100, 100}});
}

TEST_F(EdlOpsClean, InsertsTrimTheTailAfterALaterOverlap) {
  EngineState& st = QUIL_State();
  // A later cut inside O and a still later one overlapping O's tail and the
  // first: O must end where the inside cut starts.
  Edl* title = Build({{1, "001", V, CUT, 1000, 100, 100},
                      {2, "002", V, CUT, 2000, 150, 20},
                      {3, "003", V, CUT, 3000, 160, 100}});
  st.clean.ct_config = ctconfig{};
  ASSERT_EQ(0, CLN_Clean_edl(st));
  ExpectEvents(Events(title), {{"001", V, CUT, 1000, 100, 50},
                               {"002", V, CUT, 2000, 150, 10},
                               {"003", V, CUT, 3000, 160, 100}});
}

TEST_F(EdlOpsClean, RejoinMergesNotesOnceEach) {
  EngineState& st = QUIL_State();
  Build({{1, "001", V, CUT, 1000, 100, 100}, {2, "001", A1, CUT, 1000, 100, 100}});
  Edl* v = st.list.head_rec->next;
  Edl* a = v->next;
  UTIL_CopyNoteToEdit(st, v, "* FROM CLIP NAME: SHOT 1");
  UTIL_CopyNoteToEdit(st, a, "* FROM CLIP NAME: SHOT 1");
  UTIL_CopyNoteToEdit(st, a, "* AUDIO NOTE");
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.rejoin = 1;
  ASSERT_EQ(0, CLN_Clean_edl(st));
  std::vector<Edl*> events = Events(st.list.head_rec);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(V | A1, events[0]->flags & kAllTracks);
  EXPECT_EQ((std::vector<std::string>{"* FROM CLIP NAME: SHOT 1\r\n", "* AUDIO NOTE\r\n"}),
            Notes(events[0]));
}

TEST_F(EdlOpsClean, NotesJoinedIntoATrackCopyStayWithIt) {
  EngineState& st = QUIL_State();
  // Event 1 on V and A1 is separated; its video is then covered by a later
  // pass, so its audio copy survives and takes event 2's audio 2 with its
  // note. The note must not show up on the (deleted) event it was copied
  // from, and releasing the list must free every note once.
  Build({{1, "001", V | A1, CUT, 1000, 100, 100},
         {2, "001", A2, CUT, 1000, 100, 100},
         {3, "009", V, CUT, 9000, 50, 200}});
  Edl* first = st.list.head_rec->next;
  Edl* second = first->next;
  UTIL_CopyNoteToEdit(st, first, "* SHOT 1");
  UTIL_CopyNoteToEdit(st, second, "* SHOT 2");
  // A speed record and a GPI trigger on the event that is separated.
  first->ext = QUIL_NewRecord<Edl_ext>();
  first->ext->dtdata_head = QUIL_NewRecord<dtdata>();
  QUIL_Copy(first->ext->dtdata_head->reel, "001");
  first->ext->gpi_head = QUIL_NewRecord<gpi>();
  first->ext->gpi_head->offset = 12;
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.rejoin = 1;
  ASSERT_EQ(0, CLN_Clean_edl(st));
  EXPECT_EQ((std::vector<std::string>{"* SHOT 1\r\n"}), Notes(first));
  Edl* copy = nullptr;
  for (Edl* e : Events(st.list.head_rec)) {
    if ((e->flags & EDL_TRACK_A1) != 0) copy = e;
  }
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(A1 | A2, copy->flags & kAllTracks);
  EXPECT_EQ(0u, copy->flags & EDL_SHARED);
  EXPECT_EQ((std::vector<std::string>{"* SHOT 1\r\n", "* SHOT 2\r\n"}), Notes(copy));
  // The copy has option records of its own now, equal to the event's.
  ASSERT_NE(nullptr, copy->ext);
  EXPECT_NE(first->ext, copy->ext);
  ASSERT_NE(nullptr, copy->ext->dtdata_head);
  EXPECT_NE(first->ext->dtdata_head, copy->ext->dtdata_head);
  EXPECT_STREQ("001", copy->ext->dtdata_head->reel);
  ASSERT_NE(nullptr, copy->ext->gpi_head);
  EXPECT_EQ(12, copy->ext->gpi_head->offset);
}

TEST_F(EdlOpsClean, PrereadEditStaysLinkedAndFollowsItsEdit) {
  EngineState& st = QUIL_State();
  // The preread edit replays the end of event 1: it is not trimmed against,
  // and in record order it comes right after event 1, before the audio cut
  // that starts earlier.
  Build({{1, "001", V, CUT, 1000, 100, 100},
         {2, "002", A1, CUT, 2000, 120, 10},
         {3, "PRERD", V, CUT, 150, 150, 80}});
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.link_preread = 1;
  std::memcpy(st.clean.ct_config.preread_reel, "PRERD ", 7);
  st.clean.ct_config.final_order = CLN_FINAL_RECORD;
  ASSERT_EQ(0, CLN_Clean_edl(st));
  Prep_for_preread(st);
  std::vector<Edl*> walk = Walk();
  ASSERT_EQ(3u, walk.size());
  EXPECT_STREQ("001", walk[0]->reel_a);
  EXPECT_EQ(100, walk[0]->dur_a);
  EXPECT_STREQ("PRERD", walk[1]->reel_a);
  EXPECT_STREQ("002", walk[2]->reel_a);
  CLN_Free_preread_list(st);
}

TEST_F(EdlOpsClean, PrereadLinkOffTrimsLikeAnyEdit) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "001", V, CUT, 1000, 100, 100}, {2, "PRERD", V, CUT, 150, 150, 80}});
  st.clean.ct_config = ctconfig{};
  std::memcpy(st.clean.ct_config.preread_reel, "PRERD ", 7);
  ASSERT_EQ(0, CLN_Clean_edl(st));
  ExpectEvents(Events(title), {{"001", V, CUT, 1000, 100, 50}, {"PRERD", V, CUT, 150, 150, 80}});
}

TEST_F(EdlOpsClean, OutOfMemoryLeavesNothingBehind) {
  // Every allocation of a clean can fail: the engine's exit leaves no block
  // and no half-built working list.
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    Build({{1, "001", V | A1 | A2, CUT, 1000, 100, 100},
           {2, "002", V, CUT, 2000, 150, 100},
           {3, "002", A1, CUT, 2000, 150, 100}});
    EngineState& st = QUIL_State();
    st.clean.ct_config = ctconfig{};
    st.clean.ct_config.rejoin = 1;
    st.clean.ct_config.final_order = CLN_FINAL_REEL;
  };
  sweep.body = [&] {
    try {
      return CLN_Clean_edl(QUIL_State()) == 0;
    } catch (const EngineMemoryExit&) {
      return false;
    }
  };
  sweep.cleanup = [&] { Free_insert_list(QUIL_State()); };
  edl_test::EachRunInItsOwnState(sweep);
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 4u);
}

// ---------------------------------------------------------------------------
// Tag character.
// ---------------------------------------------------------------------------
struct TagCase {
  const char* name;
  const char* path;
  char tag;
  uint8_t six;
  const char* want;
};
const TagCase kTagCases[] = {
    {"EightCharsLastReplaced", "/lists/ABCDEFGH.EDL", 'X', 0, "/lists/ABCDEFGX.EDL"},
    {"ShortNameAppended", "/lists/ABC.EDL", 'X', 0, "/lists/ABCX.EDL"},
    {"NoExtension", "ABC", 'X', 0, "ABCX"},
    {"SixCharsAppendedByDefault", "/l/ABCDEF.EDL", 'X', 0, "/l/ABCDEFX.EDL"},
    {"SixCharsReplacedWhenAsked", "/l/ABCDEF.EDL", 'X', 1, "/l/ABCDEX.EDL"},
    {"OldSeparators", "Disk:Lists:ABCDEFGH", 'Q', 0, "Disk:Lists:ABCDEFGQ"},
    {"DotInFolderIgnored", "/a.b/LIST.EDL", 'Z', 0, "/a.b/LISTZ.EDL"},
    {"NoTag", "/lists/ABC.EDL", 0, 0, "/lists/ABC.EDL"},
    {"EmptyBaseName", "/lists/.EDL", 'X', 0, "/lists/X.EDL"},
};

class TagTable : public OpsTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagTable, PutsTagIntoName) {
  EngineState& st = QUIL_State();
  const TagCase& c = GetParam();
  st.clean.ct_config = ctconfig{};
  st.clean.ct_config.tag_six_char_names = c.six;
  // The caller's text is const and stays exactly as it was.
  const std::string before = c.path;
  EXPECT_EQ(c.want, CTO_Replace_tag_char(st, c.path, c.tag));
  EXPECT_EQ(before, c.path);
}

INSTANTIATE_TEST_SUITE_P(EdlOpsTag, TagTable, ::testing::ValuesIn(kTagCases),
                         [](const ::testing::TestParamInfo<TagCase>& i) { return i.param.name; });

TEST_F(EdlOpsClean, TagOnAPathFillingItsBufferReadsNothingBeyond) {
  EngineState& st = QUIL_State();
  // A path with no room after it: the tag goes into a copy, never past the
  // caller's bytes (the sanitizer watches the heap block's end).
  const char text[] = "/x/ABC";
  char* exact = static_cast<char*>(std::malloc(sizeof text));
  std::memcpy(exact, text, sizeof text);
  EXPECT_EQ("/x/ABCT", CTO_Replace_tag_char(st, exact, 'T'));
  EXPECT_STREQ("/x/ABC", exact);
  std::free(exact);
}

}  // namespace
