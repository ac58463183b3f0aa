// The EDL engine's state: everything the engine keeps between its steps and
// between the public calls, in one EngineState made of a record per room of
// the engine. A fresh state is a value-initialised one. The public calls work
// on the selected state (QUIL_State): the engine's own one unless a caller
// selected a state of its own (Quil_SelectState), so that two lists can be
// read and written at once.
#ifndef KAVANTA_EDL_ENGINE_ENGINE_STATE_H
#define KAVANTA_EDL_ENGINE_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edl/engine/clean.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/formats/cmx.h"
#include "edl/engine/formats/gvg.h"
#include "edl/engine/formats/options.h"
#include "edl/engine/formats/sony.h"
#include "edl/engine/listing.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/trace.h"
#include "edl/engine/volume.h"

// The outcome of the running public call.
struct ErrorRoom {
  int16_t errnum = 0;
  uint8_t clear_on_memerror = 1;  // 1 normally; 0 while list parts are combined
  int32_t quil_frame_depth = 0;   // public calls running (the armed exit target)
  ErrorPlace place = {0, -1, ""};
  // The line a read was refused at when its timecodes did not read (none: its place names no line).
  RefusedLine refusing_line = {};
  char reading[VOL_MAX_PATH + 1] = "";  // the list file being read; empty when none is
};

// What the caller chose: the video standard, the formats, the dupe reel.
struct SessionRoom {
  int16_t sys_standard = STANDARD_NTSC;  // a VideoStandard
  int16_t FPS = 30;
  int16_t user_set_fcm = 0;
  // Lists are read with their record times counted on past midnight
  // (Quil_SetRecordTimesPastMidnight).
  uint8_t record_times_past_midnight = 0;
  int16_t userSetEdlType = 0;
  int_Edltype forced_edltype = EDL_UNKNOWN;  // the forced internal format while userSetEdlType is 1
  char szDupeReelName[9] = "";
  int16_t tranedltype = 0;              // public format being written
  int_Edltype inedltype = EDL_CMX340;   // internal format read
  int_Edltype outedltype = EDL_CMX340;  // internal format written
  int_Edltype ttype = EDL_CMX340;       // set by UTIL_Mod_edltypes
  int16_t notes_follow_edits = 1;
  int16_t use_rt = 0;
};

// The list: its events and bins, the event at hand, the tracked allocations.
struct ListRoom {
  Edl* head_rec = nullptr;
  Edl* cur_rec = nullptr;
  Edl* tail_rec = nullptr;
  Edl* last_rec = nullptr;
  Edl_bin* head_bin = nullptr;
  Edl_bin* cur_bin = nullptr;
  Edl_bin* tail_bin = nullptr;
  int16_t listctr = 0;
  int16_t numreel = 0;
  int32_t list_events = 0;  // events appended to the current list behind its title
  uint8_t sorted_edl = 0;
  Edl* pick_up_tailedl = nullptr;  // list parts being combined
  Edl* head_bak = nullptr;
  AllocNode* head_alloc = nullptr;
  AllocNode* cur_alloc = nullptr;
  AllocNode* tail_alloc = nullptr;
  // The title record of the list a caller holds while it is the current
  // list; none when the current list (if any) is the engine's.
  Edl* quil_callers_list = nullptr;
};

// Reading a list: the line, its fields, the event being read.

