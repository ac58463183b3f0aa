// The registrar: one handler per family of external plug-ins, each reached in
// the order the families were registered.
#include <utility>
#include <vector>

#include "extplugins/ostrel/ostrel_private.h"

namespace {

using kv::objects::Object;
using kv::objects::Ref;

KVAPluginTypeRegistrar* gSharedRegistrar = nullptr;
// The registrar's own reference to the process's manager.
KVAZARPluginManager* gRegistrarManager = nullptr;

}  // namespace

KVAPluginTypeRegistrar* KVAPluginTypeRegistrar::sharedRegistrar() {
  if (gSharedRegistrar == nullptr) {
    kv::objects::AutoreleaseScope scope;
    gSharedRegistrar = new KVAPluginTypeRegistrar();
  }
  return gSharedRegistrar;
}

void KVAPluginTypeRegistrar::releaseShared() {
  // Both statics are cleared before the objects go, so that code run while
  // they are being freed (a handler's clean-up) finds nothing stale.
  KVAZARPluginManager* manager = std::exchange(gRegistrarManager, nullptr);
  KVAPluginTypeRegistrar* registrar = std::exchange(gSharedRegistrar, nullptr);
  if (manager != nullptr) {
    manager->Release();
    // The process's own reference goes too, so the next start makes a new,
    // empty manager instead of reusing one that still files this registrar's
    // handlers as API objects.
    KVAZARPluginManager::ReleaseSharedManager();
  }
  if (registrar != nullptr) {
    registrar->Release();
  }
}

KVAPluginTypeRegistrar::~KVAPluginTypeRegistrar() = default;

Object* KVAPluginTypeRegistrar::registerHandlerByClass(const kv::objects::Class& cls) {
  kv::objects::AutoreleaseScope scope;
  Object* handler = cls.CreateInstance();
  if (handler == nullptr) {
    return nullptr;
  }
  handlers_.push_back(Ref<Object>::Adopt(handler));
  return handler;
}

KVAZARPluginManager* KVAPluginTypeRegistrar::pluginManager() {
  if (gRegistrarManager == nullptr) {
    kv::objects::AutoreleaseScope scope;
    KVAZARPluginManager* manager =
        KVAZARPluginManager::pluginManagerWithPluginCacheFileURL(nullptr);
    if (manager != nullptr) {
      manager->Retain();
      gRegistrarManager = manager;
    }
  }
  return gRegistrarManager;
}

namespace {

// Visits the handlers in registration order. The list is copied first so
// that a handler registered or released during the visit neither shifts nor
// frees what is being visited.
template <class Step>
void ForEachHandler(const std::vector<Ref<Object>>& handlers, Step step) {
  std::vector<Ref<Object>> snapshot = handlers;
  for (const Ref<Object>& object : snapshot) {
    if (auto* handler = kv::objects::As<KVAPluginTypeHandler>(object.get())) {
      step(*handler);
    }
  }
}

}  // namespace

void KVAPluginTypeRegistrar::registerProtocols(KVAZARPluginManager* manager) {
  ForEachHandler(handlers_,
                 [manager](KVAPluginTypeHandler& handler) { handler.registerProtocols(manager); });
}

void KVAPluginTypeRegistrar::activatePlugins(KVAZARPluginManager* manager) {
  ForEachHandler(handlers_,
                 [manager](KVAPluginTypeHandler& handler) { handler.activatePlugins(manager); });
}

void KVAPluginTypeRegistrar::deactivatePlugins(KVAZARPluginManager* manager) {
  ForEachHandler(handlers_,
                 [manager](KVAPluginTypeHandler& handler) { handler.deactivatePlugins(manager); });
}

const kv::objects::Class* KVAPluginTypeRegistrar::ObjectClass() const {
  static const kv::objects::Class cls(
      {"KVAPluginTypeRegistrar",
       {&KVAPluginTypeHandler::ProtocolIdentity()},
       [](const kv::objects::Class&) -> Object* { return new KVAPluginTypeRegistrar(); }},
      nullptr);
  return &cls;
}

void CreatePluginsForProtocol(KVAZARPluginManager* manager, const kv::objects::Protocol& protocol,
                              const std::function<void(Object*)>& adopt) {
  kv::objects::plist::Array names;
  if (manager == nullptr ||
      manager->getPluginClassNamesForProtocol(&names, &protocol) != kZARSuccess) {
    return;
  }
  for (const kv::objects::plist::Value& value : names) {
    const std::string* name = value.As<std::string>();
    const kv::objects::Class* cls = nullptr;
    if (name == nullptr ||
        manager->getPluginClassForPluginClassName(&cls, name->c_str()) != kZARSuccess ||
        cls == nullptr) {
      continue;
    }
    const Ref<Object> plugin = Ref<Object>::Adopt(cls->CreateInstance());
    if (plugin && plugin->ConformsTo(protocol)) {
      adopt(plugin.get());
    }
  }
}
