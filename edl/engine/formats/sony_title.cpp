// Sony title, header and note lines: the note processor of the six Sony
// formats (every line of a Sony list that does not begin with a digit) and
// the title block a written Sony list begins with.
#include <array>
#include <cctype>
#include <cstring>

#include "edl/engine/engine_state.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

constexpr const char sonyfxe100title[] = "[ SONY  FXE-100";
constexpr const char sonypve500title[] =
    "          [ SONY EDITING CONTROL UNIT  PVE-500    EDIT DECISION LIST ]\n";
constexpr const char sonypve500hdr[] =
    "EDT REL MODE  TYPE      T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\n";
constexpr const char sonycolhdr[] =
    "EDT REL MODE  TYP P S   T     P-VTR IN     P-VTR OUT    R-VTR IN     R-VTR OUT\n";
constexpr const char sonycol22hdr[] =
    "EDT  REL   MODE  TYP P S   T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\n";
constexpr const char sonycol9100hdr[] =
    "EDT   REL   MODE  TYP P S  T     P-VTR IN    P-VTR OUT   R-VTR IN    R-VTR OUT\n";
constexpr const char sonyblkhdr[] = "BLOCK 001 \n";
constexpr const char sonymrechdr[] = "MASTER RECORDER REEL 0990\n";
constexpr const char video_base[] = "VIDEO BASED";
constexpr const char audio_base[] = "AUDIO BASED";
constexpr const char record_on[] = "RECORDED ON";
constexpr const char record_off[] = "RECORDED OFF";
constexpr const char preread_on[] = "PREREAD ON";
constexpr const char preread_off[] = "PREREAD OFF";
constexpr const char kControlMark[] = " (** A SPECIAL SONY CONTROL IDENTIFIER **)\r\n";

constexpr int kDashes = 79;
constexpr int kTitleNuls = 2;
constexpr int kOldTitleNuls = 100;
constexpr int kEmptyLinesAfterDashes = 4;
constexpr int kTitleIndent = 10;
// Notes hold 80 characters, the last two of them CR LF.
constexpr std::size_t kNoteWidth = 80;
// The list's title (the end of the list) is read from this column of "END".
constexpr int kEndTimeCol = 68;
constexpr int kMasterReelCol = 21;
constexpr int kStateCol = 14;

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool StartsWithN(const char* s, const char* prefix, std::size_t n) {
  return std::strncmp(s, prefix, n) == 0;
}

// Cuts a line so that its CR LF stand at characters 78-79 when it is longer.
void CutToNote(char* text, std::size_t size) {
  if (std::strlen(text) > kNoteWidth - 2 && size > kNoteWidth) {
    std::size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    if (end > kNoteWidth - 2) {
      text[kNoteWidth - 2] = '\r';
      text[kNoteWidth - 1] = '\n';
      text[kNoteWidth] = '\0';
    }
  }
}

// Removes leading and trailing blanks from the text in a field of `size`
// bytes, keeping (at most three characters of) its line end.
void TrimKeepingLineEnd(char* text, std::size_t size) {
  std::size_t body = std::strlen(text);
  while (body > 0 && (text[body - 1] == '\r' || text[body - 1] == '\n')) --body;
  char ending[4];
  QUIL_Copy(ending, text + body);
  text[body] = '\0';
  UTIL_Trim_headtail_blanks(text);
  const std::size_t n = std::strlen(text);
  QUIL_Copy(text + n, size - n, ending);
}

// The title record, made when the list has none; memory exhaustion takes the
// engine's exit.
Edl* NeedTitle(EngineState& st, const char* note) {
  if (st.list.head_rec != nullptr) return st.list.head_rec;
  Edl* t = Add_event(st);
  if (t == nullptr) {
    if (st.err.errnum == 0) ERR_NoBlock(st);
    return nullptr;
  }
  t->trans_rate = st.session.inedltype;
  if (note != nullptr && UTIL_CopyNoteToEdit(st, t, note) != 0) ERR_NoBlock(st);
  return t;
}

// Makes the title record's only note the given text.
int SetTitleNote(EngineState& st, Edl* t, const char* text) {
  if (t->first_note == nullptr) return UTIL_CopyNoteToEdit(st, t, text);
  QUIL_StoreNote(t->first_note, text);
  return 0;
}

