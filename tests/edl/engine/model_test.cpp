// Error model, format numbers, the event list model and its release.
#include "tests/edl/engine/engine_test_util.h"
#include "tests/support/case_names.h"

namespace {

using EdlEngineModel = EngineTest;

TEST_F(EdlEngineModel, FormatNumbersConvertBothWays) {
  EngineState& st = QUIL_State();
  struct Case {
    int internal;
    int public_format;
  };
  // Each pair round-trips through both converters and back: internal 2 gives public 10, and
  // UTIL_PublicToInternal(10) gives 2 again. The table covers internal 0 to 10, so any value
  // outside it is tested separately below.
  constexpr Case kCases[] = {{0, 6}, {1, 7}, {2, 10}, {3, 8}, {4, 9}, {5, 0},
                             {6, 1}, {7, 2}, {8, 3},  {9, 4}, {10, 5}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.public_format, ConvertQuilDataStructToEdltype(c.internal)) << c.internal;
    EXPECT_EQ(c.public_format, UTIL_ConvertQuilDataStructToEdltype(c.internal));
    EXPECT_EQ(c.internal, UTIL_PublicToInternal(c.public_format));
  }
  // Internal values past the table, above or below it, all map to 11 instead of failing.
  EXPECT_EQ(11, ConvertQuilDataStructToEdltype(12));
  EXPECT_EQ(11, ConvertQuilDataStructToEdltype(-1));

  // UTIL_Mod_edltypes takes a public format number: 10 leaves ttype at EDL_GVG1, while 7 changes
  // it to EDL_CMX3600.
  st.session.ttype = EDL_GVG1;
  UTIL_Mod_edltypes(st, 10);
  EXPECT_EQ(EDL_GVG1, st.session.ttype);
  UTIL_Mod_edltypes(st, 7);
  EXPECT_EQ(EDL_CMX3600, st.session.ttype);

  // The name table has entries up to index 9 and a null at 10, so a caller can walk it until null.
  EXPECT_STREQ("GVG II (ver.4+)  ", edltype[9]);
  EXPECT_EQ(nullptr, edltype[10]);
}

TEST_F(EdlEngineModel, OverrideForcesAndEnds) {
  EngineState& st = QUIL_State();
  st.session.inedltype = EDL_CMX340;
  // Overriding with 10 returns the format that was read (inedltype), marks the type as user-set
  // and forces EDL_RESERVED. 11 forces EDL_UNKNOWN, and -1 clears the user-set flag.
  EXPECT_EQ(EDL_CMX340, UTIL_overrideEdlType(st, 10));
  EXPECT_EQ(1, st.session.userSetEdlType);
  EXPECT_EQ(EDL_RESERVED, st.session.forced_edltype);
  UTIL_overrideEdlType(st, 11);
  EXPECT_EQ(EDL_UNKNOWN, st.session.forced_edltype);
  UTIL_overrideEdlType(st, -1);
  EXPECT_EQ(0, st.session.userSetEdlType);
}

TEST_F(EdlEngineModel, DupeReelNameKeepsEightCharacters) {
  EngineState& st = QUIL_State();
  // An 11-character name keeps its first eight characters, and a null name stores the empty
  // string.
  INT_ChangeDupeReelName(st, "ABCDEFGHIJK");
  EXPECT_STREQ("ABCDEFGH", st.session.szDupeReelName);
  INT_ChangeDupeReelName(st, nullptr);
  EXPECT_STREQ("", st.session.szDupeReelName);
}

TEST_F(EdlEngineModel, FirstEventIsTheTitle) {
  EngineState& st = QUIL_State();
  // Starting from a cleared reel bitmap makes the marks checked later come only from these
  // appends.
  UTIL_Clear_reel_bitmap(st);
  // On an empty list the first record added is the title: it becomes head, tail and current at
  // once, with no predecessor.
  Edl* t = Add_event(st);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(t, st.list.head_rec);
  EXPECT_EQ(t, st.list.tail_rec);
  EXPECT_EQ(t, st.list.cur_rec);
  EXPECT_EQ(nullptr, t->prev);
  Edl* e = Add_event(st);
  EXPECT_EQ(t, e->prev);
  EXPECT_EQ(e, t->next);
  EXPECT_EQ(e, st.list.tail_rec);
  // last_rec holds the record that was the tail before this append.
  EXPECT_EQ(t, st.list.last_rec);
}

