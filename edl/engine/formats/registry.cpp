// The format registry: the one table of the list formats, a row per internal
// format, and the conversion of one event into the lines of the target
// format through the rows of the format written and the format read.
#include <array>
#include <cstring>
#include <type_traits>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/formats/gvg.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/formats/xlat.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// ---------------------------------------------------------------------------
// Empty handlers (the reserved row reads nothing).
// ---------------------------------------------------------------------------
void NULLout_title(EngineState&, Edl*) {}
// Each empty writer adds no line, so an event written through the null row gives a buffer of zero
// lines.
void NULLout_split(EngineState&, Edl*) {}
void NULLout_key(EngineState&, Edl*, int16_t) {}
void NULLputtracks(EngineState&, Edl*, int16_t) {}
void NULLputoptions(EngineState&, Edl*, char*) {}
// Empty readers that return a count return 0, meaning no line was recognised or added, so the
// caller's line count is left unchanged.
int NULLnotes(EngineState&, char*) { return 0; }
int NULLsavemarks(EngineState&, char*) { return 0; }
int NULLis_newedit(EngineState&, char*) { return 0; }
int NULLcheckfcm(EngineState&, Edl*) { return 0; }
int NULLheadoption(EngineState&, Edl*) { return 0; }
int NULLoptionnotes(EngineState&, Edl*) { return 0; }
int NULLxlatoptions(EngineState&, Edl*) { return 0; }
void NULLgeteventnum(EngineState&) {}
void NULLgetreelid(EngineState&, Edl*) {}
void NULLgettracks(EngineState&, Edl*) {}
void NULLgettrans(EngineState&, Edl*) {}
void NULLtailoption(EngineState&, Edl*) {}
void NULLjustify(EngineState&, char*) {}
void NULLend_read(EngineState&) {}
// With no manual-edit test, a dissolve read through this row is never treated as a manual edit, so
// it is written with the C and D codes.
bool NULLmanual_edit(EngineState&, const Edl*) { return false; }

// A format number outside the table writes its reels as they are, labels
// taking the three-digit numbers of the CMX 340.
int32_t NullCarries(const char*) { return 1; }
// The reel text is copied as it stands, cut only to the size of the output field that QUIL_Copy is
// given.
void NullReelText(EngineState&, const char* reel, char* out, std::size_t size) {
  QUIL_Copy(out, size, reel);
}
constexpr ReelField kNullReel = {
    .carries = NullCarries,
    .text = NullReelText,
    .label_limit = 253,
    .label_digits = 3,
    .aux_number = 0,
    .preread_number = 0,
};

// The private state of each family in an engine state, reached from its rows.
template <auto FormatRoom::*kFamily>
void* FamilyState(EngineState& st) {
  // The pointer to member picks this family's slot in st.formats, so CMX rows, GVG rows and Sony
  // rows each reach their own state. It returns void* so every row has the same signature;
  // CMX_State, GVG_State and SONY_State cast it back.
  return &(st.formats.*kFamily);
}
// Every row, including the null row, returns this same object, so the option cursors are one set
// whichever format is read or written.
OptionCursors* Cursors(EngineState& st) { return &st.formats.options; }

// A family's reset: a fresh state, value-initialised, and fresh cursors.
template <auto FormatRoom::*kFamily>
void FreshState(EngineState& st) {
  // The reset clears the cursors together with the family state, so resetting one family also
  // drops cursors left by records another family appended.
  st.formats.*kFamily = {};
  st.formats.options = OptionCursors{};
}

