// What the loader owns: the one record of its state, a member of the host's state (the top's
// kvhost_state.h), which the top makes afresh for every run of the host.
#ifndef KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_ROOM_H
#define KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_ROOM_H
// Private to platform/kavanta: only the folder's own target (and the tests) may see it.
#ifndef KV_INSIDE_PLATFORM_KAVANTA
#error "private to platform/kavanta: outside the folder, use its face"
#endif

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bundles/kvbundle.h"
#include "platform/kavanta/kvhost.h"
#include "platform/panels/corvan.h"

namespace kvh {

// ---------------------------------------------------------------------------
// Bundles, registrations and menu commands (kvloader.cpp).

struct LoadedBundle {
  std::unique_ptr<kv::bundles::Bundle> bundle;
  std::string path;
  void* handle = nullptr;
  QVPluginStartProc start = nullptr;
  void* file_object = nullptr;      // the host's reference to the plug-in file
  void* registered_file = nullptr;  // QVRegisterPluginFile's object, retained when a block
  std::map<std::string, std::optional<nlohmann::json>> resources;
  // The texts of "strings" by number, read from it at the first ask: a list's import asks for
  // its note keywords on every note line.
  std::optional<std::unordered_map<int32_t, std::string>> strings;
};

struct Registration {
  std::string internal_name;
  std::string display_name;
  int32_t category = 0;
  QVCommandProc callback = nullptr;
  void* reference = nullptr;
  bool retained = false;
  int32_t bundle = -1;
};

struct MenuCommand {
  int32_t id = 0;
  int32_t title_id = 0;
  std::string title;  // given as text (QVMenuAddCommandNamed)
  int32_t flags = 0;
  int32_t bundle = -1;
  std::string group;
  QVCommandProc callback = nullptr;
  void* reference = nullptr;
  bool retained = false;
  std::vector<int32_t> menus;
  std::optional<bool> enabled;  // set during this menu set-up by QVMenuEnableCommand
  bool checked = false;
  std::string description;
};

// A bundle passed over at this start: its code crashed the host while it loaded before.
struct PassedOverBundle {
  std::unique_ptr<kv::bundles::Bundle> bundle;
  std::string identifier;
  std::string why;  // "is passed over: ..., remove R to load it again"
};

struct LoaderState {
  std::vector<LoadedBundle> bundles;
  std::vector<PassedOverBundle> passed_over;
  std::vector<Registration> registrations;
  std::vector<MenuCommand> commands;
  int32_t current = -1;
  // The plug-in menus in the menu bar: (bundle, menu id).
  std::vector<std::pair<int32_t, int32_t>> shown_menus;
};

// ---------------------------------------------------------------------------

// Each run starts it afresh.
struct LoaderRoom {
  LoaderState state;
  // The calls bundles made of the host's exported functions, and the XML the latest
  // ImportTelecineLogXML read (kvexports.cpp).
  std::vector<std::string> host_function_calls;
  std::string telecine_log;
  // The image the host's own code is looked up in (kvexports.cpp); none: the program's.
  CorvanBundle* host_image = nullptr;
};

// The running host's (the top's) loader record.
LoaderRoom& TheLoader();

}  // namespace kvh

#endif  // KAVANTA_PLATFORM_KAVANTA_LOADER_KVLOADER_ROOM_H
