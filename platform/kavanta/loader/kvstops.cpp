// Bundles that stopped a start of the host while they loaded. A bundle's code can be damaged
// in ways its file does not show (zeroed code, a constructor that faults), and loaded as it
// stands it kills the host at every start. While a bundle loads and starts, a mark naming it
// stands in <root>/starts, locked by the host that loads it and removed once the bundle is
// loaded; a mark that no live host holds was left by a start that ended inside that bundle's
// loading. The next start records its code as passed over, names the bundle and passes it over
// at every start until the code changes (another file, size or modification time).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStartsFolder = "starts";
constexpr std::string_view kMarkPrefix = "loading.";
constexpr std::string_view kListName = "passed-over";
// A record is a line of four numbers and a path; the list holds at most kMaxRecords of them,
// the oldest dropped first, so it stays far below its bound.
constexpr std::size_t kMaxRecords = 256;
constexpr std::size_t kMaxRecordBytes = 4096 + 128;
constexpr std::size_t kMaxListBytes = kMaxRecords * kMaxRecordBytes;

// What tells one file of code from another: a file put in its place, or changed in place,
// differs in one of these.
struct CodeIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t modified_ns = 0;
  friend bool operator==(const CodeIdentity&, const CodeIdentity&) = default;
};

struct LoadRecord {
  CodeIdentity code;
  std::string bundle;  // the bundle's folder, absolute
};

std::optional<CodeIdentity> IdentityOf(const std::string& code) {
  struct stat info {};
  if (::stat(code.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return CodeIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                      static_cast<uint64_t>(info.st_size),
                      static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                          static_cast<uint64_t>(info.st_mtim.tv_nsec)};
}

// "<device> <inode> <size> <modified> <bundle>\n"; a bundle path that a line cannot hold is
// never recorded.
std::string RecordLine(const LoadRecord& r) {
  return std::to_string(r.code.device) + " " + std::to_string(r.code.inode) + " " +
         std::to_string(r.code.size) + " " + std::to_string(r.code.modified_ns) + " " + r.bundle +
         "\n";
}

bool Recordable(const std::string& bundle) {
  return !bundle.empty() && bundle.front() == '/' && bundle.size() < kMaxRecordBytes - 100 &&
         bundle.find_first_of(std::string_view("\n\0", 2)) == std::string::npos;
}

// One decimal number of at most 20 digits and the space after it; false otherwise.
bool TakeNumber(std::string_view* line, uint64_t* value) {
  std::size_t digits = 0;
  uint64_t v = 0;
  while (digits < line->size() && (*line)[digits] >= '0' && (*line)[digits] <= '9') {
    const auto digit = static_cast<uint64_t>((*line)[digits] - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++digits;
  }
  if (digits == 0 || digits >= line->size() || (*line)[digits] != ' ') return false;
  line->remove_prefix(digits + 1);
  *value = v;
  return true;
}

std::optional<LoadRecord> ParseRecord(std::string_view line) {
  LoadRecord r;
  for (uint64_t* field : {&r.code.device, &r.code.inode, &r.code.size, &r.code.modified_ns}) {
    if (!TakeNumber(&line, field)) return std::nullopt;
  }
  r.bundle = std::string(line);
  if (!Recordable(r.bundle)) return std::nullopt;
  return r;
}

// The records of a list or a mark: every whole line that reads as one; a damaged line (a
// cut or overwritten list) loses that record only.
std::vector<LoadRecord> ParseRecords(std::string_view text) {
  std::vector<LoadRecord> records;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    if (std::optional<LoadRecord> r = ParseRecord(text.substr(0, end))) {
      records.push_back(std::move(*r));
    }
    text.remove_prefix(end + 1);
  }
  return records;
}

std::string StartsFolder() { return kv::host::PathUnderRoot(kStartsFolder); }

std::vector<LoadRecord> ReadList() {
  const std::string path = StartsFolder() + "/" + std::string(kListName);
  std::string text;
  if (const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxListBytes, &text)) {
    if (error != ENOENT) {
      QVCoreDebugText(1, "bundles passed over: %s: %s", path.c_str(),
                      kv::host::InputFileReason(error, kMaxListBytes).c_str());
    }
    return {};
  }
  return ParseRecords(text);
}

void WriteList(std::vector<LoadRecord> records) {
  if (records.size() > kMaxRecords) {
    records.erase(records.begin(),
                  records.begin() + static_cast<std::ptrdiff_t>(records.size() - kMaxRecords));
  }
  std::string text;
  for (const LoadRecord& r : records) text += RecordLine(r);
  const std::string path = StartsFolder() + "/" + std::string(kListName);
  if (const int32_t err = kv::files::WriteReplacing(path, text)) {
    QVCoreDebugText(1, "bundles passed over: %s not written (%d)", path.c_str(), err);
  }
}

