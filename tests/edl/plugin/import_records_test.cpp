// Import run records and note attribute lists: problem records (names,
// comments, start order, nothing lost), level keyframe order, the order of
// each attribute list, the note text trimming and the timecode reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using merrowby_test::At;
using merrowby_test::Count;
using ImportTest = merrowby_test::ImportNotesTest;
using merrowby_test::Item;
using merrowby_test::TextOrNone;

// ---------------------------------------------------------------------------
// Problem records.

TEST_F(ImportTest, ProblemNamesComeFromTheNumberOrTheAlertTitle) {
  ASSERT_EQ(AddImportProblem(3, 10.0, 5.0, 0, context_.problems), kQVNoErr);
  ASSERT_EQ(AddImportProblem(-1, 20.0, 6.0, kStringOneClipNameTwoReels, context_.problems),
            kQVNoErr);
  ASSERT_EQ(Count(context_.problems), 2);
  // A non-negative number with no string id names the problem "Transition <number>" and leaves it
  // without a comment; number -1 with a string id takes the import alert title as its name and
  // that string as its comment.
  const auto* first = At<ImportProblem>(context_.problems, 0);
  const auto* second = At<ImportProblem>(context_.problems, 1);
  EXPECT_EQ(TextOrNone(first->name), "Transition 3");
  EXPECT_EQ(first->comment, nullptr);
  EXPECT_EQ(first->start, 10.0);
  EXPECT_EQ(first->duration, 5.0);
  EXPECT_EQ(TextOrNone(second->name), String(kStringImportAlertTitle));
  EXPECT_EQ(TextOrNone(second->comment), String(kStringOneClipNameTwoReels));
}

TEST_F(ImportTest, ProblemsAreKeptInStartOrderWhateverTheOrderAdded) {
  // The list sorts on insert: starts added as 50, 10, 30, -5 read back as -5, 10, 30, 50, so a
  // negative start is kept and placed first.
  for (const double start : {50.0, 10.0, 30.0, -5.0}) {
    ASSERT_EQ(AddImportProblem(1, start, 1.0, 0, context_.problems), kQVNoErr);
  }
  std::vector<double> starts;
  for (int32_t i = 0; i < Count(context_.problems); ++i) {
    starts.push_back(At<ImportProblem>(context_.problems, i)->start);
  }
  EXPECT_EQ(starts, (std::vector<double>{-5.0, 10.0, 30.0, 50.0}));
}

// Two different problems at one place both become markers; the very same
// problem reported twice is kept once.
TEST_F(ImportTest, ProblemsSharingAStartAreAllKept) {
  // The first and fourth adds match in number, start, duration and string id, so only three
  // records remain. The expected order among equal starts is the -1 problem, then Transition 7,
  // then the one lasting 30.
  ASSERT_EQ(AddImportProblem(-1, 100.0, 20.0, 0, context_.problems), kQVNoErr);
  ASSERT_EQ(AddImportProblem(7, 100.0, 20.0, 0, context_.problems), kQVNoErr);
  ASSERT_EQ(AddImportProblem(-1, 100.0, 30.0, kStringZeroLengthEvent, context_.problems), kQVNoErr);
  ASSERT_EQ(AddImportProblem(-1, 100.0, 20.0, 0, context_.problems), kQVNoErr);
  ASSERT_EQ(Count(context_.problems), 3);
  EXPECT_EQ(TextOrNone(At<ImportProblem>(context_.problems, 0)->name),
            String(kStringImportAlertTitle));
  EXPECT_EQ(TextOrNone(At<ImportProblem>(context_.problems, 1)->name), "Transition 7");
  EXPECT_EQ(At<ImportProblem>(context_.problems, 2)->duration, 30.0);
}

