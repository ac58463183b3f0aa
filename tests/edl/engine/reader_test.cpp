// The list reader: line input, format detection, the event store and the
// import call's errors.
#include <cstdlib>
#include <set>

#include "tests/edl/engine/io_test_util.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using namespace edl_io_test;

// A CMX 3600 event line with its columns.
std::string Line3600(int num, const char* reel, const char* track, const char* trans,
                     const char* src_in, const char* src_out, const char* rec_in,
                     const char* rec_out) {
  char line[128];
  std::snprintf(line, sizeof line, "%03d  %-8s %-5s %-8s %s %s %s %s", num, reel, track, trans,
                src_in, src_out, rec_in, rec_out);
  return line;
}

// Every line UTIL_fgets hands out for the bytes, until it answers -1; read
// through a stream buffer of `stream_buffer` bytes when that is not 0.
std::vector<std::string> LinesOf(const std::string& bytes, int32_t size = IO_LINE_SIZE,
                                 std::size_t stream_buffer = 0) {
  EngineState& st = QUIL_State();
  std::vector<std::string> lines;
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  std::vector<char> stream(stream_buffer);
  if (stream_buffer != 0) std::setvbuf(f, stream.data(), _IOFBF, stream_buffer);
  std::vector<char> buf(static_cast<std::size_t>(size));
  for (int guard = 0; guard < 100; ++guard) {
    if (UTIL_fgets(st, buf.data(), size, f) != 0) break;
    lines.emplace_back(buf.data());
  }
  std::fclose(f);
  return lines;
}

// ---------------------------------------------------------------------------
// Line input.
// ---------------------------------------------------------------------------
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

const std::vector<LineCase>& LineCases() {
  static const std::vector<LineCase> cases = {
      {"CR line ends", "A\rB\r", {"A\r\n", "B\r\n"}},
      {"LF line ends", "A\nB\n", {"A\r\n", "B\r\n"}},
      {"CR LF line ends", "A\r\nB\r\n", {"A\r\n", "B\r\n"}},
      {"LF CR line ends", "A\n\rB\n\r", {"A\r\n", "B\r\n"}},
      {"an empty line between", "A\r\n\r\nB\r\n", {"A\r\n", "\r\n", "B\r\n"}},
      {"a NUL after CR LF disappears", std::string("A\r\n\0B\r\n", 7), {"A\r\n", "B\r\n"}},
      {"a NUL after LF disappears", std::string("A\n\0B\n", 5), {"A\r\n", "B\r\n"}},
      {"last line without a line end", "A\r\nB", {"A\r\n", "B"}},
      {"0x1A ends the list, with the text before it",
       "A\r\nB\x1A"
       "C\r\n",
       {"A\r\n"}},
      {"bit 7 is cleared", "\xC1\xC2\r\n", {"AB\r\n"}},
      {"0x7F inside a line is skipped",
       "A\x7F"
       "B\r\n",
       {"AB\r\n"}},
      {"an empty file", "", {}},
      // The same inside lines long enough to be taken many characters at a
      // time: whatever is not a plain character still counts where it stands.
      {"bit 7 cleared inside a long line",
       "001  REEL\xC1\xC2  V     C\r\n",
       {"001  REELAB  V     C\r\n"}},
      {"0x7F inside a long line is skipped",
       "001  REEL01\x7F"
       "V     C   \r\n",
       {"001  REEL01V     C   \r\n"}},
      {"a tab inside a long line stays", "001  REEL01\tV     C\r\n", {"001  REEL01\tV     C\r\n"}},
      {"0x1A inside a long line ends the list",
       "TITLE: FIRST LINE\r\n001  REEL01 V\x1A"
       "C\r\n",
       {"TITLE: FIRST LINE\r\n"}},
      // Bytes left out take no room: a run of them longer than a line is read to its line end,
      // as a short one is, and never reads as the end of the list.
      {"a run of 0x7F longer than a line",
       "A\r\n" + std::string(300, '\x7F') + "\r\nB\r\n",
       {"A\r\n", "", "B\r\n"}},
      {"a run of 0xFF longer than a line",
       "A\r\n" + std::string(300, '\xFF') + "\r\nB\r\n",
       {"A\r\n", "", "B\r\n"}},
      {"a run of 0x7F longer than a line inside a line",
       "AB" + std::string(300, '\x7F') + "C\r\nD\r\n",
       {"ABC\r\n", "D\r\n"}},
      {"line ends at every place of a word",
       "ABCDEFGHIJ\rABCDEFGHIJK\nABCDEFGHIJKL\r\nABCDEFGHIJKLM\n\r",
       {"ABCDEFGHIJ\r\n", "ABCDEFGHIJK\r\n", "ABCDEFGHIJKL\r\n", "ABCDEFGHIJKLM\r\n"}},
  };
  return cases;
}

