// The format table: every row fills every slot, the descriptions of the
// target's lines and reel field per format, the engine's reset reaching
// every format through the table, and the release of option records of a
// list read in no known format.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/formats/gvg.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "tests/support/case_names.h"
#include "tests/support/edl_engine_fixture.h"
#include "tests/support/edl_list_builder.h"

namespace {

using EdlFormatTable = edl_test::EngineFixture<>;

TEST_F(EdlFormatTable, EveryRowFillsEverySlot) {
  for (int f = -1; f <= static_cast<int>(EDL_FORMAT_ROWS); ++f) {
    const FormatHandlers& h = CVT_Handlers(f);
    const void* slots[] = {
        reinterpret_cast<const void*>(h.Out_title),
        reinterpret_cast<const void*>(h.Out_split),
        reinterpret_cast<const void*>(h.Out_key),
        reinterpret_cast<const void*>(h.Put_tracks),
        reinterpret_cast<const void*>(h.Put_options),
        h.reel_field,
        h.line,
        reinterpret_cast<const void*>(h.Get_optionnotes),
        reinterpret_cast<const void*>(h.Xlat_options),
        reinterpret_cast<const void*>(h.justify),
        reinterpret_cast<const void*>(h.head_option),
        reinterpret_cast<const void*>(h.save_tc_marks),
        reinterpret_cast<const void*>(h.get_event),
        reinterpret_cast<const void*>(h.Is_newedit),
        reinterpret_cast<const void*>(h.Get_reelid),
        reinterpret_cast<const void*>(h.Get_tracks),
        reinterpret_cast<const void*>(h.Check_fcm),
        reinterpret_cast<const void*>(h.Get_trans),
        reinterpret_cast<const void*>(h.tail_option),
        reinterpret_cast<const void*>(h.note_processor),
        reinterpret_cast<const void*>(h.end_read),
        reinterpret_cast<const void*>(h.manual_edit),
        reinterpret_cast<const void*>(h.free_options),
        reinterpret_cast<const void*>(h.reset),
    };
    for (const void* s : slots) EXPECT_NE(nullptr, s) << f;
    EXPECT_NE(nullptr, h.reel_field->carries) << f;
    EXPECT_NE(nullptr, h.reel_field->text) << f;
    EXPECT_NE(nullptr, h.line->columns) << f;
  }
  // A number outside the table answers one row of empty handlers.
  EXPECT_EQ(&CVT_Handlers(-1), &CVT_Handlers(EDL_UNKNOWN));
  EXPECT_FALSE(CVT_Format_supported(-1));
  EXPECT_FALSE(CVT_Format_supported(EDL_UNKNOWN));
  EXPECT_TRUE(CVT_Format_supported(EDL_RESERVED));
}

struct TargetCase {
  int_Edltype format;
  int16_t width;
  int16_t event_digits;
  int16_t note_column;
  uint8_t flags;
  int32_t label_limit;
  int label_digits;
  char recorded_mark;  // on reading
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << "format " << c.format; }

constexpr uint8_t kSony = LINE_RAGGED | LINE_PARITY | LINE_LEAD_NUL | LINE_SPEED_OUT;
const TargetCase kTargets[] = {
    {EDL_CMX340, 80, 3, 0, 0, 253, 3, '\0'},
    {EDL_CMX3600, 80, 3, 0, 0, 999, 3, '*'},
    {EDL_RESERVED, 80, 3, 0, 0, 999, 3, '\0'},
    {EDL_GVG1, 80, 4, 0, 0, 999, 3, 'R'},
    {EDL_GVG2, 80, 4, 0, 0, 999, 3, 'R'},
    // Their timecodes cannot say drop or non-drop frame.
    {EDL_SONY900, 132, 3, 10, kSony | LINE_ONE_MODE, 999, 3, '\0'},
    {EDL_SONY910, 132, 3, 10, kSony | LINE_ONE_MODE, 999, 3, '\0'},
    {EDL_SONY5000, 132, 3, 10, kSony | LINE_ONE_MODE, 999, 3, '\0'},
    {EDL_SONY9000, 132, 3, 10, kSony, 999, 3, '\0'},
    {EDL_SONY9000PLUS, 132, 3, 10, kSony, 9999, 4, '\0'},
    // The only format that keeps lower-case letters.
    {EDL_SONY9100, 132, 4, 10, kSony | LINE_MIXED_CASE, 9999, 4, '\0'},
};

class EdlFormatTargets : public EdlFormatTable, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(EdlFormatTargets, LinesAndReelFieldOfTheFormat) {
  const TargetCase& c = GetParam();
  const FormatHandlers& h = CVT_Handlers(c.format);
  EXPECT_EQ(c.width, h.line->width);
  EXPECT_EQ(c.event_digits, h.line->event_digits);
  EXPECT_EQ(c.note_column, h.line->note_column);
  EXPECT_EQ(c.flags, h.line->flags);
  EXPECT_EQ(c.label_limit, h.reel_field->label_limit);
  EXPECT_EQ(c.label_digits, h.reel_field->label_digits);
  EXPECT_EQ(c.recorded_mark, h.recorded_mark);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdlFormatTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return kv_test::FieldName(info.param.format); });

