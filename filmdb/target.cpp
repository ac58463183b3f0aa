// Locating Telvira: the running copy, else a launch, then a 'ping' while a
// small window says what is going on.
#include <memory>

#include "filmdb/filmdb.h"
#include "filmdb/filmdb_private.h"
#include "filmdb/locator.h"
#include "platform/bundles/kvbundle.h"
#include "platform/panels/kvpanels.h"

namespace filmdb {

namespace {

// The wait-window globals, reset at every call of GetTelviraTarget.
std::unique_ptr<WaitForTLController> gWaitController;
// The objects loaded from the "WaitForTelvira" layout, held while the wait window may be shown;
// CloseWaitWindow drops them.
std::optional<std::vector<kv::panels::NibObject>> gWaitNib;
// Counts calls of TelviraTargetIdleProc. The window appears only on the second call (the count was
// 1 before the increment), so a ping answered before its second idle call never shows the window.
int32_t gIdleCalls = 0;

// The descriptor handed to the caller, valid until the next call.
Descriptor gTarget;
// Whether the last call found none because the user cancelled the choice of the application.
bool gChoiceCancelled = false;

// A running Telvira older than version 3 cannot take the plug-in's events.
constexpr uint32_t kLastTooOldVersion = 0x02FFFFFF;

// The state of one LocateTelvira call. When resources is none, every alert is skipped and the open
// panel has no title or message.
struct Locator {
  std::optional<std::string> resources;  // the bundle whose texts are shown
  // Set once an application has been launched, so later passes of the loop only wait and search
  // again.
  bool launched = false;
  // Delays counted since the launch; reaching kMaxLaunchPolls ends the wait.
  int polls = 0;
};

// When the host itself is Telvira, its own bundle supplies the texts. Otherwise the plug-in's
// bundle does, and that may be none.
std::optional<std::string> ResourceBundle() {
  if (kv::panels::MainBundleIdentifier() == kTelviraBundleID) {
    return kv::panels::MainBundlePath();
  }
  return PluginBundlePath();
}

// Shows nothing without a resource bundle. The title is the "kLocating Telvira" text and the body
// is the key's text; through LocalizedText, a missing entry falls back to the English default or
// to the key itself.
void LocatorAlert(const Locator& l, const std::string& key) {
  if (!l.resources) return;
  kv::panels::RunAlert(kv::panels::Alert{
      .style = kv::panels::AlertStyle::kCritical,
      .message = LocalizedText(*l.resources, "kLocating Telvira"),
      .informative = LocalizedText(*l.resources, key),
      .buttons = {"OK"},
  });
}

// The first running application with Telvira's identifier, in the order RunningApplications lists
// them.
std::optional<kv::events::Application> FindRunningTelvira() {
  for (const kv::events::Application& app : kv::events::RunningApplications()) {
    if (app.bundle_identifier == kTelviraBundleID) return app;
  }
  return std::nullopt;
}

// The window of the "WaitForTelvira" layout and its progress indicator, when
// the layout holds them.
void LoadWaitWindow() {
  // A fresh controller is made on each load, so its window and dial start unset. A layout without
  // a window or an indicator leaves them unset, and the idle proc then shows nothing.
  gWaitController = std::make_unique<WaitForTLController>();
  gWaitNib = kv::panels::LoadNib(kWaitForTelviraNib);
  if (!gWaitNib || gWaitNib->empty()) return;
  // Only the first object of the layout is looked at.
  const kv::panels::NibObject& first = gWaitNib->front();
  if (!first.window || !first.window->content_view) return;
  gWaitController->window = first.window;
  // Only the direct subviews of the content view are searched, and the first progress indicator
  // found becomes the dial.
  for (const std::shared_ptr<kv::panels::View>& v : first.window->content_view->subviews) {
    if (v && v->kind == kv::panels::View::Kind::kProgressIndicator) {
      gWaitController->setDial(v);
      break;
    }
  }
}

// With nothing loaded, this only resets pointers that are already empty.
void CloseWaitWindow() {
  if (gWaitController && gWaitController->window) {
    kv::panels::CloseWindow(*gWaitController->window);
  }
  gWaitNib.reset();
  gWaitController.reset();
}

// Refuses an unreadable or too-old Telvira, records its path, and aims gTarget at its process. A
// ping is sent only when the host is not Telvira itself or no texts were found.
Descriptor* PingRunning(const Locator& l, const kv::events::Application& app) {
  const std::unique_ptr<kv::bundles::Bundle> bundle = kv::bundles::OpenBundle(app.path);
  // A bundle that cannot be opened is treated like an old version. For example, 0x02FFFFFF is
  // refused and 0x03000000 is accepted.
  if (!bundle || kv::bundles::VersionNumber(*bundle) <= kLastTooOldVersion) {
    LocatorAlert(l, "kNewer version required");
    return nullptr;
  }
  // Stored under kTelviraPathKey, so that ChooseApplication tries this path first next time.
  kv::bundles::defaults::WriteString(kPreferencesDomain, kTelviraPathKey, app.path);
  // Overwrites the descriptor, so a pointer returned earlier now refers to this target.
  gTarget = PsnDescriptor(app.psn);
  if (l.resources && kv::panels::MainBundleIdentifier() == kTelviraBundleID) return &gTarget;

  LoadWaitWindow();
  Event reply;
  // While waiting up to kPingTimeoutTicks, SendWaiting calls the idle proc, and that proc shows
  // the wait window and animates it.
  const int32_t sent = SendWaiting(kv::events::MakeEvent(kEventClass, kPingEvent, gTarget),
                                   kPingTimeoutTicks, TelviraTargetIdleProc, &reply);
  // Closed before any alert, so no alert opens while the wait window is still up.
  CloseWaitWindow();
  if (sent != kv::events::kNoErr) {
    LocatorAlert(l, "kTelviraNotRespondingError");
    return nullptr;
  }
  // A reply without "pngR" counts as ready; only the busy value refuses.
  const Descriptor* answer = reply.Get(FourCC("pngR"));
  if (answer != nullptr && ReadLong(*answer) == kTelviraBusy) {
    LocatorAlert(l, "kTelviraIsBusyError");
    return nullptr;
  }
  return &gTarget;
}

// The next stored or standard location to launch, or the user's choice.
// Answers the path, "" for a choice that leaves nothing to launch, or none
// when the user cancelled or chose something else (already told).
std::optional<std::string> ChooseApplication(const Locator& l) {
  // The stored path is used only while it is still a launchable Telvira; otherwise the search goes
  // on to the standard location.
  if (std::optional<std::string> stored =
          kv::bundles::defaults::ReadString(kPreferencesDomain, kTelviraPathKey)) {
    if (IsLaunchableTelvira(*stored)) return stored;
  }
  const std::string standard = kv::bundles::defaults::Root() + kStandardTelviraLocation;
  if (IsLaunchableTelvira(standard)) return standard;

  kv::panels::OpenPanel panel;
  panel.file_types = {"app"};
  if (l.resources) {
    panel.title = LocalizedText(*l.resources, "kLocating Telvira");
    panel.message = LocalizedText(*l.resources, "kChoose the Telvira application.");
  }
  std::optional<std::string> chosen = kv::panels::RunOpenPanel(panel);
  // Marks the cancel, so that NoTargetAnswer answers kUserCancelled instead of the caller's
  // failure code.
  if (!chosen) {
    gChoiceCancelled = true;
    return std::nullopt;
  }
  const std::unique_ptr<kv::bundles::Bundle> bundle = kv::bundles::OpenBundle(*chosen);
  // An unreadable bundle or an over-long path gives "", which LocateTelvira turns into kFnfErr and
  // the "unable to launch" alert; no alert is shown here.
  if (!bundle || !FitsPathBuffer(*chosen)) return std::string();
  // A chosen application needs the "Tvra" signature. The identifier alone, enough for stored and
  // standard paths, is not enough here.
  if (!IsTelviraApplication(*bundle, /*identifier_suffices=*/false)) {
    LocatorAlert(l, "kPlease choose a valid Telvira application");
    return std::nullopt;
  }
  return chosen;
}

}  // namespace

void CloseWaitWindowAfterFailure() { CloseWaitWindow(); }

// For example, NoTargetAnswer(err) answers err unless the last call ended in a cancelled choice,
// in which case it answers kUserCancelled.
int32_t NoTargetAnswer(int32_t failure) { return gChoiceCancelled ? kUserCancelled : failure; }

// Strictly shorter than kPathBufferSize: a path of exactly kPathBufferSize characters is refused.
bool FitsPathBuffer(std::string_view path) { return path.size() < kPathBufferSize; }

// The package type must be "APPL". The "Tvra" signature accepts at once; failing that, the
// identifier decides only when identifier_suffices is true.
bool IsTelviraApplication(const kv::bundles::Bundle& bundle, bool identifier_suffices) {
  if (kv::bundles::InfoString(bundle, "CFBundlePackageType") != "APPL") return false;
  if (kv::bundles::InfoString(bundle, "CFBundleSignature") == "Tvra") return true;
  return identifier_suffices && kv::bundles::Identifier(bundle) == kTelviraBundleID;
}

// An empty path is refused before any bundle is opened.
bool IsLaunchableTelvira(const std::string& path) {
  if (path.empty() || !FitsPathBuffer(path)) return false;
  const std::unique_ptr<kv::bundles::Bundle> bundle = kv::bundles::OpenBundle(path);
  return bundle && IsTelviraApplication(*bundle, /*identifier_suffices=*/true);
}

// On its second call, and only if a dial was found, shows the window and starts the dial. On every
// call it asks for kIdleSleepTicks of sleep and answers false.
bool TelviraTargetIdleProc(const Event*, int32_t* sleep_ticks) {
  if (gIdleCalls++ == 1 && gWaitController && gWaitController->dial()) {
    if (gWaitController->window) kv::panels::ShowWindow(*gWaitController->window);
    kv::panels::StartAnimation(*gWaitController->dial());
  }
  if (sleep_ticks != nullptr) *sleep_ticks = kIdleSleepTicks;
  return false;
}

// Resets every wait-window global and the cancel flag, so nothing from the previous call carries
// over.
Descriptor* LocateTelvira() {
  gWaitController.reset();
  gWaitNib.reset();
  gIdleCalls = 0;
  gChoiceCancelled = false;
  Locator l;
  l.resources = ResourceBundle();
  // Each pass looks for a running copy first; a found copy ends the loop with the ping's result.
  // The first pass without one chooses and launches; later passes wait kPollTicks and count.
  for (;;) {
    if (const std::optional<kv::events::Application> app = FindRunningTelvira()) {
      return PingRunning(l, *app);
    }
    if (!l.launched) {
      const std::optional<std::string> path = ChooseApplication(l);
      if (!path) return nullptr;
      // An empty path stands for a choice that left nothing to launch, and it reports as a
      // file-not-found launch failure.
      const int32_t err = path->empty() ? kv::events::kFnfErr
                                        : kv::events::LaunchApplication(*path, kLaunchDontSwitch);
      if (err != kv::events::kNoErr) {
        LocatorAlert(l, "kUnable to launch the Telvira application");
        return nullptr;
      }
      l.launched = true;
    }
    kv::events::Delay(kPollTicks);
    if (++l.polls == kMaxLaunchPolls) {
      LocatorAlert(l, "kFailed to launch the Telvira application");
      return nullptr;
    }
  }
}

}  // namespace filmdb

// Any exception closes the wait window and answers null. Otherwise the answer is null or &gTarget,
// which stays valid until the next call.
kv::events::Descriptor* GetTelviraTarget() {
  try {
    return filmdb::LocateTelvira();
  } catch (...) {
    filmdb::CloseWaitWindowAfterFailure();
    return nullptr;
  }
}
