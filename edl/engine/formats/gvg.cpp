// The GVG I and GVG II formats: the new-event test with split detection, the
// track field, frame-code modes and non-event lines of a list being read; the
// title block, split lines, track field, recorded mark and option notes of a
// list being written.
#include "edl/engine/formats/gvg.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// Longest title or note line kept: longer lines are cut to 80 characters plus
// CR LF, as the reader cuts every other non-event line.
constexpr std::size_t kLongestNote = 83;
constexpr std::size_t kCutNote = 80;

// The longest track field a GVG line carries.
constexpr std::size_t kTrackFieldWidth = 12;

// Column of the recorded mark, counted from the record-out column.
constexpr int kRecordedMarkOffset = 12;

constexpr char kDefaultTitle[] = "QUILLMARSH TRANSLATED EDIT DECISION LIST\r\n";

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool Has(const char* s, char c) { return std::strchr(s, c) != nullptr; }

// Second blank-separated word of a line, or an empty text.
const char* SecondWord(const char* line) {
  const char* p = line;
  while (*p != '\0' && *p != ' ') ++p;
  while (*p == ' ') ++p;
  return p;
}

// The blank-separated words of the timecode part of the line being read.
struct TimecodeWords {
  char word[5][16] = {};
  int count = 0;
};

TimecodeWords SplitTimecodes(EngineState& st) {
  TimecodeWords w;
  const char* p = st.read.tc_string;
  while (w.count < 5) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    std::size_t len = 0;
    while (p[len] != '\0' && p[len] != ' ' && p[len] != '\t' && p[len] != '\r' && p[len] != '\n')
      ++len;
    const std::size_t keep = len < sizeof w.word[0] - 1 ? len : sizeof w.word[0] - 1;
    std::memcpy(w.word[w.count], p, keep);
    w.word[w.count][keep] = '\0';
    p += len;
    ++w.count;
  }
  return w;
}

// Makes the title record of the list being read; out of memory takes the exit.
Edl* MakeTitle(EngineState& st) {
  Edl* t = Add_event(st);
  if (t == nullptr && st.err.errnum != QERR_TOOMANYEVENTS) ERR_NoBlock(st);
  return t;
}

// A line as a note holds it: lines of more than 83 characters are cut to 80
// characters plus CR LF; every note ends CR LF.
void NoteText(const char* line, Edl_note* out) {
  char text[sizeof out->text];
  const std::size_t len = ::strnlen(line, kLongestNote + 1);
  if (len > kLongestNote) {
    std::memcpy(text, line, kCutNote);
    text[kCutNote] = '\0';
  } else {
    QUIL_Copy(text, line);
  }
  QUIL_StoreNote(out, text);
}

// Appends a note to an event; -1 (errnum 8) when it cannot be allocated.
int AddNoteTo(EngineState& st, Edl* e, const char* line) {
  Edl_note text{};
  NoteText(line, &text);
  return UTIL_CopyNoteToEdit(st, e, text.text) == 0 ? 0 : -1;
}

void SetStandard(EngineState& st, VideoStandard standard) {
  st.session.sys_standard = standard;
  st.session.FPS = TC_Standard_fps(standard);
}

// An FCM line, in the title block or later. The standards named anywhere in
// the line are tested first: "FCM: DIGITAL TV 60I" names the 60-field
// standard, although its second word begins with "D".
void FcmLine(EngineState& st, const char* line) {
  Edl* t = st.list.head_rec;
  if (std::strstr(line, "24P") != nullptr) {
    SetStandard(st, STANDARD_FILM);
    st.read.fcm = st.read.rec_fcm = FCM_NONDROP;
    return;
  }
  if (std::strstr(line, "60P") != nullptr) {
    SetStandard(st, STANDARD_60P);
    st.read.fcm = st.read.rec_fcm = FCM_60P;
    return;
  }
  if (std::strstr(line, "60I") != nullptr) {
    SetStandard(st, STANDARD_60I);
    st.read.fcm = st.read.rec_fcm = FCM_60I;
    return;
  }
  const char* w = SecondWord(line);
  int16_t mode = -1;
  if (w[0] == 'D') mode = FCM_DROP;
  if (w[0] == 'N') mode = FCM_NONDROP;
  if (mode < 0) return;
  st.read.fcm = st.read.rec_fcm = mode;
  if (t != nullptr) t->record_fcm = mode;
}

