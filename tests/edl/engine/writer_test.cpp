// The list writer and the public export: golden lists, the event limit and
// its cut, renumbering, refused formats, and the caller's ownership of the
// list it hands in.

#include <algorithm>
#include <filesystem>
#include <set>

#include "edl/engine/engine_state.h"
#include "edl/engine/sort.h"
#include "edl/engine/volume.h"
#include "tests/edl/engine/io_test_util.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using namespace edl_io_test;

// A list of n cuts built the way a caller builds one, read as `read_as`.
// Event i lies at record second i; its number is i; it uses reel i % reels + 1.
Edl* BuildList(int n, int_Edltype read_as = EDL_CMX3600, int reels = 999) {
  EngineState& st = QUIL_State();
  QUIL_LeaveCurrentList();
  Edl* t = NewList("TITLE: BUILT", FCM_NONDROP, read_as);
  for (int i = 1; i <= n; ++i) {
    Edl* e = Add_event(st);
    e->event_num = static_cast<int16_t>(i);
    e->ordinal = static_cast<int16_t>(i);
    std::snprintf(e->reel_a, sizeof e->reel_a, "%03d", i % reels % 999 + 1);
    e->flags |= EDL_TRACK_V;
    e->src_in_a = 216000 + 30 * i;
    e->rec_in_a = 108000 + 30 * i;
    e->dur_a = 30;
    e->record_fcm = FCM_NONDROP;
    EDL_SetFcmA(e, FCM_NONDROP);
  }
  // The caller holds it from here on.
  QUIL_SetCurrentList(t, true);
  return t;
}

// Event lines of a written CMX list (the lines that begin with a digit).
int EventLines(const std::string& text) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    if (std::isdigit(static_cast<unsigned char>(text[start]))) ++n;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return n;
}

using EdlIoWriter = IoTest;

// ---------------------------------------------------------------------------
// Golden lists.
// ---------------------------------------------------------------------------

// Every kind of CMX event (cut, tracks, dissolve, wipe, key with its
// background, audio split, audio 3 and 4, recorded edit, speed change, notes,
// FCM change) read, written byte for byte, and read back the same.
TEST_F(EdlIoWriter, KindsOfEventsWriteTheirGoldenLists) {
  struct Case {
    int32_t format;
    const char* golden;
  };
  const Case cases[] = {{QUIL_CMX3600, "kinds_3600.edl"}, {QUIL_CMX340, "kinds_340.edl"}};
  for (const Case& c : cases) {
    Edl* list = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(DataPath("kinds.edl").c_str(), &list, FCM_NONDROP));
    ASSERT_EQ(10, CountEvents(list));
    const auto events = DescribeWrittenList(list);
    const std::string out = Scratch(c.golden);
    ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, c.format, 0)) << Quil_GetErrorNumber();
    Quil_ReleaseEDLMemory(&list);
    const std::string written = ReadFile(out);
    ExpectGolden(c.golden, written);
    // The CMX trailer.
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string("\x1A\x1A\0\0", 4), written.substr(written.size() - 4));
    if (c.format == QUIL_CMX3600) {
      Edl* again = nullptr;
      ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP));
      EXPECT_EQ(events, DescribeWrittenList(again));
      Quil_ReleaseEDLMemory(&again);
    }
  }
}

// A Sony list: even parity in bit 7 of every character, line ends 8D 0A 0F,
// and the Sony trailer.
TEST_F(EdlIoWriter, SonyListCarriesParityAndItsTrailer) {
  Edl* list = BuildList(3);
  const std::string out = Scratch("sony.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_SONY5000, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  const std::string written = ReadFile(out);
  std::string trailer;
  for (int i = 0; i < 12; ++i) trailer += "\x8D\x0A\x0F";
  trailer += std::string(100, '\0') + "\x1A";
  ASSERT_GT(written.size(), trailer.size());
  EXPECT_EQ(trailer, written.substr(written.size() - trailer.size()));
  const std::string body = written.substr(0, written.size() - trailer.size());
  int lines = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == 0x0A) {
      // A line feed is written bare, after its 8D and before a 0F.
      EXPECT_EQ(0x8D, static_cast<unsigned char>(body[i - 1])) << i;
      EXPECT_EQ(0x0F, static_cast<unsigned char>(body[i + 1])) << i;
      ++lines;
      continue;
    }
    if (c == 0x0F || c == 0x00) continue;
    EXPECT_EQ(0, __builtin_popcount(c) % 2) << "odd parity at " << i;
  }
  EXPECT_GT(lines, 3);
}

