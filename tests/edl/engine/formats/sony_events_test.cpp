// Sony event lines: events of every kind become the exact line of each Sony
// format, the lines read back to the same events, the reading of Sony-only
// codes (manual modes, key numbers, slave lines), track fields, split lines
// and the first free event number of long splits.
#include <sstream>

#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

class EdlSonyEvents : public SonyTest {
 protected:
  // Events of every kind a Sony line can carry, as a caller builds them.
  static Edl* Kinds() {
    EngineState& st = QUIL_State();
    Edl* t = NewList("TITLE: KINDS\r\n");
    AddEvent(1, "001", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_CUT, kHour, kHour, 90);
    Edl* e = AddEvent(2, "001", EDL_TRACK_V, EDL_DISSOLVE, kHour + 90, kHour + 90, 60);
    SideB(e, "002", 2 * kHour, 120, 30);
    e = AddEvent(3, "002", EDL_TRACK_V, 12, 2 * kHour + 120, kHour + 270, 30);
    SideB(e, "003", 3 * kHour, 90, 45);
    e = AddEvent(4, "BL", EDL_TRACK_V, EDL_KEY_BG, 0, kHour + 390, 0);
    SideB(e, "003", 3 * kHour + 90, 60, 15);
    e = AddEvent(5, "003", EDL_TRACK_V, EDL_KEY_BG, 3 * kHour + 200, kHour + 470, 0);
    SideB(e, "004", 4 * kHour, 50, 10);
    e->delay = 20;
    e = AddEvent(6, "003", EDL_TRACK_V, EDL_KEY_OUT, 3 * kHour + 150, kHour + 520, 0);
    SideB(e, "004", 4 * kHour + 50, 40, 12);
    e = AddEvent(7, "003", EDL_TRACK_V, EDL_KEY_BG_FADE, 3 * kHour + 300, kHour + 560, 0);
    SideB(e, "004", 4 * kHour + 100, 45, 8);
    e = AddEvent(8, "004", EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2, EDL_AUDIO_SPLIT,
                 4 * kHour + 200, kHour + 605, 100);
    Split(e, 45, SplitRate::kWith);
    e = AddEvent(9, "005", EDL_TRACK_V | EDL_TRACK_A1, EDL_VIDEO_SPLIT, 5 * kHour, kHour + 705,
                 100);
    Split(e, 10, SplitRate::kWith);
    e = AddEvent(10, "AX", EDL_TRACK_A2, EDL_CUT, 0, kHour + 805, 30);
    UTIL_Rebuild_reel_bitmap(st, t);
    return t;
  }

  // The lines of every event of a list for a target.
  static std::vector<std::string> EventText(Edl* title, int_Edltype target) {
    std::vector<std::string> lines;
    for (Edl* e = title->next; e != nullptr; e = e->next) {
      for (const std::string& l : TextLines(e, target)) lines.push_back(l);
    }
    return lines;
  }

  // Column of a text in a line, or -1.
  static int Col(const std::string& line, const char* text) {
    const std::size_t p = line.find(text);
    return p == std::string::npos ? -1 : static_cast<int>(p);
  }
};

