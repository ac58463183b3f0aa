// Public list calls: reading and writing list files, the event-limit test,
// format queries and folder listings; and the ownership of the current list
// that every implicit release of the engine respects.
#include "edl/engine/publiccalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/volume.h"
#include "edl/engine/writer.h"

Edl* quil_callers_list = nullptr;

namespace {

constexpr uint32_t kTypeText = 0x54455854;     // 'TEXT'
constexpr uint32_t kCreatorNtla = 0x6E746C61;  // 'ntla'

void CloseInfile() {
  if (infile != nullptr) std::fclose(infile);
  infile = nullptr;
}

// Classifies the volume of a path; false when the layer refuses it (a path
// longer than the layer takes included).
bool Classify(const char* path) {
  if (path == nullptr || std::strlen(path) > static_cast<std::size_t>(VOL_MAX_PATH)) return false;
  char copy[VOL_MAX_PATH + 1];
  QUIL_Copy(copy, path);
  return RT_Classify_file(copy) == 0;
}

// Opens a list file for reading into infile (after Classify); false when it
// cannot be opened. A list on an RT-11 floppy is read through its streams.
bool OpenList(const char* path) {
  CloseInfile();
  if (use_rt == 1) {
    infile = RT_Read_to_stream(path);
    return infile != nullptr;
  }
  infile = VOL_OpenList(path, "rb");
  if (infile == nullptr) return false;
  std::setvbuf(infile, nullptr, _IOFBF, 64 * 1024);
  return true;
}

int32_t ImportBody(const char* path, Edl** list_out, int32_t default_fcm) {
  if (default_fcm < FCM_DROP || default_fcm > FCM_NONDROP) {
    errnum = QERR_BADFCM;
    return -1;
  }
  if (path == nullptr || list_out == nullptr) {
    errnum = QERR_NOINPUT;
    return -1;
  }
  QUIL_LeaveCurrentList();
  user_set_fcm = static_cast<int16_t>(default_fcm);
  if (!Classify(path) || !OpenList(path)) {
    ERR_Set(QERR_OPENLIST);
    return -1;
  }
  if (IO_Read_infile(true) != 0) return -1;
  *list_out = head_rec;
  return 0;
}

int32_t ExportBody(const char* path, Edl* list, int32_t public_format, int32_t split_at_limit) {
  // A format outside the public numbers would write in whatever format the
  // previous call left behind: refused before any file is made.
  if (public_format < QUIL_SONY900 || public_format > QUIL_GVG2) {
    errnum = QERR_FORMAT;
    return -1;
  }
  if (path == nullptr || list == nullptr) {
    errnum = QERR_NOINPUT;
    return -1;
  }
  const bool indexed = list == head_rec && sorted_edl == 1;
  if (list != head_rec) QUIL_LeaveCurrentList();
  if (!indexed) sorted_edl = 0;

  // While it is written the list stays out of the current-list pointers, so
  // that an out-of-memory exit (which releases the current list) can never
  // free the caller's list; it becomes the current list once written.
  head_rec = nullptr;
  cur_rec = nullptr;
  tail_rec = nullptr;
  last_rec = nullptr;
  quil_callers_list = nullptr;

  bool made_bitmap = false;
  // Declared before the cleanup, so that an unfinished replacement is
  // removed after the output is closed.
  VolReplacement replacement;
  quil::ScopeExit cleanup([&] {
    if (outfile != nullptr) std::fclose(outfile);
    outfile = nullptr;
    if (made_bitmap) REEL_Free_bitmap();
    use_rt = use_rtout = 0;
  });

  if (!Classify(path)) {
    // A folder that does not exist is a path that cannot be opened, not a
    // volume the layer refuses.
    errnum = VOL_FolderExists(path) ? QERR_FORMAT : QERR_OPENLIST;
    return -1;
  }
  // A list the format cannot number is refused before any file is made.
  if (IO_Check_numbers(list, indexed, public_format, split_at_limit) != 0) return -1;
  made_bitmap = UTIL_Rebuild_reel_bitmap(list) == 1;
  // A list for an RT-11 floppy is written whole, then moved onto the disk.
  // Any other list is written beside the file it replaces, which it takes
  // over only once complete: a failure leaves that file as it was. The
  // temporary file is made first, so that a folder that cannot take it is
  // told before any work.
  const bool floppy = use_rtout == 1;
  if (floppy) {
    outfile = std::tmpfile();
    if (outfile == nullptr) {
      ERR_Set(QERR_OPENLIST);
      return -1;
    }
  } else {
    if (!replacement.Create(path)) {
      ERR_Set(VOL_ReplaceErrnum(replacement.error(), QERR_OPENLIST));
      return -1;
    }
    outfile = replacement.OpenStream();
    if (outfile == nullptr) {
      ERR_Set(QERR_OPENLIST);
      return -1;
    }
  }
  tranedltype = static_cast<int16_t>(public_format);
  notes_follow_edits = public_format > QUIL_SONY9100 ? 1 : 0;
  REEL_Free_gpitags();
  const int32_t r = IO_Write_list(list, indexed, split_at_limit);
  // The reason of a write that failed: a full disk, or the size the process
  // may write.
  int reason = VOL_Flush(outfile);
  const bool write_failed = reason != 0;
  bool stored = true;
  if (floppy && !write_failed && (r == 0 || errnum == QERR_TOOMANYEVENTS)) {
    // The disk's own reason (a full disk or directory) stands over a cut.
    const int16_t cut = errnum;
    errnum = 0;
    stored = RT_Write_from_stream(outfile, path) == 0;
    if (stored) errnum = cut;
  }
  const int closed = VOL_Close(outfile);
  if (reason == 0) reason = closed;
  outfile = nullptr;

  QUIL_SetCurrentList(list, true);
  if (!stored) {
    ERR_Set(QERR_FILEWRITE);
    return -1;
  }
  if (r != 0 && errnum != QERR_TOOMANYEVENTS) return -1;
  if (reason != 0) {
    errnum = VOL_WriteErrnum(reason);
    return -1;
  }
  if (floppy) return r;
  // The part that fits is a complete list: it takes the file over, typed
  // like any other.
  if (!replacement.CommitTo(path)) {
    errnum = VOL_ReplaceErrnum(replacement.error(), QERR_WRITE);
    return -1;
  }
  char typed[VOL_MAX_PATH + 1];
  QUIL_Copy(typed, path);
  NORVO_ChangeFileInfo(typed, kTypeText, kCreatorNtla);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ownership of the current list.
// ---------------------------------------------------------------------------
bool QUIL_CurrentListIsCallers() { return head_rec != nullptr && head_rec == quil_callers_list; }

void QUIL_SetCurrentList(Edl* title, bool callers) {
  head_rec = title;
  // One pass over the list finds its tail and counts its events.
  tail_rec = title;
  list_events = 0;
  for (Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    tail_rec = e;
    ++list_events;
  }
  cur_rec = tail_rec;
  last_rec = nullptr;
  quil_callers_list = callers ? title : nullptr;
}

void QUIL_LeaveCurrentList() {
  if (headleaf != nullptr || rootnode != nullptr) DB_Free();
  sorted_edl = 0;
  if (head_rec != nullptr && !QUIL_CurrentListIsCallers()) {
    UTIL_Release_mem(nullptr);
  }
  head_rec = nullptr;
  cur_rec = nullptr;
  tail_rec = nullptr;
  last_rec = nullptr;
  list_events = 0;
  quil_callers_list = nullptr;
}

int32_t QUIL_FailureNumber(int32_t r) {
  if (r == -1 && errnum == 0) errnum = QERR_READLIST;
  return r;
}

void QUIL_ResetOwnership() { quil_callers_list = nullptr; }

// ---------------------------------------------------------------------------
// Service calls.
// ---------------------------------------------------------------------------
int32_t Quil_SetSystemStandard(int32_t standard) {
  if (standard < 0 || standard >= VIDEO_STANDARD_COUNT) {
    errnum = QERR_BADSTANDARD;
    return -1;
  }
  FPS = TC_Standard_fps(standard);
  sys_standard = static_cast<int16_t>(standard);
  return 0;
}

int32_t Quil_ReleaseEDLMemory(Edl** list) {
  errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    if (list != nullptr && *list != nullptr) {
      Edl* l = *list;
      *list = nullptr;
      Edl* title = l;
      while (title->prev != nullptr) title = title->prev;
      if (title == head_rec) {
        // Records of the current list go: its index (which may point at
        // them) goes with them.
        if (headleaf != nullptr || rootnode != nullptr) DB_Free();
        sorted_edl = 0;
      }
      if (l == head_rec) {
        UTIL_Release_mem(nullptr);
        QUIL_LeaveCurrentList();
      } else {
        UTIL_Release_mem(l);
      }
    } else {
      // The current list: released when it is the engine's; a list a caller
      // holds is only let go, its holder releases it through its pointer.
      QUIL_LeaveCurrentList();
      UTIL_Release_mem(nullptr);
      if (list == nullptr) freeCatList();
    }
    sorted_edl = 0;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

int16_t Quil_GetErrorNumber() { return errnum; }

const char* Quil_Ver() { return "1.0.51b"; }

int16_t Quil_OverrideEdlType(int32_t public_format) { return UTIL_overrideEdlType(public_format); }

int32_t Quil_DupeReelReplacement(const char* name) {
  INT_ChangeDupeReelName(name);
  return 0;
}

int32_t Quil_Exit() {
  errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, []() -> int32_t {
    // A list a caller still holds is not the engine's to free.
    if (QUIL_CurrentListIsCallers()) QUIL_LeaveCurrentList();
    QUIL_Engine_exit();
    quil_callers_list = nullptr;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

// ---------------------------------------------------------------------------
// Public list calls.
// ---------------------------------------------------------------------------
int32_t Quil_ImportEDL(const char* path, Edl** list_out, int32_t default_fcm) {
  errnum = 0;
  // The file is closed and a forced detection ends on every exit, the
  // out-of-memory exit included.
  quil::ScopeExit cleanup([] {
    CloseInfile();
    userSetEdlType = 0;
    use_rt = use_rtout = 0;
  });
  const int32_t r = QUIL_PublicFrame<int32_t>(
      -1, [&]() -> int32_t { return ImportBody(path, list_out, default_fcm); });
  return QUIL_FailureNumber(r);
}

int32_t Quil_ExportEDL(const char* path, Edl* list, int32_t public_format, int32_t split_at_limit) {
  errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(
      -1, [&]() -> int32_t { return ExportBody(path, list, public_format, split_at_limit); });
  return QUIL_FailureNumber(r);
}

int32_t Quil_MaxEventTest(const char* path, int32_t* excess, int32_t* parts, Edl* list,
                          int32_t public_format) {
  if (list == nullptr) {
    if (path == nullptr) {
      errnum = QERR_NOINPUT;
      return -1;
    }
    Edl* read = nullptr;
    if (Quil_ImportEDL(path, &read, FCM_NONDROP) != 0) return -1;
    // Nobody was handed this list: it stays current as the engine's own.
    QUIL_SetCurrentList(read, false);
    list = read;
  }
  const int32_t r = UTIL_MaxEventTest(excess, parts, &list, public_format);
  // Over the limit is an answer, not a failure of the call; its number says
  // why, so that -1 is never read as success.
  if (r == -1 && errnum == 0) errnum = QERR_TOOMANYEVENTS;
  return r;
}

int32_t Quil_GetFileType(const char* path, int32_t* public_format, int32_t* disk_type) {
  errnum = 0;
  quil::ScopeExit cleanup([] {
    CloseInfile();
    use_rt = use_rtout = 0;
  });
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    QUIL_LeaveCurrentList();
    if (path == nullptr) {
      errnum = QERR_NOINPUT;
      return -1;
    }
    if (!Classify(path) || !OpenList(path)) {
      ERR_Set(QERR_OPENLIST);
      return -1;
    }
    const int16_t format = UTIL_Getedltype(infile);
    CloseInfile();
    if (public_format != nullptr) *public_format = ConvertQuilDataStructToEdltype(format);
    if (disk_type != nullptr) *disk_type = disktype;
    if (non_standard_edl != 0) {
      errnum = QERR_NONSTANDARD;
      return -1;
    }
    return 0;
  });
  return QUIL_FailureNumber(r);
}

int32_t Quil_GetDirectoryList(const char* path, int32_t show_title, DirList** files_out,
                              int32_t* file_count, SubdirList** subdirs_out,
                              int32_t* subdir_count) {
  errnum = 0;
  quil::ScopeExit reset([] { use_rt = use_rtout = 0; });
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    DIR_Release_lists();
    cfg_show_title = show_title != 0 ? 1 : 0;
    if (!Classify(path)) {
      errnum = QERR_OPENLIST;
      return -1;
    }
    char copy[VOL_MAX_PATH + 1];
    QUIL_Copy(copy, path);
    if (use_rt == 1) {
      if (RT_Build_dir_list(drive) != 0) {
        ERR_Set(QERR_RTUNREADABLE);
        return -1;
      }
    } else if (buildDirList(copy) != 0) {
      return -1;
    }
    if (files_out != nullptr) *files_out = dir_head;
    if (file_count != nullptr) *file_count = num_files;
    if (subdirs_out != nullptr) *subdirs_out = subdir_head;
    if (subdir_count != nullptr) *subdir_count = num_subdirs;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

CatalogNode* Quil_GetNORVOVolumeList() {
  errnum = 0;
  return QUIL_PublicFrame<CatalogNode*>(nullptr,
                                        []() -> CatalogNode* { return GetNORVOVolumeList(); });
}
