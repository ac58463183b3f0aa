// The host's life: start and quit, the root dictionary, the root folder and
// the clock, fault injection, resources, the selection and sequence presets.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/devices/kvdevices.h"
#include "platform/events/kvevents.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost_top.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/sound/kvsound.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/panels/kvpanels.h"
#include "platform/peers/kvpeers.h"
#include "platform/peers/kvpeertable.h"

namespace kvh {
namespace {

enum class FrontKind {
  kNone = -1,
  kBrowser = 1,
  kClipViewer = 2,
  kSequenceViewer = 3,
  kTimeline = 4
};

struct HostState {
  kv::host::Settings settings;
  // Front window: a browser of `owner` with `selected` items, or a timeline
  // or viewer showing `shown` (the viewer object in `viewer`). All retained.
  FrontKind front = FrontKind::kNone;
  QVDictInt* owner = nullptr;
  QVDictInt* shown = nullptr;
  void* viewer = nullptr;
  std::vector<QVDictInt*> selected;
};

HostState& Host() {
  static HostState state;
  return state;
}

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

int32_t SubtypeOf(QVDictInt* item) {
  const Value* v = FindEntry(item, LookupKey("subtype"));
  if (v == nullptr || v->type != kQVTypeInt32) return 0;
  int32_t s;
  std::memcpy(&s, v->bytes, sizeof s);
  return s;
}

bool IsSequence(QVDictInt* item) { return SubtypeOf(item) == kSubtypeSequence; }
bool IsClip(QVDictInt* item) {
  return SubtypeOf(item) == kSubtypeClip || SubtypeOf(item) == kSubtypeMasterClip;
}

// {"children": [items ...]} as a new reference.
QVDictInt* SelectionRecord(const std::vector<QVDictInt*>& items) {
  QVDictInt* record = NewNode(false, 0);
  QVDictInt* children = NewNode(true, 0);
  if (record == nullptr || children == nullptr) {
    QVMemoryPtrRelease(record);
    QVMemoryPtrRelease(children);
    return nullptr;
  }
  Value cv = MakeNodeValue(children);
  if (PutValue(record, InternKey("children"), false, cv) != 0) {
    ReleaseValue(cv);
    QVMemoryPtrRelease(record);
    return nullptr;
  }
  for (QVDictInt* item : items) {
    Value v = MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
    if (PutValue(children, -1, true, v) != 0) {
      ReleaseValue(v);
      QVMemoryPtrRelease(record);
      return nullptr;
    }
  }
  return record;
}

QVDictInt* SelectionGet(int32_t sequences, int32_t clips, int32_t) {
  return Guarded("QVSelectionGet", [&]() -> QVDictInt* {
    HostState& h = Host();
    std::vector<QVDictInt*> items;
    if (h.front == FrontKind::kBrowser) {
      for (QVDictInt* item : h.selected) {
        if ((sequences != 0 && IsSequence(item)) || (clips != 0 && IsClip(item))) {
          items.push_back(item);
        }
      }
    } else if ((h.front == FrontKind::kTimeline || h.front == FrontKind::kSequenceViewer) &&
               sequences != 0) {
      items.push_back(h.shown);
    } else if (h.front == FrontKind::kClipViewer && clips != 0) {
      items.push_back(h.shown);
    }
    if (items.empty()) return nullptr;
    return SelectionRecord(items);
  });
}

bool SequenceHolds(QVDictInt* sequence, QVDictInt* item) {
  for (const char* kind : {"vidm", "audm"}) {
    QVDictInt* tracks = NodeAt(NodeAt(NodeAt(sequence, "media"), kind), "track");
    if (tracks == nullptr || !tracks->is_list) continue;
    for (const Entry& t : tracks->entries) {
      if (t.value.type != kQVTypeDict) continue;
      QVDictInt* items = NodeAt(static_cast<QVDictInt*>(t.value.ref), "clip");
      if (items == nullptr || !items->is_list) continue;
      for (const Entry& e : items->entries) {
        if (e.value.ref == item) return true;
      }
    }
  }
  return false;
}

// The sequence of the open projects whose tracks hold the item.
QVDictInt* SequenceHolding(QVDictInt* node, QVDictInt* item, int depth) {
  if (depth > 256) return nullptr;
  if (IsSequence(node) && SequenceHolds(node, item)) return node;
  QVDictInt* children = NodeAt(node, "children");
  if (children == nullptr || !children->is_list) return nullptr;
  for (const Entry& e : children->entries) {
    if (e.value.type != kQVTypeDict) continue;
    if (QVDictInt* hit = SequenceHolding(static_cast<QVDictInt*>(e.value.ref), item, depth + 1)) {
      return hit;
    }
  }
  return nullptr;
}

QVDictInt* SelectionGetSequence(QVDictInt* item) {
  return Guarded("QVSelectionGetSequence", [&]() -> QVDictInt* {
    if (!IsNode(item)) return nullptr;
    if (IsSequence(item)) return static_cast<QVDictInt*>(QVMemoryPtrUse(item));
    QVDictInt* media = NodeAt(RootNode(), "media");
    if (media == nullptr || !media->is_list) return nullptr;
    for (const Entry& e : media->entries) {
      if (e.value.type != kQVTypeDict) continue;
      if (QVDictInt* s = SequenceHolding(static_cast<QVDictInt*>(e.value.ref), item, 0)) {
        return static_cast<QVDictInt*>(QVMemoryPtrUse(s));
      }
    }
    return nullptr;
  });
}

int32_t ServicesGetFlag() {
  return Guarded("QVServicesGetFlag", [] { return Host().settings.services_flag ? 1 : 0; });
}

int32_t FrontWindowSendMessage(int32_t message_class, int32_t request, QVDictInt* params) {
  return Guarded("QVFrontWindowSendMessage", [&] {
    HostState& h = Host();
    if (message_class != 49 || !IsNode(params)) return int32_t{kQVErrBadArgument};
    if (h.front != FrontKind::kBrowser) return int32_t{kQVErrAbsent};
    switch (request) {
      case kQVFrontRequestOwner:
        return PutReturn(params, "dict",
                         MakeNodeValue(static_cast<QVDictInt*>(QVMemoryPtrUse(h.owner))));
      case kQVFrontRequestTotal:
        return PutReturn(params, "total",
                         MakeIntValue(kQVTypeInt32, static_cast<int64_t>(h.selected.size())));
      case kQVFrontRequestSelection: {
        QVDictInt* record = SelectionRecord(h.selected);
        if (record == nullptr) return int32_t{kQVErrMemory};
        // The browser's selection reads like a bin: its items under "children".
        if (PutValue(record, InternKey("subtype"), false,
                     MakeIntValue(kQVTypeInt32, kSubtypeBin)) != 0) {
          QVMemoryPtrRelease(record);
          return int32_t{kQVErrMemory};
        }
        return PutReturn(params, "selection", MakeNodeValue(record));
      }
      default:
        return int32_t{kQVErrBadArgument};
    }
  });
}

// ---------------------------------------------------------------------------
// Preferences suite: the host's sequence presets.

using kv::host::SequencePreset;

struct BuiltInPreset {
  const char* name;
  const char* description;
  int32_t framebase;
  bool ntsc;
  int32_t width;
  int32_t height;
  double sample_rate;
  int32_t audio_depth;
};
constexpr std::size_t kPresetCount = 4;
// The presets the host starts with; the first is the default.
constexpr std::array<BuiltInPreset, kPresetCount> kBuiltInPresets = {{
    {"DV NTSC 48 kHz", "29.97 fps, 720 x 480", 30, true, 720, 480, 48000.0, 16},
    {"DV PAL 48 kHz", "25 fps, 720 x 576", 25, false, 720, 576, 48000.0, 16},
    {"24 fps 48 kHz", "24 fps, 720 x 480", 24, false, 720, 480, 48000.0, 16},
    {"23.98 fps 48 kHz", "23.976 fps, 720 x 480", 24, true, 720, 480, 48000.0, 16},
}};

struct PresetState {
  std::vector<SequencePreset> presets;
  std::string default_name;
};

PresetState& Presets() {
  static PresetState state;
  return state;
}

void ResetPresets() {
  PresetState& p = Presets();
  p.presets.clear();
  for (const BuiltInPreset& b : kBuiltInPresets) {
    p.presets.push_back({b.name, b.description, b.framebase, b.ntsc, b.width, b.height,
                         b.sample_rate, b.audio_depth});
  }
  p.default_name = kBuiltInPresets[0].name;
}

int32_t PresetGetNames(int32_t preset_class, QVDictInt** names, int32_t) {
  return Guarded("QVPresetGetNames", [&] {
    if (preset_class != kQVPresetSequence || names == nullptr) return int32_t{kQVErrBadArgument};
    QVDictInt* list = NewNode(true, kQVTypeString);
    if (list == nullptr) return int32_t{kQVErrMemory};
    for (const SequencePreset& p : Presets().presets) {
      Value v = MakeStringValue(p.name.c_str());
      if (v.ref == nullptr || PutValue(list, -1, true, v) != 0) {
        ReleaseValue(v);
        QVMemoryPtrRelease(list);
        return int32_t{kQVErrMemory};
      }
    }
    *names = list;
    return int32_t{kQVNoErr};
  });
}

QVDictInt* PresetGetByName(int32_t preset_class, const char* name) {
  return Guarded("QVPresetGetByName", [&]() -> QVDictInt* {
    if (preset_class != kQVPresetSequence || name == nullptr) return nullptr;
    for (const SequencePreset& p : Presets().presets) {
      if (p.name != name) continue;
      QVDictInt* preset = NewNode(false, 0);
      if (preset == nullptr) return nullptr;
      const QVDictionarySuite& d = kDictionarySuite;
      const int32_t ntsc = p.ntsc ? 1 : 0;
      const QVArg build[] = {
          {kQVArgText, 0, "name"},
          {kQVArgText, 0, p.name.c_str()},
          {kQVArgInt, -31, nullptr},
          {kQVArgText, 0, "description"},
          {kQVArgText, 0, p.description.c_str()},
          {kQVArgInt, -31, nullptr},
          {kQVArgText, 0, "thePreset"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "final"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "framebase"},
          {kQVArgInt, p.framebase, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "ntscrate"},
          {kQVArgPointer, 0, &ntsc},
          {kQVArgInt, kQVTypeBool, nullptr},
          {kQVArgText, 0, "width"},
          {kQVArgInt, p.width, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "height"},
          {kQVArgInt, p.height, nullptr},
          {kQVArgInt, -19, nullptr},
          {kQVArgText, 0, "sampleRate"},
          {kQVArgPointer, 0, &p.sample_rate},
          {kQVArgInt, kQVTypeFloat64, nullptr},
          {kQVArgText, 0, "VZAudioFormat"},
          {kQVArgInt, 0, nullptr},
          {kQVArgInt, -23, nullptr},
          {kQVArgText, 0, "audioDepth"},
          {kQVArgInt, p.audio_depth, nullptr},
          {kQVArgInt, -19, nullptr},
      };
      if (d.Build(preset, build, static_cast<int32_t>(std::size(build))) != 0) {
        QVMemoryPtrRelease(preset);
        return nullptr;
      }
      return preset;
    }
    return nullptr;
  });
}

int32_t PresetGetDefaultName(int32_t preset_class, char** name) {
  return Guarded("QVPresetGetDefaultName", [&] {
    if (preset_class != kQVPresetSequence || name == nullptr) return int32_t{kQVErrBadArgument};
    if (Presets().default_name.empty()) return int32_t{kQVErrAbsent};
    *name = NewHostString(Presets().default_name);
    return *name == nullptr ? int32_t{kQVErrMemory} : int32_t{kQVNoErr};
  });
}

void ReleaseFront() {
  HostState& h = Host();
  // The viewer leaves its item's "RUNTIME" while the item is surely alive.
  void* viewer = std::exchange(h.viewer, nullptr);
  CloseViewerQuietly(viewer);
  QVMemoryPtrRelease(viewer);
  QVMemoryPtrRelease(h.owner);
  QVMemoryPtrRelease(h.shown);
  for (QVDictInt* item : h.selected) QVMemoryPtrRelease(item);
  h.owner = nullptr;
  h.shown = nullptr;
  h.selected.clear();
  h.front = FrontKind::kNone;
}

bool BrowserSelects(QVDictInt* item) {
  const HostState& h = Host();
  return h.front == FrontKind::kBrowser &&
         std::find(h.selected.begin(), h.selected.end(), item) != h.selected.end();
}

int32_t SetBrowserSelection(QVDictInt* item, bool selected) {
  HostState& h = Host();
  const auto at = std::find(h.selected.begin(), h.selected.end(), item);
  if (!selected) {
    if (at != h.selected.end()) {
      QVMemoryPtrRelease(*at);
      h.selected.erase(at);
      LogUi("browser: \"" + ItemName(item) + "\" deselected");
    }
    return kQVNoErr;
  }
  if (at != h.selected.end()) return kQVNoErr;
  if (h.front != FrontKind::kBrowser || !HoldsItem(h.owner, item)) return kQVErrAbsent;
  // Shown after the items selected before it, as a click with the extending key adds it.
  h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
  LogUi("browser: \"" + ItemName(item) + "\" selected");
  return kQVNoErr;
}

// "select" and "selected" of an item a browser lists are not stored values but say whether the
// browser in front selects the item, read and written as a Boolean whichever key names it.
int32_t GetSelected(QVDictInt* item, void* value, QVValueType type) {
  if (type != kQVTypeBool) return kQVErrWrongType;
  if (value != nullptr) *static_cast<uint8_t*>(value) = BrowserSelects(item) ? 1 : 0;
  return kQVNoErr;
}

int32_t SetSelected(QVDictInt* item, const void* value, QVValueType type) {
  if (type != kQVTypeBool) return kQVErrWrongType;
  if (value == nullptr) return kQVErrBadArgument;
  return SetBrowserSelection(item, *static_cast<const uint8_t*>(value) != 0);
}

constexpr std::size_t kVirtualKeyCount = 2;
constexpr std::array<VirtualKey, kVirtualKeyCount> kVirtualKeys = {{
    // The browser selection, under either name.
    {.key = "select", .applies = IsBrowserItem, .get = GetSelected, .set = SetSelected},
    {.key = "selected", .applies = IsBrowserItem, .get = GetSelected, .set = SetSelected},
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

// The rooms' tables the store asks, registered before any dictionary is read.
void RegisterRooms() {
  for (const VirtualKey& row : kVirtualKeys) RegisterVirtualKey(row);
  LendToStore(kStoreLends);
}

}  // namespace

int32_t FrontViewKind() { return static_cast<int32_t>(Host().front); }
QVDictInt* FrontItem() { return Host().shown; }

void FrontViewerClosed(void* viewer) {
  HostState& h = Host();
  if (viewer == nullptr || h.viewer != viewer) return;
  LogUi("front window: none");
  ReleaseFront();
}

void ReleaseSelection() { ReleaseFront(); }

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

const QVPreferencesSuite kPreferencesSuite = {
    .structSize = sizeof(QVPreferencesSuite),
    // The sequence presets' names as a new list of strings.
    .PresetGetNames = PresetGetNames,
    // A preset's settings as a new dictionary, or none.
    .PresetGetByName = PresetGetByName,
    // A new host string; 34 when no preset is the default.
    .PresetGetDefaultName = PresetGetDefaultName,
};

}  // namespace kvh

namespace kv::host {

int32_t Start(const Settings& settings) {
  kvh::HostState& h = kvh::Host();
  kvh::HostRoot& r = kvh::TheHostRoot();
  if (r.running) return kQVErrBadArgument;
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
  if (ec) return kQVErrFileNotFound;
  r.path = abs.lexically_normal().string();
  while (r.path.size() > 1 && r.path.back() == '/') r.path.pop_back();
  for (const char* sub : {"tmp", "Applications", "domains/user", "domains/local", "domains/system",
                          "scratch", "output", "Volumes", "usr/bin"}) {
    std::filesystem::create_directories(std::filesystem::path(r.path) / sub, ec);
  }
  kv::files::SetRoot(r.path);
  kv::bundles::defaults::SetRoot(r.path);
  // Temporary files of bundles go to tmp/<user id>, which only this user may enter.
  if (const int32_t err = kv::files::MakeUserTemporaryFolder()) {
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
  if (const int32_t err = kvh::OpenHostImage(h.settings.host_image)) return err;
  kvh::ResetPresets();
  kvh::ResetSoundSettings();
  kvh::ResetProjectNumbers();
  kvh::ForgetProjectFiles();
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
  }
  if (err != kQVNoErr) {
    QVMemoryPtrRelease(r.root);
    r.root = nullptr;
    r.running = false;
  }
  return err;
}

int32_t Quit() {
  kvh::HostRoot& r = kvh::TheHostRoot();
  if (!r.running) return kQVErrBadArgument;
  kvh::SendShutdownMessages();
  kvh::ReleaseRegistrations();
  kvh::ReleaseMenus();
  kvh::ResetBroadcasts();
  kvh::ReleaseFront();
  kvh::CloseAllWindows();
  kvh::ResetUndo();
  kvh::DropAllViews();
  kvh::ResetProgress();
  const int32_t saved = SavePreferences();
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

int32_t SelectItem(QVDictInt* project, QVDictInt* item) {
  if (!kvh::IsNode(project) || (item != nullptr && !kvh::IsNode(item))) return kQVErrBadArgument;
  kvh::ReleaseFront();
  kvh::HostState& h = kvh::Host();
  if (item == nullptr) {
    h.front = kvh::FrontKind::kBrowser;
    h.owner = static_cast<QVDictInt*>(QVMemoryPtrUse(project));
    kvh::LogUi("front window: browser");
    return kQVNoErr;
  }
  if (kvh::IsSequence(item)) {
    h.front = kvh::FrontKind::kTimeline;
    h.shown = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
    kvh::LogUi("front window: timeline");
    return kQVNoErr;
  }
  // A browser of the bin or project holding the item.
  QVDictInt* parent = project;
  const kvh::Value* n = kvh::FindEntry(item, kvh::LookupKey("name"));
  if (n != nullptr && n->type == kQVTypeString) {
    QVDictInt* holder = nullptr;
    if (kvh::FindByName(project, static_cast<const char*>(n->ref), &holder, 0) == item) {
      parent = holder;
    }
  }
  h.front = kvh::FrontKind::kBrowser;
  h.owner = static_cast<QVDictInt*>(QVMemoryPtrUse(parent));
  h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(item)));
  kvh::LogUi("front window: browser");
  return kQVNoErr;
}

int32_t SelectItems(QVDictInt* project, const std::vector<QVDictInt*>& items) {
  if (items.empty()) return kQVErrBadArgument;
  for (QVDictInt* item : items) {
    if (!kvh::IsNode(item)) return kQVErrBadArgument;
  }
  if (items.size() == 1) return SelectItem(project, items.front());
  // The browser of the first item, which SelectItem opens for a clip or bin.
  if (kvh::IsSequence(items.front())) {
    if (const int32_t err = SelectItem(project, nullptr)) return err;
  } else if (const int32_t err = SelectItem(project, items.front())) {
    return err;
  }
  kvh::HostState& h = kvh::Host();
  for (std::size_t i = h.selected.empty() ? 0 : 1; i < items.size(); ++i) {
    h.selected.push_back(static_cast<QVDictInt*>(QVMemoryPtrUse(items[i])));
  }
  kvh::LogUi("browser selection: " + std::to_string(h.selected.size()) + " items");
  return kQVNoErr;
}

void ClearSelection() { kvh::ReleaseFront(); }

int32_t ShowInViewer(QVDictInt* item) {
  if (!kvh::IsNode(item)) return kQVErrBadArgument;
  const bool sequence = kvh::IsSequence(item);
  if (!sequence && !kvh::IsClip(item)) return kQVErrBadArgument;
  kvh::ReleaseFront();
  void* viewer = kvh::OpenViewer(item);
  if (viewer == nullptr) return kQVErrMemory;
  kvh::HostState& h = kvh::Host();
  h.front = sequence ? kvh::FrontKind::kSequenceViewer : kvh::FrontKind::kClipViewer;
  h.shown = static_cast<QVDictInt*>(QVMemoryPtrUse(item));
  h.viewer = viewer;
  kvh::LogUi(sequence ? "front window: sequence viewer" : "front window: clip viewer");
  return kQVNoErr;
}

std::vector<SequencePreset> SequencePresets() { return kvh::Presets().presets; }

int32_t SetSequencePreset(const SequencePreset& preset, bool make_default) {
  if (preset.name.empty()) return kQVErrBadArgument;
  kvh::PresetState& p = kvh::Presets();
  bool replaced = false;
  for (SequencePreset& q : p.presets) {
    if (q.name == preset.name) {
      q = preset;
      replaced = true;
    }
  }
  if (!replaced) p.presets.push_back(preset);
  if (make_default || p.default_name.empty()) p.default_name = preset.name;
  return kQVNoErr;
}

void ClearSequencePresets() {
  kvh::Presets().presets.clear();
  kvh::Presets().default_name.clear();
}

}  // namespace kv::host
