// The interposed loader call, the foreign code's mark and the open watch (code_trust.h).
#include "tests/support/code_trust.h"

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kv_test {
namespace {

// The mark is this environment variable's presence: ForeignCodeRan looks only at whether it is
// set, so any value counts, and ForgetForeignCode removes it.
constexpr const char* kForeignMark = "KV_FOREIGN_CODE_RAN";

struct PendingExchange {
  std::filesystem::path target;
  std::function<void()> exchange;
  bool armed = false;
  bool ran = false;
};

// A function-local static is built on first use, so the interposed dlopen can reach it whenever a
// load happens, even before the tests start.
PendingExchange& Pending() {
  static PendingExchange pending;
  return pending;
}

// The file a loader's name leads to: a path, or a descriptor's name under /proc.
std::filesystem::path Resolved(const char* name) {
  std::error_code ec;
  // canonical follows symlinks, /proc/self/fd links included, so a path and a descriptor's name
  // for the same file compare equal; any error gives an empty path.
  std::filesystem::path resolved = std::filesystem::canonical(name, ec);
  return ec ? std::filesystem::path() : resolved;
}

}  // namespace

bool ForeignCodeRan() { return std::getenv(kForeignMark) != nullptr; }
void ForgetForeignCode() { ::unsetenv(kForeignMark); }

void ExchangeBeforeLoading(const std::string& target, std::function<void()> exchange) {
  PendingExchange& pending = Pending();
  pending.target = Resolved(target.c_str());
  pending.exchange = std::move(exchange);
  // A target that cannot be resolved leaves nothing armed, so its exchange never runs and
  // ExchangeRan stays false.
  pending.armed = !pending.target.empty();
  pending.ran = false;
}

bool ExchangeRan() { return Pending().ran; }

void ForgetExchange() { Pending() = PendingExchange(); }

OpenWatch::OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  // watch_ stays -1 when either call fails, which Watching reports.
  if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool OpenWatch::Opened() {
  // A nonblocking read returns at once; any positive count means an open event is queued, and
  // reading consumes it, so a later call sees only newer opens.
  alignas(struct inotify_event) char events[4096];
  return fd_ >= 0 && ::read(fd_, events, sizeof events) > 0;
}

}  // namespace kv_test

// Every load in the test binary comes here first.
extern "C" void* dlopen(const char* name, int flags) noexcept {
  using Open = void* (*)(const char*, int);
  // RTLD_NEXT finds the next dlopen after this one, the loader's own, once for the process.
  static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  kv_test::PendingExchange& pending = kv_test::Pending();
  if (pending.armed && name != nullptr && kv_test::Resolved(name) == pending.target) {
    // Disarming and moving the exchange out before calling it keeps a dlopen made inside the
    // exchange from running it again.
    pending.armed = false;
    pending.ran = true;
    std::function<void()> exchange = std::move(pending.exchange);
    exchange();
  }
  // The original name is passed on, so the loader opens whatever the exchange left at that path.
  return real(name, flags);
}
