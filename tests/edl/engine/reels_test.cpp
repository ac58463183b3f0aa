#include "edl/engine/reels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "platform/core/kvcore.h"
#include "tests/support/case_names.h"
#include "tests/support/edl_engine_fixture.h"

namespace {

class EdlReels : public edl_test::EngineFixture<> {
 protected:
  void TearDown() override {
    EngineState& st = QUIL_State();
    if (st.write.outfile != nullptr) {
      std::fclose(st.write.outfile);
      st.write.outfile = nullptr;
    }
    EngineFixture::TearDown();
  }

  // A list as a caller builds it: title record, then one event per reel.
  Edl* BuildList(const std::vector<std::string>& reels) {
    EngineState& st = QUIL_State();
    Edl* title = Add_event(st);
    for (const std::string& reel : reels) {
      Edl* e = Add_event(st);
      QUIL_Copy(e->reel_a, reel.c_str());
      e->event_num = static_cast<int16_t>(st.list.list_events);
    }
    return title;
  }

  // What the writer does for one event: collect its reels, label those the
  // target cannot carry, and write the replacement notes.
  // A note's text as a list of `format` holds it: Sony characters carry even
  // parity and CR LF becomes 0x8D 0x0A 0x0F.
  static std::string OnDisk(const std::string& text, int16_t format) {
    if (format < EDL_SONY900 || format > EDL_SONY9100) return text;
    std::string out;
    for (char ch : text) {
      if (ch == '\n') {
        out += "\x0A\x0F";
      } else {
        out += static_cast<char>(IO_Setparity(static_cast<unsigned char>(ch)));
      }
    }
    return out;
  }

