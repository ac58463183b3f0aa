// Bundles: Info dictionaries, the trust rule for loading code, and the class
// entry through which a bundle's code registers its classes.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/objects/kvobjects.h"
#include "platform/objects/kvobjects_private.h"

namespace kv::objects {

namespace {

constexpr const char* kExecutableKey = "CFBundleExecutable";
constexpr const char* kPrincipalClassKey = "KvPrincipalClass";

std::map<std::string, Bundle*, std::less<>>& Bundles() {
  static auto* bundles = new std::map<std::string, Bundle*, std::less<>>();
  return *bundles;
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved);
}

// A plain file name: not empty, no "/", not "." or "..", no NUL byte.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

namespace internal {

bool OwnedAndGuarded(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return false;
  }
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return false;
  }
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    return false;
  }
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace internal

// Adds the classes of one bundle's code while its entry runs; kept apart from
// the class table until the entry answers 0, so a refused registration leaves
// nothing behind.
class BundleRegistrar final : public ClassRegistrar {
 public:
  explicit BundleRegistrar(Bundle* bundle) : bundle_(bundle) {}
  ~BundleRegistrar() override = default;

  int32_t AddClass(ClassDescription description) override {
    if (description.name.empty() || description.create == nullptr) {
      return kRegistrationBadClass;
    }
    for (const auto& added : added_) {
      if (added->Name() == description.name) {
        return kRegistrationDuplicateClass;
      }
    }
    added_.push_back(std::make_unique<Class>(std::move(description), bundle_));
    return 0;
  }

  void Commit() {
    for (auto& added : added_) {
      const Class* cls = added.release();
      bundle_->classes_.push_back(cls);
      internal::ClassTable().push_back(cls);
    }
    added_.clear();
  }

 private:
  Bundle* bundle_;
  std::vector<std::unique_ptr<Class>> added_;
};

Bundle* Bundle::Open(const std::string& path) {
  std::optional<std::string> canonical = CanonicalPath(path);
  if (!canonical) {
    return nullptr;
  }
  struct stat info {};
  if (stat(canonical->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  auto& bundles = Bundles();
  if (auto found = bundles.find(*canonical); found != bundles.end()) {
    return found->second;
  }
  plist::Dictionary info_dictionary;
  if (std::optional<plist::Value> value = plist::ReadFile(*canonical + "/Contents/Info.plist")) {
    if (auto* dictionary = value->As<plist::Dictionary>()) {
      info_dictionary = std::move(*dictionary);
    }
  }
  auto* bundle = new Bundle(*canonical, std::move(info_dictionary));
  bundles.emplace(*canonical, bundle);
  return bundle;
}

LoadResult Bundle::CheckTrust() const {
  const std::string* executable = plist::StringAt(info_, kExecutableKey);
  if (executable == nullptr || !IsPlainFileName(*executable)) {
    return LoadResult::kNoExecutable;
  }
  // Every folder from the bundle down to the code, and the code itself: a
  // writable folder on the way would let another user swap what is loaded.
  const std::string contents = path_ + "/Contents";
  const std::string linux_folder = contents + "/Linux";
  const std::string code = linux_folder + "/" + *executable;
  struct stat info {};
  if (lstat(code.c_str(), &info) != 0) {
    return LoadResult::kNoExecutable;
  }
  for (const std::string& step : {path_, contents, linux_folder, code}) {
    if (!internal::OwnedAndGuarded(step)) {
      return LoadResult::kNotTrusted;
    }
  }
  return LoadResult::kLoaded;
}

LoadResult Bundle::Load() {
  if (tried_) {
    return result_;
  }
  tried_ = true;
  result_ = CheckTrust();
  if (result_ != LoadResult::kLoaded) {
    return result_;
  }
  // The path is canonical and absolute, so the loader never searches its own
  // folders for the name.
  const std::string code = path_ + "/Contents/Linux/" + *plist::StringAt(info_, kExecutableKey);
  void* handle = dlopen(code.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    result_ = LoadResult::kOpenFailed;
    return result_;
  }
  // The handle is kept open for the rest of the process: classes of this
  // bundle may be alive anywhere.
  auto entry = reinterpret_cast<ClassEntryFunction>(dlsym(handle, kClassEntryName));
  if (entry == nullptr) {
    result_ = LoadResult::kNoEntry;
    return result_;
  }
  BundleRegistrar registrar(this);
  if (entry(kClassInterfaceVersion, &registrar) != 0) {
    result_ = LoadResult::kRegistrationFailed;
    return result_;
  }
  registrar.Commit();
  loaded_ = true;
  return result_;
}

const Class* Bundle::PrincipalClass() {
  if (Load() != LoadResult::kLoaded) {
    return nullptr;
  }
  if (const std::string* name = plist::StringAt(info_, kPrincipalClassKey)) {
    return ClassNamed(*name);
  }
  return classes_.empty() ? nullptr : classes_.front();
}

const Class* Bundle::ClassNamed(std::string_view name) {
  if (Load() != LoadResult::kLoaded) {
    return nullptr;
  }
  for (const Class* cls : classes_) {
    if (cls->Name() == name) {
      return cls;
    }
  }
  return nullptr;
}

}  // namespace kv::objects
