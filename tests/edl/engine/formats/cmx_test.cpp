// CMX 340 and CMX 3600: events of every kind through the dispatch tables to
// their exact bytes, the event-line columns and reel fields, the reading of
// event and note lines, and a cut converted into every target format.
#include <utility>

#include "tests/edl/engine/engine_test_util.h"
#include "tests/support/fault_harness.h"

namespace {

// One hour of frames at 30 frames a second: 30 × 60 × 60 = 108000, so kHour + 90 is three seconds
// past 01:00:00:00.
constexpr int32_t kHour = 108000;  // 01:00:00:00 non-drop

// Every test here reads as CMX 3600 unless it sets another input type. The helpers either build
// events and render them, or feed raw lines to the CMX reading handlers one at a time.
class EdlEngineCmx : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    EngineState& st = QUIL_State();
    // The reading handlers called directly below parse with the CMX 3600 column layout because of
    // this. ReelsAndTracksRead sets CMX 340 on an engine state of its own instead.
    st.session.inedltype = EDL_CMX3600;
  }

  // One event of every kind, as a caller builds them.
  static Edl* EveryKind() {
    EngineState& st = QUIL_State();
    // The list holds the kinds the writer must handle. Each event's record in continues from the
    // last one. For example, event 3 starts at kHour + 270, which is event 2's 90 plus its 60
    // frames plus side B's 120.
    Edl* t = NewList("TITLE: EVERY KIND\r\n");
    Edl* e = AddEvent(1, "001", EDL_TRACK_V | EDL_TRACK_A1, EDL_CUT, kHour, kHour, 90);
    // Notes attach to event 1 in the order given and are written after its line.
    UTIL_CopyNoteToEdit(st, e, "* FROM CLIP NAME: SHOT ONE");
    UTIL_CopyNoteToEdit(st, e, "BLOCK 001");
    UTIL_CopyNoteToEdit(st, e, "  EVERY KIND");

    e = AddEvent(2, "001", EDL_TRACK_V, EDL_DISSOLVE, kHour + 90, kHour + 90, 60);
    // SideB takes the second reel, its source in, its duration and the transition rate. EveryKind
    // and DissolveSideTwoStartsAfterSideOne bear out the rate and duration positions.
    SideB(e, "002", 2 * kHour, 120, 30);

    // A plain number as the transition type is a wipe number. ThreeDigitFieldsClampAt999 shows 12
    // written as W012.
    e = AddEvent(3, "002", EDL_TRACK_V, 12, 2 * kHour + 120, kHour + 270, 30);
    SideB(e, "003", 3 * kHour, 90, 45);

    // A key starts from a background event on the black reel with no duration of its own. Side B
    // carries the key source and rate.
    e = AddEvent(4, "BL", EDL_TRACK_V, EDL_KEY_BG, 0, kHour + 390, 0);
    SideB(e, "003", 3 * kHour + 90, 60, 15);

    e = AddEvent(5, "003", EDL_TRACK_V, EDL_KEY_BG, 3 * kHour + 200, kHour + 470, 0);
    SideB(e, "004", 4 * kHour, 50, 10);
    // The delay is a background lead-in. FadedKeyWithDelayWritesItsLines shows the background's
    // record in moved back by it.
    e->delay = 20;

    e = AddEvent(6, "BL", EDL_TRACK_V, EDL_KEY_OUT, 0, kHour + 520, 0);
    SideB(e, "004", 4 * kHour + 50, 40, 12);

    e = AddEvent(7, "003", EDL_TRACK_V, EDL_KEY_BG_FADE, 3 * kHour + 300, kHour + 575, 0);
    SideB(e, "004", 4 * kHour + 100, 45, 8);
    e->delay = 15;

    e = AddEvent(8, "004", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_AUDIO_SPLIT,
                 4 * kHour + 200, kHour + 620, 100);
    Split(e, 10, SplitRate::kWithout);

    e = AddEvent(9, "005", EDL_TRACK_V | EDL_TRACK_A1, EDL_VIDEO_SPLIT, 5 * kHour, kHour + 720,
                 100);
    Split(e, 5, SplitRate::kWithout);

    // CMX 3600's track column cannot name A3 and A4, since TrackCodes shows A3 alone written as
    // NONE. These events drive the channel notes.
    e = AddEvent(10, "006", EDL_TRACK_V | EDL_TRACK_A3 | EDL_TRACK_A4, EDL_CUT, 6 * kHour,
                 kHour + 820, 30);
    e = AddEvent(11, "006", EDL_TRACK_A3, EDL_CUT, 6 * kHour + 30, kHour + 850, 30);

    e = AddEvent(12, "007", EDL_TRACK_V, EDL_CUT, 7 * kHour, kHour + 880, 60);
    // EDL_RECORDED puts a '*' in column 77 of the event line.
    e->flags |= EDL_RECORDED;
    // The option handler parses whatever line sits in the read buffer. The line is copied in
    // first, as the reader does.
    QUIL_Copy(st.read.editline, "M2   007       015.0                07:00:00:00\r\n");
    Cmx_Command_option(st);
    QUIL_Copy(st.read.editline, "GPI  1 PULSE 3 RI +00:00:00:10\r\n");
    Cmx_Command_option(st);
    // A speed record built by hand for reel 007: 60 frames a second, absolute, timed from the
    // source in at 07:00:00:00. The trigger's mode field holds 1, the non-drop code that
    // FrameCodeModeLines reads.
    dtdata* d = Add_Cmx_dtdata(st);
    QUIL_Copy(d->reel, "007");
    d->speed_fps = 60;
    d->absolute = 1;
    d->flags = DT_FROM_IN | (1u << DT_TRIG_FCM_SHIFT);
    d->trigger = 7 * kHour;

    // A drop-frame event among non-drop ones forces FCM lines around it.
    e = AddEvent(13, "008", EDL_TRACK_V, EDL_CUT, 8 * kHour, kHour + 940, 30, FCM_DROP);
    e = AddEvent(14, "CAMERA A", EDL_TRACK_V, EDL_CUT, 0, kHour + 970, 30);
    e = AddEvent(15, "PRERD", EDL_TRACK_V, EDL_CUT, 0, kHour + 1000, 30);
    // The reel table is rebuilt after every event is added, so it covers names the CMX reel fields
    // rewrite, such as ones with spaces or PRERD (see ReelFieldsByTarget).
    UTIL_Rebuild_reel_bitmap(st, t);
    return t;
  }

  // Column of a text in a line, or -1.
  static int Col(const std::string& line, const char* text) {
    // This gives the first occurrence only. Callers pick texts that appear once where they look.
    const std::size_t p = line.find(text);
    return p == std::string::npos ? -1 : static_cast<int>(p);
  }

  // The lines one event becomes.
  static std::vector<std::string> EventLines(Edl* e, int_Edltype target) {
    EngineState& st = QUIL_State();
    // The output type chooses the handler row used to render the event.
    st.session.outedltype = target;
    // With notes following edits, an event's notes come out as lines right after its own lines.
    // The tests index them by that order.
    st.session.notes_follow_edits = 1;
    // The title would otherwise leave a different mode behind. Seeding the event's own mode keeps
    // an FCM line from appearing before the event, so lines[0] is the event line.
    st.write.src_fcm = static_cast<int16_t>(EDL_GetFcmA(e));  // as the title before it left it
    return Lines(Bytes(e));
  }

  // Routes one event line through the CMX reading handlers in the order the
  // event store calls them.
  static void ReadEventLine(const char* line) {
    EngineState& st = QUIL_State();
    QUIL_Copy(st.read.editline, line);
    // CMXsavemarks copies the timecode part of the line into tc_string. It returns -1 when the
    // line has no ':' at all.
    ASSERT_EQ(0, CMXsavemarks(st, st.read.tc_string));
    CMXgeteventnum(st);
    // A changed event number starts a new record, and so does a line CMXis_newedit calls a new
    // edit. Any other line is the second side of the current record and is flagged EDL_SIDE_B, so
    // the handlers below fill its side B fields.
    if (st.read.event_num != st.read.last_event || CMXis_newedit(st, st.read.editline) != 0) {
      ASSERT_NE(nullptr, Add_event(st));
    } else {
      st.list.cur_rec->flags |= EDL_SIDE_B;
    }
    st.list.cur_rec->event_num = st.read.event_num;
    CMXgetreelid(st, st.list.cur_rec);
    CMXgettracks(st, st.list.cur_rec);
    CMXcheckfcm(st, st.list.cur_rec);
    CMXgettrans(st, st.list.cur_rec);
    // The next call compares its event number against this one.
    st.read.last_event = st.read.event_num;
  }

  static void Note(const char* line) {
    EngineState& st = QUIL_State();
    // CMXnotes takes a writable buffer, so the literal is copied into 300 bytes first. The longest
    // note given here is 90 characters.
    char buf[300];
    QUIL_Copy(buf, line);
    ASSERT_EQ(0, CMXnotes(st, buf)) << line;
  }

  // The transition type and rate read from the second of two event lines by
  // an engine of its own reading a CMX 3600 list; the first line's event is
  // marked to take a second side when side_b is set.
  static std::pair<int16_t, int16_t> SecondLineTransition(const char* first, const char* line,
                                                          bool side_b) {
    // Note and ReadEventLine reach the engine through QUIL_State(). The tests that read fields
    // from *own after such calls rely on them working on this state while it lives. Earlier reads
    // in the fixture's state therefore leave no trace.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.inedltype = EDL_CMX3600;
    // Mode 1 is non-drop, the mode the FCM line below also sets.
    st.read.rec_fcm = st.read.fcm = 1;
    Note("TITLE: T\r\n");
    Note("FCM: NON-DROP FRAME\r\n");
    ReadEventLine(first);
    // CMXgettrans clears EDL_SIDE_B on a K B line (see KeyAfterBackgroundLineTakesItsDelay). Key
    // cases set it again here so the second line lands on side B.
    if (side_b) st.list.cur_rec->flags |= EDL_SIDE_B;
    ReadEventLine(line);
    return {st.list.cur_rec->trans_type, st.list.cur_rec->trans_rate};
  }
};