// The names given to the reel fields that the 7-bit reading of a list changes, by their bytes in
// the file; the names given so far (the list's plain reels among them) and, for each reduced
// name, the next suffix not yet tried, so that naming N fields apart takes time in proportion to
// N.
struct ReducedReelPlan {
  std::unordered_map<std::string, std::string> names;
  std::unordered_set<std::string> given;
  std::unordered_map<std::string, int> next_suffix;
};
struct ReadRoom {
  FILE* infile = nullptr;
  char in_line[257] = "";
  char editline[257] = "";
  char tc_string[84] = "";
  int16_t event_num = 0;
  int16_t last_event = 0;
  int16_t break_func = 0;
  int16_t mn_highest_event = 0;
  int16_t fcm = 0;
  int16_t rec_fcm = 0;
  int32_t source_out_1 = 0;
  int32_t source_out_2 = 0;
  int32_t record_out_1 = 0;
  int32_t record_out_2 = 0;
  // The record in of the last event line read, counted on past midnight as the list passes it
  // (-1 before the first): the next record in is read on the day that puts it nearest.
  int32_t last_record_in = -1;
  int16_t endlist = 0;
  uint8_t bDupeReelReplacementMade = 0;
  uint8_t non_standard_edl = 0;
  uint8_t bve5000_tc = 0;
  int32_t loadfilesize = 0;
  int16_t next_note = 0;
  int16_t next_event = 0;
  int16_t firstnote = 0;
  char field[32] = "";                // event number at 0, reel at 10, track code at 20
  const char* trans_field = nullptr;  // start of the transition part of the line
  VolStreamBuffer infile_buffer;      // infile's buffer, made with the first list read
  // What is wrong with the event line being read when one of its timecodes
  // does not read, with its record times where they do; and the event lines
  // the read passed over because of it, in file order (at most IO_MAX_BAD_TIMECODE_LINES whose
  // timecodes do not read, and the events that end before they start).
  RefusedLine line_refusal = {};
  std::vector<RefusedLine> passed_over;
  // How far the lines of the file being read are counted for the numbers of the lines refused or
  // passed over: the offset, the line ends before it, and the line end that the other one of a
  // pair would close there. Each line is counted once however many lines are passed over.
  long counted_to = 0;
  int32_t counted_ends = 0;
  int counted_open_end = 0;
  // While a list of a 7-bit text format (not Sony, whose lists use the eighth bit) is read: the
  // line just read held characters beyond 7-bit text. Its notes are marked so.
  uint8_t text_list = 0;
  uint8_t line_eight_bit = 0;
  // The eighth bit of the file being read is a mark on 7-bit text, not part of its characters:
  // the file is written with it set on every byte, or as even parity (Sony lists), so that its
  // lines end 0x8D and its end mark is 0x9A. Then every byte is read reduced to 7 bits. In any
  // other file (0 while it is detected or read as a text list) a byte with the eighth bit set is
  // a character of its line (of a name in UTF-8 or another 8-bit character set), never a line
  // end or the end of the list.
  uint8_t eight_bit_marks = 1;
  // While a list whose eighth bit is no mark is read: the bytes of the line just read as they
  // stood in the file, kept from its first byte beyond 7-bit text on (empty for a line of 7-bit
  // text); and the reel names given to the reel fields of the list that the 7-bit reading
  // changes, by their bytes in the file, so that two such fields that differ there, or one that
  // reduces to the name of a plain reel, stay reels of their own.
  std::vector<char> line_raw;
  std::unique_ptr<ReducedReelPlan> reduced_reels;
  // Where the events of the list being read start: the plan of reduced names is made from there
  // when the first event line that needs it is read, never for a list that has none.
  long reduced_plan_from = -1;
  // What the last plan took, so that its cost can be held to the list's size.
  struct ReducedPlanCost {
    std::size_t lines = 0;
    std::size_t names_tried = 0;
  } reduced_plan_cost;
};

// Writing a list: the lines of the event being built, the columns, the
// conversion's flags.
struct WriteRoom {
  // While IO_Write_list writes a list: its title record, and its first event
  // not deleted, found once rather than from every event written.
  const Edl* written_title = nullptr;
  const Edl* first_written = nullptr;
  FILE* outfile = nullptr;
  OutLine* head_edl = nullptr;
  OutLine* tail_edl = nullptr;
  OutLine* node = nullptr;
  // Line nodes given back by the event last written, taken again by the next
  // event, so that a list is written without a block per line; and the size
  // of the output buffer, which only grows while a list is written.
  OutLine* spare_lines = nullptr;
  char* edl_out_buff = nullptr;
  std::size_t out_buff_size = 0;
  int32_t charctr = 0;
  int16_t extra_crlf = 1;
  uint8_t display_learndata = 0;
  uint16_t sendrecsize = 0;
  int16_t line_ctr = 0;
  int16_t CURLINELEN = 80;
  int16_t src_fcm = 0;
  uint8_t bypass_notes = 0;
  uint8_t bypass_xlat_options = 0;
  uint8_t bypass_gpis = 0;
  uint8_t bypass_learned_data = 0;
  char title_ck[84] = "";
  // Texts the writer's helpers answer, valid until their next call on this
  // state: a speed as a signed percentage, a Sony motion advisory note.
  char percent_text[16] = "";
  char dm_advisory[257] = "";
  int16_t SONYfirstline = 0;
  uint8_t recorded_edit = 255;  // 255 = not yet known
  uint8_t preread = 255;        // 255 = not yet known
  int16_t event_pos = 0;
  int16_t reel_pos = 5;
  int16_t track_pos = 10;
  int16_t trans_type_pos = 16;
  int16_t trans_rate_pos = 21;
  int16_t src_in_pos = 25;
  int16_t src_out_pos = 38;
  int16_t rec_in_pos = 51;
  int16_t rec_out_pos = 64;
  const int16_t* pos_offset = nullptr;
  char blank_line[260] = "";
  char field_buff[16] = "";
  VolStreamBuffer outfile_buffer;  // outfile's buffer, made with the first list written
};