// Looks at the next character of the list file without taking it: 1 when an
// event line follows, 0 when another line follows, -1 at the end of the file.
int NextLineIsEvent(EngineState& st) {
  const int c = std::getc(st.read.infile);
  if (c == EOF) return -1;
  std::ungetc(c, st.read.infile);
  return std::isdigit(c & 0x7F) ? 1 : 0;
}

// Reads the next non-empty line of the title block through the engine's line
// reader into buf. 1 for a line; 0 when the block ends (an event line follows,
// or the file ends; the end of the file or a 0x1A also ends the list).
int NextTitleLine(EngineState& st, char* buf, int32_t size) {
  for (;;) {
    const int next = NextLineIsEvent(st);
    if (next == 1) return 0;
    if (next < 0 || UTIL_fgets(st, buf, size, st.read.infile) != 0) {
      // The end of the file or a 0x1A ends the list: what follows a 0x1A is
      // never read.
      if (st.err.errnum == QERR_ENDOFLIST) st.err.errnum = 0;
      st.read.endlist = 1;
      return 0;
    }
    st.read.loadfilesize += static_cast<int32_t>(std::strlen(buf));
    if (buf[0] != '\r' && buf[0] != '\n') return 1;
  }
}

// The title block of the file, from its first line on: every line up to
// "SMPTE FRAME CODE" (not stored) or up to the first event line becomes a
// note of the title; FCM lines among them also set the modes.
int TitleBlock(EngineState& st, const char* first) {
  Edl* t = st.list.head_rec;
  char buf[IO_LINE_SIZE];
  QUIL_Copy(buf, first);
  for (;;) {
    if (StartsWith(buf, "SMPTE FRAME CODE")) break;
    if (StartsWith(buf, "FCM:")) FcmLine(st, buf);
    // The blank the writer puts before a title line that begins with a digit is not the title's.
    const bool digit_after_blank =
        buf[0] == ' ' && std::isdigit(static_cast<unsigned char>(buf[1])) != 0;
    if (AddNoteTo(st, t, digit_after_blank ? buf + 1 : buf) != 0) return -1;
    // Without a list file (a line handed in by itself) the block goes on with
    // the lines the reader hands in next.
    if (st.read.infile == nullptr) return 0;
    if (NextTitleLine(st, buf, IO_LINE_SIZE) == 0) break;
  }
  GVG_State(st).gvg_title_fcm = GVG_TITLE_MODE_OPEN;
  return 0;
}

// A note of the event the reader is filling, unless it repeats one of its
// notes.
int EventNote(EngineState& st, const char* line) {
  Edl* e = INT_Current_record(st) != nullptr ? INT_Current_record(st) : st.list.head_rec;
  if (e == nullptr) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  Edl_note text{};
  NoteText(line, &text);
  if (UTIL_Note_is_duplicate(e, text.text)) return 0;
  return UTIL_CopyNoteToEdit(st, e, text.text) == 0 ? 0 : -1;
}

// Adds a finished line as an output line node, ending CR LF.
void AddLine(EngineState& st, const char* text) {
  char* out = IO_Add_node(st);
  QUIL_Copy(out, sizeof(OutLine::text) - 3, text);
  const std::size_t n = std::strlen(out);
  if (n == 0 || out[n - 1] != '\n') {
    std::size_t end = n;
    while (end > 0 && out[end - 1] == '\r') --end;
    out[end] = '\r';
    out[end + 1] = '\n';
    out[end + 2] = '\0';
  }
  ++st.write.line_ctr;
}

// A line of the title block. Readers take a line that begins with a digit for an event line, and
// an event before the title refuses the list: such a line ("079_HA") is written after one blank,
// which the reading of the title block leaves out again.
void AddTitleLine(EngineState& st, const char* text) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) {
    AddLine(st, text);
    return;
  }
  char line[sizeof OutLine::text];
  line[0] = ' ';
  QUIL_Copy(line + 1, sizeof line - 1, text);
  AddLine(st, line);
}

