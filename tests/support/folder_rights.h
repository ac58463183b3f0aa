// A folder the writer has no right to change, without mounting anything: a
// forked child that drops to the user nobody when the tests run as root (the
// folders up to the test's own opened to others so it can reach them), else
// the folder made read-only for the step. The step runs in its own child, so
// the change of user cannot leak into the test process; the child hands its
// int32 answer back. Also what a test needs to tell "nothing changed": the
// files of a folder with their bytes. Full disks, failing host calls and
// running out of memory are the fault harness's (fault_harness.h).
#ifndef KAVANTA_TESTS_SUPPORT_FOLDER_RIGHTS_H
#define KAVANTA_TESTS_SUPPORT_FOLDER_RIGHTS_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace kv_test {

// What a step in a child answered; `ran` is false when the child did not
// end normally (a crash, a signal).
struct ChildAnswer {
  bool ran = false;
  int32_t value = 0;
};

// Runs prepare, then body, in a forked child; the child ends with _exit, so
// nothing of the test process (its leak check, its output) runs twice.
inline ChildAnswer RunInChild(const std::function<void()>& prepare,
                              const std::function<int32_t()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    prepare();
    const int32_t value = body();
    const bool sent = ::write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  int32_t value = 0;
  const bool got = ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got && WIFEXITED(status) && WEXITSTATUS(status) == 0, value};
}

// body as a user who may read `folder` but not change it. As root the child
// becomes nobody, and the folders from `folder` up to `scratch` (the test's
// own) are opened to others so that it can reach `folder`; otherwise
// `folder` is made read-only for the step.
inline ChildAnswer RunWithoutWriteRights(const std::string& folder, const std::string& scratch,
                                         const std::function<int32_t()>& body) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  if (root) {
    const fs::path top = fs::absolute(scratch);
    for (fs::path p = fs::absolute(folder);; p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) ::chmod(p.c_str(), (st.st_mode & 07777) | S_IROTH | S_IXOTH);
      if (p == top || p == p.root_path() || p.empty()) break;
    }
  }
  struct stat before {};
  ::stat(folder.c_str(), &before);
  const ChildAnswer answer = RunInChild(
      [&] {
        if (root) {
          constexpr uid_t kNobody = 65534;
          if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        } else {
          ::chmod(folder.c_str(), 0555);
        }
      },
      body);
  if (!root) ::chmod(folder.c_str(), before.st_mode & 07777);
  return answer;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of a folder (hidden ones included, sub-folders walked) by its
// path inside the folder, with its bytes.
inline std::map<std::string, std::string> FolderContents(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), folder).string()] = FileBytes(it->path().string());
    }
  }
  return files;
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_FOLDER_RIGHTS_H