// Adds a note to the record the reader is filling, which must be the record
// that the next event line fills: a record that already has an event number
// gets a new record behind it (which the reader fills next).
int AddNote(EngineState& st, const char* line) {
  Edl* e = INT_Current_record(st);
  if (e == nullptr) return 0;
  if (e->event_num != 0) {
    e = Add_event(st);
    if (e == nullptr) {
      if (st.err.errnum == 0) ERR_NoBlock(st);
      return -1;
    }
  }
  char text[96];
  if (std::strlen(line) > 83) {
    std::memcpy(text, line, 80);
    text[80] = '\0';
  } else {
    QUIL_Copy(text, line);
  }
  text[kNoteWidth] = '\0';
  CutToNote(text, sizeof text);
  Edl_note probe{};
  QUIL_StoreNote(&probe, text);
  if (UTIL_Note_is_duplicate(e, probe.text)) return 0;
  Edl_note* n = Add_note(st, e);
  if (n == nullptr) return -1;
  std::memcpy(n->text, probe.text, sizeof n->text);
  return 0;
}

// The note of the record the reader is filling, without the duplicate test.
int PlainNote(EngineState& st, const char* text) {
  Edl* e = INT_Current_record(st);
  if (e == nullptr) return 0;
  Edl_note* n = Add_note(st, e);
  if (n == nullptr) return -1;
  QUIL_StoreNote(n, text);
  return 0;
}

void ColumnHeader(EngineState& st, int16_t first_free) {
  Edl* t = NeedTitle(st, "\n");
  if (t == nullptr) return;
  t->trans_rate = st.session.inedltype;
  SONY_State(st).recfcm_set = 65535;
  SONY_State(st).vid_based = 1;
  SONY_State(st).free_edit_num = first_free;
  SONY_State(st).sony_header_list = t;
}

// The 10 characters from the state column: the preread state they announce.
void PrereadAt(EngineState& st, const char* line) {
  if (std::strlen(line) <= static_cast<std::size_t>(kStateCol)) return;
  const char* p = line + kStateCol;
  if (StartsWithN(p, preread_on, 10)) {
    st.write.preread = 1;
  } else if (StartsWithN(p, preread_off, 10)) {
    st.write.preread = 0;
  }
}

// Appends a "SPLIT-" line to the option notes of the record the reader is
// filling, in a host block of the joined length.
void AppendOptionNote(EngineState& st, const char* line) {
  Edl* e = INT_Current_record(st);
  if (e == nullptr) return;
  Edl_ext_long* ext = SONY_Need_ext(st, e);
  if (ext == nullptr) return;
  const std::size_t add = std::strlen(line);
  const std::size_t old = ext->option_notes != nullptr ? std::strlen(ext->option_notes) : 0;
  char* block = static_cast<char*>(QVMemoryPtrCreate(old + add + 1, nullptr, 1, 0, -1));
  if (block == nullptr) ERR_NoBlock(st);
  if (old > 0) std::memcpy(block, ext->option_notes, old);
  for (std::size_t i = 0; i < add; ++i) block[old + i] = static_cast<char>(line[i] & 0x7F);
  block[old + add] = '\0';
  if (ext->option_notes != nullptr) QVMemoryPtrRelease(ext->option_notes);
  ext->option_notes = block;
}

// ---------------------------------------------------------------------------
// Title block lines.
// ---------------------------------------------------------------------------

// Adds a line of `nuls` NUL bytes followed by text (which brings its line end).
void TitleLine(EngineState& st, int nuls, const char* text) {
  char* out = IO_Add_node(st);
  const std::size_t room = sizeof(OutLine::text) - 1;
  std::size_t n = static_cast<std::size_t>(nuls) < room ? static_cast<std::size_t>(nuls) : room;
  std::memset(out, 0, n);
  for (std::size_t i = 0; text[i] != '\0' && n < room; ++i) out[n++] = text[i];
  out[n] = '\0';
  ++st.write.line_ctr;
}

// ---------------------------------------------------------------------------
// The non-event lines of a Sony list.
// ---------------------------------------------------------------------------
int Ignored(EngineState&, char*) { return 0; }

// "@" and the title.
int AtTitle(EngineState& st, char* line) {
  Edl* t = NeedTitle(st, nullptr);
  if (t == nullptr) return -1;
  t->trans_rate = st.session.inedltype;
  char text[96];
  QUIL_Copy(text, line + 1);
  TrimKeepingLineEnd(text, sizeof text);
  CutToNote(text, sizeof text);
  if (SetTitleNote(st, t, text) != 0) return -1;
  SONY_State(st).recfcm_set = 65535;
  return 0;
}

// The FXE-100 title, wherever it stands in the line, is kept behind an "@".
bool HasFxe100Title(EngineState&, const char* line) {
  return std::strstr(line, sonyfxe100title) != nullptr;
}

