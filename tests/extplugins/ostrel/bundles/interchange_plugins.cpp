// The code of the data-interchange test plug-ins. Each bundle compiles this
// file with one KV_BUNDLE_KIND_* definition, which decides its class:
//   TRIP      three commands (export, media, tools); the export command makes
//             a bin, writes its interchange XML to $KV_OSTREL_TRIP_XML and
//             imports it back into the project; it leaves a progress display
//             open at registration and at every run.
//   DROPPING  registers one command, leaves a progress display open and then
//             refuses to be kept.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "extplugins/interface/KVAZARPluginManager.h"
#include "extplugins/interface/ZARDataInterchange.h"
#include "extplugins/interface/ZARResults.h"
#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::Object;

class Plugin : public Object, public ZARDataInterchange {
 public:
  explicit Plugin(const kv::objects::Class* cls) : class_(cls) {}
  const kv::objects::Class* ObjectClass() const override { return class_; }

 private:
  const kv::objects::Class* class_;
};

[[maybe_unused]] int32_t Register(ZARDataInterchangeRegistration* services, Object* plugin,
                                  intptr_t action, const char* title, int32_t location,
                                  int32_t scope) {
  Object* handle = nullptr;
  return services->registerDataInterchangeCommand(plugin, reinterpret_cast<void*>(action), title,
                                                  location, scope, 0, &handle);
}

// Opens the host's progress display through the services the manager files
// and leaves it open: the host side closes it after registration. The manager
// is reached through its published API-access face only, as a plug-in that
// does not link the host's code must.
[[maybe_unused]] void LeaveProgressOpen(ZARApiAccess* manager) {
  if (auto* display = kv::objects::As<ZARDataInterchangeServices>(
          manager->apiForProtocol(&ZARDataInterchangeServices::ProtocolIdentity()))) {
    display->openHostProgressDisplay(1, "Plug-in", "Registering");
  }
}

#if defined(KV_BUNDLE_KIND_TRIP)
constexpr const char* kClassName = "TripPlugin";
enum : intptr_t { kRoundTrip = 1, kNothing = 2 };

// Makes "Trip Bin" in the first open project, writes its XML and imports it
// back into the project.
int32_t RoundTrip(ZARDataInterchangeServices* services) {
  if (services->openHostProgressDisplay(3, "Round trip", "Making a bin") != kZARSuccess) {
    return kZARWrongType;
  }
  ZARHostElementProtocol* root = services->retrieveRootElement();
  ZARHostElementProtocol* project = root == nullptr ? nullptr : root->childByIndex(1);
  ZARHostElementProtocol* bin =
      project == nullptr ? nullptr : project->newContainer("Trip Bin", nullptr);
  if (bin == nullptr) return kZARFailed;
  services->updateHostProgressDisplay(1, "Exporting");
  kv::objects::Data* xml = bin->retrieveXMLRepresentation("kvaml", 4.0, 0);
  if (xml == nullptr) return kZARFailed;
  if (const char* path = std::getenv("KV_OSTREL_TRIP_XML")) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(xml->Bytes().data()),
              static_cast<std::streamsize>(xml->Bytes().size()));
  }
  services->updateHostProgressDisplay(2, "Importing");
  ZARHostElementProtocol* imported = nullptr;
  if (project->newChildFromXML(xml, 0, &imported) != kZARSuccess || imported == nullptr) {
    return kZARFailed;
  }
  // The progress display stays open: the host side closes it.
  return kZARSuccess;
}

class TripPlugin : public Plugin {
 public:
  using Plugin::Plugin;
  int32_t dataInterchangePlugin(KVAZARPluginManager* manager,
                                ZARDataInterchangeRegistration* services) override {
    int32_t err =
        Register(services, this, kRoundTrip, "Trip Round", kZARMenuExport, kZARScopeAlways);
    if (err == 0) err = Register(services, this, kNothing, "Trip Media", kZARMenuMedia, 1);
    if (err == 0) err = Register(services, this, kNothing, "Trip Tools", 3, 2);
    LeaveProgressOpen(manager);
    return err;
  }
  int32_t executeCommand(KVAZARPluginManager*, ZARDataInterchangeServices* services,
                         ZARHostElementProtocol*, void* userData) override {
    return reinterpret_cast<intptr_t>(userData) == kRoundTrip ? RoundTrip(services) : kZARSuccess;
  }
};
Object* MakePlugin(const kv::objects::Class& cls) { return new TripPlugin(&cls); }

#elif defined(KV_BUNDLE_KIND_DROPPING)
constexpr const char* kClassName = "DroppingPlugin";

class DroppingPlugin : public Plugin {
 public:
  using Plugin::Plugin;
  int32_t dataInterchangePlugin(KVAZARPluginManager* manager,
                                ZARDataInterchangeRegistration* services) override {
    Register(services, this, 0, "Dropped Command", kZARMenuImport, kZARScopeAlways);
    LeaveProgressOpen(manager);
    return kZARFailed;
  }
  int32_t executeCommand(KVAZARPluginManager*, ZARDataInterchangeServices*, ZARHostElementProtocol*,
                         void*) override {
    return kZARSuccess;
  }
};
Object* MakePlugin(const kv::objects::Class& cls) { return new DroppingPlugin(&cls); }

#else
#error "an interchange test plug-in needs a KV_BUNDLE_KIND_* definition"
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t KvRegisterClasses(
    uint32_t version, kv::objects::ClassRegistrar* registrar) {
  if (version != kv::objects::kClassInterfaceVersion) {
    return kv::objects::kRegistrationVersionMismatch;
  }
  return registrar->AddClass({kClassName, {&ZARDataInterchange::ProtocolIdentity()}, MakePlugin});
}
