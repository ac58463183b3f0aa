// Reel names through the kavanta program: a list is imported into a project
// that is saved, the project opened again and its sequence exported, and the
// new list says which reel each of its reel fields stands for, with the
// speeds of those reels kept; a list imported again gives the same reels.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/edl/plugin/import_into_empty_project_fixture.h"
#include "tests/support/edl_test_files.h"

namespace {

class ReelNamesRoundTripTest : public merrowby_test::ImportIntoEmptyProjectTest {
 protected:
  // Exports a sequence of a saved project in a format; the list's text.
  // `alerts` answers the alerts of the export in turn.
  // `reels` chooses how duplicate reels are written (the dialog's default when empty).
  std::string Export(const std::string& project, const std::string& sequence,
                     const std::string& format, const std::string& list,
                     const std::string& alerts = R"(["OK"])", const std::string& reels = "") {
    const std::string reel_choice =
        reels.empty() ? "" : R"({"choose": "reelConflict", "item": ")" + reels + R"("}, )";
    merrowby_test::WriteFile(scratch_ + "/export.json",
                             R"({"dialogs": {"1000": [{"choose": "format", "item": ")" + format +
                                 R"("}, )" + reel_choice +
                                 R"({"press": "okButton"}]}, "alerts": )" + alerts +
                                 R"(, "files": [")" + list + R"("]})");
    const kv_test::Outcome o =
        kv_test::RunProgram(Common() + "--project " + scratch_ + "/" + project + " --select '" +
                            sequence + "' --command 'Export Edit Decision List...' --script " +
                            scratch_ + "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(o.output.find("could not be exported"), std::string::npos) << o.output;
    return merrowby_test::ReadFile(scratch_ + "/root/output/" + list);
  }
};

using edl_test::SonyText;

// A 9100 list relabels the reels its six-character field cannot hold: each
// gets the note that names it, and its freeze or speed stays on its event.
TEST_F(ReelNamesRoundTripTest, Sony9100NamesItsLabelsAndKeepsTheirSpeeds) {
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/relabelled_reels.edl");
  Import("relabelled_reels.edl", "24 fps 48 kHz", "imported.kvproj");
  const std::string list =
      SonyText(Export("imported.kvproj", "RELABEL", "Sony 9100", "relabelled.edl"));
  for (const char* line : {
           "0001 MAGENT V     C             00:00:00:00 00:00:00:00 10:00:00:00 10:00:00:10     "
           "DM+000",
           "** REEL REPLACEMENT:  0001  IS USED TO REPRESENT:  MAGENTA.",
           "0002 0001   V     C             00:00:00:00 00:00:00:00 10:00:00:10 10:00:00:20     "
           "DM+000",
           "** REEL REPLACEMENT:  0002  IS USED TO REPRESENT: LONGREEL.",
           "0003 0002   V     C             01:00:00:00 01:00:00:20 10:00:00:20 10:00:01:06     "
           "DM+200",
       }) {
    EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
  }
}

// A dissolve from black on a reel whose name is cut in the list carries the
// reel's full name as every other event of the reel does, and the list
// imported again keeps the one reel. The cut after it takes the reel from
// elsewhere, so that the two stay two events.
TEST_F(ReelNamesRoundTripTest, ADissolveFromBlackNotesItsLongReelName) {
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/long_reel_from_black.edl");
  Import("long_reel_from_black.edl", "DV NTSC 48 kHz", "imported.kvproj");
  const std::string list =
      Export("imported.kvproj", "FROMBLACK", "CMX 3400A/3600", "from_black.edl");
  const std::size_t dissolve = list.find("001  ABC      V     D    030");
  const std::size_t cut = list.find("002  ABC");
  ASSERT_NE(dissolve, std::string::npos) << list;
  ASSERT_NE(cut, std::string::npos) << list;
  const std::string note = "* LONG REEL NAME OF ABC: A_B_C_";
  EXPECT_NE(list.substr(dissolve, cut - dissolve).find(note), std::string::npos) << list;
  EXPECT_NE(list.find(note, cut), std::string::npos) << list;

  const std::string again = Import("from_black.edl", "DV NTSC 48 kHz", "");
  EXPECT_NE(
      again.find("clip \"ABC 2\" [150, 300) in 30 out 180 media \"ABC 2\" offline reel \"A_B_C_\""),
      std::string::npos)
      << again;
  EXPECT_EQ(again.find("offline reel \"ABC\""), std::string::npos) << again;
  EXPECT_EQ(again.find("V1.4"), std::string::npos) << again;
}