// The format table, one row per internal format.
constexpr std::array<FormatHandlers, EDL_FORMAT_ROWS> kFormats = {{
    // 0 CMX 340
    {
        .Out_title = CMXout_title,
        .Out_split = CMXout_split,
        .Out_key = CMXout_key,
        .Put_tracks = CMXputtracks,
        .Put_options = CMXputoptions,
        .reel_field = &CMX340_reel,
        .line = &CMX340_line,
        .Get_optionnotes = CMXoptionnotes,
        .Xlat_options = CMXxlatoptions,
        .justify = NULLjustify,
        .head_option = NULLheadoption,
        .save_tc_marks = CMXsavemarks,
        .get_event = [](EngineState& st) { CMXgeteventnum(st); },  // the number stays in event_num
        .Is_newedit = CMXis_newedit,
        .Get_reelid = CMXgetreelid,
        .Get_tracks = CMXgettracks,
        .Check_fcm = CMXcheckfcm,
        .Get_trans = CMXgettrans,
        .tail_option = NULLtailoption,
        .note_processor = CMXnotes,
        .end_read = CMX_End_read,
        .recorded_mark = '\0',
        .manual_edit = NULLmanual_edit,
        .free_options = CMX_freemem,
        .state = FamilyState<&FormatRoom::cmx>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::cmx>,
    },
    // 1 CMX 3600: a "*" after the record out marks a recorded edit
    {
        .Out_title = CMXout_title,
        .Out_split = CMXout_split,
        .Out_key = CMXout_key,
        .Put_tracks = CMXputtracks,
        .Put_options = CMXputoptions,
        .reel_field = &CMX3600_reel,
        .line = &CMX3600_line,
        .Get_optionnotes = CMXoptionnotes,
        .Xlat_options = CMXxlatoptions,
        .justify = NULLjustify,
        .head_option = NULLheadoption,
        .save_tc_marks = CMXsavemarks,
        .get_event = [](EngineState& st) { CMXgeteventnum(st); },  // the number stays in event_num
        .Is_newedit = CMXis_newedit,
        .Get_reelid = CMXgetreelid,
        .Get_tracks = CMXgettracks,
        .Check_fcm = CMXcheckfcm,
        .Get_trans = CMXgettrans,
        .tail_option = NULLtailoption,
        .note_processor = CMXnotes,
        .end_read = CMX_End_read,
        .recorded_mark = '*',
        .manual_edit = NULLmanual_edit,
        .free_options = CMX_freemem,
        .state = FamilyState<&FormatRoom::cmx>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::cmx>,
    },
    // 2 reserved: writes with the CMX writers and reads nothing
    {
        .Out_title = CMXout_title,
        .Out_split = CMXout_split,
        .Out_key = CMXout_key,
        .Put_tracks = CMXputtracks,
        .Put_options = CMXputoptions,
        .reel_field = &CMXreserved_reel,
        .line = &CMX3600_line,
        .Get_optionnotes = NULLoptionnotes,
        .Xlat_options = NULLxlatoptions,
        .justify = NULLjustify,
        .head_option = NULLheadoption,
        .save_tc_marks = NULLsavemarks,
        .get_event = NULLgeteventnum,
        .Is_newedit = NULLis_newedit,
        .Get_reelid = NULLgetreelid,
        .Get_tracks = NULLgettracks,
        .Check_fcm = NULLcheckfcm,
        .Get_trans = NULLgettrans,
        .tail_option = NULLtailoption,
        .note_processor = NULLnotes,
        .end_read = CMX_End_read,
        .recorded_mark = '\0',
        .manual_edit = NULLmanual_edit,
        .free_options = CMX_freemem,
        .state = FamilyState<&FormatRoom::cmx>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::cmx>,
    },
    // 3 GVG I: timecodes, event numbers, reels and transitions read as CMX ones
    {
        .Out_title = GVGout_title,
        .Out_split = GVGout_split,
        .Out_key = GVGout_key,
        .Put_tracks = GVGputtracks,
        .Put_options = GVGputoptions,
        .reel_field = &GVG_reel,
        .line = &GVG1_line,
        .Get_optionnotes = GVGoptionnotes,
        .Xlat_options = GVGxlatoptions,
        .justify = NULLjustify,
        .head_option = NULLheadoption,
        .save_tc_marks = CMXsavemarks,
        .get_event = [](EngineState& st) { CMXgeteventnum(st); },  // the number stays in event_num
        .Is_newedit = GVGis_newedit,
        .Get_reelid = CMXgetreelid,
        .Get_tracks = GVGgettracks,
        .Check_fcm = GVGcheckfcm,
        .Get_trans = CMXgettrans,
        .tail_option = NULLtailoption,
        .note_processor = GVGnotes,
        .end_read = NULLend_read,
        .recorded_mark = 'R',
        .manual_edit = NULLmanual_edit,
        .free_options = GVG_freemem,
        .state = FamilyState<&FormatRoom::gvg>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::gvg>,
    },
    // 4 GVG II
    {
        .Out_title = GVGout_title,
        .Out_split = GVGout_split,
        .Out_key = GVGout_key,
        .Put_tracks = GVGputtracks,
        .Put_options = GVGputoptions,
        .reel_field = &GVG_reel,
        .line = &GVG2_line,
        .Get_optionnotes = GVGoptionnotes,
        .Xlat_options = GVGxlatoptions,
        .justify = NULLjustify,
        .head_option = NULLheadoption,
        .save_tc_marks = CMXsavemarks,
        .get_event = [](EngineState& st) { CMXgeteventnum(st); },  // the number stays in event_num
        .Is_newedit = GVGis_newedit,
        .Get_reelid = CMXgetreelid,
        .Get_tracks = GVGgettracks,
        .Check_fcm = GVGcheckfcm,
        .Get_trans = CMXgettrans,
        .tail_option = NULLtailoption,
        .note_processor = GVGnotes,
        .end_read = NULLend_read,
        .recorded_mark = 'R',
        .manual_edit = NULLmanual_edit,
        .free_options = GVG_freemem,
        .state = FamilyState<&FormatRoom::gvg>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::gvg>,
    },
    // 5 Sony 900
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY5000_reel,
        .line = &SONY5000_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY5000savemarks,
        .get_event = SONY5000geteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY5000getreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
    // 6 Sony 910
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY5000_reel,
        .line = &SONY5000_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY9000savemarks,
        .get_event = SONY9000geteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY9000getreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
    // 7 Sony 5000
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY5000_reel,
        .line = &SONY5000_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY5000savemarks,
        .get_event = SONY5000geteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY5000getreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
    // 8 Sony 9000
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY5000_reel,
        .line = &SONY9000_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY9000savemarks,
        .get_event = SONY9000geteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY9000getreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
    // 9 Sony 9000 v2.2+
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY9000PLUS_reel,
        .line = &SONY9000PLUS_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY9000PLUSsavemarks,
        .get_event = SONY9000PLUSgeteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY9000PLUSgetreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
    // 10 Sony 9100
    {
        .Out_title = SONYout_title,
        .Out_split = SONYout_split,
        .Out_key = SONYout_key,
        .Put_tracks = SONYputtracks,
        .Put_options = SONYputoptions,
        .reel_field = &SONY9100_reel,
        .line = &SONY9100_line,
        .Get_optionnotes = SONYoptionnotes,
        .Xlat_options = SONYxlatoptions,
        .justify = SONY_justifybuf,
        .head_option = SONYheadoption,
        .save_tc_marks = SONY9000PLUSsavemarks,
        .get_event = SONY9100geteventnum,
        .Is_newedit = SONYis_newedit,
        .Get_reelid = SONY9000PLUSgetreelid,
        .Get_tracks = SONYgettracks,
        .Check_fcm = SONYcheckfcm,
        .Get_trans = SONYgettrans,
        .tail_option = SONYtailoption,
        .note_processor = SONYnotes,
        .end_read = NULLend_read,
        .recorded_mark = '\0',
        .manual_edit = SONY_Manual_edit,
        .free_options = SONY_freemem,
        .state = FamilyState<&FormatRoom::sony>,
        .options = Cursors,
        .reset = FreshState<&FormatRoom::sony>,
    },
}};