int Fxe100Title(EngineState& st, char* line) {
  Edl* t = NeedTitle(st, nullptr);
  if (t == nullptr) return -1;
  t->trans_rate = st.session.inedltype;
  const char* p = line;
  while (*p == ' ') ++p;
  char text[96];
  std::snprintf(text, sizeof text, "@%s", p);
  CutToNote(text, sizeof text);
  if (SetTitleNote(st, t, text) != 0) return -1;
  SONY_State(st).recfcm_set = 65535;
  return 0;
}

bool IsPve500Title(EngineState&, const char* line) {
  return StartsWithN(line, sonypve500title, 50);
}

int Pve500Title(EngineState& st, char* line) {
  if (st.list.head_rec != nullptr) return 0;
  char text[96];
  QUIL_Copy(text, sizeof text, line + 1);
  text[kNoteWidth] = '\0';
  if (NeedTitle(st, text) == nullptr) return -1;
  SONY_State(st).recfcm_set = 65535;
  return 0;
}

// "FCM:" naming a digital TV standard.
int FcmLine(EngineState& st, char* line) {
  if (std::strstr(line, "24P") != nullptr) {
    st.session.sys_standard = STANDARD_FILM;
    st.read.fcm = st.read.rec_fcm = FCM_NONDROP;
  } else if (std::strstr(line, "60P") != nullptr) {
    st.session.sys_standard = STANDARD_60P;
    st.read.fcm = st.read.rec_fcm = FCM_60P;
  } else if (std::strstr(line, "60I") != nullptr) {
    st.session.sys_standard = STANDARD_60I;
    st.read.fcm = st.read.rec_fcm = FCM_60I;
  }
  return 0;
}

int IndentedNote(EngineState& st, char* line) {
  if (NeedTitle(st, nullptr) == nullptr) return -1;
  return AddNote(st, line);
}

int Block(EngineState& st, char* line) {
  // A block's note goes on a record of its own, never on the title.
  Edl* e = INT_Current_record(st);
  if (e != nullptr && e == st.list.head_rec && Add_event(st) == nullptr) {
    if (st.err.errnum == 0) ERR_NoBlock(st);
    return -1;
  }
  char text[96];
  QUIL_Copy(text, line);
  CutToNote(text, sizeof text);
  return PlainNote(st, text);
}

// "END": the end of the list, whose time is the title's duration.
int End(EngineState& st, char* line) {
  if (st.list.head_rec != nullptr && std::strlen(line) > static_cast<std::size_t>(kEndTimeCol)) {
    char tc[16] = {};
    QUIL_Copy(tc, line + kEndTimeCol);
    const int16_t mode = Getfcm(st, tc, 1);
    const int32_t frames = Timecode_to_frames(st, tc, mode < 0 ? st.session.user_set_fcm : mode);
    if (frames >= 0) st.list.head_rec->dur_a = frames;
  }
  st.read.endlist = 1;
  return 0;
}

int Note(EngineState& st, char* line) { return AddNote(st, line); }

int MasterReel(EngineState& st, char* line) {
  if (st.list.head_rec != nullptr && std::strlen(line) > static_cast<std::size_t>(kMasterReelCol)) {
    // Six characters of reel, never the line end.
    char reel[7] = {};
    for (int i = 0; i < 6 && line[kMasterReelCol + i] != '\0' && line[kMasterReelCol + i] != '\r' &&
                    line[kMasterReelCol + i] != '\n';
         ++i) {
      reel[i] = line[kMasterReelCol + i];
    }
    UTIL_Trim_headtail_blanks(reel);
    QUIL_Copy(st.list.head_rec->reel_a, reel);
  }
  return 0;
}

int VideoBased(EngineState& st, char* line) {
  SONY_State(st).vid_based = 1;
  return AddNote(st, line);
}

int AudioBased(EngineState& st, char* line) {
  SONY_State(st).vid_based = 0;
  return AddNote(st, line);
}

int RecordedOff(EngineState& st, char* line) {
  st.write.recorded_edit = 0;
  PrereadAt(st, line);
  return 0;
}

int RecordedOn(EngineState& st, char* line) {
  st.write.recorded_edit = 1;
  PrereadAt(st, line);
  return 0;
}

int PrereadOff(EngineState& st, char*) {
  st.write.preread = 0;
  return 0;
}

int PrereadOn(EngineState& st, char*) {
  st.write.preread = 1;
  return 0;
}

