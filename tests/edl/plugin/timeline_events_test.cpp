// Names, reels and transition points of collected items, and the events made
// from them, through the host's timeline.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"

namespace {

using merrowby_test::NoteLines;
using merrowby_test::PluginDataPath;
using merrowby_test::TimelineTest;

// --- Transition points -------------------------------------------------------

struct PointCase {
  // Readable case label; the instantiation below turns its spaces and commas into underscores to
  // make the gtest parameter name, so every label must stay unique after that change.
  const char* name;
  int item;        // V1 item index
  int transition;  // V1 index of the transition, 0 for none
  // When head or tail is false, the matching out-pointer handed to GetTransitionPoints is null, so
  // that side is never asked for and its expected value must stay the -7 sentinel.
  bool head;
  bool tail;
  double head_out;  // -7 when left unwritten
  double tail_out;
};

// Runs the one TEST_P body over each PointCase against the "Timeline" sequence opened by
// TimelineTest.
class TransitionPointTest : public TimelineTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(TransitionPointTest, FindsTheListEdit) {
  const PointCase& c = GetParam();
  const QVItemSpec item = Spec(kQVTrackVideo, 1, c.item);
  // Always built, even for c.transition 0; it reaches GetTransitionPoints only when the index is
  // non-zero, otherwise a null spec is passed.
  const QVItemSpec transition = Spec(kQVTrackVideo, 1, c.transition);
  // The -7 sentinel survives any side the call leaves unwritten, which lets the cases tell an
  // unwritten point from a written 0.
  double head = -7;
  double tail = -7;
  ASSERT_EQ(GetTransitionPoints(timeline_, c.transition != 0 ? &transition : nullptr, &item,
                                c.head ? &head : nullptr, c.tail ? &tail : nullptr),
            kQVNoErr);
  // Exact double comparison: the expected points are whole frame numbers.
  EXPECT_EQ(head, c.head_out);
  EXPECT_EQ(tail, c.tail_out);
}

// The case "both asked, only the tail differs" shows that item 1 with no transition still gets
// head 0 written, not the sentinel, while the tail lands on the edit 100.
const PointCase kPointCases[] = {
    // The centred dissolve 90-110 stands on the edit 100.
    {"tail of the outgoing item", 1, 2, false, true, -7, 100},
    {"head of the incoming item", 3, 2, true, false, 100, -7},
    {"both asked, only the tail differs", 1, 0, true, true, 0, 100},
    // The dissolve 260-270 starts at the incoming item: the item's own
    // times with transitions.
    {"tail at a transition starting at the edit", 4, 5, false, true, -7, 270},
    {"head at a transition starting at the edit", 6, 5, true, false, 260, -7},
    {"no transition at all", 3, 0, false, false, -7, -7},
};
// The lambda supplies each instance's name from PointCase::name instead of gtest's numeric index.
INSTANTIATE_TEST_SUITE_P(Points, TransitionPointTest, ::testing::ValuesIn(kPointCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // gtest accepts only letters, digits and underscores in parameter
                             // names; the labels in kPointCases hold only letters, spaces and
                             // commas, so replacing those two characters is enough.
                             if (ch == ' ' || ch == ',') ch = '_';
                           }
                           return n;
                         });

// Track 2 item 1 is the generated title; with both outputs asked and no transition, the call
// succeeds yet writes neither, unlike item 1 on V1, whose head becomes 0.
TEST_F(TimelineTest, AnItemWithoutTransitionsGetsNothingWritten) {
  const QVItemSpec title = Spec(kQVTrackVideo, 2, 1);
  double head = -7;
  double tail = -7;
  EXPECT_EQ(GetTransitionPoints(timeline_, nullptr, &title, &head, &tail), kQVNoErr);
  EXPECT_EQ(head, -7);
  EXPECT_EQ(tail, -7);
}

