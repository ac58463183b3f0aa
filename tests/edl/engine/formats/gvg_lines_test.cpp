// GVG I and GVG II line by line: the handlers of the dispatch tables, reading
// event lines, FCM lines, title blocks and option lines, and writing track
// fields, marks, split lines, title blocks and option notes.
#include <cctype>

#include "tests/edl/engine/formats/gvg_test_util.h"

namespace {

using namespace edl_gvg_test;

// A GVG event line with its columns (GVG I: transition at 17; GVG II: at 19).
std::string EventLine(int num, const char* reel, const char* tracks, const char* trans,
                      const char* src_in, const char* src_out, const char* rec_in,
                      const char* rec_out, bool gvg2 = false) {
  // The formatted line is kept under 160 characters; snprintf cuts anything longer instead of
  // writing past the buffer.
  char line[160];
  std::snprintf(line, sizeof line,
                gvg2 ? "%04d %-6s %-6s %-8s %s %s %s %s" : "%04d %-6s %-4s %-8s %s %s %s %s", num,
                reel, tracks, trans, src_in, src_out, rec_in, rec_out);
  return line;
}

// Adds two helpers to GvgTest: one reads a whole list from bytes and one collects the option notes
// the writer makes for a single event.
class EdlGvgLines : public GvgTest {
 protected:
  // Reads the bytes as a list of the format through the engine's reader;
  // answers what the read answered.
  static int32_t Read(const std::string& bytes, int_Edltype format = EDL_GVG1) {
    EngineState& st = QUIL_State();
    // fmemopen reads the string's own bytes in place, so the string must outlive the read. The
    // const_cast only satisfies fmemopen's signature; the "rb" mode never writes through it.
    st.read.infile = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    st.session.inedltype = format;
    // Note following is switched on for every read. The note tests below expect lines after an
    // event to land on that event.
    st.session.notes_follow_edits = 1;
    const int32_t r = INT_Read_and_convert(st);
    // The stream is closed and the state's pointer cleared, so nothing later in the shared state
    // can reach a closed stream.
    std::fclose(st.read.infile);
    st.read.infile = nullptr;
    return r;
  }

  // Option notes of the current event for a target, one string per line.
  static std::vector<std::string> OptionNotes(Edl* e, int_Edltype target) {
    EngineState& st = QUIL_State();
    // GVGoptionnotes writes for the session's output type and the current record, so both are set
    // before the call.
    st.session.outedltype = target;
    st.list.cur_rec = e;
    const int n = GVGoptionnotes(st, st.list.cur_rec);
    std::vector<std::string> got;
    // Each option note becomes one node on the write list, and the loop copies the nodes' text in
    // order.
    for (OutLine* l = st.write.head_edl; l != nullptr; l = l->next) got.emplace_back(l->text);
    // Releasing the nodes empties the write list, so the next call collects only its own lines.
    IO_Release_nodes(st);
    // The count GVGoptionnotes answers must match the number of lines it queued.
    EXPECT_EQ(static_cast<int>(got.size()), n);
    return got;
  }
};

// ---------------------------------------------------------------------------
// Frame-code modes.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgLines, SeparatorModes) {
  // Checks GVGgetfcm, which maps a timecode's separator to a frame-code mode under the session's
  // standard.
  EngineState& st = QUIL_State();
  struct Case {
    int16_t standard;
    const char* tc;
    int16_t mode;
  };
  constexpr Case kCases[] = {
      {0, "01:00:00:00", 0},   // ":" at 30 frames: the default mode (0 here)
      {0, "01:00:00;00", 0},   // ";" drop frame
      {0, "01:00:00,00", 0},   // "," drop frame
      {0, "01:00:00.00", 1},   // "." non-drop frame
      {1, "01:00:00:00", 3},   // 25 frames
      {2, "01:00:00:00", -1},  // 24 frames: ":" names no mode
      {3, "01:00:00:00", 10},  // 60 frames
      {4, "01:00:00:00", 11},  // 60 fields
      {0, "01:00:00/00", -1},  // unknown separator
      {0, "1:00:00", -1},      // too short
  };
  // The standard is set before each call because the same ":" separator yields 0, 3, -1, 10 or 11
  // depending on it.
  for (const Case& c : kCases) {
    SetStandard(c.standard);
    EXPECT_EQ(c.mode, GVGgetfcm(st, c.tc)) << c.tc << " at standard " << c.standard;
  }
  // A null timecode answers -1 rather than failing.
  EXPECT_EQ(-1, GVGgetfcm(st, nullptr));
}

// "FCM:" lines name their standard anywhere in the line before the second
// word is looked at: "FCM: DIGITAL TV 60I" is the 60-field standard, not drop
// frame.
struct FcmCase {
  const char* line;
  int16_t standard;
  int16_t fcm;
  int32_t title_mode;  // the title's record mode after the line
};

// Parameterised fixture, so each FcmCase runs with the Read and OptionNotes helpers available.
class EdlGvgFcmLines : public EdlGvgLines, public ::testing::WithParamInterface<FcmCase> {};

TEST_P(EdlGvgFcmLines, SetTheModesAndStandard) {
  const FcmCase& c = GetParam();
  // Each case runs twice: once with the FCM line as the first line of the file, and once after a
  // title line already exists.
  for (bool first : {true, false}) {
    // A fresh engine state per pass, so the title made in the first pass cannot affect the second.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.inedltype = EDL_GVG1;
    // Both read modes start at 5, so a line that changes nothing (the "OTHER" case) leaves 5 in
    // place and the check sees it.
    st.read.fcm = st.read.rec_fcm = 5;
    char title[] = "SOME TITLE\r\n";
    // As the first line of the file the FCM line makes the title record
    // (mode 0 until a line names one); later it finds the title's mode 7.
    if (!first) {
      ASSERT_EQ(0, GVGnotes(st, title));
      // Setting the title's mode to 7 makes visible whether the FCM line overwrites it: "DROP
      // FRAME" turns it to 0, while "DIGITAL TV 60I" leaves 7.
      st.list.head_rec->record_fcm = 7;
    }
    char line[80];
    QUIL_Copy(line, c.line);
    ASSERT_EQ(0, GVGnotes(st, line)) << c.line;
    ASSERT_NE(nullptr, st.list.head_rec);
    EXPECT_EQ(c.standard, st.session.sys_standard) << c.line;
    EXPECT_EQ(c.fcm, st.read.fcm) << c.line;
    EXPECT_EQ(c.fcm, st.read.rec_fcm) << c.line;
    // On the first pass the title record is created by the FCM line itself with mode 0, so the
    // cases expecting 7 expect 0 instead. "NON-DROP FRAME" gives 1 on both passes.
    EXPECT_EQ(first && c.title_mode == 7 ? 0 : c.title_mode, st.list.head_rec->record_fcm)
        << c.line;
    // The FCM line adds no note of its own here. The single note on the second pass is the "SOME
    // TITLE" line.
    EXPECT_EQ(first ? 0u : 1u, Notes(st.list.head_rec).size()) << c.line;
    // The title record's trans_rate holds the input list type after either pass.
    EXPECT_EQ(EDL_GVG1, st.list.head_rec->trans_rate);
  }
}

INSTANTIATE_TEST_SUITE_P(EdlGvg, EdlGvgFcmLines,
                         ::testing::ValuesIn(std::vector<FcmCase>{
                             {"FCM: DIGITAL TV 60I\r\n", 4, 11, 7},
                             {"FCM: DIGITAL TV 60P\r\n", 3, 10, 7},
                             {"FCM: DIGITAL TV 24P\r\n", 2, 1, 7},
                             {"FCM: DROP FRAME\r\n", 0, 0, 0},
                             {"FCM: NON-DROP FRAME\r\n", 0, 1, 1},
                             {"FCM: 60I\r\n", 4, 11, 7},   // the word itself names the standard
                             {"FCM: OTHER\r\n", 0, 5, 7},  // changes nothing
                         }),
                         [](const ::testing::TestParamInfo<FcmCase>& info) {
                           // Skips the five characters of "FCM: ". For example "FCM: NON-DROP
                           // FRAME\r\n" becomes "NON-DROP FRAME\r\n", then is cut at the '\r'.
                           std::string name = info.param.line + 5;
                           name = name.substr(0, name.find('\r'));
                           for (char& c : name) {
                             // Test names may hold only letters, digits and '_', so "NON-DROP
                             // FRAME" becomes "NON_DROP_FRAME". The cast keeps isalnum defined for
                             // bytes above 127.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Event lines.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgLines, TrackFieldsRead) {
  // Reads one event per track field and compares the track bits, which Tracks() lists with V first
  // and then the audio digits.
  EngineState& st = QUIL_State();
  struct Case {
    const char* tracks;
    const char* bits;
  };
  constexpr Case kCases[] = {
      {"V", "V"},    {"A1", "1"},   {"A2", "2"},         {"A12", "12"}, {"A12V", "V12"},
      {"A1V", "V1"}, {"A34", "34"}, {"A1234V", "V1234"}, {"A3", "3"},
  };
  for (const Case& c : kCases) {
    // Each list is a title, the SMPTE line and one cut, so the event is always the record after
    // the title.
    const std::string list = Join({"TITLE", "SMPTE FRAME CODE",
                                   EventLine(1, "001", c.tracks, "C", "01:00:00:00", "01:00:01:00",
                                             "01:00:00:00", "01:00:01:00")});
    ASSERT_EQ(0, Read(list)) << c.tracks;
    ASSERT_NE(nullptr, st.list.head_rec->next);
    EXPECT_EQ(c.bits, Tracks(st.list.head_rec->next->flags)) << c.tracks;
  }
}

// A cut on video followed by a line of the same event on audio with the same
// record out is an audio split; the reverse order of tracks a video split.
TEST_F(EdlGvgLines, SplitsAreDetected) {
  // Two lines of event 7 on reel 004 become one split event when they share the record out
  // 01:00:13:10.
  EngineState& st = QUIL_State();
  struct Case {
    const char* first;
    const char* second;
    int16_t type;
    const char* tracks;
  };
  constexpr Case kCases[] = {
      {"V", "A12", EDL_AUDIO_SPLIT, "V12"},
      {"A12", "V", EDL_VIDEO_SPLIT, "V12"},
      {"V", "A1", EDL_AUDIO_SPLIT, "V1"},
      {"A34", "V", EDL_VIDEO_SPLIT, "V34"},
  };
  for (const Case& c : kCases) {
    // The second line starts 10 frames later on both source and record (04:00:00:10 and
    // 01:00:10:10) but ends at the same record out.
    const std::string list = Join({"TITLE", "SMPTE FRAME CODE",
                                   EventLine(7, "004", c.first, "C", "04:00:00:00", "04:00:03:10",
                                             "01:00:10:00", "01:00:13:10"),
                                   EventLine(7, "004", c.second, "C", "04:00:00:10", "04:00:03:10",
                                             "01:00:10:10", "01:00:13:10")});
    ASSERT_EQ(0, Read(list)) << c.first;
    const Edl* e = st.list.head_rec->next;
    ASSERT_NE(nullptr, e);
    // The two lines merge into a single record, with no second event after it.
    EXPECT_EQ(nullptr, e->next) << c.first;
    EXPECT_EQ(c.type, e->trans_type) << c.first;
    EXPECT_EQ(c.tracks, Tracks(e->flags)) << c.first;
    // The delay is the gap between the two record ins: 01:00:10:10 minus 01:00:10:00 = 10 frames.
    EXPECT_EQ(10, e->delay);
    // 01:00:10:00 at 30 frames is kHour + 10*30 = kHour + 300.
    EXPECT_EQ(kHour + 300, e->rec_in_a);
    // Side A runs from 01:00:10:00 to 01:00:13:10, which is 3 s 10 f = 100 frames.
    EXPECT_EQ(100, e->dur_a);
    EXPECT_EQ(kHour + 310, e->rec_in_b);
    // Side B starts 10 frames later and ends at the same point, so 100 - 10 = 90.
    EXPECT_EQ(90, e->dur_b);
    EXPECT_STREQ("004", e->reel_b);
  }
}

// Lines of one event that do not end together, or that share a kind of
// track, are not a split.
TEST_F(EdlGvgLines, NoSplitWithoutTheSameRecordOut) {
  EngineState& st = QUIL_State();
  // Event 7's two lines end at 01:00:13:10 and 01:00:13:00. Event 8's second line "A1V" carries
  // video like its first line. Neither pair meets the split rule.
  const std::string list = Join(
      {"TITLE", "SMPTE FRAME CODE",
       EventLine(7, "004", "V", "C", "04:00:00:00", "04:00:03:10", "01:00:10:00", "01:00:13:10"),
       EventLine(7, "004", "A12", "C", "04:00:00:10", "04:00:03:00", "01:00:10:10", "01:00:13:00"),
       EventLine(8, "004", "V", "C", "04:00:00:00", "04:00:03:10", "01:00:10:00", "01:00:13:10"),
       EventLine(8, "004", "A1V", "C", "04:00:00:10", "04:00:03:10", "01:00:10:10",
                 "01:00:13:10")});
  ASSERT_EQ(0, Read(list));
  std::vector<int16_t> types;
  for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next)
    types.push_back(e->trans_type);
  // All four lines stay separate records, each with transition type 0.
  EXPECT_EQ((std::vector<int16_t>{0, 0, 0, 0}), types);
}

TEST_F(EdlGvgLines, TransitionsRead) {
  EngineState& st = QUIL_State();
  // Each event is a from-line (reel A, usually zero length) followed by a to-line carrying the
  // transition. Event 4 has three lines: a cut, a "K B" background and the key.
  const std::string list = Join({
      "TITLE",
      "SMPTE FRAME CODE",
      EventLine(1, "002", "V", "C", "02:00:00:00", "02:00:00:00", "01:00:00:00", "01:00:00:00"),
      EventLine(1, "003", "V", "D    030", "03:00:00:00", "03:00:01:00", "01:00:00:00",
                "01:00:01:00"),
      EventLine(2, "003", "V", "C", "03:00:01:00", "03:00:01:00", "01:00:01:00", "01:00:01:00"),
      EventLine(2, "004", "V", "W012 045", "04:00:00:00", "04:00:02:00", "01:00:01:00",
                "01:00:03:00"),
      EventLine(3, "BLACK", "V", "K B", "00:00:00:00", "00:00:00:00", "01:00:03:00", "01:00:03:00"),
      EventLine(3, "005", "V", "K    015", "05:00:00:00", "05:00:02:00", "01:00:03:00",
                "01:00:05:00"),
      EventLine(4, "005", "V", "C", "05:00:10:00", "05:00:10:20", "01:00:05:00", "01:00:05:20"),
      EventLine(4, "005", "V", "K B", "05:00:10:20", "05:00:10:20", "01:00:05:20", "01:00:05:20"),
      EventLine(4, "006", "V", "K    010", "06:00:00:00", "06:00:01:00", "01:00:05:20",
                "01:00:06:20"),
      EventLine(5, "BLACK", "V", "K B", "00:00:00:00", "00:00:00:00", "01:00:07:00", "01:00:07:00"),
      EventLine(5, "006", "V", "K O 012", "06:00:02:00", "06:00:03:10", "01:00:07:00",
                "01:00:08:10"),
  });
  ASSERT_EQ(0, Read(list));
  // Event 1: reel 002 at 02:00:00:00 = 216000, record 01:00:00:00 = 108000, and "D 030" gives rate
  // 30 and side B length 30. Event 4: side A takes the "K B" line's 05:00:10:20 = 540320 at record
  // 01:00:05:20 = 108170, and the 20-frame lead of the cut before it becomes d20. Event 5: "K O
  // 012" gives a different type from a plain "K".
  const std::vector<std::string> expected = {
      "1 002/003 V t10000 r30 A[216000 108000 0] B[324000 108000 30] d0 m1/1",
      "2 003/004 V t12 r45 A[324030 108030 0] B[432000 108030 60] d0 m1/1",
      "3 BLACK/005 V t10001 r15 A[0 108090 0] B[540000 108090 60] d0 m1/1",
      "4 005/006 V t10001 r10 A[540320 108170 0] B[648000 108170 30] d20 m1/1",
      "5 BLACK/006 V t10003 r12 A[0 108210 0] B[648060 108210 40] d0 m1/1",
  };
  EXPECT_EQ(expected, DescribeList(st.list.head_rec));
}

// ":" before the frames of a 30-frame GVG list is non-drop frame whatever the
// caller's default mode; ";" is drop frame.
TEST_F(EdlGvgLines, ThirtyFrameModesFromTheSeparator) {
  EngineState& st = QUIL_State();
  // Both default modes are tried to show that the separator alone decides each line's mode.
  for (int16_t default_mode : {FCM_DROP, FCM_NONDROP}) {
    st.session.user_set_fcm = default_mode;
    const std::string list = Join(
        {"TITLE", "SMPTE FRAME CODE",
         EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00"),
         EventLine(2, "002", "V", "C", "01:00:00;00", "01:00:01;00", "01:00:01;00",
                   "01:00:02;00")});
    ASSERT_EQ(0, Read(list));
    const Edl* a = st.list.head_rec->next;
    const Edl* b = a->next;
    EXPECT_EQ(FCM_NONDROP, a->record_fcm);
    EXPECT_EQ(FCM_NONDROP, EDL_GetFcmA(a));
    EXPECT_EQ(kHour, a->src_in_a);
    EXPECT_EQ(FCM_DROP, b->record_fcm);
    EXPECT_EQ(FCM_DROP, EDL_GetFcmA(b));
    // 01:00:00;00 in drop frame is 108000 minus 2 frames for each of 54 minutes, which is 107892.
    EXPECT_EQ(107892, b->src_in_a);
    EXPECT_EQ(FCM_DROP, st.list.head_rec->record_fcm);  // the title follows the events
  }
}

// Each side of a line reads in the mode its own separator names: a
// drop-frame source on a non-drop record keeps its record position (read in
// the source's mode, 01:00:00:25 would land 108 frames early).
TEST_F(EdlGvgLines, RecordTimesKeepTheirOwnMode) {
  struct Case {
    const char* src_in;
    const char* src_out;
    const char* rec_in;
    const char* rec_out;
    int32_t source_mode;
    int32_t record_mode;
    int32_t rec_in_frames;
  };
  // Case 1 reads the record in 01:00:00:25 as non-drop: 108000 + 25. Case 2 reads 01:00:00;25 as
  // drop: 107892 + 25. The source separator does not change either result.
  const Case kCases[] = {
      {"08:00:30;00", "08:00:31;00", "01:00:00:25", "01:00:01:25", FCM_DROP, FCM_NONDROP,
       kHour + 25},
      {"08:00:30:00", "08:00:31:00", "01:00:00;25", "01:00:01;25", FCM_NONDROP, FCM_DROP,
       107892 + 25},
      {"08:00:30;00", "08:00:31;00", "01:00:00;25", "01:00:01;25", FCM_DROP, FCM_DROP, 107892 + 25},
  };
  for (const Case& c : kCases) {
    // Fresh state per case, so one case's modes cannot carry into the next.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    const std::string list =
        Join({"TITLE", "SMPTE FRAME CODE",
              EventLine(1, "001", "V", "C", c.src_in, c.src_out, c.rec_in, c.rec_out)});
    ASSERT_EQ(0, Read(list)) << c.rec_in;
    const Edl* e = st.list.head_rec->next;
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.source_mode, EDL_GetFcmA(e)) << c.rec_in;
    EXPECT_EQ(c.record_mode, e->record_fcm) << c.rec_in;
    EXPECT_EQ(c.rec_in_frames, e->rec_in_a) << c.rec_in;
    // One second from xx:00:25 to xx:01:25 is 30 frames in either mode, since no frames are
    // dropped inside a minute.
    EXPECT_EQ(30, e->dur_a) << c.rec_in;
  }
}

// A separator no mode is known for does not read every timecode as frame 0.
TEST_F(EdlGvgLines, UnknownSeparatorTakesTheDefaultMode) {
  // "/" names no mode (GVGgetfcm answers -1 for it), yet the line still reads with non-drop frame
  // timing.
  EngineState& st = QUIL_State();
  const std::string list = Join(
      {"TITLE", "SMPTE FRAME CODE",
       EventLine(1, "001", "V", "C", "01:00:00/00", "01:00:01/00", "01:00:00/00", "01:00:01/00")});
  ASSERT_EQ(0, Read(list));
  const Edl* e = st.list.head_rec->next;
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(FCM_NONDROP, e->record_fcm);
  // 01:00:00/00 still counts as one hour instead of frame 0.
  EXPECT_EQ(kHour, e->src_in_a);
  EXPECT_EQ(30, e->dur_a);
}

TEST_F(EdlGvgLines, OtherStandardsSettleTheModes) {
  struct Case {
    int16_t standard;
    int32_t mode;
    int32_t rec_in;  // 01:00:00:00 in frames of the standard
  };
  // One hour in frames: 3600*25 = 90000 at standard 1, 3600*24 = 86400 at standard 2, and 3600*60
  // = 216000 at standard 3.
  constexpr Case kCases[] = {{1, 3, 90000}, {2, 9, 86400}, {3, 10, 216000}};
  for (const Case& c : kCases) {
    // Fresh state per case, because SetStandard changes the session standard.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    SetStandard(c.standard);
    const std::string list = Join({"TITLE", "SMPTE FRAME CODE",
                                   EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00",
                                             "01:00:00:00", "01:00:01:00")});
    ASSERT_EQ(0, Read(list)) << c.standard;
    const Edl* e = st.list.head_rec->next;
    EXPECT_EQ(c.mode, e->record_fcm) << c.standard;
    EXPECT_EQ(c.mode, EDL_GetFcmA(e)) << c.standard;
    EXPECT_EQ(c.rec_in, e->rec_in_a) << c.standard;
    // The title's mode is checked only for standards 1 and 3.
    if (c.standard != 2) {
      EXPECT_EQ(c.mode, st.list.head_rec->record_fcm) << c.standard;
    }
  }
}

TEST_F(EdlGvgLines, CheckFcmNeedsTwoTimecodes) {
  // GVGcheckfcm is called on its own here, so a title and an event are made first to give it a
  // current record.
  EngineState& st = QUIL_State();
  st.session.inedltype = EDL_GVG1;
  char title[] = "T\r\n";
  ASSERT_EQ(0, GVGnotes(st, title));
  ASSERT_NE(nullptr, Add_event(st));
  QUIL_Copy(st.read.tc_string, "01:00:00:00\r\n");
  // A timecode string with a single timecode is refused with -1.
  EXPECT_EQ(-1, GVGcheckfcm(st, st.list.cur_rec));
  QUIL_Copy(st.read.tc_string, "01:00:00:00 01:00:01:00\r\n");
  // With two timecodes on the string the check succeeds.
  EXPECT_EQ(0, GVGcheckfcm(st, st.list.cur_rec));
}

TEST_F(EdlGvgLines, RecordedEditRead) {
  EngineState& st = QUIL_State();
  // " R" after the record out marks the first event as recorded; the second line has no mark.
  const std::string list = Join(
      {"TITLE", "SMPTE FRAME CODE",
       EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00") +
           " R",
       EventLine(2, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:01:00", "01:00:02:00")});
  ASSERT_EQ(0, Read(list));
  EXPECT_NE(0u, st.list.head_rec->next->flags & EDL_RECORDED);
  // The mark belongs to its own line only and does not carry to the next event.
  EXPECT_EQ(0u, st.list.head_rec->next->next->flags & EDL_RECORDED);
}

// An event numbered 0 right after the title never turns the title record
// into a split, nor continues it.
TEST_F(EdlGvgLines, EventZeroIsNotTheTitle) {
  EngineState& st = QUIL_State();
  // Event 0 on audio right after the title could look like a second line of the title record. The
  // read must keep it apart.
  const std::string list = Join({"TITLE", "SMPTE FRAME CODE",
                                 EventLine(0, "001", "A12", "C", "01:00:00:00", "01:00:01:00",
                                           "00:00:00:00", "00:00:00:00")});
  ASSERT_EQ(0, Read(list));
  // The title stays a cut with no side B.
  EXPECT_EQ(EDL_CUT, st.list.head_rec->trans_type);
  EXPECT_EQ(0u, st.list.head_rec->flags & EDL_SIDE_B);
  ASSERT_NE(nullptr, st.list.head_rec->next);
  // The event line becomes its own record after the title.
  EXPECT_STREQ("001", st.list.head_rec->next->reel_a);
}

// ---------------------------------------------------------------------------
// Title block, notes and option lines.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgLines, TitleBlockUpToSmpteFrameCode) {
  EngineState& st = QUIL_State();
  // The leading empty line is skipped. "SMPTE FRAME CODE " with its trailing space still ends the
  // block and is not kept. "AFTER THE BLOCK" comes before any event and so still goes to the
  // title.
  const std::string list = Join(
      {"", "MY LIST", "SECOND TITLE LINE", "FCM: NON-DROP FRAME", "SMPTE FRAME CODE ",
       "AFTER THE BLOCK",
       EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00")});
  ASSERT_EQ(0, Read(list));
  // Stored notes always end in "\r\n", even when read from lines that had none.
  EXPECT_EQ((std::vector<std::string>{"MY LIST\r\n", "SECOND TITLE LINE\r\n",
                                      "FCM: NON-DROP FRAME\r\n", "AFTER THE BLOCK\r\n"}),
            Notes(st.list.head_rec));
  EXPECT_EQ(EDL_GVG1, st.list.head_rec->trans_rate);
  ASSERT_NE(nullptr, st.list.head_rec->next);
  // None of the title lines lands on the first event.
  EXPECT_EQ(nullptr, st.list.head_rec->next->first_note);
}

// The block also ends at the first event line when no SMPTE line comes.
TEST_F(EdlGvgLines, TitleBlockEndsAtAnEventLine) {
  EngineState& st = QUIL_State();
  // With no SMPTE line, the first event line closes the title block, and "A NOTE" after it belongs
  // to the event.
  const std::string list = Join(
      {"MY LIST", "MORE",
       EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00"),
       "A NOTE"});
  ASSERT_EQ(0, Read(list));
  EXPECT_EQ((std::vector<std::string>{"MY LIST\r\n", "MORE\r\n"}), Notes(st.list.head_rec));
  ASSERT_NE(nullptr, st.list.head_rec->next);
  EXPECT_EQ((std::vector<std::string>{"A NOTE\r\n"}), Notes(st.list.head_rec->next));
}

// Further title lines come through the engine's line reader: every line end
// counts, bit 7 is cleared, empty lines are skipped and a 0x1A ends the list.
TEST_F(EdlGvgLines, TitleLinesThroughTheLineReader) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> title;
    int events;
  };
  const std::string event =
      EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00");
  // In "0x1A within a title line" the partial line "T2" is dropped along with everything after it.
  // In "end of the file" the last line has no line end but is still kept.
  const std::vector<Case> kCases = {
      {"CR line ends",
       "T1\rT2\rT3\rSMPTE FRAME CODE\r" + event + "\r",
       {"T1\r\n", "T2\r\n", "T3\r\n"},
       1},
      {"LF line ends", "T1\nT2\nSMPTE FRAME CODE\n" + event + "\n", {"T1\r\n", "T2\r\n"}, 1},
      {"LF CR line ends", "T1\n\rT2\n\r" + event + "\n\r", {"T1\r\n", "T2\r\n"}, 1},
      {"bit 7 cleared", "T1\r\n\xD4\xB2\r\n" + event + "\r\n", {"T1\r\n", "T2\r\n"}, 1},
      {"empty lines skipped", "T1\r\n\r\n\r\nT2\r\n" + event + "\r\n", {"T1\r\n", "T2\r\n"}, 1},
      {"0x1A ends the list", "T1\r\nT2\r\n\x1A" + event + "\r\n", {"T1\r\n", "T2\r\n"}, 0},
      {"0x1A within a title line", "T1\r\nT2\x1AT3\r\n" + event + "\r\n", {"T1\r\n"}, 0},
      {"end of the file", "T1\r\nT2", {"T1\r\n", "T2\r\n"}, 0},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    // A fresh state per case. Every case must read with result 0 and leave the error number at 0.
    ASSERT_EQ(0, Read(c.bytes)) << c.what;
    ASSERT_NE(nullptr, st.list.head_rec) << c.what;
    EXPECT_EQ(c.title, Notes(st.list.head_rec)) << c.what;
    int events = 0;
    // Counts the records after the title. Cases stopped by 0x1A read no event.
    for (const Edl* e = st.list.head_rec->next; e != nullptr; e = e->next) ++events;
    EXPECT_EQ(c.events, events) << c.what;
    EXPECT_EQ(0, st.err.errnum) << c.what;
  }
}

TEST_F(EdlGvgLines, LongTitleLinesAreCut) {
  EngineState& st = QUIL_State();
  const std::string long_line(120, 'L');
  // The title line of 120 characters is stored cut to its first 80, plus the line end.
  const std::string list = Join({"FIRST", long_line, "SMPTE FRAME CODE"});
  ASSERT_EQ(0, Read(list));
  EXPECT_EQ((std::vector<std::string>{"FIRST\r\n", std::string(80, 'L') + "\r\n"}),
            Notes(st.list.head_rec));
}

TEST_F(EdlGvgLines, FirstLineFcmIsNotATitleLine) {
  EngineState& st = QUIL_State();
  // Because "FCM: DROP FRAME" is the first line, it only sets the mode and is not stored as a
  // title note.
  const std::string list = Join(
      {"FCM: DROP FRAME", "MY TITLE",
       EventLine(1, "001", "V", "C", "01:00:00;00", "01:00:01;00", "01:00:00;00", "01:00:01;00")});
  ASSERT_EQ(0, Read(list));
  EXPECT_EQ((std::vector<std::string>{"MY TITLE\r\n"}), Notes(st.list.head_rec));
  // The title takes drop frame from that FCM line.
  EXPECT_EQ(FCM_DROP, st.list.head_rec->record_fcm);
}

TEST_F(EdlGvgLines, OptionAndNoteLines) {
  EngineState& st = QUIL_State();
  const std::string list = Join({
      "TITLE",
      "SMPTE FRAME CODE",
      EventLine(1, "001", "V", "C", "01:00:00:00", "01:00:02:00", "01:00:00:00", "01:00:02:00"),
      "PEG A   050 00:00:10",
      "PEG G   G01 -0:00:10",
      "PEG V   103 00:00:05",
      "SLV 005    05:00:00;00",
      "EMEM 01 LEARNED SWITCHER DATA",
      "AMEM 01 LEARNED AUDIO DATA",
      "A NOTE",
      "A NOTE",
      std::string(90, 'n'),
  });
  ASSERT_EQ(0, Read(list));
  const Edl* e = st.list.head_rec->next;
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, e->ext);
  ASSERT_NE(nullptr, e->ext->dtdata_head);
  EXPECT_STREQ("001", e->ext->dtdata_head->reel);
  // "PEG A 050" on this 30-frame list is stored as 15, and its offset 00:00:10 as trigger 10.
  EXPECT_EQ(15, e->ext->dtdata_head->speed_fps);
  EXPECT_EQ(10, e->ext->dtdata_head->trigger);
  ASSERT_NE(nullptr, e->ext->gpi_head);
  EXPECT_STREQ("G01", e->ext->gpi_head->tag);
  // The GPI offset keeps its sign: "-0:00:10" gives -10.
  EXPECT_EQ(-10, e->ext->gpi_head->offset);
  ASSERT_NE(nullptr, e->ext->smem_head);
  // "PEG V 103" splits into register 1 and register 3.
  EXPECT_EQ(1, e->ext->smem_head->register_a);
  EXPECT_EQ(3, e->ext->smem_head->register_b);
  ASSERT_NE(nullptr, e->ext->slave_head);
  EXPECT_STREQ("005", e->ext->slave_head->reel);
  // The slave reel takes drop frame from the ";" in 05:00:00;00.
  EXPECT_EQ(FCM_DROP, e->ext->slave_head->reel_fcm);
  EXPECT_EQ(nullptr, e->ext->slave_head->next);
  // EMEM and AMEM lines leave no trace; the PEG V line is also a note; a
  // repeated note is kept once; a long note is cut to 80 characters.
  EXPECT_EQ(nullptr, e->ext->ldata_head);
  // Neither the EMEM nor the AMEM line fills a list.
  EXPECT_EQ(nullptr, e->ext->vdtdata_head);
  EXPECT_EQ((std::vector<std::string>{"PEG V   103 00:00:05\r\n", "A NOTE\r\n",
                                      std::string(80, 'n') + "\r\n"}),
            Notes(e));
}

TEST_F(EdlGvgLines, NoteOutOfMemoryFailsTheLine) {
  EngineState& st = QUIL_State();
  st.session.inedltype = EDL_GVG1;
  char title[] = "T\r\n";
  ASSERT_EQ(0, GVGnotes(st, title));
  char note[] = "A NOTE\r\n";
  // Allocation failure is armed so that storing the note cannot get its block.
  kv::core::FailAllocationAt(1);
  // The failed note makes the whole line answer -1.
  EXPECT_EQ(-1, GVGnotes(st, note));
  // The failure is disarmed before the checks, so they run with normal allocation.
  kv::core::FailAllocationAt(0);
  // The error number records that no block could be had.
  EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
  // The title keeps only its own note; no partial note is linked.
  EXPECT_EQ(nullptr, st.list.head_rec->first_note->next);
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
TEST_F(EdlGvgLines, CutLineColumns) {
  NewList("TITLE: X");
  // 90 frames from kHour gives out points of 01:00:03:00 on both source and record.
  Edl* e =
      AddEvent(12, "001", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_CUT, kHour, kHour, 90);
  std::vector<std::string> lines = EventLines(e, EDL_GVG1);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("0012 001    A12V C        01:00:00:00  01:00:03:00  01:00:00:00  01:00:03:00  \r\n",
            lines[0]);
  lines = EventLines(e, EDL_GVG2);
  ASSERT_EQ(1u, lines.size());
  // GVG II widens the track field by two, and puts only one space inside each source or record
  // pair.
  EXPECT_EQ("0012 001    A12V   C        01:00:00:00 01:00:03:00  01:00:00:00 01:00:03:00  \r\n",
            lines[0]);

  // 60 fields: 84 characters, the last three timecodes moved right.
  SetStandard(4);
  // Source and record are both set to the 60-field mode, and the event is marked recorded, so the
  // wider line and its mark are both checked.
  e->record_fcm = FCM_60I;
  EDL_SetFcmA(e, FCM_60I);
  e->flags |= EDL_RECORDED;
  lines = EventLines(e, EDL_GVG2);
  ASSERT_EQ(1u, lines.size());
  // At 60 fields the line grows to 84 characters, with the recorded mark at 81 just before the
  // line end.
  EXPECT_EQ(84u, lines[0].size());
  EXPECT_EQ('R', lines[0][81]);
  EXPECT_EQ("\r\n", lines[0].substr(82));
}

TEST_F(EdlGvgLines, TrackFieldsWritten) {
  struct Case {
    uint32_t tracks;
    const char* gvg1;
    const char* gvg2;
  };
  constexpr Case kCases[] = {
      {EDL_TRACK_V, "V    ", "V     "},
      {EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, "A12V ", "A12V  "},
      {EDL_TRACK_V | EDL_TRACK_A2, "A2V  ", "A2V   "},
      {EDL_TRACK_A1, "A1   ", "A1    "},
      {EDL_TRACK_A3, "A1   ", "A3    "},  // GVG I has no audio 3
      {EDL_TRACK_A4 | EDL_TRACK_A3, "A1   ", "A34   "},
      {EDL_TRACK_V | EDL_TRACK_A3 | EDL_TRACK_A4, "AV   ", "A34V  "},
      {EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4, "A12V ", "A1234V"},
      // A side without tracks goes on audio 1 in both: a blank field would shift
      // the transition into the track field.
      {0, "1    ", "1     "},
  };
  NewList("TITLE: X");
  for (const Case& c : kCases) {
    // Each case adds a new event to the same list and reads the track column (from 12) of its
    // written line.
    Edl* e = AddEvent(1, "001", c.tracks, EDL_CUT, 0, 0, 30);
    EXPECT_EQ(c.gvg1, EventLines(e, EDL_GVG1)[0].substr(12, 5)) << Tracks(c.tracks);
    EXPECT_EQ(c.gvg2, EventLines(e, EDL_GVG2)[0].substr(12, 6)) << Tracks(c.tracks);
  }
}

TEST_F(EdlGvgLines, RecordedMarkAtColumn77) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  e->flags |= EDL_RECORDED;
  for (int_Edltype target : {EDL_GVG1, EDL_GVG2}) {
    const std::vector<std::string> lines = EventLines(e, target);
    ASSERT_EQ(1u, lines.size());
    // Both targets put the mark at column 77 of an 80-character line, that is 78 characters plus
    // "\r\n".
    EXPECT_EQ('R', lines[0][77]) << target;
    EXPECT_EQ(80u, lines[0].size());
  }
}

TEST_F(EdlGvgLines, ReelFields) {
  struct Case {
    const char* reel;
    const char* field;  // from the reel column up to the track column
  };
  // "BL" and "AX" are written as "BLACK" and "AUX". A name of up to six characters is kept as it
  // stands. "CAMERA A" and "LONGNAME" are written as "001" in this one-reel list.
  constexpr Case kCases[] = {
      {"BLACK", "BLACK  "}, {"BL", "BLACK  "},     {"AUX", "AUX    "},      {"AX", "AUX    "},
      {"PRERD", "PRERD  "}, {"TAPE12", "TAPE12 "}, {"CAMERA A", "001    "}, {"LONGNAME", "001    "},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: X");
    Edl* e = AddEvent(1, c.reel, EDL_TRACK_V, EDL_CUT, 0, 0, 30);
    // The reel bitmap is rebuilt from the list before writing, once the event's reel is in place.
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::vector<std::string> lines = EventLines(e, EDL_GVG1);
    ASSERT_EQ(1u, lines.size()) << c.reel;
    // Columns 5 to 11 are the six-wide reel field and its space.
    EXPECT_EQ(c.field, lines[0].substr(5, 7)) << c.reel;
  }
}

TEST_F(EdlGvgLines, SplitLines) {
  NewList("TITLE: X");
  // kHour + 300 is 01:00:10:00, and 100 frames later is 01:00:13:10.
  Edl* audio = AddEvent(8, "004", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_AUDIO_SPLIT,
                        4 * kHour, kHour + 300, 100);
  // With a delay of 10, the second line starts at 01:00:10:10 and source 04:00:00:10.
  Split(audio, 10, SplitRate::kWithout);
  std::vector<std::string> lines = EventLines(audio, EDL_GVG1);
  ASSERT_EQ(2u, lines.size());
  // An audio split writes the video line first, then the audio line, both with the same event
  // number.
  EXPECT_EQ("0008 004    V    C        04:00:00:00  04:00:03:10  01:00:10:00  01:00:13:10  \r\n",
            lines[0]);
  EXPECT_EQ("0008 004    A12  C        04:00:00:10  04:00:03:10  01:00:10:10  01:00:13:10  \r\n",
            lines[1]);

  Edl* video =
      AddEvent(9, "005", EDL_TRACK_V | EDL_TRACK_A1, EDL_VIDEO_SPLIT, 5 * kHour, kHour + 400, 100);
  Split(video, 5, SplitRate::kWithout);
  lines = EventLines(video, EDL_GVG2);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("A1     C", lines[0].substr(12, 8));
  EXPECT_EQ("V      C", lines[1].substr(12, 8));
  // Columns 65 to 75 of a GVG II line hold the record out, and it must match on both lines.
  EXPECT_EQ(lines[0].substr(65, 11), lines[1].substr(65, 11));  // both lines end together
}

// A faded key with a background lead-in keeps all three of its lines.
TEST_F(EdlGvgLines, FadedKeyWithDelay) {
  NewList("TITLE: X");
  // The background is on reel 003 from source 03:00:10:00 (3*kHour + 300), placed at record kHour
  // + 575, which is 01:00:19:05.
  Edl* e = AddEvent(7, "003", EDL_TRACK_V, EDL_KEY_BG_FADE, 3 * kHour + 300, kHour + 575, 0);
  // The key is on reel 004 from 04:00:03:10 (100 frames), lasting 45 frames at rate 8.
  SideB(e, "004", 4 * kHour + 100, 45, 8);
  // The 15-frame lead puts a cut line before the key: source 03:00:09:15 to 03:00:10:00, record
  // 01:00:18:20 to 01:00:19:05.
  e->delay = 15;
  const std::vector<std::string> lines = EventLines(e, EDL_GVG1);
  ASSERT_EQ(3u, lines.size());
  // The first line is the lead-in cut, the second the zero-length "K B" marked "(F)" for the fade,
  // and the third the key, ending at 01:00:19:05 + 45 = 01:00:20:20.
  EXPECT_EQ("0007 003    V    C        03:00:09:15  03:00:10:00  01:00:18:20  01:00:19:05  \r\n",
            lines[0]);
  EXPECT_EQ("0007 003    V    K B  (F) 03:00:10:00  03:00:10:00  01:00:19:05  01:00:19:05  \r\n",
            lines[1]);
  EXPECT_EQ("0007 004    V    K    008 04:00:03:10  04:00:04:25  01:00:19:05  01:00:20:20  \r\n",
            lines[2]);
}

TEST_F(EdlGvgLines, TitleBlockWritten) {
  struct Case {
    const char* first;
    std::vector<std::string> more;
    std::string expected;
    const char* title_ck;
  };
  // "TITLE: " and a leading "@" are dropped and the text is upper-cased. A blank or missing title
  // gets the default line. title_ck keeps the first line's own case, as in "plain text".
  const std::vector<Case> kCases = {
      {"TITLE: MY LIST", {}, "\r\nMY LIST\r\nSMPTE FRAME CODE \r\n", "MY LIST\r\n"},
      {"@SONY STYLE", {}, "\r\nSONY STYLE\r\nSMPTE FRAME CODE \r\n", "SONY STYLE\r\n"},
      {"plain text",
       {"second", "third"},
       "\r\nPLAIN TEXT\r\nSECOND\r\nTHIRD\r\nSMPTE FRAME CODE \r\n",
       "plain text\r\n"},
      {"\r\n",
       {},
       "\r\nQUILLMARSH TRANSLATED EDIT DECISION LIST\r\nSMPTE FRAME CODE \r\n",
       "QUILLMARSH TRANSLATED EDIT DECISION LIST\r\n"},
      {nullptr,
       {},
       "\r\nQUILLMARSH TRANSLATED EDIT DECISION LIST\r\nSMPTE FRAME CODE \r\n",
       "QUILLMARSH TRANSLATED EDIT DECISION LIST\r\n"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    // Fresh state per case, since writing sets st.write.title_ck.
    Edl* t = NewList(c.first);
    for (const std::string& m : c.more) UTIL_CopyNoteToEdit(st, t, m.c_str());
    // Both targets write the same title block, which opens with an empty line and closes with
    // "SMPTE FRAME CODE ".
    for (int_Edltype target : {EDL_GVG1, EDL_GVG2}) {
      st.session.outedltype = target;
      EXPECT_EQ(c.expected, Bytes(t)) << (c.first != nullptr ? c.first : "none");
      EXPECT_STREQ(c.title_ck, st.write.title_ck);
    }
  }
}

// A note that repeats the title is not written under an event.
TEST_F(EdlGvgLines, NotesFollowTheEvent) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: MY LIST");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  UTIL_CopyNoteToEdit(st, e, "MY LIST");
  UTIL_CopyNoteToEdit(st, e, "BLOCK 001");
  UTIL_CopyNoteToEdit(st, e, "* from clip: one");
  st.session.outedltype = EDL_GVG1;
  st.session.notes_follow_edits = 1;
  // The whole list is written first, so the title block has been written, and title_ck set, before
  // the event's lines are taken.
  Bytes(t);
  const std::vector<std::string> lines = EventLines(e, EDL_GVG1);
  // Only the event line and the "* from clip" note are written, upper-cased. Neither "MY LIST" nor
  // "BLOCK 001" appears.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("* FROM CLIP: ONE\r\n", lines[1]);
}

TEST_F(EdlGvgLines, OptionNotesByTarget) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X", FCM_NONDROP, EDL_GVG1);
  st.session.inedltype = EDL_GVG1;
  // An event on audio 3 only, with one extension record of each kind added to it, is what prompts
  // the audio warning and the learned-data notes.
  Edl* e = AddEvent(1, "001", EDL_TRACK_A3, EDL_CUT, 0, 0, 30);
  INT_Add_extension(st);
  Add_Gvg_dtdata(st);
  Add_CMX_variable_dt(st);
  Add_Gvg_learndata(st);
  Add_Gvg_smem(st);
  struct Case {
    int_Edltype target;
    std::vector<std::string> lines;
  };
  const std::string ten(10, ' ');
  const std::vector<Case> kCases = {
      {EDL_CMX340,
       {"Warning**: ONLY Audio channel 3 was originally used in this edit.\n",
        "Verify reel assignments from GVG VTR assignments. \n",
        "GVG Switcher Learned Data originally used in this edit." + std::string(18, ' ') + "\n"}},
      {EDL_CMX3600,
       {"Verify reel assignments from GVG VTR assignments. \n",
        "GVG Switcher Learned Data originally used in this edit." + std::string(18, ' ') + "\n"}},
      {EDL_GVG1, {"Warning**: ONLY Audio channel 3 was originally used in this edit.\n"}},
      {EDL_GVG2, {}},
      {EDL_SONY9000,
       {ten + "GVG Learned Data originally used in this edit.\n",
        ten + "GVG Learned Data originally used in this edit.\n",
        ten + "GVG Switcher EMEM/AMEM Data originally used in this edit. \n"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.lines, OptionNotes(e, c.target)) << c.target;

  // Sony 900 and 5000 also carry the audio 3/4 note, indented.
  const std::vector<std::string> sony5000 = OptionNotes(e, EDL_SONY5000);
  ASSERT_FALSE(sony5000.empty());
  EXPECT_EQ(ten + "Warning**: ONLY Audio channel 3 was originally used in this edit.\n",
            sony5000[0]);
}

// For Sony targets each speed record gets an advisory line, up to the first
// record whose trigger is 0; none when the event has slave records, nor for
// the 9000 family when the event is not a cut.
TEST_F(EdlGvgLines, SonyAdvisoryLinesForSpeedRecords) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X", FCM_NONDROP, EDL_GVG1);
  st.session.inedltype = EDL_GVG1;
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, kHour, kHour, 90);
  // The speed record whose offset is 00:00:00 (trigger 0) ends the advisory lines, so the record
  // after it never shows.
  for (const char* line : {"PEG A   050 00:00:10\r\n", "PEG A   200 00:00:20\r\n",
                           "PEG A   100 00:00:00\r\n", "PEG A   050 00:00:25\r\n"}) {
    QUIL_Copy(st.read.editline, line);
    Gvg_Command_option(st);
  }
  const std::vector<std::string> expected = {
      "          DM change: Reel: 001  Speed: +050  Rec-in offset: +00:00:00:10\n",
      "          DM change: Reel: 001  Speed: +200  Rec-in offset: +00:00:00:20\n",
  };
  // Each advisory line gives the reel, the signed speed and the trigger as a record-in offset.
  EXPECT_EQ(expected, OptionNotes(e, EDL_SONY5000));
  // The 9000 family writes non-drop frame with "." before the frames.
  const std::vector<std::string> expected9000 = {
      "          DM change: Reel: 001  Speed: +050  Rec-in offset: +00:00:00.10\n",
      "          DM change: Reel: 001  Speed: +200  Rec-in offset: +00:00:00.20\n",
  };
  EXPECT_EQ(expected9000, OptionNotes(e, EDL_SONY9000));

  // After the event becomes a dissolve, the 910 still writes its lines but the 9100 writes none.
  e->trans_type = EDL_DISSOLVE;
  EXPECT_EQ(expected, OptionNotes(e, EDL_SONY910));
  EXPECT_TRUE(OptionNotes(e, EDL_SONY9100).empty());

  e->trans_type = EDL_CUT;
  // One slave line added to the event stops every advisory line.
  QUIL_Copy(st.read.editline, "SLV 005    05:00:00:00\r\n");
  Gvg_Command_option(st);
  EXPECT_TRUE(OptionNotes(e, EDL_SONY5000).empty());
}

}  // namespace