// Format numbers outside 0-10 reach only empty handlers; the options of their
// events are released like CMX ones.
constexpr FormatHandlers kNullRow = {
    .Out_title = NULLout_title,
    .Out_split = NULLout_split,
    .Out_key = NULLout_key,
    .Put_tracks = NULLputtracks,
    .Put_options = NULLputoptions,
    .reel_field = &kNullReel,
    .line = &CMX340_line,
    .Get_optionnotes = NULLoptionnotes,
    .Xlat_options = NULLxlatoptions,
    .justify = NULLjustify,
    .head_option = NULLheadoption,
    .save_tc_marks = NULLsavemarks,
    .get_event = NULLgeteventnum,
    .Is_newedit = NULLis_newedit,
    .Get_reelid = NULLgetreelid,
    .Get_tracks = NULLgettracks,
    .Check_fcm = NULLcheckfcm,
    .Get_trans = NULLgettrans,
    .tail_option = NULLtailoption,
    .note_processor = NULLnotes,
    .end_read = NULLend_read,
    .recorded_mark = '\0',
    .manual_edit = NULLmanual_edit,
    .free_options = CMX_freemem,
    .state = nullptr,
    .options = Cursors,
    .reset = [](EngineState& st) { st.formats.options = OptionCursors{}; },
};

// The rows of the format read and the format written, each found through CVT_Handlers, so an
// out-of-range format number gets the null row instead of indexing past the table.
const FormatHandlers& In(EngineState& st) { return CVT_Handlers(st.session.inedltype); }
const FormatHandlers& Out(EngineState& st) { return CVT_Handlers(st.session.outedltype); }

// Writes text into an output line at a column, within the line.
void PutAt(char* line, int col, const char* text, std::size_t count) {
  // A negative column writes nothing.
  if (col < 0) return;
  // Writing stops at count characters, at the end of text, or at column 258, whichever comes
  // first, so a field placed near the line's end is cut instead of running past it.
  for (std::size_t i = 0; i < count && text[i] != '\0' && col + static_cast<int>(i) < 258; ++i) {
    line[col + static_cast<int>(i)] = text[i];
  }
}

// A three-digit field: numbers of 1000 and more are written as 999 (their
// first three digits would read as another number), negatives as 000.
int Clamp3(int v) { return v < 0 ? 0 : (v > 999 ? 999 : v); }

// Gathers the steps that build one event's lines. Each step adds the lines it makes to
// st.write.line_ctr, and last is the node of the latest edit line, which the field writers
// overwrite in place.
struct Converter {
  EngineState& st;
  Edl* e;
  char* last = nullptr;

