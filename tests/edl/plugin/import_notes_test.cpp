// Reading the note lines of an event on import: classification by the labels
// the export half writes, clip names (noted or completed from the reels),
// level lines, source kinds, long reel names, named and unnamed transitions,
// black and auxiliary reels, and the sequence the import fills.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/edl/plugin/internals_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/fault_harness.h"

namespace {

using merrowby_test::AddLevelLine;
using merrowby_test::At;
using merrowby_test::Count;
using merrowby_test::Event;
using ImportTest = merrowby_test::ImportNotesTest;
using merrowby_test::Item;
using merrowby_test::Names;
using merrowby_test::TextOrNone;

// ---------------------------------------------------------------------------
// Black and auxiliary reels.

struct ReelCase {
  const char* reel;
  bool black;
  bool aux;
};

class ReelKindTest : public ::testing::TestWithParam<ReelCase> {};

// Both predicates are checked on every reel, so each table entry also pins down that the reel is
// not the other kind.
TEST_P(ReelKindTest, ExactNamesIgnoringCaseAndBlanks) {
  EXPECT_EQ(IsBlackReel(GetParam().reel), GetParam().black) << GetParam().reel;
  EXPECT_EQ(IsAuxReel(GetParam().reel), GetParam().aux) << GetParam().reel;
}

// Only BL, BLK and BLACK count as black and only AX and AUX as auxiliary, in any case and with
// blanks around them; reels that merely contain those letters (TABLE1, CABLE, MAXI, TAX), extend
// them (BLK2, AXE) or have a blank inside (B L) are neither.
const ReelCase kReelCases[] = {
    {"BL", true, false},    {"bl", true, false},     {" BLK  ", true, false},
    {"Black", true, false}, {"BLACK", true, false},  {"TABLE1", false, false},
    {"BLUE", false, false}, {"CABLE", false, false}, {"BLK2", false, false},
    {"B L", false, false},  {"", false, false},      {"AX", false, true},
    {"ax", false, true},    {" Aux ", false, true},  {"MAXI", false, false},
    {"AXE", false, false},  {"TAX", false, false},   {"001", false, false},
};
// The index is part of each case name, so entries such as "BL" and "bl" still get separate names.
INSTANTIATE_TEST_SUITE_P(Reels, ReelKindTest, ::testing::ValuesIn(kReelCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.reel);
                         });

// A null reel is answered with false by both predicates rather than treated as an error.
TEST(ReelKind, NoReelIsNeither) {
  EXPECT_FALSE(IsBlackReel(nullptr));
  EXPECT_FALSE(IsAuxReel(nullptr));
}

// ---------------------------------------------------------------------------
// Classification: every label the export writes is found again.

class ClassifyLabelTest : public ImportTest, public ::testing::WithParamInterface<int32_t> {};

// Round trip: the fixture's Label writes the note line the export writes for a label id, and
// ClassifyNoteLine must return that same id.
TEST_P(ClassifyLabelTest, ExportedLabelLineIsClassifiedAsItsLabel) {
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.Label(GetParam(), "SOMETHING");
  EXPECT_EQ(ClassifyNoteLine(ev.e.first_note->text), GetParam()) << ev.e.first_note->text;
}

// Label ids 1010 to 1025, 1075 to 1080, 1150 to 1153 and 1170 to 1171; ValueName names each case
// after its id.
INSTANTIATE_TEST_SUITE_P(Labels, ClassifyLabelTest,
                         ::testing::Values(1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018,
                                           1019, 1020, 1021, 1022, 1023, 1024, 1025, 1075, 1076,
                                           1077, 1078, 1079, 1080, 1150, 1151, 1152, 1153, 1170,
                                           1171),
                         kv_test::ValueName());

// Matching ignores case and is not tied to the start of the line: a leading event number before
// the asterisk still classifies, while unknown text, empty text and null all give -1.
TEST_F(ImportTest, ClassifyFindsKeywordsAnywhereIgnoringCase) {
  EXPECT_EQ(ClassifyNoteLine("* from clip name: take 1\r\n"), 1075);
  EXPECT_EQ(ClassifyNoteLine("  001 * TO CLIP NAME: B\r\n"), 1076);
  EXPECT_EQ(ClassifyNoteLine("* NOTHING KNOWN HERE\r\n"), -1);
  EXPECT_EQ(ClassifyNoteLine(""), -1);
  EXPECT_EQ(ClassifyNoteLine(nullptr), -1);
}

// Keywords as lists of other systems space them: no blank after the "*", any
// run of blanks (none too after a ":") before the value; a keyword ending in a
// word still needs a blank after it.
struct SpacingCase {
  // The raw note line, with its CR LF ending as a list carries it.
  const char* line;
  int32_t id;         // the keyword the line is classified as; -1 none
  const char* value;  // the clip name the line gives its item; nullptr: none
};

// Blanks, tabs and a missing blank after the colon are all accepted, and the trailing blank of the
// first value is dropped; a line without the asterisk is no keyword at all.
const SpacingCase kSpacingCases[] = {
    {"*FROM CLIP NAME:  FKI_LEADER_HEAD.MOV \r\n", 1075, "FKI_LEADER_HEAD.MOV"},
    {"*SOURCE FILE: B116C001_150514_R0UR\r\n", 1011, "B116C001_150514_R0UR"},
    {"* FROM CLIP NAME:TAKE 2\r\n", 1075, "TAKE 2"},
    {"*  CLIP NAME:\tTAKE 3\r\n", 1080, "TAKE 3"},
    {"* FROM CLIP NAME: TAKE 4\r\n", 1075, "TAKE 4"},  // our own form
    {"*REEL 005 IS CLIP TAKE 5\r\n", 1170, "TAKE 5"},
    {"*REELS ARE NAMED\r\n", -1, nullptr},  // "* REEL " wants its blank
    {"FROM CLIP NAME: NO ASTERISK\r\n", -1, nullptr},
};

class KeywordSpacingTest : public ImportTest, public ::testing::WithParamInterface<SpacingCase> {};

// Every case checks classification; only lines that name a clip go on to a full parse on reel
// "005".
TEST_P(KeywordSpacingTest, IsReadHoweverTheListSpacesIt) {
  const SpacingCase& c = GetParam();
  EXPECT_EQ(ClassifyNoteLine(c.line), c.id) << c.line;
  // Lines that give no clip name stop after classification.
  if (c.value == nullptr) return;
  Event ev(1, "005", "", EDL_CUT, 0);
  ev.Line(c.line);
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  const std::vector<std::string> names = Names(notes_->names);
  ASSERT_FALSE(names.empty()) << c.line;
  const std::string& first = names.front();
  // The text after the last colon of the first name entry is the clip name; rfind works here
  // because none of the expected values contains a colon.
  EXPECT_EQ(first.substr(first.rfind(':') + 1), c.value) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Lines, KeywordSpacingTest, ::testing::ValuesIn(kSpacingCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.line);
                         });

// The note text handed to NoteValueAfterColon.
struct ValueCase {
  const char* text;
  const char* value;  // nullptr: none
};

class NoteValueTest : public ImportTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(NoteValueTest, ValueAfterTheColon) {
  // NoteValueAfterColon takes a writable buffer, so each case's text is copied into a std::string
  // and its data passed, never the literal itself.
  std::string buffer = GetParam().text;
  const char* value = NoteValueAfterColon(buffer.data());
  if (GetParam().value == nullptr) {
    EXPECT_EQ(value, nullptr);
  } else {
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), GetParam().value);
  }
}

// Blanks around the value are trimmed, a line with no colon yields the whole line without its
// ending, a blank or absent value yields null, and only the first colon splits, so "KEY: A: B"
// gives "A: B".
const ValueCase kValueCases[] = {
    {"* EFFECT NAME:  Cross Dissolve  \r\n", "Cross Dissolve"},
    {"NO COLON HERE\r\n", "NO COLON HERE"},
    {"* EFFECT NAME:   \r\n", nullptr},
    {"* EFFECT NAME:", nullptr},
    {"KEY: A: B\n", "A: B"},
    {"", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Values, NoteValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.text);
                         });

// ---------------------------------------------------------------------------
// Clip names.

TEST_F(ImportTest, EventWithoutNotesNamesItsClipsAfterBothReels) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  // With dur_a at 0 and no notes, each reel becomes a clip name of its own.
  ev.e.dur_a = 0;
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  ASSERT_NE(notes_, nullptr);
  // Reel A is entered with 0:0 and reel B with 1:-1 before the reel names.
  EXPECT_EQ(Names(notes_->names), (std::vector<std::string>{"0:0:001", "1:-1:002"}));
  EXPECT_EQ(Count(context_.problems), 0);
}

