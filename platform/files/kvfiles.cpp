#include "platform/files/kvfiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/bundles/kvbundle.h"

namespace kv::files {
namespace {

namespace fs = std::filesystem;

// Folder ids start above the ids a platform reserves for its own use.
constexpr int32_t kFirstFolderId = 16;
// The type and creator travel with the file as an extended attribute where
// the file system keeps them; the process table answers first.
constexpr const char* kTypeAttribute = "user.kavanta.typecreator";
constexpr const char* kLockAttribute = "user.kavanta.locked";

struct FilesState {
  std::string root;
  std::vector<std::string> folders;  // id - kFirstFolderId -> absolute path
  std::map<std::string, int32_t> folder_ids;
  std::map<std::string, std::pair<uint32_t, uint32_t>> codes;  // path -> type, creator
  std::map<std::string, bool> locked;                          // path -> locked flag
  // The temporaries handed out by name (CreateBeside), by their path as given: the file each
  // name must still hold, its device and inode.
  std::map<std::string, std::pair<dev_t, ino_t>> made;
  // Every temporary being written, by its key as in `made`: its slot among the files a run that
  // ends on a signal removes.
  std::map<std::string, int> on_signal;
  void (*before_replacing)(const std::string& temporary) = nullptr;
};

FilesState& State() {
  static FilesState state;
  return state;
}

// The files a run that ends on a signal must not leave behind: the temporaries being written and
// the names a copy holds empty until it is put in place. In fixed slots, so that the handler
// reads them without the heap the interrupted code may have been changing.
struct SignalSlot {
  std::atomic<int> state{0};  // kSlotFree, kSlotFilling, kSlotHeld
  bool only_if_empty = false;
  char path[PATH_MAX] = "";
};
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotHeld = 2;
constexpr std::size_t kSignalSlots = 64;
std::array<SignalSlot, kSignalSlots> g_signal_slots;

void RemoveHeldFiles(int sig) {
  for (SignalSlot& slot : g_signal_slots) {
    if (slot.state.load() != kSlotHeld) continue;
    struct stat st {};
    if (::lstat(slot.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (slot.only_if_empty && st.st_size != 0) continue;
    ::unlink(slot.path);
  }
  // Ended as the signal ends a run, so that its caller sees why.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string Normal(std::string_view path) {
  std::string p = fs::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool UnderRoot(const std::string& path) {
  const std::string& root = State().root;
  if (root.empty()) return false;
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

int32_t FolderId(const std::string& folder) {
  FilesState& s = State();
  auto it = s.folder_ids.find(folder);
  if (it != s.folder_ids.end()) return it->second;
  const auto id = static_cast<int32_t>(s.folders.size()) + kFirstFolderId;
  s.folders.push_back(folder);
  s.folder_ids.emplace(folder, id);
  return id;
}

const std::string* FolderOf(int32_t id) {
  const FilesState& s = State();
  if (id < kFirstFolderId) return nullptr;
  const auto i = static_cast<std::size_t>(id - kFirstFolderId);
  return i < s.folders.size() ? &s.folders[i] : nullptr;
}

bool LegalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  return kv::bundles::text::IsValidUtf8(name);
}

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view CutUtf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

int32_t FillName(QVFileSpec* spec, std::string_view name) {
  const std::optional<std::u16string> units = kv::bundles::text::Utf8ToUtf16(name);
  if (!units || units->size() > kLongNameMax) return kQVErrBadArgument;
  const std::string_view short_name = CutUtf8(name, kPlatformNameMax);
  std::memset(spec->platform.name, 0, sizeof spec->platform.name);
  spec->platform.name[0] = static_cast<unsigned char>(short_name.size());
  std::memcpy(spec->platform.name + 1, short_name.data(), short_name.size());
  std::memset(&spec->name, 0, sizeof spec->name);
  spec->name.length = static_cast<uint16_t>(units->size());
  for (std::size_t i = 0; i < units->size(); ++i) spec->name.units[i] = (*units)[i];
  return kQVNoErr;
}

std::string Key(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? Normal(path) : canonical.string();
}

// A temporary's key in the table of made files: its path made absolute and normal, with no
// link resolved (a link at the name must not lead the key elsewhere).
std::string MadeKey(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return Normal(ec ? path : absolute.string());
}

// Whether path is a temporary handed out by name (and not yet committed or deleted).
bool IsMade(const std::string& path) { return State().made.count(MadeKey(path)) != 0; }

// Opens a temporary handed out by name for one of the steps that take it by its name, never
// through a link and only while the name holds the very file made there: the descriptor, or -1
// (errno EEXIST when another file stands at the name).
int OpenMade(const std::string& path, int flags) {
  const auto it = State().made.find(MadeKey(path));
  if (it == State().made.end()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != it->second.first || st.st_ino != it->second.second) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// Tries before a replacement gives up finding a name no file has.
constexpr int kReplacementTries = 64;
// Letters of the random part of a replacement's name.
constexpr std::size_t kUniqueLetters = 6;

// Six letters and digits that differ from call to call and process to
// process; creating the file exclusively settles any clash.
std::string UniqueLetters() {
  static uint64_t counter = 0;
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < kUniqueLetters; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    out += kLetters[x % (sizeof kLetters - 1)];
  }
  return out;
}

// ".<start of the name>~<letters>", as long as the name itself when that is
// at least 8 bytes: a hidden name that any path naming the target can hold.
std::string ReplacementName(std::string_view name) {
  constexpr std::size_t kFixed = 2 + kUniqueLetters;  // the dot, the tilde, the letters
  const std::size_t room = name.size() > kFixed ? name.size() - kFixed : 0;
  return "." + std::string(CutUtf8(name, room)) + "~" + UniqueLetters();
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// The type and creator the process table holds for a file, if any.
std::optional<std::pair<uint32_t, uint32_t>> TableCodes(const std::string& key) {
  const auto it = State().codes.find(key);
  if (it == State().codes.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void SetRoot(std::string_view root) { State().root = root.empty() ? std::string() : Normal(root); }

const std::string& Root() { return State().root; }

int32_t SpecFromPath(std::string_view path, QVFileSpec* spec) {
  if (spec == nullptr || path.empty() || path.front() != '/') return kQVErrBadArgument;
  const std::string normal = Normal(path);
  const fs::path p(normal);
  const std::string name = p.filename().string();
  if (!LegalName(name)) return kQVErrBadArgument;
  QVFileSpec out{};
  if (const int32_t err = FillName(&out, name)) return err;
  const std::string folder = p.parent_path().string();
  out.platform.volume = UnderRoot(folder) ? kRootVolume : kOtherVolume;
  out.platform.directory = FolderId(folder);
  out.kind = IsFolder(normal) ? kQVFileSpecFolder : kQVFileSpecFile;
  out.value = 0;
  *spec = out;
  return kQVNoErr;
}

std::string NameOf(const QVFileSpec& spec) {
  if (spec.name.length > 0 && spec.name.length <= kLongNameMax) {
    const std::u16string units(reinterpret_cast<const char16_t*>(spec.name.units),
                               spec.name.length);
    if (std::optional<std::string> text = kv::bundles::text::Utf16ToUtf8(units)) return *text;
  }
  const std::size_t n = std::min<std::size_t>(spec.platform.name[0], kPlatformNameMax);
  return std::string(reinterpret_cast<const char*>(spec.platform.name + 1), n);
}

int32_t PathFromSpec(const QVFileSpec& spec, std::string* path) {
  if (path == nullptr) return kQVErrBadArgument;
  if (spec.kind != kQVFileSpecUnresolved && spec.kind != kQVFileSpecFile &&
      spec.kind != kQVFileSpecFolder) {
    return kQVErrBadArgument;
  }
  if (spec.platform.volume != kRootVolume && spec.platform.volume != kOtherVolume) {
    return kQVErrBadArgument;
  }
  const std::string* folder = FolderOf(spec.platform.directory);
  const std::string name = NameOf(spec);
  if (folder == nullptr || !LegalName(name)) return kQVErrBadArgument;
  *path = *folder == "/" ? "/" + name : *folder + "/" + name;
  return kQVNoErr;
}

int32_t PathFromPlatformSpec(const QVPlatformFileSpec& spec, std::string* path) {
  QVFileSpec whole{};
  whole.kind = kQVFileSpecUnresolved;
  whole.platform = spec;
  return PathFromSpec(whole, path);
}

int32_t PlatformSpecFromPath(std::string_view path, QVPlatformFileSpec* spec) {
  if (spec == nullptr) return kQVErrBadArgument;
  QVFileSpec whole{};
  if (const int32_t err = SpecFromPath(path, &whole)) return err;
  *spec = whole.platform;
  return kQVNoErr;
}

int32_t SetSpecName(QVFileSpec* spec, std::string_view name, bool name_only) {
  if (spec == nullptr || !LegalName(name)) return kQVErrBadArgument;
  QVFileSpec out = *spec;
  if (const int32_t err = FillName(&out, name)) return err;
  if (name_only) {
    out.platform.volume = 0;
    out.platform.directory = 0;
    std::memset(out.platform.name, 0, sizeof out.platform.name);
    *spec = out;
    return kQVNoErr;
  }
  std::string path;
  if (PathFromSpec(out, &path) == kQVNoErr && out.kind != kQVFileSpecOffline) {
    out.kind = IsFolder(path) ? kQVFileSpecFolder : kQVFileSpecFile;
  }
  *spec = out;
  return kQVNoErr;
}

int32_t MakeSpec(const QVFileSpec& folder, std::string_view name, QVFileSpec* out) {
  std::string folder_path;
  if (const int32_t err = PathFromSpec(folder, &folder_path)) return err;
  if (!IsFolder(folder_path)) return kQVErrFileNotFound;
  if (!LegalName(name)) return kQVErrBadArgument;
  return SpecFromPath(folder_path + "/" + std::string(name), out);
}

int32_t TemporarySpec(std::string_view hint, QVFileSpec* out) {
  const std::string& root = State().root;
  if (root.empty() || out == nullptr) return kQVErrBadArgument;
  const std::string folder = root + "/tmp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string base(CutUtf8(hint, 40));
  for (char& c : base) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  if (base.empty() || base == "." || base == "..") base = "temp";
  for (unsigned n = 1; n < 1000000; ++n) {
    const std::string path =
        folder + "/" + base + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
    if (!Exists(path)) return SpecFromPath(path, out);
  }
  return kQVErrGeneral;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenRegularFile(const std::string& path, int flags) {
  return kv::bundles::inputs::OpenRegularFile(path, flags);
}

int OpenNamedFile(const std::string& path) {
  return IsMade(path) ? OpenMade(path, O_RDONLY) : OpenRegularFile(path, O_RDONLY);
}

int ReadNamedFile(const std::string& path, std::size_t limit, std::string* bytes) {
  const int fd = OpenNamedFile(path);
  if (fd < 0) return errno;
  struct stat st {};
  int failure = ::fstat(fd, &st) == 0 ? 0 : errno;
  std::string data;
  if (failure == 0) data.resize(std::min(static_cast<std::size_t>(st.st_size), limit));
  std::size_t got = 0;
  while (failure == 0 && got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failure != 0) return failure;
  data.resize(got);
  *bytes = std::move(data);
  return 0;
}

int32_t CreateFile(const std::string& path, uint32_t type, uint32_t creator, bool keep_existing) {
  if (path.empty()) return kQVErrBadArgument;
  if (keep_existing && Exists(path)) return kQVErrFileExists;
  if (IsFolder(path)) return kQVErrGeneral;
  const fs::path p(path);
  if (!IsFolder(p.parent_path().string())) return kQVErrFileNotFound;
  // Never through a link at the name, and never a FIFO or a device emptied or waited on; a
  // temporary handed out by name only while its name holds the file made there.
  const int fd =
      IsMade(path)
          ? OpenMade(path, O_WRONLY)
          : ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? kQVErrGeneral : CodeOfErrno(errno);
  struct stat st {};
  int32_t answer = kQVNoErr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    answer = kQVErrGeneral;
  } else if (::ftruncate(fd, 0) != 0) {
    answer = CodeOfErrno(errno);
  }
  ::close(fd);
  return answer != kQVNoErr ? answer : SetTypeCreator(path, type, creator);
}

int32_t DeleteFile(const std::string& path) {
  if (IsMade(path)) {
    // A temporary handed out by name is removed only while its name holds the file made
    // there: what another account put at the name is left alone.
    const int fd = OpenMade(path, O_RDONLY);
    State().made.erase(MadeKey(path));
    if (fd < 0) return kQVErrGeneral;
    ::close(fd);
  }
  if (!Exists(path)) return kQVErrFileNotFound;
  if (IsFolder(path)) return kQVErrGeneral;
  const std::string key = Key(path);
  if (::unlink(path.c_str()) != 0) return kQVErrGeneral;
  State().codes.erase(key);
  State().locked.erase(key);
  return kQVNoErr;
}

int32_t SetLocked(const std::string& path, bool locked) {
  if (!Exists(path)) return kQVErrFileNotFound;
  State().locked[Key(path)] = locked;
  const char flag = locked ? 1 : 0;
  // Best effort, as for the type and creator: the process table answers first.
  (void)::setxattr(path.c_str(), kLockAttribute, &flag, 1, 0);
  return kQVNoErr;
}

bool IsLocked(const std::string& path) {
  if (!Exists(path)) return false;
  const auto it = State().locked.find(Key(path));
  if (it != State().locked.end()) return it->second;
  char flag = 0;
  return ::getxattr(path.c_str(), kLockAttribute, &flag, 1) == 1 && flag != 0;
}

int32_t SetTypeCreator(const std::string& path, uint32_t type, uint32_t creator) {
  if (!Exists(path)) return kQVErrFileNotFound;
  // A temporary handed out by name is marked only while its name holds the file made there.
  const int made = IsMade(path) ? OpenMade(path, O_RDONLY) : -2;
  if (made == -1) return kQVErrGeneral;
  State().codes[Key(path)] = {type, creator};
  const unsigned char bytes[8] = {
      static_cast<unsigned char>(type >> 24),    static_cast<unsigned char>(type >> 16),
      static_cast<unsigned char>(type >> 8),     static_cast<unsigned char>(type),
      static_cast<unsigned char>(creator >> 24), static_cast<unsigned char>(creator >> 16),
      static_cast<unsigned char>(creator >> 8),  static_cast<unsigned char>(creator)};
  // Best effort: file systems without user attributes keep the table only.
  if (made >= 0) {
    (void)::fsetxattr(made, kTypeAttribute, bytes, sizeof bytes, 0);
    ::close(made);
  } else {
    (void)::setxattr(path.c_str(), kTypeAttribute, bytes, sizeof bytes, 0);
  }
  return kQVNoErr;
}

bool GetTypeCreator(const std::string& path, uint32_t* type, uint32_t* creator) {
  if (!Exists(path)) return false;
  auto it = State().codes.find(Key(path));
  uint32_t t = 0;
  uint32_t c = 0;
  if (it != State().codes.end()) {
    t = it->second.first;
    c = it->second.second;
  } else {
    unsigned char bytes[8] = {};
    if (::getxattr(path.c_str(), kTypeAttribute, bytes, sizeof bytes) != sizeof bytes) return false;
    t = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
        bytes[3];
    c = (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) |
        bytes[7];
  }
  if (type != nullptr) *type = t;
  if (creator != nullptr) *creator = c;
  return true;
}

std::string CodeText(uint32_t code) {
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7F) s[static_cast<std::size_t>(i)] = static_cast<char>(c);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Replacing files.

int32_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kQVErrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kQVErrFileAccess;
    case ENOSPC:
    case EDQUOT:
      return kQVErrDiskFull;
    case EFBIG:
      return kQVErrFileTooLarge;
    case ENOMEM:
      return kQVErrMemory;
    default:
      return kQVErrGeneral;
  }
}

namespace {

// The folder of a path held open, and the name in it: the steps that put a
// file in place name it relative to the folder they checked, whatever
// becomes of the folder's path meanwhile.
class Place {
 public:
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (folder_ >= 0) ::close(folder_);
  }
  // False with errno set when the folder cannot be opened.
  bool Open(const std::string& path) {
    const fs::path p(Normal(path));
    name_ = p.filename().string();
    const std::string folder = p.parent_path().string();
    folder_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder_ >= 0;
  }
  int folder() const { return folder_; }
  const char* name() const { return name_.c_str(); }
  // What the name holds now, a link itself rather than what it points at.
  bool Stat(struct stat* st) const {
    return ::fstatat(folder_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  int folder_ = -1;
  std::string name_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file may be a temporary file of this process: a regular file
// (not a link) of this user's, under no other name (a second name would
// let a change of its mode reach a file elsewhere).
bool OwnTemporary(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// A temporary that is gone or in place is no longer removed on a signal.
void ReleaseSignalSlot(const std::string& temporary) {
  const auto held = State().on_signal.find(MadeKey(temporary));
  if (held == State().on_signal.end()) return;
  KeepOnSignal(held->second);
  State().on_signal.erase(held);
}

// Removes a temporary file that failed, but never what another account put
// at its name meanwhile.
void RemoveTemporary(const std::string& temporary) {
  struct stat st {};
  const auto made = State().made.find(MadeKey(temporary));
  if (::lstat(temporary.c_str(), &st) == 0 && OwnTemporary(st) &&
      (made == State().made.end() || made->second == std::pair{st.st_dev, st.st_ino})) {
    ::unlink(temporary.c_str());
  }
  State().codes.erase(Key(temporary));
  if (made != State().made.end()) State().made.erase(made);
  ReleaseSignalSlot(temporary);
}

// Makes a new file beside target, open for reading and writing (*fd).
int32_t MakeBeside(const std::string& target, std::string* temporary, int* fd) {
  if (target.empty() || temporary == nullptr) return kQVErrBadArgument;
  const fs::path p(Normal(target));
  const std::string name = p.filename().string();
  if (!LegalName(name)) return kQVErrBadArgument;
  // A bare name ("out.edl", or "./out.edl" made normal) lies in the current folder.
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  if (!IsFolder(folder)) return kQVErrFileNotFound;
  // A folder is never replaced by a file, as CreateFile never empties one.
  if (IsFolder(p.string())) return kQVErrGeneral;
  for (int attempt = 0; attempt < kReplacementTries; ++attempt) {
    const std::string path = (folder == "/" ? "" : folder) + "/" + ReplacementName(name);
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0 && errno == EEXIST) continue;
    if (made < 0) return CodeOfErrno(errno);
    *temporary = path;
    *fd = made;
    if (const int slot = RemoveOnSignal(path, false); slot >= 0) {
      State().on_signal[MadeKey(path)] = slot;
    }
    return kQVNoErr;
  }
  return kQVErrGeneral;
}

// Puts the temporary file open at fd in target's place: synced, given its
// mode through the descriptor, and renamed relative to the folders only
// while its name still holds this very file. In a folder other accounts may
// write, the name can be exchanged for a link at any moment; nothing here
// follows it. On failure the temporary file is removed (when still ours).
int32_t PutInPlace(int fd, const std::string& temporary, const std::string& target) {
  if (State().before_replacing != nullptr) State().before_replacing(temporary);
  auto fail = [&](int32_t code) {
    RemoveTemporary(temporary);
    return code;
  };
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return fail(CodeOfErrno(errno));
  // Durable before it is visible: after the rename the data is on disk.
  if (::fsync(fd) != 0) return fail(CodeOfErrno(errno));
  Place from;
  Place to;
  if (!from.Open(temporary) || !to.Open(target)) return fail(CodeOfErrno(errno));
  // The target's own permissions; a link at its name lends none of its file's.
  struct stat old {};
  const mode_t mode = to.Stat(&old) && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : NewFileMode();
  if (::fchmod(fd, mode) != 0) return fail(CodeOfErrno(errno));
  struct stat named {};
  if (!from.Stat(&named) || !SameFile(named, mine)) return fail(kQVErrGeneral);
  const std::string from_key = Key(temporary);
  const auto codes = TableCodes(from_key);
  if (::renameat(from.folder(), from.name(), to.folder(), to.name()) != 0) {
    return fail(CodeOfErrno(errno));
  }
  State().codes.erase(from_key);
  const std::string to_key = Key(target);
  // Exchanged in the instant between the check and the rename: what took
  // the target's place is not this file, and the caller must not be told
  // it was written.
  struct stat placed {};
  if (!to.Stat(&placed) || !SameFile(placed, mine)) {
    State().codes.erase(to_key);
    return kQVErrGeneral;
  }
  if (codes) {
    State().codes[to_key] = *codes;
  } else {
    State().codes.erase(to_key);
  }
  // A temporary handed out by name that a writer replaced in turn holds this file now.
  State().made.erase(MadeKey(temporary));
  ReleaseSignalSlot(temporary);
  if (const auto made = State().made.find(MadeKey(target)); made != State().made.end()) {
    made->second = {mine.st_dev, mine.st_ino};
  }
  // The rename itself reaches the disk with its folder; a folder that cannot
  // be synced still holds the new file.
  (void)::fsync(to.folder());
  return kQVNoErr;
}

}  // namespace

void SetBeforeReplacingHook(void (*hook)(const std::string& temporary)) {
  State().before_replacing = hook;
}

int32_t CreateBeside(const std::string& target, std::string* temporary) {
  int fd = -1;
  if (const int32_t err = MakeBeside(target, temporary, &fd)) return err;
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) {
    RemoveTemporary(*temporary);
    return kQVErrGeneral;
  }
  // Every later step that takes the file by its name checks that the name still holds it.
  State().made[MadeKey(*temporary)] = {st.st_dev, st.st_ino};
  return kQVNoErr;
}

int32_t RenewTemporary(const std::string& temporary) {
  const auto it = State().made.find(MadeKey(temporary));
  struct stat st {};
  if (it == State().made.end() || ::lstat(temporary.c_str(), &st) != 0 || !OwnTemporary(st)) {
    return kQVErrGeneral;
  }
  it->second = {st.st_dev, st.st_ino};
  return kQVNoErr;
}

int32_t ReplaceWith(const std::string& temporary, const std::string& target) {
  if (temporary.empty() || target.empty()) return kQVErrBadArgument;
  // The writer let go of the file: take it up again through its name, but
  // never through a link, and only a file of the kind a writer of ours
  // leaves there; a temporary handed out by name only while its name holds
  // the file made there (or put there since by a replacement of ours).
  const int fd = IsMade(temporary)
                     ? OpenMade(temporary, O_RDONLY)
                     : ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Another file at the name (a link among them) is not the writer's to remove, and stays
    // known as not the temporary when the writer deletes it.
    if (error == EEXIST || error == ELOOP) return kQVErrGeneral;
    RemoveTemporary(temporary);
    return CodeOfErrno(error);
  }
  struct stat st {};
  int32_t answer = kQVErrGeneral;
  if (::fstat(fd, &st) == 0 && OwnTemporary(st)) {
    answer = PutInPlace(fd, temporary, target);
  } else {
    RemoveTemporary(temporary);
  }
  ::close(fd);
  return answer;
}

Replacement::~Replacement() { Abandon(); }

int32_t Replacement::Begin(const std::string& target) {
  Abandon();
  failure_ = MakeBeside(target, &temporary_, &fd_);
  if (failure_ != kQVNoErr) {
    temporary_.clear();
    fd_ = -1;
    return failure_;
  }
  // Its type and creator are set by its name: only while the name holds this file.
  struct stat st {};
  if (::fstat(fd_, &st) == 0) State().made[MadeKey(temporary_)] = {st.st_dev, st.st_ino};
  target_ = target;
  return kQVNoErr;
}

int32_t Replacement::Write(std::string_view bytes) {
  if (failure_ != kQVNoErr) return failure_;
  if (fd_ < 0) return failure_ = kQVErrBadArgument;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return failure_ = put < 0 ? CodeOfErrno(errno) : kQVErrGeneral;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return kQVNoErr;
}

int32_t Replacement::Commit() {
  if (fd_ < 0 && failure_ == kQVNoErr) failure_ = kQVErrBadArgument;
  if (failure_ != kQVNoErr) {
    const int32_t failure = failure_;
    Abandon();
    return failure;
  }
  // The descriptor stays open until the file is in place, so every step
  // acts on the file written, not on whatever its name holds by then.
  // Its data reached the disk with the sync before the rename, so closing
  // can report nothing the caller still has to know.
  const int32_t replaced = PutInPlace(fd_, temporary_, target_);
  ::close(fd_);
  fd_ = -1;
  temporary_.clear();
  target_.clear();
  return replaced;
}

void Replacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) RemoveTemporary(temporary_);
  temporary_.clear();
  target_.clear();
}

int32_t WriteReplacing(const std::string& path, std::string_view text) {
  std::error_code ec;
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  Replacement r;
  if (const int32_t err = r.Begin(path)) return err;
  if (const int32_t err = r.Write(text)) return err;
  return r.Commit();
}

int RemoveOnSignal(const std::string& path, bool only_if_empty) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (std::size_t i = 0; i < g_signal_slots.size(); ++i) {
    SignalSlot& slot = g_signal_slots[i];
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.only_if_empty = only_if_empty;
    slot.state.store(kSlotHeld);
    return static_cast<int>(i);
  }
  return -1;
}

void KeepOnSignal(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < g_signal_slots.size()) {
    g_signal_slots[static_cast<std::size_t>(slot)].state.store(kSlotFree);
  }
}

void RemoveHeldFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveHeldFiles;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // One the run was started to ignore stays ignored.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace kv::files
