// The item tree as plug-ins see it through the clip suites: a project with a
// cut, a centred dissolve, audio on two tracks, a speed change and an item on
// the upper video track, loaded from a project file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/files/kvfiles.h"
#include "tests/platform/kavanta/host_fixture.h"
#include "tests/support/scratch_folder.h"

namespace {

// The project holds the "Cut and Dissolve" and "PAL 30 timecode" sequences the tests below read.
constexpr const char* kProject = KV_TEST_DATA "/kavanta/itemtree.kvproj";

class ItemTreeTest : public kvtest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(kv::host::OpenProject(kProject, &project_), 0);
    sequence_ = kv::host::FindItemByName(project_, "Cut and Dissolve");
    ASSERT_NE(sequence_, nullptr);
  }
  // References are released before the host tears down, so a zero LiveBlocks count afterwards
  // shows nothing leaked.
  void TearDown() override {
    QVMemoryPtrRelease(sequence_);
    QVMemoryPtrRelease(project_);
    HostTest::TearDown();
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
  static QVItemSpec Spec(int kind, int track, int index) {
    QVItemSpec s{};
    // Fills kind, track and index through the host's own constructor.
    QVItemSpecMake(&s, kind, track, index);
    return s;
  }
  QVDictInt* project_ = nullptr;
  QVDictInt* sequence_ = nullptr;
};

// One visited item: its spec, kind, start and end without and with transitions ("_wt"), in and out
// points, and name.
struct Walked {
  int kind, track, index, item_kind;
  double start, end, start_wt, end_wt, in, out, in_wt, out_wt;
  std::string name;
};

// Copies each item's iteration record into the vector and always answers 0, so the walk continues.
int32_t Collect(QVDictInt* item, std::vector<Walked>* out, ItemIterateInfoRec* info) {
  char* name = nullptr;
  QVDictGetValue(item, &name, kQVTypeString, "name");
  out->push_back({info->position.spec.kind, info->position.spec.track, info->position.spec.index,
                  info->kind, info->start, info->end, info->start_wt, info->end_wt, info->in,
                  info->out, info->in_wt, info->out_wt, name == nullptr ? "" : name});
  QVMemoryPtrRelease(name);
  return 0;
}

// Video tracks before audio tracks, tracks by number, items by index; the
// transition (V1 index 2) is never handed out.
const Walked kWalk[] = {
    // kind track index itemkind  start end start_wt end_wt  in  out in_wt out_wt
    {1, 1, 1, 1, 0, 90, 0, 110, 10, 100, 10, 120, "Clip A"},        // tail dissolve
    {1, 1, 3, 1, 110, 200, 90, 200, 520, 610, 500, 610, "Clip B"},  // head dissolve
    {1, 1, 4, 1, 200, 260, 200, 260, 40, 100, 40, 100, "Clip C"},   // 50% speed
    {1, 2, 1, 4, 120, 150, 120, 150, 0, 30, 0, 30, "Title"},        // a still: kind 4
    {2, 1, 1, 2, 0, 110, 0, 110, 10, 120, 10, 120, "Clip A"},
    {2, 1, 2, 2, 110, 200, 110, 200, 520, 610, 520, 610, "Clip B"},
    {2, 2, 1, 2, 30, 130, 30, 130, 0, 100, 0, 100, "music"},
};

void ExpectWalk(const std::vector<Walked>& got, const std::vector<Walked>& want) {
  // ASSERT, so the loop below never indexes past what the walk returned.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Each failure names the row and item it came from.
    SCOPED_TRACE("item " + std::to_string(i) + " " + want[i].name);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].track, want[i].track);
    EXPECT_EQ(got[i].index, want[i].index);
    EXPECT_EQ(got[i].item_kind, want[i].item_kind);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_DOUBLE_EQ(got[i].start, want[i].start);
    EXPECT_DOUBLE_EQ(got[i].end, want[i].end);
    EXPECT_DOUBLE_EQ(got[i].start_wt, want[i].start_wt);
    EXPECT_DOUBLE_EQ(got[i].end_wt, want[i].end_wt);
    EXPECT_DOUBLE_EQ(got[i].in, want[i].in);
    EXPECT_DOUBLE_EQ(got[i].out, want[i].out);
    EXPECT_DOUBLE_EQ(got[i].in_wt, want[i].in_wt);
    EXPECT_DOUBLE_EQ(got[i].out_wt, want[i].out_wt);
  }
}

TEST_F(ItemTreeTest, TheIteratorWalksEveryTrackInOrder) {
  std::vector<Walked> got;
  // Kind 0 and track 0 walk every track; 0xc10 is the flag set this file passes for full walks.
  ASSERT_EQ(QVClipIterateItems(sequence_, Collect, &got, 0, 0, 0xc10), 0);
  ExpectWalk(got, std::vector<Walked>(std::begin(kWalk), std::end(kWalk)));
}

struct WalkCase {
  const char* label;
  int kind, track;
  // Indexes into kWalk, so the expected rows follow that table's order.
  std::vector<int> rows;  // rows of kWalk
};
const WalkCase kWalkCases[] = {
    {"video track 1", 1, 1, {0, 1, 2}},        {"video track 2", 1, 2, {3}},
    {"every video track", 1, 0, {0, 1, 2, 3}}, {"audio track 2", 2, 2, {6}},
    {"every audio track", 2, 0, {4, 5, 6}},    {"a track that does not exist", 2, 9, {}},
};

// A track that does not exist gives an empty walk with answer 0, not an error.
TEST_F(ItemTreeTest, AWalkOfOneKindOrOneTrack) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.label);
    std::vector<Walked> got;
    ASSERT_EQ(QVClipIterateItems(sequence_, Collect, &got, c.kind, c.track, 0xc10), 0);
    std::vector<Walked> want;
    for (int r : c.rows) want.push_back(kWalk[r]);
    ExpectWalk(got, want);
  }
}