TEST_F(ImportTest, OneClipNameForTwoReelsIsSharedAndMarked) {
  // Event 4 with reel A at record 1000 lasting 50 frames and reel B lasting 70 frames, against a
  // sequence start of 400.
  Event ev(4, "001", "002", EDL_DISSOLVE, 30);
  ev.e.rec_in_a = 1000;
  ev.e.dur_a = 50;
  ev.e.dur_b = 70;
  context_.start_time.frames = 400.0;
  ev.Label(1080, "INTERVIEW");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Names(notes_->names), (std::vector<std::string>{"1:-1:INTERVIEW", "1:0:INTERVIEW"}));
  // One string shared by both records.
  EXPECT_EQ(At<NoteAttribute>(notes_->names, 0)->value, At<NoteAttribute>(notes_->names, 1)->value);
  // One clip name for a dissolve between two real reels is reported once as a problem.
  ASSERT_EQ(Count(context_.problems), 1);
  const auto* problem = At<ImportProblem>(context_.problems, 0);
  // The problem is named after the event number, here 4.
  EXPECT_EQ(TextOrNone(problem->name), "Transition 4");
  EXPECT_EQ(TextOrNone(problem->comment), String(kStringOneClipNameTwoReels));
  // Start is rec_in_a minus the sequence start, 1000 - 400 = 600; duration is dur_a plus dur_b, 50
  // + 70 = 120.
  EXPECT_EQ(problem->start, 600.0);
  EXPECT_EQ(problem->duration, 120.0);
}

// A split also shares one clip name between two entries, but unlike a dissolve it reports no
// problem.
TEST_F(ImportTest, OneClipNameOnASplitIsNoProblem) {
  Event ev(4, "001", "002", EDL_AUDIO_SPLIT, 0);
  ev.Label(1080, "INTERVIEW");
  Item item(kQVTrackAudio, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Count(notes_->names), 2);
  EXPECT_EQ(Count(context_.problems), 0);
}

struct BlackCase {
  // Outgoing reel of the dissolve; problems is how many problems the single clip-name note must
  // raise.
  const char* reelA;
  int32_t problems;
};

class BlackReelNamesTest : public ImportTest, public ::testing::WithParamInterface<BlackCase> {};

// A dissolve from black with one clip-name note needs no second name; a reel
// that merely contains the letters of black is a real reel that does.
TEST_P(BlackReelNamesTest, OnlyExactBlackCountsAsNoReel) {
  Event ev(2, GetParam().reelA, "002", EDL_DISSOLVE, 30);
  ev.Label(1080, "SHOT");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Count(context_.problems), GetParam().problems);
}

// Lower-case "blk" still counts as black; BLUE, TABLE1 and CABLE are real reels, so sharing one
// name between them and "002" raises one problem.
INSTANTIATE_TEST_SUITE_P(Reels, BlackReelNamesTest,
                         ::testing::Values(BlackCase{"BL", 0}, BlackCase{"BLACK", 0},
                                           BlackCase{"blk", 0}, BlackCase{"BLUE", 1},
                                           BlackCase{"TABLE1", 1}, BlackCase{"CABLE", 1}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.reelA);
                         });

TEST_F(ImportTest, ReelIsClipLineNamesTheClip) {
  Event ev(1, "001", "", EDL_CUT, 0);
  // Only a line with the phrase "IS CLIP" names the clip; the second line lacks it and adds no
  // entry.
  ev.Line("* REEL 001 IS CLIP MY TAKE 3");
  ev.Line("* REEL 001 WITHOUT THE PHRASE");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Names(notes_->names), (std::vector<std::string>{"1:-1:MY TAKE 3"}));
}

// Labels 1075 and 1076 give the outgoing and incoming names under the same first number, while the
// fill label 1077 gets an entry of its own beginning 2:2.
TEST_F(ImportTest, SideNamesCarryTheirRoles) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 20);
  ev.Label(1075, "OUTGOING");
  ev.Label(1076, "INCOMING");
  ev.Label(1077, "FILL");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Names(notes_->names),
            (std::vector<std::string>{"1:0:OUTGOING", "1:1:INCOMING", "2:2:FILL"}));
}

// Slash and colon in a clip name are replaced by dashes.
TEST_F(ImportTest, ClipNamesBecomeLegalFileNames) {
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.Label(1080, "A/B:C");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Names(notes_->names), (std::vector<std::string>{"1:-1:A-B-C"}));
}

// A second item of the same event reuses the notes the first parse made rather than parsing them
// again.
TEST_F(ImportTest, LaterItemsAreAimedAtByTheNotes) {
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.Label(1080, "SHOT");
  ev.Label(1017, nullptr);
  Item video(kQVTrackVideo, 1);
  Item audio(kQVTrackAudio, 3);
  ASSERT_EQ(Parse(ev, video), kQVNoErr);
  EventNoteAttributes* first = notes_;
  ASSERT_EQ(Parse(ev, audio), kQVNoErr);
  // Same pointer: the notes are kept per event, and the later parse only re-aims the names.
  EXPECT_EQ(notes_, first);
  const auto* name = At<NoteAttribute>(notes_->names, 0);
  // After the audio parse the clip name points at audio track 3.
  EXPECT_EQ(name->who, 3);
  EXPECT_EQ(name->who_kind, kQVTrackAudio);
  // A kind note stays with the item it describes, the picture.
  const auto* kind = At<NoteAttribute>(notes_->source_kinds, 0);
  EXPECT_EQ(kind->who, 1);
  EXPECT_EQ(kind->who_kind, kQVTrackVideo);
  EXPECT_EQ(*static_cast<const int32_t*>(kind->value), kSourceKindStill4);
}