// Appends text to the track field being built, within its width.
void AppendTrack(EngineState& st, const char* text) {
  const std::size_t n = std::strlen(st.write.field_buff);
  if (n + std::strlen(text) > kTrackFieldWidth) return;
  QUIL_Copy(st.write.field_buff + n, sizeof st.write.field_buff - n, text);
}

// An option note line: `indent` blanks, then the text (ending LF).
int NoteLine(EngineState& st, int indent, const char* text) {
  char* line = IO_Add_node(st);
  std::memset(line, ' ', static_cast<std::size_t>(indent));
  QUIL_Copy(line + indent, sizeof(OutLine::text) - static_cast<std::size_t>(indent), text);
  return 1;
}

// Advisory lines of the speed records for a Sony target: one per record in
// order, up to the first the Sony line carries; none when the event has slave
// records, or, for the 9000 family, when it is not a cut.
int SonyAdvisoryLines(EngineState& st, Edl* e) {
  if (e->ext == nullptr || e->ext->slave_head != nullptr) return 0;
  const bool nine_thousand = st.session.outedltype == EDL_SONY9000 ||
                             st.session.outedltype == EDL_SONY9000PLUS ||
                             st.session.outedltype == EDL_SONY9100;
  if (nine_thousand && e->trans_type != EDL_CUT) return 0;
  int added = 0;
  for (OPT_Cursors(st).cur_dtdata = e->ext->dtdata_head; OPT_Cursors(st).cur_dtdata != nullptr;
       OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).cur_dtdata->next) {
    if (SONY_IsValidDtData(st, e) == 1) break;
    added += NoteLine(st, 0, SONY_MakeDmAdvisoryMsg(st, e));
    if (OPT_Cursors(st).cur_dtdata->next == nullptr) break;
  }
  return added;
}

// Columns of the event number, reel, tracks, transition type and rate,
// source in and out, record in and out.
constexpr std::array<int16_t, 9> GVG4_pos = {0, 5, 12, 17, 22, 26, 39, 52, 65};
constexpr std::array<int16_t, 9> GVG4PLUS_pos = {0, 5, 12, 19, 24, 28, 40, 53, 65};

// A GVG reel field takes names of at most six characters without a blank.
void GvgReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  if (REEL_Leading_part_of_any(r, {" BL", "      BL", "BL ", "BLK", "BLACK "}))
    return QUIL_Copy(out, size, "BLACK");
  if (REEL_Leading_part_of_any(r, {" AX", "      AX", "AX ", "AUX   "}))
    return QUIL_Copy(out, size, "AUX");
  if (REEL_Is_preread(r)) return QUIL_Copy(out, size, "PRERD");
  if (std::strlen(r) <= 6 && std::strchr(r, ' ') == nullptr) return QUIL_Copy(out, size, r);
  std::snprintf(out, size, "%-3.3s", UTIL_Assign_reel(st, r));
}

int32_t GvgCarries(const char* name) {
  return (std::strlen(name) < 7 && !UTIL_Embedded_spaces(name)) ? 1 : 0;
}

}  // namespace

