// The code of the test bundles. Each bundle compiles this file with one
// KV_BUNDLE_KIND_* definition, which decides the classes its entry registers.
#include <cstdint>

#include "extplugins/interface/ZARPluginRegisterBundle.h"
#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::ClassDescription;
using kv::objects::ClassRegistrar;
using kv::objects::Object;
using kv::objects::ProtocolNamed;

// Every class of these bundles answers which class it is, so a test can tell
// whose code made an instance.
class Plain : public Object {
 public:
  // Keeps the class that the registrar passed to the factory, so ObjectClass answers that
  // registered class rather than one fixed by the C++ type; the tests compare an instance's class
  // with the class they looked up.
  explicit Plain(const kv::objects::Class* cls) : class_(cls) {}
  const kv::objects::Class* ObjectClass() const override { return class_; }

 private:
  const kv::objects::Class* class_;
};

Object* MakePlain(const kv::objects::Class& cls) { return new Plain(&cls); }
// Factory that makes no instance. Only the failing-init kind registers with it, and the scan
// reports that bundle as failing to instantiate its registration class.
[[maybe_unused]] Object* MakeNothing(const kv::objects::Class&) { return nullptr; }

// Registers one class made by MakePlain under name, conforming to the named protocol, or to no
// protocol when protocol is null. Answers the registrar's code; the callers go on only while it is
// 0.
[[maybe_unused]] int32_t AddPlain(ClassRegistrar* registrar, const char* name,
                                  const char* protocol) {
  ClassDescription description{name, {}, MakePlain};
  if (protocol != nullptr) {
    description.protocols.push_back(&ProtocolNamed(protocol));
  }
  return registrar->AddClass(std::move(description));
}

#if defined(KV_BUNDLE_KIND_DYNAMIC)
// Registers one event plug-in at scan time.
class DynamicRegistration : public Plain, public ZARPluginRegisterBundle {
 public:
  explicit DynamicRegistration(const kv::objects::Class* cls) : Plain(cls) {}
  // Appends one item naming DynamicEventPlugin, which this same bundle also registers as a plain
  // class, so the scan files that class under the group Dynamic. Answers 0.
  int32_t registerPlugins(kv::objects::plist::Array* items) override {
    kv::objects::plist::Dictionary item;
    item.emplace("className", "DynamicEventPlugin");
    item.emplace("protocolName", "ZAREventNotification");
    item.emplace("groupName", "Dynamic");
    items->emplace_back(std::move(item));
    return 0;
  }
};
Object* MakeDynamicRegistration(const kv::objects::Class& cls) {
  return new DynamicRegistration(&cls);
}
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t KvRegisterClasses(
    uint32_t version, ClassRegistrar* registrar) {
  // A host of another class interface version gets the mismatch code before any class is added.
  if (version != kv::objects::kClassInterfaceVersion) {
    return kv::objects::kRegistrationVersionMismatch;
  }
#if defined(KV_BUNDLE_KIND_DECLARED)
  // Each addition runs only while the earlier ones answered 0, so the first failing code is the
  // one returned.
  int32_t result = AddPlain(registrar, "EventPlugin", "ZAREventNotification");
  if (result == 0) result = AddPlain(registrar, "InterchangePlugin", "ZARDataInterchange");
  if (result == 0) result = AddPlain(registrar, "UnnamedPlugin", "ZARDataInterchange");
  if (result == 0) result = AddPlain(registrar, "NestedPlugin", "ZAREventNotification");
  return result;
#elif defined(KV_BUNDLE_KIND_DYNAMIC)
  int32_t result = registrar->AddClass({"DynamicRegistration",
                                        {&ZARPluginRegisterBundle::ProtocolIdentity()},
                                        MakeDynamicRegistration});
  if (result == 0) result = AddPlain(registrar, "DynamicEventPlugin", "ZAREventNotification");
  return result;
#elif defined(KV_BUNDLE_KIND_NO_CLASSES)
  (void)registrar;
  return 0;
#elif defined(KV_BUNDLE_KIND_NOT_CONFORMING)
  // A class with no protocol at all, so it cannot pass as the bundle's registration class.
  return AddPlain(registrar, "NotARegistration", nullptr);
#elif defined(KV_BUNDLE_KIND_FAILING_INIT)
  // Conforms to the registration protocol, but its factory yields null.
  return registrar->AddClass(
      {"BrokenRegistration", {&ZARPluginRegisterBundle::ProtocolIdentity()}, MakeNothing});
#else
#error "a test bundle needs a KV_BUNDLE_KIND_* definition"
#endif
}
