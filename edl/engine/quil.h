// Public interface of the EDL translation engine: the records that cross between
// the engine and its callers (the EDL plug-in, outside programs) and the Quil_
// calls. Everything else of the engine is private (engine_private.h).
#ifndef KAVANTA_EDL_ENGINE_QUIL_H
#define KAVANTA_EDL_ENGINE_QUIL_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Format numbers at the interface (public numbers; the engine works internally
// with its own numbering, see engine_private.h).
// ---------------------------------------------------------------------------
inline constexpr int32_t QUIL_SONY900 = 0;
inline constexpr int32_t QUIL_SONY910 = 1;
inline constexpr int32_t QUIL_SONY5000 = 2;
inline constexpr int32_t QUIL_SONY9000 = 3;
inline constexpr int32_t QUIL_SONY9000PLUS = 4;
inline constexpr int32_t QUIL_SONY9100 = 5;
inline constexpr int32_t QUIL_CMX340 = 6;
inline constexpr int32_t QUIL_CMX3600 = 7;
inline constexpr int32_t QUIL_GVG1 = 8;
inline constexpr int32_t QUIL_GVG2 = 9;
inline constexpr int32_t QUIL_RESERVED = 10;
inline constexpr int32_t QUIL_UNKNOWN = 11;

// ---------------------------------------------------------------------------
// Error numbers left in the engine's error number (Quil_GetErrorNumber).
// ---------------------------------------------------------------------------
inline constexpr int16_t QERR_NONE = 0;
inline constexpr int16_t QERR_NOMEMORY = 2;        // memory ran out (out-of-memory exit)
inline constexpr int16_t QERR_NOINPUT = 3;         // neither a path nor a list; missing trace part
inline constexpr int16_t QERR_NOBLOCK = 8;         // a record or buffer cannot be made
inline constexpr int16_t QERR_CREATE = 23;         // cleaning or tracing output cannot be created
inline constexpr int16_t QERR_OPENLIST = 24;       // a list file cannot be opened
inline constexpr int16_t QERR_CLOSE = 52;          // closing a written list failed (disk full)
inline constexpr int16_t QERR_BADFCM = 100;        // default frame-code mode above 1
inline constexpr int16_t QERR_BADSTANDARD = 101;   // video standard not 0-4
inline constexpr int16_t QERR_BADTIMECODE = 104;   // an event line's timecode does not convert
inline constexpr int16_t QERR_RTUNREADABLE = 126;  // volume not readable
inline constexpr int16_t QERR_WRITE = 127;         // a write failed
inline constexpr int16_t QERR_READLIST = 135;      // reading/converting failed; no parts to trace
inline constexpr int16_t QERR_PARTMISSING = 136;   // a part of a multi-part list is missing
inline constexpr int16_t QERR_MIXEDFORMATS = 138;  // parts of different formats
inline constexpr int16_t QERR_FORMAT = 140;        // unknown or unsupported format, unusable path
inline constexpr int16_t QERR_FILEWRITE = 142;     // writing to a file failed
inline constexpr int16_t QERR_ENDOFLIST = 143;     // end of file or read error
inline constexpr int16_t QERR_FILEOPEN = 144;      // a file cannot be opened
inline constexpr int16_t QERR_RTUNUSABLE = 145;    // volume cannot be used
inline constexpr int16_t QERR_DESTVOLUME = 146;    // destination volume cannot be written
inline constexpr int16_t QERR_NONSTANDARD = 147;  // non-standard list, or duplicate-reel transition
inline constexpr int16_t QERR_TOOMANYEVENTS =
    148;                                     // more events than the format (or the engine) allows
