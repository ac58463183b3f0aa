// The list reader: line input, format detection by scoring and the event
// store that turns event lines into events through the reading handlers.
#include "edl/engine/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/formats/formats.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/volume.h"

namespace {

// The frames a line's source out lies beyond its source in plus its record length, 0 where the
// difference does not fit a frame count.
int32_t SourceOutBeyond(int32_t sourceOut, int32_t sourceIn, int32_t length) {
  const int64_t d = int64_t{sourceOut} - sourceIn - length;
  return d > INT32_MAX || d < INT32_MIN ? 0 : static_cast<int32_t>(d);
}

// Longest NUL run a line keeps before it falls back to the run's start.
constexpr int kMaxNulRun = 100;

// Scan limits of detection: lines that count, and the 512 characters in which
// a line end is looked for.
constexpr int kDetectLineLimit = 20;
constexpr int kCrlfProbeLimit = 512;
// The characters of an event's reel field.
constexpr std::size_t kReelFieldBytes = 8;
// How much of a list is read at a time while the manner of its eighth bit is judged.
constexpr std::size_t kMarkProbeChunk = 4096;

// The first 30 characters of the Sony PVE-500 list title.
constexpr char kPve500Title[] = "          [ SONY EDITING CONTRO";
constexpr std::size_t kPve500TitleLength = 30;

bool StartsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool Contains(const char* s, const char* text) { return std::strstr(s, text) != nullptr; }

bool IsWordEnd(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the leading number of a reel field as atoi does and marks it in the
// reel bitmap when it is a reel number 1-999.
void MarkNumericReel(EngineState& st, const char* reel) {
  char copy[10];
  QUIL_Copy(copy, reel);
  st.list.numreel = static_cast<int16_t>(std::atoi(copy));
  if (st.list.numreel >= 1 && st.list.numreel <= 999) UTIL_Set_reel_bitmap(st, st.list.numreel);
}

// ---------------------------------------------------------------------------
// Detection.
// ---------------------------------------------------------------------------

// The counts and marks that detection keeps while it scans.
struct Scores {
  int S = 0, C = 0, G = 0;  // Sony, CMX and GVG scores
  int K = 0;                // Sony line marks
  int A = 0;                // lines beginning "@"
  int X = 0;                // FXE-100 titles
  int N = 0;                // lines that tell nothing
  bool H = false;           // a Sony column header was seen
  bool T = false;           // a Sony 9100 header
  bool B = false;           // a BVE-style header
  bool D = false;           // timecodes with "." or "," separators
  bool M = false;           // timecodes with ";" separators
  bool L = false;           // CMX track names with "/V"
  bool F = false;           // audio 3/4 track names
  int V = 0;                // Sony 9000 v2.2+ evidence
  int W = 0;                // four-character event numbers and 9100 headers
  int P = 0;                // CMX 3600 evidence
  int Q = 0;                // GVG II evidence
  // Beyond the scores of the rules: evidence that tells formats apart where
  // the scores alone take one for another.
  int title_lines = 0;      // lines beginning "TITLE:" (the CMX header)
  int gvg_keywords = 0;     // lines beginning "SMPTE FRAME CODE" or "PEG "
  int gvg_track_words = 0;  // event lines with "A1V", "A2V", "A12" or "A34"
  bool sony_a3a4 = false;   // "A3A4" track words in a Sony event line
};

// Moves the count N that bounds the scan: the first line starts it (lower after a Sony list's
// lead-in bytes), a blank line or a PVE-500 title takes one back, every other line adds one.
void CountPlainLine(const char* line, Scores& s) {
  static constexpr unsigned char kSonyLead[] = {0x00, 0x00, 0x0D, 0x0A, 0x0F};
  static constexpr unsigned char kSonyLeadAt[] = {0x00, 0x00, 0x0D, 0x0A, 0x0F, 0x40};
  if (s.N == 0) {
    if (std::memcmp(line, kSonyLeadAt, sizeof kSonyLeadAt) == 0) {
      s.N = -1;
    } else if (std::memcmp(line, kSonyLead, sizeof kSonyLead) == 0) {
      s.N = 0;
    } else {
      s.N = 1;
    }
  } else if (std::strncmp(line, kPve500Title, kPve500TitleLength) == 0) {
    --s.N;
  } else if (StartsWith(line, "\r\n") || line[0] == '\n') {
    --s.N;
  } else {
    ++s.N;
  }
}

// The keyword rules, each tested on every line.
void ScoreKeywords(const char* line, Scores& s) {
  if (line[0] == '@') {
    ++s.K;
    ++s.A;
    --s.N;
  }
  if (Contains(line, "[ SONY  FXE-100")) {
    ++s.S;
    ++s.X;
    s.C = 0;
    s.G = 0;
    --s.N;
  }
  if (std::strncmp(line, "EDT REL MODE  TYP P ", 20) == 0) {
    ++s.S;
    s.T = false;
    s.B = true;
    s.H = true;
    s.C = 0;
    s.G = 0;
    --s.N;
  }
  if (std::strncmp(line, "EDT  REL   MODE  TYP", 20) == 0) {
    s.T = false;
    s.H = true;
    ++s.V;
    s.C = 0;
    s.G = 0;
    --s.N;
  }
  if (std::strncmp(line, "EDT   REL   MODE  TY", 20) == 0) {
    s.T = true;
    s.H = true;
    ++s.W;
    s.C = 0;
    s.G = 0;
    --s.N;
  }
  if (std::strncmp(line, "EDT REL MODE  TYPE      T     ", 30) == 0) {
    s.T = false;
    s.H = true;
    s.C = 0;
    s.G = 0;
    --s.N;
  }
  static constexpr const char* kCmxKeywords[] = {
      "TITLE:", "SPLIT:", "FCM:", "CMX LIST FORMAT", "M2 ", "M/S "};
  for (const char* k : kCmxKeywords) {
    if (StartsWith(line, k)) {
      ++s.C;
      --s.N;
    }
  }
  if (StartsWith(line, "TITLE:")) ++s.title_lines;
  static constexpr const char* kGvgKeywords[] = {"SMPTE FRAME CODE", "PEG "};
  for (const char* k : kGvgKeywords) {
    if (StartsWith(line, k)) {
      ++s.G;
      ++s.gvg_keywords;
      --s.N;
    }
  }
  if (line[0] == '\0') ++s.K;
}

// Start of the word after the one starting at p (or the end of the line).
const char* NextWord(const char* p) {
  while (!IsWordEnd(*p)) ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Column of the first of C, D, W, K (in that order of preference) within
// columns first..last of the line, or -1.
int FindTransitionLetter(const char* line, int first, int last) {
  const int len = static_cast<int>(std::strlen(line));
  for (char letter : {'C', 'D', 'W', 'K'}) {
    for (int col = first; col <= last && col < len; ++col) {
      if (line[col] == letter) return col;
    }
  }
  return -1;
}

bool IsTimecodeAt(const char* p) {
  auto sep = [](char c) { return c == ':' || c == ';' || c == '.' || c == ','; };
  auto digits = [](const char* d) {
    return std::isdigit(static_cast<unsigned char>(d[0])) &&
           std::isdigit(static_cast<unsigned char>(d[1]));
  };
  return digits(p) && sep(p[2]) && digits(p + 3) && sep(p[5]) && digits(p + 6) && sep(p[8]) &&
         digits(p + 9);
}

// True when the line's first timecode (its source in) is followed by one
// blank and the next timecode: the layout of CMX 3600 lines, whose
// timecodes stand 12 columns apart, where CMX 340 lines have them 13 apart.
bool TimecodesOneBlankApart(const char* line) {
  const std::size_t len = std::strlen(line);
  for (std::size_t i = 1; i + 11 <= len; ++i) {
    if (line[i - 1] != ' ' || !IsTimecodeAt(line + i)) continue;
    return i + 23 <= len && line[i + 11] == ' ' && IsTimecodeAt(line + i + 12);
  }
  return false;
}

bool HasDecimalMark(const char* line) {
  return std::strchr(line, '.') != nullptr || std::strchr(line, ',') != nullptr;
}

// Scores a line that begins with a digit as an event line: its words' widths, its track words
// and its timecode separators.
void ScoreEventLine(const char* line, Scores& s) {
  // a. Width of the second word (with the blanks after it).
  const char* second = NextWord(line);
  const char* third = *second != '\0' ? NextWord(second) : second;
  const long w = *third != '\0' && !IsWordEnd(*third) ? third - second : 0;
  if (w >= 7 && w <= 10) {
    if (!s.H) {
      if (!s.D) ++s.G;
    } else if (s.X == 0 && s.V == 0 && s.W == 0) {
      const bool v = (third[0] == 'V' && w == 7) || (third[1] == '1' && w == 8) ||
                     (third[1] == '2' && w == 10);
      s.V = v ? 1 : 0;
    }
  }

  // b. Length of the first word, counted up to 4.
  int first_len = 0;
  while (first_len < 4 && !IsWordEnd(line[first_len])) ++first_len;
  if (first_len == 3) {
    ++s.C;
    ++s.S;
    ++s.K;
    const int col = FindTransitionLetter(line, 14, 33);
    if (col >= 20) ++s.P;
  } else if (first_len >= 4) {
    ++s.G;
    ++s.K;
    ++s.W;
    const int col = FindTransitionLetter(line, 12, 31);
    if (col >= 19) {
      ++s.W;
      ++s.Q;
    }
  }
  // A CMX 3600 line whose reel name is shorter or longer than its field, or
  // whose event number is longer, puts its transition letter elsewhere: the
  // spacing of its timecodes still tells it from a CMX 340 line.
  if (first_len >= 3 && TimecodesOneBlankApart(line)) ++s.P;

  // c. Track words.
  const bool semicolon = std::strchr(line, ';') != nullptr;
  bool gvg_track = false;
  for (const char* word : {"A1V", "A2V", "A12", "A34"}) {
    if (!Contains(line, word)) continue;
    gvg_track = true;
    ++s.G;
    if (semicolon) {
      s.S = 0;
      s.C = 0;
      s.M = true;
    }
    if (std::strcmp(word, "A34") == 0) s.F = true;
  }
  if (gvg_track) ++s.gvg_track_words;
  if (Contains(line, "AA/V")) {
    s.S = 0;
    s.L = true;
    ++s.C;
    s.G = 0;
  } else if (Contains(line, "AA")) {
    ++s.C;
  }

  // d. Further track words.
  const bool decimal = HasDecimalMark(line);
  for (const char* word : {"A1/V", "A2/V"}) {
    if (!Contains(line, word)) continue;
    s.S = 0;
    s.L = true;
    ++s.C;
    s.G = 0;
  }
  for (const char* word : {"VA1", " A1A2"}) {
    if (!Contains(line, word)) continue;
    ++s.S;
    s.H = true;
    if (decimal) {
      s.D = true;
      s.C = 0;
      s.G = 0;
    }
  }
  if (Contains(line, "A3A4")) {
    ++s.S;
    s.F = true;
    s.sony_a3a4 = true;
    s.C = 0;
    s.G = 0;
    if (decimal) s.D = true;
  }
  if (Contains(line, "VA1A2")) {
    ++s.S;
    s.H = true;
    s.C = 0;
    s.G = 0;
    if (decimal) s.D = true;
  }
  bool skip_separators = false;
  if (Contains(line, "V  A2")) {
    ++s.S;
    s.H = true;
    s.C = 0;
    s.G = 0;
    if (decimal) {
      s.D = true;
      skip_separators = true;
    }
  }

  // e. Separators.
  if (!skip_separators && !s.D && !s.M) {
    if (decimal) {
      s.D = true;
    } else if (semicolon) {
      s.M = true;
    }
  }
}

int_Edltype Decide(EngineState& st, Scores& s) {
  if (s.H) {
    s.S += s.K;
    s.X += s.A;
  }
  if (s.C > s.S && s.C > s.G) return s.P > 0 ? EDL_CMX3600 : EDL_CMX340;
  if (s.S > s.C && s.S > s.G) {
    if (s.L) return EDL_UNKNOWN;
    if (s.V == 0 && s.W == 0) {
      if (s.D && s.X == 0) st.read.non_standard_edl = 1;
      if (s.X > 0 || s.D) return EDL_SONY9000;
      // Of the lists in the Sony 5000 layout, only the Sony 910's name
      // audio channels 3 and 4 in track words (the others note them).
      return s.sony_a3a4 ? EDL_SONY910 : EDL_SONY5000;
    }
    if (s.V == 0 && s.W > 0 && s.T) return EDL_SONY9100;
    if (s.B) st.read.bve5000_tc = 1;
    return EDL_SONY9000PLUS;
  }
  if (s.G > s.S && s.G > s.C) {
    // Event numbers of four or more digits score for GVG; a list that heads
    // itself "TITLE:" as CMX lists do, with neither a GVG header line nor a
    // GVG track word, is a CMX list that numbers its events so.
    if (s.title_lines > 0 && s.gvg_keywords == 0 && s.gvg_track_words == 0)
      return s.P > 0 ? EDL_CMX3600 : EDL_CMX340;
    return s.Q > 0 || s.F ? EDL_GVG2 : EDL_GVG1;
  }
  return EDL_UNKNOWN;
}

// ---------------------------------------------------------------------------
// The event store.
// ---------------------------------------------------------------------------

// A new record for the line: an appended event, or for a Sony list the
// record its note processor made for notes that precede their event.
Edl* NewRecord(EngineState& st) {
  if (st.session.notes_follow_edits == 0 && st.list.cur_rec != nullptr &&
      st.list.cur_rec != st.list.head_rec && st.list.cur_rec->event_num == 0) {
    return st.list.cur_rec;
  }
  Edl* e = Add_event(st);
  if (e == nullptr) {
    // A list at the engine's event limit keeps its error; anything else is
    // memory.
    if (st.err.errnum == QERR_TOOMANYEVENTS) return nullptr;
    ERR_NoBlock(st);
  }
  return e;
}

// Splits the timecode part at blanks into at most five words.
int SplitTimecodes(EngineState& st, char (&words)[5][16]) {
  int n = 0;
  const char* p = st.read.tc_string;
  while (n < 5) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    std::size_t len = 0;
    while (!IsWordEnd(p[len])) ++len;
    const std::size_t keep = len < sizeof words[n] - 1 ? len : sizeof words[n] - 1;
    std::memcpy(words[n], p, keep);
    words[n][keep] = '\0';
    p += len;
    ++n;
  }
  return n;
}

// The four timecodes of an event line, as a refusal names them.
constexpr const char* kTimecodeNames[4] = {"SOURCE IN", "SOURCE OUT", "RECORD IN", "RECORD OUT"};

// Why the timecode word of an event line does not read: missing, past the
// last hour of the day, or (with hours, minutes and seconds in range, so
// that only its frame number can be wrong) past the frames of its rate.
void DescribeBadTimecode(const char* name, const char* word, char (&why)[QUIL_REFUSAL_WHY + 1]) {
  if (word[0] == '\0') {
    std::snprintf(why, sizeof why, "THE LINE HAS NO %s", name);
    return;
  }
  const char* fault = "IS NOT A TIMECODE";
  if (IsTimecodeAt(word)) {
    const auto two = [word](int i) { return (word[i] - '0') * 10 + (word[i + 1] - '0'); };
    if (two(0) > 24) {
      fault = "IS PAST 23:59:59:29";
    } else if (two(3) <= 59 && two(6) <= 59) {
      fault = "HAS MORE FRAMES THAN ITS RATE";
    }
  }
  // The word is as long as the line made it: the reason is cut to its room, as a refusal's is.
  QUIL_Copy(why, (std::string(name) + " " + word + " " + fault).c_str());
}

// Record times go on past midnight where the reader is asked to: a list whose record times pass
// 24:00:00:00 (read as 00:00:00:00 and on) keeps its events in its order and their lengths, its
// times counted on into the next day. A record in is taken on the day that puts it nearest the
// record in of the line before it, never before the list's first day, so that a list in any
// order keeps every event where it stands as long as no two lines in a row lie more than half a
// day apart.
int64_t RecordInOnItsDay(EngineState& st, int32_t in) {
  const int64_t day = TC_Day_frames(st, st.read.rec_fcm);
  const int64_t last = st.read.last_record_in;
  if (st.session.record_times_past_midnight == 0 || in < 0 || last < 0 || day <= 0) return in;
  int64_t at = in + last / day * day;
  if (at - last > day / 2 && at >= day) {
    at -= day;
  } else if (last - at > day / 2) {
    at += day;
  }
  return at;
}

// A record out on the day of its record in, or on the day after where it lies before the record
// in by less than half a day: an event that runs over midnight. Any other record out before its
// record in stays there: the event ends before it starts.
int64_t RecordOutOnItsDay(EngineState& st, int32_t out, int32_t in, int64_t in_on_its_day) {
  if (st.session.record_times_past_midnight == 0 || out < 0) return out;
  const int64_t day = TC_Day_frames(st, st.read.rec_fcm);
  int64_t at = out + (in_on_its_day - in);
  if (at < in_on_its_day && at + day - in_on_its_day <= day / 2) at += day;
  return at;
}

// The record times of an event line whose timecodes did not all read, where
// they read on their own: the place of the line in the list.
void NoteRefusedRecordTimes(EngineState& st, char (&words)[5][16], int failed) {
  RefusedLine& r = st.read.line_refusal;
  const int32_t in = failed == 2 ? -1 : Timecode_to_frames(st, words[2], st.read.rec_fcm);
  const int32_t out = failed == 3 ? -1 : Timecode_to_frames(st, words[3], st.read.rec_fcm);
  const int64_t in_on_its_day = RecordInOnItsDay(st, in);
  const int64_t out_on_its_day = RecordOutOnItsDay(st, out, in, in_on_its_day);
  const auto counted = [](int64_t v) { return v > INT32_MAX ? -1 : static_cast<int32_t>(v); };
  r.record_in = counted(in_on_its_day);
  r.record_out = counted(out_on_its_day);
  if (r.record_in < 0) r.record_out = -1;
}

// Converts the four timecodes of the line into the record; -1 with errnum 104
// at the first that does not convert, and why in the read's line_refusal.
int32_t StoreTimecodes(EngineState& st, Edl* e, bool side_b) {
  char words[5][16] = {};
  const int count = SplitTimecodes(st, words);
  const char mark = CVT_Handlers(st.session.inedltype).recorded_mark;
  if (count >= 5 && mark != '\0' && words[4][0] == mark) e->flags |= EDL_RECORDED;
  auto convert = [&](int i, int16_t mode, int32_t* out) {
    const int32_t v = Timecode_to_frames(st, words[i], mode);
    if (v < 0) {
      ERR_Set(st, QERR_BADTIMECODE);
      DescribeBadTimecode(kTimecodeNames[i], words[i], st.read.line_refusal.why);
      NoteRefusedRecordTimes(st, words, i);
      return false;
    }
    *out = v;
    return true;
  };
  int32_t v = 0;
  if (!convert(0, st.read.fcm, &v)) return -1;
  if (side_b) {
    e->src_in_b = v;
  } else {
    e->src_in_a = v;
  }
  if (!convert(1, st.read.fcm, side_b ? &st.read.source_out_2 : &st.read.source_out_1)) return -1;
  if (!convert(2, st.read.rec_fcm, &v)) return -1;
  int32_t& record_out = side_b ? st.read.record_out_2 : st.read.record_out_1;
  if (!convert(3, st.read.rec_fcm, &record_out)) return -1;
  const int64_t in_on_its_day = RecordInOnItsDay(st, v);
  const int64_t out_on_its_day = RecordOutOnItsDay(st, record_out, v, in_on_its_day);
  if (in_on_its_day > INT32_MAX || out_on_its_day > INT32_MAX) {
    ERR_Set(st, QERR_PASTMIDNIGHT);
    return -1;
  }
  record_out = static_cast<int32_t>(out_on_its_day);
  v = static_cast<int32_t>(in_on_its_day);
  if (side_b) {
    e->rec_in_b = v;
  } else {
    e->rec_in_a = v;
  }
  // A split's delay is where its lines start on the record: the delayed line's source in is the
  // label of the frame it shows, which a source counted at another rate than the record puts a
  // frame or so away from the first line's source in plus the delay.
  if (EDL_IsSplit(e->trans_type)) e->delay = side_b ? e->rec_in_b - e->rec_in_a : 0;
  // An event cannot end before it starts: such a line is passed over rather than made an event
  // of negative length. Its timecodes read, so it is no unreadable line: a list may hold any
  // number of them (other systems write black events with a record out of zero).
  const int32_t record_in = side_b ? e->rec_in_b : e->rec_in_a;
  if ((side_b ? st.read.record_out_2 : st.read.record_out_1) < record_in) {
    ERR_Set(st, QERR_ENDSBEFORESTART);
    RefusedLine& r = st.read.line_refusal;
    QUIL_Copy(r.why, (std::string(kTimecodeNames[3]) + " " + words[3] + " IS BEFORE " +
                      kTimecodeNames[2] + " " + words[2])
                         .c_str());
    r.record_in = record_in;
    r.record_out = -1;
    return -1;
  }
  // A source out the line puts elsewhere than its in plus the record's length (a source whose
  // timecode counts at another rate than the record) is written back where the line had it.
  if (side_b) {
    e->dur_b = st.read.record_out_2 - e->rec_in_b;
    e->flags |= EDL_HAS_RATE;
    e->src_extra_b = SourceOutBeyond(st.read.source_out_2, e->src_in_b, e->dur_b);
  } else {
    e->dur_a = st.read.record_out_1 - e->rec_in_a;
    e->src_extra_a = SourceOutBeyond(st.read.source_out_1, e->src_in_a, e->dur_a);
  }
  st.read.last_record_in = record_in;
  return 0;
}

// A key line joins the cut before it when that cut is its background lead-in:
// same event, reel and tracks, butted on source and record.
void MergeKeyBackground(EngineState& st, Edl* e) {
  int count = 0;
  // A faded key is written with its background lead-in like a plain one, so
  // it joins its background line the same way when read back.
  const bool key_in = e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE;
  if (key_in && st.read.event_num == st.read.last_event && e->reel_b[0] != '\0') count = 1;
  Edl* prev = st.list.last_rec;
  if (prev == nullptr || prev == st.list.head_rec || prev == e || e->prev != prev) return;
  constexpr uint32_t kTracks = EDL_TRACK_V | EDL_TRACK_A1 | EDL_TRACK_A2;
  if (std::strncmp(prev->reel_a, e->reel_a, sizeof e->reel_a) == 0) ++count;
  if ((prev->flags & kTracks) == (e->flags & kTracks)) ++count;
  if (prev->src_in_a + prev->dur_a == e->src_in_a) ++count;
  if (prev->rec_in_a + prev->dur_a == e->rec_in_a) ++count;
  if (prev->trans_type == EDL_CUT) ++count;
  if (count != 6) return;
  e->delay = prev->dur_a;
  UTIL_MergeNotes(st, e, prev);
  UTIL_Delete_event(st, prev);
  if (st.list.list_events > 0) --st.list.list_events;
  if (st.list.cur_rec == prev) st.list.cur_rec = e;
  st.list.last_rec = e->prev;
  UTIL_Release_OneEdit(st, prev);
}

// Takes the event a failed line was filling out of the list: a half-built
// event must not reach the caller or a written list.
void DropHalfBuiltEvent(EngineState& st, Edl* e) {
  if (e == nullptr || e == st.list.head_rec || e->next != nullptr) return;
  UTIL_Free_last_event_alloc(st);
  st.read.last_event = st.list.cur_rec != nullptr ? st.list.cur_rec->event_num : 0;
}

// ---------------------------------------------------------------------------
// Files.
// ---------------------------------------------------------------------------

FILE* OpenForReading(EngineState& st, const char* path) {
  FILE* f = VOL_OpenList(st, path, "rb");
  VOL_BufferStream(f, st.read.infile_buffer);
  return f;
}

void CloseInfile(EngineState& st) {
  if (st.read.infile != nullptr) std::fclose(st.read.infile);
  st.read.infile = nullptr;
}

// Called with the first byte of the file just read and found to be 0xEF:
// true when it opens a UTF-8 byte-order mark, which is then consumed whole.
// Otherwise the stream is left just after that first byte. Many editing
// systems write the mark; read as 7-bit text it would become a note before
// the title.
bool SkipByteOrderMark(FILE* in) {
  if (std::ftell(in) != 1) return false;
  const int b = std::getc(in);
  const int c = b == EOF ? EOF : std::getc(in);
  if (b == 0xBB && c == 0xBF) return true;
  std::fseek(in, 1, SEEK_SET);
  return false;
}

// A copy of a list file with CR LF line ends: LF becomes CR LF, a CR becomes
// CR LF (an LF right after it is consumed); everything else is copied as it is.
// A byte-order mark at the start is not copied. No more than the `size` bytes
// the file held when it was opened are copied: a file that grows while it is
// read (or never ends) cannot fill the temporary folder.
int32_t MakeCrlfCopy(FILE* in, FILE* to, off_t size) {
  if (in == nullptr) return -1;
  std::rewind(in);
  const int first = std::getc(in);
  if (first != EOF && !(first == 0xEF && SkipByteOrderMark(in))) std::rewind(in);
  off_t taken = std::ftell(in);
  // Only a list whose eighth bit is a mark ends its lines with 0x8D and 0x8A: in any other those
  // bytes are characters of a line (of a name in UTF-8).
  const int line_end_bits = IO_EighthBitIsAMark(in) ? 0x7F : 0xFF;
  auto next = [&] { return taken++ < size ? std::getc(in) : EOF; };
  int c = 0;
  while ((c = next()) != EOF) {
    // The bytes are copied as they are: the reader reduces them to 7 bits itself, and tells a
    // byte beyond 7-bit text from a plain one.
    const int raw = c;
    c &= line_end_bits;
    if (c == '\n') {
      std::fputs("\r\n", to);
    } else if (c == '\r') {
      const int n = next();
      if (n == EOF) break;
      std::fputs("\r\n", to);
      if ((n & line_end_bits) != '\n') {
        std::ungetc(n, in);
        --taken;
      }
    } else {
      std::fputc(raw, to);
    }
  }
  const bool failed = std::ferror(in) != 0 || std::fflush(to) != 0 || std::ferror(to) != 0;
  return failed ? -1 : 0;
}

// The CR LF copy of IO_ImportEDL, in a file of the temporary folder that has
// no name from the moment it is made: the copy is read back through the
// descriptor it was written with, so nothing ever opens it by a name that
// another account could have exchanged for a link, and it is gone on every
// exit.
FILE* MakeTempCopy(FILE* from) {
  struct stat info {};
  if (from == nullptr || ::fstat(::fileno(from), &info) != 0) return nullptr;
  std::error_code ec;
  std::string pattern = std::filesystem::temp_directory_path(ec).string();
  if (ec || pattern.empty()) pattern = "/tmp";
  pattern += "/quilXXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  ::unlink(pattern.c_str());
  FILE* copy = ::fdopen(fd, "w+b");
  if (copy == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (MakeCrlfCopy(from, copy, info.st_size) != 0) {
    std::fclose(copy);
    return nullptr;
  }
  std::rewind(copy);
  return copy;
}

// Copies the run of plain characters (printing ones and tabs, with their
// eighth bit dropped) that the stream's buffer holds next, at most `room` of
// them, and steps over them: a line's text is taken a run at a time rather
// than a character at a time. Whatever else comes next (a line end, a control
// character, the end of the buffer) is left for the character-wise reading, and so is a
// character with its eighth bit set when `eight_bit_stops` (the reading marks its line then).
int32_t TakePlainRun(FILE* file, char* out, int32_t room, bool eight_bit_stops) {
#ifdef __GLIBC__
  if (room <= 0) return 0;
  const auto* from = reinterpret_cast<const unsigned char*>(file->_IO_read_ptr);
  const auto* end = reinterpret_cast<const unsigned char*>(file->_IO_read_end);
  if (from == nullptr || end <= from) return 0;
  if (end - from < room) room = static_cast<int32_t>(end - from);
  int32_t n = 0;
  // Eight characters at a time while none of them is a control character,
  // DEL or one with its eighth bit set; the rest one by one.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  for (; n + 8 <= room; n += 8) {
    uint64_t w = 0;
    std::memcpy(&w, from + n, sizeof w);
    const uint64_t below_blank = (w - 0x20 * kOnes) & ~w & kHigh;
    const uint64_t del = ((w ^ (0x7F * kOnes)) - kOnes) & ~(w ^ (0x7F * kOnes)) & kHigh;
    if (((w & kHigh) | below_blank | del) != 0) break;
    std::memcpy(out + n, &w, sizeof w);
  }
  for (; n < room; ++n) {
    if (eight_bit_stops && (from[n] & 0x80) != 0) break;
    const int c = from[n] & 0x7F;
    if ((c < 0x20 && c != '\t') || c == 0x7F) break;
    out[n] = static_cast<char>(c);
  }
  file->_IO_read_ptr += n;
  return n;
#else
  (void)file;
  (void)out;
  (void)room;
  (void)eight_bit_stops;
  return 0;
#endif
}

// The stream's next character without taking it (EOF at its end): seen in
// the stream's buffer where that holds one, else read and put back.
int PeekChar(FILE* file) {
#ifdef __GLIBC__
  if (file->_IO_read_ptr != nullptr && file->_IO_read_ptr < file->_IO_read_end) {
    return static_cast<unsigned char>(*file->_IO_read_ptr);
  }
#endif
  const int c = getc_unlocked(file);
  if (c != EOF) std::ungetc(c, file);
  return c;
}

// Whether the event line that did not convert is passed over, the read going on: one whose
// timecodes do not read up to IO_MAX_BAD_TIMECODE_LINES of them (counted in `unreadable`), one
// that ends before it starts always. A list passes over no more lines than it may hold events.
bool PassOverLine(EngineState& st, int& unreadable) {
  const int16_t why = st.err.errnum;
  if (why != QERR_ENDSBEFORESTART &&
      !(why == QERR_BADTIMECODE && ++unreadable <= IO_MAX_BAD_TIMECODE_LINES))
    return false;
  if (st.read.passed_over.size() >= static_cast<std::size_t>(QUIL_MAX_LIST_EVENTS)) {
    st.err.errnum = QERR_TOOMANYEVENTS;
    return false;
  }
  ERR_Pass_over_line(st, st.read.infile, st.read.in_line);
  return true;
}

// A reel field's bytes as the reader reads them: reduced to 7 bits, without the bytes it leaves
// out of a name, and cut to the field's 8 characters.
std::string ReducedReel(std::string_view raw) {
  std::string out;
  for (const char ch : raw) {
    const int b = static_cast<unsigned char>(ch);
    const int c = b & 0x7F;
    if (c == 0 || IO_IsNameByteLikeAControl(b, false)) continue;
    out += static_cast<char>(c);
  }
  if (out.size() > kReelFieldBytes) out.resize(kReelFieldBytes);
  return out;
}

// The reel field of an event line as it stands in the file: the line's second word (after its
// event number), every format writing the reel there. Empty for a line that is no event line.
std::string_view RawReelWord(std::string_view line) {
  // A plain control character (the NUL or 0x0F that leads a Sony line) is no part of a word;
  // a byte beyond 7-bit text is, whatever seven bits make of it.
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
  const auto control = [](char ch) { return static_cast<unsigned char>(ch) < 0x20; };
  std::size_t at = 0;
  while (at < line.size() && (blank(line[at]) || control(line[at]))) ++at;
  if (at == line.size() || std::isdigit(static_cast<unsigned char>(line[at])) == 0) return {};
  while (at < line.size() && !blank(line[at]) && !control(line[at])) ++at;
  while (at < line.size() && blank(line[at])) ++at;
  const std::size_t start = at;
  while (at < line.size() && !blank(line[at]) && !control(line[at])) ++at;
  return line.substr(start, at - start);
}

bool HasEightBitByte(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char ch) { return (ch & 0x80) != 0; });
}