// Answers 54 on the second item, which the walk returns after visiting exactly two.
int32_t StopAtSecond(QVDictInt*, int* seen, ItemIterateInfoRec*) { return ++*seen == 2 ? 54 : 0; }

TEST_F(ItemTreeTest, ANonZeroAnswerEndsTheWalk) {
  int seen = 0;
  EXPECT_EQ(QVClipIterateItems(sequence_, StopAtSecond, &seen, 0, 0, 0xc10), 54);
  EXPECT_EQ(seen, 2);
}

TEST_F(ItemTreeTest, OnlySelectedItemsWhenAsked) {
  const QVItemSpec b = Spec(1, 1, 3);
  QVDictInt* item = QVClipGetItemAtSpec(sequence_, &b);
  ASSERT_NE(item, nullptr);
  const uint8_t yes = 1;
  // Marks only Clip B, so the selected-only walk gives exactly kWalk[1].
  ASSERT_EQ(QVDictSetValue(item, &yes, kQVTypeBool, "selected"), 0);
  QVMemoryPtrRelease(item);
  std::vector<Walked> got;
  ASSERT_EQ(QVClipIterateItems(sequence_, Collect, &got, 0, 0, kQVIterateSelectedOnly), 0);
  ExpectWalk(got, {kWalk[1]});
}

TEST_F(ItemTreeTest, BadWalksAreRefused) {
  std::vector<Walked> got;
  // Kind 3 is neither video nor audio. Both refusals happen before any item reaches Collect.
  EXPECT_EQ(QVClipIterateItems(sequence_, Collect, &got, 3, 0, 0), kQVErrBadArgument);
  EXPECT_EQ(QVClipIterateItems(nullptr, Collect, &got, 0, 0, 0), kQVErrBadArgument);
  EXPECT_TRUE(got.empty());
}

struct EdgeCase {
  const char* label;
  QVItemSpec spec;
  int32_t answer;
  double start, end, start_wt, end_wt;
};
// The dissolve spans 90..110 between Clip A and Clip B.
const EdgeCase kEdges[] = {
    {"clip before the dissolve", {1, 1, 1}, 0, 0, 90, 0, 110},
    {"the dissolve: T0 and T1 either way", {1, 1, 2}, 0, 90, 110, 90, 110},
    {"clip after the dissolve", {1, 1, 3}, 0, 110, 200, 90, 200},
    {"no item there", {1, 1, 9}, kQVErrNoItem, 0, 0, 0, 0},
    {"no such track", {2, 5, 1}, kQVErrNoItem, 0, 0, 0, 0},
};

// The last argument 0 gives the edges without transitions and 1 with them. A ends at 90 or 110, B
// starts at 110 or 90, and the dissolve reads 90..110 either way.
TEST_F(ItemTreeTest, StartAndEndWithAndWithoutTransitions) {
  for (const EdgeCase& c : kEdges) {
    SCOPED_TRACE(c.label);
    // -7 marks untouched outputs; on an error the values are not checked.
    double s = -7, e = -7, sw = -7, ew = -7;
    ASSERT_EQ(QVClipItemGetStartEnd(sequence_, &c.spec, 0, &s, &e, 0, 0, 0), c.answer);
    ASSERT_EQ(QVClipItemGetStartEnd(sequence_, &c.spec, 0, &sw, &ew, 0, 0, 1), c.answer);
    if (c.answer != 0) continue;
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.end);
    EXPECT_EQ(sw, c.start_wt);
    EXPECT_EQ(ew, c.end_wt);
  }
}

TEST_F(ItemTreeTest, TransitionPointsAndEdges) {
  const QVItemSpec dissolve = Spec(1, 1, 2);
  const QVItemSpec a = Spec(1, 1, 1);
  const QVItemSpec b = Spec(1, 1, 3);
  const QVItemSpec c = Spec(1, 1, 4);
  double point = 0;
  ASSERT_EQ(QVClipItemGetTransitionPoint(sequence_, &dissolve, &point), 0);
  // 90 + floor(20 / 2) = 100.
  EXPECT_EQ(point, 100.0);  // centred: T0 + floor(L / 2)
  // Only a transition has a point; a clip answers kQVErrNoItem.
  EXPECT_EQ(QVClipItemGetTransitionPoint(sequence_, &a, &point), kQVErrNoItem);
  // Attribute 0 is true for A, which the dissolve follows, and 1 is true for B, which it precedes.
  // C, after a plain cut, has neither.
  EXPECT_FALSE(QVClipItemGetAttributeState(sequence_, &a, 1));
  EXPECT_TRUE(QVClipItemGetAttributeState(sequence_, &a, 0));
  EXPECT_TRUE(QVClipItemGetAttributeState(sequence_, &b, 1));
  EXPECT_FALSE(QVClipItemGetAttributeState(sequence_, &b, 0));
  EXPECT_FALSE(QVClipItemGetAttributeState(sequence_, &c, 1));
  double es = 0, ee = 0;
  // Edit points are the cut at 100, not the item's extended edges.
  ASSERT_EQ(QVClipItemGetEditPoints(sequence_, &a, 0, 0, &es, &ee), 0);
  EXPECT_EQ(es, 0.0);
  EXPECT_EQ(ee, 100.0);
  ASSERT_EQ(QVClipItemGetEditPoints(sequence_, &b, 0, 0, &es, &ee), 0);
  EXPECT_EQ(es, 100.0);
  EXPECT_EQ(ee, 200.0);
}

// The edit of a transition by its alignment: centred T0 + floor(L/2),
// starting at the edit T0, ending at it T1.
TEST_F(ItemTreeTest, TheTransitionPointFollowsTheAlignment) {
  // Each case rewrites the dissolve's alignment, start and end and reads the point again. 90..105
  // is 15 frames, so centred gives 90 + floor(7.5) = 97.
  const struct {
    int32_t alignment;
    double t0, t1, point;
  } cases[] = {
      {1, 90, 110, 100},  // centred, even length
      {1, 90, 105, 97},   // centred, odd length: floor
      {4, 90, 110, 90},   // starts at the edit
      {5, 90, 110, 110},  // ends at the edit
  };
  const QVItemSpec dissolve = Spec(1, 1, 2);
  // One reference for all cases, released after the loop.
  QVDictInt* t = QVClipGetItemAtSpec(sequence_, &dissolve);
  ASSERT_NE(t, nullptr);
  for (const auto& c : cases) {
    ASSERT_EQ(QVDictSetValue(t, &c.alignment, kQVTypeInt32, "alignment"), 0);
    ASSERT_EQ(QVDictSetValue(t, &c.t0, kQVTypeFloat64, "start"), 0);
    ASSERT_EQ(QVDictSetValue(t, &c.t1, kQVTypeFloat64, "end"), 0);
    double point = -1;
    ASSERT_EQ(QVClipItemGetTransitionPoint(sequence_, &dissolve, &point), 0);
    EXPECT_EQ(point, c.point) << "alignment " << c.alignment;
  }
  QVMemoryPtrRelease(t);
}

TEST_F(ItemTreeTest, SourceTimesAndTimecodes) {
  const QVItemSpec a = Spec(1, 1, 1);
  const QVItemSpec c = Spec(1, 1, 4);
  const QVItemSpec title = Spec(1, 2, 1);
  double src = 0;
  // C runs at 50%, so item time 40 gives source 0.5 × 40 = 20. The flags are passed as they stand.
  ASSERT_EQ(QVClipItemGetSourceTime(sequence_, &c, 0, 40.0, &src, 0x8420), 0);
  EXPECT_EQ(src, 20.0);  // speed x item time
  ASSERT_EQ(QVClipItemGetSourceTime(sequence_, &a, 0, 10.0, &src, 0x420), 0);
  EXPECT_EQ(src, 10.0);
  double tc = 0;
  ASSERT_EQ(QVClipItemGetSourceTimecode(sequence_, &a, 0, &tc, 0x8000), 0);
  // A's source timecode is 108000 frames, and C's source counts from 17982 in drop-frame at base
  // 2997, while A's is non-drop.
  EXPECT_EQ(tc, 108000.0);
  ASSERT_EQ(QVClipItemGetSourceTimecode(sequence_, &c, 0, &tc, 0x8000), 0);
  EXPECT_EQ(tc, 17982.0);
  ASSERT_EQ(QVClipItemGetSourceTimecode(sequence_, &title, 0, &tc, 0x8000), 0);
  EXPECT_EQ(tc, 0.0);

  QVTimeValue start{};
  ASSERT_EQ(QVClipItemGetMedia(sequence_, &c, 0, &start, 0), 0);
  EXPECT_EQ(start.frames, 17982.0);
  EXPECT_EQ(start.base, 2997);
  EXPECT_EQ(start.drop, 1);
  ASSERT_EQ(QVClipItemGetMedia(sequence_, &a, 0, &start, 0), 0);
  EXPECT_EQ(start.base, 2997);
  EXPECT_EQ(start.drop, 0);
}

TEST_F(ItemTreeTest, SpeedPropertiesAndNames) {
  const struct {
    QVItemSpec spec;
    float speed;
    bool generated, active;
    uint32_t bits;
    const char* source_name;
  } cases[] = {
      {{1, 1, 1}, 1.0f, false, false, 0, "A001.mov"},
      {{1, 1, 4}, 0.5f, false, false, 0, "C003.mov"},
      {{1, 2, 1}, 1.0f, false, false, kQVItemPropertyStill, "Title.png"},
  };
  for (const auto& c : cases) {
    QVDictInt* item = QVClipGetItemAtSpec(sequence_, &c.spec);
    ASSERT_NE(item, nullptr);
    uint8_t reversed = 9;
    float speed = -1;
    int32_t blend = 9, variable = 9;
    // Blend and variable are reported as 0 for every item here.
    ASSERT_EQ(QVClipItemGetSpeed(item, &reversed, &speed, &blend, &variable, 0), 0);
    EXPECT_EQ(speed, c.speed);
    EXPECT_EQ(reversed, 0);
    EXPECT_EQ(blend, 0);
    EXPECT_EQ(variable, 0);
    EXPECT_EQ(QVClipItemIsGenerated(item), c.generated);
    EXPECT_EQ(QVClipItemIsActive(item), c.active);
    uint32_t bits = 0xFF;
    // Only the still title reports kQVItemPropertyStill among the bits asked for.
    ASSERT_EQ(QVClipItemGetPropertyBits(item, 0x42, &bits), 0);
    EXPECT_EQ(bits, c.bits);
    // The source name is the file's name with its extension.
    char* name = QVClipItemGetSourceName(item);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.source_name);
    QVMemoryPtrRelease(name);
    QVMemoryPtrRelease(item);
  }
  // A speed stored negative is a reversed item of that absolute speed.
  QVDictInt* item = QVClipGetItemAtSpec(sequence_, &cases[1].spec);
  const float reverse = -2.0f;
  // A stored speed of -2 reads back as reversed at speed 2. Null blend and variable pointers are
  // accepted.
  ASSERT_EQ(QVDictSetValue(item, &reverse, kQVTypeFloat32, "speed"), 0);
  uint8_t reversed = 0;
  float speed = 0;
  ASSERT_EQ(QVClipItemGetSpeed(item, &reversed, &speed, nullptr, nullptr, 0), 0);
  EXPECT_EQ(reversed, 1);
  EXPECT_EQ(speed, 2.0f);
  QVMemoryPtrRelease(item);
}