TEST_F(TimelineTest, AMissingItemIsReportedToTheDebugLog) {
  // Cleared first so the search below can only find a line written by this call.
  kv::core::ClearDebugLog();
  // No item exists at V1 index 9, so the call fails with kQVErrNoItem and must leave head
  // untouched.
  const QVItemSpec none = Spec(kQVTrackVideo, 1, 9);
  double head = -7;
  EXPECT_EQ(GetTransitionPoints(timeline_, nullptr, &none, &head, nullptr), kQVErrNoItem);
  EXPECT_EQ(head, -7);
  bool logged = false;
  // The whole log is scanned because other lines may come before or after the expected one; once
  // found, logged stays true.
  for (const std::string& line : kv::core::DebugLog()) {
    logged = logged || line.find("GetTransitionPoints: QVClipItemGetStartEnd retured error =6") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// --- Names and reels ---------------------------------------------------------

TEST_F(TimelineTest, AMediaItemGetsItsFileNameAndReel) {
  ExportContext ctx = Context();
  // Collect runs the export's own collection path, so names, reel and problem flags come from
  // FillItemNamesAndReel.
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->file, nullptr);
  EXPECT_STREQ(a->name, "A001.mov");
  EXPECT_STREQ(a->reel, "A001");
  EXPECT_EQ(a->problem_count, 0);
  EXPECT_EQ(a->problem_flags, 0);
  // A usable reel raises no host alert.
  EXPECT_TRUE(kv::host::Alerts().empty());
}

// "From the clip" names the clip as the user named it in the sequence, not
// its media file, whose name the host's source name gives.
TEST_F(TimelineTest, TheClipNameOptionTakesTheClipsOwnName) {
  ExportContext ctx = Context();
  // A non-zero clip_or_file_name switches the name from the media file's "A001.mov" to the clip's
  // own "Clip A".
  ctx.clip_or_file_name = 1;
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "Clip A");
}

TEST_F(TimelineTest, MissingAndEmptyReelNamesAlertOnceAndAreFlagged) {
  ExportContext ctx = Context();
  TrackItemInfo* c = Collect(&ctx, kQVTrackVideo, 1, 4);  // no reel name
  TrackItemInfo* d = Collect(&ctx, kQVTrackVideo, 1, 6);  // an empty one
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  // Two items lack a usable reel, yet only one alert appears: the first alert sets
  // ctx.alerts_allowed to 0, so the second item is only flagged.
  ASSERT_EQ(kv::host::Alerts().size(), 1u);
  EXPECT_EQ(kv::host::Alerts()[0].text, String(1117));
  EXPECT_EQ(kv::host::Alerts()[0].style, kQVAlertWarning);
  EXPECT_EQ(ctx.alerts_allowed, 0);
  EXPECT_EQ(c->problem_flags, kProblemNoReel);
  EXPECT_EQ(c->problem_count, 1);
  EXPECT_EQ(d->problem_flags, kProblemEmptyReel);
  EXPECT_EQ(d->problem_count, 1);
  // Both the missing and the empty reel are replaced by the same String(1210) text, while their
  // problem flags still tell them apart.
  EXPECT_EQ(std::string(c->reel), String(1210));
  EXPECT_EQ(std::string(d->reel), String(1210));
}

TEST_F(TimelineTest, CancellingAReelWarningEndsWith54) {
  std::string error;
  // The scripted host answers the reel warning with choice 2, which this test expects to cancel
  // the fill.
  ASSERT_EQ(kv::host::LoadUserScript(R"({"alerts": [2]})", &error), 0) << error;
  ExportContext ctx = Context();
  // The record is built by hand so that FillItemNamesAndReel's own return value can be checked
  // directly.
  auto* t = static_cast<TrackItemInfo*>(NewZeroBlock(sizeof(TrackItemInfo)));
  ASSERT_NE(t, nullptr);
  // Registered in records_ so TearDown frees it even when an assertion below stops the test.
  records_.push_back(t);
  const QVItemSpec spec = Spec(kQVTrackVideo, 1, 4);
  t->spec = spec;
  t->item_kind = kQVItemKindVideo;
  t->item = QVClipGetItemAtSpec(timeline_, &spec);
  ASSERT_NE(t->item, nullptr);
  // Even on cancel, the no-reel problem is already flagged on the record.
  EXPECT_EQ(FillItemNamesAndReel(t->item, nullptr, t, &ctx), kQVErrCancelled);
  EXPECT_EQ(t->problem_flags, kProblemNoReel);
}

TEST_F(TimelineTest, AGeneratedItemGetsTheGeneratedReel) {
  ExportContext ctx = Context();
  TrackItemInfo* title = Collect(&ctx, kQVTrackVideo, 2, 1);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->file, nullptr);
  EXPECT_EQ(std::string(title->reel), String(1213));
  ASSERT_NE(title->name, nullptr);
  // Both flags start true so the checks below prove that GetItemMediaKind wrote false into each.
  bool zero = true;
  bool other = true;
  EXPECT_TRUE(GetItemMediaKind(title->item, &zero, &other));
  EXPECT_FALSE(zero);
  EXPECT_FALSE(other);
}