// Events on the auxiliary source keep their speed and direction through a
// Sony list: the DM field is written for them as for a named reel.
TEST_F(ReelNamesRoundTripTest, AuxSourceSpeedsSurviveSonyLists) {
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/aux_source_speeds.edl");
  Import("aux_source_speeds.edl", "24 fps 48 kHz", "imported.kvproj");
  for (const char* format : {"Sony 900", "Sony 910", "Sony 9000 v2.2+", "Sony 9100"}) {
    // The clips' media has no reel name: the export says so and goes on.
    const std::string list =
        SonyText(Export("imported.kvproj", "AXSONY", format, "aux.edl", R"(["Continue", "OK"])"));
    EXPECT_NE(list.find("DM+200"), std::string::npos) << format << "\n" << list;
    EXPECT_NE(list.find("DM-100"), std::string::npos) << format << "\n" << list;
    const std::string again = Import("aux.edl", "24 fps 48 kHz", "");
    EXPECT_NE(again.find("[0, 24) in 12 out 36 speed 2 media"), std::string::npos) << format << "\n"
                                                                                   << again;
    EXPECT_NE(again.find("[24, 48) in 24 out 48 speed -1 media"), std::string::npos)
        << format << "\n"
        << again;
  }
}

// A tape named with the number a Sony list gives the auxiliary source (999, or 9999 in the wide
// fields) is a tape like any other: it is written as a label with the note that names it, and
// the list imported again plays it from its tape, named as it was. Only the auxiliary source (AX)
// is written on that number, and it stays the auxiliary source.
TEST_F(ReelNamesRoundTripTest, ATapeNamedWithTheAuxNumberIsNoAuxSource) {
  const struct {
    const char* fixture;
    const char* sequence;
    const char* tape;
    const char* format;
    const char* label;
    const char* aux_line;
  } cases[] = {
      {"tape_named_with_the_aux_number.edl", "T999", "999", "Sony 900", "001", "003 999 V"},
      {"tape_named_with_the_wide_aux_number.edl", "T9999", "9999", "Sony 9000 v2.2+", "0001",
       "003 9999 V"},
      {"tape_named_with_the_wide_aux_number.edl", "T9999", "9999", "Sony 9100", "0001",
       "0003 9999 V"},
  };
  for (const char* fixture :
       {"tape_named_with_the_aux_number.edl", "tape_named_with_the_wide_aux_number.edl"}) {
    kv_test::CopyInto(scratch_ + "/root/output",
                      std::string(KV_TEST_DATA) + "/edl_plugin/" + fixture);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Import(c.fixture, "DV NTSC 48 kHz", "imported.kvproj");
    // The sequence's aux source has no reel name: the export says so and goes on.
    const std::string bytes =
        Export("imported.kvproj", c.sequence, c.format, "aux.edl", R"(["Continue", "OK"])");
    std::string list = SonyText(bytes);
    const std::string tape = c.tape;
    EXPECT_NE(
        list.find(std::string("** REEL REPLACEMENT:  ") + c.label +
                  "  IS USED TO REPRESENT: " + std::string(8 - tape.size(), ' ') + tape + "."),
        std::string::npos)
        << list;
    // Event 3 plays the auxiliary source, on its number.
    for (std::size_t at = list.find("  "); at != std::string::npos; at = list.find("  ", at))
      list.erase(at, 1);
    EXPECT_NE(list.find(c.aux_line), std::string::npos) << list;

    const std::string again = Import("aux.edl", "DV NTSC 48 kHz", "");
    EXPECT_NE(again.find("V1.1 clip \"" + tape + "\" [0, 60) in 30 out 90 media \"" + tape +
                         "\" offline reel \"" + tape + "\""),
              std::string::npos)
        << list << again;
    EXPECT_NE(again.find("[120, 180) in 30 out 90 media \"AX\" offline tc"), std::string::npos)
        << again;
  }
}