inline constexpr int16_t QERR_CRONLY = 149;  // reserved: lines end CR only
inline constexpr int16_t QERR_LFONLY = 150;  // reserved: lines end LF only
inline constexpr int16_t QERR_NOLINEEND = 151;  // reserved: no line ends
inline constexpr int16_t QERR_CATALOG = 152;    // the volume catalogue cannot be built
// A written list passed the size the system lets the process write.
inline constexpr int16_t QERR_FILETOOLARGE = 153;
// A reel the format cannot carry needs a number, and every number up to the
// format's reel limit is taken (Quil_ReelNumberShortage tells the counts).
inline constexpr int16_t QERR_NOREELNUMBER = 154;
// An event line whose timecodes read but whose record out comes before its record in: the line is
// passed over (told among the refused lines) and never fails a read.
inline constexpr int16_t QERR_ENDSBEFORESTART = 155;
// A list was to be written over the file it was read from, and its read passed over event lines
// (Quil_GetRefusedLines tells them, Quil_GetErrorPlace the first): the list written would no
// longer hold them, so nothing is written and the file stays as it was.
inline constexpr int16_t QERR_LINESPASSEDOVER = 156;
// The record times of a list pass midnight so often that they can no longer be counted on past
// it: the event line where the count would overflow is refused (Quil_GetErrorPlace).
inline constexpr int16_t QERR_PASTMIDNIGHT = 157;

// Event numbers and ordinals are 16-bit: no list holds more events than this.
inline constexpr int32_t QUIL_MAX_LIST_EVENTS = 32767;

// ---------------------------------------------------------------------------
// Event records. All are zero-filled host memory blocks (QVMemoryPtrCreate).
// ---------------------------------------------------------------------------
struct Edl_note;
struct Edl_ext;
struct Leafnode;

// One speed change or dynamic-tracking entry.
struct dtdata {
  char line[83];        // option line as read (with its line end); empty when built by a caller
  char reel[9];         // reel whose play speed is set
  int16_t speed_fps;    // whole frames per second, negative in reverse
  int8_t speed_tenths;  // tenths of a frame per second, with the sign of the speed
  uint8_t absolute;     // 1: trigger is an absolute timecode, 0: an offset
  uint32_t flags;       // DT_* bits below
  int32_t trigger;      // trigger point in frames, signed
  dtdata* next;
};
inline constexpr uint32_t DT_MASTER = 1u << 31;    // trigger counts on the record side
inline constexpr uint32_t DT_FROM_IN = 1u << 30;   // offset from the in point (else out point)
inline constexpr uint32_t DT_TRIG_FCM_SHIFT = 28;  // frame-code mode of the trigger (2 bits)
inline constexpr uint32_t DT_TRIG_FCM_MASK = 3u << 28;
inline constexpr uint32_t DT_SAME_REEL_B = 1u << 27;  // side B of a one-reel transition

// Variable-speed record.
struct vdtdata {
  char line[88];
  vdtdata* next;
};

// One slaved machine.
struct slave {
  char line[133];  // option line as read; empty in the second record of a line
  char master_reel[9];
  char reel[9];
  uint8_t absolute;  // 1: offset is an absolute source timecode, 0: a sync offset
  int8_t reel_fcm;   // frame-code mode of the slaved reel
  int32_t offset;    // frames, signed
  slave* next;
};

// Learned-data record (CMX); GVG learned data uses the long line form.
struct ldata {
  char line[88];
  ldata* next;
};
struct lldata {
  char line[512];
  lldata* next;
};

// One general-purpose-interface trigger.
struct gpi {
  char line[115];
  char tag[9];     // CMX at most 6 characters, GVG at most 3
  int32_t offset;  // frames from the event's record in, signed
  uint8_t pulse;   // 1 = pulse
  uint8_t off;     // 1 = switch off; pulse 0 and off 0 = switch on
  uint8_t pulse_count;
  gpi* next;
};

// One switcher memory recall.
struct smem {
  char line[83];
  uint8_t register_a;
  uint8_t register_b;
  uint8_t absolute;  // 1: time is an absolute timecode
  uint8_t from_in;   // 1: time counts from the in point, 0: from the out point
  int32_t time;      // frames
  smem* next;
};

// Format extension. The short form serves the CMX and GVG formats; the Sony
// formats use the long form, which begins with the same six list heads.
struct Edl_ext {
  dtdata* dtdata_head;    // speed and dynamic tracking
  vdtdata* vdtdata_head;  // variable speed
  slave* slave_head;      // master/slave
  ldata* ldata_head;      // learned data (GVG lists: lldata records)
  gpi* gpi_head;          // GPI triggers
  smem* smem_head;        // switcher memory
};
struct Edl_ext_long {
  Edl_ext heads;
  int32_t key_level;
  int32_t key_io_number;
  uint8_t split_video_based;
  int32_t split_offset;
  char* option_notes;  // host block holding the event's "SPLIT-" lines
  char mode_a[4];
  char mode_b[4];
};