// ---------------------------------------------------------------------------
// Levels, source kinds, long reel names.

TrackItemInfo LevelItem(int8_t kind, int16_t track, const char* reel) {
  // A bare item carrying just what AddLevelLine reads: kind, track, source timecode base 2997 with
  // drop set, and a reel borrowed from the caller, never owned.
  TrackItemInfo item{};
  item.spec.kind = kind;
  item.spec.track = track;
  item.src_timecode.base = 2997;
  item.src_timecode.drop = 1;
  item.reel = const_cast<char*>(reel);
  return item;
}

TEST_F(ImportTest, VideoAndKeyLevelLinesOfTheExportAreReadBack) {
  Event ev(1, "001", "002", EDL_KEY_BG, 0);
  const TrackItemInfo background = LevelItem(kQVTrackVideo, 1, "001");
  const TrackItemInfo fill = LevelItem(kQVTrackVideo, 2, "002");
  // Label 1013 writes the background's level and 1014 the fill's; the times given here must come
  // back unchanged, 107922 and 107907.
  AddLevelLine(ev, background, 107892.0 + 30.0, 50.0f, false, 1013);
  AddLevelLine(ev, fill, 107892.0 + 15.0, 75.0f, false, 1014);
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  ASSERT_EQ(Count(notes_->video_levels), 2) << ev.e.first_note->text;
  const auto* own = At<NoteAttribute>(notes_->video_levels, 0);
  const auto* key = At<NoteAttribute>(notes_->video_levels, 1);
  EXPECT_EQ(own->who, 1);
  // Background levels carry kRoleAny; the key fill's carries kRoleKey, so the role follows the
  // label.
  EXPECT_EQ(own->role, kRoleAny);
  EXPECT_EQ(static_cast<const LevelKeyframe*>(own->value)->time, 107922.0);
  EXPECT_EQ(static_cast<const LevelKeyframe*>(own->value)->level, 50.0f);
  EXPECT_EQ(key->who, 2);
  EXPECT_EQ(key->role, kRoleKey);
  EXPECT_EQ(static_cast<const LevelKeyframe*>(key->value)->time, 107907.0);
  EXPECT_EQ(static_cast<const LevelKeyframe*>(key->value)->level, 75.0f);
}

TEST_F(ImportTest, AudioLevelLineAppliesToItsTrackOrToAll) {
  Event ev(1, "001", "", EDL_CUT, 0);
  const TrackItemInfo a2 = LevelItem(kQVTrackAudio, 2, "001");
  // A track-specific line in decibels for A2 at -6 dB, followed by a line with no track that sets
  // 0 dB.
  AddLevelLine(ev, a2, 1000.0, -6.0f, true, 1015);
  ev.Label(1015, "00:00:40:00 IS 0 DB");
  Item item(kQVTrackVideo, 1);  // the event's first item is video
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  ASSERT_EQ(Count(notes_->audio_levels), 2) << ev.e.first_note->text;
  const auto* any = At<NoteAttribute>(notes_->audio_levels, 0);
  const auto* track2 = At<NoteAttribute>(notes_->audio_levels, 1);
  // The line without a track gives who 0, meaning every audio track, and 0 dB becomes level 1.0.
  EXPECT_EQ(any->who, 0);
  EXPECT_FLOAT_EQ(static_cast<const LevelKeyframe*>(any->value)->level, 1.0f);
  EXPECT_EQ(track2->who, 2);
  EXPECT_EQ(static_cast<const LevelKeyframe*>(track2->value)->time, 1000.0);
  // Decibels become a linear gain of 10^(dB/20): -6 dB gives about 0.501.
  EXPECT_FLOAT_EQ(static_cast<const LevelKeyframe*>(track2->value)->level,
                  static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
}

// A level line with only a time, or with no words at all, is skipped without an error.
TEST_F(ImportTest, LevelLineMissingWordsIsPassedOver) {
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.Label(1013, "00:00:01:00");
  ev.Label(1015, "");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(Count(notes_->video_levels), 0);
  EXPECT_EQ(Count(notes_->audio_levels), 0);
}

// An unreadable time fails the whole parse, and notes_ stays null: even the clip name read before
// it is not kept.
TEST_F(ImportTest, UnreadableLevelTimeFailsTheEventWithoutLeaks) {
  Event ev(1, "001", "", EDL_CUT, 0);
  ev.Label(1080, "SHOT");
  ev.Label(1013, "XX:YY IS 50% (REEL 001)");
  Item item(kQVTrackVideo, 1);
  EXPECT_NE(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(notes_, nullptr);
}

struct SourceKindCase {
  // Label id written; role is the side expected (0 outgoing, 1 incoming) and kind the source kind
  // stored as the note's value.
  int32_t label;
  int32_t role;
  int32_t kind;
};

class SourceKindNoteTest : public ImportTest,
                           public ::testing::WithParamInterface<SourceKindCase> {};

TEST_P(SourceKindNoteTest, LabelGivesSideAndKind) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 10);
  ev.Label(GetParam().label, nullptr);
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  ASSERT_EQ(Count(notes_->source_kinds), 1);
  const auto* r = At<NoteAttribute>(notes_->source_kinds, 0);
  EXPECT_EQ(r->who, 1);
  EXPECT_EQ(r->role, GetParam().role);
  EXPECT_EQ(*static_cast<const int32_t*>(r->value), GetParam().kind);
}