TEST_F(EdlEngineCmx, EveryKindToCmx3600) {
  Edl* t = EveryKind();
  // The whole list, title block included, is compared byte for byte with the stored file for each
  // target.
  ExpectGolden("every_kind_cmx3600.edl", ListBytes(t, EDL_CMX3600));
}

TEST_F(EdlEngineCmx, EveryKindToCmx340) {
  Edl* t = EveryKind();
  ExpectGolden("every_kind_cmx340.edl", ListBytes(t, EDL_CMX340));
}

// An event line is 78 characters plus CRLF. Every line ends in CRLF and none holds a NUL from a
// fixed-width field.
TEST_F(EdlEngineCmx, EveryEventLineIsEightyColumns) {
  Edl* t = EveryKind();
  for (int_Edltype target : {EDL_CMX340, EDL_CMX3600}) {
    for (const std::string& line : Lines(ListBytes(t, target))) {
      // Only lines that begin with a digit are event lines. Notes, FCM and option lines may be
      // shorter.
      if (line[0] >= '0' && line[0] <= '9') {
        EXPECT_EQ(80u, line.size()) << line;
        EXPECT_EQ("\r\n", line.substr(78)) << line;
      }
      EXPECT_EQ(std::string::npos, line.find('\0'));
      EXPECT_EQ("\r\n", line.substr(line.size() - 2)) << line;
    }
  }
}

TEST_F(EdlEngineCmx, Cmx3600CutColumns) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, kHour, kHour, 30);
  std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(1u, lines.size());
  // Columns: event 0, reel 5, track 14, transition 20, rate 25, then the four timecodes at 29, 41,
  // 53 and 65, each 11 characters plus a space.
  EXPECT_EQ("001  001      V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00  \r\n",
            lines[0]);

  // Standard 4 with mode FCM_60I is Digital TV 60I, the pairing FrameCodeModeLines reads. It
  // widens the timecodes, so the line grows to 84 bytes with timecodes at 29, 43, 56 and 69.
  SetStandard(4);
  e->record_fcm = FCM_60I;
  lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(84u, lines[0].size());
  EXPECT_EQ(29, Col(lines[0], "00:"));
  for (int col : {43, 56, 69}) EXPECT_EQ(':', lines[0][static_cast<std::size_t>(col) + 2]) << col;
  EXPECT_EQ(' ', lines[0][42]);
  EXPECT_EQ("\r\n", lines[0].substr(82));
}

