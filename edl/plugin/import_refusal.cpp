// Why the import refused a list, for the debug log: the first line of the
// file that could not be read. The engine does not say which line stopped it,
// so it is asked to read ever shorter beginnings of the list (each copied to
// a temporary file) until the shortest one it refuses is found; the last line
// of that beginning is the one named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "edl/plugin/import_private.h"
#include "platform/files/kvfiles.h"

namespace {

// How much of a line the debug log shows.
constexpr std::size_t kShownLineLength = 80;

struct Line {
  std::size_t end = 0;  // offset just past the line and its line end
  bool blank = true;
};

// The lines of the file: each ends with LF, or with CR where the file has no
// LF at all (the line ends the engine also accepts).
std::vector<Line> SplitLines(const std::string& bytes) {
  const char end = bytes.find('\n') != std::string::npos ? '\n' : '\r';
  std::vector<Line> lines;
  Line current;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') current.blank = false;
    if (c == end || i + 1 == bytes.size()) {
      current.end = i + 1;
      lines.push_back(current);
      current = Line{};
    }
  }
  return lines;
}

// The line as the log shows it: without its line end, every byte that is not
// printable text as "?", cut to a screen line.
std::string Shown(const std::string& bytes, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && text.size() < kShownLineLength; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' || c == '\n') continue;
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

// Larger lists are searched in their beginning only: no list the engine reads comes near it.
constexpr std::size_t kMaxSearchedBytes = std::size_t{64} << 20;

// Whether the engine reads text as a list, from the file at path, which this search made and
// holds open at fd: written through the descriptor, never by a name that another account could
// have exchanged for a link.
bool EngineReads(int fd, const std::string& path, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  Edl* list = nullptr;
  const bool read = Quil_ImportEDL(path.c_str(), &list, FCM_DROP) == 0 && list != nullptr;
  if (list != nullptr) Quil_ReleaseEDLMemory(&list);
  Quil_ReleaseEDLMemory(nullptr);
  return read;
}

// The 0-based index of the first line the engine cannot read, or -1 when it
// cannot be told (no temporary file, or every beginning reads).
int32_t FindUnreadLine(QVFileSpec* file, const std::string& bytes, const std::vector<Line>& lines) {
  std::vector<std::size_t> candidates;  // the non-blank lines, by index
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].blank) candidates.push_back(i);
  }
  if (candidates.empty()) return -1;
  QVFileSpec temporary{};
  if (QVFileSpecConvert(file, &temporary) != 0) return -1;
  QVRef<char> path(NewFullPathFromFileSpec(&temporary));
  if (!path) return -1;
  // The host may have made the temporary already: taken as it is, never through a link at its
  // name, and only while it is a regular file.
  const int fd = ::open(path.get(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat made {};
  if (::fstat(fd, &made) != 0 || !S_ISREG(made.st_mode)) {
    ::close(fd);
    return -1;
  }
  // good: a count of candidate lines whose beginning reads (0 reads: an
  // empty list); bad: one that does not (the whole file did not).
  std::size_t good = 0;
  std::size_t bad = candidates.size();
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    const std::size_t end = lines[candidates[mid - 1]].end;
    if (EngineReads(fd, path.get(), bytes.substr(0, end))) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  ::close(fd);
  QVDeleteFile(&temporary, 1);
  return static_cast<int32_t>(candidates[bad - 1]);
}

}  // namespace

void LogUnreadableList(QVFileSpec* file, const char* path, bool engineRefused) {
  if (file == nullptr || path == nullptr) return;
  // A regular file only, so that a FIFO is not waited on, and no more than it held when opened,
  // so that a device that never ends (a link named like a list leading to one) is not read
  // into memory without end.
  std::string bytes;
  if (kv::files::ReadNamedFile(path, kMaxSearchedBytes, &bytes) != 0) {
    QVCoreDebugText(1, "ImportEDLFile: the list %s cannot be opened", path);
    return;
  }
  const std::vector<Line> lines = SplitLines(bytes);
  int32_t index = -1;
  if (engineRefused) {
    index = FindUnreadLine(file, bytes, lines);
  } else {
    // Nothing of the file was read: its first line with anything on it is
    // where reading failed.
    for (std::size_t i = 0; i < lines.size() && index < 0; ++i) {
      if (!lines[i].blank) index = static_cast<int32_t>(i);
    }
  }
  if (index < 0) {
    QVCoreDebugText(1, "ImportEDLFile: no line of the list %s can be read", path);
    return;
  }
  const std::size_t from = index == 0 ? 0 : lines[static_cast<std::size_t>(index) - 1].end;
  const std::string shown = Shown(bytes, from, lines[static_cast<std::size_t>(index)].end);
  QVCoreDebugText(1, "ImportEDLFile: line %d of the list cannot be read: %s", index + 1,
                  shown.c_str());
}
