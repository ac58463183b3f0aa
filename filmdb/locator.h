// Locating and launching Telvira: the wait window and the rules for what
// may be launched.
#ifndef KAVANTA_FILMDB_LOCATOR_H
#define KAVANTA_FILMDB_LOCATOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filmdb/filmdb_private.h"
#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

inline constexpr const char* kTelviraPathKey = "TelviraPath";
// Under the host's root, as every absolute location is.
inline constexpr const char* kStandardTelviraLocation = "/Applications/Telvira.app";
inline constexpr const char* kWaitForTelviraNib = "WaitForTelvira";
// A stored or chosen path is carried in a buffer of this many bytes with its
// terminator; a longer one is not launched (it would be cut to another path).
inline constexpr std::size_t kPathBufferSize = 512;
// Launch without bringing Telvira to the front.
inline constexpr uint32_t kLaunchDontSwitch = 0x200;
// After a launch the running list is polled this often, this far apart.
inline constexpr int kMaxLaunchPolls = 10;
inline constexpr uint64_t kPollTicks = 5;
inline constexpr int32_t kPingTimeoutTicks = 480;
inline constexpr int32_t kIdleSleepTicks = 5;

// The window controller of the wait window; its window comes from the
// "WaitForTelvira" layout.
class WaitForTLController {
 public:
  const std::shared_ptr<kv::panels::View>& dial() const { return _dial; }
  void setDial(std::shared_ptr<kv::panels::View> dial) { _dial = std::move(dial); }

  std::shared_ptr<kv::panels::Window> window;

 private:
  std::shared_ptr<kv::panels::View> _dial;
};

// Registers the bundle's "WaitForTelvira" layout: a window whose content
// view holds a spinning progress indicator.
void RegisterWaitForTelviraNib();

bool FitsPathBuffer(std::string_view path);
// An application bundle with creator 'Tvra' (or, when `identifier_suffices`,
// with Telvira's bundle identifier).
bool IsTelviraApplication(const kv::bundles::Bundle& bundle, bool identifier_suffices);
// A stored or standard location that may be launched: it fits the path
// buffer and opens as Telvira's application bundle.
bool IsLaunchableTelvira(const std::string& path);

// The idle procedure of the ping: shows the wait window from its second call
// on, asks for 5 ticks of sleep and never cancels.
bool TelviraTargetIdleProc(const Event* event, int32_t* sleep_ticks);

Descriptor* LocateTelvira();
void CloseWaitWindowAfterFailure();

}  // namespace filmdb

#endif  // KAVANTA_FILMDB_LOCATOR_H