TEST_F(ItemTreeTest, TracksTargetsAndCounts) {
  EXPECT_EQ(QVClipGetTrackCount(sequence_, 1), 2);
  EXPECT_EQ(QVClipGetTrackCount(sequence_, 2), 2);
  EXPECT_EQ(QVClipGetTargetTrack(sequence_, 1, 1), 1);
  EXPECT_TRUE(QVClipIsSequence(sequence_));
  QVDictInt* v1 = QVClipGetTrack(sequence_, 1, 1);
  ASSERT_NE(v1, nullptr);
  // The V1 count includes the transition at index 2.
  EXPECT_EQ(QVTrackGetItemCount(v1), 4);  // the transition is an item
  QVDictInt* second = QVTrackGetItem(v1, 2);
  int32_t type = 0;
  EXPECT_EQ(QVDictGetValue(second, &type, kQVTypeInt32, "type"), 0);
  EXPECT_EQ(type, kQVItemTypeTransition);
  QVMemoryPtrRelease(second);
  QVMemoryPtrRelease(v1);
  const QVItemSpec track{1, 1, 1};
  // 95 lies in the dissolve, where A's tail is item 1; at 110 item 3 (B) answers, and past the end
  // the answer is 0 or less.
  EXPECT_EQ(QVTrackGetItemAtTime(sequence_, &track, 95.0), 1);   // inside A's tail
  EXPECT_EQ(QVTrackGetItemAtTime(sequence_, &track, 110.0), 3);  // B from its own start
  EXPECT_LE(QVTrackGetItemAtTime(sequence_, &track, 999.0), 0);
  QVDictInt* pal = kv::host::FindItemByName(project_, "PAL 30 timecode");
  // 0 means the sequence has no target track set.
  EXPECT_EQ(QVClipGetTargetTrack(pal, 1, 1), 0);  // none set
  QVMemoryPtrRelease(pal);
}

TEST_F(ItemTreeTest, MediaFilesAreSharedRecords) {
  const QVItemSpec video = Spec(1, 1, 1);
  const QVItemSpec audio = Spec(2, 1, 1);
  QVDictInt* v = QVClipGetItemAtSpec(sequence_, &video);
  QVDictInt* a = QVClipGetItemAtSpec(sequence_, &audio);
  QVFileRec* fv = nullptr;
  QVFileRec* fa = nullptr;
  ASSERT_EQ(QVDictGetValue(v, &fv, kQVTypeFileRec, "file"), 0);
  ASSERT_EQ(QVDictGetValue(a, &fa, kQVTypeFileRec, "file"), 0);
  // The video and audio items of Clip A hold the same record pointer.
  EXPECT_EQ(fv, fa);  // one record per media file
  char* reel = nullptr;
  QVTimecodeRec r{};
  // The reel and start timecode come from the file record itself.
  ASSERT_EQ(QVTimecodeGetForFile(fv, 0, &r, &reel, kQVTimecodeWantReel), 0);
  EXPECT_STREQ(reel, "A001");
  EXPECT_EQ(r.frames, 108000.0);
  EXPECT_EQ(r.timeBase, 30);
  EXPECT_EQ(r.ntsc, 1);
  QVMemoryPtrRelease(reel);
  char* shown = nullptr;
  // Flag 1 gives the name with its extension and 0 without.
  ASSERT_EQ(QVFileRecGetDisplayName(fv, 1, &shown), 0);
  EXPECT_STREQ(shown, "A001.mov");
  QVMemoryPtrRelease(shown);
  ASSERT_EQ(QVFileRecGetDisplayName(fv, 0, &shown), 0);
  EXPECT_STREQ(shown, "A001");
  QVMemoryPtrRelease(shown);
  EXPECT_TRUE(QVFileRecIsKind(fv, kQVFileKindBoth));
  QVDictInt* props = QVFileRecGetDict(fv);
  int32_t channels = 0;
  EXPECT_EQ(QVDictGetValueAtPath(props, &channels, kQVTypeInt32, "audio", 1, "channels", 0), 0);
  EXPECT_EQ(channels, 2);
  QVMemoryPtrRelease(props);
  // The same file through its specification: the same record.
  QVFileSpec spec{};
  ASSERT_EQ(QVFileRecGetFileSpec(fv, &spec), 0);
  QVFileRec* again = nullptr;
  // Asking again by spec returns the already-open record rather than a new one.
  ASSERT_EQ(QVFileRecFromFileSpec(&spec, "VZMRead", 0, &again), 0);
  EXPECT_EQ(again, fv);
  QVMemoryPtrRelease(again);
  QVMemoryPtrRelease(fv);
  QVMemoryPtrRelease(fa);
  QVMemoryPtrRelease(v);
  QVMemoryPtrRelease(a);
}

