// The external plug-in registry: scans, registration, queries, class loading
// and the cache file.
#include "extplugins/interface/KVAZARPluginManager.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "extplugins/interface/ZARPluginRegisterBundle.h"

namespace objects = kv::objects;
namespace plist = kv::objects::plist;

namespace {

// The diagnostic lines, exactly as operators and tests read them.
constexpr const char* kNoClassesFormat =
    "KVAZARPluginManager: ERROR: No classes found in bundle [%s]\n";
// Each diagnostic goes to standard output through printf; the %s holds a bundle path, or a class
// and then a bundle path, in the order the arguments are passed at each call site.
constexpr const char* kNotConformingFormat =
    "KVAZARPluginManager: ERROR: Principal class does not conform to protocol "
    "ZARPluginRegisterBundle in bundle [%s]\n";
constexpr const char* kInstantiationFormat =
    "KVAZARPluginManager: ERROR: Failure instantiating registration class in bundle [%s]\n";
constexpr const char* kMissingClassNameFormat =
    "KVAZARPluginManager:  ERROR: Missing [className] entry for item [%d] in bundle [%s]\n";
constexpr const char* kMissingProtocolNameFormat =
    "KVAZARPluginManager: ERROR: Missing [protocolName] entry for item [%d] in bundle [%s]\n";
constexpr const char* kAlreadyRegisteredFormat =
    "KVAZARPluginManager: WARNING: Class name [%s] already registered. Processing bundle [%s]\n";
constexpr const char* kUnableToOpenFormat =
    "KVAZARPluginManager: ERROR: Unable to open bundle [%s]\n";
constexpr const char* kClassNotFoundFormat =
    "KVAZARPluginManager: ERROR: Class [%s]  not found in bundle [%s]\n";
constexpr const char* kRefusedBundleFormat =
    "KVAZARPluginManager: ERROR: Bundle [%s] is outside the search folders or not safe to load\n";
constexpr const char* kUnreadableCacheFormat =
    "KVAZARPluginManager: ERROR: Unable to read plug-in cache file [%s]\n";
constexpr const char* kBadCacheEntryFormat =
    "KVAZARPluginManager: WARNING: Ignoring malformed cache entry [%s] of [%s]\n";
constexpr const char* kGroupNotTextFormat =
    "KVAZARPluginManager: ERROR: [groupName] of class [%s] is not a string in bundle [%s]\n";

// Info dictionary keys of a bundle: ScanBundle ignores any bundle whose Info lacks either the
// version key or the plug-in list key.
constexpr const char* kVersionKey = "ZarPlugDictionaryVersion";
constexpr const char* kPluginListKey = "ZarPlugPluginList";
constexpr const char* kDynamicKey = "ZarPlugDynamicRegistration";
constexpr const char* kClassNameKey = "className";
constexpr const char* kProtocolNameKey = "protocolName";
constexpr const char* kDisplayNameKey = "displayName";
constexpr const char* kGroupNameKey = "groupName";
// Written by registerPluginWithDictionary over any value the item brought, and required to be an
// absolute path when the cache is read back.
constexpr const char* kBundlePathKey = "bundlePath";

// The single shared manager: created by the first pluginManager call, then cleared by
// ReleaseSharedManager or by the destructor.
KVAZARPluginManager* gSharedManager = nullptr;

// Answers nothing for an empty path, a path with an embedded NUL (which the C call would cut
// short) or any path realpath cannot resolve, such as one that does not exist.
std::optional<std::string> CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || path.find('\0') != std::string::npos ||
      realpath(path.c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved);
}

// True when `path` lies strictly inside `folder` (compared as text).
bool LiesIn(const std::string& path, std::string folder) {
  // Trailing slashes are dropped so "/plugins/" and "/plugins" give the same prefix; a lone "/" is
  // kept, giving prefix "/".
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  const std::string prefix = folder == "/" ? folder : folder + "/";
  // Strictly inside: with folder "/plugins", "/plugins/a.bundle" matches, while "/plugins" itself
  // and "/pluginsX/a.bundle" do not.
  return path.size() > prefix.size() && path.starts_with(prefix);
}

// "x.bundle" qualifies; ".bundle" (dot at 0) and "x.bundles" (text after the dot is not exactly
// "bundle") do not.
bool HasBundleExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 &&
         name.compare(dot + 1, std::string::npos, "bundle") == 0;
}