TEST_F(EdlEngineModel, AddEventMarksNumericReelsOnly) {
  EngineState& st = QUIL_State();
  UTIL_Clear_reel_bitmap(st);
  NewList("TITLE: X");
  // Reel A "012" is all digits and is marked as reel 12; reel B "AX" adds no mark.
  Edl* e = AddEvent(1, "012", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  QUIL_Copy(e->reel_b, "AX");
  Add_event(st);  // marks the reels of the event that was current
  EXPECT_EQ(1, UTIL_Reel_number_in_use(st, 12));
  Edl* f = st.list.cur_rec;
  QUIL_Copy(f->reel_a, "1000");
  QUIL_Copy(f->reel_b, "A12");
  Add_event(st);
  // Neither "1000" nor "A12" leaves a mark, not even for a number such as 1 read out of "A12".
  EXPECT_EQ(0, UTIL_Reel_number_in_use(st, 1000));
  EXPECT_EQ(0, UTIL_Reel_number_in_use(st, 1));
}

TEST_F(EdlEngineModel, AddEventFailureRestoresCurrent) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  // The very next allocation fails, so Add_event returns null. Current and tail stay on the title,
  // and errnum stays 0: the null return is the only sign of failure.
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(nullptr, Add_event(st));
  EXPECT_EQ(t, st.list.cur_rec);
  EXPECT_EQ(t, st.list.tail_rec);
  EXPECT_EQ(0, st.err.errnum);
}

// Event numbers and ordinals are 16-bit: the list refuses the 32,768th event
// instead of wrapping to negative numbers.
TEST_F(EdlEngineModel, ListRefusesMoreThan32767Events) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: BIG");
  // QUIL_MAX_LIST_EVENTS appends after the title all succeed, and only the one after them is
  // refused.
  for (int i = 1; i <= QUIL_MAX_LIST_EVENTS; ++i) ASSERT_NE(nullptr, Add_event(st)) << i;
  EXPECT_EQ(0, st.err.errnum);
  EXPECT_EQ(nullptr, Add_event(st));
  EXPECT_EQ(QERR_TOOMANYEVENTS, st.err.errnum);
  // Clearing errnum lets the next check show that a list at the limit sets no error.
  st.err.errnum = 0;
  EXPECT_EQ(0, UTIL_Check_event_count(st, t)) << "a list of exactly the limit passes";
  // A chain a caller linked itself is checked as a whole.
  Edl* extra = QUIL_NewRecord<Edl>();
  // UTIL_Insert_event links a record without Add_event's count check, so the chain now holds one
  // event over the limit.
  UTIL_Insert_event(st, st.list.tail_rec, extra);
  EXPECT_EQ(-1, UTIL_Check_event_count(st, t));
  EXPECT_EQ(QERR_TOOMANYEVENTS, st.err.errnum);
}

TEST_F(EdlEngineModel, EventCountCheckOfCallerBuiltChains) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  for (int i = 0; i < 3; ++i) Add_event(st);
  EXPECT_EQ(0, UTIL_Check_event_count(st, t));
  EXPECT_EQ(0, st.err.errnum);
}