class EdlIoLines : public IoTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(EdlIoLines, ReadsTheSameLines) {
  const LineCase& c = GetParam();
  EXPECT_EQ(c.lines, LinesOf(c.bytes)) << c.what;
}

// The reader takes characters from the stream's buffer and looks ahead in it
// past a line end: a buffer that ends at any place of a line, its line end or
// what follows gives the same lines.
TEST_P(EdlIoLines, ReadsTheSameLinesWhereverTheStreamBufferEnds) {
  const LineCase& c = GetParam();
  for (std::size_t stream_buffer = 1; stream_buffer <= 8; ++stream_buffer) {
    EXPECT_EQ(c.lines, LinesOf(c.bytes, IO_LINE_SIZE, stream_buffer))
        << c.what << ", a stream buffer of " << stream_buffer;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EdlIoLines, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

using EdlIoReader = IoTest;

TEST_F(EdlIoReader, LongLineComesInTwoParts) {
  const std::string text(300, 'X');
  const auto lines = LinesOf(text + "\r\nNEXT\r\n");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(std::string(256, 'X'), lines[0]);
  EXPECT_EQ(std::string(44, 'X') + "\r\n", lines[1]);
  EXPECT_EQ("NEXT\r\n", lines[2]);
}

TEST_F(EdlIoReader, LearnedDataLineOfAnyLengthIsOneLine) {
  const std::string text = "EMEM" + std::string(1000, '7');
  const auto lines = LinesOf(text + "\r\nNEXT\r\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0, lines[0].compare(0, 4, "EMEM"));
  EXPECT_EQ("\r\n", lines[0].substr(lines[0].size() - 2));
  EXPECT_LT(lines[0].size(), 257u);
  EXPECT_EQ("NEXT\r\n", lines[1]);
}

TEST_F(EdlIoReader, LongNulRunTakesNoRoom) {
  EngineState& st = QUIL_State();
  const std::string text = "A" + std::string(150, '\0') + "B\r\n";
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  char buf[IO_LINE_SIZE];
  ASSERT_EQ(0, UTIL_fgets(st, buf, IO_LINE_SIZE, f));
  std::fclose(f);
  // The line keeps its A, a short NUL run, then B and its line end.
  EXPECT_EQ('A', buf[0]);
  const char* b = static_cast<const char*>(std::memchr(buf, 'B', sizeof buf));
  ASSERT_NE(nullptr, b);
  EXPECT_LE(b - buf, 102);
  EXPECT_EQ(0, std::memcmp(b, "B\r\n", 3));
}

TEST_F(EdlIoReader, CrlfProbe) {
  struct Case {
    std::string bytes;
    int32_t crlf;
  };
  const Case cases[] = {
      {"TITLE: A\r\nX", 1},
      {"TITLE: A\r\r\nX", 1},               // a CR run before the LF
      {"TITLE: A\nX", 0},                   // LF only
      {"TITLE: A\rX", 0},                   // CR only
      {"TITLE: A\x8D\nX", 1},               // a Sony line end
      {std::string(600, 'A') + "\r\n", 0},  // no line end within 512 characters
  };
  for (const Case& c : cases) {
    FILE* f = fmemopen(const_cast<char*>(c.bytes.data()), c.bytes.size(), "rb");
    EXPECT_EQ(c.crlf, UTIL_CRLF_exist(f)) << c.bytes.substr(0, 20);
    std::fclose(f);
  }
}

// ---------------------------------------------------------------------------
// Detection.
// ---------------------------------------------------------------------------
struct DetectCase {
  const char* what;
  std::vector<std::string> lines;
  int32_t public_format;
  int32_t result;         // of Quil_GetFileType
  int16_t import_errnum;  // of Quil_ImportEDL; 0: the list reads
};

const std::vector<DetectCase>& DetectCases() {
  static const std::vector<DetectCase> cases = {
      {"CMX 340: transition at column 16, timecodes 13 columns apart",
       {"TITLE: A", "FCM: NON-DROP FRAME",
        "001  005  V     C        01:00:00:00  01:00:01:00  01:00:00:00  01:00:01:00",
        "002  006  V     C        01:00:00:00  01:00:01:00  01:00:01:00  01:00:02:00"},
       QUIL_CMX340,
       0,
       0},
      // Reel names shorter than the field move the transition letter before
      // column 20; the timecodes one blank apart are CMX 3600's.
      {"CMX 3600: short reel names, timecodes 12 columns apart",
       {"TITLE: A", "FCM: NON-DROP FRAME",
        "001  005 V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
        "002  006 V     C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00"},
       QUIL_CMX3600,
       0,
       0},
      {"CMX 3600: four-digit events under a TITLE line",
       {"TITLE: A", "FCM: NON-DROP FRAME",
        "0001  005       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
        "0002  006       V     C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00"},
       QUIL_CMX3600,
       0,
       0},
      {"CMX 3600: transition at column 20",
       {"TITLE: A", "FCM: NON-DROP FRAME",
        Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00")},
       QUIL_CMX3600,
       0,
       0},
      {"GVG I: four-digit events and SMPTE FRAME CODE",
       {"TITLE: A", "SMPTE FRAME CODE",
        "0001 005    V    C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
        "0002 006    V    C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00"},
       QUIL_GVG1,
       0,
       QERR_FORMAT},
      {"GVG II: an A34 track word",
       {"TITLE: A", "SMPTE FRAME CODE",
        "0001 005    A34  C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00"},
       QUIL_GVG2,
       0,
       QERR_FORMAT},
      {"Sony 9100: its column header",
       {"@", "EDT   REL   MODE  TYPE",
        "001  005  V   C      01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00"},
       QUIL_SONY9100,
       0,
       QERR_FORMAT},
      {"Sony 5000: the BVE-style header alone",
       {"EDT REL MODE  TYP P  SOURCE IN",
        "001  005  V   C      01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00"},
       QUIL_SONY5000,
       0,
       QERR_FORMAT},
      {"Sony 9000 timecodes with '.' but no FXE-100 title: non-standard",
       {"EDT REL MODE  TYP P  SOURCE IN",
        "001  005  VA1 C      01:00:00.00 01:00:01.00 01:00:00.00 01:00:01.00"},
       QUIL_SONY9000,
       -1,
       QERR_NONSTANDARD},
      {"notes only: unknown", {"THIS IS NOT A LIST", "NOR IS THIS"}, QUIL_UNKNOWN, 0, QERR_FORMAT},
      {"an empty file: unknown", {}, QUIL_UNKNOWN, 0, QERR_FORMAT},
  };
  return cases;
}

class EdlIoDetect : public IoTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(EdlIoDetect, ScoresTheFormat) {
  const DetectCase& c = GetParam();
  const std::string path = Scratch("list.edl");
  WriteFile(path, Join(c.lines));
  int32_t format = -1;
  int32_t disk = -1;
  EXPECT_EQ(c.result, Quil_GetFileType(path.c_str(), &format, &disk)) << c.what;
  EXPECT_EQ(c.public_format, format) << c.what;
  EXPECT_EQ(0, disk);

  Edl* list = nullptr;
  const int32_t r = Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP);
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  // A format whose reading handlers are built since is no longer refused.
  if (c.import_errnum == QERR_FORMAT &&
      CVT_Format_supported(UTIL_PublicToInternal(c.public_format)))
    return;
  EXPECT_EQ(c.import_errnum == 0 ? 0 : -1, r) << c.what;
  EXPECT_EQ(c.import_errnum, Quil_GetErrorNumber()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlIoDetect, ::testing::ValuesIn(DetectCases()),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

TEST_F(EdlIoReader, ForcedDetectionReadsAndEndsWithTheImport) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("list.edl");
  WriteFile(path, Join({"TITLE: A", Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00",
                                             "01:00:00:00", "01:00:01:00")}));
  Quil_OverrideEdlType(QUIL_CMX340);
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(EDL_CMX340, list->trans_rate);
  EXPECT_EQ(0, st.session.userSetEdlType);
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoReader, EventLineBeforeAnyTitleFails) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("list.edl");
  WriteFile(path, Join({Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                 "01:00:01:00")}));
  Quil_OverrideEdlType(QUIL_CMX3600);
  Edl* list = nullptr;
  EXPECT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(QERR_ENDOFLIST, Quil_GetErrorNumber());
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0, st.session.userSetEdlType);
}