// A marker has no negative length (the host refuses one): a problem whose event ends before
// it starts is marked at its start without a length.
TEST_F(ImportTest, AProblemEndingBeforeItsStartHasNoLength) {
  // A duration of -60 is stored as 0 while the start of 120 is kept unchanged.
  ASSERT_EQ(AddImportProblem(2, 120.0, -60.0, 0, context_.problems), kQVNoErr);
  ASSERT_EQ(Count(context_.problems), 1);
  EXPECT_EQ(At<ImportProblem>(context_.problems, 0)->start, 120.0);
  EXPECT_EQ(At<ImportProblem>(context_.problems, 0)->duration, 0.0);
}

TEST_F(ImportTest, ProblemWithoutListIsRefused) {
  // A null problem list is refused with kQVErrBadArgument instead of being created.
  EXPECT_EQ(AddImportProblem(1, 0.0, 1.0, 0, nullptr), kQVErrBadArgument);
}

// Every allocation of a problem record may fail: the answer is 2 and nothing
// stays behind (the fixture's binary fails a test that leaks a block).
TEST_F(ImportTest, ProblemOutOfMemoryAnswers2AtEveryAllocation) {
  int32_t result = kQVNoErr;
  kv_test::FaultSweep sweep;
  // The body reports success only when AddImportProblem answers kQVNoErr; check looks only at
  // failed runs and expects each of them to have answered kQVErrMemory.
  sweep.body = [&] {
    result = AddImportProblem(2, 1.0, 1.0, kStringOneClipNameTwoReels, context_.problems);
    return result == kQVNoErr;
  };
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_EQ(result, kQVErrMemory) << run.n;
    }
  };
  // A problem the list took stays with the list until the fixture releases it.
  sweep.check_leaks = false;
  // Both fault kinds are swept, and the count each sweep returns must exceed 1.
  for (const kv_test::Fault& fault :
       {kv_test::AllocationFailsOnce(), kv_test::AllocationFailsFrom()}) {
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 1u) << fault.name;
  }
}

// ---------------------------------------------------------------------------
// Level keyframes.

TEST_F(ImportTest, LevelKeyframesAreReadInTimeOrderOnceSorted) {
  Item item(kQVTrackVideo, 1);
  // Times 30, 10, 20 and 10 are added with the duplicate 10 kept, each level being half its time.
  // Every new keyframe must start with time and level at zero.
  for (const double time : {30.0, 10.0, 20.0, 10.0}) {
    LevelKeyframe* k = nullptr;
    ASSERT_EQ(NewLevelKeyframe(item.p, &k), kQVNoErr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->time, 0.0);
    EXPECT_EQ(k->level, 0.0f);
    k->time = time;
    k->level = static_cast<float>(time) / 2.0f;
  }
  // Keyframes are appended unsorted, so the test sorts the list before reading them in order.
  ASSERT_EQ(QVPtrListSort(item.p->keyframes), kQVNoErr);
  std::vector<double> times;
  for (int32_t i = 0; i < Count(item.p->keyframes); ++i) {
    times.push_back(At<LevelKeyframe>(item.p->keyframes, i)->time);
  }
  EXPECT_EQ(times, (std::vector<double>{10.0, 10.0, 20.0, 30.0}));
  const auto* k = At<LevelKeyframe>(item.p->keyframes, 0);
  // Comparing a keyframe with itself must give 0, which is what lets equal times sit side by side.
  EXPECT_EQ(LevelKeyframeCompareProc(k, k, nullptr), 0);
}

TEST_F(ImportTest, NewImportItemHasNoPointsAndNormalSpeed) {
  Item item(kQVTrackAudio, 2);
  ASSERT_NE(item.p, nullptr);
  // Clip in and out points of -1 mean no points are set. The keyframe list is null until the first
  // keyframe is added.
  EXPECT_EQ(item.p->clip_in, -1.0);
  EXPECT_EQ(item.p->clip_out, -1.0);
  EXPECT_EQ(item.p->speed, 1.0f);
  EXPECT_EQ(item.p->keyframes, nullptr);
  // The start of the media travels as one time value.
  item.p->src_in = 1234.0;
  item.p->timebase = 2997;
  item.p->drop_frame = 1;
  // ImportItemSourceStart packs src_in, timebase and drop_frame into frames, base and drop.
  const QVTimeValue start = ImportItemSourceStart(item.p);
  EXPECT_EQ(start.frames, 1234.0);
  EXPECT_EQ(start.base, 2997);
  EXPECT_EQ(start.drop, 1);
}

