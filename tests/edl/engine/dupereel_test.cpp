// Duplicate-reel resolution on lists built by hand: preread edits, comment
// notes, the preread note texts, B-reel record times and cloning.
#include <gtest/gtest.h>

#include "tests/edl/engine/ops_fixture.h"
#include "tests/support/fault_harness.h"

namespace {

// Short aliases for the two transition codes that the event tables below use most.
constexpr int16_t CUT = EDL_CUT;
constexpr int16_t DIS = EDL_DISSOLVE;

using EdlOpsDupe = OpsTest;

// Starts from a zeroed ResCfg, so the comment prefix, suffix and reel name stay empty unless a
// test fills them. By default notes are on, in style 2.
ResCfg Config(uint8_t method, int32_t note_style = 2, uint8_t add_notes = 1) {
  ResCfg cfg{};
  cfg.method = method;
  cfg.note_style = note_style;
  cfg.add_notes = add_notes;
  return cfg;
}

// A video dissolve from reel 001 to reel 001, side A at source 1100 and
// record 5100, 30 frames.
Ev DupeDissolve(int16_t num) { return {num, "001", V, DIS, 1100, 5100, 0, "001", 2000, 60, 30}; }

// Event 1 plays reel 001 from source 1000 for 100 frames, so it ends at source 1100 and record
// 5100. That is exactly where the dissolve's side A starts on the same reel, so preread lengthens
// event 1 and adds no event.
TEST_F(EdlOpsDupe, PrereadExtendsCoveringPriorEdit) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "001", V, CUT, 1000, 5000, 100}, DupeDissolve(2)});
  ResCfg cfg = Config(RES_PREREAD, 2);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  EXPECT_STREQ("PRERD", cfg.reel_name);  // the default is written into the record
  std::vector<Edl*> ev = Events(title);
  ASSERT_EQ(2u, ev.size());
  // 100 + rate 30 + side A's 0 frames.
  EXPECT_EQ(130, ev[0]->dur_a);  // grown by the rate and side A
  EXPECT_NE(0u, ev[0]->flags & EDL_PREREAD_EDIT);
  EXPECT_EQ((std::vector<std::string>{"* EXTENDED FOR PRE-READ\r\n"}), Notes(ev[0]));
  // Side A moves to the preread reel and keeps its old name in orig_reel_a, while side B keeps
  // reel 001.
  EXPECT_STREQ("PRERD", ev[1]->reel_a);
  EXPECT_STREQ("001", ev[1]->orig_reel_a);
  EXPECT_STREQ("001", ev[1]->reel_b);
  EXPECT_NE(0u, ev[1]->flags & EDL_PREREAD_EDIT);
  EXPECT_EQ((std::vector<std::string>{"* MODIFIED FOR PRE-READ\r\n"}), Notes(ev[1]));
  // Style 2: the preread source is the record tape.
  EXPECT_EQ(5100, ev[1]->src_in_a);
  // No event was added, so the numbers stay as built.
  EXPECT_EQ(1, ev[0]->event_num);
  EXPECT_EQ(2, ev[1]->event_num);
}