// Labels 1017, 1019, 1021 and 1023 give side 0 and the next even label side 1 of the same kind (4,
// 2, 3, 1); 1152 gives side 0, kind 0.
INSTANTIATE_TEST_SUITE_P(Labels, SourceKindNoteTest,
                         ::testing::Values(SourceKindCase{1017, 0, 4}, SourceKindCase{1018, 1, 4},
                                           SourceKindCase{1019, 0, 2}, SourceKindCase{1020, 1, 2},
                                           SourceKindCase{1021, 0, 3}, SourceKindCase{1022, 1, 3},
                                           SourceKindCase{1023, 0, 1}, SourceKindCase{1024, 1, 1},
                                           SourceKindCase{1152, 0, 0}),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.param.label, info.param.role);
                         });

// A preread item with no reel name takes the text after the colon of label 1025.
TEST_F(ImportTest, LongReelNameFillsAnEmptyPrereadReel) {
  Event ev(1, "PRERD", "", EDL_CUT, 0);
  ev.Label(1025, "PRERD: CAMERA ROLL 12");
  Item item(kQVTrackVideo, 1);
  item.p->preread = 1;
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  EXPECT_EQ(TextOrNone(item.p->reel_name), "CAMERA ROLL 12");

  // A reel the item already has stays.
  Item named(kQVTrackAudio, 1);
  named.p->preread = 1;
  named.p->reel_name = QVStringCreate(0, "001");
  ASSERT_EQ(Parse(ev, named), kQVNoErr);
  EXPECT_EQ(TextOrNone(named.p->reel_name), "001");
}

// ---------------------------------------------------------------------------
// Transitions.

struct TransitionCase {
  // Name of the case; editTime, alignment, start and end are what the recorded transition must
  // hold.
  const char* name;
  const char* reelA;
  const char* reelB;
  int16_t type;
  int32_t recInA, durA, recInB;
  double editTime;
  int32_t alignment;
  int32_t start, end;
};

class NamedTransitionTest : public ImportTest,
                            public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(NamedTransitionTest, EffectNoteRecordsTheTransition) {
  const TransitionCase& c = GetParam();
  // Record times are measured from the first record in, here 1000.
  context_.first_record_in = 1000;
  Event ev(1, c.reelA, c.reelB, c.type, 30);
  ev.e.rec_in_a = c.recInA;
  ev.e.dur_a = c.durA;
  ev.e.rec_in_b = c.recInB;
  ev.Label(1010, "Cross Dissolve");
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(ev, item), kQVNoErr);
  ASSERT_EQ(Count(context_.transitions), 1);
  const auto* record = At<NoteAttribute>(context_.transitions, 0);
  EXPECT_EQ(record->who, 1);
  EXPECT_EQ(record->who_kind, kQVTrackVideo);
  EXPECT_EQ(record->role, kRoleTransition);
  const NotedTransition* t = Transition(0);
  // Start is rec_in_b and end is start plus the rate of 30; edit_time is start minus 1000, plus 15
  // when centred, 0 at the start of the incoming and 30 at the end of the outgoing: "to black"
  // gives 60 + 30 = 90.
  EXPECT_EQ(t->edit_time, c.editTime);
  EXPECT_EQ(t->alignment, c.alignment);
  EXPECT_EQ(t->start, c.start);
  EXPECT_EQ(t->end, c.end);
  // A rate of 30 frames gives 1.0 seconds, so this relies on the fixture's frame base being 30.
  EXPECT_DOUBLE_EQ(t->duration_seconds, 1.0);
  EXPECT_EQ(TextOrNone(t->effect_name), "Cross Dissolve");
  EXPECT_EQ(item.p->effect_noted, 1);
  // A cut carrying a rate and an effect note is turned into a dissolve; other types keep their
  // type.
  EXPECT_EQ(ev.e.trans_type, c.type == EDL_CUT ? EDL_DISSOLVE : c.type);
}

