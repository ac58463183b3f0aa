// The CMX 340 and CMX 3600 formats: reading event lines and note lines,
// writing the title block, split events, track fields and option marks.
#include "edl/engine/formats/cmx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/reels.h"
#include "edl/engine/timecode_engine.h"

namespace {

// The reel field keeps the first 8 characters of a reel word.
constexpr std::size_t kReelFieldChars = 8;

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool HasLetters(const char* s) {
  for (; *s != '\0'; ++s) {
    if (std::isalpha(static_cast<unsigned char>(*s))) return true;
  }
  return false;
}

Edl* Title(EngineState& st) { return st.list.head_rec; }

// Makes the title record with its first note; memory exhaustion takes the exit.
Edl* MakeTitle(EngineState& st, const char* note) {
  Edl* t = Add_event(st);
  if (t == nullptr) {
    if (st.err.errnum == 0) ERR_NoBlock(st);
    return nullptr;
  }
  t->trans_rate = st.session.inedltype;
  if (note != nullptr && UTIL_CopyNoteToEdit(st, t, note) != 0) ERR_NoBlock(st);
  return t;
}

// Second blank-separated word of a line, or an empty text.
const char* SecondWord(const char* line) {
  const char* p = line;
  while (*p != '\0' && *p != ' ') ++p;
  while (*p == ' ') ++p;
  return p;
}

// The rate a transition part gives from text on: the number there, as atoi
// reads it. A rate column left blank gives none: the number after its blanks
// is then the hours of the source in, a timecode and no rate.
int RateFrom(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '-' || *p == '+') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == ':' ? 0 : std::atoi(text);
}

// Track code of V, A1 and A2 bits.
const char* TrackCode(uint32_t flags, bool cmx340) {
  const bool v = (flags & EDL_TRACK_V) != 0;
  const bool a1 = (flags & EDL_TRACK_A1) != 0;
  const bool a2 = (flags & EDL_TRACK_A2) != 0;
  if (v && a1 && a2) return "AA/V";
  if (v && a1) return "B";
  if (v && a2) return "A2/V";
  if (v) return "V";
  if (a1 && a2) return "AA";
  if (a1) return "A";
  if (a2) return "A2";
  return cmx340 ? "A" : "NONE";
}

constexpr uint32_t kAllTracks =
    EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_A3 | EDL_TRACK_A4;

// Track bits of a code of numbered audio channels, such as A3, A34, A3/V, A7
// or A12, as other systems write them: two digits name one channel (A11 and
// A12 are channels 11 and 12, as the lists' own patch notes say), longer runs
// name a channel per digit with "10" for channel ten, and "/V" adds the
// video. Channels 1 to 4 become track bits; higher ones, which the list holds
// no bits for, are appended to *others (" 5 6") for a note to name them.
uint32_t ChannelBits(const char* code, std::string* others) {
  static constexpr uint32_t kBits[] = {0, EDL_TRACK_A1, EDL_TRACK_A2, EDL_TRACK_A3, EDL_TRACK_A4};
  uint32_t bits = 0;
  const char* p = code + 1;
  std::size_t digits = 0;
  while (std::isdigit(static_cast<unsigned char>(p[digits])) != 0) ++digits;
  const bool one_number = digits == 2 && p[0] != '0';
  for (const char* end = p + digits; p < end; ++p) {
    int channel = *p - '0';
    if (one_number || (p[0] == '1' && p[1] == '0')) {
      channel = 10 * channel + (p[1] - '0');
      ++p;
    }
    if (channel >= 1 && channel <= 4) {
      bits |= kBits[channel];
    } else if (channel > 4) {
      *others += ' ' + std::to_string(channel);
    }
  }
  if (StartsWith(p, "/V")) bits |= EDL_TRACK_V;
  return bits;
}

// Reads a numbered code into track bits; an event on channels above 4 keeps
// a note naming them and the code, so that its tracks are not lost without a
// word and the code can be written back.
uint32_t NumberedChannels(EngineState& st, Edl* e, const char* code) {
  std::string others;
  const uint32_t bits = ChannelBits(code, &others);
  if (!others.empty()) {
    const bool several = others.find(' ', 1) != std::string::npos;
    const std::string note = std::string("* AUDIO CHANNEL") + (several ? "S" : "") + others +
                             " ORIGINALLY USED IN THIS EDIT " + UTIL_kTrackCodeMark + code +
                             ")\r\n";
    if (UTIL_CopyNoteToEdit(st, e, note.c_str()) != 0) ERR_NoBlock(st);
  }
  return bits;
}

