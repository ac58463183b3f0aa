// A refused list keeps its error number, and the debug text tells where the
// refusal happened: the line of the list file with its first characters, or
// the event of a list in memory.
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "tests/edl/engine/io_test_util.h"

namespace {

using namespace edl_io_test;

// A CMX 3600 event line of one second at record time 01:00:01:00.
std::string Event(int num, const char* reel, const char* trans) {
  char line[128];
  std::snprintf(line, sizeof line,
                "%03d  %-8s V     %-8s 02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00", num, reel,
                trans);
  return line;
}

// A cut of one second from 01:00:00:00 at record time `second`.
std::string Cut(int num, int second) {
  char rec_in[32];
  char rec_out[32];
  std::snprintf(rec_in, sizeof rec_in, "01:00:%02d:00", second);
  std::snprintf(rec_out, sizeof rec_out, "01:00:%02d:00", second + 1);
  char line[128];
  std::snprintf(line, sizeof line, "%03d  %-8s V     C        01:00:00:00 01:00:01:00 %s %s", num,
                "005", rec_in, rec_out);
  return line;
}

// An event line of number `num`: the number, then the rest of the line.
std::string Numbered(int num, const char* rest) {
  char line[128];
  std::snprintf(line, sizeof line, "%03d  %s", num, rest);
  return line;
}

// An event line whose source in does not convert.
std::string BadTimecode(int num) {
  return Numbered(num, "066      V     C        01:99:00:00 01:00:01:00 01:00:01:00 01:00:02:00");
}

// A black event on no channel whose record out comes before its record in, as other systems
// write them (a record out of zero).
std::string EndsBeforeItStarts(int num) {
  return Numbered(num, "BL       NONE  C        00:00:00:00 00:00:00:03 00:00:48:15 00:00:00:00");
}

std::string DebugText() {
  std::string all;
  for (const std::string& line : kv::core::DebugLog()) all += line + "\n";
  return all;
}

struct RefusalCase {
  const char* what;
  std::string bytes;
  int16_t errnum;
  int32_t line;
  std::string text;  // the first characters the place shows
};

std::string Lines(const std::vector<std::string>& lines, const char* end) {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

std::vector<std::string> SixBadTimecodes() {
  std::vector<std::string> lines = {"TITLE: BAD", "FCM: NON-DROP FRAME", Cut(1, 0)};
  for (int i = 0; i < 6; ++i) lines.push_back(BadTimecode(10 + i));
  lines.push_back(Cut(30, 2));
  return lines;
}

const std::vector<RefusalCase>& RefusalCases() {
  static const std::vector<RefusalCase> cases = {
      // The sixth line whose timecodes do not convert is the one the read
      // stops at (the five before it are skipped).
      {"timecodes that do not convert, CR LF", Lines(SixBadTimecodes(), "\r\n"), QERR_BADTIMECODE,
       9, BadTimecode(15).substr(0, ERR_PLACE_TEXT)},
      // A file without CR LF is read through a copy; its lines are still
      // counted as the user sees them.
      {"timecodes that do not convert, LF only", Lines(SixBadTimecodes(), "\n"), QERR_BADTIMECODE,
       9, BadTimecode(15).substr(0, ERR_PLACE_TEXT)},
      {"blank lines before the bad ones count", "\r\n\r\n" + Lines(SixBadTimecodes(), "\r\n"),
       QERR_BADTIMECODE, 11, BadTimecode(15).substr(0, ERR_PLACE_TEXT)},
      // The last line ends with the file.
      {"the last line, without a line end",
       [] {
         std::string s = Lines(SixBadTimecodes(), "\r\n");
         const std::string last = Cut(30, 2) + "\r\n";
         s.resize(s.size() - last.size());
         s.resize(s.size() - 2);  // the sixth bad line loses its line end
         return s;
       }(),
       QERR_BADTIMECODE, 9, BadTimecode(15).substr(0, ERR_PLACE_TEXT)},
      // A control character in the line is shown as '?'.
      {"a control character is shown as ?",
       [] {
         std::vector<std::string> lines = SixBadTimecodes();
         lines[8][5] = '\x01';
         return Lines(lines, "\r\n");
       }(),
       QERR_BADTIMECODE, 9,
       [] {
         std::string t = BadTimecode(15).substr(0, ERR_PLACE_TEXT);
         t[5] = '?';
         return t;
       }()},
      // A split announced before the list has a title.
      {"a split note before the title",
       Lines({"SPLIT:   AUDIO DELAY=  00:00:00:05", Cut(1, 0), "TITLE: LATE"}, "\r\n"), QERR_FORMAT,
       1, "SPLIT:   AUDIO DELAY=  00:00:00:05"},
  };
  return cases;
}

class RefusedListPlace : public IoTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedListPlace, TellsTheLineAndItsFirstCharacters) {
  EngineState& st = QUIL_State();
  const RefusalCase& c = GetParam();
  const std::string path = Scratch("list.edl");
  WriteFile(path, c.bytes);
  kv::core::ClearDebugLog();
  Edl* list = nullptr;
  EXPECT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << c.what;
  EXPECT_EQ(nullptr, list) << c.what;
  EXPECT_EQ(c.errnum, Quil_GetErrorNumber()) << c.what;
  EXPECT_EQ(c.line, ERR_Place(st).line) << c.what;
  EXPECT_EQ(-1, ERR_Place(st).event) << c.what;
  EXPECT_EQ(c.text, ERR_Place(st).text) << c.what;
  // The caller is told the same place.
  ErrorPlace told{};
  ASSERT_EQ(0, Quil_GetErrorPlace(&told)) << c.what;
  EXPECT_EQ(c.line, told.line) << c.what;
  EXPECT_EQ(-1, told.event) << c.what;
  EXPECT_EQ(c.text, told.text) << c.what;
  const std::string expected = "E EDL list " + path + " refused (error " +
                               std::to_string(c.errnum) + ") at line " + std::to_string(c.line) +
                               ": " + c.text + "\n";
  EXPECT_EQ(expected, DebugText()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedListPlace, ::testing::ValuesIn(RefusalCases()));

using RefusedListPlaceTest = IoTest;

// A list that reads names no place, and a later call forgets the place of an
// earlier refusal.
TEST_F(RefusedListPlaceTest, AListThatReadsNamesNoPlace) {
  EngineState& st = QUIL_State();
  const std::string bad = Scratch("bad.edl");
  WriteFile(bad, Lines(SixBadTimecodes(), "\r\n"));
  Edl* list = nullptr;
  ASSERT_EQ(-1, Quil_ImportEDL(bad.c_str(), &list, FCM_NONDROP));
  ASSERT_EQ(9, ERR_Place(st).line);

  const std::string good = Scratch("good.edl");
  WriteFile(good, Lines({"TITLE: GOOD", "FCM: NON-DROP FRAME", Cut(1, 0), Cut(2, 1)}, "\r\n"));
  kv::core::ClearDebugLog();
  ASSERT_EQ(0, Quil_ImportEDL(good.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(0, ERR_Place(st).line);
  EXPECT_EQ(-1, ERR_Place(st).event);
  EXPECT_STREQ("", ERR_Place(st).text);
  EXPECT_EQ("", DebugText());
  ErrorPlace told{};
  EXPECT_EQ(-1, Quil_GetErrorPlace(&told));
  EXPECT_EQ(0, Quil_GetRefusedLines(nullptr));
  Quil_ReleaseEDLMemory(&list);
}

// The line reader answers a line without a line end only while no error
// is left set: a skipped line must leave none behind, or the last line of a
// file that does not end with a line end is lost.
TEST_F(RefusedListPlaceTest, TheLastLineIsReadAfterASkippedOne) {
  const std::string path = Scratch("list.edl");
  WriteFile(path, Lines({"TITLE: LAST", "FCM: NON-DROP FRAME", Cut(1, 0), BadTimecode(2)}, "\r\n") +
                      Cut(3, 2));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << Quil_GetErrorNumber();
  std::vector<int> numbers;
  for (const Edl* e = list->next; e != nullptr; e = e->next) numbers.push_back(e->event_num);
  EXPECT_EQ((std::vector<int>{1, 3}), numbers);
  Quil_ReleaseEDLMemory(&list);
}

// A transition from a reel to the same reel refuses the list at its event.
TEST_F(RefusedListPlaceTest, ADuplicateReelTellsTheEventAndTheReel) {
  EngineState& st = QUIL_State();
  const std::string path = Scratch("dupe.edl");
  WriteFile(path, Lines({"TITLE: DUPE", "FCM: NON-DROP FRAME", Cut(1, 0), Event(2, "007", "C"),
                         Event(2, "007", "D    010")},
                        "\r\n"));
  kv::core::ClearDebugLog();
  EXPECT_EQ(-1, Quil_DupeReelConflictCheck(path.c_str(), nullptr));
  EXPECT_EQ(QERR_NONSTANDARD, Quil_GetErrorNumber());
  EXPECT_EQ(0, ERR_Place(st).line);
  EXPECT_EQ(2, ERR_Place(st).event);
  EXPECT_STREQ("REEL 007 ON BOTH SIDES OF THE TRANSITION", ERR_Place(st).text);
  ErrorPlace told{};
  ASSERT_EQ(0, Quil_GetErrorPlace(&told));
  EXPECT_EQ(0, told.line);
  EXPECT_EQ(2, told.event);
  EXPECT_STREQ("REEL 007 ON BOTH SIDES OF THE TRANSITION", told.text);
  EXPECT_EQ("E EDL list refused (error 147) at event 2: REEL 007 ON BOTH SIDES OF THE TRANSITION\n",
            DebugText());
}

// An event line that cannot be read is passed over, and the read goes on;
// the caller is told each one: its line, its event, its characters, why, and
// its record times where they read.
struct PassedOverCase {
  const char* what;
  int standard;      // the video standard the list is read at
  std::string line;  // event 2, between two cuts
  int16_t errnum;    // why, as an error number
  const char* why;
  int32_t record_in;
  int32_t record_out;
};

const PassedOverCase kPassedOverCases[] = {
    {"a source out past its seconds", 0,
     "002  066      V     C        01:00:00:00 01:00:99:00 01:00:01:00 01:00:02:00",
     QERR_BADTIMECODE, "SOURCE OUT 01:00:99:00 IS NOT A TIMECODE", 108030, 108060},
    {"fields that do not parse", 0, "002  066      V     C", QERR_BADTIMECODE,
     "THE LINE HAS NO SOURCE IN", -1, -1},
    {"a record in past the last hour of the day", 0,
     "002  066      V     C        01:00:00:00 01:00:01:00 25:00:01:00 25:00:02:00",
     QERR_BADTIMECODE, "RECORD IN 25:00:01:00 IS PAST 23:59:59:29", -1, -1},
    // 25 frames is one more than a second holds at 25 fps.
    {"frames past the rate", 1,
     "002  066      V     C        01:00:00:00 01:00:00:25 01:00:01:00 01:00:02:00",
     QERR_BADTIMECODE, "SOURCE OUT 01:00:00:25 HAS MORE FRAMES THAN ITS RATE", 90025, 90050},
    {"a record out that is no timecode", 0,
     "002  066      V     C        01:00:00:00 01:00:01:00 01:00:01:00 AA:BB:CC:DD",
     QERR_BADTIMECODE, "RECORD OUT AA:BB:CC:DD IS NOT A TIMECODE", 108030, -1},
    // An event that ends before it starts is no event: marked at its record in, without a length.
    // Its timecodes read: it is no unreadable line.
    {"a record out before its record in", 0,
     "002  066      V     C        01:00:00:00 01:00:02:00 01:00:04:00 01:00:02:00",
     QERR_ENDSBEFORESTART, "RECORD OUT 01:00:02:00 IS BEFORE RECORD IN 01:00:04:00", 108120, -1},
};

class PassedOverLine : public IoTest, public ::testing::WithParamInterface<PassedOverCase> {};

TEST_P(PassedOverLine, ReachesTheCallerWithItsPlaceAndWhy) {
  const PassedOverCase& c = GetParam();
  ASSERT_EQ(0, Quil_SetSystemStandard(c.standard));
  const std::string path = Scratch("list.edl");
  WriteFile(path, Lines({"TITLE: PASSED OVER", "FCM: NON-DROP FRAME", Cut(1, 0), c.line, Cut(3, 2)},
                        "\r\n"));
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP)) << c.what;
  const RefusedLine* lines = nullptr;
  ASSERT_EQ(1, Quil_GetRefusedLines(&lines)) << c.what;
  EXPECT_EQ(4, lines[0].place.line) << c.what;
  EXPECT_EQ(2, lines[0].place.event) << c.what;
  EXPECT_EQ(c.line.substr(0, ERR_PLACE_TEXT), lines[0].place.text) << c.what;
  EXPECT_EQ(c.errnum, lines[0].errnum) << c.what;
  EXPECT_STREQ(c.why, lines[0].why) << c.what;
  EXPECT_EQ(c.record_in, lines[0].record_in) << c.what;
  EXPECT_EQ(c.record_out, lines[0].record_out) << c.what;
  std::vector<int> numbers;
  for (const Edl* e = list->next; e != nullptr; e = e->next) numbers.push_back(e->event_num);
  EXPECT_EQ((std::vector<int>{1, 3}), numbers) << c.what;
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PassedOverLine, ::testing::ValuesIn(kPassedOverCases));

// Of six lines that cannot be read, the five the read passed over are told
// as such and the sixth, which failed the read, as its place.
TEST_F(RefusedListPlaceTest, TheLinesPassedOverBeforeARefusalAreToldToo) {
  const std::string path = Scratch("bad.edl");
  WriteFile(path, Lines(SixBadTimecodes(), "\r\n"));
  Edl* list = nullptr;
  ASSERT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  const RefusedLine* lines = nullptr;
  ASSERT_EQ(5, Quil_GetRefusedLines(&lines));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(4 + i, lines[i].place.line);
    EXPECT_EQ(10 + i, lines[i].place.event);
    EXPECT_STREQ("SOURCE IN 01:99:00:00 IS NOT A TIMECODE", lines[i].why);
  }
  ErrorPlace told{};
  ASSERT_EQ(0, Quil_GetErrorPlace(&told));
  EXPECT_EQ(9, told.line);
  // The sixth is told as the lines passed over are: its line, event and why.
  RefusedLine sixth{};
  ASSERT_EQ(0, Quil_GetRefusingLine(&sixth));
  EXPECT_EQ(9, sixth.place.line);
  EXPECT_EQ(15, sixth.place.event);
  EXPECT_EQ(QERR_BADTIMECODE, sixth.errnum);
  EXPECT_STREQ("SOURCE IN 01:99:00:00 IS NOT A TIMECODE", sixth.why);
  // The next public call forgets it, as it forgets the place.
  Edl* good = nullptr;
  WriteFile(path, Lines({"TITLE: GOOD", "FCM: NON-DROP FRAME", Cut(1, 0)}, "\r\n"));
  ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &good, FCM_NONDROP));
  EXPECT_EQ(-1, Quil_GetRefusingLine(&sixth));
  Quil_ReleaseEDLMemory(&good);
}