// ---------------------------------------------------------------------------
// Reading events.
// ---------------------------------------------------------------------------

// The same list with every kind of line end reads the same events.
TEST_F(EdlIoReader, LineEndsDoNotChangeTheEvents) {
  const std::vector<std::string> lines = {
      "TITLE: ENDS", "FCM: NON-DROP FRAME",
      Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00"),
      "* A NOTE",
      Line3600(2, "006", "AA/V", "C", "02:00:00:00", "02:00:01:00", "01:00:01:00", "01:00:02:00")};
  std::vector<std::string> reference;
  for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join(lines, end));
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
    const auto events = DescribeList(list);
    EXPECT_EQ(2u, events.size());
    if (reference.empty()) reference = events;
    EXPECT_EQ(reference, events);
    Quil_ReleaseEDLMemory(&list);
  }
}

// A text list is 7-bit: characters beyond it (UTF-8 names) are reduced to 7 bits, and the notes
// of their lines say so. A byte that becomes a NUL is left out rather than ending the note; the
// same whether the file is read as it is or through its CR LF copy.
TEST_F(EdlIoReader, NotesOfEightBitLinesAreMarkedAndKeptWhole) {
  for (const char* end : {"\r\n", "\n"}) {
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join({"TITLE: NAMES", "FCM: NON-DROP FRAME",
                          Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                   "01:00:01:00"),
                          "* FROM CLIP NAME:  Caf\xC3\xA9 1",
                          Line3600(2, "006", "V", "C", "02:00:00:00", "02:00:01:00", "01:00:01:00",
                                   "01:00:02:00"),
                          "* FROM CLIP NAME: \xE2\x80\xA2"
                          "92PT-5*",
                          "* A PLAIN NOTE"},
                         end));
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
    ASSERT_NE(nullptr, list->first_note);
    EXPECT_EQ(0, list->first_note->eight_bit);
    const Edl_note* cafe = EventAt(list, 0)->first_note;
    ASSERT_NE(nullptr, cafe);
    EXPECT_STREQ("* FROM CLIP NAME:  CafC) 1\r\n", cafe->text);
    EXPECT_EQ(1, cafe->eight_bit);
    const Edl_note* bullet = EventAt(list, 1)->first_note;
    ASSERT_NE(nullptr, bullet);
    EXPECT_STREQ("* FROM CLIP NAME: b\"92PT-5*\r\n", bullet->text);
    EXPECT_EQ(1, bullet->eight_bit);
    ASSERT_NE(nullptr, bullet->next);
    EXPECT_STREQ("* A PLAIN NOTE\r\n", bullet->next->text);
    EXPECT_EQ(0, bullet->next->eight_bit);
    Quil_ReleaseEDLMemory(&list);
  }
}