TEST_F(EdlEngineModel, NotesAlwaysEndWithCrLf) {
  EngineState& st = QUIL_State();
  Edl* t = NewList(nullptr);
  struct Case {
    const char* in;
    const char* stored;
  };
  // The 100-character note is longer than a stored note may be.
  const std::string long_text(100, 'N');
  const Case kCases[] = {
      {"PLAIN", "PLAIN\r\n"}, {"WITH LF\n", "WITH LF\r\n"}, {"WITH CRLF\r\n", "WITH CRLF\r\n"},
      {"", "\r\n"},           {long_text.c_str(), nullptr},
  };
  for (const Case& c : kCases) {
    // Each call appends a note, so last_note is always the one just stored. A bare line gets CRLF,
    // a lone LF becomes CRLF, an existing CRLF is kept, and an empty note becomes just CRLF.
    ASSERT_EQ(0, UTIL_CopyNoteToEdit(st, t, c.in));
    const char* text = t->last_note->text;
    if (c.stored != nullptr) {
      EXPECT_STREQ(c.stored, text);
    } else {
      // The text is cut to 85 characters before CRLF is added: 85 + 2 = 87.
      EXPECT_EQ(87u, std::strlen(text));
      EXPECT_EQ(std::string(85, 'N') + "\r\n", text);
    }
  }
  // A null event is refused with -1.
  EXPECT_EQ(-1, UTIL_CopyNoteToEdit(st, nullptr, "X"));
}

TEST_F(EdlEngineModel, NoteAllocationFailureKeepsNoteList) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: ONE");
  // The allocation for the second note fails, giving -1 and QERR_NOBLOCK. The title's single note
  // stays both first and last, unlinked.
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(-1, UTIL_CopyNoteToEdit(st, t, "TWO"));
  EXPECT_EQ(QERR_NOBLOCK, st.err.errnum);
  EXPECT_EQ(t->first_note, t->last_note);
  EXPECT_EQ(nullptr, t->first_note->next);
}

TEST_F(EdlEngineModel, MergeNotesAddsOnlyDifferentLines) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* a = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  UTIL_CopyNoteToEdit(st, a, "SAME");
  Edl* b = AddEvent(2, "002", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  UTIL_CopyNoteToEdit(st, b, "FIRST");
  UTIL_CopyNoteToEdit(st, b, "SAME");
  UTIL_CopyNoteToEdit(st, b, "LAST");
  // Notes of b are appended to a in b's order, and any line a already holds ("SAME") is skipped.
  UTIL_MergeNotes(st, a, b);
  EXPECT_EQ((std::vector<std::string>{"SAME\r\n", "FIRST\r\n", "LAST\r\n"}), edl_test::Notes(a));
}

TEST_F(EdlEngineModel, RemoveTailDelimiter) {
  // Trailing colons are cut in place. A string made only of colons gives null, and a colon inside
  // the text is kept.
  char two[] = "TITLE::";
  EXPECT_STREQ("TITLE", UTIL_RemoveTailDelimiter(two));
  char only[] = "::";
  EXPECT_EQ(nullptr, UTIL_RemoveTailDelimiter(only));
  char none[] = "A:B";
  EXPECT_STREQ("A:B", UTIL_RemoveTailDelimiter(none));
  char empty[] = "";
  // The empty string comes back as the same pointer, not as null.
  EXPECT_EQ(empty, UTIL_RemoveTailDelimiter(empty));
}

// Expected results of the six side accessors for one transition type.
struct SideCase {
  int16_t type;
  int32_t edit_in, edit_out, src_in_1, src_out_1, src_in_2, src_out_2;
};

class EdlEngineSides : public EngineTest, public ::testing::WithParamInterface<SideCase> {};

// rec_in_a 1000, dur_a 100, src_in_a 5000, src_in_b 7000, rec_in_b 1100,
// dur_b 30, delay -15.
TEST_P(EdlEngineSides, AccessorsByTransitionType) {
  // With the values set below, key types start 15 frames early through the negative delay: 1000 -
  // 15 = 985 and 5000 - 15 = 4985. Splits and dissolves end at rec_in_b + dur_b = 1100 + 30 =
  // 1130.
  const SideCase& c = GetParam();
  Edl e{};
  e.trans_type = c.type;
  e.rec_in_a = 1000;
  e.dur_a = 100;
  e.src_in_a = 5000;
  e.src_in_b = 7000;
  e.rec_in_b = 1100;
  e.dur_b = 30;
  e.delay = -15;
  EXPECT_EQ(c.edit_in, UTIL_Edit_in(&e));
  EXPECT_EQ(c.edit_out, UTIL_Edit_out(&e));
  EXPECT_EQ(c.src_in_1, UTIL_Source_in_1(&e));
  EXPECT_EQ(c.src_out_1, UTIL_Source_out_1(&e));
  EXPECT_EQ(c.src_in_2, UTIL_Source_in_2(&e));
  EXPECT_EQ(c.src_out_2, UTIL_Source_out_2(&e));
}