bool IsColumnHeader(EngineState&, const char* line) {
  return StartsWithN(line, sonycolhdr, 20) || StartsWithN(line, sonycol22hdr, 20);
}

int ColumnHeaderLine(EngineState& st, char*) {
  ColumnHeader(st, 998);
  return 0;
}

bool IsColumnHeader9100(EngineState&, const char* line) {
  return StartsWithN(line, sonycol9100hdr, 25);
}

int ColumnHeader9100(EngineState& st, char*) {
  ColumnHeader(st, 9998);
  st.write.preread = 0;
  st.write.recorded_edit = 0;
  return 0;
}

bool IsPve500Header(EngineState&, const char* line) { return StartsWithN(line, sonypve500hdr, 30); }

int Pve500Header(EngineState& st, char*) {
  Edl* t = NeedTitle(st, "\n");
  if (t == nullptr) return -1;
  SONY_State(st).recfcm_set = 65535;
  if (INT_Current_record(st) == t && Add_event(st) == nullptr) {
    if (st.err.errnum == 0) ERR_NoBlock(st);
    return -1;
  }
  if (PlainNote(st, "BLOCK 001\r\n") != 0) return -1;
  SONY_State(st).vid_based = 1;
  SONY_State(st).free_edit_num = 998;
  SONY_State(st).sony_header_list = st.list.head_rec;
  return 0;
}

int SplitText(EngineState& st, char* line) {
  AppendOptionNote(st, line);
  return 0;
}

// A line of a control identifier the engine does not know: kept as a note,
// marked so that it is written back from column 0.
int ControlIdentifier(EngineState& st, char* line) {
  char text[192];
  QUIL_Copy(text, line);
  char* cr = std::strchr(text, '\r');
  if (cr != nullptr) *cr = '\0';
  char* lf = std::strchr(text, '\n');
  if (lf != nullptr) *lf = '\0';
  std::strncat(text, kControlMark, sizeof text - std::strlen(text) - 1);
  char note[kNoteWidth + 1];
  QUIL_Copy(note, text);
  if (std::strlen(text) > kNoteWidth) {
    note[kNoteWidth - 2] = '\r';
    note[kNoteWidth - 1] = '\n';
  }
  return PlainNote(st, note);
}

