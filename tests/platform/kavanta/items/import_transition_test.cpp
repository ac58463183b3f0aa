// Transitions as the import adds them: the host's effect tree and its
// search, QVEditCanAddTransition (119 for a transition already at the edit)
// and QVEditAddTransition with its alignments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/kavanta/items/import_fixture.h"
#include "tests/support/case_names.h"

namespace kvtest {
namespace {

using ImportTransitionTest = ImportHostTest;

// What a search visits: names in order, and the effect of a wanted wipe code.
struct Visit {
  // Each visited effect's name in visit order; an effect without a name is recorded as "".
  std::vector<std::string> names;
  // Compared against each effect's wipecode; -1 is kept by the tests that only want the names.
  int32_t wanted = -1;
  // First effect whose wipecode matched, held by its own reference from QVMemoryPtrUse, so the
  // test must release it after the search.
  QVDictInt* found = nullptr;
  // Compared with the visit count after the name is appended, so 2 answers on the second visit and
  // 0 can never match.
  int32_t stop_after = 0;  // answer 7 at this visit (0: never)
};

// The search callback: it records the name, keeps the first match and returns 7 once the visit
// count reaches stop_after. Any non-zero answer ends the search and becomes QVEffectFind's result,
// as AMatcherAnswerEndsTheSearch shows.
int32_t Visitor(QVDictInt* effect, Visit* v) {
  char* name = nullptr;
  int32_t code = -1;
  // Both keys are read in one call, and the trailing 0 ends the key list; an absent key leaves its
  // default of null or -1.
  QVDictGetValues(effect, 0, "name", &name, kQVTypeString, "wipecode", &code, kQVTypeInt32, 0);
  v->names.emplace_back(name == nullptr ? "" : name);
  // The string is released only after std::string has copied it.
  QVMemoryPtrRelease(name);
  // Only the first match is kept, so a later effect with the same code neither replaces nor leaks
  // the held reference.
  if (code == v->wanted && v->found == nullptr) {
    // The extra reference keeps the effect alive after the search returns.
    v->found = static_cast<QVDictInt*>(QVMemoryPtrUse(effect));
  }
  // With stop_after 2, visit 1 gives size 1 and returns 0, and visit 2 gives size 2 and returns 7.
  return static_cast<int32_t>(v->names.size()) == v->stop_after ? 7 : 0;
}

TEST_F(ImportTransitionTest, TheSearchVisitsEveryVideoTransitionInTreeOrder) {
  Visit v;
  v.wanted = 1;
  // A search whose callback never answers non-zero returns 0.
  ASSERT_EQ(QVEffectFind("transitions", "video", 11, Visitor, &v), 0);
  EXPECT_EQ(v.names,
            (std::vector<std::string>{"Cross Dissolve", "Edge Wipe", "Vertical Edge Wipe",
                                      "Corner Wipe", "Center Split", "Iris Box", "Iris Round"}));
  // Wanted 1 matched Edge Wipe, the first effect in tree order with that code, which the scriptid
  // below confirms.
  ASSERT_NE(v.found, nullptr);
  char* script = nullptr;
  EXPECT_EQ(QVDictGetValueAtPath(v.found, &script, kQVTypeString, "scriptid", 0), 0);
  EXPECT_STREQ(script, "EdgeWipe");
  QVMemoryPtrRelease(script);
  // Releases the reference Visitor took.
  QVMemoryPtrRelease(v.found);
  // Every effect carries what the import's matcher reads.
  for (const char* key : {"wipecode", "wipeaccuracy"}) {
    int32_t n = -1;
    // The -1 root reaches the same "transitions"/"video" tree the search walks, so the matcher's
    // keys are checked on its first entry.
    EXPECT_EQ(QVDictGetValueAtPath(-1, &n, kQVTypeInt32, "transitions", "video", "Cross Dissolve",
                                   key, 0),
              0)
        << key;
  }
}

TEST_F(ImportTransitionTest, AMatcherAnswerEndsTheSearch) {
  Visit v;
  v.stop_after = 2;
  // Two visits, then the 7 from the second visit is passed straight back.
  EXPECT_EQ(QVEffectFind("transitions", "video", 11, Visitor, &v), 7);
  EXPECT_EQ(v.names.size(), 2u);
  Visit audio;
  ASSERT_EQ(QVEffectFind("transitions", "audio", 11, Visitor, &audio), 0);
  EXPECT_EQ(audio.names, (std::vector<std::string>{"Cross Fade (0dB)", "Cross Fade (+3dB)"}));
  Visit none;
  // A branch that is not in the tree answers kQVErrAbsent rather than an empty walk.
  EXPECT_EQ(QVEffectFind("transitions", "titles", 11, Visitor, &none), kQVErrAbsent);
  // A null callback is refused as a bad argument.
  EXPECT_EQ(QVEffectFind("transitions", "video", 11, nullptr, nullptr), kQVErrBadArgument);
}

TEST_F(ImportTransitionTest, GroupsOfEffectsAreWalkedInto) {
  // {"Wipes": {"children": [{"name": "Star"}]}} after the host's own.
  QVDictInt* group = QVDictCreate(1);
  // The build is asserted, so a failure stops before an incomplete group is stored under "Wipes".
  ASSERT_EQ(QVDictBuild(group, "children", 0, -22, -1, 0, -23, "name", "Star", -31, "wipecode", 77,
                        -19, 0, 0, 0),
            0);
  // The group sits after the host's own video transitions, so the search reaches its child last.
  ASSERT_EQ(QVDictSetValueAtPath(-1, &group, kQVTypeDict, "transitions", "video", "Wipes", 0), 0);
  // The test drops its reference once the tree holds the group.
  QVMemoryPtrRelease(group);
  Visit v;
  v.wanted = 77;
  ASSERT_EQ(QVEffectFind("transitions", "video", 11, Visitor, &v), 0);
  // Star is the last name, which shows the search goes into the group's "children" list and does
  // not only visit its top-level entries.
  EXPECT_EQ(v.names.back(), "Star");
  // Only Star carries wipecode 77, so the match comes from inside the group, and its reference
  // must be released.
  EXPECT_NE(v.found, nullptr);
  QVMemoryPtrRelease(v.found);
}

TEST_F(ImportTransitionTest, TheDefaultListsHoldTheFallbackTransitions) {
  char* name = nullptr;
  // Entry 1 of the qvxtras video list is the same Cross Dissolve that heads the host's tree.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &name, kQVTypeString, "qvxtras", "transitions", "video", 1,
                                 "name", 0),
            0);
  EXPECT_STREQ(name, "Cross Dissolve");
  QVMemoryPtrRelease(name);
  // The audio list's entry 1 is the first audio transition the search visits.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &name, kQVTypeString, "qvxtras", "transitions", "audio", 1,
                                 "name", 0),
            0);
  EXPECT_STREQ(name, "Cross Fade (0dB)");
  QVMemoryPtrRelease(name);
}

// The host's dissolve with a duration in seconds (a new reference).
QVDictInt* Dissolve(double seconds, const char* kind = "video", int32_t entry = 1) {
  // Stays null if the lookup fails; EXPECT records the failure but does not stop, so the caller
  // gets null.
  QVDictInt* effect = nullptr;
  EXPECT_EQ(
      QVDictGetValueAtPath(-1, &effect, kQVTypeDict, "qvxtras", "transitions", kind, entry, 0), 0);
  // Guard so a failed lookup writes nothing; a null effect then reaches QVEditAddTransition, which
  // ATransitionThatDoesNotFitIsRefused shows answers kQVErrBadArgument.
  if (effect != nullptr) {
    // At 30 fps NTSC, 1.0 seconds gives the 30-frame transitions in the alignment table and 0.5
    // gives 15 frames.
    EXPECT_EQ(QVDictSetValueAtPath(effect, &seconds, kQVTypeFloat64, "duration", 0), 0);
  }
  return effect;
}

// A kind-3 row whose two time pairs are both t0..t1 and whose last two fields are 0, matching how
// the transition appears in Rows().
Row TransitionRow(const char* name, double t0, double t1) {
  return {3, name, t0, t1, t0, t1, 0, 0};
}

// A covers 0..100 and B 100..200, with a gap to C at 300..400. The cases are 100 (the A/B edit),
// 200 (B's end beside the gap), 400 (C's end, the end of the track), 0 (A's start), 50 (inside A)
// and 250 (in the gap). Only the last two answer kQVErrAbsent.
TEST_F(ImportTransitionTest, CanAddAnswersForEditsEdgesAndTransitions) {
  PlaceVideo("A", 0, 100, 0);
  PlaceVideo("B", 20, 120, 100);
  PlaceVideo("C", 0, 100, 300);
  const QVItemSpec v1 = Spec(1, 1, 1);
  struct Case {
    double t;
    int32_t answer;
  };
  // An edit; a clip edge beside a gap; the end of the track; inside a clip;
  // in a gap.
  const Case cases[] = {{100, 0}, {200, 0},           {400, 0},
                        {0, 0},   {50, kQVErrAbsent}, {250, kQVErrAbsent}};
  for (const Case& c : cases) {
    // 0 means a transition may be added at that time on that track.
    EXPECT_EQ(QVEditCanAddTransition(seq_, &v1, c.t, 0, 0, 1), c.answer) << c.t;
  }
  QVDictInt* effect = Dissolve(1.0);
  // A centred 30-frame dissolve at the A/B edit on track 1, so the same edit is then occupied.
  ASSERT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(effect);
  EXPECT_EQ(QVEditCanAddTransition(seq_, &v1, 100.0, 0, 0, 1), kQVErrTransitionReplaced);
  const QVItemSpec v2 = Spec(1, 2, 1);
  // The same edit on track 2, where nothing is placed, has nothing to add a transition to.
  EXPECT_EQ(QVEditCanAddTransition(seq_, &v2, 100.0, 0, 0, 1), kQVErrAbsent);
  const QVItemSpec bad = Spec(7, 1, 1);
  // A spec whose first field is 7 is refused before any time is looked at.
  EXPECT_EQ(QVEditCanAddTransition(seq_, &bad, 100.0, 0, 0, 1), kQVErrBadArgument);
}

// One placement of a 1-second dissolve at edit 100: which clips exist, where B's media starts and
// the alignment, with the rows expected afterwards.
struct AlignCase {
  const char* what;
  bool outgoing;  // a clip ends at the edit
  bool incoming;  // a clip starts at the edit
  // B is placed with media b_in..b_in+100 at 100, so b_in is how much media lies before its in
  // point.
  double b_in;    // media of the incoming clip before its in point
  // As in the item tree tests: 1 centres the transition on the edit, 4 starts it at the edit and 5
  // ends it there.
  int32_t alignment;
  std::vector<Row> after;  // empty: refused
};

// One second at 30 fps NTSC is 30 frames; the edit is at 100.
const AlignCase kAlignCases[] = {
    {"centred on a cut",
     true,
     true,
     20,
     1,
     {{1, "A", 0, 115, 0, 85, 0, 115},
      TransitionRow("Cross Dissolve", 85, 115),
      {1, "B", 85, 200, 115, 200, 5, 120}}},
    {"starting at the incoming clip",
     true,
     true,
     20,
     4,
     {{1, "A", 0, 130, 0, 100, 0, 130},
      TransitionRow("Cross Dissolve", 100, 130),
      {1, "B", 100, 200, 130, 200, 20, 120}}},
    {"ending at the outgoing clip",
     true,
     true,
     40,
     5,
     {{1, "A", 0, 100, 0, 70, 0, 100},
      TransitionRow("Cross Dissolve", 70, 100),
      {1, "B", 70, 200, 100, 200, 10, 140}}},
    {"ending at the outgoing clip, too little incoming media", true, true, 20, 5, {}},
    {"centred without an outgoing clip", false, true, 20, 1, {}},
    {"a fade in from a gap",
     false,
     true,
     20,
     4,
     {TransitionRow("Cross Dissolve", 100, 130), {1, "B", 100, 200, 130, 200, 20, 120}}},
    {"a fade out to a gap",
     true,
     false,
     20,
     5,
     {{1, "A", 0, 100, 0, 70, 0, 100}, TransitionRow("Cross Dissolve", 70, 100)}},
    {"a fade out with no clip there", false, true, 20, 5, {}},
};

// Runs each kAlignCases entry on a fresh host fixture.
class AlignmentTest : public ImportHostTest, public ::testing::WithParamInterface<AlignCase> {};

// For a centred 30-frame dissolve, T0 = 100 - 15 = 85 and T1 = 115. A is extended to 115, B starts
// at 85, and B's media start moves from 20 to 5. With alignment 5 the span is 70..100, so B needs
// 30 frames before its in point: b_in 40 gives 10, and b_in 20 is refused.
TEST_P(AlignmentTest, TheTransitionStandsBetweenItsClips) {
  const AlignCase& c = GetParam();
  // A covers 0..100 with media 0..100, so it ends at the edit.
  if (c.outgoing) PlaceVideo("A", 0, 100, 0);
  if (c.incoming) PlaceVideo("B", c.b_in, c.b_in + 100, 100);
  QVDictInt* effect = Dissolve(1.0);
  // Track 1, edit 100, with the case's alignment. The other arguments stay the same in every case.
  const int32_t answer = QVEditAddTransition(effect, seq_, 1, 100.0, 0, c.alignment, 1, 0, 0, 0);
  QVMemoryPtrRelease(effect);
  if (c.after.empty()) {
    // A refusal answers kQVErrGeneral and must leave the track holding just the clips that were
    // placed.
    EXPECT_EQ(answer, kQVErrGeneral);
    EXPECT_EQ(Rows().size(), (c.outgoing ? 1u : 0u) + (c.incoming ? 1u : 0u));
    return;
  }
  ASSERT_EQ(answer, 0);
  EXPECT_EQ(Rows(), c.after);
  // The transition point is the edit, the stored edges are -1.0 beside it.
  const std::size_t k = c.outgoing ? 2 : 1;
  const QVItemSpec tr = Spec(1, 1, static_cast<int32_t>(k));
  double point = 0.0;
  // Every accepted alignment puts the transition point on the edit at 100, however the span lies
  // around it.
  ASSERT_EQ(QVClipItemGetTransitionPoint(seq_, &tr, &point), 0);
  EXPECT_EQ(point, 100.0);
  if (c.outgoing) {
    double end = 0.0;
    // A's stored end becomes -1.0 once a transition follows it, even though its row shows the
    // extended end.
    EXPECT_EQ(QVDictGetValueAtPath(seq_, &end, kQVTypeFloat64, "media", "vidm", "track", 1, "clip",
                                   1, "end", 0),
              0);
    EXPECT_EQ(end, -1.0);
    const QVItemSpec a = Spec(1, 1, 1);
    // Attribute 0 is true for a clip that a transition follows, as for Clip A in the item tree
    // tests.
    EXPECT_TRUE(QVClipItemGetAttributeState(seq_, &a, 0));
  }
}

// Case names come from each case's text, so a failure names the alignment case.
INSTANTIATE_TEST_SUITE_P(Cases, AlignmentTest, ::testing::ValuesIn(kAlignCases),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

// The dissolve is replaced by a 15-frame Edge Wipe centred on 100: T0 = 100 - 7 = 93 and T1 = 108,
// and B's media start moves from 20 to 13.
TEST_F(ImportTransitionTest, AddingAtATransitionReplacesIt) {
  PlaceVideo("A", 0, 100, 0);
  PlaceVideo("B", 20, 120, 100);
  QVDictInt* dissolve = Dissolve(1.0);
  ASSERT_EQ(QVEditAddTransition(dissolve, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(dissolve);
  const QVItemSpec v1 = Spec(1, 1, 1);
  // Before the second add the edit already reports kQVErrTransitionReplaced.
  ASSERT_EQ(QVEditCanAddTransition(seq_, &v1, 100.0, 0, 0, 1), kQVErrTransitionReplaced);
  QVDictInt* wipe = nullptr;
  // The wipe is taken from the host's transition tree by name, not from the qvxtras lists.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &wipe, kQVTypeDict, "transitions", "video", "Edge Wipe", 0),
            0);
  double seconds = 0.5;
  ASSERT_EQ(QVDictSetValueAtPath(wipe, &seconds, kQVTypeFloat64, "duration", 0), 0);
  // Adding at an edit that already has a transition replaces it: the rows hold only the wipe, with
  // both clips trimmed to its length.
  ASSERT_EQ(QVEditAddTransition(wipe, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(wipe);
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, "A", 0, 108, 0, 93, 0, 108},
                                      TransitionRow("Edge Wipe", 93, 108),
                                      {1, "B", 93, 200, 108, 200, 13, 120}}));
  // The item keeps its own copy of the effect: the export reads its code.
  int32_t code = 0;
  // Clip 2 on video track 1 is the transition item, and its "effect" holds the wipe's code 1.
  EXPECT_EQ(QVDictGetValueAtPath(seq_, &code, kQVTypeInt32, "media", "vidm", "track", 1, "clip", 2,
                                 "effect", "wipecode", 0),
            0);
  EXPECT_EQ(code, 1);
}