// --- Events ------------------------------------------------------------------

// A list with its title record, released at the end.
struct TitledList {
  // Makes a zeroed title record, gives it a note, trans_rate 1 and the context's record mode, and
  // points ctx->head and ctx->tail at it, so ItemToEdlEvent appends events after it.
  explicit TitledList(ExportContext* ctx) {
    Edl* title = static_cast<Edl*>(NewZeroBlock(sizeof(Edl)));
    AddEdlNote(title, "EVENT BUILDING", 0);
    title->trans_rate = 1;
    title->record_fcm = ctx->fcm;
    ctx->head = title;
    ctx->tail = title;
    head = &ctx->head;
  }
  // Releases the title and every appended event through &ctx->head; the TitledList must be
  // declared after its ExportContext so it is destroyed first, while that address is still valid.
  ~TitledList() { Quil_ReleaseEDLMemory(head); }
  Edl** head;
};

TEST_F(TimelineTest, ACutCarriesItsSideAndItsNotes) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  // A shallow copy: its end can be shortened without changing the collected record, and since the
  // copy is not in records_, only a is ever freed.
  TrackItemInfo cut = *a;
  cut.end = 90;
  // Null-terminated member list for the event.
  TrackItemInfo* members[] = {&cut, nullptr};
  ASSERT_EQ(ItemToEdlEvent(&ctx, &cut, nullptr, members, 0, EDL_CUT, kTrackBitsMainVideo), 0);
  const Edl* e = ctx.tail;
  ASSERT_NE(e, ctx.head);
  EXPECT_EQ(e->event_num, 1);
  EXPECT_STREQ(e->reel_a, "A001");
  // Record in is ctx.start_frames 108000 at the item's start; with cut.end 90 the event lasts 90
  // frames, ending before the dissolve at 90-110.
  EXPECT_EQ(e->src_in_a, 108010);
  EXPECT_EQ(e->rec_in_a, 108000);
  EXPECT_EQ(e->dur_a, 90);
  // A cut gets trans_rate 0, unlike the title's 1.
  EXPECT_EQ(e->trans_rate, 0);
  EXPECT_EQ(e->flags & EDL_SIDE_B, 0u);
  EXPECT_NE(e->flags & EDL_TRACK_V, 0u);
  EXPECT_EQ(e->ext, nullptr);
  // With every comment option on from Context(), the notes follow in this order: file name, item
  // comment, video level, filter.
  EXPECT_EQ(NoteLines(e), (std::vector<std::string>{
                              String(1075) + "A001.mov\r\n",
                              // The comment's line break cannot start an event line.
                              String(1012) + "third  001  BL V C 00:00:00:00 00:00:01:00\r\n",
                              String(1013) + "01:00:00:10 IS 50% (REEL A001)\r\n",
                              String(1016) + "Blur\r\n",
                          }));
}

TEST_F(TimelineTest, ADissolveNamesItsEffectAndTheLongReel) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  TrackItemInfo* b = Collect(&ctx, kQVTrackVideo, 1, 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // All four comment options are turned off so only the effect and long-reel notes remain.
  ctx.clip_name_comments = 0;
  ctx.item_comments = 0;
  ctx.video_level_comments = 0;
  ctx.filter_comments = 0;
  b->in = b->in_wt;  // the grouping starts the incoming side at its transition
  TrackItemInfo* members[] = {a, b, nullptr};
  // Transition length 20 matches the dissolve 90-110.
  ASSERT_EQ(ItemToEdlEvent(&ctx, a, b, members, 20, EDL_DISSOLVE, kTrackBitsMainVideo), 0);
  const Edl* e = ctx.tail;
  EXPECT_EQ(e->trans_type, EDL_DISSOLVE);
  EXPECT_EQ(e->trans_rate, 20);
  EXPECT_NE(e->flags & EDL_SIDE_B, 0u);
  EXPECT_STREQ(e->reel_b, "B002long");
  // Side B starts on record at the dissolve's start, 108000 + 90, because b->in was moved back to
  // its transition point.
  EXPECT_EQ(e->rec_in_b, 108000 + 90);
  EXPECT_EQ(e->dur_b, 110);
  EXPECT_EQ(e->src_in_b, 216000 + 500);
  EXPECT_EQ(NoteLines(e), (std::vector<std::string>{
                              String(1010) + "Dissolve\r\n",
                              String(1025) + "B002long: B002 long name!\r\n",
                          }));
}