// A text list leaves out bytes that reduce to a NUL or a DEL (0x80, 0x7F, 0xFF): a line of 300
// of them, longer than a line, is read to its line end and the list goes on. Where such a run
// takes the place of a timecode, the line is passed over by its number as any line whose
// timecodes do not read.
TEST_F(EdlIoReader, ALongRunOfLeftOutBytesEndsNoList) {
  for (const char byte : {'\x80', '\x7F', '\xFF'}) {
    const std::string run(300, byte);
    std::vector<std::string> lines = {"TITLE: LONG RUN", "FCM: NON-DROP FRAME"};
    for (int i = 1; i <= 6; ++i) {
      const std::string hour = "0" + std::to_string(i);
      char rec_in[16];
      char rec_out[16];
      std::snprintf(rec_in, sizeof rec_in, "01:00:%02d:00", 2 * (i - 1));
      std::snprintf(rec_out, sizeof rec_out, "01:00:%02d:00", 2 * i);
      lines.push_back(Line3600(i, ("A00" + std::to_string(i)).c_str(), "V", "C",
                               (hour + ":00:00:00").c_str(), (hour + ":00:02:00").c_str(), rec_in,
                               rec_out));
      if (i == 3) lines.push_back(run);
    }
    // Event 4 again, its record out a run of the bytes: line 7, the run's line counted.
    std::vector<std::string> unreadable = lines;
    unreadable[6] = lines[6].substr(0, lines[6].rfind(' ') + 1) + run;
    for (const auto& [list, events] : {std::pair{lines, std::vector<int>{1, 2, 3, 4, 5, 6}},
                                       std::pair{unreadable, std::vector<int>{1, 2, 3, 5, 6}}}) {
      const std::string path = Scratch("list.edl");
      WriteFile(path, Join(list));
      Edl* read = nullptr;
      ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &read, FCM_NONDROP))
          << static_cast<int>(byte & 0xFF) << " errnum " << Quil_GetErrorNumber();
      std::vector<int> numbers;
      for (const Edl* e = read->next; e != nullptr; e = e->next) numbers.push_back(e->event_num);
      EXPECT_EQ(events, numbers) << static_cast<int>(byte & 0xFF);
      const RefusedLine* passed = nullptr;
      const int32_t count = Quil_GetRefusedLines(&passed);
      if (events.size() == 6) {
        EXPECT_EQ(0, count);
      } else {
        ASSERT_EQ(1, count);
        EXPECT_EQ(7, passed[0].place.line);
        EXPECT_STREQ("THE LINE HAS NO RECORD OUT", passed[0].why);
      }
      Quil_ReleaseEDLMemory(&read);
    }
  }
}

