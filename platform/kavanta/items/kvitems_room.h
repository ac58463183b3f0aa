// What the items own: the one record of their state, a member of the host's state (the top's
// kvhost_state.h), which the top makes afresh for every run of the host.
#ifndef KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_ROOM_H
#define KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_ROOM_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/kvhost.h"
#include "platform/kavanta/store/kvstore.h"

namespace kvh {

// A media file's record (kvmedia.cpp).
struct FileRecord;

struct MediaState {
  std::map<std::string, FileRecord*> open;  // path -> record (not retained)
  std::string project_folder;
};

// The sequence presets (kvpresets.cpp).
struct PresetState {
  std::vector<kv::host::SequencePreset> presets;
  std::string default_name;
};

// Unnamed bins and new projects are numbered from 1 in every run of the host (kvprojects.cpp).
struct Counters {
  int32_t bins = 0;
  int32_t projects = 0;
};

// Offline media have no file to find them by: one record is shared by
// every clip and item of the media, so while a project is saved or opened
// each offline record gets a number ("id") that its later mentions repeat,
// and a project opens with its items sharing the records as before (kvjson.cpp).
struct OfflineSharing {
  bool active = false;
  std::unordered_map<const QVFileRec*, int64_t> written;  // not retained
  std::unordered_map<int64_t, QVFileRec*> read;           // one reference each
  // What the open logs of its media, told once the file proved to be a project.
  std::vector<std::string> log;
};

// What the host keeps of an open project beside its tree. The projects stay in the root's
// "media" until the host quits, and their records with them.
struct ProjectRecord {
  // What its file held besides the tree, written back when it is saved (kvjson.cpp).
  std::optional<nlohmann::ordered_json> kept;
  // The path it was opened from or last saved to, where saving it through a request writes it
  // (kvhandoff.cpp).
  std::optional<std::string> path;
  // That file's bytes as this run read or last wrote them, by their count and a digest: a save
  // over it is refused once the file holds other bytes (another run saved it since), so that what
  // that run wrote is not lost; a file touched, given other rights or written back with the same
  // bytes is still the one read (kvjson.cpp).
  struct FileContent {
    uint64_t size = 0;
    uint64_t digest = 0;
    bool operator==(const FileContent&) const = default;
  };
  std::optional<FileContent> content;
  // Files made for it in this run that only its unsaved changes name (a recorder import's copies),
  // each with its slot of the files removed when the run ends on a signal: a save of the project
  // keeps them, a run that ends without one does not (kvjson.cpp).
  std::vector<std::pair<std::string, int>> unsaved_files;
  // Media files rewritten in place for it in this run (a conform), by path: a save that is refused
  // names them, as the file it leaves on disk does not describe them as they now are.
  std::vector<std::string> rewritten_media;
};

// Each run starts it afresh.
struct ItemsRoom {
  MediaState media;
  PresetState presets;
  Counters numbers;
  std::optional<ItemLends> lends;  // none until the host starts
  // The folder a project is being saved into: media paths inside it are
  // written relative to it, so a project folder can move as a whole.
  std::string save_folder;
  OfflineSharing sharing;
  // The preferences file could not be read at the start: quitting leaves it as it is.
  bool prefs_unreadable = false;
  std::string prefs_unread_reason;  // why, in the system's words where it has them
  std::map<const QVDictInt*, ProjectRecord> projects;
};

// The running host's (the top's) items record.
ItemsRoom& TheItems();

// The record of an open project; null when the host keeps none of it.
inline ProjectRecord* FindProjectRecord(const QVDictInt* project) {
  auto& projects = TheItems().projects;
  const auto it = projects.find(project);
  return it == projects.end() ? nullptr : &it->second;
}

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_ITEMS_KVITEMS_ROOM_H
