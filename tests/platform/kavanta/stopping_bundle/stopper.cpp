// A bundle that kills the host while it is loaded: its constructor faults before any entry is
// called, as code zeroed or overwritten in place does. With KV_STOPPER_ENDS set in the
// environment it stands for a start ended another way while the bundle loads: "INT", "TERM",
// "HUP", "PIPE", "QUIT" or "KILL" end it by that signal (the user's Ctrl-C, a closed pipe, a
// kill), "SEGV-SENT" by a SIGSEGV another process sends.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct End {
  std::string_view name;
  int signal;
};
constexpr std::array<End, 6> kEnds = {{
    {"INT", SIGINT},
    {"TERM", SIGTERM},
    {"HUP", SIGHUP},
    {"PIPE", SIGPIPE},
    {"QUIT", SIGQUIT},
    {"KILL", SIGKILL},
}};

__attribute__((constructor)) void StopTheHost() {
  const char* end = std::getenv("KV_STOPPER_ENDS");
  if (end == nullptr) std::raise(SIGSEGV);
  if (std::string_view(end) == "SEGV-SENT") {
    const pid_t host = ::getpid();
    const pid_t sender = ::fork();
    if (sender == 0) {
      ::kill(host, SIGSEGV);
      ::_exit(0);
    }
    if (sender > 0) ::waitpid(sender, nullptr, 0);
    for (;;) ::pause();
  }
  for (const End& e : kEnds) {
    if (e.name == end) std::raise(e.signal);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t PluginStart(int32_t, int32_t, void*,
                                                                      void*) {
  return 0;
}
