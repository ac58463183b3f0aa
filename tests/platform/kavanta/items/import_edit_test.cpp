// Sequences from presets, tracks, clips from media (offline media from
// kind-4 specifications), still clips, in and out, and QVEditAddFull
// placing items as an editor overwrites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/kavanta/items/import_fixture.h"
#include "tests/support/case_names.h"

namespace kvtest {
namespace {

using ImportEditTest = ImportHostTest;

// ---------------------------------------------------------------------------
// Sequences and tracks.

struct PresetCase {
  // Preset name handed to QVSequenceCreate. The other three fields are the framebase, ntscrate
  // flag and width the new sequence must report for that preset.
  const char* preset;
  int32_t framebase;
  bool ntsc;
  int32_t width;
};
// An NTSC rate is a whole framebase plus the ntsc flag. "DV NTSC" expects framebase 30 with the
// flag set, and "23.98 fps" expects 24 with the flag set, so the two 24 rows differ only in the
// flag.
const PresetCase kPresetCases[] = {
    {"DV NTSC 48 kHz", 30, true, 720},
    {"DV PAL 48 kHz", 25, false, 720},
    {"24 fps 48 kHz", 24, false, 720},
    {"23.98 fps 48 kHz", 24, true, 720},
};

TEST_F(ImportEditTest, ASequenceTakesItsPresetsRateAndHasOneTrackOfEachKind) {
  for (const PresetCase& c : kPresetCases) {
    SCOPED_TRACE(c.preset);
    QVDictInt* s = QVSequenceCreate("Title", c.preset, 1, 0, 0);
    ASSERT_NE(s, nullptr);
    int32_t subtype = 0, framebase = 0, width = 0;
    // ntsc starts at 9 and duration at -5.0, so the later checks for a 0/1 flag and 0.0 prove that
    // QVDictGetValues really wrote them.
    uint8_t ntsc = 9;
    double duration = -5.0, in = 0.0, out = 0.0;
    char* name = nullptr;
    // Each key is followed by its out-pointer and type, and a trailing 0 ends the list. A single 0
    // result stands for all eight reads together.
    EXPECT_EQ(
        QVDictGetValues(s, 0, "subtype", &subtype, kQVTypeInt32, "framebase", &framebase,
                        kQVTypeInt32, "ntscrate", &ntsc, kQVTypeBool, "width", &width, kQVTypeInt32,
                        "duration", &duration, kQVTypeFloat64, "in", &in, kQVTypeFloat64, "out",
                        &out, kQVTypeFloat64, "name", &name, kQVTypeString, 0),
        0);
    EXPECT_EQ(subtype, 20);
    EXPECT_EQ(framebase, c.framebase);
    EXPECT_EQ(ntsc != 0, c.ntsc);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(duration, 0.0);
    // A new sequence has no in or out marked. -1.0 is the same value QVClipSetInOut takes to clear
    // them further down.
    EXPECT_EQ(in, -1.0);
    EXPECT_EQ(out, -1.0);
    EXPECT_STREQ(name, "Title");
    // Strings read out of a dictionary belong to the caller and go back through
    // QVMemoryPtrRelease.
    QVMemoryPtrRelease(name);
    EXPECT_EQ(QVClipGetTrackCount(s, kQVTrackVideo), 1);
    EXPECT_EQ(QVClipGetTrackCount(s, kQVTrackAudio), 1);
    // markers starts at -1 so that the expected 0 proves the count was written, not left alone.
    int32_t markers = -1;
    EXPECT_EQ(QVDictCountAtPath(s, 0, &markers, "markers", 0), 0);
    EXPECT_EQ(markers, 0);
    // This sequence was made here, so it is released here. The fixture's seq_ is a separate
    // sequence.
    QVMemoryPtrRelease(s);
  }
}

// Each bad input gives a null sequence rather than an error code: an unknown preset, a null name
// or a null preset.
TEST_F(ImportEditTest, NoSequenceForAnUnknownPresetOrAMissingName) {
  EXPECT_EQ(QVSequenceCreate("Title", "No such preset", 1, 0, 0), nullptr);
  EXPECT_EQ(QVSequenceCreate(nullptr, "DV NTSC 48 kHz", 1, 0, 0), nullptr);
  EXPECT_EQ(QVSequenceCreate("Title", nullptr, 1, 0, 0), nullptr);
}

TEST_F(ImportEditTest, TracksAreAppendedEmpty) {
  // seq_ starts with one track of each kind. After one more video track and three more audio
  // tracks, the counts are 1+1=2 and 1+3=4.
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackVideo, 3, 0), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackAudio, 3, 0), 0);
  EXPECT_EQ(QVClipGetTrackCount(seq_, kQVTrackVideo), 2);
  EXPECT_EQ(QVClipGetTrackCount(seq_, kQVTrackAudio), 4);
  // Track indices start at 1, so index 4 is the last of the four audio tracks.
  QVDictInt* t = QVClipGetTrack(seq_, kQVTrackAudio, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QVTrackGetItemCount(t), 0);
  QVMemoryPtrRelease(t);
  EXPECT_EQ(QVSequenceAddTrack(seq_, 3, 3, 0), kQVErrBadArgument);
  EXPECT_EQ(QVSequenceAddTrack(nullptr, kQVTrackVideo, 3, 0), kQVErrBadArgument);
}

// ---------------------------------------------------------------------------
// Offline media and clips made from media.