// Non-string values in the array are skipped rather than compared.
bool Contains(const plist::Array& names, const std::string& name) {
  for (const plist::Value& value : names) {
    if (const auto* text = value.As<std::string>(); text != nullptr && *text == name) {
      return true;
    }
  }
  return false;
}

// An entry's optional group is absent or a string: the queries by group and
// the cache reader take nothing else.
bool HasTextOrNoGroup(const plist::Dictionary& entry) {
  // A group key holding a number or a dictionary fails this test, while a missing key passes.
  return !entry.contains(kGroupNameKey) || plist::StringAt(entry, kGroupNameKey) != nullptr;
}

// Refuses, with its diagnostic line, an item whose group the registry could
// not keep: registered, it would be written to a cache that drops it, and the
// plug-in would vanish on the next start.
bool RefusedForItsGroup(const plist::Dictionary& item, const char* class_name, const char* path) {
  // Called both per item in registerBundleWithPath and again in registerPluginWithDictionary,
  // which plug-ins and other callers may reach directly.
  if (HasTextOrNoGroup(item)) {
    return false;
  }
  std::printf(kGroupNotTextFormat, class_name, path);
  return true;
}

// A cache entry fits the registry when its key names agree with where it is
// filed and every settled key holds a string; optional keys, when present,
// hold strings too.
bool IsWellFormedEntry(const plist::Dictionary& entry, const std::string& protocol_name,
                       const std::string& class_name) {
  const std::string* cls = plist::StringAt(entry, kClassNameKey);
  const std::string* protocol = plist::StringAt(entry, kProtocolNameKey);
  const std::string* display = plist::StringAt(entry, kDisplayNameKey);
  const std::string* bundle = plist::StringAt(entry, kBundlePathKey);
  // displayName is settled here even though registration treats it as optional, because
  // registerPluginWithDictionary always fills it in; bundlePath must be absolute, so "" and
  // "rel/x.bundle" are rejected.
  if (cls == nullptr || *cls != class_name || protocol == nullptr || *protocol != protocol_name ||
      display == nullptr || bundle == nullptr || bundle->empty() || bundle->front() != '/') {
    return false;
  }
  return HasTextOrNoGroup(entry);
}

}  // namespace

// Passes no cache path, so a manager first created through this call starts with an empty
// registry.
KVAZARPluginManager* KVAZARPluginManager::pluginManager() {
  return pluginManagerWithPluginCacheFileURL(nullptr);
}

// The cache path is only used when the shared manager is first created; later calls return the
// existing manager and ignore the argument.
KVAZARPluginManager* KVAZARPluginManager::pluginManagerWithPluginCacheFileURL(
    const char* cache_path) {
  if (gSharedManager == nullptr) {
    gSharedManager = new KVAZARPluginManager(cache_path);
  }
  return gSharedManager;
}

// The pointer is cleared before Release, so whatever runs afterwards and asks for the manager
// builds a fresh one instead of reaching the released object.
void KVAZARPluginManager::ReleaseSharedManager() {
  KVAZARPluginManager* manager = gSharedManager;
  gSharedManager = nullptr;
  if (manager != nullptr) {
    manager->Release();
  }
}

// Any cache is read first, so the loop below can seed the accepted protocol list with every
// protocol the cache holds entries for.
KVAZARPluginManager::KVAZARPluginManager(const char* cache_path) {
  if (cache_path != nullptr) {
    ReadCacheFile(cache_path);
  }
  // Without this seeding, items for a cached protocol would be skipped by registerBundleWithPath
  // until addPluginProtocol names it.
  for (const auto& [protocol_name, entries] : _pluginRegistry) {
    _pluginProtocols.push_back(protocol_name);
  }
}

KVAZARPluginManager::~KVAZARPluginManager() {
  // Whoever still asks for the shared manager gets a new one, not this freed one.
  if (gSharedManager == this) {
    gSharedManager = nullptr;
  }
}

// Reading is tolerant: an unreadable file or a non-dictionary top level prints one line and leaves
// the registry empty, and bad parts below it are skipped one by one.
void KVAZARPluginManager::ReadCacheFile(const char* cache_path) {
  std::optional<plist::Value> cache = plist::ReadFile(cache_path);
  const auto* top = cache ? cache->As<plist::Dictionary>() : nullptr;
  if (top == nullptr) {
    std::printf(kUnreadableCacheFormat, cache_path);
    return;
  }
  // The top level maps protocol names to dictionaries of entries keyed by class name, the same
  // shape cachePluginRegistryToURL writes.
  for (const auto& [protocol_name, protocol_value] : *top) {
    const auto* entries = protocol_value.As<plist::Dictionary>();
    if (entries == nullptr) {
      std::printf(kBadCacheEntryFormat, protocol_name.c_str(), cache_path);
      continue;
    }
    // Only well-formed entries are copied into this per-protocol dictionary.
    plist::Dictionary kept;
    for (const auto& [class_name, entry_value] : *entries) {
      const auto* entry = entry_value.As<plist::Dictionary>();
      if (entry == nullptr || !IsWellFormedEntry(*entry, protocol_name, class_name)) {
        std::printf(kBadCacheEntryFormat, class_name.c_str(), cache_path);
        continue;
      }
      kept.emplace(class_name, *entry);
    }
    // A protocol whose entries were all rejected is not filed, so ProtocolEntries and the seeded
    // protocol list never see it.
    if (!kept.empty()) {
      _pluginRegistry.insert_or_assign(protocol_name, std::move(kept));
    }
  }
}

// The whole registry is written in one call through WriteFileAtomically, whatever the flag says; a
// null path or a failed write gives kZARFailed.
int32_t KVAZARPluginManager::cachePluginRegistryToURL(const char* path, bool /*atomically*/) {
  if (path == nullptr || !plist::WriteFileAtomically(path, plist::Value(_pluginRegistry))) {
    return kZARFailed;
  }
  return kZARSuccess;
}

// Protocols are kept by name without duplicates; adding one already present still answers
// kZARSuccess.
int32_t KVAZARPluginManager::addPluginProtocol(const Protocol* protocol) {
  if (protocol == nullptr) {
    return kZARMissingArgument;
  }
  // A linear search; the list only grows through this method, the constructor and nothing else
  // shown.
  for (const std::string& name : _pluginProtocols) {
    if (name == protocol->Name()) {
      return kZARSuccess;
    }
  }
  _pluginProtocols.push_back(protocol->Name());
  return kZARSuccess;
}

// No check that the folder exists or is already listed; scans simply skip folders that cannot be
// listed.
int32_t KVAZARPluginManager::addPluginSearchDirectory(const char* path) {
  if (path == nullptr) {
    return kZARMissingArgument;
  }
  _pluginSearchDirectories.emplace_back(path);
  return kZARSuccess;
}

// Replaces the whole list; an empty list is refused with kZAREmptySearchList and leaves the
// current folders in place.
int32_t KVAZARPluginManager::setPluginSearchDirectories(const std::vector<std::string>* paths) {
  if (paths == nullptr) {
    return kZARMissingArgument;
  }
  if (paths->empty()) {
    return kZAREmptySearchList;
  }
  _pluginSearchDirectories = *paths;
  return kZARSuccess;
}

// One object per protocol pointer: a second call for the same protocol replaces the first.
int32_t KVAZARPluginManager::addApiObject(objects::Object* api, const Protocol* protocol) {
  if (api == nullptr || protocol == nullptr) {
    return kZARMissingArgument;
  }
  // Share keeps a reference in the registry until the entry is replaced or removed.
  _apiRegistry.insert_or_assign(protocol, objects::Ref<objects::Object>::Share(api));
  return kZARSuccess;
}

// Pairs objects and protocols by index; protocols beyond the number of objects are ignored.
int32_t KVAZARPluginManager::setApiObjects(const std::vector<objects::Object*>* apis,
                                           const std::vector<const Protocol*>* protocols) {
  if (apis == nullptr || protocols == nullptr) {
    return kZARMissingArgument;
  }
  // Each object needs its protocol; a shorter protocol list files nothing
  // rather than reading past its end.
  if (protocols->size() < apis->size()) {
    return kZARMissingArgument;
  }
  // Example: apis {a, null, c} with protocols {p, q, r} files a under p and c under r and skips q,
  // still answering kZARSuccess.
  for (std::size_t i = 0; i < apis->size(); ++i) {
    if ((*apis)[i] != nullptr && (*protocols)[i] != nullptr) {
      _apiRegistry.insert_or_assign((*protocols)[i],
                                    objects::Ref<objects::Object>::Share((*apis)[i]));
    }
  }
  return kZARSuccess;
}

// Looks up by protocol pointer, not by name, so a caller must pass the same Protocol object it
// filed with.
objects::Object* KVAZARPluginManager::apiForProtocol(const Protocol* protocol) {
  auto found = _apiRegistry.find(protocol);
  return found == _apiRegistry.end() ? nullptr : found->second.get();
}

// kZARNoApi means nothing was filed for that protocol.
int32_t KVAZARPluginManager::removeApiForProtocol(const Protocol* protocol) {
  return _apiRegistry.erase(protocol) == 0 ? kZARNoApi : kZARSuccess;
}

// Folders are scanned in list order, and each one is walked depth first.
int32_t KVAZARPluginManager::scanForPlugins() {
  // A copy: a plug-in registered dynamically may add search folders.
  const std::vector<std::string> folders = _pluginSearchDirectories;
  for (const std::string& folder : folders) {
    scanForPluginsInDirectory(folder.c_str());
  }
  // Answers on the whole registry, so entries read from the cache count even when this scan found
  // no bundles.
  return _pluginRegistry.empty() ? kZARNoPluginsFound : kZARSuccess;
}

// Answers kZARSuccess even when the folder cannot be listed or holds no bundles.
int32_t KVAZARPluginManager::scanForPluginsInDirectory(const char* path) {
  if (path == nullptr) {
    return kZARMissingArgument;
  }
  // The empty relative path marks the root; ScanFolder builds every deeper path from root plus
  // relative so folder names are joined once.
  ScanFolder(path, "");
  return kZARSuccess;
}

// Walks the tree under `root`, handing each entry that ends in ".bundle" to ScanBundle and
// descending into every other real folder.
void KVAZARPluginManager::ScanFolder(const std::string& root, const std::string& relative) {
  // `relative` grows by one name per level, for example "" then "a" then "a/b", and the full path
  // is always root + "/" + relative.
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  std::optional<std::vector<std::string>> names = objects::ListFolder(folder);
  if (!names) {
    return;
  }
  for (const std::string& name : *names) {
    const std::string entry = relative.empty() ? name : relative + "/" + name;
    const std::string full = root + "/" + entry;
    struct stat info {};
    // lstat reports a link as a link, so the checks below can tell links apart from the folders
    // they point to.
    if (lstat(full.c_str(), &info) != 0) {
      continue;
    }
    // The extension test uses the bare entry name, not the joined path.
    if (HasBundleExtension(name)) {
      // A bundle's own folder is never entered; a plain file is no bundle.
      if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) {
        ScanBundle(full);
      }
    } else if (S_ISDIR(info.st_mode)) {
      // Links are not followed into folders, so a scan neither loops nor
      // leaves the search folder.
      ScanFolder(root, entry);
    }
  }
}

// Registers one bundle, by its declared plug-in list or, for dynamic registration, by running its
// principal class; a bundle outside the search folders is reported and skipped.
void KVAZARPluginManager::ScanBundle(const std::string& path) {
  std::string folder;
  objects::LoadResult why = objects::LoadResult::kLoaded;
  objects::Bundle* bundle = OpenHeldBundle(path, &folder, &why);
  if (bundle == nullptr) {
    // kNoExecutable from OpenHeldBundle means the path vanished, so only the untrusted case is
    // printed.
    if (why == objects::LoadResult::kNotTrusted) {
      std::printf(kRefusedBundleFormat, path.c_str());
    }
    return;
  }
  const plist::Dictionary& info = bundle->Info();
  // Bundles without the plug-in keys are silently passed over; they need not be plug-in bundles at
  // all.
  if (!info.contains(kVersionKey) || !info.contains(kPluginListKey)) {
    return;
  }
  const auto dynamic = info.find(kDynamicKey);
  // Dynamic registration is the default: a missing key means dynamic, and a key that is present
  // but not a boolean means declared.
  const bool is_dynamic = dynamic == info.end() ||
                          (dynamic->second.As<bool>() != nullptr && *dynamic->second.As<bool>());
  const auto* list = info.find(kPluginListKey)->second.As<plist::Array>();
  // A declared bundle whose list is absent, not an array or empty has nothing to register and is
  // skipped before the trust check.
  if (!is_dynamic && (list == nullptr || list->empty())) {
    return;
  }
  // A declared list loads no code now; its bundle is held to the rule all the same.
  if (bundle->CheckTrust(folder) != objects::LoadResult::kLoaded) {
    std::printf(kRefusedBundleFormat, path.c_str());
    return;
  }
  // Both paths register under the bundle's scan path, which becomes every entry's bundlePath.
  if (is_dynamic) {
    registerBundleDynamic(bundle, path.c_str());
  } else {
    registerBundleWithPath(path.c_str(), list);
  }
}

