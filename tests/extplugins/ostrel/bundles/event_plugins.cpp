// The code of the event plug-in test bundles. Each bundle compiles this file
// with one KV_BUNDLE_KIND_* definition, which decides how its plug-in
// subscribes and answers, and KV_EVENT_PLUGIN_CLASS, the name of its one
// class. Every step is written to the host's debug log as
// "event-plugin <class> <what>", so that a test sees what the plug-in lived
// through without sharing any code with it.
#include <cstdint>
#include <string>

#include "extplugins/interface/ZAREventNotification.h"
#include "host/QVCore.h"
#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::ClassDescription;
using kv::objects::ClassRegistrar;
using kv::objects::Object;

void Log(const std::string& what) {
  QVCoreDebugTextLine(0, ("event-plugin " KV_EVENT_PLUGIN_CLASS " " + what).c_str());
}

#if defined(KV_BUNDLE_KIND_RECORDER)
// Subscribes to every event type; answers 0 to each.
constexpr int32_t kTypes[] = {kZAREventAppStarted, kZAREventAppLateStarted, kZAREventAppQuit,
                              kZAREventAppWillQuit};
constexpr int32_t kAnswer = 0;
#elif defined(KV_BUNDLE_KIND_REFUSER)
// Subscribes to the start-up and will-quit events and stops the delivery of each.
constexpr int32_t kTypes[] = {kZAREventAppStarted, kZAREventAppWillQuit};
constexpr int32_t kAnswer = 1;
#elif defined(KV_BUNDLE_KIND_SILENT)
// Subscribes to nothing.
constexpr int32_t kAnswer = 0;
#else
#error "an event plug-in bundle needs a KV_BUNDLE_KIND_* definition"
#endif

class EventPlugin : public Object, public ZAREventNotification {
 public:
  explicit EventPlugin(const kv::objects::Class* cls) : class_(cls) { Log("created"); }
  const kv::objects::Class* ObjectClass() const override { return class_; }

  int32_t eventNotificationPlugin(KVAZARPluginManager*,
                                  ZAREventNotificationRegistration* services) override {
#if !defined(KV_BUNDLE_KIND_SILENT)
    for (int32_t type : kTypes) {
      Object* handle = nullptr;
      // The event type travels as the user data, so each event says which it is.
      services->registerAppEventNotification(this, reinterpret_cast<void*>(intptr_t{type}), type,
                                             &handle);
    }
    Log("subscribed");
#else
    static_cast<void>(services);
#endif
    return 0;
  }
  int32_t appEventNotification(KVAZARPluginManager* manager, ZAREventNotificationRegistration*,
                               void* userData) override {
    Log("event " + std::to_string(reinterpret_cast<intptr_t>(userData)) +
        (manager != nullptr ? "" : " without manager"));
    return kAnswer;
  }

 protected:
  ~EventPlugin() override { Log("released"); }

 private:
  const kv::objects::Class* class_;
};

Object* MakeEventPlugin(const kv::objects::Class& cls) { return new EventPlugin(&cls); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t KvRegisterClasses(
    uint32_t version, ClassRegistrar* registrar) {
  if (version != kv::objects::kClassInterfaceVersion) {
    return kv::objects::kRegistrationVersionMismatch;
  }
  return registrar->AddClass(ClassDescription{
      KV_EVENT_PLUGIN_CLASS, {&ZAREventNotification::ProtocolIdentity()}, MakeEventPlugin});
}