TEST_F(EdlEngineCmx, ReelFieldsByTarget) {
  struct Case {
    int_Edltype target;
    const char* reel;
    const char* field;  // characters from the reel column up to the track column
  };
  const Case kCases[] = {
      {EDL_CMX3600, "BLACK", "      BL"},   {EDL_CMX3600, "AUX", "      AX"},
      {EDL_CMX3600, "TAPE_12", "TAPE_12 "}, {EDL_CMX3600, "PRE-READ", "PRE-READ"},
      {EDL_CMX3600, "PRERD", "PRERD   "},   {EDL_CMX3600, "A B", "001     "},
      {EDL_CMX340, "12", "012  "},          {EDL_CMX340, "001B", "001B "},
      {EDL_CMX340, "300", "001  "},         {EDL_CMX340, "BLACK", " BL  "},
      {EDL_CMX340, "AUX", " AX  "},         {EDL_CMX340, "PRERD", " AX  "},
  };
  for (const Case& c : kCases) {
    // Each case gets a fresh engine state, so reel numbers given to earlier names do not carry
    // over.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.inedltype = EDL_CMX3600;
    Edl* t = NewList("TITLE: X");
    Edl* e = AddEvent(1, c.reel, EDL_TRACK_V, EDL_CUT, 0, 0, 30);
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::vector<std::string> lines = EventLines(e, c.target);
    ASSERT_EQ(1u, lines.size()) << c.reel;
    // CMX 340's reel field is five characters wide and CMX 3600's is eight. Both start at column
    // 5.
    const std::size_t width = c.target == EDL_CMX340 ? 5 : 8;
    EXPECT_EQ(c.field, lines[0].substr(5, width)) << c.reel << " target " << c.target;
  }
}

// Rates and wipe numbers of 1000 and more do not fit three digits: they are
// written as 999, not by their first three digits.
TEST_F(EdlEngineCmx, ThreeDigitFieldsClampAt999) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_DISSOLVE, 0, 0, 30);
  SideB(e, "002", 0, 1200, 1200);
  std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(2u, lines.size());
  // The transition code is at column 20 and its rate at column 25. A rate of 1200 comes out as
  // 999.
  EXPECT_EQ("D    999", lines[1].substr(20, 8));
  e->trans_type = 1200;
  e->trans_rate = 30;
  lines = EventLines(e, EDL_CMX3600);
  // Wipe numbers are zero-padded to three digits after W, and rates likewise: 30 becomes 030.
  EXPECT_EQ("W999 030", lines[1].substr(20, 8));
  e->trans_type = 12;
  e->trans_rate = 7;
  lines = EventLines(e, EDL_CMX340);
  // CMX 340's transition field is four columns left of CMX 3600's, at 16 instead of 20.
  EXPECT_EQ("W012 007", lines[1].substr(16, 8));
}

// A faded key with a background lead-in keeps its event lines.
TEST_F(EdlEngineCmx, FadedKeyWithDelayWritesItsLines) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "003", EDL_TRACK_V, EDL_KEY_BG_FADE, 1000, 2000, 0);
  SideB(e, "004", 5000, 45, 8);
  e->delay = 15;
  // Three lines: the background cut, the faded K B line, and the key with its rate.
  const std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("C       ", lines[0].substr(20, 8));
  EXPECT_EQ("K B  (F)", lines[1].substr(20, 8));
  EXPECT_EQ("K    008", lines[2].substr(20, 8));
  // At 30 frames, record in 2000 is 66 s 20 f, that is 00:01:06:20. Less the 15-frame delay it is
  // 1985, or 00:01:06:05.
  EXPECT_EQ("00:01:06:05", lines[0].substr(53, 11));  // record in moved back by the delay
  EXPECT_EQ("00:01:06:20", lines[1].substr(53, 11));
  // The background ends where the key begins, at the original record in.
  EXPECT_EQ("00:01:06:20", lines[0].substr(65, 11));
}

TEST_F(EdlEngineCmx, TitleBlockOnly) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: MY LIST\r\n", FCM_DROP);
  st.session.outedltype = EDL_CMX3600;
  EXPECT_EQ("TITLE: MY LIST\r\nFCM: DROP FRAME\r\n", Bytes(t));
  // title_ck keeps the title text after "TITLE: ". src_fcm follows the drop-frame title as mode 0.
  EXPECT_STREQ("MY LIST\r\n", st.write.title_ck);
  EXPECT_EQ(0, st.write.src_fcm);

  // The list is released so the next NewList starts a new title.
  UTIL_Release_mem(st, nullptr);
  Edl* plain = NewList(nullptr, 3);
  // A null title gets the default title text. Mode 3 is written as NON-DROP FRAME.
  EXPECT_EQ("TITLE: QUILLMARSH TRANSLATED EDIT DECISION LIST\r\nFCM: NON-DROP FRAME\r\n",
            Bytes(plain));

  UTIL_Release_mem(st, nullptr);
  const std::string long_title = "TITLE: " + std::string(90, 'T');
  Edl* l = NewList(long_title.c_str(), 11);
  const std::vector<std::string> lines = Lines(Bytes(l));
  ASSERT_EQ(2u, lines.size());
  // A 97-character title line is cut to the 80-byte line, CRLF included.
  EXPECT_EQ(80u, lines[0].size());
  EXPECT_EQ("FCM: DIGITAL TV 60I\r\n", lines[1]);

  // At standard 2 the same title writes a NON-DROP line followed by a starred 24P line, three
  // lines in all.
  SetStandard(2);
  const std::vector<std::string> film = Lines(Bytes(l));
  ASSERT_EQ(3u, film.size());
  EXPECT_EQ("FCM: NON-DROP FRAME\r\n", film[1]);
  EXPECT_EQ("*FCM: DIGITAL TV 24P\r\n", film[2]);
}

TEST_F(EdlEngineCmx, EventNumberedZeroIsAnEvent) {
  NewList("TITLE: X");
  Edl* e = AddEvent(0, "001", EDL_TRACK_V, EDL_DISSOLVE, 0, 0, 30);
  SideB(e, "002", 0, 30, 30);
  // Event number 0 is still written with both of its lines.
  EXPECT_EQ(2u, EventLines(e, EDL_CMX3600).size());
}