TEST_F(ItemTreeTest, MediaKindsAndReels) {
  const struct {
    QVItemSpec spec;
    int32_t kind;
    const char* reel;  // null: the file has none
  } cases[] = {
      {{1, 1, 1}, kQVMediaMovie, "A001"},
      {{1, 1, 4}, kQVMediaMovie, "C003 long-name!"},
      {{1, 2, 1}, kQVMediaStill, nullptr},
      {{2, 2, 1}, kQVMediaMovie, "MUSIC"},
  };
  for (const auto& c : cases) {
    QVDictInt* item = QVClipGetItemAtSpec(sequence_, &c.spec);
    QVMediaRef* ref = QVMediaRefFromDict(item, "file", 0);
    ASSERT_NE(ref, nullptr);
    int32_t kind = -1;
    EXPECT_TRUE(QVMediaRefGetKind(ref, &kind));
    EXPECT_EQ(kind, c.kind);
    QVMemoryPtrRelease(ref);
    QVFileRec* file = nullptr;
    ASSERT_EQ(QVDictGetValue(item, &file, kQVTypeFileRec, "file"), 0);
    char* reel = nullptr;
    // The title still has no reel, so the call answers kQVErrAbsent and leaves the reel null.
    const int32_t err = QVTimecodeGetForFile(file, 0, nullptr, &reel, kQVTimecodeWantReel);
    if (c.reel == nullptr) {
      EXPECT_EQ(err, kQVErrAbsent);
      EXPECT_EQ(reel, nullptr);
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_STREQ(reel, c.reel);
    }
    QVMemoryPtrRelease(reel);
    QVMemoryPtrRelease(file);
    QVMemoryPtrRelease(item);
  }
}

// Offline media are what their description says: one whose picture is marked still (the
// graphic a list names) is a still image, as a still file on disk is, so its items walk as
// stills and graphics do; one without the mark is a movie.
TEST_F(ItemTreeTest, OfflineMediaMarkedStillAreAStillImage) {
  // The same offline file is built twice, differing only in the still mark, so the mark alone
  // decides the media kind.
  for (const bool still : {true, false}) {
    SCOPED_TRACE(still ? "marked still" : "not marked");
    QVFileSpec spec{};
    spec.kind = kQVFileSpecOffline;
    ASSERT_EQ(QVFileSpecSetName(&spec, "LOWERTHIRD.PNG", 1), 0);
    QVFileRec* file = nullptr;
    ASSERT_EQ(QVFileRecFromFileSpec(&spec, nullptr, 0, &file), 0);
    QVDictInt* props = QVFileRecGetDict(file);
    const int32_t flags = kQVMediaHasVideo;
    const int32_t width = 720;
    EXPECT_EQ(QVDictSetValue(props, &flags, kQVTypeInt32, "flags"), 0);
    // The picture's description, as the import of a list writes one.
    EXPECT_EQ(
        QVDictBuild(props, "video", 0, -22, -1, 0, -23, "width", &width, kQVTypeInt32, 0, 0, 0), 0);
    if (still) {
      // The still key is a flag with no value.
      EXPECT_EQ(QVDictSetValueAtPath(props, nullptr, kQVTypeFlag, "video", 1, "still", 0), 0);
    }
    QVMemoryPtrRelease(props);
    // QVMediaRefFromDict reads a dict key, so the record is put in a holder dict.
    QVDictInt* holder = QVDictCreate(0);
    ASSERT_EQ(QVDictSetValue(holder, &file, kQVTypeFileRec, "file"), 0);
    QVMediaRef* ref = QVMediaRefFromDict(holder, "file", 0);
    ASSERT_NE(ref, nullptr);
    int32_t kind = -1;
    EXPECT_TRUE(QVMediaRefGetKind(ref, &kind));
    EXPECT_EQ(kind, still ? kQVMediaStill : kQVMediaMovie);
    QVMemoryPtrRelease(ref);
    QVMemoryPtrRelease(holder);
    QVMemoryPtrRelease(file);
  }
}

TEST_F(ItemTreeTest, TheSoundFileTellsItsFormat) {
  const QVItemSpec music = Spec(2, 2, 1);
  QVDictInt* item = QVClipGetItemAtSpec(sequence_, &music);
  QVFileRec* file = nullptr;
  ASSERT_EQ(QVDictGetValue(item, &file, kQVTypeFileRec, "file"), 0);
  QVDictInt* props = QVFileRecGetDict(file);
  double rate = 0;
  int32_t channels = 0;
  EXPECT_EQ(QVDictGetValues(props, "audio", 1, 0, "sampleRate", &rate, kQVTypeFloat64, "channels",
                            &channels, kQVTypeInt32, 0),
            0);
  // The sound file reports 8000 Hz in two channels and counts as audio only.
  EXPECT_EQ(rate, 8000.0);
  EXPECT_EQ(channels, 2);
  EXPECT_TRUE(QVFileRecIsKind(file, kQVFileKindAudio));
  EXPECT_FALSE(QVFileRecIsKind(file, kQVFileKindVideo));
  QVMemoryPtrRelease(props);
  QVMemoryPtrRelease(file);
  QVMemoryPtrRelease(item);
}

