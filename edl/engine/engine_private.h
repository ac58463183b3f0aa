// Private interface of the EDL translation engine: format numbers, the error
// model and its out-of-memory exit, record allocation and release. What the
// engine keeps between its steps is in its state (engine_state.h). Every
// engine module includes this header.
#ifndef KAVANTA_EDL_ENGINE_ENGINE_PRIVATE_H
#define KAVANTA_EDL_ENGINE_ENGINE_PRIVATE_H

#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "edl/engine/quil.h"
#include "host/QVCore.h"
#include "platform/core/kvcore.h"

struct EngineState;

// ---------------------------------------------------------------------------
// Internal format numbers (int_Edltype): the index of every handler table.
// ---------------------------------------------------------------------------
using int_Edltype = int16_t;
inline constexpr int_Edltype EDL_CMX340 = 0;
inline constexpr int_Edltype EDL_CMX3600 = 1;
inline constexpr int_Edltype EDL_RESERVED = 2;  // CMX writers, no readers
inline constexpr int_Edltype EDL_GVG1 = 3;
inline constexpr int_Edltype EDL_GVG2 = 4;
inline constexpr int_Edltype EDL_SONY900 = 5;
inline constexpr int_Edltype EDL_SONY910 = 6;
inline constexpr int_Edltype EDL_SONY5000 = 7;
inline constexpr int_Edltype EDL_SONY9000 = 8;
inline constexpr int_Edltype EDL_SONY9000PLUS = 9;
inline constexpr int_Edltype EDL_SONY9100 = 10;
inline constexpr int_Edltype EDL_UNKNOWN = 11;
// Rows of every per-format handler table.
inline constexpr std::size_t EDL_FORMAT_ROWS = 11;

inline bool EDL_IsCmx(int f) { return f >= EDL_CMX340 && f <= EDL_RESERVED; }
inline bool EDL_IsGvg(int f) { return f == EDL_GVG1 || f == EDL_GVG2; }
inline bool EDL_IsSony(int f) { return f >= EDL_SONY900 && f <= EDL_SONY9100; }

// Names of the public formats, each a 19-character field padded to 17.
inline constexpr int edltype_cnt = 10;
extern const char edltypes[edltype_cnt][19];
extern const char* const edltype[edltype_cnt + 1];

// Public (0-11) to internal and back.
int_Edltype UTIL_PublicToInternal(int32_t public_format);  // 0-11; others answer 11
int ConvertQuilDataStructToEdltype(int internal);
int UTIL_ConvertQuilDataStructToEdltype(int internal);
void UTIL_Mod_edltypes(EngineState& st, int16_t public_format);
int16_t UTIL_overrideEdlType(EngineState& st, int32_t public_format);

// ---------------------------------------------------------------------------
// Error model.
// errnum (the selected state's err.errnum) holds the error number of the
// running public call. Memory exhaustion
// inside a public call leaves through ERR_Nomemory, which throws
// EngineMemoryExit; the outermost public call's frame (QUIL_PublicFrame)
// catches it and answers its failure value. A public call made from inside
// another one rethrows, so the outer frame stays in force.
// ---------------------------------------------------------------------------
struct EngineMemoryExit {};

// Sets errnum only when no deeper step set one already.
void ERR_Set(EngineState& st, int16_t number);

// The out-of-memory exit. Throws EngineMemoryExit, except while list parts
// are combined (clear_on_memerror 0), when it returns once.
void ERR_Nomemory(EngineState& st);
// Sets errnum (8) and takes the out-of-memory exit.
void ERR_NoBlock(EngineState& st);

