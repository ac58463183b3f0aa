// Data-interchange plug-ins: external plug-ins that add commands to the
// host's menus and work on the host's data when the user chooses them.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZARDATAINTERCHANGE_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZARDATAINTERCHANGE_H

#include <cstdint>

#include "extplugins/interface/ZARHostElementProtocol.h"
#include "platform/objects/kvobjects.h"

class KVAZARPluginManager;

// Where a command goes.
enum ZARMenuLocation : int32_t {
  kZARMenuImport = 1,
  kZARMenuExport = 2,
  kZARMenuFile = 4,
  kZARMenuFileOther = 5,
  kZARMenuOutput = 6,
  kZARMenuMedia = 7,
  // Any other location: the tools menu.
};

// When a command is enabled.
enum ZARDataScope : int32_t {
  kZARScopeAlways = 0,
  kZARScopeFrontOwner = 1,  // the front window shows a project or bin
  kZARScopeSelection = 2,   // a timeline or viewer in front, or something selected
  kZARScopeSelectionAlt = 3,
};

// Offered by the host to a running command.
class KV_OBJECTS_API ZARDataInterchangeServices {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARDataInterchangeServices");
  }
  // The open projects; null when there are none.
  virtual ZARHostElementProtocol* retrieveRootElement() = 0;
  // What the user is working on; null when nothing.
  virtual ZARHostElementProtocol* retrieveDefaultElement() = 0;
  // 0 opened; 1 already open or refused.
  virtual int32_t openHostProgressDisplay(uint32_t total, const char* caption,
                                          const char* text) = 0;
  // 0; 23 when the user cancelled; 1 when not open or on another answer.
  virtual int32_t updateHostProgressDisplay(uint32_t value, const char* text) = 0;
  virtual int32_t setHostProgressDisplaySegmentSize(uint32_t size) = 0;
  // 0 closed; 1 when none was open.
  virtual int32_t closeHostProgressDisplay() = 0;
  virtual int32_t countPropertiesByType(const char* type) = 0;
  virtual kv::objects::Data* retrievePropertyWithIndex(const char* type, int32_t index) = 0;
  virtual kv::objects::Data* retrievePropertyWithName(const char* type, const char* name) = 0;

 protected:
  virtual ~ZARDataInterchangeServices() = default;
};

// Offered by the host to a plug-in while it registers its commands.
class KV_OBJECTS_API ZARDataInterchangeRegistration {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARDataInterchangeRegistration");
  }
  // Adds a menu command that runs `plugin` (a ZARDataInterchange object,
  // retained) with `userData`. 0 with the command's opaque handle stored in
  // `commandID` (which must be given); 7 without plug-in or name; 1 when the
  // command cannot be made.
  virtual int32_t registerDataInterchangeCommand(kv::objects::Object* plugin, void* userData,
                                                 const char* name, int32_t location,
                                                 int32_t dataScope, uint32_t flags,
                                                 kv::objects::Object** commandID) = 0;
  virtual int32_t countPropertiesByType(const char* type) = 0;
  virtual kv::objects::Data* retrievePropertyWithIndex(const char* type, int32_t index) = 0;
  virtual kv::objects::Data* retrievePropertyWithName(const char* type, const char* name) = 0;

 protected:
  virtual ~ZARDataInterchangeRegistration() = default;
};

// Implemented by data-interchange plug-ins.
class KV_OBJECTS_API ZARDataInterchange {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZARDataInterchange");
  }
  // Called once after creation; the plug-in registers its commands here. 0
  // keeps the plug-in, anything else drops it.
  virtual int32_t dataInterchangePlugin(KVAZARPluginManager* manager,
                                        ZARDataInterchangeRegistration* services) = 0;
  // Runs a command; 0 for success. `defaultElement` is always null: the
  // plug-in asks the services for it.
  virtual int32_t executeCommand(KVAZARPluginManager* manager, ZARDataInterchangeServices* services,
                                 ZARHostElementProtocol* defaultElement, void* userData) = 0;

 protected:
  virtual ~ZARDataInterchange() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZARDATAINTERCHANGE_H
