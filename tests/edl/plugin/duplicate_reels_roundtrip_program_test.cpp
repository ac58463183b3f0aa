// A dissolve between two parts of one tape through the kavanta program. Exported
// with B-reel lists, the list imported again plays the incoming part from its
// own tape, where the B-reel list saved beside it says the B reel's dub came
// from, in every format at every rate and over two round trips; without that
// B-reel list the side stays on the B reel and its event is marked. Exported
// with preread edits, the list imported again has both shots on their tape,
// the preread source read as the preread it is in every format that carries
// one (a format that cannot says so); and whatever the sorting, the preread
// event comes after the event that records what it plays back.
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "edl/engine/quil.h"
#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/edl_test_files.h"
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
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project " + scratch_ + "/" + project + " --select '" +
                            name[1].str() + "' --command 'Export Edit Decision List...' --script " +
                            scratch_ + "/export.json --no-save");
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
    {"Sony 900", "DV NTSC 48 kHz"},
    {"Sony 900", "DV PAL 48 kHz"},
    {"Sony 900", "24 fps 48 kHz"},
    {"Sony 910", "DV NTSC 48 kHz"},
    {"Sony 910", "DV PAL 48 kHz"},
    {"Sony 910", "24 fps 48 kHz"},
    {"Sony 5000", "DV NTSC 48 kHz"},
    {"Sony 5000", "DV PAL 48 kHz"},
    {"Sony 9000", "DV NTSC 48 kHz"},
    {"Sony 9000", "DV PAL 48 kHz"},
    {"Sony 9000 v2.2+", "DV NTSC 48 kHz"},
    {"Sony 9000 v2.2+", "DV PAL 48 kHz"},
    {"Sony 9000 v2.2+", "24 fps 48 kHz"},
    {"Sony 9100", "DV NTSC 48 kHz"},
    {"Sony 9100", "DV PAL 48 kHz"},
    {"Sony 9100", "24 fps 48 kHz"},
    {"CMX 340/3400", "DV NTSC 48 kHz"},
    {"CMX 340/3400", "DV PAL 48 kHz"},
    {"CMX 340/3400", "24 fps 48 kHz"},
    {"CMX 3400A/3600", "DV NTSC 48 kHz"},
    {"CMX 3400A/3600", "DV PAL 48 kHz"},
    {"CMX 3400A/3600", "24 fps 48 kHz"},
    {"GVG I", "DV NTSC 48 kHz"},
    {"GVG I", "DV PAL 48 kHz"},
    {"GVG I", "24 fps 48 kHz"},
    {"GVG II", "DV NTSC 48 kHz"},
    {"GVG II", "DV PAL 48 kHz"},
    {"GVG II", "24 fps 48 kHz"},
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

// A B-reel list beside a list, and what the list's B-reel side becomes.
struct BesideList {
  const char* why;
  const char* list;    // the list's file name
  const char* beside;  // the B-reel list's file name
  const char* text;    // its text; none for a folder of that name
  const char* side;    // the B-reel side's clip as the listing gives it
  const char* marker;  // the end of its event's marker; none for no marker
  const char* alert;   // what the alert says; none for no alert
};

class BReelListBeside : public DuplicateReelsFixture,
                        public ::testing::WithParamInterface<BesideList> {};