// ---------------------------------------------------------------------------
// Event limit.
// ---------------------------------------------------------------------------
struct LimitCase {
  const char* what;
  int events;
  int_Edltype read_as;
  int32_t format;
  int32_t split;
  int32_t result;
  int written;
  int overflow;
};

constexpr LimitCase kLimits[] = {
    {"exactly the limit", 999, EDL_CMX3600, QUIL_CMX3600, 1, 0, 999, 0},
    {"one over the limit", 1000, EDL_CMX3600, QUIL_CMX3600, 1, -1, 999, 1},
    {"over the limit without splitting", 1000, EDL_CMX3600, QUIL_CMX3600, 0, 0, 1000, 0},
    {"CMX 340 with two parts over", 2000, EDL_CMX340, QUIL_CMX340, 1, -1, 999, 1001},
    // Read in a format of limit 9999 (the reserved one; the GVG and Sony
    // readers come later), written as CMX 3600: the target's limit holds.
    {"limit of the target, not of the format read", 1500, EDL_RESERVED, QUIL_CMX3600, 1, -1, 999,
     501},
};

class EdlIoLimit : public IoTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EdlIoLimit, CutsAtTheTargetsLimit) {
  const LimitCase& c = GetParam();
  // CMX 340 tells 253 reels apart.
  Edl* list = BuildList(c.events, c.read_as, c.format == QUIL_CMX340 ? 253 : 999);
  const std::string out = Scratch("list.edl");
  EXPECT_EQ(c.result, Quil_ExportEDL(out.c_str(), list, c.format, c.split)) << c.what;
  EXPECT_EQ(c.result == 0 ? 0 : QERR_TOOMANYEVENTS, Quil_GetErrorNumber()) << c.what;
  const std::string written = ReadFile(out);
  EXPECT_EQ(c.written, EventLines(written)) << c.what;
  EXPECT_EQ(std::string("\x1A\x1A\0\0", 4), written.substr(written.size() - 4))
      << "the part is complete";
  EXPECT_EQ(c.written, CountEvents(list));
  int n = 0;
  for (const Edl* e = list->overflow; e != nullptr; e = e->next) {
    ++n;
    EXPECT_EQ(n, e->event_num);
    EXPECT_EQ(n, e->ordinal);
  }
  EXPECT_EQ(c.overflow, n) << c.what;
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Lists, EdlIoLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return kv_test::FieldName(info.param.what); });

// A Sony format that numbers its events with three digits cannot write event
// 1,000: without splitting such a list is refused before any file is made
// (where events from 1,000 on would have been written as a list that reads
// back wrong or not at all, and the call answered 0); with splitting it is
// written as parts whose events read back numbered 1, 2, ... in the list's
// order.
class EdlIoThreeDigits : public IoTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EdlIoThreeDigits, RefusesWithoutSplittingAndSplitsWithIt) {
  const int32_t format = GetParam();
  constexpr int kEvents = 1200;
  // As many reels as every one of these formats tells apart.
  Edl* list = BuildList(kEvents, EDL_CMX3600, 200);
  const std::string out = Scratch("whole.edl");
  const std::string old = "the list written before\r\n";
  WriteFile(out, old);
  EXPECT_EQ(-1, Quil_ExportEDL(out.c_str(), list, format, 0));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  EXPECT_EQ(old, ReadFile(out)) << "the file it was to replace stays as it was";
  EXPECT_EQ(kEvents, CountEvents(list)) << "the list stays whole";
  EXPECT_EQ(nullptr, list->overflow);