const TransitionCase kTransitionCases[] = {
    {"centred", "001", "002", EDL_DISSOLVE, 1000, 0, 1000, 15.0, kAlignCentred, 1000, 1030},
    {"from black", "BL", "002", EDL_DISSOLVE, 1000, 0, 1000, 0.0, kAlignStartOfIncoming, 1000,
     1030},
    {"to black", "001", "BLACK", EDL_DISSOLVE, 1000, 60, 1060, 90.0, kAlignEndOfOutgoing, 1060,
     1090},
    {"wipe", "001", "002", 12, 1100, 20, 1120, 135.0, kAlignCentred, 1120, 1150},
    {"cut with a rate", "001", "002", EDL_CUT, 1000, 10, 1010, 25.0, kAlignCentred, 1010, 1040},
    {"reel with BL inside is no black", "TABLE1", "002", EDL_DISSOLVE, 1000, 0, 1000, 15.0,
     kAlignCentred, 1000, 1030},
};
INSTANTIATE_TEST_SUITE_P(Events, NamedTransitionTest, ::testing::ValuesIn(kTransitionCases),
                         merrowby_test::CaseName());

// The whole name after the first colon is kept, and the later audio item of the same event gets
// its own record with the same name.
TEST_F(ImportTest, EffectNameWithAColonIsReadWhole) {
  Event ev(1, "001", "002", 5, 30);
  ev.Label(1010, "Wipe: Left");
  Item first(kQVTrackVideo, 1);
  Item later(kQVTrackAudio, 1);
  ASSERT_EQ(Parse(ev, first), kQVNoErr);
  ASSERT_EQ(Parse(ev, later), kQVNoErr);
  ASSERT_EQ(Count(context_.transitions), 2);
  EXPECT_EQ(TextOrNone(Transition(0)->effect_name), "Wipe: Left");
  EXPECT_EQ(TextOrNone(Transition(1)->effect_name), "Wipe: Left");
}

// Side A and side B of one event on one track note one transition, also
// when the two notes spell the effect in other letter case.
TEST_F(ImportTest, BothSidesOnOneTrackNoteOneTransition) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  ev.Label(1010, "CROSS DISSOLVE");
  Item sideA(kQVTrackVideo, 1);
  Item audioA(kQVTrackAudio, 1);
  Item sideB(kQVTrackVideo, 1);
  Item audioB(kQVTrackAudio, 1);
  ASSERT_EQ(Parse(ev, sideA), kQVNoErr);
  ASSERT_EQ(Parse(ev, audioA), kQVNoErr);
  ASSERT_EQ(Parse(ev, sideB), kQVNoErr);
  ASSERT_EQ(Parse(ev, audioB), kQVNoErr);
  // Four parses, one record per track kind: side B on the same track adds nothing.
  ASSERT_EQ(Count(context_.transitions), 2);
  EXPECT_EQ(At<NoteAttribute>(context_.transitions, 0)->who_kind, kQVTrackVideo);
  EXPECT_EQ(At<NoteAttribute>(context_.transitions, 1)->who_kind, kQVTrackAudio);

  EventNoteAttributes* again = nullptr;
  Item other(kQVTrackVideo, 1);
  // A further call with the name spelled in other letter case is found as the same transition and
  // adds nothing.
  ASSERT_EQ(RecordNamedTransition(&context_, &ev.e, again, "Cross Dissolve", other.p), kQVNoErr);
  EXPECT_EQ(Count(context_.transitions), 2);
}

TEST_F(ImportTest, NoEffectIsNotedForUpperVideoTracks) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  ev.Label(1010, "Cross Dissolve");
  // Video track 2 gets no transition record even with an effect note.
  Item upper(kQVTrackVideo, 2);
  ASSERT_EQ(Parse(ev, upper), kQVNoErr);
  EXPECT_EQ(Count(context_.transitions), 0);
}

