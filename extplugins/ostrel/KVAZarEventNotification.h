// The handler of event plug-ins: it offers them the registration services,
// creates them at activation and turns the host's start-up and quit messages
// into events delivered to their subscriptions.
#ifndef KAVANTA_EXTPLUGINS_OSTREL_KVAZAREVENTNOTIFICATION_H
#define KAVANTA_EXTPLUGINS_OSTREL_KVAZAREVENTNOTIFICATION_H

#include <cstdint>
#include <vector>

#include "extplugins/interface/ZAREventNotification.h"
#include "extplugins/ostrel/ostrel_private.h"

// One subscription: the subscriber (retained), the event type and the
// subscriber's user data. Its own address is the handle plug-ins hold.
class _ZAREventSubscription : public kv::objects::Object {
 public:
  // A new subscription handed out for the duration of the caller's
  // autorelease scope; null when none could be made.
  static _ZAREventSubscription* subscriptionWithTarget(kv::objects::Object* target, void* userData,
                                                       int32_t eventType);
  _ZAREventSubscription(kv::objects::Object* target, void* userData, int32_t eventType);

  int32_t eventType() const { return eventType_; }
  // The subscriber's answer to the event; 0 when it cannot hear events.
  int32_t notify(KVAZARPluginManager* manager, ZAREventNotificationRegistration* services);

 private:
  ~_ZAREventSubscription() override = default;

  int32_t eventType_;
  kv::objects::Ref<kv::objects::Object> plugin_;
  void* refCon_;
};

class KVAZarEventNotification : public kv::objects::Object,
                                public ZAREventNotificationRegistration,
                                public KVAPluginTypeHandler {
 public:
  // The handler class the registrar instantiates (not in the program-wide
  // class table).
  static const kv::objects::Class& HandlerClass();
  const kv::objects::Class* ObjectClass() const override { return &HandlerClass(); }

  // Answers 7 when `subscriber` or `eventID` is missing (nothing is stored).
  int32_t registerAppEventNotification(kv::objects::Object* subscriber, void* userData,
                                       int32_t eventType, kv::objects::Object** eventID) override;
  int32_t removeAppEventNotification(kv::objects::Object* eventID) override;

  void registerProtocols(KVAZARPluginManager* manager) override;
  void activatePlugins(KVAZARPluginManager* manager) override;
  // Lets go of the subscriptions, then of the plug-ins. When the host
  // callback is registered and has not yet delivered the quit events, they
  // are delivered first: the host sends its quit message to callbacks in
  // registration order, so the bundle's own shut-down reaches this handler
  // before the callback registered at activation would.
  void deactivatePlugins(KVAZARPluginManager* manager) override;

  // Delivers one event type to the matching subscriptions in subscription
  // order; false when a subscriber answered nonzero and so stopped delivery.
  bool eventNotification(int32_t eventType);
  // The quit events, once: type 3, then type 2 unless a type-3 subscriber
  // answered nonzero.
  void deliverQuit();

  std::size_t pluginCount() const { return plugins_.size(); }
  std::size_t subscriptionCount() const { return registered_.size(); }
  bool hostCallbackRegistered() const { return hostCallbackRegistered_; }

 private:
  KVAZarEventNotification() = default;
  ~KVAZarEventNotification() override;

  std::vector<kv::objects::Ref<kv::objects::Object>> plugins_;
  std::vector<kv::objects::Ref<_ZAREventSubscription>> registered_;
  bool hostCallbackRegistered_ = false;
  bool quitDelivered_ = false;
};

// The host callback registered at activation; `reference` is the handler
// wrapped by QVWrapObject.
int32_t EventNotificationHostCallback(int32_t message, int32_t kind, QVDictInt* parameters,
                                      void* reference);

// The handler RegisterEventNotificationHandler made (borrowed); null before
// and after shut-down.
KVAZarEventNotification* EventNotificationHandler();

#endif  // KAVANTA_EXTPLUGINS_OSTREL_KVAZAREVENTNOTIFICATION_H