TEST_F(ImportEditTest, OfflineMediaFromAKind4SpecificationIsNeverShared) {
  // Both records come from the same name, duration, flags, channels, reel and start frame. The
  // distinct pointers show that creating offline media does not look up and reuse an earlier
  // record.
  QVFileRec* a = Offline("REEL 1", 300.0, 3, 2, "001", 108000.0);
  QVFileRec* b = Offline("REEL 1", 300.0, 3, 2, "001", 108000.0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  bool offline = false;
  // The record's dictionary is released after reading, like any value fetched from the host.
  QVDictInt* d = QVFileRecGetDict(a);
  EXPECT_EQ(QVDictGetValueAtPath(d, &offline, kQVTypeBool, "offline", 0), 0);
  EXPECT_TRUE(offline);
  QVMemoryPtrRelease(d);
  QVTimecodeRec r{};
  char* reel = nullptr;
  // The reel "001" and start frame 108000 given to Offline come back through the timecode call.
  // The reel string is the caller's to release.
  ASSERT_EQ(QVTimecodeGetForFile(a, 2, &r, &reel, 0x10), 0);
  EXPECT_STREQ(reel, "001");
  EXPECT_EQ(r.frames, 108000.0);
  QVMemoryPtrRelease(reel);
}

TEST_F(ImportEditTest, AMasterClipHasAVideoTrackAndOneAudioTrackPerChannel) {
  struct Case {
    int32_t flags;
    int32_t channels;
    int32_t video_tracks;
    int32_t audio_tracks;
  };
  // Each case is {flags, channels, video tracks, audio tracks}. Flags 1 with 0 channels still
  // yields one audio track, while flags 2 with 0 channels yields none, so the audio track count
  // follows the flags as well as the channel count.
  const Case cases[] = {{3, 2, 1, 2}, {2, 0, 1, 0}, {1, 1, 0, 1}, {1, 0, 0, 1}, {1, 4, 0, 4}};
  for (const Case& c : cases) {
    // The trace label packs flags and channels into one number, for example 14 for flags 1 with
    // four channels.
    SCOPED_TRACE(c.flags * 10 + c.channels);
    QVFileRec* file = Offline("CLIP", 250.0, c.flags, c.channels);
    QVDictInt* clip = ClipOf(file);
    ASSERT_NE(clip, nullptr);
    int32_t subtype = 0;
    double duration = 0.0;
    char* name = nullptr;
    QVFileRec* held = nullptr;
    // The clip's "file" value is the very record it was made from, compared by pointer. It is
    // released like the name.
    EXPECT_EQ(QVDictGetValues(clip, 0, "subtype", &subtype, kQVTypeInt32, "duration", &duration,
                              kQVTypeFloat64, "name", &name, kQVTypeString, "file", &held,
                              kQVTypeFileRec, 0),
              0);
    EXPECT_EQ(subtype, 5);
    EXPECT_EQ(duration, 250.0);
    EXPECT_STREQ(name, "CLIP");
    EXPECT_EQ(held, file);
    QVMemoryPtrRelease(name);
    QVMemoryPtrRelease(held);
    EXPECT_EQ(QVClipGetTrackCount(clip, kQVTrackVideo), c.video_tracks);
    EXPECT_EQ(QVClipGetTrackCount(clip, kQVTrackAudio), c.audio_tracks);
    // The channel count of a master clip matches its audio track count in every case.
    EXPECT_EQ(QVClipGetChannelCount(clip, kQVTrackAudio), c.audio_tracks);
    // The clip starts at its media's timecode.
    QVTimecodeRec r{};
    EXPECT_EQ(QVTimecodeGetForClip(clip, nullptr, 2, &r, 0, 0), 0);
    EXPECT_EQ(r.timeBase, 30);
  }
}

TEST_F(ImportEditTest, AClipNeedsAFileRecord) {
  // The out-pointer is seeded with a non-null dummy, never dereferenced, so the next check proves
  // a refused call writes nullptr into it.
  QVDictInt* clip = reinterpret_cast<QVDictInt*>(1);
  EXPECT_EQ(QVClipCreateFromMedia(nullptr, 1, &clip), kQVErrBadArgument);
  EXPECT_EQ(clip, nullptr);
  QVFileRec* none = nullptr;
  // A pointer to a null record is refused the same way as no pointer at all.
  EXPECT_EQ(QVClipCreateFromMedia(&none, 1, &clip), kQVErrBadArgument);
  QVFileRec* file = Offline("X", 10.0);
  // A valid record is still refused when there is nowhere to put the clip.
  EXPECT_EQ(QVClipCreateFromMedia(&file, 1, nullptr), kQVErrBadArgument);
}

TEST_F(ImportEditTest, InAndOutAreSetAndCleared) {
  QVDictInt* clip = ClipOf(Offline("X", 100.0));
  // In 10 and out 90 sit inside the 100-frame media.
  ASSERT_EQ(QVClipSetInOut(clip, 10.0, 90.0), 0);
  double in = 0, out = 0, duration = 0;
  // The duration read back is the media's 100 frames, not the 80 between in and out.
  EXPECT_EQ(QVClipItemGetInOut(clip, 0, &in, &out, nullptr, nullptr, &duration, 1), 0);
  EXPECT_EQ(in, 10.0);
  EXPECT_EQ(out, 90.0);
  EXPECT_EQ(duration, 100.0);
  // Passing -1.0 for both clears them, and the read back shows the cleared marks.
  ASSERT_EQ(QVClipSetInOut(clip, -1.0, -1.0), 0);
  EXPECT_EQ(QVClipItemGetInOut(clip, 0, &in, &out, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(in, -1.0);
  EXPECT_EQ(out, -1.0);
  // An in after its out is refused.
  EXPECT_EQ(QVClipSetInOut(clip, 50.0, 40.0), kQVErrBadArgument);
  EXPECT_EQ(QVClipSetInOut(nullptr, 0.0, 1.0), kQVErrBadArgument);
}

TEST_F(ImportEditTest, AStillShowsOneFrameOfItsClip) {
  QVDictInt* clip = ClipOf(Offline("SHOT", 500.0));
  const char* name = "SHOT FREEZE";
  QVDictInt* still = nullptr;
  // The still is taken at frame 42 of the 500-frame clip, and the name is passed by pointer to the
  // string.
  ASSERT_EQ(QVClipCreateStill(clip, &still, 42.0, -1.0, &name), 0);
  ASSERT_NE(still, nullptr);
  // The still joins the fixture's clips_ list instead of being released here.
  clips_.push_back(still);
  char* got = nullptr;
  ASSERT_EQ(QVDictGetValueAtPath(still, &got, kQVTypeString, "name", 0), 0);
  EXPECT_STREQ(got, "SHOT FREEZE");
  QVMemoryPtrRelease(got);
  // A still lasts until trimmed: it places at any length.
  ASSERT_EQ(Place(still, kQVTrackVideo, 1, 0.0, 2000.0, 10.0), 0);
  const QVItemSpec s = Spec(1, 1, 1);
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &s);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(QVClipItemIsActive(item));
  double frame = -1.0;
  // Sequence time 17 lies inside the still's 10–2010 span, and the media frame there is the
  // still's frame 42.
  EXPECT_EQ(QVClipItemGetMediaTime(item, 0, 17.0, &frame, 0), 0);
  EXPECT_EQ(frame, 42.0);
  QVMemoryPtrRelease(item);
  // A still needs a source clip.
  EXPECT_EQ(QVClipCreateStill(nullptr, &still, 0.0, -1.0, &name), kQVErrBadArgument);
}

// ---------------------------------------------------------------------------
// Placing: an overwrite edit leaves the track as an editor would.

struct Placement {
  const char* name;
  // in and out are media frames, and rec is where the item starts on video track 1.
  double in, out, rec;
};
struct OverwriteCase {
  const char* what;
  std::vector<Placement> before;
  Placement edit;
  // Each ClipRow is {name, start, end, media in, media out}. For example, N with in 10, out 60 and
  // rec 100 gives ClipRow("N", 100, 150, 10, 60). Gaps get no row.
  std::vector<Row> after;
};

// In the split case, A covers 0–300 from media 100. N at 100–150 leaves A 0–100 on media 100–200
// and A 150–300 on media 250–400: the right piece's in moves by the 150 frames cut from its start,
// 100+150=250. In the several-clips case, N's end at 300 swallows B and C whole.
const OverwriteCase kOverwriteCases[] = {
    {"into an empty track", {}, {"N", 10, 60, 100}, {ClipRow("N", 100, 150, 10, 60)}},
    {"into a gap",
     {{"A", 0, 100, 0}, {"B", 0, 100, 300}},
     {"N", 0, 50, 150},
     {ClipRow("A", 0, 100, 0, 100), ClipRow("N", 150, 200, 0, 50), ClipRow("B", 300, 400, 0, 100)}},
    {"over the middle of a clip: split around it",
     {{"A", 100, 400, 0}},
     {"N", 0, 50, 100},
     {ClipRow("A", 0, 100, 100, 200), ClipRow("N", 100, 150, 0, 50),
      ClipRow("A", 150, 300, 250, 400)}},
    {"over the tail of one clip and the head of the next",
     {{"A", 0, 100, 0}, {"B", 0, 100, 100}},
     {"N", 0, 40, 80},
     {ClipRow("A", 0, 80, 0, 80), ClipRow("N", 80, 120, 0, 40), ClipRow("B", 120, 200, 20, 100)}},
    {"exactly over a clip: replaced",
     {{"A", 0, 100, 0}, {"B", 0, 100, 100}, {"C", 0, 100, 200}},
     {"N", 5, 105, 100},
     {ClipRow("A", 0, 100, 0, 100), ClipRow("N", 100, 200, 5, 105),
      ClipRow("C", 200, 300, 0, 100)}},
    {"over several clips",
     {{"A", 0, 100, 0}, {"B", 0, 100, 100}, {"C", 0, 100, 200}},
     {"N", 0, 250, 50},
     {ClipRow("A", 0, 50, 0, 50), ClipRow("N", 50, 300, 0, 250)}},
    {"a clip placed earlier in time than the others",
     {{"B", 0, 100, 500}},
     {"N", 0, 100, 0},
     {ClipRow("N", 0, 100, 0, 100), ClipRow("B", 500, 600, 0, 100)}},
};

class OverwriteTest : public ImportHostTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, LeavesTheTrackAsAnEditorWould) {
  const OverwriteCase& c = GetParam();
  // The before placements are laid in order on an empty track, then the edit goes on top of them.
  for (const Placement& p : c.before) PlaceVideo(p.name, p.in, p.out, p.rec);
  PlaceVideo(c.edit.name, c.edit.in, c.edit.out, c.edit.rec);
  EXPECT_EQ(Rows(), c.after);
  double end = 0.0;
  // The expected duration is the latest end among the expected rows. For example, "a clip placed
  // earlier in time" gives 600 from B, not 100 from N.
  for (const Row& r : c.after) end = std::max(end, r.end_wt);
  EXPECT_EQ(Duration(), end);
  // The new item is where the import looks for it.
  const QVItemSpec track = Spec(1, 1, 1);
  // QVTrackGetItemAtTime answers a 1-based item index, or 0 for no item. Since gaps are not items,
  // index-1 picks the matching entry of after.
  const int32_t index = QVTrackGetItemAtTime(seq_, &track, c.edit.rec);
  ASSERT_GT(index, 0);
  EXPECT_EQ(c.after[static_cast<std::size_t>(index) - 1].name, c.edit.name);
}

// kv_test::FieldName turns each case's what text into its test name.
INSTANTIATE_TEST_SUITE_P(Cases, OverwriteTest, ::testing::ValuesIn(kOverwriteCases),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

// An edit of a long track reads and writes only the stretch it changes, from
// the item times the host keeps between edits. Whatever else changes the track
// (a plug-in setting an item's times itself, a rolled-back undo group) must be
// seen by the next edit.
class LongTrackTest : public ImportHostTest {
 protected:
  // Forty ten-frame clips make a track from 0 to 400.
  static constexpr int kClips = 40;
  // Clips "C0" ... "C39" of ten frames each, end to end from 0.
  void LayClips() {
    for (int k = 0; k < kClips; ++k) {
      PlaceVideo(("C" + std::to_string(k)).c_str(), 0, 10, 10.0 * k);
    }
  }
  // Expected rows for the untouched clips from C<from> up to but not including C<to>, laid as
  // LayClips lays them.
  static std::vector<Row> Laid(int from, int to) {
    std::vector<Row> rows;
    for (int k = from; k < to; ++k) {
      rows.push_back(ClipRow("C" + std::to_string(k), 10.0 * k, 10.0 * k + 10, 0, 10));
    }
    return rows;
  }
};

TEST_F(LongTrackTest, AnEditSeesAnItemsTimesSetByHand) {
  LayClips();
  QVDictInt* track = QVClipGetTrack(seq_, kQVTrackVideo, 1);
  ASSERT_NE(track, nullptr);
  // Item 40 is the last clip, C39, which spans 390–400 on media 0–10.
  QVDictInt* last = QVTrackGetItem(track, kClips);
  QVMemoryPtrRelease(track);
  ASSERT_NE(last, nullptr);
  const double end = 500.0;
  const double out = 110.0;
  // end and out are written straight into the item's dictionary, without an edit call. C39 now
  // claims 390–500 on media 0–110.
  ASSERT_EQ(QVDictSetValue(last, &end, kQVTypeFloat64, "end"), 0);
  ASSERT_EQ(QVDictSetValue(last, &out, kQVTypeFloat64, "out"), 0);
  QVMemoryPtrRelease(last);
  // N at 395–405 must cut C39 as it now stands. This leaves 390–395 on media 0–5 and 405–500 on
  // media 15–110 (0 + 405−390 = 15). The duration of 500 also comes from the hand-set end.
  PlaceVideo("N", 0, 10, 395);
  std::vector<Row> want = Laid(0, kClips - 1);
  want.push_back(ClipRow("C39", 390, 395, 0, 5));
  want.push_back(ClipRow("N", 395, 405, 0, 10));
  want.push_back(ClipRow("C39", 405, 500, 15, 110));
  EXPECT_EQ(Rows(), want);
  EXPECT_EQ(Duration(), 500.0);
}

TEST_F(LongTrackTest, AnEditAfterARolledBackEditSeesTheTrackAsItWas) {
  LayClips();
  // N covers 0–400, so every clip is overwritten and one row is left. Closing the group with 0
  // rolls that back.
  ASSERT_EQ(QVUndoBegin(nullptr, 1, 0), 0);
  PlaceVideo("N", 0, 400, 0);
  ASSERT_EQ(Rows().size(), 1u);
  ASSERT_EQ(QVUndoEnd(nullptr, 0), 0);
  // M at 202–207 splits C20 (200–210) into 200–202 on media 0–2 and 207–210 on media 7–10.
  PlaceVideo("M", 0, 5, 202);
  std::vector<Row> want = Laid(0, 20);
  want.push_back(ClipRow("C20", 200, 202, 0, 2));
  want.push_back(ClipRow("M", 202, 207, 0, 5));
  want.push_back(ClipRow("C20", 207, 210, 7, 10));
  for (const Row& r : Laid(21, kClips)) want.push_back(r);
  EXPECT_EQ(Rows(), want);
  EXPECT_EQ(Duration(), 400.0);
  const QVItemSpec spec = Spec(1, 1, 1);
  // Time 203 falls in M. M is item 22 after C0–C19 and the left piece of C20. Item 42 is C39, the
  // last of 20+3+19 items.
  EXPECT_EQ(QVTrackGetItemAtTime(seq_, &spec, 203.0), 22);
  EXPECT_EQ(QVTrackGetItemAtTime(seq_, &spec, 399.0), 42);
  // The track ends at 400, and an item's end is not inside it, so time 400 finds no item.
  EXPECT_EQ(QVTrackGetItemAtTime(seq_, &spec, 400.0), 0);
}

// Steps inside a command, as an import makes one per event: rolling the
// command back undoes the steps it committed and the edits between them.
TEST_F(LongTrackTest, RollingBackACommandUndoesTheStepsCommittedInIt) {
  LayClips();
  const std::vector<Row> before = Rows();
  // The outer group is opened silent. Each inner group is closed with 1 and the outer one with 0.
  ASSERT_EQ(QVUndoBegin(nullptr, kQVUndoSilent, 0), 0);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(QVUndoBegin(nullptr, 1, 0), 0);
    PlaceVideo("S", 0, 5, 100.0 * k + 2);
    PlaceVideo("T", 0, 30, 100.0 * k + 50);
    ASSERT_EQ(QVUndoEnd(nullptr, 1), 0);
  }
  // U is placed after the last inner group is closed but before the outer one, so it is one of the
  // edits between steps.
  PlaceVideo("U", 0, 20, 395);
  // This guards the final check: if the edits had changed nothing, the later equality would prove
  // nothing.
  ASSERT_NE(Rows(), before);
  ASSERT_EQ(QVUndoEnd(nullptr, 0), 0);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Duration(), 400.0);
}

