// The engine's volume layer on POSIX paths: a catalogue of mounted volumes
// (one simulated volume that holds every path), the volume of a list file,
// folder listings sorted by name, and the file type and creator of written
// lists, kept in a small side table until the platform's files substitute
// takes it over.
#ifndef KAVANTA_EDL_ENGINE_VOLUME_H
#define KAVANTA_EDL_ENGINE_VOLUME_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "edl/engine/rt11.h"
#include "platform/files/kvfiles.h"

struct EngineState;

// Longest path the layer takes: the platform's length-prefixed file
// specification holds 255 characters. Longer paths are refused, never cut.
inline constexpr int VOL_MAX_PATH = 255;

// One mounted volume (48 bytes on the original platform).
struct CatalogNode {
  char name[30];  // at most 29 characters
  int16_t driver_ref;
  int16_t vref;  // -2 for the floppy drives 1 and 2
  int16_t drive;
  int16_t disk_type;  // RT-11 probe result for the floppy drives, else 0
  CatalogNode* next;
};

// One file of a folder listing: its name, or "name : title", at most 80
// characters.
inline constexpr int VOL_DIR_TEXT_MAX = 80;
struct DirList {
  char text[96];
  DirList* next;
};

// One sub-folder of a folder listing.
struct SubdirList {
  char name[84];
  SubdirList* next;
};

// Catalogue.
int NORVO_Build_drive_catalog(EngineState& st);
CatalogNode* NORVO_Add_catalog_node(EngineState& st);
void freeCatList(EngineState& st);
// The node whose name equals name, ignoring case; none when absent.
CatalogNode* getVolRec(EngineState& st, const char* name);
CatalogNode* GetNORVOVolumeList(EngineState& st);
int16_t myXGetVInfo(EngineState& st, int16_t vref, uint8_t* name, int16_t* vref_out,
                    int64_t* free_bytes, int64_t* total_bytes);

// The volume of a list file: 0, or -1 with errnum 126 (152 when no volume
// can be read). A path "<volume>:<file>" of an attached floppy is classified
// by the RT-11 layer first (use_rt and use_rtout 1 for an RT-11 disk).
int RT_Classify_file(EngineState& st, char* path);

// Folder listing into dir_head and subdir_head.
int buildDirList(EngineState& st, char* path);
int addFile(EngineState& st, const char* path);
int addDirectory(EngineState& st, const char* path);
DirList* DIR_Add_dirlist(EngineState& st);
SubdirList* DIR_Add_subdirlist(EngineState& st);
// Releases both listing lists and zeroes the counts.
void DIR_Release_lists(EngineState& st);

// Reads the list title of a file for a listing (at most 57 characters into
// title, empty for none). The listing reads titles with IO_Get_edl_title
// unless another reader is set (tests).
using VOL_TitleReader = void (*)(const char* name, const char* folder, char* title);
void VOL_SetTitleReader(EngineState& st, VOL_TitleReader reader);

// Type and creator of a file: 0, or -1 when the path is too long or names no
// regular file.
int NORVO_ChangeFileInfo(char* path, uint32_t type, uint32_t creator);
// The side table behind it, keyed by the file's canonical path.
int VOL_SetFileTypeCreator(const char* path, uint32_t type, uint32_t creator);
int VOL_GetFileTypeCreator(const char* path, uint32_t* type, uint32_t* creator);

// Files the engine writes over others, through the platform's replacement
// (platform/files): an output that replaces a file is written beside it
// under a temporary name no other file had (created exclusively), synced
// and renamed over its target only once it is complete, every step after
// the writing acting on the file through its descriptor and relative to its
// folder: the target holds the old list or the new one, never a part, and a
// link put at the temporary name is never followed. Dropped before its
// commit (a failure, the engine's out-of-memory exit passing through its
// holder) it removes its temporary file, and the target keeps every byte it
// had. Without a target it is a scratch file in the system's temporary
// folder, removed at the end.
class VolReplacement {
 public:
  VolReplacement() = default;
  VolReplacement(const VolReplacement&) = delete;
  VolReplacement& operator=(const VolReplacement&) = delete;
  ~VolReplacement() = default;

