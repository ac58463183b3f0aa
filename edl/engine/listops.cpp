// Public list-operation calls: sorting with a permanent order, the
// duplicate-reel check and resolution, and cleaning a list file.
#include "edl/engine/listops.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "edl/engine/clean.h"
#include "edl/engine/dupereel.h"
#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/publiccalls.h"
#include "edl/engine/reader.h"
#include "edl/engine/reels.h"
#include "edl/engine/sort.h"
#include "edl/engine/volume.h"
#include "edl/engine/writer.h"

namespace {

constexpr uint32_t kTypeText = 0x54455854;     // 'TEXT'
constexpr uint32_t kCreatorNtla = 0x6E746C61;  // 'ntla'

// Longest path the engine's files take (the volume layer's limit).
constexpr std::size_t kMaxPath = 255;

void CloseInput(EngineState& st) {
  if (st.read.infile != nullptr) {
    std::fclose(st.read.infile);
    st.read.infile = nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole-list reads and writes.
// ---------------------------------------------------------------------------
int32_t LOP_WriteCurrentListToFile(EngineState& st, const char* path, int32_t public_format,
                                   bool read_back) {
  return read_back ? IO_ExportEDLCopy(st, path, public_format)
                   : IO_ExportEDL(st, path, public_format);
}

int32_t LOP_WriteCurrentList(EngineState& st, const char* path, int32_t public_format,
                             int16_t create_errnum) {
  if (path == nullptr || std::strlen(path) > kMaxPath) {
    ERR_Set(st, QERR_FORMAT);
    return -1;
  }
  VolReplacement temp;
  if (!temp.Create(path)) {
    ERR_Set(st, create_errnum);
    return -1;
  }
  if (LOP_WriteCurrentListToFile(st, temp.path(), public_format, false) != 0) {
    ERR_Set(st, QERR_WRITE);
    return -1;
  }
  if (!temp.CommitTo(path)) {
    ERR_Set(st, VOL_ReplaceErrnum(temp.error(), QERR_WRITE));
    return -1;
  }
  return 0;
}

int32_t LOP_ReadIntoCurrentList(EngineState& st, const char* path, int32_t public_format) {
  // The file is the engine's own output: its format is known, so detection
  // cannot take a list without evidence of its format for another one.
  UTIL_overrideEdlType(st, public_format);
  const int32_t r = IO_ImportEDL(st, path, 1);
  UTIL_overrideEdlType(st, -1);
  if (r != 0) {
    ERR_Set(st, QERR_READLIST);
    return -1;
  }
  LOP_OwnCurrentList(st);
  return 0;
}

void LOP_OwnCurrentList(EngineState& st) {
  if (st.list.head_rec != nullptr) QUIL_SetCurrentList(st, st.list.head_rec, false);
}

void LOP_ReleaseCurrentList(EngineState& st) { QUIL_LeaveCurrentList(st); }

void LOP_MakeCurrent(EngineState& st, Edl* title) {
  if (title == nullptr || title == st.list.head_rec) return;
  // The list that was current is let go the usual way: released when the
  // engine read it for itself, only forgotten when a caller holds it.
  QUIL_LeaveCurrentList(st);
  QUIL_SetCurrentList(st, title, true);
}

// ---------------------------------------------------------------------------
// Public calls.
// ---------------------------------------------------------------------------
int32_t Quil_DupeReelConflictCheck(const char* path, Edl* list) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_FailureNumber(QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    bool read_here = false;
    if (list == nullptr) {
      if (path == nullptr) {
        st.err.errnum = QERR_NOINPUT;
        return -1;
      }
      if (IO_ImportEDL(st, path, 1) != 0) return -1;
      LOP_OwnCurrentList(st);
      list = st.list.head_rec;
      read_here = true;
    }
    if (UTIL_DupeReelConflictCheck(st, list) == 0) return 0;
    // Only the list read here is given up; whatever else the engine holds
    // for its caller stays.
    if (read_here) LOP_ReleaseCurrentList(st);
    st.err.errnum = QERR_NONSTANDARD;
    return -1;
  }));
}