  // Split: each part holds at most 999 events, numbered from 1 in order.
  int part = 0;
  int read = 0;
  for (bool more = true; more;) {
    const std::string path = Scratch("part" + std::to_string(++part) + ".edl");
    const int32_t r = Quil_ExportEDL(path.c_str(), list, format, 1);
    more = r != 0;
    if (more) {
      ASSERT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
      ASSERT_NE(nullptr, list->overflow);
      Quil_ReleaseEDLMemory(&list->next);
      list->next = list->overflow;
      list->overflow = nullptr;
      list->next->prev = list;
    }
    Edl* again = nullptr;
    ASSERT_EQ(0, Quil_ImportEDL(path.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
    int n = 0;
    for (const Edl* e = again->next; e != nullptr; e = e->next) {
      ++n;
      ++read;
      ASSERT_EQ(n, e->event_num) << "part " << part;
      ASSERT_EQ(108000 + 30 * read, e->rec_in_a) << "part " << part << " event " << n;
    }
    EXPECT_LE(n, 999);
    Quil_ReleaseEDLMemory(&again);
  }
  EXPECT_EQ(2, part);
  EXPECT_EQ(kEvents, read);
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlIoThreeDigits,
                         ::testing::Values(QUIL_SONY900, QUIL_SONY910, QUIL_SONY5000,
                                           QUIL_SONY9000),
                         kv_test::ValueName());

// The CMX formats split at 999 events too, but their event field reads four
// digits back, as in the long lists other systems write: unsplit, a list of
// 1,200 events reads back numbered 1 to 1,200.
class EdlIoCmxPastTheSplitLimit : public IoTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EdlIoCmxPastTheSplitLimit, WritesTheWholeListWithFourDigitNumbers) {
  constexpr int kEvents = 1200;
  Edl* list = BuildList(kEvents, EDL_CMX3600, 200);
  const std::string out = Scratch("whole.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, GetParam(), 0)) << Quil_GetErrorNumber();
  // The formats' columns hold: the reel stays at the sixth character, one
  // blank after a four-digit number (where 999 has two).
  const std::string written = ReadFile(out);
  for (const char* number : {"\n999  ", "\n1000 ", "\n1200 "}) {
    const std::size_t at = written.find(number);
    ASSERT_NE(std::string::npos, at) << number;
    EXPECT_NE(' ', written[at + 6]) << written.substr(at + 1, 20);
  }
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  int n = 0;
  for (const Edl* e = again->next; e != nullptr; e = e->next) {
    ++n;
    ASSERT_EQ(n, e->event_num);
    ASSERT_EQ(108000 + 30 * n, e->rec_in_a) << "event " << n;
  }
  EXPECT_EQ(kEvents, n);
  Quil_ReleaseEDLMemory(&again);
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlIoCmxPastTheSplitLimit,
                         ::testing::Values(QUIL_CMX340, QUIL_CMX3600), kv_test::ValueName());

// An event number past its field cannot be written either, however short
// the list: 1,000 in a three-digit Sony format, 10,000 (which runs into the
// reel) in CMX 3600; a format whose field holds the number writes it.
TEST_F(EdlIoWriter, AnEventNumberPastItsFieldIsRefused) {
  Edl* list = BuildList(3);
  const std::string out = Scratch("numbers.edl");
  list->next->next->event_num = 1000;
  EXPECT_EQ(-1, Quil_ExportEDL(out.c_str(), list, QUIL_SONY5000, 0));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  EXPECT_FALSE(std::filesystem::exists(out)) << "no list is made";
  EXPECT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0)) << Quil_GetErrorNumber();
  list->next->next->event_num = 10000;
  std::filesystem::remove(out);
  EXPECT_EQ(-1, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0));
  EXPECT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  EXPECT_FALSE(std::filesystem::exists(out)) << "no list is made";
  Quil_ReleaseEDLMemory(&list);
}

