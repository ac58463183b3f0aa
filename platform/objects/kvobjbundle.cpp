// Bundles: Info dictionaries, the trust rule for loading code, and the class
// entry through which a bundle's code registers its classes.
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/bundles/kvbundle.h"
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

// What the trust rule's verdict means for loading: nothing there to load, or
// something there that may not be loaded.
LoadResult ResultOf(const kv::bundles::TrustCheck& check) {
  switch (check.result) {
    case kv::bundles::Trust::kTrusted:
      return LoadResult::kLoaded;
    case kv::bundles::Trust::kMissing:
      return LoadResult::kNoExecutable;
    case kv::bundles::Trust::kWrongKind:
    case kv::bundles::Trust::kOutside:
    case kv::bundles::Trust::kLink:
    case kv::bundles::Trust::kForeignOwner:
    case kv::bundles::Trust::kWritable:
    case kv::bundles::Trust::kUnreadable:
      return LoadResult::kNotTrusted;
    // Code of its own that cannot be mapped whole, refused as the loader refuses a file that
    // is no library.
    case kv::bundles::Trust::kDamaged:
      return LoadResult::kOpenFailed;
  }
  return LoadResult::kNotTrusted;
}

}  // namespace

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

Bundle* Bundle::OpenWithin(const std::string& folder, const std::string& path, LoadResult* why) {
  *why = LoadResult::kLoaded;
  const kv::bundles::TrustCheck check =
      kv::bundles::CheckTrusted(folder, path + "/Contents", kv::bundles::TrustedKind::kFolder);
  if (check.result == kv::bundles::Trust::kTrusted) {
    return Open(path);
  }
  // Nothing there, a plain file or a folder without Contents is no bundle;
  // anything else is one whose Info file must not be read.
  struct stat info {};
  const bool no_bundle = lstat(path.c_str(), &info) != 0 ||
                         (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) ||
                         check.result == kv::bundles::Trust::kMissing;
  *why = no_bundle ? LoadResult::kNoExecutable : LoadResult::kNotTrusted;
  return nullptr;
}

std::optional<std::string> Bundle::CodePath() const {
  const std::string* executable = plist::StringAt(info_, kExecutableKey);
  if (executable == nullptr || !IsPlainFileName(*executable)) {
    return std::nullopt;
  }
  return path_ + "/Contents/Linux/" + *executable;
}

LoadResult Bundle::CheckTrust(const std::string& folder) const {
  const std::optional<std::string> code = CodePath();
  if (!code) {
    return LoadResult::kNoExecutable;
  }
  return ResultOf(kv::bundles::CheckTrusted(folder.empty() ? path_ : folder, *code,
                                            kv::bundles::TrustedKind::kFile));
}

LoadResult Bundle::Load(const std::string& folder) {
  if (tried_) {
    return result_;
  }
  tried_ = true;
  const std::optional<std::string> code = CodePath();
  if (!code) {
    result_ = LoadResult::kNoExecutable;
    return result_;
  }
  // The path is canonical and absolute; the loader is handed the checked
  // file itself, never a name it could search for or that could change.
  kv::bundles::TrustCheck check;
  void* handle = kv::bundles::LoadTrustedCode(folder.empty() ? path_ : folder, *code,
                                              RTLD_NOW | RTLD_LOCAL, &check);
  result_ = ResultOf(check);
  if (result_ != LoadResult::kLoaded) {
    return result_;
  }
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
