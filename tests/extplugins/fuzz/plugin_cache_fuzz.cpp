// Fuzz target of the plug-in registry's cache file reader: any bytes, as a cache file a new
// manager reads, leave a registry whose entries all have the settled keys as strings, that
// writes and reads back with the same entries, and whose bundles outside the search folders never
// load.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extplugins/interface/KVAZARPluginManager.h"
#include "platform/objects/kvobjects.h"
#include "tests/support/fuzz_scratch.h"

namespace {

namespace plist = kv::objects::plist;

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "plugin_cache_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string cache_path = fuzz_support::ScratchPath("cache.plist");
  static const std::string written_path = fuzz_support::ScratchPath("written.plist");
  static const std::string search = fuzz_support::ScratchFolder();
  // The manager's diagnostic lines would drown the fuzzer's own output.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (!fuzz_support::WriteBytes(cache_path, data, size)) return 0;

  auto manager = kv::objects::Make<KVAZARPluginManager>(cache_path.c_str());
  manager->addPluginSearchDirectory(search.c_str());
  for (const auto& [protocol_name, protocol_value] : manager->PluginRegistry()) {
    const auto* entries = protocol_value.As<plist::Dictionary>();
    Check(entries != nullptr && !entries->empty(), "protocol level not a dictionary");
    const auto& protocol = kv::objects::ProtocolNamed(protocol_name);
    plist::Array names;
    Check(manager->getPluginClassNamesForProtocol(&names, &protocol) == kZARSuccess,
          "a cached protocol without entries");
    for (const auto& [class_name, value] : *entries) {
      const auto* entry = value.As<plist::Dictionary>();
      Check(entry != nullptr, "entry not a dictionary");
      for (const char* key : {"className", "protocolName", "displayName", "bundlePath"}) {
        Check(plist::StringAt(*entry, key) != nullptr, "settled key missing");
      }
      // Every cached bundle lies outside the scratch search folder, which holds none.
      const kv::objects::Class* cls = nullptr;
      Check(manager->loadPluginClass(&cls, class_name.c_str(),
                                     plist::StringAt(*entry, "bundlePath")->c_str()) != kZARSuccess,
            "a cached bundle outside the search folders loaded");
    }
  }
  plist::Array groups;
  manager->getPluginGroupNames(&groups);
  if (manager->cachePluginRegistryToURL(written_path.c_str(), true) == kZARSuccess) {
    // Compared by names, since values such as a NaN never equal themselves.
    auto reread = kv::objects::Make<KVAZARPluginManager>(written_path.c_str());
    Check(reread->PluginProtocols() == manager->PluginProtocols(), "protocols changed on rewrite");
    for (const auto& [protocol_name, protocol_value] : manager->PluginRegistry()) {
      const auto found = reread->PluginRegistry().find(protocol_name);
      Check(found != reread->PluginRegistry().end(), "protocol lost on rewrite");
      const auto& before = *protocol_value.As<plist::Dictionary>();
      const auto& after = *found->second.As<plist::Dictionary>();
      Check(before.size() == after.size(), "entries lost on rewrite");
      for (const auto& [class_name, value] : before) {
        Check(after.contains(class_name), "entry lost on rewrite");
      }
    }
  }
  return 0;
}
