// The host around a plug-in's platform dialog: its activity suspended and resumed (capture,
// deck control, modal state, dragging, media, events), each call logged in the order it
// comes; updates passed on to host windows behind the dialog; the plug-in's resource file and
// item lists in the platform's layout; and the string and file-specification calls that turn
// the dialog's answer into a host file specification.
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/kvcore.h"
#include "platform/files/kvfiles.h"
#include "platform/kavanta/loader/kvloader.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"
#include "platform/kavanta/user/kvuser_room.h"
#include "platform/panels/corvan.h"
#include "platform/panels/navdialog.h"

namespace kvh {
namespace {

ModalState& Modal() { return TheUser().modal; }

void LogActivity(const std::string& line) { LogUi("host: " + line); }

// ---------------------------------------------------------------------------
// Item lists: the bundle's "itemlists" resource file, {"<id>": [item, ...]} with items
// {"type": "static" | "button" | "checkbox" | "control", "title": text,
//  "rect": [top, left, bottom, right]}, laid out as the platform reads them.

constexpr uint32_t kItemListMagic = 0x4B56444Cu;  // "KVDL"
constexpr uint32_t kDitlType = 0x4449544Cu;       // 'DITL'

struct ItemListBlock {
  uint32_t magic;
  PlatformHandleRec handle;
  // the bytes follow
};

int ItemType(const std::string& name) {
  if (name == "button") return 4;
  if (name == "checkbox") return 5;
  if (name == "control") return 7;
  if (name == "static") return 8;
  return -1;
}

void PutInt16(std::vector<uint8_t>* out, int32_t v) {
  out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out->push_back(static_cast<uint8_t>(v & 0xFF));
}

// The platform bytes of a list; false for a list the resource file gets wrong.
bool EncodeItemList(const nlohmann::json& list, std::vector<uint8_t>* out) {
  if (!list.is_array() || list.empty() || list.size() > 255) return false;
  PutInt16(out, static_cast<int32_t>(list.size()) - 1);
  for (const nlohmann::json& item : list) {
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) return false;
    const int type = ItemType(item["type"].get<std::string>());
    const std::string title =
        item.contains("title") && item["title"].is_string() ? item["title"].get<std::string>() : "";
    if (type < 0 || title.size() > 255) return false;
    for (int i = 0; i < 4; ++i) out->push_back(0);
    const nlohmann::json rect = item.contains("rect") ? item["rect"] : nlohmann::json::array();
    for (std::size_t i = 0; i < 4; ++i) {
      const bool ok = rect.is_array() && rect.size() == 4 && rect[i].is_number_integer();
      PutInt16(out, ok ? rect[i].get<int32_t>() : 0);
    }
    out->push_back(static_cast<uint8_t>(type));
    out->push_back(static_cast<uint8_t>(title.size()));
    out->insert(out->end(), title.begin(), title.end());
    if (title.size() % 2 != 0) out->push_back(0);
  }
  return true;
}

}  // namespace

void* ItemListResource(int32_t bundle, int32_t id) {
  const nlohmann::json* lists = BundleResourceJson(bundle, "itemlists");
  const std::string key = std::to_string(id);
  if (lists == nullptr || !lists->is_object() || !lists->contains(key)) return nullptr;
  std::vector<uint8_t> bytes;
  if (!EncodeItemList((*lists)[key], &bytes)) {
    QVCoreDebugText(1, "item list %d of the bundle is malformed", id);
    return nullptr;
  }
  void* block = QVMemoryPtrCreate(sizeof(ItemListBlock) + bytes.size(), nullptr, 1, 0, -1);
  if (block == nullptr) return nullptr;
  auto* b = static_cast<ItemListBlock*>(block);
  b->magic = kItemListMagic;
  auto* data = reinterpret_cast<uint8_t*>(b + 1);
  std::memcpy(data, bytes.data(), bytes.size());
  b->handle.bytes = data;
  b->handle.size = bytes.size();
  return block;
}

bool IsItemListType(uint32_t type) { return type == kDitlType; }

void* ResourceGetPlatformHandle(void* resource) {
  return Guarded("QVResourceGetPlatformHandle", [&]() -> void* {
    if (!kv::core::IsHostBlock(resource) || QVMemoryPtrGetSize(resource) < sizeof(ItemListBlock)) {
      return nullptr;
    }
    auto* b = static_cast<ItemListBlock*>(resource);
    return b->magic == kItemListMagic ? &b->handle : nullptr;
  });
}