// Tracing a list's parts.
struct TraceRoom {
  // The engine's own index chain (CTO_Load_trace_cfg builds it; Prep_multi
  // traces it). The public trace call works on the caller's chain instead and
  // never changes it.
  TraceIndex* head_index = nullptr;
  TraceIndex* tail_index = nullptr;
  TraceIndex* cur_index = nullptr;
  TraceIndex* last_index = nullptr;
  Edl_bin* final_bin = nullptr;  // the part being traced (F)
  int32_t offset = 0;            // record time minus source time of the event replaced
  int32_t cur_src_in = 0;        // source range of the side that uses the part's reel
  int32_t cur_src_out = 0;
  Edl* bin_cur_rec = nullptr;  // the earlier part's event being imported (R)
  int32_t bin_cur_rec_in = 0;
  int32_t bin_cur_rec_out = 0;
  int32_t cur_rec_out = 0;
  int16_t source_used = 0;     // 1 side A, 2 side B
  Edl* dupe_rec = nullptr;     // the copy being inserted (D)
  int32_t source_offset = 0;   // D's record time minus source time
  int32_t trace_imported = 0;  // events imported (or rewired) for the event at hand
  // The chain the running trace works on, and the format its files are in
  // (public number).
  TraceIndex* trace_chain = nullptr;
  int32_t trace_format = -1;
  // The file the running trace writes its list to: a part read from that file that passed over
  // lines refuses the trace.
  const char* out_path = nullptr;
  // The bin list whose events are current while a part is cleaned or traced:
  // the out-of-memory exit releases the current list, so that bin loses it.
  Edl* trace_current = nullptr;
};

// The scratch of the trimming walk of one clean (its indexes over the events,
// the inserts, the positions of O and N), known to the clean alone. A state
// makes it at its first clean and keeps it; each clean leaves it empty.
struct CleanWalk;
struct CleanWalkRelease {
  void operator()(CleanWalk* walk) const;
};

// Cleaning a list.
struct CleanRoom {
  // The caller's clean configuration, copied in by the public clean call.
  ctconfig ct_config = {};
  Edl* old_rec = nullptr;   // the event being cleaned (O)
  Edl* proc_rec = nullptr;  // the event compared with it (N)
  int32_t prime_in = 0;     // O's edit in and out
  int32_t prime_out = 0;
  int32_t next_in = 0;  // N's edit in and out
  int32_t next_out = 0;
  uint8_t operation = 0;  // 1 while a part of a multi-part list is cleaned
  InsertNode* head_insert = nullptr;
  InsertNode* tail_insert = nullptr;
  InsertNode* cur_insert = nullptr;
  PrereadNode* head_preread = nullptr;
  PrereadNode* tail_preread = nullptr;
  PrereadNode* cur_preread = nullptr;
  std::unique_ptr<CleanWalk, CleanWalkRelease> walk;
};

// Sorting a list: the index tree and the keys.
struct SortRoom {
  char key[3] = {0, 0, 0};  // the three key-field codes in force
  Keybuff keybuff1 = {};    // working key of the event at hand
  Keybuff keybuff2 = {};
  Keybuff keybuff3 = {};
  Limbnode* rootnode = nullptr;
  Limbnode* curlimb = nullptr;
  Leafnode* headleaf = nullptr;
  Leafnode* tailleaf = nullptr;
  Leafnode* curleaf = nullptr;
  uint8_t eof_flag = 0;
  // The bin whose index is the current one (set by LM_Mount_bin); DB_Free
  // clears that bin's leaf cursors so that no bin keeps a released leaf.
  Edl_bin* sort_index_bin = nullptr;
  // Every leaf the index made one by one, linked into the chain or not; the
  // leaves of a build, made together in the engine's scratch memory
  // (leaf_memory, leaf_memory_bytes of it), which the host block leaf_block
  // stands for while the index holds it.
  Leafnode* leaf_allocs = nullptr;
  void* leaf_block = nullptr;
  void* leaf_memory = nullptr;
  std::size_t leaf_memory_bytes = 0;
};

// Reel labels, the reel bitmap, GPI tags, duplicate reels.
struct ReelRoom {
  // Set when a reel name the target cannot carry found no free number to
  // stand for it; the event conversion clears it and refuses the event.
  int16_t reel_labels_exhausted = 0;
  // Of the last list refused for it: its reels and the most the format numbers.
  int32_t shortage_reels = 0;
  int32_t shortage_limit = 0;
  ReelBitmap* reel_bitmap = nullptr;  // none until a read or an export makes it
  ReelLabel* head_reel = nullptr;
  ReelLabel* tail_reel = nullptr;
  ReelLabel* cur_reel = nullptr;
  char newreel_str[12] = "";  // the formatted number last handed out
  char* reel_list[REEL_LIST_SIZE] = {};
  char changed_reels[REEL_LIST_SIZE][9] = {};
  GpiTag* head_gpitag = nullptr;
  GpiTag* tail_gpitag = nullptr;
  GpiTag* cur_gpitag = nullptr;
  // Duplicate reels.
  uint8_t bHeadBinCreated = 0;  // this resolution made the main bin
  // The bin that stands for the main list during a resolution, none outside.
  Edl_bin* lm_main_bin = nullptr;
  // The bin whose list is current (LoadBin), none while the main list is;
  // the main list's tail and count meanwhile.
  Edl_bin* loaded_bin = nullptr;
  Edl* main_tail = nullptr;
  int32_t main_events = 0;
  const ResCfg* active_cfg = nullptr;
};

