// The registry of external plug-ins: search folders, accepted protocols, the
// plug-ins found in bundles, the classes that implement them, and the host's
// API objects filed by protocol.
//
// Plug-ins receive the manager as an argument and may call every operation;
// the operations are virtual so that a plug-in reaches them without linking
// the host's code.
//
// A bundle's code is loaded only when the bundle's canonical path lies inside
// one of the search folders (a link leading out does not count), its folders
// and its shared object belong to root or the current user and are not
// writable by group or others, and its executable name is a plain file name.
// That holds for bundles found by a scan and for entries read from a cache
// file alike. A bundle refused by that rule prints kRefusedBundleFormat.
//
// Diagnostics are lines on standard output.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_KVAZARPLUGINMANAGER_H
#define KAVANTA_EXTPLUGINS_INTERFACE_KVAZARPLUGINMANAGER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "extplugins/interface/ZARApiAccess.h"
#include "extplugins/interface/ZARResults.h"
#include "platform/objects/kvobjects.h"

class KV_OBJECTS_API KVAZARPluginManager : public kv::objects::Object, public ZARApiAccess {
 public:
  using Array = kv::objects::plist::Array;
  using Dictionary = kv::objects::plist::Dictionary;
  using Protocol = kv::objects::Protocol;
  using Class = kv::objects::Class;

  // The process's one manager, made on first request, with the cache file of
  // the first request that makes it (null: none); later requests answer the
  // same manager whatever path they pass. The answer is borrowed: the process
  // keeps one reference until ReleaseSharedManager.
  static KVAZARPluginManager* pluginManager();
  static KVAZARPluginManager* pluginManagerWithPluginCacheFileURL(const char* cache_path);
  // Drops the process's reference; the next request makes a new manager.
  static void ReleaseSharedManager();

  // An empty manager; with a cache path, the registry starts with every
  // well-formed entry of that property-list file and accepts its protocols.
  // Entries whose keys or types do not fit the registry are left out with a
  // warning line; their bundles are checked again before any code is loaded.
  explicit KVAZARPluginManager(const char* cache_path = nullptr);

  // Writes the registry as an XML property list. The write always goes
  // through a temporary file renamed into place, so an existing cache file is
  // never left half written; `atomically` is accepted for callers that ask.
  virtual int32_t cachePluginRegistryToURL(const char* path, bool atomically);

  virtual int32_t addPluginProtocol(const Protocol* protocol);
  virtual int32_t addPluginSearchDirectory(const char* path);
  virtual int32_t setPluginSearchDirectories(const std::vector<std::string>* paths);
  virtual int32_t addApiObject(kv::objects::Object* api, const Protocol* protocol);
  virtual int32_t setApiObjects(const std::vector<kv::objects::Object*>* apis,
                                const std::vector<const Protocol*>* protocols);
  kv::objects::Object* apiForProtocol(const Protocol* protocol) override;
  virtual int32_t removeApiForProtocol(const Protocol* protocol);

  virtual int32_t scanForPlugins();
  virtual int32_t scanForPluginsInDirectory(const char* path);
  virtual int32_t registerBundleDynamic(kv::objects::Bundle* bundle, const char* path);
  virtual int32_t registerBundleWithPath(const char* path, const Array* items);
  virtual int32_t registerPluginWithDictionary(const Dictionary* item, const char* class_name,
                                               const char* path, const char* protocol_name);
  virtual int32_t loadPluginClass(const Class** out, const char* class_name, const char* path);

  virtual int32_t getNumPluginsForProtocol(const Protocol* protocol);
  virtual int32_t getPluginDisplayNamesForProtocol(Array* names, const Protocol* protocol);
  virtual int32_t getPluginClassNamesForProtocol(Array* names, const Protocol* protocol);
  virtual int32_t getPluginInfoDictionariesForProtocol(Array* entries, const Protocol* protocol);
  virtual int32_t getPluginGroupNames(Array* names);
  virtual int32_t getPluginClassNamesForGroupName(Array* names, const char* group);
  virtual int32_t getPluginDisplayNamesForGroupName(Array* names, const char* group);
  virtual int32_t getBundlePath(std::string* path, const char* class_name);
  // The class comes from the bundle of the entry that names it, never from
  // another bundle that happens to hold a class of the same name.
  virtual int32_t getPluginClassForPluginClassName(const Class** out, const char* class_name);
  virtual int32_t getPluginClassForPluginDisplayName(const Class** out, const char* display_name);
  virtual int32_t getPluginClassForPluginDisplayName(const Class** out, const char* display_name,
                                                     const Protocol* protocol);

  // The registry as it stands: protocol name, class name, entry dictionary.
  const Dictionary& PluginRegistry() const { return _pluginRegistry; }
  const std::vector<std::string>& PluginProtocols() const { return _pluginProtocols; }
  const std::vector<std::string>& PluginSearchDirectories() const {
    return _pluginSearchDirectories;
  }

 protected:
  ~KVAZARPluginManager() override;

 private:
  void ScanFolder(const std::string& root, const std::string& relative);
  void ScanBundle(const std::string& path);
  // Code is loaded only from a bundle inside a search folder, by the
  // platform's trust rule with that search folder as the trusted folder: no
  // link on the way, owners and modes from the code up to the search folder
  // and its parents, loaded through what was checked. The search folder that
  // holds `path` (named as it was added, or by its real path); none when no
  // search folder does.
  std::optional<std::string> HoldingFolder(const std::string& path) const;
  // The bundle at `path` when a search folder holds it and the folders down
  // to its Contents pass the rule, which is checked before its Info file is
  // read; null otherwise, `why` telling a refused bundle (kNotTrusted) from
  // none at all.
  kv::objects::Bundle* OpenHeldBundle(const std::string& path, std::string* folder,
                                      kv::objects::LoadResult* why) const;
  const Dictionary* ProtocolEntries(const Protocol* protocol) const;
  // Appends the string under `key` of every entry of the protocol, or every
  // entry dictionary when `key` is null.
  int32_t AppendForProtocol(Array* out, const Protocol* protocol, const char* key) const;
  const Dictionary* FirstEntryWith(const char* key, const std::string& value,
                                   const Dictionary* within) const;
  int32_t ClassOfEntry(const Class** out, const Dictionary& entry);
  void ReadCacheFile(const char* cache_path);

  Dictionary _pluginRegistry;
  std::vector<std::string> _pluginProtocols;
  std::vector<std::string> _pluginSearchDirectories;
  // Keys are protocol identities, compared by address and not retained.
  std::map<const Protocol*, kv::objects::Ref<kv::objects::Object>> _apiRegistry;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_KVAZARPLUGINMANAGER_H
