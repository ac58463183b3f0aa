// The formats wing of the EDL engine: the handler record of a list format and
// the event conversion that writes an event through the handlers of the
// target format. Shared code asks a format through its row of the table
// (CVT_Handlers); only the format's own files and the registry know it.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H
#define KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "edl/engine/engine_private.h"

struct OptionCursors;
struct EngineState;

// ---------------------------------------------------------------------------
// Handler types. Every handler takes the engine state it works in; one that
// works on an event takes it too; the others read or write the reader's line
// state (the line, its fields, event_num).
// ---------------------------------------------------------------------------
using OutTitleFn = void (*)(EngineState& st, Edl* title);
using OutSplitFn = void (*)(EngineState& st, Edl* e);
using OutKeyFn = void (*)(EngineState& st, Edl* e, int16_t side);
using PutTracksFn = void (*)(EngineState& st, Edl* e, int16_t side);
using PutOptionsFn = void (*)(EngineState& st, Edl* e, char* line);
using CountFn = int (*)();
using SaveMarksFn = int (*)(EngineState& st, char* tc_out);
using VoidFn = void (*)(EngineState& st);
using EventFn = void (*)(EngineState& st, Edl* e);
using EventCountFn = int (*)(EngineState& st, Edl* e);
using LineFn = int (*)(EngineState& st, char* line);
using JustifyFn = void (*)(EngineState& st, char* line);
using ManualEditFn = bool (*)(EngineState& st, const Edl* e);
using ReelCarriesFn = int32_t (*)(const char* name);
using ReelTextFn = void (*)(EngineState& st, const char* reel, char* out, std::size_t size);

// How a format's reel field carries reel names. A name the field cannot carry
// is written as a label: a number the list's own reels do not use.
struct ReelField {
  ReelCarriesFn carries;  // 1 when the field takes the name as it is
  ReelTextFn text;        // the text written at the reel column for a reel
  int32_t label_limit;    // highest number a label takes
  int label_digits;       // digits a label is written with
  // Numbers the format's own lines give a meaning of their own (the
  // auxiliary and preread sources): a label never takes them, or the list
  // would read back with that source in place of the reel. 0 for none.
  int32_t aux_number;
  int32_t preread_number;
};

// How a format lays out the lines it writes.
struct LineForm {
  // Column table: entries 0-8 are the event number, reel, tracks, transition
  // type and rate, source in and out, record in and out; the Sony tables go
  // on with the columns only the Sony handlers read.
  const int16_t* columns;
  int16_t width;         // characters of an event line with its CR LF (60 fields add 4)
  int16_t event_digits;  // digits of the event number: 3 or 4
  int16_t note_column;   // column of the notes the engine adds about an event
  uint8_t flags;         // LINE_* bits
};
// The line end follows the last character instead of closing the fixed width.
inline constexpr uint8_t LINE_RAGGED = 1u << 0;
// Characters carry even parity; a line ends 0x8D LF 0x0F.
inline constexpr uint8_t LINE_PARITY = 1u << 1;
// One NUL goes into the file before the first line of every event.
inline constexpr uint8_t LINE_LEAD_NUL = 1u << 2;
// Letters are written as they are instead of upper-cased.
inline constexpr uint8_t LINE_MIXED_CASE = 1u << 3;
// A side's source out runs at the speed its speed records give.
inline constexpr uint8_t LINE_SPEED_OUT = 1u << 4;
// No timecode of the list can say drop or non-drop frame: a reader takes all
// of them in one mode, so a source timecode is counted in its event's record
// mode (LINE_Source_in_record_mode).
inline constexpr uint8_t LINE_ONE_MODE = 1u << 5;