// The event lines a plan reads at most: more than a list that the reader takes can hold (its
// events, their other sides and the lines it passes over), so that a file of any length is
// planned in time in proportion to what the read itself may take.
constexpr std::size_t kPlannedLinesAtMost = 4 * static_cast<std::size_t>(QUIL_MAX_LIST_EVENTS);

// The name a reel field that the 7-bit reading changes takes: the reduced name where no reel of
// the list has it yet, else that name with the next suffix "_2", "_3", ... that none has.
const std::string& NameApart(EngineState& st, ReducedReelPlan& plan, const std::string& word) {
  const auto known = plan.names.find(word);
  if (known != plan.names.end()) return known->second;
  const std::string reduced = ReducedReel(word);
  std::string name = reduced;
  ++st.read.reduced_plan_cost.names_tried;
  if (plan.given.count(name) != 0) {
    int& n = plan.next_suffix.try_emplace(reduced, 2).first->second;
    do {
      const std::string suffix = "_" + std::to_string(n++);
      name = reduced.substr(0, kReelFieldBytes - std::min(kReelFieldBytes, suffix.size())) + suffix;
      ++st.read.reduced_plan_cost.names_tried;
    } while (plan.given.count(name) != 0);
  }
  plan.given.insert(name);
  return plan.names.emplace(word, std::move(name)).first->second;
}

