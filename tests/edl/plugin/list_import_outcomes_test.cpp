// Lists as users bring them, imported through the kavanta program: no event
// vanishes without a marker saying why and the one alert naming the causes
// (event lines that cannot be read, audio channels without a track, clips
// the notes leave without media), a file that is no list is refused with the
// format alert, no sequence and a failed
// run (the alert and the debug log naming the line that could not be read),
// clip names are read from notes however other systems space them, a fade to
// black keeps the silence after it, a dip to black without black between its
// fades keeps one fade and marks the other, and a sequence is named from its list's
// title without the title's padding.
// The list files are read, never written.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/edl/plugin/commands_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/program_scratch.h"

namespace {

namespace fs = std::filesystem;

struct OutcomeCase {
  const char* what;
  const char* list;                    // in tests/data/edl_plugin, or the list itself (lines)
  const char* preset;                  // the import dialog's sequence preset
  std::vector<std::string> shown;      // lines (or parts) the run prints
  std::vector<std::string> not_shown;  // and those it must not
};

const OutcomeCase kCases[] = {
    // The sequence keeps its four audio tracks: each marker says which channel has none, and
    // the one alert names the cause and counts the events.
    {"events_on_channels_no_track_takes_become_markers_saying_which_channel",
     "music_stems_a7_to_a10.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"MUSIC STEMS\" 30 NTSC",
      "marker \"Transition 1\" [0, 300) \"AUDIO CHANNEL 7 HAS NO TRACK IN THE SEQUENCE\"",
      "marker \"Transition 2\" [0, 300) \"AUDIO CHANNEL 8 HAS NO TRACK IN THE SEQUENCE\"",
      "marker \"Transition 3\" [300, 600) \"AUDIO CHANNEL 9 HAS NO TRACK IN THE SEQUENCE\"",
      "marker \"Transition 4\" [300, 600) \"AUDIO CHANNEL 10 HAS NO TRACK IN THE SEQUENCE\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Events on audio channels that the sequence has no track for (it has "
      "audio tracks 1 to 4): 4, on channels 7, 8, 9, 10.",
      "command 9050: done"},
     {"MUSIC STEMS \"", "NOTHING OF THIS EVENT COULD BE PLACED"}},
    {"video_with_a_channel_no_track_takes_places_its_video_and_marks_the_channel",
     "TITLE: PICTURE AND STEM\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REEL1    A12/V C        01:00:00:00 01:00:10:00 01:00:00:00 01:00:10:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"REEL1\" [0, 300)",
      "marker \"Transition 1\" [0, 300) \"AUDIO CHANNEL 12 HAS NO TRACK IN THE SEQUENCE\"",
      "(it has audio tracks 1 to 4): 1, on channels 12."},
     {"NOTHING OF THIS EVENT", "A1.1"}},
    // An event line whose timecodes do not read is passed over, never lost: a marker where it
    // stood says which line and why, and the alert counts such lines.
    {"an_event_line_that_cannot_be_read_is_marked_where_it_stood",
     "TITLE: BAD SOURCE OUT\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REEL1    V     C        01:00:00:00 01:00:05:00 01:00:00:00 01:00:05:00\r\n"
     "002  REEL2    V     C        01:00:00:00 01:00:99:00 01:00:05:00 01:00:10:00\r\n"
     "003  REEL3    V     C        01:00:00:00 01:00:05:00 01:00:10:00 01:00:15:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"REEL1\" [0, 150)", "V1.2 clip \"REEL3\" [300, 450)",
      "marker \"Transition 2\" [150, 300) \"LINE 4 OF THE LIST COULD NOT BE READ: SOURCE OUT "
      "01:00:99:00 IS NOT A TIMECODE\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Lines of the list that could not be read: 1, the first of them line 4 "
      "(SOURCE OUT 01:00:99:00 IS NOT A TIMECODE).",
      "command 9050: done"},
     {"clip \"REEL2\""}},
    // A first line passed over still starts the sequence; one whose record time does not read
    // is marked at the end of the list.
    {"lines_passed_over_are_marked_at_their_record_time_else_at_the_end",
     "TITLE: BAD TIMES\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REEL1    V     C        01:00:00:00 01:00:05:00 01:00:00:00 01:00:05:00\r\n"
     "002  REEL2    V     C        01:00:00:00 01:00:05:00 01:00:05:00 01:00:10:00\r\n"
     "003  REEL3    V     C        01:00:00:00 01:00:05:00 25:00:10:00 25:00:15:00\r\n",
     "DV NTSC 48 kHz",
     {"import bin sequence \"BAD TIMES\" 30 NTSC duration 300 start 01:00:00:00",
      "V1.1 clip \"REEL1\" [0, 150)", "V1.2 clip \"REEL2\" [150, 300)",
      "marker \"Transition 3\" [300, 300) \"LINE 5 OF THE LIST COULD NOT BE READ: RECORD IN "
      "25:00:10:00 IS PAST 23:59:59:29\""},
     {}},
    {"a_first_line_passed_over_starts_the_sequence",
     "TITLE: BAD START\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REEL1    V     C        01:00:00:00 01:00:05:30 01:00:00:00 01:00:05:00\r\n"
     "002  REEL2    V     C        01:00:00:00 01:00:05:00 01:00:05:00 01:00:10:00\r\n",
     "DV PAL 48 kHz",
     {"start 01:00:00:00", "V1.1 clip \"REEL2\" [125, 250)",
      "marker \"Transition 1\" [0, 125) \"LINE 3 OF THE LIST COULD NOT BE READ: SOURCE OUT "
      "01:00:05:30 HAS MORE FRAMES THAN ITS RATE\""},
     {}},
    // Clip-name notes as other systems write them: no blank after the asterisk, or none
    // before the value.
    {"clip_names_written_without_blanks_are_read",
     "TITLE: OTHER NOTES\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REEL1    V     C        01:00:00:00 01:00:05:00 01:00:00:00 01:00:05:00\r\n"
     "*FROM CLIP NAME:  FIRST CLIP.MOV \r\n"
     "002  REEL2    V     C        01:00:00:00 01:00:05:00 01:00:05:00 01:00:10:00\r\n"
     "* FROM CLIP NAME:SECOND CLIP\r\n"
     "003  REEL3    V     C        01:00:00:00 01:00:05:00 01:00:10:00 01:00:15:00\r\n"
     "*SOURCE FILE:    THIRD CLIP.MXF\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"FIRST CLIP.MOV\" [0, 150)", "V1.2 clip \"SECOND CLIP\" [150, 300)",
      "V1.3 clip \"THIRD CLIP.MXF\" [300, 450)"},
     {"clip \"REEL", "marker", "alert"}},
    {"random_bytes_are_refused_without_a_sequence",
     "random_bytes.edl",
     "DV NTSC 48 kHz",
     {"alert [error] Import Edit Decision List: The edit decision list is not in a format that can "
      "be used.",
      "E ImportEDLFile: line 1 of the list cannot be read: gi??A"},
     {"import bin sequence", "marker"}},
    {"a_letter_is_refused_naming_its_first_line",
     "letter_not_a_list.edl",
     "DV NTSC 48 kHz",
     {"alert [error] Import Edit Decision List: The edit decision list is not in a format that can "
      "be used.",
      "E ImportEDLFile: line 1 of the list cannot be read: Dear editor,"},
     {"import bin sequence"}},
    {"the_refusal_names_the_line_where_reading_stopped",
     "unreadable_timecodes.edl",
     "DV NTSC 48 kHz",
     {"E ImportEDLFile: line 9 of the list cannot be read: 007  BBB      V     C        "
      "AA:BB:CC:DD",
      // The alert names the line too, why it cannot be read, and the five passed over before it.
      "alert [error] Import Edit Decision List: The edit decision list could not be imported. "
      "Line 9 of the list could not be read: SOURCE IN AA:BB:CC:DD IS NOT A TIMECODE. Five lines "
      "before it could not be read either and were passed over (lines 4, 5, 6, 7, 8); a list is "
      "refused at its sixth such line."},
     {"import bin sequence"}},
    // Events that end before they start are no unreadable lines: the lines the refusal names
    // passed over are those whose timecodes do not read.
    {"the_refusal_at_the_sixth_unreadable_line_passes_over_events_ending_before_they_start",
     "TITLE: BAD TIMES\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  AAA      V     C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "002  BL       NONE  C        00:00:00:00 00:00:00:03 00:00:48:15 00:00:00:00\r\n"
     "003  BBB      V     C        AA:BB:CC:DD 00:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "004  BBB      V     C        AA:BB:CC:DD 00:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "005  BL       NONE  C        00:00:00:00 00:00:00:03 00:00:48:15 00:00:00:00\r\n"
     "006  BBB      V     C        AA:BB:CC:DD 00:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "007  BBB      V     C        AA:BB:CC:DD 00:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "008  BBB      V     C        AA:BB:CC:DD 00:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "009  BBB      V     C        01:00:00:00 01:00:10:00 01:00:10:00 01:00:20:XX\r\n",
     "DV NTSC 48 kHz",
     {"alert [error] Import Edit Decision List: The edit decision list could not be imported. "
      "Line 11 of the list could not be read: RECORD OUT 01:00:20:XX IS NOT A TIMECODE. Five "
      "lines before it could not be read either and were passed over (lines 5, 6, 8, 9, 10); a "
      "list is refused at its sixth such line."},
     {"import bin sequence"}},
    {"a_fade_to_black_keeps_the_gap_after_it",
     "fade_to_black_25fps.edl",
     "DV PAL 48 kHz",
     {"import bin sequence \"FADE OUT\" 25 duration 520", "A1.1 clip \"A001\" [0, 125)",
      "A1.2 transition \"Cross Fade (0dB)\" [100, 125) at 125", "A1.3 clip \"A002\" [395, 520)",
      "A2.2 transition \"Cross Fade (0dB)\" [100, 125) at 125", "A2.3 clip \"A002\" [395, 520)"},
     {"marker", "alert"}},
    // A dip to black with no black between its fades: the sequence holds one transition at an
    // edit, so the fade to black is kept, the next shot cut in where the black ends, and the
    // fade from black left out with a marker saying why.
    {"a_fade_to_black_meeting_a_fade_from_black_keeps_one_and_marks_the_other",
     "TITLE: DIP\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  R001     V     C        01:00:00:00 01:00:02:00 10:00:00:00 10:00:02:00\r\n"
     "002  R001     V     C        01:00:02:00 01:00:02:00 10:00:02:00 10:00:02:00\r\n"
     "002  BL       V     D    024 00:00:00:00 00:00:01:00 10:00:02:00 10:00:03:00\r\n"
     "003  BL       V     C        00:00:00:00 00:00:00:00 10:00:03:00 10:00:03:00\r\n"
     "003  R002     V     D    024 02:00:00:00 02:00:02:00 10:00:03:00 10:00:05:00\r\n",
     "24 fps 48 kHz",
     {"V1.1 clip \"R001\" [0, 72) in 24 out 96",
      "V1.2 transition \"Cross Dissolve\" [48, 72) at 72",
      "V1.3 clip \"R002\" [72, 120) in 24 out 72",
      "marker \"Transition 1\" [72, 96) \"A FADE TO BLACK AND A FADE FROM BLACK MEET AT THIS EDIT, "
      "WHERE THE SEQUENCE HOLDS ONE TRANSITION: THIS FADE IS LEFT OUT\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Fades to or from black left out because another fade ends or starts at "
      "the same edit, where the sequence holds one transition: 1.",
      "command 9050: done"},
     {"V1.4"}},
    {"channels_11_and_12_become_markers_not_audio_1_and_2",
     "TITLE: MUSIC\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  DX01     A     C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "002  MX01     A11   C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "* PATCH MX01:  FROM SOURCE 2 TO RECORD 11\r\n"
     "003  MX02     A12   C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n",
     "DV NTSC 48 kHz",
     {"A1.1 clip \"DX01\" [0, 300)",
      "marker \"Transition 2\" [0, 300) \"AUDIO CHANNEL 11 HAS NO TRACK IN THE SEQUENCE\"",
      "marker \"Transition 3\" [0, 300) \"AUDIO CHANNEL 12 HAS NO TRACK IN THE SEQUENCE\""},
     {"clip \"MX0", "A2.1"}},
    {"reels_sharing_their_first_8_characters_stay_apart_and_are_named_in_one_alert",
     "TITLE: LONG REELS\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  A001C003_2201 V     C        01:00:00:00 01:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "002  A001C003_2202 V     C        02:00:00:00 02:00:10:00 01:00:10:00 01:00:20:00\r\n"
     "003  B0010001 V     C        03:00:00:00 03:00:10:00 01:00:20:00 01:00:30:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"A001C003\" [0, 300) in 30 out 330 media \"A001C003\" offline reel "
      "\"A001C003_2201\"",
      "V1.2 clip \"A001C003 2\" [300, 600) in 30 out 330 media \"A001C003 2\" offline reel "
      "\"A001C003_2202\"",
      "V1.3 clip \"B0010001\" [600, 900)",
      "marker \"Transition 1\" [0, 300) \"THE LIST'S REEL NAME STANDS FOR SEVERAL LONGER REEL "
      "NAMES\"",
      "marker \"Transition 2\" [300, 600) \"THE LIST'S REEL NAME STANDS FOR SEVERAL LONGER REEL "
      "NAMES\"",
      "alert [warning] Import Edit Decision List: Different reels of this list share their first 8 "
      "characters, the 8 characters of a reel name that the import keeps: A001C003 "
      "(A001C003_2201, A001C003_2202)."},
     {"Transition 3", "Some events could not be imported"}},
    // Reel fields of 32 characters: the list holds them whole, the import keeps 8 of them.
    {"reels_of_32_character_fields_sharing_their_first_8_say_the_import_keeps_8",
     "TITLE: WIDE REELS\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  FKI_LEADER_0001_CAMERA_A_TAKE_01 V     C        01:00:00:00 01:00:10:00 01:00:00:00 "
     "01:00:10:00\r\n"
     "002  FKI_LEADER_0002_CAMERA_B_TAKE_02 V     C        02:00:00:00 02:00:10:00 01:00:10:00 "
     "01:00:20:00\r\n",
     "DV NTSC 48 kHz",
     {"alert [warning] Import Edit Decision List: Different reels of this list share their first 8 "
      "characters, the 8 characters of a reel name that the import keeps: FKI_LEAD "
      "(FKI_LEADER_0001_CAMERA_A_TAKE_01, FKI_LEADER_0002_CAMERA_B_TAKE_02)."},
     {"all the list's reel field holds"}},
    // A dissolve from black: the incoming clip takes the name the TO note gives, not black's.
    {"a_dissolve_from_black_names_its_clip_from_the_to_note",
     "TITLE: FROM BLACK\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  BL       V     C        00:00:00:00 00:00:00:00 01:00:00:00 01:00:00:00\r\n"
     "001  R001     V     D    030 01:00:00:00 01:00:05:00 01:00:00:00 01:00:05:00\r\n"
     "* FROM CLIP NAME: BL\r\n"
     "* TO CLIP NAME: Harbour\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 transition \"Cross Dissolve\" [0, 30) at 0",
      "V1.2 clip \"Harbour\" [0, 150) in 30 out 180 media \"Harbour\" offline reel \"R001\"",
      "master clip \"Harbour\" media \"Harbour\" offline reel \"R001\""},
     {"clip \"BL\"", "media \"BL\"", "marker", "alert"}},
    // An event whose record out comes before its record in is refused alone: marked at its
    // record in, its cause counted in the alert, the rest placed.
    {"an_event_ending_before_it_starts_is_marked_and_the_rest_placed",
     "TITLE: BAD EVENT\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  A001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
     "002  A002     V     C        01:00:00:00 01:00:02:00 01:00:04:00 01:00:02:00\r\n"
     "003  A003     V     C        01:00:00:00 01:00:02:00 01:00:04:00 01:00:06:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"A001\" [0, 60)", "V1.2 clip \"A003\" [120, 180)",
      "marker \"Transition 2\" [120, 120) \"LINE 4 OF THE LIST IS AN EVENT THAT ENDS BEFORE IT "
      "STARTS: RECORD OUT 01:00:02:00 IS BEFORE RECORD IN 01:00:04:00\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Events of the list that end before they start: 1, the first of them line "
      "4 (RECORD OUT 01:00:02:00 IS BEFORE RECORD IN 01:00:04:00).",
      "command 9050: done"},
     {"clip \"A002\"", "could not be imported.", "could not be read"}},
    // Six black events that end before they start, between two cuts: none counts against the
    // five unreadable lines a list may hold; each is marked and counted, the cuts placed.
    {"black_events_ending_before_they_start_are_each_marked_and_the_rest_placed",
     "black_events_ending_before_they_start.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"BADREC6\" 30 NTSC", "V1.1 clip \"A001\" [0, 60)",
      "V1.2 clip \"A002\" [300, 360)",
      "marker \"Transition 2\" [60, 60) \"LINE 5 OF THE LIST IS AN EVENT THAT ENDS BEFORE IT "
      "STARTS: RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 01:00:02:00\"",
      "marker \"Transition 7\" [210, 210) \"LINE 10 OF THE LIST IS AN EVENT THAT ENDS BEFORE IT "
      "STARTS: RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 01:00:07:00\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Events of the list that end before they start: 6, the first of them line "
      "5 (RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 01:00:02:00).",
      "command 9050: done"},
     {"could not be imported.", "could not be read", "clip \"BL\""}},
    // Beside five lines whose timecodes do not read, any number of events that end before they
    // start: the alert counts each cause with its first line.
    {"unreadable_lines_and_events_ending_before_they_start_are_counted_apart",
     "TITLE: BOTH\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  A001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
     "002  BL       V     C        00:00:00:00 00:00:00:03 01:00:02:00 00:00:00:00\r\n"
     "003  B003     V     C        01:99:00:00 01:00:01:00 01:00:02:00 01:00:03:00\r\n"
     "004  BL       V     C        00:00:00:00 00:00:00:03 01:00:03:00 00:00:00:00\r\n"
     "005  B005     V     C        01:99:00:00 01:00:01:00 01:00:03:00 01:00:04:00\r\n"
     "006  BL       V     C        00:00:00:00 00:00:00:03 01:00:04:00 00:00:00:00\r\n"
     "007  B007     V     C        01:99:00:00 01:00:01:00 01:00:04:00 01:00:05:00\r\n"
     "008  BL       V     C        00:00:00:00 00:00:00:03 01:00:05:00 00:00:00:00\r\n"
     "009  B009     V     C        01:99:00:00 01:00:01:00 01:00:05:00 01:00:06:00\r\n"
     "010  BL       V     C        00:00:00:00 00:00:00:03 01:00:06:00 00:00:00:00\r\n"
     "011  B011     V     C        01:99:00:00 01:00:01:00 01:00:06:00 01:00:07:00\r\n"
     "012  BL       V     C        00:00:00:00 00:00:00:03 01:00:07:00 00:00:00:00\r\n"
     "013  BL       V     C        00:00:00:00 00:00:00:03 01:00:08:00 00:00:00:00\r\n"
     "014  A002     V     C        02:00:00:00 02:00:02:00 01:00:10:00 01:00:12:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"A001\" [0, 60)", "V1.2 clip \"A002\" [300, 360)",
      "marker \"Transition 3\" [60, 90) \"LINE 5 OF THE LIST COULD NOT BE READ: SOURCE IN "
      "01:99:00:00 IS NOT A TIMECODE\"",
      "marker \"Transition 13\" [240, 240) \"LINE 15 OF THE LIST IS AN EVENT THAT ENDS BEFORE IT "
      "STARTS: RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 01:00:08:00\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Lines of the list that could not be read: 5, the first of them line 5 "
      "(SOURCE IN 01:99:00:00 IS NOT A TIMECODE). Events of the list that end before they start: "
      "7, the first of them line 4 (RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 01:00:02:00).",
      "command 9050: done"},
     {"could not be imported."}},
    // A line of 300 bytes beyond 7-bit text that a text list leaves out (0x80) is read to its
    // line end like a short one: the list goes on past it.
    {"a_long_run_of_eight_bit_bytes_ends_no_list",
     "long_run_of_eight_bit_bytes.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"LONG RUN\" 30 NTSC duration 360", "V1.3 clip \"A003\" [120, 180)",
      "V1.4 clip \"A004\" [180, 240)", "V1.6 clip \"A006\" [300, 360)", "command 9050: done"},
     {"marker", "alert"}},
    // Names beyond 7-bit text are read reduced to 7 bits, whole, and the alert counts them.
    {"names_beyond_7_bit_text_are_counted_in_the_alert_and_kept_whole",
     "names_beyond_7_bit_text.edl",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"CafC) 1\" [0, 60)", "V1.2 clip \"b\"92PT-5*\" [60, 120)",
      "V1.3 clip \"PLAIN\" [120, 180)",
      "alert [warning] Import Edit Decision List: Names of the list that held characters a list "
      "cannot carry, read with those characters reduced to 7-bit text: 2.",
      "command 9050: done"},
     {"clip \"b\" ", "marker"}},
    // A byte of a UTF-8 name that 7 bits reduce to a control character (0x9A to the end mark,
    // 0x8A and 0x8D to line ends) is a character of the name: it is left out, the name counted,
    // and the list read to its end, with CR LF or LF line ends.
    {"a_name_byte_like_the_end_mark_ends_no_list",
     "utf8_name_with_a_byte_like_the_end_mark.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"NAMES\" 30 NTSC duration 180", "V1.1 clip \"CLTIMA TOMA\" [0, 60)",
      "V1.2 clip \"SECOND\" [60, 120)", "V1.3 clip \"THIRD\" [120, 180)",
      "alert [warning] Import Edit Decision List: Names of the list that held characters a list "
      "cannot carry, read with those characters reduced to 7-bit text: 1.",
      "command 9050: done"},
     {"marker"}},
    {"a_cyrillic_name_byte_like_the_end_mark_ends_no_list",
     "utf8_cyrillic_name_with_a_byte_like_the_end_mark.edl",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"PP0P4Q 1\" [0, 60)", "V1.3 clip \"THIRD\" [120, 180)",
      "read with those characters reduced to 7-bit text: 1.", "command 9050: done"},
     {"marker"}},
    {"name_bytes_like_line_ends_split_no_name",
     "utf8_names_with_bytes_like_line_ends.edl",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"FCTE 1\" [0, 60)", "V1.2 clip \"CNDIO 2\" [60, 120)",
      "V1.3 clip \"THIRD\" [120, 180)", "read with those characters reduced to 7-bit text: 2.",
      "command 9050: done"},
     {"marker", "clip \"FC\"", "clip \"C\""}},
    // A line passed over after names holding such bytes is marked with its own line number.
    {"lines_are_counted_past_name_bytes_like_line_ends",
     "TITLE: COUNTED\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  R001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
     "* FROM CLIP NAME: F\xC3\x8A"
     "TE \xC3\x8D"
     "NDIO\r\n"
     "002  R002     V     C        02:00:00:00 02:00:99:00 01:00:02:00 01:00:04:00\r\n"
     "003  R003     V     C        03:00:00:00 03:00:02:00 01:00:04:00 01:00:06:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"FCTE CNDIO\" [0, 60)", "V1.2 clip \"R003\" [120, 180)",
      "marker \"Transition 2\" [60, 120) \"LINE 5 OF THE LIST COULD NOT BE READ: SOURCE OUT "
      "02:00:99:00 IS NOT A TIMECODE\""},
     {"LINE 7"}},
    // The first lines decide the list's format: a title's 8-bit bytes end none of them.
    {"a_title_byte_like_the_end_mark_ends_no_detection",
     "utf8_title_with_a_byte_like_the_end_mark.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"CLTIMA\" 30 NTSC duration 120", "V1.1 clip \"CTE\" [0, 60)",
      "V1.2 clip \"R002\" [60, 120)", "read with those characters reduced to 7-bit text: 2.",
      "command 9050: done"},
     {"marker", "not in a format"}},
    // A list written with the eighth bit on every byte ends its lines with 0x8D 0x8A and ends
    // at its 0x9A mark: the event line after the mark is no part of it.
    {"a_list_with_the_eighth_bit_on_every_byte_ends_at_its_mark",
     "list_written_with_the_eighth_bit_on_every_byte.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"HIGH BIT\" 30 NTSC duration 120", "V1.1 clip \"FIRST\" [0, 60)",
      "V1.2 clip \"SECOND\" [60, 120)", "command 9050: done"},
     {"marker", "R003"}},
    // Whether the eighth bit is a mark is judged from the bytes in every format: a Sony list
    // written as plain text reads its UTF-8 names as any text list does, whether the name stands
    // before the first event or a later one.
    {"a_sony_list_in_plain_text_reads_a_name_byte_like_the_end_mark_as_text",
     "sony_list_in_plain_text_with_a_utf8_name.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"NAMES\" 30 NTSC duration 180", "V1.1 clip \"FIRST\" [0, 60)",
      "V1.2 clip \"CLTIMA TOMA\" [60, 120)", "V1.3 clip \"THIRD\" [120, 180)",
      "read with those characters reduced to 7-bit text: 1.", "command 9050: done"},
     {"marker"}},
    {"a_sony_list_in_plain_text_reads_its_first_name_as_text",
     "sony_list_in_plain_text_with_a_utf8_first_name.edl",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"CLTIMA TOMA\" [0, 60)", "V1.2 clip \"FIRST\" [60, 120)",
      "V1.3 clip \"THIRD\" [120, 180)", "read with those characters reduced to 7-bit text: 1.",
      "command 9050: done"},
     {"marker", "nothing"}},
    // A list that takes up the eighth bit on every byte after its first lines is judged as a
    // whole: its marked lines end at their marked CR LF, and every event is read; they hold no
    // character beyond 7-bit text.
    {"a_list_marked_after_its_first_lines_keeps_every_event",
     "list_marked_after_its_first_lines.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"HALF MARKED\" 30 NTSC duration 660", "V1.7 clip \"SHOT 7\" [360, 420)",
      "V1.11 clip \"SHOT 11\" [600, 660)", "command 9050: done"},
     {"marker", "alert"}},
    // One title byte written without the mark leaves the list read as text: its lines still end
    // at their marked CR LF, and the title, read reduced to 7 bits, is counted.
    {"a_list_marked_but_for_one_title_byte_keeps_every_event",
     "list_marked_but_for_one_title_byte.edl",
     "DV NTSC 48 kHz",
     {"import bin sequence \"ALL BUT ONE\" 30 NTSC duration 660",
      "V1.11 clip \"SHOT 11\" [600, 660)", "read with those characters reduced to 7-bit text: 1.",
      "command 9050: done"},
     {"marker"}},
    // Two tapes whose names differ only in bytes that seven bits make control characters, which
    // the reading leaves out, stay two reels, and the alert counts both; a plain reel keeps its
    // name before one that only reduces to it.
    {"tapes_that_differ_beyond_7_bit_text_stay_two_reels",
     "tapes_that_differ_beyond_7_bit_text.edl",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"RC01\" [0, 60) in 30 out 90 media \"RC01\" offline reel \"RC01\"",
      "V1.2 clip \"RC01_2\" [60, 120) in 30 out 90 media \"RC01_2\" offline reel \"RC01_2\"",
      "V1.3 clip \"R003\" [120, 180)", "read with those characters reduced to 7-bit text: 2.",
      "command 9050: done"},
     {"marker", "reel \"RC01\" tc 01"}},
    {"a_plain_reel_keeps_its_name_before_one_that_reduces_to_it",
     "TITLE: TAPES\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  R\xC3\x9A"
     "01    V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
     "002  RC01     V     C        02:00:00:00 02:00:02:00 01:00:02:00 01:00:04:00\r\n"
     "003  R\xC3\x9A"
     "01    V     C        03:00:00:00 03:00:02:00 01:00:04:00 01:00:06:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"RC01_2\" [0, 60) in 30 out 90 media \"RC01_2\" offline reel \"RC01_2\"",
      "V1.2 clip \"RC01\" [60, 120) in 30 out 90 media \"RC01\" offline reel \"RC01\"",
      "offline reel \"RC01_2\" tc 02", "read with those characters reduced to 7-bit text: 1."},
     {"marker"}},
    {"the_long_reel_name_our_export_notes_is_read_back",
     "TITLE: OUR EXPORT\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  B002LONG V     C        01:00:00:00 01:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "* FROM CLIP NAME: B002 CLIP\r\n"
     "* LONG REEL NAME OF B002LONG: B002 LONG NAME!\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"B002 CLIP\" [0, 300)", "offline reel \"B002 LONG NAME!\""},
     {"marker", "alert", "reel \"B002LONG\""}},
    {"of_two_events_at_one_record_time_the_later_is_kept_and_the_other_marked",
     "TITLE: SAME START\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REELB    V     C        02:00:00:00 02:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "002  REELA    V     C        00:00:00:00 00:00:10:00 01:00:00:00 01:00:10:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"REELA\" [0, 300)",
      "marker \"Transition 1\" [0, 300) \"COVERED BY A LATER EVENT AT THE SAME RECORD TIME\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence."},
     {"clip \"REELB\"", "Transition 2"}},
    {"a_later_shorter_event_at_one_record_time_leaves_the_tail_of_the_other",
     "TITLE: SAME START\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  REELB    V     C        02:00:00:00 02:00:10:00 01:00:00:00 01:00:10:00\r\n"
     "002  REELA    V     C        00:00:00:00 00:00:05:00 01:00:00:00 01:00:05:00\r\n",
     "DV NTSC 48 kHz",
     {"V1.1 clip \"REELA\" [0, 150)", "V1.2 clip \"REELB\" [150, 300)"},
     {"marker", "alert"}},
    // A note calling a side an audio clip of its own makes it an empty nested sequence: the
    // clip plays no media, and says so with a marker and in the alert.
    {"a_clip_the_notes_leave_without_media_is_marked_and_counted",
     "TITLE: NESTED\r\n"
     "FCM: NON-DROP FRAME\r\n"
     "001  R001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
     "* A SIDE IS AN AUDIO CLIP\r\n"
     "002  R004     AA/V  C        08:00:00:00 08:00:02:00 01:00:02:00 01:00:04:00\r\n",
     "24 fps 48 kHz",
     {"V1.1 clip \"R001\" [0, 48) in 24 out 72 nested \"R001\"",
      "marker \"Transition 1\" [0, 48) \"NO MEDIA: THE LIST CALLS THIS CLIP AN AUDIO CLIP OF ITS "
      "OWN AND GIVES IT NO MEDIA; IT IS AN EMPTY NESTED SEQUENCE\"",
      "alert [error] Import Edit Decision List: Some events could not be imported and are marked "
      "in the sequence. Clips placed without media, as empty nested sequences, because the "
      "list's notes call them audio clips of their own: 1.",
      "V1.2 clip \"R004\" [48, 96)"},
     {"marker \"Transition 2\""}},
};

