// Helpers shared by the list operations (sorting, cleaning, duplicate reels):
// whole-list writes that never leave a partly written file behind (their
// temporary files are the volume layer's, volume.h).
#ifndef KAVANTA_EDL_ENGINE_LISTOPS_H
#define KAVANTA_EDL_ENGINE_LISTOPS_H

#include <cstdint>

#include "edl/engine/quil.h"

struct EngineState;

// Writes the current list to an existing file in a public format, without
// splitting at the event limit, in the order sorted_edl selects. A list the
// format cannot number is refused with 148, unless read_back says the file
// is a copy the engine reads back itself. 0, or -1 with errnum.
int32_t LOP_WriteCurrentListToFile(EngineState& st, const char* path, int32_t public_format,
                                   bool read_back);

// Writes the current list to `path` through a temporary file beside it that
// replaces path only once it is complete. When the temporary file cannot be
// made, errnum is `create_errnum`; a failed rename sets 127.
int32_t LOP_WriteCurrentList(EngineState& st, const char* path, int32_t public_format,
                             int16_t create_errnum);

// Reads a list file the engine wrote itself in `public_format` into a new
// engine-owned current list, detection forced to that format. 0 or -1.
int32_t LOP_ReadIntoCurrentList(EngineState& st, const char* path, int32_t public_format);

// The current list is one the engine read for itself.
void LOP_OwnCurrentList(EngineState& st);
// Leaves the current list: released when it is the engine's, forgotten when
// it is a caller's.
void LOP_ReleaseCurrentList(EngineState& st);
// Makes a caller's list the current list.
void LOP_MakeCurrent(EngineState& st, Edl* title);

#endif  // KAVANTA_EDL_ENGINE_LISTOPS_H