// In a cut both sources are side A (5000 to 5100). In a split, source 1 runs from side A's in to
// side B's out (5000 to 7030). Type 12 gives the same results as a dissolve.
INSTANTIATE_TEST_SUITE_P(
    Types, EdlEngineSides,
    ::testing::Values(SideCase{EDL_KEY_BG, 985, 1100, 4985, 5100, 7000, 7030},
                      SideCase{EDL_KEY_OUT_FADE, 985, 1100, 4985, 5100, 7000, 7030},
                      SideCase{EDL_VIDEO_SPLIT, 1000, 1130, 5000, 7030, 5000, 7030},
                      SideCase{EDL_AUDIO_SPLIT, 1000, 1130, 5000, 7030, 5000, 7030},
                      SideCase{EDL_CUT, 1000, 1100, 5000, 5100, 5000, 5100},
                      SideCase{EDL_DISSOLVE, 1000, 1130, 5000, 5100, 7000, 7030},
                      SideCase{12, 1000, 1130, 5000, 5100, 7000, 7030}),
    [](const auto& info) { return kv_test::FieldName(info.param.type); });

TEST_F(EdlEngineModel, UpdateRecordMarksMovesRaGpiLines) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 1800, 30);
  e->rec_in_b = 0;
  INT_Add_extension(st);
  gpi* ra = Add_Cmx_gpi(st);
  // The RA line is padded to 80 columns and terminated, because the update writes the time into
  // fixed columns of it.
  std::memset(ra->line, ' ', 80);
  std::memcpy(ra->line, "RA", 2);
  ra->line[80] = '\0';
  gpi* other = Add_Cmx_gpi(st);
  QUIL_Copy(other->line, "GPI 1");
  // The 30-frame offset moves rec_in_a from 1800 to 1830, and rec_in_b, which is 0, stays 0. At 30
  // fps, 1830 frames is 61 seconds, which is written as 00:01:01:00 at column 55 of the RA line
  // only.
  UTIL_Update_record_marks(QUIL_State(), e, 30);
  EXPECT_EQ(1830, e->rec_in_a);
  EXPECT_EQ(0, e->rec_in_b);
  EXPECT_EQ("00:01:01:00", std::string(ra->line + 55, 11));
  EXPECT_STREQ("GPI 1", other->line);
}

TEST_F(EdlEngineModel, FpsToPercent) {
  EngineState& st = QUIL_State();
  struct Case {
    int16_t fps;
    int16_t speed;
    int8_t tenths;
    const char* text;
  };
  // The speed, as whole fps plus tenths, is turned into a percent of FPS, rounded, with its sign
  // and three digits. For example 18.9 / 24 = 78.75 gives "+079", -61.6 / 24 = -256.7 gives
  // "-257", and -0.5 / 30 = -1.7 gives "-002".
  constexpr Case kCases[] = {
      {30, 15, 0, "+050"},   {30, 30, 0, "+100"}, {30, -30, 0, "-100"}, {30, 0, -5, "-002"},
      {30, 60, 0, "+200"},   {30, 10, 0, "+033"}, {25, 12, 5, "+050"},  {25, -25, 0, "-100"},
      {24, 12, 0, "+050"},   {24, 48, 0, "+200"}, {24, 36, 0, "+150"},  {24, 18, 9, "+079"},
      {24, -61, -6, "-257"}, {24, 0, 0, "+000"},  {60, 30, 0, "+050"},  {60, 90, 0, "+150"},
      {60, 47, 4, "+079"},
  };
  for (const Case& c : kCases) {
    // The percent is taken against the session frame rate, so each case sets it first.
    st.session.FPS = c.fps;
    dtdata d{};
    d.speed_fps = c.speed;
    d.speed_tenths = c.tenths;
    EXPECT_STREQ(c.text, UTIL_Fps_to_percent(st, &d))
        << c.fps << " " << c.speed << "." << int{c.tenths};
  }
}