// A B-reel list is used only where it is the list's own: its title is the
// list's with the B reel's name, and it dubs something where the side starts.
// The side then plays the tape and the times it names; otherwise the side
// stays on its B reel at the list's times, marked saying why, and the import
// is done with warnings. The list is found whatever the capitals of the
// list's extension.
TEST_P(BReelListBeside, TheSidePlaysWhatItsOwnBReelListNames) {
  const BesideList& c = GetParam();
  SCOPED_TRACE(c.why);
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/dissolve_to_a_b_reel.edl");
  ASSERT_EQ(std::rename(Output("dissolve_to_a_b_reel.edl").c_str(), Output(c.list).c_str()), 0);
  if (c.text != nullptr)
    merrowby_test::WriteFile(Output(c.beside), c.text);
  else
    ASSERT_EQ(mkdir(Output(c.beside).c_str(), 0755), 0);
  const std::string listing = Import(c.list, "DV PAL 48 kHz", "imported.kvproj");
  EXPECT_NE(listing.find("V1.3 clip \"BREEL1\" [50, 125) in 25 out 100 media \"BREEL1\" offline " +
                         std::string(c.side)),
            std::string::npos)
      << listing;
  if (c.marker != nullptr) {
    EXPECT_NE(listing.find("marker \"Transition 2\" [50, 125) \"B-REEL SIDE KEPT ON ITS B REEL AT "
                           "THE LIST'S TIMES: " +
                           std::string(c.marker) + "\""),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("done with warnings: Some events could not be imported"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find(c.alert), std::string::npos) << listing;
  } else {
    EXPECT_EQ(listing.find("marker"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("alert ["), std::string::npos) << listing;
  }
  // The saved project, opened again, holds the side as the import placed it.
  const kv_test::Outcome reopened =
      kv_test::RunProgram(Common() + "--project " + scratch_ + "/imported.kvproj --list");
  EXPECT_EQ(reopened.status, 0) << reopened.output;
  EXPECT_NE(reopened.output.find("media \"BREEL1\" offline " + std::string(c.side)),
            std::string::npos)
      << reopened.output;
}

// The list plays BREEL1 from 01:00:00:00 for three seconds in a dissolve
// from R001: its own B-reel list dubs R009 from 05:00:10:00 there.
constexpr const char* kOwnBReelList =
    "TITLE: CUT BREEL1\r\nFCM: NON-DROP FRAME\r\n\r\n"
    "001  R009     V     C        05:00:10:00 05:00:13:00 01:00:00:00 01:00:03:00\r\n";
constexpr BesideList kBesideLists[] = {
    {"its own", "cut.edl", "cut B.edl", kOwnBReelList, "reel \"R009\" tc 05:00:09:00", nullptr,
     nullptr},
    {"its own, the extension in capitals", "cut.EDL", "cut B.EDL", kOwnBReelList,
     "reel \"R009\" tc 05:00:09:00", nullptr, nullptr},
    {"the export's name beside a list in capitals", "cut.EDL", "cut B.edl", kOwnBReelList,
     "reel \"R009\" tc 05:00:09:00", nullptr, nullptr},
    {"an older cut's", "cut.edl", "cut B.edl",
     "TITLE: OLDER CUT BREEL1\r\nFCM: NON-DROP FRAME\r\n\r\n"
     "001  003      V     C        07:00:00:00 07:00:13:00 01:00:00:00 01:00:13:00\r\n",
     "reel \"BREEL1\" tc 00:59:59:00",
     "THE B-REEL LIST BESIDE THE LIST IS ANOTHER LIST'S (ITS TITLE)",
     "the B-reel list beside the list, \"cut B.edl\", is another list's (its title is \"OLDER CUT "
     "BREEL1\"): 1."},
    {"its title, but no dub where the side starts", "cut.edl", "cut B.edl",
     "TITLE: CUT BREEL1\r\nFCM: NON-DROP FRAME\r\n\r\n"
     "001  R009     V     C        05:00:10:00 05:00:13:00 02:00:00:00 02:00:03:00\r\n",
     "reel \"BREEL1\" tc 00:59:59:00",
     "THE B-REEL LIST BESIDE THE LIST DUBS NOTHING AT THESE TIMES",
     "it dubs nothing where event 2 plays its B reel): 1."},
    {"none", "cut.edl", "cut B2.edl", kOwnBReelList, "reel \"BREEL1\" tc 00:59:59:00",
     "NO B-REEL LIST BESIDE THE LIST HOLDS THEM", "no B-reel list beside the list holds"},
    {"a folder of its name", "cut.edl", "cut B.edl", nullptr, "reel \"BREEL1\" tc 00:59:59:00",
     "THE B-REEL LIST BESIDE THE LIST CANNOT BE READ",
     "\"cut B.edl\", cannot be read as a list: 1."},
};
INSTANTIATE_TEST_SUITE_P(OwnForeignAndMissing, BReelListBeside, ::testing::ValuesIn(kBesideLists));

// A sorting of the export dialog and a format.
struct SortingInFormat {
  const char* sorting;
  const char* format;
};

class PrereadOrder : public DuplicateReelsFixture,
                     public ::testing::WithParamInterface<SortingInFormat> {
 protected:
  // The events of a written list (read at 25 fps) that record over what a
  // preread event before them plays back, by their numbers. In this list
  // every dissolve is a preread edit: it plays the record tape on its side A,
  // through its transition.
  static std::string RecordingsAfterTheirPrereads(const std::string& path) {
    // The list is read on an engine state of its own, which goes with it.
    QuilState* own = Quil_NewState();
    QuilState* const previous = Quil_SelectState(own);
    const std::string found = ReadRecordingsAfterTheirPrereads(path);
    Quil_SelectState(previous);
    Quil_FreeState(own);
    return found;
  }
  static std::string ReadRecordingsAfterTheirPrereads(const std::string& path) {
    Quil_SetSystemStandard(1);
    Edl* list = nullptr;
    EXPECT_EQ(Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP), 0) << path;
    if (list == nullptr) return "unread";
    constexpr uint32_t kTracks =
        EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;
    std::string found;
    int32_t prereads = 0;
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      if (e->trans_type != EDL_DISSOLVE) continue;
      ++prereads;
      const int32_t from = e->rec_in_a;
      const int32_t to = e->rec_in_a + e->dur_a + e->trans_rate;
      for (const Edl* r = e->next; r != nullptr; r = r->next) {
        if ((r->flags & e->flags & kTracks) == 0 || r->trans_type == EDL_DISSOLVE) continue;
        if (r->rec_in_a < to && r->rec_in_a + r->dur_a > from)
          found += std::to_string(r->event_num) + " after " + std::to_string(e->event_num) + "; ";
      }
    }
    Quil_ReleaseEDLMemory(&list);
    return prereads == 0 ? "no preread" : found;
  }
};

