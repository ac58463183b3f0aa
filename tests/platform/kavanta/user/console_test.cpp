// The console of the kavanta program: progress windows drawn on a terminal at most ten times a
// second and taken off it when closed, the user-interface log written out and flushed line by
// line as it grows, and the host's call traces shown only when verbose.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/QVEdit.h"
#include "tests/platform/kavanta/host_fixture.h"

namespace {

using namespace std::string_literals;

// --- what a frame looks like --------------------------------------------------

struct FrameCase {
  const char* name;
  const char* title;
  int32_t value;
  int32_t total;
  int width;
  const char* line;  // between the carriage return and the erase to the end of the line
};

const FrameCase kFrames[] = {
    {"Started", "Exporting", 0, 10, 80, "Exporting 0/10 [------------------------------]"},
    {"Partway", "Exporting", 3, 10, 80, "Exporting 3/10 [#########---------------------]"},
    {"Done", "Exporting", 10, 10, 80, "Exporting 10/10 [##############################]"},
    // A plug-in that counts past its total or below zero still draws a bar that fits.
    {"PastTheTotal", "Exporting", 15, 10, 80, "Exporting 10/10 [##############################]"},
    {"BelowZero", "Exporting", -4, 10, 80, "Exporting 0/10 [------------------------------]"},
    // No total: the count alone, an empty bar.
    {"NoTotal", "Scanning", 7, 0, 80, "Scanning 7 [------------------------------]"},
    // A narrow terminal cuts the title, never the count, and keeps a bar of ten; the line
    // stays short of the last column (29 of 30).
    {"NarrowCutsTheTitle", "Importing the edit decision list...", 1, 6, 30,
     "Importing th 1/6 [#---------]"},
    // Narrower than 20 columns is drawn as 20.
    {"TooNarrow", "Importing", 1, 2, 5, "Im 1/2 [#####-----]"},
    // The title is cut between characters, counted as characters, not bytes.
    {"CutBetweenCharacters", "Ünïcödé title", 0, 4, 24, "Ünïcöd 0/4 [----------]"},
    // A line break in a plug-in's text would break the frame.
    {"ControlCharacters", "Line\nbreak\tand tab", 2, 4, 80,
     "Line break and tab 2/4 [###############---------------]"},
};

class ProgressFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ProgressFrames, TitleCountAndBarFitTheLine) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(kv::host::ProgressFrame(c.title, c.value, c.total, c.width), "\r"s + c.line + "\x1b[K");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// --- how often it is drawn ------------------------------------------------------

struct RedrawCase {
  double last;
  double now;
  bool due;
};

TEST(ProgressRedraw, AtMostTenFramesASecond) {
  const RedrawCase cases[] = {
      {-1.0, 0.0, true},     // never drawn
      {-1.0, 1000.0, true},  // likewise
      {5.0, 5.0, false},     // just drawn
      {5.0, 5.099, false},   // within a tenth of a second
      {5.0, 5.101, true},    // just over a tenth later
      {5.0, 7.0, true},      // long after
      {0.0, 0.05, false},    // a frame at the clock's zero counts as drawn
  };
  for (const RedrawCase& c : cases) {
    EXPECT_EQ(kv::host::ProgressRedrawDue(c.last, c.now), c.due) << c.last << " -> " << c.now;
  }
}

// --- drawing on a terminal --------------------------------------------------------

// Everything the terminal side of a pseudo-terminal has shown so far.
std::string Drain(int master) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