// Sony 9000 v2.2+ holds 9,999 events: a list of 1,200 reads back numbered
// 1 to 1,200, event 1,000 included.
TEST_F(EdlIoWriter, Sony9000PlusNumbersEventsPast999) {
  Edl* list = BuildList(1200);
  const std::string out = Scratch("plus.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_SONY9000PLUS, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  ASSERT_EQ(1200, CountEvents(again));
  int n = 0;
  for (const Edl* e = again->next; e != nullptr; e = e->next) {
    ++n;
    ASSERT_EQ(n, e->event_num);
    EXPECT_EQ(108000 + 30 * n, e->rec_in_a) << n;
  }
  Quil_ReleaseEDLMemory(&again);
}

// CMX 340 numbers its reels 1 to 253: named reels take the numbers still
// free, each with its replacement note, and read back apart from every other
// reel; a list of more reels than the numbers can tell apart is refused
// (the file it was to replace left as it was), where the names left over
// were cut to the three characters of the field and merged.
TEST_F(EdlIoWriter, Cmx340KeepsReelsApartOrRefusesTheList) {
  Edl* list = BuildList(250);  // reels 002 to 251
  std::snprintf(list->next->reel_a, sizeof list->next->reel_a, "CAMERA A");
  std::snprintf(list->next->next->reel_a, sizeof list->next->reel_a, "CAMERA B");
  const std::string out = Scratch("reels340.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX340, 0)) << Quil_GetErrorNumber();
  Quil_ReleaseEDLMemory(&list);
  const std::string written = ReadFile(out);
  EXPECT_NE(std::string::npos, written.find("IS USED TO REPRESENT: CAMERA A"));
  EXPECT_NE(std::string::npos, written.find("IS USED TO REPRESENT: CAMERA B"));
  Edl* again = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(out.c_str(), &again, FCM_NONDROP)) << Quil_GetErrorNumber();
  std::set<std::string> reels;
  for (const Edl* e = again->next; e != nullptr; e = e->next) reels.insert(e->reel_a);
  EXPECT_EQ(250u, reels.size());
  Quil_ReleaseEDLMemory(&again);

  list = BuildList(300);  // 300 numeric reels, 48 of them above 253
  EXPECT_EQ(-1, Quil_ExportEDL(out.c_str(), list, QUIL_CMX340, 0));
  // The refusal has its own number, and tells the reels and the limit.
  edl_test::ExpectReelShortage(300, 253);
  EXPECT_EQ(written, ReadFile(out)) << "the list it was to replace stays as it was";
  Quil_ReleaseEDLMemory(&list);
}

// A long list written in parts the way the export command does: the written
// events are released, the parked ones become the list, and the next part is
// written. The second part is a golden list of its own.
TEST_F(EdlIoWriter, ParkedEventsWriteTheNextPart) {
  Edl* list = BuildList(1001);
  const std::string part1 = Scratch("part1.edl");
  ASSERT_EQ(-1, Quil_ExportEDL(part1.c_str(), list, QUIL_CMX3600, 1));
  ASSERT_EQ(QERR_TOOMANYEVENTS, Quil_GetErrorNumber());
  const std::string first = ReadFile(part1);
  // The first part ends with event 999.
  EXPECT_NE(std::string::npos, first.rfind("\r\n999  "));
  EXPECT_EQ(std::string::npos, first.find("\r\n000  "));

  Quil_ReleaseEDLMemory(&list->next);
  list->next = list->overflow;
  list->overflow = nullptr;
  list->next->prev = list;
  const std::string part2 = Scratch("part2.edl");
  ASSERT_EQ(0, Quil_ExportEDL(part2.c_str(), list, QUIL_CMX3600, 1));
  ExpectGolden("split_part2.edl", ReadFile(part2));
  Quil_ReleaseEDLMemory(&list);
}

// A list walked by its sort index is cut in index order: the list keeps the
// events written, the rest is parked in that order.
TEST_F(EdlIoWriter, SortedListIsCutInIndexOrder) {
  EngineState& st = QUIL_State();
  Edl* list = BuildList(1002);
  // Record order reversed: the events come last to first.
  for (Edl* e = list->next; e != nullptr; e = e->next) e->rec_in_a = 200000 - 30 * e->event_num;
  ASSERT_EQ(0, LM_Sort(st, 1));
  ASSERT_EQ(1, st.list.sorted_edl);
  const std::string out = Scratch("sorted.edl");
  ASSERT_EQ(-1, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 1));
  const std::string written = ReadFile(out);
  EXPECT_EQ(999, EventLines(written));
  // Index order starts with the last event built, number 1002.
  EXPECT_NE(std::string::npos, written.find("\r\n1002 "));
  EXPECT_EQ(999, CountEvents(list));
  std::vector<int> parked;
  for (const Edl* e = list->overflow; e != nullptr; e = e->next) parked.push_back(e->ordinal);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), parked);
  // The parked events were numbers 3, 2 and 1 in record order.
  Quil_ReleaseEDLMemory(&list);
}