// One note line.
struct Edl_note {
  char text[88];  // at most 87 characters, ending CR LF
  Edl_note* next;
  // 1 when the line of a text list it was read from held characters beyond 7-bit text, which
  // the text holds reduced to 7 bits.
  uint8_t eight_bit;
};

// One event; the first record of a list is its title record.
struct Edl {
  int16_t event_num;
  char reel_a[9];
  char reel_b[9];
  char orig_reel_a[9];
  char orig_reel_b[9];
  int16_t trans_type;  // EDL_CUT ... (below); 1-9999 wipe pattern number
  int16_t trans_rate;  // frames; in the title record the internal format read
  int32_t src_in_a;
  int32_t rec_in_a;
  int32_t dur_a;
  int32_t src_in_b;
  int32_t rec_in_b;
  int32_t dur_b;
  int32_t delay;
  uint32_t flags;  // EDL_* bits below
  int32_t record_fcm;
  Edl_ext* ext;
  int16_t ordinal;
  Edl* prev;
  Edl* next;
  Edl* overflow;  // title record only: events cut off at the format's limit
  Edl_note* first_note;
  Edl_note* last_note;
  // Source frames that a side's out lies beyond its in plus its length (side A, side B): a
  // source whose timecode counts its labels at another rate than the list's record names its
  // out by the frame shown at that edge, which a count of record frames does not reach. 0 for
  // every event the engine reads, and wherever the source runs with the record.
  int32_t src_extra_a;
  int32_t src_extra_b;
};

// Event flags.
inline constexpr uint32_t EDL_DELETED = 1u << 31;
inline constexpr uint32_t EDL_SIDE_B = 1u << 30;
inline constexpr uint32_t EDL_FCM_A_SHIFT = 26;
inline constexpr uint32_t EDL_FCM_A_MASK = 0xFu << 26;
inline constexpr uint32_t EDL_FCM_B_SHIFT = 22;
inline constexpr uint32_t EDL_FCM_B_MASK = 0xFu << 22;
inline constexpr uint32_t EDL_TRACK_V = 1u << 19;
inline constexpr uint32_t EDL_TRACK_A1 = 1u << 18;
inline constexpr uint32_t EDL_TRACK_A2 = 1u << 17;
inline constexpr uint32_t EDL_TRACK_A3 = 1u << 16;
inline constexpr uint32_t EDL_TRACK_A4 = 1u << 15;
inline constexpr uint32_t EDL_HAS_RATE = 1u << 14;
inline constexpr uint32_t EDL_PREREAD_EDIT = 1u << 12;
inline constexpr uint32_t EDL_RECORDED = 1u << 11;
inline constexpr uint32_t EDL_SHARED = 1u << 10;
// Set by the list reader: the reel field of side A (B) held characters beyond 7-bit text, which
// the reel's name holds reduced to 7 bits (with a suffix "_2", "_3", ... where that would have
// made it the name of another reel of the list).
inline constexpr uint32_t EDL_REEL_A_REDUCED = 1u << 9;
inline constexpr uint32_t EDL_REEL_B_REDUCED = 1u << 8;

// Frame-code modes.
inline constexpr int32_t FCM_DROP = 0;
inline constexpr int32_t FCM_NONDROP = 1;
inline constexpr int32_t FCM_PAL = 3;
inline constexpr int32_t FCM_FILM = 9;
inline constexpr int32_t FCM_60P = 10;
inline constexpr int32_t FCM_60I = 11;

