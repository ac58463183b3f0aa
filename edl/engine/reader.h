// The list reader: opening a list file, deciding its format by scoring its
// first lines, and reading it line by line into a new current list through the
// reading handlers of its format.
#ifndef KAVANTA_EDL_ENGINE_READER_H
#define KAVANTA_EDL_ENGINE_READER_H

#include <cstdint>
#include <cstdio>

#include "edl/engine/quil.h"

struct EngineState;

// Size of the reader's line buffers (in_line, editline).
inline constexpr int32_t IO_LINE_SIZE = 257;

// Lines whose timecodes do not convert that a read skips; one more fails it.
inline constexpr int IO_MAX_BAD_TIMECODE_LINES = 5;

// Opens path into infile (rewound, with a large stdio buffer). A three-letter
// mode ending "t" loses the "t". 0, or -1 with errnum 144 unless one is set.
int32_t IO_Openedl(EngineState& st, const char* path, const char* mode);

// The internal format of the file (0-11), scored from its first lines; sets
// inedltype, non_standard_edl and bve5000_tc. With no file: the format of the
// current list (of the current bin's list when a bin is current). Forced
// detection answers the forced format without looking at anything.
int16_t UTIL_Getedltype(EngineState& st, FILE* file);

// Reads infile in the format inedltype into a new current list; 0 or -1.
int32_t INT_Read_and_convert(EngineState& st);

// One line of at most size - 1 characters, 7-bit, ending CR LF when the file
// had a line end (CR, LF, CR LF and LF CR all count as one; a NUL right after
// a line end is dropped). 0 for a line; -1 at the end of the file (errnum
// 143), at a 0x1A, or when errnum was left set.
int32_t UTIL_fgets(EngineState& st, char* buf, int32_t size, FILE* file);

// Whether the eighth bit of the list read from the file's present position on
// is a mark on 7-bit text (set on every byte, or even parity as Sony lists
// write it), so that 0x8D and 0x8A end its lines and 0x9A ends it. Otherwise
// a byte with that bit set is a character of its line (of a name in UTF-8 or
// another 8-bit character set). The file is left where it was.
bool IO_EighthBitIsAMark(FILE* file);

// Whether a byte read from a list is one of a name's 8-bit characters that
// seven bits would make a control character (a line end, the end mark): only
// where the eighth bit is no mark (`marks` false, see IO_EighthBitIsAMark).
// Every reader of a list leaves such a byte out, so that it ends neither the
// line nor the list.
inline bool IO_IsNameByteLikeAControl(int raw, bool marks) {
  const int c = raw & 0x7F;
  return !marks && (raw & 0x80) != 0 && (c < 0x20 || c == 0x7F);
}

// In a list whose eighth bit is no mark as a whole (`marks` false), the lines written with that
// bit set on every byte (a list that changes its manner after its first lines, or one with a
// byte written without it): 0x8D followed by `next`, the byte after it, ends such a line when
// `next` is 0x8A or a plain LF (as lines with parity end), a pair that no name in UTF-8 holds;
// and 0x9A, the marked end mark, ends the list where it begins a line (`line_start`), where no
// character of UTF-8 begins. Every reader of a list ends its lines there, so that no event line
// after such a line is lost in the one before it.
inline bool IO_IsMarkedLineEnd(int raw, int next, bool marks) {
  return !marks && raw == 0x8D && (next == 0x8A || next == '\n');
}
inline bool IO_IsMarkedEndMark(int raw, bool line_start, bool marks) {
  return !marks && raw == 0x9A && line_start;
}

// Routes one line: event lines to StoreEvent, any other line (cut to 80
// characters plus CR LF when longer than 83) to the format's note processor.
int32_t ConvertToInternal(EngineState& st, char* line);
// Stores one event line into the current list; 0 or -1.
int32_t StoreEvent(EngineState& st, char* line);
// 1 when side B's reel of the current event was replaced by szDupeReelName.
int32_t RepairDupeReelName(EngineState& st);
// 1 when the file's first line end (within 512 characters) is a CR (or 0x8D)
// run followed by LF.
int32_t UTIL_CRLF_exist(FILE* file);

// The engine-internal import: like Quil_ImportEDL without its own error frame,
// leaving the list read as the (engine-owned) current list, and reading a file
// without CR LF line ends through a CR LF copy that is removed on every exit.
int32_t IO_ImportEDL(EngineState& st, const char* path, int32_t default_fcm);

// Detects the format of the open infile, rewinds it and reads it into a new
// current list: the caller's when callers is true, else the engine's own.
// 0; or -1 with the detection's error (140, 147) or 135, and no list current.
int32_t IO_Read_infile(EngineState& st, bool callers);

// After detection: 0 when a list of this format can be read; else -1 with
// errnum 140 (unknown format) or 147 (a non-standard list).
int32_t IO_Check_detected(EngineState& st, int16_t format);

#endif  // KAVANTA_EDL_ENGINE_READER_H