TEST_F(EdlEngineCmx, FrameCodeModeLinesFollowChanges) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X", FCM_NONDROP);
  AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30, FCM_DROP);
  AddEvent(2, "001", EDL_TRACK_V, EDL_CUT, 0, 30, 30, FCM_NONDROP);
  AddEvent(3, "001", EDL_TRACK_V, EDL_CUT, 0, 60, 30, FCM_NONDROP);
  const std::vector<std::string> lines = Lines(ListBytes(t, EDL_CMX3600));
  // The lines are: title, FCM NON-DROP, FCM DROP, event 1, FCM NON-DROP, event 2, event 3. No FCM
  // line comes between events 2 and 3, since their mode does not change.
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("FCM: DROP FRAME\r\n", lines[2]);
  EXPECT_EQ("FCM: NON-DROP FRAME\r\n", lines[4]);
  EXPECT_EQ('0', lines[6][0]);

  // Other families only follow the mode.
  st.write.src_fcm = 1;
  st.session.outedltype = EDL_GVG1;
  // For a GVG target the check writes no line and returns 0. It only records mode 0 in src_fcm.
  EXPECT_EQ(0, Fcm_verify(st, 0));
  EXPECT_EQ(0, st.write.src_fcm);
}

TEST_F(EdlEngineCmx, RecordedEditStar) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  e->flags |= EDL_RECORDED;
  const std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  // The star sits in the last column before the CRLF.
  EXPECT_EQ('*', lines[0][77]);
}

TEST_F(EdlEngineCmx, TrackCodes) {
  struct Case {
    uint32_t tracks;
    const char* cmx3600;
    const char* cmx340;
  };
  constexpr Case kCases[] = {
      {EDL_TRACK_V, "V   ", "V   "},
      {EDL_TRACK_V | EDL_TRACK_A1, "B   ", "B   "},
      {EDL_TRACK_V | EDL_TRACK_A2, "A2/V", "A2/V"},
      {EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, "AA/V", "AA/V"},
      {EDL_TRACK_A1, "A   ", "A   "},
      {EDL_TRACK_A2, "A2  ", "A2  "},
      {EDL_TRACK_A1 | EDL_TRACK_A2, "AA  ", "AA  "},
      {EDL_TRACK_A3, "NONE", "A   "},
  };
  NewList("TITLE: X");
  for (const Case& c : kCases) {
    // Each case adds another event to the same list. Only the newest one is rendered.
    Edl* e = AddEvent(1, "001", c.tracks, EDL_CUT, 0, 0, 30);
    const std::vector<std::string> lines3600 = EventLines(e, EDL_CMX3600);
    const std::vector<std::string> lines340 = EventLines(e, EDL_CMX340);
    // The track field starts at column 14 in CMX 3600 and at column 10 in CMX 340. A3 alone is
    // NONE in 3600, but CMX 340 writes A and adds a warning note instead (see
    // AudioChannelNotesForCmx340).
    EXPECT_EQ(c.cmx3600, lines3600[0].substr(14, 4));
    EXPECT_EQ(c.cmx340, lines340[0].substr(10, 4));
  }
}

TEST_F(EdlEngineCmx, AudioChannelNotesForCmx340) {
  NewList("TITLE: X");
  struct Case {
    uint32_t tracks;
    const char* note;
  };
  constexpr Case kCases[] = {
      {EDL_TRACK_V | EDL_TRACK_A3, "AUDIO CHANNEL 3 ORIGINALLY USED IN THIS EDIT. \r\n"},
      {EDL_TRACK_A3, "WARNING**: ONLY AUDIO CHANNEL 3 WAS ORIGINALLY USED IN THIS EDIT.\r\n"},
      {EDL_TRACK_A4, "WARNING**: ONLY AUDIO CHANNEL 4 WAS ORIGINALLY USED IN THIS EDIT.\r\n"},
      {EDL_TRACK_A1 | EDL_TRACK_A3 | EDL_TRACK_A4,
       "AUDIO CHANNELS 3 AND 4 ORIGINALLY USED IN THIS EDIT. \r\n"},
  };
  for (const Case& c : kCases) {
    Edl* e = AddEvent(1, "001", c.tracks, EDL_CUT, 0, 0, 30);
    // The note follows the event line. Its wording depends on whether video or A1 were used along
    // with channels 3 and 4.
    const std::vector<std::string> lines = EventLines(e, EDL_CMX340);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(c.note, lines[1]);
  }
}

TEST_F(EdlEngineCmx, SplitLeadInLine) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "004", EDL_TRACK_V | EDL_TRACK_A1, EDL_AUDIO_SPLIT, 0, 0, 100);
  e->delay = 10;
  const std::vector<std::string> lines = EventLines(e, EDL_CMX340);
  ASSERT_EQ(3u, lines.size());
  // A 10-frame delay is written as a SPLIT line before the event's own two lines.
  EXPECT_EQ("SPLIT: AUDIO DELAY= 00:00:00:10\r\n", lines[0]);
}

TEST_F(EdlEngineCmx, DissolveSideTwoStartsAfterSideOne) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_DISSOLVE, 0, 300, 30);
  SideB(e, "002", 0, 30, 30);
  const std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  // Side 2 starts at record in 300 plus side 1's 30 frames, which is 330 = 00:00:11:00. It ends 30
  // frames later at 360 = 00:00:12:00.
  EXPECT_EQ("00:00:11:00", lines[1].substr(53, 11));
  EXPECT_EQ("00:00:12:00", lines[1].substr(65, 11));
}

// A cut converts into every target format, the Sony ones included, without an error.
TEST_F(EdlEngineCmx, EveryTargetFormatConvertsACut) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  // The loop walks the integer range of the type from CMX340 to SONY9100.
  for (int_Edltype target = EDL_CMX340; target <= EDL_SONY9100; ++target) {
    // Each target starts with no error and e as the current record. A failure of one target
    // therefore does not show up on the next.
    st.err.errnum = 0;
    st.session.outedltype = target;
    st.list.cur_rec = e;
    EXPECT_NE(nullptr, CVT_Convert_edl(st, e)) << target;
    EXPECT_EQ(0, st.err.errnum) << target;
  }
}

TEST_F(EdlEngineCmx, EveryHandlerRowIsFilled) {
  EngineState& st = QUIL_State();
  // The range includes -1 and EDL_FORMAT_ROWS itself. The lookup must return a fully filled row
  // for indices just outside the table, not only for real formats.
  for (int f = -1; f <= static_cast<int>(EDL_FORMAT_ROWS); ++f) {
    const FormatHandlers& h = CVT_Handlers(f);
    const void* slots[] = {reinterpret_cast<const void*>(h.Out_title),
                           reinterpret_cast<const void*>(h.Out_split),
                           reinterpret_cast<const void*>(h.Out_key),
                           reinterpret_cast<const void*>(h.Put_tracks),
                           reinterpret_cast<const void*>(h.Put_options),
                           reinterpret_cast<const void*>(h.Get_optionnotes),
                           reinterpret_cast<const void*>(h.Xlat_options),
                           reinterpret_cast<const void*>(h.head_option),
                           reinterpret_cast<const void*>(h.save_tc_marks),
                           reinterpret_cast<const void*>(h.get_event),
                           reinterpret_cast<const void*>(h.Is_newedit),
                           reinterpret_cast<const void*>(h.Get_reelid),
                           reinterpret_cast<const void*>(h.Get_tracks),
                           reinterpret_cast<const void*>(h.Check_fcm),
                           reinterpret_cast<const void*>(h.Get_trans),
                           reinterpret_cast<const void*>(h.tail_option),
                           reinterpret_cast<const void*>(h.note_processor)};
    for (const void* s : slots) EXPECT_NE(nullptr, s) << f;
  }
  st.err.errnum = 0;
  char line[] = "TITLE: X\r\n";
  // The reserved row's note processor returns 0 and builds no list from a title line.
  EXPECT_EQ(0, CVT_Handlers(EDL_RESERVED).note_processor(st, line));
  EXPECT_EQ(nullptr, st.list.head_rec);
}

// Conversion running out of memory leaves through the exit of the public call.
TEST_F(EdlEngineCmx, ConversionOutOfMemory) {
  EngineState& st = QUIL_State();
  Edl* e = nullptr;
  // The sweep reruns prep and body once for each allocation and makes that allocation fail. check
  // then runs on each outcome.
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    // A failing run releases the list (see check), so prep rebuilds it whenever head_rec is null.
    // A successful run leaves it in place.
    if (st.list.head_rec == nullptr) {
      NewList("TITLE: X");
      e = AddEvent(1, "001", EDL_TRACK_V, EDL_DISSOLVE, 0, 0, 30);
      SideB(e, "002", 0, 30, 30);
    }
    st.err.errnum = 0;
    st.session.outedltype = EDL_CMX3600;
    st.list.cur_rec = e;
  };
  sweep.body = [&] {
    // QUIL_PublicFrame returns -1 when the conversion leaves through the engine's error exit. Any
    // other outcome maps to 0 or 1 from the lambda.
    return QUIL_PublicFrame<int32_t>(
               -1, [&] { return CVT_Convert_edl(st, e) != nullptr ? 0 : 1; }) == 0;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    // A failed run must report no memory and leave neither a list nor queued output lines behind.
    EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
    EXPECT_EQ(nullptr, st.list.head_rec);
    EXPECT_EQ(nullptr, st.write.head_edl);
  };
  // The list lives across runs; the fixture's reset releases it.
  sweep.check_leaks = false;
  // More than three runs means the conversion allocates at more than three points.
  EXPECT_GT(kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep), 3u);
}

TEST_F(EdlEngineCmx, LongNotesAreCutToTheLine) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  const std::string note(85, 'n');
  UTIL_CopyNoteToEdit(st, e, note.c_str());
  // The CRLF copied after the 85-character text ends that note, which is written as a single line.
  UTIL_CopyNoteToEdit(st, e, "\r\n");
  const std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(2u, lines.size());
  // Written notes are upper-cased and cut to 78 characters before the CRLF. The reader keeps 80
  // (see NotesAndSpecialLines).
  EXPECT_EQ(std::string(78, 'N') + "\r\n", lines[1]);
}

TEST_F(EdlEngineCmx, OptionNotesForGvgTargets) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_A3, EDL_CUT, 0, 0, 30);
  // One record of each CMX option kind, so each adds its own note.
  Add_Cmx_dtdata(st);
  Add_CMX_variable_dt(st);
  Add_Cmx_smem(st);
  struct Case {
    int_Edltype target;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {EDL_GVG1,
       {"Warning**: ONLY Audio channel 3 was originally used in this edit.\n",
        "VERIFY VTR ASSIGNMENTS FOR PEG DYNAMIC TRACKING DATA. \t\t\t\t\t\n",
        "CMX VTR LEARNED DATA ORIGINALLY USED IN THIS EDIT. \n",
        "CMX SWITCHER DATA ORIGINALLY USED IN THIS EDIT.\n"}},
      {EDL_GVG2,
       {"CMX VTR LEARNED DATA ORIGINALLY USED IN THIS EDIT. \n",
        "CMX SWITCHER DATA ORIGINALLY USED IN THIS EDIT.\n"}},
      {EDL_CMX3600, {}},
  };
  for (const Case& c : kCases) {
    st.session.outedltype = c.target;
    st.list.cur_rec = e;
    // CMXoptionnotes returns the number of lines it queued on st.write.head_edl. GVG1 also gets
    // the channel 3 warning that GVG2 does not; CMX 3600 gets none.
    EXPECT_EQ(static_cast<int>(c.lines.size()), CMXoptionnotes(st, st.list.cur_rec));
    std::vector<std::string> got;
    for (OutLine* n = st.write.head_edl; n != nullptr; n = n->next) got.emplace_back(n->text);
    // The queue is cleared so the next case counts only its own lines.
    IO_Release_nodes(st);
    EXPECT_EQ(c.lines, got) << c.target;
  }
}