// Here event 1 is on reel 002, so it cannot carry the dissolve's side A, and a separate setup edit
// is put between the two events.
TEST_F(EdlOpsDupe, PrereadInsertsSetupEditAfterOtherReel) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "002", V, CUT, 1000, 5000, 100}, DupeDissolve(2)});
  ResCfg cfg = Config(RES_PREREAD, 1);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  std::vector<Edl*> ev = Events(title);
  ASSERT_EQ(3u, ev.size());
  EXPECT_EQ(100, ev[0]->dur_a);  // the other reel's edit is not touched
  // The new edit records side A of the dissolve from reel 001.
  EXPECT_STREQ("001", ev[1]->reel_a);
  EXPECT_EQ(1100, ev[1]->src_in_a);
  EXPECT_EQ(5100, ev[1]->rec_in_a);
  // This is CalculateSourceDuration for side A: rate 30 plus dur_a 0. It is the same 30 frames
  // that the extension adds in the previous test.
  EXPECT_EQ(30, ev[1]->dur_a);
  EXPECT_EQ(CUT, ev[1]->trans_type);
  EXPECT_EQ(V, ev[1]->flags & kAllTracks);
  EXPECT_NE(0u, ev[1]->flags & EDL_PREREAD_EDIT);
  EXPECT_EQ((std::vector<std::string>{"THIS EDIT ADDED FOR ADJOINING PREREAD EDIT\r\n"}),
            Notes(ev[1]));
  EXPECT_STREQ("PRERD", ev[2]->reel_a);
  EXPECT_EQ(1100, ev[2]->src_in_a);  // style 1 keeps the source
  EXPECT_EQ((std::vector<std::string>{
                "THIS EDIT MODIFIED FOR PREREAD AND USES MEDIA FROM EARLIER EDIT\r\n"}),
            Notes(ev[2]));
  // Inserting renumbers both event_num and ordinal from 1, in list order.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i + 1, ev[i]->event_num);
    EXPECT_EQ(i + 1, ev[i]->ordinal);
  }
  // The modified dissolve is now last, and the list's tail pointer has to follow it.
  EXPECT_EQ(ev[2], st.list.tail_rec);
}

TEST_F(EdlOpsDupe, PrereadKeyStartsAtItsBackground) {
  EngineState& st = QUIL_State();
  // A key with background whose background edit (delay 20) was merged in:
  // the setup edit covers background and key side A.
  Edl* title = Build({{1, "002", V, CUT, 1000, 5000, 100},
                      {2, "001", V, EDL_KEY_BG, 1120, 5120, 40, "001", 3000, 20, 10, 20}});
  // Note style 0 with add_notes 0: the setup edit is still built, but it carries no note.
  ResCfg cfg = Config(RES_PREREAD, 0, 0);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  std::vector<Edl*> ev = Events(title);
  ASSERT_EQ(3u, ev.size());
  // 1120 − 20 = 1100 and 5120 − 20 = 5100 step back over the 20-frame background, and 40 + 20 = 60
  // frames.
  EXPECT_EQ(1100, ev[1]->src_in_a);
  EXPECT_EQ(5100, ev[1]->rec_in_a);
  EXPECT_EQ(60, ev[1]->dur_a);
  EXPECT_TRUE(Notes(ev[1]).empty());
  EXPECT_STREQ("PRERD", ev[2]->reel_a);
}

TEST_F(EdlOpsDupe, NothingElseIsTreated) {
  EngineState& st = QUIL_State();
  // Black and aux sources, cuts, splits and keys with background and fade.
  Edl* title = Build({{1, "AX", V, DIS, 0, 100, 0, "AX", 0, 30, 30},
                      {2, "BL", V, DIS, 0, 200, 0, "BL", 0, 30, 30},
                      {3, "001", V, CUT, 0, 300, 30},
                      {4, "001", V | A1, EDL_AUDIO_SPLIT, 0, 400, 30, "001", 10, 20, 0, 10}});
  // title is the head record, so three next steps reach event 3, the plain cut. Naming its side B
  // 001 makes it look like a same-reel event, yet it must still be left untouched.
  std::strcpy(title->next->next->next->reel_b, "001");  // a cut with a side B name
  // Both methods run over the same list in turn, so the second also sees whatever the first left.
  for (uint8_t method : {RES_PREREAD, RES_COMMENT}) {
    ResCfg cfg = Config(method);
    std::strcpy(cfg.comment_prefix, "REEL ");
    ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
    std::vector<Edl*> ev = Events(title);
    ASSERT_EQ(4u, ev.size());
    for (Edl* e : ev) {
      EXPECT_TRUE(Notes(e).empty()) << e->event_num;
      EXPECT_EQ(0u, e->flags & EDL_PREREAD_EDIT) << e->event_num;
      EXPECT_EQ('\0', e->orig_reel_a[0]);
    }
  }
}

