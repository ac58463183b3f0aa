// The host's life: start and quit, the root dictionary, the root folder and
// the clock, fault injection, resources, the selection and sequence presets.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/devices/kvdevices.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost_state.h"
#include "platform/kavanta/kvhost_top.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/sound/kvsound.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"
#include "platform/peers/kvpeertable.h"

namespace kvh {

HostState& TheHostState() {
  // The one record of the host's state. Never destroyed: at exit, the pools and blocks its
  // members point into may be gone before it.
  static HostState* const state = new HostState;
  return *state;
}

StoreRoom& TheStore() { return TheHostState().store; }
ItemsRoom& TheItems() { return TheHostState().items; }
UserRoom& TheUser() { return TheHostState().user; }
SoundRoom& TheSound() { return TheHostState().sound; }
LoaderRoom& TheLoader() { return TheHostState().loader; }

void BeginFreshState() {
  HostState& now = TheHostState();
  auto fresh = std::make_unique<HostState>();
  fresh->store.keys = std::move(now.store.keys);
  fresh->store.log = std::move(now.store.log);
  fresh->store.injections = std::move(now.store.injections);
  fresh->store.undo.next_serial = now.store.undo.next_serial;
  fresh->store.views.keys = std::move(now.store.views.keys);
  fresh->store.views.next = now.store.views.next;
  fresh->user.ui = std::move(now.user.ui);
  fresh->user.window_script = std::move(now.user.window_script);
  fresh->user.console = now.user.console;
  now = std::move(*fresh);
}

namespace {

TopRecord& Host() { return TheHostState().top; }

// Root keys the host keeps from the start.
constexpr std::size_t kRootNodeCount = 8;
struct RootNodeRow {
  const char* path[2];
  bool list;
};
constexpr std::array<RootNodeRow, kRootNodeCount> kRootNodes = {{
    {{"media", nullptr}, true},         // open projects
    {{"prefs", nullptr}, false},        // preferences
    {{"effects", nullptr}, false},      // effects library
    {{"transitions", "video"}, false},  // transition effect tree
    {{"transitions", "audio"}, false},
    {{"qvxtras", "transitions"}, false},  // default effect lists
    {{"logging", "bin"}, false},          // default import bin
    {{"Druvan", nullptr}, false},         // options kept beside the preferences
}};

int32_t MakeRootNodes(QVDictInt* root) {
  for (const RootNodeRow& row : kRootNodes) {
    QVDictInt* at = root;
    for (std::size_t i = 0; i < 2 && row.path[i] != nullptr; ++i) {
      const bool last = i == 1 || row.path[1] == nullptr;
      const int32_t key = InternKey(row.path[i]);
      Value* v = FindEntry(at, key);
      if (v == nullptr) {
        QVDictInt* child = NewNode(last && row.list, 0);
        if (child == nullptr) return kQVErrMemory;
        Value cv = MakeNodeValue(child);
        if (const int32_t err = PutValue(at, key, false, cv)) {
          ReleaseValue(cv);
          return err;
        }
        at = child;
      } else {
        at = static_cast<QVDictInt*>(v->ref);
      }
    }
  }
  return kQVNoErr;
}

// ---------------------------------------------------------------------------
// Resources suite.

char* ResourceGetString(int32_t id, void* file) {
  return Guarded("QVResourceGetString", [&]() -> char* {
    bool known = false;
    const int32_t bundle = BundleOfFile(file, &known);
    if (!known) return nullptr;
    const std::optional<std::string> text = ResourceString(bundle, id);
    return text ? NewHostString(*text) : nullptr;
  });
}

constexpr uint32_t kVersType = 0x76657273u;  // 'vers'

void* ResourceGet(uint32_t type, int32_t id, void* file) {
  return Guarded("QVResourceGet", [&]() -> void* {
    // The host's 'vers' 1: major 6, minor 0, tertiary 0 (b3, b2, b0).
    if (file == nullptr && type == kVersType && id == 1) {
      auto* b = static_cast<unsigned char*>(QVMemoryPtrCreate(4, nullptr, 1, 0, -1));
      if (b != nullptr) b[3] = 6;
      return b;
    }
    bool known = false;
    const int32_t bundle = BundleOfFile(file, &known);
    if (known && bundle >= 0 && IsItemListType(type)) return ItemListResource(bundle, id);
    return nullptr;
  });
}

// ---------------------------------------------------------------------------
// Services suite.

int32_t ServicesGetFlag() {
  return Guarded("QVServicesGetFlag", [] { return Host().settings.services_flag ? 1 : 0; });
}

constexpr std::size_t kVirtualKeyCount = 2;
constexpr std::array<VirtualKey, kVirtualKeyCount> kVirtualKeys = {{
    // The browser selection, under either name.
    {.key = "select",
     .applies = IsBrowserItem,
     .get = BrowserSelectionGet,
     .set = BrowserSelectionSet},
    {.key = "selected",
     .applies = IsBrowserItem,
     .get = BrowserSelectionGet,
     .set = BrowserSelectionSet},
}};

std::optional<std::string> BundleString(const void* file, int32_t id, bool* known) {
  const int32_t bundle = BundleOfFile(file, known);
  if (!*known) return std::nullopt;
  return ResourceString(bundle, id);
}

bool DescribeFile(const void* ref, std::string* name, std::string* path) {
  if (!IsFileRecord(ref)) return false;
  auto* file = static_cast<QVFileRec*>(const_cast<void*>(ref));
  *name = FileRecordName(file);
  *path = FileRecordPath(file);
  return true;
}

constexpr StoreLends kStoreLends = {
    .create_callback = DictCreateCallback,
    .commit_copy = DictCommitCopy,
    .get_item_source = DictGetItemSource,
    .send_message = DictSendMessage,
    .bundle_string = BundleString,
    .file_record = DescribeFile,
};

constexpr ItemLends kItemLends = {
    .select_item = kv::host::SelectItem,
    .show_in_viewer = kv::host::ShowInViewer,
    .next_runner_answer = NextRunnerAnswer,
    .has_unexportable_media = ClipHasUnexportableMedia,
    .sound_settings = kv::host::CurrentSoundSettings,
    .draw_progress = DrawProgress,
    .erase_progress = EraseProgress,
};

void SoundErrorAlert(const std::string& text) {
  kUtilitySuite.AlertShow(0, kQVAlertError, "", text.c_str());
}

constexpr SoundLends kSoundLends = {
    .error_alert = SoundErrorAlert,
};

// The rooms' tables the store, the items and sound ask, registered before any dictionary is read.
void RegisterRooms() {
  for (const VirtualKey& row : kVirtualKeys) RegisterVirtualKey(row);
  LendToStore(kStoreLends);
  LendToItems(kItemLends);
  LendToSound(kSoundLends);
}

}  // namespace

const QVResourcesSuite kResourcesSuite = {
    .structSize = sizeof(QVResourcesSuite),
    // A bundle's string by number as a new host string, or none.
    .GetString = ResourceGetString,
    // The host's own 'vers' 1 and a bundle's item lists ('DITL'); none for anything else.
    .Get = ResourceGet,
    // A resource-file number per bundle.
    .PluginOpenResFile = PluginOpenResFile,
    // The item bytes of a 'DITL' the host handed out.
    .GetPlatformHandle = ResourceGetPlatformHandle,
};

const QVServicesSuite kServicesSuite = {
    .structSize = sizeof(QVServicesSuite),
    // The selected sequences and clips as {"children": [...]}, or none.
    .SelectionGet = SelectionGet,
    // The sequence holding an item, as a new reference.
    .SelectionGetSequence = SelectionGetSequence,
    // The host's setting (0 unless a test or the kavanta program sets it).
    .ServicesGetFlag = ServicesGetFlag,
    // Class 49 requests to the front browser; 34 without one.
    .FrontWindowSendMessage = FrontWindowSendMessage,
    // 0 media items selected, 1 nothing, 2 only items without media.
    .SelectionGetKind = SelectionGetKind,
    // The eleven counts of the selection, masked.
    .SelectionGetInfo = SelectionGetInfo,
    // Keeps the callback block; "menuStartEndBroadcast" brings (1,20) and (1,22).
    .BroadcastSubscribe = BroadcastSubscribe,
};

}  // namespace kvh