// Timecode of a frame count at 30 frames a second, non-drop.
std::string TimecodeAt30(long frames) {
  char tc[16];
  std::snprintf(tc, sizeof tc, "%02ld:%02ld:%02ld:%02ld", frames / 108000 % 24, frames / 1800 % 60,
                frames / 30 % 60, frames % 30);
  return tc;
}

// A list of `count` (at most 15^3) one-second events, each on a tape of its own whose name
// differs from the others only in bytes that the 7-bit reading leaves out, so that every one of
// them reads as "RC01". The bytes are 0x90 to 0x9F but the end mark 0x9A: none of them is half of
// a marked line end either.
std::vector<std::string> ListOfReelsReadAlike(int count) {
  static constexpr char kLeftOut[] = "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9B\x9C\x9D\x9E\x9F";
  std::vector<std::string> lines = {"TITLE: ALIKE", "FCM: NON-DROP FRAME"};
  for (int i = 0; i < count; ++i) {
    std::string reel = "RC01";
    for (int v = i; reel.size() < 7; v /= 15) reel += kLeftOut[v % 15];
    const std::string rec_in = TimecodeAt30(108000L + 30L * i);
    const std::string rec_out = TimecodeAt30(108000L + 30L * (i + 1));
    lines.push_back(Line3600(i % 999 + 1, reel.c_str(), "V", "C", "02:00:00:00", "02:00:01:00",
                             rec_in.c_str(), rec_out.c_str()));
  }
  return lines;
}

// Tapes that read alike in 7 bits each keep a name of their own, and naming them apart tries a
// number of names in proportion to the tapes, not to their square.
TEST_F(EdlIoReader, ReelsThatReadAlikeAreNamedApartInProportionToTheList) {
  constexpr int kTapes = 3000;
  const std::string path = Scratch("alike.edl");
  WriteFile(path, Join(ListOfReelsReadAlike(kTapes)));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  std::set<std::string> names;
  int events = 0;
  for (const Edl* e = list->next; e != nullptr; e = e->next, ++events) {
    EXPECT_NE(0, e->flags & EDL_REEL_A_REDUCED) << e->reel_a;
    names.insert(e->reel_a);
  }
  EXPECT_EQ(kTapes, events);
  EXPECT_EQ(static_cast<std::size_t>(kTapes), names.size());
  EXPECT_EQ(1u, names.count("RC01"));
  EXPECT_EQ(1u, names.count("RC01_2"));
  EXPECT_EQ(1u, names.count("RC0_3000")) << "RC01 with the suffix _3000, cut to 8 characters";
  EXPECT_LE(QUIL_State().read.reduced_plan_cost.names_tried, 2u * kTapes);
  Quil_ReleaseEDLMemory(&list);
}

// The plan of reduced names is made only when an event needs it, and reads no more event lines
// than a list the reader takes may hold, however long the file runs on after the lines the read
// refuses.
TEST_F(EdlIoReader, ThePlanOfReducedNamesReadsNoFurtherThanTheRead) {
  const std::string path = Scratch("runs_on.edl");
  std::vector<std::string> lines = ListOfReelsReadAlike(20);
  WriteFile(path, Join(lines));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(20u, QUIL_State().read.reduced_plan_cost.lines);
  Quil_ReleaseEDLMemory(&list);

  // Eight-bit bytes in notes alone: no event needs a plan.
  WriteFile(path, Join({"TITLE: NOTES", "FCM: NON-DROP FRAME",
                        Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                 "01:00:01:00"),
                        "* FROM CLIP NAME: Caf\xC3\xA9"}));
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  EXPECT_EQ(0u, QUIL_State().read.reduced_plan_cost.lines);
  Quil_ReleaseEDLMemory(&list);

  // Twenty events, then lines that start as event lines and never read as one, far more than a
  // list may hold: the read refuses the list, and the plan stopped at what a read may take.
  const std::string unreadable = "1 RC\x80\x81\x82\x83";
  std::string bytes = Join(lines);
  for (int i = 0; i < 5 * QUIL_MAX_LIST_EVENTS; ++i) bytes += unreadable + "\r\n";
  WriteFile(path, bytes);
  EXPECT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_NE(0, Quil_GetErrorNumber());
  EXPECT_EQ(nullptr, list);
  EXPECT_LE(QUIL_State().read.reduced_plan_cost.lines,
            4u * static_cast<std::size_t>(QUIL_MAX_LIST_EVENTS));
}