  std::string WriteEventNotes(Edl* e) {
    EngineState& st = QUIL_State();
    st.list.cur_rec = e;
    REEL_Clear_event_reels(st);
    UTIL_Log_incompatible_reel_labels(st);
    for (int i = 0; i < REEL_LIST_SIZE && st.reels.changed_reels[i][0] != '\0'; ++i) {
      UTIL_Assign_reel(st, st.reels.changed_reels[i]);
    }
    std::FILE* f = std::tmpfile();
    st.write.outfile = f;
    UTIL_Reel_conversion_ck(st);
    st.write.outfile = nullptr;
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }
};

// ---------------------------------------------------------------------------
// Reel names against each target
// ---------------------------------------------------------------------------
struct ValidateCase {
  int16_t format;
  const char* name;
  int32_t valid;
};

void PrintTo(const ValidateCase& c, std::ostream* os) {
  *os << "format " << c.format << " \"" << c.name << "\"";
}

const ValidateCase kValidate[] = {
    {EDL_CMX340, "001", 1},
    {EDL_CMX340, "253", 1},
    {EDL_CMX340, "254", 0},  // CMX 340 numbers end at 253
    {EDL_CMX340, "000", 0},
    {EDL_CMX340, "012B", 1},  // a B reel
    {EDL_CMX340, "012 ", 1},
    {EDL_CMX340, "01XB", 0},
    {EDL_CMX340, "012X", 0},
    {EDL_CMX340, "12B", 0},
    {EDL_CMX340, "12 X", 1},  // only what comes before the blank counts
    {EDL_CMX340, "BL", 0},    // black and auxiliary are not numbers
    {EDL_CMX340, "AX", 0},
    {EDL_CMX340, "", 0},
    {EDL_CMX340, "CAMERA A", 0},
    {EDL_CMX3600, "CAMERA", 1},
    {EDL_CMX3600, "CAM A", 0},
    {EDL_CMX3600, "BL", 1},
    {EDL_SONY9100, "MAGENT", 1},
    {EDL_SONY9100, "MAGENTA", 0},  // the 9100 reel field holds six characters
    {EDL_SONY9100, "LONGREEL", 0},
    {EDL_SONY9100, "CAM A", 0},
    {EDL_SONY9100, "9999", 0},  // the auxiliary source of a 9100 list
    {EDL_SONY9100, "99990", 0},
    {EDL_SONY9100, "999", 1},
    {EDL_GVG1, "ABCDEF", 1},
    {EDL_GVG1, "ABCDEFG", 0},  // GVG names are shorter than 7
    {EDL_GVG2, "AB C", 0},
    {EDL_GVG2, "AB", 1},
    {EDL_SONY900, "12", 1},
    {EDL_SONY910, "998", 1},
    {EDL_SONY910, "999", 0},  // a tape named 999: read back it would be the auxiliary source
    {EDL_SONY900, "777", 0},  // a tape named 777: read back it would be the preread source
    {EDL_SONY900, "776", 1},
    {EDL_SONY5000, "12-3", 0},  // written as 012 it would be reel 12
    {EDL_SONY5000, "1000", 0},
    {EDL_SONY5000, "5000", 0},
    {EDL_SONY9000, "0", 0},
    {EDL_SONY9000, "A12", 0},
    {EDL_SONY9000PLUS, "5000", 1},
    {EDL_SONY9000PLUS, "9998", 1},
    {EDL_SONY9000PLUS, "9999", 0},  // likewise for a 9000 v2.2+ list
    {EDL_SONY9000PLUS, "7777", 0},  // likewise for the preread number of a 9000 v2.2+ list
    {EDL_SONY9000PLUS, "777", 1},
    {EDL_SONY9000PLUS, "10000", 0},
    {EDL_SONY9000PLUS, "A1", 0},
    {EDL_RESERVED, "ANY NAME", 1},
    {EDL_UNKNOWN, "ANY NAME", 1},
    {-1, "ANY NAME", 1},
};

class EdlReelsValidate : public EdlReels, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(EdlReelsValidate, ByTarget) {
  EngineState& st = QUIL_State();
  const ValidateCase& c = GetParam();
  st.session.outedltype = c.format;
  EXPECT_EQ(UTIL_Validate_reel_label(st, c.name), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Targets, EdlReelsValidate, ::testing::ValuesIn(kValidate),
                         [](const auto& info) {
                           return kv_test::FieldsName(info.index, info.param.format,
                                                      info.param.name);
                         });

// The preread number of a Sony list read is that list's preread source: the
// Sony targets with a preread number carry it (on their own number), the
// others take it as a name as before. A reel of another list that bears a
// number is carried where the field holds that number and it is not the
// target's preread number, which a reader takes for the preread source.
TEST_F(EdlReels, PrereadNumberOfASonyListReadIsCarried) {
  EngineState& st = QUIL_State();
  const struct {
    int16_t read;
    int16_t target;
    const char* name;
    int32_t valid;
  } cases[] = {
      {EDL_SONY900, EDL_SONY900, "777", 1},
      {EDL_SONY900, EDL_SONY9000PLUS, "777", 1},
      {EDL_SONY9000PLUS, EDL_SONY900, "7777", 1},
      {EDL_SONY9000PLUS, EDL_SONY900, "777", 0},
      {EDL_SONY9000PLUS, EDL_SONY9000PLUS, "7777", 1},
      {EDL_CMX3600, EDL_SONY900, "777", 0},
      {EDL_CMX3600, EDL_SONY900, "7777", 0},
      {EDL_SONY9100, EDL_SONY9000PLUS, "7777", 0},
      {EDL_SONY900, EDL_CMX340, "777", 0},
  };
  for (const auto& c : cases) {
    st.session.inedltype = c.read;
    st.session.outedltype = c.target;
    EXPECT_EQ(UTIL_Validate_reel_label(st, c.name), c.valid)
        << c.read << " " << c.target << " " << c.name;
  }
}

TEST_F(EdlReels, TitleRecordIsAlwaysValid) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX340;
  st.list.cur_rec = BuildList({});
  EXPECT_EQ(UTIL_Validate_reel_label(st, "CAMERA A"), 1);
}

// ---------------------------------------------------------------------------
// Labels
// ---------------------------------------------------------------------------
TEST_F(EdlReels, NamedReelGetsLowestFreeNumberAndOneNote) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX340;
  UTIL_Clear_reel_bitmap(st);  // as a read does; Add_event marks the numbers
  Edl* title = BuildList({"001", "002", "CAMERA A", "001", "CAMERA A"});
  Edl* e = title->next;
  EXPECT_EQ(WriteEventNotes(e), "");
  e = e->next;
  EXPECT_EQ(WriteEventNotes(e), "");
  e = e->next;
  const std::string note = "** REEL REPLACEMENT:  003  IS USED TO REPRESENT: CAMERA A.\r\n";
  EXPECT_EQ(WriteEventNotes(e), note);
  EXPECT_STREQ(UTIL_Assign_reel(st, "CAMERA A"), "003");
  e = e->next;
  EXPECT_EQ(WriteEventNotes(e), "");
  e = e->next;
  EXPECT_EQ(WriteEventNotes(e), note);                // same number throughout the file
  EXPECT_EQ(st.reels.head_reel, st.reels.tail_reel);  // one label only
}

