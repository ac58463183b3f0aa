// What a list cannot carry of a sequence's picture is told, and the export
// is done with warnings: the items of video tracks above the second (a list
// carries the main track and the one flattened onto it), and the nested
// sequences it writes as black. Each picture shape of the round-trip
// fixture goes twice around through the kavanta program in every format:
// the first export tells what it left out, the list imported holds the
// rest, and the second export, with nothing left to leave out, is a clean
// one.
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/edl/plugin/picture_shapes_twice_around_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ListFormats;

using Ranges = std::vector<std::pair<double, double>>;

struct PictureLeftOut {
  const char* sequence;
  // What the first export tells, after "done with warnings: ".
  const char* told;
  // The clips of the imported sequence's video tracks 1 and 2, [start, end).
  Ranges v1;
  Ranges v2;
};

void PrintTo(const PictureLeftOut& shape, std::ostream* os) { *os << shape.sequence; }

const PictureLeftOut kShapes[] = {
    // A logo on V3 over an interview on V1.
    {"LOGO ON V3",
     "Video tracks V3 are left out of the list: a list carries the main video track and the one "
     "above it. Items of those tracks that are not in the list: 1.",
     {{0, 180}},
     {}},
    // A title on V2 is keyed over the interview; the logo on V3 above it is told.
    {"TITLE AND LOGO",
     "Video tracks V3 are left out of the list: a list carries the main video track and the one "
     "above it. Items of those tracks that are not in the list: 1.",
     {{0, 180}},
     {{30, 90}}},
    // A nested sequence of two shots between two clips: an event of black,
    // imported as nothing between the clips.
    {"NESTED",
     "Nested sequences written as black: 1. A list names tapes only: each nested sequence is an "
     "event of black noted as generated, and the shots it holds are not in the list.",
     {{0, 60}, {180, 240}},
     {}},
};

class PictureAListLeavesOut
    : public merrowby_test::PictureShapesTwiceAroundTest,
      public ::testing::WithParamInterface<std::tuple<PictureLeftOut, std::string>> {};

TEST_P(PictureAListLeavesOut, IsToldAndTheListImportsWithTheRest) {
  const auto& [shape, format] = GetParam();
  const auto [first, second] = TwoTrips(shape.sequence, format);

  ASSERT_EQ(first.exported.status, 0) << first.exported.output;
  EXPECT_NE(
      first.exported.output.find("command 9051: done with warnings: " + std::string(shape.told)),
      std::string::npos)
      << first.exported.output;
  ASSERT_EQ(first.imported.status, 0) << first.imported.output << first.list;
  EXPECT_EQ(ClipsOn(first.imported.output, "V1"), shape.v1) << first.imported.output;
  EXPECT_EQ(ClipsOn(first.imported.output, "V2"), shape.v2) << first.imported.output;
  EXPECT_TRUE(ClipsOn(first.imported.output, "V3").empty()) << first.imported.output;

  // What the list holds goes around again without a word.
  ASSERT_EQ(second.exported.status, 0) << second.exported.output;
  EXPECT_EQ(second.exported.output.find("done with warnings"), std::string::npos)
      << second.exported.output;
  ASSERT_EQ(second.imported.status, 0) << second.imported.output;
  for (const char* track : {"V1", "V2", "A1"}) {
    EXPECT_EQ(ClipsOn(second.imported.output, track), ClipsOn(first.imported.output, track))
        << track << "\n"
        << second.imported.output;
  }
}

std::string ShapeAndFormat(
    const ::testing::TestParamInfo<std::tuple<PictureLeftOut, std::string>>& info) {
  return kv_test::CaseName(std::string(std::get<0>(info.param).sequence) + " " +
                           std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PictureAListLeavesOut,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(ListFormats())),
                         ShapeAndFormat);

// The black event of a nested sequence stays in the list, noted as
// generated, for those who read it.
class NestedSequenceInTheList : public merrowby_test::PictureShapesTwiceAroundTest {};

TEST_F(NestedSequenceInTheList, StaysAnEventOfBlackNotedAsGenerated) {
  const merrowby_test::Trip trip =
      Around(Shapes(), "NESTED", "CMX 3400A/3600", "nested.edl", "nested.kvproj");
  ASSERT_EQ(trip.exported.status, 0) << trip.exported.output;
  // The event of black and the notes under it, up to the blank line.
  const std::size_t black = trip.list.find(
      "002        BL V     C        00:00:00:00 00:00:04:00 01:00:02:00 01:00:06:00");
  ASSERT_NE(black, std::string::npos) << trip.list;
  const std::string event = trip.list.substr(black, trip.list.find("\r\n\r\n", black) - black);
  EXPECT_NE(event.find("\r\n* A SIDE IS GENERATED"), std::string::npos) << trip.list;
}

}  // namespace
