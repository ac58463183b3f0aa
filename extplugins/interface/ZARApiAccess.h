// How a plug-in reaches the host's API objects: one object per protocol,
// handed out by the plug-in manager.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZARAPIACCESS_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZARAPIACCESS_H

#include "platform/objects/kvobjects.h"

class KV_OBJECTS_API ZARApiAccess {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARApiAccess");
  }
  // The API object filed under the protocol, or null. The object stays owned
  // by the manager; a caller that keeps it retains it.
  virtual kv::objects::Object* apiForProtocol(const kv::objects::Protocol* protocol) = 0;

 protected:
  virtual ~ZARApiAccess() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZARAPIACCESS_H
