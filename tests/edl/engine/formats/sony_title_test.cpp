// Sony title, header and note lines: what each kind of line that does not
// begin with a digit does to the list being read, and the title block a
// written Sony list begins with.
#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

class EdlSonyTitle : public SonyTest {
 protected:
  static int Read(int_Edltype format, const std::vector<std::string>& lines) {
    BeginRead(format);
    for (const std::string& l : lines) {
      const int r = ReadLine(l, format);
      if (r != 0) return r;
    }
    return 0;
  }
};

constexpr const char* kCut5000 =
    "001 001 V     C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n";
constexpr const char* kCut5000b =
    "002 002 V     C              02:00:00:00  02:00:01:00  01:00:01:00  01:00:02:00\r\n";

// A Sony 5000 list as the engine writes it reads back: the header lines are
// ignored, the column header makes the title record, and the block mark and
// the indented title become notes of the first event.
TEST_F(EdlSonyTitle, WrittenHeaderReadsBack) {
  EngineState& st = QUIL_State();
  const std::string dashes(79, '-');
  ASSERT_EQ(0, Read(EDL_SONY5000, {
                                      std::string(100, '\0') + "\r\n",
                                      "\r\n",
                                      std::string(1, '\0') + dashes + "\r\n",
                                      std::string(1, '\0') + ColumnHeader(EDL_SONY5000),
                                      std::string(1, '\0') + "BLOCK 001 \r\n",
                                      "\r\n",
                                      "          MY TITLE\r\n",
                                      std::string(1, '\0') + kCut5000,
                                  }));
  ASSERT_NE(nullptr, st.list.head_rec);
  EXPECT_EQ(std::vector<std::string>{"\r\n"}, Notes(st.list.head_rec));
  EXPECT_EQ(EDL_SONY5000, st.list.head_rec->trans_rate);
  EXPECT_EQ(998, SONY_State(st).free_edit_num);
  EXPECT_EQ(1, SONY_State(st).vid_based);
  ASSERT_EQ(1, CountEvents(st.list.head_rec));
  Edl* e = EventAt(st.list.head_rec, 0);
  EXPECT_EQ(1, e->event_num);
  EXPECT_EQ((std::vector<std::string>{"BLOCK 001 \r\n", "          MY TITLE\r\n"}), Notes(e));
}

TEST_F(EdlSonyTitle, TitleLines) {
  struct Case {
    const char* line;
    const char* note;  // the title record's first note afterwards
  };
  const Case kCases[] = {
      {"@  MY LIST  \r\n", "MY LIST\r\n"},  // blanks around the title go
      {"@"
       "A LIST WHOSE TITLE IS FAR TOO LONG TO FIT THE EIGHTY COLUMNS OF A NOTE LINE, REALLY\r\n",
       "A LIST WHOSE TITLE IS FAR TOO LONG TO FIT THE EIGHTY COLUMNS OF A NOTE LINE, R\r\n"},
      {"   [ SONY  FXE-100 EDL ]\r\n", "@[ SONY  FXE-100 EDL ]\r\n"},  // kept with an @
      {"          [ SONY EDITING CONTROL UNIT  PVE-500    EDIT DECISION LIST ]\r\n",
       "         [ SONY EDITING CONTROL UNIT  PVE-500    EDIT DECISION LIST ]\r\n"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    ASSERT_EQ(0, Read(EDL_SONY9000, {c.line})) << c.line;
    ASSERT_NE(nullptr, st.list.head_rec) << c.line;
    ASSERT_NE(nullptr, st.list.head_rec->first_note);
    EXPECT_STREQ(c.note, st.list.head_rec->first_note->text) << c.line;
    EXPECT_EQ(EDL_SONY9000, st.list.head_rec->trans_rate);
    EXPECT_EQ(65535, SONY_State(st).recfcm_set);
  }
}

// A 9100 list without a title line gets a title record whose note is an
// empty line; its header starts the recorded and preread states.
TEST_F(EdlSonyTitle, ColumnHeaderOf9100) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(0, Read(EDL_SONY9100, {ColumnHeader(EDL_SONY9100), "MASTER RECORDER REEL 0990\r\n"}));
  ASSERT_NE(nullptr, st.list.head_rec);
  EXPECT_EQ(std::vector<std::string>{"\r\n"}, Notes(st.list.head_rec));
  EXPECT_EQ(9998, SONY_State(st).free_edit_num);
  EXPECT_EQ(0, st.write.preread);
  EXPECT_EQ(0, st.write.recorded_edit);
  // The reel is read without the line end.
  EXPECT_STREQ("0990", st.list.head_rec->reel_a);
}