class ConsoleTest : public kvtest::HostTest {
 protected:
  void TearDown() override {
    kv::host::AttachConsole(nullptr, -1);
    kv::host::SetVerbose(false);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    HostTest::TearDown();
  }
  // A terminal 60 columns wide whose shown bytes are read without waiting.
  void OpenTerminal() {
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 24;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(ConsoleTest, ATerminalShowsTheProgressWindowUntilItCloses) {
  OpenTerminal();
  kv::host::AttachConsole(nullptr, slave_);
  const int32_t p = QVProgressOpen("Scanning", 4, 1, kQVProgressCancelButton, 0, 0);
  ASSERT_GT(p, 0);
  EXPECT_EQ(QVProgressUpdate(p, 1, nullptr), 0);
  QVProgressClose(p);
  const std::string shown = Drain(master_);
  // Drawn when it opens (60 columns wide), and the line cleared when it closes.
  EXPECT_EQ(shown.rfind(kv::host::ProgressFrame("Scanning", 0, 4, 60), 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
  // The log keeps its lines as before.
  const auto& log = kv::host::UiLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "progress 1 opened: Scanning"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "progress 1 closed after 1 updates"), log.end());
}

TEST_F(ConsoleTest, AFlurryOfUpdatesIsDrawnAtMostTenTimesASecond) {
  OpenTerminal();
  kv::host::AttachConsole(nullptr, slave_);
  constexpr int32_t kUpdates = 20000;
  const auto start = std::chrono::steady_clock::now();
  const int32_t p = QVProgressOpen("Counting", kUpdates, 1, 0, 0, 0);
  for (int32_t i = 1; i <= kUpdates; ++i) ASSERT_EQ(QVProgressUpdate(p, i, nullptr), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  QVProgressClose(p);
  const std::string shown = Drain(master_);
  // Each frame and the closing erase start with a carriage return.
  const std::size_t frames = Count(shown, "\r") - 1;
  EXPECT_GE(frames, 1u) << shown;
  EXPECT_LE(frames, 2 + static_cast<std::size_t>(seconds * 10)) << seconds << " s\n" << shown;
}

TEST_F(ConsoleTest, NothingIsDrawnWhereNoTerminalIs) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  kv::host::AttachConsole(nullptr, fds[1]);
  const int32_t p = QVProgressOpen("Scanning", 4, 1, 0, 0, 0);
  EXPECT_EQ(QVProgressUpdate(p, 4, nullptr), 0);
  QVProgressClose(p);
  EXPECT_EQ(Drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

// A project of thousands of events takes seconds to open and to save: the host draws its own
// progress window for each on a terminal, and the log (what a pipe shows) gains nothing.
TEST_F(ConsoleTest, OpeningAndSavingAProjectAreDrawnOnATerminalOnly) {
  const std::string path = root_ + "/Harbour.kvproj";
  kvtest::WriteFile(path, R"({"format": "kavanta project", "version": 1, "project":
    {"t": 0, "dict": {"name": {"t": 31, "v": "Harbour"}, "subtype": {"t": 1, "v": 3},
     "children": {"t": 0, "list": []}}}})");
  OpenTerminal();
  kv::host::AttachConsole(nullptr, slave_);
  QVDictInt* project = nullptr;
  ASSERT_EQ(kv::host::OpenProject(path, &project), 0);
  std::string shown = Drain(master_);
  EXPECT_EQ(shown.rfind(kv::host::ProgressFrame("Opening Harbour.kvproj", 0, 3, 60), 0), 0u)
      << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
  ASSERT_EQ(kv::host::SaveProject(project, root_ + "/Copy.kvproj"), 0);
  shown = Drain(master_);
  EXPECT_EQ(shown.rfind(kv::host::ProgressFrame("Saving Copy.kvproj", 0, 3, 60), 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
  // Where no terminal is, nothing is drawn, and the log is as it was.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  kv::host::AttachConsole(nullptr, fds[1]);
  ASSERT_EQ(kv::host::SaveProject(project, root_ + "/Copy.kvproj"), 0);
  EXPECT_EQ(Drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
  QVMemoryPtrRelease(project);
  for (const std::string& line : kv::host::UiLog()) {
    EXPECT_EQ(line.find("progress"), std::string::npos) << line;
  }
}

// --- the log written out ------------------------------------------------------------

// A pipe is fully buffered by the C library: what a reader of the pipe sees before the host
// stops is what the host flushed line by line.
TEST_F(ConsoleTest, EachLineReachesAPipeWhenLoggedAndTracesOnlyWhenVerbose) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  std::FILE* lines = fdopen(fds[1], "w");
  ASSERT_NE(lines, nullptr);
  kv::host::AttachConsole(lines, -1);
  QVBeep();
  EXPECT_EQ(Drain(fds[0]), "  beep\n");
  EXPECT_EQ(QVClipAdjustBegin(0, 0, 0), 0);
  EXPECT_EQ(Drain(fds[0]), "");
  kv::host::SetVerbose(true);
  EXPECT_EQ(QVClipAdjustBegin(0, 0, 0), 0);
  EXPECT_EQ(Drain(fds[0]), "  QVClipAdjustBegin\n");
  // The log keeps the traces either way.
  const auto& log = kv::host::UiLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "QVClipAdjustBegin"), 2);
  kv::host::AttachConsole(nullptr, -1);
  std::fclose(lines);
  close(fds[0]);
}

}  // namespace