// The numbered code an event was read with, when its channel note names one
// that still reads as the event's tracks and fits a field of `width`
// characters; none otherwise (the event's tracks changed since, or the code
// is too long for the field).
std::string NotedChannelCode(const Edl* e, std::size_t width) {
  for (const Edl_note* n = e->first_note; n != nullptr; n = n->next) {
    if (!StartsWith(n->text, "* AUDIO CHANNEL")) continue;
    const char* at = std::strstr(n->text, UTIL_kTrackCodeMark);
    if (at == nullptr) continue;
    at += sizeof UTIL_kTrackCodeMark - 1;
    const char* end = std::strchr(at, ')');
    if (end == nullptr) continue;
    std::string code(at, end);
    std::string others;
    if (code.size() < 2 || code.size() > width || code[0] != 'A' ||
        std::isdigit(static_cast<unsigned char>(code[1])) == 0 || code.find(' ') != code.npos) {
      continue;
    }
    if (ChannelBits(code.c_str(), &others) == (e->flags & kAllTracks) && !others.empty()) {
      return code;
    }
  }
  return {};
}

// Adds a finished line as an output line node.
void AddLine(EngineState& st, const char* text) {
  QUIL_Copy(IO_Add_node(st), sizeof(OutLine::text), text);
  ++st.write.line_ctr;
}

// Columns of the event number, reel, tracks, transition type and rate,
// source in and out, record in and out.
constexpr std::array<int16_t, 9> CMX340_pos = {0, 5, 10, 16, 21, 25, 38, 51, 64};
constexpr std::array<int16_t, 9> CMX3600_pos = {0, 5, 14, 20, 25, 29, 41, 53, 65};

// The reel texts. A CMX 340 reel field holds three characters: numbers
// 1-253, "nnnB" B-reels, BL and AX; a CMX 3600 field takes any name without
// a blank, preread reels keeping their own name.
void Cmx340ReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  const int n = std::atoi(r);
  if (n < 1 && REEL_Leading_part_of_any(r, {"BL", "BLK", "BLACK"}))
    return QUIL_Copy(out, size, " BL");
  if (n < 1 && REEL_Leading_part_of_any(r, {"AX", "AUX"})) return QUIL_Copy(out, size, " AX");
  if (n < 1 && REEL_Is_preread(r)) return QUIL_Copy(out, size, " AX");
  if (n >= 1 && n <= 253 && !HasLetters(r)) {
    std::snprintf(out, size, "%-3.3i", n);
    return;
  }
  if (n >= 1 && n <= 253 && std::strlen(r) == 4 && r[3] == 'B') return QUIL_Copy(out, size, r);
  std::snprintf(out, size, "%-3.3s", UTIL_Assign_reel(st, r));
}

void Cmx3600ReelText(EngineState& st, const char* r, char* out, std::size_t size) {
  if (REEL_Leading_part_of_any(r, {" BL", "BL ", "BLK", "BLACK "}))
    return QUIL_Copy(out, size, "      BL");
  if (REEL_Leading_part_of_any(r, {" AX", "AX ", "AUX   "}))
    return QUIL_Copy(out, size, "      AX");
  if (std::strchr(r, ' ') == nullptr) return QUIL_Copy(out, size, r);
  std::snprintf(out, size, "%-3.3s", UTIL_Assign_reel(st, r));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t Cmx340Carries(const char* name) {
  const int32_t value = REEL_Leading_number(name);
  if (value < 1 || value > 253) return 0;
  if (!UTIL_Embedded_alphas(name)) return 1;
  const bool b_reel = std::strlen(name) == 4 && IsDigit(name[0]) && IsDigit(name[1]) &&
                      IsDigit(name[2]) && (name[3] == 'B' || name[3] == ' ');
  return b_reel ? 1 : 0;
}

int32_t Cmx3600Carries(const char* name) { return UTIL_Embedded_spaces(name) ? 0 : 1; }

// The reserved format's field takes every name.
int32_t ReservedCarries(const char*) { return 1; }

}  // namespace

