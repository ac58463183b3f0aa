// The place of a refusal: which line of a list file, or which event of a list
// in memory, made the engine refuse the list; and the event lines a read
// passed over. Found only once a line is refused, so reading pays nothing for
// it: the line's number is counted again from the start of the file up to
// where the reader stopped.
#include <sys/stat.h>

#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/reader.h"
#include "edl/engine/volume.h"

namespace {

// The text as the debug text shows it: up to the line end, every character
// that is not printable as '?', at most ERR_PLACE_TEXT of them.
void Sanitize(const char* text, char (&out)[ERR_PLACE_TEXT + 1]) {
  std::size_t n = 0;
  for (; text != nullptr && text[n] != '\0' && n < ERR_PLACE_TEXT; ++n) {
    const auto c = static_cast<unsigned char>(text[n]);
    if (c == '\r' || c == '\n') break;
    out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

// Line ends before `end` bytes of the file, counted as the reader counts
// them: CR, LF, CR LF and LF CR each end one line (with the eighth bit set
// too only where that bit is a mark, and a marked CR LF where it is none, see
// IO_IsMarkedLineEnd). The count goes on from
// where the read's last one stopped (from the start for a place before it).
// The file's position is put back.
int32_t LineEndsBefore(ReadRoom& read, FILE* file, long end) {
  if (end < read.counted_to) read.counted_to = read.counted_ends = read.counted_open_end = 0;
  if (std::fseek(file, read.counted_to, SEEK_SET) != 0) return 0;
  int32_t ends = read.counted_ends;
  int open_end = read.counted_open_end;  // the line end that the other one of a pair would close
  long at = read.counted_to;
  for (; at < end; ++at) {
    const int raw = std::getc(file);
    if (raw == EOF) break;
    const bool marks = read.eight_bit_marks != 0;
    int c = marks ? raw & 0x7F : raw;
    if (raw == 0x8D && !marks) {
      const int next = std::getc(file);
      if (next != EOF) std::ungetc(next, file);
      if (IO_IsMarkedLineEnd(raw, next, marks)) c = '\r';
    } else if (raw == 0x8A && !marks && open_end == '\r') {
      c = '\n';  // closes the marked CR LF (a line end never begins a name's UTF-8 bytes)
    }
    if (c != '\r' && c != '\n') {
      open_end = 0;
    } else if (open_end != 0 && open_end != c) {
      open_end = 0;
    } else {
      ++ends;
      open_end = c;
    }
  }
  read.counted_to = at;
  read.counted_ends = ends;
  read.counted_open_end = open_end;
  std::fseek(file, end, SEEK_SET);
  return ends;
}

// The number of the line just read from file (0 when the file cannot tell):
// a line read with its line end is the last one counted; one that ended with
// the file comes after them.
int32_t NumberOfLineRead(ReadRoom& read, FILE* file, const char* line) {
  const long at = file != nullptr ? std::ftell(file) : -1;
  if (at < 0) return 0;
  const bool ended = line != nullptr && std::strchr(line, '\n') != nullptr;
  return LineEndsBefore(read, file, at) + (ended ? 0 : 1);
}

// Whether two paths name one file: the same path, or one file reached by two paths.
bool SameFile(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The event line at `place` as the reader could not take it: why, with its record times where
// they read.
RefusedLine ReadersRecord(const EngineState& st, const ErrorPlace& place) {
  RefusedLine r = st.read.line_refusal;
  r.place = place;
  r.errnum = st.err.errnum;
  return r;
}

}  // namespace

const ErrorPlace& ERR_Place(EngineState& st) { return st.err.place; }

void ERR_Clear_place(EngineState& st) {
  st.err.place = ErrorPlace{0, -1, ""};
  st.err.refusing_line = RefusedLine{};
  st.err.reading[0] = '\0';
}

void ERR_Reading(EngineState& st, const char* path) {
  QUIL_Copy(st.err.reading, path != nullptr ? path : "");
}

void ERR_Refuse_line(EngineState& st, FILE* file, const char* line) {
  // Memory running out is no fault of any line.
  if (st.err.errnum == QERR_NOMEMORY || st.err.errnum == QERR_NOBLOCK) return;
  ErrorPlace p{0, -1, ""};
  Sanitize(line, p.text);
  p.line = NumberOfLineRead(st.read, file, line);
  st.err.place = p;
  // A line whose timecodes do not read says why, as the lines passed over before it do.
  if (st.err.errnum == QERR_BADTIMECODE) {
    ErrorPlace at = p;
    at.event = st.read.event_num;
    st.err.refusing_line = ReadersRecord(st, at);
  }
  QVCoreDebugText(1, "EDL list %s refused (error %d) at line %d: %s", st.err.reading,
                  static_cast<int>(st.err.errnum), p.line, p.text);
}

void ERR_Refuse_event(EngineState& st, const Edl* e, const char* why) {
  ErrorPlace p{0, e != nullptr ? e->event_num : -1, ""};
  Sanitize(why, p.text);
  st.err.place = p;
  QVCoreDebugText(1, "EDL list refused (error %d) at event %d: %s", static_cast<int>(st.err.errnum),
                  p.event, p.text);
}

void ERR_Pass_over_line(EngineState& st, FILE* file, const char* line) {
  ErrorPlace p{NumberOfLineRead(st.read, file, line), st.read.event_num, ""};
  Sanitize(line, p.text);
  st.read.passed_over.push_back(ReadersRecord(st, p));
}

bool ERR_Refuse_rewrite(EngineState& st, const char* read_from, const char* write_to) {
  if (st.read.passed_over.empty() || !SameFile(read_from, write_to)) return false;
  const RefusedLine& first = st.read.passed_over.front();
  st.err.errnum = QERR_LINESPASSEDOVER;
  st.err.place = first.place;
  QVCoreDebugText(1,
                  "EDL list %s not written over itself: its read passed over %d lines, the first "
                  "at line %d: %s",
                  read_from, static_cast<int>(st.read.passed_over.size()), first.place.line,
                  first.place.text);
  return true;
}