// A transition on one reel whose side B carries a speed record gets a
// normal-speed record for side A in front of it. Side B's speed keeps its own
// source time (side B's source in): with both sides on one reel, the source
// in of side A would put it at the wrong place.
TEST_F(EdlEngineCmx, OneReelTransitionGetsASideASpeedRecord) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "005", EDL_TRACK_V, EDL_DISSOLVE, kHour, kHour, 30);
  SideB(e, "005", 2 * kHour, 60, 30);
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, "005");
  d->speed_fps = 15;
  d->absolute = 1;
  // DT_SAME_REEL_B marks the speed as side B's on a reel that side A shares.
  d->flags = DT_FROM_IN | DT_SAME_REEL_B | (1u << DT_TRIG_FCM_SHIFT);
  d->trigger = 2 * kHour;
  const std::vector<std::string> lines = EventLines(e, EDL_CMX3600);
  ASSERT_EQ(4u, lines.size());
  // Two event lines come first, then the normal-speed record for side A at 030.0. Side B's 015.0
  // follows at its own trigger, 02:00:00:00.
  EXPECT_EQ("M2   005            030.0                00:00:00:00\r\n", lines[2]);
  EXPECT_EQ("M2   005            015.0                02:00:00:00\r\n", lines[3]);
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
TEST_F(EdlEngineCmx, DissolveReadAsOneEvent) {
  EngineState& st = QUIL_State();
  // Mode 1, non-drop, for both the record and source times of the lines read.
  st.read.rec_fcm = st.read.fcm = 1;
  // The title note creates the title record as head_rec, so events are read after it.
  Note("TITLE: READ\r\n");
  Note("FCM: NON-DROP FRAME\r\n");
  ReadEventLine("001  002      V     C        01:00:00:00 01:00:00:00 01:00:00:00 01:00:00:00\r\n");
  ReadEventLine("001  003      V     D    030 02:00:00:00 02:00:01:00 01:00:00:00 01:00:01:00\r\n");
  // Both lines share event number 001, so they form one record after the title: side A is reel 002
  // and side B is reel 003.
  Edl* e = st.list.head_rec->next;
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(nullptr, e->next);
  EXPECT_EQ(EDL_DISSOLVE, e->trans_type);
  EXPECT_EQ(30, e->trans_rate);
  EXPECT_STREQ("002", e->reel_a);
  EXPECT_STREQ("003", e->reel_b);
  EXPECT_NE(0u, e->flags & EDL_HAS_RATE);
  EXPECT_NE(0u, e->flags & EDL_TRACK_V);
}

TEST_F(EdlEngineCmx, TransitionCodesCountFromCharacterOne) {
  struct Case {
    const char* line;
    int16_t type;
    int16_t rate;
  };
  constexpr Case kCases[] = {
      {"002  001      V     W123 150 00:00:00:00 00:00:05:00 00:00:00:00 00:00:05:00", 123, 150},
      {"002  001      V     W001 030 00:00:00:00 00:00:05:00 00:00:00:00 00:00:05:00", 1, 30},
      {"002  001      V     D    120 00:00:00:00 00:00:05:00 00:00:00:00 00:00:05:00", EDL_DISSOLVE,
       120},
  };
  for (const Case& c : kCases) {
    // The first line only gives event 002 a record, so the second line's transition is read as its
    // side B.
    const auto [type, rate] = SecondLineTransition(
        "002  001      V     C        00:00:00:00 00:00:00:00 00:00:00:00 00:00:00:00", c.line,
        false);
    EXPECT_EQ(c.type, type) << c.line;
    EXPECT_EQ(c.rate, rate) << c.line;
  }
}

TEST_F(EdlEngineCmx, KeyLinesRead) {
  EngineState& st = QUIL_State();
  st.read.rec_fcm = st.read.fcm = 1;
  Note("TITLE: KEYS\r\n");
  Note("FCM: NON-DROP FRAME\r\n");
  ReadEventLine("002  BL       V     C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00");
  Edl* bg = st.list.cur_rec;
  // The background is given a duration by hand before the key lines are read.
  bg->dur_a = 30;
  ReadEventLine("003  BL       V     K B      00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00");
  EXPECT_EQ(EDL_KEY_BG, st.list.cur_rec->trans_type);
  st.list.cur_rec->flags |= EDL_SIDE_B;
  // With EDL_SIDE_B set again, the K line fills side B: reel 004 and rate 150.
  ReadEventLine("003  004      V     K    150 00:00:00:00 00:00:02:00 01:00:01:00 01:00:03:00");
  EXPECT_EQ(150, st.list.cur_rec->trans_rate);
  EXPECT_STREQ("004", st.list.cur_rec->reel_b);

  ReadEventLine("004  BL       V     K B  (F) 00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00");
  EXPECT_EQ(EDL_KEY_BG_FADE, st.list.cur_rec->trans_type);
  st.list.cur_rec->flags |= EDL_SIDE_B;
  // K O after a faded background reads as a faded key out, with rate 120.
  ReadEventLine("004  005      V     K O  120 00:00:00:00 00:00:02:00 01:00:01:00 01:00:03:00");
  EXPECT_EQ(EDL_KEY_OUT_FADE, st.list.cur_rec->trans_type);
  EXPECT_EQ(120, st.list.cur_rec->trans_rate);
}

// A transition whose rate column is blank has no rate: the number after the
// blanks is the source in's hours (a key of reel 004 from 06:00:00:00 read a
// rate of 6 frames).
TEST_F(EdlEngineCmx, ABlankRateColumnIsNoRate) {
  struct Case {
    const char* first;  // the line the second goes on
    const char* line;
    int16_t type;
  };
  constexpr Case kCases[] = {
      {"003  BL       V     K B      00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00",
       "003  004      V     K        06:00:00:00 06:00:02:00 01:00:01:00 01:00:03:00", EDL_KEY_BG},
      {"004  BL       V     K B      00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00",
       "004  005      V     K O      06:00:00:00 06:00:02:00 01:00:01:00 01:00:03:00", EDL_KEY_OUT},
      {"005  001      V     C        00:00:00:00 00:00:00:00 00:00:00:00 00:00:00:00",
       "005  002      V     D        06:00:00:00 06:00:05:00 00:00:00:00 00:00:05:00",
       EDL_DISSOLVE},
  };
  for (const Case& c : kCases) {
    // The type is still read from the code column, and the rate must stay 0 rather than come from
    // the timecode.
    const auto [type, rate] = SecondLineTransition(c.first, c.line, true);
    EXPECT_EQ(c.type, type) << c.line;
    EXPECT_EQ(0, rate) << c.line;
  }
}

