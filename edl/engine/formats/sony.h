// Private interface of the six Sony list formats (internal formats 5-10):
// event lines, option lines, title, header and note lines, and the
// multi-split events of Sony 9100 lists. The format table reaches these
// handlers; the other files of the formats wing call the helpers below.
#ifndef KAVANTA_EDL_ENGINE_FORMATS_SONY_H
#define KAVANTA_EDL_ENGINE_FORMATS_SONY_H

#include <array>
#include <cstdint>

#include "edl/engine/engine_private.h"
#include "edl/engine/formats/formats.h"

struct EngineState;

// ---------------------------------------------------------------------------
// State of the Sony line handlers: what they keep between the lines and
// events of one list. It hangs off the Sony rows of the format table; a
// fresh state is a value-initialised one.
// ---------------------------------------------------------------------------
inline constexpr int kSonySplitChannels = 4;
inline constexpr int kSonySplitGroups = 5;

// One group of tracks of a multi-split event written as one part of it.
struct SonySplitGroup {
  uint32_t tracks;  // EDL_TRACK_* bits of the group; 0 = empty
  bool written;
  int32_t in;  // delays of the group's leading channel
  int32_t out;
};

// How the multi-split event being written is cut into parts.
struct SonyMultiSplitPlan {
  const char* split_text;
  uint8_t all_in;
  uint8_t all_out;
  std::array<uint8_t, kSonySplitChannels> has_split;
  uint32_t track;  // the event's track bits
  std::array<bool, kSonySplitChannels> assigned;
  int8_t group_count;
  std::array<SonySplitGroup, kSonySplitGroups> groups;
  std::array<std::array<int32_t, 2>, kSonySplitChannels> delays;  // in, out
  std::array<int32_t, 6> saved_times;
};

struct SonyState {
  int16_t free_edit_num = 0;       // next free event number, counting down
  uint16_t recfcm_set = 65535;     // the list's fixed record mode; 65535 while none is fixed
  int16_t vid_based = 1;           // 1 while the list being read is video based
  int16_t learndata_type = 0;      // 0 variable speed, 1 learned data (continuation lines)
  char splittype = ' ';            // split marker of the current line
  char dttype = ' ';               // first character of the current line's speed field
  char transfield[15] = "";        // the 14 characters of the transition type field
  char rate[6] = "";               // the rate field (ss:ff)
  char new_tc[12] = "";            // "00:00:" followed by the rate
  int32_t rate_in_frms = 0;        // the rate in frames
  char mn_tempbuff_80[80] = "";    // SONY_Make_temp9100_reel's result
  char* newline = nullptr;         // the output line being built by SONYxlat_gpi
  Edl temp_rec{};                  // a multi-split event as it was before its first part
  int8_t process_multi_split = 0;  // the last answer of the multi-split calls
  // The list whose Sony column header set free_edit_num: a Sony write of any
  // other list starts counting at the top of its target's numbers.
  const Edl* sony_header_list = nullptr;
  // The multi-split event being written.
  SonyMultiSplitPlan plan{};
  int16_t clone_from = 0;
  // The event number the next cloned part of the event being written takes.
  int16_t next_clone_number = 0;
  // Notes added by the first part (behind the event's own) and by the later
  // parts (in place of the event's own); freed when the event is restored.
  Edl_note* part_notes = nullptr;
  Edl_note* clone_notes = nullptr;
};
// The state hanging off the Sony rows.
SonyState& SONY_State(EngineState& st);

// First free event number of a Sony write: 998 for three-digit formats,
// 9998 for Sony 9000 v2.2+ and 9100.
int16_t SONY_First_free_edit_num(int_Edltype target);

// The long form of an event's extension, or none for an event without one
// (or one made in the short form by a CMX or GVG reader).
Edl_ext_long* SONY_Ext(Edl* e);
const Edl_ext_long* SONY_Ext(const Edl* e);
// The long extension of e, made when missing.
Edl_ext_long* SONY_Need_ext(EngineState& st, Edl* e);

// ---------------------------------------------------------------------------
// Sony event lines
// ---------------------------------------------------------------------------
// Line layouts and reel fields: 900, 910 and 5000; 9000; 9000 v2.2+; 9100.
extern const LineForm SONY5000_line;
extern const LineForm SONY9000_line;
extern const LineForm SONY9000PLUS_line;
extern const LineForm SONY9100_line;
extern const ReelField SONY5000_reel;  // 900, 910, 5000 and 9000
extern const ReelField SONY9000PLUS_reel;
extern const ReelField SONY9100_reel;