// Transition codes.
inline constexpr int16_t EDL_CUT = 0;
inline constexpr int16_t EDL_DISSOLVE = 10000;
inline constexpr int16_t EDL_KEY_BG = 10001;
inline constexpr int16_t EDL_KEY_BG_FADE = 10002;
inline constexpr int16_t EDL_KEY_OUT = 10003;
inline constexpr int16_t EDL_KEY_OUT_FADE = 10004;
inline constexpr int16_t EDL_AUDIO_SPLIT = 10005;
inline constexpr int16_t EDL_VIDEO_SPLIT = 10006;
// Wipe pattern 000, which lists of some systems write: a wipe with its
// incoming side like any other (code 0 would make it a cut), written back
// with the number 000.
inline constexpr int16_t EDL_WIPE_ZERO = 10007;

inline bool EDL_IsSplit(int16_t type) { return type == EDL_AUDIO_SPLIT || type == EDL_VIDEO_SPLIT; }

// Frame-code-mode fields of the flags word.
inline int32_t EDL_GetFcmA(const Edl* e) {
  return static_cast<int32_t>((e->flags & EDL_FCM_A_MASK) >> EDL_FCM_A_SHIFT);
}
inline int32_t EDL_GetFcmB(const Edl* e) {
  return static_cast<int32_t>((e->flags & EDL_FCM_B_MASK) >> EDL_FCM_B_SHIFT);
}
inline void EDL_SetFcmA(Edl* e, int32_t fcm) {
  e->flags =
      (e->flags & ~EDL_FCM_A_MASK) | ((static_cast<uint32_t>(fcm) & 0xFu) << EDL_FCM_A_SHIFT);
}
inline void EDL_SetFcmB(Edl* e, int32_t fcm) {
  e->flags =
      (e->flags & ~EDL_FCM_B_MASK) | ((static_cast<uint32_t>(fcm) & 0xFu) << EDL_FCM_B_SHIFT);
}

// One list of a multi-list operation.
struct Edl_bin {
  Edl* head;
  Edl* cur;
  uint8_t index_kind;  // 0 none, 1 record order, 2 event order, 3 reel order
  uint8_t index_ready;
  Leafnode* head_leaf;
  Leafnode* cur_leaf;
  Edl* saved_cur;
  uint8_t part_num;
  char name[83];
  Edl_bin* prev;
  Edl_bin* next;
};

// One B-reel list made by duplicate-reel resolution (the caller owns it).
struct BreelListNode {
  Edl* list;
  char name[12];
  int32_t bin_number;
  BreelListNode* next;
};

// The caller's settings of duplicate-reel resolution.
struct ResCfg {
  uint8_t method;  // 0 preread, 1 B-reel lists, 2 B-reel lists + conform, 3 comment
  char reel_name[9];
  BreelListNode* extra_lists;  // out
  int32_t extra_list_count;    // out
  int16_t sort_mode;
  char* out_path;
  char breel_record_start[12];
  int32_t note_style;
  uint8_t track_v, track_a1, track_a2, track_a3, track_a4;
  uint8_t add_notes;
  char comment_prefix[255];
  char comment_suffix[255];
};

// The engine's clean configuration: the caller hands the 22 bytes in this order.
struct ctconfig {
  uint8_t rejoin;
  uint8_t clean_order;
  uint8_t final_order;
  uint8_t link_preread;
  char preread_reel[7];
  uint8_t unused1[2];
  uint8_t cut_rule;
  uint8_t tag_six_char_names;
  uint8_t tag_char;
  uint8_t unused2[2];
  uint8_t keep_learn_data;
  uint8_t keep_gpi;
  uint8_t renumber;
  uint8_t unused3;
};
static_assert(sizeof(ctconfig) == 22, "the clean configuration is 22 bytes");

// ---------------------------------------------------------------------------
// Public calls. Each answers 0, or -1 with the error number left for
// Quil_GetErrorNumber.
// ---------------------------------------------------------------------------
int32_t Quil_SetSystemStandard(int32_t standard);
// Whether the lists read from now on count their record times on past midnight (on: an event
// whose record out comes before its record in by less than half a day runs over midnight, and
// the events after it follow on the next day), or pass over such an event as one that ends
// before it starts (off, the default: a list read back after it was written must read as the
// times it was written with). Always 0.
int32_t Quil_SetRecordTimesPastMidnight(int32_t on);
int32_t Quil_ReleaseEDLMemory(Edl** list);
int16_t Quil_GetErrorNumber();
// After a refusal with QERR_NOREELNUMBER: the reels of the list refused and
// the most reels its format can number; 0, or -1 when the last failure was
// another.
int32_t Quil_ReelNumberShortage(int32_t* reels, int32_t* limit);
const char* Quil_Ver();
int16_t Quil_OverrideEdlType(int32_t public_format);
int32_t Quil_DupeReelReplacement(const char* name);
int32_t Quil_Exit();