TEST_F(EdlReels, ReplacementNoteByTarget) {
  const struct {
    int16_t format;
    const char* note;
  } cases[] = {
      {EDL_CMX3600, "** REEL REPLACEMENT:  001  IS USED TO REPRESENT: CAM    B.\r\n"},
      {EDL_GVG2, "** REEL REPLACEMENT:  001  IS USED TO REPRESENT: CAM    B.\r\n"},
      {EDL_SONY5000, "          ** REEL REPLACEMENT:  001  IS USED TO REPRESENT: CAM    B.\r\n"},
      {EDL_SONY9000PLUS,
       "          ** REEL REPLACEMENT:  0001  IS USED TO REPRESENT: CAM    B.\r\n"},
      {EDL_SONY9100, "          ** REEL REPLACEMENT:  0001  IS USED TO REPRESENT: CAM    B.\r\n"},
  };
  for (const auto& c : cases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.outedltype = c.format;
    Edl* title = BuildList({"CAM    B"});
    EXPECT_EQ(WriteEventNotes(title->next), OnDisk(c.note, c.format)) << c.format;
  }
}

// A note in a Sony list is a Sony line like any other: even parity on every
// character and the 0x8D 0x0A 0x0F line end (a plain CR LF there would read
// back as a broken line).
TEST_F(EdlReels, ReplacementNoteOfSonyListCarriesParity) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_SONY5000;
  Edl* title = BuildList({"CAM    B"});
  const std::string bytes = WriteEventNotes(title->next);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ("\x8D\x0A\x0F", bytes.substr(bytes.size() - 3));
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(bytes[i]);
    EXPECT_EQ(0, __builtin_popcount(ch) % 2) << i;
  }
  EXPECT_EQ(std::string::npos, bytes.find('\r'));
}

TEST_F(EdlReels, LabelFormatAndLimits) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_SONY9000PLUS;
  UTIL_Clear_reel_bitmap(st);
  EXPECT_STREQ(UTIL_Assign_reel(st, "CAM"), "0001");
  st.session.outedltype = EDL_CMX340;
  EXPECT_STREQ(UTIL_Assign_reel(st, "CAM"), "001");  // the label keeps its number
  EXPECT_STREQ(UTIL_Assign_reel(st, "OTHER"), "002");
  // Black and auxiliary names and their leading parts are never labelled.
  for (const char* name : {"BL", "BLK", "BLACK", "B", "AX", "AUX", "A", ""}) {
    EXPECT_STREQ(UTIL_Assign_reel(st, name), name);
  }
  // Every number up to the target's limit in use: the name stays.
  for (int16_t n = 1; n <= 253; ++n) UTIL_Set_reel_bitmap(st, n);
  EXPECT_STREQ(UTIL_Assign_reel(st, "THIRD"), "THIRD");
  st.session.outedltype = EDL_CMX3600;  // limit 999
  EXPECT_STREQ(UTIL_Assign_reel(st, "THIRD"), "254");
}

