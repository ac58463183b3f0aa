// Files the engine writes over others (a temporary file beside the target,
// created exclusively, flushed and renamed into place once complete), and
// the checks of paths before a list file is opened or made.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "edl/engine/engine_private.h"
#include "edl/engine/volume.h"

namespace {

// The tail of a temporary name that mkstemp fills with letters no other file has.
constexpr const char* kUniqueTail = "XXXXXX";
constexpr std::size_t kFixedChars = 8;  // ".", "~" and the six letters

// Folder and name of a path ("." for a path without a folder).
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Permissions of a new file under the process's file-creation mask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// An output file's bytes go out in buffers of this size.
constexpr std::size_t kOutputBuffer = 64 * 1024;

}  // namespace

VolReplacement::~VolReplacement() {
  if (!path_.empty()) std::remove(path_.c_str());
}

bool VolReplacement::Create(const char* target) {
  std::string folder;
  std::string name;
  if (target != nullptr) {
    SplitPath(target, &folder, &name);
  } else {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec).string();
    if (ec || folder.empty()) folder = "/tmp";
    name = "quil";
  }
  // As long as the target's own name: its start, then the letters.
  const std::size_t room = name.size() > kFixedChars ? name.size() - kFixedChars : 0;
  std::string pattern =
      (folder == "/" ? "" : folder) + "/." + name.substr(0, room) + "~" + kUniqueTail;
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  close(fd);
  if (!path_.empty()) std::remove(path_.c_str());
  path_ = pattern;
  error_ = 0;
  return true;
}

bool VolReplacement::CommitTo(const char* target) {
  if (path_.empty() || target == nullptr) {
    error_ = EINVAL;
    return false;
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  const bool synced = fsync(fd) == 0;
  error_ = synced ? 0 : errno;
  close(fd);
  if (!synced) return false;
  struct stat st {};
  const mode_t mode = stat(target, &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
  if (chmod(path_.c_str(), mode) != 0 || std::rename(path_.c_str(), target) != 0) {
    error_ = errno;
    return false;
  }
  path_.clear();
  return true;
}

int16_t VOL_CreateErrnum(int error, int16_t otherwise) {
  if (error == ENOENT || error == ENOTDIR) return QERR_OPENLIST;
  if (error == EACCES || error == EPERM || error == EROFS) return QERR_CREATE;
  if (DiskFull(error)) return QERR_CLOSE;
  return otherwise;
}

FILE* VOL_OpenOutput(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = std::fopen(path, "wb");
  if (file != nullptr) std::setvbuf(file, nullptr, _IOFBF, kOutputBuffer);
  return file;
}

FILE* VOL_OpenList(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  FILE* file = std::fopen(path, mode);
  if (file == nullptr) return nullptr;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool VOL_FolderExists(const char* path) {
  if (path == nullptr) return false;
  std::string folder;
  std::string name;
  SplitPath(path, &folder, &name);
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