// Where the engine refused a list, so that a user can find the place: the
// line of the list file it stopped at, or the event of a list in memory, and
// the line's first characters (or what is wrong with the event).
inline constexpr std::size_t ERR_PLACE_TEXT = 40;
struct ErrorPlace {
  int32_t line;                   // from 1; 0 when no line is named
  int32_t event;                  // the event number when an event is named; -1 when none is
  char text[ERR_PLACE_TEXT + 1];  // printable characters only, without the line end
};
// The place of the refusal that made the last public call fail, copied to
// *place: 0, or -1 when that call refused nothing that has a place. Asked
// before any other public call, which forgets it.
int32_t Quil_GetErrorPlace(ErrorPlace* place);

// An event line the reader passed over and read on without: a list is read
// even when a few of its event lines cannot be (and whatever the number of its
// events that end before they start), and its reader is told which.
inline constexpr std::size_t QUIL_REFUSAL_WHY = 63;
struct RefusedLine {
  ErrorPlace place;                // its line, its event number (-1 unread), its characters
  int16_t errnum;                  // why, as an error number (QERR_BADTIMECODE, or
                                   //   QERR_ENDSBEFORESTART for an event that ends early)
  char why[QUIL_REFUSAL_WHY + 1];  // what is wrong with it, e.g. "SOURCE OUT 01:00:99:00 IS
                                   //   NOT A TIMECODE"
  int32_t record_in;               // frames, at the list's record mode; -1 when it does not read
  int32_t record_out;              // likewise
};
// The event lines the last read of a list passed over, in file order: their
// count, and through lines_out the records, valid until the next read.
int32_t Quil_GetRefusedLines(const RefusedLine** lines_out);
// The event line whose timecodes do not read that made the last public call's read fail, the
// one past the lines a read passes over, told as a passed-over line is: 0 with it in *line, or
// -1 when that call failed at no such line. Asked before any other public call, which forgets it.
int32_t Quil_GetRefusingLine(RefusedLine* line);

// The calls work on one engine state: a caller holding a second list makes a state, selects it
// around its calls (answering the one selected before; none: the engine's own) and frees it.
// A list is released with the state that read it selected.
struct QuilState;
QuilState* Quil_NewState();  // none when memory runs out
QuilState* Quil_SelectState(QuilState* state);
void Quil_FreeState(QuilState* state);  // a state not selected, with what it holds

// Timecode text of a frame count for a list format (internal number); the
// returned text is overwritten by the next call.
char* Frames_to_timecode(int32_t frames, int16_t fcm, int16_t format);

// ---------------------------------------------------------------------------
// BEGIN list-operation calls (sorting, duplicate reels, cleaning)
// ---------------------------------------------------------------------------
// 0 when no transition of the list (or of the list file at path, read when
// list is none) has both sides on one reel; else -1 with errnum 147.
int32_t Quil_DupeReelConflictCheck(const char* path, Edl* list);
// Sorts *list (or the list file at path, written back in place) by sort mode
// 0-7 and makes the order permanent; *list then holds the sorted list.
int32_t Quil_SortEdl(const char* path, Edl** list, int32_t mode);
// Resolves the list's duplicate-reel transitions by cfg's method; B-reel
// lists made are handed out through cfg->extra_lists (the caller owns them).
// A list read from path is written to cfg->out_path (or path) and released.
int32_t Quil_ResolveDupeReelConflict(const char* path, Edl** list, ResCfg* cfg);
// Cleans the list file in_path into out_path (with the configuration's tag
// character put into its name) in the list's own format.
int32_t Quil_Clean(const char* in_path, const char* out_path, const uint8_t cfg[22]);
// ---------------------------------------------------------------------------
// END list-operation calls
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Public list calls: reading and writing list files, the event-limit test,
// format queries and folder listings.
// ---------------------------------------------------------------------------
struct DirList;
struct SubdirList;
struct CatalogNode;