TEST_F(EdlSonyTitle, PveHeaderStartsABlock) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(
      0, Read(EDL_SONY5000,
              {"EDT REL MODE  TYPE      T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\r\n",
               kCut5000}));
  ASSERT_EQ(1, CountEvents(st.list.head_rec));
  EXPECT_EQ(std::vector<std::string>{"BLOCK 001\r\n"}, Notes(EventAt(st.list.head_rec, 0)));
  EXPECT_EQ(998, SONY_State(st).free_edit_num);
}

TEST_F(EdlSonyTitle, FrameCodeModeLines) {
  struct Case {
    const char* line;
    int16_t standard;
    int16_t mode;
  };
  const Case kCases[] = {
      {"FCM: DIGITAL TV 60I\r\n", 4, FCM_60I},
      {"FCM: DIGITAL TV 60P\r\n", 3, FCM_60P},
      {"FCM: 24P\r\n", 2, FCM_NONDROP},
      {"FCM: DROP FRAME\r\n", 0, FCM_NONDROP},  // changes nothing
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    SetStandard(0);
    ASSERT_EQ(0, Read(EDL_SONY9000, {ColumnHeader(EDL_SONY9000), c.line}));
    EXPECT_EQ(c.standard, st.session.sys_standard) << c.line;
    EXPECT_EQ(c.mode, st.read.rec_fcm) << c.line;
    // The line is not stored.
    EXPECT_EQ(std::vector<std::string>{"\r\n"}, Notes(st.list.head_rec)) << c.line;
    EXPECT_EQ(nullptr, st.list.head_rec->next) << c.line;
    SetStandard(0);
  }
}

// Notes come before their event: identical lines before one event are
// stored once, the same line before two events with each of them.
TEST_F(EdlSonyTitle, NotesGoWithTheFollowingEvent) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(
      0, Read(EDL_SONY5000, {ColumnHeader(EDL_SONY5000), "BLOCK 001 \r\n", " NOTE A\r\n",
                             " NOTE A\r\n", kCut5000, " NOTE A\r\n", "RECORDER 2\r\n", kCut5000b}));
  ASSERT_EQ(2, CountEvents(st.list.head_rec));
  EXPECT_EQ((std::vector<std::string>{"BLOCK 001 \r\n", " NOTE A\r\n"}),
            Notes(EventAt(st.list.head_rec, 0)));
  EXPECT_EQ((std::vector<std::string>{" NOTE A\r\n", "RECORDER 2\r\n"}),
            Notes(EventAt(st.list.head_rec, 1)));
}

TEST_F(EdlSonyTitle, StateLines) {
  struct Case {
    const char* line;
    uint8_t recorded;  // afterwards, from 255 each
    uint8_t pre;
  };
  const Case kCases[] = {
      {"RECORDED ON   PREREAD ON\r\n", 1, 1},
      {"RECORDED OFF  PREREAD OFF\r\n", 0, 0},
      {"RECORDED ON\r\n", 1, 255},
      {"PREREAD OFF\r\n", 255, 0},
      {"PREREAD ON\r\n", 255, 1},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    ASSERT_EQ(0, Read(EDL_SONY9100, {"@X\r\n", c.line}));
    EXPECT_EQ(c.recorded, st.write.recorded_edit) << c.line;
    EXPECT_EQ(c.pre, st.write.preread) << c.line;
  }
  EngineState& st = QUIL_State();
  ASSERT_EQ(0, Read(EDL_SONY5000, {ColumnHeader(EDL_SONY5000), "AUDIO BASED\r\n"}));
  EXPECT_EQ(0, SONY_State(st).vid_based);
  ASSERT_EQ(0, Read(EDL_SONY5000, {"VIDEO BASED\r\n", kCut5000}));
  EXPECT_EQ(1, SONY_State(st).vid_based);
  // Before the first event the notes stay with the title record.
  EXPECT_EQ((std::vector<std::string>{"\r\n", "AUDIO BASED\r\n", "VIDEO BASED\r\n"}),
            Notes(st.list.head_rec));
}

TEST_F(EdlSonyTitle, EndOfList) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(0, Read(EDL_SONY9000, {ColumnHeader(EDL_SONY9000),
                                   "END" + std::string(65, ' ') + "01:00:10.00\r\n"}));
  EXPECT_EQ(1, st.read.endlist);
  EXPECT_EQ(kHour + 300, st.list.head_rec->dur_a);
}

