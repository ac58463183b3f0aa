// Event plug-ins: external plug-ins that hear of the host's start-up, late
// start-up and shut-down.
#ifndef KAVANTA_EXTPLUGINS_INTERFACE_ZAREVENTNOTIFICATION_H
#define KAVANTA_EXTPLUGINS_INTERFACE_ZAREVENTNOTIFICATION_H

#include <cstdint>

#include "platform/objects/kvobjects.h"

class KVAZARPluginManager;

// Event types of a subscription.
enum ZAREventType : int32_t {
  kZAREventAppStarted = 0,      // the host has started
  kZAREventAppLateStarted = 1,  // the host's late start-up
  kZAREventAppQuit = 2,         // the host quits (unless a type-3 subscriber refused)
  kZAREventAppWillQuit = 3,     // the host is about to quit; nonzero also cancels type 2
};

// Offered by the host: the registration services an event plug-in receives.
class KV_OBJECTS_API ZAREventNotificationRegistration {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZAREventNotificationRegistration");
  }
  // Subscribes `subscriber` (retained) to events of `eventType`; `userData`
  // comes back with each event. Stores the subscription's opaque handle in
  // `eventID`, which must be given. Answers 0.
  virtual int32_t registerAppEventNotification(kv::objects::Object* subscriber, void* userData,
                                               int32_t eventType,
                                               kv::objects::Object** eventID) = 0;
  // Ends the subscription of that handle: 0, or 7 when no subscription has it.
  virtual int32_t removeAppEventNotification(kv::objects::Object* eventID) = 0;

 protected:
  virtual ~ZAREventNotificationRegistration() = default;
};

// Implemented by event plug-ins.
class KV_OBJECTS_API ZAREventNotification {
 public:
  static const kv::objects::Protocol& ProtocolIdentity() {
    return kv::objects::ProtocolNamed("ZAREventNotification");
  }
  // Called once after creation; the plug-in subscribes here. The answer is
  // not used.
  virtual int32_t eventNotificationPlugin(KVAZARPluginManager* manager,
                                          ZAREventNotificationRegistration* services) = 0;
  // One event of a subscription: 0 lets delivery go on, anything else stops
  // it.
  virtual int32_t appEventNotification(KVAZARPluginManager* manager,
                                       ZAREventNotificationRegistration* services,
                                       void* userData) = 0;

 protected:
  virtual ~ZAREventNotification() = default;
};

#endif  // KAVANTA_EXTPLUGINS_INTERFACE_ZAREVENTNOTIFICATION_H