// When the first event line whose reel field the 7-bit reading changes is read: the name each
// such field of the list gets. Reduced to 7 bits two fields that differ in the file could read as
// one reel, or one as a plain reel of the list, and every export and conform after would take
// them for one tape: the first keeps the reduced name where no plain reel has it, the others take
// it with a suffix that no reel of the list has. The file is left where it was.
void PlanReducedReels(EngineState& st, FILE* file) {
  auto plan = std::make_unique<ReducedReelPlan>();
  st.read.reduced_plan_cost = {};
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, st.read.reduced_plan_from, SEEK_SET) != 0) {
    st.read.reduced_reels = std::move(plan);
    return;
  }
  std::vector<std::string> changed;
  std::unordered_set<std::string> seen;
  std::string line;
  std::size_t& lines = st.read.reduced_plan_cost.lines;
  const auto take_line = [&] {
    const std::string_view word = RawReelWord(line);
    if (word.empty()) {
    } else if (++lines, !HasEightBitByte(word)) {
      plan->given.insert(ReducedReel(word));
    } else if (seen.emplace(word).second) {
      changed.emplace_back(word);
    }
    line.clear();
  };
  for (int b = std::getc(file); b != EOF && lines < kPlannedLinesAtMost; b = std::getc(file)) {
    if (b == '\r' || b == '\n') {
      take_line();
    } else if (b == 0x8D) {
      const int next = std::getc(file);
      if (next != EOF) std::ungetc(next, file);
      if (IO_IsMarkedLineEnd(b, next, false)) {
        take_line();
      } else {
        line += static_cast<char>(b);
      }
    } else if (line.size() < static_cast<std::size_t>(IO_LINE_SIZE)) {
      line += static_cast<char>(b);
    }
  }
  if (lines < kPlannedLinesAtMost) take_line();
  std::clearerr(file);
  std::fseek(file, at, SEEK_SET);
  for (const std::string& word : changed) NameApart(st, *plan, word);
  st.read.reduced_reels = std::move(plan);
}