// A tape named with the number a Sony list gives the preread source (777, or 7777 in the wide
// field) is a tape like any other: the import reads that number as the preread source, so the
// tape is written as a label with the note that names it, and the list imported again plays it
// from its reel. A tape named 777 keeps its number in the wide field, where it is no preread.
TEST_F(ReelNamesRoundTripTest, ATapeNamedWithThePrereadNumberIsNoPreread) {
  const struct {
    const char* fixture;
    const char* sequence;
    const char* tape;
    const char* format;
    const char* reel;   // the tape's reel as the list imported again gives it
    const char* label;  // the label that stands for the tape; none when it keeps its number
    const char* other_label;
  } cases[] = {
      {"tape_named_with_the_preread_number.edl", "T777", "777", "Sony 900", "777", "001", "002"},
      {"tape_named_with_the_preread_number.edl", "T777", "777", "Sony 910", "777", "001", "002"},
      {"tape_named_with_the_preread_number.edl", "T777", "777", "Sony 5000", "777", "001", "002"},
      {"tape_named_with_the_preread_number.edl", "T777", "777", "Sony 9000", "777", "001", "002"},
      {"tape_named_with_the_wide_preread_number.edl", "T7777", "7777", "Sony 9000 v2.2+", "7777",
       "0001", "0002"},
      {"tape_named_with_the_preread_number.edl", "T777", "777", "Sony 9000 v2.2+", "0777", "",
       "0001"},
  };
  for (const char* fixture :
       {"tape_named_with_the_preread_number.edl", "tape_named_with_the_wide_preread_number.edl"}) {
    kv_test::CopyInto(scratch_ + "/root/output",
                      std::string(KV_TEST_DATA) + "/edl_plugin/" + fixture);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.tape);
    Import(c.fixture, "DV NTSC 48 kHz", "imported.kvproj");
    const std::string list = SonyText(Export("imported.kvproj", c.sequence, c.format, "pre.edl"));
    const std::string tape = c.tape;
    EXPECT_NE(list.find("** REEL REPLACEMENT:  " + std::string(c.other_label) +
                        "  IS USED TO REPRESENT:     R002."),
              std::string::npos)
        << list;
    const std::size_t named =
        list.find("IS USED TO REPRESENT: " + std::string(8 - tape.size(), ' ') + tape + ".");
    if (c.label[0] == '\0') {
      EXPECT_EQ(named, std::string::npos) << list;
    } else {
      EXPECT_NE(
          list.find("** REEL REPLACEMENT:  " + std::string(c.label) +
                    "  IS USED TO REPRESENT: " + std::string(8 - tape.size(), ' ') + tape + "."),
          std::string::npos)
          << list;
    }

    const std::string again = Import("pre.edl", "DV NTSC 48 kHz", "");
    EXPECT_NE(again.find("V1.1 clip \"" + tape + "\" [0, 60) in 30 out 90 media \"" + tape +
                         "\" offline reel \"" + c.reel + "\""),
              std::string::npos)
        << list << again;
  }
}