const LineForm CMX340_line = {
    .columns = CMX340_pos.data(),
    .width = 80,
    .event_digits = 3,
    .note_column = 0,
    .flags = 0,
};
const LineForm CMX3600_line = {
    .columns = CMX3600_pos.data(),
    .width = 80,
    .event_digits = 3,
    .note_column = 0,
    .flags = 0,
};
const ReelField CMX340_reel = {
    .carries = Cmx340Carries,
    .text = Cmx340ReelText,
    .label_limit = 253,
    .label_digits = 3,
    .aux_number = 0,
    .preread_number = 0,
};
const ReelField CMX3600_reel = {
    .carries = Cmx3600Carries,
    .text = Cmx3600ReelText,
    .label_limit = 999,
    .label_digits = 3,
    .aux_number = 0,
    .preread_number = 0,
};
const ReelField CMXreserved_reel = {
    .carries = ReservedCarries,
    .text = Cmx3600ReelText,
    .label_limit = 999,
    .label_digits = 3,
    .aux_number = 0,
    .preread_number = 0,
};

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
int CMXsavemarks(EngineState& st, char* tc_out) {
  const char* colon = std::strchr(st.read.editline, ':');
  if (colon == nullptr) return -1;
  // Two characters before the first ':', but never before the line.
  const char* start = colon - st.read.editline >= 2 ? colon - 2 : st.read.editline;
  QUIL_Copy(tc_out, sizeof st.read.tc_string, start);
  return 0;
}

int CMXgeteventnum(EngineState& st) {
  CmxState& cmx = CMX_State(st);
  std::memset(st.read.field, 0, sizeof st.read.field);
  const char* p = st.read.editline;
  cmx.reel_word[0] = '\0';
  for (int w = 0; w < 3; ++w) {
    while (*p == ' ') ++p;
    int n = 0;
    const char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\r' && *p != '\n') {
      if (n < 9) st.read.field[w * 10 + n++] = *p;
      ++p;
    }
    if (w == 1) {
      const std::size_t length =
          std::min(static_cast<std::size_t>(p - word), sizeof cmx.reel_word - 1);
      std::memcpy(cmx.reel_word, word, length);
      cmx.reel_word[length] = '\0';
    }
  }
  while (*p == ' ') ++p;
  char* const buff = cmx.trans_buff;
  // The transition part runs up to an 'x' or the line's end, as far as the
  // buffer takes it.
  std::size_t n = ::strnlen(p, sizeof cmx.trans_buff - 1);
  if (const void* x = std::memchr(p, 'x', n))
    n = static_cast<std::size_t>(static_cast<const char*>(x) - p);
  std::memcpy(buff, p, n);
  buff[n] = '\0';
  st.read.trans_field = buff;
  // The number as atoi reads the first word (blank-like characters, a sign,
  // digits): its nine characters at most cannot overflow.
  const char* f = st.read.field;
  while (*f == ' ' || (*f >= '\t' && *f <= '\r')) ++f;
  const bool negative = *f == '-';
  if (*f == '-' || *f == '+') ++f;
  int32_t number = 0;
  for (; *f >= '0' && *f <= '9'; ++f) number = number * 10 + (*f - '0');
  st.read.event_num = static_cast<int16_t>(negative ? -number : number);
  return st.read.event_num;
}

int CMXis_newedit(EngineState& st, char*) {
  // The line may go on the event the reader is filling.
  Edl* e = INT_Current_record(st);
  if (e != nullptr && EDL_IsSplit(e->trans_type) && e->dur_b == 0) {
    e->flags |= EDL_SIDE_B;
    return 0;
  }
  const char* t = st.read.trans_field != nullptr ? st.read.trans_field : "";
  if (t[0] == 'W' || t[0] == 'D') return 0;
  if (t[0] == 'K' && e != nullptr && (e->flags & EDL_SIDE_B) != 0 &&
      (e->flags & EDL_HAS_RATE) == 0) {
    return 0;
  }
  return 1;
}