// Where the engine refused a list (ErrorPlace, quil.h): the error number
// stays the answer; the place is told beside it in the debug text and to a
// caller that asks (Quil_GetErrorPlace).
// The place of the last refusal of the running public call (none named when
// it refused nothing, or nothing that has a place).
const ErrorPlace& ERR_Place(EngineState& st);
// A fresh call starts with no place.
void ERR_Clear_place(EngineState& st);
// The list file being read, named with a refusal of one of its lines.
void ERR_Reading(EngineState& st, const char* path);
// The line just read from file (its text as read, with its line end) made the
// read fail: its number, counted from the start of the file to the reading
// position, and its first characters become the place, told with errnum and
// the list file's path. A line whose timecodes do not read is also kept as the
// refusing line, with why (Quil_GetRefusingLine).
void ERR_Refuse_line(EngineState& st, FILE* file, const char* line);
// An event of a list in memory makes the list refused: its number and why.
void ERR_Refuse_event(EngineState& st, const Edl* e, const char* why);
// The line just read from file (as ERR_Refuse_line takes it) is passed over
// and the read goes on: it is kept, with the why and record times its reading
// left in the read's line_refusal, among the read's refused lines.
void ERR_Pass_over_line(EngineState& st, FILE* file, const char* line);
// A list just read from `read_from` is to be written to `write_to`: when that is the same file
// and the read passed over event lines, the write would drop them without a word. Then errnum
// is QERR_LINESPASSEDOVER, the first of those lines is the place, and the answer is true: the
// caller writes nothing.
bool ERR_Refuse_rewrite(EngineState& st, const char* read_from, const char* write_to);

// A public call's frame is entered (answering whether it is the outermost
// one, which starts with no place) and left; memory the C++ library could
// not give leaves errnum 2 (QERR_NOMEMORY).
bool QUIL_EnterFrame();
void QUIL_LeaveFrame();
void QUIL_FrameOutOfMemory();

template <typename Result, typename Body>
Result QUIL_PublicFrame(Result failure, Body&& body) {
  const bool outermost = QUIL_EnterFrame();
  try {
    Result r = body();
    QUIL_LeaveFrame();
    return r;
  } catch (const EngineMemoryExit&) {
    QUIL_LeaveFrame();
    if (!outermost) throw;
    return failure;
  } catch (const std::bad_alloc&) {
    QUIL_LeaveFrame();
    if (!outermost) throw;
    QUIL_FrameOutOfMemory();
    return failure;
  }
}

namespace quil {

// Runs a cleanup when its scope ends, also when the engine's out-of-memory
// exit passes through it: the files, flags and working lists a public call
// takes are put back on every way out.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

}  // namespace quil

// ---------------------------------------------------------------------------
// Records: zero-filled host memory blocks. Events (tracks separated into
// events of their own among them) and notes, which a list holds by the
// thousand, are slots of shared blocks instead (record_pool.cpp): a list
// read or cleaned takes a host block per few hundred of them, not one
// each. A block is released with the last of its records, so no block
// outlives the lists that used it.
// ---------------------------------------------------------------------------
enum QUIL_RecordPool : int { QUIL_POOL_EVENTS = 0, QUIL_POOL_NOTES = 1, QUIL_POOL_NONE = -1 };
template <typename T>
inline constexpr int QUIL_PoolOf = QUIL_POOL_NONE;
template <>
inline constexpr int QUIL_PoolOf<Edl> = QUIL_POOL_EVENTS;
template <>
inline constexpr int QUIL_PoolOf<Edl_note> = QUIL_POOL_NOTES;

// A zero-filled slot of `size` bytes from a pool; none when no block can be
// made. Released with QUIL_PoolRelease of the same pool, which also takes
// a record that is a host block of its own (a list its caller built).
void* QUIL_PoolTake(int pool, std::size_t size);
void QUIL_PoolRelease(int pool, void* slot);
// Frees the memory the pools keep of released blocks for the next list (and
// the kept scratch piece): at the engine's end, before the code holding the
// pools may be unloaded.
void QUIL_PoolFreeKept();
// Scratch memory of at least `bytes`, not cleared, for a build that is made
// and dropped whole many times (the sort index); `held` gets how much it
// is, which QUIL_GiveScratch takes back with it. One piece (up to 8 MB) is
// kept between uses. None when the system has no room.
void* QUIL_TakeScratch(std::size_t bytes, std::size_t* held);
void QUIL_GiveScratch(void* mem, std::size_t held);

template <typename T>
T* QUIL_NewRecord() {
  void* block = QUIL_PoolOf<T> != QUIL_POOL_NONE ? QUIL_PoolTake(QUIL_PoolOf<T>, sizeof(T))
                                                 : QVMemoryPtrCreate(sizeof(T), nullptr, 1, 0, -1);
  if (block == nullptr) return nullptr;
  return new (block) T{};
}
// Same, but out of memory takes the exit (errnum 8, then 2).
template <typename T>
T* QUIL_NewRecordOrExit(EngineState& st) {
  T* r = QUIL_NewRecord<T>();
  if (r == nullptr) ERR_NoBlock(st);
  return r;
}
inline void QUIL_FreeRecord(void* record) { QVMemoryPtrRelease(record); }
// Events and notes go back to their pools.
inline void QUIL_FreeRecord(Edl* event) {
  if (event != nullptr) QUIL_PoolRelease(QUIL_POOL_EVENTS, event);
}
inline void QUIL_FreeRecord(Edl_note* note) {
  if (note != nullptr) QUIL_PoolRelease(QUIL_POOL_NOTES, note);
}