const LineForm GVG1_line = {
    .columns = GVG4_pos.data(),
    .width = 80,
    .event_digits = 4,
    .note_column = 0,
    .flags = 0,
};
const LineForm GVG2_line = {
    .columns = GVG4PLUS_pos.data(),
    .width = 80,
    .event_digits = 4,
    .note_column = 0,
    .flags = 0,
};
const ReelField GVG_reel = {
    .carries = GvgCarries,
    .text = GvgReelText,
    .label_limit = 999,
    .label_digits = 3,
    .aux_number = 0,
    .preread_number = 0,
};

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
int GVGis_newedit(EngineState& st, char*) {
  // The line may go on the event the reader is filling.
  Edl* e = INT_Current_record(st);
  const char* t = st.read.trans_field != nullptr ? st.read.trans_field : "";
  int result = 1;
  if (t[0] == '\0' || t[0] == 'W' || t[0] == 'D') {
    result = 0;
  } else if (t[0] == 'K' && e != nullptr && (e->flags & EDL_SIDE_B) != 0 &&
             (e->flags & EDL_HAS_RATE) == 0) {
    result = 0;
  }
  // The title record is never an event to continue.
  if (e == nullptr || e == st.list.head_rec) return result;

  // A cut on one kind of track followed by a line on the other kind with the
  // same record out is a split.
  if (e->trans_type == EDL_CUT) {
    const TimecodeWords w = SplitTimecodes(st);
    const int32_t record_out =
        w.count >= 4 ? Timecode_to_frames(st, w.word[3], st.read.rec_fcm) : -1;
    if (record_out >= 0 && record_out == e->rec_in_a + e->dur_a) {
      const char* tracks = st.read.field + 20;
      const bool line_video = Has(tracks, 'V');
      const bool line_audio =
          Has(tracks, '1') || Has(tracks, '2') || Has(tracks, '3') || Has(tracks, '4');
      const bool video = (e->flags & EDL_TRACK_V) != 0;
      const bool audio =
          (e->flags & (EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4)) != 0;
      if (video && !audio && !line_video && line_audio) {
        e->trans_type = EDL_AUDIO_SPLIT;
      } else if (!video && audio && line_video && !line_audio) {
        e->trans_type = EDL_VIDEO_SPLIT;
      }
    }
  }
  if (EDL_IsSplit(e->trans_type) && e->dur_b == 0) {
    e->flags |= EDL_SIDE_B;
    return 0;
  }
  return result;
}

void GVGgettracks(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  if ((e->flags & EDL_SIDE_B) != 0 && !EDL_IsSplit(e->trans_type)) return;
  const char* tracks = st.read.field + 20;
  if (Has(tracks, 'V')) e->flags |= EDL_TRACK_V;
  if (Has(tracks, '1')) e->flags |= EDL_TRACK_A1;
  if (Has(tracks, '2')) e->flags |= EDL_TRACK_A2;
  if (Has(tracks, '3')) e->flags |= EDL_TRACK_A3;
  if (Has(tracks, '4')) e->flags |= EDL_TRACK_A4;
}

int16_t GVGgetfcm(EngineState& st, const char* tc) { return TC_Separator_mode(st, tc); }

int GVGcheckfcm(EngineState& st, Edl* e) {
  Edl* t = st.list.head_rec;
  const TimecodeWords w = SplitTimecodes(st);
  if (w.count < 2) return -1;
  if (e == nullptr || t == nullptr) return 0;
  // In a 30-frame GVG list ":" before the frames means non-drop frame.
  if (st.session.sys_standard == STANDARD_60P) st.session.user_set_fcm = FCM_60P;
  if (st.session.sys_standard == STANDARD_60I) st.session.user_set_fcm = FCM_60I;
  if (st.session.sys_standard == STANDARD_NTSC) st.session.user_set_fcm = FCM_NONDROP;

  st.read.fcm = TC_Separator_mode(st, w.word[1]);
  // A separator no mode is known for would read every timecode of the line as
  // frame 0: at 30 frames it takes the list's default mode instead.
  if (st.read.fcm < 0 && st.session.sys_standard == STANDARD_NTSC)
    st.read.fcm = st.session.user_set_fcm;
  if (w.count >= 3) {
    st.read.rec_fcm = TC_Separator_mode(st, w.word[2]);
    // At 24 frames no separator names a mode: the record side takes the one
    // the standard fixes, as in the other formats.
    if (st.read.rec_fcm < 0 && st.session.sys_standard == STANDARD_FILM) st.read.rec_fcm = FCM_FILM;
    e->record_fcm = st.read.rec_fcm;
  }

  if (st.session.sys_standard == STANDARD_NTSC) {
    GVG_State(st).gvg_title_fcm = st.read.fcm;
    // The record times read in the mode their own separator names (":"
    // non-drop, ";" drop): a drop-frame source on a non-drop record keeps
    // its record position. Without a readable record time the source's mode
    // stands.
    const int16_t record_mode =
        w.count >= 3 && st.read.rec_fcm >= 0 ? st.read.rec_fcm : st.read.fcm;
    t->record_fcm = st.read.rec_fcm = record_mode;
    e->record_fcm = record_mode;
  } else if (st.session.sys_standard != STANDARD_FILM) {
    // At 25 and 60 frames the standard fixes the record mode of the title
    // and the event; at 60 frames the title keeps the source mode the line
    // gave (at 60 fields only a 30-frame one).
    if (st.session.sys_standard == STANDARD_60P ||
        (st.session.sys_standard == STANDARD_60I &&
         (st.read.fcm == FCM_DROP || st.read.fcm == FCM_NONDROP))) {
      EDL_SetFcmA(t, st.read.fcm);
    }
    const int16_t mode = TC_Standard_mode(st, st.read.fcm);
    t->record_fcm = e->record_fcm = mode;
    st.read.rec_fcm = GVG_State(st).gvg_title_fcm = mode;
    if (st.session.sys_standard == STANDARD_PAL) st.read.fcm = TC_Source_mode(st, st.read.fcm);
  }
  if (GVG_State(st).gvg_title_fcm == GVG_TITLE_MODE_OPEN) {
    t->record_fcm = e->record_fcm;
    GVG_State(st).gvg_title_fcm = static_cast<int16_t>(e->record_fcm);
  }
  return 0;
}