TEST_F(ImportEditTest, ASplitClipKeepsItsOwnLevelsOnBothSides) {
  PlaceVideo("A", 0, 300, 0);
  QVDictInt* node = nullptr;
  // Path walk to the motion node of the first item on video track 1. The node comes back for the
  // attribute call and is released afterwards.
  ASSERT_EQ(
      QVDictAddValueAtPath(seq_, &node, 4, "media", "vidm", "track", 1, "clip", 1, "motion", 0), 0);
  ASSERT_EQ(
      QVClipItemAddVideoAttribute(node, QVDictMakeKey("opacity"), QVDictMakeKey("opacity"), 1), 0);
  QVMemoryPtrRelease(node);
  // N at 100–110 splits A (0–300), giving the three rows checked next.
  PlaceVideo("N", 0, 10, 100);
  ASSERT_EQ(Rows().size(), 3u);
  // Each side of the split has its own level node: a keyframe added to one
  // is not on the other.
  QVDictInt* kf = QVDictCreate(3);
  double when = 5.0;
  ASSERT_EQ(QVDictSetValues(kf, 0, "when", &when, kQVTypeFloat64, 0), 0);
  // With -1 as the index, the keyframe is added to clip 1's opacity keyframe list, which is the
  // left piece of A.
  ASSERT_EQ(QVDictSetValueAtPath(seq_, &kf, kQVTypeDict, "media", "vidm", "track", 1, "clip", 1,
                                 "motion", "opacity", "opacity", "keyframe", -1, 0),
            0);
  QVMemoryPtrRelease(kf);
  int32_t left = 0, right = 0;
  EXPECT_EQ(QVDictCountAtPath(seq_, 0, &left, "media", "vidm", "track", 1, "clip", 1, "motion",
                              "opacity", "opacity", "keyframe", 0),
            0);
  // Clip 3 is the right piece of A, after N, and its list stays empty.
  EXPECT_EQ(QVDictCountAtPath(seq_, 0, &right, "media", "vidm", "track", 1, "clip", 3, "motion",
                              "opacity", "opacity", "keyframe", 0),
            0);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 0);
}