// A reader takes some numbers of a format's reel field for a source of its
// own (Sony lists: 777 or 7777 preread, 999 or 9999 auxiliary): a label never
// takes them, where the formats that give them no meaning hand them out.
TEST_F(EdlReels, LabelsPassOverTheNumbersTheTargetReserves) {
  const struct {
    int16_t format;
    int16_t used_up_to;  // numbers 1 to this one are in use
    const char* label;   // the label the next reel gets
  } cases[] = {
      {EDL_SONY900, 776, "778"},     // 777 is the preread source
      {EDL_SONY9000, 998, "FRESH"},  // 999 is the auxiliary source: none left
      {EDL_SONY9000PLUS, 7776, "7778"},
      {EDL_SONY9000PLUS, 9998, "FRESH"},
      {EDL_SONY9100, 9998, "FRESH"},
      {EDL_SONY9100, 7776, "7777"},  // a 9100 list names its preread source
      {EDL_CMX3600, 776, "777"},
      {EDL_CMX3600, 998, "999"},
  };
  for (const auto& c : cases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.outedltype = c.format;
    UTIL_Clear_reel_bitmap(st);
    for (int16_t n = 1; n <= c.used_up_to; ++n) UTIL_Set_reel_bitmap(st, n);
    EXPECT_STREQ(UTIL_Assign_reel(st, "FRESH"), c.label) << c.format << " " << c.used_up_to;
    EXPECT_EQ(st.reels.reel_labels_exhausted, std::strcmp(c.label, "FRESH") == 0 ? 1 : 0)
        << c.format << " " << c.used_up_to;
  }
}

// A transition from black has no reel on its first side: its empty name must
// not end the reels that need a note before the reel it dissolves to.
TEST_F(EdlReels, TransitionFromBlackNotesItsLabelledReel) {
  for (const int16_t format : {EDL_CMX340, EDL_SONY900}) {
    for (const char* black : {"", "BL"}) {
      const edl_test::OwnEngineState own;
      (*own).session.outedltype = format;
      Edl* title = BuildList({black});
      QUIL_Copy(title->next->reel_b, "ABC");
      title->next->trans_type = EDL_DISSOLVE;
      EXPECT_EQ(WriteEventNotes(title->next),
                OnDisk(std::string(format == EDL_SONY900 ? 10 : 0, ' ') +
                           "** REEL REPLACEMENT:  001  IS USED TO REPRESENT:      ABC.\r\n",
                       format))
          << format << " \"" << black << "\"";
    }
  }
}

// A long-reel note names the reel as its event's line carries it: where the
// target writes the reel as a label, the note names the label.
TEST_F(EdlReels, LongReelNoteNamesTheReelAsWritten) {
  const struct {
    int16_t format;
    const char* reel;
    const char* note;
    const char* written;  // none: the note is written as it is
  } cases[] = {
      {EDL_CMX340, "ABC", "* LONG REEL NAME OF ABC: A_B_C_\r\n",
       "* LONG REEL NAME OF 001: A_B_C_\r\n"},
      {EDL_SONY900, "ABC", "          * LONG REEL NAME OF ABC: A_B_C_\r\n",
       "          * LONG REEL NAME OF 001: A_B_C_\r\n"},
      {EDL_SONY9000PLUS, "ABC", "* LONG REEL NAME OF ABC: A_B_C_\r\n",
       "* LONG REEL NAME OF 0001: A_B_C_\r\n"},
      {EDL_CMX3600, "ABC", "* LONG REEL NAME OF ABC: A_B_C_\r\n", nullptr},
      {EDL_SONY9100, "ABC", "* LONG REEL NAME OF ABC: A_B_C_\r\n", nullptr},
      {EDL_SONY900, "012", "* LONG REEL NAME OF 012: 012_LONG\r\n", nullptr},
      {EDL_CMX340, "ABC", "* LONG REEL NAME OF XYZ: X_Y_Z_\r\n", nullptr},  // not its reel
      {EDL_CMX340, "ABC", "* FROM CLIP NAME: ABC: A_B_C_\r\n", nullptr},
  };
  for (const auto& c : cases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    st.session.outedltype = c.format;
    Edl* title = BuildList({c.reel});
    UTIL_Clear_reel_bitmap(st);
    st.list.cur_rec = title->next;
    char out[96] = {};
    EXPECT_EQ(REEL_Note_as_written(st, title->next, c.note, out, sizeof out),
              c.written != nullptr ? 1 : 0)
        << c.format << " " << c.note;
    if (c.written != nullptr) EXPECT_STREQ(out, c.written) << c.format;
  }
}