// With standard_effect_names at 0 the note carries the effect's own name "Cross Dissolve" instead
// of "Dissolve".
TEST_F(TimelineTest, TheEffectsOwnNameWhenStandardNamesAreOff) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  ctx.standard_effect_names = 0;
  ctx.clip_name_comments = 0;
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  // No side B and no member list: side B is made from the transition alone.
  ASSERT_EQ(ItemToEdlEvent(&ctx, a, nullptr, nullptr, 20, EDL_DISSOLVE, kTrackBitsMainVideo), 0);
  ASSERT_FALSE(NoteLines(ctx.tail).empty());
  EXPECT_EQ(NoteLines(ctx.tail)[0], String(1010) + "Cross Dissolve\r\n");
  // Without side B the event ends one transition after side A.
  EXPECT_EQ(ctx.tail->rec_in_b, ctx.tail->rec_in_a + ctx.tail->dur_a);
  EXPECT_EQ(ctx.tail->dur_b, 20);
  EXPECT_EQ(EDL_GetFcmB(ctx.tail), ctx.fcm);
}

TEST_F(TimelineTest, ASpeedChangeGetsItsRecordAndTheMediaProblem) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* c = Collect(&ctx, kQVTrackVideo, 1, 4);
  ASSERT_NE(c, nullptr);
  // Collect stores the host speed unchanged for a forward item, here 0.5.
  EXPECT_EQ(c->speed, 0.5f);
  ctx.clip_name_comments = 0;
  TrackItemInfo cut = *c;
  cut.end = 260;
  TrackItemInfo* members[] = {&cut, nullptr};
  ASSERT_EQ(ItemToEdlEvent(&ctx, &cut, nullptr, members, 0, EDL_CUT, kTrackBitsMainVideo), 0);
  const Edl* e = ctx.tail;
  ASSERT_NE(e->ext, nullptr);
  ASSERT_NE(e->ext->dtdata_head, nullptr);
  // 15 frames per second is the 0.5 speed times ctx.frame_base 30.
  EXPECT_EQ(e->ext->dtdata_head->speed_fps, 15);
  EXPECT_EQ(e->ext->dtdata_head->speed_tenths, 0);
  // The speed record triggers at the event's source in.
  EXPECT_EQ(e->ext->dtdata_head->trigger, e->src_in_a);
  EXPECT_EQ(e->src_in_a, 54000 + 20);  // half speed: 40 frames of item time are 20 of media
  std::vector<std::string> notes = NoteLines(e);
  ASSERT_FALSE(notes.empty());
  // c was collected with kProblemNoReel, so its media-problem note is the last one.
  EXPECT_EQ(notes.back(), String(1231) + String(1141) + "\r\n");
}

TEST_F(TimelineTest, AnAudioSplitRepeatsSideAsReel) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  TrackItemInfo cut = *a;
  cut.end = 90;
  // A delay of 10 with A1 added to the main video track bits.
  ASSERT_EQ(ItemToEdlEvent(&ctx, &cut, nullptr, nullptr, 10, EDL_AUDIO_SPLIT,
                           kTrackBitsMainVideo | kTrackBitsA1),
            0);
  const Edl* e = ctx.tail;
  EXPECT_EQ(e->delay, 10);
  // Side B follows side A by the delay: with dur_a 90, dur_b is 80 and rec_in_b is rec_in_a + 10.
  EXPECT_EQ(e->rec_in_b, e->rec_in_a + 10);
  EXPECT_EQ(e->dur_b, e->dur_a - 10);
  EXPECT_STREQ(e->reel_b, e->reel_a);
  EXPECT_EQ(EDL_GetFcmB(e), EDL_GetFcmA(e));
  // The repeated side B of a split does not set EDL_SIDE_B and keeps trans_rate 0.
  EXPECT_EQ(e->flags & EDL_SIDE_B, 0u);
  EXPECT_EQ(e->trans_rate, 0);
  EXPECT_NE(e->flags & EDL_TRACK_A1, 0u);
}