TEST_F(ImportEditTest, TheTrackMapSendsAChannelToItsTrack) {
  // A second audio track is added so that A2 exists for the edit.
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackAudio, 3, 0), 0);
  QVDictInt* clip = ClipOf(Offline("SOUND", 400.0, 1, 2));
  // Channel 2 of a two-channel clip onto A2, channel 1 left out: what the
  // import does for an item on A2.
  ASSERT_EQ(Place(clip, kQVTrackAudio, 2, 0.0, 100.0, 30.0, 2), 0);
  EXPECT_TRUE(Rows(kQVTrackAudio, 1).empty());
  const std::vector<Row> a2 = Rows(kQVTrackAudio, 2);
  ASSERT_EQ(a2.size(), 1u);
  EXPECT_EQ(a2[0], ClipRow("SOUND", 30, 130, 0, 100));
  int32_t channel = 0;
  EXPECT_EQ(QVDictGetValueAtPath(seq_, &channel, kQVTypeInt32, "media", "audm", "track", 2, "clip",
                                 1, "channelIndex", 0),
            0);
  EXPECT_EQ(channel, 2);
  // Both channels at once.
  QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
  // The third field of an entry is the target track, as map[0].track below shows. These two
  // entries send the clip to audio tracks 1 and 2.
  map[0] = {2, 0, 1, 0};
  map[1] = {2, 0, 2, 0};
  // The fifth argument is the source in and the eighth is the record in, here 200. Mode 2
  // overwrites, so A2 gains a second item after SOUND's 30–130, and A1 gains its first.
  ASSERT_EQ(QVEditAddFull(clip, seq_, 2, map, 0.0, -2.0, -2.0, 200.0, -2.0, -2.0, 0, 1, 0, 0), 0);
  EXPECT_EQ(Rows(kQVTrackAudio, 1).size(), 1u);
  EXPECT_EQ(Rows(kQVTrackAudio, 2).size(), 2u);
}