namespace kv::host {

namespace {

// Why a folder the host needs cannot serve as one: the system's reason, or that it is none.
std::string FolderTrouble(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? std::string() : "not a folder";
}

}  // namespace

int32_t Start(const Settings& settings, StartFailure* failure) {
  StartFailure ignored;
  StartFailure& why = failure != nullptr ? *failure : ignored;
  if (kvh::TheHostRoot().running) return kQVErrBadArgument;
  // A run begins from a fresh record (but for what goes on from run to run: kvhost_state.h).
  kvh::BeginFreshState();
  kvh::TopRecord& h = kvh::Host();
  kvh::HostRoot& r = kvh::TheHostRoot();
  h.settings = settings;
  if (!h.settings.fixed_time) {
    if (const char* fixed = std::getenv("KV_FIXED_TIME"); fixed != nullptr && *fixed != '\0') {
      char* end = nullptr;
      const double t = std::strtod(fixed, &end);
      if (*end == '\0') h.settings.fixed_time = t;
    }
  }
  r.language = h.settings.language;
  r.fixed_time = h.settings.fixed_time;
  std::string root = settings.root.empty() ? kv::bundles::defaults::Root() : settings.root;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  const std::filesystem::path abs = std::filesystem::absolute(root, ec);
  if (ec) {
    why = {root, ec.message()};
    return kQVErrFileNotFound;
  }
  r.path = abs.lexically_normal().string();
  while (r.path.size() > 1 && r.path.back() == '/') r.path.pop_back();
  for (const char* sub : {"tmp", "Applications", "domains/user", "domains/local", "domains/system",
                          "scratch", "output", "Volumes", "usr/bin"}) {
    std::filesystem::create_directories(std::filesystem::path(r.path) / sub, ec);
  }
  kv::files::SetRoot(r.path);
  kv::bundles::defaults::SetRoot(r.path);
  // Temporary files of bundles go to tmp/<user id>, which only this user may enter.
  if (const int32_t err = kv::files::MakeUserTemporaryFolder(&why.path, &why.reason)) {
    kv::files::SetRoot("");
    kv::bundles::defaults::SetRoot("");
    return err;
  }
  kv::events::Reset();
  kv::devices::ResetChanges();
  kv::devices::SetSerabusDevices({});
  kv::panels::Reset();
  kv::panels::SetLanguage(h.settings.language);
  for (const kv::peers::PeerRow& peer : kv::peers::Peers()) {
    if (peer.reset != nullptr) peer.reset();
  }
  kvh::InstallPanelResponders();
  if (const int32_t err = kvh::OpenHostImage(h.settings.host_image)) {
    why = {h.settings.host_image, "cannot be opened as the host's program image"};
    return err;
  }
  kvh::ResetPresets();
  kvh::ResetScriptFailure();
  // Before any dictionary is read; interns the keys, so that a get of them by text finds them
  // from the start.
  kvh::RegisterRooms();
  r.root = kvh::NewNode(false, 0);
  if (r.root == nullptr) return kQVErrMemory;
  r.running = true;
  int32_t err = kvh::InstallSuites(r.root);
  if (err == kQVNoErr) err = kvh::MakeRootNodes(r.root);
  if (err == kQVNoErr) err = kvh::InstallHostEffects(r.root);
  if (err == kQVNoErr) {
    const int32_t prefs = LoadPreferences();
    if (prefs != kQVNoErr) QVCoreDebugText(1, "preferences not loaded: %d", prefs);
    err = kvh::InstallRenderScratchFolder(r.root);
    // Named only when the folder is at fault (not a failure of memory).
    if (err != kQVNoErr) {
      const std::string scratch = PathUnderRoot("scratch");
      if (std::string trouble = FolderTrouble(scratch); !trouble.empty()) {
        why = {scratch, std::move(trouble)};
      }
    }
  }
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(r.root);
    r.root = nullptr;
    r.running = false;
  }
  return err;
}

int32_t Quit(std::string* why) {
  kvh::HostRoot& r = kvh::TheHostRoot();
  if (!r.running) return kQVErrBadArgument;
  kvh::SendShutdownMessages();
  kvh::ReleaseRegistrations();
  kvh::ReleaseMenus();
  kvh::ResetBroadcasts();
  kvh::ReleaseSelection();
  kvh::CloseAllWindows();
  kvh::CloseDataForks();
  kvh::ResetUndo();
  kvh::DropAllViews();
  kvh::ResetProgress();
  const int32_t saved = SavePreferences(why);
  QVMemoryPtrRelease(r.root);
  r.root = nullptr;
  r.running = false;
  ClearInjections();
  kv::files::SetRoot("");
  kv::bundles::defaults::SetRoot("");
  // Handlers, layouts and responders may point into the bundles' code.
  kv::events::Reset();
  kv::panels::Reset();
  kvh::CloseHostImage();
  // Last: blocks released above may run destructors inside the bundles.
  kvh::UnloadBundles();
  return saved;
}

const void* DictionarySuite() { return &kvh::kDictionarySuite; }

}  // namespace kv::host
