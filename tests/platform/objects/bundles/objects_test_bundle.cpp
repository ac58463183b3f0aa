// The code of the object framework's test bundles; one KV_BUNDLE_KIND_*
// definition per bundle decides what its class entry does.
#include <cstdint>

#include "platform/objects/kvobjects.h"

namespace {

using kv::objects::Class;
using kv::objects::ClassRegistrar;
using kv::objects::Object;

// A minimal object that answers, as its class, the one it was built with. It keeps only a
// reference, so that Class must outlive the instance.
class Instance : public Object {
 public:
  explicit Instance(const Class& cls) : class_(cls) {}
  const Class* ObjectClass() const override { return &class_; }

 private:
  const Class& class_;
};

// The factory every class description below is given. It is marked maybe_unused because a bundle
// built with KV_BUNDLE_KIND_NO_ENTRY refers to none of it.
[[maybe_unused]] Object* MakeInstance(const Class& cls) { return new Instance(cls); }

}  // namespace

#if !defined(KV_BUNDLE_KIND_NO_ENTRY)
// Exported with C linkage and default visibility so it can be looked up by this exact name. It
// returns 0 when registration succeeds, otherwise a registration error code.
extern "C" __attribute__((visibility("default"))) int32_t KvRegisterClasses(
    uint32_t version, ClassRegistrar* registrar) {
#if defined(KV_BUNDLE_KIND_OTHER_VERSION)
  // Compiled, as it were, against another version of the interface.
  registrar->AddClass({"Refused", {}, MakeInstance});
  // This kind offers "Refused" before it checks anything. It then accepts only the version one
  // above kClassInterfaceVersion, so a loader passing the current version gets
  // kRegistrationVersionMismatch after a class was already offered.
  return version == kv::objects::kClassInterfaceVersion + 1
             ? 0
             : kv::objects::kRegistrationVersionMismatch;
#else
  // Every other kind refuses a mismatched version before adding any class.
  if (version != kv::objects::kClassInterfaceVersion) {
    return kv::objects::kRegistrationVersionMismatch;
  }
#endif
#if defined(KV_BUNDLE_KIND_CLASSES)
  int32_t result =
      registrar->AddClass({"Alpha", {&kv::objects::ProtocolNamed("TestProtocol")}, MakeInstance});
  // Beta is added only if Alpha succeeded, so the first nonzero result is the one returned.
  if (result == 0) result = registrar->AddClass({"Beta", {}, MakeInstance});
  return result;
#elif defined(KV_BUNDLE_KIND_DUPLICATE_NAMES)
  const int32_t first = registrar->AddClass({"Twice", {}, MakeInstance});
  const int32_t second = registrar->AddClass({"Twice", {}, MakeInstance});
  // Both adds are attempted. A failure of the first is reported ahead of the second; otherwise the
  // second result, where a refused duplicate name shows up, is returned.
  return first != 0 ? first : second;
#endif
}
#else
// This kind still exports a symbol but not KvRegisterClasses, giving a bundle with no class entry.
extern "C" __attribute__((visibility("default"))) int32_t SomethingElse() { return 0; }
#endif
