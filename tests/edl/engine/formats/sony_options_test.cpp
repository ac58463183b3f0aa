// Sony option lines: speed fields, split markers, GPI, learned-data and
// slave lines read into option records, and written back in each format.
#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

// A Sony 9000 cut of event 1, one second from 01:00:00:00 (79 characters).
const std::string kCut9000 =
    "001 001 V     C              01:00:00.00  01:00:01.00  01:00:00.00  01:00:01.00";
const std::string kCut5000 =
    "001 001 V     C              01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00";

// A line with a field at column 84.
std::string WithSpeed(const std::string& line, const std::string& field) {
  return line + std::string(84 - line.size(), ' ') + field + "\r\n";
}

class EdlSonyOptions : public SonyTest {
 protected:
  static Edl* First() {
    EngineState& st = QUIL_State();
    return EventAt(st.list.head_rec, 0);
  }

  // The option and event lines one event becomes for a target.
  static std::vector<std::string> Written(Edl* e, int_Edltype target) {
    EngineState& st = QUIL_State();
    st.write.display_learndata = 1;
    std::vector<std::string> lines = TextLines(e, target);
    st.write.display_learndata = 0;
    return lines;
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(EdlSonyOptions, SpeedFieldsRead) {
  struct Case {
    int16_t standard;
    int_Edltype format;
    const char* field;
    int16_t fps;
    int8_t tenths;
  };
  const Case kCases[] = {
      {0, EDL_SONY9000, "DM-050", -15, 0},  {0, EDL_SONY9000, "MDM+033", 9, 9},
      {1, EDL_SONY5000, "MDM+033", 8, 3},   {0, EDL_SONY5000, " DM+150", 45, 0},
      {0, EDL_SONY5000, " DM-025", -7, -5},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    SetStandard(c.standard);
    const std::string base = c.format == EDL_SONY9000 ? kCut9000 : kCut5000;
    ASSERT_EQ(0, ReadLines(c.format, {WithSpeed(base, c.field)})) << c.field;
    const Edl* e = First();
    ASSERT_NE(nullptr, e);
    ASSERT_NE(nullptr, e->ext);
    const dtdata* d = e->ext->dtdata_head;
    ASSERT_NE(nullptr, d) << c.field;
    EXPECT_EQ(c.fps, d->speed_fps) << c.field << " at standard " << c.standard;
    EXPECT_EQ(c.tenths, d->speed_tenths) << c.field << " at standard " << c.standard;
    EXPECT_STREQ("001", d->reel);
    EXPECT_EQ(0, d->trigger);
    EXPECT_EQ(0, d->absolute);
    EXPECT_EQ(DT_MASTER | DT_FROM_IN, d->flags & (DT_MASTER | DT_FROM_IN));
    SetStandard(0);
  }
}

// A Sony speed field goes back where each model puts it; a normal-speed
// record writes no field.
TEST_F(EdlSonyOptions, SpeedFieldsWritten) {
  ASSERT_EQ(0, ReadLines(EDL_SONY9000, {WithSpeed(kCut9000, "DM-050")}));
  Edl* e = First();
  EXPECT_EQ("DM-050", TextLines(e, EDL_SONY9000)[0].substr(84, 6));
  EXPECT_EQ(" DM-050", TextLines(e, EDL_SONY5000)[0].substr(84, 7));
  {
    // The preread source keeps its speed where the list written gives it another number.
    const edl_test::OwnEngineState own;
    std::string preread = kCut9000;
    preread.replace(4, 3, "777");
    ASSERT_EQ(0, ReadLines(EDL_SONY9000, {WithSpeed(preread, "DM-050")}));
    const std::string line = TextLines(First(), EDL_SONY9000PLUS)[0];
    EXPECT_EQ("7777", line.substr(4, 4)) << line;
    ASSERT_GE(line.size(), 90u) << line;
    EXPECT_EQ("DM-050", line.substr(84, 6)) << line;
  }

  // A list a caller builds, in a state of its own.
  const edl_test::OwnEngineState own;
  EngineState& st = *own;
  Edl* t = NewList("TITLE: X");
  e = AddEvent(1, "007", EDL_TRACK_V, EDL_CUT, 7 * kHour, kHour, 60);
  UTIL_Rebuild_reel_bitmap(st, t);
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, "007");
  d->speed_fps = 30;
  d->flags = DT_MASTER | DT_FROM_IN;
  EXPECT_LT(TextLines(e, EDL_SONY5000)[0].size(), 84u);  // normal speed: no field
  d->speed_fps = 15;
  EXPECT_EQ(" DM+050", TextLines(e, EDL_SONY5000)[0].substr(84, 7));
  EXPECT_EQ("DM+050", TextLines(e, EDL_SONY9000)[0].substr(84, 6));
  // The source out shows the speed.
  EXPECT_EQ("07:00:01:00", TextLines(e, EDL_SONY5000)[0].substr(42, 11));
  // Ten times play speed and more is past the field's three digits: it
  // holds its most, never the first three digits (+100, play speed).
  d->speed_fps = 300;
  EXPECT_EQ(" DM+999", TextLines(e, EDL_SONY5000)[0].substr(84, 7));
  d->speed_fps = -1200;
  EXPECT_EQ("DM-999", TextLines(e, EDL_SONY9000)[0].substr(84, 6));
}

// A speed record that does not start with its side gets no field; the
// advisory note says what it was.
TEST_F(EdlSonyOptions, AdvisoryForSpeedsAFieldCannotCarry) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  Edl* e = AddEvent(1, "007", EDL_TRACK_V, EDL_CUT, 7 * kHour, kHour, 60);
  UTIL_Rebuild_reel_bitmap(st, t);
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, "007");
  d->speed_fps = 15;
  d->flags = DT_FROM_IN | (1u << DT_TRIG_FCM_SHIFT);
  d->trigger = 10;
  EXPECT_LT(TextLines(e, EDL_SONY5000).back().size(), 84u);
  st.list.cur_rec = e;
  OPT_Cursors(st).cur_dtdata = d;
  st.session.outedltype = EDL_SONY5000;
  EXPECT_EQ(0, SONY_IsValidDtData(st));
  EXPECT_STREQ("          DM change: Reel: 007  Speed: +050  Rec-in offset: +00:00:00:10\n",
               SONY_MakeDmAdvisoryMsg(st));
  QUIL_Copy(d->reel, "CAM");
  QUIL_Copy(e->reel_a, "CAM");
  st.session.outedltype = EDL_SONY9100;
  EXPECT_STREQ("          DM change: Reel: CAM_    Speed: +050  Rec-in offset: +00:00:00.10\n",
               SONY_MakeDmAdvisoryMsg(st));
}

// The options of a CMX-read event written to Sony lists: each speed the line
// cannot carry gets its advisory note up to the first one it carries; slave
// and GPI records become Sony slave and GPI lines.
TEST_F(EdlSonyOptions, CmxOptionsForSonyTargets) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  Edl* e = AddEvent(1, "007", EDL_TRACK_V, EDL_CUT, 7 * kHour, kHour, 60);
  UTIL_Rebuild_reel_bitmap(st, t);
  const int32_t triggers[] = {10, 0, 20};  // the second one is the line's own
  for (int32_t trigger : triggers) {
    dtdata* d = Add_Cmx_dtdata(st);
    QUIL_Copy(d->reel, "007");
    d->speed_fps = 15;
    d->flags = DT_FROM_IN;
    d->trigger = trigger;
  }
  slave* sl = Add_Cmx_slave(st);
  QUIL_Copy(sl->reel, "008");
  QUIL_Copy(sl->master_reel, "007");
  sl->reel_fcm = FCM_NONDROP;
  sl->offset = 30;
  gpi* g = Add_Cmx_gpi(st);
  QUIL_Copy(g->tag, "1");
  g->offset = 5;
  g->pulse = 1;

  struct Case {
    int_Edltype target;
    int ra_column;
    char separator;  // before the frames of the GPI time: the list's own
  };
  const Case kCases[] = {
      {EDL_SONY5000, 18, ':'},
      {EDL_SONY910, 21, ':'},  // a '.' here would make the 910 list read as non-standard
      {EDL_SONY9000, 21, '.'},
      {EDL_SONY9100, 21, '.'},
  };
  for (const Case& c : kCases) {
    const std::vector<std::string> lines = Written(e, c.target);
    int advisories = 0;
    const std::string* gpi_line = nullptr;
    const std::string* slave_line = nullptr;
    for (const std::string& l : lines) {
      // Letters are upper-cased for every Sony model but the 9100.
      if (l.find("DM change:") != std::string::npos || l.find("DM CHANGE:") != std::string::npos)
        ++advisories;
      if (l.size() > 11 && l.compare(7, 4, "GPI ") == 0) gpi_line = &l;
      // The slave reel runs from the master's source in plus its offset.
      if (l.find(" 008 ") != std::string::npos || l.find(" 0008 ") != std::string::npos) {
        slave_line = &l;
        EXPECT_NE(std::string::npos, l.find("07:00:01")) << l;
      }
    }
    EXPECT_EQ(1, advisories) << c.target;
    ASSERT_NE(nullptr, gpi_line) << c.target;
    EXPECT_EQ("RA", gpi_line->substr(static_cast<std::size_t>(c.ra_column), 2)) << c.target;
    ASSERT_GT(gpi_line->size(), 66u);
    EXPECT_EQ(std::string("01:00:00") + c.separator + "05", gpi_line->substr(55, 11)) << c.target;
    EXPECT_NE(nullptr, slave_line) << c.target;
  }
}

TEST_F(EdlSonyOptions, SplitMarkers) {
  struct Case {
    bool audio_based;
    char marker;
    int16_t type;
  };
  const Case kCases[] = {
      {false, '+', EDL_AUDIO_SPLIT},
      {false, '-', EDL_VIDEO_SPLIT},
      {true, '+', EDL_VIDEO_SPLIT},
      {true, '-', EDL_AUDIO_SPLIT},
  };
  for (const Case& c : kCases) {
    const edl_test::OwnEngineState own;
    std::string line = kCut5000 + "\r\n";
    line[22] = c.marker;
    line.replace(23, 5, "00:10");
    std::vector<std::string> lines;
    if (c.audio_based) lines.push_back("AUDIO BASED\r\n");
    lines.push_back(line);
    ASSERT_EQ(0, ReadLines(EDL_SONY5000, lines));
    const Edl* e = First();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.type, e->trans_type) << c.marker << " audio based " << c.audio_based;
    EXPECT_EQ(10, e->delay);
    EXPECT_STREQ("001", e->reel_b);
    ASSERT_NE(nullptr, SONY_Ext(e));
    EXPECT_EQ(c.audio_based ? 0 : 1, SONY_Ext(e)->split_video_based);
    EXPECT_EQ(10, SONY_Ext(e)->split_offset);
    if (c.marker == '+') {
      // Side B starts 10 frames into the line.
      EXPECT_EQ(kHour, e->rec_in_a);
      EXPECT_EQ(kHour + 10, e->rec_in_b);
      EXPECT_EQ(20, e->dur_b);
    } else {
      // The line is side B; side A starts 10 frames before it.
      EXPECT_EQ(kHour - 10, e->rec_in_a);
      EXPECT_EQ(kHour, e->rec_in_b);
      EXPECT_EQ(40, e->dur_a);
    }
  }
}

TEST_F(EdlSonyOptions, GpiLines) {
  EngineState& st = QUIL_State();
  const std::string gpi_line =
      "001    GPI 01         RA" + std::string(31, ' ') + "01:00:00.10  OPEN\r\n";
  ASSERT_EQ(0, ReadLines(EDL_SONY9000, {kCut9000 + "\r\n", gpi_line}));
  Edl* e = First();
  ASSERT_EQ(1, CountEvents(st.list.head_rec));
  ASSERT_NE(nullptr, e->ext);
  const gpi* g = e->ext->gpi_head;
  ASSERT_NE(nullptr, g);
  EXPECT_STREQ("01", g->tag);
  EXPECT_EQ(10, g->offset);
  EXPECT_EQ(1, g->pulse);
  EXPECT_EQ(1, g->pulse_count);
  EXPECT_EQ(0, g->off);  // no column of a Sony GPI line says the switch opens
  EXPECT_EQ(0, std::strncmp(g->line, "001    GPI 01", 13));
  EXPECT_EQ("\r\n", std::string(g->line).substr(std::strlen(g->line) - 2));

  // The same family copies the line with the event's number; another
  // family rebuilds it with its own columns (a lone line feed is written
  // as a full line end).
  e->event_num = 12;
  std::vector<std::string> lines = Written(e, EDL_SONY9100);
  EXPECT_TRUE(Has(lines, "0012   GPI 01         RA")) << lines.back();
  lines = Written(e, EDL_SONY5000);
  EXPECT_EQ("012    GPI 01     RA" + std::string(35, ' ') + "01:00:00:10\n", lines.back());
  lines = Written(e, EDL_CMX3600);
  EXPECT_EQ("GPI  01         PULSE        003   RI   +00:00:00:10\n", lines.back());
  lines = Written(e, EDL_GVG2);
  EXPECT_EQ("PEG G  01  00:00:10\n", lines.back());
  st.write.bypass_gpis = 1;
  EXPECT_FALSE(Has(Written(e, EDL_SONY5000), "GPI"));
  st.write.bypass_gpis = 0;
}

// Learned data of a 5000 list is copied only to the 5000 family; the 9000
// family gets a note that it was there.
TEST_F(EdlSonyOptions, LearnedData) {
  EngineState& st = QUIL_State();
  ASSERT_EQ(0, ReadLines(EDL_SONY5000, {kCut5000 + "\r\n", "001    M  VARI 1\r\n",
                                        "001       MORE\r\n", "001    S  LEARN 1\r\n"}));
  Edl* e = First();
  ASSERT_EQ(1, CountEvents(st.list.head_rec));
  ASSERT_NE(nullptr, e->ext);
  ASSERT_NE(nullptr, e->ext->vdtdata_head);
  ASSERT_NE(nullptr, e->ext->vdtdata_head->next);  // the continuation line
  ASSERT_NE(nullptr, e->ext->ldata_head);
  e->event_num = 4;
  std::vector<std::string> lines = Written(e, EDL_SONY5000);
  EXPECT_TRUE(Has(lines, "004    M  VARI 1\r\n"));
  EXPECT_TRUE(Has(lines, "004       MORE\r\n"));
  EXPECT_TRUE(Has(lines, "004    S  LEARN 1\r\n"));
  lines = Written(e, EDL_SONY9000);
  EXPECT_FALSE(Has(lines, "VARI"));
  EXPECT_TRUE(
      Has(lines, "          SONY BVE 5000 LEARNED DATA ORIGINALLY USED IN THIS EDIT. \r\n"));
  lines = Written(e, EDL_CMX3600);
  EXPECT_FALSE(Has(lines, "VARI"));
  EXPECT_TRUE(Has(lines, "SONY LEARNED DATA ORIGINALLY USED IN THIS EDIT. \r\n"));
  // A list being traced without learned data writes none.
  st.write.bypass_learned_data = 1;
  EXPECT_FALSE(Has(Written(e, EDL_SONY5000), "VARI"));
  st.write.bypass_learned_data = 0;
}

TEST_F(EdlSonyOptions, SlaveLines) {
  ASSERT_EQ(
      0,
      ReadLines(
          EDL_SONY9000,
          {kCut9000 + "\r\n",
           "001 007 V                    07:00:00.00  07:00:01.00  01:00:00.00  01:00:01.00\r\n"}));
  Edl* e = First();
  ASSERT_NE(nullptr, e->ext);
  ASSERT_NE(nullptr, e->ext->slave_head);
  // Within the older models the line is copied.
  std::vector<std::string> lines = Written(e, EDL_SONY5000);
  EXPECT_EQ("001 007 V                    07:00:00.00  07:00:01.00  01:00:00.00  01:00:01.00\r\n",
            lines.back());
  // A 9100 list gets it rebuilt from the event line, with a blank type.
  lines = Written(e, EDL_SONY9100);
  EXPECT_EQ("0001 0007   V                   07:00:00.00 07:00:01.00 01:00:00.00 01:00:01.00\r\n",
            lines.back());
  // CMX: an M/S line.
  lines = Written(e, EDL_CMX3600);
  EXPECT_EQ(0, lines.back().find("M/S  MSTR"));
  EXPECT_EQ(29u, lines.back().find("007"));
  // GVG: an SLV line with the slave's own time.
  lines = Written(e, EDL_GVG1);
  EXPECT_EQ("SLV 007    07:00:00:00 \n", lines.back());
}

}  // namespace
}  // namespace edl_sony_test

namespace edl_sony_test {
namespace {

// A Sony line with its fields at the columns of `format`: the event number,
// the reel, a video track, the type (blank for a slave line) and four
// timecodes.
std::string SonyLine(int_Edltype format, const char* reel, const char* type) {
  const bool n9100 = format == EDL_SONY9100;
  const bool three = format != EDL_SONY9000PLUS && !n9100;
  std::string line(three ? 81 : 79, ' ');
  auto put = [&line](std::size_t col, const std::string& text) {
    line.replace(col, text.size(), text);
  };
  put(0, n9100 ? "0001" : "001");
  put(n9100 ? 5 : 4, reel);
  put(n9100 ? 12 : (three ? 8 : 11), "V");
  put(n9100 ? 18 : (three ? 14 : 17), type);
  const char* const times[] = {"07:00:00:00", "07:00:01:00", "01:00:00:00", "01:00:01:00"};
  std::size_t col = three ? 29 : 32;
  for (const char* tc : times) {
    put(col, tc);
    col += three ? 13 : 12;
  }
  return line + "\r\n";
}

// A slave line on the auxiliary or the preread source of the list read (the number the list gives
// that source) is written on that source's number in the list written, never as a label; a slave
// reel that bears the preread number of the other width is a tape, which is written as a label
// where that number is the preread source.
TEST_F(EdlSonyOptions, SlavesOnTheAuxOrPrereadSourceStayThatSource) {
  const struct {
    int_Edltype read;
    const char* reel_read;
    int_Edltype target;
    const char* reel_written;
    bool labelled;
  } cases[] = {
      {EDL_SONY900, "999", EDL_SONY9100, "9999  ", false},
      {EDL_SONY900, "999", EDL_SONY9000PLUS, "9999 ", false},
      {EDL_SONY9000PLUS, "9999", EDL_SONY900, "999 ", false},
      {EDL_SONY9000PLUS, "9999", EDL_SONY9000PLUS, "9999 ", false},
      {EDL_SONY9100, "9999", EDL_SONY910, "999 ", false},
      {EDL_SONY900, "777", EDL_SONY9000PLUS, "7777 ", false},
      {EDL_SONY900, "777", EDL_SONY910, "777 ", false},
      {EDL_SONY9000PLUS, "7777", EDL_SONY900, "777 ", false},
      {EDL_SONY9000PLUS, "7777", EDL_SONY9000PLUS, "7777 ", false},
      {EDL_SONY9000PLUS, "777 ", EDL_SONY900, "001 ", true},
  };
  for (const auto& c : cases) {
    const edl_test::OwnEngineState own;
    ASSERT_EQ(0,
              ReadLines(c.read, {SonyLine(c.read, "007", "C"), SonyLine(c.read, c.reel_read, "")}))
        << c.read;
    Edl* e = First();
    ASSERT_NE(nullptr, e->ext);
    ASSERT_NE(nullptr, e->ext->slave_head);
    const std::vector<std::string> lines = Written(e, c.target);
    const std::size_t reel_col = c.target == EDL_SONY9100 ? 5 : 4;
    EXPECT_EQ(c.reel_written, lines.back().substr(reel_col, std::strlen(c.reel_written)))
        << c.read << " to " << c.target << ": " << lines.back();
    EXPECT_EQ(c.labelled, (*own).reels.head_reel != nullptr) << c.read << " to " << c.target;
  }
}

// A slave line of a list of three-digit reels written into a list of four-digit reels takes the
// wider field, so its reel reads back as the one it was.
TEST_F(EdlSonyOptions, SlaveReelTakesTheWiderFieldOfTheListWritten) {
  const edl_test::OwnEngineState own;
  ASSERT_EQ(0, ReadLines(EDL_SONY900,
                         {SonyLine(EDL_SONY900, "007", "C"), SonyLine(EDL_SONY900, "012", "")}));
  Edl* e = First();
  ASSERT_NE(nullptr, e->ext);
  ASSERT_NE(nullptr, e->ext->slave_head);
  const std::vector<std::string> lines = Written(e, EDL_SONY9000PLUS);
  EXPECT_EQ("0012 ", lines.back().substr(4, 5)) << lines.back();
}

}  // namespace
}  // namespace edl_sony_test