// Labels and bitmap used to carry over from one list to the next, and a list
// built by a caller never had its numeric reels marked.
TEST_F(EdlReels, ExportRebuildsBitmapFromTheListWritten) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX340;
  // A caller's list: no bitmap existed while it was built.
  Edl* first = BuildList({"001", "CAMA"});
  EXPECT_EQ(UTIL_Rebuild_reel_bitmap(st, first), 1);  // made for this export
  EXPECT_TRUE(UTIL_Reel_number_in_use(st, 1));
  EXPECT_STREQ(UTIL_Assign_reel(st, "CAMA"), "002");  // not 001, the real reel
  EXPECT_STREQ(UTIL_Assign_reel(st, "NAMED"), "003");
  UTIL_Release_mem(st, nullptr);

  // The next list really has a reel 003: NAMED must not keep 003.
  Edl* second = BuildList({"003", "NAMED"});
  EXPECT_EQ(UTIL_Rebuild_reel_bitmap(st, second), 0);  // the bitmap existed
  EXPECT_EQ(st.reels.head_reel, nullptr);              // labels of the earlier list are gone
  EXPECT_FALSE(UTIL_Reel_number_in_use(st, 1));
  EXPECT_FALSE(UTIL_Reel_number_in_use(st, 2));
  EXPECT_TRUE(UTIL_Reel_number_in_use(st, 3));
  EXPECT_STREQ(UTIL_Assign_reel(st, "NAMED"), "001");
  UTIL_Release_mem(st, nullptr);
}

TEST_F(EdlReels, RebuildMarksOptionRecordReels) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX340;
  Edl* title = BuildList({"CAM"});
  Edl* e = title->next;
  QUIL_Copy(e->reel_b, "0010");
  st.list.cur_rec = e;
  INT_Add_extension(st);
  dtdata* d = Add_Cmx_dtdata(st);
  QUIL_Copy(d->reel, "001");
  slave* s = Add_Cmx_slave(st);
  QUIL_Copy(s->reel, " 2");
  UTIL_Rebuild_reel_bitmap(st, title);
  EXPECT_TRUE(UTIL_Reel_number_in_use(st, 1));
  EXPECT_TRUE(UTIL_Reel_number_in_use(st, 2));
  EXPECT_TRUE(UTIL_Reel_number_in_use(st, 10));
  EXPECT_STREQ(UTIL_Assign_reel(st, "CAM"), "003");
}

TEST_F(EdlReels, BitmapLayout) {
  EngineState& st = QUIL_State();
  UTIL_Set_reel_bitmap(st, 5);  // no bitmap yet: nothing happens
  UTIL_Clear_reel_bitmap(st);
  const struct {
    int16_t n;
    int byte;
    uint8_t bit;
  } cases[] = {{1, 0, 0x80}, {8, 0, 0x01}, {9, 1, 0x80}, {10000, 1249, 0x01}};
  for (const auto& c : cases) {
    UTIL_Clear_reel_bitmap(st);
    UTIL_Set_reel_bitmap(st, c.n);
    EXPECT_EQ(st.reels.reel_bitmap->bits[c.byte], c.bit) << c.n;
  }
  UTIL_Clear_reel_bitmap(st);
  UTIL_Set_reel_bitmap(st, 0);
  UTIL_Set_reel_bitmap(st, -3);
  for (uint8_t b : st.reels.reel_bitmap->bits) ASSERT_EQ(b, 0);
}

TEST_F(EdlReels, GathersEachReelOnceTrimmed) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX340;
  Edl* title = BuildList({" CAM A "});
  Edl* e = title->next;
  QUIL_Copy(e->reel_b, "CAM A");
  st.list.cur_rec = e;
  INT_Add_extension(st);
  QUIL_Copy(Add_Cmx_dtdata(st)->reel, "005");
  QUIL_Copy(Add_Cmx_slave(st)->reel, " SLV ");
  st.list.cur_rec = e;
  REEL_Clear_event_reels(st);
  UTIL_Log_incompatible_reel_labels(st);
  EXPECT_STREQ(e->reel_a, "CAM A");  // trimmed in place
  ASSERT_NE(st.reels.reel_list[2], nullptr);
  EXPECT_STREQ(st.reels.reel_list[0], "CAM A");
  EXPECT_STREQ(st.reels.reel_list[1], "005");
  EXPECT_STREQ(st.reels.reel_list[2], "SLV");
  EXPECT_EQ(st.reels.reel_list[3], nullptr);
  EXPECT_STREQ(st.reels.changed_reels[0], "CAM A");
  EXPECT_STREQ(st.reels.changed_reels[1], "SLV");
  EXPECT_STREQ(st.reels.changed_reels[2], "");
}