struct MaxCase {
  int events;
  int32_t format;
  int32_t result;
  int32_t excess;
  int32_t parts;
};

constexpr MaxCase kMaxCases[] = {
    {999, QUIL_CMX3600, 0, 0, -7},      {1000, QUIL_CMX3600, -1, 1, 2},
    {1998, QUIL_CMX340, -1, 999, 2},                                  // the excess a whole part
    {1999, QUIL_SONY5000, -1, 1000, 3}, {1500, QUIL_GVG1, 0, 0, -7},  // 9999 for GVG
};

class EdlIoMaxEvents : public IoTest, public ::testing::WithParamInterface<MaxCase> {};

TEST_P(EdlIoMaxEvents, CountsExcessAndParts) {
  EngineState& st = QUIL_State();
  const MaxCase& c = GetParam();
  Edl* list = BuildList(c.events);
  int32_t excess = -7;
  int32_t parts = -7;
  st.err.errnum = 0;
  EXPECT_EQ(c.result, Quil_MaxEventTest(nullptr, &excess, &parts, list, c.format));
  EXPECT_EQ(c.excess, excess);
  EXPECT_EQ(c.parts, parts);
  EXPECT_EQ(c.result == 0 ? 0 : QERR_TOOMANYEVENTS, Quil_GetErrorNumber())
      << "-1 never reads as success";
  Quil_ReleaseEDLMemory(&list);
}

INSTANTIATE_TEST_SUITE_P(Lists, EdlIoMaxEvents, ::testing::ValuesIn(kMaxCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.events, info.param.format);
                         });

// The event-limit test walks the list it is given, not the current list.
TEST_F(EdlIoWriter, MaxEventTestWalksTheGivenList) {
  EngineState& st = QUIL_State();
  Edl* big = BuildList(1000);
  QUIL_LeaveCurrentList();  // let go of `big`, which the test holds
  Edl* small = BuildList(10);
  ASSERT_EQ(small, st.list.head_rec);
  EXPECT_EQ(-1, Quil_MaxEventTest(nullptr, nullptr, nullptr, big, QUIL_CMX3600));
  EXPECT_EQ(0, Quil_MaxEventTest(nullptr, nullptr, nullptr, small, QUIL_CMX3600));
  Quil_ReleaseEDLMemory(&big);
  Quil_ReleaseEDLMemory(&small);
}

TEST_F(EdlIoWriter, MaxEventTestReadsAPathIntoTheEnginesList) {
  EngineState& st = QUIL_State();
  EXPECT_EQ(-1, Quil_MaxEventTest(nullptr, nullptr, nullptr, nullptr, QUIL_CMX3600));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());

  int32_t excess = -1;
  EXPECT_EQ(0, Quil_MaxEventTest(SamplePath("pycmx__TEST.edl").c_str(), &excess, nullptr, nullptr,
                                 QUIL_CMX3600));
  EXPECT_EQ(0, excess);
  ASSERT_NE(nullptr, st.list.head_rec);
  EXPECT_FALSE(QUIL_CurrentListIsCallers());
  // The export command lets the engine's list go this way.
  Edl* none = nullptr;
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&none));
  EXPECT_EQ(nullptr, st.list.head_rec);
}