// Answers the search folder as written in the list, even when only its canonical form matched, so
// callers hand Bundle the listed folder.
std::optional<std::string> KVAZARPluginManager::HoldingFolder(const std::string& path) const {
  for (const std::string& folder : _pluginSearchDirectories) {
    if (LiesIn(path, folder)) {
      return folder;
    }
    // The second test lets a path built from a folder's resolved location match a folder listed
    // through a link or with "..".
    if (std::optional<std::string> canonical = CanonicalPath(folder);
        canonical && LiesIn(path, *canonical)) {
      return folder;
    }
  }
  return std::nullopt;
}

// On failure `*why` says why; on success `*folder` holds the search folder that Bundle::OpenWithin
// is given.
objects::Bundle* KVAZARPluginManager::OpenHeldBundle(const std::string& path, std::string* folder,
                                                     objects::LoadResult* why) const {
  std::optional<std::string> holding = HoldingFolder(path);
  // An existing path outside every folder counts as untrusted; a missing one reports
  // kNoExecutable, which callers treat as "unable to open" rather than as a refusal.
  if (!holding) {
    struct stat info {};
    *why = lstat(path.c_str(), &info) == 0 ? objects::LoadResult::kNotTrusted
                                           : objects::LoadResult::kNoExecutable;
    return nullptr;
  }
  *folder = std::move(*holding);
  return objects::Bundle::OpenWithin(*folder, path, why);
}

// Runs the bundle's principal class to collect its plug-in list, then registers that list under
// `path`.
int32_t KVAZARPluginManager::registerBundleDynamic(objects::Bundle* bundle, const char* path) {
  if (bundle == nullptr || path == nullptr) {
    return kZARMissingArgument;
  }
  // Plug-ins may call this with any bundle; its code runs only under the rule a scan keeps.
  const std::optional<std::string> folder = HoldingFolder(bundle->Path());
  // The holding folder comes from the bundle's own path, not from `path`, which only labels
  // diagnostics and the registered entries.
  const objects::LoadResult loaded =
      folder ? bundle->Load(*folder) : objects::LoadResult::kNotTrusted;
  // Only these two load results stop here; any other result goes on to look up the principal
  // class.
  if (loaded == objects::LoadResult::kNotTrusted || loaded == objects::LoadResult::kNoExecutable) {
    std::printf(kRefusedBundleFormat, path);
    return kZARLoadFailed;
  }
  const Class* principal = bundle->PrincipalClass();
  if (principal == nullptr) {
    std::printf(kNoClassesFormat, path);
    return kZARNotFound;
  }
  if (!principal->ConformsTo(ZARPluginRegisterBundle::ProtocolIdentity())) {
    std::printf(kNotConformingFormat, path);
    return kZARNotFound;
  }
  // Adopt takes over the reference CreateInstance returns, so the instance is released when
  // `instance` goes out of scope at return.
  auto instance = objects::Ref<objects::Object>::Adopt(principal->CreateInstance());
  if (!instance) {
    std::printf(kInstantiationFormat, path);
    return kZARNotFound;
  }
  auto* registration = objects::As<ZARPluginRegisterBundle>(instance.get());
  if (registration == nullptr) {
    // The class claims the protocol but its objects do not implement it.
    std::printf(kNotConformingFormat, path);
    return kZARNotFound;
  }
  // The registration class fills a fresh array; its return value is ignored, as the protocol says.
  plist::Array items;
  // An empty list registers nothing and still answers kZARSuccess.
  registration->registerPlugins(&items);
  if (!items.empty()) {
    registerBundleWithPath(path, &items);
  }
  return kZARSuccess;
}

