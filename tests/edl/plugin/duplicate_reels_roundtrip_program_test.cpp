// A dissolve between two parts of one tape through the kavanta program. Exported
// with B-reel lists, the list imported again plays the incoming part from its
// own tape, where the B-reel list saved beside it says the B reel's dub came
// from, in every format at every rate and over two round trips; without that
// B-reel list the side stays on the B reel and its event is marked.
#include <regex>
#include <string>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

constexpr const char* kEmptyProject = R"({"format": "kavanta project", "version": 1,
 "project": {"t": 0, "dict": {"name": {"t": 31, "v": "Imports"}, "subtype": {"t": 1, "v": 3},
  "children": {"t": 0, "list": []}}}})";

// The list: R001 for two seconds, then a 20-frame dissolve to R001 from
// 01:00:10:00 (the second take), then R002.
constexpr const char* kTwoTakes = "two_takes_of_one_tape.edl";

// Every preset's handles are one second: the second take's media starts a
// second before 01:00:10:00, the first take's a second before 01:00:00:00
// (the seconds' mark is ";" where a list reads as drop frame).
constexpr const char* kSecondTakeMedia = "tc 01:00:09";
constexpr const char* kFirstTakeMedia = "tc 00:59:59";

class DuplicateReelsFixture : public kv_test::ProgramScratchTest {
 protected:
  void SetUp() override {
    ProgramScratchTest::SetUp();
    CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
    merrowby_test::WriteFile(scratch_ + "/empty.kvproj", kEmptyProject);
    kv_test::CopyInto(scratch_ + "/root/output",
                      std::string(KV_TEST_DATA) + "/edl_plugin/" + kTwoTakes);
  }

  std::string Common() const {
    return "--root " + scratch_ + "/root --bundles " + scratch_ + "/bundles --fixed-time 0 ";
  }

  // Imports a list of the output folder with a preset into the saved project
  // `saved`; the run's listing of what it made.
  std::string Import(const std::string& list, const std::string& preset, const std::string& saved) {
    merrowby_test::WriteFile(scratch_ + "/import.json",
                             R"({"dialogs": {"1001": [{"choose": "template", "item": ")" + preset +
                                 R"("}, {"press": "ok"}]}, "alerts": ["OK"], "files": [")" + list +
                                 R"("]})");
    const kv_test::Outcome o = kv_test::RunProgram(
        Common() + "--project " + scratch_ +
        "/empty.kvproj --browse --command 'Import Edit Decision List...' --script " + scratch_ +
        "/import.json --save " + scratch_ + "/" + saved + " --list");
    EXPECT_EQ(o.status, 0) << o.output;
    return o.output;
  }

  // Exports the one sequence of a saved project in a format, duplicate reels
  // resolved as `reels` says (the dialog's default, B-reel lists, when empty)
  // and sorted as `sorting` says (the dialog's default when empty), saving a
  // B-reel list under the name the export offers.
  void Export(const std::string& project, const std::string& listing, const std::string& format,
              const std::string& list, const std::string& reels = "",
              const std::string& sorting = "") {
    std::smatch name;
    ASSERT_TRUE(std::regex_search(listing, name, std::regex("item sequence \"([^\"]*)\"")))
        << listing;
    const std::string base = list.substr(0, list.size() - 4);
    std::string choices = R"({"choose": "format", "item": ")" + format + R"("}, )";
    if (!reels.empty()) choices += R"({"choose": "reelConflict", "item": ")" + reels + R"("}, )";
    if (!sorting.empty()) choices += R"({"choose": "sorting", "item": ")" + sorting + R"("}, )";
    merrowby_test::WriteFile(scratch_ + "/export.json",
                             R"({"dialogs": {"1000": [)" + choices +
                                 R"({"press": "okButton"}]}, "alerts": ["OK", "OK"], "files": [")" +
                                 list + R"(", ")" + base + R"( B.edl"]})");
    const kv_test::Outcome o = kv_test::RunProgram(
        Common() + "--project " + scratch_ + "/" + project + " --select '" + name[1].str() +
        "' --command 'Export Edit Decision List...' --script " + scratch_ +
        "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    if (reels.empty())
      EXPECT_NE(o.output.find("default \"" + base + " B.edl\""), std::string::npos) << o.output;
  }

  std::string Output(const std::string& name) const { return scratch_ + "/root/output/" + name; }
};

// The lines of a listing that name the second take's clip.
std::string SecondTakeLines(const std::string& listing) {
  std::string lines;
  for (std::size_t at = listing.find("clip \"R001 2\""); at != std::string::npos;
       at = listing.find("clip \"R001 2\"", at + 1)) {
    const std::size_t start = listing.rfind('\n', at) + 1;
    lines += listing.substr(start, listing.find('\n', at) - start + 1);
  }
  return lines;
}

// A format and the preset of a sequence it can carry (Sony 5000 and 9000 carry
// no 24 fps sequence).
struct FormatAtRate {
  const char* format;
  const char* preset;
};

