// Platform windows on the screen, front to back, and what lies under a point.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/panels/kvpanels.h"
#include "platform/panels/kvpanels_private.h"

namespace kv::panels {

namespace {

// Front to back: the floating windows, then the others.
std::vector<std::unique_ptr<PlatformWindow>>& Screen() {
  static std::vector<std::unique_ptr<PlatformWindow>> windows;
  return windows;
}

bool Inside(ScreenPoint p, int32_t top, int32_t left, int32_t bottom, int32_t right) {
  return p.v >= top && p.v < bottom && p.h >= left && p.h < right;
}

}  // namespace

PlatformWindow* OpenPlatformWindow(const PlatformWindow& window) {
  auto& windows = Screen();
  // A new window comes in front of its layer: floating ones before all, others before the
  // other non-floating ones.
  const auto at = window.floating ? windows.begin()
                                  : std::find_if(windows.begin(), windows.end(),
                                                 [](const auto& w) { return !w->floating; });
  return windows.insert(at, std::make_unique<PlatformWindow>(window))->get();
}

void ClosePlatformWindow(PlatformWindow* window) {
  std::erase_if(Screen(), [window](const auto& w) { return w.get() == window; });
}

PlatformWindow* FrontNonFloatingWindow() {
  for (const auto& w : Screen()) {
    if (!w->floating) return w.get();
  }
  return nullptr;
}

WindowPart FindWindow(ScreenPoint point, PlatformWindow** window) {
  if (window != nullptr) *window = nullptr;
  if (point.v < kMenuBarHeight) return WindowPart::kMenuBar;
  for (const auto& w : Screen()) {
    const ScreenFrame& f = w->content;
    WindowPart part = WindowPart::kDesk;
    if (Inside(point, f.top, f.left, f.bottom, f.right)) {
      part = WindowPart::kContent;
    } else if (Inside(point, f.top - kTitleBarHeight, f.left, f.top, f.right)) {
      part = WindowPart::kTitleBar;
    }
    if (part == WindowPart::kDesk) continue;
    if (window != nullptr) *window = w.get();
    return part;
  }
  return WindowPart::kDesk;
}

void internal::ClosePlatformWindows() { Screen().clear(); }

}  // namespace kv::panels