// Registers each dictionary in `items` under `path`; entries that are not dictionaries are skipped
// without a message, and the printed index counts from 0.
int32_t KVAZARPluginManager::registerBundleWithPath(const char* path, const Array* items) {
  if (path == nullptr || items == nullptr) {
    return kZARMissingArgument;
  }
  for (std::size_t i = 0; i < items->size(); ++i) {
    // Only dictionary items are considered, so a string or number in the list is passed over.
    const auto* item = (*items)[i].As<plist::Dictionary>();
    if (item == nullptr) {
      continue;
    }
    const std::string* class_name = plist::StringAt(*item, kClassNameKey);
    if (class_name == nullptr) {
      std::printf(kMissingClassNameFormat, static_cast<int>(i), path);
      continue;
    }
    const std::string* protocol_name = plist::StringAt(*item, kProtocolNameKey);
    if (protocol_name == nullptr) {
      std::printf(kMissingProtocolNameFormat, static_cast<int>(i), path);
      continue;
    }
    // An item for a protocol not in _pluginProtocols is skipped without a message.
    bool accepted = false;
    for (const std::string& name : _pluginProtocols) {
      accepted = accepted || name == *protocol_name;
    }
    // Refused here rather than by registerPluginWithDictionary, whose refusal
    // would end the list: the items after a malformed one still register.
    if (!accepted || RefusedForItsGroup(*item, class_name->c_str(), path)) {
      continue;
    }
    const int32_t result =
        registerPluginWithDictionary(item, class_name->c_str(), path, protocol_name->c_str());
    // The first failure from registration, such as a class name already registered (kZARNotFound),
    // ends the list and leaves the later items unregistered.
    if (result != kZARSuccess) {
      return result;
    }
  }
  return kZARSuccess;
}

// Files a copy of `item` under protocol then class name, completing displayName and bundlePath;
// the caller's dictionary is not changed.
int32_t KVAZARPluginManager::registerPluginWithDictionary(const Dictionary* item,
                                                          const char* class_name, const char* path,
                                                          const char* protocol_name) {
  if (item == nullptr || class_name == nullptr || path == nullptr || protocol_name == nullptr) {
    return kZARMissingArgument;
  }
  // kZARWrongType stands for the group refusal, separate from kZARNotFound for a duplicate.
  if (RefusedForItsGroup(*item, class_name, path)) {
    return kZARWrongType;
  }
  // operator[] creates the protocol slot on first use, and a slot holding anything but a
  // dictionary is replaced by an empty one.
  plist::Value& slot = _pluginRegistry[protocol_name];
  if (slot.As<plist::Dictionary>() == nullptr) {
    slot = plist::Dictionary();
  }
  auto& entries = *slot.As<plist::Dictionary>();
  // Class names are unique per protocol only; the same class under another protocol still
  // registers.
  if (entries.contains(class_name)) {
    std::printf(kAlreadyRegisteredFormat, class_name, path);
    return kZARNotFound;
  }
  plist::Dictionary entry = *item;
  // A missing or empty display name becomes the class name, so every registered entry carries a
  // non-empty displayName.
  const std::string* display = plist::StringAt(entry, kDisplayNameKey);
  if (display == nullptr || display->empty()) {
    entry.insert_or_assign(kDisplayNameKey, plist::Value(class_name));
  }
  // The registry's own path overrides any bundlePath the item supplied.
  entry.insert_or_assign(kBundlePathKey, plist::Value(path));
  entries.emplace(class_name, std::move(entry));
  return kZARSuccess;
}

// Opens and loads the bundle at `path` under the same folder rule a scan keeps, then looks the
// class up by name; `*out` is null on every failure.
int32_t KVAZARPluginManager::loadPluginClass(const Class** out, const char* class_name,
                                             const char* path) {
  if (out == nullptr || class_name == nullptr || path == nullptr) {
    return kZARMissingArgument;
  }
  *out = nullptr;
  std::string folder;
  objects::LoadResult why = objects::LoadResult::kLoaded;
  objects::Bundle* bundle = OpenHeldBundle(path, &folder, &why);
  if (bundle == nullptr) {
    std::printf(
        why == objects::LoadResult::kNotTrusted ? kRefusedBundleFormat : kUnableToOpenFormat, path);
    return kZARLoadFailed;
  }
  // Loading again is expected to be harmless for an already loaded bundle; only untrusted or
  // missing code stops here.
  const objects::LoadResult loaded = bundle->Load(folder);
  if (loaded == objects::LoadResult::kNotTrusted || loaded == objects::LoadResult::kNoExecutable) {
    std::printf(kRefusedBundleFormat, path);
    return kZARLoadFailed;
  }
  *out = bundle->ClassNamed(class_name);
  if (*out == nullptr) {
    std::printf(kClassNotFoundFormat, class_name, path);
    return kZARLoadFailed;
  }
  return kZARSuccess;
}

// Expects a non-null protocol, as every caller checks; an empty or non-dictionary slot counts as
// absent.
const KVAZARPluginManager::Dictionary* KVAZARPluginManager::ProtocolEntries(
    const Protocol* protocol) const {
  auto found = _pluginRegistry.find(protocol->Name());
  if (found == _pluginRegistry.end()) {
    return nullptr;
  }
  const auto* entries = found->second.As<plist::Dictionary>();
  // Treating an empty dictionary as absent makes the queries answer kZARNoPluginsForProtocol
  // instead of kZARSuccess with nothing appended.
  return entries != nullptr && !entries->empty() ? entries : nullptr;
}