TEST_F(EdlEngineCmx, KeyAfterBackgroundLineTakesItsDelay) {
  EngineState& st = QUIL_State();
  Note("TITLE: KEYS\r\n");
  ReadEventLine("002  BL       V     C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00");
  st.list.cur_rec->dur_a = 25;
  st.list.cur_rec->flags |= EDL_SIDE_B;
  QUIL_Copy(st.read.editline,
            "002  BL       V     K B      00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00");
  CMXgeteventnum(st);
  CMXgettrans(st, st.list.cur_rec);
  EXPECT_EQ(EDL_KEY_BG, st.list.cur_rec->trans_type);
  // The background's 25 frames become the key's delay, and the side B flag is cleared.
  EXPECT_EQ(25, st.list.cur_rec->delay);
  EXPECT_EQ(0u, st.list.cur_rec->flags & EDL_SIDE_B);
}

TEST_F(EdlEngineCmx, CutCodeLeavesASplitAlone) {
  EngineState& st = QUIL_State();
  Note("TITLE: S\r\n");
  Note("SPLIT: AUDIO DELAY= 00:00:00:10\r\n");
  // A SPLIT note marks the current record before its event lines are read.
  EXPECT_EQ(EDL_AUDIO_SPLIT, st.list.cur_rec->trans_type);
  QUIL_Copy(st.read.editline,
            "003  001      AA    C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00");
  CMXgeteventnum(st);
  // The line fills the record the split note made instead of starting a new one.
  EXPECT_EQ(0, CMXis_newedit(st, st.read.editline));  // the split's first line fills it
  CMXgettrans(st, st.list.cur_rec);
  // The C code does not overwrite the split type.
  EXPECT_EQ(EDL_AUDIO_SPLIT, st.list.cur_rec->trans_type);
  Note("SPLIT: VIDEO DELAY= 00:00:00:10\r\n");
  // A second SPLIT note turns the audio split into a video split.
  EXPECT_EQ(EDL_VIDEO_SPLIT, st.list.cur_rec->trans_type);
}