TEST_F(EdlEngineModel, ChangeTransition) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  // The event starts with type 5, and the change from "W" to "D" turns it into a dissolve. An
  // unknown target code "X" leaves it unchanged, and "D" back to "W" writes type 1.
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, 5, 0, 0, 10);
  UTIL_Change_transition(st, "W", "D");
  EXPECT_EQ(EDL_DISSOLVE, e->trans_type);
  UTIL_Change_transition(st, "D", "X");
  EXPECT_EQ(EDL_DISSOLVE, e->trans_type);
  UTIL_Change_transition(st, "D", "W");
  EXPECT_EQ(1, e->trans_type);
}

// Add_Cmx_dtdata attaches to the current event, so the helper first makes e current.
dtdata* AddDt(Edl* e, const char* reel, int32_t trigger) {
  EngineState& st = QUIL_State();
  st.list.cur_rec = e;
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, reel);
  d->trigger = trigger;
  return d;
}

TEST_F(EdlEngineModel, DupeReelDtFindsLaterRecordsOfReelA) {
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "005", EDL_TRACK_V, EDL_DISSOLVE, 0, 0, 10);
  AddDt(e, "007", 0);
  dtdata* first = AddDt(e, "005", 12);
  AddDt(e, "005", 4);
  dtdata* third = AddDt(e, "005", 0);
  // Among the event's reel-005 records, index 0 finds the one with trigger 12 and index 1 the one
  // with trigger 0. Index 2 runs past the matches and gives null.
  EXPECT_EQ(first, UTIL_GetDupeReelDt(e, 0));
  EXPECT_EQ(third, UTIL_GetDupeReelDt(e, 1));
  EXPECT_EQ(nullptr, UTIL_GetDupeReelDt(e, 2));
}

TEST_F(EdlEngineModel, MoveDtRecordOfTheHead) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* src = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  dtdata* head = AddDt(src, "001", 1);
  dtdata* second = AddDt(src, "001", 2);
  Edl* dst = AddEvent(2, "002", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  dtdata* kept = AddDt(dst, "002", 3);
  // The head record leaves src, whose head becomes the second record, and is appended after dst's
  // last record.
  EXPECT_EQ(0, UTIL_MoveDtRec(st, dst, src, head));
  EXPECT_EQ(second, src->ext->dtdata_head);
  EXPECT_EQ(kept, dst->ext->dtdata_head);
  EXPECT_EQ(head, kept->next);
  EXPECT_EQ(nullptr, head->next);
  // A record that is not in src is still moved, but never twice into dst.
  EXPECT_EQ(-1, UTIL_MoveDtRec(st, dst, src, head));
  EXPECT_EQ(nullptr, head->next);
  // Deleting a null record is refused with -1.
  EXPECT_EQ(-1, DeleteDtRecord(dst, nullptr));
}