TEST_F(EdlFormatTable, TheEngineResetReachesEveryFormat) {
  EngineState& st = QUIL_State();
  GVG_State(st).gvg_title_fcm = FCM_NONDROP;
  SONY_State(st).free_edit_num = 5;
  SONY_State(st).recfcm_set = FCM_PAL;
  dtdata stray{};
  OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).head_dtdata = OPT_Cursors(st).tail_dtdata = &stray;
  QUIL_ResetState(st);
  EXPECT_EQ(GVG_TITLE_MODE_OPEN, GVG_State(st).gvg_title_fcm);
  EXPECT_EQ(0, SONY_State(st).free_edit_num);
  EXPECT_EQ(65535, SONY_State(st).recfcm_set);
  EXPECT_EQ(nullptr, OPT_Cursors(st).cur_dtdata);
  EXPECT_EQ(nullptr, OPT_Cursors(st).head_dtdata);
  EXPECT_EQ(nullptr, OPT_Cursors(st).tail_dtdata);
}

// Each format's private state hangs off its row: the rows of a family share
// one, and every row shares the option cursors.
TEST_F(EdlFormatTable, EachFamilysStateHangsOffItsRows) {
  EngineState& st = QUIL_State();
  struct Family {
    int first;
    int last;
    const void* state;
  };
  const Family families[] = {{EDL_CMX340, EDL_RESERVED, &CMX_State(st)},
                             {EDL_GVG1, EDL_GVG2, &GVG_State(st)},
                             {EDL_SONY900, EDL_SONY9100, &SONY_State(st)}};
  for (const Family& f : families) {
    for (int row = f.first; row <= f.last; ++row) {
      EXPECT_EQ(f.state, CVT_Handlers(row).state(QUIL_State())) << row;
      EXPECT_EQ(&OPT_Cursors(st), CVT_Handlers(row).options(QUIL_State())) << row;
    }
  }
  EXPECT_NE(families[0].state, families[1].state);
  EXPECT_NE(families[1].state, families[2].state);
}

// Each engine state holds its own family states: two lists read at once keep
// two Sony states.
TEST_F(EdlFormatTable, TwoStatesHaveTwoStatesOfAFamily) {
  auto first = std::make_unique<EngineState>();
  auto second = std::make_unique<EngineState>();
  for (int row = EDL_CMX340; row <= EDL_SONY9100; ++row) {
    EXPECT_NE(CVT_Handlers(row).state(*first), CVT_Handlers(row).state(*second)) << row;
  }
  static_cast<SonyState*>(CVT_Handlers(EDL_SONY9000).state(*first))->plan.group_count = 3;
  EXPECT_EQ(0,
            static_cast<SonyState*>(CVT_Handlers(EDL_SONY9000).state(*second))->plan.group_count);
}

// A row's reset makes its family's state fresh, fields that no reset code
// names among them, and leaves the other families' states alone.
TEST_F(EdlFormatTable, AResetMakesTheFamilysStateFresh) {
  EngineState& st = QUIL_State();
  CMX_State(st).thirty_frame_list = true;
  CMX_State(st).trans_buff[5] = 'X';
  SONY_State(st).plan.group_count = 3;
  SONY_State(st).temp_rec.event_num = 7;
  GVG_State(st).gvg_title_fcm = FCM_NONDROP;
  CVT_Handlers(EDL_SONY9000).reset(QUIL_State());
  EXPECT_EQ(0, SONY_State(st).plan.group_count);
  EXPECT_EQ(0, SONY_State(st).temp_rec.event_num);
  EXPECT_TRUE(CMX_State(st).thirty_frame_list);
  CVT_Handlers(EDL_CMX3600).reset(QUIL_State());
  EXPECT_FALSE(CMX_State(st).thirty_frame_list);
  EXPECT_EQ('\0', CMX_State(st).trans_buff[5]);
  EXPECT_EQ(FCM_NONDROP, GVG_State(st).gvg_title_fcm);
}

// A list read before a file of no known format was detected keeps its
// option records until it is released, and then loses every one of them
// (the fixture's host fails the test on a block left behind).
TEST_F(EdlFormatTable, OptionsOfAListGoWhenTheFormatReadIsUnknown) {
  EngineState& st = QUIL_State();
  Edl* t = edl_test::NewList("TITLE: OPTIONS\r\n");
  Edl* e = edl_test::AddEvent(1, "001", EDL_TRACK_V, EDL_CUT, 0, 0, 30);
  ASSERT_NE(nullptr, t);
  st.list.cur_rec = e;
  ASSERT_NE(nullptr, INT_Add_extension(st));
  ASSERT_NE(nullptr, Add_Cmx_dtdata(st));
  ASSERT_NE(nullptr, Add_Cmx_slave(st));
  st.session.inedltype = EDL_UNKNOWN;
  UTIL_Release_mem(st, nullptr);
  EXPECT_EQ(nullptr, st.list.head_rec);
  EXPECT_EQ(nullptr, OPT_Cursors(st).head_dtdata);
  EXPECT_EQ(nullptr, OPT_Cursors(st).head_slave);
}

}  // namespace