// A Sony list written with preread edits imports with every shot on its own tape, named as the
// list's replacement note names it: the preread number is the preread source, which plays the
// shot below it, and no clip is cut from a tape of that name. Written again with preread edits,
// the list is the one it was, so that a controller still prereads rather than asking for a tape.
TEST_F(ReelNamesRoundTripTest, PrereadEditsOfASonyListSurviveItsImport) {
  const struct {
    const char* fixture;
    const char* sequence;
    const char* format;
    const char* preread_line;  // the preread side after its event number, blanks squeezed to one
    const char* preread;
    const char* label;  // the reel field of the tape R1, as its replacement note writes it
  } cases[] = {
      {"preread_edit_of_a_sony_list.edl", "Imported EDL", "Sony 900",
       " 777 V C 01:00:00:00 01:00:04:00 01:00:00:00 01:00:04:00", "777", " 001"},
      {"preread_edit_of_a_wide_sony_list.edl", "PRE", "Sony 9000 v2.2+",
       " 7777 V C 01:00:00.00 01:00:04.00 01:00:00.00 01:00:04.00", "7777", " 0001"},
  };
  const auto squeezed = [](std::string list) {
    for (std::size_t at = list.find("  "); at != std::string::npos; at = list.find("  ", at))
      list.erase(at, 1);
    return list;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    kv_test::CopyInto(scratch_ + "/root/output",
                      std::string(KV_TEST_DATA) + "/edl_plugin/" + c.fixture);
    ASSERT_NE(squeezed(SonyText(merrowby_test::ReadFile(scratch_ + "/root/output/" + c.fixture)))
                  .find(c.preread_line),
              std::string::npos);
    const std::string imported = Import(c.fixture, "DV NTSC 48 kHz", "imported.kvproj");
    EXPECT_NE(
        imported.find("V1.1 clip \"R1\" [0, 150) in 30 out 180 media \"R1\" offline reel \"R1\""),
        std::string::npos)
        << imported;
    EXPECT_EQ(imported.find("reel \"" + std::string(c.preread) + "\""), std::string::npos)
        << imported;
    const std::string list = SonyText(Export("imported.kvproj", c.sequence, c.format, "again.edl",
                                             R"(["OK", "OK", "OK"])", "Preread edits"));
    EXPECT_NE(squeezed(list).find(c.preread_line), std::string::npos) << list;
    EXPECT_NE(list.find("** REEL REPLACEMENT: " + std::string(c.label) +
                        "  IS USED TO REPRESENT:       R1."),
              std::string::npos)
        << list;
  }
}

// The preread number of a Sony list is the preread source only where an event is a preread edit:
// side A of a transition playing the record tape at its own record times, over what another event
// recorded there. A list in which tape 777 plays cuts and the background of a key (as lists
// were written that keep a tape's number) imports with the interview as one clip on its tape,
// and so again once exported.
TEST_F(ReelNamesRoundTripTest, APrereadNumberIsATapeWhereNoEventIsAPreread) {
  constexpr const char* kList = "tape_777_in_cuts_and_a_key_of_a_sony_list.edl";
  kv_test::CopyInto(scratch_ + "/root/output", std::string(KV_TEST_DATA) + "/edl_plugin/" + kList);
  const std::string imported = Import(kList, "DV NTSC 48 kHz", "imported.kvproj");
  const std::string interview =
      "V1.1 clip \"777\" [0, 240) in 30 out 270 media \"777\" offline reel";
  EXPECT_NE(imported.find(interview + " \"777\" tc 00:59:59;00"), std::string::npos) << imported;
  EXPECT_EQ(imported.find("reel \"\""), std::string::npos) << imported;
  EXPECT_NE(imported.find("V2.1 clip \"GFX\" [120, 180)"), std::string::npos) << imported;
  Export("imported.kvproj", "Imported EDL", "Sony 5000", "again.edl");
  const std::string again = Import("again.edl", "DV NTSC 48 kHz", "");
  EXPECT_NE(again.find(interview), std::string::npos) << again;
  EXPECT_EQ(again.find("reel \"\""), std::string::npos) << again;
}

