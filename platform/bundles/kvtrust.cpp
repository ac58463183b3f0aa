// The trust rule by which code is loaded: a walk from "/" that opens every
// component relative to the one above it, never following a link, and
// examines what it opened, so that the file loaded is the file examined.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/bundles/kvbundle_private.h"

namespace kv::bundles {

namespace {

// An open descriptor, closed with its owner unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// "/a/b/" -> "/a/b"; "/" stays.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The part of `path` below `folder`: none when `path` does not lie in it.
std::optional<std::string_view> Below(std::string_view path, const std::string& folder) {
  if (path == folder) return std::string_view();
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// The components of a relative path; "" and "." are skipped. False for "..",
// which would climb out of the trusted folder however the walk went.
bool SplitComponents(std::string_view relative, std::vector<std::string>* parts) {
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->emplace_back(part);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return true;
}

// Why `name` in `folder` could not be opened without following a link.
Trust WhyNotOpened(int folder, const std::string& name, int error) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return Trust::kLink;
  }
  if (error == ENOENT) return Trust::kMissing;
  if (error == ENOTDIR) return Trust::kWrongKind;
  return Trust::kUnreadable;
}

// Where a component stands relative to the trusted folder.
enum class Place { kAbove, kWithin };

// Owner and mode of one opened component. Above the trusted folder a folder
// may be writable by others when it carries the sticky bit (as /tmp does):
// others may then add names to it, never rename or remove what is ours.
Trust Examine(const struct stat& info, Place place) {
  if (S_ISLNK(info.st_mode)) return Trust::kLink;
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return Trust::kForeignOwner;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return Trust::kTrusted;
  if (place == Place::kAbove && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
    return Trust::kTrusted;
  }
  return Trust::kWritable;
}

// The links the way to a trusted folder may pass through, as the kernel allows before it
// gives up on a path.
constexpr int kMaxLinksOnTheWay = 40;

// The components of a link's target, ".." kept: the kernel climbs from where the link lies.
std::vector<std::string> TargetComponents(std::string_view target) {
  std::vector<std::string> parts;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
  }
  return parts;
}

// The trusted folder as its caller names it, resolved into its real path one component at a
// time by descriptor from "/", as the kernel would resolve it, and every link met on the way
// read and held to the rule, those met inside a link's target as much as those the caller
// spells: a link is followed only where whoever could point it elsewhere is trusted (the folder
// holding it passes the rule for folders above, the link belongs to root or us), and the
// trusted folder itself is never a link. Otherwise whoever can write a folder on the way, or
// on the way a link of ours leads to, chooses the code loaded. What is not there, or is no
// folder on the way, is named as the caller named the folder. The rest of the walk holds the
// real path to the rule.
TrustCheck ResolveNamedWay(const std::string& folder, std::string* real) {
  std::vector<std::string> named;
  if (!SplitComponents(folder, &named)) return {Trust::kOutside, folder};
  // What is left to resolve, the next component last.
  std::vector<std::string> left(named.rbegin(), named.rend());
  std::vector<std::string> resolved;
  const auto path_of = [&resolved](const std::string* more) {
    std::string path;
    for (const std::string& part : resolved) path += "/" + part;
    if (more != nullptr) path += "/" + *more;
    return path.empty() ? std::string("/") : path;
  };
  Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return {Trust::kUnreadable, "/"};
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name == "..") {
      if (resolved.empty()) continue;
      const int parent = ::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return {Trust::kUnreadable, folder};
      current.Reset(parent);
      resolved.pop_back();
      continue;
    }
    Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return {errno == ENOENT ? Trust::kMissing : Trust::kUnreadable, folder};
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return {Trust::kUnreadable, path_of(&name)};
    if (!S_ISLNK(info.st_mode)) {
      // A file on the way is named by the walk that follows, at the path the caller gave.
      if (!left.empty() && !S_ISDIR(info.st_mode)) return {Trust::kUnreadable, folder};
      current.Reset(next.Release());
      resolved.push_back(name);
      continue;
    }
    const std::string at = path_of(&name);
    if (left.empty()) return {Trust::kLink, at};
    // A loop, as the kernel finds it.
    if (++links > kMaxLinksOnTheWay) return {Trust::kUnreadable, folder};
    struct stat held {};
    if (::fstat(current.get(), &held) != 0) return {Trust::kUnreadable, path_of(nullptr)};
    if (const Trust trust = Examine(held, Place::kAbove); trust != Trust::kTrusted) {
      return {trust, path_of(nullptr)};
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return {Trust::kForeignOwner, at};
    // Read through the descriptor examined, so the target is the one of the link judged.
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(next.get(), "", target, sizeof(target));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(target)) {
      return {Trust::kUnreadable, at};
    }
    const std::string_view text(target, static_cast<std::size_t>(length));
    std::vector<std::string> parts = TargetComponents(text);
    left.insert(left.end(), parts.rbegin(), parts.rend());
    if (text.front() == '/') {
      const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (root < 0) return {Trust::kUnreadable, "/"};
      current.Reset(root);
      resolved.clear();
    }
  }
  *real = path_of(nullptr);
  return {Trust::kTrusted, ""};
}

