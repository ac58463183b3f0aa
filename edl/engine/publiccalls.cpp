// Public list calls: reading and writing list files, the event-limit test,
// format queries and folder listings; and the ownership of the current list
// that every implicit release of the engine respects.
#include "edl/engine/publiccalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/rt11.h"
#include "edl/engine/sort.h"
#include "edl/engine/timecode_engine.h"
#include "edl/engine/volume.h"
#include "edl/engine/writer.h"

namespace {

constexpr uint32_t kTypeText = 0x54455854;     // 'TEXT'
constexpr uint32_t kCreatorNtla = 0x6E746C61;  // 'ntla'

void CloseInfile() {
  EngineState& st = QUIL_State();
  if (st.read.infile != nullptr) std::fclose(st.read.infile);
  st.read.infile = nullptr;
}

// Classifies the volume of a path; false when the layer refuses it (a path
// longer than the layer takes included).
bool Classify(const char* path) {
  EngineState& st = QUIL_State();
  if (path == nullptr || std::strlen(path) > static_cast<std::size_t>(VOL_MAX_PATH)) return false;
  char copy[VOL_MAX_PATH + 1];
  QUIL_Copy(copy, path);
  return RT_Classify_file(st, copy) == 0;
}

// Opens a list file for reading into infile (after Classify); false when it
// cannot be opened. A list on an RT-11 floppy is read through its streams.
bool OpenList(const char* path) {
  EngineState& st = QUIL_State();
  CloseInfile();
  if (st.session.use_rt == 1) {
    st.read.infile = RT_Read_to_stream(st, path);
    return st.read.infile != nullptr;
  }
  st.read.infile = VOL_OpenList(st, path, "rb");
  if (st.read.infile == nullptr) return false;
  VOL_BufferStream(st.read.infile, st.read.infile_buffer);
  return true;
}

int32_t ImportBody(const char* path, Edl** list_out, int32_t default_fcm) {
  EngineState& st = QUIL_State();
  if (default_fcm < FCM_DROP || default_fcm > FCM_NONDROP) {
    st.err.errnum = QERR_BADFCM;
    return -1;
  }
  if (path == nullptr || list_out == nullptr) {
    st.err.errnum = QERR_NOINPUT;
    return -1;
  }
  QUIL_LeaveCurrentList(st);
  st.session.user_set_fcm = static_cast<int16_t>(default_fcm);
  if (!Classify(path) || !OpenList(path)) {
    ERR_Set(st, QERR_OPENLIST);
    return -1;
  }
  if (IO_Read_infile(st, true) != 0) return -1;
  *list_out = st.list.head_rec;
  return 0;
}

int32_t ExportBody(const char* path, Edl* list, int32_t public_format, int32_t split_at_limit) {
  EngineState& st = QUIL_State();
  // A format outside the public numbers would write in whatever format the
  // previous call left behind: refused before any file is made.
  if (public_format < QUIL_SONY900 || public_format > QUIL_GVG2) {
    st.err.errnum = QERR_FORMAT;
    return -1;
  }
  if (path == nullptr || list == nullptr) {
    st.err.errnum = QERR_NOINPUT;
    return -1;
  }
  const bool indexed = list == st.list.head_rec && st.list.sorted_edl == 1;
  if (list != st.list.head_rec) QUIL_LeaveCurrentList(st);
  if (!indexed) st.list.sorted_edl = 0;

  // While it is written the list stays out of the current-list pointers, so
  // that an out-of-memory exit (which releases the current list) can never
  // free the caller's list; it becomes the current list once written.
  st.list.head_rec = nullptr;
  st.list.cur_rec = nullptr;
  st.list.tail_rec = nullptr;
  st.list.last_rec = nullptr;
  st.list.quil_callers_list = nullptr;

  bool made_bitmap = false;
  // Declared before the cleanup, so that an unfinished replacement is
  // removed after the output is closed.
  VolReplacement replacement;
  quil::ScopeExit cleanup([&] {
    if (st.write.outfile != nullptr) std::fclose(st.write.outfile);
    st.write.outfile = nullptr;
    if (made_bitmap) REEL_Free_bitmap(st);
    st.session.use_rt = st.rt11.use_rtout = 0;
  });

  if (!Classify(path)) {
    // A folder that does not exist is a path that cannot be opened, not a
    // volume the layer refuses.
    st.err.errnum = VOL_FolderExists(path) ? QERR_FORMAT : QERR_OPENLIST;
    return -1;
  }
  // A list the format cannot number is refused before any file is made.
  if (IO_Check_numbers(st, list, indexed, public_format, split_at_limit) != 0) return -1;
  made_bitmap = UTIL_Rebuild_reel_bitmap(st, list) == 1;
  // A list for an RT-11 floppy is written whole, then moved onto the disk.
  // Any other list is written beside the file it replaces, which it takes
  // over only once complete: a failure leaves that file as it was. The
  // temporary file is made first, so that a folder that cannot take it is
  // told before any work.
  const bool floppy = st.rt11.use_rtout == 1;
  if (floppy) {
    st.write.outfile = std::tmpfile();
    if (st.write.outfile == nullptr) {
      ERR_Set(st, QERR_OPENLIST);
      return -1;
    }
  } else {
    if (!replacement.Create(path)) {
      ERR_Set(st, VOL_ReplaceErrnum(replacement.error(), QERR_OPENLIST));
      return -1;
    }
    st.write.outfile = replacement.OpenStream();
    if (st.write.outfile == nullptr) {
      ERR_Set(st, QERR_OPENLIST);
      return -1;
    }
    VOL_BufferStream(st.write.outfile, st.write.outfile_buffer);
  }
  st.session.tranedltype = static_cast<int16_t>(public_format);
  st.session.notes_follow_edits = public_format > QUIL_SONY9100 ? 1 : 0;
  REEL_Free_gpitags(st);
  const int32_t r = IO_Write_list(st, list, indexed, split_at_limit);
  // The reason of a write that failed: a full disk, or the size the process
  // may write.
  int reason = VOL_Flush(st.write.outfile);
  const bool write_failed = reason != 0;
  bool stored = true;
  if (floppy && !write_failed && (r == 0 || st.err.errnum == QERR_TOOMANYEVENTS)) {
    // The disk's own reason (a full disk or directory) stands over a cut.
    const int16_t cut = st.err.errnum;
    st.err.errnum = 0;
    stored = RT_Write_from_stream(st, st.write.outfile, path) == 0;
    if (stored) st.err.errnum = cut;
  }
  const int closed = VOL_Close(st.write.outfile);
  if (reason == 0) reason = closed;
  st.write.outfile = nullptr;

  QUIL_SetCurrentList(st, list, true);
  if (!stored) {
    ERR_Set(st, QERR_FILEWRITE);
    return -1;
  }
  if (r != 0 && st.err.errnum != QERR_TOOMANYEVENTS) return -1;
  if (reason != 0) {
    st.err.errnum = VOL_WriteErrnum(reason);
    return -1;
  }
  if (floppy) return r;
  // The part that fits is a complete list: it takes the file over, typed
  // like any other.
  if (!replacement.CommitTo(path)) {
    st.err.errnum = VOL_ReplaceErrnum(replacement.error(), QERR_WRITE);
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
bool QUIL_CurrentListIsCallers(EngineState& st) {
  return st.list.head_rec != nullptr && st.list.head_rec == st.list.quil_callers_list;
}

bool QUIL_CurrentListIsCallers() { return QUIL_CurrentListIsCallers(QUIL_State()); }

void QUIL_SetCurrentList(Edl* title, bool callers) {
  QUIL_SetCurrentList(QUIL_State(), title, callers);
}

void QUIL_SetCurrentList(EngineState& st, Edl* title, bool callers) {
  st.list.head_rec = title;
  // One pass over the list finds its tail and counts its events.
  st.list.tail_rec = title;
  st.list.list_events = 0;
  for (Edl* e = title != nullptr ? title->next : nullptr; e != nullptr; e = e->next) {
    st.list.tail_rec = e;
    ++st.list.list_events;
  }
  st.list.cur_rec = st.list.tail_rec;
  st.list.last_rec = nullptr;
  st.list.quil_callers_list = callers ? title : nullptr;
}

void QUIL_LeaveCurrentList() { QUIL_LeaveCurrentList(QUIL_State()); }

void QUIL_LeaveCurrentList(EngineState& st) {
  if (st.sort.headleaf != nullptr || st.sort.rootnode != nullptr) DB_Free(st);
  st.list.sorted_edl = 0;
  if (st.list.head_rec != nullptr && !QUIL_CurrentListIsCallers(st)) {
    UTIL_Release_mem(st, nullptr);
  }
  st.list.head_rec = nullptr;
  st.list.cur_rec = nullptr;
  st.list.tail_rec = nullptr;
  st.list.last_rec = nullptr;
  st.list.list_events = 0;
  st.list.quil_callers_list = nullptr;
}

int32_t QUIL_FailureNumber(int32_t r) {
  EngineState& st = QUIL_State();
  if (r == -1 && st.err.errnum == 0) st.err.errnum = QERR_READLIST;
  return r;
}

// ---------------------------------------------------------------------------
// Service calls.
// ---------------------------------------------------------------------------
int32_t Quil_SetSystemStandard(int32_t standard) {
  EngineState& st = QUIL_State();
  if (standard < 0 || standard >= VIDEO_STANDARD_COUNT) {
    st.err.errnum = QERR_BADSTANDARD;
    return -1;
  }
  st.session.FPS = TC_Standard_fps(standard);
  st.session.sys_standard = static_cast<int16_t>(standard);
  return 0;
}

int32_t Quil_SetRecordTimesPastMidnight(int32_t on) {
  QUIL_State().session.record_times_past_midnight = on != 0 ? 1 : 0;
  return 0;
}

int32_t Quil_ReleaseEDLMemory(Edl** list) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    if (list != nullptr && *list != nullptr) {
      Edl* l = *list;
      *list = nullptr;
      Edl* title = l;
      while (title->prev != nullptr) title = title->prev;
      if (title == st.list.head_rec) {
        // Records of the current list go: its index (which may point at
        // them) goes with them.
        if (st.sort.headleaf != nullptr || st.sort.rootnode != nullptr) DB_Free(st);
        st.list.sorted_edl = 0;
      }
      if (l == st.list.head_rec) {
        UTIL_Release_mem(st, nullptr);
        QUIL_LeaveCurrentList(st);
      } else {
        UTIL_Release_mem(st, l);
      }
    } else {
      // The current list: released when it is the engine's; a list a caller
      // holds is only let go, its holder releases it through its pointer.
      QUIL_LeaveCurrentList(st);
      UTIL_Release_mem(st, nullptr);
      if (list == nullptr) freeCatList(st);
    }
    st.list.sorted_edl = 0;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

int16_t Quil_GetErrorNumber() {
  EngineState& st = QUIL_State();
  return st.err.errnum;
}

int32_t Quil_ReelNumberShortage(int32_t* reels, int32_t* limit) {
  EngineState& st = QUIL_State();
  if (st.err.errnum != QERR_NOREELNUMBER) return -1;
  if (reels != nullptr) *reels = st.reels.shortage_reels;
  if (limit != nullptr) *limit = st.reels.shortage_limit;
  return 0;
}

int32_t Quil_GetErrorPlace(ErrorPlace* place) {
  EngineState& st = QUIL_State();
  const ErrorPlace& p = ERR_Place(st);
  if (place == nullptr || (p.line <= 0 && p.event < 0)) return -1;
  *place = p;
  return 0;
}

int32_t Quil_GetRefusedLines(const RefusedLine** lines_out) {
  EngineState& st = QUIL_State();
  if (lines_out != nullptr) *lines_out = st.read.passed_over.data();
  return static_cast<int32_t>(st.read.passed_over.size());
}

int32_t Quil_GetRefusingLine(RefusedLine* line) {
  const RefusedLine& r = QUIL_State().err.refusing_line;
  if (line == nullptr || r.place.line <= 0) return -1;
  *line = r;
  return 0;
}

const char* Quil_Ver() { return "1.0.51b"; }

int16_t Quil_OverrideEdlType(int32_t public_format) {
  EngineState& st = QUIL_State();
  return UTIL_overrideEdlType(st, public_format);
}

int32_t Quil_DupeReelReplacement(const char* name) {
  EngineState& st = QUIL_State();
  INT_ChangeDupeReelName(st, name);
  return 0;
}

int32_t Quil_Exit() {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    // A list a caller still holds is not the engine's to free.
    if (QUIL_CurrentListIsCallers(st)) QUIL_LeaveCurrentList(st);
    QUIL_Engine_exit(st);
    QUIL_PoolFreeKept();
    st.list.quil_callers_list = nullptr;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

// ---------------------------------------------------------------------------
// Public list calls.
// ---------------------------------------------------------------------------
int32_t Quil_ImportEDL(const char* path, Edl** list_out, int32_t default_fcm) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  // The file is closed and a forced detection ends on every exit, the
  // out-of-memory exit included.
  quil::ScopeExit cleanup([&] {
    CloseInfile();
    st.session.userSetEdlType = 0;
    st.session.use_rt = st.rt11.use_rtout = 0;
  });
  const int32_t r = QUIL_PublicFrame<int32_t>(
      -1, [&]() -> int32_t { return ImportBody(path, list_out, default_fcm); });
  return QUIL_FailureNumber(r);
}

int32_t Quil_ExportEDL(const char* path, Edl* list, int32_t public_format, int32_t split_at_limit) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  const int32_t r = QUIL_PublicFrame<int32_t>(
      -1, [&]() -> int32_t { return ExportBody(path, list, public_format, split_at_limit); });
  return QUIL_FailureNumber(r);
}

int32_t Quil_MaxEventTest(const char* path, int32_t* excess, int32_t* parts, Edl* list,
                          int32_t public_format) {
  EngineState& st = QUIL_State();
  if (list == nullptr) {
    if (path == nullptr) {
      st.err.errnum = QERR_NOINPUT;
      return -1;
    }
    Edl* read = nullptr;
    if (Quil_ImportEDL(path, &read, FCM_NONDROP) != 0) return -1;
    // Nobody was handed this list: it stays current as the engine's own.
    QUIL_SetCurrentList(st, read, false);
    list = read;
  }
  const int32_t r = UTIL_MaxEventTest(st, excess, parts, &list, public_format);
  // Over the limit is an answer, not a failure of the call; its number says
  // why, so that -1 is never read as success.
  if (r == -1 && st.err.errnum == 0) st.err.errnum = QERR_TOOMANYEVENTS;
  return r;
}

int32_t Quil_GetFileType(const char* path, int32_t* public_format, int32_t* disk_type) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  quil::ScopeExit cleanup([&] {
    CloseInfile();
    st.session.use_rt = st.rt11.use_rtout = 0;
  });
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    QUIL_LeaveCurrentList(st);
    if (path == nullptr) {
      st.err.errnum = QERR_NOINPUT;
      return -1;
    }
    if (!Classify(path) || !OpenList(path)) {
      ERR_Set(st, QERR_OPENLIST);
      return -1;
    }
    const int16_t format = UTIL_Getedltype(st, st.read.infile);
    CloseInfile();
    if (public_format != nullptr) *public_format = ConvertQuilDataStructToEdltype(format);
    if (disk_type != nullptr) *disk_type = st.rt11.disktype;
    if (st.read.non_standard_edl != 0) {
      st.err.errnum = QERR_NONSTANDARD;
      return -1;
    }
    return 0;
  });
  return QUIL_FailureNumber(r);
}