TEST_F(EdlOpsDupe, PrereadLeavesKeyWithFadeAlone) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "002", V, CUT, 1000, 5000, 100},
                      {2, "001", V, EDL_KEY_BG_FADE, 1120, 5120, 40, "001", 3000, 20, 10, 20}});
  ResCfg cfg = Config(RES_PREREAD, 2);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  std::vector<Edl*> ev = Events(title);
  ASSERT_EQ(2u, ev.size());
  EXPECT_STREQ("001", ev[1]->reel_a);
  EXPECT_TRUE(Notes(ev[1]).empty());
  EXPECT_EQ(0u, ev[1]->flags & EDL_PREREAD_EDIT);
}

TEST_F(EdlOpsDupe, CommentNoteNamesOldAndNewReel) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "002", V, CUT, 1000, 5000, 100}, DupeDissolve(2)});
  ResCfg cfg = Config(RES_COMMENT);
  std::strcpy(cfg.comment_prefix, "* REEL ");
  std::strcpy(cfg.comment_suffix, " TO BE DUBBED TO ");
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  std::vector<Edl*> ev = Events(title);
  ASSERT_EQ(2u, ev.size());
  // The note is the prefix, the old reel, the suffix and the new reel. With reel_name left empty,
  // the new reel comes out as AX.
  EXPECT_EQ((std::vector<std::string>{"* REEL 001 TO BE DUBBED TO AX\r\n"}), Notes(ev[1]));
  EXPECT_STREQ("001", ev[1]->reel_a);  // the reels themselves stay
  EXPECT_STREQ("001", ev[1]->reel_b);
  // Event 1 is on reel 002 and is not a duplicate, so it gets no note.
  EXPECT_TRUE(Notes(ev[0]).empty());
}

TEST_F(EdlOpsDupe, CommentNoteKeepsItsLineEndWhenLong) {
  EngineState& st = QUIL_State();
  Edl* title = Build({DupeDissolve(1)});
  ResCfg cfg = Config(RES_COMMENT);
  // Both fields get 200 filler characters, more than one note line keeps.
  std::memset(cfg.comment_prefix, 'P', 200);
  std::memset(cfg.comment_suffix, 'S', 200);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  const std::vector<std::string> notes = Notes(title->next);
  ASSERT_EQ(1u, notes.size());
  // The text is cut to 85 characters and the two-character line end is still added, giving 87.
  EXPECT_EQ(87u, notes[0].size());
  EXPECT_EQ("\r\n", notes[0].substr(85));
}

TEST_F(EdlOpsDupe, CommentWithoutPrefixAddsNothing) {
  EngineState& st = QUIL_State();
  Edl* title = Build({DupeDissolve(1)});
  ResCfg cfg = Config(RES_COMMENT);
  std::strcpy(cfg.comment_suffix, " TO ");
  // A suffix alone is not enough: with an empty prefix, no note is written.
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  EXPECT_TRUE(Notes(title->next).empty());
}

TEST_F(EdlOpsDupe, NullListIsRefused) {
  EngineState& st = QUIL_State();
  ResCfg cfg = Config(RES_PREREAD);
  // A null title is refused with -1 and the no-input error.
  EXPECT_EQ(-1, LM_DupeReelResolve(st, nullptr, &cfg));
  EXPECT_EQ(QERR_NOINPUT, st.err.errnum);
}

// One row of the note table. Style chooses the wording, and the expected texts show kind 1 adds,
// kind 2 modifies and kind 3 extends.
struct NoteCase {
  int style;
  int kind;
  const char* want;  // none: no note at all
};
const NoteCase kNoteCases[] = {
    {2, 1, "* MODIFIED FOR PRE-READ\r\n"},
    {2, 2, "* MODIFIED FOR PRE-READ\r\n"},
    {2, 3, "* EXTENDED FOR PRE-READ\r\n"},
    {0, 1, "THIS EDIT ADDED FOR ADJOINING PREREAD EDIT\r\n"},
    {1, 2, "THIS EDIT MODIFIED FOR PREREAD AND USES MEDIA FROM EARLIER EDIT\r\n"},
    {3, 3, "THIS EDIT HAS BEEN EXTENDED FOR ADJOINING PREREAD EDIT\r\n"},
    {5, 1, "GIVEN TEXT\r\n"},  // any other style takes the text given
    {2, 0, nullptr},           // any other kind adds nothing
    {2, 4, nullptr},
};