void CMXgetreelid(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  char reel[10];
  QUIL_Copy(reel, st.read.field + 10);
  const std::size_t len = std::strlen(reel);
  if (st.session.inedltype == EDL_CMX340 && len >= 1 && len <= 2 && !HasLetters(reel)) {
    const int n = std::atoi(reel);
    if (n >= 1 && n <= 99) std::snprintf(reel, sizeof reel, "%3.3d", n);
  }
  char* kept = (e->flags & EDL_SIDE_B) != 0 ? e->reel_b : e->reel_a;
  QUIL_Copy(kept, sizeof e->reel_a, reel);
  // A longer reel name keeps the whole name in a note, in the form the list's
  // own export writes it, so that reels sharing their first 8 characters can
  // still be told apart.
  if (std::strlen(CMX_State(st).reel_word) > kReelFieldChars &&
      std::strncmp(CMX_State(st).reel_word, kept, kReelFieldChars) == 0) {
    const std::string note =
        std::string(UTIL_kLongReelNote) + kept + ": " + CMX_State(st).reel_word + "\r\n";
    if (!UTIL_Note_is_duplicate(e, note.c_str()) && UTIL_CopyNoteToEdit(st, e, note.c_str()) != 0) {
      ERR_NoBlock(st);
    }
  }
}

void CMXgettracks(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  if ((e->flags & EDL_SIDE_B) != 0 && !EDL_IsSplit(e->trans_type)) return;
  const char* code = st.read.field + 20;
  uint32_t bits = 0;
  if (std::strcmp(code, "A") == 0) {
    bits = EDL_TRACK_A1;
  } else if (std::strcmp(code, "A2") == 0) {
    bits = EDL_TRACK_A2;
  } else if (std::strcmp(code, "AA") == 0) {
    bits = EDL_TRACK_A1 | EDL_TRACK_A2;
  } else if (code[0] == 'B') {
    bits = EDL_TRACK_A1 | EDL_TRACK_V;
  } else if (StartsWith(code, "AA/V")) {
    bits = EDL_TRACK_A1 | EDL_TRACK_A2 | EDL_TRACK_V;
  } else if (StartsWith(code, "A2/V")) {
    bits = EDL_TRACK_A2 | EDL_TRACK_V;
  } else if (code[0] == 'V') {
    bits = EDL_TRACK_V;
  } else if (code[0] == 'A' && std::isdigit(static_cast<unsigned char>(code[1])) != 0) {
    bits = NumberedChannels(st, e, code);
  }
  e->flags |= bits;
}

// Set while the list being read is a 30-frame one (its FCM line said DROP
// FRAME or NON-DROP FRAME): at 60 frames its effect rates count double.

int CMXcheckfcm(EngineState& st, Edl* e) {
  Edl* t = Title(st);
  if (e == nullptr || t == nullptr) return 0;
  // Away from 30 frames the standard fixes the record mode of the event and
  // of the record timecodes read; the title keeps the mode its list gave.
  e->record_fcm = TC_Standard_mode(st, t->record_fcm);
  if (st.session.sys_standard == STANDARD_NTSC) return 0;
  st.read.rec_fcm = static_cast<int16_t>(e->record_fcm);
  // At 60 frames the title takes the mode the source times are read in, the
  // one every event's times are read in: the 30-frame mode of an FCM line
  // would count the first event's frames double.
  if (st.session.sys_standard == STANDARD_60P || st.session.sys_standard == STANDARD_60I)
    EDL_SetFcmA(t, TC_Source_mode(st, st.read.fcm));
  return 0;
}

void AdjustEffectRate(EngineState& st, Edl* e) {
  const Edl* t = Title(st);
  if (e == nullptr || t == nullptr) return;
  const int32_t title_mode = EDL_GetFcmA(t);
  if (e->record_fcm == 10 && (title_mode == 0 || title_mode == 1)) {
    const int doubled = 2 * e->trans_rate;
    e->trans_rate = static_cast<int16_t>(doubled > 32767 ? 32767 : doubled);
  }
}