// ---------------------------------------------------------------------------
// The handler record: one row per internal format 0-10. The writing slots
// are taken from the row of the format being written (outedltype); the
// reading slots, the option slots and free_options from the row of the
// format the list was read in (inedltype): an event's option records belong
// to the family that read them, and each option handler translates its own
// records into outedltype.
// ---------------------------------------------------------------------------
struct FormatHandlers {
  // Writing.
  OutTitleFn Out_title;         // the title block lines of the list
  OutSplitFn Out_split;         // every line of a split event (10005, 10006)
  OutKeyFn Out_key;             // after each key line (side 1 and 2); may add lines
  PutTracksFn Put_tracks;       // the track field of the line being assembled
  PutOptionsFn Put_options;     // option marks in the line being assembled
  const ReelField* reel_field;  // what the reel column carries and writes
  const LineForm* line;         // columns and form of the lines written
  // Options of the event being written.
  EventCountFn Get_optionnotes;  // note lines about the options; answers their count
  EventCountFn Xlat_options;     // the option lines in the target format; answers their count
  // Reading.
  JustifyFn justify;          // every line read, before it is routed
  EventCountFn head_option;   // 1 when it took the line (an option line of the event)
  SaveMarksFn save_tc_marks;  // the timecode part into tc_string; 0, or -1 when none
  VoidFn get_event;           // the fields of the line and event_num
  LineFn Is_newedit;          // 0 when the line is side B of the current event
  EventFn Get_reelid;         // the reel of side A or B
  EventFn Get_tracks;         // the track bits
  EventCountFn Check_fcm;     // the frame-code modes (result ignored)
  EventFn Get_trans;          // transition type and rate
  EventFn tail_option;        // last step after an event line was stored
  LineFn note_processor;      // every line that is not an event line; 0 or -1
  VoidFn end_read;            // once the last line of a list was read
  // First character of the word after the four timecodes that marks a
  // recorded edit; 0 when the format has none.
  char recorded_mark;
  // An event read as a manual edit: both of its lines span side B's duration.
  ManualEditFn manual_edit;
  // Records and state.
  EventFn free_options;  // the option records of the event
  // The format's private state in an engine state: what its handlers keep
  // between the lines and events of one list (the rows of a family share
  // one; the family's code knows its type), and the option cursors every row
  // shares.
  void* (*state)(EngineState& st);
  OptionCursors* (*options)(EngineState& st);
  void (*reset)(EngineState& st);  // makes state and options fresh (value-initialised)
};

// The row of a format; a number outside 0-10 answers a row of empty handlers
// (whose options are released like CMX ones).
const FormatHandlers& CVT_Handlers(int format);
// 1 for the internal formats 0-10, which have a row.
bool CVT_Format_supported(int format);

// ---------------------------------------------------------------------------
// Line classifiers: a table of rules, tried in order. A line that begins with
// the rule's prefix (when it has one) and passes its test (when it has one)
// goes to its handler; the last rule, with neither, takes every other line.
// ---------------------------------------------------------------------------
struct LineRule {
  const char* prefix;
  bool (*test)(EngineState& st, const char* line);
  int (*handler)(EngineState& st, char* line);
};

// The answer of the handler of the first rule the line matches (0 when none
// does).
int CVT_Classify_line(EngineState& st, const LineRule* rules, std::size_t count, char* line);
template <std::size_t N>
int CVT_Classify_line(EngineState& st, const std::array<LineRule, N>& rules, char* line) {
  return CVT_Classify_line(st, rules.data(), N, line);
}

// ---------------------------------------------------------------------------
// Event conversion (registry.cpp).
// ---------------------------------------------------------------------------
// The text of every line of e in the target format outedltype (the title
// record gives the title block); the caller has set outedltype and
// notes_follow_edits.
char* CVT_Convert_edl(EngineState& st, Edl* e);
char* Process_title(EngineState& st, Edl* title);
// The lines a change of the source frame-code mode adds (0 or 1).
int16_t Fcm_verify(EngineState& st, int16_t fcm_code);
// The note lines of e; answers their count.
int16_t Get_notes(EngineState& st, Edl* e);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_FORMATS_H