// Bounded, always-terminated copy into a fixed field of `size` bytes (cut to fit).
inline void QUIL_Copy(char* dst, std::size_t size, const char* src) {
  kv::core::CopyToField(dst, size, src);
}
template <std::size_t N>
inline void QUIL_Copy(char (&dst)[N], const char* src) {
  kv::core::CopyToField(dst, N, src);
}

// ---------------------------------------------------------------------------
// Module: error model and format numbers (engine_core.cpp)
// ---------------------------------------------------------------------------
// The video standards sys_standard holds (Quil_SetSystemStandard refuses any
// other number); the timecode mode of each is in the timecode module's table.
enum VideoStandard : int16_t {
  STANDARD_NTSC = 0,  // 30 frames, drop or non-drop frame
  STANDARD_PAL = 1,   // 25 frames
  STANDARD_FILM = 2,  // 24 frames
  STANDARD_60P = 3,   // 60 frames
  STANDARD_60I = 4,   // 60 fields, the second field of a frame marked '*'
};
inline constexpr int VIDEO_STANDARD_COUNT = 5;

// Tracked allocations.
struct AllocNode {
  void* block;
  uint8_t freed;
  AllocNode* next;
};

void UTIL_Free_last_event_alloc(EngineState& st);
void UTIL_Release_OneEdit(EngineState& st, Edl* ev);
void UTIL_Release_mem(EngineState& st, Edl* list);
void UTIL_Release_bins(EngineState& st);
int UTIL_AddAlloc(EngineState& st, void* block);
void* UTIL_Calloc(EngineState& st, std::size_t count, std::size_t size);
void UTIL_Free(EngineState& st, void* block);
void UTIL_Release_allocs(EngineState& st);  // frees every tracked block and node
// Everything the engine holds is released: the current list and the bins,
// listings and catalogue, reel bitmap, labels, GPI tags and the tracked
// allocations. Quil_Exit runs it inside its public frame.
void QUIL_Engine_exit(EngineState& st);
void INT_ChangeDupeReelName(EngineState& st, const char* name);

// ---------------------------------------------------------------------------
// Module: event list model (edl_list.cpp)
// ---------------------------------------------------------------------------
Edl* Add_event(EngineState& st);
// The list's current record: the event the reader is filling (Add_event
// makes the event it appends current), and the one the entries below that
// take no event work on. Code handed an event works on that event instead.
Edl* INT_Current_record(EngineState& st);
Edl_note* Add_note(EngineState& st, Edl* ev);
Edl_note* Add_note(EngineState& st);  // of the current record
Edl_ext* INT_Add_extension(EngineState& st, Edl* ev);
Edl_ext* INT_Add_extension(EngineState& st);  // of the current record
Edl_bin* INT_Add_bin(EngineState& st);
void INT_Insert_event(Edl* after, Edl* ev);
void INT_Delete_event(Edl* ev);
Edl* UTIL_Insert_event(EngineState& st, Edl* after, Edl* ev);
void UTIL_Delete_event(EngineState& st, Edl* ev);
Edl* UTIL_FindTailRec(EngineState& st, Edl* ev);
bool UTIL_IsSingleEditEdl(const Edl* title);
int32_t UTIL_Check_event_count(EngineState& st, const Edl* title);  // 0, or -1 with errnum 148
int32_t UTIL_Edit_in(const Edl* e);
int32_t UTIL_Edit_out(const Edl* e);
int32_t UTIL_Source_in_1(const Edl* e);
int32_t UTIL_Source_out_1(const Edl* e);
int32_t UTIL_Source_in_2(const Edl* e);
int32_t UTIL_Source_out_2(const Edl* e);
void UTIL_Update_record_marks(EngineState& st, Edl* ev, int32_t offset);
// Stores a note's text so that it ends CR LF (added when missing).
void QUIL_StoreNote(Edl_note* note, const char* text);
int UTIL_Note_is_duplicate(const Edl* ev, const char* text);
// What the channel note of an event read on numbered channels the list holds
// no track bits for carries before the code ("(TRACK CODE A7)").
inline constexpr char UTIL_kTrackCodeMark[] = "(TRACK CODE ";
// How a note that keeps a reel's full name begins; the reel as the list's
// line carries it and a ':' follow, then the full name.
inline constexpr char UTIL_kLongReelNote[] = "* LONG REEL NAME OF ";
// The numbered channel (1 to 99) of an event without track bits, from its
// channel note; 0 for an event with track bits or without such a note. Events
// on different numbered channels are on different tracks: cleaning must not
// trim one with another.
int32_t UTIL_Noted_channel(const Edl* ev);
int UTIL_CopyNoteToEdit(EngineState& st, Edl* ev, const char* text);
int UTIL_MergeNotes(EngineState& st, Edl* dst, const Edl* src);
char* UTIL_RemoveTailDelimiter(char* text);
// The mode of the first event that uses the reel; ev's record mode when none does.
int32_t UTIL_Scan_for_fcm(EngineState& st, const Edl* ev, const char* reel);
int32_t UTIL_Scan_for_fcm(EngineState& st, const char* reel);  // ev: the current record
int32_t UTIL_Reel_fcm(EngineState& st, const char* reel);
const char* UTIL_Fps_to_percent(EngineState& st, const dtdata* rec);
void UTIL_Change_transition(EngineState& st, const char* first, const char* second);
dtdata* UTIL_GetDupeReelDt(Edl* ev, int which);
int DeleteDtRecord(Edl* ev, dtdata* rec);
void InsertDtRecord(EngineState& st, Edl* ev, dtdata* rec);
int UTIL_MoveDtRec(EngineState& st, Edl* dst, Edl* src, dtdata* rec);
int UTIL_CheckAndAddDummyDtRecord(EngineState& st, Edl* ev);