int GVGnotes(EngineState& st, char* line) {
  if (line == nullptr) return 0;
  // The option parsers read the line from editline.
  if (line != st.read.editline) QUIL_Copy(st.read.editline, line);

  if (st.read.firstnote == 0) {
    st.read.firstnote = 1;
    GVG_State(st).gvg_title_fcm = GVG_TITLE_MODE_OPEN;
    Edl* t = st.list.head_rec != nullptr ? st.list.head_rec : MakeTitle(st);
    if (t == nullptr) return -1;
    t->trans_rate = st.session.inedltype;
    if (StartsWith(line, "FCM:")) {
      FcmLine(st, line);
      st.read.last_event = 0;
      return 0;
    }
    return TitleBlock(st, line);
  }

  if (StartsWith(line, "FCM:")) {
    FcmLine(st, line);
    return 0;
  }
  // The writer puts this line into every title block itself; kept as a note
  // it would be written once more with every round trip.
  if (StartsWith(line, "SMPTE FRAME CODE")) return 0;
  // The letter after "PEG " says what the line holds.
  const char peg = StartsWith(line, "PEG") && line[3] != '\0' ? line[4] : '\0';
  if (peg >= 'A' && peg <= 'G') {
    Gvg_Command_option(st);
    return 0;
  }
  if (peg == 'V') {
    // A switcher recall is kept as its record and as a note: no GVG option
    // line is written for the record.
    Gvg_Command_option(st);
    return EventNote(st, line);
  }
  if (StartsWith(line, "SLV") || StartsWith(line, "EMEM") || StartsWith(line, "AMEM")) {
    Gvg_Command_option(st);
    return 0;
  }
  return EventNote(st, line);
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
void GVGout_title(EngineState& st, Edl* title) {
  AddLine(st, "\r\n");
  const Edl_note* first = title->first_note;
  const char* note = first != nullptr ? first->text : "\n";
  char text[sizeof first->text];
  if (note[0] == '\r' || note[0] == '\n') {
    QUIL_Copy(text, kDefaultTitle);
  } else {
    if (StartsWith(note, "TITLE: ")) {
      note += 7;
    } else if (note[0] == '@') {
      note += 1;
    }
    QUIL_Copy(text, note);
  }
  QUIL_Copy(st.write.title_ck, text);
  AddTitleLine(st, text);
  for (const Edl_note* n = first != nullptr ? first->next : nullptr; n != nullptr; n = n->next)
    AddTitleLine(st, n->text);
  AddLine(st, "SMPTE FRAME CODE \r\n");
}

void GVGout_split(EngineState& st, Edl* e) {
  for (int16_t side = 1; side <= 2; ++side) {
    const char* text = PROC_Assemble_edit_line(st, e, side);
    char* out = IO_Add_node(st);
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(st.write.CURLINELEN))
      n = static_cast<std::size_t>(st.write.CURLINELEN);
    std::memcpy(out, text, n);
    out[st.write.trans_type_pos] = 'C';
  }
  st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + 2);
}

