// Files the engine writes over others, through the platform's replacement
// (a temporary file beside the target, created exclusively, synced and
// renamed into place once complete), and the checks of paths before a list
// file is opened or made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "edl/engine/engine_private.h"
#include "edl/engine/engine_state.h"
#include "edl/engine/volume.h"
#include "host/QVTypes.h"
#include "platform/files/kvfiles.h"

namespace {

// Folder and name of a path ("." for a path without a folder).
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a scratch file stands in for, in the system's temporary folder.
std::string ScratchTarget() {
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (ec || folder.empty()) folder = "/tmp";
  return folder + "/quil";
}

// Permissions of a new file under the process's file-creation mask.
constexpr mode_t kNewFileMode = 0666;

// A list file's bytes are read and written in pieces of this size.
constexpr std::size_t kStreamBuffer = 64 * 1024;

// A stream writing to the open file fd (which it takes over) a buffer at a
// time; none (fd closed, errno kept) when there is no file or no stream. The
// stream keeps the C library's buffer until its opener gives it one
// (VOL_BufferStream).
FILE* StreamOf(int fd) {
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return file;
}

}  // namespace

bool VolReplacement::Create(const char* target) {
  const std::string place = target != nullptr ? std::string(target) : ScratchTarget();
  error_ = replacement_.Begin(place);
  if (error_ != kQVNoErr) return false;
  target_ = target != nullptr ? place : std::string();
  return true;
}

FILE* VolReplacement::OpenStream() {
  return StreamOf(replacement_.descriptor() >= 0 ? dup(replacement_.descriptor()) : -1);
}

bool VolReplacement::CommitTo(const char* target) {
  // A scratch file has no place to take, and a file made beside one
  // target never takes another's.
  if (target == nullptr || target_.empty() || target_ != target) {
    replacement_.Abandon();
    error_ = kQVErrBadArgument;
    return false;
  }
  error_ = replacement_.Commit();
  target_.clear();
  return error_ == kQVNoErr;
}

int16_t VOL_ReplaceErrnum(int32_t code, int16_t otherwise) {
  switch (code) {
    case kQVErrFileNotFound:
      return QERR_OPENLIST;
    case kQVErrFileAccess:
      return QERR_CREATE;
    case kQVErrDiskFull:
      return QERR_CLOSE;
    case kQVErrFileTooLarge:
      return QERR_FILETOOLARGE;
    default:
      return otherwise;
  }
}

void VOL_BufferStream(FILE* file, VolStreamBuffer& buffer) {
  if (file == nullptr) return;
  if (buffer == nullptr) buffer.reset(new (std::nothrow) char[kStreamBuffer]);
  if (buffer != nullptr) std::setvbuf(file, buffer.get(), _IOFBF, kStreamBuffer);
}

int VOL_Flush(FILE* file) {
  errno = 0;
  if (std::fflush(file) == 0 && std::ferror(file) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

int VOL_Close(FILE* file) {
  errno = 0;
  if (std::fclose(file) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

int16_t VOL_WriteErrnum(int error) {
  return kv::files::CodeOfErrno(error) == kQVErrFileTooLarge ? QERR_FILETOOLARGE : QERR_CLOSE;
}

FILE* VOL_OpenOutput(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Never through a link at the name: what is written lands in the file
  // the name holds itself.
  return StreamOf(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
}

FILE* VOL_OpenRegular(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || mode[0] != 'r') {
    errno = EINVAL;
    return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = kv::files::OpenRegularFile(path, update ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, update ? "r+b" : "rb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

FILE* VOL_OpenList(EngineState& st, const char* path, const char* mode) {
  ERR_Reading(st, path);
  if (mode == nullptr || std::strchr(mode, '+') != nullptr || std::strchr(mode, 'w') != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return VOL_OpenRegular(path, mode);
}

bool VOL_FolderExists(const char* path) {
  if (path == nullptr) return false;
  std::string folder;
  std::string name;
  SplitPath(path, &folder, &name);
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