int32_t Quil_SortEdl(const char* path, Edl** list, int32_t mode) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_FailureNumber(QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    st.list.sorted_edl = 0;
    // A list read from the path is held here, never through the caller's
    // pointer: it is written back and released on every exit, and the
    // caller's pointer must not be left holding it when the engine's exit
    // releases it.
    Edl* local = nullptr;
    const bool given = list != nullptr && *list != nullptr;
    Edl** target = given ? list : &local;
    if (!given) {
      if (path == nullptr) {
        st.err.errnum = QERR_NOINPUT;
        return -1;
      }
      if (std::strlen(path) > kMaxPath) {
        st.err.errnum = QERR_FORMAT;
        return -1;
      }
      if (Quil_ImportEDL(path, target, 1) != 0) return -1;
      // The engine's own from here: the out-of-memory exit may release it.
      LOP_OwnCurrentList(st);
    } else {
      LOP_MakeCurrent(st, *target);
    }
    auto release_read = [&]() {
      if (!given && *target != nullptr) {
        const int16_t keep = st.err.errnum;
        Quil_ReleaseEDLMemory(target);
        st.err.errnum = keep;
      }
    };
    // The sorted list goes over the file it was read from: never without a line it passed over.
    if (!given && ERR_Refuse_rewrite(st, path, path)) {
      release_read();
      return -1;
    }

    if (mode < 0 || mode >= SORT_MODE_COUNT || LM_Sort(st, static_cast<char>(mode)) != 0) {
      release_read();
      return -1;
    }
    const int32_t public_format = ConvertQuilDataStructToEdltype((*target)->trans_rate);
    VolReplacement temp;
    if (!temp.Create(given ? nullptr : path)) {
      st.err.errnum = QERR_CREATE;
      release_read();
      return -1;
    }
    // The whole list goes to a copy that is read back here: the event limit
    // of its format does not apply to a sorted copy of the list itself. A
    // file the caller named is a list like any other.
    if (LOP_WriteCurrentListToFile(st, temp.path(), public_format, given) != 0) {
      release_read();
      return -1;
    }
    Quil_ReleaseEDLMemory(target);
    if (given) {
      UTIL_overrideEdlType(st, public_format);
      const int32_t r = Quil_ImportEDL(temp.path(), target, 1);
      UTIL_overrideEdlType(st, -1);
      return r;
    }
    if (!temp.CommitTo(path)) {
      st.err.errnum = VOL_ReplaceErrnum(temp.error(), QERR_WRITE);
      return -1;
    }
    return 0;
  }));
}