// Reads a list file into a new list, handed out through list_out (the caller
// releases it with Quil_ReleaseEDLMemory). default_fcm (0 drop frame, 1
// non-drop frame) is assumed for timecodes without a mode mark.
int32_t Quil_ImportEDL(const char* path, Edl** list_out, int32_t default_fcm);
// Writes list in a public format 0-9; with split_at_limit a list over the
// format's event limit is written up to the limit (-1, errnum 148) and the rest
// parked in the title record's overflow. The list stays the caller's.
int32_t Quil_ExportEDL(const char* path, Edl* list, int32_t public_format, int32_t split_at_limit);
// 0 when the list (or the list file, when no list is given) fits the event
// limit of public_format; -1 over it, with the excess and the number of parts.
int32_t Quil_MaxEventTest(const char* path, int32_t* excess, int32_t* parts, Edl* list,
                          int32_t public_format);
// The most events a list of public_format can number when it is written
// whole (without split_at_limit), which a longer list is refused for
// (errnum 148); -1 for a format number outside 0-9.
int32_t Quil_WholeListEventLimit(int32_t public_format);
// The most events one list of public_format holds when a long list is
// written in parts (Quil_MaxEventTest's limit); -1 for a format number
// outside 0-9.
int32_t Quil_PartEventLimit(int32_t public_format);
// The public format and the volume kind of a list file.
int32_t Quil_GetFileType(const char* path, int32_t* public_format, int32_t* disk_type);
// The files and sub-folders of a folder; the lists live until the next call.
int32_t Quil_GetDirectoryList(const char* path, int32_t show_title, DirList** files_out,
                              int32_t* file_count, SubdirList** subdirs_out, int32_t* subdir_count);
// The catalogue of mounted volumes, or none.
CatalogNode* Quil_GetNORVOVolumeList();
// ---------------------------------------------------------------------------
// END public list calls
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// BEGIN listing, file copy and tracing calls
// ---------------------------------------------------------------------------
// Writes a printable listing of the list file in_path to out_path: with
// paginate, pages of lines_per_page lines under a header with the list's
// title and, as asked, the date, the time and the page number. 0, or -1 with
// the engine's file error when the listing could not be made.
int32_t Quil_CreateAsciiEDL(const char* in_path, const char* out_path, int32_t paginate,
                            int32_t lines_per_page, int32_t use_date, int32_t use_time,
                            int32_t use_page);
// Copies a file between volumes (platform paths or "<floppy volume>:NAME.EXT",
// at most 80 characters each); 0 or -1.
int32_t Quil_FileCopy(const char* from, const char* to);
int32_t Quil_RT_Copy(const char* from, const char* to);

// One list file of a multi-part list: the caller chains one record per file.
struct TraceIndex {
  uint8_t caller_data[169];  // not read by the engine
  int8_t part;               // part number 1-127
  uint8_t seq;               // number of the file within its part, from 1
  char path[83];             // the list file
  char reel[9];              // reel the part was recorded onto
  uint8_t status;            // TRACE_LEAVE_OUT: the file is not read
  TraceIndex* prev;
  TraceIndex* next;
};
inline constexpr uint8_t TRACE_LEAVE_OUT = 2;
// Bytes of one record in a trace index file, and the bytes of it that are read.
inline constexpr int TRACE_INDEX_FILE_RECORD = 272;
inline constexpr int TRACE_INDEX_FILE_DATA = 264;

// Combines the files of each part of a multi-part list, traces every event
// that uses the recording of an earlier part back to that part's events, and
// writes the cleaned result to out_path in the parts' format. 0, or -1 with
// the error number.
int32_t Quil_Trace(TraceIndex* parts, const uint8_t cfg[22], const char* out_path);
// ---------------------------------------------------------------------------
// END listing, file copy and tracing calls
// ---------------------------------------------------------------------------

#endif  // KAVANTA_EDL_ENGINE_QUIL_H