// Every line of a Sony list that does not begin with a digit, in the order the
// kinds are told apart.
constexpr std::size_t kSonyNoteRules = 26;
constexpr std::array<LineRule, kSonyNoteRules> kSonyNotes = {{
    // Lines that do not begin with a printable character (empty lines).
    {.prefix = nullptr,
     .test = [](EngineState&,
                const char* l) { return !std::isprint(static_cast<unsigned char>(l[0])); },
     .handler = Ignored},
    {.prefix = "@", .test = nullptr, .handler = AtTitle},
    {.prefix = nullptr, .test = HasFxe100Title, .handler = Fxe100Title},
    {.prefix = nullptr, .test = IsPve500Title, .handler = Pve500Title},
    {.prefix = "FCM:", .test = nullptr, .handler = FcmLine},
    {.prefix = "\f", .test = nullptr, .handler = Ignored},  // form feed
    {.prefix = "\n", .test = nullptr, .handler = Ignored},
    {.prefix = "-", .test = nullptr, .handler = Ignored},  // the title block's dashes
    {.prefix = " ", .test = nullptr, .handler = IndentedNote},
    {.prefix = "BLOCK", .test = nullptr, .handler = Block},
    {.prefix = "END", .test = nullptr, .handler = End},
    {.prefix = ".", .test = nullptr, .handler = Ignored},
    {.prefix = "RECORDER", .test = nullptr, .handler = Note},
    {.prefix = "MASTER RECORDER REEL", .test = nullptr, .handler = MasterReel},
    {.prefix = video_base, .test = nullptr, .handler = VideoBased},
    {.prefix = record_off, .test = nullptr, .handler = RecordedOff},
    {.prefix = record_on, .test = nullptr, .handler = RecordedOn},
    {.prefix = preread_off, .test = nullptr, .handler = PrereadOff},
    {.prefix = preread_on, .test = nullptr, .handler = PrereadOn},
    {.prefix = audio_base, .test = nullptr, .handler = AudioBased},
    {.prefix = nullptr, .test = IsColumnHeader, .handler = ColumnHeaderLine},
    {.prefix = nullptr, .test = IsColumnHeader9100, .handler = ColumnHeader9100},
    {.prefix = nullptr, .test = IsPve500Header, .handler = Pve500Header},
    {.prefix = "A\x10", .test = nullptr, .handler = Ignored},
    {.prefix = "SPLIT-", .test = nullptr, .handler = SplitText},
    {.prefix = nullptr, .test = nullptr, .handler = ControlIdentifier},  // every other line
}};

}  // namespace

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
int SONYnotes(EngineState& st, char* line) {
  if (line == nullptr) return 0;
  st.session.notes_follow_edits = 0;
  for (char* p = line; *p != '\0'; ++p) *p = static_cast<char>(*p & 0x7F);
  st.err.errnum = 0;
  return CVT_Classify_line(st, kSonyNotes, line);
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
void SONYout_title(EngineState& st, Edl* title) {
  if (title == nullptr) return;
  // A list whose own Sony column header did not set the first free event
  // number starts counting at the top of the target's numbers.
  const int16_t top = SONY_First_free_edit_num(st.session.outedltype);
  if (title != SONY_State(st).sony_header_list || SONY_State(st).free_edit_num <= 1 ||
      SONY_State(st).free_edit_num > top)
    SONY_State(st).free_edit_num = top;

  const char* note = title->first_note != nullptr ? title->first_note->text : "\r\n";
  if (StartsWith(note, "TITLE: ")) {
    note += 7;
  } else if (note[0] == '@') {
    note += 1;
  }
  char t[96];
  QUIL_Copy(t, note);
  const bool family9000 = st.session.outedltype == EDL_SONY9000 ||
                          st.session.outedltype == EDL_SONY9000PLUS ||
                          st.session.outedltype == EDL_SONY9100;
  const bool plus =
      st.session.outedltype == EDL_SONY9000PLUS || st.session.outedltype == EDL_SONY9100;

  if (family9000) {
    TitleLine(st, kTitleNuls, "\n");
    char at[100];
    std::snprintf(at, sizeof at, "@%s", t);
    if (std::strchr(at, '\n') == nullptr)
      QUIL_Copy(at + std::strlen(at), sizeof at - std::strlen(at), "\r\n");
    TitleLine(st, 0, at);
    if (title->first_note != nullptr) {
      for (const Edl_note* n = title->first_note->next; n != nullptr; n = n->next)
        TitleLine(st, 0, n->text);
    }
  } else {
    TitleLine(st, kOldTitleNuls, "\n");
    TitleLine(st, 0, "\n");
  }
  char dashes[kDashes + 2];
  std::memset(dashes, '-', kDashes);
  dashes[kDashes] = '\n';
  dashes[kDashes + 1] = '\0';
  TitleLine(st, 1, dashes);
  for (int i = 0; i < kEmptyLinesAfterDashes; ++i) TitleLine(st, 0, "\n");
  TitleLine(st, 1,
            st.session.outedltype == EDL_SONY9000PLUS ? sonycol22hdr
            : st.session.outedltype == EDL_SONY9100   ? sonycol9100hdr
                                                      : sonycolhdr);
  if (plus) {
    if (title->reel_a[0] != '\0') {
      char reel[40];
      std::snprintf(reel, sizeof reel, "MASTER RECORDER REEL %s\r\n", title->reel_a);
      TitleLine(st, 1, reel);
    } else {
      TitleLine(st, 1, sonymrechdr);
    }
  }
  TitleLine(st, 1, sonyblkhdr);
  TitleLine(st, 0, "\n");

  // Notes that repeat the title are not written again with the events.
  char body[96];
  QUIL_Copy(body, t);
  std::size_t end = std::strlen(body);
  while (end > 0 && (body[end - 1] == '\r' || body[end - 1] == '\n')) body[--end] = '\0';
  if (end > kNoteWidth - 2 - kTitleIndent) body[kNoteWidth - 2 - kTitleIndent] = '\0';
  QUIL_Copy(st.write.title_ck, body);

  const bool titled =
      title->first_note != nullptr &&
      (StartsWith(title->first_note->text, "TITLE: ") || title->first_note->text[0] == '@');
  if (st.session.outedltype != EDL_SONY900 && st.session.outedltype != EDL_SONY910 && titled) {
    bool repeated = false;
    for (const Edl_note* n = title->first_note; n != nullptr; n = n->next) {
      if (std::strcmp(n->text, t) == 0) repeated = true;
    }
    if (!repeated) {
      char line[120];
      std::snprintf(line, sizeof line, "%*s%s", kTitleIndent, "", t);
      CutToNote(line, sizeof line);
      TitleLine(st, 0, line);
    }
  }
  st.write.extra_crlf = 0;
}