int32_t Quil_GetDirectoryList(const char* path, int32_t show_title, DirList** files_out,
                              int32_t* file_count, SubdirList** subdirs_out,
                              int32_t* subdir_count) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  quil::ScopeExit reset([&] { st.session.use_rt = st.rt11.use_rtout = 0; });
  const int32_t r = QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    DIR_Release_lists(st);
    st.volume.cfg_show_title = show_title != 0 ? 1 : 0;
    if (!Classify(path)) {
      st.err.errnum = QERR_OPENLIST;
      return -1;
    }
    char copy[VOL_MAX_PATH + 1];
    QUIL_Copy(copy, path);
    if (st.session.use_rt == 1) {
      if (RT_Build_dir_list(st, st.rt11.drive) != 0) {
        ERR_Set(st, QERR_RTUNREADABLE);
        return -1;
      }
    } else if (buildDirList(st, copy) != 0) {
      return -1;
    }
    if (files_out != nullptr) *files_out = st.volume.dir_head;
    if (file_count != nullptr) *file_count = st.volume.num_files;
    if (subdirs_out != nullptr) *subdirs_out = st.volume.subdir_head;
    if (subdir_count != nullptr) *subdir_count = st.volume.num_subdirs;
    return 0;
  });
  return QUIL_FailureNumber(r);
}

CatalogNode* Quil_GetNORVOVolumeList() {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_PublicFrame<CatalogNode*>(nullptr,
                                        [&st]() -> CatalogNode* { return GetNORVOVolumeList(st); });
}