class ListImportOutcomeTest : public kv_test::ProgramScratchTest,
                              public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ListImportOutcomeTest, TheRunSaysWhatBecameOfTheList) {
  const OutcomeCase& c = GetParam();
  const std::string& dir = scratch_;
  // A few-line list is written in the case itself and stands beside the run as a file.
  const bool written = std::string(c.list).find('\n') != std::string::npos;
  const std::string name = written ? "list.edl" : c.list;
  const std::string source =
      written ? dir + "/" + name : std::string(KV_TEST_DATA) + "/edl_plugin/" + name;
  if (written) merrowby_test::WriteFile(source, c.list);
  CopyBundleAndProject(KV_BUNDLE_DIR "/Merrowby.bundle");
  kv_test::CopyInto(dir + "/root/output", source);
  merrowby_test::WriteFile(
      dir + "/user.json", std::string(R"({"dialogs": {"1001": [{"choose": "template", "item": ")") +
                              c.preset + R"("}, {"press": "ok"}]}, "files": [")" + name + R"("]})");

  const kv_test::Outcome o =
      kv_test::RunProgram("--root " + dir + "/root --bundles " + dir +
                          "/bundles --command 'Import Edit Decision List...' --script " + dir +
                          "/user.json --no-save --fixed-time 0 --list --verbose");
  // A list refused without a sequence fails the run; one that made its sequence is done.
  const bool refused =
      std::find(c.not_shown.begin(), c.not_shown.end(), "import bin sequence") != c.not_shown.end();
  EXPECT_EQ(o.status, refused ? 1 : 0) << o.output;
  for (const std::string& line : c.shown) {
    EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  for (const std::string& line : c.not_shown) {
    EXPECT_EQ(o.output.find(line), std::string::npos) << line << "\n" << o.output;
  }
  // One alert at most, whatever became of the list.
  std::size_t alerts = 0;
  for (std::size_t at = o.output.find("alert ["); at != std::string::npos;
       at = o.output.find("alert [", at + 1)) {
    ++alerts;
  }
  EXPECT_LE(alerts, 1u) << o.output;
  EXPECT_EQ(o.output.find("still live"), std::string::npos) << o.output;
  EXPECT_EQ(merrowby_test::ReadFile(dir + "/root/output/" + name), merrowby_test::ReadFile(source));
}

INSTANTIATE_TEST_SUITE_P(Lists, ListImportOutcomeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