TEST_F(TimelineTest, AudioLevelKeyframesBecomeNotesInTheirRange) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* a = Collect(&ctx, kQVTrackAudio, 1, 1);
  ASSERT_NE(a, nullptr);
  // A zeroed stack record stands in for an event; only the source in and duration that the notes
  // use are set.
  Edl e{};
  e.src_in_a = 108010;
  e.dur_a = 110;
  ASSERT_EQ(AddItemComments(a, AudioLevel, kSideA, &ctx, &e), 0);
  // The keyframe at full level is 0 dB; the one at half level about -6 dB.
  const std::vector<std::string> notes = NoteLines(&e);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], String(1015) + "01:00:00:10 IS 0 DB (REEL A001 A1)\r\n");
  // The prefix check accepts any digits after -6.02, so the exact rounding of the half-level value
  // is not pinned.
  EXPECT_EQ(notes[1].rfind(String(1015) + "01:00:02:00 IS -6.02", 0), 0u) << notes[1];
  // Frees what AddItemComments attached to the stack record, not the record itself.
  ReleaseEdlTemplate(&e);
}

TEST_F(TimelineTest, AFailingEffectLookUpEndsTheEventWithoutAppending) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* b = Collect(&ctx, kQVTrackVideo, 1, 3);
  ASSERT_NE(b, nullptr);
  // A "transition" one place before Clip C is Clip B itself: it has no effect.
  TrackItemInfo* c = Collect(&ctx, kQVTrackVideo, 1, 4);
  ASSERT_NE(c, nullptr);
  // Side A is null and side B is c, so the lookup finds no effect and the call fails with
  // kQVErrAbsent.
  EXPECT_EQ(ItemToEdlEvent(&ctx, nullptr, c, nullptr, 20, EDL_DISSOLVE, kTrackBitsMainVideo),
            kQVErrAbsent);
  // The failure appends nothing: the list still ends at its title record.
  EXPECT_EQ(ctx.tail, ctx.head);
}

struct KindCase {
  const char* name;
  int track_kind;
  int track;
  int index;
  // Non-zero values replace the collected kind, to reach branches the chosen item would not take.
  int32_t item_kind;  // 0: as collected
  int32_t side;
  // Expected String id of the single note line, or 0 when no note is expected.
  int32_t label;  // 0: no note
};

class ItemKindNoteTest : public TimelineTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ItemKindNoteTest, NamesTheKindOfSource) {
  const KindCase& c = GetParam();
  ExportContext ctx = Context();
  TrackItemInfo* t = Collect(&ctx, c.track_kind, c.track, c.index);
  ASSERT_NE(t, nullptr);
  if (c.item_kind != 0) t->item_kind = c.item_kind;
  Edl e{};
  // Only the ItemKindNote comment is asked for, so at most one line is added.
  ASSERT_EQ(AddItemComments(t, ItemKindNote, c.side, &ctx, &e), 0);
  if (c.label == 0) {
    EXPECT_TRUE(NoteLines(&e).empty());
  } else {
    EXPECT_EQ(NoteLines(&e), std::vector<std::string>{String(c.label) + "\r\n"});
  }
  ReleaseEdlTemplate(&e);
}

const KindCase kKindCases[] = {
    {"audio side A", kQVTrackAudio, 1, 1, 0, kSideA, 1023},
    {"audio side B", kQVTrackAudio, 1, 1, 0, kSideB, 1024},
    {"other media side A", kQVTrackVideo, 1, 1, kQVItemKindOther, kSideA, 1017},
    {"other media side B", kQVTrackVideo, 1, 1, kQVItemKindOther, kSideB, 1018},
    {"generated side A", kQVTrackVideo, 2, 1, 0, kSideA, 1019},
    {"generated side B", kQVTrackVideo, 2, 1, 0, kSideB, 1020},
    {"video with media", kQVTrackVideo, 1, 1, 0, kSideA, 0},
};
// Only spaces need replacing here: the labels in kKindCases hold no commas.
INSTANTIATE_TEST_SUITE_P(Kinds, ItemKindNoteTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (ch == ' ') ch = '_';
                           }
                           return n;
                         });

TEST_F(TimelineTest, FullOpacityGivesNoLevelNote) {
  ExportContext ctx = Context();
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  const float full = 100.0f;
  // Sets the item's opacity to full through its dictionary path before asking for level notes.
  ASSERT_EQ(QVDictSetValueAtPath(a->item, &full, kQVTypeFloat32, "motion", "opacity", "opacity",
                                 "value", 0),
            0);
  Edl e{};
  e.src_in_a = 108010;
  e.dur_a = 90;
  ASSERT_EQ(AddItemComments(a, VideoLevel, kSideA, &ctx, &e), 0);
  // A level of 100 adds no video-level note.
  EXPECT_TRUE(NoteLines(&e).empty());
}