TEST_F(EdlEngineCmx, ReelsAndTracksRead) {
  struct Case {
    int_Edltype format;
    const char* line;
    const char* reel;
    uint32_t tracks;
  };
  constexpr Case kCases[] = {
      {EDL_CMX340, "001  7    V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "007", EDL_TRACK_V},
      {EDL_CMX3600, "001  7        V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "7", EDL_TRACK_V},
      {EDL_CMX3600, "001  TAPE     AA/V  C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2},
      {EDL_CMX3600, "001  TAPE     A2/V  C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_V | EDL_TRACK_A2},
      {EDL_CMX3600, "001  TAPE     B     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_V | EDL_TRACK_A1},
      {EDL_CMX3600, "001  TAPE     AA    C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_A1 | EDL_TRACK_A2},
      {EDL_CMX3600, "001  TAPE     A     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_A1},
      {EDL_CMX3600, "001  TAPE     A2    C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", EDL_TRACK_A2},
      {EDL_CMX3600, "001  TAPE     NONE  C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "TAPE", 0},
      {EDL_CMX3600, "001  LONGREELNAME V C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00",
       "LONGREEL", EDL_TRACK_V},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    // Each case sets its own input format, so each gets a fresh state.
    EngineState& st = *own;
    st.session.inedltype = c.format;
    Note("TITLE: R\r\n");
    ReadEventLine(c.line);
    EXPECT_STREQ(c.reel, st.list.cur_rec->reel_a) << c.line;
    // Only the V, A1 and A2 bits are compared. A CMX 340 reel "7" reads as 007, a CMX 3600 reel
    // "7" stays as is, and a twelve-character name is cut to its first eight.
    EXPECT_EQ(c.tracks, st.list.cur_rec->flags & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2))
        << c.line;
  }
}

// The timecode part starts two characters before the first ':', but never
// before the line itself.
TEST_F(EdlEngineCmx, SaveMarksClampsAtTheLineStart) {
  EngineState& st = QUIL_State();
  struct Case {
    const char* line;
    const char* saved;
  };
  constexpr Case kCases[] = {
      {":00:00:00 REST", ":00:00:00 REST"},
      {"1:00:00:00", "1:00:00:00"},
      {"001  X  V  C  01:00:00:00 01:00:01:00", "01:00:00:00 01:00:01:00"},
  };
  for (const Case& c : kCases) {
    QUIL_Copy(st.read.editline, c.line);
    // The third case's first ':' is at index 16, so the part saved starts at 14. In the first two
    // it would start before 0 and is held at 0.
    ASSERT_EQ(0, CMXsavemarks(st, st.read.tc_string));
    EXPECT_STREQ(c.saved, st.read.tc_string);
  }
  QUIL_Copy(st.read.editline, "NO TIMECODE");
  EXPECT_EQ(-1, CMXsavemarks(st, st.read.tc_string));
}

TEST_F(EdlEngineCmx, NotesAndSpecialLines) {
  EngineState& st = QUIL_State();
  char before[] = "A NOTE BEFORE THE TITLE\r\n";
  // A note before any title is a format error. The error number is reset so the rest of the test
  // starts clean.
  EXPECT_EQ(-1, CMXnotes(st, before));
  EXPECT_EQ(QERR_FORMAT, st.err.errnum);
  st.err.errnum = 0;

  Note("TITLE: NOTES\r\n");
  ReadEventLine("001  001      V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00");
  Edl* e = st.list.cur_rec;
  Note("* A COMMENT\r\n");
  // The repeated comment is not stored a second time.
  Note("* A COMMENT\r\n");
  // "AUD  3    4" stores no note; it sets the A3 and A4 bits on the event. "AUD  NONE" is kept as
  // a note.
  Note("AUD  3    4\r\n");
  Note("AUD  NONE\r\n");
  const std::string long_note(90, 'L');
  Note(long_note.c_str());
  ASSERT_NE(nullptr, e->first_note);
  EXPECT_STREQ("* A COMMENT\r\n", e->first_note->text);
  ASSERT_NE(nullptr, e->first_note->next);
  EXPECT_STREQ("AUD  NONE\r\n", e->first_note->next->text);
  // A 90-character note is kept as 80 characters plus CRLF.
  EXPECT_EQ(std::string(80, 'L') + "\r\n", e->last_note->text);
  EXPECT_NE(0u, e->flags & EDL_TRACK_A3);
  EXPECT_NE(0u, e->flags & EDL_TRACK_A4);
}

TEST_F(EdlEngineCmx, FrameCodeModeLines) {
  struct Case {
    const char* line;
    int16_t standard;
    int16_t mode;
  };
  // Each FCM line sets the system standard and the mode code: drop 0, non-drop 1, 24P 1, 60P 10,
  // 60I 11.
  constexpr Case kCases[] = {
      {"FCM: DROP FRAME", 0, 0},      {"FCM: NON-DROP FRAME", 0, 1},  {"FCM: DIGITAL TV 24P", 2, 1},
      {"FCM: DIGITAL TV 60P", 3, 10}, {"FCM: DIGITAL TV 60I", 4, 11},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    // An FCM line with no title before it makes a title record with a stock title, carrying the
    // line's mode.
    Note(c.line);
    EXPECT_EQ(c.standard, st.session.sys_standard) << c.line;
    EXPECT_EQ(c.mode, st.read.fcm) << c.line;
    ASSERT_NE(nullptr, st.list.head_rec);
    EXPECT_STREQ("TITLE: NON-STANDARD CMX EDIT LIST\r\n", st.list.head_rec->first_note->text);
    EXPECT_EQ(c.mode, st.list.head_rec->record_fcm);
  }
  EngineState& st = QUIL_State();
  // A line that begins with this control byte gets the CMX340 stock title instead. "FCM: DROP"
  // then leaves mode 0.
  Note(
      "\x12"
      "FCM: DROP");
  EXPECT_STREQ("TITLE: NON-STANDARD CMX340 EDIT LIST\r\n", st.list.head_rec->first_note->text);
  EXPECT_EQ(0, EDL_GetFcmA(st.list.head_rec));
}

// A 30-frame list with a TITLE line and no FCM line settles to the default
// mode at the end of the read, so its title block is written back.
TEST_F(EdlEngineCmx, TitleWithoutFcmSettlesToTheDefaultMode) {
  EngineState& st = QUIL_State();
  // The user-set mode flag is raised before the title is read.
  st.session.user_set_fcm = 1;
  Note("TITLE: NO FCM\r\n");
  // The title record stays marked deleted until its mode is known.
  EXPECT_NE(0u, st.list.head_rec->flags & EDL_DELETED);
  // Settling clears the mark and gives the title mode 1, so the writer puts out both the title and
  // its FCM line.
  CMX_Settle_title_mode(st);
  EXPECT_EQ(0u, st.list.head_rec->flags & EDL_DELETED);
  EXPECT_EQ(1, st.list.head_rec->record_fcm);
  st.session.outedltype = EDL_CMX3600;
  EXPECT_EQ("TITLE: NO FCM\r\nFCM: NON-DROP FRAME\r\n", Bytes(st.list.head_rec));

  // With an FCM line the title is settled by that line.
  const edl_test::OwnEngineState fcm_state;
  EngineState& fcm = *fcm_state;
  Note("TITLE: WITH FCM\r\n");
  Note("FCM: DROP FRAME\r\n");
  EXPECT_EQ(0u, fcm.list.head_rec->flags & EDL_DELETED);
  // The FCM line has already settled the title to drop frame. Settling again leaves mode 0.
  EXPECT_EQ(0, fcm.list.head_rec->record_fcm);
  CMX_Settle_title_mode(fcm);
  EXPECT_EQ(0, fcm.list.head_rec->record_fcm);
}

TEST_F(EdlEngineCmx, TitleAtOtherStandards) {
  EngineState& st = QUIL_State();
  SetStandard(1);
  Note("TITLE: PAL\r\n");
  // At standard 1 the title takes mode 1 at once and is not marked deleted.
  EXPECT_EQ(1, st.list.head_rec->record_fcm);
  EXPECT_EQ(0u, st.list.head_rec->flags & EDL_DELETED);
  ReadEventLine("001  001      V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00");
  // At this standard the event is read with mode 3.
  EXPECT_EQ(3, st.list.cur_rec->record_fcm);
  Note("TITLE: RENAMED\r\n");
  // A second TITLE line replaces the title's note rather than adding another.
  EXPECT_STREQ("TITLE: RENAMED\r\n", st.list.head_rec->first_note->text);
  EXPECT_EQ(nullptr, st.list.head_rec->first_note->next);
}

TEST_F(EdlEngineCmx, Rates60pOfA30FrameListAreDoubled) {
  EngineState& st = QUIL_State();
  Note("FCM: NON-DROP FRAME");
  // The standard changes to 60P after the FCM line, so rates written for 30 frames must be
  // doubled.
  SetStandard(3);
  ReadEventLine("001  001      V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00");
  ReadEventLine("001  002      V     D    030 00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00");
  EXPECT_EQ(10, st.list.cur_rec->record_fcm);
  // 030 is read as 60, and the event's mode becomes 10 (60P).
  EXPECT_EQ(60, st.list.cur_rec->trans_rate);
  // Every later event's rate as well, not the first one's alone.
  ReadEventLine("002  002      V     C        00:00:01:00 00:00:02:00 00:00:01:00 00:00:02:00");
  ReadEventLine("002  003      V     D    015 00:00:00:00 00:00:01:00 00:00:01:00 00:00:02:00");
  EXPECT_EQ(30, st.list.cur_rec->trans_rate);
}

// M2 and GPI lines reaching the note processor become option records on the event's ext, not
// notes.
TEST_F(EdlEngineCmx, OptionLinesThroughTheNoteProcessor) {
  EngineState& st = QUIL_State();
  Note("TITLE: OPT\r\n");
  ReadEventLine("001  001      V     C        00:00:00:00 00:00:01:00 00:00:00:00 00:00:01:00");
  Note("M2   001       015.0                00:00:00:00\r\n");
  Note("GPI  1 ON RI +00:00:00:05\r\n");
  ASSERT_NE(nullptr, st.list.cur_rec->ext);
  EXPECT_NE(nullptr, st.list.cur_rec->ext->dtdata_head);
  EXPECT_NE(nullptr, st.list.cur_rec->ext->gpi_head);
  EXPECT_EQ(nullptr, st.list.cur_rec->first_note);
}

}  // namespace