void CMXgettrans(EngineState& st, Edl* e) {
  if (e == nullptr) return;
  const char* t = st.read.trans_field != nullptr ? st.read.trans_field : "";
  const std::size_t len = std::strlen(t);
  // Character positions of the transition part count from 1.
  auto number_from = [&](std::size_t character) -> int {
    return character - 1 < len ? RateFrom(t + character - 1) : 0;
  };
  bool plain_cut = false;
  if (t[0] == 'C') {
    plain_cut = e->trans_type == EDL_CUT;
  } else if (t[0] == 'D') {
    e->trans_type = EDL_DISSOLVE;
    e->trans_rate = static_cast<int16_t>(RateFrom(SecondWord(t)));
    e->flags |= EDL_HAS_RATE;
  } else if (t[0] == 'W') {
    const int number = number_from(2);
    e->trans_type = number == 0 ? EDL_WIPE_ZERO : static_cast<int16_t>(number);
    e->trans_rate = static_cast<int16_t>(number_from(5));
    e->flags |= EDL_HAS_RATE;
  } else if (t[0] == 'K') {
    if (StartsWith(t, "K B")) {
      e->trans_type = StartsWith(t, "K B  (F)") ? EDL_KEY_BG_FADE : EDL_KEY_BG;
      if ((e->flags & EDL_SIDE_B) != 0) {
        e->delay = e->dur_a;
        e->flags &= ~EDL_SIDE_B;
      }
    } else if (StartsWith(t, "K O")) {
      e->trans_type = e->trans_type == EDL_KEY_BG_FADE ? EDL_KEY_OUT_FADE : EDL_KEY_OUT;
      e->trans_rate = static_cast<int16_t>(number_from(6));
      e->flags |= EDL_HAS_RATE;
    } else {
      e->trans_rate = static_cast<int16_t>(number_from(6));
      e->flags |= EDL_HAS_RATE;
    }
  }
  const Edl* title = Title(st);
  if (!plain_cut && e->record_fcm == FCM_60P && CMX_State(st).thirty_frame_list) {
    const int doubled = 2 * e->trans_rate;
    e->trans_rate = static_cast<int16_t>(doubled > 32767 ? 32767 : doubled);
  } else if (!plain_cut && title != nullptr && EDL_GetFcmA(title) != e->record_fcm) {
    AdjustEffectRate(st, e);
  }
}