class NoteTable : public OpsTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(NoteTable, AddsNoteOfStyleAndKind) {
  EngineState& st = QUIL_State();
  const NoteCase& c = GetParam();
  Build({DupeDissolve(1)});
  // The note goes on the current record, so the cursor is put on the dissolve that Notes reads
  // back.
  st.list.cur_rec = st.list.head_rec->next;
  // The call returns 0 even for the kinds that add nothing.
  EXPECT_EQ(0, LM_AddMfgCompatibleNote(st, c.style, c.kind, "GIVEN TEXT", nullptr));
  if (c.want == nullptr) {
    EXPECT_TRUE(Notes(st.list.head_rec->next).empty());
  } else {
    EXPECT_EQ((std::vector<std::string>{c.want}), Notes(st.list.head_rec->next));
  }
}

INSTANTIATE_TEST_SUITE_P(EdlOpsDupe, NoteTable, ::testing::ValuesIn(kNoteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& i) {
                           // Each style and kind pair appears once in kNoteCases, so the generated
                           // test names stay unique, as gtest requires.
                           return "Style" + std::to_string(i.param.style) + "Kind" +
                                  std::to_string(i.param.kind);
                         });

TEST_F(EdlOpsDupe, UnknownNoteStyleGivesEmptyNotes) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{1, "001", V, CUT, 1000, 5000, 100}, DupeDissolve(2)});
  ResCfg cfg = Config(RES_PREREAD, 5);
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg));
  std::vector<Edl*> ev = Events(title);
  // Style 5 is outside the known styles and the resolver passes no text of its own. So both the
  // extended event and the modified dissolve get a note that is only the line end.
  EXPECT_EQ((std::vector<std::string>{"\r\n"}), Notes(ev[0]));
  EXPECT_EQ((std::vector<std::string>{"\r\n"}), Notes(ev[1]));
}

TEST_F(EdlOpsDupe, BreelEquivalentTimeZeroIsATime) {
  EngineState& st = QUIL_State();
  // A B-reel list whose first event is recorded at 00:00:00:00.
  Edl* title = Build({{1, "001", V, CUT, 500, 0, 100}, {2, "002", V, CUT, 500, 100, 50}});
  Edl_bin* bin = QUIL_NewRecord<Edl_bin>();
  ASSERT_NE(nullptr, bin);
  bin->head = title;
  st.list.cur_bin = bin;
  // Event 1 maps reel 001 source 500..600 onto record 0..100, so 500 gives 0. That 0 must not be
  // taken for the -1 that means not found.
  EXPECT_EQ(0, GetBreelEquivalentTimecode(st, 500, "001"));
  // The out point 600 still maps, to 0 + 100, while 601 and 499 fall outside.
  EXPECT_EQ(100, GetBreelEquivalentTimecode(st, 600, "001"));
  // Reel 002 starts at record 100, and source 510 is 10 frames in, giving 110.
  EXPECT_EQ(110, GetBreelEquivalentTimecode(st, 510, "002"));
  EXPECT_EQ(-1, GetBreelEquivalentTimecode(st, 601, "001"));
  EXPECT_EQ(-1, GetBreelEquivalentTimecode(st, 499, "001"));
  EXPECT_EQ(-1, GetBreelEquivalentTimecode(st, 550, "003"));
  st.list.cur_bin = nullptr;
  // Without a current bin there is nothing to search.
  EXPECT_EQ(-1, GetBreelEquivalentTimecode(st, 500, "001"));
  QUIL_FreeRecord(bin);
}

