// Program images and file URLs of the core library.
#include "platform/panels/corvan.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/bundles/kvbundle.h"
#include "platform/files/kvfiles.h"
#include "platform/panels/kvpanels.h"

namespace kv::panels {

CorvanBundle* MainProgramBundle() {
  // Made once, on the first call. dlopen with a null path gives the running program's own handle,
  // so dlsym on it finds the program's exported functions.
  static CorvanBundle main{"", dlopen(nullptr, RTLD_NOW)};
  return &main;
}

CorvanBundle* OpenImage(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so a missing one fails here with nullptr instead of at
  // the first call. RTLD_LOCAL keeps the object's symbols out of later loads. The record is
  // allocated with new and is released only through CloseImage.
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) return nullptr;
  return new CorvanBundle{path, image};
}

void CloseImage(CorvanBundle* bundle) {
  // The main program's record is a static and did not come from new, so it is neither closed nor
  // deleted. Null is ignored.
  if (bundle == nullptr || bundle == MainProgramBundle()) return;
  dlclose(bundle->image);
  delete bundle;
}

void* FunctionPointerForName(const CorvanBundle* bundle, const char* name) {
  if (bundle == nullptr || bundle->image == nullptr || name == nullptr) return nullptr;
  return dlsym(bundle->image, name);
}

namespace {

// The unreserved characters of RFC 3986, which a URL carries without escaping.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// What a path of a URL may hold as it is besides the unreserved characters: the sub-delimiters,
// ":", "@" and the segment separator. "#" and "?" are not among them: a reader would end the path
// at either.
constexpr std::string_view kPathCharacters = "/!$&'()*+,;=:@";

// -1 marks a character that is not a hex digit, and the caller rejects the whole URL on it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentEncoded(std::string_view bytes, std::string_view alsoKept) {
  std::string out;
  // At most three output characters for each input byte, since an escaped byte becomes "%XX".
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // A NUL byte is escaped even if alsoKept contains one.
    if (Unreserved(c) || (c != 0 && alsoKept.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      char hex[4];
      // Writes "%" and two upper-case hex digits; the 4-byte buffer holds them and the terminator.
      // A space (0x20) becomes "%20".
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string FileUrlFromPath(const std::string& path) {
  return "file://" + PercentEncoded(path, kPathCharacters);
}

std::string PathFromFileUrl(const std::string& url) {
  constexpr std::string_view kScheme = "file://";
  // Text shorter than the scheme also fails this comparison and gets "".
  if (url.compare(0, kScheme.size(), kScheme) != 0) return "";
  std::string path;
  for (std::size_t i = kScheme.size(); i < url.size(); ++i) {
    if (url[i] == '%') {
      if (i + 2 >= url.size()) return "";
      const int hi = HexValue(url[i + 1]);
      const int lo = HexValue(url[i + 2]);
      if (hi < 0 || lo < 0) return "";
      // "%2F" decodes to 2*16 + 15 = 47, which is "/".
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path.empty() || path[0] != '/' ? "" : path;
}

}  // namespace kv::panels

// ---- The bundle class --------------------------------------------------------------------

namespace {

// Callers get the address of the embedded bundle field, and that address is how Known finds the
// record again.
struct KnownBundle {
  CorvanBundle bundle;
  std::string identifier;
  std::string executable;
  uint32_t version = 0;
  // The folders from the root down to the bundle's Contents, checked before
  // its Info file was read: a bundle that fails keeps no Info value.
  kv::bundles::TrustCheck folders;
};

// Bundles by their path under the root; kept for the life of the process.
std::map<std::string, std::unique_ptr<KnownBundle>>& KnownBundles() {
  // Entries are never removed, so a pointer handed out stays valid for the life of the process.
  static std::map<std::string, std::unique_ptr<KnownBundle>> bundles;
  return bundles;
}

KnownBundle* Known(const CorvanBundle* bundle) {
  // Linear search by address. A pointer that did not come from CorvanBundleWithPath gives nullptr.
  for (auto& [path, known] : KnownBundles()) {
    if (&known->bundle == bundle) return known.get();
  }
  return nullptr;
}

// Why an executable did not load, as an error object for the caller.
void SetLoadError(CorvanError** error, int32_t code, std::string description) {
  // Ownership passes to the caller. A null error pointer means the caller wants no error object.
  if (error != nullptr) *error = new CorvanError{code, std::move(description)};
}

}  // namespace

CorvanBundle* CorvanBundleWithPath(const char* path) {
  const std::string& root = kv::files::Root();
  // With root "/srv/r" and path "/Library/X.bundle", the full path becomes
  // "/srv/r/Library/X.bundle".
  if (path == nullptr || path[0] != '/' || root.empty()) return nullptr;
  const std::string full = root + path;
  auto& bundles = KnownBundles();
  // A repeated path returns the same record without checking the folders again.
  if (auto it = bundles.find(full); it != bundles.end()) return &it->second->bundle;
  if (!kv::files::IsFolder(full)) return nullptr;
  auto known = std::make_unique<KnownBundle>();
  known->bundle.path = full;
  // The record is kept even when the check fails. Such a bundle just has no identifier, executable
  // or version.
  known->folders =
      kv::bundles::CheckTrusted(root, full + "/Contents", kv::bundles::TrustedKind::kFolder);
  if (known->folders.result == kv::bundles::Trust::kTrusted) {
    std::unique_ptr<kv::bundles::Bundle> opened = kv::bundles::OpenBundle(full);
    // A trusted bundle that fails to open is not recorded, so a later call tries again.
    if (!opened) return nullptr;
    known->bundle.path = kv::bundles::BundlePath(*opened);
    known->identifier = kv::bundles::Identifier(*opened).value_or("");
    known->executable = kv::bundles::ExecutablePath(*opened);
    known->version = kv::bundles::VersionNumber(*opened);
  }
  CorvanBundle* bundle = &known->bundle;
  // The map key stays the full path, even if BundlePath reported a different path.
  bundles[full] = std::move(known);
  return bundle;
}

bool CorvanBundleLoad(CorvanBundle* bundle) {
  const KnownBundle* known = Known(bundle);
  // An empty identifier means the folders were untrusted or the Info file had none.
  if (known == nullptr || known->identifier.empty()) return false;
  kv::panels::RegisterBundle(known->identifier, known->bundle.path);
  return true;
}

CorvanBundle* CorvanBundleGetBundleWithIdentifier(const char* identifier) {
  if (identifier == nullptr) return nullptr;
  const std::optional<std::string> path = kv::panels::BundlePathWithIdentifier(identifier);
  if (!path) return nullptr;
  for (auto& [key, known] : KnownBundles()) {
    // The registry only supplies the path. A known record with both that path and that identifier
    // must also exist.
    if (known->bundle.path == *path && known->identifier == identifier) return &known->bundle;
  }
  return nullptr;
}

uint32_t CorvanBundleGetVersionNumber(CorvanBundle* bundle) {
  const KnownBundle* known = Known(bundle);
  return known == nullptr ? 0 : known->version;
}

bool CorvanBundleLoadExecutable(CorvanBundle* bundle) {
  return CorvanBundleLoadExecutableAndReturnError(bundle, nullptr);
}

bool CorvanBundleLoadExecutableAndReturnError(CorvanBundle* bundle, CorvanError** error) {
  KnownBundle* known = Known(bundle);
  if (known == nullptr) {
    SetLoadError(error, kCorvanParamErr, "no bundle");
    return false;
  }
  // An image that is already loaded succeeds again and leaves the error untouched.
  if (known->bundle.image != nullptr) return true;
  // Untrusted folders are refused before any file is opened.
  if (known->folders.result != kv::bundles::Trust::kTrusted) {
    SetLoadError(error, kCorvanExecutableNotLoadable, kv::bundles::DescribeTrust(known->folders));
    return false;
  }
  if (known->executable.empty()) {
    SetLoadError(error, kCorvanFileNotFound, known->bundle.path + " has no executable");
    return false;
  }
  // The root is the folder trusted to hold code; the executable is loaded
  // through the descriptor that was checked.
  kv::bundles::TrustCheck check;
  known->bundle.image = kv::bundles::LoadTrustedCode(kv::files::Root(), known->executable,
                                                     RTLD_NOW | RTLD_LOCAL, &check);
  if (known->bundle.image != nullptr) return true;
  // A trust refusal is reported through its own description. dlerror is read only when the trust
  // check passed but the loader failed.
  if (check.result != kv::bundles::Trust::kTrusted) {
    SetLoadError(error, kCorvanExecutableNotLoadable, kv::bundles::DescribeTrust(check));
  } else {
    const char* why = dlerror();
    SetLoadError(error, kCorvanExecutableNotLoadable,
                 known->executable + " does not load: " + (why != nullptr ? why : "unknown"));
  }
  return false;
}

void* CorvanBundleGetFunctionPointerForName(CorvanBundle* bundle, const char* name) {
  const KnownBundle* known = Known(bundle);
  // Unlike FunctionPointerForName, this takes only records from CorvanBundleWithPath, and only
  // once their executable is loaded.
  if (known == nullptr || known->bundle.image == nullptr || name == nullptr) return nullptr;
  return dlsym(known->bundle.image, name);
}

std::string CorvanMainBundleBuiltInPlugInsPath() {
  const std::string& root = kv::files::Root();
  if (root.empty()) return "";
  return root + "/Applications/Kavanta.app/Contents/PlugIns";
}

void CorvanRelease(CorvanString* object) { delete object; }

CorvanAllocator* CorvanAllocatorGetDefault() {
  static CorvanAllocator allocator;
  return &allocator;
}

bool CorvanURLGetFileRef(const CorvanURL* url, CorvanFileRef* ref) {
  if (url == nullptr || ref == nullptr) return false;
  std::string path = kv::panels::PathFromFileUrl(url->text);
  // ref is assigned only after both checks pass, so it stays untouched on failure.
  if (path.empty() || !kv::files::Exists(path)) return false;
  ref->path = std::move(path);
  return true;
}

int32_t CorvanGetCatalogInfo(const CorvanFileRef* ref, CorvanCatalogInfo* info) {
  if (ref == nullptr || info == nullptr) return kCorvanParamErr;
  if (!kv::files::Exists(ref->path)) return kCorvanFileNotFound;
  // Overwrites nodeFlags entirely: the directory flag for a folder, 0 otherwise.
  info->nodeFlags = kv::files::IsFolder(ref->path) ? kCorvanNodeIsDirectory : 0;
  return 0;
}

bool CorvanURLCreateWithFileSystemPath(CorvanAllocator* allocator, const char* path,
                                       CorvanURL* url) {
  // A null allocator counts as the default one.
  if (allocator != nullptr && allocator != CorvanAllocatorGetDefault()) return false;
  if (path == nullptr || path[0] != '/' || url == nullptr) return false;
  url->text = kv::panels::FileUrlFromPath(path);
  return true;
}