  // Fcm_verify adds an FCM line only when side A's frame code mode differs from the one last
  // written, and returns the number of lines it added (0 or 1). Calling it before Line puts that
  // line above the edit line.
  void ModeA() {
    st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr +
                                             Fcm_verify(st, static_cast<int16_t>(EDL_GetFcmA(e))));
  }
  // Does the same for side B's mode, ahead of the second line of a two-line transition.
  void ModeB() {
    st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr +
                                             Fcm_verify(st, static_cast<int16_t>(EDL_GetFcmB(e))));
  }
  // Notes go before the edit lines only when notes_follow_edits is 0 and notes are not bypassed.
  void NotesBefore() {
    if (st.session.notes_follow_edits != 0 || st.write.bypass_notes != 0) return;
    st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + Get_notes(st, e));
    st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + In(st).Get_optionnotes(st, e));
  }
  // Notes go after the edit lines only when notes_follow_edits is 1. The translated options follow
  // them here, so with this setting the trailing block in ConvertEvent is skipped. A
  // notes_follow_edits value other than 0 or 1 writes neither notes nor translated options.
  void NotesAfter() {
    if (st.session.notes_follow_edits != 1) return;
    if (st.write.bypass_notes == 0) {
      st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + Get_notes(st, e));
      st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + In(st).Get_optionnotes(st, e));
    }
    if (st.write.bypass_xlat_options == 0)
      st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + In(st).Xlat_options(st, e));
  }
  // Builds the side's line with PROC_Assemble_edit_line and copies it into a new node, which
  // becomes last.
  void Line(int16_t side) {
    const char* text = PROC_Assemble_edit_line(st, e, side);
    last = IO_Add_node(st);
    std::size_t n = std::strlen(text);
    // The copy is limited to CURLINELEN, which CVT_Convert_edl sets from the output format's line
    // width. No terminator is written here.
    if (n > static_cast<std::size_t>(st.write.CURLINELEN))
      n = static_cast<std::size_t>(st.write.CURLINELEN);
    std::memcpy(last, text, n);
    ++st.write.line_ctr;
  }
  // Overwrites the transition code at trans_type_pos in the latest line, so it must come after
  // Line.
  void Code(const char* code) { PutAt(last, st.write.trans_type_pos, code, std::strlen(code)); }
  void Rate() {
    char text[16];
    // The rate is written as three zero-padded digits after clamping: 30 gives "030", 1200 gives
    // "999".
    std::snprintf(text, sizeof text, "%3.3i", Clamp3(e->trans_rate));
    PutAt(last, st.write.trans_rate_pos, text, 3);
  }
  // The output format's key writer adds its key data for this side.
  void KeyHook(int16_t side) { Out(st).Out_key(st, e, side); }
  // A 9100 line shows the largest per-channel delay of a multi-split event.
  void SplitHook() {
    // Runs only after a line exists, because last is still null before the first Line call.
    if (st.session.outedltype == EDL_SONY9100 && last != nullptr) SONY_Multi_split(st, last, e);
  }
  void SonyRate() {
    // Rates of 1798 and above are written as 1797. The five characters from offset 6 of the
    // timecode text overwrite the rate column, so a text such as "00:00:59:27" gives "59:27". A
    // text shorter than 11 characters leaves the column as Rate wrote it.
    int rate = e->trans_rate >= 1798 ? 1797 : e->trans_rate;
    const char* tc = TC_Frames_to_timecode(st, rate, 0, 0);
    if (std::strlen(tc) >= 11) PutAt(last, st.write.trans_rate_pos, tc + 6, 5);
  }
};