TEST_F(ImportTest, ReleasingAnItemReleasesWhatItHolds) {
  // Nothing is asserted here: the test passes only if releasing the item frees the names, the
  // dictionary and the keyframe list with its keyframe.
  Item item(kQVTrackVideo, 1);
  item.p->reel_name = QVStringCreate(0, "001");
  item.p->clip_name = QVStringCreate(0, "TAKE");
  item.p->source_clip = QVDictCreate(1);
  LevelKeyframe* k = nullptr;
  ASSERT_EQ(NewLevelKeyframe(item.p, &k), kQVNoErr);
  // The fixture's binary fails the test when any of them outlives the item.
}

// ---------------------------------------------------------------------------
// Attribute lists.

NoteAttribute* Record(int32_t who, int32_t role, void* value) {
  // The record holds the value pointer it is given; the tests below pass freshly allocated levels,
  // kinds or strings.
  NoteAttribute* r = NewNoteAttribute();
  r->who = who;
  r->role = role;
  r->value = value;
  return r;
}

LevelKeyframe* Level(double time, float level) {
  // The block comes zeroed, so only time and level need setting.
  auto* k = static_cast<LevelKeyframe*>(NewZeroBlock(sizeof(LevelKeyframe)));
  k->time = time;
  k->level = level;
  return k;
}

int32_t* Kind(int32_t kind) {
  auto* v = static_cast<int32_t*>(NewZeroBlock(sizeof(int32_t)));
  *v = kind;
  return v;
}

struct Attributes {
  // The attribute set is created with ReleaseEventNoteAttributes as its dispose proc and released
  // when the helper leaves scope.
  EventNoteAttributes* p = static_cast<EventNoteAttributes*>(
      QVMemoryPtrCreate(sizeof(EventNoteAttributes), ReleaseEventNoteAttributes, 1, 0, -1));
  ~Attributes() { QVMemoryPtrRelease(p); }
};

TEST_F(ImportTest, LevelRecordsAreOrderedByWhoRoleTimeThenLevel) {
  Attributes a;
  // The adds are (who, role, time, level) = (1,-1,20,50), (1,-1,10,80), (1,-1,10,20) and
  // (0,2,90,1). Who sorts first, so 0/90/1 leads, and the tie at who 1, time 10 is broken by
  // level, 20 before 80.
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, -1, Level(20.0, 50.0f)), kAttrVideoLevels),
            kQVNoErr);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, -1, Level(10.0, 80.0f)), kAttrVideoLevels),
            kQVNoErr);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, -1, Level(10.0, 20.0f)), kAttrVideoLevels),
            kQVNoErr);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(0, 2, Level(90.0, 1.0f)), kAttrVideoLevels),
            kQVNoErr);
  std::vector<std::string> order;
  for (int32_t i = 0; i < Count(a.p->video_levels); ++i) {
    const auto* r = At<NoteAttribute>(a.p->video_levels, i);
    const auto* k = static_cast<const LevelKeyframe*>(r->value);
    // Each entry reads who/time/level, with time and level truncated to whole numbers.
    order.push_back(std::to_string(r->who) + "/" + std::to_string(static_cast<int>(k->time)) + "/" +
                    std::to_string(static_cast<int>(k->level)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0/90/1", "1/10/20", "1/10/80", "1/20/50"}));
}

TEST_F(ImportTest, NameRecordsAreOrderedByWhoThenRole) {
  Attributes a;
  // Adds (2,1), (1,0) and (1,-1) come back as (1,-1), (1,0), (2,1): who decides first and role
  // breaks ties.
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(2, 1, QVStringCreate(0, "C")), kAttrNames), 0);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, 0, QVStringCreate(0, "B")), kAttrNames), 0);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, -1, QVStringCreate(0, "A")), kAttrNames), 0);
  EXPECT_EQ(merrowby_test::Names(a.p->names),
            (std::vector<std::string>{"1:-1:A", "1:0:B", "2:1:C"}));
}