// A preread edit of a non-drop list plays the record tape as the list counts it: the shot it
// plays back keeps its non-drop timecode, and the list exported again with preread edits names
// the shot's frames as it did.
TEST_F(ReelNamesRoundTripTest, APrereadKeepsTheListsDropMode) {
  constexpr const char* kList = "preread_into_another_tape_of_a_wide_sony_list.edl";
  kv_test::CopyInto(scratch_ + "/root/output", std::string(KV_TEST_DATA) + "/edl_plugin/" + kList);
  const std::string imported = Import(kList, "DV NTSC 48 kHz", "imported.kvproj");
  EXPECT_NE(imported.find("master clip \"R1\" media \"R1\" offline reel \"0002\" tc 00:59:59:00"),
            std::string::npos)
      << imported;
  EXPECT_EQ(imported.find(";"), std::string::npos) << imported;
  std::string list = SonyText(Export("imported.kvproj", "PRE", "Sony 9000 v2.2+", "again.edl",
                                     R"(["OK", "OK", "OK"])", "Preread edits"));
  for (std::size_t at = list.find("  "); at != std::string::npos; at = list.find("  ", at))
    list.erase(at, 1);
  EXPECT_NE(list.find("001 0002 V C 01:00:00.00 01:00:05.00 01:00:00.00 01:00:05.00"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("002 7777 V C 01:00:00.00 01:00:04.00 01:00:00.00 01:00:04.00"),
            std::string::npos)
      << list;
}

// A tape that a format cannot name in its reel field is written as a label with a replacement
// note naming the tape: the list imported again gives the tape its name back, so that tapes keep
// their names over two round trips in every format that writes such notes.
TEST_F(ReelNamesRoundTripTest, ATapeKeepsItsNameOverTwoTrips) {
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/named_tapes.edl");
  const std::string first = Import("named_tapes.edl", "DV NTSC 48 kHz", "imported.kvproj");
  for (const char* format : {"Sony 900", "Sony 910", "Sony 5000", "Sony 9000", "Sony 9000 v2.2+",
                             "CMX 340/3400", "Sony 9100", "CMX 3400A/3600"}) {
    SCOPED_TRACE(format);
    std::string project = "imported.kvproj";
    std::string listing = first;
    for (const char* trip : {"trip1", "trip2"}) {
      SCOPED_TRACE(trip);
      // A list without a title (Sony 900) names its sequence as the import does.
      std::smatch sequence;
      ASSERT_TRUE(std::regex_search(listing, sequence, std::regex("item sequence \"([^\"]*)\"")));
      const std::string bytes =
          Export(project, sequence[1].str(), format, std::string(trip) + ".edl", R"(["OK", "OK"])");
      project = std::string(trip) + ".kvproj";
      listing = Import(std::string(trip) + ".edl", "DV NTSC 48 kHz", project);
      const std::string& again = listing;
      for (const char* tape : {"A001", "B001", "R001"}) {
        EXPECT_NE(again.find(std::string("master clip \"") + tape + "\" media \"" + tape +
                             "\" offline reel \"" + tape + "\""),
                  std::string::npos)
            << SonyText(bytes) << again;
      }
      EXPECT_EQ(again.find("alert ["), std::string::npos) << again;
    }
  }
}

// A format that writes a tape's name in another form without a note to give it back (a 9100 or
// 9000 v2.2+ list widens 777 to 0777) says so at export, and the run is done with warnings; a
// format whose note gives the name back says nothing of it.
// A list writes its tapes' names in capitals, which names the same tapes: a tape named in
// small letters ("Harbour") is no tape the list renames, and its export is a clean one.
TEST_F(ReelNamesRoundTripTest, ATapeWrittenInCapitalsIsNotSaidToBeRenamed) {
  std::filesystem::copy_file(KV_EXAMPLES_DIR "/compositor-demo.kvproj",
                             scratch_ + "/compositor.kvproj");
  std::filesystem::create_directory_symlink(KV_EXAMPLES_DIR "/media", scratch_ + "/media");
  for (const char* format : {"Sony 900", "CMX 3400A/3600"}) {
    SCOPED_TRACE(format);
    merrowby_test::WriteFile(scratch_ + "/export.json",
                             R"({"dialogs": {"1000": [{"choose": "format", "item": ")" +
                                 std::string(format) +
                                 R"("}, {"press": "okButton"}]}, )"
                                 R"("files": ["capitals.edl"]})");
    const kv_test::Outcome o = kv_test::RunProgram(
        Common() + "--project " + scratch_ +
        "/compositor.kvproj --select 'Harbour to Gulls' --command 'Export Edit Decision List...' "
        "--script " +
        scratch_ + "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("command 9051: done\n"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("Tapes whose names"), std::string::npos) << o.output;
  }
  // The last list written, CMX 3400A/3600's text, names the tape in capitals.
  EXPECT_NE(merrowby_test::ReadFile(scratch_ + "/root/output/capitals.edl").find("HARBOUR"),
            std::string::npos);
}