void GVGout_key(EngineState&, Edl*, int16_t) {}

void Set_audio(EngineState& st, Edl* e) {
  const uint32_t f = e->flags;
  const bool gvg2 = st.session.outedltype == EDL_GVG2;
  if ((f & (EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4)) != 0) AppendTrack(st, "A");
  // GVG I has no audio 3 and 4: a side without video, audio 1 and audio 2 is
  // written on audio 1.
  if (!gvg2 && (f & (EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2)) == 0) AppendTrack(st, "1");
  if ((f & EDL_TRACK_A1) != 0) AppendTrack(st, "1");
  if ((f & EDL_TRACK_A2) != 0) AppendTrack(st, "2");
  if (gvg2 && (f & EDL_TRACK_A3) != 0) AppendTrack(st, "3");
  if (gvg2 && (f & EDL_TRACK_A4) != 0) AppendTrack(st, "4");
}

void Set_video(EngineState& st, Edl* e) {
  if ((e->flags & EDL_TRACK_V) != 0) AppendTrack(st, "V");
}

void GVGputtracks(EngineState& st, Edl* e, int16_t side) {
  st.write.field_buff[0] = '\0';
  if (e->trans_type == EDL_AUDIO_SPLIT) {
    if (side == 1) {
      Set_video(st, e);
    } else {
      Set_audio(st, e);
    }
  } else if (e->trans_type == EDL_VIDEO_SPLIT) {
    if (side == 1) {
      Set_audio(st, e);
    } else {
      Set_video(st, e);
    }
  } else {
    Set_audio(st, e);
    Set_video(st, e);
  }
  // A blank field would shift the words of the line, so that the transition
  // is read as the tracks and a dissolve or wipe comes back as a cut: a side
  // without tracks is written on audio 1.
  if (st.write.field_buff[0] == '\0') AppendTrack(st, "1");
  for (int i = 0;
       st.write.field_buff[i] != '\0' && st.write.track_pos + i < st.write.CURLINELEN - 2; ++i)
    st.write.blank_line[st.write.track_pos + i] = st.write.field_buff[i];
}

void GVGputoptions(EngineState& st, Edl* e, char* line) {
  if ((e->flags & EDL_RECORDED) == 0 || line == nullptr) return;
  const int col = st.write.rec_out_pos + kRecordedMarkOffset;
  if (col < st.write.CURLINELEN - 2) line[col] = 'R';
}

int GVGoptionnotes(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  const Edl_ext* ext = e->ext;
  int added = 0;
  switch (st.session.outedltype) {
    case EDL_CMX340:
    case EDL_CMX3600:
      if (st.session.outedltype == EDL_CMX340) added += UTIL_Check_audio34(st, e, 0);
      if (ext == nullptr) break;
      if (ext->vdtdata_head != nullptr)
        added += NoteLine(st, 0, "Verify reel assignments from GVG VTR assignments. \n");
      if (ext->ldata_head != nullptr) {
        added += NoteLine(
            st, 0, "GVG Switcher Learned Data originally used in this edit.                  \n");
      }
      break;
    case EDL_GVG1:
      added += UTIL_Check_audio34(st, e, 0);
      break;
    case EDL_SONY900:
    case EDL_SONY910:
    case EDL_SONY5000:
    case EDL_SONY9000:
    case EDL_SONY9000PLUS:
    case EDL_SONY9100:
      if (st.session.outedltype == EDL_SONY900 || st.session.outedltype == EDL_SONY5000)
        added += UTIL_Check_audio34(st, e, 10);
      if (ext == nullptr) break;
      added += SonyAdvisoryLines(st, e);
      if (ext->vdtdata_head != nullptr)
        added += NoteLine(st, 10, "GVG Learned Data originally used in this edit.\n");
      if (ext->ldata_head != nullptr)
        added += NoteLine(st, 10, "GVG Learned Data originally used in this edit.\n");
      if (ext->smem_head != nullptr) {
        added += NoteLine(st, 10, "GVG Switcher EMEM/AMEM Data originally used in this edit. \n");
      }
      break;
    default:
      break;
  }
  return added;
}