// ---------------------------------------------------------------------------
// Output line nodes and the event text buffer (lines.cpp)
// ---------------------------------------------------------------------------
struct OutLine {
  char text[260];
  OutLine* next;
};

char* IO_Add_node(EngineState& st);  // out of memory: errnum 8 and the exit
char* IO_Build_buffer(EngineState& st, int16_t lines);
// Gives the line nodes of the event being built back for the next event.
void IO_Release_nodes(EngineState& st);
// Frees the nodes given back (IO_Release_nodes).
void IO_Release_spare_lines(EngineState& st);
// Frees the output buffer and every line node.
void IO_Release_out_buff(EngineState& st);
int16_t UTIL_Strnlen(const char* line);
// Writes an event's text as a list file of the target holds it: a lone LF
// gets its CR; for a target whose lines carry parity (LINE_PARITY) the CR is
// 0x8D, 0x0F follows the LF and every character carries even parity.
// Answers 0, or -1 when the stream reports an error.
int32_t IO_Put_text(FILE* file, const char* text, int32_t length, int_Edltype target);
int16_t IO_Setparity(int16_t ch);
int UTIL_Check_audio34(EngineState& st, const Edl* ev, int16_t column);

// ---------------------------------------------------------------------------
// Module: event-line assembly and column tables (lines.cpp)
// ---------------------------------------------------------------------------
void UTIL_Align_pos(EngineState& st, int16_t format);
char* PROC_Assemble_edit_line(EngineState& st, Edl* e, int16_t side);
// For a target whose timecodes all read in one mode (LINE_ONE_MODE): a 30-frame
// source in (`*frames` in `*mode`) of the other 30-frame mode than the event's
// record mode becomes the count of the same timecode text in the record mode,
// so that the source and record lengths of a line agree as the list is read.
// Other targets, modes and standards leave both as they are.
void LINE_Source_in_record_mode(EngineState& st, const Edl* e, int32_t* frames, int32_t* mode);

// ---------------------------------------------------------------------------
// A fresh state.
// ---------------------------------------------------------------------------
// Releases everything the selected state holds, then makes it a fresh
// (value-initialised) state; the RT-11 layer's attached disk images go too.
void QUIL_ResetState(EngineState& st);
// Makes st a fresh state (what a new one is): value-initialised, with the
// CMX 340 columns; it must hold nothing.
void QUIL_FreshState(EngineState& st);
// Releases everything the selected state holds (its lists, files, indexes).
void QUIL_ReleaseState(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_ENGINE_PRIVATE_H