TEST_F(EdlReels, GathersAtMostOneHundredReels) {
  EngineState& st = QUIL_State();
  st.session.outedltype = EDL_CMX3600;
  Edl* title = BuildList({"R0"});
  Edl* e = title->next;
  st.list.cur_rec = e;
  INT_Add_extension(st);
  for (int i = 1; i < 120; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "R %d", i);
    QUIL_Copy(Add_Cmx_dtdata(st)->reel, name);
  }
  st.list.cur_rec = e;
  REEL_Clear_event_reels(st);
  UTIL_Log_incompatible_reel_labels(st);
  EXPECT_STREQ(st.reels.reel_list[99], "R 99");
  EXPECT_STREQ(st.reels.changed_reels[98], "R 99");
  EXPECT_STREQ(st.reels.changed_reels[99], "");
}

TEST_F(EdlReels, OutOfMemoryTakesTheEnginesExit) {
  EngineState& st = QUIL_State();
  const auto run = [&](auto body) {
    st.err.errnum = 0;
    return QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
      body();
      return 0;
    });
  };
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(run([&] { UTIL_Clear_reel_bitmap(st); }), -1);
  EXPECT_EQ(st.err.errnum, QERR_NOMEMORY);
  EXPECT_EQ(st.reels.reel_bitmap, nullptr);

  st.session.outedltype = EDL_CMX3600;
  UTIL_Clear_reel_bitmap(st);
  kv::core::FailAllocationAt(1);
  EXPECT_EQ(run([&] { UTIL_Assign_reel(st, "CAM"); }), -1);
  EXPECT_EQ(st.err.errnum, QERR_NOMEMORY);
  EXPECT_EQ(st.reels.head_reel, nullptr);

  kv::core::FailAllocationAt(1);
  EXPECT_EQ(run([&] { UTIL_Assign_gpitag(st, "G1"); }), -1);
  EXPECT_EQ(st.err.errnum, QERR_NOMEMORY);
  EXPECT_EQ(st.reels.head_gpitag, nullptr);
  kv::core::FailAllocationAt(0);
}

// ---------------------------------------------------------------------------
// Comparisons and text helpers
// ---------------------------------------------------------------------------
TEST(EdlReelsMatch, Names) {
  const struct {
    const char* a;
    const char* b;
    int32_t match;
  } cases[] = {
      {" 012", "12", 1},                                        // numbers compare by value
      {"001", "1", 1},   {"012", "013", 0}, {"A1 X", "A1", 1},  // first words only
      {"A1", "A12", 0},  {"A12", "A1", 0},  {"  CAM", "CAM  ", 1}, {"BL", "BL ", 1},
      {"AX", "BL", 0},   {"12", "12B", 0},  {"", "", 1},           {"", "BL", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTIL_Reel_match(c.a, c.b), c.match) << '"' << c.a << "\" \"" << c.b << '"';
  }
}