TEST_F(EdlIoReader, LongNoteIsCutTo80Characters) {
  const std::string path = Scratch("list.edl");
  const std::string note = "* " + std::string(88, 'N');
  WriteFile(path, Join({"TITLE: NOTES", "FCM: NON-DROP FRAME",
                        Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                 "01:00:01:00"),
                        note}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  const Edl* e = EventAt(list, 0);
  ASSERT_NE(nullptr, e->first_note);
  EXPECT_EQ(note.substr(0, 80) + "\r\n", std::string(e->first_note->text));
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoReader, KeyJoinsItsBackgroundLeadIn) {
  const std::string path = Scratch("list.edl");
  WriteFile(
      path,
      Join({"TITLE: KEY", "FCM: NON-DROP FRAME",
            Line3600(2, "BL", "V", "C", "00:00:00:00", "00:00:01:00", "01:00:00:00", "01:00:01:00"),
            Line3600(2, "BL", "V", "K B", "00:00:01:00", "00:00:04:00", "01:00:01:00",
                     "01:00:04:00"),
            Line3600(2, "005", "V", "K    015", "00:10:00:00", "00:10:03:00", "01:00:01:00",
                     "01:00:04:00")}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  ASSERT_EQ(1, CountEvents(list));
  const Edl* e = EventAt(list, 0);
  EXPECT_EQ(EDL_KEY_BG, e->trans_type);
  EXPECT_STREQ("BL", e->reel_a);
  EXPECT_STREQ("005", e->reel_b);
  EXPECT_EQ(30, e->delay);  // the background lead-in's duration
  EXPECT_EQ(15, e->trans_rate);
  EXPECT_EQ(90, e->dur_a);
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoReader, FadedKeyWithLeadInReadsBackAsWritten) {
  // A faded key is written with its background lead-in; reading that list
  // must give the one faded key event back, not a cut and a bare key.
  const std::string path = Scratch("list.edl");
  WriteFile(
      path,
      Join({"TITLE: KEY", "FCM: NON-DROP FRAME",
            Line3600(2, "BL", "V", "C", "00:00:00:00", "00:00:01:00", "01:00:00:00", "01:00:01:00"),
            Line3600(2, "BL", "V", "K B", "00:00:01:00", "00:00:04:00", "01:00:01:00",
                     "01:00:04:00"),
            Line3600(2, "005", "V", "K    015", "00:10:00:00", "00:10:03:00", "01:00:01:00",
                     "01:00:04:00")}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  ASSERT_EQ(1, CountEvents(list));
  const_cast<Edl*>(EventAt(list, 0))->trans_type = EDL_KEY_BG_FADE;
  const std::string out = Scratch("faded.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);

  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &list, FCM_NONDROP));
  ASSERT_EQ(1, CountEvents(list));
  const Edl* e = EventAt(list, 0);
  EXPECT_EQ(EDL_KEY_BG_FADE, e->trans_type);
  EXPECT_EQ(30, e->delay);
  EXPECT_EQ(15, e->trans_rate);
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoReader, DuplicateReelOfATransitionIsReplaced) {
  struct Case {
    const char* reel;
    const char* reel_b;
    bool note;
  };
  const Case cases[] = {{"005", "B005", true}, {"AX", "AX", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, Quil_DupeReelReplacement("B005"));
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join({"TITLE: DUPE", "FCM: NON-DROP FRAME",
                          Line3600(1, c.reel, "V", "C", "00:10:00:00", "00:10:00:00", "01:00:00:00",
                                   "01:00:00:00"),
                          Line3600(1, c.reel, "V", "D    030", "00:20:00:00", "00:20:02:00",
                                   "01:00:00:00", "01:00:02:00")}));
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
    const Edl* e = EventAt(list, 0);
    EXPECT_EQ(EDL_DISSOLVE, e->trans_type);
    EXPECT_STREQ(c.reel_b, e->reel_b) << c.reel;
    EXPECT_EQ(c.note, e->first_note != nullptr) << c.reel;
    if (c.note && e->first_note != nullptr) {
      EXPECT_STREQ("** ILLEGAL DUPLICATE REEL NAME FOUND:      005 HAS BEEN REPLACED.\r\n",
                   e->first_note->text);
    }
    Quil_ReleaseEDLMemory(&list);
  }
}

// A title without an FCM line: the list takes the caller's default mode, and
// is written back with its title and an FCM line, reading the same again.
TEST_F(EdlIoReader, TitleWithoutFcmTakesTheDefaultMode) {
  for (int32_t mode : {FCM_DROP, FCM_NONDROP}) {
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join({"TITLE: OPEN MODE",
                          Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                   "01:00:01:00"),
                          Line3600(2, "006", "V", "C", "01:10:00:00", "01:10:01:00", "01:01:00:00",
                                   "01:01:01:00")}));
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, mode));
    EXPECT_EQ(0u, list->flags & EDL_DELETED);
    EXPECT_EQ(mode, list->record_fcm);
    const auto events = DescribeList(list);
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      EXPECT_EQ(mode, e->record_fcm);
      EXPECT_EQ(mode, EDL_GetFcmA(e));
    }
    const std::string out = Scratch("out.edl");
    ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0));
    Quil_ReleaseEDLMemory(&list);
    const std::string written = ReadFile(out);
    EXPECT_EQ(0u, written.find("TITLE: OPEN MODE\r\n"));
    EXPECT_NE(std::string::npos,
              written.find(mode == FCM_DROP ? "FCM: DROP FRAME\r\n" : "FCM: NON-DROP FRAME\r\n"));
    Edl* again = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP));
    EXPECT_EQ(events, DescribeList(again));
    Quil_ReleaseEDLMemory(&again);
  }
}