// A list from another system names no effects: its dissolves and wipes are
// still recorded, without a name (the item step asks for them with an empty
// name), and both sides on one track give one record.
TEST_F(ImportTest, EmptyEffectNameRecordsAnUnnamedTransitionOncePerTrack) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 20);
  ev.e.rec_in_a = 500;
  ev.e.rec_in_b = 500;
  context_.first_record_in = 500;
  Item sideA(kQVTrackVideo, 1);
  Item sideB(kQVTrackVideo, 1);
  Item audio(kQVTrackAudio, 1);
  // Called directly with an empty name, as the item step does for lists that name no effects.
  ASSERT_EQ(RecordNamedTransition(&context_, &ev.e, nullptr, "", sideA.p), kQVNoErr);
  ASSERT_EQ(RecordNamedTransition(&context_, &ev.e, nullptr, "", sideB.p), kQVNoErr);
  ASSERT_EQ(RecordNamedTransition(&context_, &ev.e, nullptr, "", audio.p), kQVNoErr);
  ASSERT_EQ(Count(context_.transitions), 2);
  EXPECT_EQ(Transition(0)->effect_name, nullptr);
  EXPECT_EQ(Transition(0)->trans_type, EDL_DISSOLVE);
  // Centred at half the rate: 500 - 500 + 20 / 2 = 10.
  EXPECT_EQ(Transition(0)->edit_time, 10.0);
  EXPECT_EQ(Transition(0)->alignment, kAlignCentred);
  EXPECT_EQ(At<NoteAttribute>(context_.transitions, 1)->who_kind, kQVTrackAudio);
  EXPECT_EQ(sideA.p->effect_noted, 1);
}

struct NoTransitionCase {
  int16_t type;
  int16_t rate;
};

class NoTransitionTest : public ImportTest,
                         public ::testing::WithParamInterface<NoTransitionCase> {};

