// What the scripted user's room owns: the one record of its state, a member of the host's state
// (the top's kvhost_state.h), which the top makes afresh for every run of the host.
#ifndef KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_ROOM_H
#define KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_ROOM_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

struct ViewBlock;   // a view or window (kvviews_private.h)
struct TimerBlock;  // a host timer (kvtimers.cpp)

// ---------------------------------------------------------------------------
// The scripted user's answers, alerts and progress windows (kvui.cpp).

struct ProgressWindow {
  int32_t id = 0;
  std::string text;
  int32_t total = 0;
  int32_t value = 0;
  int32_t updates = 0;
  int32_t cancel_at = 0;
  bool cancelled = false;
};

struct UiState {
  std::map<int32_t, std::deque<nlohmann::json>> dialog_actions;
  std::map<std::string, std::deque<nlohmann::json>> panel_actions;  // by layout name
  std::deque<nlohmann::json> alert_answers;
  std::deque<nlohmann::json> progress_plans;
  // Updates left before the injected cancel (0: none armed).
  uint32_t cancel_countdown = 0;
  std::deque<nlohmann::json> file_answers;
  std::vector<kv::host::AlertRecord> alerts;
  std::map<int32_t, ProgressWindow> progress;
  int32_t next_progress = 1;
  std::optional<kv::host::ScriptFailure> failure;
  // Error alerts shown, so that a command can tell whether it showed one of its own.
  uint64_t error_alerts = 0;
};

// ---------------------------------------------------------------------------
// Windows (kvwindows.cpp), the front window (kvfront.cpp), modal states (kvmodal.cpp).

struct PendingScript {
  ViewBlock* window = nullptr;  // retained
  std::deque<nlohmann::json> actions;
};

// The windows on screen (kvwindows.cpp).
struct WindowState {
  std::vector<ViewBlock*> windows;  // retained, in the order they were made
  std::deque<PendingScript> pending;
  ViewBlock* last_shown = nullptr;  // not retained: looked up in windows before use
  // The window commands of the user script that failed, in turn.
  std::vector<kv::host::FailedWindowCommand> failed_commands;
};

// The user script's "windows" and "runner", given with the rest of the script.
struct WindowScript {
  std::deque<nlohmann::json> entries;  // the script's "windows", one list per window
  std::deque<nlohmann::json> runner;   // the script's "runner" answers
  // A script being read, taken over only when the whole script reads.
  std::deque<nlohmann::json> staged_entries;
  std::deque<nlohmann::json> staged_runner;
  bool staged_windows = false;
  bool staged_runner_set = false;
};

enum class FrontKind {
  kNone = -1,
  kBrowser = 1,
  kClipViewer = 2,
  kSequenceViewer = 3,
  kTimeline = 4
};

// The front window: a browser of `owner` with `selected` items, or a timeline or viewer showing
// `shown` (the viewer object in `viewer`). All retained.
struct FrontState {
  FrontKind front = FrontKind::kNone;
  QVDictInt* owner = nullptr;
  QVDictInt* shown = nullptr;
  void* viewer = nullptr;
  std::vector<QVDictInt*> selected;
};

struct ModalState {
  int32_t deck_token = 0;
  int32_t suspended_events = 0;
  int32_t modal_depth = 0;
};

// ---------------------------------------------------------------------------
// The program's console (kvconsole.cpp), broadcasts and submenus (kvbroadcast.cpp), data forks
// (kvfilesuite.cpp).

struct Console {
  std::FILE* lines = nullptr;
  bool lines_on_terminal = false;  // lines share the terminal a frame may be on
  int progress_fd = -1;            // a terminal, or -1
  bool verbose = false;
  double last_frame = -1;  // when the last frame was drawn; negative: never
  bool frame_on_line = false;
};

struct Subscription {
  std::string name;
  void* block = nullptr;  // retained
};

struct CreatedMenu {
  int32_t id = 0;
  std::vector<kv::host::SubmenuItem> items;
};

struct BroadcastState {
  std::vector<Subscription> subscriptions;
  std::vector<std::unique_ptr<CreatedMenu>> menus;
  bool busy = false;
};

// Open data forks by reference; a reference is never reused within a run.
struct OpenForks {
  std::map<int32_t, int> descriptors;
  int32_t next = 1;
};

// ---------------------------------------------------------------------------

// Each run starts it afresh, but for the fields marked as going on from run to run.
struct UserRoom {
  UiState ui;  // goes on: the user script is loaded and its record read while stopped too
  WindowState windows;
  WindowScript window_script;  // goes on, with the rest of the user script
  FrontState front;
  ModalState modal;
  Console console;  // goes on: attached before the start
  // Live timers in the order they were made (not retained: a timer leaves the list at its last
  // release).
  std::vector<TimerBlock*> timers;
  BroadcastState broadcasts;
  OpenForks forks;
};

// The running host's (the top's) user record.
UserRoom& TheUser();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_USER_KVUSER_ROOM_H