// The walk itself: answers the check and, when trusted, leaves the last
// component open in `last` (a folder opened for its path only, a file for
// reading).
TrustCheck Walk(const std::string& folder, const std::string& path, TrustedKind kind,
                Descriptor* last) {
  if (folder.empty() || folder.front() != '/' || path.empty() || path.front() != '/' ||
      internal::HasNul(folder) || internal::HasNul(path)) {
    return {Trust::kOutside, path};
  }
  std::string real;
  if (TrustCheck way = ResolveNamedWay(WithoutTrailingSlash(folder), &real);
      way.result != Trust::kTrusted) {
    return way;
  }
  // The path may name the folder as its caller does or by its real path.
  std::optional<std::string_view> below = Below(path, WithoutTrailingSlash(folder));
  if (!below) below = Below(path, real);
  std::vector<std::string> above_parts;
  std::vector<std::string> within_parts;
  if (!below || !SplitComponents(real, &above_parts) || !SplitComponents(*below, &within_parts)) {
    return {Trust::kOutside, path};
  }
  // The trusted folder itself is held to the full rule, its parents to the
  // rule for folders above it.
  const std::size_t first_within = above_parts.size();
  std::vector<std::string> parts = std::move(above_parts);
  parts.insert(parts.end(), within_parts.begin(), within_parts.end());

  Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string at = "/";
  if (current.get() < 0) return {Trust::kUnreadable, at};
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    struct stat info {};
    if (::fstat(current.get(), &info) != 0) return {Trust::kUnreadable, at};
    const bool is_last = i == parts.size();
    const bool wants_folder = !is_last || kind == TrustedKind::kFolder;
    if (wants_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
      return {Trust::kWrongKind, at};
    }
    // Component i is "/" for 0, else parts[i - 1]; the trusted folder is
    // component first_within.
    const Place place = i >= first_within ? Place::kWithin : Place::kAbove;
    if (const Trust trust = Examine(info, place); trust != Trust::kTrusted) return {trust, at};
    if (is_last) break;
    const std::string& name = parts[i];
    const bool next_is_file = i + 1 == parts.size() && kind == TrustedKind::kFile;
    // A file is opened for reading without waiting: a FIFO put in its place
    // must not hang the walk, and is refused as not a regular file. (The
    // loader opens the file anew through the descriptor's name.)
    const int flags = next_is_file ? O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC
                                   : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = ::openat(current.get(), name.c_str(), flags);
    at = at == "/" ? at + name : at + "/" + name;
    if (next < 0) return {WhyNotOpened(current.get(), name, errno), at};
    current.Reset(next);
  }
  last->Reset(current.Release());
  return {Trust::kTrusted, ""};
}

}  // namespace

std::string DescribeTrust(const TrustCheck& check) {
  switch (check.result) {
    case Trust::kTrusted:
      return "trusted";
    case Trust::kMissing:
      return check.at + " does not exist";
    case Trust::kWrongKind:
      return check.at + " is not of the kind expected there";
    case Trust::kOutside:
      return check.at + " lies outside the folder code is loaded from";
    case Trust::kLink:
      return check.at + " is a symbolic link";
    case Trust::kForeignOwner:
      return check.at + " belongs to another user";
    case Trust::kWritable:
      return check.at + " can be written by group or others";
    case Trust::kUnreadable:
      return check.at + " cannot be examined";
    case Trust::kDamaged:
      return check.at + " is damaged: " +
             (check.damage.empty() ? "a part of it that is loaded lies past its end"
                                   : check.damage);
  }
  return check.at + " cannot be examined";
}

