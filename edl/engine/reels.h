// Reel names against the target format: the bitmap of reel numbers in use,
// the labels (numbers) given to reels a format cannot carry, name checks and
// comparisons, one-reel transition checks, and the list of GPI tags.
#ifndef KAVANTA_EDL_ENGINE_REELS_H
#define KAVANTA_EDL_ENGINE_REELS_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "edl/engine/quil.h"

struct EngineState;

// One bit per reel number 1-10000: number n is bit 0x80 >> ((n - 1) % 8) of
// byte (n - 1) / 8.
inline constexpr int REEL_BITMAP_BYTES = 1250;
inline constexpr int REEL_MAX_NUMBER = 10000;
struct ReelBitmap {
  uint8_t bits[REEL_BITMAP_BYTES];
};

// A number given to a reel name the target cannot carry.
struct ReelLabel {
  char name[10];   // the reel name as it was
  int16_t number;  // the number written in its place
  ReelLabel* next;
};

// A GPI tag as written.
struct GpiTag {
  char tag[9];
  char text[11];
  GpiTag* next;
};

// The reels of the event being written and those of them that need a label;
// the event conversion clears both for every event.
inline constexpr int REEL_LIST_SIZE = 100;

// Zeroes the bitmap, or makes it; out of memory takes the engine's exit.
void UTIL_Clear_reel_bitmap(EngineState& st);
// Marks reel number n (1-10000) in use; nothing while no bitmap exists.
void UTIL_Set_reel_bitmap(EngineState& st, int16_t n);
// 1 when reel number n is marked in use.
int UTIL_Reel_number_in_use(EngineState& st, int32_t n);

// Start of every export: the labels of earlier lists are dropped and the
// bitmap is rebuilt from the numeric reels of the list being written (events,
// speed and slave records), so a label never takes a number a reel of this
// list really has, whoever built the list. Answers 1 when it made the bitmap
// (the export releases it again), 0 when one existed.
int UTIL_Rebuild_reel_bitmap(EngineState& st, const Edl* title);

// The text to write for a reel that the target cannot carry.
const char* UTIL_Assign_reel(EngineState& st, const char* name);
// 1 when name has a label (it becomes cur_reel), else 0.
int32_t UTIL_PreviouslyAssignedLabel(EngineState& st, const char* name);
ReelLabel* Add_newreel(EngineState& st);
GpiTag* Add_gpitag(EngineState& st);

// 1 when the reel field of the target format outedltype can carry name (the
// title record's reels always pass).
int32_t UTIL_Validate_reel_label(EngineState& st, const char* name);
// Empties reel_list and changed_reels before an event is converted.
void REEL_Clear_event_reels(EngineState& st);
// Collects the reels of e (nothing for the title record) and those the
// target cannot carry; without e, of the current record.
void UTIL_Log_incompatible_reel_labels(EngineState& st, Edl* e);
void UTIL_Log_incompatible_reel_labels(EngineState& st);
// Writes the replacement notes of the current event to the output file.
void UTIL_Reel_conversion_ck(EngineState& st);
// A note of e as the list writes it: a long-reel note names the reel as e's
// line carries it, its label where the target relabels the reel, so that no
// note names a reel the line does not hold. 1 when `out` holds the note so
// written, 0 when the note is written as it is.
int32_t REEL_Note_as_written(EngineState& st, const Edl* e, const char* note, char* out,
                             std::size_t size);

// Value of the digits at the start of s (0 when it starts otherwise), capped
// far above any reel number so that long digit runs cannot overflow.
int32_t REEL_Leading_number(const char* s);
// Value of a name that is a number only, blanks around it aside (0 for any
// other name), capped as REEL_Leading_number is.
int32_t REEL_Number_name(const char* name);
// 1 when name is the number the list read gives its preread source (777 in a
// three-digit Sony reel field, 7777 in the wide one): a Sony reader keeps that
// number as the reel's name, and in such a list it stands for the recorder's
// preread source, not for a tape. Always 0 for a list of another format, where
// a reel of that number is a tape like any other.
bool REEL_Is_read_preread_number(EngineState& st, const char* name);
// 1 when name is a leading part of one of names (the empty name is a leading
// part of every name): how the formats spell black, auxiliary and preread
// sources is told by the leading part of a reel name.
bool REEL_Leading_part_of_any(const char* name, std::initializer_list<const char*> names);
// 1 when name is a leading part of a name a preread reel goes by.
bool REEL_Is_preread(const char* name);

int32_t UTIL_Embedded_alphas(const char* s);
int32_t UTIL_Embedded_spaces(const char* s);
char* UTIL_Trim_head_blanks(char* s);
char* UTIL_Trim_headtail_blanks(char* s);
// The reel name without the blanks its field pads it with, copied into out
// (cut to its size, always terminated): reel names are compared and
// classified so, whatever field they were read from. Answers out.
char* REEL_Trimmed(char* out, std::size_t size, const char* reel);
template <std::size_t N>
char* REEL_Trimmed(char (&out)[N], const char* reel) {
  return REEL_Trimmed(out, N, reel);
}
int32_t UTIL_Reel_match(const char* a, const char* b);
int32_t UTIL_IsAxOrBl(const char* name);
// 0, or -1 with errnum 147 when a transition or its slaves use one reel twice.
int32_t UTIL_DupeReelConflictCheck(EngineState& st, Edl* title);
// Keeps, for the refusal of a list whose reels outnumber the reel numbers of
// the target format, how many reels the list from title on names (black and
// auxiliary sources aside) and the format's limit.
void REEL_Note_number_shortage(EngineState& st, const Edl* title);

int32_t Check_for_gpitag(EngineState& st, const char* tag);
const char* UTIL_Assign_gpitag(EngineState& st, const char* tag);

void REEL_Free_bitmap(EngineState& st);
void REEL_Free_labels(EngineState& st);
void REEL_Free_gpitags(EngineState& st);

#endif  // KAVANTA_EDL_ENGINE_REELS_H