namespace {

// "FCM:": the mode of the lines that follow, or the standard a digital TV
// line names; the first one of a list without a title makes one.
int FcmNote(EngineState& st, char* line) {
  if (std::strstr(line, "24P") != nullptr) {
    st.session.sys_standard = STANDARD_FILM;
    st.read.fcm = FCM_NONDROP;
  } else if (std::strstr(line, "60P") != nullptr) {
    st.session.sys_standard = STANDARD_60P;
    st.read.fcm = FCM_60P;
  } else if (std::strstr(line, "60I") != nullptr) {
    st.session.sys_standard = STANDARD_60I;
    st.read.fcm = FCM_60I;
  } else {
    const char* w = SecondWord(line);
    if (w[0] == 'D') st.read.fcm = FCM_DROP;
    if (w[0] == 'N') st.read.fcm = FCM_NONDROP;
  }
  CMX_State(st).thirty_frame_list = st.read.fcm == FCM_DROP || st.read.fcm == FCM_NONDROP;
  Edl* t = Title(st);
  if (t == nullptr) {
    t = MakeTitle(st, "TITLE: NON-STANDARD CMX EDIT LIST\n");
    if (t == nullptr) return -1;
    st.read.rec_fcm = st.read.fcm;
    t->record_fcm = st.read.fcm;
    st.read.last_event = 0;
  } else if ((t->flags & EDL_DELETED) != 0) {
    st.read.rec_fcm = st.read.fcm;
    t->record_fcm = st.read.fcm;
    t->flags &= ~EDL_DELETED;
  }
  return 0;
}

// The CMX 340 FCM line, led by 0x12.
bool IsCmx340Fcm(EngineState&, const char* line) {
  return line[0] == 0x12 && StartsWith(line + 1, "FCM:");
}

int Cmx340FcmNote(EngineState& st, char* line) {
  const char* w = SecondWord(line);
  st.read.fcm = w[0] == 'D' ? FCM_DROP : FCM_NONDROP;
  if (Title(st) == nullptr) {
    Edl* t = MakeTitle(st, "TITLE: NON-STANDARD CMX340 EDIT LIST\n");
    if (t == nullptr) return -1;
    st.read.rec_fcm = st.read.fcm;
    t->record_fcm = st.read.fcm;
    EDL_SetFcmA(t, st.read.fcm);
    st.read.last_event = 0;
  }
  return 0;
}

// "SPLIT: ": a new split event, whose two lines follow.
int SplitNote(EngineState& st, char* line) {
  if (Title(st) == nullptr) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  Edl* e = Add_event(st);
  if (e == nullptr) {
    if (st.err.errnum == 0) ERR_NoBlock(st);
    return -1;
  }
  e->trans_type = std::strstr(line, "AUDIO") != nullptr ? EDL_AUDIO_SPLIT : EDL_VIDEO_SPLIT;
  return 0;
}

// GPI, M/S, SWM, M2 and % lines: option records of the event the reader is
// filling.
int OptionNote(EngineState& st, char*) {
  Cmx_Command_option(st, INT_Current_record(st));
  return 0;
}

// "AUD " naming audio 3 or 4 of the event the reader is filling.
bool NamesAudio34(EngineState& st, const char* line) {
  return INT_Current_record(st) != nullptr &&
         (std::strchr(line, '3') != nullptr || std::strchr(line, '4') != nullptr);
}

int Audio34Note(EngineState& st, char* line) {
  Edl* e = INT_Current_record(st);
  if (std::strchr(line, '3') != nullptr) e->flags |= EDL_TRACK_A3;
  if (std::strchr(line, '4') != nullptr) e->flags |= EDL_TRACK_A4;
  return 0;
}

// "TITLE:": the title record's first note. At 30 frames the title's mode
// stays open for an FCM line or the first event to settle.
int TitleNote(EngineState& st, char* line) {
  CMX_State(st).thirty_frame_list = false;
  Edl* t = Title(st);
  if (t == nullptr) {
    t = MakeTitle(st, nullptr);
    if (t == nullptr) return -1;
  }
  t->trans_rate = st.session.inedltype;
  if (t->first_note != nullptr) {
    QUIL_StoreNote(t->first_note, line);
  } else if (UTIL_CopyNoteToEdit(st, t, line) != 0) {
    ERR_NoBlock(st);
  }
  if (st.session.sys_standard == STANDARD_NTSC) {
    t->flags |= EDL_DELETED;
  } else {
    t->flags &= ~EDL_DELETED;
    t->record_fcm = st.session.sys_standard == STANDARD_60P   ? FCM_60P
                    : st.session.sys_standard == STANDARD_60I ? FCM_60I
                                                              : FCM_NONDROP;
  }
  st.read.last_event = 0;
  return 0;
}

// Any other line: a note of the event the reader is filling, unless it
// repeats one.
int EventNote(EngineState& st, char* line) {
  char text[88];
  // A line is measured only as far as the longest one kept whole.
  const std::size_t length = ::strnlen(line, 84);
  if (length > 83) {
    std::memcpy(text, line, 80);
    text[80] = '\0';
  } else {
    std::memcpy(text, line, length + 1);
  }
  Edl_note probe{};
  QUIL_StoreNote(&probe, text);
  if (Title(st) == nullptr) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  Edl* e = INT_Current_record(st);
  if (UTIL_Note_is_duplicate(e, probe.text)) return 0;
  Edl_note* n = Add_note(st, e);
  if (n == nullptr) return -1;
  std::memcpy(n->text, probe.text, sizeof n->text);
  return 0;
}

// The non-event lines of a CMX list.
constexpr std::size_t kCmxNoteRules = 11;
constexpr std::array<LineRule, kCmxNoteRules> kCmxNotes = {{
    {.prefix = "FCM:", .test = nullptr, .handler = FcmNote},
    {.prefix = nullptr, .test = IsCmx340Fcm, .handler = Cmx340FcmNote},
    {.prefix = "SPLIT: ", .test = nullptr, .handler = SplitNote},
    {.prefix = "GPI", .test = nullptr, .handler = OptionNote},
    {.prefix = "M/S", .test = nullptr, .handler = OptionNote},
    {.prefix = "SWM", .test = nullptr, .handler = OptionNote},
    {.prefix = "M2", .test = nullptr, .handler = OptionNote},
    {.prefix = "%", .test = nullptr, .handler = OptionNote},
    {.prefix = "AUD ", .test = NamesAudio34, .handler = Audio34Note},
    {.prefix = "TITLE:", .test = nullptr, .handler = TitleNote},
    {.prefix = nullptr, .test = nullptr, .handler = EventNote},  // every other line
}};

}  // namespace

int CMXnotes(EngineState& st, char* line) {
  if (line == nullptr) return 0;
  // The option parsers read the line from editline.
  if (line != st.read.editline) QUIL_Copy(st.read.editline, line);
  return CVT_Classify_line(st, kCmxNotes, line);
}