TEST_F(EdlOpsDupe, SourceDurationBySideAndType) {
  struct Case {
    int16_t type;
    int32_t dur_a, dur_b;
    int16_t rate;
    int side;
    int32_t want;
  };
  // Side 0 is A and side 1 is B. Any other side gives -1, and so do cuts and audio splits.
  const Case cases[] = {
      {DIS, 10, 60, 30, 0, 40},         // side A of a dissolve: rate + dur_a
      {DIS, 10, 60, 30, 1, 60},         // side B of a dissolve
      {5, 10, 60, 30, 1, 60},           // wipes as dissolves
      {EDL_KEY_BG, 10, 60, 30, 1, 90},  // key side B with rate
      {EDL_KEY_OUT, 10, 0, 30, 1, 10},  // key without side B: dur_a
      {CUT, 10, 0, 0, 1, -1},          {EDL_AUDIO_SPLIT, 10, 5, 0, 0, -1}, {DIS, 10, 60, 30, 2, -1},
  };
  for (const Case& c : cases) {
    Edl e{};
    e.trans_type = c.type;
    e.dur_a = c.dur_a;
    e.dur_b = c.dur_b;
    e.trans_rate = c.rate;
    EXPECT_EQ(c.want, CalculateSourceDuration(c.side, &e)) << c.type << " side " << c.side;
  }
}

TEST_F(EdlOpsDupe, CloneNumbersAboveTheHighest) {
  EngineState& st = QUIL_State();
  Edl* title = Build({{7, "001", V | A1, CUT, 0, 0, 10}, {3, "002", V, CUT, 0, 10, 10}});
  Edl* first = title->next;
  st.list.cur_rec = first;
  // CloneEdit appends the copy at the list's end. Event 7 is the highest number, so the copy gets
  // 8, and after two events it becomes ordinal 3.
  Edl* c = CloneEdit(st, first, 1);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(8, c->event_num);
  EXPECT_EQ(3, c->ordinal);
  EXPECT_EQ(V | A1, c->flags & kAllTracks);
  // Track flags are copied, but side A's reel name is left empty.
  EXPECT_EQ('\0', c->reel_a[0]);
  EXPECT_EQ(first, st.list.cur_rec);  // the cursor is where it was
  EXPECT_EQ(c, st.list.tail_rec);
}

TEST_F(EdlOpsDupe, OutOfMemoryDuringPrereadLeavesNothingBehind) {
  int exits = 0;
  Edl* title = nullptr;
  ResCfg cfg{};
  kv_test::FaultSweep sweep;
  // prep rebuilds the list and the config before each run, so every run starts from the same three
  // events.
  sweep.prep = [&] {
    title = Build({{1, "002", V, CUT, 1000, 5000, 100}, DupeDissolve(2), DupeDissolve(3)});
    cfg = Config(RES_PREREAD, 1);
  };
  sweep.body = [&] {
    try {
      // An allocation failure leaves the engine through EngineMemoryExit with the no-memory error
      // set. The run then counts as failed rather than as a test error.
      return LM_DupeReelResolve(QUIL_State(), title, &cfg) == 0;
    } catch (const EngineMemoryExit&) {
      ++exits;
      EXPECT_EQ(QERR_NOMEMORY, QUIL_State().err.errnum);
      return false;
    }
  };
  edl_test::EachRunInItsOwnState(sweep);
  kv_test::RunFaultSweep(kv_test::AllocationFailsOnce(), sweep);
  // At least one run must actually hit the memory exit, which shows the sweep reached allocations
  // inside the resolver.
  EXPECT_GT(exits, 0);
}