// A null or unknown protocol gives 0, not an error code.
int32_t KVAZARPluginManager::getNumPluginsForProtocol(const Protocol* protocol) {
  if (protocol == nullptr) {
    return 0;
  }
  const Dictionary* entries = ProtocolEntries(protocol);
  return entries == nullptr ? 0 : static_cast<int32_t>(entries->size());
}

namespace {

// Appends the string under `key` of every entry.
void AppendKeyOfEach(const plist::Dictionary& entries, const char* key, plist::Array* names) {
  for (const auto& [class_name, value] : entries) {
    if (const auto* entry = value.As<plist::Dictionary>()) {
      if (const std::string* text = plist::StringAt(*entry, key)) {
        names->emplace_back(*text);
      }
    }
  }
}

// Calls `visit` with every entry of every protocol, in registry order.
template <class Visit>
void ForEachEntry(const plist::Dictionary& registry, Visit visit) {
  for (const auto& [protocol_name, protocol_value] : registry) {
    if (const auto* entries = protocol_value.template As<plist::Dictionary>()) {
      for (const auto& [class_name, value] : *entries) {
        if (const auto* entry = value.template As<plist::Dictionary>()) {
          visit(*entry);
        }
      }
    }
  }
}

}  // namespace

// Appends to `out` without clearing it; with a key, entries lacking a string under that key are
// skipped.
int32_t KVAZARPluginManager::AppendForProtocol(Array* out, const Protocol* protocol,
                                               const char* key) const {
  if (out == nullptr || protocol == nullptr) {
    return kZARMissingArgument;
  }
  const Dictionary* entries = ProtocolEntries(protocol);
  if (entries == nullptr) {
    return kZARNoPluginsForProtocol;
  }
  // With a key, display or class names are appended; without one, whole entry dictionaries are.
  if (key != nullptr) {
    AppendKeyOfEach(*entries, key, out);
    return kZARSuccess;
  }
  // Entries are appended in the order the protocol's dictionary iterates.
  for (const auto& [class_name, value] : *entries) {
    out->push_back(value);
  }
  return kZARSuccess;
}

int32_t KVAZARPluginManager::getPluginDisplayNamesForProtocol(Array* names,
                                                              const Protocol* protocol) {
  return AppendForProtocol(names, protocol, kDisplayNameKey);
}

int32_t KVAZARPluginManager::getPluginClassNamesForProtocol(Array* names,
                                                            const Protocol* protocol) {
  return AppendForProtocol(names, protocol, kClassNameKey);
}

int32_t KVAZARPluginManager::getPluginInfoDictionariesForProtocol(Array* entries,
                                                                  const Protocol* protocol) {
  return AppendForProtocol(entries, protocol, nullptr);
}

// Lists each distinct group once, in registry order; names already in `names` are not added again.
int32_t KVAZARPluginManager::getPluginGroupNames(Array* names) {
  if (names == nullptr) {
    return kZARMissingArgument;
  }
  ForEachEntry(_pluginRegistry, [names](const Dictionary& entry) {
    const std::string* group = plist::StringAt(entry, kGroupNameKey);
    // The duplicate test covers the caller's earlier contents too, since Contains scans the whole
    // array.
    if (group != nullptr && !Contains(*names, *group)) {
      names->emplace_back(*group);
    }
  });
  return kZARSuccess;
}

// A null group selects the entries with no group key, so ungrouped plug-ins can be listed.
int32_t KVAZARPluginManager::getPluginClassNamesForGroupName(Array* names, const char* group) {
  if (names == nullptr) {
    return kZARMissingArgument;
  }
  ForEachEntry(_pluginRegistry, [names, group](const Dictionary& entry) {
    const std::string* entry_group = plist::StringAt(entry, kGroupNameKey);
    // Entries whose group holds a non-string never match either branch; registration and the cache
    // reader refuse such groups anyway.
    const bool member = group == nullptr ? !entry.contains(kGroupNameKey)
                                         : entry_group != nullptr && *entry_group == group;
    const std::string* class_name = plist::StringAt(entry, kClassNameKey);
    if (member && class_name != nullptr) {
      names->emplace_back(*class_name);
    }
  });
  return kZARSuccess;
}