// The exact lines of each kind for the Sony 5000 and 9100 columns.
TEST_F(EdlSonyEvents, LinesOfEveryKind) {
  Edl* t = Kinds();
  const std::vector<std::string> s5000 = EventText(t, EDL_SONY5000);
  const std::vector<std::string> expected5000 = {
      "001 001 VA1A2 C              01:00:00:00  01:00:03:00  01:00:00:00  01:00:03:00\r\n",
      "002 001 V     C              01:00:03:00  01:00:05:00  01:00:03:00  01:00:05:00\r\n",
      "002 002 V     D        01:00 02:00:00:00  02:00:04:00  01:00:05:00  01:00:09:00\r\n",
      "003 002 V     C              02:00:04:00  02:00:05:00  01:00:09:00  01:00:10:00\r\n",
      "003 003 V     W  0012  01:15 03:00:00:00  03:00:03:00  01:00:10:00  01:00:13:00\r\n",
      "004 BL  V     KB   99        00:00:00:00  00:00:00:00  01:00:13:00  01:00:13:00\r\n",
      "004 003 V     KI 0080  00:15 03:00:03:00  03:00:05:00  01:00:13:00  01:00:15:00\r\n",
      // A key with a background lead-in starts its first line earlier.
      "005 003 V     KB   99        03:00:06:00  03:00:06:20  01:00:15:00  01:00:15:20\r\n",
      "005 004 V     KI 0080  00:10 04:00:00:00  04:00:01:20  01:00:15:20  01:00:17:10\r\n",
      "006 003 V     KB   99        03:00:05:00  03:00:05:00  01:00:17:10  01:00:17:10\r\n",
      "006 004 V     KO 0080  00:12 04:00:01:20  04:00:03:00  01:00:17:10  01:00:18:20\r\n",
      "007 003 V     KBF  99        03:00:10:00  03:00:10:00  01:00:18:20  01:00:18:20\r\n",
      "007 004 V     KI 0080  00:08 04:00:03:10  04:00:04:25  01:00:18:20  01:00:20:05\r\n",
      "008 004 VA1A2 C       +01:15 04:00:06:20  04:00:10:00  01:00:20:05  01:00:23:15\r\n",
      "009 005 VA1   C       -00:10 05:00:00:10  05:00:03:10  01:00:23:25  01:00:26:25\r\n",
      "010 999    A2 C              00:00:00:00  00:00:01:00  01:00:26:25  01:00:27:25\r\n",
  };
  EXPECT_EQ(expected5000, s5000);

  const std::vector<std::string> s9100 = EventText(t, EDL_SONY9100);
  ASSERT_EQ(expected5000.size(), s9100.size());
  // (The reel field is left out: it is the same in every model but 9100.)
  EXPECT_EQ("0003        V     W  0012 01:15 03:00:00.00 03:00:03.00 01:00:10.00 01:00:13.00\r\n",
            s9100[4].substr(0, 5) + "     " + s9100[4].substr(10));
  EXPECT_EQ("0008", s9100[13].substr(0, 4));
  EXPECT_EQ(25, Col(s9100[13], "+01:15"));
  EXPECT_EQ(25, Col(s9100[14], "-00:10"));
  EXPECT_EQ("9999  ", s9100[15].substr(5, 6));
}

// Each format's columns: the fields start where the column table says.
TEST_F(EdlSonyEvents, ColumnsByFormat) {
  struct Case {
    int_Edltype target;
    int event_width;
    int reel_col;
    int track_col;
    int type_col;
    int rate_col;
    int src_in_col;
    int rec_out_col;
  };
  const Case kCases[] = {
      {EDL_SONY900, 3, 4, 8, 14, 23, 29, 68},       {EDL_SONY910, 3, 4, 8, 14, 23, 29, 68},
      {EDL_SONY5000, 3, 4, 8, 14, 23, 29, 68},      {EDL_SONY9000, 3, 4, 8, 14, 23, 29, 68},
      {EDL_SONY9000PLUS, 3, 4, 11, 17, 26, 32, 68}, {EDL_SONY9100, 4, 5, 12, 18, 26, 32, 68},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: X");
    Edl* e = AddEvent(7, "012", EDL_TRACK_V | EDL_TRACK_A1, EDL_DISSOLVE, kHour, kHour, 30);
    SideB(e, "013", 2 * kHour, 60, 45);
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::vector<std::string> lines = TextLines(e, c.target);
    ASSERT_EQ(2u, lines.size()) << c.target;
    const std::string& b = lines[1];
    EXPECT_EQ(c.event_width == 4 ? "0007" : "007",
              b.substr(0, static_cast<std::size_t>(c.event_width)));
    EXPECT_NE(' ', b[static_cast<std::size_t>(c.reel_col)]) << c.target;
    EXPECT_EQ(' ', b[static_cast<std::size_t>(c.reel_col) - 1]) << c.target;
    EXPECT_EQ("VA1", b.substr(static_cast<std::size_t>(c.track_col), 3)) << c.target;
    EXPECT_EQ('D', b[static_cast<std::size_t>(c.type_col)]) << c.target;
    EXPECT_EQ("01:15", b.substr(static_cast<std::size_t>(c.rate_col), 5)) << c.target;
    EXPECT_EQ("02:00:00", b.substr(static_cast<std::size_t>(c.src_in_col), 8)) << c.target;
    EXPECT_EQ("01:00:03", b.substr(static_cast<std::size_t>(c.rec_out_col), 8)) << c.target;
    // A Sony line ends right after its last character.
    EXPECT_EQ("\r\n", b.substr(b.size() - 2));
    EXPECT_NE(' ', b[b.size() - 3]);
  }
}

// Every kind reads back from each format's lines to the event it was.
TEST_F(EdlSonyEvents, LinesReadBackToTheSameEvents) {
  for (const SonyFormat& f : kSonyFormats) {
    const edl_test::OwnEngineState own;
    Edl* t = Kinds();
    const std::vector<std::string> expected = DescribeList(t);
    const std::vector<std::string> lines = EventText(t, f.internal);
    const edl_test::OwnEngineState back_state;
    EngineState& back = *back_state;
    ASSERT_EQ(0, ReadLines(f.internal, lines)) << f.name << " errnum " << back.err.errnum;
    ASSERT_NE(nullptr, back.list.head_rec);
    EXPECT_EQ(expected, DescribeList(back.list.head_rec)) << f.name;
  }
}

// Track fields: V at character 1, A1 at characters 2-3, A2 at 4-5; audio 3
// and 4 in a field of their own at column 94 for the four-channel models.
TEST_F(EdlSonyEvents, TrackFields) {
  struct Case {
    int_Edltype target;
    uint32_t tracks;
    const char* main;    // the five characters at the track column
    const char* second;  // the five characters at column 94, or none
  };
  const uint32_t V = EDL_TRACK_V, A1 = EDL_TRACK_A1, A2 = EDL_TRACK_A2, A3 = EDL_TRACK_A3,
                 A4 = EDL_TRACK_A4;
  const Case kCases[] = {
      {EDL_SONY5000, V | A1 | A2, "VA1A2", nullptr},
      {EDL_SONY5000, A2, "   A2", nullptr},
      {EDL_SONY5000, A3, " A1  ", nullptr},     // two channels: audio 3 goes to A1
      {EDL_SONY900, V | A4, "V    ", nullptr},  // with V audio 4 is only noted
      {EDL_SONY9000, A3, "     ", "A3   "},
      {EDL_SONY910, V | A3 | A4, "V    ", "A3A4 "},
      {EDL_SONY9000PLUS, A4, "     ", "  A4 "},
      {EDL_SONY9100, A3, " A   ", "A3   "},  // 9100: an A marks the audio-only line
      {EDL_SONY9100, A1 | A4, " A1  ", "  A4 "},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: X");
    Edl* e = AddEvent(1, "001", c.tracks, EDL_CUT, kHour, kHour, 30);
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::vector<std::string> lines = TextLines(e, c.target);
    const std::string* line = nullptr;
    for (const std::string& l : lines) {
      if (l[0] >= '0' && l[0] <= '9') line = &l;
    }
    ASSERT_NE(nullptr, line) << c.main;
    UTIL_Align_pos(st, c.target);
    EXPECT_EQ(c.main, line->substr(static_cast<std::size_t>(st.write.track_pos), 5))
        << c.target << " " << Tracks(c.tracks);
    if (c.second != nullptr) {
      ASSERT_GE(line->size(), 96u);
      std::string second = line->substr(94);
      second.erase(second.find_last_not_of("\r\n ") + 1);
      std::string want = c.second;
      want.erase(want.find_last_not_of(' ') + 1);
      EXPECT_EQ(want, second) << c.target << " " << Tracks(c.tracks);
    } else {
      EXPECT_LT(line->size(), 95u) << *line;
    }
  }
}

// Audio 3 and 4 read back from a four-channel line, and "AS" sets every
// channel the model has.
TEST_F(EdlSonyEvents, TrackFieldsReadBack) {
  struct Case {
    int_Edltype format;
    const char* line;
    const char* tracks;
  };
  const Case kCases[] = {
      {EDL_SONY9000,
       "001 001       C              01:00:00.00  01:00:01.00  01:00:00.00  01:00:01.00            "
       "   A3A4\r\n",
       "34"},
      {EDL_SONY9000,
       "001 001 AS    C              01:00:00.00  01:00:01.00  01:00:00.00  01:00:01.00\r\n",
       "V1234"},
      {EDL_SONY5000,
       "001 001 AS    C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n",
       "V12"},
      {EDL_SONY5000,
       "001 001 V  A2 C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n", "V2"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    ASSERT_EQ(0, ReadLines(c.format, {c.line})) << c.line;
    ASSERT_NE(nullptr, EventAt(st.list.head_rec, 0));
    EXPECT_EQ(c.tracks, Tracks(EventAt(st.list.head_rec, 0)->flags)) << c.line;
  }
}

// Reels as the reading handlers store them: Sony's black and auxiliary
// numbers, and 9100 names padded with underscores.
TEST_F(EdlSonyEvents, ReelsAsRead) {
  struct Case {
    int_Edltype format;
    const char* line;
    const char* reel;
  };
  const Case kCases[] = {
      {EDL_SONY5000,
       "001 999 V     C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n",
       " AX"},
      {EDL_SONY5000,
       "001 BLK V     C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00\r\n",
       " BL"},
      {EDL_SONY9000PLUS,
       "001 9999   V     C              01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00\r\n", "AX"},
      {EDL_SONY9000PLUS,
       "001 0012   V     C              01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00\r\n",
       "0012"},
      {EDL_SONY9100,
       "0001 A___   V     C             01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00\r\n", "A"},
      {EDL_SONY9100,
       "0001 CAMERA V     C             01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00\r\n",
       "CAMERA"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    ASSERT_EQ(0, ReadLines(c.format, {c.line})) << c.line;
    EXPECT_STREQ(c.reel, EventAt(st.list.head_rec, 0)->reel_a) << c.line;
  }
}

// The reel field of a 9100 line: names of up to three characters take the
// model's padded form, longer ones stand as they are; each reads back as
// its 9100 name (a number keeps its value, padding underscores go).
TEST_F(EdlSonyEvents, ReelsWrittenFor9100) {
  struct Case {
    const char* reel;
    const char* field;  // the six characters from column 5
    const char* read;   // the reel read back
  };
  const Case kCases[] = {
      {"12", "0012  ", "0012"},  // digits: four of them
      {"1", "0001  ", "0001"},
      {"AB", "AB__  ", "AB"},  // letters: underscores to four, two blanks
      {"A1", "A1__  ", "A1"},
      {"CAMERA", "CAMERA", "CAMERA"},  // longer names unchanged
      {"ABCD", "ABCD  ", "ABCD"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: REELS\r\n");
    Edl* e = AddEvent(1, c.reel, EDL_TRACK_V, EDL_CUT, kHour, kHour, 30);
    UTIL_Rebuild_reel_bitmap(st, t);
    const std::string line = TextLines(e, EDL_SONY9100).back();
    EXPECT_EQ(c.field, line.substr(5, 6)) << c.reel;
    const edl_test::OwnEngineState back_state;
    EngineState& back = *back_state;
    ASSERT_EQ(0, ReadLines(EDL_SONY9100, {line})) << line;
    EXPECT_STREQ(c.read, EventAt(back.list.head_rec, 0)->reel_a) << c.reel;
  }
}

// Sony codes that no other format writes: manual modes, key levels and key
// numbers, and drop-frame separators.
TEST_F(EdlSonyEvents, SonyCodesAsRead) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(
      0,
      ReadLines(
          EDL_SONY9000,
          {
              "001 001 V     KBF  42        01:00:00,00  01:00:00,00  01:00:10,00  01:00:10,00\r\n",
              "001 002 V     KO 0123  00:20 02:00:00,00  02:00:02,00  01:00:10,00  01:00:12,00\r\n",
              "002 003 V     FM             03:00:00,00  03:00:01,00  01:00:12,00  01:00:13,00\r\n",
              "002 004 V     FM             04:00:00,00  04:00:02,00  01:00:13,00  01:00:15,00\r\n",
              "003 005 V     MBF            05:00:00,00  05:00:01,00  01:00:15,00  01:00:16,00\r\n",
              "003 006 V     MVD            06:00:00,00  06:00:01,00  01:00:16,00  01:00:17,00\r\n",
          }))
      << st.err.errnum;
  Edl* key = EventAt(st.list.head_rec, 0);
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(EDL_KEY_OUT_FADE, key->trans_type);
  EXPECT_EQ(20, key->trans_rate);
  ASSERT_NE(nullptr, SONY_Ext(key));
  EXPECT_EQ(42, SONY_Ext(key)->key_level);
  EXPECT_EQ(123, SONY_Ext(key)->key_io_number);
  EXPECT_EQ(FCM_DROP, key->record_fcm);
  EXPECT_EQ(FCM_DROP, EDL_GetFcmA(key));

  Edl* manual = EventAt(st.list.head_rec, 1);
  ASSERT_NE(nullptr, manual);
  EXPECT_EQ(EDL_DISSOLVE, manual->trans_type);
  EXPECT_STREQ("FM", SONY_Ext(manual)->mode_a);
  EXPECT_STREQ("FM", SONY_Ext(manual)->mode_b);
  EXPECT_EQ(0, manual->dur_a);  // a manual edit's first side has no length
  EXPECT_STREQ("004", manual->reel_b);

  Edl* mb = EventAt(st.list.head_rec, 2);
  ASSERT_NE(nullptr, mb);
  EXPECT_STREQ("MBF", SONY_Ext(mb)->mode_a);
  EXPECT_STREQ("MVD", SONY_Ext(mb)->mode_b);
  EXPECT_EQ(EDL_KEY_OUT, mb->trans_type);
  EXPECT_STREQ("006", mb->reel_b);
  EXPECT_EQ(3, CountEvents(st.list.head_rec));

  // A key event of a Sony list keeps its level and number when written back.
  const std::vector<std::string> lines = TextLines(key, EDL_SONY9000);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("KBF  42 ", lines[0].substr(14, 8));
  EXPECT_EQ("KO 0123 ", lines[1].substr(14, 8));
  EXPECT_EQ("00:20", lines[1].substr(23, 5));
}

// A line of the event whose type field is blank names a slaved machine: it
// becomes a slave record, not an event.
TEST_F(EdlSonyEvents, SlaveLines) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(
      0,
      ReadLines(
          EDL_SONY9000,
          {
              "001 001 V     C              01:00:00.00  01:00:01.00  01:00:00.00  01:00:01.00\r\n",
              "001 001 V     D        00:10 02:00:00.00  02:00:01.00  01:00:01.00  01:00:02.00\r\n",
              "001 007 V                    07:00:00,00  07:00:01,00  01:00:00.00  01:00:02.00\r\n",
          }));
  ASSERT_EQ(1, CountEvents(st.list.head_rec));
  Edl* e = EventAt(st.list.head_rec, 0);
  EXPECT_EQ(EDL_DISSOLVE, e->trans_type);
  ASSERT_NE(nullptr, e->ext);
  const slave* s = e->ext->slave_head;
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("007", s->reel);
  EXPECT_EQ(1, s->absolute);
  EXPECT_EQ(FCM_DROP, s->reel_fcm);
  EXPECT_EQ(Timecode_to_frames(st, "07:00:00,00", FCM_DROP), s->offset);
  EXPECT_EQ(0, std::strncmp(s->line, "001 007 V", 9));
  EXPECT_EQ(nullptr, s->next);
}

// A split whose delay does not fit the rate field is written as two cuts,
// the second numbered with the next free number counting down.
TEST_F(EdlSonyEvents, LongSplitsTakeFreeEventNumbers) {
  struct Case {
    int_Edltype target;
    const char* first;   // number of the first long split's second line
    const char* second;  // the next one's
  };
  const Case kCases[] = {
      {EDL_SONY5000, "997", "996"},
      {EDL_SONY9000, "997", "996"},
      {EDL_SONY9000PLUS, "9997", "9996"},
      {EDL_SONY9100, "9997", "9996"},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* t = NewList("TITLE: X");
    Edl* a = AddEvent(1, "001", EDL_TRACK_V | EDL_TRACK_A1, EDL_AUDIO_SPLIT, kHour, kHour, 3000);
    Split(a, 1798, SplitRate::kWith);
    Edl* b =
        AddEvent(2, "002", EDL_TRACK_V | EDL_TRACK_A1, EDL_VIDEO_SPLIT, kHour, kHour + 3000, 3000);
    Split(b, 1900, SplitRate::kWith);
    UTIL_Rebuild_reel_bitmap(st, t);
    // Each write of a list read from no Sony list starts at the top.
    for (int pass = 0; pass < 2; ++pass) {
      Text(t, c.target);
      std::vector<std::string> la = TextLines(a, c.target);
      std::vector<std::string> lb = TextLines(b, c.target);
      ASSERT_EQ(2u, la.size());
      ASSERT_EQ(2u, lb.size());
      // Numbers of four digits keep them all.
      const std::size_t w = std::strlen(c.first);
      EXPECT_EQ(c.target == EDL_SONY9100 ? "0001" : "001",
                la[0].substr(0, c.target == EDL_SONY9100 ? 4 : 3));
      EXPECT_EQ(c.first, la[1].substr(0, w)) << c.target << " pass " << pass;
      EXPECT_EQ(c.second, lb[1].substr(0, w)) << c.target << " pass " << pass;
      EXPECT_NE('-', la[1][0]);
      // Audio split: the first line carries the video, the second the audio.
      UTIL_Align_pos(st, c.target);
      EXPECT_EQ('V', la[0][static_cast<std::size_t>(st.write.track_pos)]);
      EXPECT_EQ(" A1", la[1].substr(static_cast<std::size_t>(st.write.track_pos), 3));
      // Video split: the audio first, the video after.
      EXPECT_EQ(" A1", lb[0].substr(static_cast<std::size_t>(st.write.track_pos), 3));
      EXPECT_EQ('V', lb[1][static_cast<std::size_t>(st.write.track_pos)]);
      for (const std::string& l : la)
        EXPECT_EQ('C', l[static_cast<std::size_t>(st.write.trans_type_pos)]);
    }
  }
}

// The free numbers of a list read from a Sony list go on counting down from
// its column header; a write in another Sony model starts within its range.
TEST_F(EdlSonyEvents, FreeNumbersAfterASonyHeader) {
  EngineState& st = QUIL_State();
  BeginRead(EDL_SONY9100);
  ASSERT_EQ(0, ReadLine(ColumnHeader(EDL_SONY9100), EDL_SONY9100));
  EXPECT_EQ(9998, SONY_State(st).free_edit_num);
  Edl* t = st.list.head_rec;
  Edl* a = AddEvent(1, "001", EDL_TRACK_V | EDL_TRACK_A1, EDL_AUDIO_SPLIT, kHour, kHour, 3000);
  Split(a, 1798, SplitRate::kWith);
  Text(t, EDL_SONY9100);
  EXPECT_EQ("9997", TextLines(a, EDL_SONY9100)[1].substr(0, 4));
  // A three-digit target cannot take 9996.
  Text(t, EDL_SONY5000);
  EXPECT_EQ("997", TextLines(a, EDL_SONY5000)[1].substr(0, 3));
}

// A dissolve longer than the rate field can show is written at 1797 frames;
// a key's rate at 1799 frames.
TEST_F(EdlSonyEvents, LongRates) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  Edl* d = AddEvent(1, "001", EDL_TRACK_V, EDL_DISSOLVE, kHour, kHour, 30);
  SideB(d, "002", 2 * kHour, 2000, 1800);
  Edl* k = AddEvent(2, "BL", EDL_TRACK_V, EDL_KEY_BG, 0, kHour + 2030, 0);
  SideB(k, "003", 3 * kHour, 2000, 2000);
  UTIL_Rebuild_reel_bitmap(st, t);
  EXPECT_EQ("59:27", TextLines(d, EDL_SONY5000)[1].substr(23, 5));
  EXPECT_EQ("59:29", TextLines(k, EDL_SONY5000)[1].substr(23, 5));
}

}  // namespace
}  // namespace edl_sony_test