TEST_F(EdlEngineModel, DummyDtRecordForOneReelTransition) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "005", EDL_TRACK_V, EDL_DISSOLVE, 100, 0, 10, FCM_DROP);
  SideB(e, "005", 300, 30, 30);
  dtdata* b = AddDt(e, "005", 300);
  b->flags |= DT_SAME_REEL_B;
  // For this event, which uses reel 005 on both sides, the check puts a new record before b. The
  // new record has reel 005, speed 30, DT_FROM_IN set and DT_MASTER clear, and b loses
  // DT_SAME_REEL_B.
  ASSERT_EQ(0, UTIL_CheckAndAddDummyDtRecord(st, e));
  dtdata* d = e->ext->dtdata_head;
  ASSERT_NE(b, d);
  EXPECT_EQ(b, d->next);
  EXPECT_STREQ("005", d->reel);
  EXPECT_EQ(30, d->speed_fps);
  EXPECT_NE(0u, d->flags & DT_FROM_IN);
  EXPECT_EQ(0u, d->flags & DT_MASTER);
  EXPECT_EQ(0u, b->flags & DT_SAME_REEL_B);
}

TEST_F(EdlEngineModel, ScanAndReelFcm) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  Edl* a = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10, FCM_DROP);
  Edl* b = AddEvent(2, "002", EDL_TRACK_V, EDL_DISSOLVE, 0, 0, 10, FCM_DROP);
  SideB(b, "003", 0, 10, 10);
  EDL_SetFcmB(b, FCM_NONDROP);
  st.list.cur_rec = b;
  INT_Add_extension(st);
  slave* s = Add_Cmx_slave(st);
  QUIL_Copy(s->reel, " 009 ");
  s->reel_fcm = 1;
  st.list.cur_rec = a;
  // A reel found on either side of an event gives that side's mode: "003" is side B of b, which is
  // non-drop. The scan also puts cur_rec back where it was.
  EXPECT_EQ(0, UTIL_Scan_for_fcm(st, "001"));
  EXPECT_EQ(1, UTIL_Scan_for_fcm(st, "003"));
  EXPECT_EQ(0, UTIL_Scan_for_fcm(st, "777"));  // the current event's record mode
  EXPECT_EQ(a, st.list.cur_rec);
  // UTIL_Reel_fcm also finds the slave reel stored with padding as " 009 ". An unknown reel gives
  // -1.
  EXPECT_EQ(1, UTIL_Reel_fcm(st, "003"));
  EXPECT_EQ(1, UTIL_Reel_fcm(st, "009"));
  EXPECT_EQ(-1, UTIL_Reel_fcm(st, "777"));
  st.session.sys_standard = 1;
  // With sys_standard set to 1, the answer for "003" becomes 0.
  EXPECT_EQ(0, UTIL_Reel_fcm(st, "003"));
}

TEST_F(EdlEngineModel, InsertAndDeleteKeepTheTail) {
  EngineState& st = QUIL_State();
  Edl* t = NewList("TITLE: X");
  Edl* a = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  Edl* b = QUIL_NewRecord<Edl>();
  // Inserting after the tail through UTIL_Insert_event also moves tail_rec.
  UTIL_Insert_event(st, a, b);
  EXPECT_EQ(b, st.list.tail_rec);
  EXPECT_EQ(b, UTIL_FindTailRec(st, nullptr));
  Edl* c = QUIL_NewRecord<Edl>();
  // INT_Insert_event and INT_Delete_event only relink neighbours; they touch no list globals and
  // free nothing.
  INT_Insert_event(a, c);
  EXPECT_EQ(c, a->next);
  EXPECT_EQ(b, c->next);
  INT_Delete_event(c);
  QUIL_FreeRecord(c);
  EXPECT_EQ(b, a->next);
  // Deleting the tail record moves tail_rec back to a.
  UTIL_Delete_event(st, b);
  QUIL_FreeRecord(b);
  EXPECT_EQ(a, st.list.tail_rec);
  EXPECT_FALSE(UTIL_IsSingleEditEdl(nullptr));
  // True for the title of a list holding one event; false for null and for the event itself.
  EXPECT_TRUE(UTIL_IsSingleEditEdl(t));
  EXPECT_FALSE(UTIL_IsSingleEditEdl(a));
}