void CMX_Settle_title_mode(EngineState& st) {
  Edl* t = Title(st);
  if (t == nullptr || (t->flags & EDL_DELETED) == 0) return;
  t->flags &= ~EDL_DELETED;
  t->record_fcm = st.session.user_set_fcm;
  st.read.rec_fcm = st.session.user_set_fcm;
}

void CMX_End_read(EngineState& st) {
  // A title whose frame-code mode no FCM line settled takes the mode its
  // record times were read in, and so do the events that copied the open
  // mode: the list is then written back with its title and reads the same.
  Edl* title = Title(st);
  if (title == nullptr || (title->flags & EDL_DELETED) == 0) return;
  const int32_t open_mode = title->record_fcm;
  const int16_t read_mode = st.read.rec_fcm;
  for (Edl* e = title->next; e != nullptr; e = e->next) {
    if (e->record_fcm == open_mode) e->record_fcm = read_mode;
  }
  CMX_Settle_title_mode(st);
  title->record_fcm = read_mode;
  st.read.rec_fcm = read_mode;
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
void CMXout_title(EngineState& st, Edl* title) {
  const char* note = title->first_note != nullptr ? title->first_note->text : "\n";
  char text[88];
  if (note[0] == '\n') {
    QUIL_Copy(text, "QUILLMARSH TRANSLATED EDIT DECISION LIST\r\n");
  } else {
    if (StartsWith(note, "TITLE: ")) {
      note += 7;
    } else if (note[0] == '@') {
      note += 1;
    }
    QUIL_Copy(text, note);
  }
  QUIL_Copy(st.write.title_ck, text);
  char line[96];
  std::snprintf(line, sizeof line, "TITLE: %s", text);
  if (std::strlen(line) > 80) {
    line[78] = '\r';
    line[79] = '\n';
    line[80] = '\0';
  }
  AddLine(st, line);
  if (st.session.sys_standard == STANDARD_FILM) {
    AddLine(st, "FCM: NON-DROP FRAME\r\n");
    AddLine(st, "*FCM: DIGITAL TV 24P\r\n");
    return;
  }
  switch (title->record_fcm) {
    case 0:
      AddLine(st, "FCM: DROP FRAME\r\n");
      break;
    case 1:
    case 3:
      AddLine(st, "FCM: NON-DROP FRAME\r\n");
      break;
    case 10:
      AddLine(st, "FCM: DIGITAL TV 60P\r\n");
      break;
    case 11:
      AddLine(st, "FCM: DIGITAL TV 60I\r\n");
      break;
    default:
      break;
  }
}

void CMXout_split(EngineState& st, Edl* e) {
  // The delay line, then both sides with code "C".
  std::snprintf(IO_Add_node(st), sizeof(OutLine::text), "%s%s\r\n",
                e->trans_type == EDL_AUDIO_SPLIT ? "SPLIT: AUDIO DELAY= " : "SPLIT: VIDEO DELAY= ",
                TC_Frames_to_timecode(st, e->delay, static_cast<int16_t>(EDL_GetFcmA(e)),
                                      st.session.outedltype));
  for (int16_t side = 1; side <= 2; ++side) {
    const char* text = PROC_Assemble_edit_line(st, e, side);
    char* out = IO_Add_node(st);
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(st.write.CURLINELEN))
      n = static_cast<std::size_t>(st.write.CURLINELEN);
    std::memcpy(out, text, n);
    out[st.write.trans_type_pos] = 'C';
  }
  st.write.line_ctr = static_cast<int16_t>(st.write.line_ctr + 3);
}

void CMXout_key(EngineState&, Edl*, int16_t) {}

