// Printable listings of list files (page headers with the list's title, the
// date and the time), copies of files between the platform's volumes and
// RT-11 floppies, CR LF copies, and the titles of list files for folder
// listings.
#ifndef KAVANTA_EDL_ENGINE_LISTING_H
#define KAVANTA_EDL_ENGINE_LISTING_H

#include <cstdint>
#include <ctime>

#include "edl/engine/quil.h"

struct EngineState;

// Longest path the file copy takes; a longer one is refused, never cut.
inline constexpr int IO_COPY_MAX_PATH = 80;
// Width of a listing line and of the page header.
inline constexpr int IO_LISTING_WIDTH = 80;
// The header's date and time end at this column.
inline constexpr int IO_HEADER_DATE_END = 70;
// Lines of a page the header takes.
inline constexpr int IO_HEADER_LINES = 5;
// Longest list title for a folder listing; title buffers hold one more.
inline constexpr int IO_TITLE_MAX = 57;
inline constexpr int IO_HEXCODES = 12;

// The clock of the page headers: local broken-down time. Tests fix it; none
// restores the system clock.
using IO_ListingClock = std::tm (*)();
void IO_SetListingClock(EngineState& st, IO_ListingClock clock);

// Writes the printable listing of in_path to out_path; 0, or -1 when a file
// cannot be opened or written (errnum set).
int32_t IO_Ascedl_to_file(EngineState& st, const char* in_path, const char* out_path,
                          int32_t paginate);
void Cvt_printcodes(EngineState& st);
// Byte copy between volumes (platform paths, or "<floppy volume>:NAME.EXT");
// the destination appears only complete. 0, or -1 with errnum.
int32_t IO_FileCopy(EngineState& st, const char* from, const char* to);
// Copy with CR LF line ends; 0 or -1.
int32_t IO_MakeCRLFCopy(EngineState& st, const char* from, const char* to);
// The title of the list file `name` in `folder` into title (at least
// IO_TITLE_MAX + 1 bytes); empty for none or while titles are not shown.
void IO_Get_edl_title(EngineState& st, const char* name, const char* folder, char* title);
// Removes the backslashes of an RT-11 path in place.
void GetEdlName(char* path);

#endif  // KAVANTA_EDL_ENGINE_LISTING_H