// The union of the video and four audio track bits. A multi-split part with none of them set makes
// no lines.
constexpr uint32_t kAnyTrack =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// The lines of one event (or of one part of a multi-split event), added to
// the output line nodes.
void ConvertEvent(EngineState& st, Edl* e) {
  // When a transition between two matching reels carries speed records,
  // UTIL_CheckAndAddDummyDtRecord is called before any line is built, so the writers see whatever
  // record it adds.
  const int16_t type = e->trans_type;
  if (type >= 1 && type <= EDL_KEY_OUT_FADE && UTIL_Reel_match(e->reel_a, e->reel_b) &&
      e->ext != nullptr && e->ext->dtdata_head != nullptr) {
    UTIL_CheckAndAddDummyDtRecord(st, e);
  }

  Converter c{st, e};
  // Whether the target is a Sony format settles the wipe-number layout and the added Sony rate
  // field.
  const bool sony = EDL_IsSony(st.session.outedltype);
  // A cut is one line: the FCM line and notes come first as configured, then the side-1 line coded
  // C.
  if (type == EDL_CUT) {
    c.ModeA();
    c.NotesBefore();
    c.Line(1);
    c.Code("C");
    c.SplitHook();
    c.NotesAfter();
  } else if (type == EDL_DISSOLVE) {
    // A manual edit, as the read format judges it, writes both lines coded FM without a rate.
    // Otherwise side 1 is a cut (C) and side 2 a dissolve (D) with its rate.
    const bool fm = In(st).manual_edit(st, e);
    c.ModeA();
    c.NotesBefore();
    c.Line(1);
    c.Code(fm ? "FM" : "C");
    // The multi-split hook runs on the side-1 line only for a dissolve that is not a manual edit.
    if (!fm) c.SplitHook();
    c.ModeB();
    c.Line(2);
    if (fm) {
      c.Code("FM");
    } else {
      c.Code("D");
      c.Rate();
      if (sony) c.SonyRate();
    }
    c.NotesAfter();
  } else if ((type >= 1 && type <= 9999) || type > EDL_VIDEO_SPLIT) {
    c.ModeA();
    c.NotesBefore();
    c.Line(1);
    c.Code("C");
    c.SplitHook();
    c.ModeB();
    c.Line(2);
    c.Code("W");
    char number[16];
    // EDL_WIPE_ZERO is the type that writes pattern number 0. Any other wipe type writes its own
    // type value as the number.
    const int pattern = type == EDL_WIPE_ZERO ? 0 : type;
    if (sony) {
      // A Sony target takes four digits, three columns after the code: pattern 12 gives "0012".
      std::snprintf(number, sizeof number, "%4.4i", pattern);
      PutAt(c.last, st.write.trans_type_pos + 3, number, 4);
    } else {
      // Other targets take three clamped digits right after the W, so pattern 12 reads "W012".
      std::snprintf(number, sizeof number, "%3.3i", Clamp3(pattern));
      PutAt(c.last, st.write.trans_type_pos + 1, number, 3);
    }
    c.Rate();
    if (sony) c.SonyRate();
    c.NotesAfter();
  } else if (type == EDL_KEY_BG || type == EDL_KEY_BG_FADE) {
    // A faded key with a background lead-in is written like a plain key with
    // its lead-in: dropping its lines would lose the edit.
    const char* code = type == EDL_KEY_BG ? "K B" : "K B  (F)";
    c.ModeA();
    c.NotesBefore();
    // A keyed event with a delay gets an extra cut line for side 0 ahead of the key lines, but
    // only for output formats numbered at or below EDL_GVG2.
    if (e->delay != 0 && st.session.outedltype <= EDL_GVG2) {
      c.Line(0);
      c.Code("C");
    }
    // The first key line carries the background code and key data for side 1. The second carries
    // K, the rate and side-2 key data.
    c.Line(1);
    c.Code(code);
    c.KeyHook(1);
    c.SplitHook();
    c.ModeB();
    c.Line(2);
    c.Code("K");
    c.Rate();
    c.KeyHook(2);
    c.NotesAfter();
  } else if (type == EDL_KEY_OUT || type == EDL_KEY_OUT_FADE) {
    c.ModeA();
    c.NotesBefore();
    c.Line(1);
    // A key-out uses the same first-line code as a key with background, and K O on the second
    // line.
    c.Code(type == EDL_KEY_OUT ? "K B" : "K B  (F)");
    c.KeyHook(1);
    c.SplitHook();
    c.ModeB();
    c.Line(2);
    c.Code("K O");
    c.Rate();
    c.KeyHook(2);
    c.NotesAfter();
  } else {
    c.ModeA();
    c.NotesBefore();
    // Any other type is left to the output format's split writer, which adds its own lines. The
    // mode and notes around it are handled as for the other types.
    Out(st).Out_split(st, e);
    c.NotesAfter();
  }

  // With notes before the edits, the translated options come last, after every edit line. When
  // notes_follow_edits is 1 they were already added in NotesAfter.
  if (st.session.notes_follow_edits == 0 && st.write.bypass_xlat_options == 0) {
    st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + In(st).Xlat_options(st, e));
  }
}

}  // namespace

// Numbers outside the table get the null row, so callers always receive handlers they can call.
const FormatHandlers& CVT_Handlers(int format) {
  if (!CVT_Format_supported(format)) return kNullRow;
  return kFormats[static_cast<std::size_t>(format)];
}

// Each family state is reached through one representative row. The other rows of that family
// return the same object.
CmxState& CMX_State(EngineState& st) {
  return *static_cast<CmxState*>(kFormats[EDL_CMX340].state(st));
}
GvgState& GVG_State(EngineState& st) {
  return *static_cast<GvgState*>(kFormats[EDL_GVG1].state(st));
}
SonyState& SONY_State(EngineState& st) {
  return *static_cast<SonyState*>(kFormats[EDL_SONY900].state(st));
}
// Any row would give the same cursors; the CMX 340 row is used.
OptionCursors& OPT_Cursors(EngineState& st) { return *kFormats[EDL_CMX340].options(st); }
void CMX_ResetState(EngineState& st) { kFormats[EDL_CMX340].reset(st); }
void GVG_ResetState(EngineState& st) { kFormats[EDL_GVG1].reset(st); }
void SONY_ResetState(EngineState& st) { kFormats[EDL_SONY900].reset(st); }

