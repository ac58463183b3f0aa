// Reference counting, autorelease scopes, protocols and the class table.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/objects/kvobjects.h"
#include "platform/objects/kvobjects_private.h"

namespace kv::objects {

namespace {

// The open scopes' objects, innermost last; each scope remembers where its
// share starts. Never destroyed, so that objects autoreleased outside every
// scope stay reachable until the process ends.
std::vector<Object*>& PendingObjects() {
  static auto* pending = new std::vector<Object*>();
  return *pending;
}

std::size_t& OpenScopes() {
  static std::size_t open = 0;
  return open;
}

// Objects autoreleased while no scope was open.
std::vector<Object*>& Orphans() {
  static auto* orphans = new std::vector<Object*>();
  return *orphans;
}

std::map<std::string, std::unique_ptr<Protocol>, std::less<>>& Protocols() {
  static auto* protocols = new std::map<std::string, std::unique_ptr<Protocol>, std::less<>>();
  return *protocols;
}

}  // namespace

Object::~Object() = default;

void Object::Retain() { ++references_; }

void Object::Release() {
  if (references_ == 0) {
    // A release beyond the last reference is a caller's fault that would
    // otherwise free the object twice.
    std::fprintf(stderr, "kv_objects: release of an object without references\n");
    std::abort();
  }
  if (--references_ == 0) {
    delete this;
  }
}

Object* Object::Autorelease() {
  if (OpenScopes() == 0) {
    Orphans().push_back(this);
  } else {
    PendingObjects().push_back(this);
  }
  return this;
}

bool Object::ConformsTo(const Protocol& protocol) const {
  const Class* cls = ObjectClass();
  return cls != nullptr && cls->ConformsTo(protocol);
}

AutoreleaseScope::AutoreleaseScope() : depth_(PendingObjects().size()) { ++OpenScopes(); }

AutoreleaseScope::~AutoreleaseScope() {
  // An object released here may autorelease others into this same scope
  // while it goes, so the share is drained until nothing is left above the
  // mark.
  std::vector<Object*>& pending = PendingObjects();
  while (pending.size() > depth_) {
    Object* object = pending.back();
    pending.pop_back();
    object->Release();
  }
  --OpenScopes();
}

std::size_t PendingAutoreleases() { return PendingObjects().size(); }

const Protocol& ProtocolNamed(std::string_view name) {
  auto& protocols = Protocols();
  auto found = protocols.find(name);
  if (found == protocols.end()) {
    found =
        protocols.emplace(std::string(name), std::make_unique<Protocol>(std::string(name))).first;
  }
  return *found->second;
}

const Protocol* FindProtocol(std::string_view name) {
  auto& protocols = Protocols();
  auto found = protocols.find(name);
  return found == protocols.end() ? nullptr : found->second.get();
}

bool Class::ConformsTo(const Protocol& protocol) const {
  for (const Protocol* adopted : description_.protocols) {
    if (adopted == &protocol) {
      return true;
    }
  }
  return false;
}

Object* Class::CreateInstance() const {
  return description_.create == nullptr ? nullptr : description_.create(*this);
}

namespace internal {

std::vector<const Class*>& ClassTable() {
  static auto* table = new std::vector<const Class*>();
  return *table;
}

}  // namespace internal

const Class* RegisterProgramClass(ClassDescription description) {
  if (description.name.empty() || description.create == nullptr) {
    return nullptr;
  }
  for (const Class* known : internal::ClassTable()) {
    if (known->OwningBundle() == nullptr && known->Name() == description.name) {
      return nullptr;
    }
  }
  const Class* cls = new Class(std::move(description), nullptr);
  internal::ClassTable().push_back(cls);
  return cls;
}

const Class* LookUpClass(std::string_view name) {
  for (const Class* known : internal::ClassTable()) {
    if (known->Name() == name) {
      return known;
    }
  }
  return nullptr;
}

}  // namespace kv::objects