TEST_F(EdlEngineModel, ExtensionFormFollowsTheFormatRead) {
  EngineState& st = QUIL_State();
  struct Case {
    int_Edltype format;
    std::size_t size;
  };
  // The form of the extension follows inedltype: CMX and GVG formats get the short form, Sony 9100
  // the long one, and an unknown format gets none.
  const Case kCases[] = {{EDL_CMX340, sizeof(Edl_ext)},
                         {EDL_GVG2, sizeof(Edl_ext)},
                         {EDL_SONY9100, sizeof(Edl_ext_long)},
                         {EDL_UNKNOWN, 0}};
  for (const Case& c : kCases) {
    st.session.inedltype = c.format;
    NewList("TITLE: X");
    AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
    Edl_ext* ext = INT_Add_extension(st);
    if (c.size == 0) {
      EXPECT_EQ(nullptr, ext);
    } else {
      ASSERT_NE(nullptr, ext);
      EXPECT_EQ(c.size, QVMemoryPtrGetSize(ext));
    }
    // Releasing between cases lets the next NewList start from an empty list.
    UTIL_Release_mem(st, nullptr);
  }
}

// A caller's short extension released while a Sony list is current must not
// be read as the long form.
TEST_F(EdlEngineModel, ReleaseOfShortExtensionUnderSonyFamily) {
  EngineState& st = QUIL_State();
  st.session.inedltype = EDL_CMX3600;
  NewList("TITLE: X");
  Edl* e = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  // The dt and learn records hang on an extension made in the short form while CMX 3600 was the
  // format read.
  AddDt(e, "001", 0);
  Add_Cmx_learndata(st);
  st.session.inedltype = EDL_SONY5000;
  UTIL_Release_mem(st, nullptr);
  EXPECT_EQ(nullptr, st.list.head_rec);
}

TEST_F(EdlEngineModel, ReleaseOfAnExplicitListLeavesTheCurrentOne) {
  EngineState& st = QUIL_State();
  Edl* other = NewList("TITLE: OTHER");
  AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  // Clearing the globals lets NewList start a second list without releasing the first one.
  st.list.head_rec = st.list.cur_rec = st.list.tail_rec = nullptr;
  Edl* current = NewList("TITLE: CURRENT");
  Edl* ev = AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 10);
  // Hang the other list behind the current one: release detaches it.
  ev->next = other;
  other->prev = ev;
  st.list.cur_rec = current;
  // Releasing from other frees other and what follows it, cuts ev's link to it, and keeps the
  // current list's head, cursor and tail.
  UTIL_Release_mem(st, other);
  EXPECT_EQ(nullptr, ev->next);
  EXPECT_EQ(current, st.list.head_rec);
  EXPECT_EQ(current, st.list.cur_rec);
  EXPECT_EQ(ev, st.list.tail_rec);
  // Releasing the events behind the title (as a caller splitting a long list
  // does) leaves the title as the tail.
  UTIL_Release_mem(st, ev);
  EXPECT_EQ(nullptr, current->next);
  EXPECT_EQ(current, st.list.tail_rec);
  UTIL_Release_mem(st, nullptr);
  EXPECT_EQ(nullptr, st.list.head_rec);
}

TEST_F(EdlEngineModel, BinsAreReleasedWithTheirLists) {
  EngineState& st = QUIL_State();
  NewList("TITLE: A");
  // A bin is added while list A is current; its head is then set by hand.
  Edl_bin* a = INT_Add_bin(st);
  ASSERT_NE(nullptr, a);
  a->head = st.list.head_rec;
  // Clearing the globals lets list B start while list A stays owned by bin a.
  st.list.head_rec = st.list.cur_rec = st.list.tail_rec = nullptr;
  NewList("TITLE: B");
  Edl_bin* b = INT_Add_bin(st);
  b->head = st.list.head_rec;
  EXPECT_EQ(b, st.list.cur_bin);
  EXPECT_EQ(a, b->prev);
  // Bins are freed with the lists they head, and head_rec becomes null as well.
  UTIL_Release_bins(st);
  EXPECT_EQ(nullptr, st.list.head_bin);
  EXPECT_EQ(nullptr, st.list.head_rec);
}