// Up to five event lines whose timecodes do not convert are skipped, and the
// events they were building are gone; the sixth fails the read with 104.
TEST_F(EdlIoReader, BadTimecodeLinesAreSkippedWithoutHalfBuiltEvents) {
  EngineState& st = QUIL_State();
  // `bad` lines that do not convert: the first is side B of a dissolve (whose
  // good side A goes with it), the others plain cuts.
  auto list_with = [&](int bad) {
    std::vector<std::string> lines = {
        "TITLE: BAD", "FCM: NON-DROP FRAME",
        Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00")};
    if (bad > 0) {
      lines.push_back(Line3600(20, "007", "V", "C", "02:00:00:00", "02:00:00:00", "01:00:01:00",
                               "01:00:01:00"));
      lines.push_back(Line3600(20, "009", "V", "D    010", "04:00:00:00", "04:00:01:00",
                               "01:00:01:00", "01:00:61:00"));
    }
    for (int i = 1; i < bad; ++i) {
      lines.push_back(Line3600(10 + i, "066", "V", "C", "01:99:00:00", "01:00:01:00", "01:00:01:00",
                               "01:00:02:00"));
    }
    lines.push_back(
        Line3600(30, "008", "V", "C", "03:00:00:00", "03:00:01:00", "01:00:01:00", "01:00:02:00"));
    return lines;
  };
  for (int bad : {0, 1, 2, 5}) {
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join(list_with(bad)));
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP))
        << bad << " errnum " << Quil_GetErrorNumber();
    std::vector<int> numbers;
    for (const Edl* e = list->next; e != nullptr; e = e->next) {
      numbers.push_back(e->event_num);
      EXPECT_EQ(EDL_CUT, e->trans_type) << "event " << e->event_num;
      EXPECT_EQ(30, e->dur_a) << "event " << e->event_num;
    }
    EXPECT_EQ((std::vector<int>{1, 30}), numbers) << bad;
    EXPECT_EQ(list->next->next, st.list.tail_rec);
    Quil_ReleaseEDLMemory(&list);
  }
  for (int bad : {6, 7}) {
    const std::string path = Scratch("list.edl");
    WriteFile(path, Join(list_with(bad)));
    Edl* list = nullptr;
    EXPECT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
    EXPECT_EQ(QERR_BADTIMECODE, Quil_GetErrorNumber());
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(nullptr, st.list.head_rec);
  }
}