TEST_P(PrereadOrder, APrereadFollowsWhatItPlaysBackOverTwoTrips) {
  const auto [sorting, format] = GetParam();
  SCOPED_TRACE(std::string(format) + ", " + sorting);
  std::string listing = Import(kTwoTakes, "DV PAL 48 kHz", "first.kvproj");
  std::string project = "first.kvproj";
  for (const char* list : {"trip1.edl", "trip2.edl"}) {
    SCOPED_TRACE(list);
    Export(project, listing, format, list, "Preread edits", sorting);
    const std::string text = merrowby_test::ReadFile(Output(list));
    const std::string misplaced = RecordingsAfterTheirPrereads(Output(list));
    // The first trip's list holds the preread edits; the second one's too
    // where the format carries them back.
    if (misplaced != "no preread" || std::string(list) == "trip1.edl")
      EXPECT_EQ(misplaced, "") << edl_test::SonyText(text);
    project = std::string(list) + ".kvproj";
    listing = Import(list, "DV PAL 48 kHz", project);
    EXPECT_EQ(listing.find("COVERED BY A LATER EVENT"), std::string::npos) << listing;
  }
}

constexpr SortingInFormat kSortingsInFormats[] = {
    {"As built", "CMX 3400A/3600"},   {"Record order", "CMX 3400A/3600"},
    {"Reel order", "CMX 3400A/3600"}, {"As built", "GVG I"},
    {"Reel order", "GVG I"},          {"As built", "GVG II"},
    {"Reel order", "GVG II"},         {"As built", "Sony 9100"},
    {"Reel order", "Sony 9100"},      {"As built", "Sony 900"},
    {"As built", "Sony 9000 v2.2+"},
};
INSTANTIATE_TEST_SUITE_P(EverySorting, PrereadOrder, ::testing::ValuesIn(kSortingsInFormats));

