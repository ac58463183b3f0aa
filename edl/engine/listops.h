// Helpers shared by the list operations (sorting, cleaning, duplicate reels):
// temporary list files and whole-list writes that never leave a partly
// written file behind.
#ifndef KAVANTA_EDL_ENGINE_LISTOPS_H
#define KAVANTA_EDL_ENGINE_LISTOPS_H

#include <cstdint>
#include <string>

#include "edl/engine/quil.h"

// A temporary file created exclusively (mkstemp) and removed when the holder
// ends, on every exit, unless it was moved into place with CommitTo.
class LopTempFile {
 public:
  LopTempFile() = default;
  LopTempFile(const LopTempFile&) = delete;
  LopTempFile& operator=(const LopTempFile&) = delete;
  ~LopTempFile();

  // Creates the file in the folder of `beside` (the system's temporary
  // folder when none). False when it cannot be created.
  bool Create(const char* beside);
  const char* path() const { return path_.c_str(); }
  // Renames the file over `target`, giving it the permissions target had (or
  // those of a new file). False when the rename fails; the file is then
  // still removed at the end.
  bool CommitTo(const char* target);

 private:
  std::string path_;
};

// Writes the current list to an existing file in a public format, without
// splitting at the event limit, in the order sorted_edl selects. 0, or -1
// with errnum.
int32_t LOP_WriteCurrentListToFile(const char* path, int32_t public_format);

// Writes the current list to `path` through a temporary file beside it that
// replaces path only once it is complete. When the temporary file cannot be
// made, errnum is `create_errnum`; a failed rename sets 127.
int32_t LOP_WriteCurrentList(const char* path, int32_t public_format, int16_t create_errnum);

// Reads a list file the engine wrote itself in `public_format` into a new
// engine-owned current list, detection forced to that format. 0 or -1.
int32_t LOP_ReadIntoCurrentList(const char* path, int32_t public_format);

// The current list is one the engine read for itself.
void LOP_OwnCurrentList();
// Leaves the current list: released when it is the engine's, forgotten when
// it is a caller's.
void LOP_ReleaseCurrentList();
// Makes a caller's list the current list.
void LOP_MakeCurrent(Edl* title);

#endif  // KAVANTA_EDL_ENGINE_LISTOPS_H