TEST_F(ImportTest, SourceKindRecordsOfOneSideKeepTheSmallerKindFirst) {
  Attributes a;
  // All three share who 1 and role 0, so only the kind orders them: 4, 2, 3 reads back as 2, 3, 4.
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, 0, Kind(4)), kAttrSourceKinds), kQVNoErr);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, 0, Kind(2)), kAttrSourceKinds), kQVNoErr);
  ASSERT_EQ(AddItemAttribute(&context_, a.p, Record(1, 0, Kind(3)), kAttrSourceKinds), kQVNoErr);
  std::vector<int32_t> kinds;
  for (int32_t i = 0; i < Count(a.p->source_kinds); ++i) {
    kinds.push_back(*static_cast<const int32_t*>(At<NoteAttribute>(a.p->source_kinds, i)->value));
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{2, 3, 4}));
}

TEST_F(ImportTest, TransitionRecordsStayInTheOrderAdded) {
  std::vector<const NoteAttribute*> added;
  // With no attribute set, transition records go to context_.transitions. The duplicate who 1 is
  // kept, and the list holds the very pointers added, in their order.
  for (const int32_t who : {3, 1, 2, 1}) {
    NoteAttribute* r = Record(who, kRoleTransition, nullptr);
    added.push_back(r);
    ASSERT_EQ(AddItemAttribute(&context_, nullptr, r, kAttrTransition), kQVNoErr);
  }
  ASSERT_EQ(Count(context_.transitions), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(At<NoteAttribute>(context_.transitions, i), added[i]);
}

TEST_F(ImportTest, UnknownAttributeKindIsRefused) {
  Attributes a;
  NoteAttribute* r = Record(1, 0, nullptr);
  // Kinds 7 and -1 are both refused, so the record stays with the caller, which releases it.
  EXPECT_EQ(AddItemAttribute(&context_, a.p, r, 7), kQVErrBadArgument);
  EXPECT_EQ(AddItemAttribute(&context_, a.p, r, -1), kQVErrBadArgument);
  QVMemoryPtrRelease(r);
}

TEST_F(ImportTest, CollateCompareIgnoresCase) {
  // Only the first check needs case to be ignored; the other two order the same way under a plain
  // byte comparison.
  EXPECT_EQ(CollateCompareProc("take", "TAKE", nullptr), 0);
  EXPECT_LT(CollateCompareProc("Alpha", "beta", nullptr), 0);
  EXPECT_GT(CollateCompareProc("gamma", "Beta", nullptr), 0);
}

// ---------------------------------------------------------------------------
// Text helpers.

struct TrimCase {
  // The name becomes the test name through merrowby_test::CaseName.
  const char* name;
  const char* text;
  const char* trimmed;
};

class TrimNoteTextTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimNoteTextTest, KeepsTheWordAndOneLineEnd) {
  // TrimNoteText works in place. The copy through c_str stops at the new terminator, because the
  // std::string keeps its old size.
  std::string buffer = GetParam().text;
  TrimNoteText(buffer.data());
  EXPECT_EQ(std::string(buffer.c_str()), GetParam().trimmed);
}

