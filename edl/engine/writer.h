// The list writer: writes an event list to a list file in a target format,
// in list order or in the order of the sort index, with the line ends, parity
// and trailer of the target's family; the event-limit test and the cut at the
// limit; renumbering.
#ifndef KAVANTA_EDL_ENGINE_WRITER_H
#define KAVANTA_EDL_ENGINE_WRITER_H

#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Event limits of the formats.
inline constexpr int32_t IO_EVENT_LIMIT_SHORT = 999;  // public formats 0-3, 6, 7
inline constexpr int32_t IO_EVENT_LIMIT_LONG = 9999;  // all others

// The event limit of a public format.
int32_t IO_Event_limit(int32_t public_format);

// Write the current list (head_rec) to outfile in tranedltype: in list order,
// or in sort-index order. With split_at_limit, a list over the target's
// limit is cut (the rest parked in the title's overflow, numbered from 1) and
// the part that fits is written whole: -1 with errnum 148. Any other failure
// answers -1 with its error number. 0 otherwise.
int32_t Io_Ascedl_to_disk(EngineState& st, int32_t split_at_limit);
int32_t IO_Sorted_Ascedl_to_disk(EngineState& st, int32_t split_at_limit);

// The same for a list given by its title record, walked by the sort index
// when `indexed` (the index must be this list's). The list need not be the
// current list.
int32_t IO_Write_list(EngineState& st, Edl* title, bool indexed, int32_t split_at_limit);

// 0 when the list can be written whole in public_format with every event
// under its own number, or when split_at_limit is set (the list is then cut
// at the limit). Without splitting, -1 with errnum 148 when the list holds
// more undeleted events, or an event number larger, than the format's event
// field carries (999 in the three-digit Sony formats, else 9,999). A CMX list
// may be written whole past its split limit of 999, as its field reads four
// digits back.
int32_t IO_Check_numbers(EngineState& st, Edl* title, bool indexed, int32_t public_format,
                         int32_t split_at_limit);

// Writes the current list to path in public_format, without splitting, in the
// order of sorted_edl. Closes the file on every exit; 0 or -1. It writes path
// in place: callers hand it a temporary file of their own (VolReplacement,
// volume.h), which they commit over the file it replaces. A list the format
// cannot number (IO_Check_numbers) is refused with 148 before path is made.
int32_t IO_ExportEDL(EngineState& st, const char* path, int32_t public_format);

// The same for a temporary copy that only the engine reads back (in the same
// format, forced): the whole list goes to it whatever the format's limit, as
// the reader takes the event numbers it holds.
int32_t IO_ExportEDLCopy(EngineState& st, const char* path, int32_t public_format);

char* Io_Convert_to_ascedl(EngineState& st, Edl* rec);

// 0 when the list *list (a title record; walked by the sort index when it is
// the sorted current list) holds at most the limit of public_format undeleted
// events; else -1 with the excess and the number of parts stored through the
// pointers that are given, and *list set to the first event past the limit.
// No list: -1.
int32_t UTIL_MaxEventTest(EngineState& st, int32_t* excess, int32_t* parts, Edl** list,
                          int32_t public_format);

// Renumber the undeleted events of the current list from 1 in walk order.
void UTIL_Renumber_all_events(EngineState& st);
// Gives e the number n, and the Sony option lines it keeps with it.
int32_t UTIL_Renumber_edit(EngineState& st, Edl* e, int16_t n);

#endif  // KAVANTA_EDL_ENGINE_WRITER_H
