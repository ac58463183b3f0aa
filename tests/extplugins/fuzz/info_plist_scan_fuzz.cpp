// Fuzz target of a third-party bundle's Info.plist as the object framework's scan takes it: any
// bytes, as the Info.plist a plug-in folder holds, are read by the framework's reader and their
// declared plug-in list registered as the scan registers it. Nothing may crash, leak or hang,
// and every entry registered must come back from the cache the registry writes: an entry that a
// later start would drop is a plug-in that vanishes.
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
    std::fprintf(stderr, "info_plist_scan_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string info_path = fuzz_support::ScratchPath("Info.plist");
  static const std::string cache_path = fuzz_support::ScratchPath("cache.plist");
  static const std::string bundle_path = fuzz_support::ScratchPath("Fuzz.bundle");
  // The manager's diagnostic lines would drown the fuzzer's own output.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (!fuzz_support::WriteBytes(info_path, data, size)) return 0;

  const std::optional<plist::Value> info = plist::ReadFile(info_path);
  const auto* dictionary = info ? info->As<plist::Dictionary>() : nullptr;
  if (dictionary == nullptr || !dictionary->contains("ZarPlugDictionaryVersion")) return 0;
  const auto list = dictionary->find("ZarPlugPluginList");
  const auto* items = list == dictionary->end() ? nullptr : list->second.As<plist::Array>();
  if (items == nullptr) return 0;

  auto manager = kv::objects::Make<KVAZARPluginManager>();
  for (const char* protocol : {"ZAREventNotification", "ZARDataInterchange"}) {
    manager->addPluginProtocol(&kv::objects::ProtocolNamed(protocol));
  }
  manager->registerBundleWithPath(bundle_path.c_str(), items);
  if (manager->PluginRegistry().empty()) return 0;
  Check(manager->cachePluginRegistryToURL(cache_path.c_str(), true) == kZARSuccess,
        "the registry could not be cached");
  auto next = kv::objects::Make<KVAZARPluginManager>(cache_path.c_str());
  for (const auto& [protocol_name, protocol_value] : manager->PluginRegistry()) {
    const auto found = next->PluginRegistry().find(protocol_name);
    Check(found != next->PluginRegistry().end(), "a protocol dropped by the cache reader");
    const auto& before = *protocol_value.As<plist::Dictionary>();
    const auto* after = found->second.As<plist::Dictionary>();
    Check(after != nullptr && after->size() == before.size(), "an entry dropped by the cache");
  }
  return 0;
}