// Rules are tried in order, and the first one that passes runs its handler, whose result is
// returned. It returns 0 when no rule matches or count is 0.
int CVT_Classify_line(EngineState& st, const LineRule* rules, std::size_t count, char* line) {
  for (std::size_t i = 0; i < count; ++i) {
    const LineRule& r = rules[i];
    // The first character settles most rules before the whole prefix is compared.
    if (r.prefix != nullptr && r.prefix[0] != '\0' && r.prefix[0] != line[0]) continue;
    // A rule with a null prefix skips the prefix test, and one with a null test skips that check
    // too. A rule with neither matches every line, so it should be placed after the rules it must
    // not shadow.
    if (r.prefix != nullptr && std::strncmp(line, r.prefix, std::strlen(r.prefix)) != 0) continue;
    if (r.test != nullptr && !r.test(st, line)) continue;
    return r.handler(st, line);
  }
  return 0;
}

// Valid numbers are 0 to EDL_FORMAT_ROWS - 1, the rows of kFormats.
bool CVT_Format_supported(int format) {
  return format >= 0 && format < static_cast<int>(EDL_FORMAT_ROWS);
}

// A null event gives null with no error set. An unsupported output format sets QERR_FORMAT and
// gives null.
char* CVT_Convert_edl(EngineState& st, Edl* e) {
  if (e == nullptr) return nullptr;
  if (!CVT_Format_supported(st.session.outedltype)) {
    ERR_Set(st, QERR_FORMAT);
    return nullptr;
  }
  // The per-event counters and flags start fresh. The line count restarts at 0 and counts every
  // node added for this event, which IO_Build_buffer receives at the end.
  st.write.line_ctr = 0;
  st.write.extra_crlf = 1;
  st.reels.reel_labels_exhausted = 0;
  REEL_Clear_event_reels(st);
  // A title record is the one with transition type 0 and event number 0. Its reels are not checked
  // for incompatible labels.
  if (!(e->trans_type == 0 && e->event_num == 0)) UTIL_Log_incompatible_reel_labels(st, e);
  st.write.SONYfirstline = 0;
  // Lines are four characters wider under the 60i standard than the format's own width.
  st.write.CURLINELEN =
      static_cast<int16_t>(Out(st).line->width + (st.session.sys_standard == STANDARD_60I ? 4 : 0));
  UTIL_Align_pos(st, st.session.outedltype);
  // Nodes left from the previous conversion are released before any line of this event is added.
  IO_Release_nodes(st);

  // The title goes to Process_title before any split handling or reel-label check.
  if (e->trans_type == 0 && e->event_num == 0) return Process_title(st, e);

  // A Sony 9100 event whose channels carry delays of their own is written to
  // other formats as one event per group of channels; the plan restores the
  // event after its last part, also when the conversion is left early.
  if (SONY_Determine_multi_split(st, e) == 1) {
    // SONY_Multi_split shapes e into its next channel group and returns a code. 1 means more parts
    // follow: the part is written if it carries a track, and the loop continues. 0 means this is
    // the final part: it is written whether or not it carries a track. Any other code writes the
    // part if it carries a track and ends the loop.
    int answer = 0;
    try {
      do {
        answer = SONY_Multi_split(st, nullptr, e);
        if (answer == 0) {
          ConvertEvent(st, e);
          break;
        }
        if ((e->flags & kAnyTrack) != 0) ConvertEvent(st, e);
      } while (answer == 1);
    } catch (...) {
      // If a writer throws part-way through, e is restored before the exception passes on, so the
      // event does not stay cut down to one channel group.
      SONY_Multi_split(st, st.formats.SONY_MULTI_SPLIT_RESTORE, e);
      throw;
    }
    // After a -1 code the event is restored here. A 0 code leaves e as SONY_Multi_split left it.
    if (answer == -1) SONY_Multi_split(st, st.formats.SONY_MULTI_SPLIT_RESTORE, e);
  } else {
    ConvertEvent(st, e);
  }
  // A reel the format can neither carry nor label would be written cut to
  // the reel field, where it could stand for another reel: the list is not
  // written.
  if (st.reels.reel_labels_exhausted != 0) {
    // The error is noted against the title being written, or the list's head record when there is
    // none, and the event is refused with a message. The lines built so far are not returned.
    ERR_Set(st, QERR_NOREELNUMBER);
    REEL_Note_number_shortage(
        st, st.write.written_title != nullptr ? st.write.written_title : st.list.head_rec);
    ERR_Refuse_event(st, e, "A REEL NEEDS A LABEL AND NONE IS LEFT");
    return nullptr;
  }

  return IO_Build_buffer(st, st.write.line_ctr);
}

