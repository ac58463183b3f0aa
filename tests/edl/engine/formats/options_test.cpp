// Option records read from CMX and GVG option lines, and their translation
// into the option lines of a target format.
#include "tests/edl/engine/engine_test_util.h"

namespace {

// Fixture of the option tests: each test reads a one-event list, feeds option lines to the CMX or
// GVG option reader, and then checks the records hung on that event or the lines a translator
// writes from them.
class EdlEngineOptions : public EngineTest {
 protected:
  // The event that ReadAs added last; option lines read afterwards attach their records to it
  // through its ext block.
  Edl* event_ = nullptr;

  void SetUp() override {
    EngineTest::SetUp();
    EngineState& st = QUIL_State();
    // Each test starts from a cleared reel bitmap before it builds any list.
    UTIL_Clear_reel_bitmap(st);
  }

  // A list read as `format` with one event: 001 -> 002 dissolve.
  Edl* ReadAs(int_Edltype format) {
    EngineState& st = QUIL_State();
    // The input type and both frame code modes are set before the list is built, so triggers read
    // as non-drop: "00:00:01:02" is 1*30+2 = 32 frames.
    st.session.inedltype = format;
    st.read.rec_fcm = FCM_NONDROP;
    st.read.fcm = FCM_NONDROP;
    NewList("TITLE: OPTIONS", FCM_NONDROP, format);
    // Event 1 is a video cut on reel 001, with source in 1800 and record in 108000; its last
    // argument, 90, is the length that the from-out GPI offsets below are counted against.
    event_ = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 1800, 108000, 90);
    return event_;
  }

  static void Cmx(const char* line) {
    EngineState& st = QUIL_State();
    // The option readers take no line argument; they parse whatever is in st.read.editline, so the
    // text is copied there first.
    QUIL_Copy(st.read.editline, line);
    Cmx_Command_option(st);
  }
  static void Gvg(const char* line) {
    EngineState& st = QUIL_State();
    QUIL_Copy(st.read.editline, line);
    Gvg_Command_option(st);
  }

  // The output lines the translator added, each up to its LF.
  static std::vector<std::string> NodeLines() {
    EngineState& st = QUIL_State();
    std::vector<std::string> lines;
    // Walks the output list that the translators append to, from its head, and takes each node's
    // text up to its terminator.
    for (OutLine* n = st.write.head_edl; n != nullptr; n = n->next) {
      lines.emplace_back(n->text, static_cast<std::size_t>(UTIL_Strnlen(n->text)));
    }
    // Releases the nodes so that the next translation starts on an empty list; the GVG test
    // translates twice in a row and depends on this.
    IO_Release_nodes(st);
    return lines;
  }

  static void Target(int_Edltype target) {
    EngineState& st = QUIL_State();
    st.session.outedltype = target;
    // An 80-column line, with the field columns aligned for the target; Layout builds its expected
    // lines on the same 80 columns.
    st.write.CURLINELEN = 80;
    UTIL_Align_pos(st, target);
  }

  // An 80-character line with texts placed at columns, ended CR LF after
  // column `end` - 1.
  static std::string Layout(std::initializer_list<std::pair<int, const char*>> fields, int end) {
    // Example: {{0,"AUD"},{6,"3"},{12,"4"}} with end 78 gives "AUD", a 3 at column 6 and a 4 at
    // column 12, blanks to 78 characters, then CR LF.
    std::string s(80, ' ');
    for (const auto& f : fields)
      s.replace(static_cast<std::size_t>(f.first), std::strlen(f.second), f.second);
    return s.substr(0, static_cast<std::size_t>(end)) + "\r\n";
  }
};

TEST_F(EdlEngineOptions, M2WithAbsoluteTrigger) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  // No MSTR word means not master; an unsigned time means absolute; a 'I'-less absolute time still
  // counts from the in point. The speed 086.6 splits into 86 frames and 6 tenths, and the whole
  // line is kept in the record.
  Cmx("M2   AX       086.6                00:00:01:02\r\n");
  const dtdata* d = event_->ext->dtdata_head;
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("AX", d->reel);
  EXPECT_EQ(86, d->speed_fps);
  EXPECT_EQ(6, d->speed_tenths);
  EXPECT_EQ(0u, d->flags & DT_MASTER);
  EXPECT_EQ(1, d->absolute);
  EXPECT_NE(0u, d->flags & DT_FROM_IN);
  EXPECT_EQ(32, d->trigger);
  EXPECT_STREQ("M2   AX       086.6                00:00:01:02\r\n", d->line);
  EXPECT_EQ(d, OPT_Cursors(st).head_dtdata);
}

TEST_F(EdlEngineOptions, M2SpeedWords) {
  EngineState& st = QUIL_State();
  struct Case {
    const char* line;
    int16_t fps;
    int8_t tenths;
  };
  // When the whole part is zero, the sign moves into the tenths (-000.5 gives 0 and -5). A line
  // with no trigger, or a word in place of a speed, still makes a record.
  constexpr Case kCases[] = {
      {"M2   001       -025.0    001  I  00:00:00:00", -25, 0},
      {"M2   001       -000.5    001  I  00:00:00:00", 0, -5},
      {"M2   001       030.0", 30, 0},
      {"M2   001       TRIG", 0, 0},
  };
  for (const Case& c : kCases) {
    ReadAs(EDL_CMX3600);
    Cmx(c.line);
    const dtdata* d = event_->ext->dtdata_head;
    ASSERT_NE(nullptr, d) << c.line;
    EXPECT_EQ(c.fps, d->speed_fps) << c.line;
    EXPECT_EQ(c.tenths, d->speed_tenths) << c.line;
    // Frees what this case built, so the next ReadAs starts a fresh list.
    UTIL_Release_mem(st, nullptr);
  }
}

TEST_F(EdlEngineOptions, M2ReelOfCmx340IsPadded) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX340);
  // A CMX 340 reel is stored zero-padded to three digits; the same reel read as CMX 3600 stays
  // "5".
  Cmx("M2   5        030.0    5  I  +00:00:00:10");
  const dtdata* d = event_->ext->dtdata_head;
  EXPECT_STREQ("005", d->reel);
  UTIL_Release_mem(st, nullptr);
  ReadAs(EDL_CMX3600);
  Cmx("M2   5        030.0");
  EXPECT_STREQ("5", event_->ext->dtdata_head->reel);
}

TEST_F(EdlEngineOptions, M2MasterFromIn) {
  ReadAs(EDL_CMX3600);
  Cmx("M2   001      015.0    MSTR  I  +00:00:00:10");
  const dtdata* d = event_->ext->dtdata_head;
  EXPECT_NE(0u, d->flags & DT_MASTER);
  EXPECT_NE(0u, d->flags & DT_FROM_IN);
  EXPECT_EQ(0, d->absolute);
  EXPECT_EQ(10, d->trigger);
  ReadAs(EDL_CMX3600);
  Cmx("M2   001      015.0    001  O  -00:00:00:10");
  d = event_->ext->dtdata_head;
  EXPECT_EQ(0u, d->flags & DT_FROM_IN);
  EXPECT_EQ(-10, d->trigger);
}

TEST_F(EdlEngineOptions, MasterSlaveLineWithTwoReels) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  // One M/S line with two reel and offset pairs gives two slave records with the same master; only
  // the first keeps the line text.
  Cmx("M/S  MSTR     002 +00:00:00:05 003 -00:00:00:10");
  const slave* s = event_->ext->slave_head;
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, s->next);
  EXPECT_STREQ("MSTR", s->master_reel);
  EXPECT_STREQ("002", s->reel);
  EXPECT_EQ(5, s->offset);
  EXPECT_STREQ("MSTR", s->next->master_reel);
  EXPECT_STREQ("003", s->next->reel);
  EXPECT_EQ(-10, s->next->offset);
  EXPECT_STREQ("", s->next->line);
  EXPECT_EQ(s, OPT_Cursors(st).head_slave);
}

TEST_F(EdlEngineOptions, GpiLines) {
  ReadAs(EDL_CMX3600);
  // The tag keeps its first six characters. "RI +10" stores 10. "RO -5" is counted from the out
  // point and becomes 90 - 5 = 85. The absolute "A 01:00:00:10" becomes 108010 - 108000 = 10.
  Cmx("GPI  TAG1234 PULSE 3 RI +00:00:00:10");
  Cmx("GPI  T2 ON RO -00:00:00:05");
  Cmx("GPI  T3 OFF A 01:00:00:10");
  const gpi* g = event_->ext->gpi_head;
  ASSERT_NE(nullptr, g);
  EXPECT_STREQ("TAG123", g->tag);
  EXPECT_EQ(1, g->pulse);
  EXPECT_EQ(3, g->pulse_count);
  EXPECT_EQ(10, g->offset);
  g = g->next;
  EXPECT_EQ(0, g->pulse);
  EXPECT_EQ(0, g->off);
  EXPECT_EQ(85, g->offset);
  g = g->next;
  EXPECT_EQ(1, g->off);
  EXPECT_EQ(10, g->offset);
}

TEST_F(EdlEngineOptions, SwitcherMemoryFromOut) {
  ReadAs(EDL_CMX3600);
  Cmx("GPI  T1 ON RI +00:00:00:01");
  Cmx("SWM  R 01 R 02 X O -00:00:00:05");
  const smem* m = event_->ext->smem_head;
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(1, m->register_a);
  EXPECT_EQ(2, m->register_b);
  EXPECT_EQ(0, m->from_in);
  EXPECT_EQ(0, m->absolute);
  EXPECT_EQ(-5, m->time);
  EXPECT_EQ(1, event_->ext->gpi_head->offset);
}

TEST_F(EdlEngineOptions, LearnedDataAndOtherLines) {
  ReadAs(EDL_CMX3600);
  // The % line is stored verbatim, and a line of no known kind adds no record at all.
  Cmx("% LEARNED 1 2 3");
  Cmx("NOT AN OPTION");
  ASSERT_NE(nullptr, event_->ext->ldata_head);
  EXPECT_STREQ("% LEARNED 1 2 3", event_->ext->ldata_head->line);
  EXPECT_EQ(nullptr, event_->ext->ldata_head->next);
}

TEST_F(EdlEngineOptions, GvgPegSpeeds) {
  EngineState& st = QUIL_State();
  struct Case {
    int16_t percent;
    int16_t fps;
    int8_t tenths;
  };
  // The percentage becomes a speed on a 30-frame base: 150 gives 45.0, and 33 gives 9.9, which is
  // 9 frames and 9 tenths.
  constexpr Case kCases[] = {{150, 45, 0}, {33, 9, 9}, {100, 30, 0}, {50, 15, 0}};
  for (const Case& c : kCases) {
    ReadAs(EDL_GVG2);
    QUIL_Copy(event_->reel_b, "002");
    char line[64];
    // The "PEG B" record takes its reel from the event's B side, is always master and from the in
    // point, and "00:01:00" is 1 second, 30 frames.
    std::snprintf(line, sizeof line, "PEG B  %03d 00:01:00", c.percent);
    Gvg(line);
    const dtdata* d = event_->ext->dtdata_head;
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("002", d->reel);
    EXPECT_EQ(c.fps, d->speed_fps) << c.percent;
    EXPECT_EQ(c.tenths, d->speed_tenths) << c.percent;
    EXPECT_EQ(30, d->trigger);
    EXPECT_NE(0u, d->flags & DT_MASTER);
    EXPECT_NE(0u, d->flags & DT_FROM_IN);
    UTIL_Release_mem(st, nullptr);
  }
}

TEST_F(EdlEngineOptions, GvgTimesAndReelWord) {
  ReadAs(EDL_GVG1);
  // The reel word is cut at the '-', so "CAM-7" is stored as "CAM"; "-0:00:10" gives -10.
  Gvg("PEG A  100 -0:00:10 CAM-7");
  const dtdata* d = event_->ext->dtdata_head;
  EXPECT_EQ(-10, d->trigger);
  EXPECT_STREQ("CAM", d->reel);
  // "00:02:05" as seconds and frames gives 2*30+5 = 65.
  Gvg("PEG G  T1 00:02:05");
  EXPECT_STREQ("T1", event_->ext->gpi_head->tag);
  EXPECT_EQ(65, event_->ext->gpi_head->offset);
  // The four digits split into register 1 and register 23.
  Gvg("PEG V  1023 00:00:03");
  EXPECT_EQ(1, event_->ext->smem_head->register_a);
  EXPECT_EQ(23, event_->ext->smem_head->register_b);
  EXPECT_EQ(1, event_->ext->smem_head->from_in);
  EXPECT_EQ(3, event_->ext->smem_head->time);
  // The ';' separator is read as the drop-frame mode; the offset 00:00:10;05 is 10*30+5 = 305,
  // with master reel MSTR.
  Gvg("SLV 004    00:00:10;05");
  const slave* s = event_->ext->slave_head;
  EXPECT_STREQ("MSTR", s->master_reel);
  EXPECT_STREQ("004", s->reel);
  EXPECT_EQ(0, s->reel_fcm);
  EXPECT_EQ(305, s->offset);
}

TEST_F(EdlEngineOptions, EmemAndAmemStoreNothing) {
  ReadAs(EDL_GVG2);
  // Neither line creates even the extension block, so ext stays null.
  Gvg("EMEM 1 2 3");
  Gvg("AMEM 4 5 6");
  EXPECT_EQ(nullptr, event_->ext);
}

TEST_F(EdlEngineOptions, OptionRecordFailureTakesTheExit) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  // The extension is made first, so the one allocation made to fail is the option record's own.
  // The failure leaves the frame by its error path, which yields -1, sets QERR_NOMEMORY and frees
  // the list.
  INT_Add_extension(st);
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [] {
    kv::core::FailAllocationAt(1);
    Cmx("M2   001       030.0");
    return 0;
  });
  EXPECT_EQ(-1, r);
  EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
  EXPECT_EQ(nullptr, st.list.head_rec);
}

// ---------------------------------------------------------------------------
// Translation.
// ---------------------------------------------------------------------------
TEST_F(EdlEngineOptions, StoredM2LineIsWrittenBackAsRead) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  Cmx("M2   001       086.6                00:00:01:02\r\n");
  Target(EDL_CMX3600);
  // The return value is the number of lines added; the stored line of the same format is written
  // back byte for byte.
  EXPECT_EQ(1, CMXxlatoptions(st, st.list.cur_rec));
  EXPECT_EQ((std::vector<std::string>{"M2   001       086.6                00:00:01:02\r\n"}),
            NodeLines());
}

// A speed record built by a caller: absolute, from the in point, on side A.
TEST_F(EdlEngineOptions, BuiltM2Lines) {
  EngineState& st = QUIL_State();
  struct Case {
    int16_t fps;
    uint32_t master;
    uint8_t absolute;
    int32_t trigger;
    int8_t tenths;
    std::string expected;
  };
  const Case kCases[] = {
      {15, 0, 1, 1800, 0, Layout({{0, "M2   001"}, {20, "015.0"}, {41, "00:01:00:00"}}, 52)},
      // Ten tenths carry into the whole frames: 53.0, not 52.0.
      {52, 0, 1, 1800, 10, Layout({{0, "M2   001"}, {20, "053.0"}, {41, "00:01:00:00"}}, 52)},
      {-52, 0, 1, 1800, -10, Layout({{0, "M2   001"}, {19, "-053.0"}, {41, "00:01:00:00"}}, 52)},
      // Past three digits the field holds its most, the tenths kept.
      {4215, 0, 1, 1800, 6, Layout({{0, "M2   001"}, {20, "999.6"}, {41, "00:01:00:00"}}, 52)},
      {-30, 0, 1, 1800, 0, Layout({{0, "M2   001"}, {19, "-030.0"}, {41, "00:01:00:00"}}, 52)},
      {30, DT_MASTER, 1, 108030, 0,
       Layout({{0, "M2   001"}, {20, "030.0"}, {29, "MSTR     I"}, {41, "00:00:01:00"}}, 52)},
      {30, DT_MASTER, 0, -10, 0,
       Layout({{0, "M2   001"}, {20, "030.0"}, {29, "MSTR     I"}, {40, "-00:00:00:10"}}, 52)},
  };
  for (const Case& c : kCases) {
    ReadAs(EDL_CMX3600);
    // Adds an empty speed record to the current event, which the case then fills as a caller
    // would.
    dtdata* d = Add_Cmx_dtdata(st);
    QUIL_Copy(d->reel, "001");
    d->speed_fps = c.fps;
    d->speed_tenths = c.tenths;
    d->absolute = c.absolute;
    // Trigger frame code 1 gives ':' separators; the GVG test clears this field to get ';'.
    d->flags = DT_FROM_IN | c.master | (1u << DT_TRIG_FCM_SHIFT);
    d->trigger = c.trigger;
    Target(EDL_CMX3600);
    EXPECT_EQ(1, CMXxlatoptions(st, st.list.cur_rec));
    EXPECT_EQ(std::vector<std::string>{c.expected}, NodeLines()) << c.fps;
    UTIL_Release_mem(st, nullptr);
  }
}

TEST_F(EdlEngineOptions, GvgPegLineKeptForGvgAndTurnedIntoM2ForCmx) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_GVG2);
  QUIL_Copy(event_->reel_b, "002");
  Gvg("PEG B  050 00:00:10\r\n");
  Target(EDL_GVG2);
  // For a GVG target the stored PEG line is written back unchanged; the CMX target below rebuilds
  // it as M2, with the speed from 50 percent of 30 frames.
  EXPECT_EQ(1, GVGxlatoptions(st, st.list.cur_rec));
  EXPECT_EQ((std::vector<std::string>{"PEG B  050 00:00:10\r\n"}), NodeLines());

  Target(EDL_CMX3600);
  EXPECT_EQ(1, GVGxlatoptions(st, st.list.cur_rec));
  // Master-relative, from the in point: the trigger is the offset itself.
  EXPECT_EQ(std::vector<std::string>{Layout(
                {{0, "M2   002"}, {20, "015.0"}, {29, "MSTR     I"}, {41, "00:00:00:10"}}, 52)},
            NodeLines());
}

TEST_F(EdlEngineOptions, BuiltPegLineForGvg) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  QUIL_Copy(event_->reel_b, "002");
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, "002");
  d->speed_fps = 15;
  d->flags = DT_MASTER | DT_FROM_IN | (1u << DT_TRIG_FCM_SHIFT);
  d->trigger = -10;
  Target(EDL_GVG1);
  // 15 frames is 50 percent of 30, and the reel matching the event's B side selects "PEG B".
  CMXxlatoptions(st, st.list.cur_rec);
  EXPECT_EQ((std::vector<std::string>{"PEG B  050 -0:00:10\r\n"}), NodeLines());
  // Drop-frame triggers carry the GVG drop-frame separator.
  d->flags &= ~DT_TRIG_FCM_MASK;
  CMXxlatoptions(st, st.list.cur_rec);
  EXPECT_EQ((std::vector<std::string>{"PEG B  050 -0:00;10\r\n"}), NodeLines());
}

TEST_F(EdlEngineOptions, CmxGpiToGvgPegG) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  Cmx("GPI  1 PULSE 3 RI -00:00:00:10");
  Target(EDL_GVG2);
  EXPECT_EQ(1, CMXxlatoptions(st, st.list.cur_rec));
  const std::vector<std::string> lines = NodeLines();
  ASSERT_EQ(1u, lines.size());
  // The translated GPI line ends with a bare LF, and its signed offset has its '-' at column 11.
  EXPECT_EQ("PEG G  1   -0:00:10\n", lines[0]);
  EXPECT_EQ('-', lines[0][11]);
}

TEST_F(EdlEngineOptions, BypassGpisWritesNoGpiLine) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  Cmx("GPI  1 PULSE 3 RI -00:00:00:10");
  // With GPIs bypassed, neither translator writes a GPI line for any of the four targets, and each
  // returns 0.
  st.write.bypass_gpis = 1;
  for (int_Edltype target : {EDL_CMX340, EDL_CMX3600, EDL_GVG1, EDL_GVG2}) {
    Target(target);
    EXPECT_EQ(0, CMXxlatoptions(st, st.list.cur_rec)) << target;
    EXPECT_TRUE(NodeLines().empty());
  }
  // Switching the input type and resetting the current event makes GVGxlatoptions see the same GPI
  // record.
  st.session.inedltype = EDL_GVG1;
  st.list.cur_rec = event_;
  for (int_Edltype target : {EDL_CMX340, EDL_CMX3600, EDL_GVG1, EDL_GVG2}) {
    Target(target);
    EXPECT_EQ(0, GVGxlatoptions(st, st.list.cur_rec)) << target;
    EXPECT_TRUE(NodeLines().empty());
  }
}

TEST_F(EdlEngineOptions, ThreeGvgSlavesMakeTwoMasterSlaveLines) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_GVG1);
  Gvg("SLV 004    00:00:00:05");
  Gvg("SLV 005    00:00:00:10");
  Gvg("SLV 006    00:00:00:15");
  // Slave offsets are written against record in: 5 - 20 = -15, 10 - 20 = -10, 15 - 20 = -5. Two
  // pairs fit on a line, so three slaves make two lines.
  event_->rec_in_a = 20;
  Target(EDL_CMX3600);
  EXPECT_EQ(2, GVGxlatoptions(st, st.list.cur_rec));
  const std::vector<std::string> lines = NodeLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(
      Layout(
          {{0, "M/S  MSTR"}, {29, "004"}, {40, "-00:00:00:15"}, {53, "005"}, {64, "-00:00:00:10"}},
          76),
      lines[0]);
  EXPECT_EQ(Layout({{0, "M/S  MSTR"}, {29, "006"}, {40, "-00:00:00:05"}}, 52), lines[1]);
}

TEST_F(EdlEngineOptions, CmxSlaveToGvgSlv) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  // The relative +5 becomes the absolute 300 + 5 = 305 frames, which is 00:00:10:05.
  event_->src_in_a = 300;
  Cmx("M/S  001      002 +00:00:00:05");
  Target(EDL_GVG1);
  EXPECT_EQ(1, CMXxlatoptions(st, st.list.cur_rec));
  EXPECT_EQ((std::vector<std::string>{"SLV 002    00:00:10:05\r\n"}), NodeLines());
}

TEST_F(EdlEngineOptions, GvgGpiToCmxGpiLine) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_GVG1);
  Gvg("PEG G  T1 -0:00:10");
  Target(EDL_CMX3600);
  EXPECT_EQ(1, GVGxlatoptions(st, st.list.cur_rec));
  std::string expected =
      Layout({{0, "GPI  T1"}, {16, "PULSE"}, {29, "003   RI"}, {40, "-00:00:00:10"}}, 52);
  // GPI lines end with a bare LF, so the CR LF from Layout is replaced.
  expected.replace(52, 2, "\n");
  EXPECT_EQ(std::vector<std::string>{expected}, NodeLines());
}

TEST_F(EdlEngineOptions, AudioChannelsLineForCmx3600Only) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  event_->flags |= EDL_TRACK_A3 | EDL_TRACK_A4;
  Target(EDL_CMX3600);
  EXPECT_EQ(1, CMXxlatoptions(st, st.list.cur_rec));
  // Audio 3 and 4 produce an AUD line for CMX 3600 only; CMX 340 gets none and the return is 0.
  EXPECT_EQ(std::vector<std::string>{Layout({{0, "AUD"}, {6, "3"}, {12, "4"}}, 78)}, NodeLines());
  Target(EDL_CMX340);
  EXPECT_EQ(0, CMXxlatoptions(st, st.list.cur_rec));
}

TEST_F(EdlEngineOptions, TriggerRelativeToMaster) {
  EngineState& st = QUIL_State();
  ReadAs(EDL_CMX3600);
  event_->src_in_a = 1000;
  event_->dur_a = 100;
  QUIL_Copy(event_->reel_b, "002");
  event_->src_in_b = 5000;
  event_->dur_b = 50;
  event_->rec_in_a = 200;
  struct Case {
    const char* reel;
    uint32_t flags;
    uint8_t absolute;
    int32_t trigger;
    int32_t expected;
  };
  // With A lasting 100 frames and B lasting 50: the master from out gives 100+50-5 = 145; side A
  // from out gives 100+5; side B from in gives 100+5; side B absolute gives 5020-5000+100 = 120;
  // and an unknown reel keeps its trigger.
  const Case kCases[] = {
      {"001", DT_MASTER, 1, 230, 30},  // absolute: against record in
      {"001", DT_MASTER | DT_FROM_IN, 0, 7, 7},
      {"001", DT_MASTER, 0, -5, 145},   // from the out point of both sides
      {"001", 0, 0, 5, 105},            // side A, from out
      {"001", DT_FROM_IN, 0, 5, 5},     // side A, from in
      {"002", DT_FROM_IN, 0, 5, 105},   // side B, from in
      {"002", 0, 1, 5020, 120},         // side B absolute, from out
      {"002", DT_FROM_IN, 1, 0, 5000},  // absolute from in: the side's source in
      {"XYZ", 0, 0, 5, 5},
  };
  for (const Case& c : kCases) {
    dtdata d{};
    QUIL_Copy(d.reel, c.reel);
    d.flags = c.flags;
    d.absolute = c.absolute;
    d.trigger = c.trigger;
    OPT_Cursors(st).cur_dtdata = &d;
    EXPECT_EQ(c.expected, INT_MakeTrigRelativeToMaster(st, EDL_CMX3600))
        << c.reel << " " << c.trigger;
  }
  OPT_Cursors(st).cur_dtdata = nullptr;
}

}  // namespace