TEST_F(ImportEditTest, AnEditThatCannotBeMadeAnswersAnError) {
  QVDictInt* clip = ClipOf(Offline("X", 100.0));
  QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
  // No channel mapped.
  EXPECT_EQ(QVEditAddFull(clip, seq_, 2, map, 0.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  // A track the sequence does not have.
  map[0] = {1, 0, 2, 0};
  EXPECT_EQ(QVEditAddFull(clip, seq_, 2, map, 0.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  // One channel that fits and one that does not: nothing is placed.
  map[0].track = 1;
  map[1] = {2, 0, 3, 0};
  // The entry for track 1 fits and the one for track 3 does not. The whole edit fails, and the
  // track is checked empty right after.
  EXPECT_EQ(QVEditAddFull(clip, seq_, 2, map, 0.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  EXPECT_TRUE(Rows().empty());
  // Clearing the second entry leaves a map whose only entry, for video track 1, fits.
  map[1] = {};
  // No record in; an empty range; an unknown mode; no clip.
  EXPECT_EQ(QVEditAddFull(clip, seq_, 2, map, 0.0, -2.0, -2.0, -2.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  QVClipSetInOut(clip, 50.0, 50.0);
  // With in and out both at 50, the range is empty.
  EXPECT_EQ(QVEditAddFull(clip, seq_, 2, map, 50.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  QVClipSetInOut(clip, -1.0, -1.0);
  // Mode 3 is refused, while modes 2 and 4 are accepted elsewhere in this file.
  EXPECT_EQ(QVEditAddFull(clip, seq_, 3, map, 0.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  EXPECT_EQ(QVEditAddFull(nullptr, seq_, 2, map, 0.0, -2.0, -2.0, 0.0, -2.0, -2.0, 0, 1, 0, 0),
            kQVErrBadArgument);
  EXPECT_TRUE(Rows().empty());
  // Without in and out the whole media is placed.
  ASSERT_EQ(QVEditAddFull(clip, seq_, 2, map, -1.0, -2.0, -2.0, 7.0, -2.0, -2.0, 0, 1, 0, 0), 0);
  EXPECT_EQ(Rows(), std::vector<Row>{ClipRow("X", 7, 107, 0, 100)});
}

TEST_F(ImportEditTest, ModeFourPlacesOnANewTrackAboveTheMappedOne) {
  PlaceVideo("A", 0, 100, 0);
  QVDictInt* clip = ClipOf(Offline("TOP", 100.0));
  QVEditTrackMapEntry map[kQVEditTrackMapEntries] = {};
  map[0] = {1, 0, 1, 0};
  // Mode 4 adds a second video track: A stays whole on track 1, and TOP sits on track 2 at 50–150,
  // over A in time.
  ASSERT_EQ(QVEditAddFull(clip, seq_, 4, map, 0.0, -2.0, -2.0, 50.0, -2.0, -2.0, 0, 1, 0, 0), 0);
  EXPECT_EQ(QVClipGetTrackCount(seq_, kQVTrackVideo), 2);
  EXPECT_EQ(Rows(1, 1), std::vector<Row>{ClipRow("A", 0, 100, 0, 100)});
  EXPECT_EQ(Rows(1, 2), std::vector<Row>{ClipRow("TOP", 50, 150, 0, 100)});
}

TEST_F(ImportEditTest, AnEditInsideAnUndoGroupClosedUncommittedLeavesNothing) {
  PlaceVideo("A", 0, 100, 0);
  const std::vector<Row> before = Rows();
  QVDictInt* clip = ClipOf(Offline("N", 100.0));
  ASSERT_EQ(QVUndoBegin(nullptr, 1, 0), 0);
  // N at 50–80 splits A into 0–50 and 80–100, which makes the three rows counted before the
  // rollback.
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 30.0, 50.0), 0);
  ASSERT_EQ(QVSequenceAddTrack(seq_, kQVTrackVideo, 3, 0), 0);
  EXPECT_EQ(Rows().size(), 3u);
  // Closing the group with 0 removes both the split and the added track, leaving one video track
  // again.
  ASSERT_EQ(QVUndoEnd(nullptr, 0), 0);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(QVClipGetTrackCount(seq_, kQVTrackVideo), 1);
  EXPECT_EQ(Duration(), 100.0);
}

TEST_F(ImportEditTest, EndingAChangeAnswersItsErrorAndRecomputesTheDuration) {
  ASSERT_EQ(QVClipBeginChange(seq_, 0), 0);
  PlaceVideo("A", 0, 100, 20);
  // Make the stored duration stale, as a plug-in writing keys may.
  double stale = 1.0;
  ASSERT_EQ(QVDictSetValueAtPath(seq_, &stale, kQVTypeFloat64, "duration", 0), 0);
  // A is placed at 20 for 100 frames, so ending the change replaces the stale 1.0 with 20+100=120.
  EXPECT_EQ(QVClipEndChange(seq_, 0.0, 0, 1), 0);
  EXPECT_EQ(Duration(), 120.0);
  ASSERT_EQ(QVClipBeginChange(seq_, 0), 0);
  // The error code handed to QVClipEndChange, 54, is the one it answers.
  EXPECT_EQ(QVClipEndChange(seq_, 0.0, 54, 0), 54);
  EXPECT_EQ(QVClipBeginChange(nullptr, 0), kQVErrBadArgument);
  EXPECT_EQ(QVClipEndChange(nullptr, 0.0, 0, 1), kQVErrBadArgument);
}

// ---------------------------------------------------------------------------
// Speed, levels and sources of placed items.

QVClipSpeedRecord SpeedRecord(float speed, double length) {
  QVClipSpeedRecord r{};
  r.reverse = speed < 0 ? 1 : 0;
  r.reverse2 = r.reverse;
  r.changed = std::fabs(speed) != 1.0f ? 1 : 0;
  r.speed = std::fabs(speed);
  r.length = length;
  r.reserved28 = -1;
  return r;
}

TEST_F(ImportEditTest, ASpeedChangeMovesTheEndAndKeepsTheInFrame) {
  PlaceVideo("A", 40, 100, 0);
  const QVItemSpec s = Spec(1, 1, 1);
  // A uses media 40–100 at record 0. At speed 0.5 it lasts 120 frames, and the row's in and out
  // read 80 and 200: 40 and 100 divided by 0.5.
  ASSERT_EQ(QVClipItemSetSpeed(seq_, &s, 0, SpeedRecord(0.5f, 120.0)), 0);
  EXPECT_EQ(Rows(), std::vector<Row>{ClipRow("A", 0, 120, 80, 200)});
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &s);
  uint8_t reversed = 9;
  float speed = 0.0f;
  EXPECT_EQ(QVClipItemGetSpeed(item, &reversed, &speed, nullptr, nullptr, 0), 0);
  EXPECT_EQ(reversed, 0);
  EXPECT_EQ(speed, 0.5f);
  QVMemoryPtrRelease(item);
  // The media frame at the in point is still 40.
  double source = 0.0;
  // Row time 80 maps back to media frame 40, so the first frame shown is unchanged.
  EXPECT_EQ(QVClipItemGetSourceTime(seq_, &s, 0, 80.0, &source, 0x420), 0);
  EXPECT_EQ(source, 40.0);
  EXPECT_EQ(Duration(), 120.0);
}

TEST_F(ImportEditTest, AReverseSpeedSetsTheReverseFlag) {
  PlaceVideo("A", 0, 100, 0);
  const QVItemSpec s = Spec(1, 1, 1);
  ASSERT_EQ(QVClipItemSetSpeed(seq_, &s, 0, SpeedRecord(-2.0f, 50.0)), 0);
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &s);
  uint8_t reversed = 0;
  float speed = 0.0f;
  EXPECT_EQ(QVClipItemGetSpeed(item, &reversed, &speed, nullptr, nullptr, 0), 0);
  EXPECT_EQ(reversed, 1);
  EXPECT_EQ(speed, 2.0f);
  QVMemoryPtrRelease(item);
  // Speed 2 with length 50 gives in 0 and out 50, which is the 100-frame media divided by 2.
  EXPECT_EQ(Rows(), std::vector<Row>{ClipRow("A", 0, 50, 0, 50)});
}

TEST_F(ImportEditTest, ALongerItemOverwritesTheHeadOfTheNext) {
  PlaceVideo("A", 0, 100, 0);
  PlaceVideo("B", 0, 100, 100);
  const QVItemSpec s = Spec(1, 1, 1);
  // A stretched to 125 frames at 0.8 overwrites B's first 25 frames. B then runs 125–200 from
  // media 25, which is the same trim an overwrite edit makes.
  ASSERT_EQ(QVClipItemSetSpeed(seq_, &s, 0, SpeedRecord(0.8f, 125.0)), 0);
  EXPECT_EQ(Rows(),
            (std::vector<Row>{ClipRow("A", 0, 125, 0, 125), ClipRow("B", 125, 200, 25, 100)}));
}

TEST_F(ImportEditTest, ABadSpeedChangeIsRefused) {
  PlaceVideo("A", 0, 100, 0);
  const QVItemSpec s = Spec(1, 1, 1);
  const QVItemSpec none = Spec(1, 1, 2);
  EXPECT_EQ(QVClipItemSetSpeed(seq_, &s, 0, SpeedRecord(0.0f, 10.0)), kQVErrBadArgument);
  EXPECT_EQ(QVClipItemSetSpeed(seq_, &s, 0, SpeedRecord(2.0f, 0.0)), kQVErrBadArgument);
  // Item 2 on a one-item track answers kQVErrNoItem rather than kQVErrBadArgument.
  EXPECT_EQ(QVClipItemSetSpeed(seq_, &none, 0, SpeedRecord(2.0f, 50.0)), kQVErrNoItem);
  // None of the three refused calls changed A.
  EXPECT_EQ(Rows(), std::vector<Row>{ClipRow("A", 0, 100, 0, 100)});
}

TEST_F(ImportEditTest, LevelAttributesAreMadeOnceInTheItemsNodes) {
  PlaceVideo("A", 0, 100, 0);
  QVDictInt* clip = ClipOf(Offline("S", 100.0, 1, 1));
  ASSERT_EQ(Place(clip, kQVTrackAudio, 1, 0.0, 100.0, 0.0), 0);
  // Attribute names are passed as keys made by QVDictMakeKey.
  const int32_t opacity = QVDictMakeKey("opacity");
  const int32_t volume = QVDictMakeKey("volume");
  // Video: the motion node gets "opacity"/"opacity".
  QVDictInt* motion = nullptr;
  ASSERT_EQ(
      QVDictAddValueAtPath(seq_, &motion, 4, "media", "vidm", "track", 1, "clip", 1, "motion", 0),
      0);
  ASSERT_EQ(QVClipItemAddVideoAttribute(motion, opacity, opacity, 1), 0);
  float value = 0.0f;
  EXPECT_EQ(QVDictGetValueAtPath(motion, &value, kQVTypeFloat32, "opacity", "opacity", "value", 0),
            0);
  // A new opacity attribute starts at 100.
  EXPECT_EQ(value, 100.0f);
  // The import's probe: a list is there now.
  EXPECT_EQ(QVDictGetValueAtPath(motion, nullptr, kQVTypeFlag, "opacity", "opacity", "keyframe", 0),
            kQVErrWrongType);
  QVDictInt* kf = QVDictCreate(3);
  ASSERT_EQ(QVDictSetValueAtPath(motion, &kf, kQVTypeDict, "opacity", "opacity", "keyframe", -1, 0),
            0);
  QVMemoryPtrRelease(kf);
  // A second call keeps what is there.
  ASSERT_EQ(QVClipItemAddVideoAttribute(motion, opacity, opacity, 1), 0);
  int32_t count = 0;
  EXPECT_EQ(QVDictCountAtPath(motion, 0, &count, "opacity", "opacity", "keyframe", 0), 0);
  EXPECT_EQ(count, 1);
  QVMemoryPtrRelease(motion);
  // Audio: the item's "volume" node is the attribute itself.
  QVDictInt* vol = nullptr;
  ASSERT_EQ(
      QVDictAddValueAtPath(seq_, &vol, 4, "media", "audm", "track", 1, "clip", 1, "volume", 0), 0);
  ASSERT_EQ(QVClipItemAddAudioAttribute(vol, volume, 1), 0);
  EXPECT_EQ(QVDictGetValueAtPath(vol, &value, kQVTypeFloat32, "value", 0), 0);
  // A new volume attribute starts at 1.
  EXPECT_EQ(value, 1.0f);
  EXPECT_EQ(QVDictGetValueAtPath(vol, nullptr, kQVTypeFlag, "keyframe", 0), kQVErrWrongType);
  QVMemoryPtrRelease(vol);
  // Given the track item, the attribute goes under its key.
  const QVItemSpec a1 = Spec(2, 1, 1);
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &a1);
  ASSERT_EQ(QVClipItemAddAudioAttribute(item, volume, 1), 0);
  // On a track item the attribute sits at "volume" itself, so a nested "volume"/"volume" is
  // absent. In the video case, by contrast, the motion node holds "opacity" inside "opacity".
  EXPECT_EQ(QVDictGetValueAtPath(item, nullptr, kQVTypeFlag, "volume", "volume", 0), kQVErrAbsent);
  QVMemoryPtrRelease(item);
  EXPECT_EQ(QVClipItemAddAudioAttribute(nullptr, volume, 1), kQVErrBadArgument);
  // The key 12345 does not come from QVDictMakeKey, and this call is refused.
  EXPECT_EQ(QVClipItemAddVideoAttribute(seq_, 12345, opacity, 1), kQVErrBadArgument);
}

TEST_F(ImportEditTest, ReplacingTheSourceKeepsInAndOut) {
  PlaceVideo("A", 10, 60, 0);
  QVFileRec* other = Offline("B", 500.0);
  const QVItemSpec s = Spec(1, 1, 1);
  // The new media is named B and is 500 frames long.
  ASSERT_EQ(QVClipItemReplaceSource(seq_, &s, other, 0), 0);
  QVDictInt* item = QVClipGetItemAtSpec(seq_, &s);
  QVFileRec* now = nullptr;
  EXPECT_EQ(QVDictGetValueAtPath(item, &now, kQVTypeFileRec, "file", 0), 0);
  EXPECT_EQ(now, other);
  QVMemoryPtrRelease(now);
  QVMemoryPtrRelease(item);
  // The row keeps the item's name A and its 10–60 range after the source change.
  EXPECT_EQ(Rows(), std::vector<Row>{ClipRow("A", 0, 50, 10, 60)});
  const QVItemSpec none = Spec(1, 1, 5);
  // Item 5 is not on the track, so the call answers kQVErrNoItem.
  EXPECT_EQ(QVClipItemReplaceSource(seq_, &none, other, 0), kQVErrNoItem);
  EXPECT_EQ(QVClipItemReplaceSource(seq_, &s, nullptr, 0), kQVErrBadArgument);
}

TEST_F(ImportEditTest, InjectedFailuresReachTheCaller) {
  QVDictInt* clip = ClipOf(Offline("A", 100.0));
  kv::host::InjectFailure("QVEditAddFull", kQVErrMemory);
  // Place goes through QVEditAddFull, so the failure injected there comes back from Place.
  EXPECT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 10.0, 0.0), kQVErrMemory);
  // Injecting 0 into QVSequenceCreate still makes it give a null sequence.
  kv::host::InjectFailure("QVSequenceCreate", 0);
  EXPECT_EQ(QVSequenceCreate("T", "DV NTSC 48 kHz", 1, 0, 0), nullptr);
  kv::host::InjectFailure("QVSequenceAddTrack", kQVErrMemory);
  EXPECT_EQ(QVSequenceAddTrack(seq_, 1, 3, 0), kQVErrMemory);
  // Neither the failed placement nor the failed track addition left an item on video track 1.
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace kvtest