// The title record's trans_rate holds the format the list was read in, and it becomes the
// session's input format for the events that follow.
char* Process_title(EngineState& st, Edl* title) {
  st.session.inedltype = title->trans_rate;
  st.write.line_ctr = 0;
  Out(st).Out_title(st, title);
  // Both frame-code-mode trackers start from the title's record mode. The first event then gets an
  // FCM line only if its mode differs from the title's.
  st.read.rec_fcm = static_cast<int16_t>(title->record_fcm);
  st.write.src_fcm = static_cast<int16_t>(title->record_fcm);
  return IO_Build_buffer(st, st.write.line_ctr);
}

// Only NTSC lists track the mode. It returns 0 when the code matches the last mode written.
int16_t Fcm_verify(EngineState& st, int16_t fcm_code) {
  if (st.session.sys_standard != STANDARD_NTSC || fcm_code == st.write.src_fcm) return 0;
  const char* text = nullptr;
  // The tracker flips rather than taking fcm_code: it holds 0 after a DROP FRAME line and 1 after
  // a NON-DROP FRAME line. A tracker holding any other value adds nothing and stays unchanged.
  if (st.write.src_fcm == 1) {
    st.write.src_fcm = 0;
    text = "FCM: DROP FRAME\r\n";
  } else if (st.write.src_fcm == 0) {
    st.write.src_fcm = 1;
    text = "FCM: NON-DROP FRAME\r\n";
  } else {
    return 0;
  }
  // The tracker is updated even when the target is not CMX, but only CMX targets receive the line
  // and count it.
  if (!EDL_IsCmx(st.session.outedltype)) return 0;
  QUIL_Copy(IO_Add_node(st), sizeof(OutLine::text), text);
  return 1;
}

namespace {

// Whether e comes first among the events being written: the events of the
// list being written are not walked back to its title for each of them.
bool FirstWritten(EngineState& st, const Edl* e) {
  // While a list is being written, the first event is the recorded first_written one. Otherwise
  // the list is walked back to its head and then forward to the first record not marked deleted.
  if (st.write.written_title != nullptr) return e == st.write.first_written;
  const Edl* title = e;
  while (title->prev != nullptr) title = title->prev;
  for (const Edl* r = title->next; r != nullptr; r = r->next) {
    if ((r->flags & EDL_DELETED) == 0) return r == e;
  }
  return false;
}

// Adds the line announcing a change in the recorded or preread state between this event and the
// previous one, and returns 1 when a line was added. The previous state is 255 when unset, which
// counts as off.
int16_t AnnounceMarks(EngineState& st, const Edl* e) {
  const bool first = FirstWritten(st, e);
  const uint8_t rec_now = (e->flags & EDL_RECORDED) != 0 ? 1 : 0;
  const uint8_t pre_now = (e->flags & EDL_PREREAD_EDIT) != 0 ? 1 : 0;
  // For the first event the previous state is set to the opposite of its own, so any state it has
  // counts as a change. A first event that is neither recorded nor preread still adds no line.
  if (first) {
    st.write.recorded_edit = rec_now != 0 ? 0 : 1;
    st.write.preread = pre_now != 0 ? 0 : 1;
  }
  const uint8_t rec_was = st.write.recorded_edit == 255 ? 0 : st.write.recorded_edit;
  const uint8_t pre_was = st.write.preread == 255 ? 0 : st.write.preread;
  int16_t added = 0;
  // With the recorded state unchanged, only a preread change is announced, on a line of its own.
  if (rec_now == rec_was) {
    if (pre_now != pre_was) {
      QUIL_Copy(IO_Add_node(st), sizeof(OutLine::text),
                pre_now != 0 && pre_was == 0 ? "PREREAD ON\r\n" : "PREREAD OFF\r\n");
      added = 1;
    }
  } else if (!first || rec_now != 0 || pre_now != 0) {
    char line[64];
    std::memset(line, ' ', 14);
    line[14] = '\0';
    bool wrote = false;
    bool recorded_text = false;
    // The recorded text fills a 14-column field, and a preread text follows at column 14. A
    // recorded, preread event after a plain one gives "RECORDED ON   PREREAD ON", 24 characters,
    // then CR LF. "OFF" texts are never written for the first event.
    if (rec_now != 0 && rec_was == 0) {
      std::memcpy(line, "RECORDED ON", 11);
      wrote = recorded_text = true;
    } else if (rec_now == 0 && !first) {
      std::memcpy(line, "RECORDED OFF", 12);
      wrote = recorded_text = true;
    }
    const char* pre_text = nullptr;
    if (pre_now != 0 && pre_was == 0) {
      pre_text = "PREREAD ON";
    } else if (pre_now == 0 && pre_was == 1 && !first) {
      pre_text = "PREREAD OFF";
    }
    // Without a preread text the line ends right after the recorded text. A preread text alone
    // starts at column 0.
    std::size_t end = recorded_text ? 14 : 0;
    if (pre_text != nullptr) {
      std::memcpy(line + (recorded_text ? 14 : 0), pre_text, std::strlen(pre_text));
      end = (recorded_text ? 14 : 0) + std::strlen(pre_text);
      wrote = true;
    } else if (recorded_text) {
      end = std::strlen(rec_now != 0 ? "RECORDED ON" : "RECORDED OFF");
    }
    // A node is added and counted whenever the recorded state changed, even if no text was chosen
    // for it.
    char* out = IO_Add_node(st);
    std::memcpy(out, line, 14);
    if (wrote) {
      std::memcpy(out, line, end);
      out[end] = '\r';
      out[end + 1] = '\n';
    }
    added = 1;
  }
  // The states just seen become the previous ones for the next event.
  st.write.recorded_edit = rec_now;
  st.write.preread = pre_now;
  return added;
}

}  // namespace

