// The bundle loader, plug-in files and their resources, registrations and
// menu commands.
#include "platform/kavanta/loader/kvloader.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/bundles/kvbundle.h"
#include "platform/core/kvcore.h"
#include "platform/kavanta/items/kvitems.h"
#include "platform/kavanta/loader/kvloader_room.h"
#include "platform/kavanta/store/kvstore.h"
#include "platform/kavanta/user/kvuser.h"

namespace kvh {
namespace {

using nlohmann::json;

// Every function here reaches the one loader state through this accessor: bundles, registrations,
// menu commands, shown menus, passed-over bundles and the index of the bundle being started.
LoaderState& Loader() { return TheLoader().state; }

// One string the host answers itself, with no bundle, when ResourceString is asked for a negative
// bundle index.
struct HostString {
  int32_t id;
  const char* text;
};
// Sizes the array below and must equal the number of rows listed, since ResourceString scans every
// row.
constexpr std::size_t kHostStringCount = 2;
// The host's own string resources (file argument 0).
constexpr std::array<HostString, kHostStringCount> kHostStrings = {{
    {14, "Some recorders are offline."},
    // The name of the folder external plug-ins are installed in, looked up in the folder
    // domains (R/domains/user, local and system).
    {8156, "External Plug-ins"},
}};

// Sizes the menu list below; MenuInsertCommand accepts only these eight menu numbers.
constexpr std::size_t kMenuCount = 8;
// Host menus a command can be placed in.
constexpr std::array<int32_t, kMenuCount> kHostMenus = {0, 1, 4, 5, 6, 10, 13, 14};

// Given to QVMemoryPtrCreate in LoadBundle as the block's cleanup: clearing the magic makes
// BundleOfFile stop taking the block as a plug-in file, because it checks the magic before
// trusting the stored bundle index.
void DestroyPluginFile(void* block) { static_cast<PluginFile*>(block)->magic = 0; }

// Only host memory blocks are retained; any other pointer a plug-in hands in is kept as it is. The
// flag records which, so ReleaseCommand and ReleaseRegistrations release only what was retained.
void RetainIfBlock(void* reference, bool* retained) {
  *retained = kv::core::IsHostBlock(reference);
  if (*retained) QVMemoryPtrUse(reference);
}

// A linear search by id. AddCommand refuses an id already in use, so the first match is the only
// one. The pointer goes stale once the command vector grows or shrinks, which is why RunCommand
// looks the command up again after calling out.
MenuCommand* FindMenuCommand(int32_t id) {
  for (MenuCommand& c : Loader().commands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// An explicit title wins; otherwise the bundle's string with title_id. With no such string the
// title is "#" and the number, e.g. title_id 300 gives "#300".
std::string TitleOf(const MenuCommand& c) {
  if (!c.title.empty()) return c.title;
  return ResourceString(c.bundle, c.title_id).value_or("#" + std::to_string(c.title_id));
}

// A bundle's resource file: a regular file of bounded size, as every file from outside.
std::optional<json> ReadJsonFile(const std::string& path) {
  std::string text;
  // A nonzero error from the size-bounded read is logged with its reason and gives none, the same
  // as a file that is absent.
  if (const int error =
          kv::bundles::inputs::ReadRegularFile(path, kv::bundles::plists::kMaxFileBytes, &text)) {
    QVCoreDebugText(1, "resources: %s: %s", path.c_str(),
                    kv::host::InputFileReason(error, kv::bundles::plists::kMaxFileBytes).c_str());
    return std::nullopt;
  }
  json doc;
  // A parse refusal is logged with the parser's reason; the caller only sees none.
  if (const JsonRefusal refused = ParseJsonText(text, &doc);
      refused.kind != JsonRefusal::Kind::kNone) {
    QVCoreDebugText(1, "resources: %s is not valid JSON: %s", path.c_str(), refused.why.c_str());
    return std::nullopt;
  }
  return doc;
}

// The localizations to try: the host's language, "English", "en", then
// every other ".lproj" of the bundle in name order.
std::vector<std::string> Localizations(const kv::bundles::Bundle& b) {
  // The three fixed names come first whether or not the bundle has such folders. A name may appear
  // twice, e.g. when Language() is "en" and an "en.lproj" exists; this does no harm, since
  // LocalizedJson stops at the first hit.
  std::vector<std::string> names = {Language(), "English", "en"};
  std::error_code ec;
  std::vector<std::string> others;
  // The error_code overload makes a missing Resources folder end the loop quietly rather than
  // throw; the list is then just the three fixed names.
  for (const auto& entry : std::filesystem::directory_iterator(kv::bundles::ResourcesPath(b), ec)) {
    const std::string name = entry.path().filename().string();
    // Requiring more than six characters rejects a bare ".lproj"; "fr.lproj" yields "fr".
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".lproj") == 0) {
      others.push_back(name.substr(0, name.size() - 6));
    }
  }
  // Sorting makes the fallback order independent of the order the directory lists its entries.
  std::sort(others.begin(), others.end());
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// A bundle's localized resource file ("<base>.json") parsed, in the first localization that
// has it; none when absent or unreadable.
std::optional<json> LocalizedJson(const kv::bundles::Bundle& b, const char* base_name) {
  for (const std::string& loc : Localizations(b)) {
    // The first localization whose file exists decides the result, even when that file fails to
    // read or parse; later localizations are not tried.
    if (auto path = kv::bundles::LocalizedResourcePath(b, base_name, "json", "", loc)) {
      return ReadJsonFile(*path);
    }
  }
  return std::nullopt;
}

// Whether one of the bundle's strings is the title (in any case), as a menu command of it
// would be titled once started.
bool StringsHold(const kv::bundles::Bundle& b, std::string_view title) {
  // Reads the strings file directly rather than through BundleResourceJson, because a passed-over
  // bundle never gets a slot in the loader's bundle list.
  const std::optional<json> strings = LocalizedJson(b, "strings");
  if (!strings || !strings->is_object()) return false;
  auto same = [title](const std::string& text) {
    // The four-iterator std::equal also compares lengths, so a prefix never matches. Each byte is
    // folded through unsigned char so bytes above 127 never reach tolower as negative values.
    return std::equal(text.begin(), text.end(), title.begin(), title.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  // Keys are not looked at: any string value counts, whether or not its key is a number.
  for (const auto& [key, v] : strings->items()) {
    if (v.is_string() && same(v.get<std::string>())) return true;
  }
  return false;
}

// E.g. "the bundle /b/A.bundle (com.x.a) " followed by the reason; the parenthesised identifier is
// left out when it is empty.
std::string NoteOf(const PassedOverBundle& p) {
  return "the bundle " + kv::bundles::BundlePath(*p.bundle) +
         (p.identifier.empty() ? "" : " (" + p.identifier + ")") + " " + p.why;
}

// Hands the start routine the plug-in version, the selector, the dictionary suite and this
// bundle's file object. An exception escaping the bundle becomes kQVErrGeneral, so LoadBundle
// reports a failed stage instead of unwinding.
int32_t CallStart(LoadedBundle& b, int32_t selector) {
  try {
    return b.start(kQVPluginVersion, selector, const_cast<QVDictionarySuite*>(&kDictionarySuite),
                   b.file_object);
  } catch (...) {
    LogHostException("PluginStart", "a bundle let an exception escape");
    return kQVErrGeneral;
  }
}

// ---------------------------------------------------------------------------
// Register suite.

int32_t RegisterPlugin(const char* internal_name, const char* display_name, int32_t category,
                       QVCommandProc callback, void* reference) {
  return Guarded("QVRegisterPlugin", [&] {
    // A null display name is stored as empty; the internal name and the callback are required.
    if (internal_name == nullptr || callback == nullptr) return int32_t{kQVErrBadArgument};
    Registration r;
    r.internal_name = internal_name;
    r.display_name = display_name == nullptr ? "" : display_name;
    r.category = category;
    r.callback = callback;
    r.reference = reference;
    // Attributed to the bundle whose start call is running. LoadBundle sets current only around
    // each start call, so outside one this is -1.
    r.bundle = Loader().current;
    Loader().registrations.push_back(r);
    // Retained after push_back so the flag is written into the stored registration, not the local
    // copy.
    RetainIfBlock(reference, &Loader().registrations.back().retained);
    QVCoreDebugText(0, "registered %s (%s)", internal_name, r.display_name.c_str());
    return int32_t{kQVNoErr};
  });
}

int32_t RegisterPluginFile(void* object) {
  return Guarded("QVRegisterPluginFile", [&] {
    LoaderState& st = Loader();
    // Accepted only during a bundle's start call, since only then is current a bundle index.
    if (st.current < 0 || object == nullptr) return int32_t{kQVErrBadArgument};
    LoadedBundle& b = st.bundles[static_cast<std::size_t>(st.current)];
    if (kv::core::IsHostBlock(b.registered_file)) QVMemoryPtrRelease(b.registered_file);
    // Replaces any earlier object: the old one is released and the new one retained only when each
    // is a host block. BundleOfFile then maps this object back to the bundle.
    b.registered_file = object;
    if (kv::core::IsHostBlock(object)) QVMemoryPtrUse(object);
    return int32_t{kQVNoErr};
  });
}

QVCommandProc RegisterFindService(int32_t category, const char* name, void** refcon) {
  return Guarded("QVRegisterFindService",
                 [&]() -> QVCommandProc { return FindHostService(category, name, refcon); });
}

// ---------------------------------------------------------------------------
// Menus suite.

int32_t AddCommand(int32_t id, int32_t title_id, const char* title, int32_t flags, void* file,
                   const char* group, QVCommandProc callback, void* reference) {
  bool known = false;
  // A null file is known and maps to -1, so its titles come from the host's strings, e.g. title_id
  // 8156 reads "External Plug-ins". An unrecognised file is refused before anything changes.
  const int32_t bundle = BundleOfFile(file, &known);
  if (!known) return kQVErrBadArgument;
  // A duplicate id is refused and the existing command is left as it is.
  if (FindMenuCommand(id) != nullptr) {
    QVCoreDebugText(1, "menu command %d is already defined", id);
    return kQVErrGeneral;
  }
  MenuCommand c;
  c.id = id;
  c.title_id = title_id;
  c.title = title == nullptr ? "" : title;
  c.flags = flags;
  c.bundle = bundle;
  c.group = group == nullptr ? "" : group;
  c.callback = callback;
  c.reference = reference;
  Loader().commands.push_back(c);
  // The same push-then-retain order as RegisterPlugin, so the retained flag lands on the stored
  // command.
  RetainIfBlock(reference, &Loader().commands.back().retained);
  return kQVNoErr;
}

int32_t MenuAddCommand(int32_t id, int32_t title_id, int32_t flags, void* file, int32_t,
                       const char* group, QVCommandProc callback, void* reference) {
  return Guarded("QVMenuAddCommand", [&] {
    return AddCommand(id, title_id, nullptr, flags, file, group, callback, reference);
  });
}

int32_t MenuAddCommandNamed(int32_t id, const char* title, int32_t flags, void* file, int32_t,
                            const char* group, QVCommandProc callback, void* reference) {
  return Guarded("QVMenuAddCommandNamed", [&] {
    if (title == nullptr) return int32_t{kQVErrBadArgument};
    // A title_id of 0 is stored, but TitleOf prefers the non-empty title text.
    return AddCommand(id, 0, title, flags, file, group, callback, reference);
  });
}

int32_t MenuSetCommandString(int32_t id, int32_t string_id, void* file) {
  return Guarded("QVMenuSetCommandString", [&] {
    MenuCommand* c = FindMenuCommand(id);
    bool known = false;
    // The string is read from the file's bundle, which need not be the command's own; a missing
    // string gives an empty description rather than an error.
    const int32_t bundle = BundleOfFile(file, &known);
    if (c == nullptr || !known) return int32_t{kQVErrBadArgument};
    c->description = ResourceString(bundle, string_id).value_or("");
    return int32_t{kQVNoErr};
  });
}

int32_t MenuInsertCommand(int32_t menu, int32_t id) {
  return Guarded("QVMenuInsertCommand", [&] {
    MenuCommand* c = FindMenuCommand(id);
    // An unknown command is reported before the menu number is checked. Inserting the same command
    // into the same menu twice keeps a single entry.
    if (c == nullptr) return int32_t{kQVErrGeneral};
    if (std::find(kHostMenus.begin(), kHostMenus.end(), menu) == kHostMenus.end()) {
      return int32_t{kQVErrBadArgument};
    }
    if (std::find(c->menus.begin(), c->menus.end(), menu) == c->menus.end()) {
      c->menus.push_back(menu);
    }
    return int32_t{kQVNoErr};
  });
}

void ReleaseCommand(MenuCommand& c) {
  // Both fields are cleared, so a second call releases nothing.
  if (c.retained) QVMemoryPtrRelease(c.reference);
  c.retained = false;
  c.reference = nullptr;
}

int32_t MenuRemoveCommand(int32_t id) {
  return Guarded("QVMenuRemoveCommand", [&] {
    auto& cmds = Loader().commands;
    for (auto it = cmds.begin(); it != cmds.end(); ++it) {
      if (it->id == id) {
        // Copied before erase, since the erased element is gone afterwards. The reference is
        // released and submenu items forgotten only once the command is out of the table.
        MenuCommand gone = *it;
        cmds.erase(it);
        ReleaseCommand(gone);
        ForgetSubmenuItems(id);
        return int32_t{kQVNoErr};
      }
    }
    return int32_t{kQVErrAbsent};
  });
}

int32_t MenuEnableCommand(int32_t id, int32_t on) {
  return Guarded("QVMenuEnableCommand", [&] {
    MenuCommand* c = FindMenuCommand(id);
    if (c == nullptr) return int32_t{kQVErrAbsent};
    // enabled is optional: a value set here while RunCommand's enable message is out overrides the
    // enable answer of the callback.
    c->enabled = on != 0;
    return int32_t{kQVNoErr};
  });
}

int32_t MenuEnableRange(int32_t first, int32_t last, int32_t) {
  return Guarded("QVMenuEnableRange", [&] {
    for (MenuCommand& c : Loader().commands) {
      // The range is inclusive and only enables. Ids with no command are skipped, and first
      // greater than last touches nothing.
      if (c.id >= first && c.id <= last) c.enabled = true;
    }
    return int32_t{kQVNoErr};
  });
}

int32_t MenuCheckCommand(int32_t id, int32_t on) {
  return Guarded("QVMenuCheckCommand", [&] {
    MenuCommand* c = FindMenuCommand(id);
    if (c == nullptr) return int32_t{kQVErrAbsent};
    c->checked = on != 0;
    return int32_t{kQVNoErr};
  });
}

int32_t MenuCheckInRange(int32_t id, int32_t first, int32_t last) {
  return Guarded("QVMenuCheckInRange", [&] {
    for (MenuCommand& c : Loader().commands) {
      // E.g. id 5 with range [3, 7]: 5 is checked and 3, 4, 6 and 7 are unchecked. An id outside
      // the range unchecks every command in it.
      if (c.id >= first && c.id <= last) c.checked = c.id == id;
    }
    return int32_t{kQVNoErr};
  });
}

// A {"command": id} parameter dictionary (new reference) or null.
QVDictInt* CommandParams(int32_t id) {
  QVDictInt* params = NewNode(false, 0);
  if (params == nullptr) return nullptr;
  // If the key cannot be stored, the new node is released so nothing is left behind. On success
  // the caller owns the reference and releases it after the send.
  if (PutValue(params, InternKey("command"), false, MakeIntValue(kQVTypeInt32, id)) != 0) {
    QVMemoryPtrRelease(params);
    return nullptr;
  }
  return params;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t BundleOfFile(const void* file, bool* known) {
  *known = true;
  if (file == nullptr) return -1;
  // The size is checked before the block is read as a PluginFile, so a smaller host block is never
  // read past its end. A block whose magic was cleared by DestroyPluginFile falls through to the
  // search below.
  if (kv::core::IsHostBlock(file) && QVMemoryPtrGetSize(file) >= sizeof(PluginFile)) {
    const auto* pf = static_cast<const PluginFile*>(file);
    if (pf->magic == kPluginFileMagic && pf->bundle >= 0 &&
        static_cast<std::size_t>(pf->bundle) < Loader().bundles.size()) {
      return pf->bundle;
    }
  }
  // A registered plug-in file object that is not the host's own block.
  for (std::size_t i = 0; i < Loader().bundles.size(); ++i) {
    // An object that is neither a live plug-in file nor registered leaves known false, which
    // callers treat as a bad argument.
    if (Loader().bundles[i].registered_file == file) return static_cast<int32_t>(i);
  }
  *known = false;
  return -1;
}

const nlohmann::json* BundleResourceJson(int32_t bundle, const char* base_name) {
  LoaderState& st = Loader();
  if (bundle < 0 || static_cast<std::size_t>(bundle) >= st.bundles.size()) return nullptr;
  LoadedBundle& b = st.bundles[static_cast<std::size_t>(bundle)];
  // Absence is cached too: a bundle without the file stores none, so the lookup runs once per base
  // name. The returned pointer points into that cache.
  auto cached = b.resources.find(base_name);
  if (cached == b.resources.end()) {
    std::optional<json> doc;
    cached = b.resources.emplace(base_name, LocalizedJson(*b.bundle, base_name)).first;
  }
  return cached->second ? &*cached->second : nullptr;
}

std::optional<std::string> ResourceString(int32_t bundle, int32_t id) {
  // A negative bundle, as a null plug-in file gives, reads the host's own table.
  if (bundle < 0) {
    for (const HostString& s : kHostStrings) {
      if (s.id == id) return std::string(s.text);
    }
    return std::nullopt;
  }
  LoaderState& st = Loader();
  if (static_cast<std::size_t>(bundle) >= st.bundles.size()) return std::nullopt;
  auto& table = st.bundles[static_cast<std::size_t>(bundle)].strings;
  // The table is built once per bundle and then kept. A bundle with no strings file caches an
  // empty table, so its file is not looked up again.
  if (!table) {
    std::unordered_map<int32_t, std::string> texts;
    const json* strings = BundleResourceJson(bundle, "strings");
    if (strings != nullptr && strings->is_object()) {
      for (const auto& [key, v] : strings->items()) {
        // Only a number as std::to_string writes it names a string.
        int32_t number = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
        // E.g. "42" names string 42. "0042" parses to 42, but writing 42 back gives "42", so that
        // key is skipped. "42a" stops short of the end and is also skipped; "-7" names -7.
        if (ec != std::errc{} || end != key.data() + key.size() || std::to_string(number) != key ||
            !v.is_string()) {
          continue;
        }
        texts.emplace(number, v.get<std::string>());
      }
    }
    table = std::move(texts);
  }
  const auto it = table->find(id);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

// -1 except while LoadBundle is inside a bundle's start call.
int32_t CurrentBundle() { return Loader().current; }

void SendShutdownMessages() {
  LoaderState& st = Loader();
  // The count and a copy of each registration are taken first. A callback that registers more
  // during shutdown is not sent the message, and growth of the vector cannot invalidate the
  // registration being sent.
  const std::size_t n = st.registrations.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Registration r = st.registrations[i];
    SendToCallback(r.callback, kQVMsgStartupClass, kQVMsgShutdown, nullptr, r.reference);
  }
}

void ReleaseRegistrations() {
  LoaderState& st = Loader();
  // Moved out and cleared first, so the loader's list is empty before any reference is released;
  // the plug-in file objects of all bundles follow.
  std::vector<Registration> regs = std::move(st.registrations);
  st.registrations.clear();
  for (Registration& r : regs) {
    if (r.retained) QVMemoryPtrRelease(r.reference);
  }
  for (LoadedBundle& b : st.bundles) {
    if (kv::core::IsHostBlock(b.registered_file)) QVMemoryPtrRelease(b.registered_file);
    b.registered_file = nullptr;
  }
}

void ReleaseMenus() {
  Loader().shown_menus.clear();
  // Shown menus and commands are emptied before any reference is released, as in
  // ReleaseRegistrations.
  std::vector<MenuCommand> cmds = std::move(Loader().commands);
  Loader().commands.clear();
  for (MenuCommand& c : cmds) ReleaseCommand(c);
}

void UnloadBundles() {
  LoaderState& st = Loader();
  std::vector<LoadedBundle> bundles = std::move(st.bundles);
  st.bundles.clear();
  for (LoadedBundle& b : bundles) {
    // The bundle's file object is released before its code is closed.
    QVMemoryPtrRelease(b.file_object);
    if (b.handle != nullptr) dlclose(b.handle);
  }
}

const QVRegisterSuite kRegisterSuite = {
    .structSize = sizeof(QVRegisterSuite),
    // A command callback under its internal name, for the current bundle.
    .RegisterPlugin = RegisterPlugin,
    // The bundle's plug-in file object, retained when it is a host block.
    .RegisterPluginFile = RegisterPluginFile,
    // No services are offered: always none.
    .FindService = RegisterFindService,
};

// Shows or hides a menu of the bundle's menus.json: 34 when it has none of
// that number.
int32_t ShowPluginMenu(const char* call, void* file, int32_t menu, bool show) {
  // A null file maps to -1 and is refused here, as is any unrecognised file. The menu must be a
  // key of menus.json written in decimal, e.g. menu 3 looks for "3".
  return Guarded(call, [&] {
    bool known = false;
    const int32_t bundle = BundleOfFile(file, &known);
    if (!known || bundle < 0) return int32_t{kQVErrBadArgument};
    const json* menus = BundleResourceJson(bundle, "menus");
    const std::string key = std::to_string(menu);
    if (menus == nullptr || !menus->is_object() || !menus->contains(key)) {
      return int32_t{kQVErrAbsent};
    }
    auto& shown = Loader().shown_menus;
    const auto entry = std::make_pair(bundle, menu);
    const auto it = std::find(shown.begin(), shown.end(), entry);
    // Shown menus are a list of (bundle, menu) pairs with no repeats. Showing a shown menu or
    // hiding a hidden one changes nothing, logs nothing, and still answers no error.
    if (show && it == shown.end()) {
      shown.push_back(entry);
      LogUi("menu " + key + " shown");
    } else if (!show && it != shown.end()) {
      shown.erase(it);
      LogUi("menu " + key + " hidden");
    }
    return int32_t{kQVNoErr};
  });
}

int32_t MenuEnable(void* file, int32_t menu, int32_t) {
  return ShowPluginMenu("QVMenuEnable", file, menu, true);
}

int32_t MenuDisable(void* file, int32_t menu, int32_t) {
  return ShowPluginMenu("QVMenuDisable", file, menu, false);
}

const QVMenusSuite kMenusSuite = {
    .structSize = sizeof(QVMenusSuite),
    // Titled from the bundle's string; an id in use answers 1.
    .AddCommand = MenuAddCommand,
    // Titled by the text given.
    .AddCommandNamed = MenuAddCommandNamed,
    // The description shown for the command.
    .SetCommandString = MenuSetCommandString,
    // Into one of the host's menus; 47 for another menu.
    .InsertCommand = MenuInsertCommand,
    // Releases its reference; 34 when absent.
    .RemoveCommand = MenuRemoveCommand,
    // 34 when absent.
    .EnableCommand = MenuEnableCommand,
    // Enables every command with an id in [first, last].
    .EnableRange = MenuEnableRange,
    // 34 when absent.
    .CheckCommand = MenuCheckCommand,
    // Checks id and unchecks the rest of [first, last].
    .CheckInRange = MenuCheckInRange,
    // Shows the bundle's own menu (menus.json); 34 when it has none of that number.
    .MenuEnable = MenuEnable,
    // Hides it again.
    .MenuDisable = MenuDisable,
    // A submenu the host owns until quit.
    .MenuCreate = MenuCreate,
    // An item of a created submenu; 47 for an unknown menu or no title.
    .MenuAppendSubmenuItem = MenuAppendSubmenuItem,
};

std::string PassedOverNote(std::string_view identifier) {
  // Only the first passed-over bundle with the identifier is named. The result starts with ": " so
  // callers append it to their own message; an empty identifier matches none and gives "".
  for (const PassedOverBundle& p : Loader().passed_over) {
    if (!identifier.empty() && p.identifier == identifier) return ": " + NoteOf(p);
  }
  return "";
}

}  // namespace kvh

namespace kv::host {

BundleReport LoadBundle(const std::string& path) {
  kvh::LoaderState& st = kvh::Loader();
  BundleReport report;
  report.path = path;
  // Records the stage and code, logs them, and returns the report, so each stage can end the load
  // with a single return.
  auto fail = [&](const char* stage, int32_t code) {
    report.failed_stage = stage;
    report.code = code;
    kvh::LogUi(std::string("E bundle ") + path + ": " + stage + " failed with " +
               std::to_string(code));
    return report;
  };
  // Refused before anything is opened when the host is not running.
  if (!Running()) return fail("open", kQVErrBadArgument);
  kvh::LoadedBundle b;
  b.path = path;
  // The host's own bundles come from the folder the program was told to load (its --bundles
  // argument, or its own build), so they are loaded without the trust rule that code found in
  // the host's folders is held to (kv::bundles::LoadTrustedCode): whoever names the folder
  // already chooses the code the program runs.
  b.bundle = kv::bundles::OpenBundle(path);
  if (!b.bundle) return fail("open", kQVErrFileNotFound);
  report.identifier = kv::bundles::Identifier(*b.bundle).value_or("");
  const std::string exe = kv::bundles::ExecutablePath(*b.bundle);
  if (exe.empty()) return fail("open", kQVErrFileNotFound);
  // Code that crashed the host while it loaded, at a start its file does not tell of, would
  // crash it at every start: passed over, by name, until it changes.
  const std::string bundle_path = kv::bundles::BundlePath(*b.bundle);
  // A passed-over bundle keeps its opened bundle and reason in passed_over, where PassedOverNote
  // and PassedOverHolding find it. It never enters the bundle list, so it has no index and exports
  // nothing.
  if (std::optional<std::string> why = kvh::PassOverCrashingBundle(bundle_path, exe)) {
    report.passed_over = *why;
    st.passed_over.push_back({std::move(b.bundle), report.identifier, std::move(*why)});
    return fail("load", kQVErrGeneral);
  }
  // Held until the function returns, so it spans the code load and all four start calls.
  const kvh::CrashWatch watch(bundle_path, exe);
  kv::bundles::TrustCheck check;
  // RTLD_NOW binds every symbol at load, so a missing symbol fails here rather than in a later
  // call. RTLD_LOCAL keeps the bundle's symbols out of the global namespace, so BundleExport looks
  // them up through this handle.
  b.handle = kv::bundles::LoadCodeFile(exe, RTLD_NOW | RTLD_LOCAL, &check);
  if (b.handle == nullptr) {
    if (check.result != kv::bundles::Trust::kTrusted) {
      // A file cut short would be mapped past its end and kill the host at every start.
      kvh::LogUi("E bundle " + path + ": " + kv::bundles::DescribeTrust(check));
    } else {
      QVCoreDebugText(1, "bundle %s: %s", path.c_str(), dlerror());
    }
    return fail("load", kQVErrGeneral);
  }
  b.start = reinterpret_cast<QVPluginStartProc>(dlsym(b.handle, kQVPluginStartName));
  // Without the start entry the code is closed again and the bundle is not kept.
  if (b.start == nullptr) {
    dlclose(b.handle);
    return fail("entry", kQVErrGeneral);
  }
  // The index the bundle will have once pushed. It is written into its plug-in file so
  // BundleOfFile can map the block back to this bundle.
  const auto index = static_cast<int32_t>(st.bundles.size());
  void* file = QVMemoryPtrCreate(sizeof(kvh::PluginFile), kvh::DestroyPluginFile, 1, 0, -1);
  if (file == nullptr) {
    dlclose(b.handle);
    return fail("open", kQVErrMemory);
  }
  *static_cast<kvh::PluginFile*>(file) = {kvh::kPluginFileMagic, index};
  b.file_object = file;
  // After the move, b is empty; the bundle is reached by index from here on.
  st.bundles.push_back(std::move(b));
  // A bundle whose start failed stays loaded (it may have handed the host
  // references into its code) but is not started further.
  static constexpr std::array<const char*, 4> kStages = {"selector 0", "selector 1", "selector 2",
                                                         "selector 3"};
  // Selectors 0 to 3 run in order, and the first nonzero answer ends the load with that stage's
  // name. current is set only around each call, so registrations and commands made inside one
  // belong to this bundle.
  for (int32_t selector = 0; selector < 4; ++selector) {
    st.current = index;
    const int32_t answer = kvh::CallStart(st.bundles[static_cast<std::size_t>(index)], selector);
    st.current = -1;
    if (answer != kQVNoErr) return fail(kStages[static_cast<std::size_t>(selector)], answer);
  }
  // The bundle is bound only once all four start calls have answered no error.
  const kvh::LoadedBundle& started = st.bundles[static_cast<std::size_t>(index)];
  kvh::BindLoadedBundle(started.handle, report.identifier,
                        kv::bundles::BundlePath(*started.bundle));
  return report;
}

// Only the first loaded bundle with the identifier is searched. The result is null when no such
// bundle loaded or it lacks the symbol; a passed-over bundle is not in the list, so it also gives
// null.
void* BundleExport(std::string_view identifier, const char* linker_name) {
  for (const kvh::LoadedBundle& b : kvh::Loader().bundles) {
    if (b.bundle && b.handle != nullptr &&
        kv::bundles::Identifier(*b.bundle).value_or("") == identifier) {
      return dlsym(b.handle, linker_name);
    }
  }
  return nullptr;
}

void* PluginFileOf(std::string_view identifier) {
  for (const kvh::LoadedBundle& b : kvh::Loader().bundles) {
    if (b.bundle && kv::bundles::Identifier(*b.bundle).value_or("") == identifier) {
      return b.file_object;
    }
  }
  return nullptr;
}

std::vector<BundleReport> LoadBundles(const std::string& folder) {
  // Start marks from an earlier load are forgotten before any bundle in this folder is tried.
  kvh::ForgetFormerStartMarks();
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Only directories whose name is longer than ".bundle" and ends with it are taken; other
    // entries are skipped. An unreadable folder yields no reports.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".bundle") == 0 &&
        entry.is_directory(ec)) {
      paths.push_back(entry.path().string());
    }
  }
  // Sorting fixes the load order, and with it each bundle's index and the order of registrations.
  std::sort(paths.begin(), paths.end());
  std::vector<BundleReport> reports;
  for (const std::string& p : paths) reports.push_back(LoadBundle(p));
  return reports;
}

void SendStartupMessages() {
  kvh::LoaderState& st = kvh::Loader();
  // Each kind goes to every registration before the next kind is sent, so all callbacks hear
  // startup before any hears late startup.
  for (int32_t kind : {kQVMsgStartup, kQVMsgLateStartup, kQVMsgActivated}) {
    // Callbacks registered while a message goes round hear only later ones.
    const std::size_t n = st.registrations.size();
    for (std::size_t i = 0; i < n; ++i) {
      const kvh::Registration r = st.registrations[i];
      kvh::SendToCallback(r.callback, kQVMsgStartupClass, kind, nullptr, r.reference);
    }
  }
  // The host's own items that a plug-in serves: the plug-in registered under the name gets the
  // item's run and enable messages with the item's id as the reference.
  struct HostItem {
    int32_t id;
    const char* title;
    const char* plugin;
    const char* group;
  };
  constexpr HostItem kHostItems[] = {
      {11603, "New Sonavel Multitrack Project", "Quenlow", "file"},
  };
  for (const HostItem& item : kHostItems) {
    // Not added again when a command with that id already exists, e.g. one the plug-in added
    // itself.
    if (kvh::FindMenuCommand(item.id) != nullptr) continue;
    // Served by the first registration under the plug-in's name; when none exists the item is not
    // offered.
    for (const kvh::Registration& r : st.registrations) {
      if (r.internal_name != item.plugin) continue;
      kvh::MenuCommand c;
      c.id = item.id;
      c.title = item.title;
      c.bundle = r.bundle;
      c.group = item.group;
      c.callback = r.callback;
      // The id itself is cast to a pointer, not a memory block, so it is not passed through
      // RetainIfBlock.
      c.reference = reinterpret_cast<void*>(static_cast<intptr_t>(item.id));
      st.commands.push_back(std::move(c));
      break;
    }
  }
}

std::vector<std::string> Registrations() {
  std::vector<std::string> out;
  for (const kvh::Registration& r : kvh::Loader().registrations) {
    // A registration with no display name gives "name: ".
    out.push_back(r.internal_name + ": " + r.display_name);
  }
  return out;
}

std::optional<int32_t> RegistrationCategory(std::string_view internal_name) {
  for (const kvh::Registration& r : kvh::Loader().registrations) {
    // Only the first registration under the name decides.
    if (r.internal_name == internal_name) return r.category;
  }
  return std::nullopt;
}

std::vector<CommandInfo> Commands() {
  std::vector<CommandInfo> out;
  for (const kvh::MenuCommand& c : kvh::Loader().commands) {
    out.push_back({c.id, kvh::TitleOf(c), c.group, (c.flags & kQVMenuCommandHidden) != 0, c.menus,
                   c.checked});
  }
  return out;
}

std::optional<int32_t> FindCommand(std::string_view id_or_title) {
  const std::string text(id_or_title);
  char* end = nullptr;
  const long id = std::strtol(text.c_str(), &end, 10);
  // Text read as a number counts as an id only when a command with that id exists. Otherwise, e.g.
  // "12" with no command 12, the search falls through to titles, where a command titled "12" is
  // found.
  if (!text.empty() && *end == '\0' && kvh::FindMenuCommand(static_cast<int32_t>(id)) != nullptr) {
    return static_cast<int32_t>(id);
  }
  auto lower = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  for (const kvh::MenuCommand& c : kvh::Loader().commands) {
    // An exact title match wins over a case-insensitive one, which is tried only after every exact
    // comparison has failed.
    if (kvh::TitleOf(c) == text) return c.id;
  }
  for (const kvh::MenuCommand& c : kvh::Loader().commands) {
    if (lower(kvh::TitleOf(c)) == lower(text)) return c.id;
  }
  return std::nullopt;
}

std::string PassedOverHolding(std::string_view command) {
  std::string note;
  for (const kvh::PassedOverBundle& p : kvh::Loader().passed_over) {
    // Every passed-over bundle whose strings hold the title adds its own ": " note, so the result
    // may name several bundles or be empty.
    if (kvh::StringsHold(*p.bundle, command)) note += ": " + kvh::NoteOf(p);
  }
  return note;
}

CommandResult RunCommand(int32_t id) {
  CommandResult result;
  // Stays kQVNotHandled when the command is unknown, has no callback, or is disabled.
  result.answer = kQVNotHandled;
  kvh::MenuCommand* c = kvh::FindMenuCommand(id);
  if (c == nullptr) {
    kvh::LogUi("E command " + std::to_string(id) + " is unknown");
    return result;
  }
  // Callback, reference and title are copied before any callback runs, because callbacks may
  // change the command table and move c.
  const QVCommandProc callback = c->callback;
  void* reference = c->reference;
  const std::string title = kvh::TitleOf(*c);
  if (callback == nullptr) {
    kvh::LogUi("command " + std::to_string(id) + " (" + title + "): no front window takes it");
    return result;
  }
  // Clearing every enabled value means only MenuEnableCommand calls made during this enable
  // message can override the callback's answer.
  for (kvh::MenuCommand& m : kvh::Loader().commands) m.enabled.reset();
  QVDictInt* params = kvh::CommandParams(id);
  if (params == nullptr) {
    result.answer = kQVErrMemory;
    return result;
  }
  kvh::SendMenuBroadcast(kQVMsgMenuSetupBegin);
  const int32_t enable =
      kvh::SendToCallback(callback, kQVMsgMenuClass, kQVMsgMenuEnable, params, reference);
  kvh::SendMenuBroadcast(kQVMsgMenuSetupEnd);
  QVMemoryPtrRelease(params);
  c = kvh::FindMenuCommand(id);  // the callback may have changed the command table
  // E.g. the callback answers kQVNoErr but calls MenuEnableCommand(id, 0): the command is
  // disabled. A command removed during the message counts as disabled.
  result.enabled = c != nullptr && c->enabled.value_or(enable == kQVNoErr);
  if (!result.enabled) {
    kvh::LogUi("command " + std::to_string(id) + " (" + title + ") is disabled");
    return result;
  }
  kvh::LogUi("command " + std::to_string(id) + " (" + title + ") runs");
  // A fresh parameter dictionary for the run, since the first one was already released.
  params = kvh::CommandParams(id);
  if (params == nullptr) {
    result.answer = kQVErrMemory;
    result.outcome = CommandOutcome::kFailed;
    return result;
  }
  // The watch spans only the run message and its alerts, not the enable query.
  const kvh::CommandWatch watch;
  result.answer = kvh::SendToCallback(callback, kQVMsgRunClass, kQVMsgRun, params, reference);
  QVMemoryPtrRelease(params);
  kvh::LogUi("command " + std::to_string(id) + " answered " + std::to_string(result.answer));
  result.own_alert = watch.ErrorAlertShown();
  result.changed = watch.Changed();
  // One alert for a failure: the command's own, when it showed one, else the host's.
  if (result.answer != kQVNoErr && result.answer != kQVErrCancelled &&
      result.answer != kQVNotHandled && !result.own_alert) {
    kvh::kUtilitySuite.ErrorAlert(result.answer, 2003, 0, 0);
  }
  result.error_alert = watch.FirstErrorAlert();
  // The judgement takes whether the answer was a failure or a cancel, the first error alert, and
  // whether anything changed.
  result.outcome =
      kvh::JudgeCommand(result.answer != kQVNoErr && result.answer != kQVErrCancelled,
                        result.answer == kQVErrCancelled, result.error_alert, result.changed);
  // Logs the case where the judgement fails a run whose answer was no error or cancel.
  if (result.outcome == CommandOutcome::kFailed &&
      (result.answer == kQVNoErr || result.answer == kQVErrCancelled)) {
    kvh::LogUi("command " + std::to_string(id) + " showed an error alert and made nothing: failed");
  }
  return result;
}

bool MenuShown(const void* file, int32_t menu) {
  bool known = false;
  const int32_t bundle = kvh::BundleOfFile(file, &known);
  const auto& shown = kvh::Loader().shown_menus;
  // A null file maps to -1, which ShowPluginMenu never records, so such a file never has a shown
  // menu.
  return known &&
         std::find(shown.begin(), shown.end(), std::make_pair(bundle, menu)) != shown.end();
}

int32_t OpenItem(QVDictInt* item, std::string* failure) {
  if (failure != nullptr) failure->clear();
  // failure is cleared first, so callers read it as empty on every path that does not set it.
  if (!kvh::IsNode(item)) return kQVErrBadArgument;
  // Each callback is asked in registration order; the first that answers
  // 0 opens the item.
  const std::vector<kvh::Registration> registrations = kvh::Loader().registrations;
  for (const kvh::Registration& r : registrations) {
    QVDictInt* params = kvh::NewNode(false, 0);
    if (params == nullptr) return kQVErrMemory;
    kvh::Value clip = kvh::MakeNodeValue(item);
    // The dictionary holds its own retained reference to the item; if storing fails, the retain is
    // undone.
    kvh::RetainValue(clip);
    int32_t err = kvh::PutValue(params, kvh::InternKey("clipID"), false, clip);
    if (err != kQVNoErr) kvh::ReleaseValue(clip);
    if (err == kQVNoErr) {
      err = kvh::PutValue(params, kvh::InternKey("options"), false,
                          kvh::MakeIntValue(kQVTypeInt32, 3));
    }
    // A failure to build the parameters ends the whole search; later plug-ins are not asked.
    if (err != kQVNoErr) {
      QVMemoryPtrRelease(params);
      return err;
    }
    int32_t answer =
        kvh::SendToCallback(r.callback, kQVMsgStartupClass, kQVMsgCanOpen, params, r.reference);
    // The first plug-in to answer no error to the can-open message gets the open message with the
    // same parameters; the others' parameters are released and the next is asked.
    if (answer == kQVNoErr) {
      kvh::LogUi("open item \"" + kvh::ItemName(item) + "\": " + r.internal_name);
      const kvh::CommandWatch watch;
      // Windows are counted before the open so a window the open shows counts as a change.
      const std::size_t windows = ShownWindows().size();
      answer = kvh::SendToCallback(r.callback, kQVMsgOpenClass, kQVMsgOpen, params, r.reference);
      QVMemoryPtrRelease(params);
      // An open that only told of why it could not open (an error alert, no window, nothing
      // changed) opened nothing, whatever it answered: it is judged as a command is.
      const bool shown = ShownWindows().size() > windows;
      // failure is filled only for an answer of no error that the judgement fails; the answer is
      // returned either way.
      if (failure != nullptr && answer == kQVNoErr &&
          kvh::JudgeCommand(false, false, watch.FirstErrorAlert(), watch.Changed() || shown) ==
              CommandOutcome::kFailed) {
        *failure = watch.FirstErrorAlert();
      }
      return answer;
    }
    QVMemoryPtrRelease(params);
  }
  kvh::LogUi("open item \"" + kvh::ItemName(item) + "\": no plug-in opens it");
  return kQVNotHandled;
}

}  // namespace kv::host