// Leading and trailing spaces go and inner spaces stay. Any line end comes out as CR LF, even the
// reversed "\n\r" in "X \n\r ". Text of only spaces becomes empty, and the long case checks that a
// long run of leading spaces still leaves "LONG\r\n".
const TrimCase kTrimCases[] = {
    {"three leading spaces", "   ABC", "ABC"},
    {"spaces then CR LF", "WORD  \r\n", "WORD\r\n"},
    {"spaces then LF", "WORD  \n", "WORD\n"},
    {"no line end", "  WORD  ", "WORD"},
    {"inner spaces kept", " A B  \r\n", "A B\r\n"},
    {"empty", "", ""},
    {"only spaces and CR LF", "   \r\n", "\r\n"},
    {"LF before CR", "X \n\r ", "X\r\n"},
    {"only spaces", "    ", ""},
    {"longer than a byte counts",
     "                                                             "
     "                                                             "
     "                                                             "
     "                                                 LONG \r\n",
     "LONG\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Texts, TrimNoteTextTest, ::testing::ValuesIn(kTrimCases),
                         merrowby_test::CaseName());

TEST(TrimLeadingSpaces, LosesExactlyTheLeadingSpaces) {
  // Only the leading run is removed; the inner double space and the trailing space survive, and
  // text without leading spaces is left as it is.
  std::string text = "   A  B ";
  TrimLeadingSpaces(text.data());
  EXPECT_EQ(std::string(text.c_str()), "A  B ");
  std::string none = "A";
  TrimLeadingSpaces(none.data());
  EXPECT_EQ(std::string(none.c_str()), "A");
}

struct TimecodeCase {
  const char* text;
  int32_t base;
  uint8_t drop;
  double frames;
};

class ParseTimecodeTextTest : public ImportTest,
                              public ::testing::WithParamInterface<TimecodeCase> {};

TEST_P(ParseTimecodeTextTest, ReadsAtTheRateOfTheTimeValue) {
  const TimecodeCase& c = GetParam();
  // Only base and drop of the rate are set; frames starts at -1 so the test can tell that a value
  // was written.
  QVTimeValue rate{};
  rate.base = c.base;
  rate.drop = c.drop;
  double frames = -1.0;
  ASSERT_EQ(ParseTimecodeText(c.text, &rate, &frames), kQVNoErr);
  EXPECT_EQ(frames, c.frames);
}

// At drop 30, an hour is 108000 minus 2 frames for each of the 54 minutes not divisible by ten,
// giving 107892. Base 30 with the drop flag gives the same count. "00:01:00:02" is frame 1800
// because labels 00 and 01 are skipped at minute 1. At base 60 the flag has no effect (3600 × 60 =
// 216000), while 5994 with drop loses 4 × 54 frames, giving 215784. At 25, 2398 and 24, ten
// seconds come to 250, 240 and 240 whatever the flag.
const TimecodeCase kTimecodeCases[] = {
    {"01:00:00:00", 2997, 1, 107892.0},  // 30 drop frame
    {"01:00:00:00", 2997, 0, 108000.0},  // 30 without drop
    {"01:00:00:00", 30, 1, 107892.0},   {"00:01:00:02", 2997, 1, 1800.0},
    {"00:00:01:00", 60, 1, 60.0},                                            // 60 never drops
    {"01:00:00:00", 60, 1, 216000.0},   {"01:00:00:00", 5994, 1, 215784.0},  // 60 with drop
    {"00:00:10:00", 25, 1, 250.0},      {"00:00:10:00", 2398, 1, 240.0},
    {"00:00:10:00", 24, 0, 240.0},
};
INSTANTIATE_TEST_SUITE_P(Rates, ParseTimecodeTextTest, ::testing::ValuesIn(kTimecodeCases),
                         [](const auto& info) {
                           // Each case is named from its index, its text, its base and its drop
                           // flag.
                           return kv_test::FieldsName(info.index, info.param.text, info.param.base,
                                                      info.param.drop);
                         });

TEST_F(ImportTest, TimecodeAtAnUnknownRateOrUnreadableFails) {
  QVTimeValue rate{};
  // Base 15 is an unknown rate: parsing fails and frames is set to 0. Text that is not a timecode
  // fails too, even at the known base 25.
  rate.base = 15;
  double frames = -1.0;
  EXPECT_NE(ParseTimecodeText("00:00:01:00", &rate, &frames), kQVNoErr);
  EXPECT_EQ(frames, 0.0);
  rate.base = 25;
  EXPECT_NE(ParseTimecodeText("no time", &rate, &frames), kQVNoErr);
}

}  // namespace