// Adds one 80-column line per kept note and returns how many lines were added, including the Sony
// 9100 mark line.
int16_t Get_notes(EngineState& st, Edl* e) {
  int16_t added = 0;
  const bool sony = EDL_IsSony(st.session.outedltype);
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    // Notes beginning with "BLOCK " are skipped, as are notes that begin, after leading spaces,
    // with the written title text, and blank notes holding only CR LF.
    if (std::strncmp(n->text, "BLOCK ", 6) == 0) continue;
    const char* rest = n->text;
    while (*rest == ' ') ++rest;
    const char* title = st.write.title_ck[0] != '\0' ? st.write.title_ck : " ";
    if (std::strncmp(rest, title, std::strlen(title)) == 0) continue;
    if (rest[0] == '\r' && rest[1] == '\n') continue;

    char rewritten[sizeof n->text];
    // REEL_Note_as_written may give a rewritten copy of the note, and its nonzero return selects
    // that copy. Otherwise the note is written as stored.
    const char* text = REEL_Note_as_written(st, e, n->text, rewritten, sizeof rewritten) != 0
                           ? rewritten
                           : n->text;
    char* line = IO_Add_node(st);
    std::memset(line, ' ', 80);
    const std::size_t len = strnlen(text, sizeof n->text);
    if (!sony) {
      // Non-Sony notes start at column 0. Text past column 77 is overwritten by the CR LF at
      // columns 78 and 79.
      std::memcpy(line, text, len < 80 ? len : 80);
    } else {
      // Before the first Sony note of each conversion, one NUL byte goes to the output file, since
      // CVT_Convert_edl resets SONYfirstline for every event.
      if (st.write.SONYfirstline == 0) {
        if (st.write.outfile != nullptr) std::fputc('\0', st.write.outfile);
        st.write.SONYfirstline = 1;
      }
      const char* mark = std::strstr(text, "** A SPECIAL SONY CONTROL IDENTIFIER **");
      constexpr int kNoteEnd = 78;
      // The Sony note column comes from position table entry 30, or column 10 when there is no
      // table.
      int col = st.write.pos_offset != nullptr ? st.write.pos_offset[30] : 10;
      const char* from = text;
      std::size_t copy = len;
      // A note holding the Sony control identifier is written from column 0, and only the text
      // before the identifier is kept.
      if (mark != nullptr) {
        col = 0;
        copy = static_cast<std::size_t>(mark - text);
      } else if (std::strncmp(text, "RECORDER REEL", 13) == 0) {
        col = 0;
      } else {
        // A note read from a Sony list keeps the indent it was read with: its
        // text goes back to its own column (at least the note column), so a
        // list written again holds the same line.
        const int lead = static_cast<int>(std::strspn(text, " "));
        // Example: with the note column at 10, a note indented 14 spaces is written from column 14
        // without the spaces. An indent of 78 or more places the text at column 78, where nothing
        // fits.
        if (lead > col) col = lead < kNoteEnd ? lead : kNoteEnd;
        from = text + lead;
        copy = len - static_cast<std::size_t>(lead);
      }
      // Text is cut to end at column 77, before the CR LF.
      const std::size_t room = static_cast<std::size_t>(kNoteEnd - col);
      if (copy > room) copy = room;
      std::memcpy(line + col, from, copy);
    }
    line[78] = '\r';
    line[79] = '\n';
    line[80] = '\0';
    ++added;
  }
  // Only Sony 9100 targets announce recorded and preread changes, after the notes.
  if (st.session.outedltype == EDL_SONY9100)
    added = static_cast<int16_t>(added + AnnounceMarks(st, e));
  return added;
}
