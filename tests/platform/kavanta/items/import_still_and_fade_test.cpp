// Two things the import of a list needs of the host's item model. A still
// made of a clip is a clip like any other: one video track whose item shows
// the still frame of the clip's media, with that media's timecode, so that a
// reader of the still finds its source where it finds any clip's. And a fade
// to a gap stands at its clip's tail without joining the clip after the gap,
// through every later edit of the track.
#include <gtest/gtest.h>

#include "tests/platform/kavanta/items/import_fixture.h"

namespace {

using kvtest::ClipRow;
using kvtest::ImportHostTest;
using kvtest::Row;

class StillAndFadeTest : public ImportHostTest {
 protected:
  // The host's default transition of the kind, lasting seconds.
  static QVDictInt* Fade(double seconds) {
    QVDictInt* effect = nullptr;
    EXPECT_EQ(
        QVDictGetValueAtPath(-1, &effect, kQVTypeDict, "qvxtras", "transitions", "video", 1, 0), 0);
    if (effect != nullptr) {
      EXPECT_EQ(QVDictSetValueAtPath(effect, &seconds, kQVTypeFloat64, "duration", 0), 0);
    }
    return effect;
  }
};

TEST_F(StillAndFadeTest, AStillHoldsOneVideoTrackShowingItsFrame) {
  // Media starting at 01:00:00:00 (30 fps non-drop).
  QVDictInt* clip = ClipOf(Offline("SHOT", 500.0, 2, 0, "SHOT", 108000.0));
  const char* name = "SHOT FREEZE";
  QVDictInt* still = nullptr;
  ASSERT_EQ(QVClipCreateStill(clip, &still, 42.0, -1.0, &name), 0);
  clips_.push_back(still);
  ASSERT_EQ(QVClipGetTrackCount(still, kQVTrackVideo), 1);
  const QVItemSpec inner = Spec(kQVTrackVideo, 1, 1);
  QVDictInt* item = QVClipGetItemAtSpec(still, &inner);
  ASSERT_NE(item, nullptr);
  double frame = -1.0;
  EXPECT_EQ(QVClipItemGetMediaTime(item, 0, 0.0, &frame, 0), 0);
  EXPECT_EQ(frame, 42.0);
  QVMemoryPtrRelease(item);
  QVTimecodeRec record{};
  ASSERT_EQ(QVTimecodeGetForClip(still, &inner, 0, &record, 0, 8), 0);
  EXPECT_EQ(record.frames, 108000.0);

  // Placed, the freeze counts its source from its still's frame: the item's
  // source has no start timecode to add.
  ASSERT_EQ(Place(still, kQVTrackVideo, 1, 0.0, 60.0, 0.0), 0);
  const QVItemSpec placed = Spec(kQVTrackVideo, 1, 1);
  double tc = -1.0;
  ASSERT_EQ(QVClipItemGetSourceTimecode(seq_, &placed, 0, &tc, 0x8000), 0);
  EXPECT_EQ(tc, 0.0);
  // An ordinary clip still counts from its media's start.
  ASSERT_EQ(Place(clip, kQVTrackVideo, 1, 0.0, 30.0, 60.0), 0);
  const QVItemSpec plain = Spec(kQVTrackVideo, 1, 2);
  ASSERT_EQ(QVClipItemGetSourceTimecode(seq_, &plain, 0, &tc, 0x8000), 0);
  EXPECT_EQ(tc, 108000.0);
}

TEST_F(StillAndFadeTest, AFadeToAGapLeavesTheClipAfterTheGapAlone) {
  PlaceVideo("A", 0, 100, 0);
  PlaceVideo("B", 50, 150, 300);
  QVDictInt* fade = Fade(1.0);
  ASSERT_EQ(QVEditAddTransition(fade, seq_, 1, 100.0, 0, 5, 1, 0, 0, 0), 0);
  QVMemoryPtrRelease(fade);
  Row transition{3, "Cross Dissolve", 70, 100, 70, 100, 0, 0};
  const std::vector<Row> expected = {
      {1, "A", 0, 100, 0, 70, 0, 100}, transition, ClipRow("B", 300, 400, 50, 150)};
  EXPECT_EQ(Rows(), expected);
  const QVItemSpec b = Spec(kQVTrackVideo, 1, 3);
  EXPECT_FALSE(QVClipItemGetAttributeState(seq_, &b, 1));
  double editStart = 0.0;
  ASSERT_EQ(QVClipItemGetEditPoints(seq_, &b, 0, 0, &editStart, nullptr), 0);
  EXPECT_EQ(editStart, 300.0);

  // A later edit elsewhere on the track keeps both as they are.
  PlaceVideo("C", 0, 50, 500);
  std::vector<Row> after = expected;
  after.push_back(ClipRow("C", 500, 550, 0, 50));
  EXPECT_EQ(Rows(), after);

  // An overwrite across the fade takes it out; the clip after the gap is
  // not moved back to the fade's edit.
  PlaceVideo("D", 0, 50, 60);
  EXPECT_EQ(Rows(),
            (std::vector<Row>{ClipRow("A", 0, 60, 0, 60), ClipRow("D", 60, 110, 0, 50),
                              ClipRow("B", 300, 400, 50, 150), ClipRow("C", 500, 550, 0, 50)}));
}

}  // namespace