TEST_F(EdlIoReader, OrdinalsFollowReadingOrder) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("list.edl");
  WriteFile(
      path,
      Join(
          {"TITLE: ORDER", "FCM: NON-DROP FRAME",
           Line3600(7, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:05:00", "01:00:06:00"),
           Line3600(3, "006", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00", "01:00:01:00"),
           Line3600(5, "007", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:02:00",
                    "01:00:03:00")}));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(0, list->ordinal);
  int16_t expected = 1;
  for (const Edl* e = list->next; e != nullptr; e = e->next) EXPECT_EQ(expected++, e->ordinal);
  EXPECT_EQ(7, st.read.mn_highest_event);
  Quil_ReleaseEDLMemory(&list);
}

// ---------------------------------------------------------------------------
// The import call.
// ---------------------------------------------------------------------------
TEST_F(EdlIoReader, ImportRefusesBadArguments) {
  EngineState& st = QUIL_State();
  const std::string sample = SamplePath("otio__avid_example.edl");
  const std::string missing = Scratch("missing.edl");
  const std::string long_path = "/" + std::string(300, 'x') + ".edl";
  struct Case {
    const char* what;
    const char* path;
    bool out;
    int32_t fcm;
    int16_t errnum;
  };
  const Case cases[] = {
      {"default mode 2", sample.c_str(), true, 2, QERR_BADFCM},
      {"negative default mode", sample.c_str(), true, -1, QERR_BADFCM},
      {"no path", nullptr, true, FCM_NONDROP, QERR_NOINPUT},
      {"no list pointer", sample.c_str(), false, FCM_NONDROP, QERR_NOINPUT},
      {"a file that does not exist", missing.c_str(), true, FCM_NONDROP, QERR_OPENLIST},
      {"a path longer than a volume takes", long_path.c_str(), true, FCM_NONDROP, QERR_OPENLIST},
  };
  for (const Case& c : cases) {
    Edl* list = nullptr;
    EXPECT_EQ(-1, Quil_ImportEDL(c.path, c.out ? &list : nullptr, c.fcm)) << c.what;
    EXPECT_EQ(c.errnum, Quil_GetErrorNumber()) << c.what;
    EXPECT_EQ(nullptr, list) << c.what;
    EXPECT_EQ(nullptr, st.read.infile) << c.what;
  }
}

// Two imports: the first list stays with its holder, untouched.
TEST_F(EdlIoReader, SecondImportLeavesTheFirstListToItsHolder) {
  EngineState& st = QUIL_State();
  Edl* first = nullptr;
  Edl* second = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath("otio__cdl.edl").c_str(), &first, FCM_NONDROP));
  const auto before = DescribeList(first);
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath("otio__gap_test.edl").c_str(), &second, FCM_NONDROP));
  EXPECT_EQ(second, st.list.head_rec);
  EXPECT_EQ(before, DescribeList(first));
  Quil_ReleaseEDLMemory(&first);
  Quil_ReleaseEDLMemory(&second);
  EXPECT_EQ(nullptr, st.list.head_rec);
}

// Memory running out at any allocation of an import: -1 with errnum 2, no
// list left behind (the fixture's check finds no live block).
TEST_F(EdlIoReader, OutOfMemoryAtAnyPointOfAnImport) {
  const std::string path = SamplePath("otio__transition_duration.edl");
  Edl* list = nullptr;
  kv_test::FaultSweep sweep;
  sweep.body = [&] { return Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (run.ok) return;
    // Memory (2), a record that could not be made (8), or the volume layer
    // failing to build its catalogue (24).
    const int16_t e = Quil_GetErrorNumber();
    EXPECT_TRUE(e == QERR_NOMEMORY || e == QERR_NOBLOCK || e == QERR_OPENLIST) << e;
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(nullptr, QUIL_State().list.head_rec);
    EXPECT_EQ(nullptr, QUIL_State().read.infile);
  };
  sweep.cleanup = [&] { Quil_ReleaseEDLMemory(&list); };
  sweep.untouched = {path};
  edl_test::EachRunInItsOwnState(sweep);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
}

// The engine's own import reads a list without CR LF line ends through a
// copy, which it removes.
TEST_F(EdlIoReader, InternalImportReadsThroughARemovedCopy) {
  EngineState& st = QUIL_State();
  const std::string tmp = Scratch("tmp");
  std::filesystem::create_directories(tmp);
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string path = Scratch("lf.edl");
  WriteFile(path, Join({"TITLE: LF", "FCM: NON-DROP FRAME",
                        Line3600(1, "005", "V", "C", "01:00:00:00", "01:00:01:00", "01:00:00:00",
                                 "01:00:01:00")},
                       "\n"));
  st.err.errnum = 0;
  EXPECT_EQ(0, IO_ImportEDL(st, path.c_str(), FCM_NONDROP));
  EXPECT_EQ(1, CountEvents(st.list.head_rec));
  EXPECT_FALSE(QUIL_CurrentListIsCallers());
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_EQ("TITLE: LF\n", ReadFile(path).substr(0, 10)) << "the input stays as it was";
  QUIL_LeaveCurrentList();
  if (old_tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
