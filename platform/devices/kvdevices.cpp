/*
 * Maps absolute paths to opaque FileRef values, lists folders, passes on folder-change notices and
 * answers a few device and volume queries, all over one process-wide DevicesState. A ref carries a
 * mark and an index into the path table, and since entries are never removed, a ref stays
 * resolvable for the life of the process. Folder listing follows OpenIterator, then
 * GetCatalogInfoBulk as often as needed, then CloseIterator. PostChange calls every subscriber of
 * the changed folder at once, unless HoldChanges is in effect; the folders held are then posted
 * once each when the outermost ReleaseChanges runs.
 */
#include "platform/devices/kvdevices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/corvan.h"

namespace kv::devices {
namespace {

namespace fs = std::filesystem;

// A reference holds this mark and the index of its path in the process table.
constexpr uint32_t kRefMark = 0x6B766672;  // "kvfr"

// PostChange matches folder by exact string against a Normal path; it is stored as PathFromRef
// gave it.
struct Subscription {
  std::string folder;
  ChangeProc proc;
  void* refcon;
};

// paths[id] and ids[path] mirror each other and only grow. holds counts nested HoldChanges calls,
// and held lists each folder posted meanwhile once.
struct DevicesState {
  std::vector<std::string> paths;
  std::map<std::string, uint32_t> ids;
  std::vector<std::unique_ptr<Subscription>> subscriptions;
  int holds = 0;
  std::vector<std::string> held;
  std::vector<SerabusDevice> devices;
};

// A function-local static, built on first use.
DevicesState& State() {
  static DevicesState state;
  return state;
}

// Purely lexical: no symlink is resolved and the path need not exist. For example, "/a/b/../c/"
// becomes "/a/c/", then "/a/c"; a lone "/" is kept.
std::string Normal(const std::string& path) {
  std::string p = fs::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The same path always yields the same id, and a new path takes the next index, so the third
// distinct path gets id 2. The mark fills the first four bytes and the id the next four; the rest
// stay zero.
FileRef MakeRef(const std::string& path) {
  DevicesState& s = State();
  auto it = s.ids.find(path);
  uint32_t id = 0;
  if (it != s.ids.end()) {
    id = it->second;
  } else {
    id = static_cast<uint32_t>(s.paths.size());
    s.paths.push_back(path);
    s.ids.emplace(path, id);
  }
  FileRef ref{};
  std::memcpy(ref.opaque, &kRefMark, sizeof kRefMark);
  std::memcpy(ref.opaque + sizeof kRefMark, &id, sizeof id);
  return ref;
}

}  // namespace

// names is a sorted snapshot taken at open; next is the index of the first name not yet returned.
struct FolderIterator {
  std::vector<std::string> names;
  std::string folder;
  std::size_t next = 0;
};

std::string VolumesRoot() {
  const std::string& root = kv::files::Root();
  return root.empty() ? std::string() : root + "/Volumes";
}

// symlink_status makes a dangling link count as existing, so it still gets a ref. Relative paths
// are rejected before anything is stored.
int32_t RefFromPath(const std::string& path, FileRef* ref) {
  if (ref == nullptr || path.empty() || path.front() != '/') return kBadParameter;
  const std::string normal = Normal(path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(normal, ec))) return kNotFound;
  *ref = MakeRef(normal);
  return kNoErr;
}

// A zero-initialised ref fails the mark check and gives kBadParameter, as does an id beyond the
// table.
int32_t PathFromRef(const FileRef& ref, std::string* path) {
  uint32_t mark = 0;
  uint32_t id = 0;
  std::memcpy(&mark, ref.opaque, sizeof mark);
  std::memcpy(&id, ref.opaque + sizeof mark, sizeof id);
  const DevicesState& s = State();
  if (path == nullptr || mark != kRefMark || id >= s.paths.size()) return kBadParameter;
  *path = s.paths[id];
  return kNoErr;
}

int32_t RefFromPlatformSpec(const QVPlatformFileSpec& spec, FileRef* ref) {
  std::string path;
  if (kv::files::PathFromPlatformSpec(spec, &path) != 0) return kBadParameter;
  return RefFromPath(path, ref);
}

int32_t RefFromFileSpec(const QVFileSpec& spec, FileRef* ref) {
  std::string path;
  if (kv::files::PathFromSpec(spec, &path) != kQVNoErr) return kBadParameter;
  return RefFromPath(path, ref);
}

int32_t PlatformSpecFromRef(const FileRef& ref, QVPlatformFileSpec* spec) {
  std::string path;
  if (spec == nullptr) return kBadParameter;
  if (const int32_t err = PathFromRef(ref, &path)) return err;
  return kv::files::PlatformSpecFromPath(path, spec) == 0 ? kNoErr : kBadParameter;
}

// All names are read and sorted byte-wise up front. A read error part-way returns kNotFound with
// no iterator (the unique_ptr frees it). On success the caller owns the iterator until
// CloseIterator.
int32_t OpenIterator(const FileRef& folder, FolderIterator** iterator) {
  if (iterator == nullptr) return kBadParameter;
  *iterator = nullptr;
  std::string path;
  if (const int32_t err = PathFromRef(folder, &path)) return err;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return kNotFound;
  auto it = std::make_unique<FolderIterator>();
  it->folder = path;
  for (fs::directory_iterator d(path, ec), end; !ec && d != end; d.increment(ec)) {
    it->names.push_back(d->path().filename().string());
  }
  if (ec) return kNotFound;
  std::sort(it->names.begin(), it->names.end());
  *iterator = it.release();
  return kNoErr;
}

// Appends at most max entries. It answers kNoMoreItems as soon as the names run out, even in the
// call that returned the last ones: with 3 names and max 5, the call yields 3 entries and
// kNoMoreItems. A link is flagged only as a link, even when it points to a folder.
int32_t GetCatalogInfoBulk(FolderIterator* iterator, std::size_t max,
                           std::vector<CatalogEntry>* out) {
  if (iterator == nullptr || out == nullptr) return kBadParameter;
  std::size_t read = 0;
  while (read < max && iterator->next < iterator->names.size()) {
    const std::string& name = iterator->names[iterator->next++];
    const std::string path = iterator->folder + "/" + name;
    CatalogEntry entry;
    entry.name = name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) {
      entry.file_flags |= kFlagIsLink;
    } else if (fs::is_directory(status)) {
      entry.node_flags |= kNodeIsFolder;
    }
    if (!name.empty() && name.front() == '.') entry.file_flags |= kFlagInvisible;
    kv::files::PlatformSpecFromPath(path, &entry.spec);
    entry.ref = MakeRef(path);
    out->push_back(std::move(entry));
    ++read;
  }
  return iterator->next >= iterator->names.size() ? kNoMoreItems : kNoErr;
}

void CloseIterator(FolderIterator* iterator) { delete iterator; }

// The handle is the Subscription's address, valid until Unsubscribe or ResetChanges frees it.
int32_t SubscribeToChanges(const FileRef& folder, ChangeProc proc, void* refcon,
                           void** subscription) {
  if (proc == nullptr || subscription == nullptr) return kBadParameter;
  std::string path;
  if (const int32_t err = PathFromRef(folder, &path)) return err;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return kNotFound;
  State().subscriptions.push_back(std::make_unique<Subscription>(Subscription{path, proc, refcon}));
  *subscription = State().subscriptions.back().get();
  return kNoErr;
}

int32_t Unsubscribe(void* subscription) {
  auto& all = State().subscriptions;
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.get() == subscription; });
  if (it == all.end()) return kBadParameter;
  all.erase(it);
  return kNoErr;
}

// While held, the folder is only recorded, so repeated posts collapse into one.
void PostChange(const std::string& folder_path) {
  DevicesState& s = State();
  const std::string folder = Normal(folder_path);
  if (s.holds > 0) {
    if (std::find(s.held.begin(), s.held.end(), folder) == s.held.end()) s.held.push_back(folder);
    return;
  }
  // A procedure may subscribe or unsubscribe: walk a copy and call only those still there.
  std::vector<Subscription*> current;
  for (const auto& sub : s.subscriptions) {
    if (sub->folder == folder) current.push_back(sub.get());
  }
  // A procedure may unsubscribe a later entry of current, freeing it, so each one is checked
  // before its call.
  for (Subscription* sub : current) {
    const bool alive = std::any_of(s.subscriptions.begin(), s.subscriptions.end(),
                                   [&](const auto& p) { return p.get() == sub; });
    if (alive) sub->proc(0, 0, sub->refcon, sub);
  }
}

void HoldChanges() { ++State().holds; }

// A release with no hold is ignored. After moving held out, it is cleared to an empty state,
// because a procedure run during the replay may hold again and post folders into it.
void ReleaseChanges() {
  DevicesState& s = State();
  if (s.holds == 0 || --s.holds > 0) return;
  const std::vector<std::string> held = std::move(s.held);
  s.held.clear();
  for (const std::string& folder : held) PostChange(folder);
}

void ResetChanges() {
  DevicesState& s = State();
  s.subscriptions.clear();
  s.held.clear();
  s.holds = 0;
}

void SetSerabusDevices(std::vector<SerabusDevice> devices) { State().devices = std::move(devices); }

std::vector<SerabusDevice> SerabusDevices() { return State().devices; }

// reason is filled only when asked for. Wrong file type, oversize and a directory count as bad
// parameters; any other failure reads as kNotFound.
int32_t LoadUrlData(const std::string& url, std::size_t limit, std::string* bytes,
                    std::string* reason) {
  if (bytes == nullptr) return kBadParameter;
  const std::string path = kv::panels::PathFromFileUrl(url);
  if (path.empty()) {
    if (reason != nullptr) *reason = "not a file URL";
    return kBadParameter;
  }
  // Opened before it is looked at, without waiting: a FIFO named by a description's folder
  // is refused, never read from.
  const int failure = kv::bundles::inputs::ReadRegularFile(path, limit, bytes);
  if (failure != 0 && reason != nullptr) {
    *reason = failure == EINVAL  ? "not a regular file"
              : failure == EFBIG ? "larger than " + std::to_string(limit) + " bytes"
                                 : std::strerror(failure);
  }
  if (failure == EINVAL || failure == EFBIG || failure == EISDIR) return kBadParameter;
  return failure == 0 ? kNoErr : kNotFound;
}

// Every delimiter splits, keeping empty pieces: "a,,b," on "," gives "a", "", "b", "". Empty text
// gives one empty piece.
std::vector<std::string> SplitKeepingEmpty(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(delimiter, start);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// The name must be a single component, not "." or "..", so it cannot reach the Volumes folder
// itself or what lies above it.
int32_t GetVolumeParms(const std::string& volume_name, VolumeParms* parms) {
  if (parms == nullptr || volume_name.empty() || volume_name.find('/') != std::string::npos ||
      volume_name == "." || volume_name == "..") {
    return kBadParameter;
  }
  std::error_code ec;
  if (!fs::is_directory(VolumesRoot() + "/" + volume_name, ec)) return kNotFound;
  *parms = VolumeParms{};
  // Every volume of the substitute is a local, writable, ejectable disk.
  parms->extended_attributes = 0x8000u;
  parms->device_name = volume_name;
  return kNoErr;
}

}  // namespace kv::devices
