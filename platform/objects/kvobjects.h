// The object framework the external plug-in host and its plug-ins share:
// reference-counted objects with autorelease scopes, protocols, a class table
// in which every class belongs to the bundle whose code registered it,
// bundles, property lists and sorted folder listings.
//
// Everything here is used from the host's main thread only; nothing locks.
// The library is shared so that the host and every loaded bundle see one class
// table, one protocol table and one stack of autorelease scopes.
#ifndef KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_H
#define KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Classes whose type identity crosses shared objects (the root object and the
// published interfaces) keep default visibility even in bundles built with
// hidden symbols, so that one type means one type in every image.
#define KV_OBJECTS_API __attribute__((visibility("default")))

namespace kv::objects {

class Class;
class Protocol;

// A reference-counted object. It is created with one reference, which belongs
// to its creator; Release drops one and destroys the object at the last.
class KV_OBJECTS_API Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void Retain();
  void Release();
  // Hands one reference of the caller's to the innermost open autorelease
  // scope, which releases it when it closes; answers this object.
  Object* Autorelease();
  uint32_t RetainCount() const { return references_; }

  // The class the object was made from; null for objects that are not
  // instances of a registered class.
  virtual const Class* ObjectClass() const { return nullptr; }
  // True when the object's class adopts the protocol.
  virtual bool ConformsTo(const Protocol& protocol) const;

 protected:
  virtual ~Object();

 private:
  uint32_t references_ = 1;
};

// An owning reference: holds one reference and releases it when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over a reference the caller owns (a new object's first one).
  static Ref Adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a reference of its own.
  static Ref Share(T* object) {
    if (object != nullptr) {
      object->Retain();
    }
    return Adopt(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) {
      object_->Retain();
    }
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) {
      object_->Release();
    }
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives up the reference without releasing it.
  T* Leak() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