// Takes the mark at `path` when no live host holds it: answers its record (none when it was
// held, gone, or unreadable) and removes it.
std::optional<LoadRecord> TakeLeftMark(const std::string& path) {
  const int fd = kv::bundles::inputs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<LoadRecord> record;
  struct stat mine {};
  struct stat named {};
  // Held: a host is loading that bundle now. Without links, the mark was removed between the
  // open and the lock: that host finished.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 && mine.st_nlink > 0 &&
      ::lstat(path.c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
      named.st_dev == mine.st_dev) {
    std::string text(kMaxRecordBytes, '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::vector<LoadRecord> records = ParseRecords(text);
    if (records.size() == 1) record = std::move(records.front());
    ::unlink(path.c_str());
  }
  ::close(fd);
  return record;
}

// The crash-naming message of the mark in force, written by the signal handler below.
std::array<char, kMaxRecordBytes + 128> gStopLine{};
std::size_t gStopLineSize = 0;
constexpr std::array<int, 6> kStopSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
std::array<struct sigaction, kStopSignals.size()> gFormerActions{};

// Names the bundle on standard error, puts back the handler in force before (the
// sanitizers', or the default) and hands it the signal.
void NameStoppingBundle(int signal) {
  const ssize_t written = ::write(STDERR_FILENO, gStopLine.data(), gStopLineSize);
  static_cast<void>(written);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (kStopSignals[i] == signal) ::sigaction(signal, &gFormerActions[i], nullptr);
  }
  ::raise(signal);
}

// The list of code passed over, with the marks left by starts that ended while loading taken
// into it: their bundles are passed over from now on. `changed` tells whether the list must be
// written again.
std::vector<LoadRecord> TakeLeftMarks(bool* changed) {
  std::error_code ec;
  std::vector<LoadRecord> taken;
  for (const fs::directory_entry& entry : fs::directory_iterator(StartsFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kMarkPrefix)) continue;
    if (std::optional<LoadRecord> r = TakeLeftMark(entry.path().string())) {
      taken.push_back(std::move(*r));
    }
  }
  std::vector<LoadRecord> list = ReadList();
  *changed = !taken.empty();
  for (LoadRecord& r : taken) {
    std::erase_if(list, [&r](const LoadRecord& known) { return known.code == r.code; });
    list.push_back(std::move(r));
  }
  return list;
}

}  // namespace

std::optional<std::string> PassOverStoppingBundle(const std::string& bundle,
                                                  const std::string& code) {
  if (kv::host::RootPath().empty()) return std::nullopt;
  bool changed = false;
  std::vector<LoadRecord> list = TakeLeftMarks(&changed);
  const std::optional<CodeIdentity> now = IdentityOf(code);
  std::optional<std::string> passed;
  // A record of this bundle whose code has changed since is dropped: the new code is tried.
  const std::size_t before = list.size();
  std::erase_if(list, [&](const LoadRecord& r) {
    if (now && r.code == *now) {
      passed = "passed over: it stopped the host while loading at an earlier start, and its code " +
               code + " has not changed since";
      return false;
    }
    return r.bundle == bundle;
  });
  changed = changed || list.size() != before;
  if (changed) WriteList(std::move(list));
  return passed;
}

LoadingMark::LoadingMark(const std::string& bundle, const std::string& code, int32_t index) {
  // A bundle that kills the host now is named as it does.
  const std::string line = "kavanta: bundle " + bundle + " stopped the host while loading\n";
  gStopLineSize = std::min(line.size(), gStopLine.size());
  std::memcpy(gStopLine.data(), line.data(), gStopLineSize);
  struct sigaction action {};
  action.sa_handler = NameStoppingBundle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &action, &gFormerActions[i]);
  }
  const std::optional<CodeIdentity> identity = IdentityOf(code);
  if (kv::host::RootPath().empty() || !identity || !Recordable(bundle)) return;
  std::error_code ec;
  fs::create_directories(StartsFolder(), ec);
  std::random_device random;
  const uint64_t unique = (uint64_t{random()} << 32) ^ random();
  path_ = StartsFolder() + "/" + std::string(kMarkPrefix) + std::to_string(::getpid()) + "." +
          std::to_string(unique) + "." + std::to_string(index);
  kv::files::Replacement mark;
  int32_t err = mark.Begin(path_);
  if (err == kQVNoErr) err = mark.Write(RecordLine({*identity, bundle}));
  // The lock is taken before the mark is in place: no other host ever sees it free while this
  // one loads. It is held through a second descriptor of the same open file, which stays
  // open when the replacement closes its own.
  if (err == kQVNoErr) {
    lock_ = ::dup(mark.descriptor());
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) err = kQVErrGeneral;
  }
  if (err == kQVNoErr) err = mark.Commit();
  if (err == kQVNoErr) signal_slot_ = kv::files::RemoveOnSignal(path_, false);
  if (err != kQVNoErr) {
    QVCoreDebugText(1, "bundle %s: no mark of its loading (%d)", bundle.c_str(), err);
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
    path_.clear();
  }
}

LoadingMark::~LoadingMark() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &gFormerActions[i], nullptr);
  }
  kv::files::KeepOnSignal(signal_slot_);
  // Removed while still held, so no other host finds it free before it is gone.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace kvh

namespace kv::host {

std::vector<std::string> BundlesPassedOver() {
  std::vector<std::string> bundles;
  if (RootPath().empty()) return bundles;
  bool changed = false;
  std::vector<kvh::LoadRecord> list = kvh::TakeLeftMarks(&changed);
  for (const kvh::LoadRecord& r : list) bundles.push_back(r.bundle);
  if (changed) kvh::WriteList(std::move(list));
  return bundles;
}

}  // namespace kv::host