TrustCheck CheckTrusted(const std::string& folder, const std::string& path, TrustedKind kind) {
  Descriptor last;
  return Walk(folder, path, kind, &last);
}

namespace {

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// True when [offset, offset + size) lies within a file of `file_size` bytes.
bool WithinFile(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

// A loaded part's memory, [start, end) in the image's addresses, and where its file part lies.
struct LoadedPart {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t offset;
  std::uint64_t file_size;
};

// The loaded parts sorted by start, each with the part reaching furthest among those that
// start no later, so that asking which part holds a range costs a search, whatever the parts.
class LoadedParts {
 public:
  explicit LoadedParts(std::vector<LoadedPart> parts) : parts_(std::move(parts)) {
    std::sort(parts_.begin(), parts_.end(),
              [](const LoadedPart& a, const LoadedPart& b) { return a.start < b.start; });
    furthest_.resize(parts_.size());
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      furthest_[i] = i > 0 && parts_[furthest_[i - 1]].end >= parts_[i].end ? furthest_[i - 1] : i;
    }
  }
  // A part whose memory holds [address, address + size), or null.
  const LoadedPart* Holding(std::uint64_t address, std::uint64_t size) const {
    const auto after =
        std::upper_bound(parts_.begin(), parts_.end(), address,
                         [](std::uint64_t a, const LoadedPart& p) { return a < p.start; });
    if (after == parts_.begin()) return nullptr;
    const LoadedPart& part =
        parts_[furthest_[static_cast<std::size_t>(after - parts_.begin()) - 1]];
    if (address > part.end || size > part.end - address) return nullptr;
    return &part;
  }

 private:
  std::vector<LoadedPart> parts_;
  std::vector<std::size_t> furthest_;
};

constexpr std::size_t kAddressTagCount = 17;
// Entries of the dynamic section whose values are addresses the loader reads through (its
// tables) or calls (the initializers and finalizers) when it loads or unloads the image.
constexpr std::array<std::int64_t, kAddressTagCount> kAddressTags = {
    DT_PLTGOT,        DT_HASH,   DT_GNU_HASH, DT_STRTAB, DT_SYMTAB,     DT_RELA,
    DT_REL,           DT_JMPREL, DT_INIT,     DT_FINI,   DT_INIT_ARRAY, DT_FINI_ARRAY,
    DT_PREINIT_ARRAY, DT_VERSYM, DT_VERNEED,  DT_VERDEF, DT_RELR,
};

}  // namespace

