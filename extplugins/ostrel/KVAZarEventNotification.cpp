// Event plug-ins: their subscriptions, their creation at activation and the
// host callback that turns the host's messages into events.
#include "extplugins/ostrel/KVAZarEventNotification.h"

#include <utility>

#include "host/QVPlugin.h"

namespace {

using kv::objects::AutoreleaseScope;
using kv::objects::Object;
using kv::objects::Ref;

// Both names, and the category number after them, are passed unchanged to QVRegisterPlugin when
// activatePlugins registers the host callback.
constexpr const char* kCallbackName = "com.tamrik.Kavanta.KVAZarEventNotification";
constexpr const char* kCallbackDisplayName = "ZarApps Event Notification External Plugins";
constexpr int32_t kEventCallbackCategory = 9;

// This pointer holds no reference to the handler. RegisterEventNotificationHandler sets it, and
// ForgetEventNotificationHandler clears it.
KVAZarEventNotification* gEventHandler = nullptr;

}  // namespace

// --- subscriptions ----------------------------------------------------------

_ZAREventSubscription* _ZAREventSubscription::subscriptionWithTarget(Object* target, void* userData,
                                                                     int32_t eventType) {
  auto* subscription = new _ZAREventSubscription(target, userData, eventType);
  // The autorelease pool holds the only reference. A caller must retain the subscription, as
  // registerAppEventNotification does with Ref::Share, before its AutoreleaseScope closes.
  subscription->Autorelease();
  return subscription;
}

// Ref::Share retains the subscriber, so the subscriber lives at least as long as its subscription.
// The user data is stored without being examined.
_ZAREventSubscription::_ZAREventSubscription(Object* target, void* userData, int32_t eventType)
    : eventType_(eventType), plugin_(Ref<Object>::Share(target)), refCon_(userData) {}

int32_t _ZAREventSubscription::notify(KVAZARPluginManager* manager,
                                      ZAREventNotificationRegistration* services) {
  auto* plugin = kv::objects::As<ZAREventNotification>(plugin_.get());
  // A subscriber that does not adopt ZAREventNotification answers success, so in eventNotification
  // it is skipped and never stops delivery.
  if (plugin == nullptr) {
    return kZARSuccess;
  }
  return plugin->appEventNotification(manager, services, refCon_);
}

// --- the handler ------------------------------------------------------------

const kv::objects::Class& KVAZarEventNotification::HandlerClass() {
  // The class is built once, on the first call. Its factory lambda is the only place the private
  // constructor is called.
  static const kv::objects::Class cls(
      {"KVAZarEventNotification",
       {&KVAPluginTypeHandler::ProtocolIdentity(),
        &ZAREventNotificationRegistration::ProtocolIdentity()},
       [](const kv::objects::Class&) -> Object* { return new KVAZarEventNotification(); }},
      nullptr);
  return cls;
}

KVAZarEventNotification::~KVAZarEventNotification() {
  // The manager argument is ignored by deactivatePlugins. If the host callback was registered and
  // quit was never delivered, destruction still sends the quit events first.
  if (!registered_.empty() || !plugins_.empty()) {
    deactivatePlugins(nullptr);
  }
}

int32_t KVAZarEventNotification::registerAppEventNotification(Object* subscriber, void* userData,
                                                              int32_t eventType, Object** eventID) {
  if (subscriber == nullptr || eventID == nullptr) {
    return kZARMissingArgument;
  }
  // The scope drops the autoreleased reference on exit, which leaves registered_ as the owner. The
  // handle in *eventID is borrowed and stays valid while the subscription is registered.
  AutoreleaseScope scope;
  _ZAREventSubscription* subscription =
      _ZAREventSubscription::subscriptionWithTarget(subscriber, userData, eventType);
  registered_.push_back(Ref<_ZAREventSubscription>::Share(subscription));
  *eventID = subscription;
  return kZARSuccess;
}

int32_t KVAZarEventNotification::removeAppEventNotification(Object* eventID) {
  // The search compares handles by address. An unknown handle, or one already removed, answers
  // kZARMissingArgument.
  for (auto it = registered_.begin(); it != registered_.end(); ++it) {
    if (it->get() == eventID) {
      // Taken out of the list before it is released, so that whatever its
      // release sets off sees the list without it.
      Ref<_ZAREventSubscription> removed = std::move(*it);
      // erase invalidates the iterator, which is why the method returns at once.
      registered_.erase(it);
      return kZARSuccess;
    }
  }
  return kZARMissingArgument;
}

void KVAZarEventNotification::registerProtocols(KVAZARPluginManager* manager) {
  if (manager == nullptr) {
    return;
  }
  // This handler is offered as the object that serves the registration protocol. The plug-in
  // protocol is then declared so that plug-ins adopting it are created at activation.
  manager->addApiObject(this, &ZAREventNotificationRegistration::ProtocolIdentity());
  manager->addPluginProtocol(&ZAREventNotification::ProtocolIdentity());
}