void CMXputtracks(EngineState& st, Edl* e, int16_t side) {
  const bool cmx340 = st.session.outedltype == EDL_CMX340;
  const uint32_t audio = e->flags & (EDL_TRACK_A1 | EDL_TRACK_A2);
  const char* code = nullptr;
  if (e->trans_type == EDL_AUDIO_SPLIT || e->trans_type == EDL_VIDEO_SPLIT) {
    const bool video_side = (e->trans_type == EDL_AUDIO_SPLIT) == (side == 1);
    if (side == 0) {
      code = "NONE";
    } else if (video_side) {
      code = "V";
    } else {
      code = TrackCode(audio, cmx340);
    }
  } else {
    code = TrackCode(e->flags, cmx340);
  }
  // A CMX 3600 field holds a numbered channel code up to the blank before
  // the transition column: an event on channels the list has no bits for is
  // written on them, not as a track-less event; its note stays for readers
  // that know only the lettered codes.
  std::string numbered;
  const int width = st.write.trans_type_pos - st.write.track_pos - 1;
  if (!cmx340 && !EDL_IsSplit(e->trans_type) && width > 0) {
    numbered = NotedChannelCode(e, static_cast<std::size_t>(width));
    if (!numbered.empty()) code = numbered.c_str();
  }
  const int n = static_cast<int>(std::strlen(code));
  for (int i = 0; i < std::max(4, n) && st.write.track_pos + i < st.write.CURLINELEN - 2; ++i) {
    st.write.blank_line[st.write.track_pos + i] = i < n ? code[i] : ' ';
  }
}

void CMXputoptions(EngineState& st, Edl* e, char* line) {
  if ((e->flags & EDL_RECORDED) == 0 || line == nullptr) return;
  const int col = st.write.rec_out_pos + 12;
  if (col < st.write.CURLINELEN - 2) line[col] = '*';
}

int CMXaudio34ck(EngineState& st, Edl* e) {
  if (st.session.outedltype != EDL_CMX3600 && st.session.outedltype != EDL_RESERVED) return 0;
  const bool a3 = (e->flags & EDL_TRACK_A3) != 0;
  const bool a4 = (e->flags & EDL_TRACK_A4) != 0;
  if (!a3 && !a4) return 0;
  char* line = IO_Add_node(st);
  std::memset(line, ' ', 78);
  line[78] = '\r';
  line[79] = '\n';
  std::memcpy(line, "AUD", 3);
  line[st.write.reel_pos + 1] = a3 ? '3' : '4';
  if (a3 && a4) line[st.write.track_pos - 2] = '4';
  return 1;
}

int CMXoptionnotes(EngineState& st, Edl* e) {
  if (e == nullptr) return 0;
  int added = 0;
  const Edl_ext* ext = e->ext;
  auto note = [&](int indent, const char* text) {
    char* line = IO_Add_node(st);
    std::memset(line, ' ', static_cast<std::size_t>(indent));
    QUIL_Copy(line + indent, sizeof(OutLine::text) - static_cast<std::size_t>(indent), text);
    ++added;
  };
  const bool gvg1 = st.session.outedltype == EDL_GVG1;
  switch (st.session.outedltype) {
    case EDL_CMX340:
      added += UTIL_Check_audio34(st, e, 0);
      break;
    case EDL_GVG1:
    case EDL_GVG2:
      if (gvg1) added += UTIL_Check_audio34(st, e, 0);
      if (ext == nullptr) break;
      if (gvg1 && ext->dtdata_head != nullptr) {
        note(0, "VERIFY VTR ASSIGNMENTS FOR PEG DYNAMIC TRACKING DATA. \t\t\t\t\t\n");
      }
      if (ext->vdtdata_head != nullptr)
        note(0, "CMX VTR LEARNED DATA ORIGINALLY USED IN THIS EDIT. \n");
      if (ext->smem_head != nullptr) note(0, "CMX SWITCHER DATA ORIGINALLY USED IN THIS EDIT.\n");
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
      // A speed the Sony line cannot carry is told in a note, record by
      // record, up to the first the line does carry.
      for (OPT_Cursors(st).cur_dtdata = ext->dtdata_head; OPT_Cursors(st).cur_dtdata != nullptr;
           OPT_Cursors(st).cur_dtdata = OPT_Cursors(st).cur_dtdata->next) {
        if (SONY_IsValidDtData(st, e) == 1) break;
        note(0, SONY_MakeDmAdvisoryMsg(st, e));
      }
      if (ext->vdtdata_head != nullptr)
        note(10, "CMX VTR LEARNED DATA ORIGINALLY USED IN THIS EDIT. \n");
      if (ext->smem_head != nullptr) note(10, "CMX SWITCHER DATA ORIGINALLY USED IN THIS EDIT.\n");
      break;
    default:
      break;
  }
  return added;
}