class BReelSidesRoundTrip : public DuplicateReelsFixture,
                            public ::testing::WithParamInterface<FormatAtRate> {};

TEST_P(BReelSidesRoundTrip, TheIncomingTakePlaysItsOwnTapeOverTwoTrips) {
  const auto [format, preset] = GetParam();
  SCOPED_TRACE(std::string(format) + " at " + preset);
  std::string listing = Import(kTwoTakes, preset, "first.kvproj");
  std::string project = "first.kvproj";
  for (const char* list : {"trip1.edl", "trip2.edl"}) {
    SCOPED_TRACE(list);
    Export(project, listing, format, list);
    const std::string text = merrowby_test::ReadFile(Output(list));
    project = std::string(list) + ".kvproj";
    listing = Import(list, preset, project);
    const std::string lines = SecondTakeLines(listing);
    // Picture and both sound tracks, each from the second take.
    for (const char* track : {"V1.", "A1.", "A2."}) {
      EXPECT_NE(lines.find(track), std::string::npos) << lines << listing;
    }
    std::size_t count = 0;
    for (std::size_t at = lines.find(kSecondTakeMedia); at != std::string::npos;
         at = lines.find(kSecondTakeMedia, at + 1))
      ++count;
    EXPECT_EQ(count, 4u) << text << listing;  // three items and their master clip
    EXPECT_EQ(lines.find(kFirstTakeMedia), std::string::npos) << text << listing;
    EXPECT_EQ(listing.find("marker"), std::string::npos) << listing;
    EXPECT_EQ(lines.find("BREEL"), std::string::npos) << listing;
  }
}

constexpr FormatAtRate kFormatsAtRates[] = {
    {"Sony 900", "DV NTSC 48 kHz"},        {"Sony 900", "DV PAL 48 kHz"},
    {"Sony 900", "24 fps 48 kHz"},         {"Sony 910", "DV NTSC 48 kHz"},
    {"Sony 910", "DV PAL 48 kHz"},         {"Sony 910", "24 fps 48 kHz"},
    {"Sony 5000", "DV NTSC 48 kHz"},       {"Sony 5000", "DV PAL 48 kHz"},
    {"Sony 9000", "DV NTSC 48 kHz"},       {"Sony 9000", "DV PAL 48 kHz"},
    {"Sony 9000 v2.2+", "DV NTSC 48 kHz"}, {"Sony 9000 v2.2+", "DV PAL 48 kHz"},
    {"Sony 9000 v2.2+", "24 fps 48 kHz"},  {"Sony 9100", "DV NTSC 48 kHz"},
    {"Sony 9100", "DV PAL 48 kHz"},        {"Sony 9100", "24 fps 48 kHz"},
    {"CMX 340/3400", "DV NTSC 48 kHz"},    {"CMX 340/3400", "DV PAL 48 kHz"},
    {"CMX 340/3400", "24 fps 48 kHz"},     {"CMX 3400A/3600", "DV NTSC 48 kHz"},
    {"CMX 3400A/3600", "DV PAL 48 kHz"},   {"CMX 3400A/3600", "24 fps 48 kHz"},
    {"GVG I", "DV NTSC 48 kHz"},           {"GVG I", "DV PAL 48 kHz"},
    {"GVG I", "24 fps 48 kHz"},            {"GVG II", "DV NTSC 48 kHz"},
    {"GVG II", "DV PAL 48 kHz"},           {"GVG II", "24 fps 48 kHz"},
};
INSTANTIATE_TEST_SUITE_P(EveryFormatAndRate, BReelSidesRoundTrip,
                         ::testing::ValuesIn(kFormatsAtRates));

// Without its B-reel list beside it, a list's B-reel side stays on the B reel
// at the list's own times, which name no frame of any tape, and its event is
// marked saying why.
TEST_F(DuplicateReelsFixture, WithoutItsBReelListASideStaysOnTheBReelAndIsMarked) {
  const std::string first = Import(kTwoTakes, "DV PAL 48 kHz", "first.kvproj");
  Export("first.kvproj", first, "CMX 3400A/3600", "alone.edl");
  ASSERT_EQ(std::remove(Output("alone B.edl").c_str()), 0);
  const std::string listing = Import("alone.edl", "DV PAL 48 kHz", "alone.kvproj");
  const std::string lines = SecondTakeLines(listing);
  EXPECT_NE(lines.find("offline reel \"BREEL1\" " + std::string(kFirstTakeMedia)),
            std::string::npos)
      << listing;
  EXPECT_EQ(lines.find("reel \"R001\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("marker \"Transition 1\" [50, 125) \"B-REEL SIDE KEPT ON ITS B REEL"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("alert [error]"), std::string::npos) << listing;
  EXPECT_NE(listing.find("kept on the B reel at the list's times: 1."), std::string::npos)
      << listing;
}

}  // namespace