// ---------------------------------------------------------------------------
// Renumbering.
// ---------------------------------------------------------------------------
TEST_F(EdlIoWriter, RenumberingSkipsDeletedEvents) {
  EngineState& st = QUIL_State();
  Edl* list = BuildList(3);
  const int16_t numbers[] = {10, 20, 30};
  int i = 0;
  for (Edl* e = list->next; e != nullptr; e = e->next) e->event_num = numbers[i++];
  list->next->next->flags |= EDL_DELETED;
  UTIL_Renumber_all_events(st);
  std::vector<int> after;
  for (const Edl* e = list->next; e != nullptr; e = e->next) after.push_back(e->event_num);
  EXPECT_EQ((std::vector<int>{1, 20, 2}), after);
  Quil_ReleaseEDLMemory(&list);
}

// ---------------------------------------------------------------------------
// The export call.
// ---------------------------------------------------------------------------
TEST_F(EdlIoWriter, ExportRefusesFormatsItCannotWrite) {
  struct Case {
    int32_t format;
    const char* what;
  };
  const Case cases[] = {
      {-1, "below the public numbers"},
      {10, "the reserved number"},
      {11, "unknown"},
      {42, "far outside"},
  };
  Edl* list = BuildList(3);
  const auto before = DescribeList(list);
  // A previous export in another format must not lend its format.
  ASSERT_EQ(0, Quil_ExportEDL(Scratch("ok.edl").c_str(), list, QUIL_CMX340, 0));
  for (const Case& c : cases) {
    const std::string out = Scratch("refused.edl");
    EXPECT_EQ(-1, Quil_ExportEDL(out.c_str(), list, c.format, 0)) << c.what;
    EXPECT_EQ(QERR_FORMAT, Quil_GetErrorNumber()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
  EXPECT_EQ(before, DescribeList(list));
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoWriter, ExportRefusesMissingArguments) {
  Edl* list = BuildList(1);
  EXPECT_EQ(-1, Quil_ExportEDL(nullptr, list, QUIL_CMX3600, 0));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
  EXPECT_EQ(-1, Quil_ExportEDL(Scratch("x.edl").c_str(), nullptr, QUIL_CMX3600, 0));
  EXPECT_EQ(QERR_NOINPUT, Quil_GetErrorNumber());
  EXPECT_EQ(-1, Quil_ExportEDL(Scratch("no/such/folder/x.edl").c_str(), list, QUIL_CMX3600, 0));
  EXPECT_NE(0, Quil_GetErrorNumber());
  Quil_ReleaseEDLMemory(&list);
}

TEST_F(EdlIoWriter, ExportTypesTheFileAndMakesTheListCurrent) {
  EngineState& st = QUIL_State();
  Edl* list = BuildList(2);
  QUIL_LeaveCurrentList();
  const std::string out = Scratch("typed.edl");
  ASSERT_EQ(0, Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0));
  uint32_t type = 0;
  uint32_t creator = 0;
  ASSERT_EQ(0, VOL_GetFileTypeCreator(out.c_str(), &type, &creator));
  EXPECT_EQ(0x54455854u, type);     // 'TEXT'
  EXPECT_EQ(0x6E746C61u, creator);  // 'ntla'
  EXPECT_EQ(list, st.list.head_rec);
  EXPECT_TRUE(QUIL_CurrentListIsCallers());
  Quil_ReleaseEDLMemory(&list);
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(nullptr, st.list.cur_rec);
  EXPECT_EQ(nullptr, st.list.tail_rec);
}

// A disk that fills while the list is written: the export answers 52 and
// leaves no partial list. (The file-size limit of the process stands in for
// the full disk.)
TEST_F(EdlIoWriter, FullDiskIsReportedAndLeavesNoPartialList) {
  Edl* list = BuildList(200);
  const std::string out = Scratch("full.edl");
  // The disk takes 4,096 bytes of the list.
  const kv_test::Fault full = kv_test::DiskFullAfter(4096);
  full.arm(2);
  const int32_t r = Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0);
  const int16_t e = Quil_GetErrorNumber();
  full.disarm();
  EXPECT_EQ(-1, r);
  EXPECT_EQ(QERR_CLOSE, e);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(200, CountEvents(list));
  Quil_ReleaseEDLMemory(&list);
}