// Notes alone record no transition, and an effect name on an event without
// one (cut, key, split, no rate) records none either.
TEST_P(NoTransitionTest, OnlyWipesAndDissolvesWithARateRecordOne) {
  Event plain(1, "001", "002", GetParam().type, GetParam().rate);
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(Parse(plain, item), kQVNoErr);
  EXPECT_EQ(Count(context_.transitions), 0);
  // A cut with a rate would become a dissolve, so the explicit call is not tried for it.
  if (GetParam().type == EDL_CUT && GetParam().rate > 0) return;  // becomes a dissolve
  // Even with an effect name, these types record nothing and leave effect_noted at 0.
  ASSERT_EQ(RecordNamedTransition(&context_, &plain.e, notes_, "Cross Dissolve", item.p), kQVNoErr);
  EXPECT_EQ(Count(context_.transitions), 0);
  EXPECT_EQ(item.p->effect_noted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, NoTransitionTest,
    ::testing::Values(NoTransitionCase{EDL_CUT, 0}, NoTransitionCase{EDL_CUT, 15},
                      NoTransitionCase{EDL_DISSOLVE, 0}, NoTransitionCase{EDL_KEY_BG, 10},
                      NoTransitionCase{EDL_KEY_OUT, 10}, NoTransitionCase{EDL_AUDIO_SPLIT, 0}),
    [](const auto& info) { return kv_test::FieldsName(info.param.type, info.param.rate); });

// The length in seconds divides by the sequence's frame base: without one the
// transition is not recorded and the failure is reported.
TEST_F(ImportTest, TransitionWithoutFrameBaseIsNotRecorded) {
  Event ev(1, "001", "002", EDL_DISSOLVE, 30);
  Item item(kQVTrackVideo, 1);
  // First with no framebase key at all, then with framebase 0; both calls fail and record nothing.
  ASSERT_EQ(QVDictRemoveAtPath(sequence_, 0, "framebase", 0), kQVNoErr);
  EXPECT_NE(RecordNamedTransition(&context_, &ev.e, nullptr, "Cross Dissolve", item.p), kQVNoErr);
  SetFramebase(0);
  EXPECT_NE(RecordNamedTransition(&context_, &ev.e, nullptr, "Cross Dissolve", item.p), kQVNoErr);
  EXPECT_EQ(Count(context_.transitions), 0);
  EXPECT_EQ(item.p->effect_noted, 0);
  // A null name returns 1 rather than kQVNoErr.
  EXPECT_EQ(RecordNamedTransition(&context_, &ev.e, nullptr, nullptr, item.p), 1);
}

TEST_F(ImportTest, KeyFadesCountAsDissolvesForTheCallOnly) {
  // A key background fade of 30 frames starting at record 200.
  Event ev(1, "001", "002", EDL_KEY_BG_FADE, 30);
  ev.e.rec_in_a = 200;
  ev.e.dur_a = 90;
  Item item(kQVTrackVideo, 1);
  ASSERT_EQ(RecordNamedTransition(&context_, &ev.e, nullptr, "Fade", item.p), kQVNoErr);
  ASSERT_EQ(Count(context_.transitions), 1);
  // The record treats the fade as a dissolve starting with the incoming at rec_in_a, 200.
  EXPECT_EQ(Transition(0)->trans_type, EDL_DISSOLVE);
  EXPECT_EQ(Transition(0)->alignment, kAlignStartOfIncoming);
  EXPECT_EQ(Transition(0)->start, 200);
  // The event itself keeps its own type and dur_a after the call.
  EXPECT_EQ(ev.e.trans_type, EDL_KEY_BG_FADE);
  EXPECT_EQ(ev.e.dur_a, 90);
}

// ---------------------------------------------------------------------------
// Out of memory anywhere in a parse: an error, nothing half made.

TEST_F(ImportTest, ParseOutOfMemoryLeavesNothingBehind) {
  Event ev(3, "001", "002", EDL_DISSOLVE, 30);
  ev.Label(1080, "SHOT");
  ev.Label(1010, "Cross Dissolve");
  ev.Label(1013, "00:00:01:00 IS 50% (REEL 001)");
  ev.Label(1017, nullptr);
  std::unique_ptr<Item> item;
  EventNoteAttributes* notes = nullptr;
  kv_test::FaultSweep sweep;
  // Each run starts with a fresh item and a null notes pointer, so no run sees what the one before
  // left.
  sweep.prep = [&] {
    item = std::make_unique<Item>(kQVTrackVideo, 1);
    notes = nullptr;
  };
  sweep.body = [&] { return ParseEventNotes(&context_, &ev.e, item->p, &notes) == kQVNoErr; };
  // Whenever a run fails, notes must still be null: nothing half made is handed back.
  sweep.check = [&](const kv_test::FaultRun& run) {
    if (!run.ok) {
      EXPECT_EQ(notes, nullptr) << run.n;
    }
  };
  sweep.cleanup = [&] {
    // Releases the notes of a successful run.
    QVMemoryPtrRelease(notes);
    item.reset();
  };
  // What the parse recorded in the import's context (its transitions) stays there until the
  // import ends; the fixture's teardown finds any block that outlives it.
  sweep.check_leaks = false;
  for (const kv_test::Fault& fault :
       {kv_test::AllocationFailsOnce(), kv_test::AllocationFailsFrom()}) {
    // For each kind of fault, the count the sweep returns must be above 3.
    EXPECT_GT(kv_test::RunFaultSweep(fault, sweep), 3u) << fault.name;
  }
}

// ---------------------------------------------------------------------------
// The sequence the import fills.

TEST_F(ImportTest, SequenceNeedsItsArguments) {
  // Set to a non-null value first, so the test can see that a failing call clears it to null.
  QVDictInt* made = reinterpret_cast<QVDictInt*>(&context_);
  EXPECT_EQ(CreateImportSequence(nullptr, sequence_, &made), kQVErrBadArgument);
  EXPECT_EQ(CreateImportSequence("S", nullptr, &made), kQVErrBadArgument);
  EXPECT_EQ(CreateImportSequence("S", sequence_, nullptr), kQVErrBadArgument);
  // A preset without a name.
  EXPECT_NE(CreateImportSequence("S", sequence_, &made), kQVNoErr);
  EXPECT_EQ(made, nullptr);
}

TEST_F(ImportTest, SequenceHasTwoVideoAndFourAudioTracks) {
  // A preset looked up by name; the sequence made from it must take frame base 30.
  QVRef<QVDictInt> preset(QVPresetGetByName(1, "DV NTSC 48 kHz"));
  ASSERT_TRUE(preset);
  QVDictInt* made = nullptr;
  ASSERT_EQ(CreateImportSequence("Imported", preset.get(), &made), kQVNoErr);
  QVRef<QVDictInt> sequence(made);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(QVClipGetTrackCount(made, kQVTrackVideo), 2);
  EXPECT_EQ(QVClipGetTrackCount(made, kQVTrackAudio), 4);
  // QVRef releases the name copied out of the sequence.
  QVRef<char> name;
  ASSERT_EQ(QVDictGetValue(made, name.out(), kQVTypeString, "name"), kQVNoErr);
  EXPECT_EQ(TextOrNone(name.get()), "Imported");
  int32_t framebase = 0;
  ASSERT_EQ(QVDictGetValue(made, &framebase, kQVTypeInt32, "framebase"), kQVNoErr);
  EXPECT_EQ(framebase, 30);
}

TEST_F(ImportTest, SequenceOfAnUnknownPresetIsNotMade) {
  QVRef<QVDictInt> preset(QVDictCreate(1));
  const char* name = "No Such Preset";
  ASSERT_EQ(QVDictSetValue(preset.get(), &name, kQVTypeString, "name"), kQVNoErr);
  QVDictInt* made = nullptr;
  // A preset whose name matches no known preset fails with 8 and leaves made null.
  EXPECT_EQ(CreateImportSequence("S", preset.get(), &made), 8);
  EXPECT_EQ(made, nullptr);
}

}  // namespace
