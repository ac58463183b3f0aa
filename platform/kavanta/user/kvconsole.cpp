// The console of the kavanta program: the user-interface log written out line by line as it
// grows, start-up detail and call traces held back unless verbose, and the progress window in
// front drawn on a terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"

namespace kvh {
namespace {

constexpr double kRedrawInterval = 0.1;  // seconds between frames: ten a second
constexpr int kWidestBar = 30;
constexpr int kNarrowestBar = 10;    // the title is cut before the bar goes below this
constexpr int kNarrowestLine = 20;   // a terminal that says it is narrower is taken as this
constexpr int kUnknownColumns = 80;  // a terminal that does not say its width
constexpr std::string_view kEraseLine = "\r\x1b[K";

Console& TheConsole() { return TheUser().console; }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone away costs the display, never the command
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kUnknownColumns;
}

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns a UTF-8 text takes, one for each character.
int Columns(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return !ContinuationByte(c); }));
}

// The title as one line of at most columns characters, cut between characters; a control
// character (a line break in a plug-in's text) would break the frame, so it shows as a space.
std::string FittedTitle(std::string_view title, int columns) {
  std::string out;
  int used = 0;
  for (const char c : title) {
    if (!ContinuationByte(c) && ++used > columns) break;
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  return out;
}

}  // namespace

void EraseProgress() {
  Console& console = TheConsole();
  if (console.progress_fd < 0 || !console.frame_on_line) return;
  WriteAll(console.progress_fd, kEraseLine);
  console.frame_on_line = false;
}

void DrawProgress(std::string_view title, int32_t value, int32_t total, bool opened) {
  Console& console = TheConsole();
  if (console.progress_fd < 0) return;
  const double now = Now();
  if (!opened && !kv::host::ProgressRedrawDue(console.last_frame, now)) return;
  WriteAll(console.progress_fd,
           kv::host::ProgressFrame(title, value, total, TerminalColumns(console.progress_fd)));
  console.last_frame = now;
  console.frame_on_line = true;
}

void EchoUiLine(const std::string& line, bool trace) {
  Console& console = TheConsole();
  if (console.lines == nullptr || (trace && !console.verbose)) return;
  // A line written over a frame would begin after the bar; the next update draws it again.
  if (console.lines_on_terminal) EraseProgress();
  std::fprintf(console.lines, "  %s\n", line.c_str());
  std::fflush(console.lines);
}

}  // namespace kvh

namespace kv::host {

void AttachConsole(std::FILE* lines, int progress_fd) {
  kvh::Console& console = kvh::TheConsole();
  kvh::EraseProgress();
  // The log writes each line here as it grows.
  kvh::SetLogEcho(kvh::EchoUiLine);
  console.lines = lines;
  console.lines_on_terminal = lines != nullptr && ::isatty(::fileno(lines)) == 1;
  console.progress_fd = progress_fd >= 0 && ::isatty(progress_fd) == 1 ? progress_fd : -1;
  console.last_frame = -1;
  console.frame_on_line = false;
}

void SetVerbose(bool on) { kvh::TheConsole().verbose = on; }
bool Verbose() { return kvh::TheConsole().verbose; }

std::string ProgressFrame(std::string_view title, int32_t value, int32_t total, int width) {
  const int columns = std::max(width, kvh::kNarrowestLine) - 1;
  const int32_t shown = total > 0 ? std::clamp(value, int32_t{0}, total) : std::max(value, 0);
  std::string count = std::to_string(shown);
  if (total > 0) count += "/" + std::to_string(total);
  // The title and the bar share what the count, the brackets and the spaces leave.
  const int room = columns - static_cast<int>(count.size()) - 4;
  const int bar = std::max(
      0, std::min(kvh::kWidestBar,
                  std::max(room - kvh::Columns(title), std::min(kvh::kNarrowestBar, room))));
  const std::string fitted = kvh::FittedTitle(title, std::max(0, room - bar));
  const int filled = total > 0 ? static_cast<int>(static_cast<int64_t>(bar) * shown / total) : 0;
  std::string frame(kvh::kEraseLine.substr(0, 1));
  if (!fitted.empty()) frame += fitted + " ";
  frame += count + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar - filled), '-') + "]";
  frame += kvh::kEraseLine.substr(1);
  return frame;
}

bool ProgressRedrawDue(double last, double now) {
  return last < 0 || now - last >= kvh::kRedrawInterval;
}

}  // namespace kv::host