// After the reel of the event line just read is stored: where its field is one the 7-bit reading
// changed, the reel takes the name planned for it, and the event says so. A field past the lines
// the plan read is named apart from every name given so far.
void NameReducedReel(EngineState& st, Edl* e) {
  if (st.read.reduced_plan_from < 0 || st.read.line_raw.empty()) return;
  const std::string_view word =
      RawReelWord(std::string_view(st.read.line_raw.data(), st.read.line_raw.size()));
  if (!HasEightBitByte(word)) return;
  const bool side_b = (e->flags & EDL_SIDE_B) != 0;
  char* kept = side_b ? e->reel_b : e->reel_a;
  char trimmed[sizeof e->reel_a + 1];
  REEL_Trimmed(trimmed, kept);
  if (ReducedReel(word) != trimmed) return;
  if (!st.read.reduced_reels) PlanReducedReels(st, st.read.infile);
  const std::string& name = NameApart(st, *st.read.reduced_reels, std::string(word));
  QUIL_Copy(kept, sizeof e->reel_a, name.c_str());
  e->flags |= side_b ? EDL_REEL_B_REDUCED : EDL_REEL_A_REDUCED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line input.
// ---------------------------------------------------------------------------
int32_t UTIL_fgets(EngineState& st, char* buf, int32_t size, FILE* file) {
  if (buf == nullptr || size <= 0 || file == nullptr) {
    st.err.errnum = QERR_ENDOFLIST;
    return -1;
  }
  std::memset(buf, 0, static_cast<std::size_t>(size));
  st.read.line_eight_bit = 0;
  st.read.line_raw.clear();
  // The engine reads a file from one thread only: its characters are taken
  // without the stream lock the plain getc takes for each of them.
  int32_t pos = 0;
  int32_t taken = 0;
  bool stored = false;
  int nul_run = 0;
  int32_t nul_start = 0;
  const bool marks = st.read.eight_bit_marks != 0;
  bool line_start = true;
  // Every byte of the line so far has its eighth bit set: where that bit is no mark in the list
  // as a whole, such a line ending in a marked line end was written with it as a mark, and holds
  // no character beyond 7-bit text.
  bool every_byte_marked = true;
  // Whether the line's bytes are kept as they stand in the file (see ReadRoom::line_raw).
  bool keep_raw = false;
  const auto end_line = [&] {
    if (size - pos >= 3) {
      buf[pos] = '\r';
      buf[pos + 1] = '\n';
    }
    st.err.errnum = 0;
    return 0;
  };
  while (taken < size) {
    if (taken > 0) {
      const int32_t plain = TakePlainRun(
          file, buf + pos, std::min(size - 2 - pos, size - 1 - taken), st.read.text_list != 0);
      if (plain > 0) {
        pos += plain;
        taken += plain;
        stored = true;
        nul_run = 0;
        every_byte_marked = false;
        if (keep_raw) st.read.line_raw.insert(st.read.line_raw.end(), buf + pos - plain, buf + pos);
      }
    }
    const int raw = getc_unlocked(file);
    ++taken;
    // An exhausted file gives nothing but skipped characters from here on.
    if (raw == EOF) break;
    if (raw == 0xEF && taken == 1 && SkipByteOrderMark(file)) {
      taken = 0;
      continue;
    }
    const bool first = std::exchange(line_start, false);
    const int c = raw & 0x7F;
    if ((raw & 0x80) == 0 && raw != 0) every_byte_marked = false;
    if (keep_raw) st.read.line_raw.push_back(static_cast<char>(raw));
    if ((raw & 0x80) != 0) {
      if (IO_IsMarkedEndMark(raw, first, marks)) {
        st.err.errnum = QERR_ENDOFLIST;
        return -1;
      }
      if (IO_IsMarkedLineEnd(raw, PeekChar(file), marks)) {
        getc_unlocked(file);
        if (every_byte_marked) st.read.line_eight_bit = 0;
        stored = true;
        return end_line();
      }
      if (st.read.text_list != 0 && !marks) {
        st.read.line_eight_bit = 1;
        if (!std::exchange(keep_raw, true)) {
          st.read.line_raw.assign(buf, buf + pos);
          st.read.line_raw.push_back(static_cast<char>(raw));
        }
      }
      // Reduced to 7 bits, the byte would be a NUL and end the text it stands in (a name of a
      // note), or, where the eighth bit is no mark, a control character that ends the line or
      // the list in the middle of a name: it is left out instead, and takes no room (see 0x7F
      // below).
      if ((c == 0 && st.read.text_list != 0) || IO_IsNameByteLikeAControl(raw, marks)) {
        --taken;
        continue;
      }
    }
    if (c == 0x1A) {
      st.err.errnum = QERR_ENDOFLIST;
      return -1;
    }
    if (c == '\r' || c == '\n') {
      const int next = getc_unlocked(file);
      if (next != EOF) {
        const int pair = c == '\r' ? '\n' : '\r';
        if (next == pair) {
          // A NUL after the pair is dropped with it.
          if (PeekChar(file) == 0) getc_unlocked(file);
        } else if (next != 0) {
          std::ungetc(next, file);
        }
      }
      return end_line();
    }
    if (c == 0x7F) {
      if (pos == 0) pos = 1;
      // A byte left out takes no room: a run of them, however long, is read to its line end
      // like a short one, and never fills a line with nothing, which would read as the end of
      // the list.
      --taken;
      continue;
    }
    stored = true;
    if (c == 0) {
      if (nul_run == 0) nul_start = pos;
      ++pos;
      if (++nul_run > kMaxNulRun) {
        std::memset(buf + nul_start + 1, 0, static_cast<std::size_t>(pos - nul_start - 1));
        pos = nul_start + 1;
        nul_run = 0;
      }
    } else {
      buf[pos++] = static_cast<char>(c);
      nul_run = 0;
    }
    if (pos >= size - 1) {
      if (std::strncmp(buf, "EMEM", 4) != 0) break;
      // A learned-data line is consumed up to its line end, whatever its
      // length: only its first characters are kept.
      std::memset(buf + 8, 0, static_cast<std::size_t>(size - 8));
      pos = 8;
      taken = 8;
    }
  }
  // Only an exhausted file leaves nothing stored: every byte that takes room is stored.
  if (!stored) {
    st.err.errnum = QERR_ENDOFLIST;
    return -1;
  }
  return st.err.errnum == 0 ? 0 : -1;
}

int32_t UTIL_CRLF_exist(FILE* file) {
  if (file == nullptr) return 0;
  int c = 0;
  int n = 0;
  for (;;) {
    if (n++ >= kCrlfProbeLimit) return 0;
    c = std::getc(file);
    if (c == EOF) return 0;
    if (c == '\r' || c == 0x8D) break;
  }
  do {
    c = std::getc(file);
  } while (c == '\r' || c == 0x8D);
  return c == '\n' ? 1 : 0;
}

// Whether the eighth bit of the list read from the file's present position on is a mark on its
// 7-bit text: up to its first end mark (its NULs and plain line-end bytes aside, which a CR LF
// copy adds), it has bytes with the eighth bit set, and every byte has that bit set or every byte
// has even parity (as Sony lists are written). Only such a list ends its lines with 0x8D and its
// text with 0x9A. A list of 7-bit text with names in UTF-8 or another 8-bit character set holds
// those bytes in its names, and neither pattern: a plain letter of odd parity (T of TITLE) comes
// before long. The whole list is judged, whatever its format: a list that changes its manner
// after its first lines is read as text, and the marked lines in it end where their marked CR LF
// stands (see IO_IsMarkedLineEnd). The file is left where it was.
bool IO_EighthBitIsAMark(FILE* file) {
  const long at = std::ftell(file);
  if (at < 0) return false;
  bool marked = false;
  bool every_byte_marked = true;
  bool even_parity = true;
  bool read_whole = true;
  unsigned char probe[kMarkProbeChunk];
  for (bool ended = false; !ended && (every_byte_marked || even_parity);) {
    const std::size_t n = std::fread(probe, 1, sizeof probe, file);
    if (n < sizeof probe) {
      read_whole = std::ferror(file) == 0;
      ended = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char b = probe[i];
      if ((b & 0x7F) == 0x1A) {
        ended = true;
        break;
      }
      if (b == 0 || b == '\r' || b == '\n') continue;
      marked = marked || (b & 0x80) != 0;
      every_byte_marked = every_byte_marked && (b & 0x80) != 0;
      even_parity = even_parity && std::popcount(b) % 2 == 0;
    }
  }
  std::clearerr(file);
  if (std::fseek(file, at, SEEK_SET) != 0 || !read_whole) return false;
  return marked && (every_byte_marked || even_parity);
}

int32_t IO_Openedl(EngineState& st, const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  char m[4] = {};
  QUIL_Copy(m, mode);
  if (std::strlen(mode) == 3 && m[2] == 't') m[2] = '\0';
  CloseInfile(st);
  // A list on an RT-11 floppy (classified before) is read through its streams.
  if (st.session.use_rt == 1) {
    st.read.infile = RT_Read_to_stream(st, path);
    if (st.read.infile == nullptr) {
      ERR_Set(st, QERR_FILEOPEN);
      return -1;
    }
    return 0;
  }
  st.read.infile = VOL_OpenList(st, path, m);
  if (st.read.infile == nullptr) {
    ERR_Set(st, QERR_FILEOPEN);
    return -1;
  }
  VOL_BufferStream(st.read.infile, st.read.infile_buffer);
  std::rewind(st.read.infile);
  return 0;
}

// ---------------------------------------------------------------------------
// Detection.
// ---------------------------------------------------------------------------
int16_t UTIL_Getedltype(EngineState& st, FILE* file) {
  st.read.non_standard_edl = 0;
  if (st.session.userSetEdlType != 0) {
    st.session.inedltype = st.session.forced_edltype;
    return st.session.inedltype;
  }
  if (file == nullptr) {
    const Edl* title = st.list.cur_bin != nullptr && st.list.cur_bin->head != nullptr
                           ? st.list.cur_bin->head
                           : st.list.head_rec;
    if (title == nullptr || title->trans_rate < 0 || title->trans_rate > EDL_UNKNOWN)
      return EDL_UNKNOWN;
    return title->trans_rate;
  }
  st.read.bve5000_tc = 0;
  std::rewind(file);
  // Detection reads the names of a list of 7-bit text as its reading does: their 8-bit bytes end
  // no line and not the list.
  st.read.eight_bit_marks = IO_EighthBitIsAMark(file) ? 1 : 0;
  quil::ScopeExit marks_end([&st] { st.read.eight_bit_marks = 1; });
  Scores s;
  bool read_error = false;
  for (;;) {
    if (UTIL_fgets(st, st.read.in_line, IO_LINE_SIZE, file) != 0) {
      if (st.err.errnum == QERR_ENDOFLIST) {
        st.err.errnum = 0;
      } else {
        read_error = true;
      }
      break;
    }
    if (st.read.in_line[0] == '.') break;
    if (s.N + 1 > kDetectLineLimit) break;
    for (int i = 0; i < IO_LINE_SIZE; ++i)
      st.read.in_line[i] = static_cast<char>(st.read.in_line[i] & 0x7F);
    if (st.read.in_line[0] == '\0' || st.read.in_line[0] == 0x0F || st.read.in_line[0] == 0x12) {
      // Control characters lead only Sony lines: they are stepped over as a
      // Sony list's reader does before the line is scored.
      CVT_Handlers(EDL_SONY5000).justify(st, st.read.in_line);
      ++s.K;
    }
    CountPlainLine(st.read.in_line, s);
    ScoreKeywords(st.read.in_line, s);
    if (std::isdigit(static_cast<unsigned char>(st.read.in_line[0])))
      ScoreEventLine(st.read.in_line, s);
    if (s.N > kDetectLineLimit - 1) break;
  }
  st.session.inedltype = read_error ? EDL_UNKNOWN : Decide(st, s);
  return st.session.inedltype;
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
int32_t RepairDupeReelName(EngineState& st) {
  Edl* e = st.list.cur_rec;
  if (e == nullptr || st.session.szDupeReelName[0] == '\0') return 0;
  if (std::strncmp(e->reel_a, e->reel_b, sizeof e->reel_a) != 0) return 0;
  if (UTIL_IsAxOrBl(e->reel_a)) return 0;
  QUIL_Copy(e->reel_b, st.session.szDupeReelName);
  st.read.bDupeReelReplacementMade = 1;
  return 1;
}

int32_t StoreEvent(EngineState& st, char* line) {
  const FormatHandlers& h = CVT_Handlers(st.session.inedltype);
  if (st.list.cur_rec == nullptr) {
    ERR_Set(st, QERR_ENDOFLIST);
    return -1;
  }
  if (h.head_option(st, st.list.cur_rec) == 1) return 0;

  // A line without timecodes must not convert the previous line's ones.
  st.read.tc_string[0] = '\0';
  h.save_tc_marks(st, st.read.tc_string);
  char work[IO_LINE_SIZE];
  QUIL_Copy(work, line);
  h.get_event(st);

  Edl* e = st.list.cur_rec;
  if (st.read.event_num == st.read.last_event) {
    if (h.Is_newedit(st, work) == 0) {
      st.list.cur_rec->flags |= EDL_SIDE_B;
    } else if (st.read.break_func == 1) {
      st.read.break_func = 0;
      return 0;
    } else {
      e = NewRecord(st);
    }
  } else if (!(EDL_IsSplit(st.list.cur_rec->trans_type) && st.list.cur_rec->dur_a <= 0)) {
    e = NewRecord(st);
  }
  if (e == nullptr) return -1;
  st.list.cur_rec = e;

  e->event_num = st.read.event_num;
  h.Get_reelid(st, st.list.cur_rec);
  NameReducedReel(st, st.list.cur_rec);
  const bool side_b = (e->flags & EDL_SIDE_B) != 0;
  if (side_b && !EDL_IsSplit(e->trans_type) &&
      std::strncmp(e->reel_a, e->reel_b, sizeof e->reel_a) == 0 &&
      st.session.szDupeReelName[0] != '\0') {
    char old[9];
    QUIL_Copy(old, e->reel_b);
    if (RepairDupeReelName(st) == 1) {
      char note[96];
      std::snprintf(note, sizeof note,
                    "** ILLEGAL DUPLICATE REEL NAME FOUND: %8s HAS BEEN REPLACED.\r\n", old);
      if (UTIL_CopyNoteToEdit(st, e, note) != 0) ERR_NoBlock(st);
    }
  }

  h.Get_tracks(st, st.list.cur_rec);
  h.Check_fcm(st, st.list.cur_rec);
  h.Get_trans(st, st.list.cur_rec);

  st.read.fcm = TC_Source_mode(st, st.read.fcm);
  // Get_trans may have settled the sides (a key line clears side B).
  const bool b = (e->flags & EDL_SIDE_B) != 0;
  if (b) {
    EDL_SetFcmB(e, st.read.fcm);
  } else {
    EDL_SetFcmA(e, st.read.fcm);
  }

  if (StoreTimecodes(st, e, b) != 0) {
    DropHalfBuiltEvent(st, e);
    return -1;
  }

  if (e->trans_type == EDL_KEY_BG || e->trans_type == EDL_KEY_BG_FADE) e->flags |= EDL_SIDE_B;
  MergeKeyBackground(st, e);

  if (e->ordinal == 0) e->ordinal = st.list.listctr++;
  st.read.last_event = st.read.event_num;
  if (st.read.event_num > st.read.mn_highest_event) st.read.mn_highest_event = st.read.event_num;
  h.tail_option(st, st.list.cur_rec);
  return 0;
}

int32_t ConvertToInternal(EngineState& st, char* line) {
  if (line == nullptr) return -1;
  line[0] = static_cast<char>(line[0] & 0x7F);
  if (std::isdigit(static_cast<unsigned char>(line[0]))) return StoreEvent(st, line);
  if (std::strlen(line) > 83) {
    line[80] = '\r';
    line[81] = '\n';
    line[82] = '\0';
  }
  return CVT_Handlers(st.session.inedltype).note_processor(st, line);
}

int32_t INT_Read_and_convert(EngineState& st) {
  QUIL_LeaveCurrentList(st);
  st.read.next_note = st.read.next_event = st.read.mn_highest_event = st.read.endlist =
      st.read.firstnote = 0;
  st.read.bDupeReelReplacementMade = 0;
  st.read.last_event = 0;
  st.read.break_func = 0;
  st.read.fcm = st.read.rec_fcm = st.session.user_set_fcm;
  st.read.source_out_1 = st.read.source_out_2 = st.read.record_out_1 = st.read.record_out_2 = 0;
  st.read.last_record_in = -1;
  st.list.listctr = 1;
  st.read.passed_over.clear();
  st.read.counted_to = st.read.counted_ends = st.read.counted_open_end = 0;
  st.read.text_list = 1;
  st.read.line_eight_bit = 0;
  // Judged from the bytes in every format: a Sony list is written with parity as a rule, but one
  // written as plain text holds names in UTF-8 like any other list.
  st.read.eight_bit_marks =
      st.read.infile != nullptr && IO_EighthBitIsAMark(st.read.infile) ? 1 : 0;
  st.read.reduced_reels.reset();
  st.read.reduced_plan_cost = {};
  st.read.reduced_plan_from =
      st.read.eight_bit_marks == 0 && st.read.infile != nullptr ? std::ftell(st.read.infile) : -1;
  // Only this read marks its notes: lines read for anything else never do.
  quil::ScopeExit end_of_text([&st] {
    st.read.text_list = st.read.line_eight_bit = 0;
    st.read.eight_bit_marks = 1;
    st.read.line_raw.clear();
    st.read.reduced_reels.reset();
    st.read.reduced_plan_from = -1;
  });
  UTIL_Clear_reel_bitmap(st);
  UTIL_Align_pos(st, st.session.inedltype);

  int bad_timecodes = 0;
  for (;;) {
    if (UTIL_fgets(st, st.read.in_line, IO_LINE_SIZE, st.read.infile) != 0) {
      if (st.err.errnum == QERR_ENDOFLIST) {
        st.err.errnum = 0;
        break;
      }
      if (st.err.errnum == QERR_NOMEMORY) return -1;
      continue;
    }
    st.read.loadfilesize += static_cast<int32_t>(std::strlen(st.read.in_line));
    CVT_Handlers(st.session.inedltype).justify(st, st.read.in_line);
    if (st.read.in_line[0] == '\r' || st.read.in_line[0] == '\n') continue;
    std::memcpy(st.read.editline, st.read.in_line, IO_LINE_SIZE);
    if (ConvertToInternal(st, st.read.editline) != 0) {
      // A skipped line leaves no error behind: the line reader would take it
      // for one of its own and lose a last line without a line end. It is
      // kept among the lines the read passed over, for the caller to tell.
      if (PassOverLine(st, bad_timecodes)) {
        st.err.errnum = 0;
        continue;
      }
      ERR_Refuse_line(st, st.read.infile, st.read.in_line);
      return -1;
    }
    if (st.read.endlist != 0) break;
  }
  if (st.err.errnum != 0) return -1;

  Edl* last = st.list.tail_rec != nullptr ? st.list.tail_rec : UTIL_FindTailRec(st, nullptr);
  if (last != nullptr && last != st.list.head_rec) {
    MarkNumericReel(st, last->reel_a);
    MarkNumericReel(st, last->reel_b);
  }

  CVT_Handlers(st.session.inedltype).end_read(st);
  return 0;
}

int32_t IO_ImportEDL(EngineState& st, const char* path, int32_t default_fcm) {
  QUIL_LeaveCurrentList(st);
  st.session.user_set_fcm = static_cast<int16_t>(default_fcm);
  if (path == nullptr) {
    ERR_Set(st, QERR_NOINPUT);
    return -1;
  }
  ERR_Reading(st, path);
  quil::ScopeExit close_on_exit([&st] { CloseInfile(st); });
  char classify[VOL_MAX_PATH + 1];
  if (std::strlen(path) > VOL_MAX_PATH) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  QUIL_Copy(classify, path);
  if (RT_Classify_file(st, classify) != 0) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  // A list on an RT-11 floppy is read through its streams.
  st.read.infile = st.session.use_rt == 1 ? RT_Read_to_stream(st, path) : OpenForReading(st, path);
  if (st.read.infile == nullptr) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  if (UTIL_CRLF_exist(st.read.infile) == 0) {
    FILE* copy = MakeTempCopy(st.read.infile);
    CloseInfile(st);
    if (copy == nullptr) {
      ERR_Set(st, QERR_FORMAT);
      return -1;
    }
    st.read.infile = copy;
  }
  return IO_Read_infile(st, false);
}

int32_t IO_Read_infile(EngineState& st, bool callers) {
  const int16_t format = UTIL_Getedltype(st, st.read.infile);
  if (IO_Check_detected(st, format) != 0) return -1;
  st.session.notes_follow_edits = EDL_IsSony(format) ? 0 : 1;
  std::rewind(st.read.infile);
  if (INT_Read_and_convert(st) != 0) {
    ERR_Set(st, QERR_READLIST);
    // Nobody holds a half-read list.
    QUIL_LeaveCurrentList(st);
    return -1;
  }
  QUIL_SetCurrentList(st, st.list.head_rec, callers);
  st.list.sorted_edl = 0;
  return 0;
}

int32_t IO_Check_detected(EngineState& st, int16_t format) {
  if (format < 0 || format >= EDL_UNKNOWN) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  if (st.read.non_standard_edl != 0) {
    ERR_Set(st, QERR_NONSTANDARD);
    return -1;
  }
  return 0;
}