TEST_F(ImportTransitionTest, ATransitionThatDoesNotFitIsRefused) {
  PlaceVideo("A", 0, 100, 0);
  // The centred 1-second dissolve needs 15 frames of B's media before its in point, so 5 is too
  // few.
  PlaceVideo("B", 5, 105, 100);  // only 5 frames before its in point
  // A snapshot of the rows, so the last check can show that no refused call changed the track.
  const std::vector<Row> before = Rows();
  QVDictInt* effect = Dissolve(1.0);
  // Centred needs 15 frames of B's media before its in point.
  EXPECT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), kQVErrGeneral);
  // No clip at that edit; no such track; no effect; a bad alignment.
  EXPECT_EQ(QVEditAddTransition(effect, seq_, 1, 50.0, 0, 1, 1, 0, 0, 0), kQVErrGeneral);
  // A missing track is a bad argument, unlike a misfit, which is kQVErrGeneral.
  EXPECT_EQ(QVEditAddTransition(effect, seq_, 3, 100.0, 0, 1, 1, 0, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(QVEditAddTransition(nullptr, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), kQVErrBadArgument);
  // Alignment 2 is not one of the accepted values 1, 4 or 5.
  EXPECT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 2, 1, 0, 0, 0), kQVErrBadArgument);
  // A transition longer than the outgoing clip.
  double seconds = 10.0;
  // About 300 frames, far more than A's 100.
  ASSERT_EQ(QVDictSetValueAtPath(effect, &seconds, kQVTypeFloat64, "duration", 0), 0);
  // Ending at the edit would put T0 near -200, before A's start at 0.
  EXPECT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 5, 1, 0, 0, 0), kQVErrGeneral);
  QVMemoryPtrRelease(effect);
  // None of the refused calls left a trace on the track.
  EXPECT_EQ(Rows(), before);
}

TEST_F(ImportTransitionTest, AnAudioTransitionGoesOnTheAudioTrack) {
  // Both pieces come from one offline source: media 0..100 at 0 and media 200..300 at 100, so they
  // meet at 100.
  QVDictInt* clip = ClipOf(Offline("S", 500.0, 1, 1));
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 0.0), 0);
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 200.0, 300.0, 100.0), 0);
  // Entry 1 of the qvxtras audio list is Cross Fade (0dB). At 0.5 seconds it is 15 frames, centred
  // from 93 to 108 as with the wipe.
  QVDictInt* fade = Dissolve(0.5, "audio");
  ASSERT_EQ(QVEditAddTransition(fade, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(fade);
  // The audio track holds clip, transition and clip, in that order.
  const std::vector<Row> a1 = Rows(kQVTrackAudio, 1);
  ASSERT_EQ(a1.size(), 3u);
  EXPECT_EQ(a1[1], TransitionRow("Cross Fade (0dB)", 93, 108));
  // An audio transition leaves the video tracks untouched.
  EXPECT_TRUE(Rows(kQVTrackVideo, 1).empty());
}

// A, B and C are placed back to back at 0, 100 and 200, and a centred dissolve joins A and B. The
// overwrites then show which edits survive.
TEST_F(ImportTransitionTest, AnOverwriteAcrossATransitionLeavesACutAtItsEdit) {
  PlaceVideo("A", 0, 100, 0);
  PlaceVideo("B", 20, 120, 100);
  PlaceVideo("C", 0, 100, 200);
  QVDictInt* effect = Dissolve(1.0);
  ASSERT_EQ(QVEditAddTransition(effect, seq_, 1, 100.0, 0, 1, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(effect);
  // Over B's tail and C's head: the transition between A and B stays.
  PlaceVideo("N", 0, 20, 190);
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, "A", 0, 115, 0, 85, 0, 115},
                                      TransitionRow("Cross Dissolve", 85, 115),
                                      {1, "B", 85, 190, 115, 190, 5, 110},
                                      ClipRow("N", 190, 210, 0, 20),
                                      ClipRow("C", 210, 300, 10, 100)}));
  // Over the transition itself: it goes, and the cut is at its edit.
  PlaceVideo("M", 0, 10, 110);
  EXPECT_EQ(Rows(),
            (std::vector<Row>{ClipRow("A", 0, 100, 0, 100), ClipRow("B", 100, 110, 20, 30),
                              ClipRow("M", 110, 120, 0, 10), ClipRow("B", 120, 190, 40, 110),
                              ClipRow("N", 190, 210, 0, 20), ClipRow("C", 210, 300, 10, 100)}));
}

}  // namespace
}  // namespace kvtest