// Memory running out or the disk filling anywhere in an export never frees
// the caller's list (the caller's own release afterwards is the only one)
// and leaves no partial list.
struct ExportFault {
  const char* name;
  kv_test::Fault (*fault)();
  std::vector<int16_t> errors;  // what a failed export may answer
};

class EdlIoWriterFaults : public EdlIoWriter, public ::testing::WithParamInterface<ExportFault> {};

TEST_P(EdlIoWriterFaults, ExportLeavesTheCallersListAndNoPartialList) {
  Edl* list = nullptr;
  std::vector<std::string> before;
  {
    const edl_test::OwnEngineState own;
    ASSERT_EQ(0, Quil_ImportEDL(DataPath("kinds.edl").c_str(), &list, FCM_NONDROP));
    before = DescribeList(list);
    Quil_ReleaseEDLMemory(&list);
  }
  const std::string out = Scratch("fault.edl");
  kv_test::FaultSweep sweep;
  sweep.prep = [&] {
    ASSERT_EQ(0, Quil_ImportEDL(DataPath("kinds.edl").c_str(), &list, FCM_NONDROP));
  };
  sweep.body = [&] { return Quil_ExportEDL(out.c_str(), list, QUIL_CMX3600, 0) == 0; };
  sweep.check = [&](const kv_test::FaultRun& run) {
    ASSERT_EQ(before, DescribeList(list));
    EXPECT_EQ(nullptr, QUIL_State().write.outfile);
    if (run.ok) return;
    const int16_t e = Quil_GetErrorNumber();
    EXPECT_NE(std::find(GetParam().errors.begin(), GetParam().errors.end(), e),
              GetParam().errors.end())
        << e;
  };
  sweep.cleanup = [&] {
    Quil_ReleaseEDLMemory(&list);
    std::filesystem::remove(out);
  };
  sweep.untouched = {DataPath("kinds.edl")};
  sweep.no_new_files = {std::filesystem::path(out).parent_path().string()};
  edl_test::EachRunInItsOwnState(sweep);
  kv_test::RunFaultSweep(GetParam().fault(), sweep);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EdlIoWriterFaults,
    ::testing::Values(ExportFault{"AllocationOnce",
                                  kv_test::AllocationFailsOnce,
                                  {QERR_NOMEMORY, QERR_NOBLOCK, QERR_FORMAT}},
                      ExportFault{"AllocationFromThenOn",
                                  kv_test::AllocationFailsFrom,
                                  {QERR_NOMEMORY, QERR_NOBLOCK, QERR_FORMAT}},
                      // Steps of 256 bytes: the written list is about 2 KB.
                      ExportFault{
                          "DiskFull", [] { return kv_test::DiskFullAfter(256); }, {QERR_CLOSE}}),
    [](const ::testing::TestParamInfo<ExportFault>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ownership and the service calls.
// ---------------------------------------------------------------------------
TEST_F(EdlIoWriter, ExitLeavesACallersListToItsHolder) {
  EngineState& st = QUIL_State();
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath("otio__cdl.edl").c_str(), &list, FCM_NONDROP));
  const auto before = DescribeList(list);
  EXPECT_EQ(0, Quil_Exit());
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(before, DescribeList(list));
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  EXPECT_EQ(nullptr, list);
}