// The volume's catalogue and directories.
struct VolumeRoom {
  CatalogNode* head_cat_node = nullptr;
  DirList* dir_head = nullptr;
  DirList* dir_tail = nullptr;
  DirList* dir_cur = nullptr;
  SubdirList* subdir_head = nullptr;
  SubdirList* subdir_tail = nullptr;
  SubdirList* subdir_cur = nullptr;
  int16_t num_files = 0;
  int16_t num_subdirs = 0;
  uint8_t cfg_show_title = 0;  // 1: listings show list titles
  char volume_name[256] = "Kavanta HD";
  VOL_TitleReader title_reader = nullptr;
};

// What a directory load learned of its disk (the segment at hand, where the
// free area lies), which a file creation on that disk builds on: it belongs
// with the directory list the same load made, so each state keeps its own.
// Known to the RT-11 layer alone; a state makes it at its first load.
struct RtLoader;
struct RtLoaderRelease {
  void operator()(RtLoader* loader) const;
};

// The RT-11 layer: the directory, descriptors and streams, and the volume
// state of the file last classified (the catalogue sets it for the
// platform's volumes, RT_Classify_floppy for attached floppies).
struct Rt11Room {
  dirfile* dirhead = nullptr;
  dirfile* dirtail = nullptr;
  dirfile* dircur = nullptr;
  RTfd openfd[RT_DESCRIPTORS] = {};
  RTiob rt_iob[RT_STREAMS] = {};
  RTiob* rtfp = nullptr;
  int8_t disktype = 0;
  int8_t gDiskType = 0;
  char drive[8] = "";
  int16_t use_rtout = 0;
  int16_t gIoRefNum = 0;
  int16_t disk_to_check = 0;
  int16_t rt_head = 0;
  int16_t rt_track = 0;
  int16_t rt_sector = 0;
  int32_t rt_free_blocks = 0;
  int32_t infilesize = 0;
  std::unique_ptr<RtLoader, RtLoaderRelease> loader;
};

// Printed listings (Quil_CreateAsciiEDL sets all but the printer codes).
struct ListingRoom {
  int16_t lpp = 60;
  int16_t usedate = 1;
  int16_t usetime = 1;
  int16_t usepage = 1;
  char font[20] = "";  // printer set-up codes: hexadecimal pairs, blank separated
  uint8_t hexcodes[IO_HEXCODES] = {};
  int16_t hexcode_count = 0;  // bytes of hexcodes in use
  IO_ListingClock listing_clock = nullptr;
};

// Walking a list in memory and its saved places.
struct NavRoom {
  // Saved cursor of the current list: a leaf in index order, else a record.
  // A save overwrites the previous one; saves do not nest.
  Edl* save_rec = nullptr;
  Leafnode* save_leaf = nullptr;
  // One saved copy of the current list's cursors (SaveCurStat).
  Edl* pSavedCurRec = nullptr;
  Edl* pSavedHeadRec = nullptr;
  Edl* pSavedTailRec = nullptr;
  Edl_bin* pSavedCurBin = nullptr;
  uint8_t* lm_event_bitmap = nullptr;  // none until first used
};

// Timecode texts.
struct TimecodeRoom {
  char timecode[TC_TEXT_SIZE] = "";  // the text of the last TC_Frames_to_timecode call
  // Record start text of the caller; a leading blank makes
  // UTIL_Amend_timecode set durations instead of moving them.
  char record_start[12] = "";
};

// The private state of each format family; a family's rows reach theirs
// through the state (FormatHandlers::state).
struct FormatRoom {
  CmxState cmx;
  GvgState gvg;
  SonyState sony;
  OptionCursors options;
  char SONY_MULTI_SPLIT_RESTORE[1] = "";
};

struct EngineState {
  ErrorRoom err;
  SessionRoom session;
  ListRoom list;
  ReadRoom read;
  WriteRoom write;
  TraceRoom trace;
  CleanRoom clean;
  SortRoom sort;
  ReelRoom reels;
  VolumeRoom volume;
  Rt11Room rt11;
  ListingRoom listing;
  NavRoom nav;
  TimecodeRoom tc;
  FormatRoom formats;
};

// The state the running public call works on.
EngineState& QUIL_State();

#endif  // KAVANTA_EDL_ENGINE_ENGINE_STATE_H