int32_t Quil_ResolveDupeReelConflict(const char* path, Edl** list, ResCfg* cfg) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_FailureNumber(QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    // As with sorting, a list read from the path is held here only.
    Edl* local = nullptr;
    const bool from_path = list == nullptr || *list == nullptr;
    Edl** target = from_path ? &local : list;
    if (from_path) {
      if (path == nullptr) {
        st.err.errnum = QERR_NOINPUT;
        return -1;
      }
      if (Quil_ImportEDL(path, target, 1) != 0) return -1;
      LOP_OwnCurrentList(st);
    }
    auto release_read = [&]() {
      if (from_path && *target != nullptr) {
        const int16_t keep = st.err.errnum;
        Quil_ReleaseEDLMemory(target);
        st.err.errnum = keep;
      }
    };
    if (cfg == nullptr) {
      release_read();
      st.err.errnum = QERR_NOINPUT;
      return -1;
    }
    const char* out = (cfg->out_path != nullptr && cfg->out_path[0] != '\0') ? cfg->out_path : path;
    if (from_path && ERR_Refuse_rewrite(st, path, out)) {
      release_read();
      return -1;
    }
    // The lines the read of the path passed over stay the call's to tell (Quil_GetRefusedLines):
    // the sorts read the list again.
    std::vector<RefusedLine> passed_over;
    if (from_path) passed_over = st.read.passed_over;
    quil::ScopeExit tell_passed_over([&] {
      if (from_path) st.read.passed_over = std::move(passed_over);
    });
    // A list read here stays the engine's through the sorts, which read the
    // list back as a caller's.
    auto own_read = [&]() {
      if (from_path && *target != nullptr) QUIL_SetCurrentList(st, *target, false);
    };
    if (Quil_SortEdl(nullptr, target, 1) != 0) {
      release_read();
      return -1;
    }
    own_read();
    int r = 0;
    st.err.errnum = 0;
    try {
      r = LM_DupeReelResolve(st, *target, cfg);
    } catch (...) {
      // While a B-reel list was current the exit released that one: a main
      // list read here is still there and is released now.
      const bool main_current = !LM_BinListIsCurrent(st);
      LM_EndResolution(st);
      if (from_path && !main_current && *target != nullptr && *target == st.list.head_rec) {
        UTIL_Release_mem(st, nullptr);
        QUIL_LeaveCurrentList(st);
      }
      throw;
    }
    // The bins end here; the B-reel lists live on in the configuration.
    LM_EndResolution(st);
    if (r != 0 || Quil_SortEdl(nullptr, target, cfg->sort_mode) != 0) {
      release_read();
      return -1;
    }
    own_read();
    // Whatever the order, a preread comes after what it plays back.
    if (cfg->method == RES_PREREAD) LM_PrereadsFollowTheirRecording(st, *target, cfg);
    if (!from_path) return 0;

    const int32_t public_format = ConvertQuilDataStructToEdltype((*target)->trans_rate);
    LOP_MakeCurrent(st, *target);
    const int32_t w = LOP_WriteCurrentList(st, out, public_format, QERR_OPENLIST);
    release_read();
    return w != 0 ? -1 : 0;
  }));
}

int32_t Quil_Clean(const char* in_path, const char* out_path, const uint8_t cfg[22]) {
  EngineState& st = QUIL_State();
  st.err.errnum = 0;
  return QUIL_FailureNumber(QUIL_PublicFrame<int32_t>(-1, [&]() -> int32_t {
    // The input is closed and the clean's working lists are gone on every
    // exit, the engine's out-of-memory exit included.
    quil::ScopeExit cleanup([&st]() {
      CloseInput(st);
      Free_insert_list(st);
      CLN_Free_preread_list(st);
    });
    if (in_path == nullptr || out_path == nullptr || cfg == nullptr) {
      st.err.errnum = QERR_NOINPUT;
      return -1;
    }
    char classify[kMaxPath + 1];
    if (std::strlen(in_path) > kMaxPath) {
      st.err.errnum = QERR_OPENLIST;
      return -1;
    }
    QUIL_Copy(classify, sizeof classify, in_path);
    if (RT_Classify_file(st, classify) != 0 || IO_Openedl(st, in_path, "rb") != 0) {
      ERR_Set(st, QERR_OPENLIST);
      return -1;
    }
    const int16_t format = UTIL_Getedltype(st, st.read.infile);
    if (format == EDL_UNKNOWN) {
      st.session.userSetEdlType = 0;
      ERR_Set(st, QERR_FORMAT);
      return -1;
    }
    if (st.read.non_standard_edl != 0) {
      ERR_Set(st, QERR_NONSTANDARD);
      return -1;
    }
    st.err.errnum = 0;
    std::rewind(st.read.infile);
    std::memcpy(&st.clean.ct_config, cfg, sizeof st.clean.ct_config);
    std::string written;
    const int32_t r = Clean_single(st, in_path, out_path, &written);
    if (r != 0 || st.err.errnum != 0) return -1;
    // Type and creator go to the file written, never to the input.
    NORVO_ChangeFileInfo(written.data(), kTypeText, kCreatorNtla);
    return 0;
  }));
}