TEST(EdlReelsMatch, BlackAndAuxiliary) {
  const struct {
    const char* name;
    int32_t result;
  } cases[] = {
      {"BL", 1},       {"B", 1},   {"", 1},       {"BLUE", 0},    {" BL", 1},
      {"      AX", 1}, {"AUX", 1}, {"AUX   ", 1}, {"AUX    ", 0}, {"BLACK", 1},
      {"BLACK ", 1},   {"bl", 0},  {"AX ", 1},    {"AXE", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UTIL_IsAxOrBl(c.name), c.result) << '"' << c.name << '"';
}

TEST(EdlReelsText, Trim) {
  const struct {
    const char* in;
    const char* headtail;
    const char* head;
  } cases[] = {
      {"  AB  ", "AB", "AB  "},
      {"  AB \r\n", "AB\r\n", "AB \r\n"},  // line end kept after the last character
      {"AB\n", "AB\n", "AB\n"},            // LF only
      {"AB \r", "AB\r", "AB \r"},          // CR only
      {"A B ", "A B", "A B "},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    char a[32];
    char b[32];
    std::strcpy(a, c.in);
    std::strcpy(b, c.in);
    EXPECT_STREQ(UTIL_Trim_headtail_blanks(a), c.headtail) << '"' << c.in << '"';
    EXPECT_STREQ(UTIL_Trim_head_blanks(b), c.head) << '"' << c.in << '"';
  }
  EXPECT_EQ(UTIL_Trim_headtail_blanks(nullptr), nullptr);
}

TEST(EdlReelsText, EmbeddedCharacters) {
  EXPECT_EQ(UTIL_Embedded_alphas("123"), 0);
  EXPECT_EQ(UTIL_Embedded_alphas("12 AB"), 0);
  EXPECT_EQ(UTIL_Embedded_alphas("12A"), 1);
  EXPECT_EQ(UTIL_Embedded_alphas(" A"), 0);
  EXPECT_EQ(UTIL_Embedded_alphas(""), 0);
  EXPECT_EQ(UTIL_Embedded_spaces("A B"), 1);
  EXPECT_EQ(UTIL_Embedded_spaces("AB"), 0);
}

// ---------------------------------------------------------------------------
// One-reel transitions
// ---------------------------------------------------------------------------
TEST_F(EdlReels, DupeReelConflicts) {
  const struct {
    const char* reel_a;
    const char* reel_b;
    int16_t type;
    std::vector<const char*> slaves;
    int32_t result;
  } cases[] = {
      {"005", "005", EDL_DISSOLVE, {}, -1},
      {"005", "006", EDL_DISSOLVE, {}, 0},
      {"AX", "AX", EDL_DISSOLVE, {}, 0},
      {"BL", "BL", 3, {}, 0},
      {"005", "005", EDL_AUDIO_SPLIT, {}, 0},
      {"005", "005", EDL_VIDEO_SPLIT, {}, 0},
      {"005", "", EDL_CUT, {}, 0},
      {"005", "006", EDL_DISSOLVE, {"006"}, -1},  // a slave on the incoming reel
      {"005", "006", EDL_DISSOLVE, {"005"}, -1},
      {"005", "006", EDL_DISSOLVE, {"007", "007"}, -1},
      {"005", "006", EDL_DISSOLVE, {"AX", "AX"}, 0},
      {"005", "006", EDL_DISSOLVE, {"007", "008"}, 0},
  };
  for (const auto& c : cases) {
    const edl_test::OwnEngineState own;
    EngineState& st = *own;
    Edl* title = BuildList({"001", c.reel_a});
    Edl* e = st.list.tail_rec;
    QUIL_Copy(e->reel_b, c.reel_b);
    e->trans_type = c.type;
    if (!c.slaves.empty()) {
      st.list.cur_rec = e;
      INT_Add_extension(st);
      for (const char* s : c.slaves) QUIL_Copy(Add_Cmx_slave(st)->reel, s);
    }
    st.err.errnum = 0;
    EXPECT_EQ(UTIL_DupeReelConflictCheck(st, title), c.result) << c.reel_a << " " << c.reel_b;
    EXPECT_EQ(st.err.errnum, c.result == 0 ? 0 : QERR_NONSTANDARD);
  }
}

// ---------------------------------------------------------------------------
// GPI tags
// ---------------------------------------------------------------------------
TEST_F(EdlReels, GpiTags) {
  EngineState& st = QUIL_State();
  EXPECT_EQ(Check_for_gpitag(st, "G1"), 0);
  const char* first = UTIL_Assign_gpitag(st, "G1");
  EXPECT_STREQ(first, "G1");
  EXPECT_EQ(UTIL_Assign_gpitag(st, "G1"), first);  // the same record
  EXPECT_STREQ(UTIL_Assign_gpitag(st, "G2"), "G2");
  EXPECT_EQ(UTIL_Assign_gpitag(st, "G"), first);  // a leading part takes the earlier tag
  EXPECT_STREQ(UTIL_Assign_gpitag(st, "LONGTAG123456"), "LONGTAG123");  // bounded to the field
  EXPECT_EQ(Check_for_gpitag(st, "G2"), 1);
  EXPECT_STREQ(st.reels.cur_gpitag->tag, "G2");
  REEL_Free_gpitags(st);
  EXPECT_EQ(st.reels.head_gpitag, nullptr);
  EXPECT_EQ(Check_for_gpitag(st, "G1"), 0);
}

}  // namespace