// A black event whose record out comes before its record in has timecodes that read: however
// many a list holds, they are passed over without counting against the five unreadable lines,
// and the read refuses only at the sixth line whose timecodes do not read.
TEST_F(RefusedListPlaceTest, EventsEndingBeforeTheyStartAreNoUnreadableLines) {
  for (const int unreadable : {5, 6}) {
    std::vector<std::string> lines = {"TITLE: EARLY ENDS", "FCM: NON-DROP FRAME", Cut(1, 0)};
    for (int i = 0; i < 8; ++i) lines.push_back(EndsBeforeItStarts(10 + i));
    for (int i = 0; i < unreadable; ++i) lines.push_back(BadTimecode(20 + i));
    for (int i = 0; i < 8; ++i) lines.push_back(EndsBeforeItStarts(40 + i));
    lines.push_back(Cut(50, 2));
    const std::string path = Scratch("early.edl");
    WriteFile(path, Lines(lines, "\r\n"));
    Edl* list = nullptr;
    const int32_t read = Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP);
    const RefusedLine* passed = nullptr;
    const int32_t count = Quil_GetRefusedLines(&passed);
    std::vector<int16_t> why;
    for (int32_t i = 0; i < count; ++i) why.push_back(passed[i].errnum);
    std::vector<int16_t> expected(8, QERR_ENDSBEFORESTART);
    expected.insert(expected.end(), 5, QERR_BADTIMECODE);
    if (unreadable == 5) {
      ASSERT_EQ(0, read) << Quil_GetErrorNumber();
      expected.insert(expected.end(), 8, QERR_ENDSBEFORESTART);
      EXPECT_EQ(expected, why);
      EXPECT_EQ(4, passed[0].place.line);
      EXPECT_EQ(10, passed[0].place.event);
      EXPECT_STREQ("RECORD OUT 00:00:00:00 IS BEFORE RECORD IN 00:00:48:15", passed[0].why);
      std::vector<int> numbers;
      for (const Edl* e = list->next; e != nullptr; e = e->next) numbers.push_back(e->event_num);
      EXPECT_EQ((std::vector<int>{1, 50}), numbers);
      Quil_ReleaseEDLMemory(&list);
    } else {
      EXPECT_EQ(-1, read);
      EXPECT_EQ(QERR_BADTIMECODE, Quil_GetErrorNumber());
      EXPECT_EQ(expected, why);
      RefusedLine sixth{};
      ASSERT_EQ(0, Quil_GetRefusingLine(&sixth));
      EXPECT_EQ(4 + 8 + 5, sixth.place.line);
      EXPECT_EQ(25, sixth.place.event);
      EXPECT_STREQ("SOURCE IN 01:99:00:00 IS NOT A TIMECODE", sixth.why);
    }
  }
}

// A list passes over no more lines than it may hold events: the next one refuses it as a list
// over the event limit, at that line. The lines are counted once, not from the start of the file
// for every line passed over.
TEST_F(RefusedListPlaceTest, LinesPassedOverAreBoundedByTheEventLimit) {
  std::string text = Lines({"TITLE: EARLY ENDS", "FCM: NON-DROP FRAME", Cut(1, 0)}, "\r\n");
  for (int32_t i = 0; i <= QUIL_MAX_LIST_EVENTS; ++i)
    text += EndsBeforeItStarts(2 + i % 998) + "\r\n";
  const std::string path = Scratch("many.edl");
  WriteFile(path, text);
  Edl* list = nullptr;
  EXPECT_EQ(-1, Quil_ImportEDL(path.c_str(), &list, FCM_NONDROP));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  EXPECT_EQ(QUIL_MAX_LIST_EVENTS, Quil_GetRefusedLines(nullptr));
  ErrorPlace told{};
  ASSERT_EQ(0, Quil_GetErrorPlace(&told));
  EXPECT_EQ(3 + QUIL_MAX_LIST_EVENTS + 1, told.line);
}

}  // namespace