// Unlike the class-name query, a null group is refused here rather than meaning "ungrouped".
int32_t KVAZARPluginManager::getPluginDisplayNamesForGroupName(Array* names, const char* group) {
  if (names == nullptr || group == nullptr) {
    return kZARMissingArgument;
  }
  ForEachEntry(_pluginRegistry, [names, group](const Dictionary& entry) {
    const std::string* entry_group = plist::StringAt(entry, kGroupNameKey);
    const std::string* display = plist::StringAt(entry, kDisplayNameKey);
    if (entry_group != nullptr && *entry_group == group && display != nullptr) {
      names->emplace_back(*display);
    }
  });
  return kZARSuccess;
}

// Answers the first entry whose string under `key` equals `value`, searching `within` when given,
// else every protocol in registry order.
const KVAZARPluginManager::Dictionary* KVAZARPluginManager::FirstEntryWith(
    const char* key, const std::string& value, const Dictionary* within) const {
  const Dictionary* first = nullptr;
  auto match = [&](const Dictionary& entry) {
    const std::string* text = plist::StringAt(entry, key);
    // Later matches are ignored; class and display names may repeat across protocols, and display
    // names may repeat within one.
    if (first == nullptr && text != nullptr && *text == value) {
      first = &entry;
    }
  };
  if (within != nullptr) {
    for (const auto& [class_name, entry_value] : *within) {
      if (const auto* entry = entry_value.As<plist::Dictionary>()) {
        match(*entry);
      }
    }
  } else {
    ForEachEntry(_pluginRegistry, match);
  }
  return first;
}

// Answers the bundle path of the first entry with that class name, in registry order.
int32_t KVAZARPluginManager::getBundlePath(std::string* path, const char* class_name) {
  if (path == nullptr || class_name == nullptr) {
    return kZARMissingArgument;
  }
  const Dictionary* entry = FirstEntryWith(kClassNameKey, class_name, nullptr);
  const std::string* bundle_path =
      entry == nullptr ? nullptr : plist::StringAt(*entry, kBundlePathKey);
  if (bundle_path == nullptr) {
    return kZARNoSuchPlugin;
  }
  *path = *bundle_path;
  return kZARSuccess;
}

int32_t KVAZARPluginManager::ClassOfEntry(const Class** out, const Dictionary& entry) {
  const std::string* class_name = plist::StringAt(entry, kClassNameKey);
  const std::string* bundle_path = plist::StringAt(entry, kBundlePathKey);
  if (class_name == nullptr || bundle_path == nullptr) {
    return kZARNoSuchPlugin;
  }
  // Loading answers the class of this entry's bundle; an already loaded
  // bundle is not loaded again.
  return loadPluginClass(out, class_name->c_str(), bundle_path->c_str());
}

// With a class registered under several protocols, the first entry in registry order decides which
// bundle is loaded.
int32_t KVAZARPluginManager::getPluginClassForPluginClassName(const Class** out,
                                                              const char* class_name) {
  if (out == nullptr || class_name == nullptr) {
    return kZARMissingArgument;
  }
  const Dictionary* entry = FirstEntryWith(kClassNameKey, class_name, nullptr);
  return entry == nullptr ? kZARNoSuchPlugin : ClassOfEntry(out, *entry);
}

// Searches every protocol; display names are not unique, so the first match wins.
int32_t KVAZARPluginManager::getPluginClassForPluginDisplayName(const Class** out,
                                                                const char* display_name) {
  if (out == nullptr || display_name == nullptr) {
    return kZARMissingArgument;
  }
  const Dictionary* entry = FirstEntryWith(kDisplayNameKey, display_name, nullptr);
  return entry == nullptr ? kZARNoSuchPlugin : ClassOfEntry(out, *entry);
}

int32_t KVAZARPluginManager::getPluginClassForPluginDisplayName(const Class** out,
                                                                const char* display_name,
                                                                const Protocol* protocol) {
  if (out == nullptr || display_name == nullptr || protocol == nullptr) {
    return kZARMissingArgument;
  }
  // Limiting the search to one protocol gives kZARNoPluginsForProtocol when that protocol has no
  // entries, before any display name is compared.
  const Dictionary* entries = ProtocolEntries(protocol);
  if (entries == nullptr) {
    return kZARNoPluginsForProtocol;
  }
  const Dictionary* entry = FirstEntryWith(kDisplayNameKey, display_name, entries);
  return entry == nullptr ? kZARNoSuchPlugin : ClassOfEntry(out, *entry);
}