std::string ImageDamage(int fd) {
  static constexpr const char* kCut = "a part of it that is loaded lies past its end";
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "it cannot be examined";
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  unsigned char ident[EI_NIDENT] = {};
  if (file_size < sizeof(ident) || !ReadAt(fd, ident, sizeof(ident), 0)) return "";
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64) return "";
  Elf64_Ehdr header{};
  if (!ReadAt(fd, &header, sizeof(header), 0)) return kCut;
  if (header.e_phnum == 0) return "";
  const std::uint64_t table_size = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phentsize != sizeof(Elf64_Phdr) ||
      !WithinFile(header.e_phoff, table_size, file_size)) {
    return kCut;
  }
  // The table lies within the file, so it is read whole at once (at most 64 Ki entries).
  std::vector<Elf64_Phdr> table(header.e_phnum);
  if (!ReadAt(fd, table.data(), table_size, header.e_phoff)) return kCut;
  std::vector<LoadedPart> parts;
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& segment : table) {
    // The loader takes the last dynamic section the table names.
    if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    if (segment.p_type != PT_LOAD) continue;
    if (!WithinFile(segment.p_offset, segment.p_filesz, file_size)) return kCut;
    // The loader maps the file part and clears the rest of the memory part: a file part
    // larger than its memory part is no part a linker wrote.
    if (segment.p_filesz > segment.p_memsz || segment.p_vaddr > UINT64_MAX - segment.p_memsz) {
      return "a loaded part holds more of the file than of memory";
    }
    parts.push_back(
        {segment.p_vaddr, segment.p_vaddr + segment.p_memsz, segment.p_offset, segment.p_filesz});
  }
  if (dynamic == nullptr) return "";
  const LoadedParts loaded(std::move(parts));
  if (dynamic->p_filesz < sizeof(Elf64_Dyn)) return "its dynamic section is empty";
  // The loader finds the section at its address, within what it mapped of the file; what the
  // file holds at the section's offset is what the loader will read there only when both
  // name the same bytes.
  const LoadedPart* holder = loaded.Holding(dynamic->p_vaddr, dynamic->p_memsz);
  if (holder == nullptr || dynamic->p_filesz > dynamic->p_memsz ||
      dynamic->p_vaddr - holder->start > holder->file_size ||
      dynamic->p_filesz > holder->file_size - (dynamic->p_vaddr - holder->start) ||
      dynamic->p_offset != holder->offset + (dynamic->p_vaddr - holder->start)) {
    return "its dynamic section lies outside the parts that are loaded";
  }
  // Within a loaded part, so within the file: read whole at once.
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!ReadAt(fd, entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic->p_offset)) {
    return kCut;
  }
  // Zeroed, the section ends at its first entry and the loader finds none of its tables.
  if (entries.front().d_tag == DT_NULL) return "its dynamic section is empty";
  bool ended = false;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) {
      ended = true;
      break;
    }
    if (std::find(kAddressTags.begin(), kAddressTags.end(), entry.d_tag) != kAddressTags.end() &&
        loaded.Holding(entry.d_un.d_ptr, 1) == nullptr) {
      return "its dynamic section names a table outside the parts that are loaded";
    }
  }
  // The memory part past the file part is cleared, which ends the section there.
  if (!ended && dynamic->p_memsz - dynamic->p_filesz < sizeof(Elf64_Dyn)) {
    return "its dynamic section has no end";
  }
  return "";
}

namespace {

// Hands the examined descriptor to the loader: it opens the descriptor's own
// name, so it maps the file that was examined, whatever stands at the path by
// now.
void* LoadExamined(Descriptor* code, const std::string& path, int flags, TrustCheck* check) {
  if (std::string damage = ImageDamage(code->get()); !damage.empty()) {
    *check = {Trust::kDamaged, path, std::move(damage)};
    return nullptr;
  }
  const std::string name = "/proc/self/fd/" + std::to_string(code->get());
  void* handle = ::dlopen(name.c_str(), flags);
  if (handle == nullptr) return nullptr;
  // The loader knows the image by that name and answers it to any later load
  // of the same name, so the descriptor stays open as long as the process
  // runs: its number then never comes to name another file. An image the
  // loader already held under another name keeps that name.
  struct link_map* map = nullptr;
  const bool other_name = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                          map->l_name != nullptr && name != map->l_name;
  if (!other_name) static_cast<void>(code->Release());
  return handle;
}

}  // namespace

void* LoadTrustedCode(const std::string& folder, const std::string& path, int flags,
                      TrustCheck* check) {
  Descriptor code;
  *check = Walk(folder, path, TrustedKind::kFile, &code);
  if (check->result != Trust::kTrusted) return nullptr;
  return LoadExamined(&code, path, flags, check);
}

void* LoadCodeFile(const std::string& path, int flags, TrustCheck* check) {
  if (path.empty() || internal::HasNul(path)) {
    *check = {Trust::kMissing, path};
    return nullptr;
  }
  // Opened without waiting, so that a FIFO at the name is refused rather than waited on.
  Descriptor code(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (code.get() < 0) {
    *check = {errno == ENOENT ? Trust::kMissing : Trust::kUnreadable, path};
    return nullptr;
  }
  struct stat info {};
  if (::fstat(code.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *check = {Trust::kWrongKind, path};
    return nullptr;
  }
  *check = {Trust::kTrusted, ""};
  return LoadExamined(&code, path, flags, check);
}

}  // namespace kv::bundles