// A line that no rule names is kept as a note, marked as a control line.
TEST_F(EdlSonyTitle, UnknownControlLines) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(0, Read(EDL_SONY5000, {ColumnHeader(EDL_SONY5000), "#X\r\n",
                                   "#" + std::string(70, 'Y') + "\r\n", kCut5000}));
  const std::vector<std::string> notes = Notes(st.list.head_rec);
  ASSERT_EQ(3u, notes.size());
  EXPECT_EQ("#X (** A SPECIAL SONY CONTROL IDENTIFIER **)\r\n", notes[1]);
  EXPECT_EQ(80u, notes[2].size());
  EXPECT_EQ("#" + std::string(70, 'Y') + " (** A \r\n", notes[2]);
}

// "SPLIT-" lines gather in the event's option notes.
TEST_F(EdlSonyTitle, SplitLinesGather) {
  EngineState& st = QUIL_State();
  const char* line9100 =
      "0001 001    VA1A2 C             01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00\r\n";
  ASSERT_EQ(0, Read(EDL_SONY9100, {ColumnHeader(EDL_SONY9100), line9100, "SPLIT-IN C 1 +00:10\r\n",
                                   "SPLIT-OUT C 1 +00:05\r\n"}));
  const Edl_ext_long* ext = SONY_Ext(EventAt(st.list.head_rec, 0));
  ASSERT_NE(nullptr, ext);
  ASSERT_NE(nullptr, ext->option_notes);
  EXPECT_STREQ("SPLIT-IN C 1 +00:10\r\nSPLIT-OUT C 1 +00:05\r\n", ext->option_notes);
}

// The title block of each model.
TEST_F(EdlSonyTitle, TitleBlocks) {
  const std::string dashes = std::string(1, '\0') + std::string(79, '-') + "\n";
  const std::string nul(1, '\0');
  struct Case {
    int_Edltype target;
    std::string text;
  };
  const Case kCases[] = {
      {EDL_SONY5000,
       std::string(100, '\0') + "\n\n" + dashes + "\n\n\n\n" + nul +
           "EDT REL MODE  TYP P S   T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\n" +
           nul + "BLOCK 001 \n\n          MY LIST\r\n"},
      {EDL_SONY900,
       std::string(100, '\0') + "\n\n" + dashes + "\n\n\n\n" + nul +
           "EDT REL MODE  TYP P S   T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\n" +
           nul + "BLOCK 001 \n\n"},
      {EDL_SONY9000,
       std::string(2, '\0') + "\n@MY LIST\r\n" + dashes + "\n\n\n\n" + nul +
           "EDT REL MODE  TYP P S   T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\n" +
           nul + "BLOCK 001 \n\n          MY LIST\r\n"},
      {EDL_SONY9000PLUS,
       std::string(2, '\0') + "\n@MY LIST\r\n" + dashes + "\n\n\n\n" + nul +
           "EDT  REL   MODE  TYP P S   T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\n" +
           nul + "MASTER RECORDER REEL 0990\n" + nul + "BLOCK 001 \n\n          MY LIST\r\n"},
      {EDL_SONY9100,
       std::string(2, '\0') + "\n@My list\r\n" + dashes + "\n\n\n\n" + nul +
           "EDT   REL   MODE  TYP P S  T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\n" +
           nul + "MASTER RECORDER REEL 0990\n" + nul + "BLOCK 001 \n\n          My list\r\n"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: My list\r\n");
    EXPECT_EQ(c.text, Text(t, c.target)) << c.target;
    EXPECT_EQ(0, st.write.extra_crlf);
  }
  // The master recorder reel of a list read from a Sony list.
  Edl* t = NewList("@MY LIST\r\n", FCM_NONDROP, EDL_SONY9100);
  QUIL_Copy(t->reel_a, "0123");
  const std::string text = Text(t, EDL_SONY9000PLUS);
  EXPECT_NE(std::string::npos, text.find("MASTER RECORDER REEL 0123\r\n"));
}

// A title line handed to the note processor as it is, longer than any note
// and without a line end, is cut to a note like a read one; nothing is
// written past the working copy of the title.
TEST_F(EdlSonyTitle, OverlongTitleHandedInDirectly) {
  EngineState& st = QUIL_State();
  st.session.inedltype = EDL_SONY9000;
  char line[IO_LINE_SIZE] = {};
  line[0] = '@';
  std::memset(line + 1, 'T', 120);
  ASSERT_EQ(0, SONYnotes(st, line));
  ASSERT_NE(nullptr, st.list.head_rec);
  ASSERT_NE(nullptr, st.list.head_rec->first_note);
  EXPECT_EQ(std::string(78, 'T') + "\r\n", st.list.head_rec->first_note->text);
}

}  // namespace
}  // namespace edl_sony_test