TEST_F(ItemTreeTest, TimecodeRecordsOfSequencesAndItems) {
  QVTimecodeRec r{};
  // The sequence starts at 107892 frames, drop-frame at 30 NTSC.
  ASSERT_EQ(QVTimecodeGetForClip(sequence_, nullptr, 0, &r, 0, 0x4020), 0);
  EXPECT_EQ(r.frames, 107892.0);
  EXPECT_EQ(r.timeBase, 30);
  EXPECT_EQ(r.ntsc, 1);
  EXPECT_EQ(r.frameBase, 30);
  EXPECT_EQ(r.displayFormat, kQVTimecodeDrop);
  QVTimeValue t{};
  // As a time value, the same start has base 2997 with drop set, and FromFrames turns it back into
  // the same 30 NTSC drop record.
  ASSERT_EQ(QVTimecodeToTime(&r, &t, 0), 0);
  EXPECT_EQ(t.frames, 107892.0);
  EXPECT_EQ(t.base, 2997);
  EXPECT_EQ(t.drop, 1);
  QVTimecodeRec back{};
  ASSERT_EQ(QVTimecodeFromFrames(&t, &back, 1), 0);
  EXPECT_EQ(back.timeBase, 30);
  EXPECT_EQ(back.ntsc, 1);
  EXPECT_EQ(back.displayFormat, kQVTimecodeDrop);

  const QVItemSpec c = Spec(1, 1, 4);
  ASSERT_EQ(QVTimecodeGetForClip(sequence_, &c, 0, &r, 0, 0x4020), 0);
  EXPECT_EQ(r.frames, 17982.0);
  EXPECT_EQ(r.displayFormat, kQVTimecodeDrop);
  const QVItemSpec none = Spec(1, 1, 40);
  EXPECT_EQ(QVTimecodeGetForClip(sequence_, &none, 0, &r, 0, 0), kQVErrNoItem);

  // A 25 fps sequence whose timecode counts at 30: the record says so.
  QVDictInt* pal = kv::host::FindItemByName(project_, "PAL 30 timecode");
  // PAL counts timecode at 30 while its framebase stays 25.
  ASSERT_EQ(QVTimecodeGetForClip(pal, nullptr, 2, &r, 0, 0x4020), 0);
  EXPECT_EQ(r.timeBase, 30);
  int32_t framebase = 0;
  EXPECT_EQ(QVDictGetValue(pal, &framebase, kQVTypeInt32, "framebase"), 0);
  EXPECT_EQ(framebase, 25);
  QVMemoryPtrRelease(pal);

  char* text = nullptr;
  // 107892 frames is one hour in drop-frame counting. 1800 more frames is one minute at 30, and at
  // minute one drop-frame skips labels ;00 and ;01, so the text is 01:01:00;02.
  ASSERT_EQ(QVTimecodeToText(sequence_, 0, 0, 1800.0, &text, 0), 0);
  EXPECT_STREQ(text, "01:01:00;02");
  QVMemoryPtrRelease(text);
}

TEST_F(ItemTreeTest, SettingAClipTimecodeIsUndone) {
  QVTimecodeRec r{};
  ASSERT_EQ(QVTimecodeGetForClip(sequence_, nullptr, 0, &r, 0, 0), 0);
  ASSERT_EQ(QVUndoBegin(0, 1, 0), 0);
  QVTimecodeRec changed = r;
  changed.frames = 5;
  // The change is made inside an undo group, and it reads back as 5 before the group ends.
  ASSERT_EQ(QVTimecodeSetForClip(sequence_, 0, 2, &changed, 0, 0), 0);
  QVTimecodeRec now{};
  ASSERT_EQ(QVTimecodeGetForClip(sequence_, nullptr, 0, &now, 0, 0), 0);
  EXPECT_EQ(now.frames, 5.0);
  // After QVUndoEnd with these arguments the sequence reads its old start again.
  ASSERT_EQ(QVUndoEnd(0, 0), 0);
  ASSERT_EQ(QVTimecodeGetForClip(sequence_, nullptr, 0, &now, 0, 0), 0);
  EXPECT_EQ(now.frames, 107892.0);
}

TEST_F(ItemTreeTest, KeyframesInterpolateLinearlyAndHoldAtTheEnds) {
  QVDictInt* list = QVDictCreateList(0, 3, 0);
  const double when[] = {10, 20};
  const float level[] = {0.0f, 1.0f};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(QVDictBuild(list, -1, 0, -23, "when", &when[i], kQVTypeFloat64, "value", &level[i],
                          kQVTypeFloat32, 0, 0),
              0);
  }
  const struct {
    double t;
    float want;
  } cases[] = {{0, 0.0f}, {10, 0.0f}, {15, 0.5f}, {20, 1.0f}, {99, 1.0f}};
  for (const auto& c : cases) {
    float v = -1;
    int scratch = 0;
    ASSERT_EQ(QVKeyframeInterpolate(list, c.t, 10, &v, &scratch), 0);
    EXPECT_FLOAT_EQ(v, c.want) << c.t;
  }
  QVDictInt* empty = QVDictCreateList(0, 0, 0);
  float v = 0;
  // An empty list answers kQVErrAbsent; a null scratch pointer is accepted.
  EXPECT_EQ(QVKeyframeInterpolate(empty, 1, 1, &v, nullptr), kQVErrAbsent);
  QVMemoryPtrRelease(empty);
  QVMemoryPtrRelease(list);
}

TEST_F(ItemTreeTest, AudioLevels) {
  EXPECT_DOUBLE_EQ(QVAudioLevelToDB(1.0), 0.0);
  // 20 × log10(0.5) ≈ -6.0206. Zero and negative levels give -96.
  EXPECT_NEAR(QVAudioLevelToDB(0.5), -6.0206, 1e-4);
  EXPECT_DOUBLE_EQ(QVAudioLevelToDB(0.0), -96.0);
  EXPECT_DOUBLE_EQ(QVAudioLevelToDB(-1.0), -96.0);
  EXPECT_NEAR(QVAudioLevelFromDB(-6.0206), 0.5, 1e-5);
}

TEST_F(ItemTreeTest, TheProjectBringsItsPresetsAndFrontWindow) {
  // The project names its sequence as the front window: a timeline.
  QVDictInt* sel = QVSelectionGet(1, 0, 1);
  ASSERT_NE(sel, nullptr);
  QVDictInt* first = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(sel, &first, kQVTypeDict, "children", 1, 0), 0);
  EXPECT_EQ(first, sequence_);
  QVMemoryPtrRelease(first);
  QVMemoryPtrRelease(sel);
  // The project's own preset is found by name, with its audio depth of 24.
  QVDictInt* preset = QVPresetGetByName(1, "Test 25");
  ASSERT_NE(preset, nullptr);
  int32_t depth = 0;
  EXPECT_EQ(QVDictGetValueAtPath(preset, &depth, kQVTypeInt32, "thePreset", "final",
                                 "VZAudioFormat", "audioDepth", 0),
            0);
  EXPECT_EQ(depth, 24);
  QVMemoryPtrRelease(preset);
  // Its effects join the host's libraries.
  char* name = nullptr;
  // The project's effects and transitions can be read from the host's root tree.
  ASSERT_EQ(QVDictGetValueAtPath(-1, &name, kQVTypeString, "effects", "Blur", "name", 0), 0);
  EXPECT_STREQ(name, "Blur");
  QVMemoryPtrRelease(name);
  int32_t wipe = 0;
  ASSERT_EQ(
      QVDictGetValueAtPath(-1, &wipe, kQVTypeInt32, "transitions", "video", "Wipe", "wipecode", 0),
      0);
  EXPECT_EQ(wipe, 1);
}

