// Private interface of the bundle Ostrel, the external plug-in host: its
// globals, the lifecycle exports, the registrar and the handler families'
// registration, shared by the entry, the handlers and the host element.
#ifndef KAVANTA_EXTPLUGINS_OSTREL_OSTREL_PRIVATE_H
#define KAVANTA_EXTPLUGINS_OSTREL_OSTREL_PRIVATE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extplugins/interface/KVAPluginTypeHandler.h"
#include "extplugins/interface/KVAZARPluginManager.h"
#include "host/QVHost.h"
#include "platform/objects/kvobjects.h"

#define OSTREL_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in file object kept from the start-up message; menu definitions
// pass it.
extern void* gFile;
// The name external plug-ins know the host's support by; nothing in the
// bundle reads it.
extern "C" const char* gExternalPluginsDictPath;

OSTREL_EXPORT int32_t PluginStart(int32_t version, int32_t selector, void* lib, void* object);
int32_t ExternalPluginSupportEntry(int32_t message, int32_t kind, QVDictInt* parameters,
                                   void* reference);

// The lifecycle: each answers 0 whatever happened.
OSTREL_EXPORT int32_t InitExternalPluginManager();
OSTREL_EXPORT int32_t ActivateExternalPlugins();
OSTREL_EXPORT int32_t ShutdownExternalPluginManager();

// A 4-byte host block holding a new reference to `object`, released with the
// block; null (the object not retained) when no block could be made.
OSTREL_EXPORT void* QVWrapObject(kv::objects::Object* object);
// The same, for the bundle's own calls (never bound to another image's copy).
void* WrapObject(kv::objects::Object* object);

// The POSIX path of the item a host file specification's platform part names
// (through a platform file reference and its URL); none when any step fails.
std::optional<std::string> CopyPathFromFSSpec(const QVFileSpec& spec);

// Holds one handler per family of external plug-ins, in registration order,
// and fans every lifecycle step out to them in that order.
class KVAPluginTypeRegistrar : public kv::objects::Object, public KVAPluginTypeHandler {
 public:
  // The process's registrar, made on first use; null after shut-down
  // released it until the next use makes a new one.
  static KVAPluginTypeRegistrar* sharedRegistrar();
  // Releases the shared registrar and the manager held for it, and clears
  // both, so that nothing afterwards reaches freed objects.
  static void releaseShared();

  // One new instance of `cls`, kept by the registrar; the instance (borrowed)
  // or null when it cannot be made.
  kv::objects::Object* registerHandlerByClass(const kv::objects::Class& cls);
  // The manager held for the registrar (borrowed), made on first use without
  // a cache file. Shut-down releases and clears it; a later use makes a new,
  // empty one.
  static KVAZARPluginManager* pluginManager();

  // The handlers in registration order (the order of every fan-out).
  const std::vector<kv::objects::Ref<kv::objects::Object>>& handlers() const { return handlers_; }

  void registerProtocols(KVAZARPluginManager* manager) override;
  void activatePlugins(KVAZARPluginManager* manager) override;
  void deactivatePlugins(KVAZARPluginManager* manager) override;

  const kv::objects::Class* ObjectClass() const override;

 private:
  KVAPluginTypeRegistrar() = default;
  ~KVAPluginTypeRegistrar() override;

  std::vector<kv::objects::Ref<kv::objects::Object>> handlers_;
};

// Makes one instance of every plug-in class the manager holds for
// `protocol`, in the registry's order, and hands each that adopts the
// protocol to `adopt` (which keeps its own reference when it keeps the
// plug-in). Classes that fail to load or make no instance are skipped.
void CreatePluginsForProtocol(KVAZARPluginManager* manager, const kv::objects::Protocol& protocol,
                              const std::function<void(kv::objects::Object*)>& adopt);

// Register each family's handler with the shared registrar; the entry calls
// them once, from one initialiser, in this order.
void RegisterEventNotificationHandler();
void RegisterDataInterchangeHandler();

// Shut-down's clean-up of the data-interchange handler's static (the handler
// itself goes with the registrar).
void ForgetDataInterchangeHandler();
void ForgetEventNotificationHandler();

#endif  // KAVANTA_EXTPLUGINS_OSTREL_OSTREL_PRIVATE_H