// The manual_edit handler: the event holds the transition code "FM".
bool SONY_Manual_edit(EngineState& st, const Edl* e);

// Parity-stripping string helpers: every character they read has bit 7
// cleared, in place where the name says so.
void SONY_justifybuf(EngineState& st, char* line);
void Strnpcpy(char* dst, int dst_size, const char* src, int src_size, int n);
int Strnpcmp(char* a, const char* b, int n);
void Strpcpy(char* dst, char* src);
char* Strpchr(char* s, int c);
void Mempcpy(char* dst, char* src, int n);
int Atoip(char* s);
int16_t Getfcm(EngineState& st, char* tc, uint8_t strip);
char* SONY_Clear_underscores(char* reel);
char* SONY_Make_9100_reel(char* reel);
char* SONY_Make_temp9100_reel(EngineState& st, char* reel);
int Get_outreellen(EngineState& st, const char* name, const char* field_text);
// A stored Sony line given e's event number (without e: the current record's).
char* Conform_event_string(EngineState& st, const Edl* e, char* line);
char* Conform_event_string(EngineState& st, char* line);

// Reading handlers.
int SONY5000savemarks(EngineState& st, char* tc_out);
int SONY9000savemarks(EngineState& st, char* tc_out);
int SONY9000PLUSsavemarks(EngineState& st, char* tc_out);
void SONY5000geteventnum(EngineState& st);
void SONY9000geteventnum(EngineState& st);
void SONY9000PLUSgeteventnum(EngineState& st);
void SONY9100geteventnum(EngineState& st);
int SONYis_newedit(EngineState& st, char* line);
void SONY5000getreelid(EngineState& st, Edl* e);
void SONY9000getreelid(EngineState& st, Edl* e);
void SONY9000PLUSgetreelid(EngineState& st, Edl* e);
void SONYgettracks(EngineState& st, Edl* e);
int SONYcheckfcm(EngineState& st, Edl* e);
void SONYgettrans(EngineState& st, Edl* e);

// Writing handlers.
void SONYputtracks(EngineState& st, Edl* e, int16_t side);
void SONYout_split(EngineState& st, Edl* e);
void SONYout_key(EngineState& st, Edl* e, int16_t side);

// ---------------------------------------------------------------------------
// Sony option lines
// ---------------------------------------------------------------------------
dtdata* Add_Sony_dtdata(EngineState& st, Edl* e);
vdtdata* Add_Sony_variable_dt(EngineState& st, Edl* e);
slave* Add_Sonyslave(EngineState& st, Edl* e);
ldata* Add_Sonylearndata(EngineState& st, Edl* e);
gpi* Add_Sonygpi(EngineState& st, Edl* e);

int SONYheadoption(EngineState& st, Edl* e);
void SONYtailoption(EngineState& st, Edl* e);
void Sony_split(EngineState& st, Edl* e);
void SONYputoptions(EngineState& st, Edl* e, char* line);
int SONYoptionnotes(EngineState& st, Edl* e);
int SONYxlatoptions(EngineState& st, Edl* e);
int SONYxlat_slave(EngineState& st, Edl* e);
void SONYxlat_gpi(EngineState& st, const Edl* e);
// Releases the extension's "SPLIT-" text block and clears its pointer; the
// release of an event's Sony options calls it.
void SONY_Release_option_notes(Edl_ext* ext);

// ---------------------------------------------------------------------------
// Sony title, header and note lines
// ---------------------------------------------------------------------------
int SONYnotes(EngineState& st, char* line);
void SONYout_title(EngineState& st, Edl* title);

// ---------------------------------------------------------------------------
// Sony 9100 multi-split events
// ---------------------------------------------------------------------------
// The second argument of SONY_Multi_split that restores the event after its
// last part (a null line prepares the next part).
// Plans e's parts; 1 when e is a multi-split event (without e: the current
// record).
int SONY_Determine_multi_split(EngineState& st, const Edl* e);
int SONY_Determine_multi_split(EngineState& st);
int SONY_Multi_split(EngineState& st, char* line, Edl* e);
// Where "SPLIT" begins in the option notes of the event being written when it
// is a multi-split event; none otherwise. The slave lines of a multi-split
// event count from the record in of its first part.
const char* SONY_Multi_split_text(EngineState& st);
int32_t SONY_Multi_split_first_rec_in(EngineState& st);

// A fresh Sony state and fresh option cursors: no plan in force (the Sony
// rows' reset).
void SONY_ResetState(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_FORMATS_SONY_H