TEST_F(ItemTreeTest, TheSequenceOfATrackItem) {
  const QVItemSpec music = Spec(2, 2, 1);
  QVDictInt* item = QVClipGetItemAtSpec(sequence_, &music);
  // A track item and the sequence itself both lead to the sequence, while the project has none.
  QVDictInt* seq = QVSelectionGetSequence(item);
  EXPECT_EQ(seq, sequence_);
  QVMemoryPtrRelease(seq);
  seq = QVSelectionGetSequence(sequence_);
  EXPECT_EQ(seq, sequence_);
  QVMemoryPtrRelease(seq);
  EXPECT_EQ(QVSelectionGetSequence(project_), nullptr);
  QVMemoryPtrRelease(item);
}

TEST_F(ItemTreeTest, InjectedFailuresReachTheCaller) {
  kv::host::InjectFailure("QVClipIterateItems", kQVErrMemory);
  std::vector<Walked> got;
  // An injected failure is returned before any item reaches Collect.
  EXPECT_EQ(QVClipIterateItems(sequence_, Collect, &got, 0, 0, 0xc10), kQVErrMemory);
  EXPECT_TRUE(got.empty());
  kv::host::InjectFailure("QVClipGetItemAtSpec", 0);
  const QVItemSpec a = Spec(1, 1, 1);
  // An injected 0 makes the lookup give null.
  EXPECT_EQ(QVClipGetItemAtSpec(sequence_, &a), nullptr);
  kv::host::InjectFailure("QVFileSpecGetDisplayName", kQVErrFileNotFound);
  QVFileSpec spec{};
  ASSERT_EQ(kv::files::SpecFromPath(root_ + "/x", &spec), 0);
  char* path = nullptr;
  EXPECT_EQ(QVFileSpecGetDisplayName(&spec, &path), kQVErrFileNotFound);
  // A failed display-name call leaves the output pointer null.
  EXPECT_EQ(path, nullptr);
}

TEST_F(ItemTreeTest, SavedAndReopenedTheTreeIsTheSame) {
  const std::string copy = root_ + "/copy.kvproj";
  ASSERT_EQ(kv::host::SaveProject(project_, copy), 0);
  QVDictInt* reopened = nullptr;
  ASSERT_EQ(kv::host::OpenProject(copy, &reopened), 0);
  QVDictInt* seq = kv::host::FindItemByName(reopened, "Cut and Dissolve");
  std::vector<Walked> got;
  // The reopened sequence walks the same as the original.
  ASSERT_EQ(QVClipIterateItems(seq, Collect, &got, 0, 0, 0xc10), 0);
  ExpectWalk(got, std::vector<Walked>(std::begin(kWalk), std::end(kWalk)));
  // The media files are the records already open.
  const QVItemSpec a = Spec(1, 1, 1);
  QVDictInt* x = QVClipGetItemAtSpec(sequence_, &a);
  QVDictInt* y = QVClipGetItemAtSpec(seq, &a);
  QVFileRec* fx = nullptr;
  QVFileRec* fy = nullptr;
  QVDictGetValue(x, &fx, kQVTypeFileRec, "file");
  QVDictGetValue(y, &fy, kQVTypeFileRec, "file");
  // Reopening shares the file records that are already open.
  EXPECT_EQ(fx, fy);
  for (void* p : {static_cast<void*>(fx), static_cast<void*>(fy), static_cast<void*>(x),
                  static_cast<void*>(y), static_cast<void*>(seq), static_cast<void*>(reopened)}) {
    QVMemoryPtrRelease(p);
  }
}

TEST(ItemTreeFiles, AMissingMediaFileOpensAsOfflineMedia) {
  const kv_test::ScratchFolder scratch;
  const std::string& root = scratch.path();
  // A plain TEST, so it starts the host and fetches the suites itself, and quits before the leak
  // check.
  kv::host::Settings s;
  s.root = root;
  ASSERT_EQ(kv::host::Start(s), 0);
  ASSERT_EQ(kvtest::FetchAllSuites(), 0);
  std::string text = kvtest::ReadFile(kProject);
  // The copy lies where the media folder is not.
  const std::string copy = root + "/moved.kvproj";
  // The copy sits in a scratch folder without the media beside it, so the files cannot be found.
  kvtest::WriteFile(copy, text);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(copy, &project), 0);
  QVDictInt* seq = kv::host::FindItemByName(project, "Cut and Dissolve");
  const QVItemSpec a{1, 1, 1};
  QVDictInt* item = QVClipGetItemAtSpec(seq, &a);
  QVFileRec* file = nullptr;
  ASSERT_EQ(QVDictGetValue(item, &file, kQVTypeFileRec, "file"), 0);
  QVFileSpec spec{};
  ASSERT_EQ(QVFileRecGetFileSpec(file, &spec), 0);
  EXPECT_EQ(spec.kind, kQVFileSpecOffline);
  QVDictInt* props = QVFileRecGetDict(file);
  uint8_t offline = 0;
  EXPECT_EQ(QVDictGetValue(props, &offline, kQVTypeBool, "offline"), 0);
  EXPECT_EQ(offline, 1);
  bool logged = false;
  for (const std::string& line : kv::host::UiLog()) {
    // The missing file is reported in the UI log.
    logged = logged || line.find("A001.mov is missing") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  for (void* p : {static_cast<void*>(props), static_cast<void*>(file), static_cast<void*>(item),
                  static_cast<void*>(seq), static_cast<void*>(project)}) {
    QVMemoryPtrRelease(p);
  }
  kv::host::Quit();
  // The log is cleared so later tests do not see these lines.
  kv::host::ClearUiLog();
  EXPECT_EQ(kv::core::LiveBlocks(), 0u);
}

}  // namespace