TEST_F(EdlOpsDupe, BreelListTakesSideBAndTheMaterialThatContinuesIt) {
  for (uint8_t method : {RES_BREEL, RES_BREEL_CONFORM}) {
    // Each method runs in its own state, so the first pass's B-reel lists and renamed reels do not
    // reach the second.
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    // Event 3 continues event 2's side B on reel 001.
    Edl* title = Build({{1, "002", V, CUT, 9000, 0, 100},
                        {2, "001", V, DIS, 1000, 100, 0, "001", 5000, 60, 30},
                        {3, "001", V, CUT, 5060, 160, 40}});
    // title->next->next is event 2, the dissolve. Event 3 starts at source 5060 = 5000 + 60, right
    // after side B's 60 frames.
    Edl* dissolve = title->next->next;
    // Two speed records of reel 001: side A's, then side B's.
    dissolve->ext = QUIL_NewRecord<Edl_ext>();
    dtdata* a = QUIL_NewRecord<dtdata>();
    dtdata* b = QUIL_NewRecord<dtdata>();
    QUIL_Copy(a->reel, "001");
    QUIL_Copy(b->reel, "001");
    a->speed_fps = 15;
    b->speed_fps = 60;
    a->next = b;
    dissolve->ext->dtdata_head = a;

    ResCfg cfg{};
    cfg.method = method;
    // 01:00:00:00 is 108000 frames at 30 frames a second, and it becomes the record start of the
    // B-reel list.
    std::strcpy(cfg.breel_record_start, "01:00:00:00");
    ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg)) << st.err.errnum;
    LM_EndResolution(st);
    // Ending the resolution clears the working bin and leaves the main list at the head.
    EXPECT_EQ(nullptr, st.list.head_bin);
    EXPECT_EQ(title, st.list.head_rec);
    EXPECT_STREQ("BREEL", cfg.reel_name);
    EXPECT_EQ(1, cfg.track_v);
    EXPECT_EQ(1, cfg.track_a2);
    ASSERT_EQ(1, cfg.extra_list_count);

    std::vector<Edl*> main = Events(title);
    ASSERT_EQ(3u, main.size());
    // Side B takes the B-reel name BREEL plus the list index 1, while side A stays on 001.
    EXPECT_STREQ("BREEL1", main[1]->reel_b);
    EXPECT_STREQ("001", main[1]->orig_reel_b);
    EXPECT_STREQ("001", main[1]->reel_a);
    EXPECT_STREQ("BREEL1", main[2]->reel_a);
    EXPECT_STREQ("001", main[2]->orig_reel_a);
    // Side B's speed record went with the material; side A's stays.
    ASSERT_NE(nullptr, main[1]->ext);
    EXPECT_EQ(a, main[1]->ext->dtdata_head);
    EXPECT_EQ(nullptr, a->next);
    // Conform also moves the source times onto the B-reel's record times, 108000 and 108000 + 60.
    // Otherwise only the reel names change.
    if (method == RES_BREEL_CONFORM) {
      EXPECT_EQ(108000, main[1]->src_in_b);
      EXPECT_EQ(108060, main[2]->src_in_a);
    } else {
      EXPECT_EQ(5000, main[1]->src_in_b);
      EXPECT_EQ(5060, main[2]->src_in_a);
    }

    std::vector<Edl*> breel = Events(cfg.extra_lists->list);
    ASSERT_EQ(1u, breel.size());
    EXPECT_STREQ("001", breel[0]->reel_a);
    EXPECT_EQ(5000, breel[0]->src_in_a);
    // 60 frames of side B + 40 frames of event 3 = 100.
    EXPECT_EQ(100, breel[0]->dur_a);  // side B and the continuing cut
    EXPECT_EQ(108000, breel[0]->rec_in_a);
    EXPECT_EQ(V | A1 | A2, breel[0]->flags & kAllTracks);
    EXPECT_EQ(0u, TempFilesLeft());
    // The caller releases the B-reel lists.
    LM_ReleaseBreelLists(cfg.extra_lists);
  }
}

TEST_F(EdlOpsDupe, BreelTitleNoteIsCutToFit) {
  EngineState& st = QUIL_State();
  // 7 + 70 = 77 characters, more than the note line keeps.
  const std::string long_title = "TITLE: " + std::string(70, 'T');
  Edl* title = Build({DupeDissolve(1)}, long_title.c_str());
  ResCfg cfg{};
  cfg.method = RES_BREEL;
  std::strcpy(cfg.reel_name, "BR");
  ASSERT_EQ(0, LM_DupeReelResolve(st, title, &cfg)) << st.err.errnum;
  LM_EndResolution(st);
  ASSERT_EQ(1, cfg.extra_list_count);
  // The list name is reel_name followed by its index.
  EXPECT_STREQ("BR1", cfg.extra_lists->name);
  // 63 - 3 characters of the main title, "... ", the name and the line end.
  const std::string want = long_title.substr(0, 60) + "... BR1\r\n";
  ASSERT_NE(nullptr, cfg.extra_lists->list->first_note);
  EXPECT_EQ(want, std::string(cfg.extra_lists->list->first_note->text));
  LM_ReleaseBreelLists(cfg.extra_lists);
}

}  // namespace
