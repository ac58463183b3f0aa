// The per-user temporary folder and files only their owner can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/kvfiles.h"

namespace kv::files {

namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;

// A folder that is ours alone: a real folder (not a link), owned by us, with
// no rights for anyone else.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == kOwnerOnlyFolder;
}

}  // namespace

std::string UserTemporaryFolder() {
  if (Root().empty()) return "";
  return Root() + "/tmp/" + std::to_string(geteuid());
}

std::string UserTurnsFolder() {
  if (Root().empty()) return "";
  return Root() + "/turns/" + std::to_string(geteuid());
}

namespace {

// Makes <root>/<place>/<user id> a folder of ours alone (and <root>/<place> when missing).
int32_t MakeUserFolder(const std::string& place, std::string* failed, std::string* reason) {
  // Names the folder that could not be made or trusted, with the system's reason.
  const auto refuse = [&](int32_t code, const std::string& path, const std::string& why) {
    if (failed != nullptr) *failed = path;
    if (reason != nullptr) *reason = why;
    return code;
  };
  if (Root().empty()) return kQVErrBadArgument;
  const std::string parent = Root() + "/" + place;
  const std::string folder = parent + "/" + std::to_string(geteuid());
  if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
    const int error = errno;
    return refuse(CodeOfErrno(error), parent, std::strerror(error));
  }
  if (mkdir(folder.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
    const int error = errno;
    return refuse(CodeOfErrno(error), folder, std::strerror(error));
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return refuse(kQVErrGeneral, folder, "not a folder");
  }
  if (st.st_uid != geteuid()) {
    return refuse(kQVErrGeneral, folder, "a folder of another user");
  }
  // An earlier folder of ours with wider rights is narrowed, not trusted.
  if ((st.st_mode & 0777) != kOwnerOnlyFolder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int changed = fd < 0 ? -1 : fchmod(fd, kOwnerOnlyFolder);
    const int error = errno;
    if (fd >= 0) close(fd);
    if (changed != 0) return refuse(kQVErrGeneral, folder, std::strerror(error));
  }
  return IsPrivateFolder(folder) ? kQVNoErr
                                 : refuse(kQVErrGeneral, folder, "its rights cannot be narrowed");
}

}  // namespace

int32_t MakeUserTemporaryFolder(std::string* failed, std::string* reason) {
  return MakeUserFolder("tmp", failed, reason);
}

int32_t MakeUserTurnsFolder(std::string* failed, std::string* reason) {
  return MakeUserFolder("turns", failed, reason);
}

int32_t WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile);
  if (fd < 0) return errno == EEXIST ? kQVErrFileExists : CodeOfErrno(errno);
  int32_t result = kQVNoErr;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = CodeOfErrno(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && result == kQVNoErr) result = CodeOfErrno(errno);
  if (result != kQVNoErr) unlink(path.c_str());
  return result;
}

}  // namespace kv::files