TEST_F(ReelNamesRoundTripTest, ATapeNameAFormatCannotGiveBackIsSaidAtExport) {
  kv_test::CopyInto(
      scratch_ + "/root/output",
      std::string(KV_TEST_DATA) + "/edl_plugin/tape_named_with_the_preread_number.edl");
  Import("tape_named_with_the_preread_number.edl", "DV NTSC 48 kHz", "imported.kvproj");
  const struct {
    const char* format;
    const char* comes_back_as;
    bool said;
  } cases[] = {
      {"Sony 9100", "0777", true},
      {"Sony 9000 v2.2+", "0777", true},
      {"Sony 900", "777", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    merrowby_test::WriteFile(scratch_ + "/export.json",
                             R"({"dialogs": {"1000": [{"choose": "format", "item": ")" +
                                 std::string(c.format) +
                                 R"("}, {"press": "okButton"}]}, "files": ["wide.edl"]})");
    const kv_test::Outcome o = kv_test::RunProgram(
        Common() + "--project " + scratch_ +
        "/imported.kvproj --select T777 --command 'Export Edit Decision List...' --script " +
        scratch_ + "/export.json --no-save");
    EXPECT_EQ(o.status, 0) << o.output;
    const std::size_t said = o.output.find(
        "done with warnings: Tapes whose names the list writes in another form, "
        "with no note that gives their names back: 777.");
    EXPECT_EQ(said != std::string::npos, c.said) << o.output;
    const std::string again = Import("wide.edl", "DV NTSC 48 kHz", "");
    EXPECT_NE(again.find("master clip \"777\" media \"777\" offline reel \"" +
                         std::string(c.comes_back_as) + "\""),
              std::string::npos)
        << again;
  }
}

// A dissolve from black on a reel that the format writes as a label gets the
// replacement note like every other event of the reel, and its long-reel
// note names the label its line carries, so the list imported again keeps
// the reel's full name.
TEST_F(ReelNamesRoundTripTest, ADissolveFromBlackNamesItsLabel) {
  kv_test::CopyInto(scratch_ + "/root/output",
                    std::string(KV_TEST_DATA) + "/edl_plugin/dissolve_from_black_relabelled.edl");
  Import("dissolve_from_black_relabelled.edl", "24 fps 48 kHz", "imported.kvproj");
  const struct {
    const char* format;
    const char* label;
    bool sony;
  } cases[] = {
      {"CMX 340/3400", "001", false},
      {"Sony 900", "001", true},
      {"Sony 910", "001", true},
      {"Sony 9000 v2.2+", "0001", true},
  };
  for (const auto& c : cases) {
    const std::string bytes = Export("imported.kvproj", "FB", c.format, "fb.edl");
    const std::string list = c.sony ? SonyText(bytes) : bytes;
    const std::string label = c.label;
    EXPECT_NE(list.find("** REEL REPLACEMENT:  " + label + "  IS USED TO REPRESENT:      ABC."),
              std::string::npos)
        << c.format << "\n"
        << list;
    EXPECT_NE(list.find("* LONG REEL NAME OF " + label + ": A_B_C_"), std::string::npos)
        << c.format << "\n"
        << list;
    EXPECT_EQ(list.find("LONG REEL NAME OF ABC"), std::string::npos) << c.format << "\n" << list;
    const std::string again = Import("fb.edl", "24 fps 48 kHz", "");
    EXPECT_NE(again.find("clip \"SHOTA\" [0, 144) in 24 out 168 media \"SHOTA\" offline reel "
                         "\"A_B_C_\""),
              std::string::npos)
        << c.format << "\n"
        << again;
  }
}

}  // namespace
