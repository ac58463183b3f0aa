// Adopted by the principal class of a bundle that registers its plug-ins at
// scan time instead of declaring them in its Info dictionary.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZARPLUGINREGISTERBUNDLE_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZARPLUGINREGISTERBUNDLE_H

#include <cstdint>

#include "platform/objects/kvobjects.h"

class KV_OBJECTS_API ZARPluginRegisterBundle {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARPluginRegisterBundle");
  }
  // Appends one item dictionary per plug-in ("className", "protocolName",
  // optional "displayName" and "groupName", other keys kept as given). The
  // answer is not used.
  virtual int32_t registerPlugins(kv::objects::plist::Array* items) = 0;

 protected:
  virtual ~ZARPluginRegisterBundle() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZARPLUGINREGISTERBUNDLE_H
