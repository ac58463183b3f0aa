// The small text helpers every Sony handler relies on: parity stripping,
// the leading-control skip, frame-code modes of timecodes, 9100 reel names,
// reel lengths and the re-numbering of copied option lines.
#include "tests/edl/engine/formats/sony_test_util.h"

namespace edl_sony_test {
namespace {

class EdlSonyText : public SonyTest {};

// An output line runs to its LF with NUL bytes included (the Sony title
// block leads its lines with NULs); only a line without LF ends at a NUL.
TEST_F(EdlSonyText, LineLengthKeepsNulBytes) {
  EngineState& st = QUIL_State();
  struct Case {
    std::string text;
    int16_t length;
  };
  const Case kCases[] = {
      {std::string("\0\0\n", 3), 3},        // NUL-led title line
      {std::string("AB\0CD\r\n", 7), 7},    // NUL inside, CR LF
      {"\n", 1},                            // only a line end
      {std::string("ABC\0DE", 6), 3},       // no LF: ends at the NUL
      {"ABCDE", 5},                         // no LF, no NUL
      {std::string(140, 'x'), 134},         // longer than a line can be
      {std::string(133, 'x') + "\n", 134},  // LF as the 134th character
  };
  for (const Case& c : kCases) {
    char* line = IO_Add_node(st);
    std::memcpy(line, c.text.data(), c.text.size());
    EXPECT_EQ(c.length, UTIL_Strnlen(line)) << c.text.size();
    IO_Release_nodes(st);
  }
}

TEST_F(EdlSonyText, ParityStrippingCopies) {
  char src[] = {static_cast<char>(0xC1), 'B', static_cast<char>(0xC3), 'D', '\0'};
  char dst[8];
  Strnpcpy(dst, sizeof dst, src, 0, 3);
  EXPECT_STREQ("ABC", dst);
  // The destination's size bounds the copy.
  Strnpcpy(dst, 3, src, 0, 10);
  EXPECT_STREQ("AB", dst);

  char a[] = {static_cast<char>(0xC1), 'B', '\0'};
  EXPECT_EQ(0, Strnpcmp(a, "AB", 2));
  EXPECT_EQ('A', a[0]);  // cleared in place
  char b[] = "AC";
  EXPECT_GT(Strnpcmp(b, "AB", 2), 0);
  EXPECT_EQ(0, Strnpcmp(b, "ZZ", 0));

  char s[] = {'1', static_cast<char>(0xB2), '3', 'x', '\0'};  // 0xB2 is '2' with parity
  EXPECT_EQ(123, Atoip(s));
  char hay[] = {'A', static_cast<char>(0xBA), 'B', '\0'};  // ':' with parity
  EXPECT_EQ(hay + 1, Strpchr(hay, ':'));
  EXPECT_EQ(nullptr, Strpchr(hay, 'Q'));
  EXPECT_EQ(nullptr, Strpchr(nullptr, 'Q'));
}

// The leading control characters a Sony file puts before a line go; a NUL
// among them marks the line as the start of an event.
TEST_F(EdlSonyText, LeadingControlSkip) {
  EngineState& st = QUIL_State();
  struct Case {
    std::vector<unsigned char> bytes;
    const char* text;
    int16_t firstline;
  };
  const Case kCases[] = {
      {{0x00, 0x00, 0x8D, 0x0A}, "\r\n", 1},  // NUL NUL, then a Sony line end
      {{0x0F, 0x12, 'A', 'B'}, "AB", 0},      // shift and control marks
      {{0x0C, 0x00, 0xC1, 'B'}, "AB", 1},     // form feed, NUL, parity A
      {{'0', '0', '1'}, "001", 0},            // nothing to skip
      {{0x00, 0x0F, 0x12, 0x0C}, "", 1},      // nothing but control characters
  };
  for (const Case& c : kCases) {
    st.write.SONYfirstline = 0;
    char buf[257] = {};
    std::memcpy(buf, c.bytes.data(), c.bytes.size());
    SONY_justifybuf(st, buf);
    EXPECT_STREQ(c.text, buf);
    EXPECT_STREQ(c.text, st.read.editline);
    EXPECT_EQ(c.firstline, st.write.SONYfirstline);
  }
}

TEST_F(EdlSonyText, FrameCodeModeOfTimecode) {
  EngineState& st = QUIL_State();
  struct Case {
    int16_t standard;
    const char* tc;
    int16_t mode;
  };
  const Case kCases[] = {
      {0, "01:00:00.00", FCM_NONDROP}, {0, "01:00:00,00", FCM_DROP}, {0, "01:00:00;00", FCM_DROP},
      {0, "01:00:00:00", FCM_NONDROP},  // the list's default mode (set below)
      {1, "01:00:00:00", FCM_PAL},     {3, "01:00:00:00", FCM_60P},  {4, "01:00:00:00", FCM_60I},
      {2, "01:00:00:00", -1},          {0, "01:00:00/00", -1},       {0, "01:00", -1},
  };
  for (const Case& c : kCases) {
    SetStandard(c.standard);
    st.session.user_set_fcm = FCM_NONDROP;
    char tc[16];
    QUIL_Copy(tc, c.tc);
    EXPECT_EQ(c.mode, Getfcm(st, tc, 1)) << c.tc << " at standard " << c.standard;
  }
  SetStandard(0);
  char parity[] = "01:00:00x00";
  parity[8] = static_cast<char>(0xAE);  // '.' with parity
  EXPECT_EQ(FCM_NONDROP, Getfcm(st, parity, 1));
  EXPECT_EQ(-1, Getfcm(st, parity, 0));
}

TEST_F(EdlSonyText, ReelNamesOf9100) {
  EngineState& st = QUIL_State();
  struct Case {
    const char* reel;
    const char* made;
  };
  const Case kCases[] = {
      {"12", "0012"},   {"AB", "AB__  "},   {" A ", "A___  "}, {"ABC", "ABC_  "},
      {"ABCD", "ABCD"}, {"12345", "12345"}, {"7", "0007"},     {"", ""},
  };
  for (const Case& c : kCases) {
    char reel[10];
    QUIL_Copy(reel, c.reel);
    EXPECT_STREQ(c.made, SONY_Make_9100_reel(reel)) << "'" << c.reel << "'";
    char temp[10];
    QUIL_Copy(temp, c.reel);
    std::string expected = c.made;
    if (expected.size() == 6 && expected.substr(4) == "  ") expected.resize(4);
    EXPECT_EQ(expected, SONY_Make_temp9100_reel(st, temp)) << "'" << c.reel << "'";
  }

  struct Under {
    const char* reel;
    const char* cleared;
  };
  const Under kUnder[] = {
      {"A___  ", "A     "},                        // all padding
      {"AB__  ", "AB    "}, {"A_B_  ", "A_B   "},  // an underscore inside the name stays
      {"A_____", "A_____"},                        // not followed by a blank: not padding
      {"AB", "AB"},
  };
  for (const Under& u : kUnder) {
    char reel[10];
    QUIL_Copy(reel, u.reel);
    EXPECT_STREQ(u.cleared, SONY_Clear_underscores(reel)) << u.reel;
  }
}

TEST_F(EdlSonyText, OutputReelLengths) {
  EngineState& st = QUIL_State();
  struct Case {
    int_Edltype target;
    const char* name;
    const char* field;
    int length;
  };
  const Case kCases[] = {
      {EDL_SONY5000, "001", "001", 3},       {EDL_SONY9000PLUS, "0012", "0012", 4},
      {EDL_SONY9100, "AB__  ", "AB__  ", 6},  // same length
      {EDL_SONY9100, "ABCDE", "ABCDE ", 5},   // the field's name up to its blank
      {EDL_SONY9100, "ABCDE", "ABC   ", 6},   // neither: the whole field
  };
  for (const Case& c : kCases) {
    st.session.outedltype = c.target;
    EXPECT_EQ(c.length, Get_outreellen(st, c.name, c.field)) << c.name << " / " << c.field;
  }
}

TEST_F(EdlSonyText, CopiedOptionLinesTakeTheEventNumber) {
  EngineState& st = QUIL_State();
  struct Case {
    int_Edltype target;
    const char* line;
    const char* renumbered;
  };
  const Case kCases[] = {
      {EDL_SONY5000, "012    GPI 01     RA", "007    GPI 01     RA"},
      {EDL_SONY5000, "0012   GPI 01", "007    GPI 01"},  // a four-digit number gives way
      {EDL_SONY5000, "012  AB  X", "007 AB   X"},        // a lone blank gap closes
      {EDL_SONY9100, "012    GPI 01", "0007   GPI 01"},  // a blank after four digits stays
      {EDL_SONY9100, "0012ABC GPI", "0007 ABCGPI"},      // text right after the number moves
      {EDL_SONY5000, "12", "12"},                        // too short to hold a number
  };
  NewList("TITLE: X");
  AddEvent(7, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  for (const Case& c : kCases) {
    st.session.outedltype = c.target;
    char line[64];
    QUIL_Copy(line, c.line);
    EXPECT_STREQ(c.renumbered, Conform_event_string(st, line)) << c.line;
  }
}

}  // namespace
}  // namespace edl_sony_test