TEST_F(EdlIoWriter, ReleaseClearsThePointerAndTheCurrentList) {
  EngineState& st = QUIL_State();
  Edl* list = nullptr;
  ASSERT_EQ(0, Quil_ImportEDL(SamplePath("otio__cdl.edl").c_str(), &list, FCM_NONDROP));
  ASSERT_EQ(list, st.list.head_rec);
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(nullptr, st.list.cur_rec);
  EXPECT_EQ(nullptr, st.list.tail_rec);
  // Again with the now empty pointer: the current list (none) is released.
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(&list));
  EXPECT_EQ(0, Quil_ReleaseEDLMemory(nullptr));
}

TEST_F(EdlIoWriter, SystemStandards) {
  EngineState& st = QUIL_State();
  struct Case {
    int32_t standard;
    int32_t result;
    int16_t fps;
  };
  const Case cases[] = {{0, 0, 30}, {1, 0, 25},  {2, 0, 24},  {3, 0, 60},
                        {4, 0, 60}, {5, -1, 60}, {-1, -1, 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Quil_SetSystemStandard(c.standard)) << c.standard;
    EXPECT_EQ(c.fps, st.session.FPS) << c.standard;
    if (c.result == 0) {
      EXPECT_EQ(c.standard, st.session.sys_standard);
    } else {
      EXPECT_EQ(QERR_BADSTANDARD, Quil_GetErrorNumber());
      EXPECT_EQ(4, st.session.sys_standard);
    }
  }
  EXPECT_STREQ("1.0.51b", Quil_Ver());
}

TEST_F(EdlIoWriter, FolderListingAndVolumes) {
  std::filesystem::create_directories(Scratch("sub"));
  WriteFile(Scratch("b.edl"), "TITLE: B\r\n");
  WriteFile(Scratch("a.edl"), "TITLE: A\r\n");
  DirList* files = nullptr;
  SubdirList* folders = nullptr;
  int32_t file_count = -1;
  int32_t folder_count = -1;
  ASSERT_EQ(0, Quil_GetDirectoryList(scratch_dir_.c_str(), 0, &files, &file_count, &folders,
                                     &folder_count));
  EXPECT_EQ(2, file_count);
  EXPECT_EQ(1, folder_count);
  ASSERT_NE(nullptr, files);
  EXPECT_EQ(0, std::strncmp(files->text, "a.edl", 5)) << files->text;
  ASSERT_NE(nullptr, files->next);
  EXPECT_EQ(0, std::strncmp(files->next->text, "b.edl", 5));
  ASSERT_NE(nullptr, folders);
  EXPECT_NE(nullptr, std::strstr(folders->name, "sub"));
  // A second listing replaces the first.
  ASSERT_EQ(0, Quil_GetDirectoryList(Scratch("sub").c_str(), 0, &files, &file_count, &folders,
                                     &folder_count));
  EXPECT_EQ(0, file_count);
  const std::string long_path = "/" + std::string(300, 'x');
  EXPECT_EQ(-1, Quil_GetDirectoryList(long_path.c_str(), 0, &files, &file_count, &folders,
                                      &folder_count));
  EXPECT_EQ(QERR_OPENLIST, Quil_GetErrorNumber());
  EXPECT_NE(nullptr, Quil_GetNORVOVolumeList());
  EXPECT_EQ(0, Quil_GetErrorNumber());
}

TEST_F(EdlIoWriter, FailureNeverLeavesErrorNumberZero) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  EXPECT_EQ(-1, QUIL_FailureNumber(-1));
  EXPECT_EQ(QERR_READLIST, st.err.errnum);
  st.err.errnum = QERR_FORMAT;
  EXPECT_EQ(-1, QUIL_FailureNumber(-1));
  EXPECT_EQ(QERR_FORMAT, st.err.errnum);
  st.err.errnum = 0;
  EXPECT_EQ(0, QUIL_FailureNumber(0));
  EXPECT_EQ(0, st.err.errnum);
}

}  // namespace
