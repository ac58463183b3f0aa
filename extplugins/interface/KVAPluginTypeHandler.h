// Adopted by the host's handler of each family of external plug-ins and by
// the registrar that fans every lifecycle step out to them.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_KVAPLUGINTYPEHANDLER_H
#define KAVANTA_EXTPLUGINS_INTERFACE_KVAPLUGINTYPEHANDLER_H

#include "platform/objects/kvobjects.h"

class KVAZARPluginManager;

class KV_OBJECTS_API KVAPluginTypeHandler {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("KVAPluginTypeHandler");
  }
  // Files the family's API objects and plug-in protocols with the manager.
  virtual void registerProtocols(KVAZARPluginManager* manager) = 0;
  // Creates the family's plug-ins from the manager's registry.
  virtual void activatePlugins(KVAZARPluginManager* manager) = 0;
  // Lets go of every plug-in; the manager may be null.
  virtual void deactivatePlugins(KVAZARPluginManager* manager) = 0;

 protected:
  virtual ~KVAPluginTypeHandler() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_KVAPLUGINTYPEHANDLER_H