int32_t PluginOpenResFile(void* file, int16_t* reference) {
  return Guarded("QVPluginOpenResFile", [&] {
    bool known = false;
    const int32_t bundle = BundleOfFile(file, &known);
    if (!known || bundle < 0 || reference == nullptr) return int32_t{kQVErrBadArgument};
    // Resource-file numbers of bundles start above the host's own (0).
    *reference = static_cast<int16_t>(bundle + 1);
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Host activity.

int32_t DeckSuspend(int32_t* state) {
  return Guarded("QVDeckSuspend", [&] {
    if (state != nullptr) *state = 0;
    LogActivity("deck suspended");
    return ++Modal().deck_token;
  });
}

int32_t DeckResume(int32_t token, int32_t) {
  return Guarded("QVDeckResume", [&] {
    const bool known = token == Modal().deck_token && token != 0;
    LogActivity(known ? "deck resumed" : "deck resumed with an unknown token");
    return known ? int32_t{kQVNoErr} : int32_t{kQVErrBadArgument};
  });
}

int32_t DragEnable(int32_t enable) {
  return Guarded("QVDragEnable", [&] {
    LogActivity(std::string("dragging ") + (enable != 0 ? "on" : "off"));
    return int32_t{kQVNoErr};
  });
}

int32_t EventsSuspend() {
  return Guarded("QVEventsSuspend", [&] {
    ++Modal().suspended_events;
    LogActivity("events suspended");
    return int32_t{kQVNoErr};
  });
}

int32_t EventsResume() {
  return Guarded("QVEventsResume", [&] {
    if (Modal().suspended_events > 0) --Modal().suspended_events;
    LogActivity("events resumed");
    return int32_t{kQVNoErr};
  });
}

int32_t WindowsBeginModal() {
  return Guarded("QVWindowsBeginModal", [&] {
    ++Modal().modal_depth;
    LogActivity("modal begins");
    return int32_t{kQVNoErr};
  });
}

int32_t WindowsEndModal() {
  return Guarded("QVWindowsEndModal", [&] {
    if (Modal().modal_depth > 0) --Modal().modal_depth;
    LogActivity("modal ends");
    return int32_t{kQVNoErr};
  });
}

int32_t MessagePostUpdate(void* window, int32_t) {
  return Guarded("QVMessagePostUpdate", [&] {
    if (!kv::core::IsHostBlock(window)) return int32_t{kQVErrBadArgument};
    LogActivity("update posted to a host window");
    return int32_t{kQVNoErr};
  });
}

// ---------------------------------------------------------------------------
// Strings and file specifications.

int32_t FileSpecComplete(QVFileSpec* spec) {
  return Guarded("QVFileSpecComplete", [&] {
    if (spec == nullptr) return int32_t{kQVErrBadArgument};
    std::string path;
    if (kv::files::PathFromSpec(*spec, &path) != 0) return int32_t{kQVErrBadArgument};
    if (!kv::files::Exists(path)) return int32_t{kQVErrFileNotFound};
    spec->kind = kv::files::IsFolder(path) ? kQVFileSpecFolder : kQVFileSpecFile;
    if (spec->name.length == 0) {
      const std::size_t n = spec->platform.name[0];
      const std::string platform_name(reinterpret_cast<const char*>(spec->platform.name + 1), n);
      QVFileSpec named = *spec;
      if (kv::files::SetSpecName(&named, platform_name, true) == 0) spec->name = named.name;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t FolderSpecGetDirID(const QVPlatformFileSpec* folder, int32_t* directory) {
  return Guarded("QVFolderSpecGetDirID", [&] {
    if (folder == nullptr || directory == nullptr) return int32_t{kQVErrBadArgument};
    QVFileSpec spec{};
    spec.platform = *folder;
    std::string path;
    if (kv::files::PathFromSpec(spec, &path) != 0) return int32_t{kQVErrBadArgument};
    if (!kv::files::Exists(path)) return int32_t{kQVErrFileNotFound};
    if (!kv::files::IsFolder(path)) return int32_t{kQVErrBadArgument};
    // A file inside the folder is named by the folder's id.
    QVFileSpec inside{};
    if (kv::files::SpecFromPath(path + "/x", &inside) != 0) return int32_t{kQVErrBadArgument};
    *directory = inside.platform.directory;
    return int32_t{kQVNoErr};
  });
}

extern const QVDeckSuite kDeckSuite = {
    .structSize = sizeof(QVDeckSuite),
    // Logged; the token counts the suspensions.
    .Suspend = DeckSuspend,
    // Logged; 47 for a token Suspend did not give.
    .Resume = DeckResume,
};

}  // namespace kvh