  // Creates the empty temporary file in target's folder, under a hidden name
  // no longer than target's own (at least 8 characters), so that a path the
  // engine takes for the target it takes for this file too. False when it
  // cannot be made; error() says why.
  bool Create(const char* target);
  const char* path() const { return replacement_.path().c_str(); }
  // The file, open for writing through the descriptor it was made with (so
  // no name is followed), its bytes going out a buffer at a time; none when
  // it cannot be opened (errno says why). The caller closes it before the
  // commit. A writer may instead open path() with VOL_OpenOutput.
  FILE* OpenStream();
  // Syncs the file and renames it over target (the one it was created
  // for), with the permissions target had (those of a new file when there
  // was none). False when that fails: target is left as it was and the file
  // is removed.
  bool CommitTo(const char* target);
  // The host code of the last failure (kvfiles' codes), 0 for none.
  int32_t error() const { return error_; }

 private:
  kv::files::Replacement replacement_;
  std::string target_;
  int32_t error_ = 0;
};

// Opens a file the engine writes on a platform volume (a replacement's
// temporary file, a scratch list) for writing from its start, emptied, and
// never through a link at its name; none when it cannot be opened (errno
// says why). Its bytes reach the platform a buffer at a time.
FILE* VOL_OpenOutput(const char* path);

// The buffer a list file is read or written through: the C library makes a
// page-sized one of its own when it is given a size without a buffer. A
// state holds one for the list it reads and one for the list it writes,
// each serving one stream at a time and living longer than that stream.
using VolStreamBuffer = std::unique_ptr<char[]>;
// Gives `file`, just opened and not yet read or written, `buffer` (made on
// first use) as its buffer; without memory for it the file keeps the C
// library's own.
void VOL_BufferStream(FILE* file, VolStreamBuffer& buffer);

// Flushes a list file being written: 0, or the platform's reason (errno)
// for the write that failed.
int VOL_Flush(FILE* file);
// Closes it, buffered bytes written first: 0, or the reason it failed.
int VOL_Close(FILE* file);

// The engine's error number for a replacement's host code: 24 when the
// folder does not exist, 23 when the folder or volume cannot be written, 52
// when the disk is full, 153 when the file passed the size the process may
// write, `otherwise` for any other reason.
int16_t VOL_ReplaceErrnum(int32_t code, int16_t otherwise);
// The engine's error number for a write to a list file that failed with
// errno `error`: 153 for the process's file-size limit, else 52 (the disk
// filled).
int16_t VOL_WriteErrnum(int error);
// Opens a file that comes from outside (a list, a floppy image) with mode "rb", or "r+b" to
// write into it in place: a regular file only, through the platform's one opener, so that a
// FIFO, a device (a link named like a list that leads to /dev/zero) or a folder is refused at
// once, never waited on or read without end; none when it cannot be opened (errno says why).
FILE* VOL_OpenRegular(const char* path, const char* mode);
// Opens a list file on a platform volume for reading (mode "rb" or
// another read mode) through VOL_OpenRegular; none when it cannot be opened.
FILE* VOL_OpenList(EngineState& st, const char* path, const char* mode);
// True when the folder that would hold path exists (a path without a
// folder lies in the current one).
bool VOL_FolderExists(const char* path);

// Name of the simulated volume (tests rename it; empty: no volume mounted).
void VOL_SetVolumeName(EngineState& st, const char* name);

// Utilities.
char* strupr(char* s);
char* stringToLower(char* s);
char* itoa(int value, char* buf, int radix);
int min(int a, int b);
int getch();

#endif  // KAVANTA_EDL_ENGINE_VOLUME_H
