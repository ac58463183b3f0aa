// A generated item (a title: an item with no media) keyed over a shot goes
// into a list as an event of reel BL noted as generated, and the list gives
// no media for it. The import places it as an offline still clip of that
// reel and says so: the item is marked where it lies and the import's alert
// counts it, so that no title comes back as a tape to capture without a
// word. The picture shape with the title goes twice around through the
// kavanta program in every format; what the first import made is told, and
// goes around again as the still clip it became.
#include <string>

#include "tests/edl/plugin/picture_shapes_twice_around_fixture.h"
#include "tests/support/case_names.h"

namespace {

using merrowby_test::ListFormats;

constexpr const char* kToldAtImport =
    "Generated sources of the list (black, titles, colours) placed as offline still clips of "
    "their reels, to be made again: 1.";

class GeneratedSourceInTheList : public merrowby_test::PictureShapesTwiceAroundTest,
                                 public ::testing::WithParamInterface<std::string> {};

TEST_P(GeneratedSourceInTheList, ComesBackAsAStillClipAndTheImportSaysSo) {
  const auto [first, second] = TwoTrips("TITLE AND LOGO", GetParam());

  ASSERT_EQ(first.exported.status, 0) << first.exported.output;
  ASSERT_EQ(first.imported.status, 0) << first.imported.output << first.list;
  EXPECT_NE(first.imported.output.find("command 9050: done with warnings: "), std::string::npos)
      << first.imported.output;
  EXPECT_NE(first.imported.output.find(kToldAtImport), std::string::npos)
      << first.imported.output << first.list;
  EXPECT_EQ(ClipsOn(first.imported.output, "V2"),
            (std::vector<std::pair<double, double>>{{30, 90}}))
      << first.imported.output;

  // The still clip it became goes around as one, with nothing more to tell.
  ASSERT_EQ(second.imported.status, 0) << second.imported.output;
  EXPECT_EQ(second.imported.output.find(kToldAtImport), std::string::npos)
      << second.imported.output << second.list;
  EXPECT_EQ(ClipsOn(second.imported.output, "V2"), ClipsOn(first.imported.output, "V2"))
      << second.imported.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, GeneratedSourceInTheList, ::testing::ValuesIn(ListFormats()),
                         [](const auto& info) { return kv_test::CaseName(info.param); });

}  // namespace