template <class T, class... Args>
Ref<T> Make(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Objects autoreleased while a scope is open live until it closes. Scopes
// nest; the innermost open one takes each autoreleased object. An object
// autoreleased while no scope is open is kept until the process ends rather
// than released under its caller.
class KV_OBJECTS_API AutoreleaseScope {
 public:
  AutoreleaseScope();
  ~AutoreleaseScope();
  AutoreleaseScope(const AutoreleaseScope&) = delete;
  AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;

 private:
  std::size_t depth_;
};

// Number of objects the open scopes hold (tests check that scopes drain).
std::size_t PendingAutoreleases();

// A protocol: an interface with an identity of its own and a name. There is
// one protocol per name in the process, so identity and name agree for every
// image that asks.
class KV_OBJECTS_API Protocol {
 public:
  explicit Protocol(std::string name) : name_(std::move(name)) {}
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The protocol of that name, made on first request.
KV_OBJECTS_API const Protocol& ProtocolNamed(std::string_view name);
// The protocol of that name when one was made; null otherwise.
KV_OBJECTS_API const Protocol* FindProtocol(std::string_view name);

// The typed view of an object through one of its protocols: null when the
// object is null, its class does not adopt the protocol, or it lacks the
// interface. `P` is an interface class with a static `ProtocolIdentity()`.
template <class P>
P* As(Object* object) {
  if (object == nullptr || !object->ConformsTo(P::ProtocolIdentity())) {
    return nullptr;
  }
  return dynamic_cast<P*>(object);
}

class Bundle;

// Makes one instance of `cls` (alloc and init): a new object with one
// reference, or null when it cannot be made. The class is passed so that the
// object can answer it from ObjectClass, which conformance queries use.
using InstanceFactory = Object* (*)(const Class& cls);

struct ClassDescription {
  std::string name;
  std::vector<const Protocol*> protocols;
  InstanceFactory create = nullptr;
};

class KV_OBJECTS_API Class {
 public:
  Class(ClassDescription description, Bundle* bundle)
      : description_(std::move(description)), bundle_(bundle) {}
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  const std::string& Name() const { return description_.name; }
  // The bundle whose code registered the class; null for the program's own.
  Bundle* OwningBundle() const { return bundle_; }
  bool ConformsTo(const Protocol& protocol) const;
  // A new instance with one reference, or null.
  Object* CreateInstance() const;

 private:
  ClassDescription description_;
  Bundle* bundle_;
};

// Registers a class of the program itself (no bundle). Null when the name is
// empty or the program already has a class of that name.
KV_OBJECTS_API const Class* RegisterProgramClass(ClassDescription description);

// The first class registered under the name, whatever bundle it came from.
// Callers that know which bundle should provide a class ask that bundle
// (Bundle::ClassNamed) so that no other bundle's class can stand in for it.
KV_OBJECTS_API const Class* LookUpClass(std::string_view name);

// Version of the interface between the framework and a bundle's code. A
// bundle compiled against another version refuses to register.
inline constexpr uint32_t kClassInterfaceVersion = 1;

// The one entry function a bundle's shared object exports, under this name:
//   extern "C" int32_t KvRegisterClasses(uint32_t version, ClassRegistrar* registrar)
// It answers kRegistrationVersionMismatch when `version` is not the
// kClassInterfaceVersion it was compiled with, else adds its classes and
// answers 0 (or the first nonzero answer of AddClass).
inline constexpr const char* kClassEntryName = "KvRegisterClasses";
inline constexpr int32_t kRegistrationVersionMismatch = 1;
inline constexpr int32_t kRegistrationDuplicateClass = 2;
inline constexpr int32_t kRegistrationBadClass = 3;

class KV_OBJECTS_API ClassRegistrar {
 public:
  virtual ~ClassRegistrar() = default;
  // 0, kRegistrationDuplicateClass when the bundle already has a class of the
  // name, kRegistrationBadClass when the name is empty or no factory is given.
  virtual int32_t AddClass(ClassDescription description) = 0;
};
using ClassEntryFunction = int32_t (*)(uint32_t version, ClassRegistrar* registrar);

// Property lists: the values a property-list file holds.
namespace plist {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
struct Data {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Data&, const Data&) = default;
};
// Seconds since the platform's reference date.
struct Date {
  double seconds = 0;
  friend bool operator==(const Date&, const Date&) = default;
};
struct Value {
  std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dictionary> data;

  Value() : data(std::string()) {}
  Value(std::string text) : data(std::move(text)) {}
  Value(const char* text) : data(std::string(text)) {}
  Value(int64_t number) : data(number) {}
  Value(int number) : data(int64_t{number}) {}
  Value(double number) : data(number) {}
  Value(bool flag) : data(flag) {}
  Value(Data bytes) : data(std::move(bytes)) {}
  Value(Date date) : data(date) {}
  Value(Array items) : data(std::move(items)) {}
  Value(Dictionary entries) : data(std::move(entries)) {}
  friend bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

  template <class T>
  const T* As() const {
    return std::get_if<T>(&data);
  }
  template <class T>
  T* As() {
    return std::get_if<T>(&data);
  }
};

// The string under `key`; null when absent or not a string.
const std::string* StringAt(const Dictionary& dictionary, std::string_view key);

// Files larger than this are not read.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

// Parses XML or binary property-list bytes through the platform's bounded
// reader; none when they are malformed, nest deeper than the reader follows,
// hold too many values or a key or text with a NUL byte.
KV_OBJECTS_API std::optional<Value> Parse(std::string_view bytes);
// Reads a property-list file as Parse does; none when it is missing, no
// regular file (a FIFO is refused without waiting), larger than
// kMaxFileBytes or unreadable.
KV_OBJECTS_API std::optional<Value> ReadFile(const std::string& path);
// The XML form of the value; none when a text holds a NUL byte.
KV_OBJECTS_API std::optional<std::string> ToXml(const Value& value);
// Writes the value as an XML property list through a temporary file created
// exclusively in the same folder and renamed over `path`, so that the old
// file stays whole unless the new one is complete. False on any failure.
KV_OBJECTS_API bool WriteFileAtomically(const std::string& path, const Value& value);

}  // namespace plist

// The names in a folder (without "." and ".."), sorted by byte value; none
// when the folder cannot be read.
KV_OBJECTS_API std::optional<std::vector<std::string>> ListFolder(const std::string& path);

// Bytes as an object, so that they can be handed out and retained like any
// other object.
class KV_OBJECTS_API Data : public Object {
 public:
  explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 protected:
  ~Data() override = default;

 private:
  std::vector<uint8_t> bytes_;
};

// The archived form of a string object (a property list naming its class and
// holding the text), and the text back; none when the bytes are not such an
// archive or the text holds a NUL byte.
KV_OBJECTS_API std::optional<std::vector<uint8_t>> ArchiveString(std::string_view text);
KV_OBJECTS_API std::optional<std::string> UnarchiveString(const std::vector<uint8_t>& bytes);

// Why a bundle's code did not load.
enum class LoadResult {
  kLoaded = 0,
  kNoExecutable,       // no executable named, its name not a plain file name, or no file there
  kNotTrusted,         // a link on the way, or a folder or the code owned by another user or
                       // writable by group or others (see kv::bundles::CheckTrusted)
  kOpenFailed,         // the shared object could not be opened
  kNoEntry,            // the shared object exports no class entry function
  kRegistrationFailed  // the entry function refused (version, duplicate or bad class)
};

// A bundle: a folder with Contents/Info.plist and its code at
// Contents/Linux/<CFBundleExecutable>. One bundle object per canonical path
// lives for the rest of the process once opened, since classes and loaded code
// refer to it.
class KV_OBJECTS_API Bundle : public Object {
 public:
  // The bundle at `path` (resolved to its canonical path); null when no
  // folder stands there. Answers a borrowed pointer: bundles are never freed.
  static Bundle* Open(const std::string& path);
  // The bundle at `path`, which lies in `folder` (a folder trusted to hold
  // code, as a plug-in search folder is), opened only when the folders from
  // `folder` down to the bundle's Contents pass the trust rule of Load, so
  // that the Info file of a bundle whose code may not run is never read.
  // Null when no bundle is there (`why` kNoExecutable: nothing, a plain file,
  // or a folder without Contents) or the rule refuses it (kNotTrusted).
  static Bundle* OpenWithin(const std::string& folder, const std::string& path, LoadResult* why);

  const std::string& Path() const { return path_; }
  // The Info dictionary; empty when Contents/Info.plist is missing, malformed
  // or not a dictionary.
  const plist::Dictionary& Info() const { return info_; }

  // Loads the code once, by the trust rule of the platform's bundles
  // (kv::bundles::LoadTrustedCode) with `folder` as the trusted folder (""
  // for the bundle's own): the executable name is a plain file name, no
  // component on the way is a link, the folders from `folder` down to the
  // shared object and the shared object itself belong to root or the current
  // user and are not writable by group or others, and the shared object is
  // loaded through the descriptor that was checked. Then calls its class
  // entry. A failed load is answered again on later calls, whatever folder
  // they name.
  LoadResult Load(const std::string& folder = "");
  bool IsLoaded() const { return loaded_; }

  // The class named by "KvPrincipalClass", else the first class the code
  // registered; loads the code; null when there is none.
  const Class* PrincipalClass();
  // The class of that name that this bundle's code registered; loads the
  // code; null when this bundle has none of that name.
  const Class* ClassNamed(std::string_view name);
  // The classes in registration order (after Load).
  const std::vector<const Class*>& Classes() const { return classes_; }

  // The trust rule of Load on its own, for callers that decide before
  // loading.
  LoadResult CheckTrust(const std::string& folder = "") const;

 private:
  friend class BundleRegistrar;
  Bundle(std::string path, plist::Dictionary info)
      : path_(std::move(path)), info_(std::move(info)) {}
  ~Bundle() override = default;
  // <path>/Contents/Linux/<executable>; none when the name is not a plain
  // file name.
  std::optional<std::string> CodePath() const;

  std::string path_;
  plist::Dictionary info_;
  bool tried_ = false;
  bool loaded_ = false;
  LoadResult result_ = LoadResult::kLoaded;
  std::vector<const Class*> classes_;
};

}  // namespace kv::objects

#endif  // KAVANTA_PLATFORM_OBJECTS_KVOBJECTS_H
