// Bundles whose code crashed the host while they loaded. A bundle's code can be damaged in ways
// its file does not show (zeroed code, a constructor that faults), and loaded as it stands it
// kills the host at every start. Nothing is written while a bundle loads: only a fault the
// process raises while the bundle's code loads or starts (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) records the bundle, from the signal handler, in a file of its own under
// <root>/starts before the signal goes on. A start that ends any other way (Ctrl-C, SIGTERM, a
// closed pipe, kill -9, power loss) leaves nothing behind, so it can never pass a bundle over.
// Every later start names the recorded bundle on standard error and passes it over until its
// code changes (another file, size or modification time) or the record is removed.
#include <fcntl.h>
#include <signal.h>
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
#include <string>
#include <string_view>
#include <system_error>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStartsFolder = "starts";
constexpr std::string_view kRecordPrefix = "crashed.";
// What a former build kept there: a list of bundles passed over and the marks it left while
// loading, taken for crashes whatever ended the start. Neither tells of a crash, so both are
// removed unread.
constexpr std::string_view kFormerList = "passed-over";
constexpr std::string_view kFormerMarkPrefix = "loading.";
// A record is one line: five numbers and the bundle's folder.
constexpr std::size_t kMaxRecordBytes = 4096 + 128;
// The part of the bundle's folder name a record's file name keeps; the hash of the whole path
// tells bundles of one name in other folders apart.
constexpr std::size_t kMaxNameInRecord = 64;

// What tells one file of code from another: a file put in its place, or changed in place,
// differs in one of these.
struct CodeIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t modified_ns = 0;
  friend bool operator==(const CodeIdentity&, const CodeIdentity&) = default;
};

struct CrashRecord {
  CodeIdentity code;
  uint64_t signal = 0;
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

bool Recordable(const std::string& bundle) {
  return !bundle.empty() && bundle.front() == '/' && bundle.size() < kMaxRecordBytes - 128 &&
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

// "<device> <inode> <size> <modified> <signal> <bundle>\n", whole, or none.
std::optional<CrashRecord> ParseRecord(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  CrashRecord r;
  for (uint64_t* field :
       {&r.code.device, &r.code.inode, &r.code.size, &r.code.modified_ns, &r.signal}) {
    if (!TakeNumber(&text, field)) return std::nullopt;
  }
  r.bundle = std::string(text);
  if (!Recordable(r.bundle)) return std::nullopt;
  return r;
}

std::string StartsFolder() { return kv::host::PathUnderRoot(kStartsFolder); }

// "crashed.<folder name>.<hash of the folder's path>": one file per bundle, found without
// reading any other.
std::string RecordPath(const std::string& bundle) {
  uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const char c : bundle) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  std::string name = fs::path(bundle).filename().string().substr(0, kMaxNameInRecord);
  std::array<char, 17> hex{};
  static constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) hex[i] = kDigits[(hash >> (60 - 4 * i)) & 0xf];
  return StartsFolder() + "/" + std::string(kRecordPrefix) + name + "." + hex.data();
}

constexpr std::size_t kFaultCount = 5;
struct Fault {
  int signal;
  const char* name;
};
// The signals by which a bundle's own code ends the process that runs it.
constexpr std::array<Fault, kFaultCount> kFaults = {{
    {SIGSEGV, "SIGSEGV"},  // a bad address
    {SIGBUS, "SIGBUS"},    // a mapped file cut short, a misaligned access
    {SIGILL, "SIGILL"},    // zeroed or damaged code, a trap
    {SIGFPE, "SIGFPE"},    // a division by zero
    {SIGABRT, "SIGABRT"},  // abort(): a failed check, a sanitizer's report
}};

std::string SignalName(uint64_t signal) {
  for (const Fault& f : kFaults) {
    if (static_cast<uint64_t>(f.signal) == signal) return f.name;
  }
  return "signal " + std::to_string(signal);
}

// What the handler writes, made before the bundle's code runs: a signal handler may call only
// functions that are safe in one (open, write, rename, close), and none that allocates.
struct CrashText {
  std::array<char, kMaxRecordBytes * 2> folder{};     // <root>/starts
  std::array<char, kMaxRecordBytes * 2> record{};     // its crash record
  std::array<char, kMaxRecordBytes * 2> written{};    // the record while it is written
  std::array<char, kMaxRecordBytes> identity{};       // "<device> <inode> <size> <modified> "
  std::array<char, kMaxRecordBytes> bundle{};         // " <bundle>\n"
  std::array<char, kMaxRecordBytes * 3> told_head{};  // "kavanta: bundle B crashed ... ("
  std::array<char, kMaxRecordBytes * 3> told_tail{};  // ") ... remove R to load it again\n"
  pid_t pid = 0;
  bool recorded = false;  // false: the bundle is only named
};
CrashText gCrash;
std::array<struct sigaction, kFaultCount> gFormerActions{};

template <std::size_t N>
bool PutText(std::array<char, N>* to, const std::string& text) {
  if (text.size() >= to->size()) return false;
  std::memcpy(to->data(), text.c_str(), text.size() + 1);
  return true;
}

template <std::size_t N>
void Tell(int fd, const std::array<char, N>& text) {
  const ssize_t written = ::write(fd, text.data(), ::strlen(text.data()));
  static_cast<void>(written);
}

