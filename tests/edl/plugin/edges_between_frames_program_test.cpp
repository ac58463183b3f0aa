// An edit that falls between two frames: both edges of every event go to
// their frames alike, so the clips that touch in the sequence still touch
// in the list, and a sound whose edges are whole frames keeps every frame
// though the picture beside it is cut between frames. The picture shapes
// "EDGES" (29.97, V1 cut at 60.5 frames, A1 a whole 6 s) and "KEY EDGES" (a
// key on V2 from 30.5 frames) go twice around through the kavanta program
// in every format, and each import lays V1 and A1 without a gap from the
// start to the end.
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/edl/plugin/picture_shapes_twice_around_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ListFormats;

// A picture shape and the clips its import lays on video track 2.
struct EdgeShape {
  const char* sequence;
  std::vector<std::pair<double, double>> v2;
};

void PrintTo(const EdgeShape& shape, std::ostream* os) { *os << shape.sequence; }

const EdgeShape kEdgeShapes[] = {
    // The main track cut between frames under a whole sound.
    {"EDGES", {}},
    // A key whose head falls between frames and whose tail on a frame: the
    // main track's pieces around it meet it on both sides.
    {"KEY EDGES", {{30, 90}}},
};

class EdgesBetweenFrames
    : public merrowby_test::PictureShapesTwiceAroundTest,
      public ::testing::WithParamInterface<std::tuple<EdgeShape, std::string>> {
 protected:
  // Whether the clips of a track cover [0, 180) one after the other, with
  // no gap and no overlap.
  static bool CoverWithoutAGap(const std::vector<std::pair<double, double>>& clips) {
    double at = 0.0;
    for (const auto& [start, end] : clips) {
      if (start != at || end <= start) return false;
      at = end;
    }
    return at == 180.0;
  }
};

TEST_P(EdgesBetweenFrames, ClipsThatTouchStillTouchAndAWholeSoundKeepsEveryFrame) {
  const auto& [shape, format] = GetParam();
  const auto [first, second] = TwoTrips(shape.sequence, format);
  for (const merrowby_test::Trip* trip : {&first, &second}) {
    ASSERT_EQ(trip->exported.status, 0) << trip->exported.output;
    ASSERT_EQ(trip->imported.status, 0) << trip->imported.output << trip->list;
    EXPECT_TRUE(CoverWithoutAGap(ClipsOn(trip->imported.output, "V1")))
        << trip->imported.output << trip->list;
    EXPECT_EQ(ClipsOn(trip->imported.output, "V2"), shape.v2)
        << trip->imported.output << trip->list;
    EXPECT_TRUE(CoverWithoutAGap(ClipsOn(trip->imported.output, "A1")))
        << trip->imported.output << trip->list;
  }
  EXPECT_EQ(TrackLines(second.imported.output), TrackLines(first.imported.output))
      << first.list << second.list;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EdgesBetweenFrames,
    ::testing::Combine(::testing::ValuesIn(kEdgeShapes), ::testing::ValuesIn(ListFormats())),
    [](const ::testing::TestParamInfo<std::tuple<EdgeShape, std::string>>& info) {
      return kv_test::CaseName(std::string(std::get<0>(info.param).sequence) + " " +
                               std::get<1>(info.param));
    });

// The list itself: the cut between frames falls on the frame it starts in,
// for the picture that ends there and the one that starts there alike, and
// the sound after the picture's edge runs to the sound's own end.
class CutBetweenFramesInTheList : public merrowby_test::PictureShapesTwiceAroundTest {};

TEST_F(CutBetweenFramesInTheList, EndsAndStartsOnOneFrame) {
  const merrowby_test::Trip trip =
      Around(Shapes(), "EDGES", "CMX 3400A/3600", "edges.edl", "edges.kvproj");
  ASSERT_EQ(trip.exported.status, 0) << trip.exported.output;
  for (const char* line : {
           "001  INTERVW  B     C        10:00:00:00 10:00:02:00 01:00:00:00 01:00:02:00",
           "002  HARBOUR  V     C        11:00:00:00 11:00:02:00 01:00:02:00 01:00:04:00",
           "003  INTERVW  A     C        10:00:02:00 10:00:06:00 01:00:02:00 01:00:06:00",
           "004  GULLS    V     C        12:00:00:00 12:00:02:00 01:00:04:00 01:00:06:00",
       }) {
    EXPECT_NE(trip.list.find(line), std::string::npos) << line << "\n" << trip.list;
  }
}

}  // namespace