void KVAZarEventNotification::activatePlugins(KVAZARPluginManager* manager) {
  if (manager == nullptr) {
    return;
  }
  AutoreleaseScope scope;
  // Each created plug-in that adopts the protocol is retained in plugins_ and handed this handler,
  // and its answer is ignored. Any other object is left to the scope.
  CreatePluginsForProtocol(manager, ZAREventNotification::ProtocolIdentity(), [&](Object* plugin) {
    auto* events = kv::objects::As<ZAREventNotification>(plugin);
    if (events == nullptr) {
      return;
    }
    plugins_.push_back(Ref<Object>::Share(plugin));
    static_cast<void>(events->eventNotificationPlugin(manager, this));
  });
  // The host callback is registered at most once, and only when at least one subscription exists
  // after the plug-ins have had their chance to subscribe.
  if (registered_.empty() || hostCallbackRegistered_) {
    return;
  }
  void* wrapper = WrapObject(this);
  if (wrapper == nullptr) {
    return;
  }
  // The flag is set only when registration succeeds, so a later activation after a refusal tries
  // again.
  hostCallbackRegistered_ =
      QVRegisterPlugin(kCallbackName, kCallbackDisplayName, kEventCallbackCategory,
                       EventNotificationHostCallback, wrapper) == kQVNoErr;
  // The host keeps its own reference for as long as the callback is
  // registered; when it refused, this frees the block and its reference.
  QVMemoryPtrRelease(wrapper);
}

void KVAZarEventNotification::deactivatePlugins(KVAZARPluginManager*) {
  // The quit events go out before the lists are emptied, so that current subscribers still hear
  // them.
  if (hostCallbackRegistered_ && !quitDelivered_) {
    AutoreleaseScope scope;
    deliverQuit();
  }
  // Subscriptions first (they retain their subscribers), then the plug-ins;
  // each list is emptied before its objects go.
  std::vector<Ref<_ZAREventSubscription>> subscriptions = std::move(registered_);
  registered_.clear();
  // The subscriptions are released here. By this point registered_ is already empty, so any call
  // made during their release sees no subscriptions.
  subscriptions.clear();
  std::vector<Ref<Object>> plugins = std::move(plugins_);
  plugins_.clear();
  plugins.clear();
}

bool KVAZarEventNotification::eventNotification(int32_t eventType) {
  // Subscriptions made or removed during delivery do not change this one;
  // the snapshot keeps every subscriber alive until it has answered.
  const std::vector<Ref<_ZAREventSubscription>> snapshot = registered_;
  for (const Ref<_ZAREventSubscription>& subscription : snapshot) {
    if (subscription->eventType() != eventType) {
      continue;
    }
    // Any nonzero answer ends delivery of this event, and later subscriptions of the same type are
    // not told.
    if (subscription->notify(KVAPluginTypeRegistrar::pluginManager(), this) != 0) {
      return false;
    }
  }
  return true;
}

void KVAZarEventNotification::deliverQuit() {
  if (quitDelivered_) {
    return;
  }
  // The flag is set before delivery, so a nested deliverQuit from a subscriber or from
  // deactivatePlugins does nothing.
  quitDelivered_ = true;
  if (eventNotification(kZAREventAppWillQuit)) {
    eventNotification(kZAREventAppQuit);
  }
}

// --- the host callback ------------------------------------------------------

int32_t EventNotificationHostCallback(int32_t message, int32_t kind, QVDictInt*, void* reference) {
  return QVEntryGuard("EventNotificationHostCallback", [&]() -> int32_t {
    if (message != kQVMsgStartupClass) {
      return kQVNotHandled;
    }
    // The reference is the block made by WrapObject, and its first word is the object pointer. The
    // dynamic_cast rejects any object that is not this handler.
    Object* object = reference != nullptr ? *static_cast<Object**>(reference) : nullptr;
    auto* handler = dynamic_cast<KVAZarEventNotification*>(object);
    if (handler == nullptr) {
      return kQVNotHandled;
    }
    // Held for the call: a subscriber may set off the handler's release.
    const Ref<Object> keep = Ref<Object>::Share(handler);
    AutoreleaseScope scope;
    // A shutdown goes through deliverQuit, so it sends nothing when deactivatePlugins has already
    // delivered the quit events.
    switch (kind) {
      case kQVMsgStartup:
        handler->eventNotification(kZAREventAppStarted);
        return kQVNoErr;
      case kQVMsgLateStartup:
        handler->eventNotification(kZAREventAppLateStarted);
        return kQVNoErr;
      case kQVMsgShutdown:
        handler->deliverQuit();
        return kQVNoErr;
      default:
        return kQVNotHandled;
    }
  });
}

// --- registration -----------------------------------------------------------

void RegisterEventNotificationHandler() {
  Object* handler = KVAPluginTypeRegistrar::sharedRegistrar()->registerHandlerByClass(
      KVAZarEventNotification::HandlerClass());
  // The result is null when the registrar answered nothing or an object of another class.
  gEventHandler = dynamic_cast<KVAZarEventNotification*>(handler);
}

void ForgetEventNotificationHandler() { gEventHandler = nullptr; }

KVAZarEventNotification* EventNotificationHandler() { return gEventHandler; }