void PutBackFormerActions() {
  for (std::size_t i = 0; i < kFaults.size(); ++i) {
    ::sigaction(kFaults[i].signal, &gFormerActions[i], nullptr);
  }
}

// Records the bundle, names it on standard error, puts back the handlers in force before (the
// sanitizers', or the default) and hands the signal on. A fault signal another process sent is
// no crash of the bundle's: handed on unrecorded.
void RecordCrash(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  // A fault the kernel raised has a positive code; abort() and raise() send the signal from
  // this process itself.
  const bool own = info == nullptr || info->si_code > 0 || info->si_pid == gCrash.pid;
  PutBackFormerActions();
  const char* name = "a fault signal";
  for (const Fault& f : kFaults) {
    if (f.signal == signal) name = f.name;
  }
  if (own) {
    std::array<char, 4> number{};
    number[0] = static_cast<char>('0' + signal / 10 % 10);
    number[1] = static_cast<char>('0' + signal % 10);
    if (gCrash.recorded) {
      ::mkdir(gCrash.folder.data(), 0755);
      const int fd = ::open(gCrash.written.data(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        Tell(fd, gCrash.identity);
        Tell(fd, number);
        Tell(fd, gCrash.bundle);
        ::close(fd);
        // Put in place whole: a start that reads it never meets a part of it.
        if (::rename(gCrash.written.data(), gCrash.record.data()) != 0) {
          ::unlink(gCrash.written.data());
        }
      }
    }
    Tell(STDERR_FILENO, gCrash.told_head);
    const ssize_t told = ::write(STDERR_FILENO, name, ::strlen(name));
    static_cast<void>(told);
    Tell(STDERR_FILENO, gCrash.told_tail);
  }
  errno = saved_errno;
  ::raise(signal);
}

// Removes what a former build kept in the starts folder (see kFormerList).
void RemoveFormerMarks() {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(StartsFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kFormerList || name.starts_with(kFormerMarkPrefix)) {
      if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) {
        QVCoreDebugText(1, "bundle starts: %s not removed: %s", entry.path().c_str(),
                        std::strerror(errno));
      }
    }
  }
}

}  // namespace

std::string CrashRecordPath(const std::string& bundle) { return RecordPath(bundle); }

void ForgetFormerStartMarks() {
  if (!kv::host::RootPath().empty()) RemoveFormerMarks();
}

std::optional<std::string> PassOverCrashingBundle(const std::string& bundle,
                                                  const std::string& code) {
  if (kv::host::RootPath().empty() || !Recordable(bundle)) return std::nullopt;
  const std::string path = RecordPath(bundle);
  std::string text;
  if (const int error = kv::bundles::inputs::ReadRegularFile(path, kMaxRecordBytes, &text)) {
    if (error != ENOENT) {
      QVCoreDebugText(1, "bundle %s: crash record %s: %s", bundle.c_str(), path.c_str(),
                      kv::host::InputFileReason(error, kMaxRecordBytes).c_str());
    }
    return std::nullopt;
  }
  const std::optional<CrashRecord> record = ParseRecord(text);
  const std::optional<CodeIdentity> now = IdentityOf(code);
  if (record && now && record->code == *now && record->bundle == bundle) {
    return "is passed over: its code " + code + " crashed the host (" + SignalName(record->signal) +
           ") while it loaded at an earlier start and has not changed since; remove " + path +
           " to load it again";
  }
  // Of code no longer there, or no record at all: the code is tried again.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    QVCoreDebugText(1, "bundle %s: crash record %s not removed: %s", bundle.c_str(), path.c_str(),
                    std::strerror(errno));
  }
  return std::nullopt;
}

CrashWatch::CrashWatch(const std::string& bundle, const std::string& code) {
  gCrash = CrashText{};
  gCrash.pid = ::getpid();
  const std::optional<CodeIdentity> identity = IdentityOf(code);
  const std::string record =
      kv::host::RootPath().empty() || !Recordable(bundle) ? "" : RecordPath(bundle);
  const std::string folder = StartsFolder();
  gCrash.recorded = identity && !record.empty() && PutText(&gCrash.folder, folder) &&
                    PutText(&gCrash.record, record) &&
                    PutText(&gCrash.written, record + "." + std::to_string(gCrash.pid) + ".new") &&
                    PutText(&gCrash.identity, std::to_string(identity->device) + " " +
                                                  std::to_string(identity->inode) + " " +
                                                  std::to_string(identity->size) + " " +
                                                  std::to_string(identity->modified_ns) + " ") &&
                    PutText(&gCrash.bundle, " " + bundle + "\n");
  if (!gCrash.recorded)
    QVCoreDebugText(1, "bundle %s: a crash of it is not recorded", bundle.c_str());
  const std::string head = "kavanta: bundle " + bundle + " crashed the host while loading (";
  const std::string tail =
      gCrash.recorded
          ? "); later starts pass it over until its code changes or " + record + " is removed\n"
          : ")\n";
  // Each fits: the bundle's folder and the record's path are bounded above.
  static_cast<void>(PutText(&gCrash.told_head, head));
  static_cast<void>(PutText(&gCrash.told_tail, tail));
  struct sigaction action {};
  action.sa_sigaction = RecordCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (std::size_t i = 0; i < kFaults.size(); ++i) {
    ::sigaction(kFaults[i].signal, &action, &gFormerActions[i]);
  }
}

CrashWatch::~CrashWatch() { PutBackFormerActions(); }

}  // namespace kvh