namespace {

int32_t Count(QVDictInt*, int* n, ItemIterateInfoRec* info) {
  *n += info->kind == kQVItemKindAudio ? 100 : 1;
  return 0;
}

// The demo project: every media file where the project says, video on two
// tracks (an upper-track still), audio on two tracks.
TEST(ItemTreeExamples, TheListDemoProjectOpensWithItsMedia) {
  const kv_test::ScratchFolder scratch;
  const std::string& root = scratch.path();
  kv::host::Settings s;
  s.root = root;
  ASSERT_EQ(kv::host::Start(s), 0);
  ASSERT_EQ(kvtest::FetchAllSuites(), 0);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(KV_EXAMPLES_DIR "/edl-demo.kvproj", &project), 0);
  // Opening the demo writes no line starting with "E ".
  for (const std::string& line : kv::host::UiLog())
    EXPECT_EQ(line.rfind("E ", 0), std::string::npos) << line;
  QVDictInt* sel = QVSelectionGet(1, 0, 1);
  QVDictInt* seq = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(sel, &seq, kQVTypeDict, "children", 1, 0), 0);
  int n = 0;
  ASSERT_EQ(QVClipIterateItems(seq, Count, &n, 0, 0, 0xc10), 0);
  EXPECT_EQ(n, 4 + 300);  // four video items, three audio items
  EXPECT_EQ(QVClipGetTrackCount(seq, 1), 2);
  EXPECT_EQ(QVClipGetTrackCount(seq, 2), 2);
  QVMemoryPtrRelease(seq);
  QVMemoryPtrRelease(sel);
  QVMemoryPtrRelease(project);
  kv::host::Quit();
  kv::host::ClearUiLog();
  EXPECT_EQ(kv::core::LiveBlocks(), 0u);
}

}  // namespace

namespace {

class ItemTreeFilesTest : public kvtest::HostTest {
 protected:
  void TearDown() override {
    HostTest::TearDown();
    // Every test in this fixture must leave no live blocks.
    EXPECT_EQ(kv::core::LiveBlocks(), 0u);
  }
};

// A project folder moves as a whole: media inside it are saved relative.
TEST_F(ItemTreeFilesTest, MediaBesideTheProjectAreSavedRelative) {
  const std::string folder = root_ + "/proj";
  std::filesystem::create_directories(folder);
  // The media are copied into the project folder so that they lie beside the project.
  std::filesystem::copy(KV_TEST_DATA "/kavanta/media", folder + "/media");
  kvtest::WriteFile(folder + "/p.kvproj", kvtest::ReadFile(kProject));
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(folder + "/p.kvproj", &project), 0);
  ASSERT_EQ(kv::host::SaveProject(project, folder + "/saved.kvproj"), 0);
  const std::string saved = kvtest::ReadFile(folder + "/saved.kvproj");
  // Media inside the folder are saved by relative path, the absolute folder appears nowhere, and
  // the reel text is kept.
  EXPECT_NE(saved.find("\"path\": \"media/A001.mov\""), std::string::npos);
  EXPECT_EQ(saved.find(folder + "/media"), std::string::npos);
  EXPECT_NE(saved.find("\"reel\": \"C003 long-name!\""), std::string::npos);
  QVMemoryPtrRelease(project);
}

struct BadMedia {
  const char* label;
  const char* value;  // the "v" of a type-12 value
};
const BadMedia kBadMedia[] = {
    {"no path", R"({"reel": "X"})"},
    {"an empty path", R"({"path": ""})"},
    {"a reel that is no text", R"({"path": "/x.mov", "reel": 7})"},
    {"offline without a name", R"({"offline": true})"},
    {"a timecode with a negative count", R"({"path": "/x.mov", "startTimecode": {"frames": -5}})"},
    {"a timecode without a rate", R"({"path": "/x.mov", "startTimecode": {"timeBase": 0}})"},
    {"properties that are a list", R"({"path": "/x.mov", "props": {"t": 0, "list": []}})"},
    {"not an object", R"("x.mov")"},
};

TEST_F(ItemTreeFilesTest, MalformedMediaDescriptionsRefuseTheProject) {
  for (const BadMedia& c : kBadMedia) {
    SCOPED_TRACE(c.label);
    const std::string path = root_ + "/bad.kvproj";
    // The bad value becomes the "v" of a type-12 "file" entry, and the string closes every brace
    // it opens.
    kvtest::WriteFile(path, std::string(R"({"format": "kavanta project", "version": 1, "project":
      {"t": 0, "dict": {"name": {"t": 31, "v": "P"}, "file": {"t": 12, "v": )") +
                                c.value + "}}}}");
    QVDictInt* project = nullptr;
    // Any one malformed description refuses the whole project and leaves the output null.
    EXPECT_EQ(kv::host::OpenProject(path, &project), kQVErrBadArgument);
    EXPECT_EQ(project, nullptr);
  }
}

}  // namespace