TEST_F(TimelineTest, CommentChoiceAndVariableSpeedNote) {
  ExportContext ctx = Context();
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  ASSERT_NE(a, nullptr);
  struct Row {
    int32_t type;
    int32_t extra;
    std::vector<std::string> notes;
  };
  // item_comments_type picks which item comment to write; speed_extra 1 appends the variable-speed
  // line after any comment.
  const Row kRows[] = {
      {0, 0, {String(1012) + "first comment\r\n"}},
      {1, 0, {}},                        // no "comment2"
      {6, 0, {}},                        // no such choice
      {-1, 1, {String(1241) + "\r\n"}},  // variable speed alone
      {0, 1, {String(1012) + "first comment\r\n", String(1241) + "\r\n"}},
  };
  for (const Row& r : kRows) {
    // Each row reuses the same collected record, changing only the choice and the speed mark.
    ctx.item_comments_type = r.type;
    a->speed_extra = r.extra;
    Edl e{};
    EXPECT_EQ(AddItemComments(a, ItemComment, kSideA, &ctx, &e), 0);
    EXPECT_EQ(NoteLines(&e), r.notes) << r.type << " " << r.extra;
    // Each row's notes are released before the next row builds a fresh stack record.
    ReleaseEdlTemplate(&e);
  }
  a->speed_extra = 0;
}

TEST_F(TimelineTest, EveryMediaProblemGetsItsLine) {
  ExportContext ctx = Context();
  TrackItemInfo t{};
  // Three problem bits, including the unnamed 4, each give their own line in bit order with
  // problem_count 3.
  t.problem_flags = kProblemEmptyReel | kProblemNoReel | 4;
  t.problem_count = 3;
  Edl e{};
  // kSideNone: media problems belong to the event, not to one side.
  ASSERT_EQ(AddItemComments(&t, MediaProblems, kSideNone, &ctx, &e), 0);
  EXPECT_EQ(NoteLines(&e), (std::vector<std::string>{String(1231) + String(1140) + "\r\n",
                                                     String(1231) + String(1141) + "\r\n",
                                                     String(1231) + String(1142) + "\r\n"}));
  ReleaseEdlTemplate(&e);
}

// The events above written by the engine as CMX 3600.
TEST_F(TimelineTest, TheEventsWriteAsCmx3600) {
  ExportContext ctx = Context();
  TitledList list(&ctx);
  TrackItemInfo* a = Collect(&ctx, kQVTrackVideo, 1, 1);
  TrackItemInfo* b = Collect(&ctx, kQVTrackVideo, 1, 3);
  TrackItemInfo* c = Collect(&ctx, kQVTrackVideo, 1, 4);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  // As in the dissolve test, the incoming side starts at its transition point.
  b->in = b->in_wt;
  TrackItemInfo* m2[] = {a, b, nullptr};
  ASSERT_EQ(ItemToEdlEvent(&ctx, a, b, m2, 20, EDL_DISSOLVE, kTrackBitsMainVideo), 0);
  TrackItemInfo* m3[] = {c, nullptr};
  // A second event, a cut, follows the dissolve in the same list.
  ASSERT_EQ(ItemToEdlEvent(&ctx, c, nullptr, m3, 0, EDL_CUT, kTrackBitsMainVideo), 0);

  const std::string path = root_ + "/events.edl";
  // The engine's error number is shown when the export fails.
  ASSERT_EQ(Quil_ExportEDL(path.c_str(), ctx.head, QUIL_CMX3600, 0), 0) << Quil_GetErrorNumber();
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::ifstream golden(PluginDataPath("timeline_events_cmx3600.edl"), std::ios::binary);
  std::stringstream want;
  want << golden.rdbuf();
  EXPECT_EQ(got.str(), want.str());
  // On a mismatch the actual output is written beside the scratch folder for diffing against the
  // golden file.
  if (got.str() != want.str()) {
    std::ofstream(root_ + "/../timeline_events_cmx3600.actual.edl", std::ios::binary) << got.str();
  }
  // Every other format writes the same events too.
  for (int32_t format = QUIL_SONY900; format <= QUIL_GVG2; ++format) {
    // Each format between QUIL_SONY900 and QUIL_GVG2 is only checked to export without error, not
    // for its bytes.
    const std::string other = root_ + "/events" + std::to_string(format) + ".edl";
    EXPECT_EQ(Quil_ExportEDL(other.c_str(), ctx.head, format, 0), 0)
        << format << " errnum " << Quil_GetErrorNumber();
  }
  Quil_Exit();
}

}  // namespace