// The tracked allocations are freed when the engine ends.
TEST_F(EdlEngineModel, TrackedAllocationsFreedAtExit) {
  EngineState& st = QUIL_State();
  const std::size_t before = kv::core::LiveBlocks();
  void* a = UTIL_Calloc(st, 4, 16);
  void* b = UTIL_Calloc(st, 1, 8);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // The allocation is zero-filled over all 4 * 16 = 64 bytes.
  EXPECT_EQ(0, static_cast<char*>(a)[63]);
  // UTIL_Free only marks the entry as freed; the block stays live until the engine exits.
  UTIL_Free(st, a);
  EXPECT_EQ(1, st.list.head_alloc->freed);
  EXPECT_GT(kv::core::LiveBlocks(), before);
  QUIL_Engine_exit(st);
  EXPECT_EQ(before, kv::core::LiveBlocks());
  EXPECT_EQ(nullptr, st.list.head_alloc);
}

TEST_F(EdlEngineModel, CallocFailureTakesTheExit) {
  EngineState& st = QUIL_State();
  // The calloc failure leaves the frame through the memory exit, so the lambda's 1 is never
  // returned. The frame returns its failure value 0 and sets QERR_NOMEMORY.
  const int32_t r = QUIL_PublicFrame<int32_t>(0, [&] {
    kv::core::FailAllocationAt(1);
    UTIL_Calloc(st, 2, 2);
    return 1;
  });
  EXPECT_EQ(0, r);
  EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
}

// The exit returns from the outermost public call, even when a public call
// running inside it is where memory ran out.
TEST_F(EdlEngineModel, NestedExitReturnsFromTheOuterCall) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  for (int i = 1; i <= 20; ++i)
    AddEvent(static_cast<int16_t>(i), "001", EDL_TRACK_V, EDL_CUT, 0, 0, 1);
  bool inner_returned = false;
  bool outer_went_on = false;
  // The inner frame does not stop the exit. Both lambdas are abandoned, the list is released, and
  // the frame depth goes back to 0.
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&] {
    QUIL_PublicFrame<int32_t>(-1, [&] {
      ERR_Nomemory(st);
      return 0;
    });
    inner_returned = true;
    outer_went_on = true;
    return 0;
  });
  EXPECT_EQ(-1, r);
  EXPECT_FALSE(inner_returned);
  EXPECT_FALSE(outer_went_on);
  EXPECT_EQ(QERR_NOMEMORY, st.err.errnum);
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(0, st.err.quil_frame_depth);
}

TEST_F(EdlEngineModel, ExitWhileCombiningDropsTwelveEventsAndGoesOn) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  for (int i = 1; i <= 20; ++i)
    AddEvent(static_cast<int16_t>(i), "001", EDL_TRACK_V, EDL_CUT, 0, 0, 1);
  // With clear_on_memerror at 0, ERR_Nomemory returns instead of leaving the frame. It drops the
  // last twelve of the 20 events, so event 8 becomes tail and current, sets the flag back to 1,
  // and lets the lambda's 7 through.
  st.err.clear_on_memerror = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&] {
    ERR_Nomemory(st);
    return 7;
  });
  EXPECT_EQ(7, r);
  EXPECT_EQ(1, st.err.clear_on_memerror);
  EXPECT_EQ(8, st.list.tail_rec->event_num);
  EXPECT_EQ(st.list.tail_rec, st.list.cur_rec);
}

TEST_F(EdlEngineModel, FreeLastEventOfTitleOnlyListEmptiesIt) {
  EngineState& st = QUIL_State();
  NewList("TITLE: X");
  // With only a title, freeing the last event frees the title, and head, tail and current all
  // become null.
  UTIL_Free_last_event_alloc(st);
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(nullptr, st.list.tail_rec);
  EXPECT_EQ(nullptr, st.list.cur_rec);
  // A second call on the emptied list has nothing to free.
  UTIL_Free_last_event_alloc(st);
}

}  // namespace