// The reels a listing's items of one clip name play, one per item line.
std::vector<std::string> ReelsOfClip(const std::string& listing, const std::string& clip) {
  std::vector<std::string> reels;
  const std::regex line("item +[VA][0-9]\\.[0-9]+ clip \"" + clip + "\" .* reel \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line);
       it != std::sregex_iterator(); ++it)
    reels.push_back((*it)[1].str());
  return reels;
}

class PrereadRoundTrip : public DuplicateReelsFixture,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(PrereadRoundTrip, BothShotsComeBackOnTheirTapeOverTwoTrips) {
  const char* format = GetParam();
  SCOPED_TRACE(format);
  std::string listing = Import(kTwoTakes, "DV NTSC 48 kHz", "first.kvproj");
  std::string project = "first.kvproj";
  for (const char* list : {"trip1.edl", "trip2.edl"}) {
    SCOPED_TRACE(list);
    Export(project, listing, format, list, "Preread edits", "Record order");
    const std::string text = edl_test::SonyText(merrowby_test::ReadFile(Output(list)));
    project = std::string(list) + ".kvproj";
    listing = Import(list, "DV NTSC 48 kHz", project);
    // Picture and both sound tracks of each shot, all on the one tape.
    const std::vector<std::string> first = ReelsOfClip(listing, "R001");
    const std::vector<std::string> second = ReelsOfClip(listing, "R001 2");
    ASSERT_EQ(first.size(), 3u) << text << listing;
    ASSERT_EQ(second.size(), 3u) << text << listing;
    for (const std::string& reel : first) EXPECT_EQ(reel, second[0]) << text << listing;
    for (const std::string& reel : second) EXPECT_EQ(reel, second[0]) << text << listing;
    EXPECT_EQ(SecondTakeLines(listing).find(kFirstTakeMedia), std::string::npos) << listing;
    EXPECT_EQ(listing.find("marker"), std::string::npos) << listing;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormatThatCarriesAPreread, PrereadRoundTrip,
                         ::testing::Values("Sony 900", "Sony 910", "Sony 5000", "Sony 9000",
                                           "Sony 9000 v2.2+", "Sony 9100", "CMX 3400A/3600",
                                           "GVG I", "GVG II"));

// A CMX 340 list has no name or number for the preread source: asked for
// preread edits, the export says so and leaves the transition as it is, and
// the list imported again plays both shots from their tape, named as it was.
TEST_F(DuplicateReelsFixture, ACmx340ListSaysItCarriesNoPreread) {
  const std::string first = Import(kTwoTakes, "DV NTSC 48 kHz", "first.kvproj");
  std::smatch name;
  ASSERT_TRUE(std::regex_search(first, name, std::regex("item sequence \"([^\"]*)\"")));
  merrowby_test::WriteFile(
      scratch_ + "/export.json",
      R"({"dialogs": {"1000": [{"choose": "format", "item": "CMX 340/3400"}, )"
      R"({"choose": "reelConflict", "item": "Preread edits"}, {"press": "okButton"}]},)"
      R"( "alerts": ["OK", "OK"], "files": ["cmx340.edl"]})");
  const kv_test::Outcome o = kv_test::RunProgram(
      Common() + "--project " + scratch_ + "/first.kvproj --select '" + name[1].str() +
      "' --command 'Export Edit Decision List...' --script " + scratch_ + "/export.json --no-save");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("done with warnings: A CMX 340 list cannot carry preread edits"),
            std::string::npos)
      << o.output;
  const std::string text = merrowby_test::ReadFile(Output("cmx340.edl"));
  EXPECT_EQ(text.find(" AX "), std::string::npos) << text;
  const std::string listing = Import("cmx340.edl", "DV NTSC 48 kHz", "again.kvproj");
  const std::vector<std::string> reels = ReelsOfClip(listing, "R001");
  ASSERT_EQ(reels.size(), 3u) << text << listing;
  for (const std::string& reel : reels) EXPECT_EQ(reel, "R001") << text << listing;
  EXPECT_EQ(ReelsOfClip(listing, "R001 2").size(), 3u) << text << listing;
}

}  // namespace
